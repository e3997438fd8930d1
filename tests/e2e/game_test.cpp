// Small games played start to end by the real runner: loading, event order, room life, the
// unhandled-exception report and pixels read back from screen_save.
//
// Tests named DISABLED_ wait on parts of the runner not built yet (named beside each); they are
// switched on as those parts land.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

using e2e::Asm;
using e2e::Event;
using e2e::ExitedWith;
using e2e::PrintText;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A w x h sprite frame of one colour (RGBA, red in the low byte).
tools::GameImage Solid(int w, int h, uint32_t rgba) {
  tools::GameImage img;
  img.width = w;
  img.height = h;
  for (int i = 0; i < w * h; ++i)
    for (int k = 0; k < 4; ++k) img.rgba.push_back(uint8_t(rgba >> (8 * k)));
  return img;
}

tools::GameSprite Sprite(const std::string& name, tools::GameImage frame) {
  tools::GameSprite s;
  s.name = name;
  s.frames.push_back(std::move(frame));
  return s;
}

tools::GameObject Object(const std::string& name, std::vector<tools::GameEvent> events, const std::string& sprite = {}) {
  tools::GameObject o;
  o.name = name;
  o.sprite = sprite;
  o.events = std::move(events);
  return o;
}

tools::GameInstance At(const std::string& object, int x, int y, const std::string& creation = {}) {
  return tools::GameInstance{object, x, y, Asm(creation, "creation of " + object)};
}

tools::GameRoom Room(const std::string& name) {
  tools::GameRoom r;
  r.name = name;
  return r;
}

const std::string kGameEnd = "call.i game_end, 0\npopz.v\n";

// `expected` appears in `lines` in this order (other lines may lie between).
::testing::AssertionResult InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& e : expected) {
    const auto it = std::find(lines.begin() + long(at), lines.end(), e);
    if (it == lines.end()) {
      std::string all;
      for (const std::string& l : lines) all += l + "\n";
      return ::testing::AssertionFailure() << "missing or out of order: \"" << e << "\" in\n" << all;
    }
    at = size_t(it - lines.begin()) + 1;
  }
  return ::testing::AssertionSuccess();
}

// Every asset kind the builder writes loads in the runner, which starts and ends cleanly.
TEST(EndToEnd, WholeGameLoadsAndEnds) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameSprite ball = Sprite("spr_ball", Solid(16, 16, 0xFF0000FF));
  ball.frames.push_back(Solid(16, 16, 0xFF00FF00));
  ball.xorigin = ball.yorigin = 8;
  spec.sprites.push_back(ball);
  spec.fonts.push_back(tools::GameFont{"fnt_main", kFont, 14, 32, 126});
  spec.scripts.push_back(tools::GameScript{"scr_hello", Asm(PrintText("hello") + "exit.i\n")});
  spec.objects.push_back(Object("obj_ball", {Event("create", "call.i scr_hello, 0\npopz.v\nexit.i\n")}, "spr_ball"));
  spec.objects.push_back(Object("obj_other", {Event("collision:obj_ball", "exit.i\n"), Event("step", kGameEnd + "exit.i\n")}));
  tools::GameRoom room;
  room.name = "rm_first";
  room.instances = {At("obj_ball", 20, 20, PrintText("made") + "exit.i\n"), At("obj_other", 40, 40)};
  room.creation = Asm("exit.i\n");
  room.background_colour = 0xFF302010u;
  room.background_sprite = "spr_ball";
  spec.rooms = {room, Room("rm_second")};
  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  const e2e::RunResult r = box.Run(file);
  EXPECT_TRUE(ExitedWith(r, 0));
  EXPECT_TRUE(r.Has("Entering main loop.\n")) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

// The harness: a runner that does not end is killed at the limit and reported as such.
TEST(EndToEnd, HarnessReportsTimeLimitAndSignals) {
  e2e::Sandbox box;
  e2e::RunResult r = box.RunProgram("/bin/sleep", {"5"}, 1);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(ExitedWith(r, 0));
  EXPECT_NE(r.Describe().find("time limit"), std::string::npos);
  r = box.RunProgram("/bin/sh", {"-c", "kill -SEGV $$"}, 5);
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_NE(r.Describe().find("SIGSEGV"), std::string::npos) << r.Describe();
}

