// The line splitter and the paragraph layout over hostile text: the first byte gives the wrap
// width (negative: none), the second the box width and alignment, the rest is the text. The font
// in use is a small data-file font made once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/saturate.h"
#include "font/font.h"
#include "font_writer.h"

namespace {
volatile uint32_t g_sink;
std::vector<uint8_t> g_image;

void MakeFont() {
  if (!g_image.empty()) return;
  tools::DataFileWriter w;
  tools::FontSpec f;
  for (int c : {9, 32, int('A'), int('B'), int('a'), int('b'), 0x25AF}) {
    tools::FontGlyphSpec g;
    g.ch = uint16_t(c);
    g.w = 5;
    g.h = 9;
    g.shift = int16_t(c == 9 ? 16 : 6);
    f.glyphs.push_back(g);
  }
  f.glyphs.back().kerning = {{'A', -2}};
  tools::WriteFontChunk(w, 17, {f});
  w.WriteStringChunk();
  g_image = w.Finish().bytes;
  uint32_t n;
  std::memcpy(&n, g_image.data() + 12, 4);
  std::string error;
  if (!Font_LoadChunk(g_image.data(), uint32_t(g_image.size()), g_image.data() + 16, n, 17, &error))
    __builtin_trap();
  // The font table's storage goes with the statics at exit: the fonts go first.
  std::atexit(Font_DeleteAll);
  Font_SetCurrent(0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MakeFont();
  if (size < 2) return 0;
  const int32_t wrap = int8_t(data[0]);
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  uint32_t sum = 0;
  TextLineList list;
  Text_SplitLines(text.c_str(), wrap, &list);
  for (TextLine* l = list.first; l; l = l->next) sum += uint32_t(TextLine_WidthInt(Font_InUse(), l->text, 0));
  sum += uint32_t(GR_Text_Width(text.c_str(), -1, wrap) + GR_Text_Height(text.c_str(), 3, wrap));
  float w = 0, h = 0;
  const float box = float(data[1] & 0x3F) - 8;
  TextLayout_Build(text.c_str(), &list, box, 50, (data[1] >> 6) | (data[1] & 3) << 8, (data[1] & 0x20) != 0, &w, &h,
                   1, 2, 3);
  for (TextLine* l = list.first; l; l = l->next) sum += uint32_t(l->words) + uint32_t(l->text[0]);
  g_sink = sum + uint32_t(SaturateInt32(w)) + uint32_t(SaturateInt32(h));
  return 0;
}
