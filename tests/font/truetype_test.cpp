// TrueType fonts from DejaVu Sans and their glyph caches.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "file/loadsave.h"
#include "font_fixture.h"
#include "gfx/device/textures.h"
#include "gfx/surface.h"
#include "instance/world.h"
#include "platform/os/fs.h"
#include "support/temp_dir.h"

namespace font_test {
namespace {

// The font must be installed at this path; without it, the copy made in SetUp is empty and the
// loads fail.
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class TrueTypeTest : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    // mkdtemp writes the generated name over the X's in place, so it needs a writable buffer.
    std::string pattern = test_temp::Path("font_test_XXXXXX");
    root = mkdtemp(pattern.data());
    LoadSave_SetSaveArea((root + "/").c_str());
    LoadSave_SetProgramFolder((root + "/").c_str());
    std::ifstream in(kDejaVu, std::ios::binary);
    // The unnamed stream closes at the end of the statement, so the whole copy is on disk before
    // any test opens it.
    std::ofstream(root + "/DejaVuSans.ttf", std::ios::binary) << in.rdbuf();
    Font_InitFreeType();
  }
  void TearDown() override {
    FontTest::TearDown();
    (void)os::DeleteTree(root);
    // Both folders are settings that outlive the fixture; clearing them keeps later tests from
    // pointing at the deleted directory.
    LoadSave_SetSaveArea(nullptr);
    LoadSave_SetProgramFolder(nullptr);
  }
  // Every character of `text` in the glyph cache's system-memory pixels, as drawn.
  static void DrawAll(const char* text) {
    GR_Text_Draw(0, 0, text, -1, -1);
    Graphics_FlushBatch();
  }
  std::string root;
};

TEST_F(TrueTypeTest, LoadClampsTheRangeAndStoresKerningInTheRightGlyph) {
  // The range -5 to 1000 is clamped to 0 to 255, the limits checked below.
  const int32_t id = Font_AddTrueType("DejaVuSans.ttf", 12, false, false, -5, 1000);
  ASSERT_GE(id, 0) << console.lines;
  EXPECT_STREQ(Font_GetName(id), ("__newfont" + std::to_string(id)).c_str());
  CFont* f = Font_Get(id);
  EXPECT_EQ(f->first, 0);
  EXPECT_EQ(f->last, 255);
  EXPECT_TRUE(f->IsTrueType());
  EXPECT_EQ(f->antialias, 3);
  EXPECT_GT(f->lineHeight, 0);
  // Kerning is kept on the right-hand glyph and keyed by the character before it, so the pair "AV"
  // is looked for in 'V'.
  const FontGlyph* v = f->CacheGlyph('V', false);
  ASSERT_NE(v, nullptr);
  bool found = false;
  for (int i = 0; i < v->kerningCount; ++i)
    if (v->Pairs()[i].preceding == 'A') {
      EXPECT_EQ(v->Pairs()[i].amount, -1) << "-64 in 26.6 rounds up to -1";
      found = true;
    }
  EXPECT_TRUE(found);
  // Pairs come in ascending order of the preceding character.
  for (int i = 1; i < v->kerningCount; ++i) EXPECT_LT(v->Pairs()[i - 1].preceding, v->Pairs()[i].preceding);
  // A character past 'last' still draws but carries no kerning.
  const FontGlyph* high = f->CacheGlyph(0x0174, false);  // W with circumflex
  ASSERT_NE(high, nullptr);
  EXPECT_EQ(high->kerningCount, 0);
  EXPECT_EQ(high->x, -1) << "not cached";
}

