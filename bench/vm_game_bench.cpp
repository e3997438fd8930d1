// Game-shaped workloads for the interpreter against Lua 5.4 running the same algorithms, in the
// same binary, the bytecode written the way the compiler emits it (constants pushed typed and
// converted for calls, struct fields through the stack top, self fields inside methods, struct
// literals as name / value pairs to "@@NewObject@@", method values called with callv):
//
//   BM_VM_NBody / BM_Lua_NBody            5 bodies as structs, 50,000 steps          target: ratio <= 2
//   BM_VM_BinaryTrees / BM_Lua_BinaryTrees  make / check of struct-literal trees of depth 14, 8 times
//   BM_VM_Fannkuch / BM_Lua_Fannkuch      fannkuch-redux on arrays of 9 integers
//   BM_VM_Scheduler / BM_Lua_Scheduler    100 tasks, 10,000 rounds of task.step(dt): a method that
//                                         reads and writes its self's fields
//   BM_VM_TextBuild / BM_Lua_TextBuild    200,000 HUD lines "Score: " + string(i) + " HP: " + string(hp),
//                                         summing string_length
// Start-up (loading, setting up the data) is outside the timing on both sides.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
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
#include "vm/builtin_variables.h"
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

using bench::Record;

// Argument n of a script is variable id kArg0 + n, so argument0 is 2 and argument1 is 3.
constexpr int16_t kArg0 = 2;

// The built-ins and the struct helpers, registered once; the string table of push.s.
const char* const kStrings[] = {"left", "right", "Score: ", " HP: "};
// Each value is an index into kStrings, so the two lists have to keep the same order.
enum : int32_t { kStrLeft, kStrRight, kStrScore, kStrHp };

// Both Builtin and the benchmarks without a built-in lookup come through here, and the static flag
// makes repeated calls harmless. The hooks keep a pointer to kStrings, which works because the
// table has static storage.
void Setup() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  MemoryManager::Init();  // the pools, as the runner's start-up turns them on
  Builtin_Reset();
  StructRuntime_Register();
  Function_Math_Init();
  VM_Hooks().strings = kStrings;
  VM_Hooks().stringCount = int32_t(sizeof kStrings / sizeof kStrings[0]);
}

// Runs Setup before the lookup, since the name can only be found once the built-ins are
// registered. Benchmarks that begin with a Builtin call rely on this and do not call Setup
// themselves. The id stays -1 unless FunctionFind writes one.
int32_t Builtin(const char* name) {
  Setup();
  int32_t id = -1;
  FunctionFind(name, &id);
  return id;
}

// Reads a script's result as a double whatever numeric kind the interpreter left it in. Another
// kind, such as undefined or a string, gives -1e300, which matches none of the expected answers
// and so ends as a failed check, not as a misread union.
double NumberOf(const RValue& r) {
  switch (RValue_GetKind(&r)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return r.val;
    case VALUE_INT32:
      return r.v32;
    case VALUE_INT64:
      return double(r.v64);
    default:
      return -1e300;
  }
}

// Runs the code with no self or other instance. The result belongs to the caller, who frees it
// after reading the number.
RValue RunOnce(CCode* code, int32_t argc = 0, RValue* args = nullptr) {
  RValue result{};
  RValue_SetUndefined(&result);
  VMExec(code, nullptr, nullptr, &result, nullptr, argc, args);
  return result;
}

