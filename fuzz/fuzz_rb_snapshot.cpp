// A rollback state from outside bytes loaded into a room with live managed instances: the first
// byte picks the road (with the id list of a fresh save, or the rebuild road without one). The room
// and its instances carry over from one input to the next, so a seed may need the ones before it:
// the replay runs a folder's seeds in the order of their names (prefetch_null_cache_1_first, then
// _2_then: instances the first load made, with no rollback cache yet, listed in the second).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "rollback/game/rollback_game.h"
#include "room/layer_pools.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_seams.h"
#include "runner/rollback_frame.h"
#include "vm/builtin_variables.h"
#include "vm/errors.h"

namespace {
std::vector<CInstance*> g_Detached;
CLayer* g_Layer = nullptr;
CRoom* g_Room = nullptr;

void FreeDetached() {
  for (CInstance* i : g_Detached) i->Free(false);
  g_Detached.clear();
}

// The process keeps one room; it goes at exit so that leak checks see only what a load loses.
void TearDown() {
  Room_FreeActiveInstances(g_Room);
  FreeDetached();
  Object_FreeAll();
  RoomSeam_Reset();
  Room_Current() = nullptr;
  delete g_Room;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CRoom* room = [] {
    vm::RuntimeError_SetHandler([](const char*) {});
    Rollback_InstallFrameDriver();
    vm::Variable_BuiltIn_Init();
    Room_Globals().onDetached = [](CInstance* i) { g_Detached.push_back(i); };
    LifecycleRoomHooks hooks{};
    hooks.idCounter = [] { return &Room_Globals().nextInstanceId; };
    hooks.markedCounter = [] { return &Room_Globals().markedInstanceCount; };
    hooks.timedDestroyCounter = [] { return &Room_Globals().timedDestroyCount; };
    Lifecycle_SetRoomHooks(hooks);
    Object_Define(0, "oBall")->flags |= kObjManaged;
    Object_Define(1, "oWall");
    Object_CreateInternal();
    Object_LinkParentsAndEvents();
    auto* r = new CRoom;
    r->index = 0;
    Room_Current() = r;
    Layer_SetIdCounters(0, 0, 0);
    LayerPools_Init();
    g_Layer = Room_CreateLayer(r, 0, "Instances", kLayerKindRoom);
    Rollback_State().previous_inputs = {0, 0};
    g_Room = r;
    std::atexit(TearDown);
    return r;
  }();
  if (size < 1 || size > (1u << 20)) return 0;
  while (Rollback_CollectManaged().size() < 3) Room_AddInstanceOnLayer(g_Layer, 0, 1, 2);
  uint8_t *state = nullptr, *ids = nullptr;
  int32_t stateSize = 0, idsSize = 0;
  SaveGameState(&state, &stateSize, &ids, &idsSize);
  const bool withIds = data[0] & 1;
  LoadGameState(data + 1, int32_t(size - 1), withIds ? ids : nullptr, idsSize);
  FreeGameStateBuffer(state);
  FreeGameStateBuffer(ids);
  // What a load leaves behind must save again.
  SaveGameState(&state, &stateSize, &ids, &idsSize);
  FreeGameStateBuffer(state);
  FreeGameStateBuffer(ids);
  Room_RemoveMarkedInstances(room, false);
  FreeDetached();
  return 0;
}
