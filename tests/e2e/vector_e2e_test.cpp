// Vector sprites drawn by draw_sprite in a real game: SWF clipping through the stencil, an SVG
// fill and bitmap fills that repeat or clamp, read back from screen_save.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/e2e_harness.h"
#include "vector_writer.h"

namespace {

constexpr float kTw = 20.0f;  // twips per pixel

// Takes pixels and stores twips: x from 8 to 56 becomes 160 to 1120. Colours have red in the
// lowest byte and alpha in the highest.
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
  // The bars run from x = 8 to 56, across the clip's edge at x = 32, so each has a part inside and
  // a part outside to probe.
  s.items = {Square(1, 0, 0, 32, 64, 0xFFFFFFFFu), Square(2, 8, 0, 56, 16, 0xFF0000FFu),
             Square(3, 8, 20, 56, 36, 0xFF00FF00u), Square(4, 8, 40, 56, 56, 0xFFFF0000u)};
  // The order is left, right, top, bottom, in twips.
  s.bounds = {0, 64 * kTw, 0, 64 * kTw};
  tools::VecFrame f;
  for (int k = 0; k < 4; ++k) {
    tools::VecObject o;
    // An index into s.items, not the item's id, which is one higher here.
    o.item = k;
    o.depth = k + 1;
    // A clip depth above 0 makes the object a mask for the depths after its own up to that number:
    // depths 2 and 3 are cut, depth 4 is drawn whole.
    o.clip_depth = k == 0 ? 3 : 0;
    f.objects.push_back(o);
  }
  s.frames = {f};
  return tools::WriteVectorStream(s);
}

std::vector<uint8_t> SvgSquare() {
  tools::SvgBlock b;
  // SVG blocks are measured in pixels here, without the twips factor of the SWF streams.
  b.bounds = {0, 32, 0, 32};
  tools::VecGroup g;
  g.fills.push_back(tools::VecFill{});
  g.fills[0].colour = 0xFF00FFFFu;  // yellow
  g.subshapes.push_back(tools::VecRect(8, 8, 24, 24));
  b.groups.push_back(g);
  return tools::WriteSvgBlock(b);
}

// Vector colours come out a step darker (255 x 255 / 256) and blend with that alpha.
bool Near(uint32_t a, uint32_t b) {
  // Compares red, green and blue and leaves alpha out. Each may differ by up to 6, which covers
  // the step from 255 to 254.
  for (int c = 0; c < 3; ++c)
    if (std::abs(int((a >> (8 * c)) & 255) - int((b >> (8 * c)) & 255)) > 6) return false;
  return true;
}

// A size x size bitmap item (format 9, BGRA bytes) of four quarters, given as RGBA colours.
tools::VecItem QuarteredBitmap(uint32_t id, uint32_t size, const uint32_t quarters[4]) {
  tools::VecItem item;
  item.type = 2;
  item.id = id;
  item.format = 9;
  item.width = item.height = size;
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      // The lower half adds 2 and the right half adds 1, so the quarters are listed top left, top
      // right, bottom left, bottom right. With size 20, texel (12, 3) takes quarter 1.
      const uint32_t c = quarters[(y < size / 2 ? 0 : 2) + (x < size / 2 ? 0 : 1)];
      // The colour has red in its lowest byte, so the bytes are swapped on the way out: kRed is
      // written as 00 00 FF FF.
      item.data[0].insert(item.data[0].end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)});
    }
  return item;
}

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;
constexpr uint32_t kYellow = 0xFF00FFFFu, kCyan = 0xFFFFFF00u, kMagenta = 0xFFFF00FFu, kGrey = 0xFF808080u;

// Four squares with bitmap fills whose texel origin is (ox, oy) in pixels: A mode 0 at its corner,
// B mode 0 and C mode 1 with the origin 10 pixels inside in both directions, D mode 2 over a 16 x
// 16 bitmap with the origin 8 pixels in.
std::vector<uint8_t> BitmapFillStream() {
  const uint32_t rgbw[4] = {kRed, kGreen, kBlue, kWhite};
  const uint32_t ycmg[4] = {kYellow, kCyan, kMagenta, kGrey};
  tools::VectorStream s;
  s.version = 7;  // bitmaps carry their own pixels
  tools::VecItem shape;
  shape.type = 1;
  shape.id = 3;
  tools::VecGroup g;
  // The x range, fill mode, bitmap id and texel origin of each square; all of them start at y = 4.
  const struct {
    float x0, x1;
    uint32_t mode, bitmap;
    float ox, oy;
  } squares[] = {{4, 24, 0, 1, 4, 4}, {28, 48, 0, 1, 38, 14}, {52, 72, 1, 1, 62, 14}, {76, 92, 2, 2, 84, 4}};
  for (const auto& q : squares) {
    tools::VecFill f;
    f.type = 3;
    f.mode = q.mode;
    // Refers to the bitmap item by its id, 1 or 2, unlike VecObject's item below, which is an
    // index.
    f.bitmap_id = int32_t(q.bitmap);
    // A texel is the pixel position minus the origin. In B, pixel (33, 9) gives 33 - 38 = -5 and 9
    // - 14 = -5, which wrap to (15, 15) in the 20 x 20 bitmap, its white quarter.
    f.matrix = {1 / kTw, 0, -q.ox, 0, 1 / kTw, -q.oy, 0, 0, 1};  // twips to texels
    g.fills.push_back(f);
    // D is 16 pixels high to match its smaller bitmap; the others are 20.
    const float y1 = q.bitmap == 2 ? 20 : 24;
    // The last argument ties the rectangle to the fill pushed just above, so the fill has to go in
    // first.
    g.subshapes.push_back(tools::VecRect(q.x0 * kTw, 4 * kTw, q.x1 * kTw, y1 * kTw, int32_t(g.fills.size() - 1)));
  }
  shape.groups.push_back(g);
  s.items = {QuarteredBitmap(1, 20, rgbw), QuarteredBitmap(2, 16, ycmg), shape};
  s.bounds = {0, 96 * kTw, 0, 28 * kTw};
  tools::VecFrame f;
  tools::VecObject o;
  // The shape comes third in s.items, after the two bitmaps. The bitmaps are reached through its
  // fills and are not placed as objects themselves.
  o.item = 2;
  f.objects.push_back(o);
  s.frames = {f};
  return tools::WriteVectorStream(s);
}

