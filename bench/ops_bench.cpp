// The operator handlers against Lua 5.4 doing the same work: a 10-million-step loop of value-cell
// add and compare (real cells, which the loops run inline, and int64 cells, which go through the
// full add and set handlers), and appending short strings with add against Lua's "..", at 1,000,
// 10,000 and 100,000 appends (time per append is reported as a counter).
// Targets: each loop within 2x Lua's time.
#include <benchmark/benchmark.h>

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

// Holds one piece of bytecode and the records VMExec needs to run it. buf.code points into words
// and code.bytecode points at buf, so a Record must stay where it was built: a copy would still
// point at the first object's buf, and both destructors would release the same data.
struct Record {
  std::vector<uint32_t> words;
  VMBuffer buf;
  CCode code;
  explicit Record(std::vector<uint32_t> w) : words(std::move(w)) {
    buf.code = reinterpret_cast<const uint8_t*>(words.data());
    // The length is in bytes while words counts 32-bit units, hence the factor of 4.
    buf.length = int32_t(words.size() * 4);
    code.bytecode = &buf;
    code.localCount = 4;
    code.name = "bench";
  }
  // The destructor body runs before the members are destroyed, so the words behind buf.code are
  // still alive during the release.
  ~Record() { VM_ReleaseBuffer(&buf); }
};

// Ids of the four local variables, matching localCount = 4 in Record. The real and append loops
// use only kS and kI.
constexpr int32_t kS = 100000, kI = 100001, kOne = 100002, kN = 100003;
constexpr int32_t kSteps = 10000000;

// s = 0; i = 0; while (i < n) { s = s + i; i = i + 1 } with int64 cells throughout.
std::vector<uint32_t> Int64Loop() {
  Code c;
  c.PushLong(0).Op(OP_conv, VMT_Long, VMT_Variable).PopLocal(kS);
  c.PushLong(0).Op(OP_conv, VMT_Long, VMT_Variable).PopLocal(kI);
  // The step and the limit are kept in locals as int64 cells, so both operands of the compare and
  // of each add inside the loop are value cells and no conversion is timed there.
  c.PushLong(1).Op(OP_conv, VMT_Long, VMT_Variable).PopLocal(kOne);
  c.PushLong(kSteps).Op(OP_conv, VMT_Long, VMT_Variable).PopLocal(kN);
  c.Label("top");
  // The left operand is pushed first, so this compares i < n; the 1 << 8 operand selects the
  // less-than test, and OP_bf leaves the loop once it is false.
  c.PushLocal(kI).PushLocal(kN).Op(OP_set, VMT_Variable, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  c.PushLocal(kS).PushLocal(kI).Op(OP_add, VMT_Variable, VMT_Variable).PopLocal(kS);
  c.PushLocal(kI).PushLocal(kOne).Op(OP_add, VMT_Variable, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kS).Op(OP_ret, VMT_Variable);
  return c.Build();
}

// The same over real cells (the loops' inline number path).
std::vector<uint32_t> RealLoop() {
  Code c;
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kS);
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Label("top");
  // The limit is an int operand against a cell here, unlike the int64 loop, which loads it from a
  // local.
  c.PushLocal(kI).PushInt(kSteps).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  c.PushLocal(kS).PushLocal(kI).Op(OP_add, VMT_Variable, VMT_Variable).PopLocal(kS);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kS).Op(OP_ret, VMT_Variable);
  return c.Build();
}

// s = ""; i = 0; while (i < n) { s = s + "ab"; i = i + 1 }
std::vector<uint32_t> AppendLoop(int32_t n) {
  Code c;
  // PushS takes an index into the hooks' string table: 0 is the empty start value and 1, in the
  // loop, is "ab". BM_Ops_Append must install that table before this code runs.
  c.PushS(0).Op(OP_conv, VMT_String, VMT_Variable).PopLocal(kS);
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Label("top");
  c.PushLocal(kI).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  c.PushLocal(kS).PushS(1).Op(OP_add, VMT_String, VMT_Variable).PopLocal(kS);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kS).Op(OP_ret, VMT_Variable);
  return c.Build();
}

