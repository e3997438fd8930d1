// The interpreter against Lua 5.4 on the same work, in the same binary, with the code written the
// way the compiler emits it: integer constants pushed typed, comparisons and arithmetic mixing
// .i, .l and .v operands, locals as whole cells, struct fields read and written through the stack
// top, arrays grown by writing one past their end.
//
//   BM_VM_Fib30 / BM_Lua_Fib30          script calls and returns            target: ratio <= 1.0
//   BM_VM_SumMod50M / BM_Lua_SumMod50M  s = s + i % 7, i = 1..50,000,000     target: ratio <= 1.0
//   BM_VM_Int64Loop / BM_Lua_Int64Loop  int64 cells counting to 10,000,000   target: ratio <= 1.0
//   BM_VM_Structs / BM_Lua_Structs      200,000 two-field structs, 50 passes target: ratio <= 1.0,
//                                       no allocation per field access, peak memory <= 1.5x Lua
//   BM_VM_ArrayAppend / BM_Lua_ArrayAppend  1,000,000 writes one past the end  target: ratio <= 1.0
//   BM_VM_Fib27 / BM_VM_Loop10M         the older real-cell workloads, kept for comparison
//   BM_VM_MethodCalls / BM_Lua_MethodCalls  1,000,000 calls of a script through a method value
//                                       (call.v, as "s = f(s)" with f a function value compiles)
//   BM_VM_ScriptInLoop / BM_Lua_ScriptInLoop  a 1,000 x 1,000 double loop summing a two-argument
//                                       script's value (spectral-norm's matrix entry)
//   BM_VM_HighLocalsCalls/1000000       1,000,000 calls of a script whose locals have name indices
//                                       past 5,000 (a real game's name table): no allocation per call
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "value/gc.h"
#include "value/method_object.h"
#include "value/script_object.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/bytecode.h"
#include "vm/hooks.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"
#include "vm/vm.h"
#include "bench_code.h"
#include "bench_record.h"

using namespace vm;

// Every allocation call, counted on the way to glibc's own allocator: the struct workload must make
// none per field access.
namespace {
uint64_t g_allocCalls = 0;
}
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
  ++g_allocCalls;
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  ++g_allocCalls;
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  ++g_allocCalls;
  return __libc_realloc(p, n);
}
}

namespace {

using Code = bench::Code;

using bench::Record;

constexpr int16_t kArg0 = 2;
constexpr int32_t kI = 100000, kS = 100001, kA = 100002, kO = 100003;

// Bytes the C heap holds (both interpreters allocate through malloc in the end).
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

RValue RunOnce(CCode* code, int32_t argc = 0, RValue* args = nullptr) {
  RValue result{};
  RValue_SetUndefined(&result);
  VMExec(code, nullptr, nullptr, &result, nullptr, argc, args);
  return result;
}

// fib(n): if (n < 2) return n; return fib(n - 1) + fib(n - 2)
std::vector<uint32_t> Fib() {
  Code c;
  c.PushVar(VMI_Argument, kArg0).PushI(2).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "rec");
  c.PushVar(VMI_Argument, kArg0).Op(OP_ret, VMT_Variable);
  c.Label("rec");
  c.PushVar(VMI_Argument, kArg0).PushI(1).Op(OP_sub, VMT_Int, VMT_Variable).Op(OP_call, VMT_Int, 0, 1).Word(100000);
  c.PushVar(VMI_Argument, kArg0).PushI(2).Op(OP_sub, VMT_Int, VMT_Variable).Op(OP_call, VMT_Int, 0, 1).Word(100000);
  c.Op(OP_add, VMT_Variable, VMT_Variable).Op(OP_ret, VMT_Variable);
  return c.Build();
}

void RunFib(benchmark::State& state, int32_t n, double expect) {
  Record fib(Fib(), 1, 0);
  std::vector<ScriptRecord> scripts{{"fib", &fib.code, 0}};
  VM_Hooks().scripts = &scripts;
  Code m;
  m.PushInt(n).Op(OP_conv, VMT_Int, VMT_Variable).Op(OP_call, VMT_Int, 0, 1).Word(100000).Op(OP_ret, VMT_Variable);
  Record main(m.Build(), 0, 0);
  double r = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocCalls;
    r = RunOnce(&main.code).val;
    allocs = g_allocCalls - before;
  }
  if (r != expect) state.SkipWithError("wrong fib");
  // fib(n) makes 2 fib(n + 1) - 1 calls; none of them may allocate.
  state.counters["allocs_per_run"] = double(allocs);
  VM_Hooks().scripts = nullptr;
}

