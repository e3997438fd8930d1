// The real runner with "-debug": the overlay's menu bar and the FPS window's title bar are over
// the game's picture, the rest of the screen is the game's, and the built-in reports it open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/e2e_harness.h"

namespace {

std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string V(const std::string& name) { return "push.v self." + name + "\n"; }
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }

// A grey room with a red square; the step event of frame 20 saves the screen and ends the game.
tools::GameSpec Game() {
  tools::GameSpec spec;
  spec.window_width = 320;
  spec.window_height = 240;
  const std::string create = Set("frames", N(0)) + "exit.i\n";
  const std::string draw = Do(F("draw_set_colour", {N(0x0000FF)})) +
                           Do(F("draw_rectangle", {N(200), N(150), N(260), N(200), N(0)})) + "exit.i\n";
  const std::string step =
      Set("frames", V("frames") + N(1) + "add.v.v\n") + V("frames") + N(20) + "set.eq.v.v\nbf done\n" +
      Do(F("show_debug_message", {"push.s \"open \"\nconv.s.v\n" + F("string", {F("is_debug_overlay_open", {})}) +
                                      "add.v.v\n"})) +
      Do(F("screen_save", {"push.s \"shot.png\"\nconv.s.v\n"})) + Do(F("game_end", {})) + "done:\nexit.i\n";
  tools::GameObject o;
  o.name = "obj_main";
  o.events = {e2e::Event("create", create), e2e::Event("draw", draw), e2e::Event("step", step)};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm_main";
  room.width = 320;
  room.height = 240;
  room.background_colour = 0xFF808080u;
  room.instances = {tools::GameInstance{"obj_main", 0, 0, {}}};
  spec.rooms = {room};
  return spec;
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(int((a >> (8 * k)) & 0xFF) - int((b >> (8 * k)) & 0xFF)) > tolerance) return false;
  return true;
}

TEST(OverlayEndToEnd, DebugShowsMenuBarAndFpsWindowOverTheGame) {
  e2e::Sandbox box;
  const std::string file = box.Build(Game());
  ASSERT_FALSE(file.empty());
  const e2e::RunResult plain = box.Run(file);
  ASSERT_TRUE(e2e::ExitedWith(plain, 0)) << plain.Describe();
  EXPECT_TRUE(plain.Has("open 0\n")) << plain.Describe();
  test_support::Image game;
  ASSERT_TRUE(e2e::ReadPng(plain.SavedFile("shot.png"), &game)) << plain.Describe();

  // "-debug" counts only while no data file is chosen, and the build puts the demo's "data.win"
  // beside the runner, which is chosen before the command line is read: run a copy from the
  // sandbox, where no "data.win" is.
  const std::string runner = box.path() + "/runner";
  if (::link(e2e::RunnerPath().c_str(), runner.c_str()) != 0) {
    std::filesystem::copy_file(e2e::RunnerPath(), runner);
    std::filesystem::permissions(runner, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  }
  const e2e::RunResult debug = box.RunProgram(runner, {"-debug", "-game", file, "-noaudio", "-noerrors"});
  ASSERT_TRUE(e2e::ExitedWith(debug, 0)) << debug.Describe();
  EXPECT_TRUE(debug.Has("open 1\n")) << debug.Describe();
  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(debug.SavedFile("shot.png"), &shot)) << debug.Describe();
  ASSERT_EQ(shot.width, game.width);
  ASSERT_EQ(shot.height, game.height);

  // The menu bar runs across the top; ImGui's default window place (60, 60) holds the collapsed
  // FPS window's title bar (256 pixels wide); the rest is the game's own picture.
  int menu = 0, title = 0, differ = 0, rest = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const bool same = Near(shot.At(x, y), game.At(x, y), 8);
      if (y < 16) menu += !same;
      else if (y >= 56 && y < 84 && x >= 56) title += !same;
      else {
        ++rest;
        differ += !same;
      }
    }
  EXPECT_GT(menu, shot.width * 8) << "menu bar strip";
  EXPECT_GT(title, 200 * 12) << "FPS title bar";
  EXPECT_LT(differ, rest / 20) << "the game's picture elsewhere";
  if (HasFailure()) {
    test_support::WritePng("overlay_game.png", game);
    test_support::WritePng("overlay_debug.png", shot);
  }
  EXPECT_TRUE(Near(shot.At(230, 175), 0x0000FF, 8)) << "the game's square is untouched";
}

}  // namespace

