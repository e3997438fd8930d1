// Script loops over the language built-ins against Lua 5.4 on the same work:
//   array_push x 1e6 against t[#t+1] = i                    (target: at most 1.5x Lua)
//   array_sort(a, true) on 1e6 reals against table.sort     (target: at most 1.0x)
//   array_sort with a script comparator against table.sort with a Lua one (at most 1.5x)
//   string(x) x 1e6 against string.format("%.2f", x)        (target: at most 1.5x)
// BM_VM_CallOverhead runs the push loop's shape with a built-in that does nothing, to show the
// interpreter's own share of the push loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench_code.h"
#include "bench_record.h"
#include "builtins/builtins.h"
#include "core/random.h"
#include "runner/builtin_groups.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/hooks.h"
#include "vm/variables.h"
#include "vm/vm.h"

using namespace vm;

namespace {

using Code = bench::Code;
// Runs the same loops and sorts as VM code and as Lua chunks. The VM programs are assembled word
// by word, wrapped in a Record and run by RunCode; the Lua ones are compiled once and called from
// the registry. Setup must run before a program is assembled, since Id looks up the built-ins'
// numbers that go into the call instructions. Both languages sort the same reals, drawn from a
// fixed seed.
constexpr int32_t kN = 1000000;
constexpr int32_t kA = 100000, kI = 100001, kX = 100002;
constexpr int16_t kArg0 = 2, kArg1 = 3;

using Record = bench::Record;

// The result stays -1 if the lookup does not set it.
int32_t Id(const char* name) {
  int32_t id = -1;
  FunctionFind(name, &id);
  return id;
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  Variables_InstallHooks();
  BuiltinGroupsInit();
}

// a = array_create(0); i = 0; while (i < n) { array_push(a, i); i = i + 1 } return array_length(a)
std::vector<uint32_t> PushLoop() {
  Code c;
  // The integer is converted to a variable before the call, which takes it as its one argument.
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).Op(OP_call, VMT_Int, 0, 1).Word(uint32_t(Id("array_create")));
  c.PopLocal(kA);
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Label("top");
  // The 1 in bit 8 selects less-than. The branch is taken when the comparison is false, so the
  // loop ends when i reaches n.
  c.PushLocal(kI).PushInt(kN).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  // Arguments are pushed last first: i, then the array, for array_push(a, i).
  c.PushLocal(kI).PushLocal(kA).Op(OP_call, VMT_Int, 0, 2).Word(uint32_t(Id("array_push")));
  // The call leaves a result on the stack. Without this pop the stack would grow by one value on
  // each pass.
  c.Op(OP_popz, VMT_Variable);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kA).Op(OP_call, VMT_Int, 0, 1).Word(uint32_t(Id("array_length"))).Op(OP_ret, VMT_Variable);
  return c.Build();
}

// The same loop calling is_undefined(i, a): what the VM's call of a built-in costs by itself.
std::vector<uint32_t> CallLoop() {
  Code c;
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).Op(OP_call, VMT_Int, 0, 1).Word(uint32_t(Id("array_create")));
  c.PopLocal(kA);
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Label("top");
  c.PushLocal(kI).PushInt(kN).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  // Same pushes and argument count as the push loop, in the order that makes i the first argument.
  c.PushLocal(kA).PushLocal(kI).Op(OP_call, VMT_Int, 0, 2).Word(uint32_t(Id("is_undefined")));
  c.Op(OP_popz, VMT_Variable);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kI).Op(OP_ret, VMT_Variable);
  return c.Build();
}

// i = 0; while (i < n) { x = string(i + 0.25); i = i + 1 } return x
std::vector<uint32_t> StringLoop() {
  Code c;
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Label("top");
  c.PushLocal(kI).PushInt(kN).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  uint64_t bits;
  const double quarter = 0.25;
  // Copies the double's bits so they can be written as two words, low word first: 0.25 is
  // 0x3FD0000000000000, giving 0 and then 0x3FD00000.
  std::memcpy(&bits, &quarter, 8);
  c.PushLocal(kI).Op(OP_push, VMT_Double).Word(uint32_t(bits)).Word(uint32_t(bits >> 32));
  c.Op(OP_add, VMT_Double, VMT_Variable);
  c.Op(OP_call, VMT_Int, 0, 1).Word(uint32_t(Id("string"))).PopLocal(kX);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kX).Op(OP_ret, VMT_Variable);
  return c.Build();
}

