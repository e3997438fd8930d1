#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "vm_test_util.h"
#include "vm/builtins.h"
#include "vm/debug_walk.h"
#include "vm/variable_names.h"
#include "vm/vm_internal.h"

namespace vmtest {
namespace {

constexpr int32_t kI = 100000;  // local slots
constexpr int32_t kS = 100001;
constexpr int16_t kArg0 = 2;  // argument0's slot with argument_relative at 0
constexpr int16_t kArg1 = 3;
constexpr int16_t kArg2 = 4;

double Real(const RValue& v) {
  EXPECT_EQ(RValue_GetKind(&v), VALUE_REAL);
  return v.val;
}

// Counting loop over locals: 1 + 2 + ... + 1000, with both branch senses.
std::vector<uint32_t> SumProgram() {
  return Asm(R"(
        push.i 0
        conv.i.v
        pop.v.v local.s
        push.i 1
        conv.i.v
        pop.v.v local.i
    loop:
        push.v local.i
        push.i 1000
        set.gt.i.v
        bt end
        push.v local.i
        push.i 0
        set.ne.i.v
        bf end
        push.v local.s
        push.v local.i
        add.v.v
        pop.v.v local.s
        push.v local.i
        push.i 1
        add.i.v
        pop.v.v local.i
        b loop
    end:
        push.v local.s
        ret.v
  )");
}

// fib(n) as a script of one argument.
std::vector<uint32_t> FibScript(int32_t selfId) {
  return Asm(R"(
        push.v argument.argument0
        push.i 2
        set.lt.i.v
        bf rec
        push.v argument.argument0
        ret.v
    rec:
        push.v argument.argument0
        push.i 1
        sub.i.v
        call.i fib, 1
        push.v argument.argument0
        push.i 2
        sub.i.v
        call.i fib, 1
        add.v.v
        ret.v
  )", {{"fib", selfId}});
}

TEST_P(VMTest, SumsWithBranchesAndComparisons) {
  RValue r = Run(SumProgram());
  EXPECT_EQ(Real(r), 500500.0);
}

TEST_P(VMTest, FusedShapesFallBackForNonNumbers) {
  const char* strings[] = {"ab", "cd"};
  VM_Hooks().strings = strings;
  VM_Hooks().stringCount = 2;
  Code c;
  c.PushS(0).Conv(VMT_String, VMT_Variable).PopVar(VMI_Local, kI);
  c.PushS(1).Conv(VMT_String, VMT_Variable).PopVar(VMI_Local, kS);
  c.PushVar(VMI_Local, kI).PushVar(VMI_Local, kS).Bin(OP_add, VMT_Variable, VMT_Variable).PopVar(VMI_Local, kS);
  c.PushVar(VMI_Local, kS).PushVar(VMI_Local, kI).Set(3, VMT_Variable, VMT_Variable).Jump(OP_bt, "no");
  c.PushVar(VMI_Local, kS).Ret();
  c.Label("no");
  c.PushI(0).Conv(VMT_Int, VMT_Variable).Ret();
  RValue r = Run(c.Build());
  EXPECT_STREQ(RValue_GetStringText(&r), "abcd");
  RValue_Free(&r);
}

TEST_P(VMTest, StepsOfNonNumbersKeepTheirAnswersOnceTheyStopTrying) {
  // A compare and an operator of strings in a loop of 40 passes: past 16 misses each site runs
  // its own instructions for good; every pass answers as the first did.
  const char* strings[] = {"ab", "a"};
  VM_Hooks().strings = strings;
  VM_Hooks().stringCount = 2;
  constexpr int32_t kT = 100002, kN = 100003, kK = 100004;
  Code c;
  c.PushS(0).Conv(VMT_String, VMT_Variable).PopVar(VMI_Local, kS);
  c.PushS(1).Conv(VMT_String, VMT_Variable).PopVar(VMI_Local, kT);
  c.PushI(0).Conv(VMT_Int, VMT_Variable).PopVar(VMI_Local, kN);
  c.PushI(0).Conv(VMT_Int, VMT_Variable).PopVar(VMI_Local, kK);
  c.Label("top");
  c.PushVar(VMI_Local, kK).PushI(40).Set(1, VMT_Int, VMT_Variable).Jump(OP_bf, "end");
  c.PushVar(VMI_Local, kS).PushVar(VMI_Local, kT).Set(4, VMT_Variable, VMT_Variable).Jump(OP_bf, "same");
  c.PushVar(VMI_Local, kN).PushI(1).Bin(OP_add, VMT_Int, VMT_Variable).PopVar(VMI_Local, kN);
  c.Label("same");
  c.PushVar(VMI_Local, kT).PushS(1).Conv(VMT_String, VMT_Variable).Bin(OP_add, VMT_Variable, VMT_Variable);
  c.PopVar(VMI_Local, kI);
  c.PushVar(VMI_Local, kK).PushI(1).Bin(OP_add, VMT_Int, VMT_Variable).PopVar(VMI_Local, kK);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushVar(VMI_Local, kN).Ret();
  EXPECT_EQ(Real(Run(c.Build())), 40.0);
}

TEST_P(VMTest, RecursiveFib) {
  const int32_t fib = AddScript(FibScript(100000), 1, "fib");
  ASSERT_EQ(fib, 100000);
  Code main;
  main.PushI(20).Conv(VMT_Int, VMT_Variable).Call(fib, 1).Ret();
  EXPECT_EQ(Real(Run(main.Build())), 6765.0);
}

TEST_P(VMTest, EndlessRecursionEndsWithTheStackOverflowError) {
  // f(n) = f(n + 1) and f(n) = f(n): the frames fill the largest stack a run may have, then the
  // call that finds no room is the script's error (through the argument-call step and the plain
  // call alike), and the next run starts afresh.
  Code argOp;
  argOp.PushVar(VMI_Argument, kArg0).PushI(1).Bin(OP_add, VMT_Int, VMT_Variable).Call(100000, 1).Ret();
  Code plain;
  plain.PushVar(VMI_Argument, kArg0).Call(100001, 1).Ret();
  const int32_t ids[] = {AddScript(argOp.Build(), 1, "deep"), AddScript(plain.Build(), 1, "deep")};
  ASSERT_EQ(ids[1], 100001);
  for (const int32_t id : ids) {
    Code main;
    main.PushI(0).Conv(VMT_Int, VMT_Variable).Call(id, 1).Ret();
    std::string error;
    try {
      RValue r = Run(main.Build());
      RValue_Free(&r);
    } catch (const VMTestError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find("Stack overflow: script calls nested too deeply ("), std::string::npos) << id << ": " << error;
  }
  EXPECT_EQ(Real(Run(SumProgram())), 500500.0);
}

TEST_P(VMTest, RunningOffTheEndReturnsZeroAndExitReturnsUndefined) {
  Code offEnd;
  offEnd.PushI(5).Popz(VMT_Int);
  const int32_t a = AddScript(offEnd.Build(), 0);
  Code exits;
  exits.Exit();
  const int32_t b = AddScript(exits.Build(), 0);
  Code main;
  main.Call(a, 0).PopVar(VMI_Local, kI).Call(b, 0).PopVar(VMI_Local, kS);
  main.PushVar(VMI_Local, kI).Ret();
  EXPECT_EQ(Real(Run(main.Build())), 0.0);

  Code main2;
  main2.Call(b, 0).Ret();
  RValue r = Run(main2.Build());
  EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
}

TEST_P(VMTest, CallByArgumentRunsTheNamedScript) {
  for (int i = 0; i < 4; ++i) {
    Code s;  // script i returns 1000 * i + its first argument
    s.PushVar(VMI_Argument, kArg0).PushInt(1000 * i).Bin(OP_add, VMT_Int, VMT_Variable).Ret();
    AddScript(s.Build(), 1);
  }
  Code main;
  main.PushI(7).Conv(VMT_Int, VMT_Variable);
  main.PushInt(100003).Conv(VMT_Int, VMT_Variable);
  main.Call(kCallScriptByArgument, 2).Ret();
  EXPECT_EQ(Real(Run(main.Build())), 3007.0);
}

TEST_P(VMTest, MissingArgumentsArePaddedAndArgumentZeroIsCopiedBack) {
  // The code stores into argument 0 and returns whether arguments 1 and 2 are undefined.
  Code c;
  c.PushS(0).Conv(VMT_String, VMT_Variable).PopVar(VMI_Argument, kArg0);
  c.PushVar(VMI_Argument, kArg1).Popz(VMT_Variable);
  c.PushVar(VMI_Argument, kArg2).Ret();
  const char* strings[] = {"stored"};
  VM_Hooks().strings = strings;
  VM_Hooks().stringCount = 1;
  const int64_t live = RefString_LiveCount();

  RValue arg;
  arg.flags = 0;
  InitValueString(&arg, "caller's");
  RValue r = Run(c.Build(), 1, &arg, 3);
  EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
  EXPECT_STREQ(RValue_GetStringText(&arg), "stored");
  EXPECT_EQ(arg.str->count, 1u);
  RValue_Free(&arg);
  EXPECT_EQ(RefString_LiveCount(), live);

  // A script call pads the same way.
  const int32_t id = AddScript(c.Build(), 3);
  Code main;
  main.PushI(1).Conv(VMT_Int, VMT_Variable).Call(id, 1).Ret();
  RValue r2 = Run(main.Build());
  EXPECT_EQ(RValue_GetKind(&r2), VALUE_UNDEFINED);
  EXPECT_EQ(RefString_LiveCount(), live);
}

// argument[i]: a number outside 0 to the count - 1 (negative ones too) reads undefined and a
// write there changes nothing, the frame's cells around the arguments least of all.
TEST_P(VMTest, ArgumentNumbersOutsideTheCountReadUndefinedAndWriteNothing) {
  constexpr int32_t kArgument = 1;  // `argument`'s slot with argument_relative at 0
  const uint32_t indexed = kVarRefInstInWord | uint32_t(kArgument);
  const struct {
    int32_t index;
    double read;  // NaN: undefined
  } cases[] = {{-1, NAN}, {INT32_MIN, NAN}, {2, NAN}, {1000, NAN}, {0, 7}, {1, 8}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.index);
    Code read;
    read.PushInt(k.index).Op(OP_push, VMT_Variable, 0, uint16_t(VMI_Argument)).Word(indexed).Ret();
    Code write;  // argument[i] = 9
    write.PushI(9).Conv(VMT_Int, VMT_Variable).PushInt(k.index);
    write.Op(OP_pop, VMT_Variable, VMT_Variable, uint16_t(VMI_Argument)).Word(indexed);
    write.Op(OP_push, VMT_Variable, 0, uint16_t(VMI_Argument)).Word(Code::Ref(kArg0)).Ret();
    RValue args[2];
    RValue_SetReal(&args[0], 7);
    RValue_SetReal(&args[1], 8);
    const RValue r = Run(read.Build(), 2, args);
    if (std::isnan(k.read)) EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
    else EXPECT_EQ(Real(r), k.read);
    const RValue w = Run(write.Build(), 2, args);
    EXPECT_EQ(Real(w), k.index == 0 ? 9 : 7);
    EXPECT_EQ(Real(args[1]), k.index == 1 ? 9 : 8);
  }
}

TEST_P(VMTest, ArgumentsAreCopiedBackWhenAnErrorLeavesTheRun) {
  Code c;
  c.PushS(0).Conv(VMT_String, VMT_Variable).PopVar(VMI_Argument, kArg0);
  c.Op(OP_pushb, VMT_Variable, 0, uint16_t(VMI_Builtin)).Word(Code::Ref(77));
  c.Ret();
  const char* strings[] = {"stored"};
  VM_Hooks().strings = strings;
  VM_Hooks().stringCount = 1;
  const int64_t live = RefString_LiveCount();
  RValue arg;
  arg.flags = 0;
  InitValueString(&arg, "caller's");
  try {
    Run(c.Build(), 1, &arg);
    FAIL() << "no error";
  } catch (const VMTestError& e) {
    EXPECT_STREQ(e.what(), "DoPushBuiltin :: variable index is out of range 77 max is 0");
  }
  EXPECT_STREQ(RValue_GetStringText(&arg), "stored");
  RValue_Free(&arg);
  EXPECT_EQ(RefString_LiveCount(), live);
}

int g_Pumps = 0;
void CountPump() { ++g_Pumps; }

TEST_P(VMTest, PumpRunsOncePer4096Branches) {
  VM_Hooks().pump = &CountPump;
  g_Pumps = 0;
  VM_ResetBranchCount();
  // Two forward branches (not counted) and one backward branch per iteration.
  RValue r = Run(SumProgram());
  const uint64_t branches = VM_BranchCount();
  EXPECT_EQ(branches, 1000u);
  EXPECT_EQ(g_Pumps, int(branches / 4096));
  RValue_Free(&r);

  // Exactly at the boundary: 4,097 passes take the backward branch 4,096 times.
  g_Pumps = 0;
  VM_ResetBranchCount();
  Code c;
  c.PushInt(4097).Conv(VMT_Int, VMT_Variable).PopVar(VMI_Local, kI);
  c.Label("top");
  c.PushVar(VMI_Local, kI).PushI(1).Bin(OP_sub, VMT_Int, VMT_Variable).PopVar(VMI_Local, kI);
  c.PushVar(VMI_Local, kI).PushI(0).Set(6, VMT_Int, VMT_Variable).Jump(OP_bt, "top");
  RValue_Free(&r);
  r = Run(c.Build());
  EXPECT_EQ(VM_BranchCount(), 4096u);
  EXPECT_EQ(g_Pumps, 1);
  RValue_Free(&r);

  // Script calls count too (recursion needs no loop): 4,096 calls in straight code.
  g_Pumps = 0;
  VM_ResetBranchCount();
  Code one;
  one.PushI(1).Conv(VMT_Int, VMT_Variable).Ret();
  const int32_t id = AddScript(one.Build(), 0, "one");
  Code calls;
  for (int k = 0; k < 4096; ++k) calls.Call(id, 0).Popz(VMT_Variable);
  calls.PushI(0).Conv(VMT_Int, VMT_Variable).Ret();
  r = Run(calls.Build());
  EXPECT_EQ(VM_BranchCount(), 4096u);
  EXPECT_EQ(g_Pumps, 1);
  RValue_Free(&r);
}

// --- Stack growth ----------------------------------------------------------------------------

int32_t g_MaxStackSize = 0;
std::vector<double> g_CallerArgs;  // argument0 of every script caller, newest first
void RecordStack(RValue& result, void*, void*, int32_t, RValue*) {
  g_MaxStackSize = std::max(g_MaxStackSize, VM_CurrentContext()->stackSize);
  g_CallerArgs.clear();
  Debug_ForEachCaller(INT32_MAX, [](const DebugFrame& f, void*) {
    if (f.argCount == 1) g_CallerArgs.push_back(f.args[0].val);
  }, nullptr);
  RValue_SetUndefined(&result);
}

TEST_P(VMTest, DeepRecursionMovesTheStackAndFramesStillRead) {
  Builtin_Reset();
  FunctionAdd("record_stack", &RecordStack, 0);
  // sum(n): local = n; if n == 0 return 0; r = sum(n - 1); return local + r.
  Code c;
  c.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kI);
  c.PushVar(VMI_Argument, kArg0).PushI(0).Set(3, VMT_Int, VMT_Variable).Jump(OP_bf, "rec");
  c.Call(0, 0).Popz(VMT_Variable);
  c.PushI(0).Conv(VMT_Int, VMT_Variable).Ret();
  c.Label("rec");
  c.PushVar(VMI_Argument, kArg0).PushI(1).Bin(OP_sub, VMT_Int, VMT_Variable).Call(100000, 1);
  c.PushVar(VMI_Local, kI).Bin(OP_add, VMT_Variable, VMT_Variable);
  c.PushVar(VMI_Argument, kArg0).Bin(OP_sub, VMT_Variable, VMT_Variable);  // minus n ...
  c.PushVar(VMI_Local, kI).Bin(OP_add, VMT_Variable, VMT_Variable).Ret();   // ... plus the local
  AddScript(c.Build(), 1, "sum");
  g_MaxStackSize = 0;
  Code main;
  main.PushInt(1500).Conv(VMT_Int, VMT_Variable).Call(100000, 1).Ret();
  EXPECT_EQ(Real(Run(main.Build())), 1500.0 * 1501 / 2);
  EXPECT_GT(g_MaxStackSize, kStackBlockSize);
  EXPECT_EQ((g_MaxStackSize - kStackBlockSize) % 16384, 0);
  // After the moves every frame still finds its caller's arguments: sum(0) was called by sum(1),
  // and so on out to sum(1500).
  ASSERT_EQ(g_CallerArgs.size(), 1500u);
  for (size_t i = 0; i < g_CallerArgs.size(); ++i) ASSERT_EQ(g_CallerArgs[i], double(i + 1)) << i;
  Builtin_Reset();
}