// The compiler's shapes, one helper each.
struct Asm {
  // Each helper emits its instructions into c and returns the Asm, so calls chain in stack order.
  // Going through c directly returns a Code instead, which is why a chain that uses it has to end
  // and start again from the Asm.
  bench::Code c;
  Asm& L(int32_t slot) { return c.PushLocal(slot), *this; }                   // push.v local.x
  Asm& SetL(int32_t slot) { return c.PopLocal(slot), *this; }                 // pop.v.v local.x
  // The pop names VMT_Int as the source type, so the typed int goes straight into the local with
  // no conv before it.
  Asm& IntL(int32_t slot, int16_t v) { return c.PushI(v).PopVar(VMI_Local, slot, VMT_Int), *this; }  // var x = 3
  Asm& I(int16_t v) { return c.PushI(v), *this; }                             // push.i (typed)
  Asm& IV(int16_t v) { return c.PushI(v).Op(OP_conv, VMT_Int, VMT_Variable), *this; }  // argument
  // Emits the double's bits as two words, the low half first. For 0.125 the bits are
  // 0x3FC0000000000000, so the words are 0 and 0x3FC00000. The value stays typed as a double, and
  // a caller that needs a variable cell adds the conv.
  Asm& D(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return c.Op(OP_push, VMT_Double).Word(uint32_t(bits)).Word(uint32_t(bits >> 32)), *this;
  }
  Asm& Str(int32_t index) { return c.PushS(index).Op(OP_conv, VMT_String, VMT_Variable), *this; }
  Asm& Arg(int16_t n) { return c.PushVar(VMI_Argument, int16_t(kArg0 + n)), *this; }
  Asm& Field(int32_t obj, int32_t f) { return c.PushLocal(obj).PushVar(VMI_StackTop, f), *this; }  // o.f
  // The value to store must already be on the stack. The object is pushed above it, and the pop
  // takes the object first and then the value.
  Asm& SetField(int32_t obj, int32_t f) { return c.PushLocal(obj).PopVar(VMI_StackTop, f), *this; }
  Asm& Self(int32_t f) { return c.PushVar(VMI_Self, f), *this; }
  Asm& SetSelf(int32_t f) { return c.PopVar(VMI_Self, f), *this; }
  // a[i] with i a local: the index converted to an int, as the compiler does.
  Asm& Elem(int32_t arr, int32_t idx) {
    return c.PushLocal(idx).Op(OP_conv, VMT_Variable, VMT_Int).PushVarIndexed(VMI_Local, arr), *this;
  }
  // Takes the index from the top of the stack, for an index that is computed or is not to be
  // reloaded from a local.
  Asm& ElemAt(int32_t arr) { return c.Op(OP_conv, VMT_Variable, VMT_Int).PushVarIndexed(VMI_Local, arr), *this; }
  // The value goes on the stack before this call, the index above it. SetElemAt has the same order
  // but expects both to be there already: value first, index last.
  Asm& SetElem(int32_t arr, int32_t idx) {
    return c.PushLocal(idx).Op(OP_conv, VMT_Variable, VMT_Int).PopVarIndexed(VMI_Local, arr), *this;
  }
  Asm& SetElemAt(int32_t arr) { return c.Op(OP_conv, VMT_Variable, VMT_Int).PopVarIndexed(VMI_Local, arr), *this; }
  Asm& VV(uint8_t op) { return c.Op(op, VMT_Variable, VMT_Variable), *this; }
  // The type nearest the top comes first in these operand pairs: the int is on top and the
  // variable below it is the left operand. L(J).IOp(OP_sub, 1) is therefore J - 1, not 1 - J.
  Asm& IOp(uint8_t op, int16_t v) { return c.PushI(v).Op(op, VMT_Int, VMT_Variable), *this; }  // x op 1
  Asm& Inc(int32_t slot) { return L(slot).IOp(OP_add, 1).SetL(slot); }                        // x++
  // Compare (1 lt, 2 le, 3 eq, 4 ne, 5 ge, 6 gt) of the two cells on top.
  Asm& Cmp(uint32_t kind) { return c.Op(OP_set, VMT_Variable, VMT_Variable, kind << 8), *this; }
  // The comparison kind sits in the second byte of the operand, so kLt gives 0x100 and kGe gives
  // 0x500. As with IOp, the variable underneath is the left side: L(I).CmpI(kLt, 5) tests I < 5.
  Asm& CmpI(uint32_t kind, int16_t v) { return c.PushI(v).Op(OP_set, VMT_Int, VMT_Variable, kind << 8), *this; }
  // The same compare with a full 32-bit constant, needed for bounds above 32767 such as kSteps
  // (50,000) and kLines (200,000).
  Asm& CmpInt(uint32_t kind, int32_t v) { return c.PushInt(v).Op(OP_set, VMT_Int, VMT_Variable, kind << 8), *this; }
  Asm& Bf(const std::string& l) { return c.Jump(OP_bf, l), *this; }
  Asm& Bt(const std::string& l) { return c.Jump(OP_bt, l), *this; }
  Asm& B(const std::string& l) { return c.Jump(OP_b, l), *this; }
  Asm& At(const std::string& l) { return c.Label(l), *this; }
  // Arguments are pushed in reverse, so the last one pushed is argument0. The function id follows
  // in its own word: built-ins use the id from Builtin, scripts use 100000 plus their index in the
  // scripts hook.
  Asm& Call(int32_t fn, int32_t argc) { return c.Op(OP_call, VMT_Int, 0, uint32_t(argc)).Word(uint32_t(fn)), *this; }
  Asm& Ret() { return c.Op(OP_ret, VMT_Variable), *this; }
  Asm& Popz() { return c.Op(OP_popz, VMT_Variable), *this; }
  std::vector<uint32_t> Build() const { return c.Build(); }
};

enum Cmp : uint32_t { kLt = 1, kLe = 2, kEq = 3, kNe = 4, kGe = 5, kGt = 6 };

// ---------------------------------------------------------------------------------------------
// Lua.

lua_State* LuaLoad(benchmark::State& state, const std::string& source, int* fn) {
  // Returns an open state that the caller must close, with the compiled chunk kept in the registry
  // under *fn. On a compile error it marks the benchmark as failed, closes the state itself and
  // returns null.
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, source.c_str()) != LUA_OK) {
    // The message is a string owned by the Lua state, so it is handed over before lua_close frees
    // it.
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return nullptr;
  }
  *fn = luaL_ref(L, LUA_REGISTRYINDEX);
  return L;
}

