/*
 * Checks how the runner splits its command line into parameters and turns the options into flags.
 * Parse hands a line to Runner_ParseCommandLine and returns the resulting parameter list, while
 * the options end up in process-wide state that the tests read through Flags() and Run(). That
 * state outlives a single parse, so the fixture resets it around each test, and a test resets it
 * again where one line must not influence the next. Options take effect from left to right, which
 * is why several cases give the same options in a different order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/runner.h"
#include "runner/runner_internal.h"

namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { Runner_ResetProcessState(); }
  void TearDown() override { Runner_ResetProcessState(); }
  std::vector<std::string> Parse(const char* text) {
    Runner_ParseCommandLine(text);
    return Runner_ParameterList();
  }
};

TEST_F(CommandLineTest, Tokens) {
  // Quotes are dropped and join with the text beside them, so a"b c"d is the single token "ab cd".
  // An unclosed quote runs to the end of the line, control characters separate like blanks, and a
  // pair of quotes with nothing between them is still a token.
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"prog -game \"my dir/g.win\" -noaudio", {"prog", "-game", "my dir/g.win", "-noaudio"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"my dir\"/g.win", {"my dir/g.win"}},
      {"x \"odd quote runs  to the end", {"x", "odd quote runs  to the end"}},
      {"  \t\r\n lead\x01trail\x1f  ", {"lead", "trail"}},
      {"\"\"", {""}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.line), c.tokens) << c.line;
  // A null line reads like one without tokens.
  EXPECT_EQ(Parse(nullptr), std::vector<std::string>{});
}

TEST_F(CommandLineTest, ParameterAccessors) {
  Parse("prog -game \"my dir/g.win\" -noaudio");
  EXPECT_EQ(Runner_ParameterCount(), 4);
  EXPECT_STREQ(Runner_ParameterString(2), "my dir/g.win");
  // Indices run from 0, the program name, to 3; on either side of that range the result is null.
  EXPECT_EQ(Runner_ParameterString(4), nullptr);
  EXPECT_EQ(Runner_ParameterString(-1), nullptr);
  EXPECT_TRUE(Flags().NoAudio);
  EXPECT_EQ(*::Run().DataFilePath, "my dir/g.win");
}

TEST_F(CommandLineTest, NoLimitOnTokenLengthOrCount) {
  std::string line, big(10000, 'x');
  for (int i = 0; i < 300; ++i) line += "t" + std::to_string(i) + " ";
  line += big;
  auto tokens = Parse(line.c_str());
  ASSERT_EQ(tokens.size(), 301u);
  EXPECT_EQ(tokens.back(), big);
  // Bytes that are not UTF-8 pass through unchanged.
  EXPECT_EQ(Parse("\xff\xfe \xc3"), (std::vector<std::string>{"\xff\xfe", "\xc3"}));
}

TEST_F(CommandLineTest, JoinRoundTrips) {
  // The blank, the tab and the argument without characters all need quoting by the join; without
  // it they would split or vanish when parsed again.
  const std::vector<std::string> args = {"/bin/runner", "-game", "my dir/g.win", "", "tab\there", "-x"};
  EXPECT_EQ(Parse(Runner_JoinArguments(args).c_str()), args);
}

TEST_F(CommandLineTest, TrailingOptionGetsEmptyOrZero) {
  // With no value after it the option reads as 0, yet it still counts as given.
  Parse("p -sleepmargin");
  EXPECT_EQ(Flags().SleepMargin, 0);
  EXPECT_TRUE(Flags().SleepMarginGiven);
  Parse("p -output");
  EXPECT_TRUE(Flags().OutputToFile);
  EXPECT_EQ(Flags().OutputFile, "");
  Parse("p -profiledump d.txt");
  EXPECT_EQ(*Flags().ProfileDumpFile, "d.txt");
  EXPECT_EQ(Flags().ProfileDumpFrames, 0);
  // Only the leading digits count, so 12abc is 12. A number too large for 32 bits is held at
  // INT32_MAX.
  Parse("p -profiledump d.txt 12abc");
  EXPECT_EQ(Flags().ProfileDumpFrames, 12);
  Parse("p -sleepmargin 99999999999999");
  EXPECT_EQ(Flags().SleepMargin, INT32_MAX);
}

TEST_F(CommandLineTest, Monitor) {
  struct Case {
    const char* which;
    // Matching is case-sensitive: "Main" is not the keyword "main", so it is read as a number and
    // gives index 0 in mode 1.
    int mode, index;
  } cases[] = {{"span", 2, -1}, {"main", 0, -1}, {"2", 1, 2}, {"Main", 1, 0}};
  for (const Case& c : cases) {
    Runner_ResetProcessState();
    Parse((std::string("p -monitor ") + c.which).c_str());
    EXPECT_EQ(Flags().MonitorMode, c.mode) << c.which;
    EXPECT_EQ(Flags().MonitorIndex, c.index) << c.which;
  }
}

TEST_F(CommandLineTest, DebugOnlyWithoutAKnownDataFile) {
  Parse("p -debug -game g.win");
  EXPECT_EQ(Flags().DebugOverlayFlags, 0x40000002u);
  EXPECT_EQ(Flags().DebugOverlayMask, 0x40000002u);

  Runner_ResetProcessState();
  // Once a data file path is known, whether from an earlier -game or set beforehand, -debug leaves
  // the overlay flags at 0.
  Parse("p -game g.win -debug");
  EXPECT_EQ(Flags().DebugOverlayFlags, 0u);
  EXPECT_EQ(Flags().DebugOverlayMask, 0u);

  Runner_ResetProcessState();
  ::Run().DataFilePath = "/beside/the/runner/data.win";
  Parse("p -debug");
  EXPECT_EQ(Flags().DebugOverlayFlags, 0u);

  Runner_ResetProcessState();
  Parse("p -audiodebug -debug");
  EXPECT_EQ(Flags().DebugOverlayFlags, 0x40000002u);
  Runner_ResetProcessState();
  Parse("p -debug -audiodebug");
  // Here -audiodebug adds 0x10 to the 0x40000002 set by -debug; in the opposite order the result
  // lacks that bit.
  EXPECT_EQ(Flags().DebugOverlayFlags, 0x40000012u);
}

TEST_F(CommandLineTest, HeadlessAndResets) {
  Parse("p -fullminidump -headless -noaudio -ext -oldexec -inawindow -record r.bin");
  // A reference to the live flags, so the checks after the second parse see the new values.
  const RunFlags& f = Flags();
  EXPECT_TRUE(f.Headless && f.SkipMainLoop && f.HeadlessErrors && f.NoSplash && f.MiniDumps);
  EXPECT_FALSE(f.FullMiniDumps);
  EXPECT_FALSE(f.GCEnabled);
  EXPECT_TRUE(f.NoAudio && f.SkipExtensionCalls && !f.NewExecution && f.InAWindow && f.RecordInput);
  // A second parse resets only its own set; the rest is inherited (a relaunch keeps headless).
  Parse("-game \"b.win\"");
  EXPECT_TRUE(f.Headless && f.SkipMainLoop && f.MiniDumps);
  EXPECT_FALSE(f.NoAudio || f.SkipExtensionCalls || !f.NewExecution || f.InAWindow || f.RecordInput);
  // Only the RecordInput switch was reset; the file name from the first line is still there.
  EXPECT_EQ(*f.InputRecordingFile, "r.bin");
  EXPECT_EQ(Runner_ParameterCount(), 2);
}

TEST_F(CommandLineTest, LaterValueWinsAndAliases) {
  Parse("p -exit a.win -exit b.win -novb -playback x -minidumpdir d/ -dir w -rkdebugpath q");
  EXPECT_EQ(*Flags().ExitGamePath, "b.win");
  EXPECT_TRUE(Flags().VertexBufferMethodGiven);
  EXPECT_TRUE(Flags().PlaybackInput);
  EXPECT_EQ(*Flags().MiniDumpDir, "d/");
  EXPECT_EQ(*Flags().Dir, "w");
  EXPECT_EQ(*Flags().DebugPath, "q");
  // Whole, case-sensitive matches only.
  Runner_ResetProcessState();
  // Near misses are ignored and not matched by prefix or without regard to case.
  Parse("p -noaudiox -NOAUDIO -headles");
  EXPECT_FALSE(Flags().NoAudio);
  EXPECT_FALSE(Flags().Headless);
}

}  // namespace
