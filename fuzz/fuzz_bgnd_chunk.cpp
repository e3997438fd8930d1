// The BGND reader over hostile bytes: the input is a whole data-file image whose first word names
// where the chunk's body starts (modulo the size). Every background read is then looked at through
// the table and the tile-set view the room draw uses, reading every tile id.
#include <cstdint>
#include <cstring>
#include <string>

#include "gfx/texture_table.h"
#include "room/room_draw.h"
#include "sprite/background/background.h"
#include "room/background_room.h"

namespace {
volatile uint32_t g_sink;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 0xFFFFFFF0u) return 0;
  uint32_t at = 0;
  std::memcpy(&at, data, 4);
  at %= uint32_t(size);
  BackgroundRoom_Install();
  std::string error;
  const bool ok = Background_Load(data + at, uint32_t(size - at), data, uint32_t(size), &error);
  if (!ok && error.empty()) __builtin_trap();
  uint32_t sum = 0;
  for (int32_t i = -1; i <= Background_Count(); ++i) {
    sum += uint32_t(std::strlen(Background_GetName(i)));
    const TileSetDrawInfo* ts = RoomDraw_Hooks().tileSet(i);
    if (!ts) continue;
    for (int32_t k = 0; k < ts->frameCount; ++k) sum += ts->frames[k];
    if (ts->pageEntry) sum += uint32_t(ts->pageEntry->sourceWidth);
  }
  g_sink = sum + uint32_t(Background_Find("bg"));
  Background_FreeAll();
  return 0;
}
