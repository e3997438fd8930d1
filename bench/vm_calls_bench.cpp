// One script call and one method call in a loop, against Lua 5.4's same loop, with the loop's
// length the argument: the instructions of one call are the difference of two lengths' counts
// (callgrind), divided by the difference of the lengths. The code is in the compiler's shapes:
//
//   BM_VM_Loop / BM_Lua_Loop          for (var i = 0; i < n; i++) s = s + i     the loop alone
//   BM_VM_Call / BM_Lua_Call          ... s = f(i), f(x) { return x + 1 }      call.i f 1
//   BM_VM_CallLocal / BM_Lua_CallLocal  ... s = f(i), f(x) { var t = x + 1; return t }, a callee
//                                     with a local of its own
//   BM_VM_Method / BM_Lua_Method      ... s = o.m(i), m a method of the struct o, bound to it
//                                     (<args> <obj> dup.v 0 push.v stacktop.m callv.v 1; o:m(i))
//   BM_VM_ArgElem / BM_Lua_ArgElem    ... s = s + g(a, i), g(v, k) { return v[k] }, an argument's
//                                     element read where it is used
//
//   valgrind --tool=callgrind build/rel/bench/vm_calls_bench --benchmark_filter='BM_VM_Call/1000$'
//   (and /101000): (I(101000) - I(1000)) / 100000 instructions a pass.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "builtins/builtins.h"
#include "core/memory_manager.h"
#include "value/gc.h"
#include "value/method_object.h"
#include "value/script_object.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/hooks.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"
#include "vm/vm.h"
#include "bench_code.h"
#include "bench_record.h"

using namespace vm;

namespace {

using bench::Code;
using bench::Record;

constexpr int16_t kArg0 = 2;
enum : int32_t { kI = 100000, kS, kO, kA };

void Setup() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  MemoryManager::Init();
  Builtin_Reset();
  StructRuntime_Register();
}

RValue RunOnce(CCode* code, int32_t argc, RValue* args) {
  RValue result{};
  RValue_SetUndefined(&result);
  VMExec(code, nullptr, nullptr, &result, nullptr, argc, args);
  return result;
}

// var s = 0; for (var i = 0; i < n; i++) <body>; return s   (o is argument0, kept in a local)
std::vector<uint32_t> Loop(int32_t n, void (*body)(Code&)) {
  Code c;
  c.PushVar(VMI_Argument, kArg0).PopLocal(kO);
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kS);
  c.PushI(0).PopVar(VMI_Local, kI, VMT_Int);
  c.Label("top");
  c.PushLocal(kI).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  body(c);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kS).Op(OP_ret, VMT_Variable);
  return c.Build();
}

// return argument0 + 1
std::vector<uint32_t> Inc() {
  Code c;
  c.PushVar(VMI_Argument, kArg0).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).Op(OP_ret, VMT_Variable);
  return c.Build();
}

// return argument0[argument1]
std::vector<uint32_t> Elem() {
  Code c;
  c.PushVar(VMI_Argument, kArg0 + 1).Op(OP_conv, VMT_Variable, VMT_Int).PushVarIndexed(VMI_Argument, kArg0);
  c.Op(OP_ret, VMT_Variable);
  return c.Build();
}

void Run(benchmark::State& state, Record& loop, RValue* arg, double expect) {
  double r = 0;
  for (auto _ : state) {
    RValue out = RunOnce(&loop.code, 1, arg);
    r = RValue_GetKind(&out) == VALUE_REAL ? out.val : -1;
    RValue_Free(&out);
  }
  if (r != expect) state.SkipWithError("wrong result");
}

void BM_VM_Loop(benchmark::State& state) {
  Setup();
  const auto n = int32_t(state.range(0));
  Record loop(Loop(n, [](Code& c) {
                c.PushLocal(kS).PushLocal(kI).Op(OP_add, VMT_Variable, VMT_Variable).PopLocal(kS);
              }),
              1, 3);
  RValue none{};
  Run(state, loop, &none, double(n) * (n - 1) / 2);
}
BENCHMARK(BM_VM_Loop)->Arg(1000)->Arg(101000);

void BM_VM_Call(benchmark::State& state) {
  Setup();
  const auto n = int32_t(state.range(0));
  Record f(Inc(), 1, 0);
  std::vector<ScriptRecord> scripts{{"f", &f.code, 0}};
  VM_Hooks().scripts = &scripts;
  Record loop(Loop(n, [](Code& c) { c.PushLocal(kI).Op(OP_call, VMT_Int, 0, 1).Word(100000).PopLocal(kS); }), 1, 3);
  RValue none{};
  Run(state, loop, &none, double(n));
  VM_Hooks().scripts = nullptr;
}
BENCHMARK(BM_VM_Call)->Arg(1000)->Arg(101000);

void BM_VM_CallLocal(benchmark::State& state) {
  Setup();
  const auto n = int32_t(state.range(0));
  Code body;
  body.PushVar(VMI_Argument, kArg0).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  body.PushLocal(kI).Op(OP_ret, VMT_Variable);
  Record f(body.Build(), 1, 1);
  std::vector<ScriptRecord> scripts{{"f", &f.code, 0}};
  VM_Hooks().scripts = &scripts;
  Record loop(Loop(n, [](Code& c) { c.PushLocal(kI).Op(OP_call, VMT_Int, 0, 1).Word(100000).PopLocal(kS); }), 1, 3);
  RValue none{};
  Run(state, loop, &none, double(n));
  VM_Hooks().scripts = nullptr;
}
BENCHMARK(BM_VM_CallLocal)->Arg(1000)->Arg(101000);

