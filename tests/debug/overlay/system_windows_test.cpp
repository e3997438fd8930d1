// The overlay's system windows: the console's log, commands, completion and history; the Memory,
// Texture, FlexPanel and Audio windows, through their helpers and through overlay frames on the
// offscreen device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "builtins/platform_hooks.h"
#include "builtins/resource/resource_builtins.h"
#include "chunk_writers.h"
#include "core/asset_names.h"
#include "core/log_console.h"
#include "debug/overlay/console_log.h"
#include "debug/overlay/system_windows.h"
#include "gfx/render_state.h"
#include "gfx/texture_table.h"
#include "overlay_fixture.h"
#include "ui/flexpanel.h"
#include "value/gc.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

using overlay_test::OverlayTest;

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// ---- log ----------------------------------------------------------------------------------------

TEST(ConsoleLog, KeepsTheLastWholeLinesUnderTheLimit) {
  // Each break style, as lines of 100 characters with the break: 200 of them leave the last 102.
  for (const char* brk : {"\n", "\r", "\r\n", "\n\r"}) {
    SCOPED_TRACE(std::string("break ") + (brk[0] == '\n' ? "LF" : "CR") + std::to_string(std::strlen(brk)));
    Console_LogClear();
    // The body shrinks by the length of the break, so a line takes 100 characters in all four
    // styles and the same totals hold for each.
    const size_t body = 100 - std::strlen(brk);
    for (int i = 0; i < 200; ++i) {
      char head[16];
      std::snprintf(head, sizeof head, "L%03d", i);
      Console_Log((head + Repeat('.', body - 4) + brk).c_str());
    }
    const std::string log = Console_LogText();
    EXPECT_EQ(log.size(), 10200u);
    EXPECT_EQ(log.substr(0, 4), "L098");
    EXPECT_EQ(log.substr(log.size() - 100, 4), "L199");
  }
  // With no break past the overflow the text stays whole; the next break lets the long line go.
  Console_LogClear();
  Console_Log("first\n");
  Console_Log(Repeat('x', 20000).c_str());
  // Compared inside EXPECT_TRUE, so a failure does not print 20,000 characters.
  EXPECT_TRUE(Console_LogText() == "first\n" + Repeat('x', 20000));
  Console_Log("\nend\n");
  // The break in front of "end" finishes the long line, which makes it removable together with
  // "first".
  EXPECT_EQ(Console_LogText(), "end\n");
  Console_LogClear();
  EXPECT_EQ(Console_LogText(), "");
}

TEST(ConsoleLog, TheLogConsolesFanOutToEverySink) {
  struct Sink : DebugSink {
    std::string text;
    void Output(const char* format, ...) override {
      va_list a;
      va_start(a, format);
      // Reads the first variable argument as a C string, so this sink works only when the console
      // passes text it has already formatted. The expected "fan 1" confirms that it does.
      text += va_arg(a, const char*);
      va_end(a);
    }
  } first, second;
  LogConsole_SetMirrorSink(&first);
  LogConsole_AddMirrorSink(&second);
  // Adding the same sink twice must not double its output: `second` ends up with a single "fan 1".
  LogConsole_AddMirrorSink(&second);
  Console_LogClear();
  Console_InstallLogSink();
  DebugOutputConsole()->Output("fan %d\n", 1);
  Console_RemoveLogSink();
  LogConsole_RemoveMirrorSink(&second);
  DebugOutputConsole()->Output("fan %d\n", 2);
  // Both sinks live on this test's stack, so they have to be unregistered before it returns or the
  // console would keep dangling pointers.
  LogConsole_SetMirrorSink(nullptr);
  EXPECT_EQ(first.text, "fan 1\nfan 2\n");
  EXPECT_EQ(second.text, "fan 1\n");
  EXPECT_EQ(Console_LogText(), "fan 1\n");
}

// ---- commands -----------------------------------------------------------------------------------

struct Recorded {
  std::vector<std::string> calls;
};
// F_Record is a plain function pointer without context, so it leaves its calls in this static.
// Tests clear it before they count.
Recorded& Calls() {
  static Recorded r;
  return r;
}

// Writes each call as text, for example "(s:a,s:b)" for two strings and "?" for any other kind. It
// returns 7, which is the "7" the console prints after a command.
void F_Record(RValue& result, void*, void*, int32_t argc, RValue* args) {
  std::string call = "(";
  for (int32_t i = 0; i < argc; ++i) {
    if (i) call += ",";
    call += RValue_GetKind(&args[i]) == VALUE_STRING ? "s:" + std::string(args[i].str->text) : "?";
  }
  Calls().calls.push_back(call + ")");
  RValue_SetReal(&result, 7);
}

// Raises a runtime error instead of returning, to show that the console catches it and goes on.
void F_Fails(RValue&, void*, void*, int32_t, RValue*) { vm::RuntimeError("it went wrong"); }

bool GV_TestFps(CInstance*, int32_t, RValue* cell) {
  RValue_SetReal(cell, 60);
  return true;
}

