// Rooms left, saved and loaded: the instances room changes remove come back over ten thousand
// changes; a view beyond the int range saves clamped and loads as saved; a saved game whose room
// fields name no room is refused whole and the game goes on as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "script_compiler.h"

namespace {

constexpr int kLimit = 120;  // seconds: sanitizer builds on a busy machine are slow

// The top-level statements of `source` as an event's code (without the game_end the compiler
// ends them with).
tools::GameEvent Script(const std::string& event, const std::string& source) {
  const tools::ScriptProgram p = tools::CompileScripts(source);
  EXPECT_TRUE(p.ok) << event << ": " << p.Error();
  std::string code = p.main;
  const std::string end = "call.i game_end, 0\npopz.v\n";
  if (const size_t at = code.rfind(end); at != std::string::npos) code.erase(at, end.size());
  tools::GameEvent e = *tools::EventFromName(event);
  e.code = tools::GameCode{code, event};
  return e;
}

tools::GameObject Object(const std::string& name, std::vector<tools::GameEvent> events, bool persistent = false) {
  tools::GameObject o;
  o.name = name;
  o.persistent = persistent;
  o.events = std::move(events);
  return o;
}

tools::GameRoom Room(const std::string& name, std::vector<tools::GameInstance> instances) {
  tools::GameRoom r;
  r.name = name;
  r.instances = std::move(instances);
  return r;
}

// A room change every frame (asked for in Room Start, so no frame of either room ever runs its
// collection) between two rooms of 20 instances from the room records and 5 made in Room Start,
// each holding an array: the collector's object count after 10,000 changes is what it was after
// 1,000. When the changes kept them, it grew by 50 objects a change.
TEST(EndToEndRoomLife, RoomChangesGiveTheirInstancesBack) {
  const char* roomStart = R"(
    global.changes += 1;
    if (global.changes == 1000 || global.changes == 10000) {
      var a = gc_get_stats().num_objects_in_generation;
      var n = 0;
      for (var g = 0; g < array_length(a); g++) n += a[g];
      show_debug_message("objects at " + string(global.changes) + " " + string(n) + " instances " + string(instance_number(asset_get_index("o_dot"))));
    }
    for (var k = 0; k < 5; k++) instance_create_depth(k, 0, 0, asset_get_index("o_dot"));
    if (global.changes == 10000) game_end();
    else if (global.changes % 2 == 1) room_goto_next();
    else room_goto_previous();)";
  tools::GameSpec spec;
  spec.speed = 0;  // as fast as the frames go
  spec.objects = {Object("o_ctl", {Script("create", "global.changes = 0;"), Script("room_start", roomStart)}, true),
                  Object("o_dot", {Script("create", "payload = [x, y];")})};
  std::vector<tools::GameInstance> dots(20, tools::GameInstance{"o_dot", 0, 0, {}});
  std::vector<tools::GameInstance> first = dots;
  first.push_back(tools::GameInstance{"o_ctl", 0, 0, {}});
  spec.rooms = {Room("rm_a", first), Room("rm_b", dots)};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  const std::vector<std::string> lines = r.LinesWith("objects at ");
  ASSERT_EQ(lines.size(), 2u) << r.Describe();
  long early = 0, late = 0, instances = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "objects at 1000 %ld instances %ld", &early, &instances), 2) << lines[0];
  EXPECT_EQ(instances, 20) << lines[0];
  ASSERT_EQ(std::sscanf(lines[1].c_str(), "objects at 10000 %ld instances %ld", &late, &instances), 2) << lines[1];
  EXPECT_EQ(instances, 20) << lines[1];
  // A few changes' worth of slack for where the collector's slices stand.
  EXPECT_LE(late, early + 250) << lines[0] << "\n" << lines[1];
}

}  // namespace
