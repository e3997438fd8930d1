// UILR chunks from outside: the input is a data-file image; its first UILR chunk (or, without one,
// the whole input) is read, the first room start makes the room layers and elements, and every
// layer is laid out once in each pass. Any input must end in layers or a load error, never a crash,
// a hang or a leak.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/log_console.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "room/layer_pools.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "sprite/sprite.h"
#include "ui/flexpanel.h"
#include "ui/layers/ui_layers.h"
#include "value/gc.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/errors.h"

namespace {
class Quiet : public DebugSink {
 public:
  void Output(const char*, ...) override {}
};

std::vector<CInstance*> g_Detached;

// The body of the first "UILR" chunk of a FORM image, else the whole input.
void FindBody(const uint8_t* data, size_t size, const uint8_t** body, uint32_t* length) {
  *body = data;
  *length = uint32_t(size);
  if (size < 8 || std::memcmp(data, "FORM", 4) != 0) return;
  for (size_t at = 8; at + 8 <= size;) {
    uint32_t len;
    std::memcpy(&len, data + at + 4, 4);
    if (len > size - at - 8) return;
    if (std::memcmp(data + at, "UILR", 4) == 0) {
      *body = data + at + 8;
      *length = len;
      return;
    }
    at += 8 + size_t(len);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Quiet quiet;
  static bool once = [] {
    LogConsole_SetMirrorSink(&quiet);
    vm::RuntimeError_SetHandler([](const char*) {});
    Room_Globals().onDetached = [](CInstance* i) { g_Detached.push_back(i); };
    // Once, as at the runner's start: remade per input, the built-in variables' table was most of
    // an input's time, and its map, freed only by the next input's start, sent every input through
    // a leak check.
    vm::Variable_BuiltIn_Init();
    Instance_InstallHooks();
    return true;
  }();
  (void)once;
  World_Reset();
  GameState_Reset();
  LayerPools_Init();
  const int32_t sprite = Sprite_AddNew();  // index 0: a 1 x 1 sprite for sprite elements
  (void)sprite;
  auto* room = new CRoom;
  Room_Init(room);
  Room_Current() = room;

  const uint8_t* body;
  uint32_t length;
  FindBody(data, size, &body, &length);
  std::string error;
  if (UILayers_Load(data, size, body, length, &error)) {
    UILayers_CreateRoomLayers();
    const float rect[4] = {0, 0, 640, 480};
    UILayers_Layout(rect, 4);
    UILayers_Layout(rect, 2);
  }

  UILayers_Reset();
  FlexPanel_ResetTable();
  Room_Clear(room);
  Room_FreeParkedLayers();  // the UI layers wait there for the next room, one more set each input
  RoomSeam_Forget(room);
  delete room;
  Room_Current() = nullptr;
  for (CInstance* i : g_Detached) i->Free(false);
  g_Detached.clear();
  Room_ResetGlobals(true);
  RoomSeam_Reset();
  Sprite_FreeAll();
  vm::Code_TableFree();
  Instance_ResetAll();
  World_Reset();
  GameState_Free();
  GC_CollectAll();  // after instances deleted outside a collection, as at a room's end
  return 0;
}
