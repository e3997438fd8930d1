// A 2-player sync-test rollback game over 100, 500 and 1,000 managed instances with five
// variables each (four numbers and a string). Target: at most 3.5x at 500 instances.
//
// Whole frames, offscreen: the runner's frame step with the rollback layer's frame hook (poll,
// input, the local input handed over, the game frame with the check's save, load, re-run, second
// save and the comparison of the two states, Draw, collection) against the same room's frames
// without rollback (input, Update, Draw, collection). A sync test runs every game frame twice by
// design, so the rollback side has two Update passes.
//
// The game frame alone: SyncInput, the Update pass and the check, against the Update pass alone
// (what rollback multiplies; the rest of a frame is left out on both sides).
//
// An offscreen 64 x 64 device is started so Draw runs as in a game while device work stays small.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_device.h"
#include "audio/frontend/audio_frontend.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "rollback/game/rollback_game.h"
#include "room/layer_pools.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room.h"
#include "runner/frame.h"
#include "runner/rollback_frame.h"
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
    bench_device::StartSmall();
    vm::RuntimeError_SetHandler([](const char*) {});
    Rollback_InstallFrameDriver();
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
      RValue value{};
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
  s.first_start_sent = true;  // the room already holds its instances: no start event, no player objects
  s.players_pending = false;
}

void BM_FrameWithoutRollback(benchmark::State& state) {
  TheWorld(int32_t(state.range(0)));
  for (auto _ : state) Run_Update();
}

void BM_SyncTestFrame(benchmark::State& state) {
  TheWorld(int32_t(state.range(0)));
  StartSyncTest();
  ManagedObject_Rules().mode = true;
  const int64_t first = Rollback_State().current_frame;
  for (auto _ : state) {
    rbnet::RollbackSession* session = Rollback_Holder()->session.get();
    session->AddLocalInput(0, InputBuffers_Local().data(), int32_t(InputBuffers_Local().size()));
    Rollback_AdvanceGameFrame();
  }
  state.counters["game_frames"] = benchmark::Counter(double(Rollback_State().current_frame - first),
                                                     benchmark::Counter::kAvgIterations);
  ManagedObject_Rules().mode = false;
  Rollback_ResetGame();
}

void BM_RunnerFrameWithoutRollback(benchmark::State& state) {
  TheWorld(int32_t(state.range(0)));
  Run_SetFrameHook(nullptr);
  for (auto _ : state) {
    Run_FrameStep();
    Graphics_EndBatchFrame();  // as each frame's end does
  }
}

void BM_RunnerSyncTestFrame(benchmark::State& state) {
  TheWorld(int32_t(state.range(0)));
  StartSyncTest();
  ManagedObject_Rules().mode = true;
  Run_SetFrameHook([](uint8_t*) { Rollback_FrameStep(); });
  const int64_t first = Rollback_State().current_frame;
  for (auto _ : state) {
    Run_FrameStep();
    Graphics_EndBatchFrame();
  }
  // 1 when every frame step played one game frame (none was refused).
  state.counters["game_frames"] = benchmark::Counter(double(Rollback_State().current_frame - first),
                                                     benchmark::Counter::kAvgIterations);
  Run_SetFrameHook(nullptr);
  ManagedObject_Rules().mode = false;
  Rollback_ResetGame();
}

}  // namespace

// Registered size by size: the room only grows, so each pair runs over the same instances.
#define RB_FRAME_PAIRS(n)                                                       \
  BENCHMARK(BM_RunnerFrameWithoutRollback)->Arg(n)->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_RunnerSyncTestFrame)->Arg(n)->Unit(benchmark::kMillisecond);        \
  BENCHMARK(BM_FrameWithoutRollback)->Arg(n)->Unit(benchmark::kMillisecond);       \
  BENCHMARK(BM_SyncTestFrame)->Arg(n)->Unit(benchmark::kMillisecond)
RB_FRAME_PAIRS(100);
RB_FRAME_PAIRS(500);
RB_FRAME_PAIRS(1000);
BENCHMARK_MAIN();