// The comparator script: return argument0 - argument1.
std::vector<uint32_t> Comparator() {
  Code c;
  // The left operand is pushed first. For 3 and 5 the result is -2, so the smaller value sorts
  // first and the order is ascending.
  c.PushVar(VMI_Argument, kArg0).PushVar(VMI_Argument, kArg1).Op(OP_sub, VMT_Variable, VMT_Variable);
  c.Op(OP_ret, VMT_Variable);
  return c.Build();
}

// array_sort(argument0, argument1) from script code.
std::vector<uint32_t> SortCall() {
  Code c;
  // The second argument goes first, so that the array ends up on top as the first argument.
  c.PushVar(VMI_Argument, kArg1).PushVar(VMI_Argument, kArg0);
  c.Op(OP_call, VMT_Int, 0, 2).Word(uint32_t(Id("array_sort"))).Op(OP_ret, VMT_Variable);
  return c.Build();
}

// Returns the script's result if it is a real and 0 for any other kind. The number is read before
// the result is freed.
double RunCode(Record& r, int32_t argc = 0, RValue* args = nullptr) {
  RValue result{};
  RValue_SetUndefined(&result);
  VMExec(&r.code, nullptr, nullptr, &result, nullptr, argc, args);
  const double v = RValue_GetKind(&result) == VALUE_REAL ? result.val : 0;
  RValue_Free(&result);
  return v;
}

// Whole numbers: a comparator's result is read as an integer, so distinct values differ by 1 at
// least and the order can be checked exactly.
std::vector<double> RandomReals() {
  // A fixed seed, so the VM and Lua sort the same values in the same order.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> d(-1e7, 1e7);
  std::vector<double> v(kN);
  for (double& x : v) x = std::floor(d(rng));
  return v;
}

// The list must not be empty, since its last value is read. The caller frees the array.
RValue MakeArray(const std::vector<double>& values) {
  RValue a{};
  a.arr = Array_New();
  a.flags = 0;
  a.kind = VALUE_ARRAY;
  RValue last{};
  RValue_SetReal(&last, values.back());
  // Setting the last element first brings the array to its full length in one step. The loop below
  // then fills in the numbers alone and relies on the cells already being reals.
  Array_SetElement(&a, &last, nullptr, int32_t(values.size()) - 1);
  for (size_t i = 0; i < values.size(); ++i) a.arr->items[i].val = values[i];
  return a;
}

void BM_VM_ArrayPush(benchmark::State& state) {
  Setup();
  Record loop(PushLoop(), 0, 4);
  double n = 0;
  for (auto _ : state) n = RunCode(loop);
  // Checks the length returned by the last pass, so a loop that stopped early or pushed nothing is
  // not reported as a fast one.
  if (n != kN) state.SkipWithError("wrong length");
}
BENCHMARK(BM_VM_ArrayPush)->Unit(benchmark::kMillisecond);

void BM_VM_CallOverhead(benchmark::State& state) {
  Setup();
  Record loop(CallLoop(), 0, 4);
  for (auto _ : state) RunCode(loop);
}
BENCHMARK(BM_VM_CallOverhead)->Unit(benchmark::kMillisecond);

void BM_VM_String(benchmark::State& state) {
  Setup();
  Record loop(StringLoop(), 0, 4);
  for (auto _ : state) RunCode(loop);
}
BENCHMARK(BM_VM_String)->Unit(benchmark::kMillisecond);

