// 10k depth changes queued in one phase (each instance asked three times), then the apply point,
// against 10k inserts into a std::unordered_set<void*> (target: at most 3x).
#include <benchmark/benchmark.h>

#include <unordered_set>

#include "frame_bench_world.h"
#include "runner/frame.h"

namespace {

void BM_DepthChangesThenApply(benchmark::State& state) {
  FrameBenchWorld world(1, 10000, {});
  for (auto _ : state) {
    for (int r = 0; r < 3; ++r)
      for (CInstance* i : world.instances) Instance_AddDepthChanged(i);
    Run_ApplyDeferredChanges();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DepthChangesThenApply);

void BM_UnorderedSetInserts(benchmark::State& state) {
  std::vector<void*> pointers;
  for (int i = 0; i < 10000; ++i) pointers.push_back(new int(i));
  for (auto _ : state) {
    std::unordered_set<void*> set;
    for (void* p : pointers) set.insert(p);
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  for (void* p : pointers) delete static_cast<int*>(p);
}
BENCHMARK(BM_UnorderedSetInserts);

}  // namespace

BENCHMARK_MAIN();
