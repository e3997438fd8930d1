// Script exceptions: try/catch/finally across frames and contexts, runtime errors as exception
// structs, the unhandled report and its handler. Every run is checked in all four loop modes;
// the sanitizer build checks that unwound frames leave nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "core/log_console.h"
#include "value/method_object.h"
#include "vm/guard.h"
#include "vm/methods.h"
#include "script_env.h"

namespace vmtest {
namespace {

struct ExitCalled {
  int code;
};
void ThrowExit(int code) { throw ExitCalled{code}; }

int g_MethodCallCode = -1;
int32_t g_Target = -1;  // script index the helper built-ins call

// Calls script g_Target through the method machinery (a built-in that runs script code).
void CallScriptBuiltin(RValue& result, void* self, void* other, int32_t, RValue*) {
  RValue fn = Num(kScriptFunctionBase + g_Target);
  Method_Invoke(&result, static_cast<CScriptObject*>(self), static_cast<CScriptObject*>(other), &fn, 0, nullptr);
}
void MethodCallProbe(RValue& result, void* self, void* other, int32_t, RValue*) {
  CMethodObject* m = Method_ForIndex(kScriptFunctionBase + g_Target, self, other);
  g_MethodCallCode = Method_Call(static_cast<CScriptObject*>(self), static_cast<CScriptObject*>(other), &result, m,
                                 0, nullptr);
}
void Fails(RValue&, void*, void*, int32_t, RValue*) { RuntimeError("it went wrong"); }
// A native method value whose function raises.
void NativeFailsMethod(RValue& result, void*, void*, int32_t, RValue*) {
  result.obj = JS_NewFunctionObject(&Fails, 0);
  result.flags = 0;
  result.kind = VALUE_OBJECT;
}
// Runs script g_Target, then reads its result as a built-in would (a conversion that raises).
void CallThenConvert(RValue& result, void* self, void* other, int32_t, RValue*) {
  RValue fn = Num(kScriptFunctionBase + g_Target);
  Method_Invoke(&result, static_cast<CScriptObject*>(self), static_cast<CScriptObject*>(other), &fn, 0, nullptr);
  RuntimeError("I32 argument is undefined");
}

std::string Member(const RValue* v, const char* name) {
  if (RValue_GetKind(v) != VALUE_OBJECT || !v->obj) return "<not a struct>";
  const RValue* c = v->obj->FindVarByName(name);
  if (!c) return "<missing>";
  return ValueToText(c);
}

class ExceptionsTest : public ScriptEnv, public ::testing::WithParamInterface<LoopMode> {
 protected:
  void SetUp() override {
    ScriptEnv::SetUp();
    FunctionAdd("call_script", &CallScriptBuiltin, 0);
    FunctionAdd("method_call_probe", &MethodCallProbe, 0);
    FunctionAdd("fails", &Fails, 0);
    FunctionAdd("native_fails_method", &NativeFailsMethod, 0);
    FunctionAdd("call_then_convert", &CallThenConvert, 0);
    VM_Hooks().debuggerConnected = GetParam().decoding;
    strings_before_ = RefString_LiveCount();
  }
  void TearDown() override {
    ScriptEnv::TearDown();
    Exception_SetExitFunction(nullptr);
  }
  int64_t strings_before_ = 0;
};

// try { a("arg") } catch (e) { return e }, with a temporary string below the call. Paths into a
// finally block carry one value (the exception, or the result of the call before it), as the
// compiler lays them out.
constexpr const char* kMainCatches = R"(
      push.i.d {none}
      conv.i.v
      push.i.d {catch}
      conv.i.v
      call.i @@try_hook@@, 2
      popz.v
      push.s "left"
      conv.s.v
      push.s "arg"
      conv.s.v
      call.i a, 1
      add.v.v
      popz.v
      call.i @@try_unhook@@, 0
      popz.v
      push.i 0
      conv.i.v
      ret.v
  catch:
      pop.v.v local.e
      call.i @@finish_catch@@, 0
      popz.v
      push.v local.e
      ret.v
)";

TEST_P(ExceptionsTest, AThrowThreeFramesDownResumesAtTheCatch) {
  // c keeps strings in a local and on its stack, then throws.
  AddScript(R"(
      push.s "local text"
      conv.s.v
      pop.v.v local.t
      push.s "pending"
      conv.s.v
      push.s "boom"
      conv.s.v
      call.i @@throw@@, 1
      popz.v
      popz.v
      push.i 1
      conv.i.v
      ret.v
  )", "c");
  // b opens a try block without handlers (skipped by the search, freed with its frame).
  AddScript(R"(
      push.i.d -1
      conv.i.v
      push.i.d -1
      conv.i.v
      call.i @@try_hook@@, 2
      popz.v
      push.v argument.argument0
      call.i c, 1
      ret.v
  )", "b", 1);
  AddScript("push.v argument.argument0\ncall.i b, 1\nret.v", "a", 1);
  RValue r = Run(kMainCatches);
  EXPECT_EQ(Text(r), "boom");
  RValue_Free(&r);
  EXPECT_FALSE(Exception_Pending());
  Exception_Reset();
  EXPECT_EQ(RefString_LiveCount(), strings_before_);
}

TEST_P(ExceptionsTest, AReturnLeavingATryBlockOpenEndsItWithTheFrame) {
  // "return argument0" and "return a + b" with the callee's try block still open (the plain
  // return steps leave such a frame to the general return): the values come back, a later throw
  // is caught by the caller's own block, and nothing is left behind.
  const char* open = "push.i.d -1\nconv.i.v\npush.i.d -1\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n";
  AddScript(std::string(open) + "push.v argument.argument0\nret.v", "back", 1);
  AddScript(std::string(open) + "push.v argument.argument0\npush.v argument.argument0\nadd.v.v\nret.v", "twice", 1);
  AddScript(R"(
      push.s "x"
      conv.s.v
      call.i back, 1
      push.s "y"
      conv.s.v
      call.i twice, 1
      add.v.v
      call.i @@throw@@, 1
      ret.v
  )", "a", 1);
  RValue r = Run(kMainCatches);
  EXPECT_EQ(Text(r), "xyy");
  RValue_Free(&r);
  EXPECT_FALSE(Exception_Pending());
  Exception_Reset();
  EXPECT_EQ(RefString_LiveCount(), strings_before_);
}

TEST_P(ExceptionsTest, TheSameCodeCatchesAgainAndAgain) {
  AddScript("push.i 7\nconv.i.v\ncall.i @@throw@@, 1\nret.v", "c");
  AddScript("call.i c, 0\nret.v", "b");
  AddScript("call.i b, 0\nret.v", "a", 1);
  Script s(Asm(kMainCatches), 0, 4, "main");
  // The result cell keeps the last run's value going into the next run.
  RValue r = Num(1);
  for (int i = 0; i < 3; ++i) {
    VMExec(&s.code, nullptr, nullptr, &r, nullptr, 0, nullptr);
    EXPECT_EQ(Text(r), "7") << "run " << i;
  }
  RValue_Free(&r);
}

TEST_P(ExceptionsTest, AFinallyOnlyBlockRethrowsToTheOuterTry) {
  AddScript(R"(
      push.i.d {fin}
      conv.i.v
      push.i.d {none}
      conv.i.v
      call.i @@try_hook@@, 2
      popz.v
      push.i 5
      conv.i.v
      call.i @@throw@@, 1
      popz.v
      call.i @@try_unhook@@, 0
  fin:
      pop.v.v global.seen
      push.i 1
      conv.i.v
      pop.v.v global.ranFinally
      call.i @@finish_finally@@, 0
      popz.v
      push.i 2
      conv.i.v
      ret.v
  )", "a", 1);
  RValue r = Run(kMainCatches);
  EXPECT_EQ(Text(r), "5");
  EXPECT_EQ(Text(*Global_Object()->FindVarByName("ranFinally")), "1");
  EXPECT_EQ(Text(*Global_Object()->FindVarByName("seen")), "5");
}

TEST_P(ExceptionsTest, AThrowInsideTheCatchRunsTheFinallyThenGoesOut) {
  // try { throw "first" } catch (e) { throw "second" } finally { ran = 1 }, inside a's frame;
  // main catches "second".
  AddScript(R"(
      push.i.d {fin}
      conv.i.v
      push.i.d {catch}
      conv.i.v
      call.i @@try_hook@@, 2
      popz.v
      push.s "first"
      conv.s.v
      call.i @@throw@@, 1
      popz.v
      call.i @@try_unhook@@, 0
      popz.v
      push.i 0
      conv.i.v
      ret.v
  catch:
      popz.v
      push.s "second"
      conv.s.v
      call.i @@throw@@, 1
      popz.v
      call.i @@finish_catch@@, 0
  fin:
      popz.v
      push.i 1
      conv.i.v
      pop.v.v global.ran
      call.i @@finish_finally@@, 0
      popz.v
      push.i 0
      conv.i.v
      ret.v
  )", "a", 1);
  RValue r = Run(kMainCatches);
  EXPECT_EQ(Text(r), "second");
  RValue_Free(&r);
  EXPECT_EQ(Text(*Global_Object()->FindVarByName("ran")), "1");
  Exception_Reset();
  EXPECT_EQ(RefString_LiveCount(), strings_before_);
}

TEST_P(ExceptionsTest, AThrowInsideAFinallyReplacesTheExceptionAndGoesOut) {
  // try { throw "first" } finally { throw "second" }: the finally's record is gone by then, so the
  // second throw reaches main's catch instead of the same finally again.
  AddScript(R"(
      push.i.d {fin}
      conv.i.v
      push.i.d {none}
      conv.i.v
      call.i @@try_hook@@, 2
      popz.v
      push.s "first"
      conv.s.v
      call.i @@throw@@, 1
      popz.v
      call.i @@try_unhook@@, 0
  fin:
      popz.v
      push.s "second"
      conv.s.v
      call.i @@throw@@, 1
      popz.v
      call.i @@finish_finally@@, 0
      popz.v
      push.i 0
      conv.i.v
      ret.v
  )", "a", 1);
  RValue r = Run(kMainCatches);
  EXPECT_EQ(Text(r), "second");
  RValue_Free(&r);
  Exception_Reset();
  EXPECT_EQ(RefString_LiveCount(), strings_before_);
}

TEST_P(ExceptionsTest, ARuntimeErrorInAScriptCalledFromABuiltinIsCaughtAsAStruct) {
  g_Target = AddScript("call.i fails, 0\npopz.v\npush.i 1\nconv.i.v\nret.v", "inner") - kScriptFunctionBase;
  AddScript("call.i call_script, 0\nret.v", "a", 1);
  RValue r = Run(kMainCatches);
  ASSERT_TRUE(Exception_IsExceptionStruct(&r)) << Text(r);
  EXPECT_EQ(Member(&r, "message"), "it went wrong");
  EXPECT_NE(Member(&r, "longMessage").find("it went wrong"), std::string::npos);
  EXPECT_EQ(Member(&r, "script"), "inner");
  EXPECT_EQ(Member(&r, "line"), "0");
  const RValue* st = r.obj->FindVarByName("stacktrace");
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(RValue_GetKind(st), VALUE_ARRAY);
  EXPECT_NE(Member(&r, "stacktrace").find("inner"), std::string::npos);
}

TEST_P(ExceptionsTest, MethodCallOfAThrowingScriptAnswersTwo) {
  g_Target = AddScript("push.i 9\nconv.i.v\ncall.i @@throw@@, 1\nret.v", "thrower") - kScriptFunctionBase;
  AddScript("call.i method_call_probe, 0\nret.v", "a", 1);
  g_MethodCallCode = -1;
  RValue r = Run(kMainCatches);
  EXPECT_EQ(Text(r), "9");
  EXPECT_EQ(g_MethodCallCode, 2);
}

TEST_P(ExceptionsTest, AThrowWithNoTryReportsTheValue) {
  try {
    RValue r = Run("push.i 3\nconv.i.v\ncall.i @@throw@@, 1\nret.v");
    RValue_Free(&r);
    FAIL() << "no exception";
  } catch (const RKLCLException& e) {
    EXPECT_EQ(Member(e.Value(), "message"), "Unable to find a handler for exception 3\n");
  }
}

// A runtime error raised inside an instruction (a modulo by zero) or by a native method called
// through callv, caught or not: the values the frames held on the value stack (below the
// instruction's operands, below each call on the way, inside a with block) are released. Each way
// runs with numbers where the strings go, then with the strings: the strings may add nothing to
// what the error itself leaves (its exception struct).
TEST_P(ExceptionsTest, RuntimeErrorsReleaseWhatTheFramesHeld) {
  const std::string modZero = "push.d 1\nconv.d.v\npush.d 0\nconv.d.v\nmod.v.v\npopz.v\n";
  const struct {
    const char* name;
    std::string a;  // the script main calls (HELD: a value pushed), with a value below the call
    const char* message;
  } cases[] = {
      {"in the frame", "HELD" + modZero + "popz.v\n", "DoMod :: Divide by zero"},
      {"in a callee", "HELDcall.i deep, 0\npopz.v\npopz.v\n", "DoMod :: Divide by zero"},
      {"in a run from a built-in", "HELDcall.i call_script, 0\npopz.v\npopz.v\n", "DoMod :: Divide by zero"},
      {"in a native method", "HELDpush.i 0\nconv.i.v\ncall.i native_fails_method, 0\ncall.v 0\npopz.v\npopz.v\n",
       "it went wrong"},
      {"inside a with block",
       "call.i @@NewObject@@, 0\npush.i -9\npushenv done\nbody:\nHELD" + modZero + "popz.v\ndone:\npopenv body\n",
       "DoMod :: Divide by zero"},
      {"at a with over an array", "HELDpush.i 1\nconv.i.v\ncall.i @@NewLCLArray@@, 1\npush.i -9\npushenv wdone\nwbody:\n"
                                  "wdone:\npopenv wbody\npopz.v\n", "invalid with reference"},
  };
  const size_t base = scripts_.size();
  auto with = [](std::string text, const std::string& held) {
    for (size_t at; (at = text.find("HELD")) != std::string::npos;) text.replace(at, 4, held);
    return text;
  };
  for (const auto& c : cases) {
    for (bool caught : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (caught ? ", caught" : ", uncaught"));
      int64_t left[2] = {0, 0};
      for (int strings = 0; strings < 2; ++strings) {
        const std::string held = strings ? "push.s \"held\"\nconv.s.v\n" : "push.d 7\nconv.d.v\n";
        scripts_.resize(base);
        g_Target = AddScript(with("HELDHELD" + modZero + "popz.v\npopz.v\npush.i 0\nconv.i.v\nret.v", held), "deep") -
                   kScriptFunctionBase;
        AddScript(with(c.a, held) + "push.i 0\nconv.i.v\nret.v", "a", 1);
        const int64_t before = RefString_LiveCount();
        if (caught) {
          RValue r = Run(kMainCatches);
          EXPECT_EQ(Member(&r, "message"), c.message);
          RValue_Free(&r);
        } else {
          try {
            RValue r = Run(with("HELDcall.i a, 0\npopz.v\npopz.v\npush.i 0\nconv.i.v\nret.v", held));
            RValue_Free(&r);
            ADD_FAILURE() << "no exception";
          } catch (const RKLCLException& e) {
            EXPECT_EQ(Member(e.Value(), "message"), c.message);
          }
        }
        Exception_Reset();
        left[strings] = RefString_LiveCount() - before;
      }
      EXPECT_EQ(left[1], left[0]);
    }
  }
}

