// The in-process relaunch: a game run with "-exit" naming itself reads, in its second run, the
// state a new process gives. The game reads the first id of each table and the process-wide
// settings, then fills the tables and changes the settings without cleaning up; the shutdown
// between the runs must put all of it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
// name(args...): the last argument is pushed first.
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S("state " + label + " ") + F("string", {value}) + "add.v.v\n"}));
}

TEST(EndToEndRelaunch, TheSecondRunStartsFromAFreshState) {
  std::string code;
  code += Print("buffer 0 exists", F("buffer_exists", {N(0)}));
  code += Print("map 0 exists", F("ds_exists", {N(0), N(1)}));
  code += Print("list 0 exists", F("ds_exists", {N(0), N(2)}));
  code += Print("ambient", F("draw_light_get_ambient", {}));
  code += Print("skeleton blend modes", F("draw_get_enable_skeleton_blendmodes", {}));
  code += Print("font", F("draw_get_font", {}));
  code += Print("halign", F("draw_get_halign", {}));
  code += Print("struct", F("json_parse", {S("{\\\"a\\\":1}")}));
  code += Print("buffer", F("buffer_create", {N(16), N(1), N(1)}));
  code += Print("map", F("ds_map_create", {}));
  code += Print("list", F("ds_list_create", {}));
  code += Print("grid", F("ds_grid_create", {N(2), N(2)}));
  code += Print("surface", F("surface_create", {N(8), N(8)}));
  code += Print("layer", F("layer_create", {N(100), S("extra")}));
  code += Do(F("vertex_format_begin", {})) + Do(F("vertex_format_add_position", {}));
  code += Print("vertex format", F("vertex_format_end", {}));
  code += Print("fixture", F("physics_fixture_create", {}));
  code += Print("node", F("flexpanel_node_get_name", {F("flexpanel_create_node", {})}));
  code += Print("instance", "push.v self.id\n");
  code += Print("made instance", F("instance_create_depth", {N(0), N(0), N(0), "push.d @obj_blank\nconv.d.v\n"}));
  code += Do(F("draw_light_define_ambient", {N(255)})) + Do(F("draw_enable_skeleton_blendmodes", {N(1)}));
  code += Do(F("draw_set_halign", {N(2)}));
  code += Do(F("game_end", {})) + "exit.i\n";

  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "obj_probe";
  o.events = {e2e::Event("create", code)};
  spec.objects.push_back(o);
  tools::GameObject blank;
  blank.name = "obj_blank";
  spec.objects.push_back(blank);
  tools::GameRoom room;
  room.name = "rm";
  room.instances = {tools::GameInstance{"obj_probe", 0, 0, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  const e2e::RunResult r = box.Run(game, {"-exit", game}, 60);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));  // with the leak check on

  std::vector<std::string> first, second;
  bool inSecond = false;
  for (const std::string& line : r.Lines()) {
    if (line.rfind("Script_Free called with ", 0) == 0) inSecond = true;
    if (line.rfind("state ", 0) == 0) (inSecond ? second : first).push_back(line);
  }
  ASSERT_EQ(first.size(), 19u) << r.Describe();
  EXPECT_EQ(second, first) << r.Describe();
  for (const char* fresh : {"state buffer 0 exists 0", "state map 0 exists 0", "state skeleton blend modes 0",
                            "state font ref font -1", "state halign 0", "state struct { a : 1 }", "state surface ref surface 0",
                            "state buffer ref buffer 0", "state map ref ds_map 0"})
    EXPECT_NE(std::find(first.begin(), first.end(), fresh), first.end()) << fresh << "\n" << r.Describe();
}

// ---- one game per subsystem whose state a relaunch once carried over (e2e_relaunch_tests plays
// each twice in one process; alone, each plays once)