namespace {

// A 640 x 480 grey room whose second Step opens the console and prints 300 lines in a loop; the
// twelfth saves the screen and ends the game.
tools::GameSpec ConsoleGame() {
  tools::GameSpec spec;
  spec.window_width = 640;
  spec.window_height = 480;
  const std::string create = Set("frames", N(0)) + Set("i", N(0)) + "exit.i\n";
  const std::string line = "push.s \"line \"\nconv.s.v\n" + F("string", {V("i")}) + "add.v.v\n";
  const std::string step =
      Set("frames", V("frames") + N(1) + "add.v.v\n") + V("frames") + N(2) + "set.eq.v.v\nbf later\n" +
      Do(F("show_debug_log", {N(1)})) + "loop:\n" + Do(F("show_debug_message", {line})) +
      Set("i", V("i") + N(1) + "add.v.v\n") + V("i") + N(300) + "set.lt.v.v\nbt loop\n" + "later:\n" +
      V("frames") + N(12) + "set.eq.v.v\nbf done\n" + Do(F("screen_save", {"push.s \"shot.png\"\nconv.s.v\n"})) +
      Do(F("game_end", {})) + "done:\nexit.i\n";
  tools::GameObject o;
  o.name = "obj_main";
  o.events = {e2e::Event("create", create), e2e::Event("step", step)};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm_main";
  room.width = 640;
  room.height = 480;
  room.background_colour = 0xFF808080u;
  room.instances = {tools::GameInstance{"obj_main", 0, 0, {}}};
  spec.rooms = {room};
  return spec;
}

TEST(OverlayEndToEnd, ShowDebugLogOpensTheConsoleAndOutputStillReachesStdout) {
  e2e::Sandbox box;
  const std::string file = box.Build(ConsoleGame());
  ASSERT_FALSE(file.empty());
  const e2e::RunResult run = box.Run(file);
  ASSERT_TRUE(e2e::ExitedWith(run, 0)) << run.Describe();
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(run.Has("line " + std::to_string(i) + "\n")) << i << run.Describe();
  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(run.SavedFile("shot.png"), &shot)) << run.Describe();
  ASSERT_EQ(shot.width, 640);
  // ImGui's first place for a window is (60, 60): the console's 500 x 400 covers the room there,
  // and the room's grey shows beyond it.
  int inside = 0, covered = 0, outside = 0, grey = 0;
  for (int y = 20; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const bool isGrey = Near(shot.At(x, y), 0x808080, 4);
      if (x >= 64 && x < 556 && y >= 64 && y < 456) {
        ++inside;
        covered += !isGrey;
      } else if (x >= 566 || y >= 466) {
        ++outside;
        grey += isGrey;
      }
    }
  EXPECT_GT(covered, inside * 9 / 10) << "console window";
  EXPECT_GT(grey, outside * 9 / 10) << "the room beyond the window";
  if (HasFailure()) test_support::WritePng("overlay_console.png", shot);
}

}  // namespace

