// The ROOM reader over hostile bytes: the input is a whole data-file image whose first word names
// where the chunk's body starts (modulo the size) and whose second picks the format version.
#include <cstdint>
#include <cstring>
#include <string>

#include "gfx/camera.h"
#include "room/room_table.h"
#include "vm/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  static bool quiet = [] {
    vm::RuntimeError_SetHandler([](const char*) {});
    return true;
  }();
  (void)quiet;
  uint32_t at = 0, version = 0;
  memcpy(&at, data, 4);
  memcpy(&version, data + 4, 4);
  at %= uint32_t(size);
  RoomLoadInfo info{data, size, int32_t(version % 20), false};
  std::string error;
  const bool ok = Room_ReadChunk(data + at, uint32_t(size - at), info, &error);
  if (!ok && (error.empty() || RoomTable_Count() != 0)) __builtin_trap();
  RoomTable_Free();
  Cameras().DestroyAll();
  return 0;
}