// Waits on the game's life (room start, events through the frame loop).
TEST(EndToEnd, CreateEventPrintsAndGameEnds) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  spec.objects.push_back(Object("obj_main", {Event("create", PrintText("hello from create") + kGameEnd + "exit.i\n")}));
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {At("obj_main", 0, 0)};
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(ExitedWith(r, 0));
  EXPECT_EQ(r.LinesWith("hello"), std::vector<std::string>{"hello from create"});
}

// A built game's code entries declare the locals their code names: a local written, read back
// (pushloc and push.v) and printed.
TEST(EndToEnd, LocalsOfBuiltCode) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  const std::string create =
      "push.d 6\nconv.d.v\npop.v.v local.a\npush.d 7\nconv.d.v\npop.v.v local.b\n"
      "push.s \"locals \"\nconv.s.v\npush.l local.a\npush.v local.b\nmul.v.v\ncall.i string, 1\nadd.v.v\n"
      "call.i show_debug_message, 1\npopz.v\n" + kGameEnd + "exit.i\n";
  spec.objects.push_back(Object("obj_main", {Event("create", create)}));
  tools::GameRoom room = Room("rm_main");
  room.instances = {At("obj_main", 0, 0)};
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(ExitedWith(r, 0));
  EXPECT_EQ(r.LinesWith("locals "), std::vector<std::string>{"locals 42"}) << r.Describe();
}

// One frame's events in order.
TEST(EndToEnd, EventOrderOfOneFrame) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  spec.sprites.push_back(Sprite("spr_box", Solid(16, 16, 0xFFFFFFFF)));
  auto print = [](const std::string& name) { return PrintText("ev: " + name) + "exit.i\n"; };
  spec.objects.push_back(Object(
      "obj_a",
      {Event("create", "push.d 1\npush.i 0\npop.v.d self.alarm[]\nexit.i\n"), Event("room_start", print("Room Start")),
       Event("step_begin", print("Begin Step")), Event("alarm0", print("Alarm 0")), Event("step", print("Step")),
       Event("other:75", print("Other 75")), Event("collision:obj_b", print("Collision")),
       Event("step_end", print("End Step")), Event("draw_pre", print("Pre-Draw")),
       Event("draw_begin", print("Draw Begin")), Event("draw", print("Draw")), Event("draw_end", print("Draw End")),
       Event("draw_post", print("Post-Draw")), Event("draw_gui_begin", print("Draw GUI Begin")),
       Event("draw_gui", print("Draw GUI")),
       Event("draw_gui_end", PrintText("ev: Draw GUI End") + kGameEnd + "exit.i\n"),
       Event("room_end", print("Room End")), Event("game_end", print("Game End"))},
      "spr_box"));
  spec.objects.push_back(Object("obj_b", {}, "spr_box"));
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {At("obj_a", 10, 10), At("obj_b", 14, 14)};
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(ExitedWith(r, 0));
  const std::vector<std::string> expected = {
      "ev: Room Start",     "ev: Begin Step", "ev: Alarm 0",  "ev: Step",     "ev: Other 75",
      "ev: Collision",      "ev: End Step",   "ev: Pre-Draw", "ev: Draw Begin", "ev: Draw",
      "ev: Draw End",       "ev: Post-Draw",  "ev: Draw GUI Begin", "ev: Draw GUI", "ev: Draw GUI End",
      "ev: Room End",       "ev: Game End"};
  EXPECT_EQ(r.LinesWith("ev: "), expected) << r.Describe();
}

