// Decoding, the line splitter, widths and heights, and the paragraph layout.
#include <string>

#include "font_files.h"
#include "font_fixture.h"

namespace font_test {
namespace {

// Relies on the zero that ends the text; a null pointer reads as an empty string.
std::u32string Text(const uint32_t* t) {
  std::u32string s;
  while (t && *t) s += char32_t(*t++);
  return s;
}

// Walks the links from `first` and ignores `count`, so tests compare the two separately.
std::vector<std::u32string> Lines(const TextLineList& list) {
  std::vector<std::u32string> out;
  for (TextLine* l = list.first; l; l = l->next) out.push_back(Text(l->text));
  return out;
}

// A font whose every character (tab and space included) advances 8 and stands 10 high.
class LayoutTest : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    tools::FontSpec s;
    s.glyphs.push_back(Glyph('\t'));
    s.glyphs.push_back(Glyph(' '));
    for (uint16_t c = 'A'; c <= 'Z'; ++c) s.glyphs.push_back(Glyph(c));
    for (uint16_t c = 'a'; c <= 'z'; ++c) s.glyphs.push_back(Glyph(c));
    file = BuildFontFile(17, {s});
    ASSERT_TRUE(file.Load(17)) << file.error;
    Font_SetCurrent(0);
    // TextLine_WidthPrefix takes no font argument and measures with the one in use, so a font must
    // be selected before any measuring.
    Font_SelectForDrawing();
  }
  FontFile file;
};

TEST_F(FontTest, DefaultFontWidthsAndHeights) {
  // The default font advances 9 per character and its lines are 21 high. The width is that of the
  // widest line: "abcd" gives 4 x 9 = 36.
  EXPECT_EQ(GR_Text_Width("abc", -1, -1), 27);
  EXPECT_EQ(GR_Text_Width("ab\nabcd", -1, -1), 36);
  EXPECT_EQ(GR_Text_Width("abc", 50, -1), 27) << "the separation is not used";
  EXPECT_EQ(GR_Text_Height("a", -1, -1), 21);
  EXPECT_EQ(GR_Text_Height("a\nb", -1, -1), 42);
  EXPECT_EQ(GR_Text_Height("a\r\n\r\nb", -1, -1), 63);
  // The separation applies between lines and the last one keeps its own height: 2 x 30 + 21 = 81.
  EXPECT_EQ(GR_Text_Height("a\nb\nc", 30, -1), 81);
  EXPECT_EQ(GR_Text_Height("", -1, -1), 0);
  EXPECT_EQ(GR_Text_Width("", -1, -1), 0);
}

TEST_F(FontTest, WrapWidthZeroCannotFitAndMakesNoLine) {
  EXPECT_EQ(GR_Text_Height("abc", -1, 0), 0);
  // rfind(prefix, 0) == 0 means "starts with"; what follows "callstack - " is left unchecked.
  EXPECT_EQ(console.lines.rfind("string \"abc\" with width 0 - unable to fit\ncallstack - ", 0), 0u)
      << console.lines;
  console.lines.clear();
  EXPECT_EQ(GR_Text_Height("abc", -1, -7), 21) << "negative: no wrapping";
  EXPECT_EQ(console.lines, "");
}

TEST_F(FontTest, DecodingStopsAtTheTextsEnd) {
  struct Case {
    const char* text;
    std::u32string expect;
  };
  // The first three rows hold sequences of two, three and four bytes, each decoded to one
  // character. In the last, a lead byte that announces four bytes meets the terminator, and
  // reading on would leave the string.
  const Case cases[] = {
      {"a\xC3\xA9z", U"a\u00E9z"},
      {"\xE2\x96\xAF", U"\u25AF"},
      {"\xF0\x9F\x98\x80!", U"\U0001F600!"},
      {"ab\xE2\x96", U"ab"},  // cut short by the NUL: the text ends there
      {"\xF0", U""},
  };
  for (const Case& c : cases) {
    int32_t n = 0;
    // The array belongs to the caller and is released with delete[]. It ends in a zero, which `n`
    // does not count.
    uint32_t* s = Text_DecodeUTF8(c.text, &n);
    EXPECT_EQ(Text(s), c.expect) << c.text;
    EXPECT_EQ(size_t(n), c.expect.size());
    delete[] s;
  }
}

