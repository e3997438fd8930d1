// String built-ins on 1 MB texts against Lua 5.4's string library on the same work, one call per
// operation on both sides (the call's own cost does not count):
//   string_replace_all, a "-" every 16 bytes, against string.gsub(s, "%-", "+")   (at most 1.5x)
//   string_split into 100,000 pieces against a gmatch("([^,]*)") loop into a table  (at most 1.5x)
//   string_pos of a 16-byte needle at the end against string.find(s, needle, 1, true) (at most 1.5x)
//   string_lower of ASCII against string.lower                                      (at most 2x)
#include <benchmark/benchmark.h>

#include <clocale>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "builtins/builtins.h"
#include "value/gc.h"
#include "value/value.h"
#include "vm/builtins.h"

namespace {

constexpr size_t kSize = 1 << 20;

// Letters and digits in a pattern that does not repeat at short distances.
std::string Filler(size_t n) {
  std::string s(n, ' ');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[(x >> 16) % 62];
  }
  return s;
}
std::string Dashed() {
  std::string s = Filler(kSize);
  for (size_t i = 15; i < s.size(); i += 16) s[i] = '-';
  return s;
}
// 100,000 pieces of 9 bytes between 99,999 commas.
std::string Commas() {
  std::string s = Filler(999999);
  for (size_t i = 9; i < s.size(); i += 10) s[i] = ',';
  return s;
}
const char kNeedle[] = "#needle-at-end!#";
std::string Haystack() { return Filler(kSize - 16) + kNeedle; }

struct Args {
  std::vector<RValue> cells;
  explicit Args(std::initializer_list<std::string> texts) {
    for (const std::string& t : texts) {
      RValue v{};
      RValue_SetUndefined(&v);
      SetValueString(&v, t.c_str());
      cells.push_back(v);
    }
  }
  ~Args() {
    for (RValue& v : cells) RValue_Free(&v);
  }
};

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

// Calls the built-in once per iteration; check looks at the last result. The collection a frame
// would run frees the previous result's array inside the timing, as Lua's collector runs in its.
template <typename Check>
void RunBuiltin(benchmark::State& state, const char* name, Args& args, Check check) {
  const vm::BuiltinFunction* b = Builtin(name);
  RValue result{};
  RValue_SetUndefined(&result);
  vm::Builtin_SetCurrent(b);
  for (auto _ : state) {
    RValue_Free(&result);
    RValue_SetUndefined(&result);
    GC_CollectAll();
    b->function(result, nullptr, nullptr, int32_t(args.cells.size()), args.cells.data());
    benchmark::DoNotOptimize(result);
  }
  vm::Builtin_SetCurrent(nullptr);
  if (!check(result)) state.SkipWithError("wrong result");
  RValue_Free(&result);
}

void BM_Builtin_ReplaceAll(benchmark::State& state) {
  Args args{Dashed(), "-", "+"};
  RunBuiltin(state, "string_replace_all", args, [](const RValue& r) {
    return RValue_GetKind(&r) == VALUE_STRING && RefString_Length(r.str) == kSize && r.str->text[15] == '+';
  });
}
BENCHMARK(BM_Builtin_ReplaceAll)->Unit(benchmark::kMicrosecond);

void BM_Builtin_Split(benchmark::State& state) {
  Args args{Commas(), ","};
  RunBuiltin(state, "string_split", args,
             [](const RValue& r) { return RValue_GetKind(&r) == VALUE_ARRAY && r.arr->length == 100000; });
}
BENCHMARK(BM_Builtin_Split)->Unit(benchmark::kMicrosecond);

void BM_Builtin_Pos(benchmark::State& state) {
  Args args{kNeedle, Haystack()};
  RunBuiltin(state, "string_pos", args, [](const RValue& r) { return r.val == double(kSize - 15); });
}
BENCHMARK(BM_Builtin_Pos)->Unit(benchmark::kMicrosecond);

void BM_Builtin_Lower(benchmark::State& state) {
  Args args{Filler(kSize)};
  RunBuiltin(state, "string_lower", args,
             [](const RValue& r) { return RValue_GetKind(&r) == VALUE_STRING && RefString_Length(r.str) == kSize; });
}
BENCHMARK(BM_Builtin_Lower)->Unit(benchmark::kMicrosecond);

// ---- Lua -----------------------------------------------------------------------------------------

// Runs `source` (a chunk taking the text as ... and returning a check value) once per iteration.
void RunLua(benchmark::State& state, const std::string& text, const char* source, double expected) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, source) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pushlstring(L, text.data(), text.size());
  const int str = luaL_ref(L, LUA_REGISTRYINDEX);
  double last = -1;
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_rawgeti(L, LUA_REGISTRYINDEX, str);
    lua_call(L, 1, 1);
    last = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  if (last != expected) state.SkipWithError("wrong result");
  lua_close(L);
}

void BM_Lua_ReplaceAll(benchmark::State& state) {
  RunLua(state, Dashed(), "local s = ... local r = string.gsub(s, '%-', '+') return #r", double(kSize));
}
BENCHMARK(BM_Lua_ReplaceAll)->Unit(benchmark::kMicrosecond);

void BM_Lua_Split(benchmark::State& state) {
  RunLua(state, Commas(),
         "local s = ... local t = {} for p in string.gmatch(s, '([^,]*)') do t[#t + 1] = p end return #t", 100000);
}
BENCHMARK(BM_Lua_Split)->Unit(benchmark::kMicrosecond);

void BM_Lua_Pos(benchmark::State& state) {
  RunLua(state, Haystack(), "local s = ... return (string.find(s, '#needle-at-end!#', 1, true))", double(kSize - 15));
}
BENCHMARK(BM_Lua_Pos)->Unit(benchmark::kMicrosecond);

void BM_Lua_Lower(benchmark::State& state) {
  RunLua(state, Filler(kSize), "local s = ... return #string.lower(s)", double(kSize));
}
BENCHMARK(BM_Lua_Lower)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
