// Instance lifecycle: N instances of a third-level child object created, destroyed with their
// events and taken out by the room's removal pass in one step, N = 10,000 and 20,000. Target: the
// 20k run within 2.3x the 10k run (a linear removal search per instance gives 4x). BM_Destroy
// times the destroy and removal alone, N = 10,000 and 100,000: per instance, the 100k run within
// 1.3x the 10k run (counter ns_per_instance). BM_DestroyBesideDeactivated: the same destroy of 10,000
// while 10,000 other instances sit deactivated (a search of the deactivated list per destroyed
// instance makes it 100x slower). BM_InstanceNumber: 20,000 counts of an object's
// instances (with its children's) among 20,000 (target: under 2 ms). BM_CountAfterCreate: 5,000
// rounds of one create and one count among 20,000 (target: under 20 ms; a count that walks the
// list again after each change takes a second). BM_BytesPerInstance: the heap an instance with
// two variables of its own takes, all its records included, at 10,000 and 30,000 (counter
// bytes_per_instance; target: under 600). What the first instance of a process makes once (the
// shared prototype, the collector's keep-alive root, the first blocks of the cell and struct pools)
// is made by one instance before the count and shown apart (counter first_instance_bytes); cells
// the instances take from the pool are counted at their size.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <vector>

#include "bench_scene.h"
#include "instance/collision_query.h"
#include "room/room.h"

namespace {

std::vector<CInstance*> g_Gone;
double g_split = 0;

// The instances are freed between iterations (untimed); keep glibc from handing those pages back
// to the system each time, so the timed part measures the lifecycle rather than page faults.
const bool g_HeapKept = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  return true;
}();

// The room's counters for the lifecycle, and detached instances kept to be freed between rounds.
void HookRoomCounters() {
  LifecycleRoomHooks hooks{};
  hooks.idCounter = [] { return &Room_Globals().nextInstanceId; };
  hooks.markedCounter = [] { return &Room_Globals().markedInstanceCount; };
  hooks.timedDestroyCounter = [] { return &Room_Globals().timedDestroyCount; };
  Lifecycle_SetRoomHooks(hooks);
  Room_Globals().onDetached = [](CInstance* i) { g_Gone.push_back(i); };
}

void RunLifecycle(benchmark::State& state, bool destroyOnly, int deactivated = 0) {
  const int n = int(state.range(0));
  bench_scene::Scene scene;
  Room_Init(&scene.room);
  bench_scene::Scene::Define(0, "base");
  bench_scene::Scene::Define(1, "middle", 0);
  bench_scene::Scene::Define(2, "leaf", 1);
  Object_LinkParentsAndEvents();
  HookRoomCounters();
  for (int i = 0; i < deactivated; ++i)
    CInstance::Deactivate(Instance_CreateAtDepth(2, 0, nullptr, nullptr, float(i % 997), 0));
  Instance_ApplyDeferredChanges();
  if (scene.room.deactivated.size() != size_t(deactivated)) state.SkipWithError("not deactivated");
  std::vector<CInstance*> made;
  made.reserve(size_t(n));
  double timed = 0;
  for (auto _ : state) {
    if (destroyOnly) state.PauseTiming();
    made.clear();
    for (int i = 0; i < n; ++i) made.push_back(Instance_CreateAtDepth(2, 0, nullptr, nullptr, float(i % 997), 0));
    const auto start = std::chrono::steady_clock::now();
    if (destroyOnly) state.ResumeTiming();
    for (CInstance* i : made) Instance_Destroy(i, true, false);
    const auto mid = std::chrono::steady_clock::now();
    Room_RemoveMarkedInstances(&scene.room, false);
    g_split += std::chrono::duration<double>(std::chrono::steady_clock::now() - mid).count();
    state.PauseTiming();
    timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!scene.room.active.empty() || scene.room.deactivated.size() != size_t(deactivated))
      state.SkipWithError("instances left");
    for (CInstance* i : g_Gone) i->Free(false);
    g_Gone.clear();
    state.ResumeTiming();
  }
  if (destroyOnly && state.iterations() > 0) state.counters["ns_per_instance"] = timed * 1e9 / double(state.iterations() * n);
  if (destroyOnly && state.iterations() > 0) state.counters["removal_ns"] = g_split * 1e9 / double(state.iterations() * n);
  g_split = 0;
  Room_Globals().onDetached = nullptr;
  Lifecycle_Reset();
}
void BM_CreateDestroy(benchmark::State& state) { RunLifecycle(state, false); }
void BM_Destroy(benchmark::State& state) { RunLifecycle(state, true); }
void BM_DestroyBesideDeactivated(benchmark::State& state) { RunLifecycle(state, true, 10000); }
BENCHMARK(BM_CreateDestroy)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
// The room set up with object 0 and its child 1.
void DefineBaseAndLeaf(bench_scene::Scene& scene) {
  Room_Init(&scene.room);
  bench_scene::Scene::Define(0, "base");
  bench_scene::Scene::Define(1, "leaf", 0);
  Object_LinkParentsAndEvents();
}