// Compiles the source once and calls the whole chunk in every pass, taking the number it returns
// as the answer.
void RunLua(benchmark::State& state, const std::string& source, double expect) {
  int fn = LUA_NOREF;
  lua_State* L = LuaLoad(state, source, &fn);
  if (!L) return;
  double r = 0;
  for (auto _ : state) {
    // lua_call consumes the function it calls, so each pass fetches it again from the registry.
    // The pop at the end of the pass brings the stack back to its starting height.
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_call(L, 0, 1);
    r = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  // The tolerance is relative, one part in 10^9, because the floating-point result of n-body may
  // differ in its last digits between the implementations. For the integer answers it still
  // catches an error of one: the largest is in the millions, where the margin is below 0.01.
  if (std::fabs(r - expect) > 1e-9 * std::fabs(expect)) state.SkipWithError("wrong result");
  lua_close(L);
}

// ---------------------------------------------------------------------------------------------
// n-body: each step, every pair pulls on each other's velocity, then every body moves.

constexpr int32_t kBodies = 5, kSteps = 50000;
constexpr double kDt = 0.01;

struct Body {
  double x, y, z, vx, vy, vz, mass;
};
// Body 2, for example, starts at (2, 1, -0.5) with velocity (0.02, -0.04, 0.01) and mass 1.2. The
// x values all differ, so no pair starts at distance zero, which would make the division by d2 *
// sqrt(d2) blow up.
Body InitialBody(int k) {
  return {double(k), k * 0.5, -k * 0.25, 0.01 * k, -0.02 * k, 0.005 * k, 1.0 + 0.1 * k};
}

// Works out the answer with the same formulas in the same order as the bytecode and the Lua
// source. A change to the physics, the start values or the step count has to be made in all three
// places.
double NBodyExpect() {
  Body b[kBodies];
  for (int k = 0; k < kBodies; ++k) b[k] = InitialBody(k);
  for (int s = 0; s < kSteps; ++s) {
    for (int i = 0; i < kBodies; ++i)
      for (int j = i + 1; j < kBodies; ++j) {
        const double dx = b[i].x - b[j].x, dy = b[i].y - b[j].y, dz = b[i].z - b[j].z;
        const double d2 = dx * dx + dy * dy + dz * dz;
        const double mag = kDt / (d2 * std::sqrt(d2));
        // The pull on body i scales with the mass of body j, and the other way round below. dx
        // points from j to i, so subtracting it moves i towards j and adding it moves j towards i.
        double bm = b[j].mass * mag;
        b[i].vx = b[i].vx - dx * bm;
        b[i].vy = b[i].vy - dy * bm;
        b[i].vz = b[i].vz - dz * bm;
        bm = b[i].mass * mag;
        b[j].vx = b[j].vx + dx * bm;
        b[j].vy = b[j].vy + dy * bm;
        b[j].vz = b[j].vz + dz * bm;
      }
    // Positions change only after all pairs are done. Moving a body inside the pair loop would
    // make later pairs of the same step see a mix of old and new positions.
    for (int i = 0; i < kBodies; ++i) {
      b[i].x = b[i].x + kDt * b[i].vx;
      b[i].y = b[i].y + kDt * b[i].vy;
      b[i].z = b[i].z + kDt * b[i].vz;
    }
  }
  return b[0].x + b[1].y + b[2].z;
}

void BM_VM_NBody(benchmark::State& state) {
  // This has to come first, because Builtin also runs Setup, on which the variable slots and
  // structs below depend.
  const int32_t sqrtFn = Builtin("sqrt");
  const char* names[] = {"x", "y", "z", "vx", "vy", "vz", "mass"};
  int32_t f[7];
  for (int k = 0; k < 7; ++k) f[k] = Variable_GetOrAddSlot(names[k]);
  const int32_t X = f[0], Y = f[1], Z = f[2], VX = f[3], VY = f[4], VZ = f[5], M = f[6];
  // Thirteen locals, numbered from 100000 in this order. The 13 given to Record below must follow
  // any change here.
  enum : int32_t { A = 100000, S, I, J, BI, BJ, DX, DY, DZ, D2, MAG, BM, DT };
  Asm a;
  a.Arg(0).SetL(A).D(kDt);
  a.c.PopVar(VMI_Local, DT, VMT_Double);
  a.IntL(S, 0);
  a.At("step").L(S).CmpInt(kLt, kSteps).Bf("done");
  a.IntL(I, 0);
  a.At("outer").L(I).CmpI(kLt, kBodies).Bf("move");
  a.Elem(A, I).SetL(BI);
  // The inner loop starts at I + 1, so each pair is visited once: 10 pairs a step for 5 bodies.
  a.L(I).IOp(OP_add, 1).SetL(J);
  a.At("inner").L(J).CmpI(kLt, kBodies).Bf("outer_next");
  a.Elem(A, J).SetL(BJ);
  a.Field(BI, X).Field(BJ, X).VV(OP_sub).SetL(DX);
  a.Field(BI, Y).Field(BJ, Y).VV(OP_sub).SetL(DY);
  a.Field(BI, Z).Field(BJ, Z).VV(OP_sub).SetL(DZ);
  a.L(DX).L(DX).VV(OP_mul).L(DY).L(DY).VV(OP_mul).VV(OP_add).L(DZ).L(DZ).VV(OP_mul).VV(OP_add).SetL(D2);
  // The stack holds dt, d2, d2; the call turns the top one into sqrt(d2), the multiply gives d2 *
  // sqrt(d2), and the divide leaves dt / (d2 * sqrt(d2)).
  a.L(DT).L(D2).L(D2).Call(sqrtFn, 1).VV(OP_mul).VV(OP_div).SetL(MAG);
  a.Field(BJ, M).L(MAG).VV(OP_mul).SetL(BM);
  // The new value is computed completely on the stack before SetField pushes the struct again as
  // the target of the store.
  a.Field(BI, VX).L(DX).L(BM).VV(OP_mul).VV(OP_sub).SetField(BI, VX);
  a.Field(BI, VY).L(DY).L(BM).VV(OP_mul).VV(OP_sub).SetField(BI, VY);
  a.Field(BI, VZ).L(DZ).L(BM).VV(OP_mul).VV(OP_sub).SetField(BI, VZ);
  a.Field(BI, M).L(MAG).VV(OP_mul).SetL(BM);
  a.Field(BJ, VX).L(DX).L(BM).VV(OP_mul).VV(OP_add).SetField(BJ, VX);
  a.Field(BJ, VY).L(DY).L(BM).VV(OP_mul).VV(OP_add).SetField(BJ, VY);
  a.Field(BJ, VZ).L(DZ).L(BM).VV(OP_mul).VV(OP_add).SetField(BJ, VZ);
  a.Inc(J).B("inner");
  a.At("outer_next").Inc(I).B("outer");
  a.At("move").IntL(I, 0);
  a.At("mv").L(I).CmpI(kLt, kBodies).Bf("step_next");
  a.Elem(A, I).SetL(BI);
  a.Field(BI, X).L(DT).Field(BI, VX).VV(OP_mul).VV(OP_add).SetField(BI, X);
  a.Field(BI, Y).L(DT).Field(BI, VY).VV(OP_mul).VV(OP_add).SetField(BI, Y);
  a.Field(BI, Z).L(DT).Field(BI, VZ).VV(OP_mul).VV(OP_add).SetField(BI, Z);
  a.Inc(I).B("mv");
  a.At("step_next").Inc(S).B("step");
  // Elem takes its index from a local, so even the fixed indices 0, 1 and 2 are first written to
  // I.
  a.At("done").IntL(I, 0).Elem(A, I).SetL(BI).IntL(I, 1).Elem(A, I).SetL(BJ);
  a.Field(BI, X).Field(BJ, Y).VV(OP_add).IntL(I, 2).Elem(A, I).SetL(BI).Field(BI, Z).VV(OP_add).Ret();
  Record code(a.Build(), 1, 13);
  double r = 0;
  for (auto _ : state) {
    // The run changes the bodies in place, so each pass needs a fresh array. Reusing it would
    // start the second pass from the moved bodies, and the answer would no longer match.
    state.PauseTiming();
    RValue arr{};
    RValue_SetUndefined(&arr);
    for (int k = kBodies - 1; k >= 0; --k) {
      const Body b = InitialBody(k);
      RValue s{};
      RValue_SetUndefined(&s);
      Struct_Init(&s);
      // The order must match names above, since v[m] is stored under slot f[m].
      const double v[7] = {b.x, b.y, b.z, b.vx, b.vy, b.vz, b.mass};
      for (int m = 0; m < 7; ++m) s.obj->AddReal(f[m], v[m]);
      Array_SetElementValue(&arr, &s, nullptr, k);
      RValue_Free(&s);
    }
    state.ResumeTiming();
    RValue out = RunOnce(&code.code, 1, &arr);
    r = NumberOf(out);
    RValue_Free(&out);
    RValue_Free(&arr);
  }
  const double expect = NBodyExpect();
  if (std::fabs(r - expect) > 1e-9 * std::fabs(expect)) state.SkipWithError("wrong n-body");
}
BENCHMARK(BM_VM_NBody)->Unit(benchmark::kMillisecond);

void BM_Lua_NBody(benchmark::State& state) {
  // Indices are one higher than in the bytecode, so a[1].x + a[2].y + a[3].z is the same sum as
  // a[0].x + a[1].y + a[2].z. The 0.0 in k + 0.0 makes x a float from the start, not a Lua
  // integer. The counts 5 and 50000 and the step 0.01 are literals that must follow the constants
  // above.
  RunLua(state,
         "local sqrt = math.sqrt\n"
         "local a = {}\n"
         "for k = 0, 4 do a[k + 1] = {x = k + 0.0, y = k * 0.5, z = -k * 0.25, vx = 0.01 * k, vy = -0.02 * k,\n"
         "                          vz = 0.005 * k, mass = 1.0 + 0.1 * k} end\n"
         "local dt = 0.01\n"
         "for s = 1, 50000 do\n"
         "  for i = 1, 5 do\n"
         "    local bi = a[i]\n"
         "    for j = i + 1, 5 do\n"
         "      local bj = a[j]\n"
         "      local dx, dy, dz = bi.x - bj.x, bi.y - bj.y, bi.z - bj.z\n"
         "      local d2 = dx * dx + dy * dy + dz * dz\n"
         "      local mag = dt / (d2 * sqrt(d2))\n"
         "      local bm = bj.mass * mag\n"
         "      bi.vx = bi.vx - dx * bm; bi.vy = bi.vy - dy * bm; bi.vz = bi.vz - dz * bm\n"
         "      bm = bi.mass * mag\n"
         "      bj.vx = bj.vx + dx * bm; bj.vy = bj.vy + dy * bm; bj.vz = bj.vz + dz * bm\n"
         "    end\n"
         "  end\n"
         "  for i = 1, 5 do local b = a[i]; b.x = b.x + dt * b.vx; b.y = b.y + dt * b.vy; b.z = b.z + dt * b.vz end\n"
         "end\n"
         "return a[1].x + a[2].y + a[3].z",
         NBodyExpect());
}
BENCHMARK(BM_Lua_NBody)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Binary trees: make(d) returns {left: make(d - 1), right: make(d - 1)} (leaves {left: 0, right: 0});
// check(t, d) counts the nodes.

constexpr int32_t kTreeDepth = 14, kTrees = 8;
// A full tree of depth d has 2^(d + 1) - 1 nodes: depth 14 gives 32,767, and eight trees give
// 262,136.
constexpr double kTreeExpect = double(kTrees) * ((1 << (kTreeDepth + 1)) - 1);

void BM_VM_BinaryTrees(benchmark::State& state) {
  const int32_t newObject = Builtin("@@NewObject@@");
  const int32_t left = Variable_GetOrAddSlot("left"), right = Variable_GetOrAddSlot("right");
  // These ids are 100000 plus the position in the scripts vector below, so make has to stay first
  // and check second.
  constexpr int32_t kMake = 100000, kCheck = 100001;
  Asm make;  // make(d)
  make.Arg(0).CmpI(kEq, 0).Bf("rec");
  // Because arguments are pushed last to first, each value goes before its name and the right pair
  // before the left. The helper receives "left", 0, "right", 0, which is four arguments for two
  // fields.
  make.IV(0).Str(kStrRight).IV(0).Str(kStrLeft).Call(newObject, 4).Ret();
  make.At("rec");
  // The right subtree is built first and stays on the stack, under its name, during the whole
  // recursion for the left one.
  make.Arg(0).IOp(OP_sub, 1).Call(kMake, 1).Str(kStrRight);
  make.Arg(0).IOp(OP_sub, 1).Call(kMake, 1).Str(kStrLeft).Call(newObject, 4).Ret();
  Asm check;
  // check(t, d): if (d == 0) return 1; return 1 + check(t.left, d - 1) + check(t.right, d - 1)
  constexpr int32_t T = 100000;
  check.Arg(1).CmpI(kEq, 0).Bf("rec").IV(1).Ret();
  // The tree is copied to a local because Field reads its object from a local slot. The slot
  // number equals the id of make, but locals and functions are separate numberings.
  check.At("rec").Arg(0).SetL(T);
  // This 1 counts the node itself and remains on the stack as the running sum for both recursive
  // calls. At depth 1 it becomes 1 + 1 + 1 = 3, which is 2^2 - 1.
  check.IV(1);
  // d - 1 is pushed before the subtree so that the subtree becomes argument0 and the depth
  // argument1.
  check.Arg(1).IOp(OP_sub, 1).Field(T, left).Call(kCheck, 2).VV(OP_add);
  check.Arg(1).IOp(OP_sub, 1).Field(T, right).Call(kCheck, 2).VV(OP_add).Ret();
  Record makeCode(make.Build(), 1, 0), checkCode(check.Build(), 2, 1);
  std::vector<ScriptRecord> scripts{{"make", &makeCode.code, 0}, {"check", &checkCode.code, 0}};
  // The hook points at a local vector whose entries point at local code, so it is cleared again
  // before this function returns.
  VM_Hooks().scripts = &scripts;
  // var s = 0; for (var k = 0; k < trees; k++) { var t = make(depth); s = s + check(t, depth) } return s
  enum : int32_t { S = 100000, K, TR };
  Asm m;
  m.IV(0).SetL(S).IntL(K, 0);
  m.At("top").L(K).CmpI(kLt, kTrees).Bf("end");
  m.IV(kTreeDepth).Call(kMake, 1).SetL(TR);
  m.L(S).IV(kTreeDepth).L(TR).Call(kCheck, 2).VV(OP_add).SetL(S);
  // Clears the local before the next make. Otherwise the finished tree would still be held while
  // the next one is built, and two trees would be live at once.
  m.IV(0).SetL(TR);
  m.Inc(K).B("top");
  m.At("end").L(S).Ret();
  Record main(m.Build(), 0, 3);
  double r = 0;
  for (auto _ : state) {
    RValue out = RunOnce(&main.code);
    r = NumberOf(out);
    RValue_Free(&out);
    GC_CollectAll();  // the trees go back through the collector; Lua's run pays for its own
  }
  if (r != kTreeExpect) state.SkipWithError("wrong node count");
  VM_Hooks().scripts = nullptr;
}
BENCHMARK(BM_VM_BinaryTrees)->Unit(benchmark::kMillisecond);

void BM_Lua_BinaryTrees(benchmark::State& state) {
  // The literals 8 and 14 repeat kTrees and kTreeDepth, and the expected count is computed from
  // the constants, so they have to change together.
  RunLua(state,
         "local function make(d)\n"
         "  if d == 0 then return {left = 0, right = 0} end\n"
         "  return {left = make(d - 1), right = make(d - 1)}\n"
         "end\n"
         "local function check(t, d)\n"
         "  if d == 0 then return 1 end\n"
         "  return 1 + check(t.left, d - 1) + check(t.right, d - 1)\n"
         "end\n"
         "local s = 0\n"
         "for k = 1, 8 do local t = make(14); s = s + check(t, 14) end\n"
         "return s",
         kTreeExpect);
}
BENCHMARK(BM_Lua_BinaryTrees)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Fannkuch-redux on n = 9: permutations by the counting method, flips of a copy, checksum.

constexpr int32_t kFannN = 9;

// The same algorithm in C++ (0-based), for the expected answer: checksum * 1000 + max flips.
double FannkuchExpect(int n) {
  // p is the current permutation, q the copy that gets flipped, and s the counters that drive the
  // permutation order. Traced by hand for n = 3, the six permutations give checksum 2 and at most
  // 2 flips, so the function returns 2002.
  std::vector<int> p(n), q(n), s(n);
  for (int i = 0; i < n; ++i) p[i] = q[i] = s[i] = i;
  int sign = 1, maxflips = 0, sum = 0;
  for (;;) {
    int q0 = p[0];
    if (q0 != 0) {
      // Copying starts at 1 because the first element lives in q0 throughout the flipping; q[0] is
      // not read.
      for (int i = 1; i < n; ++i) q[i] = p[i];
      int flips = 1;
      for (;;) {
        const int qq = q[q0];
        if (qq == 0) {
          sum += sign * flips;
          if (flips > maxflips) maxflips = flips;
          break;
        }
        // One flip reverses the first q0 + 1 elements. The old first element goes to position q0,
        // the element from there becomes the new first, and the part between is reversed only from
        // q0 = 3 on, since a smaller q0 leaves at most one element there. For 2 0 1 the flips give
        // 1 0 2 and then 0 1 2, so the count is 2.
        q[q0] = q0;
        if (q0 >= 3) {
          int i = 1, j = q0 - 1;
          do {
            const int t = q[i];
            q[i] = q[j];
            q[j] = t;
            ++i;
            --j;
          } while (i < j);
        }
        q0 = qq;
        ++flips;
      }
    }
    // Permutations come in pairs with opposite signs. After a positive one, swapping the first two
    // elements is enough; after a negative one, the second and third are swapped and the counters
    // decide whether a longer prefix has to be rotated too.
    if (sign == 1) {
      std::swap(p[1], p[0]);
      sign = -1;
    } else {
      std::swap(p[1], p[2]);
      sign = 1;
      for (int i = 2; i < n; ++i) {
        const int sx = s[i];
        if (sx != 0) {
          // A counter that is not yet zero is only decreased, and the next permutation is ready. A
          // zero counter is reset to i, the first i + 2 elements rotate left by one, and the next
          // counter is looked at.
          s[i] = sx - 1;
          break;
        }
        // The end is reached when the last counter is used up. The test must come before the
        // rotation, which for i = n - 1 would access p[n], past the end of the vector.
        if (i == n - 1) return double(sum) * 1000 + maxflips;
        s[i] = i;
        const int t = p[0];
        for (int j = 0; j <= i; ++j) p[j] = p[j + 1];
        p[i + 1] = t;
      }
    }
  }
}

void BM_VM_Fannkuch(benchmark::State& state) {
  Setup();
  // Fourteen locals, matching the 14 given to Record below. N is kept in a local, so the loop
  // bounds are compared variable to variable.
  enum : int32_t { P = 100000, Q, SA, SIGN, MAXF, SUM, I, J, Q0, QQ, FL, T, SX, N };
  Asm a;
  a.IntL(N, kFannN).IntL(I, 0);
  a.At("init").L(I).L(N).Cmp(kLt).Bf("loop");
  // No array is created beforehand: the first store to index 0 turns each of the three locals into
  // one, and the loop then fills them upwards.
  a.L(I).SetElem(P, I).L(I).SetElem(Q, I).L(I).SetElem(SA, I).Inc(I).B("init");
  a.At("loop").IntL(SIGN, 1).IntL(MAXF, 0).IntL(SUM, 0);
  a.At("perm").IntL(I, 0).Elem(P, I).SetL(Q0);
  a.L(Q0).CmpI(kNe, 0).Bf("permute");
  a.IntL(I, 1);
  a.At("copy").L(I).L(N).Cmp(kLt).Bf("flips");
  a.Elem(P, I).SetElem(Q, I).Inc(I).B("copy");
  a.At("flips").IntL(FL, 1);
  a.At("flip").L(Q0).ElemAt(Q).SetL(QQ);
  a.L(QQ).CmpI(kEq, 0).Bf("noend");
  // sum + sign * flips: SUM waits at the bottom of the stack while the product is formed above it.
  a.L(SUM).L(SIGN).L(FL).VV(OP_mul).VV(OP_add).SetL(SUM);
  a.L(FL).L(MAXF).Cmp(kGt).Bf("permute");
  a.L(FL).SetL(MAXF).B("permute");
  // q0 is pushed twice, first as the value and then as the index, for q[q0] = q0.
  a.At("noend").L(Q0).L(Q0).SetElemAt(Q);
  a.L(Q0).CmpI(kGe, 3).Bf("next_flip");
  a.IntL(I, 1).L(Q0).IOp(OP_sub, 1).SetL(J);
  a.At("rev").Elem(Q, I).SetL(T).Elem(Q, J).SetElem(Q, I).L(T).SetElem(Q, J);
  a.Inc(I).L(J).IOp(OP_sub, 1).SetL(J);
  a.L(I).L(J).Cmp(kLt).Bt("rev");
  a.At("next_flip").L(QQ).SetL(Q0).Inc(FL).B("flip");
  a.At("permute").L(SIGN).CmpI(kEq, 1).Bf("odd");
  a.IntL(I, 1).Elem(P, I).SetL(T).IntL(J, 0).Elem(P, J).SetElem(P, I).L(T).SetElem(P, J);
  a.IntL(SIGN, -1).B("perm");
  a.At("odd").IntL(I, 1).Elem(P, I).SetL(T).IntL(J, 2).Elem(P, J).SetElem(P, I).L(T).SetElem(P, J);
  a.IntL(SIGN, 1).IntL(I, 2);
  a.At("rot").L(I).L(N).Cmp(kLt).Bf("perm");
  a.Elem(SA, I).SetL(SX);
  a.L(SX).CmpI(kNe, 0).Bf("sx0");
  a.L(SX).IOp(OP_sub, 1).SetElem(SA, I).B("perm");
  a.At("sx0").L(I).L(N).IOp(OP_sub, 1).Cmp(kEq).Bf("rotate");
  a.L(SUM).c.PushI(1000).Op(OP_mul, VMT_Int, VMT_Variable);
  a.L(MAXF).VV(OP_add).Ret();
  a.At("rotate").L(I).SetElem(SA, I);
  a.IntL(J, 0).Elem(P, J).SetL(T);
  a.At("shift").L(J).L(I).Cmp(kLe).Bf("shifted");
  // p[j] = p[j + 1]: the computed index is on the stack for the read, while the store reloads J.
  // Going upwards matters, because each element is read before it is overwritten.
  a.L(J).IOp(OP_add, 1).ElemAt(P).SetElem(P, J).Inc(J).B("shift");
  a.At("shifted").L(T).L(I).IOp(OP_add, 1).SetElemAt(P);
  a.Inc(I).B("rot");
  Record code(a.Build(), 0, 14);
  double r = 0;
  for (auto _ : state) {
    RValue out = RunOnce(&code.code);
    r = NumberOf(out);
    RValue_Free(&out);
    GC_CollectAll();
  }
  // The checksum and flip count are integers that a double holds exactly, so they are compared
  // without a tolerance.
  if (r != FannkuchExpect(kFannN)) state.SkipWithError("wrong fannkuch");
}
BENCHMARK(BM_VM_Fannkuch)->Unit(benchmark::kMillisecond);

void BM_Lua_Fannkuch(benchmark::State& state) {
  // Both the indices and the permuted values are one higher than in the C++ and bytecode forms, so
  // the tests against 0 and 3 become tests against 1 and 4. Flip counts and signs are unaffected,
  // and the answer is the same.
  RunLua(state,
         "local n = 9\n"
         "local p, q, s, sign, maxflips, sum = {}, {}, {}, 1, 0, 0\n"
         "for i = 1, n do p[i] = i; q[i] = i; s[i] = i end\n"
         "while true do\n"
         "  local q1 = p[1]\n"
         "  if q1 ~= 1 then\n"
         "    for i = 2, n do q[i] = p[i] end\n"
         "    local flips = 1\n"
         "    while true do\n"
         "      local qq = q[q1]\n"
         "      if qq == 1 then\n"
         "        sum = sum + sign * flips\n"
         "        if flips > maxflips then maxflips = flips end\n"
         "        break\n"
         "      end\n"
         "      q[q1] = q1\n"
         "      if q1 >= 4 then\n"
         "        local i, j = 2, q1 - 1\n"
         "        repeat q[i], q[j] = q[j], q[i]; i = i + 1; j = j - 1 until i >= j\n"
         "      end\n"
         "      q1 = qq; flips = flips + 1\n"
         "    end\n"
         "  end\n"
         "  if sign == 1 then\n"
         "    p[2], p[1] = p[1], p[2]; sign = -1\n"
         "  else\n"
         "    p[2], p[3] = p[3], p[2]; sign = 1\n"
         "    for i = 3, n do\n"
         "      local sx = s[i]\n"
         "      if sx ~= 1 then s[i] = sx - 1; break end\n"
         "      if i == n then return sum * 1000 + maxflips end\n"
         "      s[i] = i\n"
         "      local t = p[1]; for j = 1, i do p[j] = p[j + 1] end; p[i + 1] = t\n"
         "    end\n"
         "  end\n"
         "end\n",
         FannkuchExpect(kFannN));
}
BENCHMARK(BM_Lua_Fannkuch)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// A task scheduler: each task a struct with a step method bound to it (as a struct literal's
// function members are). step(dt): self.acc = self.acc + dt; if (self.acc >= self.period)
// { self.acc = self.acc - self.period; self.count = self.count + 1 }.

constexpr int32_t kTasks = 100, kRounds = 10000;

// 0.125 and the periods, 1.0 to 2.5 in steps of 0.25, are exact in binary, so the sums carry no
// rounding and the callers can compare with !=. A task with period 1.0 fires every 8 rounds, 1,250
// times in 10,000; one with period 2.5 fires every 20 rounds, 500 times.
double SchedulerExpect() {
  double total = 0;
  for (int k = 0; k < kTasks; ++k) {
    double acc = 0, count = 0;
    const double period = 1.0 + (k % 7) * 0.25;
    for (int r = 0; r < kRounds; ++r) {
      acc = acc + 0.125;
      if (acc >= period) {
        acc = acc - period;
        count = count + 1;
      }
    }
    total = total + count;
  }
  return total;
}

void BM_VM_Scheduler(benchmark::State& state) {
  Setup();
  const int32_t acc = Variable_GetOrAddSlot("acc"), period = Variable_GetOrAddSlot("period"),
                count = Variable_GetOrAddSlot("count"), step = Variable_GetOrAddSlot("step");
  Asm s;  // step(dt)
  s.Self(acc).Arg(0).VV(OP_add).SetSelf(acc);
  s.Self(acc).Self(period).Cmp(kGe).Bf("end");
  s.Self(acc).Self(period).VV(OP_sub).SetSelf(acc);
  s.Self(count).IOp(OP_add, 1).SetSelf(count);
  // Both paths meet here and return 0, so the caller has a value to discard whether or not the
  // period was reached.
  s.At("end").c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable);
  s.Ret();
  Record stepCode(s.Build(), 1, 0);
  // Every task's method object points at this one record, and the record at stepCode, so both must
  // outlive the timed loop.
  ScriptRecord stepScript{"step", &stepCode.code, 0};
  // for (r = 0; r < rounds; r++) for (i = 0; i < n; i++) { var t = tasks[i]; t.step(0.125) }
  // then the counts summed.
  enum : int32_t { TS = 100000, R, I, T, TOT };
  Asm m;
  m.Arg(0).SetL(TS).IntL(R, 0);
  m.At("round").L(R).CmpInt(kLt, kRounds).Bf("sum");
  m.IntL(I, 0);
  m.At("task").L(I).CmpI(kLt, kTasks).Bf("round_next");
  m.Elem(TS, I).SetL(T);
  m.D(0.125).c.Op(OP_conv, VMT_Double, VMT_Variable);
  // The stack holds the argument and the task, and dup adds a second reference to the task.
  // Reading step through the stack top uses up that copy and leaves the method there, so callv
  // finds the method, the instance below it and the one argument below that.
  m.L(T).c.Op(OP_dup, VMT_Variable, 0, 0);
  m.c.PushVar(VMI_StackTop, step).Op(OP_callv, VMT_Variable, 0, 1);
  // Drops the 0 that step returned. Without it the stack would grow by one cell in each of the
  // million calls.
  m.Popz();
  m.Inc(I).B("task");
  m.At("round_next").Inc(R).B("round");
  m.At("sum").IV(0).SetL(TOT).IntL(I, 0);
  m.At("add").L(I).CmpI(kLt, kTasks).Bf("end");
  // The total is pushed before the task is loaded, so it is already in place as the left operand
  // when the count arrives.
  m.L(TOT).Elem(TS, I).SetL(T).Field(T, count).VV(OP_add).SetL(TOT).Inc(I).B("add");
  m.At("end").L(TOT).Ret();
  Record main(m.Build(), 1, 5);
  double r = 0;
  for (auto _ : state) {
    // step changes acc and count, so the tasks are built anew for each pass, with the clock
    // stopped.
    state.PauseTiming();
    RValue arr{};
    RValue_SetUndefined(&arr);
    for (int k = kTasks - 1; k >= 0; --k) {
      RValue t{};
      RValue_SetUndefined(&t);
      Struct_Init(&t);
      t.obj->AddReal(acc, 0);
      t.obj->AddReal(period, 1.0 + (k % 7) * 0.25);
      t.obj->AddReal(count, 0);
      // Each task gets a method object of its own, because the bound self is stored in the object;
      // a shared one would update the same task on every call.
      CMethodObject* fn = CMethodObject::New();
      fn->script = &stepScript;
      fn->boundSelf.obj = t.obj;
      fn->boundSelf.kind = VALUE_OBJECT;
      RValue fv{};
      fv.obj = fn;
      fv.kind = VALUE_OBJECT;
      *t.obj->GetOrAddVar(step) = fv;
      Array_SetElementValue(&arr, &t, nullptr, k);
      RValue_Free(&t);
    }
    state.ResumeTiming();
    RValue out = RunOnce(&main.code, 1, &arr);
    r = NumberOf(out);
    RValue_Free(&out);
    RValue_Free(&arr);
    state.PauseTiming();
    // The struct holds its method and the method holds the struct, a cycle that remains after the
    // array is freed. The collector is run here, outside the timing, so tasks of earlier passes do
    // not pile up.
    GC_CollectAll();
    state.ResumeTiming();
  }
  if (r != SchedulerExpect()) state.SkipWithError("wrong counts");
}
BENCHMARK(BM_VM_Scheduler)->Unit(benchmark::kMillisecond);