// Strings offered to completion next to the function names. The ones with a blank, an '@' or a
// line break must be refused, and "draw_self" is also a function, so it tests duplicates.
const char* kStrings[] = {"drum", "dr um", "draw_self", "x@dr", "adr\n", "padre"};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The built-in tables are emptied before anything is registered, so each test starts with only
    // the names added below.
    vm::Builtin_Reset();
    vm::Variable_BuiltIn_Init();
    vm::VariableNames_Resize(0);
    vm::Variable_BuiltIn_SetRoutines("fps", GV_TestFps, nullptr);
    ResourceBuiltins_Register();
    for (const char* name : {"show_debug_message", "draw_self", "dr", "adraw", "@@dr_hidden", "x@dr"})
      vm::FunctionAdd(name, F_Record, -1);
    ResourceAssetTable table;
    table.count = [] { return 1; };
    table.name = [](int32_t) -> const char* { return "ps_console"; };
    // Gives asset type 11 a single asset, "ps_console" at index 0. AssetNames_Changed follows each
    // change of the table, here and in TearDown, so that name lookups do not use the old set.
    ResourceBuiltins_SetAssetTable(11, table);
    AssetNames_Changed();
    ConsoleServices services;
    services.stringCount = [] { return uint32_t(std::size(kStrings)); };
    services.stringAt = [](uint32_t i) { return i < std::size(kStrings) ? kStrings[i] : nullptr; };
    Console_SetServices(services);
    Calls().calls.clear();
    Console_LogClear();
    Console_InstallLogSink();
  }
  void TearDown() override {
    // The log sink and the services are global, so they are removed before the runtime state is
    // taken down.
    Console_RemoveLogSink();
    Console_SetServices({});
    ResourceBuiltins_SetAssetTable(11, {});
    AssetNames_Changed();
    vm::Builtin_SetCurrent(nullptr);
    vm::Global_ClearVariables();
    vm::VariableNames_Free();
    vm::Builtin_Reset();
    vm::StructRuntime_Reset();
  }
  // Goes through the window's input buffer as typing does, so a line longer than the buffer is
  // cut.
  static void Run(ConsoleWindow& w, const char* line) {
    std::snprintf(w.input, sizeof w.input, "%s", line);
    w.RunCommandLine();
  }
  static std::vector<std::string> History(const ConsoleWindow& w) {
    std::vector<std::string> out;
    for (const ConsoleHistoryEntry* e = w.historyFirst; e; e = e->next) out.push_back(e->label);
    return out;
  }
};

