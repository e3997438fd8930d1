// Runtime errors: suppression, the report texts, showing before the code is loaded, script
// exceptions after it, the dialog text and the fatal VM error.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "vm/builtins.h"
#include "vm/builtin_variables.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/variable_names.h"
#include "vm/services.h"
#include "vm/text_buffer_sink.h"
#include "vm_test_util.h"

namespace vmtest {
namespace {

// Messages caught by Record, kept in a function-local static because the handler is a plain
// function pointer and has no object to write to. The list outlives a test, so SetUp empties it.
std::vector<std::string>& Seen() {
  static std::vector<std::string> seen;
  return seen;
}
void Record(const char* t) { Seen().push_back(t); }

// A text member of an exception struct.
std::string Member(const RKLCLException& e, const char* name) {
  // Failures come back as marker texts, so a missing member shows up as a readable mismatch in the
  // caller's EXPECT_EQ instead of a null access.
  const RValue* v = e.Value();
  if (RValue_GetKind(v) != VALUE_OBJECT || !v->obj) return "<not a struct>";
  const RValue* c = v->obj->FindVarByName(name);
  if (!c) return "<missing>";
  // Numbers are cut to int before printing, so a line stored as 11.0 compares equal to "11".
  if (RValue_GetKind(c) == VALUE_REAL) return std::to_string(int(c->val));
  const char* t = RValue_GetStringText(c);
  return t ? t : "";
}

// Expects e to hold a struct, since the object is used without a kind check. A missing or
// non-array "stacktrace" gives an empty list.
std::vector<std::string> StackTrace(const RKLCLException& e) {
  std::vector<std::string> out;
  const RValue* c = e.Value()->obj->FindVarByName("stacktrace");
  if (!c || RValue_GetKind(c) != VALUE_ARRAY || !c->arr) return out;
  for (int32_t i = 0; i < c->arr->length; ++i) out.push_back(RValue_GetStringText(&c->arr->items[i]));
  return out;
}

// Error state, settings, event state and hooks are globals shared by the whole test binary, so the
// fixture puts them into a known state before each test and restores the handler and presenter
// afterwards.
class ErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Variable_BuiltIn_Init();
    VariableNames_Resize(0);
    old_ = RuntimeError_SetHandler(nullptr);  // the real handler
    Seen().clear();
    Error_Reset();
    Error_Settings() = ErrorSettings{};
    // Selects the path taken before code is loaded, where an error is shown at once. Tests that
    // expect a RKLCLException set this to true themselves.
    Error_SetNameMapReady(false);
    Event_State() = EventState{};
    Runner_PendingRoom() = 0;
    // Dialogs go to Present, so a test can count them and read their text without a window
    // opening.
    oldPresenter_ = ErrorDialog_SetPresenter(&Present);
    presented().clear();
    RuntimeError_Suppressed() = false;
    RuntimeError_Occurred() = false;
  }
  void TearDown() override {
    VariableNames_Free();
    RuntimeError_SetHandler(old_);
    ErrorDialog_SetPresenter(oldPresenter_);
    Error_Reset();
    Error_Settings() = ErrorSettings{};
    Error_SetNameMapReady(false);
    Event_State() = EventState{};
    Service_Hooks() = ServiceHooks{};
    RuntimeError_Suppressed() = false;
  }
  struct Presented {
    std::string text;
    bool canContinue;
  };
  static std::vector<Presented>& presented() {
    static std::vector<Presented> p;
    return p;
  }
  // What Present answers: true stands for Abort, false for Ignore. SetUp does not reset it, so a
  // test that sets it to true has to set it back.
  static bool& answerAbort() {
    static bool a = false;
    return a;
  }
  static bool Present(const char* text, bool canContinue) {
    presented().push_back({text, canContinue});
    return answerAbort();
  }
  RuntimeErrorHandler old_ = nullptr;
  ErrorDialogPresenter oldPresenter_ = nullptr;
};

TEST_F(ErrorTest, SuppressedErrorsOnlySetTheMark) {
  RuntimeError_SetHandler(&Record);
  RuntimeError_Suppressed() = true;
  RuntimeError("quiet %d", 1);
  EXPECT_TRUE(RuntimeError_Occurred());
  EXPECT_TRUE(Seen().empty());
  EXPECT_FALSE(Error_Shown());
}

