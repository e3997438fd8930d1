// Layer work by the size of the room's layer list, per operation (counter ns_per_op) at N, 10N and
// 100N layers: layer_create at random depths (BM_LayerCreate), layer_depth of a random layer to a
// random depth (BM_LayerDepth), layer_get_id of a name no layer has (BM_LayerGetIdMissing). Target:
// each within 3x per operation from N to 10N (a walk of the list per call gives 10x). BM_LayerDestroy
// (in creation order, which walked nothing before the index either) shows what the index costs.
// BM_CreateDepth: N instances made at depth 0 (each put on the dynamic layer of its depth) with a
// UI layer at depth 1 (second argument 1) and without one (0). Target: with the UI layer within 2x
// of without, and linear in N; "layers" counts the room's layers afterwards (2 and 1: one dynamic
// layer for all).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "bench_scene.h"
#include "core/memory_manager.h"
#include "room/layer_builtins.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_seams.h"
#include "vm/builtins.h"

namespace {

const bool kInit = [] {
  MemoryManager::Init();
  return true;
}();

const vm::BuiltinFunction* Entry(const char* name) {
  int32_t id = -1;
  vm::FunctionFind(name, &id);
  return vm::Builtin_Get(id);
}

struct LayerWorld {
  CRoom room;
  LayerWorld() {
    Room_Current() = &room;
    LayerPools_Init();
    vm::Builtin_Reset();
    Layer_RegisterBuiltins();
  }
  ~LayerWorld() {
    RoomSeam_Reset();
    Room_Current() = nullptr;
    vm::Builtin_Reset();
  }
  RValue Call(const vm::BuiltinFunction* f, int32_t argc, RValue* args) {
    RValue result{};
    vm::Builtin_SetCurrent(f);
    f->function(result, nullptr, nullptr, argc, args);
    vm::Builtin_SetCurrent(nullptr);
    return result;
  }
  // n layers at random depths through layer_create; their references.
  std::vector<RValue> Fill(int n, std::mt19937& rng) {
    const vm::BuiltinFunction* create = Entry("layer_create");
    std::vector<RValue> made;
    made.reserve(size_t(n));
    RValue depth{};
    for (int i = 0; i < n; ++i) {
      RValue_SetReal(&depth, 100 + double(rng() % 100000));
      made.push_back(Call(create, 1, &depth));
    }
    return made;
  }
};

void PerOp(benchmark::State& state, double seconds, int64_t ops) {
  if (ops > 0) state.counters["ns_per_op"] = seconds * 1e9 / double(ops);
}

void BM_LayerCreate(benchmark::State& state) {
  const int n = int(state.range(0));
  LayerWorld w;
  std::mt19937 rng(1);
  double timed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<RValue> made = w.Fill(n, rng);
    timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (Room_Layers(&w.room)->layers.count != n) state.SkipWithError("layers missing");
    RoomLayers_Clear(Room_Layers(&w.room));
    state.ResumeTiming();
  }
  PerOp(state, timed, state.iterations() * n);
}
BENCHMARK(BM_LayerCreate)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// layer_destroy of every layer in creation order (per destroy): what the index adds to a walk-free
// operation.
void BM_LayerDestroy(benchmark::State& state) {
  const int n = int(state.range(0));
  LayerWorld w;
  std::mt19937 rng(4);
  const vm::BuiltinFunction* destroy = Entry("layer_destroy");
  double timed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<RValue> made = w.Fill(n, rng);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (RValue& l : made) benchmark::DoNotOptimize(w.Call(destroy, 1, &l));
    timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (Room_Layers(&w.room)->layers.count != 0) state.SkipWithError("layers left");
  PerOp(state, timed, state.iterations() * n);
}
BENCHMARK(BM_LayerDestroy)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

constexpr int kCalls = 2000;

void BM_LayerDepth(benchmark::State& state) {
  const int n = int(state.range(0));
  LayerWorld w;
  std::mt19937 rng(2);
  std::vector<RValue> made = w.Fill(n, rng);
  const vm::BuiltinFunction* depth = Entry("layer_depth");
  RValue args[2]{};
  double timed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      args[0] = made[rng() % made.size()];
      RValue_SetReal(&args[1], 100 + double(rng() % 100000));
      benchmark::DoNotOptimize(w.Call(depth, 2, args));
    }
    timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  PerOp(state, timed, state.iterations() * kCalls);
  RoomLayers_Clear(Room_Layers(&w.room));
}
BENCHMARK(BM_LayerDepth)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_LayerGetIdMissing(benchmark::State& state) {
  const int n = int(state.range(0));
  LayerWorld w;
  std::mt19937 rng(3);
  std::vector<RValue> made = w.Fill(n, rng);
  const vm::BuiltinFunction* get = Entry("layer_get_id");
  RValue name{};
  SetValueString(&name, "nonexistent");
  double timed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(w.Call(get, 1, &name));
    timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  PerOp(state, timed, state.iterations() * kCalls);
  RValue_Free(&name);
  RoomLayers_Clear(Room_Layers(&w.room));
}
BENCHMARK(BM_LayerGetIdMissing)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

std::vector<CInstance*> g_Gone;

void BM_CreateDepth(benchmark::State& state) {
  const int n = int(state.range(0));
  const bool ui = state.range(1) != 0;
  bench_scene::Scene scene;
  Room_Init(&scene.room);
  LayerPools_Init();
  bench_scene::Scene::Define(0, "dot");
  // No parents and no events: nothing to link (linking prints its time).
  LifecycleRoomHooks hooks{};
  hooks.idCounter = [] { return &Room_Globals().nextInstanceId; };
  hooks.markedCounter = [] { return &Room_Globals().markedInstanceCount; };
  hooks.timedDestroyCounter = [] { return &Room_Globals().timedDestroyCount; };
  hooks.addInstanceToLayer = &Room_AddInstanceToLayer;
  Lifecycle_SetRoomHooks(hooks);
  Room_Globals().onDetached = [](CInstance* i) { g_Gone.push_back(i); };
  if (ui) Room_CreateLayer(&scene.room, 1, "UI", kLayerKindUI);
  double timed = 0;
  int32_t layers = 0;
  std::vector<CInstance*> made;
  for (auto _ : state) {
    made.clear();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) made.push_back(Instance_CreateAtDepth(0, 0, nullptr, nullptr, float(i % 997), 0));
    timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    layers = Room_Layers(&scene.room)->layers.count;
    for (CInstance* i : made) Instance_Destroy(i, false, false);
    Room_RemoveMarkedInstances(&scene.room, false);
    for (CInstance* i : g_Gone) i->Free(false);
    g_Gone.clear();
    state.ResumeTiming();
  }
  PerOp(state, timed, state.iterations() * n);
  state.counters["layers"] = layers;
  Room_Globals().onDetached = nullptr;
  RoomLayers_Clear(Room_Layers(&scene.room));
  Lifecycle_Reset();
}
BENCHMARK(BM_CreateDepth)
    ->ArgsProduct({{2000, 16000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
