// Rooms left, saved and loaded: the instances room changes remove come back over ten thousand
// changes; a view beyond the int range saves clamped and loads as saved; a saved game whose room
// fields name no room is refused whole and the game goes on as it was; an instance's own variables
// named like game-wide built-ins load back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "script_compiler.h"

namespace {

constexpr int kLimit = 120;  // seconds: sanitizer builds on a busy machine are slow

// The top-level statements of `source` as an event's code (without the game_end the compiler
// ends them with). The compiler reads every bare name as the instance's own: the game-wide
// built-in variables used here go to their own scope.
tools::GameEvent Script(const std::string& event, const std::string& source) {
  const tools::ScriptProgram p = tools::CompileScripts(source);
  EXPECT_TRUE(p.ok) << event << ": " << p.Error();
  std::string code = p.main;
  const std::string end = "call.i game_end, 0\npopz.v\n";
  if (const size_t at = code.rfind(end); at != std::string::npos) code.erase(at, end.size());
  for (const char* name : {"score", "view_xview[]", "view_yview[]", "view_wview[]", "view_hview[]"})
    for (size_t at; (at = code.find(std::string("self.") + name)) != std::string::npos;) code.replace(at, 4, "builtin");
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
// 1,000. When the changes kept them, it grew by 50 objects a change. A full collection asked for
// in the change before each count (gc_collect runs where the frame's collection would) makes the
// counts those of the live objects alone, however far the frames' slices got.
TEST(EndToEndRoomLife, RoomChangesGiveTheirInstancesBack) {
  const char* roomStart = R"(
    global.changes += 1;
    if (global.changes == 999 || global.changes == 9999) gc_collect();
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
  EXPECT_LE(late, early + 10) << lines[0] << "\n" << lines[1];
}

// A step event that plays `count` cases, three frames each: frame 0 sets the case up and saves
// (with the counter already at frame 2, where the load takes the game), frame 1 loads, frame 2
// prints what the game reads. A refused load leaves the counter going on from frame 1.
std::string ThreeFrameCases(int count, const std::string& setUp, const std::string& load, const std::string& print) {
  return "var k = global.f div 3;\nvar phase = global.f mod 3;\n"
         "if (phase == 0) {\n  if (k >= " + std::to_string(count) + ") game_end();\n  else {\n" + setUp +
         "\n  }\n} else if (phase == 1) {\n" + load + "\n  global.f += 1;\n} else {\n" + print +
         "\n  global.f += 1;\n}\n";
}

// The saved game holds a view's position and size as whole numbers: beyond the int range they
// are saved clamped to it, NaN as 0, and the load gives back what was saved.
TEST(EndToEndRoomLife, ViewsBeyondTheIntRangeSaveClamped) {
  const std::string cases =
      "var big = power(10, 400);\nvar c = [3000000000, -3000000000, big, -big, big - big, 12.75, -5000000000];\n";
  const std::string setUp =
      "view_xview[0] = c[k]; view_yview[0] = -c[k]; view_wview[0] = c[k]; view_hview[0] = c[k];\n"
      "global.f += 2;\ngame_save(\"v.sav\");\nglobal.f -= 1;\n"
      "view_xview[0] = 1; view_yview[0] = 1; view_wview[0] = 1; view_hview[0] = 1;";
  const std::string print =
      "show_debug_message(\"view \" + string(c[k]) + \" \" + string(view_xview[0]) + \" \" + string(view_yview[0]) + "
      "\" \" + string(view_wview[0]) + \" \" + string(view_hview[0]));";
  tools::GameSpec spec;
  spec.speed = 0;
  spec.objects = {Object("o_main", {Script("create", "global.f = 0;"),
                                    Script("step", cases + ThreeFrameCases(7, setUp, "game_load(\"v.sav\");", print))})};
  spec.rooms = {Room("rm_a", {tools::GameInstance{"o_main", 0, 0, {}}})};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));  // the sanitizers' float-to-int check included
  const std::vector<std::string> expected = {
      "view 3000000000 2147483648 -2147483648 2147483648 2147483648",
      "view -3000000000 -2147483648 2147483648 -2147483648 -2147483648",
      "view inf 2147483648 -2147483648 2147483648 2147483648",
      "view -inf -2147483648 2147483648 -2147483648 -2147483648",
      "view NaN 0 0 0 0",
      "view 12.75 12 -12 12 12",
      "view -5000000000 -2147483648 2147483648 -2147483648 -2147483648",
  };
  EXPECT_EQ(r.LinesWith("view "), expected) << r.Describe();
}