TEST_F(ErrorTest, LongMessagesAreCutTo1023) {
  RuntimeError_SetHandler(&Record);
  const std::string big(2000, 'x');
  // The long text goes in as an argument, not as the format, so the limit is checked on the
  // formatted result: 2000 characters in, 1023 out.
  RuntimeError("%s", big.c_str());
  ASSERT_EQ(Seen().size(), 1u);
  EXPECT_EQ(Seen()[0].size(), 1023u);
}

TEST_F(ErrorTest, EventTextsByType) {
  struct Case {
    int32_t type, number;
    const char* text;
  };
  // The texts are compared exactly, including the leading space of " Step Event2" and the missing
  // space before its number. User events print a shifted number: 13 gives "User Defined 3". 'Z'
  // ends as <unknown> because the key hook below returns null for it.
  const Case cases[] = {
      {0, 0, "Create Event"},
      {1, 0, "Destroy Event"},
      {2, 4, "Alarm Event for alarm 4"},
      {3, 2, " Step Event2"},
      {4, 7, " Step Event<undefined>"},
      {5, 'A', "Keyboard Event for A Key"},
      {6, 22, "Mouse Event for Joystick 1 Button 2"},
      {6, 12, "Mouse Event for <unknown>"},
      {7, 13, "Other Event: User Defined 3"},
      {7, 59, "Other Event: <unknown>"},
      {7, 63, "Async Event: Dialog"},
      {7, 80, "Async Event: Audio Playback Ended"},
      {8, 0, "Draw Event"},
      {9, 32, "Key Press Event for <Space> Key"},
      {10, 'Z', "Key Release Event for <unknown> Key"},
      {14, 0, "PreCreate Event"},
      {12, 0, "<Unknown Event>"},
  };
  // Key names come from the keyboard events' table.
  Service_Hooks().keyName = [](int32_t key) -> const char* { return key == 32 ? "<Space>" : key == 'A' ? "A" : nullptr; };
  for (const Case& c : cases) EXPECT_EQ(Error_EventText(c.type, c.number), c.text) << c.type << "/" << c.number;
}

TEST_F(ErrorTest, BeforeTheCodeIsLoadedTheErrorIsShownAndTheGameQuits) {
  Error_Settings().dialogs = false;  // "-noerrors"
  Event_State().type = 2;
  Event_State().number = 1;
  // Zero-based here, one-based in the report: 2 is printed as "action number 3".
  Event_State().actionIndex = 2;
  Service_Hooks().objectName = [](int32_t) -> const char* { return "obj_player"; };
  static int cleared = 0;
  // The hook is a lambda without captures, so the counter has to be static. A static is
  // initialised only once, hence the separate reset for repeated runs.
  cleared = 0;
  Service_Hooks().ioClear = [] { ++cleared; };
  testing::internal::CaptureStdout();
  RuntimeError("bad %s", "thing");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string text = "ERROR in action number 3\nof Alarm Event for alarm 1 for object obj_player:\nbad thing\n";
  EXPECT_EQ(out, "ERROR!!! :: " + text + "\n");
  ASSERT_NE(Error_Last(), nullptr);
  EXPECT_STREQ(Error_Last()->text, text.c_str());
  EXPECT_TRUE(Error_Shown());
  EXPECT_TRUE(Error_Aborting());
  EXPECT_EQ(Runner_PendingRoom(), kRoomQuit);
  EXPECT_EQ(cleared, 1);
  EXPECT_TRUE(presented().empty());
  // Once aborting, later errors are neither recorded nor shown.
  testing::internal::CaptureStdout();
  RuntimeError("second");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_STREQ(Error_Last()->text, text.c_str());
}