// A one-room game of one object with these events.
tools::GameSpec OneObject(std::vector<tools::GameEvent> events) {
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "obj_probe";
  o.events = std::move(events);
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm";
  room.instances = {tools::GameInstance{"obj_probe", 0, 0, {}}};
  spec.rooms = {room};
  return spec;
}

e2e::RunResult PlayOnce(const tools::GameSpec& spec) {
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  EXPECT_FALSE(game.empty());
  return box.Run(game, {}, 60);
}

// What built-ins set for the rest of the game starts at its default: the comparison epsilon
// (0.00001), the generator (seed 0), the collector (on, 100 us a frame), the matrix stack (empty),
// the application surface (on), the forced draw depth (off), the circle precision (24), the timing
// method (1); the game changes each of them.
TEST(EndToEndRelaunch, ScriptSettingsStartFresh) {
  std::string code;
  code += Print("epsilon x 1e5", F("round", {F("math_get_epsilon", {}) + N(100000) + "mul.v.v\n"}));
  code += Print("equal within epsilon", "push.d 1\nconv.d.v\npush.d 1.000001\nconv.d.v\nset.eq.v.v\nconv.b.v\n");
  code += Print("seed", F("random_get_seed", {}));
  code += Print("first random", F("irandom", {N(1000000)}));
  code += Print("collector on", F("gc_is_enabled", {}));
  code += Print("collector frame time", F("gc_get_target_frame_time", {}));
  code += Print("matrix stack empty", F("matrix_stack_is_empty", {}));
  code += Print("application surface on", F("application_surface_is_enabled", {}));
  code += Print("draw depth forced", F("layer_is_draw_depth_forced", {}));
  code += Print("circle precision", F("draw_get_circle_precision", {}));
  code += Print("timing method", F("display_get_timing_method", {}));
  code += Do(F("math_set_epsilon", {N(0.25)})) + Do(F("random_set_seed", {N(1234)}));
  code += Do(F("gc_enable", {N(0)})) + Do(F("gc_target_frame_time", {N(5000)}));
  code += Do(F("matrix_stack_push", {F("matrix_build_identity", {})}));
  code += Do(F("application_surface_enable", {N(0)})) + Do(F("texture_global_scale", {N(2)}));
  code += Do(F("layer_force_draw_depth", {N(1), N(50)})) + Do(F("draw_set_circle_precision", {N(64)}));
  code += Do(F("ds_set_precision", {N(0.5)})) + Do(F("mp_potential_settings", {N(90), N(45), N(9), N(0)}));
  code += Do(F("display_set_timing_method", {N(0)})) + Do(F("shader_enable_corner_id", {N(1)}));
  code += Do(F("game_end", {})) + "exit.i\n";
  const e2e::RunResult r = PlayOnce(OneObject({e2e::Event("create", code)}));
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  const std::vector<std::string> lines = r.LinesWith("state ");
  ASSERT_EQ(lines.size(), 11u) << r.Describe();
  EXPECT_EQ(lines[0], "state epsilon x 1e5 1") << r.Describe();
  EXPECT_EQ(lines[1], "state equal within epsilon 1") << r.Describe();
  EXPECT_EQ(lines[2], "state seed 0") << r.Describe();
  EXPECT_EQ(lines[4], "state collector on 1") << r.Describe();
  EXPECT_EQ(lines[5], "state collector frame time 100") << r.Describe();
  EXPECT_EQ(lines[6], "state matrix stack empty 1") << r.Describe();
  EXPECT_EQ(lines[7], "state application surface on 1") << r.Describe();
  EXPECT_EQ(lines[8], "state draw depth forced 0") << r.Describe();
  EXPECT_EQ(lines[9], "state circle precision 24") << r.Describe();
  EXPECT_EQ(lines[10], "state timing method 1") << r.Describe();
}

