// Game files built with the data-file writer: one naming every entry of both groups loads, and
// its code prints through show_debug_message (and into the debugger's log when debuggable).
#include "builtins_test_util.h"
#include "profile/debugger_events.h"
#include "runner/chunk_test_util.h"
#include "vm/code.h"

namespace btest {
namespace {

// The call takes its arguments from the top of the stack, so they are pushed last to first. In the
// second call the template is pushed last and becomes argument 0, "x" fills {0} and 3 fills {1},
// which prints "3-x%". The result of string stays on the stack as the argument of the next call.
constexpr const char* kMain = R"(
  push.i 5
  conv.i.v
  call.i show_debug_message, 1
  popz.v
  push.i 3
  conv.i.v
  push.s "x"
  conv.s.v
  push.s "{1}-{0}%"
  conv.s.v
  call.i show_debug_message, 3
  popz.v
  push.d 1.5
  conv.d.v
  call.i string, 1
  call.i show_debug_message, 1
  popz.v
  call.i debug_get_callstack, 0
  call.i is_array, 1
  call.i show_debug_message, 1
  popz.v
  exit.i
)";

class GameFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chunk_test::ResetAll();
    Builtins_Reset();
    BuiltinGroupsInit();
    // Taking the events empties the log, so entries from an earlier test can't be counted here.
    Debugger_TakeEvents();
    g_Errors.clear();
    old_ = vm::RuntimeError_SetHandler(&CollectError);
  }
  void TearDown() override {
    vm::RuntimeError_SetHandler(old_);
    Builtins_SetDebuggerDisabled(true);
    Debugger_TakeEvents();
    chunk_test::ResetAll();
  }

  // Every name from `first` to `last` in id order.
  static std::vector<std::string> Names(const char* first, const char* last) {
    std::vector<std::string> out;
    // The walk relies on both names lying in one run of consecutive ids. A negative id for either
    // name yields an empty list, which the size check in Game then reports.
    for (int32_t id = Id(first); id >= 0 && id <= Id(last); ++id) out.push_back(vm::Builtin_Get(id)->name);
    return out;
  }

  // Builds the whole file in memory. The checks here are EXPECT because ASSERT needs a function
  // that returns void.
  static std::vector<uint8_t> Game(uint8_t debugDisabled) {
    std::string every;
    std::vector<std::string> names = Names("is_bool", "weak_ref_any_alive");
    const std::vector<std::string> misc = Names("flexpanel_create_node", "extension_get_option_value");
    names.insert(names.end(), misc.begin(), misc.end());
    EXPECT_EQ(names.size(), 178u + 66u + 115u);
    // These calls pass no arguments and are not meant to run. RunMain executes entry 0 alone, so
    // "every" just has to load.
    for (const std::string& n : names) every += "call.i " + n + ", 0\npopz.v\n";
    every += "exit.i\n";
    tools::DataFileWriter w;
    tools::Gen8Fields g;
    g.format_version = 15;
    g.debug_disabled = debugDisabled;
    tools::WriteGen8Versioned(w, g);
    // "main" must stay first in this list, because RunMain creates its code from index 0.
    const tools::CodeChunksResult r = tools::WriteCodeChunks(w, {{"main", kMain}, {"every", every}}, true);
    EXPECT_TRUE(r.ok) << r.error;
    w.WriteStringChunk();
    return w.Finish().bytes;
  }

  vm::RuntimeErrorHandler old_ = nullptr;
  // The loader hands the file's strings to the VM itself.
  std::string RunMain() {
    EXPECT_GT(vm::VM_Hooks().stringCount, 0);
    vm::CCode* code = vm::CCode_Create(0);
    EXPECT_NE(code, nullptr);
    if (!code) return {};
    // Created right before execution, so its text holds what the code prints and nothing from
    // loading.
    chunk_test::Capture printed;
    RValue result{};
    vm::Code_Execute(nullptr, nullptr, code, &result);
    RValue_Free(&result);
    vm::CCode_Destroy(code);
    return printed.text;
  }
};

TEST_F(GameFileTest, EveryEntryLoadsAndMessagesPrint) {
  const chunk_test::LoadResult r = chunk_test::Load(Game(1));
  ASSERT_TRUE(r.first && r.second);
  EXPECT_EQ(RunMain(), "5\n3-x%\n1.50\n1\n");
  EXPECT_TRUE(Debugger_TakeEvents().empty());
}

TEST_F(GameFileTest, DebuggableGamesLogEveryMessage) {
  ASSERT_TRUE(chunk_test::Load(Game(0)).second);
  EXPECT_EQ(RunMain(), "5\n3-x%\n1.50\n1\n");
  const std::vector<DebuggerEvent> events = Debugger_TakeEvents();
  // One event for each of the four show_debug_message calls in kMain; index 1 is the formatted
  // one, logged after its placeholders were filled.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].category, 1);
  EXPECT_EQ(events[1].text, "3-x%");
}

}  // namespace
}  // namespace btest