TEST_F(ErrorTest, SpecialEventTypesNameTheirSubject) {
  Error_Settings().headless = true;
  // Reports one error under the given event type and returns the recorded text. Error_Reset must
  // come first: once an error is aborting, later ones are not recorded, and the second call would
  // read back the first call's text.
  auto lastFor = [](int32_t type) {
    Error_Reset();
    Event_State().type = type;
    testing::internal::CaptureStdout();
    RuntimeError("m");
    testing::internal::GetCapturedStdout();
    return std::string(Error_Last()->text);
  };
  Shader_CompileState().fragment = true;
  Shader_CompileState().name = "sh_glow";
  EXPECT_EQ(lastFor(kEventShaderCompile), "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nm\n\n");
  EXPECT_EQ(lastFor(kEventRoomCreation), "FATAL ERROR in Room Creation Code for room <undefined>\n\n\nm\n\n");
  Event_State().number = 30;
  EXPECT_EQ(lastFor(kEventTimeline), "ERROR in action number 0\nat time step30 of time line <undefined>:\nm\n");
  // The fixture does not touch the shader state, so the test clears it itself.
  Shader_CompileState() = ShaderCompileState{};
  EXPECT_TRUE(presented().empty());  // headless: no dialog
}

TEST_F(ErrorTest, TheDialogShowsAbortOnlyErrorsWithoutIgnore) {
  testing::internal::CaptureStdout();
  Error_Show("a\r\nb\n\nc\td", false);
  ASSERT_EQ(presented().size(), 1u);
  EXPECT_TRUE(presented()[0].canContinue);
  // The header is a break, 43 underscores and another break. The blank line between b and c
  // collapses into one break, and the tab becomes seven spaces, which puts d at column 8 counted
  // from zero.
  EXPECT_EQ(presented()[0].text, "\r\n" + std::string(43, '_') + "\r\na\r\nb\r\nc       d");
  EXPECT_FALSE(Error_Aborting());  // Ignore
  answerAbort() = true;
  Error_Show("x", false);
  EXPECT_TRUE(Error_Aborting());  // Abort chosen
  answerAbort() = false;
  // Clears the abort chosen above, so that "y" is handled as a fresh error.
  Error_Reset();
  // The presenter answers Ignore here, yet the run still aborts: for an abort-only error the
  // answer does not count.
  Error_Show("y", true);
  EXPECT_FALSE(presented().back().canContinue);
  EXPECT_TRUE(Error_Aborting());
  testing::internal::GetCapturedStdout();
  // LF CR is one break too; a lone CR breaks as well.
  EXPECT_EQ(ErrorDialog_FormatText("p\n\rq\rr"), "\r\n" + std::string(43, '_') + "\r\np\r\nq\r\nr");
}

// A built-in that reports an error while script code runs.
void Fails(RValue& result, void*, void*, int32_t, RValue*) {
  // RuntimeError may leave by an exception, so the result cell gets a valid value first.
  RValue_SetUndefined(&result);
  RuntimeError("it broke");
}

TEST_F(ErrorTest, WithCodeLoadedTheErrorIsAScriptExceptionWithItsPosition) {
  Builtin_Reset();
  // The first function added after the reset has index 0, which is the one Call(0, 0) names.
  FunctionAdd("fails", &Fails, 0);
  Error_SetNameMapReady(true);
  // Source: line 1 plain, then a marker line naming the script; the call sits on line 11.
  static const char kSource[] = "var a = 1;\n #line lcl_Object_obj_x_Step_0_2 10\nfails();\nrest";
  Code c;
  c.PushI(1).Popz(VMT_Int);   // offset 0
  c.Call(0, 0).Popz(VMT_Variable);  // offset 4
  c.Exit();
  Script s(c.Build(), 0, 0, "gml_code");
  // (offset, character position): offset 0 on line 1, offset 4 on the line after the marker.
  static const uint32_t kLines[] = {0, 0, 4, 48};
  s.code.source = kSource;
  s.code.lineTable = kLines;
  // Counts pairs, not array elements: four numbers make two entries.
  s.code.lineCount = 2;
  Event_State().type = 0;
  // Index 0 alone would print as action 1. The 2 expected below shows that the digits in the
  // script name take precedence.
  Event_State().actionIndex = 0;
  try {
    RValue r;
    RValue_SetUndefined(&r);
    VMExec(&s.code, nullptr, nullptr, &r, nullptr, 0, nullptr);
    FAIL() << "no exception";
  } catch (const RKLCLException& e) {
    EXPECT_TRUE(Exception_IsExceptionStruct(e.Value()));
    EXPECT_EQ(Member(e, "message"), "it broke");
    EXPECT_EQ(Member(e, "script"), "lcl_Object_obj_x_Step_0_2");
    EXPECT_EQ(Member(e, "line"), "11");
    // The action number comes from the digits that end the object event's name.
    EXPECT_EQ(Member(e, "longMessage"),
              "ERROR in action number 2\nof Create Event for object <undefined>:\nit broke\n"
              " at lcl_Object_obj_x_Step_0_2 (line 11) - fails();\n");
    EXPECT_EQ(StackTrace(e), std::vector<std::string>{"lcl_Object_obj_x_Step_0_2 (line 11)"});
  }
  EXPECT_FALSE(Error_Shown());
  // The fixture leaves the built-in table alone, so the test empties it again.
  Builtin_Reset();
}