TEST_F(TrueTypeTest, FirstGlyphSetsTheSlotsAndAWiderOneEmptiesTheCache) {
  const int32_t id = Font_AddTrueType("DejaVuSans.ttf", 12, false, false, 32, 127);
  ASSERT_GE(id, 0);
  CFont* f = Font_Get(id);
  Font_SetCurrent(id);
  EXPECT_EQ(GR_Text_Width("AW", -1, -1) > 0, true);
  // Passing false looks a glyph up without rendering it. Its x stays -1 until a drawing gives it a
  // slot in the cache texture.
  EXPECT_EQ(f->CacheGlyph('A', false)->x, -1) << "measuring never renders";
  DrawAll("i");
  const FontGlyph* i = f->CacheGlyph('i', false);
  ASSERT_NE(i->x, -1);
  const GlyphCache& c = f->glyphCache;
  // The first glyph drawn fixes the slot size for the whole grid, which is why the test begins
  // with a narrow one.
  EXPECT_EQ(c.slotWidth, i->w);
  EXPECT_EQ(c.slotHeight, i->h);
  // Each slot is padded by 2 on every side, hence the + 4, and integer division drops partial
  // slots: slots 10 wide in a texture 64 wide give 64 / 14 = 4 columns.
  EXPECT_EQ(c.slotCount,
            (c.textureHeight / (c.slotHeight + 4)) * (c.textureWidth / (c.slotWidth + 4)));
  EXPECT_EQ(c.head->glyph, i) << "filling takes the tail slot and moves it to the head";
  EXPECT_EQ(c.head->x, i->x);
  // Slots are handed out from the tail, so the first glyph drawn does not get the grid's first
  // slot; that one is now second in the list.
  ASSERT_NE(c.head->next, nullptr);
  EXPECT_EQ(c.head->next->x, 2) << "the grid starts top-left, inside the padding";
  EXPECT_EQ(c.head->next->y, 2);
  // 'W' does not fit slots cut for 'i', so the grid is laid out again with wider ones. The glyph
  // record behind `i` survives; only its place in the cache is lost.
  DrawAll("W");
  EXPECT_EQ(i->x, -1) << "the wider glyph emptied the cache";
  EXPECT_GT(c.slotWidth, 0);
  const FontGlyph* w = f->CacheGlyph('W', false);
  EXPECT_EQ(c.slotWidth, w->w);
  // 'i' fits the wider slots, so this drawing needs no new grid.
  DrawAll("i");
  EXPECT_NE(i->x, -1) << "rendered again on its next use";
}

TEST_F(TrueTypeTest, TheCacheTextureIsMadeOnFirstUseAllTransparentWhite) {
  const int32_t id = Font_AddTrueType("DejaVuSans.ttf", 12, false, false, 32, 127);
  ASSERT_GE(id, 0);
  CFont* f = Font_Get(id);
  // Bound by reference, so the checks below see the texture appear once it is made.
  const GlyphCache& c = f->glyphCache;
  EXPECT_GT(c.textureWidth, 0) << "the size is settled at load";
  EXPECT_EQ(c.texture, nullptr) << "a font only measured holds no pixel block";
  Font_SetCurrent(id);
  EXPECT_GT(GR_Text_Width("Ab", -1, -1), 0);
  EXPECT_EQ(c.texture, nullptr);

  // The first call makes the texture and registers it; later calls return the same id, as checked
  // after drawing.
  const int32_t texture = f->DrawTexture();
  ASSERT_GE(texture, 0);
  const TextureEntry* e = Texture_Get(texture);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->width, c.textureWidth);
  EXPECT_EQ(e->height, c.textureHeight);
  EXPECT_FLOAT_EQ(e->texelWidth, 1.0f / float(c.textureWidth));
  const GRTexture* t = e->device;
  ASSERT_EQ(t, c.texture);
  bool clear = true;
  // Clear texels are white with zero alpha. Filtering across a glyph's edge then changes only the
  // alpha; clear black texels would darken the rim.
  for (int i = 0; i < t->width * t->height; ++i)
    clear = clear && reinterpret_cast<const uint32_t*>(t->cpuPixels)[i] == 0x00FFFFFFu;
  EXPECT_TRUE(clear);
  DrawAll("Ab");
  EXPECT_EQ(f->DrawTexture(), texture) << "drawing fills the same texture";
  EXPECT_NE(f->CacheGlyph('A', false)->x, -1);
}

