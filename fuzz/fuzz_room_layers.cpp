// Room layer lists over hostile bytes: the input is a whole data-file image whose first word names
// the layer list. What the reader accepts is copied into a running room (unpacking tiles from the
// image), bound, torn down and cleared again.
#include <cstdint>
#include <cstring>
#include <string>

#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "vm/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static bool quiet = [] {
    vm::RuntimeError_SetHandler([](const char*) {});
    return true;
  }();
  (void)quiet;
  uint32_t list = 0;
  std::memcpy(&list, data, 4);
  RoomSeam_Controls().dataBegin = data;
  RoomSeam_Controls().dataEnd = data + size;
  CRoom resource, running;
  Room_Init(&resource);
  Room_Init(&running);
  std::string error;
  RoomLayerSource source{data, size, size, 0};
  if (!Room_LoadLayersFromData(&resource, source, list, &error) && error.empty()) __builtin_trap();
  Room_CopyLayers(&running, &resource);
  Room_Current() = &running;
  Room_BindLayerElements();
  Room_TeardownLayerElements();
  Room_ClearLayers(&running);
  Room_Current() = nullptr;
  Room_FreeParkedLayers();
  RoomSeam_Forget(&running);
  RoomSeam_Forget(&resource);
  RoomSeam_Reset();
  return 0;
}