// One object drawing `sprite` at (0, 0), saving "shot.png" and ending.
tools::GameSpec DrawOneSprite(tools::GameSprite sprite, int width, int height) {
  tools::GameSpec spec;
  spec.window_width = width;
  spec.window_height = height;
  // Arguments go on the stack in reverse: y, x, the image index, then the sprite. The name must be
  // read here, before sprite is moved from below.
  const std::string draw = "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d @" + sprite.name +
                           "\nconv.d.v\ncall.i draw_sprite, 4\npopz.v\n";
  spec.sprites = {std::move(sprite)};
  const std::string save =
      "push.s \"shot.png\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\ncall.i game_end, 0\npopz.v\n";
  tools::GameObject o;
  o.name = "obj_draw";
  // Saving waits for Draw GUI End so that the Draw event's output is already on the screen.
  o.events = {e2e::Event("draw", draw), e2e::Event("draw_gui_end", save)};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm_vector";
  room.width = width;
  room.height = height;
  room.background_colour = 0xFF000000u;
  room.instances = {tools::GameInstance{"obj_draw", 0, 0, {}}};
  spec.rooms = {room};
  return spec;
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

  // Draws the clip sprite at (0, 0) and the SVG below it at (0, 64), filling the 64 x 96 window
  // without overlap. The first value pushed for each call is y.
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
  // Opaque black, the colour the probes expect wherever nothing may be drawn.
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
  // x = 20 lies inside the clip and x = 44 outside, both within the bars. The SVG's square covers
  // 8 to 24 across and, drawn at y = 64, 72 to 88 down. The probe at (4, 60) shows that the white
  // clip shape itself is not painted.
  const Probe probes[] = {
      {20, 8, red, "depth 2 inside the clip"},     {44, 8, black, "depth 2 outside the clip"},
      {20, 28, green, "depth 3 inside the clip"},  {44, 28, black, "depth 3 outside the clip"},
      {20, 48, blue, "depth 4 inside"},            {44, 48, blue, "depth 4 outside the clip"},
      {4, 60, black, "the clip itself"},           {16, 80, 0xFF00FFFFu, "the SVG fill"},
      {4, 68, black, "beside the SVG fill"},
  };
  for (const Probe& p : probes)
    EXPECT_TRUE(Near(shot.At(p.x, p.y), p.colour))
        << p.what << ": " << std::hex << shot.At(p.x, p.y) << " not " << p.colour << "\n" << r.Describe();
}

// Modes 0 and 2 repeat the bitmap in both directions, whatever its size; mode 1 clamps it.
TEST(EndToEndVectorSprites, BitmapFillsRepeatInModesZeroAndTwo) {
  tools::GameSprite sprite;
  sprite.name = "spr_fills";
  sprite.kind = 1;
  // The sprite has the same 96 x 28 size as the stream's bounds and the window, so a probe's pixel
  // is also a position in the shape.
  sprite.vector_block = BitmapFillStream();
  sprite.width = 96;
  sprite.height = 28;
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(DrawOneSprite(sprite, 96, 28)));
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  const std::string path = r.SavedFile("shot.png");
  ASSERT_FALSE(path.empty()) << r.Describe();
  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(path, &shot));
  // The probes fall well inside the quarters, away from filtered edges. In C, pixel (57, 9) gives
  // texel (-5, -5), which clamps to the red corner where B shows white. In D, pixel (80, 16) gives
  // 80 - 84 = -4, wrapped to 12, and 16 - 4 = 12, the grey quarter.
  const struct {
    int x, y;
    uint32_t colour;
    const char* what;
  } probes[] = {
      {9, 9, kRed, "A top left"},          {19, 9, kGreen, "A top right"},
      {9, 19, kBlue, "A bottom left"},     {19, 19, kWhite, "A bottom right"},
      {33, 9, kWhite, "B wrapped both ways"}, {43, 9, kBlue, "B wrapped upwards"},
      {33, 19, kGreen, "B wrapped leftwards"}, {43, 19, kRed, "B from the origin on"},
      {57, 9, kRed, "C clamped both ways"}, {57, 19, kRed, "C clamped leftwards"},
      {67, 9, kRed, "C clamped upwards"},   {67, 19, kRed, "C from the origin on"},
      {80, 8, kCyan, "D wrapped leftwards"}, {80, 16, kGrey, "D wrapped, lower half"},
      {88, 8, kYellow, "D from the origin on"}, {2, 2, 0xFF000000u, "outside the squares"},
  };
  for (const auto& p : probes)
    EXPECT_TRUE(Near(shot.At(p.x, p.y), p.colour))
        << p.what << ": " << std::hex << shot.At(p.x, p.y) << " not " << p.colour << "\n" << r.Describe();
}