int64_t g_LeastRoom = 0;
void RecordRoom(RValue& result, void*, void*, int32_t, RValue*) {
  g_LeastRoom = std::min<int64_t>(g_LeastRoom, g_VM.callSiteEnd - VM_CurrentContext()->stack);
  RValue_SetUndefined(&result);
}

TEST_P(VMTest, EveryFrameIsEnteredWithRoomForItsDeepestStackUse) {
  // deep(n): 800 value cells pushed, the free stack read below them, then deep(n - 1) called over
  // them (through the argument-call step, and through a local and the plain call). Nothing
  // checks the room inside a frame, so each must find its whole depth free when entered.
  Builtin_Reset();
  FunctionAdd("record_room", &RecordRoom, 0);
  for (const bool viaLocal : {false, true}) {
    const int32_t self = 100000 + int32_t(scripts_.size());
    Code c;
    c.PushVar(VMI_Argument, kArg0).PushI(0).Set(3, VMT_Int, VMT_Variable).Jump(OP_bt, "leaf");
    for (int k = 0; k < 800; ++k) c.PushI(1).Conv(VMT_Int, VMT_Variable);
    c.Call(0, 0).Popz(VMT_Variable);
    c.PushVar(VMI_Argument, kArg0).PushI(1).Bin(OP_sub, VMT_Int, VMT_Variable);
    if (viaLocal) c.PopVar(VMI_Local, kI).PushVar(VMI_Local, kI);
    c.Call(self, 1).Popz(VMT_Variable);
    for (int k = 0; k < 800; ++k) c.Popz(VMT_Variable);
    c.PushVar(VMI_Argument, kArg0).Ret();
    c.Label("leaf");
    c.PushI(0).Conv(VMT_Int, VMT_Variable).Ret();
    ASSERT_EQ(AddScript(c.Build(), 1, "deep"), self);
    g_LeastRoom = INT64_MAX;
    Code main;
    main.PushI(100).Conv(VMT_Int, VMT_Variable).Call(self, 1).Ret();
    EXPECT_EQ(Real(Run(main.Build())), 100.0) << viaLocal;
    EXPECT_GE(g_LeastRoom, kStackMargin) << viaLocal;
  }
  Builtin_Reset();
}

