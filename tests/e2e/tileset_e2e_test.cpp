// A tilemap layer over a BGND tile set with animated tiles, played by the real runner.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "e2e/e2e_harness.h"

namespace {

// Ends with no exit, so the code placed after it still runs in that event.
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
  // Pixels go in row by row with the lowest byte of the colour first. 0xFF0000FF is therefore
  // stored as FF 00 00 FF, which is opaque red in RGBA order.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 4; ++c) ts.image.rgba.push_back(uint8_t(colours[x / 8] >> (8 * c)));
  ts.tile_width = ts.tile_height = 8;
  ts.columns = 4;
  ts.tile_count = 4;
  ts.frames = 2;
  ts.frame_length_us = 200000;  // 6 steps at 30 per second
  // Two entries per tile, one for each frame: tile 1 shows 1 then 2, tile 2 shows 2 then 3, and
  // tile 3 shows 3 then wraps to 1. Tile 0 stays 0 in both.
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
  // The event counts frames in global.f and saves at 1 and 8. The seven frames between are more
  // than the six steps of one animation frame and fewer than twelve, so the second shot falls in
  // the second animation frame.
  o.events = {e2e::Event("draw_gui_end", save)};
  spec.objects = {o};

  tools::GameRoom room;
  room.name = "rm_tiles";
  room.width = room.height = 32;
  room.background_colour = 0xFF000000u;
  room.instances = {tools::GameInstance{"obj_shot", 0, 0, {}}};
  // The draw event reads global.f before it writes it, so the variable has to be set when the room
  // starts.
  room.creation = e2e::Asm("push.d 0\nconv.d.v\npop.v.v global.f\nexit.i\n");
  tools::RoomLayerSpec tiles;
  tiles.name = "Tiles";
  tiles.type = 4;
  tiles.depth = 100;
  tiles.tileset = 0;
  tiles.map_width = 4;
  tiles.map_height = 1;
  // One row of four cells, left to right. The last is empty and shows the background, as does the
  // room below the row, because the map is only 8 pixels high.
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
  // After one frame length each filled cell has moved to its tile's second entry: red to green,
  // green to blue, and blue back to red. The empty cell stays black.
  for (const Shot& s : {Shot{"f1.png", {red, green, blue, black}}, Shot{"f8.png", {green, blue, red, black}}}) {
    const std::string path = r.SavedFile(s.name);
    ASSERT_FALSE(path.empty()) << s.name << "\n" << r.Describe();
    test_support::Image shot;
    ASSERT_TRUE(e2e::ReadPng(path, &shot));
    for (int cell = 0; cell < 4; ++cell) {
      // Samples the middle of the cell, away from the borders with its neighbours. Cell 2 is read
      // at x = 20.
      EXPECT_EQ(shot.At(cell * 8 + 4, 4), s.cells[cell]) << s.name << " cell " << cell;
      EXPECT_EQ(shot.At(cell * 8 + 4, 12), black) << s.name << " below cell " << cell;
    }
  }
}

namespace {

// The callback gives a colour with red in the lowest byte and alpha in the highest, and is called
// once for each of the four bytes, so it must answer the same for the same pixel.
tools::GameImage Image(int w, int h, const std::function<uint32_t(int, int)>& pixel) {
  tools::GameImage img;
  img.width = w;
  img.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) img.rgba.push_back(uint8_t(pixel(x, y) >> (8 * c)));
  return img;
}

