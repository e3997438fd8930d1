// The demo game itself, built by the demo builder and toured unattended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

std::string BuildDemo(e2e::Sandbox& box, const std::vector<std::string>& options) {
  const std::string out = box.path() + "/demo.win";
  std::vector<std::string> args = options;
  args.push_back(out);
  const e2e::RunResult r = box.RunProgram(e2e::BuildDir() + "/tools/demo_builder", args);
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  return out;
}

// The lines a tour prints about itself (the runner's own lines left out).
std::vector<std::string> TourLines(const e2e::RunResult& r) {
  std::vector<std::string> lines;
  for (const std::string& l : r.Lines())
    for (const char* prefix : {"Room Start ", "Alarm: ", "Collision in ", "frame ", "Game over"})
      if (l.rfind(prefix, 0) == 0) lines.push_back(l);
  return lines;
}

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  size_t n = 0;
  for (const std::string& l : lines) n += l == line;
  return n;
}

// A short tour starts in the first room and ends cleanly. Through the frame loop the demo's Draw
// event runs; waits on instance_number.
TEST(Demo, ShortTourStartsAndEnds) {
  e2e::Sandbox box;
  const std::string demo = BuildDemo(box, {"--frames", "30", "--speed", "0"});
  const e2e::RunResult r = box.Run(demo);
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  const std::vector<std::string> lines = TourLines(r);
  ASSERT_FALSE(lines.empty()) << r.Describe();
  EXPECT_EQ(lines.front(), "Room Start rm_meadow");
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

// The benchmark's scene: balls that overlap from the first frame (the full demo reports a
// collision there) never report one, and the room never changes.
TEST(Demo, BenchSceneHasNoCollisionsOrTour) {
  e2e::Sandbox box;
  const std::string demo = BuildDemo(box, {"--bench", "--instances", "100", "--frames", "610", "--speed", "0"});
  const e2e::RunResult r = box.Run(demo, {}, 120);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  const std::vector<std::string> lines = TourLines(r);
  ASSERT_FALSE(lines.empty()) << r.Describe();
  EXPECT_EQ(lines.front(), "Room Start rm_meadow");
  EXPECT_EQ(Count(lines, "Room Start rm_night"), 0u) << r.Describe();
  EXPECT_EQ(Count(lines, "Collision in rm_meadow"), 0u) << r.Describe();
  EXPECT_EQ(lines.back(), "Game over at frame 610");
}

// 1200 frames unthrottled: both rooms start, alarms add balls, balls collide in each room, the
// same lines on two runs; the screen at frame 600 shows the background colour, balls and text
// only in the status line.
TEST(Demo, TourOf1200Frames) {
  e2e::Sandbox box;
  const std::string demo = BuildDemo(box, {"--frames", "1200", "--speed", "0", "--shot", "600"});
  // 1200 unthrottled frames under the sanitizers take seconds, more on a busy machine.
  const int limit = 180;
  const e2e::RunResult first = box.Run(demo, {}, limit);
  ASSERT_TRUE(e2e::ExitedWith(first, 0));
  const e2e::RunResult second = box.Run(demo, {}, limit);
  ASSERT_TRUE(e2e::ExitedWith(second, 0));
  const std::vector<std::string> lines = TourLines(first);
  EXPECT_EQ(lines, TourLines(second));
  EXPECT_GE(Count(lines, "Room Start rm_meadow"), 1u) << first.Describe();
  EXPECT_GE(Count(lines, "Room Start rm_night"), 1u) << first.Describe();
  EXPECT_GE(Count(lines, "Collision in rm_meadow"), 1u) << first.Describe();
  EXPECT_GE(Count(lines, "Collision in rm_night"), 1u) << first.Describe();
  size_t alarms = 0;
  for (const std::string& l : lines) alarms += l.rfind("Alarm: balls ", 0) == 0;
  EXPECT_GE(alarms, 10u);
  EXPECT_EQ(lines.back(), "Game over at frame 1200");

  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(first.SavedFile("frame_600.png"), &shot)) << first.Describe();
  size_t background = 0, ball = 0, text = 0, textOutside = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const uint32_t p = shot.At(x, y);
      const int r = int(p & 0xFF), g = int((p >> 8) & 0xFF), b = int((p >> 16) & 0xFF);
      if (std::abs(r - 0x2E) <= 2 && std::abs(g - 0x6B) <= 2 && std::abs(b - 0x3A) <= 2) ++background;
      if (std::abs(r - 230) <= 3 && std::abs(g - 70) <= 3 && std::abs(b - 40) <= 3) ++ball;
      if (r >= 235 && g >= 235 && b >= 235) {
        // The status line is drawn at (8, 8) in a 16-pixel font.
        if (y < 8 + 24 && x < 8 + 400) ++text;
        else ++textOutside;
      }
    }
  EXPECT_GT(background, size_t(shot.width * shot.height / 2));
  EXPECT_GT(ball, 20u);
  EXPECT_GT(text, 20u);
  EXPECT_EQ(textOutside, 0u);
}

}  // namespace