// Saved games with one room field changed (the running room at byte 8, the pending room at byte
// 12): a running room the save does not hold, or a pending room that is no request a game can
// make, refuses the load as a cut stream does, before anything changes; the game goes on with its
// own score in its own room. A pending room the game has loads, and the game goes there.
TEST(EndToEndRoomLife, DamagedRoomFieldsAreRefusedWholeAndTheGameGoesOn) {
  const std::string cases = "var c = [[8, 2147483632], [8, -7], [8, 1], [8, 2], [12, 99999], [12, -7], [12, -300], [12, 2], [12, 1]];\n";
  const std::string setUp =
      "score = k;\nglobal.f += 2;\ngame_save(\"good.sav\");\nglobal.f -= 1;\nscore = 1000 + k;\n"
      "var b = buffer_load(\"good.sav\");\nbuffer_poke(b, c[k][0], 6, c[k][1]);\nbuffer_save(b, \"bad.sav\");\n"
      "buffer_delete(b);";
  const std::string print =
      "show_debug_message(\"case \" + string(c[k][0]) + \" \" + string(c[k][1]) + \" score \" + string(score) + "
      "\" dots \" + string(instance_number(asset_get_index(\"o_dot\"))));";
  tools::GameSpec spec;
  spec.speed = 0;
  spec.objects = {Object("o_main",
                         {Script("create", "global.f = 0;"),
                          Script("step", cases + ThreeFrameCases(9, setUp, "game_load(\"bad.sav\");", print))},
                         true),
                  Object("o_dot", {})};
  const tools::GameInstance dot{"o_dot", 0, 0, {}};
  spec.rooms = {Room("rm_a", {tools::GameInstance{"o_main", 0, 0, {}}, dot, dot}), Room("rm_b", {dot})};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  const std::vector<std::string> expected = {
      "case 8 2147483632 score 1000 dots 2", "case 8 -7 score 1001 dots 2",   "case 8 1 score 1002 dots 2",
      "case 8 2 score 1003 dots 2",          "case 12 99999 score 1004 dots 2", "case 12 -7 score 1005 dots 2",
      "case 12 -300 score 1006 dots 2",      "case 12 2 score 1007 dots 2",   "case 12 1 score 8 dots 1",
  };
  EXPECT_EQ(r.LinesWith("case "), expected) << r.Describe();
  size_t refusals = 0;
  for (const std::string& line : r.Lines())
    refusals += line == "WARNING: Game load failed, the saved game is damaged or cut short";
  EXPECT_EQ(refusals, 8u) << r.Describe();
}

// An instance's own variables that take a game-wide built-in's name (`self.score`, as code that
// names the built-in with the self scope makes them) are saved with the instance and load back
// beside the game's own score, whatever the slot: the load used to refuse the whole save.
TEST(EndToEndRoomLife, OwnVariablesNamedLikeGameWideBuiltinsLoadBack) {
  const std::string setUp =
      "score = 100 + k;\nself.score = 10 + k;\nself.room = \"r\" + string(k);\nself.view_xview[1] = k;\n"
      "global.f += 2;\ngame_save(\"own.sav\");\nglobal.f -= 1;\n"
      "score = 0;\nself.score = -1;\nself.room = \"\";\nself.view_xview[1] = -1;";
  const std::string print =
      "show_debug_message(\"own \" + string(self.score) + \" \" + self.room + \" \" + string(self.view_xview[1]) + "
      "\" game \" + string(score));";
  // Compiled as it stands: no scope rewritten.
  auto event = [](const std::string& name, const std::string& source) {
    const tools::ScriptProgram p = tools::CompileScripts(source);
    EXPECT_TRUE(p.ok) << name << ": " << p.Error();
    std::string code = p.main;
    const std::string end = "call.i game_end, 0\npopz.v\n";
    if (const size_t at = code.rfind(end); at != std::string::npos) code.erase(at, end.size());
    tools::GameEvent e = *tools::EventFromName(name);
    e.code = tools::GameCode{code, name};
    return e;
  };
  tools::GameSpec spec;
  spec.speed = 0;
  spec.objects = {Object("o_main", {event("create", "global.f = 0;"),
                                    event("step", ThreeFrameCases(2, setUp, "game_load(\"own.sav\");", print))})};
  spec.rooms = {Room("rm_a", {tools::GameInstance{"o_main", 0, 0, {}}})};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  const std::vector<std::string> expected = {"own 10 r0 0 game 100", "own 11 r1 1 game 101"};
  EXPECT_EQ(r.LinesWith("own "), expected) << r.Describe();
  EXPECT_EQ(r.out.find("Game load failed"), std::string::npos) << r.Describe();
}

}  // namespace