// Covers each kind an argument can become. Text that starts with a quote loses its first and last
// characters, so "\"ab" without a closing quote gives "a". Text that is no number, keyword or
// known name stays a string.
TEST_F(ConsoleTest, ArgumentsBecomeValues) {
  const struct {
    const char* text;
    uint32_t kind;
    std::string string;
    double number;
  } cases[] = {
      {"\"a b\"", VALUE_STRING, "a b", 0},  {"\"\"", VALUE_STRING, "", 0},   {"\"", VALUE_STRING, "", 0},
      {"\"ab", VALUE_STRING, "a", 0},       {"abc", VALUE_STRING, "abc", 0}, {"true", VALUE_BOOL, "", 1},
      {"false", VALUE_BOOL, "", 0},         {"0x10", VALUE_REAL, "", 16},    {"-2.5", VALUE_REAL, "", -2.5},
      {"global", VALUE_OBJECT, "", 0},      {nullptr, VALUE_UNDEFINED, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(missing)");
    RValue v;
    Console_ParseArg(&v, c.text);
    ASSERT_EQ(RValue_GetKind(&v), c.kind);
    if (c.kind == VALUE_STRING) {
      EXPECT_EQ(std::string(v.str->text, RefString_Length(v.str)), c.string);
    } else if (c.kind == VALUE_REAL || c.kind == VALUE_BOOL) {
      EXPECT_EQ(v.val, c.number);
    } else if (c.kind == VALUE_OBJECT) {
      EXPECT_EQ(v.obj, vm::Global_Object());
    }
    // Each value is freed before the next case, since a string value holds a reference.
    RValue_Free(&v);
  }
  RValue ref;
  Console_ParseArg(&ref, "ps_console");
  ASSERT_EQ(RValue_GetKind(&ref), uint32_t(VALUE_REF));
  // The upper 32 bits hold the type, 0x1000000 | 11 = 0x100000B, and the lower 32 the asset's
  // index, 0.
  EXPECT_EQ(uint64_t(ref.v64), (uint64_t(0x1000000u | 11u) << 32) | 0u);

  // The pieces are pointers into this buffer, so it must be a writable array that outlives them.
  // Quotes protect blanks and stay in the piece, even in the middle of a word, and an open quote
  // runs to the end of the line.
  char line[] = "  a \"b  c\"\td\"e f\"g  \"open end";
  const std::vector<char*> args = Console_SplitArgs(line);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_STREQ(args[0], "a");
  EXPECT_STREQ(args[1], "\"b  c\"");
  EXPECT_STREQ(args[2], "d\"e f\"g");
  EXPECT_STREQ(args[3], "\"open end");

  // Typed noise of quotes, blanks and any other bytes, up to a full input line: every argument
  // is a non-empty piece of the line and converts to a value.
  uint32_t seed = 12345;
  // Holds exactly 16 characters, since the index below takes four bits of the generator, 0 to 15,
  // and so never picks the terminator.
  const char alphabet[] = "\"\" \t\r\nab0x1.e-\xff@";
  for (int round = 0; round < 500; ++round) {
    char buffer[kConsoleInputSize];
    // The remainder is at most kConsoleInputSize - 1, which leaves room for the terminator.
    const size_t length = (seed = seed * 1103515245u + 12345u) % kConsoleInputSize;
    for (size_t i = 0; i < length; ++i)
      buffer[i] = alphabet[(seed = seed * 1103515245u + 12345u) >> 16 & 15];
    buffer[length] = '\0';
    for (char* a : Console_SplitArgs(buffer)) {
      ASSERT_TRUE(a >= buffer && a < buffer + length && *a != '\0');
      RValue v;
      Console_ParseArg(&v, a);
      RValue_Free(&v);
    }
  }
}

TEST_F(ConsoleTest, CommandsCallBuiltinsPrintVariablesAndReportUnknownNames) {
  ConsoleWindow w;
  Run(w, "show_debug_message \"hello world\"");
  ASSERT_EQ(Calls().calls.size(), 1u);
  EXPECT_EQ(Calls().calls[0], "(s:hello world)");
  Run(w, "fps");
  Run(w, "nosuch 1 2");
  // Blank and empty lines leave no echo, no error and no history entry, as the two checks below
  // show.
  Run(w, "   ");
  Run(w, "");
  EXPECT_EQ(Console_LogText(),
            ">show_debug_message \"hello world\"\n7\n"
            ">fps\n60\n"
            ">nosuch 1 2\nERROR : unknown command \"nosuch\"\n");
  EXPECT_EQ(History(w), (std::vector<std::string>{"show_debug_message \"hello world\"", "fps", "nosuch 1 2"}));
  // A command that has run leaves the input empty, ready for the next one.
  EXPECT_EQ(w.input[0], '\0');

  // A command whose function raises prints the error; the next command runs as usual.
  Console_LogClear();
  vm::FunctionAdd("fails", F_Fails, -1);
  Run(w, "fails");
  Run(w, "fps");
  EXPECT_EQ(Console_LogText(), ">fails\nERROR : it went wrong\n>fps\n60\n");

  // Instance variables have no instance to read from here.
  Console_LogClear();
  Run(w, "x");
  EXPECT_EQ(Console_LogText(), ">x\nERROR : unknown command \"x\"\n");

  // A full input line of words and quotes, and an open quote, run without harm.
  std::string longLine = "dr";
  while (longLine.size() < kConsoleInputSize - 1) longLine += longLine.size() % 7 ? " \"a" : " b";
  // The pieces added are two or three characters long, so the last one can overshoot; the line is
  // cut to the longest that fits with its terminator.
  longLine.resize(kConsoleInputSize - 1);
  Calls().calls.clear();
  Run(w, longLine.c_str());
  Run(w, "dr \"unbalanced");
  ASSERT_EQ(Calls().calls.size(), 2u);
  // The last character goes as if it were the closing quote, as in the argument conversion:
  // "unbalanced" arrives as "unbalance".
  EXPECT_EQ(Calls().calls[1], "(s:unbalance)");
}

TEST_F(ConsoleTest, CompletionOffersEveryNameContainingTheWordBestFirst) {
  ConsoleWindow w;
  ASSERT_TRUE(w.BuildCompletions("dr", 2));
  ASSERT_FALSE(w.candidates.empty());
  EXPECT_TRUE(w.popupOpen);
  EXPECT_EQ(w.selected, 0);
  std::vector<std::string> names(w.candidates.begin(), w.candidates.end());
  // Each must appear exactly once, though "draw_self" comes from both the functions and the string
  // table.
  for (const char* expected : {"dr", "draw_self", "drum", "adraw", "padre"})
    EXPECT_EQ(std::count(names.begin(), names.end(), expected), 1) << expected;
  for (const char* refused : {"@@dr_hidden", "x@dr", "dr um", "adr\n"})
    EXPECT_EQ(std::count(names.begin(), names.end(), refused), 0) << refused;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    const std::string& a = names[i];
    const std::string& b = names[i + 1];
    EXPECT_NE(a.find("dr"), std::string::npos);
    const bool pa = a.rfind("dr", 0) == 0, pb = b.rfind("dr", 0) == 0;
    // The order is names starting with the word first, then shorter ones, then alphabetical. So
    // "draw_self" comes before the shorter "adraw", which only contains "dr", and "adraw" before
    // "padre", equal in length. Equal neighbours fail too, which rules out duplicates.
    EXPECT_TRUE(pa > pb || (pa == pb && (a.size() < b.size() || (a.size() == b.size() && a < b))))
        << a << " before " << b;
  }
  EXPECT_EQ(names.front(), "dr");

  // The length is remembered: another word of that length builds nothing.
  EXPECT_FALSE(w.BuildCompletions("ad", 2));
  // A length of 3 differs from the remembered 2, so the list is rebuilt. "adr\n" is refused for
  // its line break, which leaves "adraw" in front.
  EXPECT_TRUE(w.BuildCompletions("adr", 3));
  EXPECT_EQ(std::string(w.candidates.front()), "adraw");

  ConsoleWindow fresh;
  // A word with a blank in it, a single letter and a length of 99 for a two-character text all
  // build nothing and leave the popup closed. A fresh window is used so that no remembered length
  // decides the result.
  EXPECT_FALSE(fresh.BuildCompletions("x dr", 4));
  EXPECT_FALSE(fresh.BuildCompletions("d", 1));
  EXPECT_FALSE(fresh.BuildCompletions("dr", 99));
  EXPECT_TRUE(fresh.candidates.empty());
  EXPECT_FALSE(fresh.popupOpen);
}

TEST_F(ConsoleTest, HistoryRecallWrapsAtBothEnds) {
  ConsoleWindow w;
  // With no history there is nothing to recall, and the result is null instead of an empty string.
  EXPECT_EQ(w.HistoryStep(true), nullptr);
  for (const char* line : {"first", "second", "third"}) Run(w, line);
  std::vector<std::string> up;
  for (int i = 0; i < 4; ++i) up.push_back(w.HistoryStep(true));
  EXPECT_EQ(up, (std::vector<std::string>{"third", "second", "first", "third"}));
  // The last step up wrapped to "third", the newest, so one step down wraps to the oldest.
  EXPECT_STREQ(w.HistoryStep(false), "first");
  Run(w, "fourth");  // a command resets the cursor
  // After a reset both directions start at the newest entry; only the step after that moves, here
  // wrapping to "first".
  EXPECT_STREQ(w.HistoryStep(false), "fourth");
  EXPECT_STREQ(w.HistoryStep(false), "first");
}

// ---- the console through overlay frames ------------------------------------------------------

