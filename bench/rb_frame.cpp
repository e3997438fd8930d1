// A 2-player sync-test rollback frame over 100, 500 and 1,000 managed instances with five
// variables each: every frame is SyncInput, the Update pass, then the check's save, load, re-run,
// second save and checksums. Against the same room's Update pass alone, the frame without
// rollback. Target: at most 3.5x at 500 instances (the Draw pass, the same in both, is left out).
#include <benchmark/benchmark.h>

#include <string>

#include "audio/frontend/audio_frontend.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "rollback/game/rollback_game.h"
#include "room/layer_pools.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room.h"
#include "runner/frame.h"
#include "vm/builtin_variables.h"
#include "vm/errors.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

struct World {
  CRoom room;
  CLayer* layer = nullptr;
  int32_t count = 0;
};

World& TheWorld(int32_t count) {
  static World* w = nullptr;
  if (w && w->count == count) return *w;
  if (!w) {
    MemoryManager::Init();
    vm::RuntimeError_SetHandler([](const char*) {});
    // No audio library runs here: as "-noaudio", or every Update pass prints a warning.
    Audio_SetDisabled(true);
    vm::Variable_BuiltIn_Init();
    LifecycleRoomHooks hooks{};
    hooks.idCounter = [] { return &Room_Globals().nextInstanceId; };
    hooks.markedCounter = [] { return &Room_Globals().markedInstanceCount; };
    hooks.timedDestroyCounter = [] { return &Room_Globals().timedDestroyCount; };
    Lifecycle_SetRoomHooks(hooks);
    Object_Define(0, "oUnit")->flags |= kObjManaged;
    Object_CreateInternal();
    Object_LinkParentsAndEvents();
    w = new World;
    Room_Current() = &w->room;
    Layer_SetIdCounters(0, 0, 0);
    LayerPools_Init();
    w->layer = Room_CreateLayer(&w->room, 0, "Instances", kLayerKindRoom);
  }
  const char* names[5] = {"hp", "vx", "vy", "team", "label"};
  while (w->count < count) {
    CInstance* inst = Room_AddInstanceOnLayer(w->layer, 0, float(w->count), 0);
    for (int v = 0; v < 5; ++v) {
      RValue value;
      value.flags = 0;
      if (v == 4) InitValueString(&value, ("unit_" + std::to_string(w->count)).c_str());
      else RValue_SetReal(&value, w->count * 0.25 + v);
      inst->SetVarById(vm::Variable_GetOrAddSlot(names[v]), &value);
      RValue_Free(&value);
    }
    ++w->count;
  }
  return *w;
}

void StartSyncTest() {
  RollbackState& s = Rollback_State();
  s = RollbackState{};
  s.session_created = true;
  s.session_type = 1;
  s.num_players = 2;
  s.local_player = 0;
  s.game_running = true;
  Rollback_InstallDefaultInput();
  InputBuffers_Resize(2);
  rbnet::SessionHolder* h = Rollback_NewHolder();
  rb_start_synctest(h, Rollback_Callbacks(), nullptr, 2, Rollback_InputDefinition().input_size, false, false);
  for (int32_t i = 0; i < 2; ++i) {
    rbnet::RollbackPlayer p;
    p.type = i == 0 ? rbnet::RB_PLAYERTYPE_LOCAL : rbnet::RB_PLAYERTYPE_REMOTE;
    p.player_num = i + 1;
    int32_t handle = 0;
    h->session->AddPlayer(p, &handle);
  }
  Random_SetSeed(1);
}

void BM_FrameWithoutRollback(benchmark::State& state) {
  TheWorld(int32_t(state.range(0)));
  for (auto _ : state) Run_Update();
}

void BM_SyncTestFrame(benchmark::State& state) {
  TheWorld(int32_t(state.range(0)));
  StartSyncTest();
  g_ManagedObjectMode = true;
  for (auto _ : state) {
    rbnet::RollbackSession* session = Rollback_Holder()->session.get();
    session->AddLocalInput(0, InputBuffers_Local().data(), int32_t(InputBuffers_Local().size()));
    Rollback_AdvanceGameFrame();
  }
  g_ManagedObjectMode = false;
  Rollback_ResetGame();
}

}  // namespace

// Registered size by size: the room only grows, so each pair runs over the same instances.
BENCHMARK(BM_FrameWithoutRollback)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncTestFrame)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameWithoutRollback)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncTestFrame)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameWithoutRollback)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncTestFrame)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