namespace {

std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string Print(const std::string& prefix, const std::string& value) {
  return Do(F("show_debug_message", {S(prefix) + F("string", {value}) + "add.v.v\n"}));
}

// A 640 x 480 grey room; with views the create event makes the view "Stats" watching hp. The
// tenth Step saves the screen, deletes the view and ends the game.
tools::GameSpec ViewGame(bool views) {
  tools::GameSpec spec;
  spec.window_width = 640;
  spec.window_height = 480;
  std::string create = Set("frames", N(0)) + Set("hp", N(42)) + Set("view", N(0));
  if (views)
    create += Set("view", F("dbg_view", {S("Stats"), N(1)})) + Do(F("dbg_watch", {F("ref_create", {N(-1), S("hp")})}));
  create += "exit.i\n";
  std::string step = Set("frames", V("frames") + N(1) + "add.v.v\n") + V("frames") + N(10) + "set.eq.v.v\nbf done\n" +
                     Do(F("screen_save", {S("shot.png")}));
  if (views)
    step += Print("exists ", F("dbg_view_exists", {V("view")})) + Do(F("dbg_view_delete", {V("view")})) +
            Print("after ", F("dbg_view_exists", {V("view")})) + Print("five ", F("dbg_view_exists", {N(5)}));
  step += Do(F("game_end", {})) + "done:\nexit.i\n";
  tools::GameObject o;
  o.name = "obj_main";
  o.events = {e2e::Event("create", create), e2e::Event("step", step)};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm_main";
  room.width = 640;
  room.height = 480;
  room.background_colour = 0xFF808080u;
  room.instances = {tools::GameInstance{"obj_main", 0, 0, {}}};
  spec.rooms = {room};
  return spec;
}

TEST(OverlayEndToEnd, ScriptViewShowsItsWindowAndGoesWhenDeleted) {
  e2e::Sandbox box;
  const std::string plainFile = box.Build(ViewGame(false));
  ASSERT_FALSE(plainFile.empty());
  const e2e::RunResult plain = box.Run(plainFile);
  ASSERT_TRUE(e2e::ExitedWith(plain, 0)) << plain.Describe();
  test_support::Image without;
  ASSERT_TRUE(e2e::ReadPng(plain.SavedFile("shot.png"), &without)) << plain.Describe();

  e2e::Sandbox box2;
  const std::string file = box2.Build(ViewGame(true));
  ASSERT_FALSE(file.empty());
  const e2e::RunResult run = box2.Run(file);
  ASSERT_TRUE(e2e::ExitedWith(run, 0)) << run.Describe();
  EXPECT_TRUE(run.Has("exists 1\n")) << run.Describe();
  EXPECT_TRUE(run.Has("after 0\n")) << run.Describe();
  EXPECT_TRUE(run.Has("five 0\n")) << run.Describe();
  test_support::Image with;
  ASSERT_TRUE(e2e::ReadPng(run.SavedFile("shot.png"), &with)) << run.Describe();
  ASSERT_EQ(with.width, without.width);
  ASSERT_EQ(with.height, without.height);
  // ImGui's first place for a window is (60, 60): the view's 500 x 400 covers the room there,
  // and the room's grey shows beyond it, as it does everywhere in the run without views.
  int inside = 0, covered = 0, outside = 0, grey = 0, plainGrey = 0, plainCount = 0;
  for (int y = 20; y < with.height; ++y)
    for (int x = 0; x < with.width; ++x) {
      const bool isGrey = Near(with.At(x, y), 0x808080, 4);
      ++plainCount;
      plainGrey += Near(without.At(x, y), 0x808080, 4);
      if (x >= 64 && x < 556 && y >= 64 && y < 456) {
        ++inside;
        covered += !isGrey;
      } else if (x >= 566 || y >= 466) {
        ++outside;
        grey += isGrey;
      }
    }
  EXPECT_GT(covered, inside * 9 / 10) << "the view's window";
  EXPECT_GT(grey, outside * 9 / 10) << "the room beyond the window";
  EXPECT_GT(plainGrey, plainCount * 99 / 100) << "no window without views";
  if (HasFailure()) {
    test_support::WritePng("view_with.png", with);
    test_support::WritePng("view_without.png", without);
  }
}

}  // namespace