void BM_VM_Fib27(benchmark::State& state) { RunFib(state, 27, 196418); }
BENCHMARK(BM_VM_Fib27)->Unit(benchmark::kMillisecond);
void BM_VM_Fib30(benchmark::State& state) { RunFib(state, 30, 832040); }
BENCHMARK(BM_VM_Fib30)->Unit(benchmark::kMillisecond);

// The older form: real locals, added with .v.v.
std::vector<uint32_t> Loop(int32_t n) {
  Code c;
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kS);
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Label("top");
  c.PushLocal(kI).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  c.PushLocal(kS).PushLocal(kI).Op(OP_add, VMT_Variable, VMT_Variable).PopLocal(kS);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kS).Op(OP_ret, VMT_Variable);
  return c.Build();
}

void BM_VM_Loop10M(benchmark::State& state) {
  Record loop(Loop(10000000), 0);
  double r = 0;
  for (auto _ : state) r = RunOnce(&loop.code).val;
  if (r != 49999995000000.0) state.SkipWithError("wrong sum");
}
BENCHMARK(BM_VM_Loop10M)->Unit(benchmark::kMillisecond);

// var s = 0; for (var i = 1; i <= 50000000; i++) s = s + i % 7; return s
std::vector<uint32_t> SumMod(int32_t n) {
  Code c;
  c.PushI(0).PopVar(VMI_Local, kS, VMT_Int);
  c.PushI(1).PopVar(VMI_Local, kI, VMT_Int);
  c.Label("top");
  c.PushLocal(kI).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 2 << 8).Jump(OP_bf, "end");
  c.PushLocal(kS).PushLocal(kI).PushI(7).Op(OP_mod, VMT_Int, VMT_Variable).Op(OP_add, VMT_Variable, VMT_Variable);
  c.PopLocal(kS);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kS).Op(OP_ret, VMT_Variable);
  return c.Build();
}

double SumModExpect(int64_t n) {
  int64_t s = 0;
  for (int64_t i = 1; i <= n; ++i) s += i % 7;
  return double(s);
}

void BM_VM_SumMod50M(benchmark::State& state) {
  Record loop(SumMod(50000000), 0);
  RValue r{};
  for (auto _ : state) r = RunOnce(&loop.code);
  const double got = RValue_GetKind(&r) == VALUE_REAL ? r.val : RValue_GetKind(&r) == VALUE_INT64 ? double(r.v64) : double(r.v32);
  if (got != SumModExpect(50000000)) state.SkipWithError("wrong sum");
}
BENCHMARK(BM_VM_SumMod50M)->Unit(benchmark::kMillisecond);

// var s = 0 (int64); var i = 0 (int64); while (i < n) { s = s + i; i = i + 1 } return s
std::vector<uint32_t> Int64Loop(int32_t n) {
  Code c;
  c.PushLong(0).PopVar(VMI_Local, kS, VMT_Long);
  c.PushLong(0).PopVar(VMI_Local, kI, VMT_Long);
  c.Label("top");
  c.PushLocal(kI).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  c.PushLocal(kS).PushLocal(kI).Op(OP_add, VMT_Variable, VMT_Variable).PopLocal(kS);
  c.PushLocal(kI).PushLong(1).Op(OP_add, VMT_Long, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kS).Op(OP_ret, VMT_Variable);
  return c.Build();
}

void BM_VM_Int64Loop10M(benchmark::State& state) {
  Record loop(Int64Loop(10000000), 0);
  RValue r{};
  for (auto _ : state) r = RunOnce(&loop.code);
  if (RValue_GetKind(&r) != VALUE_INT64 || r.v64 != 49999995000000) state.SkipWithError("wrong sum");
}
BENCHMARK(BM_VM_Int64Loop10M)->Unit(benchmark::kMillisecond);

