// Saved room and camera records over hostile bytes: the first byte picks the reader, the rest is
// the buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "buffer/buffer.h"
#include "gfx/camera.h"
#include "instance/instance.h"
#include "room/room.h"
#include "room/room_seams.h"
#include "vm/errors.h"

namespace {
std::vector<CInstance*> g_Detached;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static bool quiet = [] {
    vm::RuntimeError_SetHandler([](const char*) {});
    Room_Globals().onDetached = [](CInstance* i) { g_Detached.push_back(i); };
    return true;
  }();
  (void)quiet;
  CBuffer buffer(int32_t(size - 1), eBuffer_Fixed, 1);
  if (size > 1) memcpy(buffer.data, data + 1, size - 1);
  if (data[0] & 1) {
    Cameras().Deserialize(&buffer);
    Cameras().DestroyAll();
  } else {
    CRoom room;
    Room_Init(&room);
    Room_Deserialise(&room, &buffer, false);
    Room_Clear(&room);
  }
  for (CInstance* i : g_Detached) i->Free(false);
  g_Detached.clear();
  return 0;
}
