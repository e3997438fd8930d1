// The interpreter against Lua 5.4 on the same work: recursive fib(27) and a 10-million-step
// counting loop over locals. Targets: fib within 3x Lua's time, the loop within 2x.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "value/value.h"
#include "vm/bytecode.h"
#include "vm/hooks.h"
#include "vm/vm.h"
#include "bench_code.h"

using namespace vm;

namespace {

using Code = bench::Code;

struct Record {
  std::vector<uint32_t> words;
  VMBuffer buf;
  CCode code;
  Record(std::vector<uint32_t> w, uint32_t args, uint32_t locals = 2) : words(std::move(w)) {
    buf.code = reinterpret_cast<const uint8_t*>(words.data());
    buf.length = int32_t(words.size() * 4);
    code.bytecode = &buf;
    code.argCount = args;
    code.localCount = locals;
    code.name = "bench";
  }
};

constexpr int16_t kArg0 = 2;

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

std::vector<uint32_t> Loop(int32_t n) {
  Code c;
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(100001);
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(100000);
  c.Label("top");
  c.PushLocal(100000).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  c.PushLocal(100001).PushLocal(100000).Op(OP_add, VMT_Variable, VMT_Variable).PopLocal(100001);
  c.PushLocal(100000).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(100000);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(100001).Op(OP_ret, VMT_Variable);
  return c.Build();
}

void BM_VM_Fib27(benchmark::State& state) {
  Record fib(Fib(), 1, 0);
  std::vector<ScriptRecord> scripts{{"fib", &fib.code, 0}};
  VM_Hooks().scripts = &scripts;
  Code m;
  m.PushInt(27).Op(OP_conv, VMT_Int, VMT_Variable).Op(OP_call, VMT_Int, 0, 1).Word(100000).Op(OP_ret, VMT_Variable);
  Record main(m.Build(), 0, 0);
  double r = 0;
  for (auto _ : state) {
    RValue result;
    RValue_SetUndefined(&result);
    VMExec(&main.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    r = result.val;
  }
  if (r != 196418) state.SkipWithError("wrong fib");
  VM_Hooks().scripts = nullptr;
  VM_ReleaseBuffer(&fib.buf);
  VM_ReleaseBuffer(&main.buf);
}
BENCHMARK(BM_VM_Fib27)->Unit(benchmark::kMillisecond);

void BM_VM_Loop10M(benchmark::State& state) {
  Record loop(Loop(10000000), 0);
  double r = 0;
  for (auto _ : state) {
    RValue result;
    RValue_SetUndefined(&result);
    VMExec(&loop.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    r = result.val;
  }
  if (r != 49999995000000.0) state.SkipWithError("wrong sum");
  VM_ReleaseBuffer(&loop.buf);
}
BENCHMARK(BM_VM_Loop10M)->Unit(benchmark::kMillisecond);

void RunLua(benchmark::State& state, const char* source, double expect) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, source) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  double r = 0;
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_call(L, 0, 1);
    r = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  if (r != expect) state.SkipWithError("wrong result");
  lua_close(L);
}

void BM_Lua_Fib27(benchmark::State& state) {
  RunLua(state,
         "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
         "return fib(27)",
         196418);
}
BENCHMARK(BM_Lua_Fib27)->Unit(benchmark::kMillisecond);

void BM_Lua_Loop10M(benchmark::State& state) {
  // Same shape as the bytecode: a while loop over two locals holding floats.
  RunLua(state,
         "local s, i = 0.0, 0.0\n"
         "while i < 10000000 do s = s + i; i = i + 1 end\n"
         "return s",
         49999995000000.0);
}
BENCHMARK(BM_Lua_Loop10M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
