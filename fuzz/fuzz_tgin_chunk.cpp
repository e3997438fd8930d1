// The TGIN reader over hostile bytes: the input is a whole data-file image whose first word names
// where the chunk's body starts (modulo the size); every group read is walked, and the page-index
// mapping runs over what was read.
#include <cstdint>
#include <cstring>
#include <string>

#include "gfx/texture_groups.h"

namespace {
volatile uint32_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t at = 0;
  memcpy(&at, data, 4);
  at %= uint32_t(size);
  std::string error;
  const TginResult r = TextureGroups_Load(data, size, data + at, uint32_t(size - at), &error);
  if (r == TginResult::Refused && error.empty()) __builtin_trap();
  if (r != TginResult::Read && TextureGroup_Count() != 0) __builtin_trap();
  uint32_t sum = 0;
  for (int32_t i = 0; i < TextureGroup_Count(); ++i) {
    const TextureGroup* g = TextureGroup_Get(i);
    sum += uint32_t(g->name.size() + g->directory.size() + g->extension.size());
    for (int32_t id : g->textureIds) sum += uint32_t(id);
    for (uint32_t v : g->sprites) sum += v;
  }
  const int32_t map[4] = {7, 8, 9, 10};
  TextureGroups_MapPages(map, 4);
  g_sink = sum;
  TextureGroups_Clear();
  return 0;
}
