// The collector's costs:
// - Frames: N live structs (100,000 and 1,000,000) in a graph held from the global object, 10,000
//   new structs a frame stored into it at random while as many old ones are dropped, and one
//   GC_Collect(-1) per frame at the 100 us target frame time. Counters p50_us and p99_us are the
//   slice times per frame (target: p99 <= 200 us while marking keeps ahead of allocation);
//   collections counts the collections finished.
// - Complete collection of a 1,000,000-object graph (each object holding two others) against Lua
//   5.4's collectgarbage("collect") over the same graph of tables (target: <= 2x).
// - Young structs stored in turn into an old container through the barrier against the same plain
//   RValue_Assign with no container (the barrier off) (target: <= 3x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "value/gc.h"
#include "value/gc_hooks.h"

#ifdef GC_BENCH_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

constexpr int32_t kField = 100;
constexpr int32_t kSlots = 4096;  // global variables holding the graph's roots

CScriptObject* NewStruct() { return CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT); }

RValue ObjectCell(CScriptObject* o) {
  RValue v{};
  v.obj = o;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  return v;
}

CScriptObject* MakeGlobal() {
  GC_State().allocationGeneration = 4;
  CScriptObject* g = NewStruct();
  GC_State().allocationGeneration = 0;
  GC_SetGlobalObject(g, nullptr);
  GC_Enable(true);
  return g;
}

void Teardown() {
  GC_ReleaseGlobals();
  GC_CollectAll();
  GC_ResetGenerations();
  GC_State() = GCState{};
}

// A graph of n structs: each holds two others (a chain plus a random link, so cycles too); the
// global object holds kSlots entry points.
std::vector<CScriptObject*> MakeGraph(CScriptObject* global, int64_t n, std::mt19937& rng) {
  std::vector<CScriptObject*> nodes;
  nodes.reserve(size_t(n));
  for (int64_t i = 0; i < n; ++i) nodes.push_back(NewStruct());
  for (int64_t i = 0; i < n; ++i) {
    RValue a = ObjectCell(nodes[size_t((i + 1) % n)]);
    RValue b = ObjectCell(nodes[rng() % size_t(n)]);
    nodes[size_t(i)]->SetVarById(kField, &a);
    nodes[size_t(i)]->SetVarById(kField + 1, &b);
  }
  for (int32_t s = 0; s < kSlots; ++s) {
    RValue v = ObjectCell(nodes[size_t(int64_t(s) * n / kSlots)]);
    global->SetVarById(kField + 2 + s, &v);
  }
  return nodes;
}

void BM_GCFrames(benchmark::State& state) {
  const int64_t live = state.range(0);
  constexpr int kNewPerFrame = 10000;
  std::mt19937 rng(42);
  CScriptObject* global = MakeGlobal();
  // The live set: kSlots global entries, each the head of a list of structs.
  std::vector<CScriptObject*> heads(kSlots, nullptr);
  auto push = [&](int32_t slot, CScriptObject* o) {
    if (heads[size_t(slot)]) {
      RValue next = ObjectCell(heads[size_t(slot)]);
      o->SetVarById(kField, &next);
    }
    heads[size_t(slot)] = o;
    RValue v = ObjectCell(o);
    global->SetVarById(kField + 2 + slot, &v);
  };
  for (int64_t i = 0; i < live; ++i) push(int32_t(i % kSlots), NewStruct());
  GC_Collect(3);
  GC_WaitForRelease();
  GC_SetTargetFrameTime(100);
  std::vector<double> times;
  const int32_t framesBefore = GC_State().frameCounter;
  for (auto _ : state) {
    // New objects replace whole lists so that the live count stays near N.
    int made = 0;
    while (made < kNewPerFrame) {
      const int32_t slot = int32_t(rng() % kSlots);
      const int64_t length = live / kSlots;
      CScriptObject* head = nullptr;
      for (int64_t i = 0; i < length && made < kNewPerFrame; ++i, ++made) {
        CScriptObject* o = NewStruct();
        if (head) {
          RValue next = ObjectCell(head);
          o->SetVarById(kField, &next);
        }
        head = o;
      }
      heads[size_t(slot)] = head;
      RValue v = ObjectCell(head);
      global->SetVarById(kField + 2 + slot, &v);
    }
    const auto t0 = std::chrono::steady_clock::now();
    GC_Collect(-1);
    const auto t1 = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    state.counters["p50_us"] = times[times.size() / 2];
    state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  }
  state.counters["collections"] = GC_State().frameCounter - framesBefore;
  state.counters["live_after"] = GlobalObjectTable_Get().liveCount;
  Teardown();
}
BENCHMARK(BM_GCFrames)->Arg(100000)->Arg(1000000)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_GCCompleteCollection(benchmark::State& state) {
  std::mt19937 rng(7);
  CScriptObject* global = MakeGlobal();
  MakeGraph(global, state.range(0), rng);
  for (auto _ : state) {
    GC_Collect(3);
    GC_WaitForRelease();
  }
  state.counters["marked"] = GC_Generation(3).marked;
  Teardown();
}
BENCHMARK(BM_GCCompleteCollection)->Arg(1000000)->Unit(benchmark::kMillisecond);

#ifdef GC_BENCH_LUA
void BM_LuaCompleteCollection(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const char* build =
      "local n = ... local nodes = {} "
      "for i = 1, n do nodes[i] = {} end "
      "local seed = 7 "
      "for i = 1, n do "
      "  seed = (seed * 1103515245 + 12345) % 2147483648 "
      "  nodes[i].a = nodes[i % n + 1] nodes[i].b = nodes[seed % n + 1] "
      "end "
      "roots = {} for s = 0, 4095 do roots[s] = nodes[s * n // 4096 + 1] end";
  if (luaL_loadstring(L, build) != LUA_OK) {
    state.SkipWithError("lua build script");
    lua_close(L);
    return;
  }
  lua_pushinteger(L, lua_Integer(state.range(0)));
  lua_call(L, 1, 0);
  lua_gc(L, LUA_GCCOLLECT);
  for (auto _ : state) lua_gc(L, LUA_GCCOLLECT);
  lua_close(L);
}
BENCHMARK(BM_LuaCompleteCollection)->Arg(1000000)->Unit(benchmark::kMillisecond);
#endif

// Young structs (1,024 in turn) stored into the (old) global object, through the barrier.
std::vector<RValue> YoungCells() {
  std::vector<RValue> v;
  for (int i = 0; i < 1024; ++i) v.push_back(ObjectCell(NewStruct()));
  return v;
}

void BM_StoreThroughBarrier(benchmark::State& state) {
  CScriptObject* global = MakeGlobal();
  const std::vector<RValue> young = YoungCells();
  RValue* cell = global->GetOrAddVar(kField);
  size_t i = 0;
  for (auto _ : state) {
    GC_PushContainer(global);
    RValue_Assign(cell, &young[i++ & 1023]);
    GC_PopContainer();
    benchmark::DoNotOptimize(cell);
  }
  Teardown();
}
BENCHMARK(BM_StoreThroughBarrier);

// The same store with no container: the barrier returns at once.
void BM_StorePlain(benchmark::State& state) {
  CScriptObject* global = MakeGlobal();
  const std::vector<RValue> young = YoungCells();
  RValue* cell = global->GetOrAddVar(kField);
  size_t i = 0;
  for (auto _ : state) {
    RValue_Assign(cell, &young[i++ & 1023]);
    benchmark::DoNotOptimize(cell);
  }
  Teardown();
}
BENCHMARK(BM_StorePlain);

}  // namespace

BENCHMARK_MAIN();