// What a built-in sees as the current arguments (count, then argument0), and a built-in that runs
// a script of three arguments in a run of its own.
std::vector<std::string> g_SeenArgs;
CCode* g_NestedCode = nullptr;
void RecordArgs(RValue& result, void*, void*, int32_t, RValue*) {
  const RValue* a = VM_CurrentArgs();
  g_SeenArgs.push_back(std::to_string(VM_CurrentArgCount()) + ":" + (a ? std::to_string(int(a[0].val)) : "-"));
  RValue_SetUndefined(&result);
}
void RunNested(RValue& result, void*, void*, int32_t, RValue*) {
  RValue args[3];
  for (int i = 0; i < 3; ++i) RValue_SetReal(&args[i], i + 1);
  VMExec(g_NestedCode, nullptr, nullptr, nullptr, nullptr, 3, args);
  RValue_SetUndefined(&result);
}

TEST_P(VMTest, BuiltinsSeeTheRunningFramesArguments) {
  // main(5) records, calls f(7, 8), which records, records again, runs g(1, 2, 3) through a
  // built-in, records: each record sees the arguments of the frame that runs at that moment.
  Builtin_Reset();
  FunctionAdd("record_args", &RecordArgs, 0);
  FunctionAdd("run_nested", &RunNested, 0);
  Code rec;
  rec.Call(0, 0).Popz(VMT_Variable).PushI(0).Conv(VMT_Int, VMT_Variable).Ret();
  const int32_t f = AddScript(rec.Build(), 2, "f");
  Script g(rec.Build(), 3, 4, "g");
  g_NestedCode = &g.code;
  Code main;
  main.Call(0, 0).Popz(VMT_Variable);
  main.PushInt(8).Conv(VMT_Int, VMT_Variable).PushInt(7).Conv(VMT_Int, VMT_Variable).Call(f, 2).Popz(VMT_Variable);
  main.Call(0, 0).Popz(VMT_Variable).Call(1, 0).Popz(VMT_Variable).Call(0, 0).Popz(VMT_Variable);
  main.PushI(0).Conv(VMT_Int, VMT_Variable).Ret();
  g_SeenArgs.clear();
  RValue five;
  RValue_SetReal(&five, 5);
  Script m(main.Build(), 1, 4, "main");
  RValue r;
  RValue_SetUndefined(&r);
  VMExec(&m.code, nullptr, nullptr, &r, nullptr, 1, &five);
  EXPECT_EQ(g_SeenArgs, (std::vector<std::string>{"1:5", "2:7", "1:5", "3:1", "1:5"}));
  // Outside any run there are none.
  EXPECT_EQ(VM_CurrentArgs(), nullptr);
  EXPECT_EQ(VM_CurrentArgCount(), 0);
  Builtin_Reset();
}

