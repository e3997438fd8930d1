// The demo in the real executable with a display (label slow): Xvfb through xvfb-run, keys typed
// by xdotool into the window. Space goes to the next room; Escape ends the game with exit 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "e2e_harness.h"

namespace {

bool Installed(const char* path) { return ::access(path, X_OK) == 0; }

TEST(InputSlow, DemoTakesKeysFromAnXServer) {
  if (!Installed("/usr/bin/xvfb-run") || !Installed("/usr/bin/xdotool"))
    GTEST_SKIP() << "xvfb-run and xdotool are installed by ./run.sh test-slow";
  e2e::Sandbox box;
  const std::string demo = box.path() + "/demo.win";
  ASSERT_TRUE(e2e::ExitedWith(box.RunProgram(e2e::BuildDir() + "/tools/demo_builder", {demo}), 0));
  // The runner in the background; the keys once its window shows; its exit code is the script's.
  const std::string script =
      "\"$0\" -game \"$1\" -noaudio -noerrors & pid=$!\n"
      "w=$(xdotool search --sync --onlyvisible --name . | head -n 1)\n"
      "xdotool windowfocus --sync \"$w\" 2>/dev/null || true\n"
      "sleep 1\n"
      "xdotool key --delay 100 space\n"
      "sleep 2\n"
      "xdotool key --delay 100 Escape\n"
      "wait $pid\n";
  e2e::Sandbox::Options o;
  o.limit_seconds = 120;
  o.env = {"LIBGL_ALWAYS_SOFTWARE=1"};
  const e2e::RunResult r = box.RunProgram(
      "/usr/bin/xvfb-run", {"-a", "-s", "-screen 0 1024x768x24", "sh", "-c", script, e2e::RunnerPath(), demo}, o);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_TRUE(r.Has("Room Start rm_night")) << r.Describe();
  EXPECT_TRUE(r.Has("Game ended by Escape")) << r.Describe();
}

}  // namespace
