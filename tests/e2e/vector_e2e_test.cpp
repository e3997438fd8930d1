// Vector sprites drawn by draw_sprite in a real game: SWF clipping through the stencil and an SVG
// fill, read back from screen_save.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/e2e_harness.h"
#include "vector_writer.h"

namespace {

constexpr float kTw = 20.0f;  // twips per pixel

tools::VecItem Square(uint32_t id, float x0, float y0, float x1, float y1, uint32_t colour) {
  tools::VecItem item;
  item.type = 1;
  item.id = id;
  tools::VecGroup g;
  g.fills.push_back(tools::VecFill{});
  g.fills[0].colour = colour;
  g.subshapes.push_back(tools::VecRect(x0 * kTw, y0 * kTw, x1 * kTw, y1 * kTw));
  item.groups.push_back(g);
  return item;
}

// A clip over the left half (depth 1, clip depth 3) and bars at depths 2 (red), 3 (green) and 4 (blue).
std::vector<uint8_t> ClipStream() {
  tools::VectorStream s;
  s.items = {Square(1, 0, 0, 32, 64, 0xFFFFFFFFu), Square(2, 8, 0, 56, 16, 0xFF0000FFu),
             Square(3, 8, 20, 56, 36, 0xFF00FF00u), Square(4, 8, 40, 56, 56, 0xFFFF0000u)};
  s.bounds = {0, 64 * kTw, 0, 64 * kTw};
  tools::VecFrame f;
  for (int k = 0; k < 4; ++k) {
    tools::VecObject o;
    o.item = k;
    o.depth = k + 1;
    o.clip_depth = k == 0 ? 3 : 0;
    f.objects.push_back(o);
  }
  s.frames = {f};
  return tools::WriteVectorStream(s);
}

std::vector<uint8_t> SvgSquare() {
  tools::SvgBlock b;
  b.bounds = {0, 32, 0, 32};
  tools::VecGroup g;
  g.fills.push_back(tools::VecFill{});
  g.fills[0].colour = 0xFF00FFFFu;  // yellow
  g.subshapes.push_back(tools::VecRect(8, 8, 24, 24));
  b.groups.push_back(g);
  return tools::WriteSvgBlock(b);
}

tools::GameSpec VectorGame() {
  tools::GameSpec spec;
  spec.window_width = 64;
  spec.window_height = 96;
  tools::GameSprite swf;
  swf.name = "spr_swf";
  swf.kind = 1;
  swf.vector_block = ClipStream();
  swf.width = swf.height = 64;
  tools::GameSprite svg;
  svg.name = "spr_svg";
  svg.kind = 3;
  svg.vector_block = SvgSquare();
  svg.width = svg.height = 32;
  spec.sprites = {swf, svg};

  const std::string draw =
      "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d @spr_swf\nconv.d.v\n"
      "call.i draw_sprite, 4\npopz.v\n"
      "push.d 64\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d @spr_svg\nconv.d.v\n"
      "call.i draw_sprite, 4\npopz.v\n";
  const std::string save =
      "push.s \"shot.png\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\ncall.i game_end, 0\npopz.v\n";
  tools::GameObject o;
  o.name = "obj_draw";
  o.events = {e2e::Event("draw", draw), e2e::Event("draw_gui_end", save)};
  spec.objects = {o};

  tools::GameRoom room;
  room.name = "rm_vector";
  room.width = 64;
  room.height = 96;
  room.background_colour = 0xFF000000u;
  room.instances = {tools::GameInstance{"obj_draw", 0, 0, {}}};
  spec.rooms = {room};
  return spec;
}

}  // namespace

TEST(EndToEndVectorSprites, ClipsMaskTheirDepthsAndSvgFills) {
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(VectorGame()));
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  const std::string path = r.SavedFile("shot.png");
  ASSERT_FALSE(path.empty()) << r.Describe();
  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(path, &shot));
  const uint32_t black = 0xFF000000u, red = 0xFF0000FFu, green = 0xFF00FF00u, blue = 0xFFFF0000u;
  struct Probe {
    int x, y;
    uint32_t colour;
    const char* what;
  };
  const Probe probes[] = {
      {20, 8, red, "depth 2 inside the clip"},     {44, 8, black, "depth 2 outside the clip"},
      {20, 28, green, "depth 3 inside the clip"},  {44, 28, black, "depth 3 outside the clip"},
      {20, 48, blue, "depth 4 inside"},            {44, 48, blue, "depth 4 outside the clip"},
      {4, 60, black, "the clip itself"},           {16, 80, 0xFF00FFFFu, "the SVG fill"},
      {4, 68, black, "beside the SVG fill"},
  };
  // Vector colours come out a step darker (255 x 255 / 256) and blend with that alpha.
  auto near = [](uint32_t a, uint32_t b) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(int((a >> (8 * c)) & 255) - int((b >> (8 * c)) & 255)) > 6) return false;
    return true;
  };
  for (const Probe& p : probes)
    EXPECT_TRUE(near(shot.At(p.x, p.y), p.colour))
        << p.what << ": " << std::hex << shot.At(p.x, p.y) << " not " << p.colour << "\n" << r.Describe();
}