// The label goes in unescaped. The value fragment must leave exactly one value, which is converted
// and joined to the label.
std::string Print(const std::string& label, const std::string& value) {
  return "push.s \"" + label + "\"\nconv.s.v\n" + value +
         "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

// position_meeting(x, y, the map) left on the stack.
std::string Meeting(int x, int y) {
  // Arguments are pushed last one first: the map, then y, then x. The fragment reads global.tm, so
  // it works only after the step code has stored the map there.
  return "push.v global.tm\npush.d " + std::to_string(y) + "\nconv.d.v\npush.d " + std::to_string(x) +
         "\nconv.d.v\ncall.i position_meeting, 3\n";
}

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kBlack = 0xFF000000u;

// 16-pixel tiles: image tile 1 red on its left half and green on its right, tile 2 blue. The
// collision sprite is solid only under tile 1's left half. Row 0 holds 1, 1 mirrored, 1 rotated,
// 2; a Step event puts tile 2 into the empty row 1 at cell 0.
tools::GameSpec CollisionGame() {
  tools::GameSpec spec;
  spec.window_width = 64;
  spec.window_height = 32;
  tools::GameSprite mask;
  mask.name = "spr_tilemask";
  mask.alpha_masks = true;
  // The mask has the same layout as the tile image, three tiles of 16 pixels. Only x from 16 to 23
  // is opaque, so tile 2 has no solid pixel although it is drawn in full.
  mask.frames = {Image(48, 16, [](int x, int) { return x >= 16 && x < 24 ? kRed : 0u; })};
  spec.sprites = {mask};
  tools::GameTileSet ts;
  ts.name = "ts_blocks";
  // Tile 0 covers x from 0 to 15 and is transparent, tile 1 is red up to 23 and green up to 31,
  // and tile 2 is blue from 32 on.
  ts.image = Image(48, 16, [](int x, int) { return x < 16 ? 0u : x < 24 ? kRed : x < 32 ? kGreen : kBlue; });
  ts.tile_width = ts.tile_height = 16;
  ts.columns = 3;
  ts.tile_count = 3;
  // The link is by name, so it has to match the name of the sprite added above.
  ts.collision_sprite = "spr_tilemask";
  spec.tile_sets = {ts};

  // The first step stores the map and then probes it; the second changes it. The tilemap_set
  // arguments are pushed in reverse, so the call reads as map, tile 2, column 0, row 1. The probe
  // at (8, 24) lies in that cell and runs a step earlier, while it is still empty.
  const std::string step =
      "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n"
      "push.v global.f\npush.d 1\nconv.d.v\nset.eq.v.v\nbf later\n"
      "push.s \"Tiles\"\nconv.s.v\ncall.i layer_tilemap_get_id, 1\npop.v.v global.tm\n" +
      Print("solid=", Meeting(4, 8)) + Print("right_half=", Meeting(12, 8)) + Print("mirrored=", Meeting(28, 8)) +
      Print("rotated_top=", Meeting(40, 4)) + Print("rotated_bottom=", Meeting(40, 12)) +
      Print("no_mask=", Meeting(56, 8)) + Print("empty=", Meeting(8, 24)) +
      "exit.i\nlater:\npush.v global.f\npush.d 2\nconv.d.v\nset.eq.v.v\nbf done\n"
      "push.d 1\nconv.d.v\npush.d 0\nconv.d.v\npush.d 2\nconv.d.v\npush.v global.tm\ncall.i tilemap_set, 4\npopz.v\n"
      "done:\nexit.i\n";
  // Uses the counter the Step event raises and does not raise it itself. The step comes before
  // drawing in a frame, so a.png shows the map as built and b.png shows it after tilemap_set.
  const std::string shots =
      "push.v global.f\npush.d 1\nconv.d.v\nset.eq.v.v\nbf second\n"
      "push.s \"a.png\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\nexit.i\n"
      "second:\npush.v global.f\npush.d 2\nconv.d.v\nset.eq.v.v\nbf end\n"
      "push.s \"b.png\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\n" + kGameEnd + "end:\nexit.i\n";
  tools::GameObject o;
  o.name = "obj_probe";
  o.events = {e2e::Event("step", step), e2e::Event("draw_gui_end", shots)};
  spec.objects = {o};

  tools::GameRoom room;
  room.name = "rm_blocks";
  room.width = 64;
  room.height = 32;
  room.background_colour = kBlack;
  room.instances = {tools::GameInstance{"obj_probe", 0, 0, {}}};
  // Both events depend on this counter, and the first step adds to it before anything else sets
  // it.
  room.creation = e2e::Asm("push.d 0\nconv.d.v\npop.v.v global.f\nexit.i\n");
  tools::RoomLayerSpec tiles;
  tiles.name = "Tiles";
  tiles.type = 4;
  tiles.depth = 100;
  tiles.tileset = 0;
  tiles.map_width = 4;
  tiles.map_height = 2;
  // The low bits hold the tile and the high bits turn it: bit 28 mirrors it left to right and bit
  // 30 turns it a quarter clockwise. The last four words are the empty second row.
  tiles.tile_words = {1, 1 | (1u << 28), 1 | (1u << 30), 2, 0, 0, 0, 0};
  room.layers = {tiles};
  spec.rooms = {room};
  return spec;
}

}  // namespace

TEST(EndToEndTileSets, TilemapDrawsTurnedTilesAndCollidesThroughItsMask) {
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(CollisionGame()));
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  // Collision follows the turned mask. Mirroring moves tile 1's solid half to the right, so x = 28
  // hits in the cell that starts at 16. The quarter turn moves it to the top, so in the cell at 32
  // the point at y = 4 hits and the one at y = 12 misses.
  for (const char* line : {"solid=1\n", "right_half=0\n", "mirrored=1\n", "rotated_top=1\n", "rotated_bottom=0\n",
                           "no_mask=0\n", "empty=0\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.Describe();
  // The colours expected at one point in a.png and in b.png. They differ only in the cell that the
  // second step fills.
  struct Probe {
    int x, y;
    uint32_t first, second;
  } probes[] = {
      {4, 8, kRed, kRed},       {12, 8, kGreen, kGreen},  // tile 1
      {20, 8, kGreen, kGreen},  {28, 8, kRed, kRed},      // mirrored
      {40, 4, kRed, kRed},      {40, 12, kGreen, kGreen}, // turned a quarter clockwise
      {56, 8, kBlue, kBlue},    {8, 24, kBlack, kBlue},   // the Step's tilemap_set shows next
  };
  test_support::Image shots[2];
  const char* names[2] = {"a.png", "b.png"};
  for (int k = 0; k < 2; ++k) {
    const std::string path = r.SavedFile(names[k]);
    ASSERT_FALSE(path.empty()) << names[k] << "\n" << r.Describe();
    // Stops the test when a shot cannot be read, since the probes below index into both images.
    ASSERT_TRUE(e2e::ReadPng(path, &shots[k]));
  }
  for (const Probe& p : probes) {
    EXPECT_EQ(shots[0].At(p.x, p.y), p.first) << "first shot at " << p.x << "," << p.y;
    EXPECT_EQ(shots[1].At(p.x, p.y), p.second) << "second shot at " << p.x << "," << p.y;
  }
}