// The array (argument0) holds structs {x, y}; 50 passes of
//   for (var i = 0; i < n; i++) { var o = a[i]; o.x = o.x + 1; o.y = o.y + o.x }
std::vector<uint32_t> StructPasses(int32_t n, int32_t passes, int32_t x, int32_t y) {
  Code c;
  c.PushVar(VMI_Argument, kArg0).PopLocal(kA);
  c.PushI(0).PopVar(VMI_Local, kS, VMT_Int);
  c.Label("pass");
  c.PushLocal(kS).PushInt(passes).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  c.PushI(0).PopVar(VMI_Local, kI, VMT_Int);
  c.Label("top");
  c.PushLocal(kI).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "next");
  c.PushLocal(kI).Op(OP_conv, VMT_Variable, VMT_Int).PushVarIndexed(VMI_Local, kA).PopLocal(kO);
  c.PushLocal(kO).PushVar(VMI_StackTop, x).PushI(1).Op(OP_add, VMT_Int, VMT_Variable);
  c.PushLocal(kO).PopVar(VMI_StackTop, x);
  c.PushLocal(kO).PushVar(VMI_StackTop, y).PushLocal(kO).PushVar(VMI_StackTop, x).Op(OP_add, VMT_Variable, VMT_Variable);
  c.PushLocal(kO).PopVar(VMI_StackTop, y);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("next");
  c.PushLocal(kS).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kS);
  c.Jump(OP_b, "pass");
  c.Label("end");
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).Op(OP_ret, VMT_Variable);
  return c.Build();
}

constexpr int32_t kStructs = 200000, kPasses = 50;

void BM_VM_Structs(benchmark::State& state) {
  const int32_t x = Variable_GetOrAddSlot("x"), y = Variable_GetOrAddSlot("y");
  Record passes(StructPasses(kStructs, kPasses, x, y), 1, 4);
  Record one(StructPasses(kStructs, 1, x, y), 1, 4);
  double heapPerPass = 0, allocsPerPass = 0, allocsSetup = 0;
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const size_t before = HeapInUse();
    const uint64_t setupCalls = g_allocCalls;
    RValue a{};
    RValue_SetUndefined(&a);
    for (int32_t i = kStructs - 1; i >= 0; --i) {
      RValue s{};
      RValue_SetUndefined(&s);
      Struct_Init(&s);
      s.obj->AddReal(x, double(i));
      s.obj->AddReal(y, 0);
      Array_SetElementValue(&a, &s, nullptr, i);
      RValue_Free(&s);
    }
    allocsSetup = double(g_allocCalls - setupCalls);
    // A warm pass, then the heap is measured across one more: field access must not allocate.
    RValue r = RunOnce(&one.code, 1, &a);
    RValue_Free(&r);
    const size_t warm = HeapInUse();
    const uint64_t calls = g_allocCalls;
    r = RunOnce(&one.code, 1, &a);
    allocsPerPass = double(g_allocCalls - calls);
    RValue_Free(&r);
    heapPerPass = double(HeapInUse()) - double(warm);
    state.ResumeTiming();
    r = RunOnce(&passes.code, 1, &a);
    state.PauseTiming();
    peak = std::max(peak, HeapInUse() - before);
    RValue_Free(&r);
    RValue_Free(&a);
    state.ResumeTiming();
  }
  state.counters["heap_bytes_per_pass"] = heapPerPass;
  state.counters["allocs_per_pass"] = allocsPerPass;  // 1,000,000 field and element accesses each
  state.counters["allocs_building"] = allocsSetup;    // the counter counts: building the structs
  state.counters["peak_bytes"] = double(peak);
}
BENCHMARK(BM_VM_Structs)->Unit(benchmark::kMillisecond);

// var a = []; for (var i = 0; i < n; i++) a[i] = i; return array_length(a)
std::vector<uint32_t> ArrayAppend(int32_t n) {
  Code c;
  c.PushI(0).PopVar(VMI_Local, kI, VMT_Int);
  c.Label("top");
  c.PushLocal(kI).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  c.PushLocal(kI).PushLocal(kI).Op(OP_conv, VMT_Variable, VMT_Int).PopVarIndexed(VMI_Local, kA);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kA).Op(OP_ret, VMT_Variable);
  return c.Build();
}

