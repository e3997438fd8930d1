// Time sources in a running game: a frames source with repetitions and an argument array, a
// call_later that fires once, and a restart that drops a pending call_later while the
// script-made source lives on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

using e2e::Asm;
using e2e::Event;
using e2e::ExitedWith;

// show_debug_message(label + string(value)), value being the code that pushes it.
std::string PrintValue(const std::string& label, const std::string& value) {
  return "push.s \"" + label + "\"\nconv.s.v\n" + value + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

TEST(EndToEndTimeSource, FramesSourceCallLaterAndRestart) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  // The callback gets the argument array's items: "tick a,b pass N".
  spec.scripts.push_back(tools::GameScript{
      "scr_tick", Asm("push.s \"tick \"\nconv.s.v\npush.v argument.argument0\nadd.v.v\npush.s \",\"\nconv.s.v\nadd.v.v\n"
                      "push.v argument.argument1\nadd.v.v\npush.s \" pass \"\nconv.s.v\nadd.v.v\n"
                      "push.v global.pass\ncall.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\nexit.i\n")});
  spec.scripts.push_back(tools::GameScript{"scr_later", Asm(PrintValue("later pass ", "push.v global.pass\n") + "exit.i\n")});
  spec.scripts.push_back(tools::GameScript{"scr_pending", Asm(PrintValue("pending pass ", "push.v global.pass\n") + "exit.i\n")});

  const std::string create =
      // The first source made gets index 3: after the restart it is still there.
      "push.d 3\nconv.d.v\ncall.i time_source_exists, 1\nconv.v.b\nbt restarted\n"
      "push.d 0\npop.v.d global.pass\n"
      // global.ts = time_source_create(time_source_game, 2, frames, scr_tick, ["a", "b"], 3)
      "push.d 3\nconv.d.v\npush.s \"b\"\nconv.s.v\npush.s \"a\"\nconv.s.v\ncall.i @@NewLCLArray@@, 2\n"
      "push.d @scr_tick\nconv.d.v\npush.d 1\nconv.d.v\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\n"
      "call.i time_source_create, 6\npop.v.v global.ts\n"
      "push.v global.ts\ncall.i time_source_start, 1\npopz.v\n"
      // call_later(3, frames, scr_later)
      "push.d @scr_later\nconv.d.v\npush.d 1\nconv.d.v\npush.d 3\nconv.d.v\ncall.i call_later, 3\npopz.v\n"
      "exit.i\n"
      "restarted:\n" +
      PrintValue("after restart exists ", "push.v global.ts\ncall.i time_source_exists, 1\n") +
      PrintValue("after restart state ", "push.v global.ts\ncall.i time_source_get_state, 1\n") + "exit.i\n";
  const std::string beginStep =
      "push.v global.pass\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.pass\n"
      // Pass 7: a call_later due in pass 12, then a restart that must drop it.
      "push.v global.pass\npush.d 7\nconv.d.v\nset.eq.v.v\nbf notseven\n"
      "push.d @scr_pending\nconv.d.v\npush.d 1\nconv.d.v\npush.d 5\nconv.d.v\ncall.i call_later, 3\npopz.v\n"
      "call.i game_restart, 0\npopz.v\nexit.i\n"
      "notseven:\npush.v global.pass\npush.d 14\nconv.d.v\nset.eq.v.v\nbf done\n"
      "call.i game_end, 0\npopz.v\n"
      "done:\nexit.i\n";
  tools::GameObject o;
  o.name = "obj_main";
  o.events = {Event("create", create), Event("step_begin", beginStep)};
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_main", 0, 0, Asm("", "creation")}};
  spec.rooms = {room};

  const e2e::RunResult r = box.Run(box.Build(spec), {}, 60);
  EXPECT_TRUE(ExitedWith(r, 0));
  EXPECT_EQ(r.LinesWith("tick "), (std::vector<std::string>{"tick a,b pass 2", "tick a,b pass 4", "tick a,b pass 6"}))
      << r.Describe();
  EXPECT_EQ(r.LinesWith("later "), std::vector<std::string>{"later pass 3"}) << r.Describe();
  EXPECT_TRUE(r.LinesWith("pending ").empty()) << r.Describe();
  const std::vector<std::string> exists = r.LinesWith("after restart exists ");
  ASSERT_EQ(exists.size(), 1u) << r.Describe();
  EXPECT_TRUE(exists[0] == "after restart exists 1" || exists[0] == "after restart exists true") << exists[0];
  EXPECT_EQ(r.LinesWith("after restart state "), std::vector<std::string>{"after restart state 3"}) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

// 100,000 sources each the child of the one before: they tick, one tree is destroyed from a Step
// event and another is left for the runner's shutdown.
TEST(EndToEndTimeSource, ChainsNestedOneHundredThousandDeep) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  spec.scripts.push_back(tools::GameScript{
      "scr_count", Asm("push.v global.calls\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.calls\nexit.i\n")});
  spec.scripts.push_back(tools::GameScript{
      "scr_chain",
      // global.top = the first of 100,000 frames sources, each endless with period 1, under the last.
      Asm("push.d 1\npop.v.d global.p\npush.d 0\npop.v.d global.i\n"
          "loop:\npush.v global.i\npush.d 100000\nconv.d.v\nset.lt.v.v\nbf made\n"
          "push.d -1\nconv.d.v\npush.d 0\nconv.d.v\ncall.i array_create, 1\npush.d @scr_count\nconv.d.v\n"
          "push.d 1\nconv.d.v\npush.d 1\nconv.d.v\npush.v global.p\ncall.i time_source_create, 6\n"
          "pop.v.v global.p\n"
          "push.v global.i\npush.d 0\nconv.d.v\nset.eq.v.v\nbf next\npush.v global.p\npop.v.v global.top\n"
          "next:\npush.v global.i\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.i\nb loop\n"
          "made:\npush.v global.top\ncall.i time_source_start, 1\npopz.v\nexit.i\n")});
  const std::string create = "push.d 0\npop.v.d global.calls\npush.d 0\npop.v.d global.pass\n"
                             "call.i scr_chain, 0\npopz.v\nexit.i\n";
  const std::string step =
      "push.v global.pass\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.pass\n"
      "push.v global.pass\npush.d 2\nconv.d.v\nset.eq.v.v\nbf three\n" +
      PrintValue("calls ", "push.v global.calls\n") +
      "push.d 1\nconv.d.v\npush.v global.top\ncall.i time_source_destroy, 2\npopz.v\n" +
      PrintValue("exists ", "push.v global.p\ncall.i time_source_exists, 1\n") +
      "call.i scr_chain, 0\npopz.v\nexit.i\n"
      "three:\npush.v global.pass\npush.d 3\nconv.d.v\nset.eq.v.v\nbf done\n" +
      PrintValue("calls ", "push.v global.calls\n") + "call.i game_end, 0\npopz.v\ndone:\nexit.i\n";
  tools::GameObject o;
  o.name = "obj_main";
  o.events = {Event("create", create), Event("step", step)};
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_main", 0, 0, Asm("", "creation")}};
  spec.rooms = {room};

  const e2e::RunResult r = box.Run(box.Build(spec), {}, 120);
  EXPECT_TRUE(ExitedWith(r, 0));
  // Two passes of the first chain; in pass 3 the second chain, made in pass 2's Step, fires once.
  EXPECT_EQ(r.LinesWith("calls "), (std::vector<std::string>{"calls 200000", "calls 300000"})) << r.Describe();
  EXPECT_EQ(r.LinesWith("exists "), std::vector<std::string>{"exists 0"}) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

}  // namespace