class ConsoleFrameTest : public OverlayTest {
 protected:
  void SetUp() override {
    OverlayTest::SetUp();
    vm::Builtin_Reset();
    vm::Variable_BuiltIn_Init();
    vm::VariableNames_Resize(0);
    ResourceBuiltins_Register();
    vm::FunctionAdd("draw_self", F_Record, -1);
    vm::FunctionAdd("drop", F_Record, -1);
    Console_LogClear();
    Show(kOverlayWindowLog);
    for (int i = 0; i < 3; ++i) Frame();
    // The window list exists only after the first frame, so the lookup follows the loop. The cast
    // relies on the window named "Log" being a ConsoleWindow.
    console_ = static_cast<ConsoleWindow*>(Window("Log"));
  }
  void TearDown() override {
    // The key states are global, and a test that stops on a failed assertion may leave a key down.
    std::memset(IO_State().inKeys.down, 0, sizeof IO_State().inKeys.down);
    OverlayTest::TearDown();
    vm::Builtin_SetCurrent(nullptr);
    vm::Global_ClearVariables();
    vm::VariableNames_Free();
    vm::Builtin_Reset();
    vm::StructRuntime_Reset();
  }
  // Queues all characters first and then runs one frame, so the whole text arrives together. The
  // cast to an unsigned byte keeps characters above 127 from turning negative.
  static void Type(const char* text) {
    for (const char* p = text; *p; ++p) IO_Hooks().overlayChar(uint8_t(*p));
    Frame();
  }
  // Pressed for one frame, then released; a focus request the key causes lands a frame later.
  static void Key(int vk) {
    IO_State().inKeys.down[vk] = 1;
    Frame();
    IO_State().inKeys.down[vk] = 0;
    Frame();
    Frame();
  }
  ConsoleWindow* console_ = nullptr;
};

TEST_F(ConsoleFrameTest, TabCompletesEnterRunsEscapeClears) {
  ASSERT_NE(console_, nullptr);
  // "dro" is contained in "drop" alone, which makes the list exactly one entry long.
  Type("dro");
  EXPECT_STREQ(console_->input, "dro");
  Key(9);  // Tab
  ASSERT_TRUE(console_->popupOpen);
  ASSERT_EQ(console_->candidates.size(), 1u);
  // While the list is open Enter only takes the candidate, so it needs a second press to run the
  // command.
  Key(13);  // Enter picks the highlighted candidate
  EXPECT_FALSE(console_->popupOpen);
  EXPECT_STREQ(console_->input, "drop");
  Calls().calls.clear();
  Key(13);  // and runs it
  EXPECT_EQ(Calls().calls, std::vector<std::string>{"()"});
  EXPECT_NE(Console_LogText().find(">drop\n7\n"), std::string::npos) << Console_LogText();
  // With the list open Up and Down move the highlight, wrapping.
  Type("dr");
  Key(9);
  ASSERT_TRUE(console_->popupOpen);
  const int32_t n = int32_t(console_->candidates.size());
  ASSERT_GE(n, 2);
  Key(40);  // Down
  // The highlight starts at 0: Down makes it 1, the first Up returns to 0 and the second wraps to
  // the last entry.
  EXPECT_EQ(console_->selected, 1);
  Key(38);  // Up
  Key(38);
  EXPECT_EQ(console_->selected, n - 1);
  // Escape closes the list and clears the typed text in the same press.
  Key(27);
  EXPECT_FALSE(console_->popupOpen);
  EXPECT_STREQ(console_->input, "");

  Type("draw");
  // The text was typed without Tab, so no list is open and Up goes to the history, where "drop" is
  // the only command.
  Key(38);  // Up recalls the last command over the text
  EXPECT_STREQ(console_->input, "drop");
  Type("x");
  Key(27);  // Escape
  EXPECT_STREQ(console_->input, "");
  EXPECT_FALSE(console_->popupOpen);
}

TEST_F(ConsoleFrameTest, CopyPutsTheWholeLogOnTheClipboard) {
  // The clipboard hook takes a lambda without captures, so the result goes into a static, which is
  // cleared in case the test runs more than once in a process.
  static std::string copied;
  copied.clear();
  PlatformBuiltin_Hooks().clipboardSetText = [](const char* text) { copied = text; };
  for (int i = 0; i < 50; ++i) Console_Log(("copy line " + std::to_string(i) + "\n").c_str());
  ImGui::SetWindowPos("console", ImVec2(0, 20));  // all of it on the 320 x 200 screen
  ImGui::SetWindowSize("console", ImVec2(300, 170));
  Frame();
  // The window records where its copy button lies as it draws, so these are read only after a
  // frame with the new position and size.
  IO_State().inMouse.x = int(console_->copyX);
  IO_State().inMouse.y = int(console_->copyY);
  Frame();
  // Press and release each get a frame after the pointer has arrived, so that ImGui sees a full
  // click.
  IO_State().inMouse.down[0] = 1;
  Frame();
  IO_State().inMouse.down[0] = 0;
  Frame();
  PlatformBuiltin_Hooks().clipboardSetText = nullptr;
  EXPECT_EQ(copied, Console_LogText());
  // The first of the 50 lines is included, so the copy is taken from the stored log and not from
  // the part scrolled into view.
  EXPECT_NE(copied.find("copy line 0\n"), std::string::npos);
}

