// Operations whose cost must not grow with the size of what they work on, each at N, 10N and (where
// it runs in seconds) 100N; the "per_op" counter is the time of one operation. Target: at most 3x
// per operation from N to 10N.
//   ds_stack_push, ds_priority_add: N pushes into an empty container (growth included)
//   ds_priority delete_min (+ an add back), find_max, change_priority, find_priority and
//     delete_value (+ an add back) on a queue of N
//   string_length, string_char_at, string_copy and string_ord_at in the middle of N characters
//     of UTF-8 text
//   path_add_point (N into an empty path, then one read), path_change_point and
//     path_delete_point of the last point (+ an add back) on a path of N
//   call_cancel of the oldest of N pending calls (+ a new call_later)
//   ds_list_create into the lowest free slot with N lists live
// Reading a path after edits recomputes it once (linear in its points, by nature): the edits
// themselves are timed here.
//
// Per operation at N / 10N / 100N on a loaded 15-core machine (the old costs in brackets, from the
// games that time them): stack push 3.7 / 3.2 / 3.2 ns (0.31 / 2.65 / 77 us), priority add 13 /
// 13 / 43 ns (0.55 / 5.1 / 165 us), delete_min 0.22 / 0.34 / 1.3 us (31 / 384 / 4230 us),
// find_max 0.20 / 0.31 / 1.5 us, change_priority 0.22 / 0.32 / 1.3 us, find_priority 71 / 101 /
// 382 ns, delete_value 0.28 / 0.45 / 1.4 us (100N: the queue and its index no longer fit the
// cache), string_length 12 ns flat (1.6 / 17 / 158 us), string_char_at 0.32 / 0.12 / 0.15 us
// (UTF-8: 47 / 618 / 6330 us), path edits 6-16 ns flat (4.4 / 39 / 418 us), call_cancel 0.17 /
// 0.16 / 0.18 us (0.29 / 1.36 / 15 us).
#include <benchmark/benchmark.h>

#include <clocale>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_code.h"
#include "bench_record.h"
#include "builtins/builtins.h"
#include "ds/ds.h"
#include "instance/path.h"
#include "runner/builtin_groups.h"
#include "runner/time_source.h"
#include "value/value.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/hooks.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace {

