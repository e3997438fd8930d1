// A profiler marker pair as the interpreter places one around every built-in call: a child lookup
// among 8 or 200 siblings (round robin), against the three clock reads the pair needs.
#include <benchmark/benchmark.h>

#include <time.h>

#include "profile/profiler.h"

namespace {

void BM_ClockReads(benchmark::State& state) {
  timespec ts;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      clock_gettime(CLOCK_MONOTONIC, &ts);
      benchmark::DoNotOptimize(ts);
    }
  }
}
BENCHMARK(BM_ClockReads);

void BM_BeginEnd(benchmark::State& state) {
  const uint32_t children = uint32_t(state.range(0));
  Profiler_Init(nullptr, 0);
  Profiler_SetRequested(true);
  Profiler_FrameBegin();
  Profiler_StepBegin();
  uint32_t id = 0;
  for (auto _ : state) {
    Profiler_Begin(kProfileKindBuiltin, id);
    Profiler_End();
    if (++id == children) id = 0;
  }
  Profiler_StepEnd();
  Profiler_FrameEnd();
  Profiler_Shutdown();
}
BENCHMARK(BM_BeginEnd)->Arg(8)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