// A live-wallpaper configuration made outside live mode is kept (the collector holds its structs)
// and read back; its structs must not be released twice when the game ends.
TEST(EndToEndRelaunch, WallpaperConfigurationIsMadeAndReadBack) {
  const std::string definition =
      "[{\\\"type\\\":\\\"boolean\\\",\\\"name\\\":\\\"flag\\\",\\\"label\\\":\\\"Flag\\\",\\\"value\\\":true}]";
  std::string code = Do(F("wallpaper_set_config", {F("json_parse", {S(definition)})}));
  code += Print("config type", F("typeof", {"push.v builtin.wallpaper_config\n"}));
  code += Print("config flag", F("variable_struct_get", {"push.v builtin.wallpaper_config\n", S("flag")}));
  code += Do(F("game_end", {})) + "exit.i\n";
  const e2e::RunResult r = PlayOnce(OneObject({e2e::Event("create", code)}));
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_EQ(r.LinesWith("state "), (std::vector<std::string>{"state config type struct", "state config flag 1"}))
      << r.Describe();
}

// A function of a system library made with external_define answers, is freed with its library,
// and made again answers again (under the same id).
TEST(EndToEndRelaunch, ExternalFunctionsAreDefinedCalledAndFreed) {
  auto define = [] { return F("external_define", {S("libm.so.6"), S("cos"), N(0), N(0), N(1), N(0)}); };
  std::string code = define() + "pop.v.v self.fid\n";
  code += Print("id", "push.v self.fid\n");
  code += Print("cos(0)", F("external_call", {"push.v self.fid\n", N(0)}));
  code += Do(F("external_free", {S("libm.so.6")}));
  code += Print("cos(0) freed", F("external_call", {"push.v self.fid\n", N(0)}));
  code += Print("id again", define());
  code += Print("cos(0) again", F("external_call", {"push.v self.fid\n", N(0)}));
  code += Do(F("external_free", {S("libm.so.6")}));
  code += Do(F("game_end", {})) + "exit.i\n";
  const e2e::RunResult r = PlayOnce(OneObject({e2e::Event("create", code)}));
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_EQ(r.LinesWith("state "),
            (std::vector<std::string>{"state id 0", "state cos(0) 1", "state cos(0) freed 0", "state id again 0",
                                      "state cos(0) again 1"}))
      << r.Describe();
}

// Debug views, sections and references made by a game: references are numbered from 0.
TEST(EndToEndRelaunch, DebugViewsAndReferencesAreNumberedFromZero) {
  std::string code = N(100) + "pop.v.v self.hp\n";
  code += F("dbg_view", {S("Stats"), N(1)}) + "pop.v.v self.view\n";
  code += Do(F("dbg_section", {S("Numbers")}));
  code += F("ref_create", {"push.v self.id\n", S("hp")}) + "pop.v.v self.r0\n";
  code += Do(F("dbg_slider", {"push.v self.r0\n", N(0), N(200)}));
  code += Print("ref", "push.v self.r0\n");
  code += Print("ref", F("ref_create", {"push.v self.id\n", S("hp")}));
  code += Print("view exists", F("dbg_view_exists", {"push.v self.view\n"}));
  code += Do(F("game_end", {})) + "exit.i\n";
  const e2e::RunResult r = PlayOnce(OneObject({e2e::Event("create", code)}));
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_EQ(r.LinesWith("state "),
            (std::vector<std::string>{"state ref ref dbgref 0", "state ref ref dbgref 1", "state view exists 1"}))
      << r.Describe();
}