void PerOp(benchmark::State& state, int64_t opsPerIteration) {
  state.counters["per_op"] =
      benchmark::Counter(double(opsPerIteration), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

RValue Num(double d) {
  RValue v{};
  RValue_SetReal(&v, d);
  return v;
}

// ---- ds

void BM_DsStackPush(benchmark::State& state) {
  const int64_t n = state.range(0);
  const RValue v = Num(1);
  for (auto _ : state) {
    CDS_Stack s;
    for (int64_t i = 0; i < n; ++i) s.Push(&v);
    benchmark::DoNotOptimize(s.m_cells);
  }
  PerOp(state, n);
}

void BM_DsPriorityAdd(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::mt19937 rng(1);
  for (auto _ : state) {
    CDS_Priority p;
    for (int64_t i = 0; i < n; ++i) {
      const RValue v = Num(double(i)), pr = Num(double(rng() % 1000000));
      p.Add(&v, &pr);
    }
    benchmark::DoNotOptimize(p.m_values);
  }
  PerOp(state, n);
}

// A queue of n entries: values 0 .. n-1, random priorities, each structure built by a first query.
struct Queue {
  CDS_Priority p;
  std::mt19937 rng{2};
  int64_t n;
  explicit Queue(int64_t count) : n(count) {
    for (int64_t i = 0; i < n; ++i) Add(double(i));
    const RValue v = Num(0);
    p.FindMin();
    p.FindMax();
    p.FindPriority(&v);
  }
  void Add(double value) {
    const RValue v = Num(value), pr = Num(double(rng() % 1000000) / 3.0);
    p.Add(&v, &pr);
  }
  RValue AnyValue() { return Num(double(rng() % uint32_t(n))); }
};

void BM_DsPriorityDeleteMin(benchmark::State& state) {
  Queue q(state.range(0));
  RValue r = Num(0);
  for (auto _ : state) {
    q.p.DeleteMin(&r);
    q.Add(r.val);
  }
  PerOp(state, 1);
}

void BM_DsPriorityFindMax(benchmark::State& state) {
  Queue q(state.range(0));
  for (auto _ : state) {
    const RValue v = q.AnyValue(), pr = Num(double(q.rng() % 1000000));
    q.p.ChangePriority(&v, &pr);  // so that the maximum moves
    benchmark::DoNotOptimize(q.p.FindMax());
  }
  PerOp(state, 1);
}

void BM_DsPriorityChangePriority(benchmark::State& state) {
  Queue q(state.range(0));
  for (auto _ : state) {
    const RValue v = q.AnyValue(), pr = Num(double(q.rng() % 1000000));
    q.p.ChangePriority(&v, &pr);
  }
  PerOp(state, 1);
}

void BM_DsPriorityFindPriority(benchmark::State& state) {
  Queue q(state.range(0));
  for (auto _ : state) {
    const RValue v = q.AnyValue();
    benchmark::DoNotOptimize(q.p.FindPriority(&v));
  }
  PerOp(state, 1);
}

void BM_DsPriorityDeleteValue(benchmark::State& state) {
  Queue q(state.range(0));
  for (auto _ : state) {
    const RValue v = q.AnyValue();
    q.p.DeleteValue(&v);
    q.Add(v.val);
  }
  PerOp(state, 1);
}

// N lists live; each iteration frees one at random and makes two (the lowest free slot, then the
// next), then frees the newest: the second make used to scan every slot above the first.
void BM_DsListChurn(benchmark::State& state) {
  std::mt19937 rng(4);
  std::vector<int32_t> ids;
  for (int64_t i = 0; i < state.range(0); ++i) ids.push_back(DsList_Create());
  for (auto _ : state) {
    const size_t k = rng() % ids.size();
    DsList_DestroyById(ids[k]);
    ids[k] = DsList_Create();
    DsList_DestroyById(DsList_Create());
  }
  DS_FreeAll();
  PerOp(state, 1);
}

// ---- strings

const vm::BuiltinFunction* Builtin(const char* name) {
  static const bool once = [] {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Function_Math_Init();
    return true;
  }();
  (void)once;
  int32_t id = -1;
  vm::FunctionFind(name, &id);
  return vm::Builtin_Get(id);
}

// string_<name>(text of n x "\u00e9b", n, 10) once per iteration.
void RunStringBuiltin(benchmark::State& state, const char* name, int argc) {
  const int64_t n = state.range(0);
  std::string text;
  for (int64_t i = 0; i < n / 2; ++i) text += "\xC3\xA9" "b";
  RValue args[3] = {{}, Num(double(n / 2)), Num(10)};
  InitValueString(&args[0], text.c_str());
  const vm::BuiltinFunction* b = Builtin(name);
  RValue result{};
  vm::Builtin_SetCurrent(b);
  for (auto _ : state) {
    RValue_Free(&result);
    RValue_SetUndefined(&result);
    b->function(result, nullptr, nullptr, argc, args);
    benchmark::DoNotOptimize(result);
  }
  vm::Builtin_SetCurrent(nullptr);
  RValue_Free(&result);
  RValue_Free(&args[0]);
  PerOp(state, 1);
}

void BM_StringLength(benchmark::State& state) { RunStringBuiltin(state, "string_length", 1); }
void BM_StringCharAt(benchmark::State& state) { RunStringBuiltin(state, "string_char_at", 2); }
void BM_StringCopy(benchmark::State& state) { RunStringBuiltin(state, "string_copy", 3); }
void BM_StringOrdAt(benchmark::State& state) { RunStringBuiltin(state, "string_ord_at", 2); }

// ---- paths

void BM_PathAddPoint(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    CPath p;
    for (int64_t i = 0; i < n; ++i) p.AddPoint(float(i), float(i % 7), 100);
    benchmark::DoNotOptimize(p.GetX(0.5f));
  }
  PerOp(state, n);
}

struct Path {
  CPath p;
  std::mt19937 rng{3};
  explicit Path(int64_t n) {
    for (int64_t i = 0; i < n; ++i) p.AddPoint(float(i), float(i % 7), 100);
    benchmark::DoNotOptimize(p.GetX(0.5f));
  }
};

void BM_PathChangePoint(benchmark::State& state) {
  Path path(state.range(0));
  for (auto _ : state) {
    const int32_t i = int32_t(path.rng() % uint32_t(path.p.pointCount));
    path.p.ChangePoint(i, float(i), float(path.rng() % 100), 100);
  }
  PerOp(state, 1);
}

void BM_PathDeletePoint(benchmark::State& state) {
  Path path(state.range(0));
  for (auto _ : state) {
    path.p.DeletePoint(path.p.pointCount - 1);
    path.p.AddPoint(1, 2, 100);
  }
  PerOp(state, 1);
}

// ---- call_cancel

// The script table with one empty script (function id 100000), the callback.
struct World {
  std::unique_ptr<bench::Record> body;
  std::vector<vm::ScriptRecord> scripts;
  World() {
    vm::Variables_InstallHooks();
    BuiltinGroupsInit();
    bench::Code c;
    c.PushI(0).Op(vm::OP_conv, vm::VMT_Int, vm::VMT_Variable).Op(vm::OP_ret, vm::VMT_Variable);
    body = std::make_unique<bench::Record>(c.Build(), 0, 4);
    scripts.push_back(vm::ScriptRecord{"empty", &body->code, 0});
    vm::VM_Hooks().scripts = &scripts;
  }
};

void BM_CallCancel(benchmark::State& state) {
  static World world;
  const RValue f = Num(100000);
  std::deque<uint32_t> pending;
  for (int64_t i = 0; i < state.range(0); ++i) pending.push_back(TimeSource_CallLater(1e9, kTSFrames, &f, false));
  for (auto _ : state) {
    TimeSource_CallCancel(pending.front());
    pending.pop_front();
    pending.push_back(TimeSource_CallLater(1e9, kTSFrames, &f, false));
  }
  if (TimeSource_LiveCount() != state.range(0)) state.SkipWithError("a call was lost");
  TimeSource_DestroyAll();
  PerOp(state, 1);
}

}  // namespace

BENCHMARK(BM_DsStackPush)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DsPriorityAdd)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DsPriorityDeleteMin)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_DsPriorityFindMax)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_DsPriorityChangePriority)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_DsPriorityFindPriority)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_DsPriorityDeleteValue)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_DsListChurn)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_StringLength)->Arg(2000)->Arg(20000)->Arg(200000);
BENCHMARK(BM_StringCharAt)->Arg(2000)->Arg(20000)->Arg(200000);
BENCHMARK(BM_StringCopy)->Arg(2000)->Arg(20000)->Arg(200000);
BENCHMARK(BM_StringOrdAt)->Arg(2000)->Arg(20000)->Arg(200000);
BENCHMARK(BM_PathAddPoint)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PathChangePoint)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_PathDeletePoint)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_CallCancel)->Arg(1000)->Arg(10000)->Arg(100000);

BENCHMARK_MAIN();