void BM_VM_Method(benchmark::State& state) {
  Setup();
  const auto n = int32_t(state.range(0));
  const int32_t m = Variable_GetOrAddSlot("m");
  Record inc(Inc(), 1, 0);
  ScriptRecord script{"m", &inc.code, 0};
  RValue o{};
  RValue_SetUndefined(&o);
  Struct_Init(&o);
  CMethodObject* fn = CMethodObject::New();
  fn->script = &script;
  fn->boundSelf.obj = o.obj;
  fn->boundSelf.kind = VALUE_OBJECT;
  RValue fv{};
  fv.obj = fn;
  fv.kind = VALUE_OBJECT;
  *o.obj->GetOrAddVar(m) = fv;
  static int32_t slot;
  slot = m;
  Record loop(Loop(n,
                   [](Code& c) {
                     c.PushLocal(kI).PushLocal(kO).Op(OP_dup, VMT_Variable, 0, 0);
                     c.PushVar(VMI_StackTop, slot).Op(OP_callv, VMT_Variable, 0, 1).PopLocal(kS);
                   }),
              1, 3);
  Run(state, loop, &o, double(n));
  RValue_Free(&o);
  GC_CollectAll();
}
BENCHMARK(BM_VM_Method)->Arg(1000)->Arg(101000);

void BM_VM_ArgElem(benchmark::State& state) {
  Setup();
  const auto n = int32_t(state.range(0));
  Record g(Elem(), 2, 0);
  std::vector<ScriptRecord> scripts{{"g", &g.code, 0}};
  VM_Hooks().scripts = &scripts;
  // a = [0, 1, ..., 9]; s = s + g(a, i % 10)
  RValue a{};
  RValue_SetUndefined(&a);
  for (int32_t k = 9; k >= 0; --k) {
    RValue v{};
    RValue_SetReal(&v, k);
    Array_SetElementValue(&a, &v, nullptr, k);
  }
  Record loop(Loop(n,
                   [](Code& c) {
                     c.PushLocal(kS);
                     c.PushLocal(kI).PushI(10).Op(OP_mod, VMT_Int, VMT_Variable).PushLocal(kO);
                     c.Op(OP_call, VMT_Int, 0, 2).Word(100000);
                     c.Op(OP_add, VMT_Variable, VMT_Variable).PopLocal(kS);
                   }),
              1, 3);
  double expect = 0;
  for (int32_t i = 0; i < n; ++i) expect += i % 10;
  Run(state, loop, &a, expect);
  RValue_Free(&a);
  VM_Hooks().scripts = nullptr;
}
BENCHMARK(BM_VM_ArgElem)->Arg(1000)->Arg(101000);

// ---------------------------------------------------------------------------------------------
// Lua: the chunk returns the timed function of n.

void RunLua(benchmark::State& state, const std::string& source, double expect) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, source.c_str()) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  lua_call(L, 0, 1);
  const int run = luaL_ref(L, LUA_REGISTRYINDEX);
  double r = 0;
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, run);
    lua_pushinteger(L, state.range(0));
    lua_call(L, 1, 1);
    r = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  if (r != expect) state.SkipWithError("wrong result");
  lua_close(L);
}

std::string LuaLoop(const char* before, const char* body) {
  // The loop as the compiler's: a compare, the body and the increment (a numeric for would be
  // one instruction of Lua's).
  return std::string(before) + "return function(n) local s = 0; local i = 0; while i < n do " + body +
         "; i = i + 1 end return s end\n";
}

void BM_Lua_Loop(benchmark::State& state) {
  const double n = double(state.range(0));
  RunLua(state, LuaLoop("", "s = s + i"), n * (n - 1) / 2);
}
BENCHMARK(BM_Lua_Loop)->Arg(1000)->Arg(101000);

void BM_Lua_Call(benchmark::State& state) {
  RunLua(state, LuaLoop("local function f(x) return x + 1 end\n", "s = f(i)"), double(state.range(0)));
}
BENCHMARK(BM_Lua_Call)->Arg(1000)->Arg(101000);

void BM_Lua_CallLocal(benchmark::State& state) {
  RunLua(state, LuaLoop("local function f(x) local t = x + 1; return t end\n", "s = f(i)"), double(state.range(0)));
}
BENCHMARK(BM_Lua_CallLocal)->Arg(1000)->Arg(101000);

void BM_Lua_Method(benchmark::State& state) {
  RunLua(state, LuaLoop("local o = {}; function o.m(self, x) return x + 1 end\n", "s = o:m(i)"),
         double(state.range(0)));
}
BENCHMARK(BM_Lua_Method)->Arg(1000)->Arg(101000);

void BM_Lua_ArgElem(benchmark::State& state) {
  double expect = 0;
  for (int64_t i = 0; i < state.range(0); ++i) expect += double(i % 10);
  RunLua(state,
         LuaLoop("local a = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}; local function g(v, k) return v[k + 1] end\n",
                 "s = s + g(a, i % 10)"),
         expect);
}
BENCHMARK(BM_Lua_ArgElem)->Arg(1000)->Arg(101000);

}  // namespace

BENCHMARK_MAIN();