void BM_VM_ArrayAppend1M(benchmark::State& state) {
  Record code(ArrayAppend(1000000), 0, 4);
  int32_t length = 0;
  for (auto _ : state) {
    RValue r = RunOnce(&code.code);
    length = RValue_GetKind(&r) == VALUE_ARRAY && r.arr ? r.arr->length : -1;
    RValue_Free(&r);
    // Arrays go back only through the collector; Lua's run pays for its collector too.
    GC_CollectAll();
  }
  if (length != 1000000) state.SkipWithError("wrong length");
}
BENCHMARK(BM_VM_ArrayAppend1M)->Unit(benchmark::kMillisecond);

// The locals of a compiled game sit far into its name table (thousands of names). f(x):
//   var a = x; var b = a + 1; var c = a + b; return c
// called from a loop: var s = 0; for (var i = 0; i < n; i++) s = s + f(i); return s  (n * n)
constexpr int32_t kHighA = 105000, kHighB = 105001, kHighC = 105002, kHighI = 104321, kHighS = 104322;

std::vector<uint32_t> HighLocalsCallee() {
  Code c;
  c.PushVar(VMI_Argument, kArg0).PopLocal(kHighA);
  c.PushLocal(kHighA).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kHighB);
  c.PushLocal(kHighA).PushLocal(kHighB).Op(OP_add, VMT_Variable, VMT_Variable).PopLocal(kHighC);
  c.PushLocal(kHighC).Op(OP_ret, VMT_Variable);
  return c.Build();
}

std::vector<uint32_t> HighLocalsCaller(int32_t n) {
  Code c;
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kHighS);
  c.PushI(0).PopVar(VMI_Local, kHighI, VMT_Int);
  c.Label("top");
  c.PushLocal(kHighI).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  c.PushLocal(kHighS).PushLocal(kHighI).Op(OP_call, VMT_Int, 0, 1).Word(100000).Op(OP_add, VMT_Variable, VMT_Variable);
  c.PopLocal(kHighS);
  c.PushLocal(kHighI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kHighI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kHighS).Op(OP_ret, VMT_Variable);
  return c.Build();
}

void BM_VM_HighLocalsCalls(benchmark::State& state) {
  const int32_t kCalls = int32_t(state.range(0));
  Record f(HighLocalsCallee(), 1, 3);
  std::vector<ScriptRecord> scripts{{"f", &f.code, 0}};
  VM_Hooks().scripts = &scripts;
  Record main(HighLocalsCaller(kCalls), 0, 2);
  double got = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocCalls;
    const RValue r = RunOnce(&main.code);
    allocs = g_allocCalls - before;
    got = RValue_GetKind(&r) == VALUE_REAL ? r.val : RValue_GetKind(&r) == VALUE_INT64 ? double(r.v64) : double(r.v32);
  }
  if (got != double(kCalls) * double(kCalls)) state.SkipWithError("wrong sum");
  state.counters["allocs_per_call"] = double(allocs) / kCalls;
  state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
  VM_Hooks().scripts = nullptr;
}
BENCHMARK(BM_VM_HighLocalsCalls)->Arg(1000000)->Arg(1000)->Unit(benchmark::kMillisecond);  // 1,000: for callgrind

// var s = 0; for (var i = 0; i < n; i++) s = f(s); return s  (f = function(x) { return x + 1 })
void BM_VM_MethodCalls(benchmark::State& state) {
  const int32_t n = 1000000;
  Code inc;
  inc.PushVar(VMI_Argument, kArg0).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).Op(OP_ret, VMT_Variable);
  Record callee(inc.Build(), 1, 0);
  ScriptRecord script{"inc", &callee.code, 0};
  CMethodObject* m = CMethodObject::New();
  m->script = &script;
  Code c;
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kS);
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Label("top");
  c.PushLocal(kI).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  // The argument, the self to call it with (a number: the caller's own) and the method value.
  c.PushLocal(kS).PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PushVar(VMI_Argument, kArg0);
  c.Op(OP_callv, VMT_Variable, 0, 1).PopLocal(kS);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kS).Op(OP_ret, VMT_Variable);
  Record loop(c.Build(), 1);
  RValue fn{};
  fn.obj = m;
  fn.kind = VALUE_OBJECT;
  double r = 0;
  for (auto _ : state) r = RunOnce(&loop.code, 1, &fn).val;
  if (r != double(n)) state.SkipWithError("wrong sum");
}
BENCHMARK(BM_VM_MethodCalls)->Unit(benchmark::kMillisecond);

