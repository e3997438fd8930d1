// Text drawing, vertices captured at the batch.
#include <cmath>

#include "font_files.h"
#include "font_fixture.h"
#include "gfx/surface.h"

namespace font_test {
namespace {

// A data-file font on a 128 x 64 texture: its atlas region starts at (10, 20).
class DrawTest : public FontTest {
 protected:
  // Builds a one-font data file, makes it the current font and swaps its page to a texture of
  // known size, so tests can work out texture coordinates by hand. A failed ASSERT here leaves
  // only Load; the calling test runs on.
  void Load(std::vector<tools::FontGlyphSpec> glyphs, int16_t lineHeight = 0) {
    tools::FontSpec s;
    s.glyphs = std::move(glyphs);
    s.line_height = lineHeight;
    file = BuildFontFile(17, {s}, true);
    ASSERT_TRUE(file.Load(17)) << file.error;
    font = Font_Get(0);
    texture = Solid(128, 64);
    font->pageEntry->texture = int16_t(texture);
    Font_SetCurrent(0);
  }
  FontFile file;
  CFont* font = nullptr;
  int32_t texture = -1;
};

// Each kerning pair is {preceding character, amount} and belongs to the right-hand glyph: {'A',
// -2} on 'V' pulls a 'V' that follows an 'A' 2 pixels left.
tools::FontGlyphSpec G(uint16_t ch, int16_t w, int16_t h, int16_t shift, int16_t offset = 0,
                       std::vector<std::pair<int16_t, int16_t>> kerning = {}) {
  tools::FontGlyphSpec g = Glyph(ch, h, shift, std::move(kerning));
  g.w = w;
  g.offset = offset;
  return g;
}

TEST_F(DrawTest, QuadCoversTheGlyphAndItsBorder) {
  Load({G('a', 5, 9, 7, 1)});
  Draw_SetColour(0x00FF00);
  GR_Text_Draw(100, 50, "a", -1, -1);
  const std::vector<VertexTextured> v = Vertices();
  ASSERT_EQ(v.size(), 6u);
  const FontGlyph* g = font->CacheGlyph('a', false);
  // The quad is the glyph grown by one pixel on each side. Across, it starts at 100 + offset 1 - 1
  // = 100 and is 5 + 2 = 7 wide; down, it starts at 50 - 1 = 49 and is 9 + 2 = 11 high. Vertex 0
  // is the top left corner and vertex 2 the bottom right.
  EXPECT_FLOAT_EQ(v[0].x, 100 + 1 - 1);
  EXPECT_FLOAT_EQ(v[0].y, 49);
  EXPECT_FLOAT_EQ(v[2].x, 100 + 7);
  EXPECT_FLOAT_EQ(v[2].y, 49 + 11);
  // The glyph's position counts from the atlas region, so the region's start at (10, 20) is added
  // before dividing by the texture size.
  EXPECT_FLOAT_EQ(v[0].u, (10 + g->x - 1) / 128.0f);
  EXPECT_FLOAT_EQ(v[0].v, (20 + g->y - 1) / 64.0f);
  EXPECT_FLOAT_EQ(v[2].u, (10 + g->x - 1 + 5 + 2) / 128.0f);
  EXPECT_FLOAT_EQ(v[2].v, (20 + g->y - 1 + 9 + 2) / 64.0f);
  EXPECT_EQ(v[0].colour, 0xFF00FF00u);
  EXPECT_EQ(v[3].x, v[2].x);
  EXPECT_EQ(v[5].x, v[0].x);
  EXPECT_EQ(v[4].y, v[2].y);
}

TEST_F(DrawTest, AlignmentMovesTheStart) {
  Load({G('a', 5, 20, 7)});
  // The last - 1 in each expectation below is the quad's border, not part of the alignment.
  // Vertices() returns what was drawn since its previous call, so at(0) is the newest text's first
  // corner.
  Text_SetHAlign(1);
  GR_Text_Draw(100, 0, "a", -1, -1);
  EXPECT_FLOAT_EQ(Vertices().at(0).x, 100 - 3 - 1) << "a 7-pixel line moves 3 left";
  Text_SetHAlign(2);
  GR_Text_Draw(100, 0, "a", -1, -1);
  EXPECT_FLOAT_EQ(Vertices().at(0).x, 100 - 7 - 1);
  Text_SetHAlign(0);
  Text_SetVAlign(1);
  // The two forms measure the block differently. GR_Text_Draw counts the last line at its own
  // height, 20 + 2 x 30 = 80, while GR_Text_DrawColour counts three full separations, 90. Centred,
  // they start 5 pixels apart.
  GR_Text_Draw(0, 100, "a\na\na", 30, -1);
  EXPECT_FLOAT_EQ(Vertices().at(0).y, 100 - 40 - 1) << "20 / 2 + (2 x 30) / 2";
  GR_Text_DrawColour(0, 100, "a\na\na", 30, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
  EXPECT_FLOAT_EQ(Vertices().at(0).y, 100 - 45 - 1) << "(3 x 30) / 2";
  Text_SetVAlign(2);
  GR_Text_Draw(0, 100, "a\na\na", 30, -1);
  EXPECT_FLOAT_EQ(Vertices().at(0).y, 100 - 80 - 1);
}

TEST_F(DrawTest, KerningAppliesOnlyAfterItsPair) {
  Load({G('A', 5, 9, 8), G('B', 5, 9, 8), G('V', 5, 9, 8, 0, {{'A', -2}})});
  GR_Text_Draw(0, 0, "AV", -1, -1);
  GR_Text_Draw(0, 0, "BV", -1, -1);
  const std::vector<VertexTextured> v = Vertices();
  ASSERT_EQ(v.size(), 24u);
  // Six vertices make a glyph, so 6 starts the 'V' of "AV" and 18 the 'V' of "BV". Only the first
  // has a pair for its neighbour and moves from 7 to 5.
  EXPECT_FLOAT_EQ(v[6].x, 8 - 2 - 1);
  EXPECT_FLOAT_EQ(v[18].x, 8 - 1);
}

TEST_F(DrawTest, EmptyGlyphsAdvanceAndScaleKeepsTheFirstLine) {
  Load({G(' ', 0, 9, 5), G('a', 5, 9, 7)});
  font->scaleY = 2;
  GR_Text_Draw(10, 30, " a", -1, -1);
  const std::vector<VertexTextured> v = Vertices();
  ASSERT_EQ(v.size(), 6u) << "the space draws nothing";
  EXPECT_FLOAT_EQ(v[0].x, 10 + 5 - 1);
  EXPECT_FLOAT_EQ(v[0].y, 30 - 1) << "scale 2 with no ascender offset: the line starts at y";
  // The height scales with its border, (9 + 2) x 2 = 22, while the top edge still sits just one
  // pixel above y: the quad runs from 29 to 51.
  EXPECT_FLOAT_EQ(v[2].y, 29 + 22);
}

TEST_F(DrawTest, LongLinesDrawEveryGlyphOnceInOrder) {
  Load({G(' ', 0, 9, 5), G('a', 5, 9, 7)});
  std::string text;
  // Each "a " advances 7 + 5 = 12, so quad q belongs at 12q - 1. Both drawings land in one
  // capture, hence q % 1500 to start again for the second.
  for (int i = 0; i < 1500; ++i) text += "a ";
  GR_Text_Draw(0, 0, text.c_str(), -1, -1);
  GR_Text_DrawTransformed(0, 0, text.c_str(), -1, -1, 1, 1, 0);
  const std::vector<VertexTextured> v = Vertices();
  ASSERT_EQ(v.size(), 2u * 1500 * 6) << "spaces draw nothing";
  int misplaced = 0;
  // Exact comparison holds because every position is a whole number far below 2^24; the largest is
  // 1499 x 12 - 1 = 17987.
  for (size_t q = 0; q < v.size() / 6; ++q) misplaced += v[q * 6].x != float((q % 1500) * 12) - 1;
  EXPECT_EQ(misplaced, 0);
}

TEST_F(DrawTest, ColourAndTransformedFormsPlaceGlyphsAlike) {
  Load({G('a', 5, 9, 7, 2), G('b', 4, 6, 6, 1)});
  font->scaleX = font->scaleY = 2;
  GR_Text_DrawColour(40, 30, "ab", -1, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
  const std::vector<VertexTextured> colour = Vertices();
  GR_Text_DrawTransformed(40, 30, "ab", -1, -1, 1, 1, 0);
  const std::vector<VertexTextured> turned = Vertices();
  GR_Text_DrawTransformed(40, 30, "ab", -1, -1, 1, 1, 90);
  const std::vector<VertexTextured> upright = Vertices();
  ASSERT_EQ(colour.size(), 12u);
  ASSERT_EQ(turned.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_NEAR(colour[i].x, turned[i].x, 1e-3) << i;
    EXPECT_NEAR(colour[i].y, turned[i].y, 1e-3) << i;
  }
  // Offset and border are scaled together here: (2 - 1) x 2 = 2, so the quad starts at 42.
  EXPECT_FLOAT_EQ(turned[0].x, 40 + (2 - 1) * 2);
  // At 90 degrees the line runs up the screen: the second glyph sits above the first.
  ASSERT_EQ(upright.size(), 12u);
  // 'a' advances 7 x 2 = 14 and the offsets differ by (1 - 2) x 2 = -2, so the second glyph is 12
  // pixels higher, which is a smaller y.
  EXPECT_NEAR(upright[6].y - upright[0].y, -(14 + (1 - 2) * 2), 1e-3);
}

TEST_F(DrawTest, GradientSpreadsAlongTheLine) {
  Load({G('a', 5, 9, 10), G(' ', 0, 9, 0)});
  GR_Text_DrawColour(0, 0, "aa", -1, -1, 0x0000FF, 0x00FF00, 0xFF0000, 0x000000, 1);
  const std::vector<VertexTextured> v = Vertices();
  ASSERT_EQ(v.size(), 12u);
  // Vertices 7 and 8 are the right corners of the second glyph. Its quad ends at 10 - 1 + 7 = 16,
  // yet it takes the full right-hand colours, so the gradient follows the advances, which end at
  // 20, and not the quad edges.
  EXPECT_EQ(v[0].colour & 0xFFFFFF, 0x0000FFu) << "c1 at the line's left";
  EXPECT_EQ(v[7].colour & 0xFFFFFF, 0x00FF00u) << "c2 at the line's right";
  EXPECT_EQ(v[8].colour & 0xFFFFFF, 0xFF0000u) << "c3 bottom right";
  // A line of no width: every glyph takes the left colours.
  GR_Text_DrawColour(0, 0, " ", -1, -1, 0x0000FF, 0x00FF00, 0xFF0000, 0x000000, 1);
  EXPECT_TRUE(Vertices().empty());
}

// Sprite fonts through recording hooks.
struct SpriteDraw {
  int32_t frame;
  float x, y, angle;
};
// The draw hook captures nothing, so it can only record into static storage. Entries pile up
// across drawings and tests; clear the list before each drawing to be checked.
std::vector<SpriteDraw>& SpriteDraws() {
  static std::vector<SpriteDraw> d;
  return d;
}

FontSpriteHooks TestSprite() {
  FontSpriteHooks h;
  h.exists = [](int32_t s) { return s == 3; };
  h.name = [](int32_t) { return "spr_digits"; };
  h.frameCount = [](int32_t) { return 10; };
  h.size = [](int32_t, int32_t* w, int32_t* hh) { *w = 12, *hh = 16; };
  h.origin = [](int32_t, int32_t* x, int32_t* y) { *x = 5, *y = 7; };
  h.frameBounds = [](int32_t, int32_t frame, float* l, float* r) { *l = float(frame % 4), *r = 10; };
  h.draw = [](int32_t, int32_t frame, float x, float y, float, float, float angle, uint32_t, float) {
    SpriteDraws().push_back({frame, x, y, angle});
  };
  return h;
}

TEST_F(FontTest, SpriteGlyphsSitAlikeAtSmallAngles) {
  Font_SetSpriteHooks(TestSprite());
  const int32_t id = Font_AddSprite(3, '0', 1, 2);
  ASSERT_GE(id, 0);
  Font_SetCurrent(id);
  SpriteDraws().clear();
  // Two nearly equal angles must not make the glyphs jump, whichever way each is drawn. Turning a
  // point 50 pixels away by 0.002 degrees moves it about 0.002 pixels, well inside the 0.05
  // allowed.
  GR_Text_DrawTransformed(50, 60, "12 3", -1, -1, 1, 1, 0.0005f);
  const std::vector<SpriteDraw> a = SpriteDraws();
  SpriteDraws().clear();
  GR_Text_DrawTransformed(50, 60, "12 3", -1, -1, 1, 1, 0.002f);
  const std::vector<SpriteDraw> b = SpriteDraws();
  ASSERT_EQ(a.size(), 3u) << "the space draws no frame";
  ASSERT_EQ(b.size(), 3u);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].frame, b[i].frame);
    EXPECT_NEAR(a[i].x, b[i].x, 0.05) << i;
    EXPECT_NEAR(a[i].y, b[i].y, 0.05) << i;
  }
  EXPECT_EQ(a[0].frame, 1);
  EXPECT_FLOAT_EQ(a[0].x, 50 - 1) << "frame 1 is visible from x = 1";
}

TEST_F(FontTest, HeadlessFrameMatchesTheAtlas) {
  // Draws "Hi" in the default font onto a surface and compares it with the atlas pixels copied
  // by hand: every glyph lands on whole pixels, so the texels come through unfiltered.
  const int32_t surface = Surface_Create(32, 24, -1, 6);
  ASSERT_GE(surface, 0);
  ASSERT_TRUE(Surface_SetTarget(0, surface, -1));
  // On opaque black, white text of coverage a blends to the grey (a, a, a), which is how the
  // expected image is filled in below.
  Graphics_Clear(0xFF000000, 0, kClearColour, 1);
  Draw_SetColour(0xFFFFFF);
  GR_Text_Draw(3, 2, "Hi", -1, -1);
  // The glyphs wait in the batch, so they must be flushed while the surface is still the target.
  Graphics_FlushBatch();
  ASSERT_TRUE(Surface_ResetTarget());
  test_support::Image actual = ReadSurface(surface);
  // Only colour is compared: the surface's alpha is overwritten with the opaque value that the
  // expected image holds.
  for (size_t i = 3; i < actual.pixels.size(); i += 4) actual.pixels[i] = 0xFF;
  CFont* d = Font_Default();
  const test_support::Image atlas = Read(Texture_GetDevice(d->pageEntry->texture));
  test_support::Image expected = test_support::SolidImage(32, 24, 0xFF000000);
  int pen = 3;
  for (char c : std::string("Hi")) {
    const FontGlyph* g = d->CacheGlyph(uint32_t(c), false);
    for (int y = 0; y < g->h; ++y)
      for (int x = 0; x < g->w; ++x) {
        const uint8_t a = uint8_t(atlas.At(g->x + x, g->y + y) >> 24);
        // Byte offset of pixel (column, row) in a 32-pixel-wide image of four-byte pixels. The 2
        // is the y the text was drawn at, and the pen starts at its x, 3.
        uint8_t* p = &expected.pixels[(size_t(2 + y) * 32 + size_t(pen + g->offset + x)) * 4];
        p[0] = p[1] = p[2] = a;
      }
    pen += g->shift;
  }
  EXPECT_TRUE(test_support::ImagesMatch(actual, expected, 2, "font_headless_hi"));
  Surface_Free(surface);
}

}  // namespace
}  // namespace font_test
