// Motion planning through the real runner: a walker routes round a wall of solid instances on a
// motion grid and follows the path, then moves into contact with the wall.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

using e2e::Event;

// Makes the assembly that pushes v as a double and turns it into a value, the form the calls and
// the add.v.v, div.v.v and set.eq.v.v instructions here work on. std::to_string writes six
// decimals, so D(32) pushes 32.000000.
std::string D(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }
std::string V(const std::string& var) { return "push.v " + var + "\n"; }
// fn(args...): each argument is code that pushes one value; the last is pushed first.
std::string Fn(const std::string& fn, const std::vector<std::string>& args) {
  // The call leaves its result on the stack, so a caller must use it as an argument, pop it into a
  // variable or wrap the call in Drop.
  std::string s;
  for (auto it = args.rbegin(); it != args.rend(); ++it) s += *it;
  return s + "call.i " + fn + ", " + std::to_string(args.size()) + "\n";
}
// The text goes between the quotes as it is, so it must not hold a quote itself.
std::string Str(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
// show_debug_message(label + string(a) [+ "," + string(b)]).
std::string Print(const std::string& label, const std::string& a, const std::string& b = "") {
  // An empty b means one value only, since real code for a value is never empty.
  std::string s = Str(label) + Fn("string", {a}) + "add.v.v\n";
  if (!b.empty()) s += Str(",") + "add.v.v\n" + Fn("string", {b}) + "add.v.v\n";
  return s + "call.i show_debug_message, 1\npopz.v\n";
}
// Takes the unused result of a call off the stack, which keeps the event's stack balanced.
std::string Drop(const std::string& code) { return code + "popz.v\n"; }
// Turns a position into a grid column or row of 32-pixel cells: x 16 gives 0, x 96 gives 3.
std::string CellOf(const std::string& var) { return Fn("floor", {V(var) + D(32) + "div.v.v\n"}); }

TEST(EndToEndMotion, GridRouteAndContact) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameImage px;
  px.width = px.height = 16;
  px.rgba.assign(16 * 16 * 4, 255);
  spec.sprites.push_back(tools::GameSprite{"spr_box", {px}, 0, 0, 1.0f});

  tools::GameObject wall;
  wall.name = "o_wall";
  wall.sprite = "spr_box";
  // move_contact_solid stops only at solid instances, so the contact part of the test rests on
  // this flag.
  wall.solid = true;

  tools::GameObject walker;
  walker.name = "o_walker";
  walker.sprite = "spr_box";
  // The order matters: the grid needs its walls before mp_grid_path searches it, and the path
  // needs its points before path_start. The 10 by 8 cells of 32 pixels cover the 320 by 256 room.
  // The last 0 of mp_grid_path rules out diagonal steps.
  const std::string create =
      Print("me ", V("self.id")) +
      Fn("mp_grid_create", {D(0), D(0), D(10), D(8), D(32), D(32)}) + "pop.v.v global.grid\n" +
      Drop(Fn("mp_grid_add_instances", {V("global.grid"), "push.d @o_wall\nconv.d.v\n", D(0)})) +
      Fn("path_add", {}) + "pop.v.v global.path\n" +
      Print("route ", Fn("mp_grid_path", {V("global.grid"), V("global.path"), V("self.x"), V("self.y"), D(208), D(16),
                                          D(0)})) +
      Drop(Fn("path_start", {V("global.path"), D(8), D(0), D(1)})) + "push.d 0\npop.v.d global.t\nexit.i\n";
  // Samples the walker's cell every tenth frame. If the path never ends, frame 601 prints the
  // timeout line and quits, so the test fails on that line rather than hanging.
  const std::string step =
      V("global.t") + D(1) + "add.v.v\npop.v.v global.t\n" +
      V("global.t") + D(10) + "mod.v.v\n" + D(0) + "set.eq.v.v\nbf notyet\n" +
      Print("cell ", CellOf("self.x"), CellOf("self.y")) + "notyet:\n" +
      V("global.t") + D(600) + "set.gt.v.v\nbf go\n" + Print("timeout ", V("global.t")) +
      Drop(Fn("game_end", {})) + "go:\nexit.i\n";
  // Runs when the path is finished. It leaves the path, puts the walker left of the wall at (20,
  // 100) and pushes it right by up to 300 pixels until it touches.
  const std::string arrived =
      Print("arrived ", V("self.x"), V("self.y")) + Drop(Fn("path_end", {})) +
      "push.d 20\npop.v.d self.x\npush.d 100\npop.v.d self.y\n" +
      Drop(Fn("move_contact_solid", {D(0), D(300)})) + Print("contact ", V("self.x"), V("self.y")) +
      // Every wall, nearest first from the rectangle's centre (80, 100).
      Fn("ds_list_create", {}) + "pop.v.v global.list\n" +
      Print("walls ", Fn("collision_rectangle_list", {D(0), D(0), D(160), D(200), "push.d @o_wall\nconv.d.v\n", D(0),
                                                       D(1), V("global.list"), D(1)})) +
      Print("near ", Fn("ds_list_find_value", {V("global.list"), D(0)}),
            Fn("ds_list_find_value", {V("global.list"), D(1)})) +
      Print("then ", Fn("ds_list_find_value", {V("global.list"), D(2)})) +
      Drop(Fn("game_end", {})) + "exit.i\n";
  walker.events = {Event("create", create), Event("step", step), Event("path_end", arrived)};
  spec.objects = {wall, walker};

  tools::GameRoom room;
  room.name = "rm";
  room.width = 320;
  room.height = 256;
  room.speed = 60;
  // (16, 16) is the centre of cell (0, 0) and the goal (208, 16) that of cell (6, 0), so the
  // straight way runs through the wall's column.
  room.instances.push_back(tools::GameInstance{"o_walker", 16, 16, {}});
  // Eleven boxes fill x 96 to 112 from y 0 to 176. That blocks column 3 in rows 0 to 5 (176 / 32 =
  // 5.5) and leaves rows 6 and 7 open.
  for (int y = 0; y <= 160; y += 16) room.instances.push_back(tools::GameInstance{"o_wall", 96, y, {}});
  spec.rooms = {room};

  const e2e::RunResult r = box.Run(box.Build(spec), {}, 60);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
  EXPECT_FALSE(r.Has("timeout")) << r.Describe();
  EXPECT_TRUE(r.Has("route 1\n")) << r.Describe();
  // Round the wall: never in its column (3) above row 6.
  const std::vector<std::string> cells = r.LinesWith("cell ");
  // Without samples the loop below would pass having checked nothing. Down six cells, across six
  // and up six is 576 pixels, 72 frames at speed 8, so about seven are expected.
  ASSERT_GE(cells.size(), 3u) << r.Describe();
  for (const std::string& c : cells) {
    const int col = std::atoi(c.c_str() + 5);
    const int row = std::atoi(c.c_str() + c.find(',') + 1);
    EXPECT_FALSE(col == 3 && row < 6) << c;
  }
  EXPECT_TRUE(r.Has("arrived 208,16\n")) << r.Describe();
  // The box is 16 wide with its origin at the left, so at x 80 its right edge meets the wall at
  // 96.
  EXPECT_TRUE(r.Has("contact 80,100\n")) << r.Describe();
  // The walls stand in the room after the walker, one every 16 pixels from y 0: from (80, 100)
  // the nearest are those at y 96, 112 and 80 (ids walker + 7, + 8, + 6).
  EXPECT_TRUE(r.Has("walls 11\n")) << r.Describe();
  // Looks backward from the given index for the first character that is no digit or newline and
  // reads the number after it. In "near 12,13", starting before the comma gives 12 and starting at
  // the end gives 13.
  const auto lastNumber = [](const std::string& line, size_t from) {
    return std::atoll(line.c_str() + line.find_last_not_of("0123456789\n", from) + 1);
  };
  const std::vector<std::string> me = r.LinesWith("me "), near = r.LinesWith("near "), then = r.LinesWith("then ");
  ASSERT_TRUE(me.size() == 1 && near.size() == 1 && then.size() == 1) << r.Describe();
  const long long first = lastNumber(me[0], me[0].size() - 1);
  const size_t comma = near[0].find(',');
  // The wall at y has the id walker + 1 + y / 16, so y 96 gives + 7. Its y is 4 from the centre's
  // 100; those of the next two are 12 and 20 away.
  EXPECT_EQ(lastNumber(near[0], comma - 1), first + 7) << near[0];
  EXPECT_EQ(lastNumber(near[0], near[0].size() - 1), first + 8) << near[0];
  EXPECT_EQ(lastNumber(then[0], then[0].size() - 1), first + 6) << then[0];
}

}  // namespace
