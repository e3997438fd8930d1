// Reading and writing a 16-member struct by name through the variable_struct_get / _set bodies
// (called from C++, as a script's call would reach them) against lua_getfield / lua_setfield on a
// 16-field table, and by variable id through struct_get_from_hash.
// Targets: by name at most 3x Lua; by id at most 1.5x.
#include <benchmark/benchmark.h>

#include <string>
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
#include "vm/builtins.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

// Compares member access on a script struct with field access on a Lua table of the same names and
// values. Entry sets up the builtins and finds a function, Fixture uses it to fill the struct and
// collect the ids, and the loops then call the function pointer directly. Names and ids are made
// before timing starts. One iteration makes a million accesses, so a result of 50 ms means 50 ns
// per access.
constexpr int kN = 1000000;
// Must stay a power of two: the loops pick a member with i & (kMembers - 1), so i = 17 picks
// member 1.
constexpr int kMembers = 16;

const vm::BuiltinFunction* Entry(const char* name) {
  static bool ready = false;
  // The hooks, the name table and the builtin groups are set up on the first call only; later
  // calls go straight to the lookup.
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

// Owns the name strings for the whole benchmark. names[i] and hashes[i] describe the same member,
// whose starting value is i.
struct Fixture {
  CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  std::vector<RValue> names = std::vector<RValue>(kMembers);
  std::vector<double> hashes;
  Fixture() {
    const vm::BuiltinFunction* set = Entry("struct_set");
    const vm::BuiltinFunction* hash = Entry("variable_get_hash");
    for (int i = 0; i < kMembers; ++i) {
      RValue_SetUndefined(&names[size_t(i)]);
      SetValueString(&names[size_t(i)], ("member" + std::to_string(i)).c_str());
      RValue args[3]{};
      args[0].obj = s, args[0].flags = 0, args[0].kind = VALUE_OBJECT;
      // The argument array borrows the name and is not freed here; the destructor frees each name
      // once.
      args[1] = names[size_t(i)];
      RValue_SetReal(&args[2], i);
      RValue r{};
      RValue_SetUndefined(&r);
      set->function(r, nullptr, nullptr, 3, args);
      // Reuses r, so the id replaces whatever struct_set left in it. The builtin returns the id as
      // a real, read from r.val below.
      hash->function(r, nullptr, nullptr, 1, &names[size_t(i)]);
      hashes.push_back(r.val);
    }
  }
  ~Fixture() {
    for (RValue& n : names) RValue_Free(&n);
  }
};

void BM_VariableStructGet(benchmark::State& state) {
  Fixture f;
  const vm::BuiltinFunction* get = Entry("variable_struct_get");
  RValue args[2]{};
  args[0].obj = f.s, args[0].flags = 0, args[0].kind = VALUE_OBJECT;
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kN; ++i) {
      args[1] = f.names[size_t(i & (kMembers - 1))];
      RValue r{};
      // The result starts as undefined for each call, so nothing carries over from the previous
      // read.
      RValue_SetUndefined(&r);
      get->function(r, nullptr, nullptr, 2, args);
      sum += r.val;
    }
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_VariableStructGet)->Unit(benchmark::kMillisecond);

void BM_VariableStructSet(benchmark::State& state) {
  Fixture f;
  const vm::BuiltinFunction* set = Entry("variable_struct_set");
  RValue args[3]{};
  args[0].obj = f.s, args[0].flags = 0, args[0].kind = VALUE_OBJECT;
  for (auto _ : state) {
    for (int i = 0; i < kN; ++i) {
      args[1] = f.names[size_t(i & (kMembers - 1))];
      // The member already exists from Fixture, so this measures overwriting and not adding.
      RValue_SetReal(&args[2], i);
      RValue r{};
      RValue_SetUndefined(&r);
      set->function(r, nullptr, nullptr, 3, args);
    }
  }
}
BENCHMARK(BM_VariableStructSet)->Unit(benchmark::kMillisecond);

void BM_StructGetFromHash(benchmark::State& state) {
  Fixture f;
  const vm::BuiltinFunction* get = Entry("struct_get_from_hash");
  RValue args[2]{};
  args[0].obj = f.s, args[0].flags = 0, args[0].kind = VALUE_OBJECT;
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kN; ++i) {
      // The id goes in as a real, the form in which variable_get_hash returned it, so no string is
      // passed in this loop.
      RValue_SetReal(&args[1], f.hashes[size_t(i & (kMembers - 1))]);
      RValue r{};
      RValue_SetUndefined(&r);
      get->function(r, nullptr, nullptr, 2, args);
      sum += r.val;
    }
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_StructGetFromHash)->Unit(benchmark::kMillisecond);

// Leaves the table at stack index 1, where both Lua benchmarks address it.
struct Lua {
  lua_State* L = luaL_newstate();
  std::vector<std::string> names;
  Lua() {
    lua_newtable(L);
    for (int i = 0; i < kMembers; ++i) {
      names.push_back("member" + std::to_string(i));
      lua_pushnumber(L, i);
      // The number is on top and the table just below it, hence -2. lua_setfield pops the number,
      // so the table is on top again for the next round.
      lua_setfield(L, -2, names.back().c_str());
    }
  }
  ~Lua() { lua_close(L); }
};

void BM_Lua_GetField(benchmark::State& state) {
  Lua lua;
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kN; ++i) {
      lua_getfield(lua.L, 1, lua.names[size_t(i & (kMembers - 1))].c_str());
      sum += lua_tonumber(lua.L, -1);
      // lua_getfield pushed one value; without this pop the stack would grow by a slot per access.
      // The set loop needs no pop, since lua_setfield removes its value.
      lua_pop(lua.L, 1);
    }
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Lua_GetField)->Unit(benchmark::kMillisecond);

void BM_Lua_SetField(benchmark::State& state) {
  Lua lua;
  for (auto _ : state) {
    for (int i = 0; i < kN; ++i) {
      lua_pushnumber(lua.L, i);
      lua_setfield(lua.L, 1, lua.names[size_t(i & (kMembers - 1))].c_str());
    }
  }
}
BENCHMARK(BM_Lua_SetField)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
