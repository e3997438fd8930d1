// UTF-8 decoding, the line splitter, widths and heights, and the paragraph layout of text
// elements. Measuring looks glyphs up without caching: it never renders.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log_console.h"
#include "core/saturate.h"
#include "font/font_internal.h"
#include "value/value.h"
#include "vm/callstack.h"

namespace {
// CR and LF may pair up as one break in either order, so later code compares the two kinds instead
// of only asking whether a character is a break.
constexpr uint32_t kCR = 13, kLF = 10, kSpace = 32;
// Stands in for "no limit": the wrap width when none is given, and the glyph limit when a width
// should run up to the NUL.
constexpr int32_t kNoWrap = 10000000;

// A character the font lacks counts as zero width; it does not stop the measuring.
inline int32_t ShiftOf(CFont* f, uint32_t ch) {
  const FontGlyph* g = f->FindGlyph(ch);
  return g ? g->shift : 0;
}
inline bool IsBreak(uint32_t c) { return c == kCR || c == kLF; }
typedef uint32_t U32x4 __attribute__((vector_size(16)));

// Widths at unit scale with whole-pixel spacing are sums of integers: float adds them exactly
// while every running total stays below 2^24, so integer sums give the same result bit for bit.
constexpr int64_t kExactFloat = int64_t(1) << 24;

bool WholeSpacing(float scaleX, float spacing, int32_t* whole) {
  // The magnitude test must come before the casts, since converting an out-of-range float to int
  // is undefined. Written as a negated comparison, it refuses NaN too.
  if (scaleX != 1.0f || !(std::fabs(spacing) < 32768.0f) || spacing != float(int32_t(spacing))) return false;
  *whole = int32_t(spacing);
  return true;
}

// The shift of a glyph through the font's low code-point table.
inline int32_t DirectShift(CFont* font, FontGlyph* const* direct, uint32_t ch) {
  // The table covers only codes below kDirectGlyphs, so the bound is checked before indexing and
  // higher codes go through FindGlyph.
  const FontGlyph* g = ch < CFont::kDirectGlyphs ? direct[ch] : font->FindGlyph(ch);
  return g ? g->shift : 0;
}

// Whether n glyphs, each moving the pen by its shift and `spacing`, keep every running total
// exact (shifts are 16-bit, so only long runs need their real magnitudes added up).
inline bool ExactRun(CFont* font, const uint32_t* text, int64_t n, int32_t spacing) {
  const int64_t pad = spacing < 0 ? -int64_t(spacing) : int64_t(spacing);
  // With no spacing, 511 glyphs give at most 511 * 32768 = 16744448, below 2^24, and pass without
  // a lookup. At 512 the product reaches the limit and the real shifts are added up.
  if (n * (32768 + pad) < kExactFloat) return true;
  int64_t bound = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t shift = ShiftOf(font, text[i]);
    // Absolute values are added so that the bound covers every partial total, even where negative
    // shifts would cancel out in the final sum.
    bound += (shift < 0 ? -int64_t(shift) : int64_t(shift)) + pad;
  }
  return bound < kExactFloat;
}

// Shifts of text[0, n) (n < 0: up to the NUL): their sum and count.
struct ShiftSum {
  int64_t sum = 0;
  int32_t count = 0;
};
ShiftSum SumShifts(CFont* font, const uint32_t* text, int32_t n) {
  FontGlyph* const* direct = font->DirectGlyphs();
  ShiftSum r;
  int32_t i = 0;
  // A negative n is never reached by i counting up from 0, so only the NUL ends the loop.
  // Otherwise whichever comes first ends it.
  for (; i != n && text[i]; ++i) r.sum += DirectShift(font, direct, text[i]);
  r.count = i;
  return r;
}
}  // namespace

// --- decoding ---------------------------------------------------------------------------------------