// Widths accumulate in float: past 2^24 pixels they round as float sums do, at any scale and
// spacing, and below it they are exact.
TEST_F(FontTest, WidthsRoundLikeFloatSums) {
  tools::FontSpec spec;
  spec.glyphs = {Glyph('a', 10, 30001), Glyph('b', 10, 7)};
  FontFile file = BuildFontFile(17, {spec});
  ASSERT_TRUE(file.Load(17)) << file.error;
  Font_SetCurrent(0);
  CFont* f = Font_SelectForDrawing();
  auto shift = [&](char32_t c) { return float(f->CacheGlyph(uint32_t(c), false)->shift); };
  // Model of the whole-pixel sum: the running width is cut to an integer after each glyph and
  // again after each spacing. "abab" at spacing 0.5 loses every half pixel and gives 60016. The
  // spacing after the last glyph goes into `acc` only, so it is not returned.
  auto widthInt = [&](const std::u32string& t, float spacing) {
    int32_t acc = 0, w = 0;
    for (char32_t c : t) {
      w = int32_t(f->scaleX * shift(c) + float(acc));
      acc = int32_t(float(w) + spacing);
    }
    return w;
  };
  // Model of the float sum, which keeps fractions and puts spacing only between glyphs: "abab" at
  // spacing 0.5 gives 60016 + 3 x 0.5 = 60017.5.
  auto widthPrefix = [&](const std::u32string& t, float spacing) {
    float w = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      w += f->scaleX * shift(t[i]);
      if (i + 1 < t.size()) w += spacing;
    }
    return w;
  };
  struct Case {
    std::u32string text;
    float scale, spacing;
  };
  // Built in steps: gcc 12 at -O2 misreads the bounds of a concatenation inside the table.
  std::u32string bs(300, U'b');
  bs += U"a";
  // 2^24 is 16777216. 550 advances of 30001 reach 16500550 and stay exact; 600 reach 18000600,
  // where floats lie 2 apart and adding an odd advance has to round.
  const Case cases[] = {
      {U"abba", 1, 0},
      {std::u32string(500, U'a'), 1, 0},    // just inside the exact range
      {std::u32string(550, U'a'), 1, 0},    // inside it, though 550 x 32768 is not
      {std::u32string(600, U'a'), 1, 0},    // past it: float rounding shows
      {std::u32string(600, U'a'), 1, -3},
      {bs, 1, 2},
      {U"abab", 1, 0.5f},
      {U"abab", 1.5f, 0},
      {std::u32string(600, U'a'), 0.75f, 1},
  };
  for (const Case& c : cases) {
    f->scaleX = c.scale;
    // TextLine_WidthInt gets no length, so it depends on the zero that c_str() keeps at the end.
    // Widths are compared exactly, since a tolerance would hide a sum that rounds in a different
    // order.
    const auto* text = reinterpret_cast<const uint32_t*>(c.text.c_str());
    EXPECT_EQ(TextLine_WidthInt(f, text, c.spacing), widthInt(c.text, c.spacing))
        << c.text.size() << " glyphs, scale " << c.scale << ", spacing " << c.spacing;
    EXPECT_EQ(TextLine_WidthPrefix(text, int32_t(c.text.size()), c.spacing), widthPrefix(c.text, c.spacing))
        << c.text.size() << " glyphs, scale " << c.scale << ", spacing " << c.spacing;
  }
}