void CorruptFrame(RValue& result, void*, void*, int32_t, RValue*) {
  VM_CurrentContext()->frame->magic = 0x12345678;
  RValue_SetUndefined(&result);
}

TEST_P(VMTest, BadFrameMagicStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Builtin_Reset();
  FunctionAdd("corrupt", &CorruptFrame, 0);
  Code s;
  s.Call(0, 0).Ret();
  const int32_t id = AddScript(s.Build(), 0);
  Code main;
  main.Call(id, 0).Ret();
  const auto words = main.Build();
  EXPECT_DEATH(Run(words), "frame corrupt");
  Builtin_Reset();
}

TEST_P(VMTest, BranchLandsAfterAnEightByteOperand) {
  Code c;
  c.Jump(OP_b, "there");
  c.PushD(1.5).Conv(VMT_Double, VMT_Variable).Ret();
  c.PushD(99.0);
  c.Label("there");
  c.PushD(2.5).Conv(VMT_Double, VMT_Variable).Ret();
  EXPECT_EQ(Real(Run(c.Build())), 2.5);
}

// --- With ------------------------------------------------------------------------------------

std::vector<void*> g_Instances;
std::vector<void*> g_Visited;
void GatherStub(int32_t code, void*, std::vector<void*>* out) {
  if (code == 0) *out = g_Instances;
}
void RecordSelf(RValue& result, void* self, void*, int32_t, RValue*) {
  g_Visited.push_back(self);
  RValue_SetUndefined(&result);
}

