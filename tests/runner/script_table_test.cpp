// The script table: SCPT slots, name and id look-ups, preparation with the global
// initialisation run, and Script_Execute's argument handling.
#include <gtest/gtest.h>

#include "chunk_test_util.h"
#include "instance/world.h"
#include "runner/script_table.h"
#include "vm/code.h"
#include "vm/vm.h"

using namespace chunk_test;

namespace {

// Each test builds a small data file in memory, loads it, and then reads the script table back
// through both the Script_ functions and the VM's own look-ups. Where bytecode has to run,
// Script_Prepare comes after the load, and the program reports through the built-in test_record,
// which leaves its argument in g_Recorded. That value and the table are process-wide, so the
// fixture resets them around every test. Script ids are 100000 plus the slot, and many expected
// numbers below follow from that.
double g_Recorded = -1;
int32_t g_SeenArgc = -1;
// Leaves -2 when called without a real first argument, which keeps that case apart from -1, the
// value SetUp stores for "never called".
void TestRecord(RValue& result, void*, void*, int32_t argc, RValue* args) {
  g_SeenArgc = argc;
  g_Recorded = argc > 0 && args[0].kind == VALUE_REAL ? args[0].val : -2;
  result.kind = VALUE_REAL;
  result.val = 0;
}

// The 7 goes through a global so that push.v hands the call a full variable value. The call's
// result is popped into global.sink, so nothing stays on the stack at exit. Finding 7 in
// g_Recorded shows that the bytecode ran.
constexpr const char* kRecordSeven =
    "push.d 7\n"
    "pop.v.d global.score\n"
    "push.v global.score\n"
    "call.i test_record, 1\n"
    "pop.v.v global.sink\n"
    "exit.i\n";

class ScriptTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    Script_Init();
    vm::FunctionAdd("test_record", TestRecord, 1);
    g_Recorded = -1;
    g_SeenArgc = -1;
    // A pending index of -100 keeps the global initialisation from running, so each test starts
    // from -1, and TearDown puts it back for whatever runs next in the process.
    Room_PendingIndex() = -1;
  }
  void TearDown() override {
    Script_Init();
    Room_PendingIndex() = -1;
    ResetAll();
  }

  // Scripts in the text form (no CODE chunk).
  static std::vector<uint8_t> TextFile(const std::vector<tools::ScriptDesc>& scripts) {
    return Build([&](tools::DataFileWriter& w) { tools::WriteScptChunk(w, scripts); });
  }
  // One bytecode script per program, plus the global-initialisation list.
  static std::vector<uint8_t> CodeFile(const std::vector<tools::CodeProgram>& programs,
                                       const std::vector<uint32_t>& glob = {}) {
    return Build([&](tools::DataFileWriter& w) {
      std::vector<tools::ScriptDesc> scripts;
      for (size_t i = 0; i < programs.size(); ++i) {
        tools::ScriptDesc d;
        d.name = programs[i].name;
        // Script i uses code entry i, so slot, code index and GLOB entry are the same number: a
        // list of {1} runs the second program.
        d.code = uint32_t(i);
        scripts.push_back(d);
      }
      tools::WriteScptChunk(w, scripts);
      if (!glob.empty()) tools::WriteU32ListChunk(w, "GLOB", glob);
      tools::VariHeader h{2, 0, 1};
      const tools::CodeChunksResult r = tools::WriteCodeChunks(w, programs, true, h, {});
      // A failed ASSERT returns from this lambda only; the test is marked as failed, but Build and
      // its caller go on.
      ASSERT_TRUE(r.ok) << r.error;
    });
  }
};

tools::ScriptDesc Named(const char* name) {
  tools::ScriptDesc d;
  d.name = name;
  d.textForm = true;
  d.text = "// source";
  return d;
}