// Creation order, Game Start, the room's creation code, Room Start; a persistent room revisited
// runs Room Start and no Create; the end runs Room End, Game End, then CleanUp of persistent
// instances.
TEST(EndToEnd, RoomLifeAndPersistentRoom) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  auto print = [](const std::string& text) { return PrintText("life: " + text); };
  auto inRoom = [](const std::string& text) {
    return "push.s \"life: " + text + " \"\nconv.s.v\npush.v builtin.room\ncall.i string, 1\nadd.v.v\n"
           "call.i show_debug_message, 1\npopz.v\nexit.i\n";
  };
  // obj_p drives the visit: frame 2 goes to room 1, frame 4 back to room 0, frame 6 ends.
  const std::string drive =
      "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n"
      "push.v global.f\npush.d 2\nconv.d.v\nset.eq.v.v\nbf four\npush.d 1\nconv.d.v\ncall.i room_goto, 1\npopz.v\nexit.i\n"
      "four:\npush.v global.f\npush.d 4\nconv.d.v\nset.eq.v.v\nbf six\npush.d 0\nconv.d.v\ncall.i room_goto, 1\npopz.v\nexit.i\n"
      "six:\npush.v global.f\npush.d 6\nconv.d.v\nset.eq.v.v\nbf done\n" + kGameEnd + "done:\nexit.i\n";
  for (const char* who : {"p", "q"}) {
    const std::string w = who;
    std::vector<tools::GameEvent> events = {
        Event("precreate", print(w + " PreCreate") + "exit.i\n"),
        Event("create", print(w + " Create") + (w == "p" ? "push.d 0\npop.v.d global.f\n" : "") + "exit.i\n"),
        Event("game_start", print(w + " Game Start") + "exit.i\n"), Event("room_start", inRoom(w + " Room Start")),
        Event("room_end", inRoom(w + " Room End")), Event("game_end", print(w + " Game End") + "exit.i\n"),
        Event("cleanup", print(w + " CleanUp") + "exit.i\n")};
    if (w == "p") events.push_back(Event("step_begin", drive));
    spec.objects.push_back(Object("obj_" + w, events));
  }
  spec.objects[0].persistent = true;
  tools::GameRoom first;
  first.name = "rm_first";
  first.persistent = true;
  first.creation = Asm("push.s \"life: room creation \"\nconv.s.v\npush.v builtin.event_type\ncall.i string, 1\nadd.v.v\n"
                       "call.i show_debug_message, 1\npopz.v\nexit.i\n");
  first.instances = {At("obj_p", 0, 0, print("p creation code") + "exit.i\n"),
                     At("obj_q", 0, 0, print("q creation code") + "exit.i\n")};
  spec.rooms = {first, Room("rm_second")};
  spec.scripts.clear();
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(ExitedWith(r, 0));
  // The room's text form carries its kind and name ("ref room rm_first"): keep the room's index.
  std::vector<std::string> lines;
  for (std::string l : r.LinesWith("life: ")) {
    const size_t room = l.find(" Room ");
    if (room != std::string::npos) {
      const size_t name = l.find(' ', room + 6);
      if (name != std::string::npos) {
        std::string last = l.substr(l.rfind(' ') + 1);
        if (last == "rm_first") last = "0";
        if (last == "rm_second") last = "1";
        l = l.substr(0, name) + " " + last;
      }
    }
    lines.push_back(l);
  }
  EXPECT_TRUE(InOrder(lines, {"life: p PreCreate", "life: p Create", "life: p creation code", "life: q PreCreate",
                              "life: q Create", "life: q creation code", "life: p Game Start", "life: q Game Start",
                              "life: room creation -2", "life: p Room Start 0", "life: q Room Start 0",
                              "life: p Room End 0", "life: q Room End 0", "life: p Room Start 1", "life: p Room End 1",
                              "life: p Room Start 0", "life: q Room Start 0", "life: p Room End 0",
                              "life: q Room End 0", "life: p Game End", "life: q Game End", "life: p CleanUp"}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "life: q Create"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "life: p Create"), 1);
}