// Runs the loop once per iteration and reads the int64 result from v64. The check covers the last
// run: 0 + 1 + ... + 9,999,999 = 10,000,000 * 9,999,999 / 2 = 49,999,995,000,000.
void BM_Ops_Int64Loop10M(benchmark::State& state) {
  Record r(Int64Loop());
  int64_t sum = 0;
  for (auto _ : state) {
    RValue result{};
    RValue_SetUndefined(&result);
    VMExec(&r.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    sum = result.v64;
  }
  if (sum != 49999995000000) state.SkipWithError("wrong sum");
}
BENCHMARK(BM_Ops_Int64Loop10M)->Unit(benchmark::kMillisecond);

void BM_Ops_RealLoop10M(benchmark::State& state) {
  Record r(RealLoop());
  double sum = 0;
  for (auto _ : state) {
    RValue result{};
    RValue_SetUndefined(&result);
    VMExec(&r.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    sum = result.val;
  }
  // Every partial sum is a whole number below 2^53, so the doubles are exact and a plain != is
  // enough.
  if (sum != 49999995000000.0) state.SkipWithError("wrong sum");
}
BENCHMARK(BM_Ops_RealLoop10M)->Unit(benchmark::kMillisecond);

void BM_Ops_Append(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  static const char* const kStrings[] = {"", "ab"};
  // The hooks keep a pointer to this array; it is static, and the pointer is cleared again at the
  // end so that no later code finds these two strings.
  VM_Hooks().strings = kStrings;
  VM_Hooks().stringCount = 2;
  Record r(AppendLoop(n));
  uint32_t length = 0;
  for (auto _ : state) {
    RValue result{};
    RValue_SetUndefined(&result);
    VMExec(&r.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    // The length is read before RValue_Free, which gives up the result's hold on the string. The
    // release is inside the timed loop.
    length = RefString_Length(result.str);
    RValue_Free(&result);
  }
  if (length != uint32_t(2 * n)) state.SkipWithError("wrong length");
  // The rate is n * iterations / seconds, and kInvert turns it into seconds per append: 1,000
  // appends in 50 microseconds give 50e-9.
  state.counters["ns_per_append"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  VM_Hooks().strings = nullptr;
  VM_Hooks().stringCount = 0;
}
BENCHMARK(BM_Ops_Append)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Runs a Lua chunk (loaded once) per iteration; returns the number it left.
double RunLua(benchmark::State& state, const std::string& source) {
  // Loading happens once, outside the timing; each iteration only calls the compiled chunk.
  // Returns 0 if the chunk does not load.
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, source.c_str()) != LUA_OK) {
    // The message lives on the Lua stack, so it has to be handed over before lua_close.
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return 0;
  }
  // luaL_ref pops the function and keeps it in the registry, which also protects it from
  // collection between iterations. Each iteration then pushes it, calls it and pops one result,
  // leaving the stack level.
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  double r = 0;
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_call(L, 0, 1);
    r = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  lua_close(L);
  return r;
}

void BM_Lua_IntLoop10M(benchmark::State& state) {
  // Literals without a decimal point are integers in Lua 5.4, so this loop uses integer
  // arithmetic; the 0.0 starts in the real loop keep s and i floats throughout.
  const double r = RunLua(state, "local s, i, n = 0, 0, 10000000\nwhile i < n do s = s + i; i = i + 1 end\nreturn s");
  if (r != 49999995000000.0) state.SkipWithError("wrong sum");
}
BENCHMARK(BM_Lua_IntLoop10M)->Unit(benchmark::kMillisecond);

void BM_Lua_RealLoop10M(benchmark::State& state) {
  const double r = RunLua(state, "local s, i = 0.0, 0.0\nwhile i < 10000000 do s = s + i; i = i + 1 end\nreturn s");
  if (r != 49999995000000.0) state.SkipWithError("wrong sum");
}
BENCHMARK(BM_Lua_RealLoop10M)->Unit(benchmark::kMillisecond);

void BM_Lua_Append(benchmark::State& state) {
  const int64_t n = state.range(0);
  // The chunk returns #s, not the string, because RunLua reads its result as a number; n = 1,000
  // must give 2,000.
  const double r = RunLua(state, "local s, i = '', 0\nwhile i < " + std::to_string(n) +
                                     " do s = s .. 'ab'; i = i + 1 end\nreturn #s");
  if (r != double(2 * n)) state.SkipWithError("wrong length");
  state.counters["ns_per_append"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Lua_Append)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
