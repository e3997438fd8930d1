// A sequence element drawn by the real runner: a sprite track whose position key moves it, a text
// track and a nested sequence, under the element's place, scale and angle and the sequence's
// origin. Frames 2 and 5 are saved and their pixels looked up where the transforms put them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_harness.h"
#include "sequence_writer.h"

namespace {

using e2e::Asm;
using e2e::Event;

tools::GameImage Solid(int w, int h, uint32_t rgba) {
  tools::GameImage img;
  img.width = w, img.height = h;
  for (int i = 0; i < w * h; ++i)
    for (int b = 0; b < 4; ++b) img.rgba.push_back(uint8_t(rgba >> (8 * b)));
  return img;
}

tools::TrackSpec Position(std::vector<std::pair<float, std::pair<float, float>>> keys) {
  tools::TrackSpec p;
  p.kind = "GMRealTrack";
  p.name = "position";
  p.sub_type = 14;
  p.interpolation = 1;
  for (const auto& [frame, xy] : keys) {
    const float length = keys.size() == 1 ? 60 : 1;  // a lone key holds for the whole sequence
    p.keys.push_back(
        tools::KeySpec{frame, length, 0, 0, {tools::RealChannel(0, xy.first), tools::RealChannel(1, xy.second)}});
  }
  return p;
}

tools::TrackSpec Graphic(int32_t sprite, float length, tools::TrackSpec position) {
  tools::TrackSpec g;
  g.kind = "GMGraphicTrack";
  g.name = "sprite";
  g.keys = {tools::KeySpec{0, length, 0, 0, {tools::IntChannel(0, sprite)}}};
  g.sub_tracks = {position};
  return g;
}

TEST(EndToEndSequenceDraw, TracksLandWhereTheTransformsPutThem) {
  tools::GameSpec spec;
  spec.window_width = spec.window_height = 128;
  spec.sprites = {tools::GameSprite{"spr_red", {Solid(4, 4, 0xFF0000FFu)}},
                  tools::GameSprite{"spr_green", {Solid(4, 4, 0xFF00FF00u)}}};
  spec.scripts.push_back(
      tools::GameScript{"scr_step", Asm("push.s \"head \"\nconv.s.v\npush.v self.headPosition\ncall.i string, 1\n"
                                        "add.v.v\ncall.i show_debug_message, 1\npopz.v\nexit.i\n")});
  // Draw GUI End counts the frames, saves frames 2 and 5 and ends the game.
  const std::string save = [] {
    std::string s = "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n";
    for (int f : {2, 5})
      s += "push.v global.f\npush.d " + std::to_string(f) + "\nconv.d.v\nset.eq.v.v\nbf not" + std::to_string(f) +
           "\npush.s \"f" + std::to_string(f) + ".png\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\n" +
           e2e::PrintText("saved " + std::to_string(f)) + "not" + std::to_string(f) + ":\n";
    return s + "push.v global.f\npush.d 5\nconv.d.v\nset.ge.v.v\nbf go\ncall.i game_end, 0\npopz.v\ngo:\nexit.i\n";
  }();
  tools::GameObject shot;
  shot.name = "obj_shot";
  shot.events = {Event("create", "push.d 0\nconv.d.v\npop.v.v global.f\nexit.i\n"), Event("draw_gui_end", save)};
  spec.objects = {shot};

  tools::GameRoom room;
  room.name = "rm";
  room.width = room.height = 128;
  room.background_colour = 0xFF000000u;
  room.instances = {tools::GameInstance{"obj_shot", 0, 0, {}}};
  tools::RoomLayerSpec assets;
  assets.name = "Assets";
  assets.type = 3;
  assets.depth = 50;
  tools::RoomAssetSpec element;
  element.name = "seq_element";
  element.index = 0;
  element.x = 64, element.y = 64;
  element.scale_x = element.scale_y = 2;
  element.angle = 90;
  assets.sequences = {element};
  room.layers = {assets};
  spec.rooms = {room};

  // The host: origin (4, 0); the red sprite moves from (0, 0) to (10, 0) over ten frames; the
  // text sits at (0, -50); the nested sequence plays all along.
  tools::SequenceSpec host;
  host.name = "seq_host";
  host.loopmode = 1;
  host.speed = 1;
  host.speed_type = 1;
  host.length = 60;
  host.xorigin = 4;
  host.functions = {{3, std::string("scr_step")}};
  tools::TrackSpec text;
  text.kind = "GMTextTrack";
  text.name = "text";
  text.keys = {tools::KeySpec{0, 60, 0, 0, {tools::TextChannel(0, "A", 0, 0, -1)}}};
  text.sub_tracks = {Position({{0, {0, -50}}})};
  tools::TrackSpec nested;
  nested.kind = "GMSequenceTrack";
  nested.name = "nested";
  nested.keys = {tools::KeySpec{0, 60, 0, 0, {tools::IntChannel(0, 1)}}};
  host.tracks = {nested, text, Graphic(0, 60, Position({{0, {0, 0}}, {10, {10, 0}}}))};
  // The nested sequence: a 4-frame loop whose green sprite at (0, 20) shows in its first two.
  tools::SequenceSpec inner;
  inner.name = "seq_inner";
  inner.loopmode = 1;
  inner.speed = 1;
  inner.speed_type = 1;
  inner.length = 4;
  inner.tracks = {Graphic(1, 2, Position({{0, {0, 20}}}))};
  spec.extra_chunks = [host, inner](tools::DataFileWriter& w) { tools::WriteSeqnChunk(w, {host, inner}); };

  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec));
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
  std::vector<std::string> order;
  for (const std::string& line : r.Lines())
    if (line.rfind("head ", 0) == 0 || line.rfind("saved ", 0) == 0) order.push_back(line);
  ASSERT_EQ(order, (std::vector<std::string>{"head 1", "head 2", "saved 2", "head 3", "head 4", "head 5", "saved 5"}))
      << r.Describe();

  // A sequence point p lands at ((p - (4, 0)) x 2, turned a quarter counter-clockwise: (x, y) ->
  // (y, -x)) + (64, 64). The red sprite at head h covers x 64..72, y 64 - 2h..72 - 2h; the green
  // one x 104..112, y 64..72 while the nested time (the head mod 4) is below 2; the text's "A"
  // (its glyph some 20 units below the text's top) lands left of x 56 between y 44 and 80.
  for (int head : {2, 5}) {
    test_support::Image shot;
    const std::string path = r.SavedFile("f" + std::to_string(head) + ".png");
    ASSERT_TRUE(e2e::ReadPng(path, &shot)) << path << "\n" << r.Describe();
    auto rgb = [&](int x, int y) { return shot.At(x, y) & 0xFFFFFF; };
    const int redY = 68 - 2 * head;
    EXPECT_EQ(rgb(68, redY), 0x0000FFu) << "red at head " << head;
    EXPECT_EQ(rgb(66, redY - 2), 0x0000FFu) << "red, scaled to 8 x 8, at head " << head;
    EXPECT_EQ(rgb(68, redY + 6), 0u) << "below the red at head " << head;
    EXPECT_EQ(rgb(76, redY), 0u) << "right of the red at head " << head;
    EXPECT_EQ(rgb(108, 68), head % 4 < 2 ? 0x00FF00u : 0u) << "green at head " << head;
    int white = 0;
    for (int y = 44; y < 80; ++y)
      for (int x = 0; x < 56; ++x) white += rgb(x, y) == 0xFFFFFFu;
    EXPECT_GT(white, 0) << "text at head " << head;
  }
}

}  // namespace