TEST_F(ConsoleFrameTest, WorkersPrintWhileTheConsoleDrawsAndRunsCommands) {
  std::atomic<bool> done{false};
  // The worker writes through the console's output while this thread draws the log and adds
  // command lines to it. Both change the same text, so a missing lock would show up as a torn line
  // or a crash.
  std::thread worker([&] {
    for (int i = 0; i < 10000; ++i) DebugOutputConsole()->Output("worker %05d|\n", i);
    done = true;
  });
  int frames = 0;
  // The frame limit ends the loop even if the worker is slow; join then waits for the rest of its
  // output.
  for (; frames < 2000 && !done; ++frames) {
    if (frames % 5 == 0) {
      std::snprintf(console_->input, sizeof console_->input, "nosuch%d", frames);
      console_->RunCommandLine();
    }
    Frame();
  }
  worker.join();
  const std::string log = Console_LogText();
  size_t start = 0, lines = 0;
  while (start < log.size()) {
    const size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(start, end - start);
    // "worker " is 7 characters, the padded number 5 and the bar 1, so a whole line has 13. The
    // bar at the end shows a line that was cut short.
    const bool worker = line.size() == 13 && line.rfind("worker ", 0) == 0 && line.back() == '|';
    const bool command = line.rfind(">nosuch", 0) == 0 || line.rfind("ERROR : unknown command \"nosuch", 0) == 0;
    EXPECT_TRUE(worker || command) << "torn line: " << line;
    // The first line is checked like the others, so trimming the log must also cut only between
    // lines.
    start = end + 1;
    ++lines;
  }
  EXPECT_GT(lines, 100u);
  EXPECT_LE(log.size(), kConsoleLogLimit);
}

// ---- Memory -----------------------------------------------------------------------------------

TEST(MemoryWindowTest, HistoriesKeep999ValuesAndTheRangeFollowsTheFrames) {
  MemoryWindow w;
  // Advance adds one value to each history but does not move the counter, so the loop does that as
  // a drawn frame would.
  for (; w.frameCounter < 1500; ++w.frameCounter) w.Advance();
  EXPECT_EQ(w.allocated.size(), 999u);
  EXPECT_EQ(w.freeBytes.size(), 999u);
  EXPECT_EQ(w.touched.size(), 999u);
  EXPECT_EQ(w.collected.size(), 999u);
  // Beyond 1000 frames the range slides with the counter: 1500 - 1000 = 500 up to 1500. Before
  // that it stays at 0 to 1000, as the window at frame 300 shows.
  EXPECT_EQ(w.XMin(), 500.0);
  EXPECT_EQ(w.XMax(), 1500.0);
  MemoryWindow early;
  early.frameCounter = 300;
  EXPECT_EQ(early.XMin(), 0.0);
  EXPECT_EQ(early.XMax(), 1000.0);
  // 3145728 is 3 x 1024 x 1024, so a megabyte here is 1024 x 1024 bytes. The hexadecimal form is
  // padded to eight digits.
  EXPECT_EQ(MemoryWindow_FormatBytes(3145728), "3145728 (0x00300000) bytes 3.00MB");
  EXPECT_EQ(MemoryWindow_FormatBytes(0), "0 (0x00000000) bytes 0.00MB");
}

