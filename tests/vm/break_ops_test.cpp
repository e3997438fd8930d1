// The break instruction's sub-operations, breakpoints hit by running code, and the call-stack
// texts, in all four loop modes.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "vm/arrays.h"
#include "vm/breakpoints.h"
#include "vm/callstack.h"
#include "vm/predecode_internal.h"
#include "script_env.h"

namespace vmtest {
namespace {

int g_Counter = 0;
std::string g_Stack;
// What a crash report read in capture_stack: the stack, the failing function, whether it was whole.
std::string g_CrashStack, g_CrashFunction;
bool g_CrashWhole = false;
bool ReadCrash(std::string* stack, std::string* function) {
  char text[4096], name[256];
  const bool whole = VM_ReadCrashCallstack(text, sizeof text, name, sizeof name);
  *stack = text;
  *function = name;
  return whole;
}
void Count(RValue& result, void*, void*, int32_t, RValue*) {
  ++g_Counter;
  RValue_SetUndefined(&result);
}
void CaptureStack(RValue& result, void*, void*, int32_t, RValue*) {
  char* t = VM_BuildCallstackText();
  g_Stack = t;
  StrFree(t);
  g_CrashWhole = ReadCrash(&g_CrashStack, &g_CrashFunction);
  RValue_SetUndefined(&result);
}
double g_ConditionValue = 0;
double Condition(const uint8_t*, uint32_t) { return g_ConditionValue; }

class BreakOpsTest : public ScriptEnv, public ::testing::WithParamInterface<LoopMode> {
 protected:
  void SetUp() override {
    ScriptEnv::SetUp();
    FunctionAdd("count", &Count, 0);
    FunctionAdd("capture_stack", &CaptureStack, 0);
    FunctionAdd("debug_get_callstack", &F_DebugGetCallstack, -1);
    VM_Hooks().debuggerConnected = GetParam().decoding;
    Debugger_ResetBreakpoints();
    Debugger_Hooks() = DebuggerHooks{};
    g_Counter = 0;
  }
  void TearDown() override {
    Debugger_ResetBreakpoints();
    Debugger_Hooks() = DebuggerHooks{};
    ScriptEnv::TearDown();
  }
  // The message of the script exception a run raises, or "" when it runs through.
  std::string RunError(const std::string& text) {
    try {
      RValue r = Run(text);
      RValue_Free(&r);
    } catch (const RKLCLException& e) {
      const RValue* m = e.Value()->obj->FindVarByName("message");
      return m ? RValue_GetStringText(m) : "<no message>";
    }
    return "";
  }
  const RValue& Global(const char* name) {
    const RValue* c = Global_Object()->FindVarByName(name);
    static RValue missing{{0}, 0, VALUE_UNSET};
    return c ? *c : missing;
  }
  void SetGlobal(const char* name, RValue v) { Global_Object()->AddValue(name, &v, 0); }
};

TEST_P(BreakOpsTest, ChkIndex) {
  EXPECT_EQ(RunError("push.i 31999\nbreak.e chkindex\npopz.i\nexit"), "");
  EXPECT_EQ(RunError("push.i 32000\nbreak.e chkindex\npopz.i\nexit"), "Array index must be < 32000");
  EXPECT_EQ(RunError("push.i -1\nbreak.e chkindex\npopz.i\nexit"), "Array index must be positive");
}

TEST_P(BreakOpsTest, PushAcGrowsAndPopAfWritesIntoTheNewArray) {
  RValue arr;
  RValue_SetUndefined(&arr);
  Array_MakeEmpty(&arr);
  for (int i = 0; i < 2; ++i) {
    RValue one = Num(1);
    Array_SetElement(&arr, &one, nullptr, i);
  }
  SetGlobal("arr", arr);
  RValue_Free(&arr);
  EXPECT_EQ(RunError(R"(
      push.i 10
      conv.i.v
      push.v global.arr
      push.i 5
      break.e pushac
      push.i 0
      break.e popaf
      exit
  )"), "");
  EXPECT_EQ(Text(Global("arr")), "[ 1,1,0,0,0,[ 10 ] ]");
}

TEST_P(BreakOpsTest, ArrayWriteErrors) {
  SetGlobal("z", Num(0));
  EXPECT_EQ(RunError("push.v global.z\npush.i 1\nbreak.e pushac\npopz.v\nexit"), "variable is not an array");
  EXPECT_EQ(RunError("push.i 1\nconv.i.v\npush.v global.z\npush.i 0\nbreak.e popaf\nexit"), "Array setup incorrect");
  EXPECT_EQ(RunError("break.e 0x1234\nexit"), "Unhandled break instruction 00001234");
  // A pointer cell that is no element reference made by the VM is never written through.
  static RValue elsewhere = Num(5);
  SetGlobal("p", KindV(VALUE_PTR, int64_t(reinterpret_cast<intptr_t>(&elsewhere))));
  EXPECT_EQ(RunError("push.i 1\nconv.i.v\npush.v global.p\npush.i 0\nbreak.e popaf\nexit"), "Array setup incorrect");
  EXPECT_EQ(RunError("push.v global.p\npush.i 0\nbreak.e pushac\npopz.v\nexit"), "Array setup incorrect");
  EXPECT_EQ(elsewhere.val, 5);
}

TEST_P(BreakOpsTest, StaticsAreMadeOnDemandAndMarked) {
  EXPECT_EQ(RunError(R"(
      break.e isstaticok
      conv.b.v
      pop.v.v global.before
      break.e setstatic
      break.e isstaticok
      conv.b.v
      pop.v.v global.after
      exit
  )"), "");
  EXPECT_EQ(Text(Global("before")), "0");
  EXPECT_EQ(Text(Global("after")), "1");
}

TEST_P(BreakOpsTest, IsNullish) {
  SetGlobal("u", KindV(VALUE_UNDEFINED));
  SetGlobal("p", KindV(VALUE_PTR, 0));
  SetGlobal("z", Num(0));
  SetGlobal("n", KindV(VALUE_NULL));
  EXPECT_EQ(RunError(R"(
      push.v global.u
      break.e isnullish
      conv.b.v
      pop.v.v global.ru
      popz.v
      push.v global.p
      break.e isnullish
      conv.b.v
      pop.v.v global.rp
      popz.v
      push.v global.z
      break.e isnullish
      conv.b.v
      pop.v.v global.rz
      popz.v
      push.v global.n
      break.e isnullish
      conv.b.v
      pop.v.v global.rn
      popz.v
      exit
  )"), "");
  EXPECT_EQ(Text(Global("ru")), "1");
  EXPECT_EQ(Text(Global("rp")), "1");
  EXPECT_EQ(Text(Global("rz")), "0");
  EXPECT_EQ(Text(Global("rn")), "0");
}

TEST_P(BreakOpsTest, PushRefBuildsTheReferenceType) {
  EXPECT_EQ(RunError(R"(
      break.i pushref, =0x0E000007
      pop.v.v global.inst
      break.i pushref, =0x05000005
      pop.v.v global.fn
      exit
  )"), "");
  const RValue& inst = Global("inst");
  EXPECT_EQ(RValue_GetKind(&inst), VALUE_REF);
  EXPECT_EQ(uint64_t(inst.v64), (uint64_t(0x4000001) << 32) | 7u);
  EXPECT_EQ(uint64_t(Global("fn").v64), (uint64_t(0x1000005) << 32) | 5u);
}

TEST_P(BreakOpsTest, ABreakpointRunsTheCoveredInstructionOnceAndComesBack) {
  Script s(Asm("call.i count, 0\npopz.v\ncall.i count, 0\npopz.v\nexit"), 0, 4, "main");
  auto* second = const_cast<uint32_t*>(&s.words[3]);  // the second call
  const uint32_t original = *second;
  ASSERT_GE(Debugger_SetBreakpoint(second, nullptr, 0), 0);
  Debugger_InsertBreakpoints();
  ASSERT_EQ(*second, kBreakWord);
  VMExec(&s.code, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(g_Counter, 2);
  EXPECT_EQ(*second, kBreakWord) << "the break word is back after the instruction";
  EXPECT_TRUE(Debugger_Hooks().stopped);
  // A condition of 0.5 does not stop, yet the instruction runs.
  Debugger_RemoveBreakpoints();
  Debugger_ResetBreakpoints();
  const uint8_t cond[1] = {1};
  Debugger_SetBreakpoint(second, cond, 1);
  Debugger_InsertBreakpoints();
  Debugger_Hooks() = DebuggerHooks{};
  Debugger_Hooks().evaluateCondition = &Condition;
  g_ConditionValue = 0.5;
  g_Counter = 0;
  VMExec(&s.code, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(g_Counter, 2);
  EXPECT_FALSE(Debugger_Hooks().stopped);
  g_ConditionValue = 0.75;
  VMExec(&s.code, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_TRUE(Debugger_Hooks().stopped);
  Debugger_RemoveBreakpoints();
  EXPECT_EQ(*second, original);
}

// Break words of the breakpoint sub-operation that no breakpoint covers stop, then the code goes
// on after them (hostile code must not make the break run itself again without end).
TEST_P(BreakOpsTest, AnUncoveredBreakWordStopsAndRunsOn) {
  for (const uint32_t word : {kBreakpointWord, kSingleStepWord, 0xFFBF0000u}) {
    std::vector<uint32_t> words = Asm("call.i count, 0\npopz.v\nexit");
    words.insert(words.begin(), word);
    Script s(words, 0, 4, "main");
    Debugger_Hooks() = DebuggerHooks{};
    g_Counter = 0;
    VMExec(&s.code, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(g_Counter, 1) << std::hex << word;
    EXPECT_TRUE(Debugger_Hooks().stopped) << std::hex << word;
  }
}

TEST_P(BreakOpsTest, BreakpointsAnywhereInALoopAreHitEveryTimeRound) {
  // i = 0; while (i < 5) { t = t + 2; s = s + i % 3; i = i + 1 } return s: the compare and
  // branch, the operators and their stores run as fused steps, yet a breakpoint on any
  // instruction of the loop (the first of a fused group or one inside it) is met on every pass (a
  // condition of 0.5 counts the visits without stopping), and the loop still ends with
  // s = 0 + 1 + 2 + 0 + 1.
  constexpr int32_t kI = 100000, kS = 100001, kT = 100002;
  Code c;
  c.PushI(0).PopVar(VMI_Local, kI, VMT_Int).PushI(0).PopVar(VMI_Local, kS, VMT_Int);
  c.PushI(0).PopVar(VMI_Local, kT, VMT_Int);
  c.Label("top");
  const size_t compare = c.Size();
  c.PushLocal(kI).PushI(5).Set(1, VMT_Int, VMT_Variable).Jump(OP_bf, "end");
  const size_t body = c.Size();
  c.PushLocal(kT).PushI(2).Bin(OP_add, VMT_Int, VMT_Variable).PopVar(VMI_Local, kT);
  c.PushLocal(kS).PushLocal(kI).PushI(3).Bin(OP_mod, VMT_Int, VMT_Variable).Bin(OP_add, VMT_Variable, VMT_Variable);
  c.PopVar(VMI_Local, kS);
  c.PushLocal(kI).PushI(1).Bin(OP_add, VMT_Int, VMT_Variable).PopVar(VMI_Local, kI);
  c.Jump(OP_b, "top");
  const size_t end = c.Size();
  c.Label("end").PushLocal(kS).Ret();
  static int visits;
  Debugger_Hooks().evaluateCondition = [](const uint8_t*, uint32_t) {
    ++visits;
    return 0.5;
  };
  const uint8_t cond[1] = {1};
  const std::vector<uint32_t> words = c.Build();
  for (size_t at = compare; at < end; at += Instr_Length(words[at]) / 4) {
    Script s(words, 0, 4, "main");
    for (int run = 0; run < 2; ++run) {  // the first run verifies, the second runs the fused steps
      visits = 0;
      Debugger_SetBreakpoint(&s.words[at], cond, 1);
      Debugger_InsertBreakpoints();
      RValue r;
      RValue_SetUndefined(&r);
      VMExec(&s.code, nullptr, nullptr, &r, nullptr, 0, nullptr);
      Debugger_RemoveBreakpoints();
      Debugger_ClearBreakpoint(&s.words[at]);
      EXPECT_EQ(visits, at < body ? 6 : 5) << "breakpoint at word " << at << ", run " << run;
      EXPECT_EQ(r.val, 4.0);
    }
  }
}

TEST_P(BreakOpsTest, BreakpointsOnARecursiveCallAndReturnAreHitEveryTime) {
  // fib(6): the call of fib(n - 1) runs straight on from its argument's operator, "return n" from
  // its push, "return a + b" from its add, and "n < 2" with its branch is one step; a breakpoint on
  // the compare (25 calls), on the operator, the call, the add or the last return (12 internal
  // calls) or on the leaf's return (13 leaves) is still met on every visit.
  const std::string self = "call.i " + std::to_string(kScriptFunctionBase + int32_t(scripts_.size())) + ", 1\n";
  AddScript("push.v argument.argument0\npush.i 2\nset.lt.i.v\nbf rec\npush.v argument.argument0\nret.v\n"
            "rec:\npush.v argument.argument0\npush.i 1\nsub.i.v\n" + self +
                "push.v argument.argument0\npush.i 2\nsub.i.v\n" + self + "add.v.v\nret.v\n",
            "fib", 1);
  std::vector<uint32_t>& words = owned_.back()->words;
  // The first compare, ret, sub and call words (no operand word of this code looks like one).
  auto first = [&](uint8_t op) {
    size_t at = 0;
    while (Instr_Opcode(words[at]) != op) ++at;
    return at;
  };
  const size_t compare = first(OP_set), leafRet = first(OP_ret), firstSub = first(OP_sub), firstCall = first(OP_call);
  const size_t add = first(OP_add), lastRet = words.size() - 1;
  ASSERT_EQ(Instr_Opcode(words[lastRet]), OP_ret);
  static int visits;
  Debugger_Hooks().evaluateCondition = [](const uint8_t*, uint32_t) {
    ++visits;
    return 0.5;
  };
  const uint8_t cond[1] = {1};
  for (const size_t at : {compare, firstSub, firstCall, leafRet, add, lastRet}) {
    for (int run = 0; run < 2; ++run) {  // the first run verifies, the second runs the fused steps
      visits = 0;
      Debugger_SetBreakpoint(&words[at], cond, 1);
      Debugger_InsertBreakpoints();
      RValue r = Run("push.i 6\nconv.i.v\ncall.i fib, 1\nret.v");
      Debugger_RemoveBreakpoints();
      Debugger_ClearBreakpoint(&words[at]);
      EXPECT_EQ(visits, at == compare ? 25 : at == leafRet ? 13 : 12) << "breakpoint at word " << at << ", run " << run;
      EXPECT_EQ(r.val, 8.0);
      RValue_Free(&r);
    }
  }
}

// The debugger's view of code that runs as translated (and fused) steps: a breakpoint set from
// the pump while the loop runs at full speed (on an operator's store, inside a fused group) stops
// at that word and line; a watch evaluated there (a nested run) changes nothing; a debugger's step
// into from there stops at the first instruction of each next line, as the bytecode has them.
CCode* g_WatchCode = nullptr;
struct StepStop {
  int32_t offset, line;
};
std::vector<StepStop> g_StepStops;
uint32_t* g_StepBreakWord = nullptr;
bool g_StepDecoding = false;
double g_WatchValue = 0;

TEST_P(BreakOpsTest, SteppingThroughTranslatedStepsSeesTheBytecodesOffsetsAndLines) {
  AddScript(R"(
      .line 0
      push.i 0
      pop.v.i local.i
      push.i 0
      pop.v.i local.s
      .line 2
    top:
      push.v local.i
      push.i 5000
      set.lt.i.v
      bf end
      .line 4
      push.v local.s
      push.d 1.5
      conv.d.v
      add.v.v
      pop.v.v local.s
      .line 6
      push.v local.i
      push.i 1
      add.i.v
      pop.v.v local.i
      b top
      .line 8
    end:
      push.v local.s
      ret.v
  )", "loop");
  std::vector<uint32_t>& words = owned_.back()->words;
  // Byte offsets of the instructions, in order.
  std::vector<int32_t> at;
  for (size_t k = 0; k < words.size(); k += Instr_Length(words[k]) / 4) at.push_back(int32_t(4 * k));
  ASSERT_EQ(at.size(), 20u);
  const int32_t line2 = at[4], line3 = at[8], store = at[12], line4 = at[13];
  ASSERT_EQ(Instr_Opcode(words[size_t(store / 4)]), OP_pop);
  Script watch(Asm("push.i 7\nconv.i.v\npush.i 5\nconv.i.v\nadd.v.v\nret.v"), 0, 4, "watch");
  g_WatchCode = &watch.code;
  g_StepStops.clear();
  g_StepBreakWord = &words[size_t(store / 4)];
  g_StepDecoding = GetParam().decoding;
  g_WatchValue = 0;
  Debugger_Hooks().connected = true;
  // The first pump (the 4,096th pass) sets the breakpoint; the loop runs translated until then.
  Debugger_Hooks().service = [] {
    if (g_StepBreakWord == nullptr) return;
    Debugger_SetBreakpoint(g_StepBreakWord, nullptr, 0);
    Debugger_InsertBreakpoints();
  };
  Debugger_Hooks().breakLoop = [] {
    const DebugPosition now = Debugger_CurrentPosition();
    g_StepStops.push_back({VM_CurrentContext()->instrOffset, now.line});
    if (g_StepStops.size() == 1) {
      Debugger_ClearBreakpoint(g_StepBreakWord);
      g_StepBreakWord = nullptr;
      RValue v;
      RValue_SetUndefined(&v);
      VMExec(g_WatchCode, nullptr, nullptr, &v, nullptr, 0, nullptr);
      g_WatchValue = v.val;
    }
    Debugger_SetStep(g_StepDecoding && g_StepStops.size() < 4 ? 0 : -1, now);
  };
  RValue r = Run("call.i loop, 0\nret.v");
  Debugger_SetStepKind(-1);
  EXPECT_EQ(r.val, 7500.0);
  EXPECT_EQ(g_WatchValue, 12.0);
  std::vector<StepStop> want{{store, 3}};
  if (GetParam().decoding) want.insert(want.end(), {{line4, 4}, {line2, 2}, {line3, 3}});
  ASSERT_EQ(g_StepStops.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(g_StepStops[k].offset, want[k].offset) << "stop " << k;
    EXPECT_EQ(g_StepStops[k].line, want[k].line) << "stop " << k;
  }
}

TEST_P(BreakOpsTest, CallStackTexts) {
  char* outside = VM_BuildCallstackText();
  EXPECT_STREQ(outside, "allocated_outside_vm:-1");
  StrFree(outside);
  // scr (line 2 at its call) called from an event without a line table.
  AddScript(R"(
      .line 0
      push.i 1
      conv.i.v
      call.i debug_get_callstack, 1
      pop.v.v global.one
      .line 2
      call.i debug_get_callstack, 0
      pop.v.v global.all
      push.i -1
      conv.i.v
      call.i debug_get_callstack, 1
      pop.v.v global.none
      call.i capture_stack, 0
      popz.v
      exit
  )", "scr");
  RValue r = Run("call.i scr, 0\npopz.v\nexit");
  RValue_Free(&r);
  EXPECT_EQ(Text(Global("one")), "[ \"scr:1\",0 ]");
  EXPECT_EQ(Text(Global("all")), "[ \"scr:2\",\"main\",0 ]");
  EXPECT_EQ(Text(Global("none")), "[  ]");
  EXPECT_EQ(g_Stack, "scr:2\nmain:-1\n");
  // The crash report's reader gives debug_get_callstack's texts and names the running script.
  EXPECT_TRUE(g_CrashWhole);
  EXPECT_EQ(g_CrashStack, "scr:2\nmain\n");
  EXPECT_EQ(g_CrashFunction, "scr");
  std::string stack = "x", function = "x";
  EXPECT_TRUE(ReadCrash(&stack, &function));  // no script runs: nothing to name
  EXPECT_EQ(stack, "");
  EXPECT_EQ(function, "");
}

// A crash report caught while the stack is half-changed, or damaged, refuses it instead of reading
// a part of it or following a pointer out of the stack block. Each change is made to the live
// stack of scr (called from main) inside a built-in, read, and undone.
std::vector<std::string> g_Refused;
void ReadTornStacks(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetUndefined(&result);
  VMExecContext* ctx = VM_CurrentContext();
  VMFrame* f = ctx->frame;
  std::string stack, function;
  auto check = [&](const char* what, auto&& change, auto&& undo) {
    change();
    const bool whole = ReadCrash(&stack, &function);
    undo();
    if (whole) g_Refused.push_back(std::string(what) + " was read as " + stack);
  };
  check("a frame the depth does not count yet", [&] { ++ctx->depth; }, [&] { --ctx->depth; });
  check("a depth dropped before its frame", [&] { --ctx->depth; }, [&] { ++ctx->depth; });
  check("a negative depth", [&] { ctx->depth = -1; }, [&] { ctx->depth = 1; });
  check("a frame without its mark", [&] { f->magic = 0; }, [&] { f->magic = kFrameMagic; });
  check("no frame", [&] { ctx->frame = nullptr; }, [&] { ctx->frame = f; });
  VMFrame* outside = reinterpret_cast<VMFrame*>(ctx->stack - 4096);
  check("a frame below the block", [&] { ctx->frame = outside; }, [&] { ctx->frame = f; });
  VMFrame* above = reinterpret_cast<VMFrame*>(ctx->stack + ctx->stackSize);
  check("a frame above the block", [&] { ctx->frame = above; }, [&] { ctx->frame = f; });
  VMFrame* crooked = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(f) + 4);
  check("a frame off its alignment", [&] { ctx->frame = crooked; }, [&] { ctx->frame = f; });
  const int32_t size = ctx->stackSize;
  check("an empty block", [&] { ctx->stackSize = 0; }, [&] { ctx->stackSize = size; });
  const int32_t off = f->savedFrameOff;
  check("a caller below its callee", [&] { f->savedFrameOff = -int32_t(sizeof(VMFrame)); },
        [&] { f->savedFrameOff = off; });
  check("a script frame without a caller", [&] { f->savedFrameOff = 0; }, [&] { f->savedFrameOff = off; });
  VMBuffer* buffer = ctx->codeBuffer;
  check("a code without its buffer", [&] { ctx->codeBuffer = nullptr; }, [&] { ctx->codeBuffer = buffer; });
  CCode* code = ctx->code;
  check("a run without code yet", [&] { ctx->code = nullptr; }, [&] { ctx->code = code; });
  if (!ReadCrash(&stack, &function)) g_Refused.push_back("the stack put back was refused");
}

TEST_P(BreakOpsTest, CrashReadsRefuseHalfChangedStacks) {
  FunctionAdd("read_torn_stacks", &ReadTornStacks, 0);
  g_Refused.clear();
  AddScript("call.i read_torn_stacks, 0\npopz.v\nexit\n", "scr");
  RValue r = Run("call.i scr, 0\npopz.v\nexit");
  RValue_Free(&r);
  EXPECT_EQ(g_Refused, std::vector<std::string>{});
}

// A signal at any moment of a run of calls (a timer's, many times over) reads the call stack
// whole or refuses it: never a stack missing a caller, never a fault.
constexpr int kSamples = 1500;

struct CrashSample {
  bool whole;
  char stack[512];
  char function[64];
};
CrashSample g_Samples[kSamples];
volatile sig_atomic_t g_SampleCount = 0;
void TakeSample(int) {
  const int i = g_SampleCount;
  if (i >= kSamples) return;
  CrashSample& s = g_Samples[i];
  s.whole = VM_ReadCrashCallstack(s.stack, sizeof s.stack, s.function, sizeof s.function);
  g_SampleCount = i + 1;
}

TEST_P(BreakOpsTest, CrashReadsDuringCallsAreWholeOrRefused) {
  // main calls a, which calls b 200 times, which calls c twice.
  AddScript(".line 0\npush.i 1\npopz.i\nexit\n", "c");
  AddScript(".line 0\ncall.i c, 0\npopz.v\n.line 2\ncall.i c, 0\npopz.v\nexit\n", "b");
  AddScript(R"(
        .line 0
        push.i 0
        conv.i.v
        pop.v.v local.i
    loop:
        push.v local.i
        push.i 200
        set.ge.i.v
        bt end
        .line 2
        call.i b, 0
        popz.v
        push.v local.i
        push.i 1
        add.i.v
        pop.v.v local.i
        b loop
    end:
        exit
  )", "a");
  struct sigaction sa{}, old{};
  sa.sa_handler = TakeSample;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGPROF, &sa, &old), 0);
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = SIGPROF;
  ev._sigev_un._tid = int(::gettid());
  timer_t timer;
  ASSERT_EQ(::timer_create(CLOCK_MONOTONIC, &ev, &timer), 0);
  g_SampleCount = 0;
  const itimerspec every{{0, 20000}, {0, 20000}};  // 20 microseconds
  ::timer_settime(timer, 0, &every, nullptr);
  for (int run = 0; run < 2000 && g_SampleCount < kSamples; ++run) {
    RValue r = Run("call.i a, 0\npopz.v\nexit");
    RValue_Free(&r);
  }
  ::timer_delete(timer);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPROF, &ignore, nullptr);  // a signal still on its way finds nothing to do
  // The stacks a run can have, by names; main has no line table, every other line is at 1 or 2.
  const std::vector<std::string> stacks = {"", "main", "a main", "b a main", "c b a main"};
  const std::vector<std::string> functions = {"", "main", "a", "b", "c"};
  int whole = 0, inside = 0;
  for (int i = 0; i < g_SampleCount; ++i) {
    const CrashSample& s = g_Samples[i];
    if (!s.whole) continue;
    ++whole;
    std::string names;
    bool lines = true;
    std::istringstream in(s.stack);
    for (std::string line; std::getline(in, line);) {
      const std::string name = line.substr(0, line.find(':'));
      const std::string at = line.substr(name.size());
      lines = lines && (name == "main" ? at.empty() : at == ":1" || at == ":2");
      names += (names.empty() ? "" : " ") + name;
    }
    const size_t k = size_t(std::find(stacks.begin(), stacks.end(), names) - stacks.begin());
    EXPECT_TRUE(k < stacks.size() && lines) << "sample " << i << ":\n" << s.stack;
    EXPECT_EQ(k < functions.size() ? functions[k] : "?", std::string(s.function)) << "sample " << i;
    inside += k >= 3;
  }
  ::sigaction(SIGPROF, &old, nullptr);
  EXPECT_GT(inside, 0) << g_SampleCount << " samples, " << whole << " whole";
}

INSTANTIATE_TEST_SUITE_P(Loops, BreakOpsTest, ::testing::ValuesIn(kLoopModes), ModeName);

// The checked run's steps are made only once a checked run may start: breakpoints inserted or a
// debugger's run. Code that ran unchecked until then, the buffers sharing its form and the runs
// in it take them as it goes on.
int g_Visits[3];
double CountVisit(const uint8_t* condition, uint32_t) {
  ++g_Visits[condition[0]];
  return 0.5;  // counted, no stop
}
int g_Pass = 0, g_ArmAtPass = -1;
std::vector<uint32_t*> g_ArmWords;  // word k takes the condition k + 1
CCode* g_ArmRun = nullptr;          // a code the arming runs (a debugger's nested run)
double g_ArmRunValue = 0;
bool g_ArmConnects = false;
void Arm(RValue& result, void*, void*, int32_t, RValue*) {
  if (g_Pass++ == g_ArmAtPass) {
    if (g_ArmConnects) {
      VM_Hooks().debuggerConnected = true;
      Debugger_Hooks().connected = true;
    }
    static const uint8_t kConditions[] = {1, 2};
    for (size_t k = 0; k < g_ArmWords.size(); ++k) Debugger_SetBreakpoint(g_ArmWords[k], &kConditions[k], 1);
    Debugger_InsertBreakpoints();
    if (g_ArmRun) {
      RValue v;
      RValue_SetUndefined(&v);
      VMExec(g_ArmRun, nullptr, nullptr, &v, nullptr, 0, nullptr);
      g_ArmRunValue = v.val;
    }
  }
  RValue_SetUndefined(&result);
}

class CheckedStepsTest : public ScriptEnv {
 protected:
  void SetUp() override {
    ScriptEnv::SetUp();
    FunctionAdd("arm", &Arm, 0);
    VM_Hooks().debuggerConnected = false;
    Debugger_ResetBreakpoints();
    Debugger_Hooks() = DebuggerHooks{};
    Debugger_Hooks().evaluateCondition = &CountVisit;
    VM_ForgetCheckedSteps();
    std::fill(std::begin(g_Visits), std::end(g_Visits), 0);
    g_Pass = 0;
    g_ArmAtPass = -1;
    g_ArmWords.clear();
    g_ArmRun = nullptr;
    g_ArmRunValue = 0;
    g_ArmConnects = false;
  }
  void TearDown() override {
    Debugger_RemoveBreakpoints();
    Debugger_ResetBreakpoints();
    Debugger_Hooks() = DebuggerHooks{};
    VM_Hooks().debuggerConnected = false;
    ScriptEnv::TearDown();
  }
  // t = 0; for (i = 0; i < 5; i++) { arm(); t = t + <f(i)> } return t; f(i) is i, or a call of
  // the script `callee` with i.
  void AddLoop(const std::string& callee = "") {
    const std::string value = callee.empty() ? "push.v local.i\n" : "push.v local.i\ncall.i " + callee + ", 1\n";
    AddScript("push.i 0\npop.v.i local.i\npush.i 0\npop.v.i local.t\n"
              "top:\npush.v local.i\npush.i 5\nset.lt.i.v\nbf end\n"
              "call.i arm, 0\npopz.v\n"
              "push.v local.t\n" + value + "add.v.v\npop.v.v local.t\n"
              "push.v local.i\npush.i 1\nadd.i.v\npop.v.v local.i\nb top\n"
              "end:\npush.v local.t\nret.v\n",
              "loop");
  }
  static uint32_t* First(std::vector<uint32_t>& words, uint8_t op) {
    size_t at = 0;
    while (Instr_Opcode(words[at]) != op) ++at;
    return &words[at];
  }
  double RunLoop() {
    RValue r = Run("call.i loop, 0\nret.v");
    const double v = r.val;
    RValue_Free(&r);
    return v;
  }
};

TEST_F(CheckedStepsTest, ABreakpointSetAfterTheCodeRanUncheckedIsMetThere) {
  AddLoop();
  Script& loop = *owned_.back();
  ASSERT_EQ(RunLoop(), 10.0);  // verified, run on the translated steps only
  const size_t unchecked = VM_FormBytes(&loop.buffer);
  // Armed in the third pass, on the operator inside its register step: met in that pass and the
  // two after it, with the loop's answer unchanged.
  g_Pass = 0;
  g_ArmAtPass = 2;
  g_ArmWords = {First(loop.words, OP_add)};
  EXPECT_EQ(RunLoop(), 10.0);
  EXPECT_EQ(g_Visits[1], 3);
  EXPECT_GT(VM_FormBytes(&loop.buffer), unchecked) << "the checked half came with the breakpoint";
  // Once made, every run keeps to it.
  Debugger_RemoveBreakpoints();
  g_Pass = 0;
  g_ArmAtPass = 0;
  g_Visits[1] = 0;
  EXPECT_EQ(RunLoop(), 10.0);
  EXPECT_EQ(g_Visits[1], 5);
}

TEST_F(CheckedStepsTest, ADebuggerAttachingMidGameMeetsBreakpointsInEveryCodeRunning) {
  AddScript("push.v argument.argument0\npush.i 2\nmul.i.v\nret.v\n", "twice", 1);
  Script& twice = *owned_.back();
  AddLoop("twice");
  Script& loop = *owned_.back();
  AddScript("push.i 7\nconv.i.v\npush.i 5\nconv.i.v\nadd.v.v\nret.v\n", "probe");
  Script& probe = *owned_.back();
  ASSERT_EQ(RunLoop(), 20.0);
  RValue p;
  RValue_SetUndefined(&p);
  VMExec(&probe.code, nullptr, nullptr, &p, nullptr, 0, nullptr);
  ASSERT_EQ(p.val, 12.0);
  // In the third pass the debugger connects, sets a breakpoint in the callee and one in the loop,
  // and evaluates code verified before (a nested run on the checked steps).
  g_Pass = 0;
  g_ArmAtPass = 2;
  g_ArmConnects = true;
  g_ArmWords = {First(twice.words, OP_mul), First(loop.words, OP_add)};
  g_ArmRun = &probe.code;
  EXPECT_EQ(RunLoop(), 20.0);
  EXPECT_EQ(g_Visits[1], 3) << "the callee, entered from the loop running unchecked until then";
  EXPECT_EQ(g_Visits[2], 3) << "the loop, back from the call that armed them";
  EXPECT_EQ(g_ArmRunValue, 12.0);
}

TEST_F(CheckedStepsTest, ABufferSharedByTwoCodeEntriesTakesTheCheckedHalfForBoth) {
  // Two entries in one buffer (the second at word 3), and a second buffer over the same bytes
  // (sharing the form).
  Script s(Asm("push.i 1\nconv.i.v\nret.v\npush.i 3\nconv.i.v\npush.i 4\nconv.i.v\nadd.v.v\nret.v\n"), 0, 4, "first");
  ASSERT_EQ(Instr_Opcode(s.words[2]), OP_ret);
  CCode second;
  second.bytecode = &s.buffer;
  second.name = "second";
  second.entryOffset = 12;
  VMBuffer other;
  other.code = s.buffer.code;
  other.length = s.buffer.length;
  CCode third;
  third.bytecode = &other;
  third.name = "third";
  third.entryOffset = 12;
  auto run = [](CCode* c) {
    RValue r;
    RValue_SetUndefined(&r);
    VMExec(c, nullptr, nullptr, &r, nullptr, 0, nullptr);
    return r.val;
  };
  ASSERT_EQ(run(&s.code), 1.0);  // the first entry verified and run unchecked
  ASSERT_EQ(run(&third), 7.0);   // the second entry, through the other buffer
  const TranslatedStep* unchecked = s.buffer.steps;
  ASSERT_EQ(other.steps, unchecked);
  static const uint8_t kOne = 1;
  Debugger_SetBreakpoint(First(s.words, OP_add), &kOne, 1);
  Debugger_InsertBreakpoints();
  EXPECT_NE(s.buffer.steps, unchecked);
  EXPECT_EQ(other.steps, s.buffer.steps) << "both buffers hold the form's new arrays";
  EXPECT_EQ(run(&second), 7.0);
  EXPECT_EQ(run(&third), 7.0);
  EXPECT_EQ(run(&s.code), 1.0);
  EXPECT_EQ(g_Visits[1], 2);
  Debugger_RemoveBreakpoints();
  Debugger_ResetBreakpoints();  // before the bytes go
  VM_ReleaseBuffer(&other);
}

}  // namespace
}  // namespace vmtest