TEST_F(ScriptTableTest, LookupsByIdAndName) {
  tools::ScriptDesc empty;
  empty.empty = true;
  // Slots 0 to 5 in order; slot 2 is empty and "alpha" sits in both 1 and 4.
  ASSERT_TRUE(Load(TextFile({Named("lcl_Script_move"), Named("alpha"), empty, Named("beta"),
                             Named("alpha"), Named("s5")}))
                  .second);
  ASSERT_EQ(Script_Count(), 6);
  // Script_GetName takes a bare slot or an id, so 5 and 100005 both give "s5", and it drops the
  // lcl_Script_ prefix. A negative id, the empty slot and one past the end (100006 with six slots)
  // give the placeholder.
  struct NameCase {
    int32_t id;
    const char* name;
  } names[] = {{100000, "move"}, {5, "s5"}, {100005, "s5"}, {-1, "<undefined>"},
               {100002, "<undefined>"}, {100006, "<undefined>"}};
  for (const NameCase& c : names) EXPECT_STREQ(Script_GetName(c.id), c.name) << c.id;

  // Script_FindByName returns an id and Script_FindIndex a slot. Only the first accepts the
  // shortened "move"; the second needs the stored name. The empty name must not match the empty
  // slot 2.
  struct FindCase {
    const char* name;
    int32_t byName, index;
  } finds[] = {{"move", 100000, -1}, {"lcl_Script_move", 100000, 0}, {"alpha", 100004, 4},
               {"beta", 100003, 3}, {"nothing", -1, -1}, {"", -1, -1}};
  for (const FindCase& c : finds) {
    EXPECT_EQ(Script_FindByName(c.name), c.byName) << c.name;
    EXPECT_EQ(Script_FindIndex(c.name), c.index) << c.name;
  }
  EXPECT_FALSE(Script_Exists(99999));
  EXPECT_TRUE(Script_Exists(100004));
  EXPECT_FALSE(Script_Exists(100002));  // empty slot
  EXPECT_FALSE(Script_Exists(100006));

  // The VM sees the same table; the highest slot wins there too.
  EXPECT_EQ(vm::Script_Find("alpha"), 4);
  ASSERT_NE(vm::Script_Get(3), nullptr);
  EXPECT_STREQ(vm::Script_Get(3)->name, "beta");

  std::vector<int32_t> ids;
  Script_ListIds(&ids);
  // The list includes the empty slot's 100002, although Script_Exists denies it.
  EXPECT_EQ(ids, (std::vector<int32_t>{100000, 100001, 100002, 100003, 100004, 100005}));

  // Without a CODE chunk the scripts cannot be compiled.
  EXPECT_FALSE(Script_Prepare());
  Capture out;
  Script_Free();
  EXPECT_EQ(Script_Count(), 0);
  EXPECT_EQ(vm::Script_Get(0), nullptr);
}

TEST_F(ScriptTableTest, HostileTablesFailTheLoad) {
  auto countPastEnd = Build([](tools::DataFileWriter& w) {
    w.BeginChunk("SCPT");
    // Claims 1000 entries where the chunk holds a single offset.
    w.U32(1000);
    w.U32(0);
    w.EndChunk();
  });
  EXPECT_FALSE(Load(countPastEnd).second);
  auto entryPastImage = Build([](tools::DataFileWriter& w) {
    w.BeginChunk("SCPT");
    w.U32(1);
    // Here the count is right, but the one entry's offset lies far beyond the image.
    w.U32(0x7FFFFFF0u);
    w.EndChunk();
  });
  EXPECT_FALSE(Load(entryPastImage).second);
  EXPECT_EQ(Script_Count(), 0);
}

TEST_F(ScriptTableTest, PrepareBindsCodeAndRunsGlobalInitialisation) {
  ASSERT_TRUE(Load(CodeFile({{"scr_seven", kRecordSeven}, {"scr_init", kRecordSeven}}, {1})).second);
  ASSERT_TRUE(Script_Prepare());
  EXPECT_EQ(g_Recorded, 7);  // the GLOB entry ran
  ASSERT_NE(Script_GetRecord(0)->code, nullptr);
  EXPECT_EQ(vm::Script_Get(0)->code, Script_GetRecord(0)->code);
  EXPECT_EQ(Script_FindIndexByCode(1), Script_GetRecord(1));
  EXPECT_EQ(Script_FindIndexByCode(9), nullptr);
  EXPECT_EQ(Script_FindByCode(reinterpret_cast<void*>(&TestRecord)), nullptr);
  // The owner starts the bytecode block the named script lives in.
  const CScript* owner = Script_FindOwner("scr_init");
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->code->entryOffset, 0u);
  EXPECT_EQ(owner->code->bytecode->code, Script_GetRecord(1)->code->bytecode->code);
  EXPECT_EQ(Script_FindOwner("nothing"), nullptr);

  // Reloading empties the caches with the table: no freed record comes back.
  ASSERT_TRUE(Load(CodeFile({{"scr_other", kRecordSeven}})).second);
  ASSERT_TRUE(Script_Prepare());
  // The look-up of code 1 above succeeded on the first file. The second file has one script, so a
  // remembered answer would point to a record of the replaced table.
  EXPECT_EQ(Script_FindIndexByCode(1), nullptr);
  EXPECT_EQ(Script_FindIndexByCode(0), Script_GetRecord(0));

  Capture out;
  Script_Free();
  EXPECT_TRUE(out.Has("Script_Free called with 1 and global 0\n"));
}