// The scheduler's Lua chunk returns the timed function (the tasks made once, outside the timing).
void BM_Lua_Scheduler(benchmark::State& state) {
  int chunk = LUA_NOREF;
  lua_State* L = LuaLoad(state,
                         "local function step(self, dt)\n"
                         "  self.acc = self.acc + dt\n"
                         "  if self.acc >= self.period then self.acc = self.acc - self.period; self.count = self.count + 1 end\n"
                         "  return 0\n"
                         "end\n"
                         "local tasks = {}\n"
                         "for k = 0, 99 do tasks[k + 1] = {acc = 0.0, period = 1.0 + (k % 7) * 0.25, count = 0, step = step} end\n"
                         "return function()\n"
                         "  for k = 1, 100 do local t = tasks[k]; t.acc = 0.0; t.count = 0 end\n"
                         "  for r = 1, 10000 do\n"
                         "    for i = 1, 100 do local t = tasks[i]; t:step(0.125) end\n"
                         "  end\n"
                         "  local total = 0\n"
                         "  for i = 1, 100 do total = total + tasks[i].count end\n"
                         "  return total\n"
                         "end\n",
                         &chunk);
  if (!L) return;
  // The first call runs the chunk, which builds the tasks and leaves the inner function on the
  // stack; luaL_ref takes it off and stores it. That function sets acc and count back to zero at
  // its start, so repeated passes give the same total.
  lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
  lua_call(L, 0, 1);
  const int run = luaL_ref(L, LUA_REGISTRYINDEX);
  double r = 0;
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, run);
    lua_call(L, 0, 1);
    r = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  if (r != SchedulerExpect()) state.SkipWithError("wrong counts");
  lua_close(L);
}
BENCHMARK(BM_Lua_Scheduler)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Text building: var n = 0; for (i = 0; i < 200000; i++) { var hp = i % 100;
//   var s = "Score: " + string(i) + " HP: " + string(hp); n = n + string_length(s) } return n

constexpr int32_t kLines = 200000;

double TextExpect() {
  double n = 0;
  for (int i = 0; i < kLines; ++i)
    n += double(std::strlen("Score: ") + std::to_string(i).size() + std::strlen(" HP: ") + std::to_string(i % 100).size());
  return n;
}

void BM_VM_TextBuild(benchmark::State& state) {
  const int32_t stringFn = Builtin("string"), lengthFn = Builtin("string_length");
  enum : int32_t { N = 100000, I, HP, S };
  Asm a;
  a.IV(0).SetL(N).IntL(I, 0);
  a.At("top").L(I).CmpInt(kLt, kLines).Bf("end");
  a.L(I).IOp(OP_mod, 100).SetL(HP);
  // The literals stay typed as strings, without the conv that Str adds, so each add names the
  // operand types it meets: first a variable on top of a string, then a string on top of a
  // variable, and at last two variables. The text is joined from left to right, with an
  // intermediate string after each of the first two adds.
  a.c.PushS(kStrScore);
  a.L(I).Call(stringFn, 1).c.Op(OP_add, VMT_Variable, VMT_String);
  a.c.PushS(kStrHp).Op(OP_add, VMT_String, VMT_Variable);
  a.L(HP).Call(stringFn, 1).VV(OP_add).SetL(S);
  // N is pushed before the call, so the length lands above it and the add forms n + length.
  a.L(N).L(S).Call(lengthFn, 1).VV(OP_add).SetL(N);
  a.Inc(I).B("top");
  a.At("end").L(N).Ret();
  Record code(a.Build(), 0, 4);
  double r = 0;
  for (auto _ : state) {
    RValue out = RunOnce(&code.code);
    r = NumberOf(out);
    RValue_Free(&out);
  }
  if (r != TextExpect()) state.SkipWithError("wrong length");
}
BENCHMARK(BM_VM_TextBuild)->Unit(benchmark::kMillisecond);

void BM_Lua_TextBuild(benchmark::State& state) {
  // The loop bounds are integers, so i and hp are too, and tostring gives "5" and not "5.0". That
  // keeps the lengths equal to those of TextExpect; # counts bytes, which here is the same as
  // characters.
  RunLua(state,
         "local n = 0\n"
         "for i = 0, 199999 do\n"
         "  local hp = i % 100\n"
         "  local s = \"Score: \" .. tostring(i) .. \" HP: \" .. tostring(hp)\n"
         "  n = n + #s\n"
         "end\n"
         "return n",
         TextExpect());
}
BENCHMARK(BM_Lua_TextBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
