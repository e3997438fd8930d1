// Pre-Draw (Room_PerformPreDraw) with one instance having the event on the middle one of 1,000
// layers, against one PerformEvent_Safe of that event on that instance. Target: at most 2x (the
// single-instance form must not walk the layers; 10 layers are run too, to show the cost does not
// follow the layer count). No device: the event draws nothing.
#include <benchmark/benchmark.h>

#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room_draw.h"
#include "room/room_seams.h"
#include "runner/draw_pass.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"

namespace {

bool NoCode(CInstance*, CInstance*, vm::CCode*) { return true; }

struct PreDrawScene {
  CRoom room;
  CInstance* inst = nullptr;
  explicit PreDrawScene(int layers) {
    World_Reset();
    Event_SetObserver(nullptr);  // the test world records every event; a benchmark keeps none
    vm::Variable_BuiltIn_Init();
    Instance_InstallHooks();
    GameState_Reset();
    Event_SetCodeRunner(&NoCode);
    RoomSeam_Reset();
    Room_Current() = &room;
    LayerPools_Init();
    RoomDraw_Reset();
    Object_Define(0, "predrawer")->AddEvent(EventType_Draw, kDrawEventPre, vm::CCode_Create(uint32_t(-1)));
    Object_LinkParentsAndEvents();
    EventObjectLists_Build(0);
    for (int i = 0; i < layers; ++i) Room_CreateLayer(&room, i, nullptr, kLayerKindRoom);
    inst = CInstance::Create(100000, 0, true, 0, 0);
    CInstance::AddToIdMap(inst);
    inst->iflags |= kInstVisible;
    room.active.push_back(inst);
    Layer_AddInstance(&room, Room_FindLayerByDepth(&room, layers / 2, false), inst, 0);
  }
  ~PreDrawScene() {
    if (inst->listed_object) inst->listed_object->RemoveInstance(inst);
    CInstance::RemoveFromIdMap(inst);
    inst->Free(false);
    room.active.clear();
    RoomSeam_Reset();
    Object_FreeAll();
    EventObjectLists_Free();
    Room_Current() = nullptr;
    Instance_ResetAll();
    World_Reset();
    GameState_Free();
    vm::Variable_BuiltIn_Free();
  }
};

void BM_PreDraw(benchmark::State& state) {
  PreDrawScene scene(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Room_PerformPreDraw(false));
}
BENCHMARK(BM_PreDraw)->Arg(1000)->Arg(10);

void BM_PreDrawFloor(benchmark::State& state) {
  PreDrawScene scene(1000);
  for (auto _ : state) PerformEvent_Safe(scene.inst, scene.inst, EventType_Draw, kDrawEventPre);
}
BENCHMARK(BM_PreDrawFloor);

}  // namespace

BENCHMARK_MAIN();