TEST_F(ScriptTableTest, PendingGameEndStopsGlobalInitialisation) {
  // The same script listed twice counts as two entries, hence "global 2" in the message below.
  ASSERT_TRUE(Load(CodeFile({{"scr_init", kRecordSeven}}, {0, 0})).second);
  Room_PendingIndex() = -100;
  // Preparation still succeeds; only the run of the listed scripts is skipped, so g_Recorded keeps
  // its -1.
  ASSERT_TRUE(Script_Prepare());
  EXPECT_EQ(g_Recorded, -1);
  Capture out;
  Script_Free();
  EXPECT_TRUE(out.Has("Script_Free called with 1 and global 2\n"));
}

TEST_F(ScriptTableTest, ExecuteConsumesScriptArgumentsOnly) {
  ASSERT_TRUE(Load(CodeFile({{"scr_seven", kRecordSeven}})).second);
  ASSERT_TRUE(Script_Prepare());

  RValue result{};
  result.kind = VALUE_REAL;
  result.val = 42;
  RValue args[2]{};
  InitValueString(&args[0], "text");
  RefString* text = args[0].str;
  text->count++;  // our own hold, to see the call drop one
  // Read after the extra hold is added, so before - 1 later means that exactly one reference was
  // released. The hold also keeps text valid to read after the script has consumed its argument.
  const uint32_t before = text->count;
  args[1].kind = VALUE_REAL;
  args[1].val = 3;

  // Unknown ids: false, result and arguments untouched, globals restored.
  for (int32_t id : {100001, -1, 99999}) {
    EXPECT_FALSE(Script_Execute(id, nullptr, nullptr, 2, &result, args)) << id;
    EXPECT_EQ(result.val, 42);
    EXPECT_EQ(Script_ArgCount(), 0);
    EXPECT_EQ(Script_Args(), nullptr);
  }

  // A built-in sees its arguments and leaves them as they are.
  int32_t recordId = -1;
  ASSERT_TRUE(vm::FunctionFind("test_record", &recordId));
  RValue num[1]{};
  num[0].kind = VALUE_REAL;
  num[0].val = 5;
  // The same entry point takes a built-in's function id.
  EXPECT_TRUE(Script_Execute(recordId, nullptr, nullptr, 1, &result, num));
  EXPECT_EQ(g_Recorded, 5);
  EXPECT_EQ(num[0].kind, VALUE_REAL);

  // A script consumes them.
  EXPECT_TRUE(Script_Execute(100000, nullptr, nullptr, 2, &result, args));
  EXPECT_EQ(g_Recorded, 7);
  EXPECT_EQ(args[0].kind, VALUE_UNDEFINED);
  EXPECT_EQ(args[1].kind, VALUE_UNDEFINED);
  EXPECT_EQ(text->count, before - 1);
  EXPECT_EQ(Script_ArgCount(), 0);
  // Gives back the extra hold by wrapping the string in a value and freeing that; args[0] no
  // longer refers to it.
  RValue hold{};
  hold.kind = VALUE_STRING;
  hold.flags = 0;
  hold.str = text;
  RValue_Free(&hold);
  Script_Free();
}

// Records a number the script never does, so 99 would mean the built-in was called and 7 the
// script.
void Record99(RValue& result, void*, void*, int32_t, RValue*) {
  g_Recorded = 99;
  result.kind = VALUE_REAL;
  result.val = 0;
}

// Function names resolve to a script before a built-in of the same name, and the VM's calls
// reach the table's records.
TEST_F(ScriptTableTest, CallsResolveToScriptsFirst) {
  // Registered before the load, so both candidates for the name exist by the time the call in
  // scr_main runs.
  vm::FunctionAdd("scr_seven", Record99, 0);
  ASSERT_TRUE(Load(CodeFile({{"scr_seven", kRecordSeven},
                             {"scr_main", "call.i scr_seven, 0\npop.v.v global.sink\nexit.i\n"}}))
                  .second);
  ASSERT_TRUE(Script_Prepare());
  RValue result{};
  // 100001 is scr_main in slot 1; its call by name is what has to reach slot 0.
  EXPECT_TRUE(Script_Execute(100001, nullptr, nullptr, 0, &result, nullptr));
  EXPECT_EQ(g_Recorded, 7);
  RValue_Free(&result);
  Script_Free();
}

}  // namespace