namespace {
// Decodes into out (room for strlen(text) + 1 code points); answers the count.
int32_t DecodeUTF8Into(const char* text, uint32_t* out) {
  // Unsigned bytes are needed here: with a signed char, bytes from 0x80 up would turn negative and
  // fail the lead tests.
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  size_t n = 0;
  while (*p) {
    const uint32_t lead = *p++;
    uint32_t cp;
    int more;
    if (lead < 0x80) {
      cp = lead, more = 0;
    } else if ((lead & 0xF8) == 0xF0) {
      // This test must precede the one for 0x20, because a four-byte lead such as 0xF0 has that
      // bit set too.
      cp = lead & 7, more = 3;
    } else if (lead & 0x20) {
      cp = lead & 15, more = 2;
    } else {
      // Two-byte form: C3 A9 starts with 0xC3 & 31 = 3 and becomes 3 << 6 | 0x29 = 233.
      cp = lead & 31, more = 1;
    }
    // A sequence cut short by the text's end ends the text there.
    for (; more > 0 && *p; --more) cp = cp << 6 | (*p++ & 0x3F);
    if (more > 0) break;
    out[n++] = cp;
  }
  // Each code point uses up at least one byte, so this NUL still fits in strlen(text) + 1 entries.
  out[n] = 0;
  return int32_t(n);
}

// Decodes into the list's own buffer, which keeps its capacity from one use to the next.
uint32_t* DecodeIntoList(const char* text, TextLineList* list, int32_t* count) {
  // The resize may move the buffer and the decode overwrites it, so text pointers held by lines of
  // an earlier use of this list are no longer valid.
  list->decoded.resize(std::strlen(text) + 1);
  *count = DecodeUTF8Into(text, list->decoded.data());
  list->text = list->decoded.data();
  return list->text;
}
}  // namespace

// The array comes from new[] and belongs to the caller, unlike the decoding that goes into a
// list's buffer.
uint32_t* Text_DecodeUTF8(const char* text, int32_t* count) {
  auto* out = new uint32_t[std::strlen(text) + 1];
  *count = DecodeUTF8Into(text, out);
  return out;
}

// --- lines ---------------------------------------------------------------------------------------------

TextLineList::~TextLineList() { Text_FreeLines(this); }

namespace {
constexpr int32_t kFirstBlockLines = 16;
// Blocks hold 16, 32, 64 lines and so on, up to 16384 from the eleventh on. The size is recomputed
// from the index and not stored, so it must depend on nothing else.
int32_t BlockLines(size_t block) { return kFirstBlockLines << std::min<size_t>(block, 10); }
}  // namespace

// Takes the next free TextLine from the list's blocks and links it at the tail. Blocks are
// separate arrays, so adding one does not move existing lines and their `next` pointers hold.
TextLine* TextLine_New(TextLineList* list, uint32_t* text, int32_t words, float x, float y, float width,
                       float wordSpacing) {
  // The 17th line finds block 0 full and moves on to block 1. That block is allocated below only
  // if an earlier use of the list has not already done so.
  if (list->block < list->blocks.size() && list->used == BlockLines(list->block)) ++list->block, list->used = 0;
  if (list->block == list->blocks.size()) {
    list->blocks.emplace_back(new TextLine[size_t(BlockLines(list->block))]);
    list->used = 0;
  }
  // The slot may hold a line from an earlier use, so it is reset before being filled; a stale
  // `next` or paragraphEnd would corrupt the new list.
  TextLine* line = &list->blocks[list->block][size_t(list->used++)];
  *line = TextLine();
  ++list->count;
  line->text = text;
  line->words = words;
  line->x = x;
  line->y = y;
  line->width = width;
  line->wordSpacing = wordSpacing;
  if (list->last)
    list->last->next = line;
  else
    list->first = line;
  list->last = line;
  return line;
}