void* Inst(int i) { return reinterpret_cast<void*>(uintptr_t(0x1000 + 16 * i)); }

std::vector<uint32_t> WithProgram(bool breakOut) {
  Code c;
  c.PushI(0).Jump(OP_pushenv, "end");
  c.Label("body");
  c.Call(0, 0).Popz(VMT_Variable);
  if (breakOut) c.Op(OP_popenv, 0, 0xF).Jump(OP_b, "after");
  c.Label("end");
  c.Jump(OP_popenv, "body");
  c.Label("after");
  c.Call(0, 0).Popz(VMT_Variable);
  c.Exit();
  return c.Build();
}

TEST_P(VMTest, WithVisitsTargetsInItsOrder) {
  Builtin_Reset();
  FunctionAdd("record_self", &RecordSelf, 0);
  VM_Hooks().gatherWithBlock = &GatherStub;
  void* const self = Inst(99);
  struct Case {
    int count;
    bool breakOut;
    std::vector<void*> visits;  // then self after the block
  };
  const Case cases[] = {
      {2, false, {Inst(0), Inst(1)}},
      {5, false, {Inst(4), Inst(3), Inst(2), Inst(1), Inst(0)}},
      {0, false, {}},
      {5, true, {Inst(4)}},
  };
  for (const Case& k : cases) {
    g_Instances.clear();
    for (int i = 0; i < k.count; ++i) g_Instances.push_back(Inst(i));
    g_Visited.clear();
    Script s(WithProgram(k.breakOut));
    RValue result;
    RValue_SetUndefined(&result);
    VMExec(&s.code, self, nullptr, &result, nullptr, 0, nullptr);
    std::vector<void*> want = k.visits;
    want.push_back(self);  // self is back after the block
    EXPECT_EQ(g_Visited, want) << k.count << (k.breakOut ? " with break" : "");
  }
  Builtin_Reset();
}

