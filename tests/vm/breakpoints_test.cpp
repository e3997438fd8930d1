// The breakpoint table: 255 usable entries, break words in and saved words back, conditions.
#include <gtest/gtest.h>

#include <vector>

#include "vm/breakpoints.h"

using namespace vm;

namespace {

// The breakpoint table and the restart flag are global state shared by the tests, so the fixture
// empties the table before and after each one and lowers the flag again. The reset afterwards also
// matters because entries hold addresses of a test's local words, which are gone once its body
// returns.
class BreakpointTest : public ::testing::Test {
 protected:
  void SetUp() override { Debugger_ResetBreakpoints(); }
  void TearDown() override {
    Debugger_SetRestartPending(false);
    Debugger_ResetBreakpoints();
  }
};

TEST_F(BreakpointTest, InsertWritesTheBreakWordAndRemoveRestoresIt) {
  std::vector<uint32_t> code = {0x11111111u, 0x22222222u, 0x33333333u};
  EXPECT_EQ(Debugger_SetBreakpoint(&code[1], nullptr, 0), 0);
  EXPECT_EQ(Debugger_SetBreakpoint(&code[2], nullptr, 0), 1);
  Debugger_InsertBreakpoints();
  EXPECT_EQ(code[0], 0x11111111u);
  EXPECT_EQ(code[1], kBreakWord);
  EXPECT_EQ(code[2], kBreakWord);
  ASSERT_NE(Debugger_FindBreakpoint(&code[1]), nullptr);
  EXPECT_EQ(Debugger_FindBreakpoint(&code[1])->savedWord, 0x22222222u);
  Debugger_RemoveBreakpoints();
  EXPECT_EQ(code, (std::vector<uint32_t>{0x11111111u, 0x22222222u, 0x33333333u}));

  EXPECT_TRUE(Debugger_ClearBreakpoint(&code[1]));
  EXPECT_FALSE(Debugger_ClearBreakpoint(&code[1]));
  // Removing put the words back but kept the entries, so code[2] gets its break word again without
  // a new set, while the cleared code[1] keeps its own.
  Debugger_InsertBreakpoints();
  EXPECT_EQ(code[1], 0x22222222u);
  EXPECT_EQ(code[2], kBreakWord);
  Debugger_RemoveBreakpoints();
}

TEST_F(BreakpointTest, The256thSetIsIgnored) {
  std::vector<uint32_t> code(300, 7u);
  for (int i = 0; i < kBreakpointsUsable; ++i) EXPECT_EQ(Debugger_SetBreakpoint(&code[size_t(i)], nullptr, 0), i);
  // Indices 0 to 254 are taken, so the 256th address gets -1 and its word stays 7 on insertion.
  EXPECT_EQ(Debugger_SetBreakpoint(&code[255], nullptr, 0), -1);
  EXPECT_EQ(Debugger_BreakpointCount(), 255);
  Debugger_InsertBreakpoints();
  EXPECT_EQ(code[254], kBreakWord);
  EXPECT_EQ(code[255], 7u);
  Debugger_RemoveBreakpoints();
  // A freed entry is reused.
  EXPECT_TRUE(Debugger_ClearBreakpoint(&code[10]));
  // Entry 10 is the only free one, so the address refused above now gets it.
  EXPECT_EQ(Debugger_SetBreakpoint(&code[255], nullptr, 0), 10);
}

TEST_F(BreakpointTest, ConditionsAreCopiedAndASecondSetChangesNothing) {
  uint32_t word = 5;
  uint8_t cond[3] = {1, 2, 3};
  EXPECT_EQ(Debugger_SetBreakpoint(&word, cond, 3), 0);
  // Changing the caller's buffer after the set must not reach the entry, whose first byte stays 1.
  cond[0] = 9;
  const BreakpointEntry* e = Debugger_FindBreakpoint(&word);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->conditionLength, 3u);
  EXPECT_EQ(e->condition[0], 1);
  EXPECT_EQ(Debugger_SetBreakpoint(&word, nullptr, 0), 0) << "same address, same entry";
  EXPECT_EQ(e->conditionLength, 3u) << "not even the condition changes";
  EXPECT_EQ(e->condition[0], 1);
}

TEST_F(BreakpointTest, APendingRestartBlocksInsertion) {
  uint32_t word = 5;
  Debugger_SetBreakpoint(&word, nullptr, 0);
  Debugger_SetRestartPending(true);
  Debugger_InsertBreakpoints();
  EXPECT_EQ(word, 5u);
  // The blocked insertion did not drop the entry, so lowering the flag is enough for the next one
  // to write the break word.
  Debugger_SetRestartPending(false);
  Debugger_InsertBreakpoints();
  EXPECT_EQ(word, kBreakWord);
  Debugger_RemoveBreakpoints();
}

}  // namespace