// Behaviours kept as they are, pinned where a game meets them: the Keyboard event of subtype 0
// runs every frame with no key held; an alarm set to 1 in Create fires in the first frame and
// reads -1 afterwards; room_goto in Begin Step skips the rest of that frame's events.
// (After firing, the alarm reads 0 until the next alarm phase moves it to -1.)
TEST(EndToEnd, KeptBehaviours) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  const std::string count = "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n";
  const std::string printAlarm = "push.s \"alarm now \"\nconv.s.v\npush.i 0\npush.v self.alarm[]\ncall.i string, 1\n"
                                 "add.v.v\ncall.i show_debug_message, 1\npopz.v\n";
  // Frame 3: Begin Step goes to the second room; that frame's Step must not run here.
  const std::string leave = count + "push.v global.f\npush.d 3\nconv.d.v\nset.eq.v.v\nbf stay\n"
                            "push.d 1\nconv.d.v\ncall.i room_goto, 1\npopz.v\nstay:\nexit.i\n";
  spec.objects.push_back(Object(
      "obj_keep",
      {Event("create", "push.d 0\npop.v.d global.f\npush.d 1\npush.i 0\npop.v.d self.alarm[]\nexit.i\n"),
       Event("step_begin", leave), Event("keyboard:0", PrintText("keep: no key") + "exit.i\n"),
       Event("alarm0", PrintText("keep: alarm") + "exit.i\n"),
       Event("step", "push.s \"keep: step \"\nconv.s.v\npush.v global.f\ncall.i string, 1\nadd.v.v\n"
                     "call.i show_debug_message, 1\npopz.v\n" + printAlarm + "exit.i\n")}));
  spec.objects.push_back(Object("obj_end", {Event("create", PrintText("keep: second room") + kGameEnd + "exit.i\n")}));
  tools::GameRoom first = Room("rm_first");
  first.instances = {At("obj_keep", 0, 0)};
  tools::GameRoom second = Room("rm_second");
  second.instances = {At("obj_end", 0, 0)};
  spec.rooms = {first, second};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(ExitedWith(r, 0));
  const std::vector<std::string> expected = {"keep: alarm",        "keep: no key",     "keep: step 1", "alarm now 0",
                                             "keep: no key",       "keep: step 2",     "alarm now -1",
                                             "keep: second room"};
  std::vector<std::string> merged;
  for (const std::string& l : r.Lines())
    if (l.rfind("keep: ", 0) == 0 || l.rfind("alarm now", 0) == 0) merged.push_back(l);
  EXPECT_EQ(merged, expected) << r.Describe();
}

// Built-in arrays read and written at an index outside their range use element 0: alarm[12] and
// alarm[-1] set alarm 0 (whose event then runs), view_xview[9] and the other view variables are
// view 0. keyboard_lastchar keeps the first character of a text, not its first byte.
TEST(EndToEnd, OutOfRangeBuiltinIndicesMeanElementZero) {
  auto print = [](const std::string& label, const std::string& push) {
    return "push.s \"idx: " + label + " \"\nconv.s.v\n" + push + "call.i string, 1\nadd.v.v\n"
           "call.i show_debug_message, 1\npopz.v\n";
  };
  auto store = [](const std::string& var, double value, int index) {
    return "push.d " + std::to_string(value) + "\npush.i " + std::to_string(index) + "\npop.v.d " + var + "[]\n";
  };
  auto read = [](const std::string& var, int index) {
    return "push.i " + std::to_string(index) + "\npush.v " + var + "[]\n";
  };
  const std::string create =
      store("self.alarm", 55, 12) + print("alarm 0", read("self.alarm", 0)) + print("alarm 11", read("self.alarm", 11)) +
      store("self.alarm", 2, -1) + print("alarm -1", read("self.alarm", -1)) +
      store("builtin.view_xview", 33, 9) + print("view_xview 0", read("builtin.view_xview", 0)) +
      store("builtin.view_wport", 200, -1) + print("view_wport 0", read("builtin.view_wport", 0)) +
      store("builtin.view_visible", 1, 8) + print("view_visible 0", read("builtin.view_visible", 0)) +
      print("view_visible 1", read("builtin.view_visible", 1)) +
      "push.s \"\xC3\xA9x\"\nconv.s.v\npop.v.v builtin.keyboard_lastchar\n" +
      print("lastchar", "push.v builtin.keyboard_lastchar\ncall.i ord, 1\n") + "exit.i\n";
  tools::GameSpec spec;
  spec.objects.push_back(Object(
      "obj_index", {Event("create", create), Event("alarm0", PrintText("idx: alarm 0 rang") + kGameEnd + "exit.i\n")}));
  tools::GameRoom room = Room("rm_index");
  room.instances = {At("obj_index", 0, 0)};
  spec.rooms = {room};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(ExitedWith(r, 0)) << r.Describe();
  std::vector<std::string> lines;
  for (const std::string& l : r.Lines())
    if (l.rfind("idx: ", 0) == 0) lines.push_back(l);
  const std::vector<std::string> expected = {
      "idx: alarm 0 55",      "idx: alarm 11 -1",     "idx: alarm -1 2",  "idx: view_xview 0 33",
      "idx: view_wport 0 200", "idx: view_visible 0 1", "idx: view_visible 1 0", "idx: lastchar 233",
      "idx: alarm 0 rang"};
  EXPECT_EQ(lines, expected) << r.Describe();
}

