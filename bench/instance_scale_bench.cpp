// Instance work by the number of instances N (1k, 10k, 100k), per operation (counter ns_per_op):
// BM_InstanceChange changes every instance of an object into another in one step, as
// `with (o) instance_change(o2, false)` does (the queued moves applied untimed between rounds);
// BM_InstanceFindLoop is `for (i < instance_number(o)) instance_find(o, i)`; BM_InstanceFindRandom
// is 2,000 instance_find(o, irandom(N - 1)) with the instances unchanged. Target: each within 3x
// per operation from N to 10N (a scan of the queue or a walk of the list per call gives 10x).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <random>
#include <vector>

#include "bench_scene.h"
#include "instance/lifecycle_builtins.h"
#include "room/room.h"
#include "value/value.h"

namespace {

const bool g_HeapKept = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  return true;
}();

struct InstanceWorld {
  bench_scene::Scene scene;
  std::vector<CInstance*> made;
  explicit InstanceWorld(int n) {
    Room_Init(&scene.room);
    bench_scene::Scene::Define(0, "dot");
    bench_scene::Scene::Define(1, "dot2");
    // No parents and no events: nothing to link (linking prints its time).
    LifecycleRoomHooks hooks{};
    hooks.idCounter = [] { return &Room_Globals().nextInstanceId; };
    Lifecycle_SetRoomHooks(hooks);
    made.reserve(size_t(n));
    for (int i = 0; i < n; ++i) made.push_back(Instance_CreateAtDepth(0, 0, nullptr, nullptr, float(i % 997), 0));
  }
  ~InstanceWorld() { Lifecycle_Reset(); }
};

// The deferred pass's move of each changed instance to its new object's list.
void ApplyChanges() {
  for (const ObjectChange& c : Object_ChangeQueue()) {
    c.instance->object->AddInstance(c.instance);
    c.instance->iflags &= ~0x40000u;
  }
  Object_ChangeQueue().clear();
}

RValue Real(double d) {
  RValue v{};
  RValue_SetReal(&v, d);
  return v;
}

void BM_InstanceChange(benchmark::State& state) {
  const int n = int(state.range(0));
  InstanceWorld w(n);
  double timed = 0;
  int32_t to = 1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (CInstance* i : w.made) Instance_ChangeObject(i, to, false);
    timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (Object_ChangeQueue().size() != size_t(n)) state.SkipWithError("changes lost");
    ApplyChanges();
    to = 1 - to;
    state.ResumeTiming();
  }
  state.counters["ns_per_op"] = timed * 1e9 / double(state.iterations() * n);
}
BENCHMARK(BM_InstanceChange)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_InstanceFindLoop(benchmark::State& state) {
  const int n = int(state.range(0));
  InstanceWorld w(n);
  vm::BuiltinFn number = Instance_LifecycleBuiltin("instance_number");
  vm::BuiltinFn find = Instance_LifecycleBuiltin("instance_find");
  RValue args[2] = {Real(0), Real(0)};
  RValue result{};
  double timed = 0;
  int64_t calls = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0;; ++i) {
      number(result, nullptr, nullptr, 1, args);
      if (i >= int32_t(result.val)) break;
      args[1].val = i;
      find(result, nullptr, nullptr, 2, args);
      benchmark::DoNotOptimize(result.v64);
      ++calls;
    }
    timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ns_per_op"] = timed * 1e9 / double(calls);
}
BENCHMARK(BM_InstanceFindLoop)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_InstanceFindRandom(benchmark::State& state) {
  const int n = int(state.range(0));
  InstanceWorld w(n);
  vm::BuiltinFn find = Instance_LifecycleBuiltin("instance_find");
  RValue args[2] = {Real(0), Real(0)};
  RValue result{};
  std::mt19937 rng(5);
  double timed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 2000; ++k) {
      args[1].val = double(rng() % uint32_t(n));
      find(result, nullptr, nullptr, 2, args);
      benchmark::DoNotOptimize(result.v64);
    }
    timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ns_per_op"] = timed * 1e9 / double(state.iterations() * 2000);
}
BENCHMARK(BM_InstanceFindRandom)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