TEST_P(VMTest, ReturningFromInsideAWithReleasesWhatTheFrameHeld) {
  Builtin_Reset();
  FunctionAdd("record_self", &RecordSelf, 0);
  VM_Hooks().gatherWithBlock = &GatherStub;
  const char* strings[] = {"held"};
  VM_Hooks().strings = strings;
  VM_Hooks().stringCount = 1;
  g_Instances.clear();
  for (int i = 0; i < 5; ++i) g_Instances.push_back(Inst(i));
  const int64_t live = RefString_LiveCount();
  Code s;
  s.PushS(0).PushI(0).Jump(OP_pushenv, "end");
  s.Label("body");
  s.PushI(1).Conv(VMT_Int, VMT_Variable).Ret();
  s.Label("end");
  s.Jump(OP_popenv, "body");
  s.Popz(VMT_String).Exit();
  const int32_t id = AddScript(s.Build(), 0);
  Code main;
  main.Call(id, 0).Ret();
  EXPECT_EQ(Real(Run(main.Build())), 1.0);
  EXPECT_EQ(Real(Run(s.Build())), 1.0);  // and at depth 0
  EXPECT_EQ(RefString_LiveCount(), live);  // the list goes too: the leak checker watches it
  Builtin_Reset();
}

void Double(RValue& result, void*, void*, int32_t argc, RValue* args) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(args) % 8, 0u);
  RValue_SetReal(&result, args[0].val * 2);
}

TEST_P(VMTest, BuiltinsGetAlignedArgumentsWhateverLiesBelow) {
  Builtin_Reset();
  FunctionAdd("double", &Double, 1);
  Code c;
  c.PushI(7);  // a 4-byte value under the argument cell
  c.PushI(21).Conv(VMT_Int, VMT_Variable).Call(0, 1).Ret();
  EXPECT_EQ(Real(Run(c.Build())), 42.0);
  Builtin_Reset();
}

// Records its real argument (-1 for another kind) and, while swapping, points the first script at the other of two codes.
std::vector<double> g_Seen;
ScriptRecord* g_SwapSlot = nullptr;
CCode* g_SwapCodes[2] = {};
bool g_Swapping = false;
void SeeAndSwap(RValue& result, void*, void*, int32_t, RValue* args) {
  g_Seen.push_back(RValue_GetKind(&args[0]) == VALUE_REAL ? args[0].val : -1);
  if (g_Swapping) {
    g_SwapSlot->code = g_SwapSlot->code == g_SwapCodes[0] ? g_SwapCodes[1] : g_SwapCodes[0];
    Script_TableChanged();
  }
  RValue_SetUndefined(&result);
}

TEST_P(VMTest, ACallSiteReachesTheScriptNowListed) {
  // One site f(argument0 - 1), three times round a loop: a built-in replacing f's code during
  // the run after every call, then f replaced between runs with no word to the VM.
  Builtin_Reset();
  FunctionAdd("see_and_swap", &SeeAndSwap, 1);
  Code a, b;
  a.PushVar(VMI_Argument, kArg0).PushI(100).Bin(OP_add, VMT_Int, VMT_Variable).Ret();
  b.PushVar(VMI_Argument, kArg0).PushI(200).Bin(OP_add, VMT_Int, VMT_Variable).Ret();
  const int32_t f = AddScript(a.Build(), 1, "a");
  AddScript(b.Build(), 1, "b");
  g_SwapSlot = &scripts_[0];
  g_SwapCodes[0] = scripts_[0].code;
  g_SwapCodes[1] = scripts_[1].code;
  Code m;
  m.PushI(0).Conv(VMT_Int, VMT_Variable).PopVar(VMI_Local, kI);
  m.Label("top");
  m.PushVar(VMI_Argument, kArg0).PushI(1).Bin(OP_sub, VMT_Int, VMT_Variable).Call(f, 1);
  m.Call(0, 1).Popz(VMT_Variable);
  m.PushVar(VMI_Local, kI).PushI(1).Bin(OP_add, VMT_Int, VMT_Variable).PopVar(VMI_Local, kI);
  m.PushVar(VMI_Local, kI).PushI(3).Set(1, VMT_Int, VMT_Variable).Jump(OP_bt, "top");
  m.PushI(0).Conv(VMT_Int, VMT_Variable).Ret();
  Script main(m.Build(), 1);
  const auto run = [&](bool swapping) {
    g_Seen.clear();
    g_Swapping = swapping;
    RValue arg, result;
    RValue_SetReal(&arg, 10);
    RValue_SetUndefined(&result);
    VMExec(&main.code, nullptr, nullptr, &result, nullptr, 1, &arg);
    return g_Seen;
  };
  EXPECT_EQ(run(true), (std::vector<double>{109, 209, 109}));
  EXPECT_EQ(run(true), (std::vector<double>{209, 109, 209}));
  EXPECT_EQ(run(false), (std::vector<double>{109, 109, 109}));
  scripts_[0].code = g_SwapCodes[1];
  EXPECT_EQ(run(false), (std::vector<double>{209, 209, 209}));
  scripts_[0].code = nullptr;  // not a bytecode script any more: the call gives undefined
  EXPECT_EQ(run(false), (std::vector<double>{-1, -1, -1}));
  Builtin_Reset();
}