void BM_InstanceNumber(benchmark::State& state) {
  const int n = int(state.range(0));
  bench_scene::Scene scene;
  DefineBaseAndLeaf(scene);
  for (int i = 0; i < n; ++i) Instance_CreateAtDepth(i % 2, 0, nullptr, nullptr, float(i % 997), 0);
  int64_t sum = 0;
  for (auto _ : state)
    for (int i = 0; i < 20000; ++i) sum += Instance_Count(0);
  if (sum != int64_t(state.iterations()) * 20000 * n) state.SkipWithError("wrong count");
}
void BM_CountAfterCreate(benchmark::State& state) {
  const int n = int(state.range(0));
  bench_scene::Scene scene;
  DefineBaseAndLeaf(scene);
  HookRoomCounters();
  for (int i = 0; i < n; ++i) Instance_CreateAtDepth(i % 2, 0, nullptr, nullptr, float(i % 997), 0);
  std::vector<CInstance*> made;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < 5000; ++i) {
      made.push_back(Instance_CreateAtDepth(1, 0, nullptr, nullptr, float(i % 997), 0));
      sum += Instance_Count(0);
    }
    state.PauseTiming();
    if (sum != 5000 * int64_t(n) + 5000 * 5001 / 2) state.SkipWithError("wrong count");
    for (CInstance* i : made) Instance_Destroy(i, true, false);
    made.clear();
    Room_RemoveMarkedInstances(&scene.room, false);
    for (CInstance* i : g_Gone) i->Free(false);
    g_Gone.clear();
    state.ResumeTiming();
  }
  Room_Globals().onDetached = nullptr;
  Lifecycle_Reset();
}
void BM_BytesPerInstance(benchmark::State& state) {
  const int n = int(state.range(0));
  bench_scene::Scene scene;
  Room_Init(&scene.room);
  bench_scene::Scene::Define(0, "ball");
  Object_LinkParentsAndEvents();
  HookRoomCounters();
  auto freeAll = [&scene] {
    for (CInstance* i : std::vector<CInstance*>(scene.room.active)) Instance_Destroy(i, true, false);
    Room_RemoveMarkedInstances(&scene.room, false);
    for (CInstance* i : g_Gone) i->Free(false);
    g_Gone.clear();
  };
  const size_t start = mallinfo2().uordblks;
  {
    CInstance* first = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
    first->AddReal("hs", 1.5);
    first->AddReal("vs", -0.5);
  }
  const double firstBytes = double(mallinfo2().uordblks - start);
  freeAll();
  double bytes = 0;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    const uint32_t cellsBefore = CellPool_InUse();
    for (int i = 0; i < n; ++i) {
      CInstance* inst = Instance_CreateAtDepth(0, 0, nullptr, nullptr, float(i % 997), 0);
      inst->AddReal("hs", 1.5);
      inst->AddReal("vs", -0.5);
    }
    const double pooled = double(CellPool_InUse() - cellsBefore) * sizeof(RValue);
    bytes = (double(mallinfo2().uordblks - before) + pooled) / n;
    state.PauseTiming();
    freeAll();
    state.ResumeTiming();
  }
  state.counters["bytes_per_instance"] = bytes;
  state.counters["first_instance_bytes"] = firstBytes;
  Room_Globals().onDetached = nullptr;
  Lifecycle_Reset();
}
BENCHMARK(BM_BytesPerInstance)->Arg(10000)->Arg(30000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstanceNumber)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountAfterCreate)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Destroy)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DestroyBesideDeactivated)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
