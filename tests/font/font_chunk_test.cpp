// The FONT chunk, the font table, the current font and glyph lookup.
#include <cstring>

#include "font_files.h"
#include "font_fixture.h"

namespace font_test {
namespace {

// Builds small data files in memory, loads their FONT chunk through FontFile::Load and checks the
// resulting font table, current font and glyph lookup. The table is global, so the tests lean on
// the fixture to empty it between them, and the first font loaded gets index 0. The refusal test
// overwrites bytes of a finished image before loading it. Three glyphs of heights 12, 17 and 9
// form the common font, which is why a computed line height comes out as 17.
tools::FontSpec Spec() {
  tools::FontSpec s;
  s.glyphs = {Glyph('A', 12), Glyph('B', 17), Glyph('C', 9)};
  return s;
}

TEST_F(FontTest, Version17EntryFields) {
  tools::FontSpec s = Spec();
  // The sign does not survive loading: -12.5 in the entry becomes a size of 12.5.
  s.size = -12.5f;
  s.sdf_spread = 4;
  s.first = 40;
  s.charset_byte = 0;
  s.antialias_byte = 1;
  s.last = 90;
  s.ascender_offset = 3;
  s.ascender = 11;
  s.bold = true;
  s.scale_x = 2;
  tools::FontSpec plain = Spec();
  plain.charset_byte = 7;
  plain.antialias_byte = 4;
  plain.line_height = 30;
  FontFile f = BuildFontFile(17, {s, plain}, true);
  ASSERT_TRUE(f.Load(17)) << f.error;
  CFont* a = Font_Get(0);
  ASSERT_NE(a, nullptr);
  EXPECT_FLOAT_EQ(a->size, 12.5f);
  EXPECT_TRUE(a->sdf);
  EXPECT_EQ(a->sdfSpread, 4);
  EXPECT_EQ(a->antialias, 0) << "antialias byte 1 is level 0";
  EXPECT_EQ(a->charset, 0);
  EXPECT_EQ(a->first, 40);
  EXPECT_EQ(a->last, 90);
  EXPECT_EQ(a->ascenderOffset, 3);
  EXPECT_EQ(a->ascender, 11);
  EXPECT_TRUE(a->bold);
  EXPECT_FLOAT_EQ(a->scaleX, 2);
  EXPECT_EQ(a->lineHeight, 17) << "line height 0: the tallest glyph";
  EXPECT_STREQ(a->name, "Test Face");
  EXPECT_STREQ(Font_GetName(0), "fnt_test");
  ASSERT_NE(a->pageEntry, nullptr);
  EXPECT_EQ(a->bitmapWidth, 64);
  EXPECT_EQ(a->bitmapHeight, 32);

  CFont* b = Font_Get(1);
  EXPECT_FALSE(b->sdf) << "spread 0";
  EXPECT_EQ(b->charset, 7);
  // One less than the stored byte: 4 gives level 3, just as 1 gave level 0.
  EXPECT_EQ(b->antialias, 3);
  EXPECT_EQ(b->lineHeight, 30);
}

TEST_F(FontTest, Version16EntryHasNoAscenderSpreadOrLineHeight) {
  tools::FontSpec s = Spec();
  s.size = 14;
  // Ascender, spread and line height are non-zero here, so the 0, 0 and 17 expected below cannot
  // have come from the spec.
  s.ascender = 9;
  s.sdf_spread = 6;
  s.line_height = 40;
  FontFile f = BuildFontFile(16, {s});
  ASSERT_TRUE(f.Load(16)) << f.error;
  CFont* a = Font_Get(0);
  EXPECT_FLOAT_EQ(a->size, 14);
  EXPECT_EQ(a->ascender, 0);
  EXPECT_EQ(a->ascenderOffset, 0);
  EXPECT_EQ(a->sdfSpread, 0);
  EXPECT_FALSE(a->sdf);
  EXPECT_EQ(a->lineHeight, 17) << "computed from the glyphs";
  EXPECT_EQ(a->glyphCount, 3);
  EXPECT_EQ(a->CacheGlyph('B', true)->h, 17);
}

TEST_F(FontTest, EmptySlotsDeletionAndNames) {
  tools::FontSpec empty;
  empty.null_entry = true;
  tools::FontSpec second = Spec();
  second.name = "fnt_second";
  FontFile f = BuildFontFile(17, {empty, second});
  ASSERT_TRUE(f.Load(17)) << f.error;
  EXPECT_EQ(Font_Count(), 2);
  EXPECT_FALSE(Font_Exists(0));
  EXPECT_STREQ(Font_GetName(0), "<undefined>");
  EXPECT_STREQ(Font_GetName(7), "<undefined>");
  EXPECT_EQ(Font_FindByName("fnt_second"), 1);
  std::vector<int32_t> ids;
  Font_ListIds(&ids);
  EXPECT_EQ(ids, std::vector<int32_t>{1});
  // 1 reports a font removed; the second call finds the slot already empty and returns 0.
  EXPECT_EQ(Font_Delete(1), 1);
  EXPECT_EQ(Font_Delete(1), 0);
  EXPECT_EQ(Font_Count(), 2) << "later indices keep their values";
  EXPECT_EQ(Font_FindByName("fnt_second"), -1);
}

TEST_F(FontTest, CurrentFontFallsBackToTheDefault) {
  FontFile f = BuildFontFile(17, {Spec()});
  ASSERT_TRUE(f.Load(17));
  Font_SetCurrent(0);
  EXPECT_EQ(Font_SelectForDrawing(), Font_Get(0));
  Font_SetCurrent(-5);
  // A negative index is kept as -1, not replaced by the default font's index; the fallback happens
  // when a font is picked for drawing.
  EXPECT_EQ(Font_GetCurrent(), -1);
  CFont* d = Font_SelectForDrawing();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, Font_Default());
  EXPECT_STREQ(d->name, "Roboto Mono");
  EXPECT_EQ(d->glyphCount, 96);
  EXPECT_EQ(d->lineHeight, 21);
  EXPECT_EQ(d->charset, 1);
  EXPECT_EQ(d->antialias, 2);
  EXPECT_EQ(d->last, 127);
  EXPECT_TRUE(d->bold);
}

TEST_F(FontTest, GlyphLookupFallsBackToTheWhiteRectangle) {
  tools::FontSpec with = Spec();
  with.glyphs.push_back(Glyph(0x25AF));
  FontFile f = BuildFontFile(17, {with, Spec()});
  ASSERT_TRUE(f.Load(17));
  CFont* a = Font_Get(0);
  CFont* b = Font_Get(1);
  EXPECT_EQ(a->CacheGlyph('B', false)->ch, 'B');
  EXPECT_EQ(a->CacheGlyph('Z', false)->ch, 0x25AF);
  EXPECT_EQ(b->CacheGlyph('Z', false), nullptr);
  EXPECT_EQ(b->CacheGlyph(0x25AF, false), nullptr);
  // Glyph codes are written as 16 bits. 0x10041 cut to 16 bits would be 0x41, 'A', so the lookup
  // has to compare the uncut value.
  EXPECT_EQ(a->CacheGlyph(0x10000 + 'A', false)->ch, 0x25AF) << "never matches 'A'";
  EXPECT_EQ(b->CacheGlyph(0x10000 + 'A', false), nullptr);
  EXPECT_EQ(a->GetGlyphShift('C'), 8);
  EXPECT_EQ(b->GetGlyphShift('Z'), 0);
}

// Hostile entries: each refuses the file with a message naming the entry.
TEST_F(FontTest, OffsetsOutsideTheFileAreRefused) {
  struct Case {
    const char* what;
    size_t field;        // byte of the entry to overwrite (-1: the glyph's kerning count)
    uint32_t value;
    const char* expect;
  };
  // Several values sit where 32-bit arithmetic wraps: 0x40000000 glyph offsets of 4 bytes come to
  // 2^32, which is 0 in 32 bits.
  const Case cases[] = {
      {"asset name", 0, 0xFFFFFF00u, "entry 0: asset name"},
      {"face name", 4, 0x7FFFFFFFu, "entry 0: face name"},
      {"page entry", 28, 0xFFFFFFF0u, "entry 0: texture-page entry"},
      {"glyph count", 56, 0x40000000u, "entry 0: glyph table"},
      {"glyph offset", 60, 0xFFFFFFF0u, "entry 0: glyph at"},
      {"kerning count", size_t(-1), 0x7FFF, "entry 0: glyph kerning pairs"},
  };
  for (const Case& c : cases) {
    FontFile f = BuildFontFile(17, {Spec()});
    uint32_t entry;
    // The chunk body starts with a 4-byte count followed by the entry offsets. These count from
    // the start of the file, not of the chunk.
    std::memcpy(&entry, f.body + 4, 4);
    uint8_t* e = f.bytes.data() + entry;
    if (c.field == size_t(-1)) {
      uint32_t glyph;
      std::memcpy(&glyph, e + 60, 4);
      const int16_t k = int16_t(c.value);
      std::memcpy(f.bytes.data() + glyph + 16, &k, 2);
    } else {
      std::memcpy(e + c.field, &c.value, 4);
    }
    EXPECT_FALSE(f.Load(17)) << c.what;
    EXPECT_NE(f.error.find(c.expect), std::string::npos) << c.what << ": " << f.error;
    EXPECT_EQ(Font_Count(), 0) << c.what;
  }
  // A name running to the end of the file without its NUL.
  FontFile f = BuildFontFile(17, {Spec()});
  // The offset itself lies inside the file, so a bounds check on it alone would accept this name.
  const uint32_t at = uint32_t(f.bytes.size() - 3);
  f.bytes.back() = 'x';
  uint32_t entry;
  std::memcpy(&entry, f.body + 4, 4);
  std::memcpy(f.bytes.data() + entry, &at, 4);
  EXPECT_FALSE(f.Load(17));
  // An entry list longer than its chunk.
  FontFile g = BuildFontFile(17, {Spec()});
  // A length of 6 covers the 4-byte count and half of the one offset it announces; 8 bytes are
  // needed.
  EXPECT_FALSE(Font_LoadChunk(g.bytes.data(), uint32_t(g.bytes.size()), g.body, 6, 17, &g.error));
  EXPECT_NE(g.error.find("entry offsets"), std::string::npos);
}

}  // namespace
}  // namespace font_test