TEST_F(OverlayTest, MemoryWindowAdvancesWhileOpenAlsoWhenCollapsed) {
  Show(kOverlayWindowMemory);
  Frame();
  auto* w = static_cast<MemoryWindow*>(Window("Memory"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->frameCounter, 1);
  DebugOverlay_Settings().collapsedMask = kOverlayWindowMemory;
  Frame();
  EXPECT_EQ(w->frameCounter, 2);
  EXPECT_EQ(w->allocated.size(), 2u);
  // Show replaces the mask, which closes the Memory window, and a closed window records nothing.
  Show(kOverlayWindowFPS);
  Frame();
  EXPECT_EQ(w->frameCounter, 2);
}

// ---- Texture ----------------------------------------------------------------------------------

TEST(TextureWindowTest, ImageWidthAndZoomRegion) {
  // The width is the largest power of two strictly below the content width: 257 gives 256, but 256
  // gives 128. From 1 downwards no such width exists and the result is 0.
  const struct {
    float content;
    int32_t width;
  } widths[] = {{300, 256}, {256, 128}, {257, 256}, {2, 1}, {1, 0}, {0, 0}, {-5, 0}};
  for (const auto& c : widths) EXPECT_EQ(TextureWindow_ImageWidth(c.content), c.width) << c.content;

  // The region's side r is 128 halved once per zoom step: 64, 32, 16. It is centred on the mouse
  // and then kept inside the 256 x 128 image. With zoom 2 at (255, 127), r is 32, so 255 - 16 =
  // 239 is pulled back to 256 - 32 = 224 and 127 - 16 = 111 to 128 - 32 = 96.
  const struct {
    int32_t zoom;
    float mx, my;
    float r, rx, ry;
    int32_t side;
  } zooms[] = {
      {1, 100, 60, 64, 68, 28, 128},   // inside
      {3, 100, 60, 16, 92, 52, 256},
      {1, 0, 0, 64, 0, 0, 128},        // top-left corner
      {1, 256, 128, 64, 192, 64, 128}, // bottom-right corner stays inside
      {2, 255, 127, 32, 224, 96, 256},
  };
  for (const auto& c : zooms) {
    const TextureZoomRegion z = TextureWindow_ZoomRegion(c.zoom, c.mx, c.my, 256, 128);
    EXPECT_EQ(z.r, c.r);
    EXPECT_EQ(z.rx, c.rx);
    EXPECT_EQ(z.ry, c.ry);
    EXPECT_EQ(z.side, c.side);
  }
}

class TextureFrameTest : public OverlayTest {
 protected:
  static constexpr int kBigW = 640, kBigH = 480;
  // The Texture window needs more height than the 320 x 200 screen has, so the screen size, the
  // target and the scissor are all replaced. They have to agree, or drawing would be cut to the
  // old area.
  void SetUp() override {
    OverlayTest::SetUp();
    Graphics_Device().screenWidth = kBigW;
    Graphics_Device().screenHeight = kBigH;
    target_ = Target(kBigW, kBigH);
    Graphics_SetScissor(0, 0, kBigW, kBigH);
  }
  void TearDown() override {
    // Textures made by Make are freed here. A test that frees one itself must also take it out of
    // `made_`, or it would be freed twice.
    for (int32_t id : made_) Texture_Free(id);
    OverlayTest::TearDown();
  }
  int32_t Make(int w, int h, uint32_t pixel) {
    std::vector<uint32_t> px(size_t(w) * size_t(h), pixel);
    // The size is passed in bytes, four for each pixel. A negative id means failure and is not
    // recorded for freeing.
    const int32_t id = Texture_CreateFromBuffer(w, h, reinterpret_cast<const uint8_t*>(px.data()),
                                                uint32_t(px.size() * 4), 6);
    if (id >= 0) made_.push_back(id);
    return id;
  }
  // Opens the window with one frame, since it does not exist before that, and then sets the
  // texture and the place. These take effect only with the next frame, so callers run one before
  // they read the image fields.
  TextureWindow* OpenAt(int32_t index) {
    Show(kOverlayWindowTexture);
    Frame();
    auto* w = static_cast<TextureWindow*>(Window("Texture"));
    w->textureIndex = index;
    ImGui::SetWindowPos("Textures", ImVec2(0, 20));
    ImGui::SetWindowSize("Textures", ImVec2(316, 450));
    return w;
  }
  std::vector<int32_t> made_;
};

TEST_F(TextureFrameTest, ImageFitsThePowerOfTwoBelowTheContentWidth) {
  const int32_t id = Make(512, 256, 0xFF0000FFu);
  ASSERT_GE(id, 0);
  TextureWindow* w = OpenAt(id);
  Frame();
  EXPECT_FALSE(w->showedNull);
  // A width of 316 leaves more than 256 for the content, so the 512 x 256 texture is shown at half
  // size, 256 x 128, with its proportions kept.
  EXPECT_EQ(w->imageW, 256.0f);
  EXPECT_EQ(w->imageH, 128.0f);
  // The grid has 8 columns and 4 rows, which makes each square 32 pixels on the 256 x 128 image.
  EXPECT_EQ(w->squares, 8 * 4);

  // An emptied slot and an index past the table show no texture and nothing below.
  Texture_Free(id);
  made_.clear();
  Frame();
  EXPECT_TRUE(w->showedNull);
  EXPECT_EQ(w->squares, 0);
  w->textureIndex = Texture_Count() + 100;
  Frame();
  // The index is brought back into the table as the window draws. The maximum with 1 allows index
  // 0 when the table is empty.
  EXPECT_LT(w->textureIndex, std::max(1, Texture_Count()));
}

TEST_F(TextureFrameTest, DrawAlphaShowsAlphaAsGreyAndStatesComeBack) {
  // Both textures have the same colour bytes and differ only in alpha, 0xFF against 0x00. Drawn as
  // alpha, the first must therefore be white and the second black.
  const int32_t opaque = Make(8, 8, 0xFF0000FFu);
  const int32_t clear = Make(8, 8, 0x000000FFu);
  ASSERT_GE(clear, 0);
  for (const auto& [id, expected] : {std::pair{opaque, 0xFFFFFFu}, std::pair{clear, 0x000000u}}) {
    TextureWindow* w = OpenAt(id);
    // The grid and the tooltip are off because either could cover the pixel read below.
    w->grid = false;
    w->drawAlpha = true;
    w->tooltipZoom = false;
    Frame();
    // Gives the sampler known values before the snapshot, so the comparison shows that the window
    // puts back what it found.
    RenderStateManager::SetSamplerState(0, 0, 1);
    RenderStateManager::SetSamplerState(0, 1, 1);
    const uint32_t before[] = {RenderStateManager::GetRenderState(6), RenderStateManager::GetRenderState(7),
                               RenderStateManager::GetRenderState(34), RenderStateManager::GetRenderState(35),
                               RenderStateManager::GetSamplerState(0, 0), RenderStateManager::GetSamplerState(0, 1)};
    Frame();
    const uint32_t after[] = {RenderStateManager::GetRenderState(6), RenderStateManager::GetRenderState(7),
                              RenderStateManager::GetRenderState(34), RenderStateManager::GetRenderState(35),
                              RenderStateManager::GetSamplerState(0, 0), RenderStateManager::GetSamplerState(0, 1)};
    EXPECT_EQ(std::vector<uint32_t>(std::begin(before), std::end(before)),
              std::vector<uint32_t>(std::begin(after), std::end(after)));
    ASSERT_EQ(w->imageW, 256.0f);
    // The image is 256 x 256, so this is its centre, well away from the edges.
    const uint32_t p = Pixel(target_, int(w->imageX + 128), int(w->imageY + 128));
    EXPECT_EQ(p & 0xFFFFFFu, expected) << std::hex << p;
  }
}

TEST_F(TextureFrameTest, ZoomTooltipFollowsTheMouseAndStaysInsideTheImage) {
  const int32_t id = Make(512, 256, 0x80FF00FFu);
  ASSERT_GE(id, 0);
  TextureWindow* w = OpenAt(id);
  w->zoom = 3;
  Frame();
  ASSERT_EQ(w->imageW, 256.0f);
  const uint32_t before[] = {RenderStateManager::GetRenderState(6), RenderStateManager::GetSamplerState(0, 0)};
  // The last pixel of the image, where a region centred on the mouse would stick out to the right
  // and below.
  IO_State().inMouse.x = int(w->imageX + w->imageW - 1);
  IO_State().inMouse.y = int(w->imageY + w->imageH - 1);
  Frame();
  Frame();
  ASSERT_TRUE(w->zoomShown);
  EXPECT_EQ(w->lastZoom.side, 256);
  EXPECT_EQ(w->lastZoom.r, 16.0f);
  // Pulled back inside the 256 x 128 image by the region's side of 16, which gives the corner
  // (240, 112).
  EXPECT_EQ(w->lastZoom.rx, 256.0f - 16.0f);
  EXPECT_EQ(w->lastZoom.ry, 128.0f - 16.0f);
  EXPECT_EQ(RenderStateManager::GetRenderState(6), before[0]);
  EXPECT_EQ(RenderStateManager::GetSamplerState(0, 0), before[1]);
  // 20 pixels past the right edge: the pointer has left the image, and one frame is enough to drop
  // the tooltip.
  IO_State().inMouse.x = int(w->imageX + w->imageW + 20);
  Frame();
  EXPECT_FALSE(w->zoomShown);
}

// ---- FlexPanel --------------------------------------------------------------------------------

class FlexPanelWindowTest : public OverlayTest {
 protected:
  void SetUp() override {
    OverlayTest::SetUp();
    vm::Builtin_Reset();
    vm::Variable_BuiltIn_Init();
    vm::VariableNames_Resize(0);
    FlexPanel_InitKeySlots();
    Frame();  // a context for the draw lists
  }
  void TearDown() override {
    OverlayTest::TearDown();
    vm::Global_ClearVariables();
    vm::VariableNames_Free();
    vm::Builtin_Reset();
    vm::StructRuntime_Reset();
  }
  // Fill colours of the rectangles drawn, in order (the outlines between them are black).
  static std::vector<uint32_t> Fills(const ImDrawList& list) {
    std::vector<uint32_t> fills;
    for (int i = 0; i < list.VtxBuffer.Size; ++i) {
      const uint32_t c = list.VtxBuffer[i].col;
      if ((c & 0xFFFFFFu) == 0) continue;
      if (fills.empty() || fills.back() != c) fills.push_back(c);
    }
    return fills;
  }
};

TEST_F(FlexPanelWindowTest, DefaultTreeDrawsTenRectanglesInPaletteOrder) {
  FlexPanelWindow w;
  EXPECT_EQ(std::strlen(w.source.get()), 744u);
  EXPECT_NE(std::strstr(w.source.get(), "\r\n"), nullptr);
  // Parse returns true when the text has an error, so false is the good result here.
  EXPECT_FALSE(w.Parse());
  ImDrawList list(ImGui::GetDrawListSharedData());
  // This list belongs to no window, so it needs a reset and a clip rectangle of its own before
  // anything is added to it.
  list._ResetForNewFrame();
  list.PushClipRectFullScreen();
  EXPECT_EQ(w.DrawPreview(&list, 0, 0, 500, 600), 1.0f);
  EXPECT_EQ(w.drawnNodes, 10);
  const std::vector<uint32_t> fills = Fills(list);
  ASSERT_EQ(fills.size(), 10u);
  for (size_t i = 0; i < fills.size(); ++i) EXPECT_EQ(fills[i], kFlexPanelPalette[i]) << i;
  EXPECT_EQ(kFlexPanelPalette[0], 0xFF808080u);
  EXPECT_EQ(kFlexPanelPalette[1], 0xFF000080u);
}

TEST_F(FlexPanelWindowTest, BadTextKeepsThePreviewAndShowsTheError) {
  FlexPanelWindow w;
  std::string text = FlexPanelDefaultSource();
  const size_t brace = text.rfind('}');
  // Without its last brace the text is incomplete rather than malformed, and the error is
  // "continue". Restoring the text clears the error to null.
  w.SetSource(text.substr(0, brace).c_str());
  EXPECT_TRUE(w.Parse());
  EXPECT_STREQ(w.error, "continue");
  w.SetSource(text.c_str());
  EXPECT_FALSE(w.Parse());
  EXPECT_EQ(w.error, nullptr);

  // Complete text, but not a usable tree: the error now comes from the flex panel library.
  w.SetSource("[1]");
  EXPECT_TRUE(w.Parse());
  ASSERT_NE(w.error, nullptr);
  EXPECT_STREQ(w.error, FlexPanel_LastError());

  const std::string junk = Repeat('{', 20000);
  w.SetSource(junk.c_str());
  // The source buffer has a fixed size, so 20,000 braces are cut to fit with the terminator and
  // the rest still parses to an error.
  EXPECT_EQ(std::strlen(w.source.get()), kFlexPanelSourceSize - 1);
  EXPECT_TRUE(w.Parse());
  // A fresh window: the preview root keeps the styles earlier texts gave it.
  FlexPanelWindow big;
  big.SetSource("{\"width\": 1000, \"height\": 800, \"nodes\": [{\"width\": 1000, \"height\": 800}]}");
  EXPECT_FALSE(big.Parse());
  ImDrawList list(ImGui::GetDrawListSharedData());
  list._ResetForNewFrame();
  list.PushClipRectFullScreen();
  // At 0.5 the 1000 x 800 tree would exactly fill the 500 x 400 area; the expected scale is below
  // that, 0.25.
  EXPECT_EQ(big.DrawPreview(&list, 0, 0, 500, 400), 0.25f);
}

TEST_F(FlexPanelWindowTest, FirstDrawParsesAndTheInputFollows) {
  Show(kOverlayWindowFlexPanel);
  Frame();
  auto* w = static_cast<FlexPanelWindow*>(Window("FlexPanel"));
  ASSERT_NE(w, nullptr);
  // The window starts with a parse pending, and its first draw does that parse, so the root exists
  // after one frame without any typing.
  EXPECT_FALSE(w->parsePending);
  EXPECT_NE(w->root, nullptr);
  EXPECT_EQ(w->error, nullptr);
  Frame();
  EXPECT_EQ(w->drawnNodes, 10);
}

// ---- Audio ------------------------------------------------------------------------------------

TEST_F(OverlayTest, AudioWindowWarnsEachDrawWhileTheLibraryIsNotRunning) {
  Console_LogClear();
  Show(kOverlayWindowAudio);
  Frame();
  // Cleared again after the first frame, so the warnings found below must come from the second
  // draw.
  Console_LogClear();
  Frame();
  const std::string log = Console_LogText();
  for (const char* name : {"Audio_EngineAcquireDebugSignal", "Audio_EngineReleaseDebugSignal", "Audio_EngineGetDebugInfo"})
    EXPECT_NE(log.find(std::string("Warning: Prevented call into an uninitialised rkal from ") + name + "\n"),
              std::string::npos)
        << name << "\n" << log;
  auto* w = static_cast<AudioWindow*>(Window("Audio"));
  EXPECT_TRUE(w->rows.empty());
  EXPECT_TRUE(w->lines.empty());
}

// The real library on its clock-driven null device, in debug mode: the plot follows the main mix
// and the table shows the sounds by state.
TEST_F(OverlayTest, AudioWindowShowsTheMixAndTheSourcesOfTheRunningLibrary) {
  Audio_SetDisabled(false);
  Audio_ResetForRelaunch();
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);
  const std::vector<uint8_t> wave = tools::MakeWaveImage(48000);
  // A sound entry is a 4-byte length followed by the wave data, so the buffer is 4 bytes longer
  // than the wave.
  std::vector<uint8_t> entry(4 + wave.size());
  const uint32_t n = uint32_t(wave.size());
  std::memcpy(entry.data(), &n, 4);
  std::memcpy(entry.data() + 4, wave.data(), wave.size());
  const char* groups[] = {"audiogroup_default"};
  // Groups, sounds and data are loaded in that order, and only then is the library started.
  // `entry` has to stay alive in this scope while they are in use.
  ASSERT_TRUE(Audio_GroupsLoad(groups, 1));
  AudioAssetDesc sound;
  sound.name = "snd_probe";
  ASSERT_TRUE(Audio_SoundsLoad(&sound, 1));
  const uint8_t* data[] = {entry.data()};
  ASSERT_TRUE(Audio_DataLoad(data, 1));
  Audio_Init();
  ASSERT_EQ(Audio_State().state, 1u);
  Audio_EngineSetDebugMode(true);
  AudioPlayDesc play;
  play.soundId = 0;
  play.loop = 1;
  const int32_t voice = Audio_SoundPlay(play);
  ASSERT_GE(voice, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Waits up to two seconds for the first mixed frames. Each acquire has its release: in the body
  // when the loop goes on, and after the loop for the acquire that ended it.
  while (Audio_EngineAcquireDebugSignal().frames == 0 && std::chrono::steady_clock::now() < until) {
    Audio_EngineReleaseDebugSignal();
    Audio_Tick();
  }
  Audio_EngineReleaseDebugSignal();

  Show(kOverlayWindowAudio);
  Frame();
  Frame();
  auto* w = static_cast<AudioWindow*>(Window("Audio"));
  EXPECT_EQ(w->lines, (std::vector<std::string>{"ch0", "ch1"}));
  EXPECT_GT(w->xMax, 0.0);
  // The plot's right end is the number of frames in the signal, so the whole mix is visible.
  EXPECT_EQ(w->xMax, double(AudioWindow_Signal().frames));
  ASSERT_EQ(w->rows.size(), 1u);  // the other sources are in their initial state
  EXPECT_EQ(w->rows[0].colour, AudioWindow_StateColour(2));
  EXPECT_EQ(w->rows[0].cells[4], "65535");
  EXPECT_EQ(w->rows[0].cells[5], "snd_probe ");

  Audio_SoundPause(voice);
  // Half a sample past 4096 keeps the rounding of the float from landing on 4095. The cell shows
  // the whole sample in hexadecimal: 4096 = 0x1000.
  Audio_SoundSetPlaybackPosition(voice, 4096.5f / 48000.0f);  // a float second holds no exact 4096
  Audio_Tick();
  Frame();
  ASSERT_EQ(w->rows.size(), 1u);
  EXPECT_EQ(w->rows[0].colour, 0xFF00FFFFu);  // paused: yellow
  EXPECT_EQ(w->rows[0].cells[6], "00001000");

  // Debug mode ends while the library still runs, then the library quits and its state is reset.
  // The environment variable goes last, so the null device stays in force up to that point.
  Audio_EngineSetDebugMode(false);
  Audio_Quit();
  Audio_ResetForRelaunch();
  unsetenv("SDL_AUDIODRIVER");
}

TEST(AudioWindowTest, SamplesWidenTheRangeAndStatesPickColours) {
  // Samples are interleaved, so channel 1 has -0.25 in frame 0 and -1.0 in frame 1, the entry at 1
  // x 2 + 1 = 3.
  const float samples[] = {0.5f, -0.25f, 0.75f, -1.0f};
  AudioDebugSignal s;
  s.samples = samples;
  s.frames = 2;
  s.channels = 2;
  s.channel = 1;
  EXPECT_EQ(AudioWindow_Sample(0, &s), -0.25);
  EXPECT_EQ(AudioWindow_Sample(1, &s), -1.0);
  EXPECT_EQ(s.minimum, -1.0);
  // Reading a sample only widens the range, which starts at 0: two negative samples leave the
  // maximum there. Channel 0 then raises it with 0.75.
  EXPECT_EQ(s.maximum, 0.0);
  s.channel = 0;
  AudioWindow_Sample(1, &s);
  EXPECT_EQ(s.maximum, 0.75);
  // States 0 and 6 have no colour and give 0, which is fully transparent.
  EXPECT_EQ(AudioWindow_StateColour(0), 0u);
  EXPECT_EQ(AudioWindow_StateColour(6), 0u);
  EXPECT_EQ(AudioWindow_StateColour(3), 0xFF00FFFFu);  // yellow
  EXPECT_EQ(AudioWindow_StateColour(5), 0xFF0000FFu);  // red
}

}  // namespace