// a(i, j) = 1 / ((i + j) * (i + j + 1) / 2 + i + 1);
// var s = 0; for (var i = 0; i < n; i++) for (var j = 0; j < n; j++) s = s + a(i, j); return s
void BM_VM_ScriptInLoop(benchmark::State& state) {
  const int32_t n = 1000;
  constexpr int16_t kArg1 = kArg0 + 1;
  Code a;
  a.PushI(1).Op(OP_conv, VMT_Int, VMT_Variable);
  a.PushVar(VMI_Argument, kArg0).PushVar(VMI_Argument, kArg1).Op(OP_add, VMT_Variable, VMT_Variable);
  a.PushVar(VMI_Argument, kArg0).PushVar(VMI_Argument, kArg1).Op(OP_add, VMT_Variable, VMT_Variable);
  a.PushI(1).Op(OP_add, VMT_Int, VMT_Variable).Op(OP_mul, VMT_Variable, VMT_Variable);
  a.PushI(2).Op(OP_div, VMT_Int, VMT_Variable).PushVar(VMI_Argument, kArg0).Op(OP_add, VMT_Variable, VMT_Variable);
  a.PushI(1).Op(OP_add, VMT_Int, VMT_Variable).Op(OP_div, VMT_Variable, VMT_Variable).Op(OP_ret, VMT_Variable);
  Record entry(a.Build(), 2, 0);
  std::vector<ScriptRecord> scripts{{"a", &entry.code, 0}};
  VM_Hooks().scripts = &scripts;
  const int32_t kJ = kA;
  Code c;
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kS);
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Label("rows");
  c.PushLocal(kI).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kJ);
  c.Label("cols");
  c.PushLocal(kJ).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "next");
  // The arguments go last first: argument0 ends on top.
  c.PushLocal(kS).PushLocal(kJ).PushLocal(kI).Op(OP_call, VMT_Int, 0, 2).Word(100000);
  c.Op(OP_add, VMT_Variable, VMT_Variable).PopLocal(kS);
  c.PushLocal(kJ).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kJ);
  c.Jump(OP_b, "cols");
  c.Label("next");
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "rows");
  c.Label("end");
  c.PushLocal(kS).Op(OP_ret, VMT_Variable);
  Record loop(c.Build(), 0, 3);
  double expect = 0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) expect = expect + 1.0 / ((double(i) + j) * (double(i) + j + 1) / 2 + i + 1);
  double r = 0;
  for (auto _ : state) r = RunOnce(&loop.code).val;
  if (r != expect) state.SkipWithError("wrong sum");
  VM_Hooks().scripts = nullptr;
}
BENCHMARK(BM_VM_ScriptInLoop)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Lua.

struct LuaHeap {
  size_t used = 0, peak = 0;
  static void* Alloc(void* ud, void* p, size_t old, size_t size) {
    auto* h = static_cast<LuaHeap*>(ud);
    if (p) h->used -= old;
    if (size == 0) {
      std::free(p);
      return nullptr;
    }
    h->used += size;
    h->peak = std::max(h->peak, h->used);
    return std::realloc(p, size);
  }
};

