// Room layers from the data file through the real runner: an instance layer placed by the room,
// an instance made on it by name from the room's creation code, and a clean end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

TEST(EndToEndLayers, InstancesLandOnTheirDataFileLayer) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "O";
  o.events = {e2e::Event("create", "push.s \"depth \"\nconv.s.v\npush.v self.depth\ncall.i string, 1\nadd.v.v\n"
                                   "call.i show_debug_message, 1\npopz.v\nexit.i\n")};
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm_layers";
  room.instance_layer = "Units";
  room.instance_layer_depth = 100;
  room.background_colour = 0xFF336699u;
  room.instances = {tools::GameInstance{"O", 10, 10, {}}};
  // The layer is named in another case: names match ignoring case.
  room.creation = e2e::Asm("push.d @O\nconv.d.v\npush.s \"units\"\nconv.s.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\n"
                           "call.i instance_create_layer, 4\npopz.v\ncall.i game_end, 0\npopz.v\nexit.i\n");
  tools::GameRoom second;
  second.name = "rm_second";
  second.instance_layer = "Units";
  second.instance_layer_depth = 100;
  spec.rooms = {room, second};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_EQ(r.LinesWith("depth"), (std::vector<std::string>{"depth 100", "depth 100"})) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

}  // namespace
