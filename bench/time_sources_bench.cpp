// The time-source tick. Pending: TimeSources_Update over N call-later sources that do not fire,
// against two passes over N separately allocated records (add the delta; compare). Targets: at
// most 4x the anchor at 10,000, and the 20,000 run at most 2.3x the 10,000 run. Firing: 1,000
// call-later sources firing in one pass, each calling an empty script, against Method_Invoke of
// that script 1,000 times. Target: at most 1.5x.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_code.h"
#include "runner/builtin_groups.h"
#include "runner/time_source.h"
#include "value/value.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/hooks.h"
#include "vm/methods.h"
#include "vm/variables.h"
#include "vm/vm.h"

using namespace vm;

namespace {

struct Record {
  std::vector<uint32_t> words;
  VMBuffer buf;
  CCode code;
  explicit Record(std::vector<uint32_t> w) : words(std::move(w)) {
    buf.code = reinterpret_cast<const uint8_t*>(words.data());
    buf.length = int32_t(words.size() * 4);
    code.bytecode = &buf;
    code.localCount = 4;
    code.name = "empty";
  }
  ~Record() { VM_ReleaseBuffer(&buf); }
};

// The script table with one empty script (function id 100000).
struct World {
  std::unique_ptr<Record> body;
  std::vector<ScriptRecord> scripts;
  World() {
    Variables_InstallHooks();
    BuiltinGroupsInit();
    bench::Code c;
    c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).Op(OP_ret, VMT_Variable);
    body = std::make_unique<Record>(c.Build());
    scripts.push_back(ScriptRecord{"empty", &body->code, 0});
    VM_Hooks().scripts = &scripts;
  }
};

World& W() {
  static World w;
  return w;
}

RValue ScriptCallback() {
  RValue f{};
  RValue_SetReal(&f, 100000);
  return f;
}

void BM_TimeSources_Update(benchmark::State& state) {
  W();
  const RValue f = ScriptCallback();
  for (int64_t i = 0; i < state.range(0); ++i) TimeSource_CallLater(1e9, kTSSeconds, &f, false);
  for (auto _ : state) {
    TimeSource_AddWallTime(1000);
    TimeSources_UpdateWith(1000);
  }
  if (TimeSource_LiveCount() != state.range(0)) state.SkipWithError("a source fired");
  TimeSource_DestroyAll();
}

struct Counter {
  int64_t elapsed = 0;
  int64_t period = 1000000000000000;
};

void BM_Anchor_TwoPasses(benchmark::State& state) {
  std::vector<std::unique_ptr<Counter>> records;
  for (int64_t i = 0; i < state.range(0); ++i) records.push_back(std::make_unique<Counter>());
  int64_t due = 0;
  for (auto _ : state) {
    for (auto& r : records) r->elapsed += 1000;
    for (auto& r : records) due += r->elapsed >= r->period;
    benchmark::DoNotOptimize(due);
  }
}

constexpr int kFiring = 1000;

void BM_TimeSources_Fire(benchmark::State& state) {
  W();
  const RValue f = ScriptCallback();
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kFiring; ++i) TimeSource_CallLater(1, kTSFrames, &f, false);
    state.ResumeTiming();
    TimeSources_UpdateWith(0);
  }
  if (TimeSource_LiveCount() != 0) state.SkipWithError("sources left");
}

void BM_Anchor_MethodInvoke(benchmark::State& state) {
  W();
  const RValue f = ScriptCallback();
  CScriptObject* global = Global_Object();
  for (auto _ : state) {
    for (int i = 0; i < kFiring; ++i) {
      RValue result{};
      RValue_SetReal(&result, 0);
      Method_Invoke(&result, global, global, &f, 0, nullptr);
      RValue_Free(&result);
    }
  }
}

BENCHMARK(BM_TimeSources_Update)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Anchor_TwoPasses)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimeSources_Fire)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Anchor_MethodInvoke)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
