// The resource built-ins through the real runner: names across kinds, room references as text,
// script_execute_ext slicing its array, and instances added to a room made at run time that the
// room creates when the game goes there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

using e2e::Asm;
using e2e::Event;
using e2e::PrintText;

// show_debug_message(string(<value code>)) with a label in front.
std::string PrintValue(const std::string& label, const std::string& value) {
  return "push.s \"" + label + "\"\nconv.s.v\n" + value + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

TEST(EndToEndResource, AssetsScriptsAndRoomRecords) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameImage pixel;
  pixel.width = pixel.height = 1;
  pixel.rgba = {255, 255, 255, 255};
  spec.sprites.push_back(tools::GameSprite{"spr_dot", {pixel}, 0, 0, 1.0f});
  tools::GameObject a;
  a.name = "a";
  spec.objects.push_back(a);
  tools::GameObject made;
  made.name = "o_made";
  made.events = {Event("create", PrintValue("made ", "push.v self.x\n") + PrintValue("at ", "push.v self.y\n") +
                                     "call.i game_end, 0\npopz.v\nexit.i\n")};
  spec.objects.push_back(made);
  spec.scripts.push_back(tools::GameScript{"f", Asm(PrintValue("args ", "push.v builtin.argument_count\n") + "exit.i\n")});
  tools::GameRoom room;
  room.name = "rm_main";
  room.creation = Asm(
      // The game builder keeps names unique; same-name order is checked in process.
      PrintValue("type ", "push.s \"a\"\nconv.s.v\ncall.i asset_get_type, 1\n") +
      PrintValue("sprite ", "push.s \"spr_dot\"\nconv.s.v\ncall.i asset_get_type, 1\n") +
      PrintValue("room ", "push.v builtin.room\n") +
      // script_execute_ext(f, array_create(3, 7), 1) passes two arguments.
      "push.d 1\nconv.d.v\npush.d 7\nconv.d.v\npush.d 3\nconv.d.v\ncall.i array_create, 2\n"
      "push.d @f\nconv.d.v\ncall.i script_execute_ext, 3\npopz.v\n"
      // room_instance_add(room_add(), 10.7, -3.2, o_made), then go there (the new room is index 1).
      "push.d @o_made\nconv.d.v\npush.d -3.2\nconv.d.v\npush.d 10.7\nconv.d.v\ncall.i room_add, 0\n"
      "call.i room_instance_add, 4\npopz.v\n"
      "push.d 1\nconv.d.v\ncall.i room_goto, 1\npopz.v\nexit.i\n");
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_TRUE(r.Has("type 0\n")) << r.Describe();
  EXPECT_TRUE(r.Has("sprite 1\n")) << r.Describe();
  EXPECT_TRUE(r.Has("room ref room rm_main\n")) << r.Describe();
  EXPECT_TRUE(r.Has("args 2\n")) << r.Describe();
  EXPECT_TRUE(r.Has("made 10\n")) << r.Describe();
  EXPECT_TRUE(r.Has("at -3\n")) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

}  // namespace