// An uncaught error in a Step event: the banner and exit code 1; a handler's answer becomes the
// exit code and no banner is printed. Waits on the game's life and the frame loop.
TEST(EndToEnd, UnhandledExceptionBannerAndHandler) {
  const std::string hashes(92, '#');
  for (const bool handled : {false, true}) {
    SCOPED_TRACE(handled ? "with a handler" : "no handler");
    e2e::Sandbox box;
    tools::GameSpec spec;
    spec.scripts.push_back(tools::GameScript{"scr_handler", Asm("push.d 5\nconv.d.v\nret.v\n")});
    std::vector<tools::GameEvent> events = {Event("step", "push.v self.never_set\npopz.v\nexit.i\n")};
    if (handled)
      events.push_back(Event("create", "push.d @scr_handler\nconv.d.v\ncall.i exception_unhandled_handler, 1\npopz.v\nexit.i\n"));
    spec.objects.push_back(Object("obj_fail", events));
    tools::GameRoom room;
    room.name = "rm_main";
    room.instances = {At("obj_fail", 0, 0)};
    spec.rooms = {room};
    const e2e::RunResult r = box.Run(box.Build(spec));
    const std::string all = r.out + r.err;
    if (handled) {
      EXPECT_TRUE(ExitedWith(r, 5));
      EXPECT_EQ(all.find("ERROR!!! :: "), std::string::npos) << r.Describe();
      continue;
    }
    EXPECT_TRUE(ExitedWith(r, 1));
    const size_t banner = all.find("ERROR!!! :: ");
    ASSERT_NE(banner, std::string::npos) << r.Describe();
    const size_t first = all.find(hashes + "\n", banner);
    ASSERT_NE(first, std::string::npos) << r.Describe();
    const size_t message = all.find("ERROR in action number 1", first);
    ASSERT_NE(message, std::string::npos) << r.Describe();
    EXPECT_EQ(all.find_first_not_of("#\n", first), message) << "the message follows the '#' line";
    const size_t unset = all.find("not set before reading it.", message);
    EXPECT_NE(unset, std::string::npos) << r.Describe();
    EXPECT_NE(all.find(hashes, unset), std::string::npos) << r.Describe();
  }
}

