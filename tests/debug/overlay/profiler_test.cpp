/*
 * Drives the profiler through begin and end calls, then checks the call tree in its report and the
 * text of its dump. Each section becomes a node under the section open at the time, and repeated
 * calls under the same parent add to one node. The profiler is global state, so the fixture
 * initialises it before each test and shuts it down afterwards. Taking a report needs at least one
 * finished frame and no open one, and it empties the totals.
 */
#include "profile/profiler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include "support/temp_dir.h"

namespace {

class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Profiler_SetNames({});
    Profiler_Init(nullptr, 0);
    Profiler_SetRequested(true);
  }
  void TearDown() override {
    Profiler_Shutdown();
    Profiler_SetNames({});
  }
  // One frame: the step section with `builtins` built-in calls (function 7) under it.
  static void Frame(int builtins) {
    // The calls must nest as frame, step, built-in and close in reverse, since an end closes the
    // innermost open section.
    Profiler_FrameBegin();
    Profiler_StepBegin();
    for (int i = 0; i < builtins; ++i) {
      Profiler_Begin(kProfileKindBuiltin, 7);
      Profiler_End();
    }
    Profiler_StepEnd();
    Profiler_FrameEnd();
  }
};

TEST_F(ProfilerTest, NoReportBeforeAFrameOrWhileOneIsOpen) {
  ProfilerReport r;
  EXPECT_FALSE(Profiler_TakeReport(&r));
  Frame(1);
  Profiler_FrameBegin();
  Profiler_Begin(kProfileKindEngine, ePS_DoAStep);
  // Stopped in the middle of a frame: nothing is taken and nothing is lost.
  EXPECT_FALSE(Profiler_TakeReport(&r));
  Profiler_End();
  Profiler_FrameEnd();
  ASSERT_TRUE(Profiler_TakeReport(&r));
  // Both frames count: the one from Frame(1) and the one during which the report was refused.
  EXPECT_EQ(r.frames, 2);
  EXPECT_FALSE(Profiler_TakeReport(&r));  // the report reset it
}

TEST_F(ProfilerTest, CallsUnderOneParentShareANode) {
  Frame(1);
  Frame(1);
  ProfilerReport r;
  ASSERT_TRUE(Profiler_TakeReport(&r));
  EXPECT_EQ(r.frames, 2);
  // Root, step and built-in: the second frame reuses the nodes of the first instead of adding its
  // own.
  ASSERT_EQ(r.nodes.size(), 3u);
  const ProfilerNode& root = r.nodes[0];
  ASSERT_GE(root.firstChild, 0);
  const ProfilerNode& step = r.nodes[size_t(root.firstChild)];
  // A key holds the kind from bit 28 up and the index below. Built-in 7 has the plain key 7, so
  // its kind is 0.
  EXPECT_EQ(step.key, kProfileKindEngine << 28 | ePS_DoAStep);
  EXPECT_EQ(step.calls, 2u);
  ASSERT_GE(step.firstChild, 0);
  ASSERT_LT(size_t(step.firstChild), r.nodes.size());
  const ProfilerNode& call = r.nodes[size_t(step.firstChild)];
  EXPECT_EQ(call.key, 7u);
  EXPECT_EQ(call.calls, 2u);
  EXPECT_EQ(call.nextSibling, -1);
  EXPECT_GE(r.frameTime, r.stepTime);
}

