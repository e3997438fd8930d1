// The demo in the real executable with a display (label slow): Xvfb through xvfb-run, keys typed
// by xdotool once the game reports its rooms. Space goes to the next room; Escape ends the game
// with exit 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "e2e_harness.h"

namespace {

bool Installed(const char* path) { return ::access(path, X_OK) == 0; }

TEST(InputSlow, DemoTakesKeysFromAnXServer) {
  if (!Installed("/usr/bin/xvfb-run") || !Installed("/usr/bin/xdotool"))
    GTEST_SKIP() << "xvfb-run and xdotool are installed by ./run.sh test-slow";
  e2e::Sandbox box;
  const std::string demo = box.path() + "/demo.win";
  const std::string server = box.path() + "/server";
  ASSERT_TRUE(e2e::ExitedWith(box.RunProgram(e2e::BuildDir() + "/tools/demo_builder", {demo}), 0));
  // The server's display and authority go to a file for the keys below.
  const std::string script = "echo \"DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY\" > \"$2\"\n"
                             "exec \"$0\" -game \"$1\" -noaudio -noerrors\n";
  int stage = 0;
  // Escape may end the game, and with it the X server, before xdotool has released the key, so
  // only the keys before it must go through; the game's own line shows Escape arrived.
  auto key = [&](const char* name, bool mustSucceed) {
    std::ifstream in(server);
    std::string env;
    std::getline(in, env);
    // The window is centred under the pointer, which gives it the keys without a window manager.
    const std::string command = "env " + env + " /usr/bin/xdotool key --delay 100 " + name + " >/dev/null 2>&1";
    const int rc = std::system(command.c_str());
    if (mustSucceed) {
      EXPECT_EQ(rc, 0) << command;
    }
  };
  e2e::Sandbox::Options o;
  o.limit_seconds = 180;
  // The X client libraries keep exit-time blocks the leak check can't attribute (JIT code calls
  // into them); leaks are checked by the offscreen runs.
  o.env = {"LIBGL_ALWAYS_SOFTWARE=1", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
  o.watch = [&](pid_t, const std::string& out) {
    if (stage == 0 && out.find("Room Start rm_meadow") != std::string::npos) {
      key("space", true);
      stage = 1;
    } else if (stage == 1 && out.find("Room Start rm_night") != std::string::npos) {
      key("Escape", false);
      stage = 2;
    }
  };
  const e2e::RunResult r = box.RunProgram(
      "/usr/bin/xvfb-run", {"-a", "-s", "-screen 0 1024x768x24", "sh", "-c", script, e2e::RunnerPath(), demo, server},
      o);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_EQ(stage, 2) << r.Describe();
  EXPECT_TRUE(r.Has("Game ended by Escape")) << r.Describe();
}

}  // namespace
