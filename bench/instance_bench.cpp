// Instances: a with-walk over a room reading x through built-in variable access against a plain
// loop over the same instances; deactivating many instances in one step (no quadratic queue);
// sorting numbers with RValue_Compare against std::sort of doubles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/hooks.h"
#include "vm/value_compare.h"
#include "vm/variables.h"

namespace {

// Sets up n instances as the current room's active ones and takes them down again. list keeps its
// own copy of the pointers, so the destructor reaches each instance whichever room list holds it
// by then.
struct Room {
  CRoom room;
  std::vector<CInstance*> list;
  explicit Room(int n) {
    vm::Variable_BuiltIn_Init();
    Instance_InstallHooks();
    Room_Current() = &room;
    for (int i = 0; i < n; ++i) {
      CInstance* inst = CInstance::Create(100001 + i, -1, false, float(i), 0);
      inst->iflags |= kInstCreating;  // through its Create event, as a with block wants
      CInstance::AddToIdMap(inst);
      room.active.push_back(inst);
      list.push_back(inst);
    }
  }
  ~Room() {
    // Queued changes are applied while the instances still exist; then each one leaves the id map
    // before it is freed.
    Instance_ApplyDeferredChanges();
    for (CInstance* i : list) {
      CInstance::RemoveFromIdMap(i);
      i->Free(false);
    }
    Room_Current() = nullptr;
    Instance_ResetAll();
    vm::Variable_BuiltIn_Free();
  }
};

void BM_WithReadX(benchmark::State& state) {
  Room r(10000);
  // The name is looked up once, before the timed loop, so each read costs only the access by slot.
  const int32_t slotX = vm::Variable_BuiltIn_Find("x");
  std::vector<void*> targets;
  for (auto _ : state) {
    // clear() keeps the capacity, so later passes need not grow the vector again.
    targets.clear();
    vm::VM_Hooks().gatherWithBlock(-3, nullptr, &targets);
    double sum = 0;
    RValue v;
    RValue_SetUndefined(&v);
    for (void* t : targets) {
      vm::Variable_GetValue_Direct(static_cast<CScriptObject*>(t), slotX, vm::kNoArrayIndex, &v, false, false);
      sum += v.val;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_WithReadX);

void BM_VectorReadX(benchmark::State& state) {
  Room r(10000);
  for (auto _ : state) {
    double sum = 0;
    for (CInstance* i : r.list) {
      // Makes the compiler assume the pointer is used and may have changed, so the loop stays one
      // plain load per instance.
      benchmark::DoNotOptimize(i);
      sum += i->x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_VectorReadX);

void BM_DeactivateStep(benchmark::State& state) {
  const int n = int(state.range(0));
  Room r(n);
  for (auto _ : state) {
    // Only the deactivations are timed; the clock is stopped while the instances are brought back
    // for the next round. Linear work gives about the same items per second at 1000 and 10000,
    // quadratic work about a tenth.
    for (CInstance* i : r.list) CInstance::Deactivate(i);
    state.PauseTiming();
    for (CInstance* i : r.list) CInstance::Activate(i);
    Instance_ApplyDeferredChanges();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DeactivateStep)->Arg(1000)->Arg(10000);

std::vector<double> Numbers() {
  // The fixed seed gives both sort benchmarks the same million values.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  std::vector<double> v(1000000);
  for (double& x : v) x = d(rng);
  return v;
}

void BM_SortCompare(benchmark::State& state) {
  const std::vector<double> src = Numbers();
  std::vector<RValue> cells(src.size());
  for (auto _ : state) {
    state.PauseTiming();
    // The sort leaves the cells in order, so they are refilled with the unsorted values before
    // each round, off the clock.
    for (size_t i = 0; i < src.size(); ++i) RValue_SetReal(&cells[i], src[i]);
    state.ResumeTiming();
    std::sort(cells.begin(), cells.end(),
              [](const RValue& a, const RValue& b) { return vm::RValue_Compare(&a, &b, 0) < 0; });
  }
}
BENCHMARK(BM_SortCompare)->Unit(benchmark::kMillisecond);

void BM_SortDoubles(benchmark::State& state) {
  const std::vector<double> src = Numbers();
  std::vector<double> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = src;
    state.ResumeTiming();
    std::sort(v.begin(), v.end());
  }
}
BENCHMARK(BM_SortDoubles)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