// Only rewinds the list: blocks and the decode buffer stay for reuse. Lines taken before this call
// will be overwritten by later TextLine_New calls.
void Text_FreeLines(TextLineList* list) {
  list->first = list->last = nullptr;
  list->count = 0;
  list->text = nullptr;
  list->block = 0;
  list->used = 0;
}

bool Text_IsSpace(uint32_t c) {
  // NUL counts as a space, so word scans stop at a cut or at the end of the text without a
  // separate test.
  if (c == 0 || (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0x1680 || c == 0x180E) return true;
  // 0x2007 is a no-break space, so wrapping must not cut there; 0xA0 is absent from these tests
  // for the same effect.
  if (c >= 0x2000 && c <= 0x200D) return c != 0x2007;
  return c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

// Cuts the decoded text in place by writing NULs over separators; each line points into that one
// buffer. A null text returns before the list is touched, while an empty text leaves it with no
// lines.
void Text_SplitLines(const char* text, int32_t wrapWidth, TextLineList* list) {
  if (!text) return;
  Text_FreeLines(list);
  int32_t n = 0;
  uint32_t* s = DecodeIntoList(text, list, &n);
  if (n == 0) return;
  CFont* font = Font_InUse() ? Font_InUse() : Font_SelectForDrawing();
  const bool wrapping = wrapWidth >= 0;
  // A negative wrapWidth means that only CR and LF end lines; no glyph is measured then.
  const int32_t W = wrapping ? wrapWidth : kNoWrap;
  const int32_t space = wrapping ? ShiftOf(font, kSpace) : 0;
  int32_t start = 0, i = 0;
  // Holds the character at i after the last step, which is how a break pair is noticed. In "a CR
  // LF b" prev is CR when the first line is cut, and the next round finds LF at its start and
  // skips it.
  uint32_t prev = s[0];
  for (;;) {
    int64_t acc = 0;
    if (!wrapping) {
      while (i < n && !IsBreak(s[i])) prev = s[++i];
    } else {
      while (acc < W && i < n && s[i] == kSpace) acc += space, ++i;
      while (acc < W && i < n && !IsBreak(s[i])) {
        acc += ShiftOf(font, s[i]);
        prev = s[++i];
      }
    }
    // The second half of a CR LF or LF CR pair: no line.
    if ((prev == kCR && s[i] == kLF) || (prev == kLF && s[i] == kCR)) {
      ++start, ++i;
      if (start >= n) break;
      continue;
    }
    // The glyph that passed W is given back; a sum equal to W still fits. With W = 20 and shifts
    // of 8, the loop stops at 24 after three glyphs and i returns to the third.
    if (wrapping && acc > W) --i;
    if (!wrapping || IsBreak(s[i])) {
      s[i] = 0;
      TextLine_New(list, s + start, 0, 0, 0, 0, 0);
    } else {
      // Not even one glyph fits: W is 0 or the first glyph is wider than W. Splitting ends here,
      // and the lines made so far stay in the list.
      if (i == start) {
        char* stack = vm::VM_BuildCallstackText();
        OutputConsole()->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, W,
                                stack ? stack : "");
        StrFree(stack);
        break;
      }
      // The cut fell inside a word. With shifts of 10 and W = 45, "ab cdef" stops at 'd' and goes
      // back to the space, giving "ab" and then "cdef". A word with no space before it on the line
      // runs on to its end and exceeds W.
      if (i != n && !Text_IsSpace(s[i])) {
        int32_t j = i - 1;
        while (j > start && s[j] != kSpace) --j;
        if (j > start) {
          i = j;
        } else {
          while (i < n && !Text_IsSpace(s[i])) ++i;
        }
      }
      // Whitespace before the cut is dropped from the line: s[k] ends the visible text, s[i]
      // clears the separator itself.
      int32_t k = i;
      while (k > 0 && Text_IsSpace(s[k - 1])) --k;
      s[k] = 0;
      s[i] = 0;
      TextLine_New(list, s + start, 0, 0, 0, 0, 0);
    }
    // Exactly one separator is consumed. A break at the very end of the text leaves start >= n and
    // so adds no empty last line.
    start = i + 1;
    if (start >= n) break;
    i = i + 1;
  }
}

// --- widths -------------------------------------------------------------------------------------------

int32_t TextLine_WidthInt(CFont* font, const uint32_t* text, float spacing) {
  if (!text || !*text) return 0;
  int32_t acc = 0, w = 0;
  const float sx = font->scaleX;
  int32_t whole;
  // Fast path: n glyphs have n - 1 gaps between them. The text is known not to be empty here, so
  // the count is at least 1.
  if (WholeSpacing(sx, spacing, &whole)) {
    const ShiftSum r = SumShifts(font, text, -1);
    if (ExactRun(font, text, r.count, whole)) return int32_t(r.sum + int64_t(r.count - 1) * whole);
  }
  // `acc` includes the spacing after the glyph and `w` does not, so the result has no trailing
  // spacing. Converting to int after each glyph is part of the result; summing floats and
  // converting once can give another width.
  for (; *text; ++text) {
    // A font's scale and the spacing come from outside: the sums may pass any int.
    w = SaturateInt32(sx * float(ShiftOf(font, *text)) + float(acc));
    acc = SaturateInt32(float(w) + spacing);
  }
  return w;
}

// Unlike TextLine_WidthInt this keeps fractions, measures with the font in use, and answers 0 when
// there is none.
float TextLine_WidthPrefix(const uint32_t* text, int32_t n, float spacing) {
  if (!text || n < 1) return 0;
  CFont* font = Font_InUse();
  if (!font) return 0;
  int32_t whole;
  if (WholeSpacing(font->scaleX, spacing, &whole)) {
    const ShiftSum r = SumShifts(font, text, n);
    // Without this an empty text would count as -1 gaps and return the negated spacing.
    if (r.count == 0) return 0;
    if (ExactRun(font, text, r.count, whole)) return float(r.sum + int64_t(r.count - 1) * whole);
  }
  float w = 0;
  for (int32_t i = 0; i < n && text[i]; ++i) {
    w += font->scaleX * float(ShiftOf(font, text[i]));
    if (text[i + 1] != 0 && i + 1 < n) w += spacing;
  }
  return w;
}

int32_t GR_Text_Width(const char* text, int32_t separation, int32_t wrapWidth) {
  CFont* font = Font_SelectForDrawing();
  TextLineList list;
  Text_SplitLines(text, wrapWidth, &list);
  int32_t widest = 0;
  // Spacing is 0 here, so each width is made of the scaled shifts alone. A null or empty text has
  // no lines and gives 0.
  for (TextLine* l = list.first; l; l = l->next) widest = std::max(widest, TextLine_WidthInt(font, l->text, 0));
  return widest;
}

int32_t GR_Text_Height(const char* text, int32_t separation, int32_t wrapWidth) {
  CFont* font = Font_SelectForDrawing();
  TextLineList list;
  Text_SplitLines(text, wrapWidth, &list);
  if (list.count == 0) return 0;
  const int32_t lh = SaturateInt32(float(font->lineHeight) * font->scaleY);
  // A negative separation means the scaled line height. Three lines of height 20 with separation
  // 24 give 20 + 2 * 24 = 68.
  const int32_t sep = separation >= 0 ? separation : lh;
  return lh + (list.count - 1) * sep;
}

// --- paragraph layout ---------------------------------------------------------------------------------

void TextLayout_Build(const char* text, TextLineList* list, float boxWidth, float boxHeight, int32_t align,
                      bool wrap, float* outWidth, float* outHeight, float charSpacing, float lineSpacing,
                      float paragraphSpacing) {
  // Works in two passes: the first cuts paragraphs and words into lines with their widths and y,
  // the second aligns them, which needs the total height and the widest line.
  Text_FreeLines(list);
  if (!text) text = "";
  int32_t n = 0;
  uint32_t* s = DecodeIntoList(text, list, &n);
  CFont* font = Font_SelectForDrawing();

  const float lh = float(font->lineHeight);
  const float sw = float(ShiftOf(font, kSpace));
  const float sx = font->scaleX;
  float y = 0, maxW = 0;
  int32_t whole = 0;
  const bool wholeSpacing = WholeSpacing(sx, charSpacing, &whole);
  FontGlyph* const* direct = font->DirectGlyphs();
  // A word's width; `sum` is the sum of its shifts when wholeSpacing.
  auto wordWidth = [&](int32_t from, int32_t to, int64_t sum) {
    if (from == to) return 0.0f;
    // Spacing also follows the last glyph unless a NUL comes next. Three shifts of 10 with spacing
    // 2 give 36 before a space and 34 at the paragraph's end, so words and gaps add up to the
    // whole line's width.
    if (wholeSpacing && ExactRun(font, s + from, to - from, whole))
      return float(sum + (int64_t(to - from) - 1 + (s[to] != 0)) * whole);
    float w = 0;
    for (int32_t k = from; k < to; ++k) {
      w += sx * float(ShiftOf(font, s[k]));
      if (s[k + 1] != 0) w += charSpacing;
    }
    return w;
  };

  // Paragraphs end at CR, LF, CR LF or LF CR; each break is cut out before its paragraph is laid.
  for (int32_t start = 0, next = 0; start < n; start = next) {
    int32_t end = start;
    // Breaks are rare: skip eight code points at a time while none of them is one.
    for (; end + 8 <= n; end += 8) {
      U32x4 a, b;
      // memcpy is used because s + end need not be aligned to 16 bytes.
      std::memcpy(&a, s + end, sizeof a);
      std::memcpy(&b, s + end + 4, sizeof b);
      // Each lane is all ones where a break matches. This only tells that one is among the eight;
      // the plain loop after it finds the place.
      const U32x4 hit = (a == kCR) | (a == kLF) | (b == kCR) | (b == kLF);
      if (hit[0] | hit[1] | hit[2] | hit[3]) break;
    }
    while (end < n && !IsBreak(s[end])) ++end;
    next = n;
    if (end < n) {
      const uint32_t c = s[end];
      s[end] = 0;
      next = end + 1;
      // Only a different second character belongs to the same break: CR LF is one, while LF LF
      // leaves an empty paragraph between them.
      if (next < n && IsBreak(s[next]) && s[next] != c) s[next++] = 0;
    }
    uint32_t* para = s + start;
    if (!wrap) {
      const float width = float(TextLine_WidthInt(font, para, charSpacing));
      maxW = std::max(maxW, width);
      TextLine_New(list, para, 0, 0, y, width, 0);
      y += lh + lineSpacing;
      continue;
    }
    int32_t i = start;
    while (s[i] == kSpace) ++i;
    // A blank paragraph takes up height but gets no line when wrapping; without wrapping it gets a
    // line of width 0.
    if (s[i] == 0) {
      y += lh + lineSpacing + paragraphSpacing;
      continue;
    }
    // The open line holds `words` words from lineStart to lastWordEnd and measures lineWidth;
    // every branch below must keep these in step.
    int32_t lineStart = i, words = 0, lastWordEnd = i;
    float lineWidth = 0;
    TextLine* lastLine = nullptr;
    while (s[i] != 0) {
      const int32_t wordStart = i;
      int64_t sum = 0;
      if (wholeSpacing) {
        for (; s[i] != 0 && s[i] != kSpace; ++i) sum += DirectShift(font, direct, s[i]);
      } else {
        while (s[i] != 0 && s[i] != kSpace) ++i;
      }
      const int32_t wordEnd = i;
      // Runs of spaces shrink to one: move the rest of the paragraph down.
      if (s[wordEnd] == kSpace && s[wordEnd + 1] == kSpace) {
        // Copying forward is right because d stays below r. The new NUL ends the shortened
        // paragraph, and `next` was fixed earlier, so the following paragraph is not affected.
        int32_t r = wordEnd + 1;
        while (s[r] == kSpace) ++r;
        int32_t d = wordEnd + 1;
        while (s[r] != 0) s[d++] = s[r++];
        s[d] = 0;
      }
      const float ww = wordWidth(wordStart, wordEnd, sum);
      // The gap is one space and its spacing. In a box of 100, words of 40 with gaps of 10 reach
      // 40, then 90; the third would make 140 and starts a new line.
      const float gap = words == 0 ? 0 : sx * sw + charSpacing;
      if (lineWidth + gap + ww <= boxWidth) {
        ++words;
        lineWidth += gap + ww;
        lastWordEnd = wordEnd;
      } else if (words == 0) {
        // Must be read before the NUL is written: it tells whether i may step over the separator
        // or already stands at the paragraph's end.
        const bool more = s[wordEnd] != 0;
        s[wordEnd] = 0;
        lastLine = TextLine_New(list, s + wordStart, 1, 0, y, ww, 0);
        maxW = std::max(maxW, ww);
        y += lh + lineSpacing;
        i = more ? wordEnd + 1 : wordEnd;
        lineStart = i;
        lineWidth = 0;
        continue;
      } else {
        // Cuts at the space after the last word that fitted. That lies before wordStart, so the
        // current word is intact and opens the next line.
        s[lastWordEnd] = 0;
        lastLine = TextLine_New(list, s + lineStart, words, 0, y, lineWidth, 0);
        maxW = std::max(maxW, lineWidth);
        y += lh + lineSpacing;
        lineStart = wordStart;
        words = 1;
        lineWidth = ww;
        lastWordEnd = wordEnd;
      }
      if (s[i] == kSpace) ++i;
    }
    if (words > 0) {
      const float width = TextLine_WidthPrefix(s + lineStart, kNoWrap, charSpacing);
      lastLine = TextLine_New(list, s + lineStart, words, 0, y, width, 0);
      maxW = std::max(maxW, width);
      y += lh + lineSpacing;
    }
    if (lastLine) {
      // Marks the line that justification leaves unstretched.
      lastLine->paragraphEnd = 1;
      y += paragraphSpacing;
    }
  }
  if (list->last && (!wrap || !list->last->paragraphEnd)) {
    list->last->paragraphEnd = 1;
    y += paragraphSpacing;
  }
  // Removes the spacing added after the last line. Two unwrapped lines of height 20, line spacing
  // 5 and paragraph spacing 8 give 58 - 5 - 8 = 45.
  const float total = y - lineSpacing - paragraphSpacing;
  float dy = 0;
  // `align` holds the vertical mode above the low byte and the horizontal mode in it: 0x0102
  // centres vertically and aligns right. Text taller than the box gets a negative dy and starts
  // above it.
  if (wrap && (align >> 8) == 1) dy = (boxHeight - total) * 0.5f;
  if (wrap && (align >> 8) == 2) dy = boxHeight - total;
  // Without wrapping there is no box to align to, so lines are placed relative to the widest one.
  const float R = wrap ? boxWidth : maxW;
  for (TextLine* l = list->first; l; l = l->next) {
    l->y += dy;
    switch (align & 0xFF) {
      case 1: l->x = (R - l->width) * 0.5f; break;
      case 2: l->x = R - l->width; break;
      case 3:
        // A line of 90 with two words in a box of 100 gets 10 extra in its one gap. The words test
        // also prevents a division by zero.
        if (!l->paragraphEnd && l->words > 1) l->wordSpacing = (R - l->width) / float(l->words - 1);
        break;
      default: break;
    }
  }
  if (outWidth) *outWidth = maxW;
  if (outHeight) *outHeight = total;
}