TEST_F(LayoutTest, SplittingAtBreaksAndWraps) {
  struct Case {
    const char* text;
    int32_t wrap;
    std::vector<std::u32string> lines;
  };
  // At 8 per character "ab cd" is exactly 40, so a line that just meets the wrap width stays
  // whole. "\r\n" and "\n\r" each count as one break and "\r\r" as two; a break at the text's end
  // starts no further line.
  const Case cases[] = {
      {"ab\n", -1, {U"ab"}},
      {"a\n\nb", -1, {U"a", U"", U"b"}},
      {"a\r\n\r\nb", -1, {U"a", U"", U"b"}},
      {"a\r\rb", -1, {U"a", U"", U"b"}},
      {"a\n\rb", -1, {U"a", U"b"}},
      {"\r\n", -1, {U""}},
      {"aaaaa bb", 24, {U"aaaaa", U"bb"}},     // a word wider than the wrap stays whole
      {"ab\tcd", 20, {U"ab", U"cd"}},          // the tab that overflows is the break
      {"a\tbcd e", 32, {U"a\tbcd", U"e"}},    // walking back stops only at U+0020
      {"ab  cd", 20, {U"ab", U" cd"}},         // two spaces: the next line keeps one
      {"ab cd ef", 40, {U"ab cd", U"ef"}},
      {"ab\ncd ef", 1000, {U"ab", U"cd ef"}},
  };
  for (const Case& c : cases) {
    TextLineList list;
    Text_SplitLines(c.text, c.wrap, &list);
    EXPECT_EQ(Lines(list), c.lines) << c.text << " / " << c.wrap;
    EXPECT_EQ(list.count, int32_t(c.lines.size()));
  }
  TextLineList list;
  Text_SplitLines("ab  cd", 20, &list);
  EXPECT_EQ(TextLine_WidthInt(Font_InUse(), list.last->text, 0), 24) << "the leading space counts";
  // Integer steps cut the spacing: 8, then 10 + 8 = 18, then 20 + 8 = 28, where a float sum would
  // give 29.
  EXPECT_EQ(TextLine_WidthInt(Font_InUse(), list.last->text, 2.5f), 28);
  EXPECT_FLOAT_EQ(TextLine_WidthPrefix(list.last->text, 2, 1), 17);
  EXPECT_FLOAT_EQ(TextLine_WidthPrefix(list.last->text, 0, 1), 0);
}

TEST_F(LayoutTest, ParagraphLayoutCollapsesSpacesAndJustifies) {
  TextLineList list;
  float w = 0, h = 0;
  // Unlike Text_SplitLines, the paragraph layout reduces a run of spaces to one, so the line
  // measures 3 x 8 = 24.
  TextLayout_Build("A  B", &list, 100, 50, 0, true, &w, &h, 0, 0, 0);
  EXPECT_EQ(Lines(list), std::vector<std::u32string>{U"A B"});
  EXPECT_EQ(list.first->words, 2);
  EXPECT_FLOAT_EQ(list.first->width, 24);

  // << binds tighter than |, so the alignment is 3 | 256: justified across, centred down. Lines
  // are 10 + 2 apart, with 5 more after a paragraph.
  TextLayout_Build("aa bb cc dd\nee ff", &list, 44, 100, 3 | 1 << 8, true, &w, &h, 0, 2, 5);
  ASSERT_EQ(Lines(list), (std::vector<std::u32string>{U"aa bb", U"cc dd", U"ee ff"}));
  const TextLine* l1 = list.first;
  const TextLine* l2 = l1->next;
  const TextLine* l3 = l2->next;
  EXPECT_FLOAT_EQ(l1->wordSpacing, 4) << "(44 - 40) / (2 - 1)";
  EXPECT_EQ(l1->paragraphEnd, 0);
  EXPECT_EQ(l2->paragraphEnd, 1);
  EXPECT_FLOAT_EQ(l2->wordSpacing, 0) << "a paragraph's last line stays unjustified";
  EXPECT_FLOAT_EQ(l3->wordSpacing, 0);
  // y: 0, 12, then 12 + 12 + 5; total = 29 + 12 + 5 - 2 - 5.
  EXPECT_FLOAT_EQ(h, 39);
  // The width returned is that of the widest line before justifying, not the 44 of the box.
  EXPECT_FLOAT_EQ(w, 40);
  const float dy = (100 - 39) * 0.5f;
  EXPECT_FLOAT_EQ(l1->y, dy);
  EXPECT_FLOAT_EQ(l2->y, 12 + dy);
  EXPECT_FLOAT_EQ(l3->y, 29 + dy);

  // A word wider than the box takes a line of its own.
  TextLayout_Build("abcdefgh ab", &list, 40, 0, 1, true, &w, &h, 0, 0, 0);
  EXPECT_EQ(Lines(list), (std::vector<std::u32string>{U"abcdefgh", U"ab"}));
  // "ab" is 16 wide, so it starts at (40 - 16) / 2 = 12.
  EXPECT_FLOAT_EQ(list.last->x, 12) << "centred in the box";
}

