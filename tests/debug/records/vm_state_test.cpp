// The break-state reply and the VM call stack written for the debugger, taken from inside running
// scripts: positions, self and other, locals, arguments, nested contexts and the pending error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "buffer/buffer.h"
#include "vm/breakpoints.h"
#include "debug/records/debug_records.h"
#include "vm/methods.h"
#include "vm/script_env.h"

namespace vmtest {
namespace {

CBuffer* g_Out = nullptr;
uint32_t g_Flags = 0;
int32_t g_Target = -1;  // script index call_script runs

void Snapshot(RValue& result, void*, void*, int32_t, RValue*) {
  DebugSerialise_VMState(g_Out, g_Flags);
  RValue_SetUndefined(&result);
}
void CallScript(RValue& result, void* self, void* other, int32_t, RValue*) {
  RValue fn = Num(kScriptFunctionBase + g_Target);
  Method_Invoke(&result, static_cast<CScriptObject*>(self), static_cast<CScriptObject*>(other), &fn, 0, nullptr);
}

uint8_t OpcodeAt(const uint8_t* code, uint32_t offset) {
  uint32_t w;
  std::memcpy(&w, code + offset, 4);
  return Instr_Opcode(w);
}

// Reads the reply back item by item (alignment 1).
class Reader {
 public:
  explicit Reader(const CBuffer& b) : b_(b) {}
  uint32_t U32() { return Take<uint32_t>(); }
  int32_t S32() { return Take<int32_t>(); }
  uint64_t U64() { return Take<uint64_t>(); }
  std::string Str() {
    const uint32_t n = U32();
    EXPECT_LE(at_ + n, size_t(b_.usedSize));
    std::string s(reinterpret_cast<const char*>(b_.data) + at_, n ? n - 1 : 0);
    at_ += n;
    return s;
  }
  // A debug value of kind string, answered as its text.
  std::string StringValue() {
    EXPECT_EQ(U32(), uint32_t(VALUE_STRING));
    return Str();
  }
  // A self/other reference to no object.
  void NoObject() {
    EXPECT_EQ(U32(), 0xFFFFFFFFu);
    EXPECT_EQ(U32(), uint32_t(VALUE_UNSET));
  }
  bool AtEnd() const { return at_ == size_t(b_.usedSize); }

