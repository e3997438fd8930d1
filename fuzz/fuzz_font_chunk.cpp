// The FONT reader over hostile bytes: the input is a whole data-file image; its first byte picks
// the entry layout (odd: version 17) and its next word where the chunk body starts (modulo the
// size). Every font read is walked: glyph lookups with their fallback, kerning pairs, widths.
#include <cstdint>
#include <cstring>
#include <string>

#include "font/font.h"

namespace {
volatile uint32_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > 0xFFFFFFF0u) return 0;
  const int version = (data[0] & 1) ? 17 : 16;
  uint32_t at = 0;
  memcpy(&at, data + 1, 4);
  at %= uint32_t(size);
  std::string error;
  const bool ok = Font_LoadChunk(data, uint32_t(size), data + at, uint32_t(size - at), version, &error);
  if (!ok && (error.empty() || Font_Count() != 0)) __builtin_trap();
  uint32_t sum = 0;
  for (int32_t i = 0; i < Font_Count(); ++i) {
    CFont* f = Font_Get(i);
    if (!f) continue;
    sum += uint32_t(f->lineHeight) + uint32_t(std::strlen(Font_GetName(i)));
    for (uint32_t ch : {0u, 32u, 65u, 0x25AFu, 0xFFFFu, 0x10041u}) {
      if (const FontGlyph* g = f->CacheGlyph(ch, true)) {
        sum += uint32_t(g->shift);
        for (int k = 0; k < g->kerningCount; ++k) sum += uint32_t(g->Pairs()[k].amount);
      }
    }
    const uint32_t line[] = {'A', 'V', 0x25AF, 0x10000, 0};
    sum += uint32_t(TextLine_WidthInt(f, line, 1.5f));
  }
  g_sink = sum;
  Font_DeleteAll();
  return 0;
}
