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

// A room 2,139,095,039 pixels high with views off and a background tiled both ways: the tiled
// draw covers the whole room, about 10^9 tiles of 16 x 16 that the window shows 480 rows of
// pixels of. The frame draws what the target can show and ends; the game counts three frames and
// ends. A drawn frame that does not end fails by the harness's limit.
TEST(EndToEndLayers, ATiledBackgroundOfAHugeRoomDrawsWhatTheWindowShows) {
  tools::GameSpec spec;
  tools::GameSprite tile;
  tile.name = "spr_tile";
  tools::GameImage image{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0xFF)};
  for (size_t i = 0; i < image.rgba.size(); i += 8) image.rgba[i] = 0x20;
  tile.frames = {image};
  spec.sprites = {tile};
  tools::GameObject o;
  o.name = "O";
  const std::string count = "push.v global.frames\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.frames\n";
  const std::string print = "push.s \"frame \"\nconv.s.v\npush.v global.frames\ncall.i string, 1\nadd.v.v\n"
                            "call.i show_debug_message, 1\npopz.v\n";
  o.events = {e2e::Event("create", "push.d 0\nconv.d.v\npop.v.v global.frames\nexit.i\n"),
              e2e::Event("draw", count + print + "push.v global.frames\npush.d 3\nconv.d.v\nset.ge.v.v\nbf more\n"
                                 "call.i game_end, 0\npopz.v\nmore:\nexit.i\n")};
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm_tall";
  room.height = 0x7F7FFFFF;
  room.background_sprite = "spr_tile";
  room.instances = {tools::GameInstance{"O", 10, 10, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, 120);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_EQ(r.LinesWith("frame "), (std::vector<std::string>{"frame 1", "frame 2", "frame 3"})) << r.Describe();
}

}  // namespace
