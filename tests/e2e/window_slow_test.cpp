// The window back-ends in the real executable with a display (label slow): Xvfb through
// xvfb-run (1280 x 1024, or the size a test gives) with no window manager, so placement is exactly
// what was asked; the caption, the pointer, resizes and keys go through xdotool (whose search by
// name misses windows without a window manager: the class finds it).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

bool Installed(const char* path) { return ::access(path, X_OK) == 0; }

std::string V(const std::string& var) { return "push.v " + var + "\n"; }
std::string D(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string Str(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string Fn(const std::string& fn, const std::vector<std::string>& args) {
  std::string s;
  for (auto it = args.rbegin(); it != args.rend(); ++it) s += *it;
  return s + "call.i " + fn + ", " + std::to_string(args.size()) + "\n";
}
std::string Drop(const std::string& code) { return code + "popz.v\n"; }
// show_debug_message(label + string(a) + "," + string(b)).
std::string Print(const std::string& label, const std::string& a, const std::string& b) {
  return Str(label) + Fn("string", {a}) + "add.v.v\n" + Str(",") + "add.v.v\n" + Fn("string", {b}) +
         "add.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

// Runs `command` and answers its first line of output.
std::string FirstLine(const std::string& command) {
  std::string line;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    if (std::fgets(buf, sizeof buf, p)) line = buf;
    ::pclose(p);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

TEST(WindowSlow, PlacementCaptionAndThePointerThroughAView) {
  if (!Installed("/usr/bin/xvfb-run") || !Installed("/usr/bin/xdotool"))
    GTEST_SKIP() << "xvfb-run and xdotool are installed by ./run.sh test-slow";
  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameObject probe;
  probe.name = "o_probe";
  const std::string create = Drop(Fn("window_set_caption", {Str("Probe \xC3\xA9")})) +
                             Drop(Fn("window_set_position", {D(100), D(80)})) +
                             Drop(Fn("window_set_size", {D(400), D(300)})) + "push.d 0\npop.v.d global.t\nexit.i\n";
  // Frame 20: read the placement back and centre; frame 26 on: report until the pointer shows
  // up in the room, or give up at frame 600. Frame 26 reports the pointer with the centred
  // window, before the test moves it (a later frame may already see the move).
  const std::string step =
      V("global.t") + D(1) + "add.v.v\npop.v.v global.t\n" +
      V("global.t") + D(20) + "set.eq.v.v\nbf not20\n" +
      Print("placed ", Fn("window_get_x", {}), Fn("window_get_y", {})) +
      Print("size ", Fn("window_get_width", {}), Fn("window_get_height", {})) + Drop(Fn("window_center", {})) +
      "not20:\n" + V("global.t") + D(26) + "set.eq.v.v\nbf not26\n" +
      Print("centred ", Fn("window_get_x", {}), Fn("window_get_y", {})) + "not26:\n" +
      V("global.t") + D(26) + "set.ge.v.v\nbf done\n" + Print("mouse ", V("builtin.mouse_x"), V("builtin.mouse_y")) +
      V("builtin.mouse_x") + D(1050) + "set.eq.v.v\nbt finish\n" + V("global.t") + D(600) + "set.gt.v.v\nbf done\n" +
      "finish:\n" + Drop(Fn("game_end", {})) + "done:\nexit.i\n";
  probe.events = {e2e::Event("create", create), e2e::Event("step", step)};
  spec.objects = {probe};
  tools::GameRoom room;
  room.name = "rm";
  room.speed = 60;
  tools::RoomViewSpec view;
  view.visible = true;
  view.x = 1000, view.y = 2000, view.width = 200, view.height = 150;
  view.port_width = 400, view.port_height = 300;
  room.views = {view};
  room.instances = {tools::GameInstance{"o_probe", 0, 0, {}}};
  spec.rooms = {room};
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());

  const std::string server = box.path() + "/server";
  const std::string script = "echo \"DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY\" > \"$2\"\n"
                             "exec \"$0\" -game \"$1\" -noaudio -noerrors\n";
  std::string caption;
  bool moved = false;
  e2e::Sandbox::Options o;
  o.limit_seconds = 120;
  // The X client libraries keep exit-time blocks the leak check can't attribute (JIT code calls
  // into them); leaks are checked by the offscreen runs.
  o.env = {"LIBGL_ALWAYS_SOFTWARE=1", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
  o.watch = [&](pid_t, const std::string& out) {
    if (moved || out.find("centred ") == std::string::npos) return;
    std::ifstream in(server);
    std::string env;
    std::getline(in, env);
    caption = FirstLine("env " + env + " /usr/bin/xdotool search --classname runner getwindowname %1 2>/dev/null");
    // Client (100, 60) of the centred window (the server starts the pointer at its centre, which
    // is client (200, 150)).
    const std::string move = "env " + env + " /usr/bin/xdotool mousemove 540 422 >/dev/null 2>&1";
    EXPECT_EQ(std::system(move.c_str()), 0) << move;
    moved = true;
  };
  const e2e::RunResult r = box.RunProgram(
      "/usr/bin/xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24", "sh", "-c", script, e2e::RunnerPath(), game, server},
      o);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_TRUE(r.Has("placed 100,80\n")) << r.Describe();
  EXPECT_TRUE(r.Has("size 400,300\n")) << r.Describe();
  EXPECT_TRUE(r.Has("centred 440,362\n")) << r.Describe();
  EXPECT_EQ(caption, "Probe \xC3\xA9");
  EXPECT_TRUE(r.Has("mouse 1100,2075\n")) << r.Describe();
  EXPECT_TRUE(r.Has("mouse 1050,2030\n")) << r.Describe();
}

// Runs a data file of tests/e2e/faults under Xvfb (640 x 480 unless given, no window manager);
// `watch` gets the server's environment ("DISPLAY=... XAUTHORITY=...") and the output so far.
e2e::RunResult RunOnXvfb(e2e::Sandbox& box, const std::string& name,
                         const std::function<void(const std::string& env, const std::string& out)>& watch,
                         const std::string& screen = "640x480", const std::vector<std::string>& env = {}) {
  std::string game = E2E_FAULTS_DIR;
  game += "/" + name;
  const std::string server = box.path() + "/server";
  const std::string script = "echo \"DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY\" > \"$2\"\n"
                             "exec \"$0\" -game \"$1\" -noaudio -noerrors\n";
  e2e::Sandbox::Options o;
  o.limit_seconds = 120;
  o.env = {"LIBGL_ALWAYS_SOFTWARE=1", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
  o.env.insert(o.env.end(), env.begin(), env.end());
  o.watch = [&](pid_t, const std::string& out) {
    std::ifstream in(server);
    std::string display;
    if (std::getline(in, display) && !display.empty()) watch(display, out);
  };
  return box.RunProgram("/usr/bin/xvfb-run",
                        {"-a", "-s", "-screen 0 " + screen + "x24", "sh", "-c", script, e2e::RunnerPath(), game, server}, o);
}

// window_set_size(100, 70) on a 64 x 48 window at (288, 216): the display reset it asks for keeps
// the window's corner; a display_reset after it, with nothing to change, moves nothing either.
TEST(WindowSlow, SetSizeKeepsTheCorner) {
  if (!Installed("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is installed by ./run.sh test-slow";
  e2e::Sandbox box;
  const e2e::RunResult r = RunOnXvfb(box, "window-set-size-corner.win", [](const std::string&, const std::string&) {});
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  const std::vector<std::string> want = {"T|A 288 216 64 48", "T|A surf 1", "T|B 288 216 100 70", "T|B surf 0",
                                         "T|B new surf 1",    "T|C 288 216 100 70", "T|C surf 0"};
  EXPECT_EQ(r.LinesWith("T|"), want) << r.Describe();
}

// The user's first resize of the window is a resize request like every later one: the display
// reset frees the surface (T|SE 0), and "Resizing window..." is a line of its own.
TEST(WindowSlow, FirstResizeByTheUserIsApplied) {
  if (!Installed("/usr/bin/xvfb-run") || !Installed("/usr/bin/xdotool"))
    GTEST_SKIP() << "xvfb-run and xdotool are installed by ./run.sh test-slow";
  e2e::Sandbox box;
  int step = 0;
  std::string window;
  const e2e::RunResult r = RunOnXvfb(box, "first-resize.win", [&](const std::string& env, const std::string& out) {
    auto run = [&](const std::string& args) {
      const std::string command = "env " + env + " /usr/bin/xdotool " + args + " >/dev/null 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
    };
    if (step == 0 && out.find("T|SE 1\n") != std::string::npos) {
      window = FirstLine("env " + env + " /usr/bin/xdotool search --classname runner 2>/dev/null");
      run("windowsize " + window + " 200 150");
      step = 1;
    } else if (step == 1 && out.find("T|SE 0\n") != std::string::npos) {
      run("windowsize " + window + " 220 160");
      step = 2;
    } else if (step == 2 && out.find("T|W 220 160\n") != std::string::npos) {
      run("key --window " + window + " Escape");
      step = 3;
    }
  });
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  const std::vector<std::string> lines = r.LinesWith("T|");
  ASSERT_GE(lines.size(), 5u) << r.Describe();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"T|W 64 48", "T|SE 1", "T|W 200 150", "T|SE 0", "T|W 220 160"}))
      << r.Describe();
  EXPECT_EQ(lines.back(), "T|esc") << r.Describe();
  EXPECT_TRUE(r.Has("\nResizing window...\nT|SE 0\n")) << r.Describe();
}

// The overlay's FlexPanel window opened through its menu ("Debug", then "FlexPanel"), then the game
// ends (on a file stop.bin in its save area): the window's preview nodes go once, at the window's
// end, and the runner exits 0 with no sanitizer report.
TEST(WindowSlow, FlexPanelWindowOpenedFromTheMenuThenTheGameEnds) {
  if (!Installed("/usr/bin/xvfb-run") || !Installed("/usr/bin/xdotool"))
    GTEST_SKIP() << "xvfb-run and xdotool are installed by ./run.sh test-slow";
  e2e::Sandbox box;
  const std::string data = box.path() + "/data";
  bool clicked = false;
  const e2e::RunResult r = RunOnXvfb(
      box, "flexpanel-open-then-end.win",
      [&](const std::string& env, const std::string& out) {
        if (clicked || out.find("Entering main loop.") == std::string::npos) return;
        clicked = true;
        const std::string window = FirstLine("env " + env + " /usr/bin/xdotool search --classname runner 2>/dev/null");
        // Each button held a tenth of a second, as a hand does.
        const std::string clicks = "env " + env + " /usr/bin/xdotool sleep 1 mousemove --window " + window +
                                   " 25 10 mousedown 1 sleep 0.1 mouseup 1 sleep 0.5 mousemove --window " + window +
                                   " 30 118 mousedown 1 sleep 0.1 mouseup 1 sleep 1 >/dev/null 2>&1";
        EXPECT_EQ(std::system(clicks.c_str()), 0) << clicks;
        std::filesystem::create_directories(data + "/lc_a6b_exp");
        std::ofstream(data + "/lc_a6b_exp/stop.bin") << "x";
      },
      "800x600", {"XDG_DATA_HOME=" + data});
  EXPECT_TRUE(clicked);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_TRUE(r.Has("T|stop\n")) << r.Describe();
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.Describe();
}

}  // namespace
