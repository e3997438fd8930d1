// game_change whose child stays alive without presenting a frame: the old runner gives up
// waiting after its limit and still hands over (exit code 0).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/debug_output.h"
#include "core/files.h"
#include "platform/os/fs.h"
#include "platform/os/process.h"
#include "platform/os/shared_block.h"

namespace {

void ChangeToLingeringChild(const std::string& dir) {
  auto block = os::SharedBlock::Create(136);
  if (!block) std::abort();
  Process_SetSharedBlock(block->data(), block->size(), block->descriptor());
  if (!os::SetCurrentDirectory(dir).ok()) std::abort();
  Process_GameChange("-linger", "");
}

TEST(GameChangeSlow, LiveChildWithoutAFrameEndsTheWaitAtItsLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh folder (other runs may share /tmp); the death test's child reads it back.
  std::string dir;
  if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
    dir = std::getenv("RUNNER_GAME_CHANGE_ROOT");
  } else {
    dir = ::testing::TempDir() + "runner_game_change_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    ASSERT_TRUE(os::SetEnv("RUNNER_GAME_CHANGE_ROOT", dir).ok());
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(ChangeToLingeringChild(dir), ::testing::ExitedWithCode(0), "Setting workingdir to ");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(kGameChangeWaitMs));
  EXPECT_TRUE(os::FileExists(dir + "/child_report.txt"));
  (void)os::DeleteTree(dir);
}

}  // namespace
