// variable_clone of a 100,000-node tree of 4-member structs and arrays in which every tenth node
// also refers to the node made before it (shared parts), against a Lua deep copy with a seen
// table over the same shape. Target: at most 2x Lua.
#include <benchmark/benchmark.h>

#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "builtins/builtins.h"
#include "runner/builtin_groups.h"
#include "value/script_object.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

constexpr int kNodes = 100000;

const vm::BuiltinFunction* Entry(const char* name) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    vm::Variables_InstallHooks();
    vm::VariableNames_Resize(64);
    BuiltinGroupsInit();
  }
  int32_t id = -1;
  vm::FunctionFind(name, &id);
  return vm::Builtin_Get(id);
}

// Node i is an array [i, children...] when i % 5 == 4, else a struct {v: i, s: "node", c0, c1};
// its parent is node (i - 1) / 2. Every tenth node's first member refers to node i - 1 instead.
RValue BuildTree() {
  Entry("variable_clone");
  const int32_t v = vm::Variable_GetOrAddSlot("v"), s = vm::Variable_GetOrAddSlot("s");
  const int32_t c[2] = {vm::Variable_GetOrAddSlot("c0"), vm::Variable_GetOrAddSlot("c1")};
  std::vector<RValue> nodes(kNodes);
  std::vector<int> children(kNodes, 0);
  RValue text{};
  RValue_SetUndefined(&text);
  SetValueString(&text, "node");
  for (int i = 0; i < kNodes; ++i) {
    RValue& n = nodes[size_t(i)];
    RValue num{};
    RValue_SetReal(&num, i);
    if (i % 5 == 4) {
      n.arr = vm::Array_New();
      n.flags = 0;
      n.kind = VALUE_ARRAY;
      vm::Array_SetElement(&n, &num, nullptr, 0);
    } else {
      n.obj = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
      n.flags = 0;
      n.kind = VALUE_OBJECT;
      vm::Variable_SetValue_Direct(n.obj, v, vm::kNoArrayIndex, &num);
      vm::Variable_SetValue_Direct(n.obj, s, vm::kNoArrayIndex, &text);
    }
    if (i > 0) {
      const int p = (i - 1) / 2;
      RValue& parent = nodes[size_t(p)];
      const int k = children[size_t(p)]++;
      if (parent.kind == VALUE_ARRAY) vm::Array_SetElement(&parent, &n, nullptr, 1 + k);
      else vm::Variable_SetValue_Direct(parent.obj, c[k], vm::kNoArrayIndex, &n);
    }
    if (i % 10 == 9) {
      if (n.kind == VALUE_ARRAY) vm::Array_SetElement(&n, &nodes[size_t(i - 1)], nullptr, 0);
      else vm::Variable_SetValue_Direct(n.obj, v, vm::kNoArrayIndex, &nodes[size_t(i - 1)]);
    }
  }
  RValue root = nodes[0];
  RValue_Free(&text);
  for (int i = 1; i < kNodes; ++i) RValue_Free(&nodes[size_t(i)]);
  return root;
}

void BM_VariableClone(benchmark::State& state) {
  RValue root = BuildTree();
  const vm::BuiltinFunction* clone = Entry("variable_clone");
  for (auto _ : state) {
    RValue r{};
    RValue_SetUndefined(&r);
    clone->function(r, nullptr, nullptr, 1, &root);
    benchmark::DoNotOptimize(r.obj);
  }
}
// Copies are left to the collector, which does not run here: a few rounds keep memory bounded.
BENCHMARK(BM_VariableClone)->Unit(benchmark::kMillisecond)->Iterations(8);

constexpr const char* kLuaBuild = R"(
local N = ...
local nodes = {}
for i = 0, N - 1 do
  local n
  if i % 5 == 4 then n = {i} else n = {v = i, s = "node"} end
  nodes[i] = n
  if i > 0 then
    local p = nodes[(i - 1) // 2]
    if p.s then
      if p.c0 == nil then p.c0 = n else p.c1 = n end
    else
      p[#p + 1] = n
    end
  end
  if i % 10 == 9 then
    if n.s then n.v = nodes[i - 1] else n[1] = nodes[i - 1] end
  end
end
return nodes[0]
)";

constexpr const char* kLuaCopy = R"(
local root = ...
local function copy(v, seen)
  if type(v) ~= "table" then return v end
  local c = seen[v]
  if c then return c end
  c = {}
  seen[v] = c
  for k, x in pairs(v) do c[k] = copy(x, seen) end
  return c
end
return copy(root, {})
)";

void BM_Lua_DeepCopy(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, kLuaBuild) != LUA_OK) return state.SkipWithError(lua_tostring(L, -1));
  lua_pushinteger(L, kNodes);
  lua_call(L, 1, 1);
  const int root = luaL_ref(L, LUA_REGISTRYINDEX);
  if (luaL_loadstring(L, kLuaCopy) != LUA_OK) return state.SkipWithError(lua_tostring(L, -1));
  const int copy = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, copy);
    lua_rawgeti(L, LUA_REGISTRYINDEX, root);
    lua_call(L, 1, 1);
    lua_pop(L, 1);
  }
  lua_close(L);
}
BENCHMARK(BM_Lua_DeepCopy)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