void RunLua(benchmark::State& state, const char* setup, const char* source, double expect, bool peak = false) {
  LuaHeap heap;
  lua_State* L = lua_newstate(&LuaHeap::Alloc, &heap);
  luaL_openlibs(L);
  if (luaL_loadstring(L, source) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  int setupFn = LUA_NOREF;
  if (setup) {
    if (luaL_loadstring(L, setup) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      lua_close(L);
      return;
    }
    setupFn = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  double r = 0;
  size_t maxPeak = 0;
  for (auto _ : state) {
    if (setup) {
      state.PauseTiming();
      lua_gc(L, LUA_GCCOLLECT);
      heap.peak = heap.used;
      const size_t before = heap.used;
      lua_rawgeti(L, LUA_REGISTRYINDEX, setupFn);
      lua_call(L, 0, 0);
      state.ResumeTiming();
      lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
      lua_call(L, 0, 1);
      state.PauseTiming();
      maxPeak = std::max(maxPeak, heap.peak - before);
      state.ResumeTiming();
    } else {
      lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
      lua_call(L, 0, 1);
    }
    r = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  if (peak) state.counters["peak_bytes"] = double(maxPeak);
  if (r != expect) state.SkipWithError("wrong result");
  lua_close(L);
}

const char kLuaFib[] = "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n";

void BM_Lua_Fib27(benchmark::State& state) { RunLua(state, nullptr, (std::string(kLuaFib) + "return fib(27)").c_str(), 196418); }
BENCHMARK(BM_Lua_Fib27)->Unit(benchmark::kMillisecond);
void BM_Lua_Fib30(benchmark::State& state) { RunLua(state, nullptr, (std::string(kLuaFib) + "return fib(30)").c_str(), 832040); }
BENCHMARK(BM_Lua_Fib30)->Unit(benchmark::kMillisecond);

void BM_Lua_Loop10M(benchmark::State& state) {
  // Same shape as the bytecode: a while loop over two locals holding floats.
  RunLua(state, nullptr,
         "local s, i = 0.0, 0.0\n"
         "while i < 10000000 do s = s + i; i = i + 1 end\n"
         "return s",
         49999995000000.0);
}
BENCHMARK(BM_Lua_Loop10M)->Unit(benchmark::kMillisecond);

void BM_Lua_SumMod50M(benchmark::State& state) {
  RunLua(state, nullptr,
         "local s = 0\n"
         "for i = 1, 50000000 do s = s + i % 7 end\n"
         "return s",
         SumModExpect(50000000));
}
BENCHMARK(BM_Lua_SumMod50M)->Unit(benchmark::kMillisecond);

void BM_Lua_Int64Loop10M(benchmark::State& state) {
  RunLua(state, nullptr,
         "local s, i = 0, 0\n"
         "while i < 10000000 do s = s + i; i = i + 1 end\n"
         "return s",
         49999995000000.0);
}
BENCHMARK(BM_Lua_Int64Loop10M)->Unit(benchmark::kMillisecond);

void BM_Lua_Structs(benchmark::State& state) {
  RunLua(state,
         "A = nil; collectgarbage(); A = {}\n"
         "for i = 1, 200000 do A[i] = {x = i - 1, y = 0} end\n",
         "local a = A\n"
         "for p = 1, 50 do for i = 1, 200000 do local o = a[i]; o.x = o.x + 1; o.y = o.y + o.x end end\n"
         "return 0",
         0, true);
}
BENCHMARK(BM_Lua_Structs)->Unit(benchmark::kMillisecond);

void BM_Lua_ArrayAppend1M(benchmark::State& state) {
  RunLua(state, nullptr,
         "local t = {}\n"
         "for i = 0, 999999 do t[#t + 1] = i end\n"
         "return #t",
         1000000);
}
BENCHMARK(BM_Lua_ArrayAppend1M)->Unit(benchmark::kMillisecond);

void BM_Lua_MethodCalls(benchmark::State& state) {
  RunLua(state, nullptr,
         "local t = {f = function(x) return x + 1 end}\n"
         "local s = 0\nfor i = 0, 999999 do s = t.f(s) end\nreturn s",
         1000000);
}
BENCHMARK(BM_Lua_MethodCalls)->Unit(benchmark::kMillisecond);

void BM_Lua_ScriptInLoop(benchmark::State& state) {
  double expect = 0;
  for (int32_t i = 0; i < 1000; ++i)
    for (int32_t j = 0; j < 1000; ++j) expect = expect + 1.0 / ((double(i) + j) * (double(i) + j + 1) / 2 + i + 1);
  RunLua(state, nullptr,
         "local function a(i, j) return 1 / ((i + j) * (i + j + 1) / 2 + i + 1) end\n"
         "local s = 0\nfor i = 0, 999 do for j = 0, 999 do s = s + a(i, j) end end\nreturn s",
         expect);
}
BENCHMARK(BM_Lua_ScriptInLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