 private:
  template <class T>
  T Take() {
    T v{};
    EXPECT_LE(at_ + sizeof(T), size_t(b_.usedSize));
    if (at_ + sizeof(T) <= size_t(b_.usedSize)) std::memcpy(&v, b_.data + at_, sizeof(T));
    at_ += sizeof(T);
    return v;
  }
  const CBuffer& b_;
  size_t at_ = 0;
};

class BreakStateTest : public ScriptEnv {
 protected:
  void SetUp() override {
    ScriptEnv::SetUp();
    FunctionAdd("snapshot", &Snapshot, 0);
    FunctionAdd("call_script", &CallScript, 0);
    Debugger_ResetBreakpoints();
    g_Out = &out_;
  }
  void TearDown() override {
    g_Out = nullptr;
    Debugger_Hooks() = DebuggerHooks{};
    Debugger_ResetBreakpoints();
    ScriptEnv::TearDown();
  }
  const uint8_t* CodeOf(int32_t id) { return scripts_[size_t(id - kScriptFunctionBase)].code->bytecode->code; }
  // What follows the running position when no lists are asked for.
  static void ExpectTail(Reader& r, const std::string& pendingError) {
    EXPECT_EQ(r.U32(), 0u);  // globals
    EXPECT_EQ(r.Str(), "");  // captured output
    for (int i = 0; i < 6; ++i) r.U32();  // container counters
    EXPECT_EQ(r.U32(), 0u);  // room instances
    EXPECT_EQ(r.U32(), 0u);  // render-state block closed
    EXPECT_EQ(r.U32(), 0u);  // textures
    EXPECT_EQ(r.U32(), 0u);  // surfaces
    EXPECT_EQ(r.Str(), pendingError);
    EXPECT_TRUE(r.AtEnd());
  }
  CBuffer out_{0, eBuffer_Grow, 1};
};

TEST_F(BreakStateTest, APositionInAScriptWithItsLocalsArgumentsAndCaller) {
  // A game's locals sit far into its name table; the view names them by their slots.
  for (int k = 0; k < 5000; ++k) Variable_GetOrAddSlot(("filler" + std::to_string(k)).c_str());
  const int32_t scr = AddScript(R"(
      push.s "v"
      conv.s.v
      pop.v.v local.t
      call.i snapshot, 0
      popz.v
      exit
  )", "scr", 1);
  const int32_t main = AddScript("push.s \"x\"\nconv.s.v\ncall.i scr, 1\npopz.v\nexit", "main_script");
  g_Flags = 16 | 64;  // locals, call stack
  RValue r = Run("call.i main_script, 0\npopz.v\nexit");
  RValue_Free(&r);

  Reader rd(out_);
  EXPECT_EQ(rd.U64(), reinterpret_cast<uintptr_t>(CodeOf(scr)));
  const uint32_t pc = rd.U32();
  EXPECT_EQ(OpcodeAt(CodeOf(scr), pc), OP_call) << "the instruction running";
  rd.NoObject();
  rd.NoObject();
  EXPECT_EQ(rd.U32(), 1u) << "one local holds a value";
  EXPECT_EQ(rd.S32(), Variable_GetOrAddSlot("t"));
  EXPECT_EQ(rd.StringValue(), "v");
  EXPECT_EQ(rd.U32(), 0u) << "self is no instance";
  // The call stack: scr's argument, then main_script's frame and the run's first code.
  EXPECT_EQ(rd.U32(), 1u);
  EXPECT_EQ(rd.StringValue(), "x");
  EXPECT_EQ(rd.U32(), 2u);
  EXPECT_EQ(rd.U64(), reinterpret_cast<uintptr_t>(CodeOf(main)));
  const uint32_t back = rd.U32();
  EXPECT_EQ(OpcodeAt(CodeOf(main), back), OP_popz) << "after the call";
  rd.NoObject();
  rd.NoObject();
  EXPECT_EQ(rd.U32(), 0u);  // main_script has no arguments
  EXPECT_EQ(rd.U32(), 0u);  // nor locals with values
  rd.U64();                 // the run's own code
  rd.U32();
  rd.NoObject();
  rd.NoObject();
  EXPECT_EQ(rd.U32(), 0u);
  EXPECT_EQ(rd.U32(), 0u);
  ExpectTail(rd, "");
}

TEST_F(BreakStateTest, OuterContextsGiveTheirOwnPositionThenTheirFrames) {
  g_Target = AddScript("call.i snapshot, 0\npopz.v\nexit", "inner") - kScriptFunctionBase;
  const int32_t outer = AddScript("call.i call_script, 0\npopz.v\nexit", "outer");
  g_Flags = 64;
  RValue r = Run("call.i outer, 0\npopz.v\nexit");
  RValue_Free(&r);

  Reader rd(out_);
  EXPECT_EQ(rd.U64(), reinterpret_cast<uintptr_t>(CodeOf(g_Target + kScriptFunctionBase)));
  rd.U32();
  rd.NoObject();
  rd.NoObject();
  EXPECT_EQ(rd.U32(), 0u) << "locals not asked";
  EXPECT_EQ(rd.U32(), 0u);
  EXPECT_EQ(rd.U32(), 0u) << "no arguments";
  EXPECT_EQ(rd.U32(), 2u) << "the outer context's position and its caller's frame";
  EXPECT_EQ(rd.U64(), reinterpret_cast<uintptr_t>(CodeOf(outer)));
  EXPECT_EQ(OpcodeAt(CodeOf(outer), rd.U32()), OP_call);
  for (int k = 0; k < 2; ++k) rd.NoObject();
  EXPECT_EQ(rd.U32(), 0u);
  EXPECT_EQ(rd.U32(), 0u);
  rd.U64();
  rd.U32();
  for (int k = 0; k < 2; ++k) rd.NoObject();
  EXPECT_EQ(rd.U32(), 0u);
  EXPECT_EQ(rd.U32(), 0u);
  ExpectTail(rd, "");
}

TEST_F(BreakStateTest, WithoutAScriptOrACallStackFlag) {
  Debugger_SetPendingError("it broke");
  DebugSerialise_VMState(&out_, 0xFF & ~6u);  // all but the graphics lists
  Reader rd(out_);
  EXPECT_EQ(rd.U64(), ~uint64_t(0));
  ExpectTail(rd, "it broke");
  // The error text goes once.
  CBuffer again(0, eBuffer_Grow, 1);
  DebugSerialise_VMState(&again, 0);
  Reader rd2(again);
  rd2.U64();
  ExpectTail(rd2, "");

  CBuffer none(0, eBuffer_Grow, 1);
  DebugSerialise_CallStack(&none, false);
  ASSERT_EQ(none.usedSize, 4);
  EXPECT_EQ(Reader(none).U32(), 0xFFFFFFFFu);
}

TEST_F(BreakStateTest, AnErrorWithADebuggerConnectedStopsThereWithTheTextPending) {
  static bool ran;
  ran = false;
  Debugger_Hooks().connected = true;
  Debugger_Hooks().breakLoop = [] {
    ran = true;
    DebugSerialise_VMState(g_Out, 0);
  };
  EXPECT_FALSE(ErrorDialog_Show("bad thing", true)) << "continues after the break loop";
  EXPECT_TRUE(ran);
  EXPECT_TRUE(Debugger_Hooks().stopped);
  Reader rd(out_);
  rd.U64();
  ExpectTail(rd, "bad thing");
}

}  // namespace
}  // namespace vmtest