// Pixels of one frame: background colour, a four-colour sprite, a filled rectangle and a word in
// the data file's font, read back from screen_save.
TEST(EndToEnd, PixelsOfOneFrame) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  spec.window_width = spec.window_height = 64;
  tools::GameImage quad = Solid(16, 16, 0);
  const uint32_t colours[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF};  // red, green, blue, yellow
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int k = 0; k < 4; ++k)
        quad.rgba[size_t(y * 16 + x) * 4 + size_t(k)] = uint8_t(colours[(y / 8) * 2 + x / 8] >> (8 * k));
  spec.sprites.push_back(Sprite("spr_quad", quad));
  spec.fonts.push_back(tools::GameFont{"fnt_word", kFont, 12, 32, 126});
  // Draw: a cyan rectangle (colour 0xFFFF00 is blue-green-red) and "Hi" in magenta at (2, 44);
  // Draw GUI End prints the word's box and saves the screen.
  const std::string draw =
      "push.d 16776960\nconv.d.v\ncall.i draw_set_colour, 1\npopz.v\n"
      "push.d 0\nconv.d.v\npush.d 49\nconv.d.v\npush.d 49\nconv.d.v\npush.d 40\nconv.d.v\npush.d 40\nconv.d.v\n"
      "call.i draw_rectangle, 5\npopz.v\n"
      "push.d @fnt_word\nconv.d.v\ncall.i draw_set_font, 1\npopz.v\n"
      "push.d 16711935\nconv.d.v\ncall.i draw_set_colour, 1\npopz.v\n"
      "push.s \"Hi\"\nconv.s.v\npush.d 44\nconv.d.v\npush.d 2\nconv.d.v\ncall.i draw_text, 3\npopz.v\nexit.i\n";
  const std::string save =
      "push.s \"box \"\nconv.s.v\npush.s \"Hi\"\nconv.s.v\ncall.i string_width, 1\ncall.i string, 1\nadd.v.v\n"
      "push.s \" \"\nconv.s.v\nadd.v.v\npush.s \"Hi\"\nconv.s.v\ncall.i string_height, 1\ncall.i string, 1\nadd.v.v\n"
      "call.i show_debug_message, 1\npopz.v\n"
      "push.s \"shot.png\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\n" + kGameEnd + "exit.i\n";
  spec.objects.push_back(Object("obj_quad", {}, "spr_quad"));
  spec.objects.push_back(Object("obj_draw", {Event("draw", draw), Event("draw_gui_end", save)}));
  tools::GameRoom room;
  room.name = "rm_pixels";
  room.width = room.height = 64;
  room.background_colour = 0xFF402010;  // r 16, g 32, b 64
  room.instances = {At("obj_quad", 10, 10), At("obj_draw", 0, 0)};
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  ASSERT_TRUE(ExitedWith(r, 0));
  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(r.SavedFile("shot.png"), &shot)) << r.Describe();
  ASSERT_EQ(shot.width, 64);
  ASSERT_EQ(shot.height, 64);
  auto near = [](uint32_t a, uint32_t b) {
    for (int k = 0; k < 3; ++k)
      if (std::abs(int((a >> (8 * k)) & 0xFF) - int((b >> (8 * k)) & 0xFF)) > 2) return false;
    return true;
  };
  const uint32_t background = 0xFF402010;
  EXPECT_TRUE(near(shot.At(1, 1), background));
  EXPECT_TRUE(near(shot.At(60, 20), background));
  EXPECT_TRUE(near(shot.At(13, 13), colours[0]));
  EXPECT_TRUE(near(shot.At(21, 13), colours[1]));
  EXPECT_TRUE(near(shot.At(13, 21), colours[2]));
  EXPECT_TRUE(near(shot.At(21, 21), colours[3]));
  // Exactly the 10 x 10 block, nothing around it.
  for (int y = 38; y <= 51; ++y)
    for (int x = 38; x <= 51; ++x) {
      const bool inside = x >= 40 && x <= 49 && y >= 40 && y <= 49;
      EXPECT_EQ(shot.At(x, y) & 0xFFFFFF, inside ? 0xFFFF00u : (background & 0xFFFFFF)) << x << "," << y;
    }
  const std::vector<std::string> box_line = r.LinesWith("box ");
  ASSERT_EQ(box_line.size(), 1u) << r.Describe();
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(box_line[0].c_str(), "box %d %d", &w, &h), 2);
  int text = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t p = shot.At(x, y);
      if ((p & 0xFF) > 128 && ((p >> 16) & 0xFF) > 128 && ((p >> 8) & 0xFF) < 64) {
        ++text;
        EXPECT_TRUE(x >= 2 && x < 2 + w && y >= 44 && y < 44 + h) << "text pixel outside the box at " << x << "," << y;
      }
    }
  EXPECT_GT(text, 5);
}

}  // namespace