TEST_F(LayoutTest, AListBuiltAgainHoldsOnlyTheNewLines) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "ab cd\n";
  TextLineList reused, fresh;
  float w = 0, h = 0;
  TextLayout_Build(many.c_str(), &reused, 100, 0, 0, true, &w, &h, 0, 0, 0);
  EXPECT_EQ(reused.count, 40);
  const char text[] = "aa bb cc dd ee";
  // The same text goes into the used list and a new one. Any field that the layout fails to set
  // again keeps its old value in `reused` and differs from `fresh`.
  TextLayout_Build(text, &reused, 44, 0, 3, true, &w, &h, 0, 0, 0);
  TextLayout_Build(text, &fresh, 44, 0, 3, true, &w, &h, 0, 0, 0);
  ASSERT_EQ(Lines(reused), (std::vector<std::u32string>{U"aa bb", U"cc dd", U"ee"}));
  EXPECT_EQ(reused.count, 3);
  EXPECT_EQ(reused.last->next, nullptr);
  // The loop stops at the shorter list, so the checks on count and on last->next above are what
  // catch left-over lines.
  for (const TextLine *a = reused.first, *b = fresh.first; a && b; a = a->next, b = b->next) {
    EXPECT_EQ(a->paragraphEnd, b->paragraphEnd) << Text(a->text).size();
    EXPECT_EQ(a->words, b->words);
    EXPECT_FLOAT_EQ(a->x, b->x);
    EXPECT_FLOAT_EQ(a->y, b->y);
    EXPECT_FLOAT_EQ(a->width, b->width);
    EXPECT_FLOAT_EQ(a->wordSpacing, b->wordSpacing);
  }
  // In the first build a newline closed a paragraph on this very line, so a flag not cleared would
  // show here.
  EXPECT_EQ(reused.first->paragraphEnd, 0) << "no flag left from the lines before";
}

TEST_F(LayoutTest, ParagraphLayoutWithoutWrap) {
  TextLineList list;
  float w = 0, h = 0;
  TextLayout_Build("ab\n\nabcd", &list, 0, 0, 2, false, &w, &h, 1, 0, 0);
  ASSERT_EQ(Lines(list), (std::vector<std::u32string>{U"ab", U"", U"abcd"}));
  // With wrapping on, a newline ended a paragraph; without it, the newline does not.
  EXPECT_EQ(list.first->next->paragraphEnd, 0) << "only the text's last line ends a paragraph";
  EXPECT_EQ(list.last->paragraphEnd, 1);
  EXPECT_FLOAT_EQ(w, 35) << "4 x 8 + 3 spacings";
  // "ab" with one spacing is 2 x 8 + 1 = 17 wide, so x is 18. The box width is 0 here, so the
  // widest line sets the right edge.
  EXPECT_FLOAT_EQ(list.first->x, 35 - 17) << "right-aligned to the widest line";
  EXPECT_FLOAT_EQ(h, 30);
}

}  // namespace
}  // namespace font_test