int32_t g_ExtensionIndex = -1;
bool ExtensionCall(void*, void*, int32_t index, int32_t argc, RValue* args, RValue* result) {
  g_ExtensionIndex = index;
  RValue_SetReal(result, argc);
  return true;
}

TEST_P(VMTest, ExtensionCallsGetTheirTableIndex) {
  VM_Hooks().extensionCount = 10;
  VM_Hooks().extensionCall = &ExtensionCall;
  g_ExtensionIndex = -1;
  Code c;
  c.PushI(1).Conv(VMT_Int, VMT_Variable).Call(kExtensionFunctionBase + 3, 1).Ret();
  EXPECT_EQ(Real(Run(c.Build())), 1.0);
  EXPECT_EQ(g_ExtensionIndex, 3);
  // The first extension function sits at the base itself, not among the scripts.
  Code z;
  z.Call(kExtensionFunctionBase, 0).Ret();
  EXPECT_EQ(Real(Run(z.Build())), 0.0);
  EXPECT_EQ(g_ExtensionIndex, 0);
  // Past the table: nothing is called, the result is undefined.
  g_ExtensionIndex = -1;
  Code d;
  d.Call(kExtensionFunctionBase + 10, 0).Ret();
  RValue r = Run(d.Build());
  EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
  EXPECT_EQ(g_ExtensionIndex, -1);
}

// --- Errors and bad code ---------------------------------------------------------------------

TEST_P(VMTest, CallOfAMissingScriptIsAVMError) {
  Code main;
  main.Call(100000 + 42, 0).Ret();
  try {
    Run(main.Build());
    FAIL();
  } catch (const VMTestError& e) {
    EXPECT_STREQ(e.what(), "call to non-existent script\n");
  }
}

TEST_P(VMTest, BadCodeIsRefusedBeforeItRuns) {
  struct Bad {
    const char* what;
    std::vector<uint32_t> words;
    const char* message;
  };
  const uint32_t pushD = Instr_Make(OP_push, VMT_Double, 0, 0);
  const Bad cases[] = {
      {"operand past the end", {pushD, 0}, "runs past the end"},
      {"branch into an operand", {Instr_Make(OP_b, 0, 0, 2), pushD, 0, 0}, "no instruction start"},
      {"branch past the end", {Instr_Make(OP_b, 0, 0, 5)}, "no instruction start"},
      {"with target inside an operand", {Instr_Make(OP_pushi, VMT_Int, 0, 0), Instr_Make(OP_pushenv, 0, 0, 2), pushD, 0, 0}, "no instruction start"},
      {"pop from an empty stack", {Instr_Make(OP_popz, VMT_Variable, 0, 0)}, "does not hold"},
      {"double popped as a cell", {pushD, 0, 0, Instr_Make(OP_popz, VMT_Variable, 0, 0)}, "does not hold"},
      {"paths disagree", {Instr_Make(OP_pushi, VMT_Int, 0, 1), Instr_Make(OP_bt, 0, 0, 2), Instr_Make(OP_pushi, VMT_Int, 0, 1)}, "different stack"},
      {"popenv without with", {Instr_Make(OP_popenv, 0, 0, 0)}, "without a with frame"},
      // pushv and popv of a variable take the word after as its reference, even at the end.
      {"pushv of a variable at the end", {Instr_Make(OP_pushv, VMT_Variable, 0, uint16_t(VMI_Local))}, "no reference word"},
      {"popv of a variable at the end", {Instr_Make(OP_pushi, VMT_Int, 0, 1), Instr_Make(OP_popv, VMT_Variable, VMT_Int, uint16_t(VMI_Local))}, "no reference word"},
  };
  for (const Bad& b : cases) {
    try {
      Run(b.words);
      ADD_FAILURE() << b.what << ": ran";
    } catch (const VMTestError& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << b.what << ": " << e.what();
    }
  }
}