// A rollback game of `players` (sync test or single player): the controller defines the input and
// the player object and creates the game; the managed player objects count their steps; the
// controller's Draw GUI event prints the frame and ends the game at frame 5.
tools::GameSpec RollbackGame(int players, bool syncTest) {
  tools::GameSpec spec;
  tools::GameObject player;
  player.name = "obj_player";
  player.managed = true;
  player.events = {e2e::Event("create", N(0) + "pop.v.v self.steps\nexit.i\n"),
                   e2e::Event("step", "push.v self.steps\n" + N(1) + "add.v.v\npop.v.v self.steps\nexit.i\n")};
  tools::GameObject ctl;
  ctl.name = "obj_ctl";
  std::string create = Do(F("rollback_define_input", {F("json_parse", {S("{\\\"jump\\\":32}")})}));
  create += Do(F("rollback_define_player", {"push.d @obj_player\nconv.d.v\n"}));
  create += Do(F("rollback_create_game", {N(players), N(syncTest ? 1 : 0)})) + "exit.i\n";
  std::string gui = Print("frame", "push.v builtin.rollback_current_frame\n");
  gui += Print("players", F("instance_number", {"push.d @obj_player\nconv.d.v\n"}));
  gui += "push.v builtin.rollback_current_frame\n" + N(5) + "set.ge.v.v\nbf going\n" + Do(F("game_end", {})) +
         "going:\nexit.i\n";
  ctl.events = {e2e::Event("create", create), e2e::Event("draw_gui", gui)};
  spec.objects = {player, ctl};
  tools::GameRoom room;
  room.name = "rm";
  room.instances = {tools::GameInstance{"obj_ctl", 0, 0, {}}};
  spec.rooms = {room};
  return spec;
}

TEST(EndToEndRelaunch, RollbackSinglePlayerGameRunsItsFrames) {
  const e2e::RunResult r = PlayOnce(RollbackGame(1, false));
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_TRUE(r.Has("Starting in single player mode.")) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
  const std::vector<std::string> lines = r.LinesWith("state frame ");
  ASSERT_FALSE(lines.empty()) << r.Describe();
  EXPECT_EQ(lines.back(), "state frame 5") << r.Describe();
  EXPECT_EQ(r.LinesWith("state players ").back(), "state players 1") << r.Describe();
}

TEST(EndToEndRelaunch, RollbackSyncTestGameRunsItsFrames) {
  const e2e::RunResult r = PlayOnce(RollbackGame(2, true));
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_TRUE(r.Has("Starting in local synctest mode, all events will fire twice.")) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
  const std::vector<std::string> lines = r.LinesWith("state frame ");
  ASSERT_FALSE(lines.empty()) << r.Describe();
  EXPECT_EQ(lines.back(), "state frame 5") << r.Describe();
  EXPECT_EQ(r.LinesWith("state players ").back(), "state players 2") << r.Describe();
}

// A game_restart from the step of a rollback game (single player and sync test) ends its rollback
// play: the restarted game's Create defines its input and creates its game again, and the game
// plays on as the first pass did. The controller restarts once at frame 3 (its global mark survives
// the restart) and ends the game at frame 3 of the second pass.
TEST(EndToEndRestart, ARollbackGameRestartedFromItsStepPlaysAgain) {
  for (const bool syncTest : {false, true}) {
    SCOPED_TRACE(syncTest ? "sync test" : "single player");
    const int players = syncTest ? 2 : 1;
    tools::GameSpec spec = RollbackGame(players, syncTest);
    tools::GameObject& ctl = spec.objects[1];
    std::string create = Do(F("rollback_define_input", {F("json_parse", {S("{\\\"jump\\\":32}")})}));
    create += Print("defined", N(1));
    create += Do(F("rollback_define_player", {"push.d @obj_player\nconv.d.v\n"}));
    create += Do(F("rollback_create_game", {N(players), N(syncTest ? 1 : 0)})) + Print("created", N(1)) + "exit.i\n";
    std::string step = "push.v builtin.rollback_current_frame\n" + N(3) + "set.ge.v.v\nbf going\n";
    step += F("variable_global_exists", {S("restarted")}) + "conv.v.b\nbt ending\n";
    step += "push.d 1\npop.v.d global.restarted\n" + Do(F("game_restart", {})) + "exit.i\n";
    step += "ending:\n" + Do(F("game_end", {})) + "going:\nexit.i\n";
    std::string gui = Print("frame", "push.v builtin.rollback_current_frame\n");
    gui += Print("players", F("instance_number", {"push.d @obj_player\nconv.d.v\n"})) + "exit.i\n";
    ctl.events = {e2e::Event("create", create), e2e::Event("step", step), e2e::Event("draw_gui", gui)};

    e2e::Sandbox box;
    const e2e::RunResult r = box.Run(box.Build(spec), {}, 60);
    ASSERT_TRUE(e2e::ExitedWith(r, 0));
    EXPECT_FALSE(r.Has("must be called before")) << r.Describe();
    const std::vector<std::string> lines = r.LinesWith("state ");
    ASSERT_EQ(lines.size() % 2, 0u) << r.Describe();
    const std::vector<std::string> first(lines.begin(), lines.begin() + std::ptrdiff_t(lines.size() / 2));
    const std::vector<std::string> second(lines.begin() + std::ptrdiff_t(lines.size() / 2), lines.end());
    EXPECT_EQ(first, second) << r.Describe();
    ASSERT_GE(first.size(), 4u) << r.Describe();
    EXPECT_EQ(first[0], "state defined 1");
    EXPECT_EQ(first[1], "state created 1");
    EXPECT_EQ(first.back(), "state players " + std::to_string(players)) << r.Describe();
  }
}