TEST_F(TrueTypeTest, MoreGlyphsThanSlotsInOneFrameStillDrawRight) {
  const char text[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto render = [&](int cacheSize) {
    // The cache size is settled when the font is loaded, so the page size must be set before the
    // font is added.
    Draw_State().fontTexturePageSize = cacheSize;
    const int32_t id = Font_AddTrueType("DejaVuSans.ttf", 10, false, false, 32, 127);
    Font_SetCurrent(id);
    const int32_t surface = Surface_Create(640, 16, -1, 6);
    Surface_SetTarget(0, surface, -1);
    Graphics_Clear(0xFF000000, 0, kClearColour, 1);
    // The batch counter keeps running, so the cost of this text is the difference between two
    // readings, the second taken after the flush.
    const uint64_t before = Graphics_BatchStats().batches;
    GR_Text_Draw(0, 0, text, -1, -1);
    Graphics_FlushBatch();
    const uint64_t batches = Graphics_BatchStats().batches - before;
    Surface_ResetTarget();
    test_support::Image image = ReadSurface(surface);
    Surface_Free(surface);
    const int slots = Font_Get(id)->glyphCache.slotCount;
    Font_Delete(id);
    return std::make_tuple(image, batches, slots);
  };
  auto [small, smallBatches, smallSlots] = render(64);
  auto [large, largeBatches, largeSlots] = render(1024);
  // The text has 26 + 26 + 10 = 62 different characters, so fewer slots force some to be reused
  // within one string. The pixels must still equal those from the large cache, with a tolerance of
  // 0.
  EXPECT_LT(smallSlots, 62);
  EXPECT_GT(smallBatches, largeBatches) << "a flush before each reuse of a slot drawn this frame";
  EXPECT_TRUE(test_support::ImagesMatch(small, large, 0, "font_small_cache"));
}

TEST_F(TrueTypeTest, AntialiasingOffGivesOnlyOpaqueOrClearTexels) {
  // Set before the font is added, because the font takes the setting over at load, as its
  // `antialias` of 0 shows.
  Font_Settings().addAntialias = false;
  const int32_t id = Font_AddTrueType("DejaVuSans.ttf", 14, false, false, 32, 127);
  ASSERT_GE(id, 0);
  EXPECT_EQ(Font_Get(id)->antialias, 0);
  Font_SetCurrent(id);
  DrawAll("Sphinx of black quartz");
  const GRTexture* t = Font_Get(id)->glyphCache.texture;
  std::set<uint8_t> alphas;
  // Alpha is the fourth byte of each pixel. The set must hold both values: 0 from the untouched
  // background and 255 from the glyphs.
  for (int i = 0; i < t->width * t->height; ++i) alphas.insert(t->cpuPixels[i * 4 + 3]);
  EXPECT_EQ(alphas, (std::set<uint8_t>{0, 255}));
}

TEST_F(TrueTypeTest, SystemFontsAndFailures) {
  EXPECT_TRUE(Font_SystemFontExists("DejaVuSans"));
  EXPECT_TRUE(Font_SystemFontExists("DejaVuSans.ttf"));
  EXPECT_FALSE(Font_SystemFontExists("dejavu/DejaVuSans.ttf")) << "a name holding / never matches";
  EXPECT_FALSE(Font_SystemFontExists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  // Only DejaVuSans.ttf was copied to the test folder, so this name has to be found among the
  // system fonts.
  EXPECT_GE(Font_AddTrueType("DejaVuSansMono", 10, false, false, 32, 127), 0);

  EXPECT_EQ(Font_AddTrueType("missing.ttf", 12, false, false, 32, 127), -1);
  EXPECT_EQ(console.lines, "FreeType :: unable to find font file missing.ttf\n");
  console.lines.clear();
  std::ofstream(root + "/garbage.ttf") << "this is no font at all";
  const int32_t before = Font_Count();
  EXPECT_EQ(Font_AddTrueType("garbage.ttf", 12, false, false, 32, 127), -1);
  // The text between the prefix and "::" is left open, so the start and the end of the message are
  // checked separately.
  EXPECT_EQ(console.lines.rfind("FreeType :: error = ", 0), 0u) << console.lines;
  EXPECT_NE(console.lines.find(":: Unable to open font file garbage.ttf\n"), std::string::npos);
  EXPECT_EQ(Font_Count(), before) << "the slot is given back";
  console.lines.clear();
  // Neither 1e30 nor NaN converts to an integer with a defined result. NaN also fails every
  // ordered comparison, so a plain "too large" test would let it through; both must end in the
  // pixel size error.
  EXPECT_EQ(Font_AddTrueType("DejaVuSans.ttf", 1e30f, false, false, 32, 127), -1);
  EXPECT_NE(console.lines.find("Unable to set font pixel size"), std::string::npos) << console.lines;
  console.lines.clear();
  EXPECT_EQ(Font_AddTrueType("DejaVuSans.ttf", NAN, false, false, 32, 127), -1);
  EXPECT_NE(console.lines.find("Unable to set font pixel size"), std::string::npos) << console.lines;
}

}  // namespace
}  // namespace font_test