// Two entries in one code: the first raises (its frames' shapes are made then, from the entries
// verified so far), then the second is verified and raises too; what its frame held is released
// as well (a string adds nothing to what a number leaves).
TEST_P(ExceptionsTest, AnEntryVerifiedAfterAnUnwindingReleasesWhatItsFrameHeld) {
  const std::string raise =
      "push.d 1\nconv.d.v\npush.d 0\nconv.d.v\nmod.v.v\npopz.v\npopz.v\npush.i 0\nconv.i.v\nret.v\n";
  int64_t left[2] = {0, 0};
  for (int strings = 0; strings < 2; ++strings) {
    const std::string held = strings ? "push.s \"held\"\nconv.s.v\n" : "push.d 7\nconv.d.v\n";
    const size_t second = Asm(held + raise).size();
    Script s(Asm(held + raise + held + raise), 0, 4, "first");
    CCode other;
    other.bytecode = &s.buffer;
    other.name = "second";
    other.entryOffset = uint32_t(4 * second);
    const int64_t before = RefString_LiveCount();
    for (CCode* c : {&s.code, &other}) {
      try {
        VMExec(c, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        ADD_FAILURE() << "no exception from " << c->name;
      } catch (const RKLCLException& e) {
        EXPECT_EQ(Member(e.Value(), "message"), "DoMod :: Divide by zero");
      }
      Exception_Reset();
    }
    left[strings] = RefString_LiveCount() - before;
  }
  EXPECT_EQ(left[1], left[0]);
}

// A script that calls itself through a built-in runs out of native stack, not of VM frames: the
// nested runs end with the VM's recursion error, which the outer try block catches.
TEST_P(ExceptionsTest, RecursionThroughABuiltinEndsWithTheRecursionError) {
  g_Target = AddScript("call.i call_script, 0\nret.v", "rec") - kScriptFunctionBase;
  AddScript("call.i rec, 0\nret.v", "a", 1);
  RValue r = Run(kMainCatches);
  EXPECT_EQ(Member(&r, "message").rfind("Stack overflow: script calls nested too deeply (", 0), 0u) << Text(r);
  RValue_Free(&r);
}

// A built-in that reads what a callback gave after the callback threw: its own error does not
// replace the script's exception.
TEST_P(ExceptionsTest, AnErrorRaisedWhileTheExceptionUnwindsLeavesItAsItWas) {
  g_Target = AddScript("push.i 9\nconv.i.v\ncall.i @@throw@@, 1\nret.v", "thrower") - kScriptFunctionBase;
  AddScript("call.i call_then_convert, 0\nret.v", "a", 1);
  RValue r = Run(kMainCatches);
  EXPECT_EQ(Text(r), "9");
  RValue_Free(&r);
}

INSTANTIATE_TEST_SUITE_P(Loops, ExceptionsTest, ::testing::ValuesIn(kLoopModes), ModeName);

// ------------------------------------------------------------------------------------------------
// The unhandled report and its handler.

class UnhandledTest : public ScriptEnv {
 protected:
  void SetUp() override {
    ScriptEnv::SetUp();
    FunctionAdd("fails", &Fails, 0);
    Exception_SetExitFunction(&ThrowExit);
  }
  void TearDown() override {
    Exception_SetExitFunction(nullptr);
    ScriptEnv::TearDown();
  }
  // Runs code at the top level; returns the exit code and the console text.
  int RunTopLevel(const std::string& text, std::string* console) {
    testing::internal::CaptureStdout();
    int code = -1000;
    try {
      code_ = Asm(text);
      Exception_RunTopLevel(
          [](void* self) {
            auto* t = static_cast<UnhandledTest*>(self);
            Script s(t->code_, 0, 4, "gml_Object_o_Step_0");
            RValue r;
            RValue_SetUndefined(&r);
            VMExec(&s.code, nullptr, nullptr, &r, nullptr, 0, nullptr);
            RValue_Free(&r);
          },
          this);
    } catch (const ExitCalled& e) {
      code = e.code;
    }
    *console = testing::internal::GetCapturedStdout();
    return code;
  }
  std::vector<uint32_t> code_;
};

TEST_F(UnhandledTest, TheReportShowsTheBannerAndEndsWithCodeOne) {
  std::string console;
  EXPECT_EQ(RunTopLevel("call.i fails, 0\nret.v", &console), 1);
  const std::string banner(92, '#');
  const std::string head = "ERROR!!! :: " + banner + "\n";
  ASSERT_EQ(console.compare(0, head.size(), head), 0) << console;
  const size_t second = console.find(banner, head.size());
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(console.substr(head.size(), second - head.size()).find("it went wrong"), std::string::npos);
  EXPECT_NE(console.find("gml_Object_o_Step_0 (line -1)\n", second), std::string::npos);
}

TEST_F(UnhandledTest, AHandlerDecidesTheExitCodeAndNoBannerIsShown) {
  const int32_t handler = AddScript("push.i 5\nconv.i.v\nret.v", "on_unhandled", 1);
  RValue h = Num(handler);
  RValue previous;
  RValue_SetUndefined(&previous);
  Builtin("exception_unhandled_handler")(previous, nullptr, nullptr, 1, &h);
  EXPECT_EQ(RValue_GetKind(&previous), VALUE_UNDEFINED);
  std::string console;
  EXPECT_EQ(RunTopLevel("call.i fails, 0\nret.v", &console), 5);
  EXPECT_EQ(console, "");
  EXPECT_TRUE(RuntimeError_Suppressed()) << "errors stay suppressed after the handler ran";
}

TEST_F(UnhandledTest, AHandlerReturningTextExitsWithItsIntegerConversion) {
  const int32_t handler = AddScript("push.s \"12\"\nconv.s.v\nret.v", "on_unhandled", 1);
  RValue h = Num(handler), previous;
  RValue_SetUndefined(&previous);
  Builtin("exception_unhandled_handler")(previous, nullptr, nullptr, 1, &h);
  std::string console;
  EXPECT_EQ(RunTopLevel("push.i 3\nconv.i.v\ncall.i @@throw@@, 1\nret.v", &console), 12);
}

TEST_F(UnhandledTest, InstallingAHandlerTwiceReturnsTheFirst) {
  const int32_t first = AddScript("push.i 1\nconv.i.v\nret.v", "first", 1);
  const int32_t second = AddScript("push.i 2\nconv.i.v\nret.v", "second", 1);
  BuiltinFn install = Builtin("exception_unhandled_handler");
  RValue a = Num(first), b = Num(second), r1, r2;
  RValue_SetUndefined(&r1);
  RValue_SetUndefined(&r2);
  install(r1, nullptr, nullptr, 1, &a);
  install(r2, nullptr, nullptr, 1, &b);
  ASSERT_EQ(RValue_GetKind(&r2), VALUE_OBJECT);
  ASSERT_EQ(r2.obj->objectKind, OBJECT_KIND_METHOD);
  EXPECT_EQ(static_cast<CMethodObject*>(r2.obj)->script, &scripts_[size_t(first - kScriptFunctionBase)]);
  // Not callable: reported.
  RValue text = Str("nope"), r3;
  RValue_SetUndefined(&r3);
  try {
    install(r3, nullptr, nullptr, 1, &text);
    ADD_FAILURE() << "no error";
  } catch (const RKLCLException& e) {
    EXPECT_EQ(Member(e.Value(), "message"), "argument needs to be callable");
  }
  RValue_Free(&text);
}

TEST_F(UnhandledTest, TheNativeReportPrintsTheScriptCallStack) {
  testing::internal::CaptureStdout();
  Exception_ReportNative("std::bad_alloc");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Unhandled native exception: std::bad_alloc\nLCL Callstack is :-\nallocated_outside_vm:-1\n");
}

// ------------------------------------------------------------------------------------------------
// Guards: a runtime error raised while no script runs, in each of the three modes.

class GuardTest : public UnhandledTest {
 protected:
  void TearDown() override {
    Guard_ResetKept();
    UnhandledTest::TearDown();
  }
};

TEST_F(GuardTest, AFatalEntryReportsTheErrorAsUnhandledAndEndsWithCodeOne) {
  testing::internal::CaptureStdout();
  int code = -1000;
  try {
    Guard(GuardEntry::RoomStart, [] { RuntimeError("angle is NaN"); });
  } catch (const ExitCalled& e) {
    code = e.code;
  }
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(console.rfind("ERROR!!! :: " + std::string(92, '#') + "\n", 0), 0u) << console;
  EXPECT_NE(console.find("angle is NaN"), std::string::npos) << console;
}

TEST_F(GuardTest, AnEntryThatGoesOnShowsTheErrorAndReturnsFalse) {
  testing::internal::CaptureStdout();
  const bool ran = Guard(GuardEntry::WallpaperMessage, [] { RuntimeError("JSON parse error of packet."); });
  const bool next = Guard(GuardEntry::WallpaperMessage, [] {});
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(next);
  EXPECT_EQ(console.rfind("ERROR!!! :: ", 0), 0u) << console;
  EXPECT_NE(console.find("JSON parse error of packet.\n"), std::string::npos) << console;
  EXPECT_EQ(console.find('#'), std::string::npos) << "no unhandled banner: " << console;
  EXPECT_FALSE(Error_Aborting());
  ASSERT_NE(Error_Last(), nullptr);
}

TEST_F(GuardTest, AKeptErrorIsRaisedAgainOnceAndALaterOneIsShown) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Guard(GuardEntry::LibraryCallback, [] { RuntimeError("first"); }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "kept, not shown";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Guard(GuardEntry::LibraryCallback, [] { RuntimeError("second"); }));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("second"), std::string::npos);
  try {
    Guard_RaiseKept();
    ADD_FAILURE() << "nothing raised";
  } catch (const RKLCLException& e) {
    EXPECT_EQ(Member(e.Value(), "message"), "first");
  }
  Guard_RaiseKept();  // gone: raises nothing
}

}  // namespace
}  // namespace vmtest