TEST_F(ProfilerTest, OffSuspendedAndUnbalancedEnds) {
  // Whether profiling runs is read here after FrameBegin: a frame begun while it is not requested,
  // or is suspended, stays inactive and adds nothing to a report.
  Profiler_SetRequested(false);
  Profiler_FrameBegin();
  EXPECT_FALSE(Profiler_Active());
  Profiler_FrameEnd();
  Profiler_SetRequested(true);
  Profiler_SetSuspended(true);
  Profiler_FrameBegin();
  EXPECT_FALSE(Profiler_Active());
  Profiler_FrameEnd();
  Profiler_SetSuspended(false);
  ProfilerReport r;
  EXPECT_FALSE(Profiler_TakeReport(&r));
  // An end with nothing open changes nothing.
  Profiler_FrameBegin();
  Profiler_End();
  Profiler_Begin(kProfileKindCode, 3);
  Profiler_End();
  Profiler_End();
  Profiler_FrameEnd();
  ASSERT_TRUE(Profiler_TakeReport(&r));
  // Root and the code section only. The stray ends before and after it neither add a node nor
  // close the root.
  ASSERT_EQ(r.nodes.size(), 2u);
  EXPECT_EQ(r.nodes[1].calls, 1u);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ProfilerTest, DumpMergesASectionReachedTwice) {
  std::string dir = test_temp::Path("profdumpXXXXXX");
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // The saveFilePath lambda has no captures, so the directory has to be static. It is copied after
  // mkdtemp, which writes the final name into `dir` in place.
  static std::string s_dir;
  s_dir = dir;
  ProfilerNames names;
  names.codeCount = [] { return 2; };
  names.codeName = [](int32_t i) { return i == 1 ? "gml_Script_walk" : nullptr; };
  names.builtinCount = [] { return 10; };
  names.builtinName = [](int32_t i) { return i == 7 ? "sqrt" : nullptr; };
  names.saveFilePath = [](const char* n) { return s_dir + "/" + n; };
  names.programPath = [] { return std::string("/bin/game"); };
  Profiler_SetNames(names);
  Profiler_Init("prof.txt", 0);
  const std::string path = s_dir + "/prof.txt";
  EXPECT_EQ(Profiler_DumpPath(), path);

  // Nothing profiled yet: the averages print as 0.
  Profiler_Dump();
  EXPECT_NE(ReadAll(path).find("Average frame time(ms):        0.00"), std::string::npos) << ReadAll(path);

  // Each frame calls built-in 7 twice, once inside code 1 and once beside it, so the tree holds
  // two nodes for it that the dump has to merge.
  for (int f = 0; f < 2; ++f) {
    Profiler_FrameBegin();
    Profiler_StepBegin();
    Profiler_Begin(kProfileKindCode, 1);
    Profiler_Begin(kProfileKindBuiltin, 7);
    Profiler_End();
    Profiler_End();
    Profiler_Begin(kProfileKindBuiltin, 7);
    Profiler_End();
    Profiler_Begin(kProfileKindBuiltin, 99);
    Profiler_End();
    Profiler_StepEnd();
    Profiler_FrameEnd();
  }
  // Interval 0: nothing is written while frames run.
  EXPECT_NE(ReadAll(path).find("Frame Count:                   0"), std::string::npos);
  Profiler_Dump();
  const std::string text = ReadAll(path);
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "/bin/game (Win32)");
  std::getline(lines, line);
  EXPECT_EQ(line, "");
  std::getline(lines, line);
  EXPECT_EQ(line, "Frame Count:                   2");
  EXPECT_NE(text.find("CALL                                               MS/FRAME     MS/CALL      CALLS/FRAME"),
            std::string::npos);
  // sqrt under two parents: one line, 4 calls over 2 frames.
  size_t at = text.find("\nsqrt ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("\nsqrt ", at + 1), std::string::npos);
  // Cuts out the one line after the newline at `at`. Its last column is calls per frame: 4 calls /
  // 2 frames = 2.000.
  const std::string sqrtLine = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  EXPECT_EQ(sqrtLine.substr(sqrtLine.size() - 5), "2.000");
  EXPECT_NE(text.find("\ngml_Script_walk "), std::string::npos);
  EXPECT_NE(text.find("\n[DoAStep] "), std::string::npos);
  EXPECT_NE(text.find("\n<?> "), std::string::npos);  // built-in 99 is beyond the table
  // rmdir removes only an empty directory, so the file goes first.
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