TEST_F(ErrorTest, WithoutALineTableTheLongTextNamesTheCode) {
  Builtin_Reset();
  FunctionAdd("fails", &Fails, 0);
  Error_SetNameMapReady(true);
  Code c;
  c.Call(0, 0).Popz(VMT_Variable).Exit();
  Script s(c.Build(), 0, 0, "gml_Script_plain");
  try {
    VMExec(&s.code, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    FAIL();
  } catch (const RKLCLException& e) {
    EXPECT_EQ(Member(e, "longMessage"),
              "ERROR in action number 0\nof Create Event for object <undefined>:\nit broke\nat gml_Script_plain\n");
    // Without a line table the two places differ: the "line" member is 0, while the stack trace
    // entry says -1.
    EXPECT_EQ(Member(e, "line"), "0");
    EXPECT_EQ(Member(e, "script"), "gml_Script_plain");
    EXPECT_EQ(StackTrace(e), std::vector<std::string>{"gml_Script_plain (line -1)"});
  }
  Builtin_Reset();
}

TEST_F(ErrorTest, AVMErrorWhoseReportReturnsEndsTheProcess) {
  // The statement runs in a child process, so the handler installed there does not replace the one
  // in this process.
  EXPECT_EXIT(
      {
        RuntimeError_SetHandler([](const char*) {});
        VMError(nullptr, "DoDiv :: Divide by zero");
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(ErrorTest, DebugPrintfWritesTheTextUnchanged) {
  testing::internal::CaptureStdout();
  // The "%d" sits in the argument and must come out as it is. A second formatting pass over the
  // finished text would look for a value that was not passed.
  DebugPrintf("%s", "100%d done\r\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "100%d done\n");
}

TEST_F(ErrorTest, LogConsoleTurnsCrLfIntoLfOnStdoutOnly) {
  const std::string path = ::testing::TempDir() + "vm_error_output.txt";
  std::remove(path.c_str());
  LogConsole_SetOutputFile(path.c_str());
  testing::internal::CaptureStdout();
  OutputConsole()->Write("one\r\ntwo\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo\n");
  // Detaches the file before it is read and removed, so later output does not go to it.
  LogConsole_SetOutputFile(nullptr);
  // Binary mode keeps the CR visible on platforms whose text mode would turn CR LF into LF.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "one\r\ntwo\n");
  std::remove(path.c_str());
}

TEST(TextBufferSink, AppendsAndGrows) {
  TextBufferSink sink;
  // An unused sink gives an empty string, not null; EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(sink.GetText(), "");
  const std::string piece(10000, 'a');
  for (int i = 0; i < 11; ++i) sink.Output("%s", piece.c_str());
  EXPECT_EQ(std::string(sink.GetText()).size(), 110000u);
  // Ten pieces make 100000 characters and fit into the initial 102400. The eleventh does not, so
  // the buffer grows once, by the piece's 10000 plus 1024, to 113424.
  EXPECT_EQ(sink.Capacity(), 102400u + 10000u + 1024u);
  EXPECT_TRUE(sink.IsEnabled());
}

}  // namespace
}  // namespace vmtest
