// Sprite fonts over a stand-in sprite table.
#include "font_fixture.h"

namespace font_test {
namespace {

// Sprite 4: ten frames of 12 x 16; frame i is visible from x = i % 4 to x = 8 + i % 3.
FontSpriteHooks Digits() {
  FontSpriteHooks h;
  h.exists = [](int32_t s) { return s == 4; };
  h.name = [](int32_t) { return "spr_font"; };
  h.frameCount = [](int32_t) { return 10; };
  h.size = [](int32_t, int32_t* w, int32_t* hh) { *w = 12, *hh = 16; };
  h.frameBounds = [](int32_t, int32_t f, float* l, float* r) { *l = float(f % 4), *r = float(8 + f % 3); };
  return h;
}

class SpriteFontTest : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    Font_SetSpriteHooks(Digits());
  }
};

TEST_F(SpriteFontTest, ConsecutiveCharactersAndTheAppendedSpace) {
  const int32_t id = Font_AddSprite(4, '0', 1, 0);
  ASSERT_GE(id, 0);
  CFont* f = Font_Get(id);
  // Ten digits and the appended space make 11. `last` is the space's code plus that count, 32 + 11
  // = 43, not the code of '9' (57), and CacheGlyph must still find the digits above it.
  EXPECT_EQ(f->glyphCount, 11);
  EXPECT_EQ(f->first, ' ');
  EXPECT_EQ(f->last, ' ' + 11);
  EXPECT_EQ(f->lineHeight, 16);
  EXPECT_STREQ(f->name, "spr_font");
  // A proportional glyph advances by its frame's visible width: frame 3 gives 8 - 3 = 5, and frame
  // 8 gives 10 - 0 = 10, the widest, which the space must then take.
  int widest = -999;
  for (char c = '0'; c <= '9'; ++c) {
    const FontGlyph* g = f->CacheGlyph(uint32_t(c), false);
    ASSERT_NE(g, nullptr) << c;
    EXPECT_EQ(g->w, c - '0') << "the frame index";
    EXPECT_EQ(g->offset, -((c - '0') % 4));
    EXPECT_EQ(g->shift, 8 + (c - '0') % 3 - (c - '0') % 4);
    widest = std::max(widest, int(g->shift));
  }
  EXPECT_EQ(f->CacheGlyph(' ', false)->shift, widest) << "as wide as the widest digit";
  EXPECT_EQ(f->CacheGlyph('3', false)->offset, -3) << "frame 3 is visible from x = 3";
}

TEST_F(SpriteFontTest, MonospacedMapsAndEdgeMaps) {
  const int32_t mono = Font_AddSpriteExt(4, "ab", 0, 2);
  EXPECT_EQ(Font_Get(mono)->CacheGlyph('a', false)->shift, 14) << "sprite width plus separation";
  // Frame 1 is visible from x = 1, but a monospaced font leaves the bounds out, so the offset
  // stays 0.
  EXPECT_EQ(Font_Get(mono)->CacheGlyph('b', false)->offset, 0);

  // An empty map still gets the appended space; with no other glyph to take a width from, its
  // shift reads -999.
  const int32_t empty = Font_AddSpriteExt(4, "", 1, 0);
  CFont* e = Font_Get(empty);
  ASSERT_EQ(e->glyphCount, 1);
  EXPECT_EQ(e->glyphs[0]->ch, ' ');
  EXPECT_EQ(e->glyphs[0]->shift, -999);

  // The map's 15 characters meet 10 frames: 'a', the space and 'b' to 'i' get one each, and 'j'
  // onwards are left out.
  const int32_t withSpace = Font_AddSpriteExt(4, "a bcdefghijklmn", 1, 0);
  CFont* s = Font_Get(withSpace);
  EXPECT_EQ(s->glyphCount, 10) << "the map is cut at the frame count; no space appended";
  EXPECT_EQ(s->CacheGlyph(' ', false)->w, 1) << "the space uses its frame";
  EXPECT_EQ(s->CacheGlyph('k', false), nullptr);
}

TEST_F(SpriteFontTest, InvalidSpritesAndReplacement) {
  EXPECT_EQ(Font_AddSprite(9, '0', 1, 0), -1);
  EXPECT_EQ(Font_AddSpriteExt(-1, "abc", 1, 0), -1);
  EXPECT_EQ(Font_Count(), 0);
  const int32_t id = Font_AddSprite(4, 'A', 0, 0);
  // A missing sprite and an unknown font id both return 0 and leave the old glyphs in place.
  EXPECT_EQ(Font_ReplaceSprite(id, 9, '0', 1, 0), 0);
  EXPECT_EQ(Font_ReplaceSprite(id + 1, 4, '0', 1, 0), 0);
  EXPECT_EQ(Font_Get(id)->first, ' ');
  EXPECT_NE(Font_Get(id)->CacheGlyph('A', false), nullptr);
  EXPECT_EQ(Font_ReplaceSpriteExt(id, 4, "xyz", 0, 1), 1);
  EXPECT_EQ(Font_Get(id)->CacheGlyph('A', false), nullptr);
  EXPECT_EQ(Font_Get(id)->CacheGlyph('y', false)->shift, 13);
  EXPECT_STREQ(Font_GetName(id), ("__newfont" + std::to_string(id)).c_str()) << "the asset name stays";
}

TEST_F(SpriteFontTest, MakingAFontAgainAnswersFromItsNewGlyphs) {
  CFont f;
  ASSERT_TRUE(f.CreateFromSprite(4, "ab", 0, 0));
  // One hit and one miss are looked up before the font is made again, so a remembered answer of
  // either kind would show below. 'b' also moves from frame 1 to frame 2.
  ASSERT_NE(f.CacheGlyph('a', false), nullptr);
  EXPECT_EQ(f.CacheGlyph('c', false), nullptr);
  ASSERT_TRUE(f.CreateFromSprite(4, "cdb", 0, 3));
  EXPECT_EQ(f.CacheGlyph('a', false), nullptr) << "nothing left of the glyphs made before";
  ASSERT_NE(f.CacheGlyph('c', false), nullptr);
  EXPECT_EQ(f.CacheGlyph('c', false)->w, 0) << "frame 0";
  EXPECT_EQ(f.CacheGlyph('b', false)->w, 2);
  EXPECT_EQ(f.GetGlyphShift('b'), 15);
}

}  // namespace
}  // namespace font_test
