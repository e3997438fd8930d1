// Console_Log of 100-byte lines once the log is past its 10,240-character limit, against a plain
// std::string append plus an erase of the same length from the front. Targets: within 2x of the
// anchor, and at least 100,000 lines a second.
#include <benchmark/benchmark.h>

#include <string>

#include "debug/overlay/console_log.h"

namespace {

std::string Line() { return std::string(99, 'a') + "\n"; }

void BM_ConsoleLog(benchmark::State& state) {
  const std::string line = Line();
  Console_LogClear();
  for (int i = 0; i < 200; ++i) Console_Log(line.c_str());
  for (auto _ : state) Console_Log(line.c_str());
  benchmark::DoNotOptimize(Console_LogText().size());
  state.SetItemsProcessed(state.iterations());
  Console_LogClear();
}
BENCHMARK(BM_ConsoleLog);

void BM_AppendEraseAnchor(benchmark::State& state) {
  const std::string line = Line();
  std::string log;
  for (int i = 0; i < 102; ++i) log += line;
  for (auto _ : state) {
    log.append(line);
    log.erase(0, line.size());
    benchmark::DoNotOptimize(log.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendEraseAnchor);

}  // namespace

BENCHMARK_MAIN();