void SortBench(benchmark::State& state, bool comparator) {
  Setup();
  Record cmp(Comparator(), 2, 0);
  std::vector<ScriptRecord> scripts{{"compare", &cmp.code, 0}};
  // The hook points at a local table whose entry points into cmp, so both must outlive the runs
  // and the hook is cleared before the function returns.
  VM_Hooks().scripts = &scripts;
  Record call(SortCall(), 2, 0);
  const std::vector<double> values = RandomReals();
  for (auto _ : state) {
    state.PauseTiming();
    RValue args[2]{};
    // Each pass needs a new unsorted array, because the sort works in place. It is built with the
    // timer stopped.
    args[0] = MakeArray(values);
    if (comparator) {
      // A real as second argument stands for the comparator script; the bool in the other branch
      // asks for ascending order.
      RValue_SetReal(&args[1], 100000);
    } else {
      args[1].val = 1;
      args[1].flags = 0;
      args[1].kind = VALUE_BOOL;
    }
    state.ResumeTiming();
    RunCode(call, 2, args);
    state.PauseTiming();
    bool sorted = args[0].arr->length == kN;
    // Neighbours must not decrease. Equal ones are allowed, since rounding down can produce
    // duplicates.
    for (int32_t i = 1; i < args[0].arr->length; ++i) sorted = sorted && args[0].arr->items[i - 1].val <= args[0].arr->items[i].val;
    RValue_Free(&args[0]);
    if (!sorted) {
      state.SkipWithError("not sorted");
      // Leaves the loop rather than the function, so the scripts hook is still cleared below.
      break;
    }
    state.ResumeTiming();
  }
  VM_Hooks().scripts = nullptr;
}
void BM_VM_SortAscending(benchmark::State& state) { SortBench(state, false); }
void BM_VM_SortComparator(benchmark::State& state) { SortBench(state, true); }
BENCHMARK(BM_VM_SortAscending)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_SortComparator)->Unit(benchmark::kMillisecond);

// ---- Lua -----------------------------------------------------------------------------------------

struct Lua {
  lua_State* L = luaL_newstate();
  Lua() { luaL_openlibs(L); }
  ~Lua() { lua_close(L); }
  bool Load(benchmark::State& state, const char* source) {
    if (luaL_loadstring(L, source) == LUA_OK) return true;
    // The error message belongs to the Lua state, so it is passed on before the state is closed.
    state.SkipWithError(lua_tostring(L, -1));
    return false;
  }
};

void RunLua(benchmark::State& state, const char* source) {
  Lua lua;
  if (!lua.Load(state, source)) return;
  // Takes the compiled chunk off the stack and keeps it in the registry. lua_call consumes the
  // function it runs, so each pass has to fetch it again.
  const int fn = luaL_ref(lua.L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(lua.L, LUA_REGISTRYINDEX, fn);
    lua_call(lua.L, 0, 0);
  }
}

void BM_Lua_ArrayPush(benchmark::State& state) {
  // Lua's upper limit is inclusive, so 0 to 999999 makes the same million passes as the VM loop.
  RunLua(state, "local t = {} for i = 0, 999999 do t[#t + 1] = i end");
}
BENCHMARK(BM_Lua_ArrayPush)->Unit(benchmark::kMillisecond);

void BM_Lua_String(benchmark::State& state) {
  RunLua(state, "local x for i = 0, 999999 do x = string.format('%.2f', i + 0.25) end");
}
BENCHMARK(BM_Lua_String)->Unit(benchmark::kMillisecond);

void LuaSort(benchmark::State& state, bool comparator) {
  Lua lua;
  const std::vector<double> values = RandomReals();
  // The chunk receives the table as its argument through the three dots, so one compiled chunk can
  // sort a new table on each pass.
  if (!lua.Load(state, comparator ? "local t = ... table.sort(t, function(a, b) return a < b end)"
                                  : "local t = ... table.sort(t)"))
    return;
  const int fn = luaL_ref(lua.L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    state.PauseTiming();
    lua_rawgeti(lua.L, LUA_REGISTRYINDEX, fn);
    // Room for all the elements is reserved at once, so filling does not regrow the table.
    lua_createtable(lua.L, kN, 0);
    for (int32_t i = 0; i < kN; ++i) {
      lua_pushnumber(lua.L, values[size_t(i)]);
      // With the number on top, the table is at -2. Lua counts from 1, so values[0] is stored at
      // index 1.
      lua_rawseti(lua.L, -2, i + 1);
    }
    state.ResumeTiming();
    lua_call(lua.L, 1, 0);
  }
}
void BM_Lua_SortAscending(benchmark::State& state) { LuaSort(state, false); }
void BM_Lua_SortComparator(benchmark::State& state) { LuaSort(state, true); }
BENCHMARK(BM_Lua_SortAscending)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_SortComparator)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