// A game_restart puts the drawing state back as a new game has it: no font chosen, text aligned
// top-left. The game sets them and restarts once (its global mark survives the restart).
TEST(EndToEndRestart, TheDrawFontAndAlignmentStartFresh) {
  std::string code;
  code += Print("font", F("draw_get_font", {}));
  code += Print("halign", F("draw_get_halign", {}));
  code += Print("valign", F("draw_get_valign", {}));
  code += Do(F("draw_set_font", {"push.d @fnt_probe\nconv.d.v\n"}));
  code += Do(F("draw_set_halign", {N(2)})) + Do(F("draw_set_valign", {N(1)}));
  code += Print("font set", F("draw_get_font", {}));
  code += F("variable_global_exists", {S("restarted")}) + "conv.v.b\nbt ending\n";
  code += "push.d 1\npop.v.d global.restarted\n" + Do(F("game_restart", {})) + "exit.i\n";
  code += "ending:\n" + Do(F("game_end", {})) + "exit.i\n";

  tools::GameSpec spec;
  spec.fonts = {tools::GameFont{"fnt_probe", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12}};
  tools::GameObject o;
  o.name = "obj_probe";
  o.events = {e2e::Event("create", code)};
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm";
  room.instances = {tools::GameInstance{"obj_probe", 0, 0, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, 60);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  const std::vector<std::string> pass = {"state font ref font -1", "state halign 0", "state valign 0",
                                         "state font set ref font fnt_probe"};
  std::vector<std::string> both = pass;
  both.insert(both.end(), pass.begin(), pass.end());
  EXPECT_EQ(r.LinesWith("state "), both) << r.Describe();
}

// A game_load brings back what the save holds and nothing else: the drawing state is not in a saved
// game, so the font and alignment stay those of the running game, neither the save's nor reset.
// Frame 1 sets them and saves, frame 2 sets others and loads, frame 3 reads them; a ds_list, which
// a save does not hold either, counts the frames across the load.
TEST(EndToEndLoad, TheDrawFontAndAlignmentStayThoseOfTheRunningGame) {
  auto onFrame = [](int n, const std::string& code) {
    const std::string skip = "not" + std::to_string(n);
    return "push.v global.n\n" + N(n) + "set.eq.v.v\nbf " + skip + "\n" + code + skip + ":\n";
  };
  auto setDrawing = [](const std::string& font, int h, int v) {
    return Do(F("draw_set_font", {"push.d @" + font + "\nconv.d.v\n"})) + Do(F("draw_set_halign", {N(h)})) +
           Do(F("draw_set_valign", {N(v)}));
  };
  const std::string create = F("ds_list_create", {}) + "pop.v.v global.frames\n" + N(0) + "pop.v.v global.n\n" +
                             S("start") + "pop.v.v global.mark\nexit.i\n";
  std::string step = Do(F("ds_list_add", {"push.v global.frames\n", N(0)}));
  step += F("ds_list_size", {"push.v global.frames\n"}) + "pop.v.v global.n\n";
  step += onFrame(1, setDrawing("fnt_a", 2, 1) + S("saved") + "pop.v.v global.mark\n" + Do(F("game_save", {S("s.sav")})));
  step += onFrame(2, setDrawing("fnt_b", 1, 2) + S("changed") + "pop.v.v global.mark\n" + Do(F("game_load", {S("s.sav")})));
  step += onFrame(3, Print("mark", "push.v global.mark\n") + Print("font", F("draw_get_font", {})) +
                         Print("halign", F("draw_get_halign", {})) + Print("valign", F("draw_get_valign", {})) +
                         Do(F("game_end", {})));
  step += "exit.i\n";

  tools::GameSpec spec;
  const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  spec.fonts = {tools::GameFont{"fnt_a", kFont, 12}, tools::GameFont{"fnt_b", kFont, 14}};
  tools::GameObject o;
  o.name = "obj_probe";
  o.events = {e2e::Event("create", create), e2e::Event("step", step)};
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm";
  room.instances = {tools::GameInstance{"obj_probe", 0, 0, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, 60);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_EQ(r.LinesWith("state "), (std::vector<std::string>{"state mark saved", "state font ref font fnt_b",
                                                            "state halign 1", "state valign 2"}))
      << r.Describe();
}

// What a saved game holds, played on after a load (the harness's load mode runs this game in
// e2e_load_tests): a persistent controller that moves, counts frames in a global, keeps an array
// and the score and walks the rooms; a moving instance under gravity and friction whose alarm
// rings again and again; an instance made after the save, which the load must drop, and its id,
// which the load must give again; a persistent second room with a view following the controller,
// whose record the load must drop so that it starts anew; an instance deactivated when the game
// was saved, woken later. Without the load mode it plays once.
TEST(EndToEndLoad, WhatASaveHoldsPlaysOnAfterTheLoad) {
  auto onFrame = [](int n, const std::string& code) {
    const std::string skip = "not" + std::to_string(n);
    return "push.v global.frame\n" + N(n) + "set.eq.v.v\nbf " + skip + "\n" + code + skip + ":\n";
  };
  auto goTo = [](const char* room) { return Do(F("room_goto", {std::string("push.d @") + room + "\nconv.d.v\n"})); };
  std::string ctlCreate = N(0) + "pop.v.v global.frame\n" + N(30) + "pop.v.v self.hspeed\n";
  ctlCreate += F("array_create", {N(3), S("first")}) + "pop.v.v global.data\n";
  ctlCreate += Do(F("instance_deactivate_object", {"push.d @obj_sleeper\nconv.d.v\n"})) + "exit.i\n";
  std::string ctlStep = "push.v global.frame\n" + N(1) + "add.v.v\npop.v.v global.frame\n";
  ctlStep += "push.v builtin.score\n" + N(10) + "add.v.v\npop.v.v builtin.score\n";
  ctlStep += Print("frame", "push.v global.frame\n") + Print("room", "push.v builtin.room\n") +
             Print("score", "push.v builtin.score\n") + Print("ctl x", "push.v self.x\n") +
             Print("data", "push.v global.data\n") +
             Print("movers", F("instance_number", {"push.d @obj_mover\nconv.d.v\n"}));
  ctlStep += onFrame(2, Print("made", F("instance_create_depth", {N(10), N(10), N(0), "push.d @obj_mover\nconv.d.v\n"})) +
                            Do(F("array_set", {"push.v global.data\n", N(1), S("changed")})));
  ctlStep += onFrame(4, Do(F("instance_activate_object", {"push.d @obj_sleeper\nconv.d.v\n"})));
  ctlStep += onFrame(6, goTo("rm_b")) + onFrame(9, goTo("rm_a")) + onFrame(11, goTo("rm_b"));
  ctlStep += onFrame(14, Do(F("game_end", {}))) + "exit.i\n";
  const std::string moverCreate = N(3) + "pop.v.v self.speed\n" + N(30) + "pop.v.v self.direction\n" + N(0.25) +
                                  "pop.v.v self.gravity\n" + N(0.5) + "pop.v.v self.friction\n" +
                                  "push.d 2\npush.i 0\npop.v.d self.alarm[]\nexit.i\n";
  const std::string moverStep = Print("mover", "push.v self.id\n") + Print("mover x", "push.v self.x\n") +
                                Print("mover y", "push.v self.y\n") + Print("mover speed", "push.v self.speed\n") +
                                Print("mover direction", "push.v self.direction\n") + "exit.i\n";
  const std::string moverAlarm = Print("alarm", "push.v self.id\n") + "push.d 3\npush.i 0\npop.v.d self.alarm[]\nexit.i\n";
  const std::string counterCreate = N(0) + "pop.v.v self.n\nexit.i\n";
  const std::string counterStep = "push.v self.n\n" + N(1) + "add.v.v\npop.v.v self.n\n" + Print("counter", "push.v self.n\n") +
                                  Print("camera x", F("camera_get_view_x", {F("view_get_camera", {N(0)})})) + "exit.i\n";

  tools::GameSpec spec;
  tools::GameSprite dot;
  dot.name = "spr_dot";
  tools::GameImage image;
  image.width = image.height = 8;
  image.rgba.assign(8 * 8 * 4, 0xFF);
  dot.frames = {image};
  spec.sprites = {dot};
  tools::GameObject ctl;
  ctl.name = "obj_ctl";
  ctl.persistent = true;
  ctl.events = {e2e::Event("create", ctlCreate), e2e::Event("step", ctlStep)};
  tools::GameObject mover;
  mover.name = "obj_mover";
  mover.sprite = "spr_dot";
  mover.events = {e2e::Event("create", moverCreate), e2e::Event("step", moverStep), e2e::Event("alarm0", moverAlarm)};
  tools::GameObject counter;
  counter.name = "obj_counter";
  counter.events = {e2e::Event("create", counterCreate), e2e::Event("step", counterStep)};
  tools::GameObject sleeper;
  sleeper.name = "obj_sleeper";
  sleeper.events = {e2e::Event("step", Print("sleeper", "push.v self.id\n") + "exit.i\n")};
  spec.objects = {ctl, mover, counter, sleeper};
  tools::GameRoom a;
  a.name = "rm_a";
  a.instances = {tools::GameInstance{"obj_ctl", 0, 100, {}}, tools::GameInstance{"obj_mover", 50, 50, {}},
                 tools::GameInstance{"obj_sleeper", 20, 20, {}}};
  tools::GameRoom b;
  b.name = "rm_b";
  b.persistent = true;
  b.instances = {tools::GameInstance{"obj_counter", 0, 0, {}}};
  tools::RoomViewSpec view;
  view.visible = true;
  view.width = view.height = view.port_width = view.port_height = 100;
  view.follow = 0;  // obj_ctl
  b.views = {view};
  spec.rooms = {a, b};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, 60);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
  EXPECT_EQ(r.LinesWith("state frame ").size(), 14u) << r.Describe();
  EXPECT_EQ(r.LinesWith("state counter ").size(), 4u) << r.Describe();
  EXPECT_EQ(r.LinesWith("state alarm ").size(), 4u) << r.Describe();
  EXPECT_EQ(r.LinesWith("state sleeper ").size(), 2u) << r.Describe();  // woken in frame 4, gone in frame 6
}

}  // namespace

