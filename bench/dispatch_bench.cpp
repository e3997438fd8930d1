// Event_DispatchStep over 10k instances of 10 objects whose Step events are empty, against Lua 5.4
// calling an empty function 10k times (target: at most 3x). The keyboard phase with no key event
// against 744 empty-list checks (3 dispatchers x 248 keys; target: at most 3x).
#include <benchmark/benchmark.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include "frame_bench_world.h"
#include "input/input_state.h"
#include "runner/frame_internal.h"

namespace {

void BM_DispatchStep(benchmark::State& state) {
  FrameBenchWorld world(10, 10000, {{3, 0}});
  for (auto _ : state) Event_DispatchStep(0);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DispatchStep);

void BM_LuaEmptyCalls(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_loadstring(L, "local f = function() end return function() for i = 1, 10000 do f() end end");
  lua_call(L, 0, 1);
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_call(L, 0, 0);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  lua_close(L);
}
BENCHMARK(BM_LuaEmptyCalls);

void BM_KeyboardPhaseNoKeys(benchmark::State& state) {
  FrameBenchWorld world(10, 100, {{3, 0}});
  IO_Reset();
  for (auto _ : state) Event_DispatchKeys();
}
BENCHMARK(BM_KeyboardPhaseNoKeys);

void BM_EmptyListChecks744(benchmark::State& state) {
  FrameBenchWorld world(10, 100, {{3, 0}});
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int32_t type : {5, 9, 10})
      for (int32_t k = 8; k < 256; ++k) sum += EventObjectLists_Count(type, k);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_EmptyListChecks744);

}  // namespace

BENCHMARK_MAIN();
