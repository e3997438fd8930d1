// The ROOM reader over hostile bytes: the input is a whole data-file image whose first word names
// where the chunk's body starts (modulo the size) and whose second picks the format version. Every
// room read is then described by room_get_info, down to its tile cells.
#include <cstdint>
#include <cstring>
#include <string>

#include "gfx/camera.h"
#include "builtins/resource/resource_builtins.h"
#include "room/room_table.h"
#include "value/gc.h"
#include "value/value.h"
#include "vm/builtins.h"
#include "vm/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  static bool quiet = [] {
    vm::RuntimeError_SetHandler([](const char*) {});
    ResourceBuiltins_Register();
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
  int32_t describe = -1;
  vm::FunctionFind("room_get_info", &describe);
  const vm::BuiltinFunction* f = vm::Builtin_Get(describe);
  for (int32_t i = 0; f && i < RoomTable_Count(); ++i) {
    RValue arg, result;
    RValue_SetReal(&arg, i);
    RValue_SetUndefined(&result);
    vm::Builtin_SetCurrent(f);
    f->function(result, nullptr, nullptr, 1, &arg);
    vm::Builtin_SetCurrent(nullptr);
    RValue_Free(&result);
  }
  GC_CollectAll();
  RoomTable_Free();
  Cameras().DestroyAll();
  return 0;
}