// A compiled game's locals sit thousands of names into its name table: each call still gets
// cells of its own (recursion), fresh ones (its frame's hold nothing of the last call), and an
// error in a callee names the local and releases what the callers' locals hold.
TEST_P(VMTest, LocalsFarIntoTheNameTableAcrossCallsRecursionAndErrors) {
  VariableNames_Resize(0);
  for (int k = 0; k < 10000; ++k) Variable_GetOrAddSlot(("name" + std::to_string(k)).c_str());
  const int32_t kA = 104990, kB = 105000, kC = 109999;
  ASSERT_STREQ(Variable_GetName(kC), "name9999");
  // sum(n): a = n; if (a == 0) return 0; b = sum(a - 1); return a + b
  Code sum;
  sum.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kA);
  sum.PushLocal(kA).PushI(0).Set(3, VMT_Int, VMT_Variable).Jump(OP_bf, "rec");
  sum.PushI(0).Conv(VMT_Int, VMT_Variable).Ret();
  sum.Label("rec");
  sum.PushLocal(kA).PushI(1).Bin(OP_sub, VMT_Int, VMT_Variable).Call(100000, 1).PopVar(VMI_Local, kB);
  sum.PushLocal(kA).PushLocal(kB).Bin(OP_add, VMT_Variable, VMT_Variable).Ret();
  ASSERT_EQ(AddScript(sum.Build(), 1, "sum"), 100000);
  // check(x): if (x != 0) c = x * 2; return c
  Code check;
  check.PushVar(VMI_Argument, kArg0).PushI(0).Set(3, VMT_Int, VMT_Variable).Jump(OP_bt, "read");
  check.PushVar(VMI_Argument, kArg0).PushI(2).Bin(OP_mul, VMT_Int, VMT_Variable).PopVar(VMI_Local, kC);
  check.Label("read");
  check.PushLocal(kC).Ret();
  const int32_t checkId = AddScript(check.Build(), 1, "check");
  // The same code without a locals object: the store goes nowhere, the read finds nothing.
  const int32_t bare = AddScript(check.Build(), 1, "bare");
  owned_.back()->code.flags |= kCodeNoLocals;

  // c = 7; b = sum(40); return c + b + check(3)
  Code main;
  main.PushI(7).Conv(VMT_Int, VMT_Variable).PopVar(VMI_Local, kC);
  main.PushI(40).Conv(VMT_Int, VMT_Variable).Call(100000, 1).PopVar(VMI_Local, kB);
  main.PushLocal(kC).PushLocal(kB).Bin(OP_add, VMT_Variable, VMT_Variable);
  main.PushI(3).Conv(VMT_Int, VMT_Variable).Call(checkId, 1).Bin(OP_add, VMT_Variable, VMT_Variable).Ret();
  EXPECT_EQ(Real(Run(main.Build())), 7 + 820 + 6);

  const char* strings[] = {"held"};
  VM_Hooks().strings = strings;
  VM_Hooks().stringCount = 1;
  const int64_t live = RefString_LiveCount();
  const struct {
    int32_t callee;
    const char* error;
  } failing[] = {{checkId, "local variable name9999(109999) not set before reading it."},
                 {bare, "local variable name9999(109999) not set before reading it."}};
  for (const auto& f : failing) {
    // c = "held"; check(3); return check(0): the second call's cells are its frame's anew (bare
    // fails at the first).
    Code fails;
    fails.PushS(0).Conv(VMT_String, VMT_Variable).PopVar(VMI_Local, kC);
    fails.PushI(3).Conv(VMT_Int, VMT_Variable).Call(f.callee, 1).Popz(VMT_Variable);
    fails.PushI(0).Conv(VMT_Int, VMT_Variable).Call(f.callee, 1).Ret();
    try {
      RValue r = Run(fails.Build());
      RValue_Free(&r);
      ADD_FAILURE() << "no error";
    } catch (const VMTestError& e) {
      EXPECT_STREQ(e.what(), f.error);
    }
    EXPECT_EQ(RefString_LiveCount(), live) << "the callers' locals were released";
  }
  Code again;
  again.PushI(5).Conv(VMT_Int, VMT_Variable).Call(100000, 1).Ret();
  EXPECT_EQ(Real(Run(again.Build())), 15.0);

  // Deep enough for the stack to move many times under the callers' locals (kept in their
  // frames), and as deep as a recursion without locals may go: those do not count against the
  // stack's limit.
  for (const int32_t n : {5000, 50000}) {
    Code deep;
    deep.PushInt(n).Conv(VMT_Int, VMT_Variable).Call(100000, 1).Ret();
    EXPECT_EQ(Real(Run(deep.Build())), double(n) * (n + 1) / 2) << n;
  }
  VariableNames_Free();
}

TEST(VMShared, TwoRecordsOverTheSameBytesShareOneHandlerArray) {
  Code c;
  c.PushI(1).Popz(VMT_Int).Exit();
  const auto words = c.Build();
  VMBuffer a, b;
  a.code = b.code = reinterpret_cast<const uint8_t*>(words.data());
  a.length = b.length = int32_t(words.size() * 4);
  ASSERT_TRUE(VM_Predecode(&a));
  ASSERT_TRUE(VM_Predecode(&b));
  EXPECT_EQ(a.handlers, b.handlers);
  EXPECT_EQ(a.indexMap, b.indexMap);
  VM_ReleaseBuffer(&a);
  EXPECT_NE(b.handlers, nullptr);
  VM_ReleaseBuffer(&b);
  // The cache entry went with the last user: a new buffer over the same address decodes afresh.
  VMBuffer d;
  d.code = reinterpret_cast<const uint8_t*>(words.data());
  d.length = 4;
  ASSERT_TRUE(VM_Predecode(&d));
  EXPECT_EQ(d.length, 4);
  VM_ReleaseBuffer(&d);
}

INSTANTIATE_TEST_SUITE_P(Loops, VMTest, ::testing::ValuesIn(kLoopModes), ModeName);

}  // namespace
}  // namespace vmtest
