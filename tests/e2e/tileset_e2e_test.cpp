// A tilemap layer over a BGND tile set with animated tiles, played by the real runner.
#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"

namespace {

const std::string kGameEnd = "call.i game_end, 0\npopz.v\n";

// A 4-tile sheet of 8 x 8 tiles (white, red, green, blue); tile k shows sheet tiles k, k + 1.
tools::GameSpec TileGame() {
  tools::GameSpec spec;
  spec.window_width = spec.window_height = 32;
  tools::GameTileSet ts;
  ts.name = "ts_colours";
  ts.image.width = 32;
  ts.image.height = 8;
  const uint32_t colours[4] = {0xFFFFFFFFu, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 4; ++c) ts.image.rgba.push_back(uint8_t(colours[x / 8] >> (8 * c)));
  ts.tile_width = ts.tile_height = 8;
  ts.columns = 4;
  ts.tile_count = 4;
  ts.frames = 2;
  ts.frame_length_us = 200000;  // 6 steps at 30 per second
  ts.tile_ids = {0, 0, 1, 2, 2, 3, 3, 1};
  spec.tile_sets = {ts};

  // Draw GUI End saves the first frame and the one after a frame length.
  const std::string save =
      "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n"
      "push.v global.f\npush.d 1\nconv.d.v\nset.eq.v.v\nbf later\n"
      "push.s \"f1.png\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\nexit.i\n"
      "later:\npush.v global.f\npush.d 8\nconv.d.v\nset.eq.v.v\nbf done\n"
      "push.s \"f8.png\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\n" + kGameEnd + "done:\nexit.i\n";
  tools::GameObject o;
  o.name = "obj_shot";
  o.events = {e2e::Event("draw_gui_end", save)};
  spec.objects = {o};

  tools::GameRoom room;
  room.name = "rm_tiles";
  room.width = room.height = 32;
  room.background_colour = 0xFF000000u;
  room.instances = {tools::GameInstance{"obj_shot", 0, 0, {}}};
  room.creation = e2e::Asm("push.d 0\nconv.d.v\npop.v.v global.f\nexit.i\n");
  tools::RoomLayerSpec tiles;
  tiles.name = "Tiles";
  tiles.type = 4;
  tiles.depth = 100;
  tiles.tileset = 0;
  tiles.map_width = 4;
  tiles.map_height = 1;
  tiles.tile_words = {1, 2, 3, 0};
  room.layers = {tiles};
  spec.rooms = {room};
  return spec;
}

}  // namespace

TEST(EndToEndTileSets, AnimatedTilesChangeAfterOneFrameLength) {
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(TileGame()));
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  const uint32_t red = 0xFF0000FFu, green = 0xFF00FF00u, blue = 0xFFFF0000u, black = 0xFF000000u;
  struct Shot {
    const char* name;
    uint32_t cells[4];
  };
  for (const Shot& s : {Shot{"f1.png", {red, green, blue, black}}, Shot{"f8.png", {green, blue, red, black}}}) {
    const std::string path = r.SavedFile(s.name);
    ASSERT_FALSE(path.empty()) << s.name << "\n" << r.Describe();
    test_support::Image shot;
    ASSERT_TRUE(e2e::ReadPng(path, &shot));
    for (int cell = 0; cell < 4; ++cell) {
      EXPECT_EQ(shot.At(cell * 8 + 4, 4), s.cells[cell]) << s.name << " cell " << cell;
      EXPECT_EQ(shot.At(cell * 8 + 4, 12), black) << s.name << " below cell " << cell;
    }
  }
}
