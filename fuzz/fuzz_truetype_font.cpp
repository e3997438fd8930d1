// TrueType loading from memory over hostile bytes, then caching the glyphs of 32..127 and a few
// beyond; no device: the glyph cache works on its system-memory pixels.
#include <cstdint>

#include "font/font.h"
#include "instance/world.h"

namespace {
volatile uint32_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  static bool started = [] {
    Font_InitFreeType();
    Draw_State().fontTexturePageSize = 128;
    return true;
  }();
  (void)started;
  CFont font;
  font.name = nullptr;
  font.size = float(size % 40) + 4;
  font.first = 32;
  font.last = 127;
  font.antialias = (size & 1) ? 3 : 0;
  uint32_t sum = 0;
  if (font.LoadTrueTypeFromMemory(data, uint32_t(size))) {
    for (uint32_t ch = 32; ch < 300; ++ch)
      if (const FontGlyph* g = font.CacheGlyph(ch, true)) sum += uint32_t(g->x + g->w + g->kerningCount);
    font.SetSDF(true);
    for (uint32_t ch = 'A'; ch <= 'Z'; ++ch)
      if (const FontGlyph* g = font.CacheGlyph(ch, true)) sum += uint32_t(g->h);
  }
  g_sink = sum;
  return 0;
}
