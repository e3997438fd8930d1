// A game with two shaders (a colour uniform; code built for another device): a rectangle drawn
// after shader_set and shader_set_uniform_f comes out red, a vertex-buffer triangle green, and the
// second shader reports it is not compiled; a white sprite on a layer given the colour shader by
// layer_shader comes out in the shader's colour. A game whose shader chunk holds its own SDF
// shader draws its SDF font with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "e2e_harness.h"
#include "shader_writer.h"

namespace {

std::string Num(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }

// obj_main with these events, alone in a black 64 x 64 room.
void OneObjectRoom(tools::GameSpec& spec, decltype(tools::GameObject::events) events) {
  tools::GameObject o;
  o.name = "obj_main";
  o.events = std::move(events);
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm_main";
  room.width = room.height = 64;
  room.background_colour = 0xFF000000u;
  room.instances = {tools::GameInstance{"obj_main", 0, 0, {}}};
  spec.rooms = {room};
}

TEST(EndToEnd, GameShadersAndVertexBuffers) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  spec.window_width = spec.window_height = 64;
  tools::ShaderEntrySpec colour = tools::ColourShaderEntry("sh_colour", "u_colour");
  tools::ShaderEntrySpec foreign = colour;
  foreign.name = "sh_foreign";
  {
    tools::ShaderBlobSpec p;
    p.code = "DXBC";  // built for another device
    foreign.pixel = tools::BuildShaderBlob(p);
  }
  spec.extra_chunks = [=](tools::DataFileWriter& w) { tools::WriteShdrChunk(w, {colour, foreign}); };

  tools::GameSprite block;
  block.name = "spr_block";
  block.frames.push_back(tools::GameImage{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0xFF)});
  spec.sprites = {block};

  // A layer behind the instance holding the white block at (40, 0), drawn through sh_colour.
  std::string create =
      Num(100) + "call.i layer_create, 1\npop.v.v global.fx\n" +
      "push.d @spr_block\nconv.d.v\n" + Num(0) + Num(40) +
      "push.v global.fx\ncall.i layer_sprite_create, 4\npopz.v\n" + Num(0) +
      "push.v global.fx\ncall.i layer_shader, 2\npopz.v\n"
      "call.i vertex_format_begin, 0\npopz.v\ncall.i vertex_format_add_position, 0\npopz.v\n"
      "call.i vertex_format_add_colour, 0\npopz.v\ncall.i vertex_format_end, 0\npop.v.v global.fmt\n"
      "call.i vertex_create_buffer, 0\npop.v.v global.vb\n"
      "push.v global.fmt\npush.v global.vb\ncall.i vertex_begin, 2\npopz.v\n";
  const double corners[3][2] = {{0, 40}, {30, 40}, {0, 63}};
  for (const auto& c : corners) {
    create += Num(c[1]) + Num(c[0]) + "push.v global.vb\ncall.i vertex_position, 3\npopz.v\n";
    create += Num(1) + Num(0x00FF00) + "push.v global.vb\ncall.i vertex_colour, 3\npopz.v\n";
  }
  create += "push.v global.vb\ncall.i vertex_end, 1\npopz.v\n"
            "push.d 0\nconv.d.v\npop.v.v global.frames\n"
            "push.s \"compiled \"\nconv.s.v\n" + Num(1) + "call.i shader_is_compiled, 1\n" + Num(0) +
            "add.v.v\ncall.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\nexit.i\n";
  const std::string draw =
      Num(16777215) + "call.i draw_set_colour, 1\npopz.v\n" +
      Num(0) + "call.i shader_set, 1\npopz.v\n" +
      "push.s \"u_colour\"\nconv.s.v\n" + Num(0) + "call.i shader_get_uniform, 2\npop.v.v global.u\n" +
      Num(1) + Num(0) + Num(0) + Num(1) + "push.v global.u\ncall.i shader_set_uniform_f, 5\npopz.v\n" +
      Num(0) + Num(31) + Num(31) + Num(0) + Num(0) + "call.i draw_rectangle, 5\npopz.v\n" +
      "call.i shader_reset, 0\npopz.v\n" +
      Num(-1) + Num(4) + "push.v global.vb\ncall.i vertex_submit, 3\npopz.v\nexit.i\n";
  const std::string gui =
      "push.v global.frames\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.frames\n"
      "push.v global.frames\npush.d 3\nconv.d.v\nset.eq.v.v\nbf done\n"
      "push.s \"shot.png\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\ncall.i game_end, 0\npopz.v\ndone:\nexit.i\n";
  OneObjectRoom(spec, {e2e::Event("create", create), e2e::Event("draw", draw), e2e::Event("draw_gui_end", gui)});

  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  const e2e::RunResult r = box.Run(file);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_TRUE(r.Has("compiled 0")) << r.Describe();
  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(r.SavedFile("shot.png"), &shot)) << r.Describe();
  auto near = [](uint32_t a, uint32_t b) {
    for (int k = 0; k < 3; ++k)
      if (std::abs(int((a >> (8 * k)) & 0xFF) - int((b >> (8 * k)) & 0xFF)) > 2) return false;
    return true;
  };
  EXPECT_TRUE(near(shot.At(10, 10), 0xFF0000FFu)) << std::hex << shot.At(10, 10);  // red through the shader
  EXPECT_TRUE(near(shot.At(5, 45), 0xFF00FF00u)) << std::hex << shot.At(5, 45);    // the triangle
  // The uniform set in the Draw event stays with the shader, so the layer draws red from frame 2.
  EXPECT_TRUE(near(shot.At(47, 7), 0xFF0000FFu)) << std::hex << shot.At(47, 7);
  EXPECT_TRUE(near(shot.At(50, 50), 0xFF000000u)) << std::hex << shot.At(50, 50);
}

// The game's "__rk_sdf_shader" paints cyan where it was given lc_SDF_Dist_UV (blue without): its
// SDF font comes out cyan, the plain font below it in the text colour.
TEST(EndToEnd, TheGamesSdfShaderDrawsItsSdfFont) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  spec.window_width = spec.window_height = 64;
  const tools::ShaderEntrySpec sdf = tools::Vec4FilterShaderEntry(
      "__rk_sdf_shader", {"lc_SDF_Dist_UV"}, "out_Colour = vec4(0.0, lc_SDF_Dist_UV.x > 0.0 ? 1.0 : 0.0, 1.0, 1.0);");
  spec.extra_chunks = [=](tools::DataFileWriter& w) { tools::WriteShdrChunk(w, {sdf}); };
  const char* const ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  spec.fonts = {tools::GameFont{"fnt_sdf", ttf, 20, 32, 126, 4}, tools::GameFont{"fnt_plain", ttf, 20}};
  auto text = [](const char* font, int y) {
    return std::string("push.d @") + font + "\nconv.d.v\ncall.i draw_set_font, 1\npopz.v\n" +
           "push.s \"MW\"\nconv.s.v\n" + Num(y) + Num(4) + "call.i draw_text, 3\npopz.v\n";
  };
  const std::string draw = Num(16777215) + "call.i draw_set_colour, 1\npopz.v\n" + text("fnt_sdf", 4) +
                           text("fnt_plain", 36) + "exit.i\n";
  const std::string gui =
      "push.s \"shot.png\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\ncall.i game_end, 0\npopz.v\nexit.i\n";
  OneObjectRoom(spec, {e2e::Event("draw", draw), e2e::Event("draw_gui_end", gui)});

  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  const e2e::RunResult r = box.Run(file);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(r.SavedFile("shot.png"), &shot)) << r.Describe();
  int cyan[2] = {}, blue[2] = {}, white[2] = {};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t p = shot.At(x, y);
      const int red = int(p & 0xFF), green = int((p >> 8) & 0xFF), b = int((p >> 16) & 0xFF);
      const int half = y < 32 ? 0 : 1;
      cyan[half] += red < 8 && green > 247 && b > 247;
      blue[half] += red < 8 && green < 8 && b > 247;
      white[half] += red > 200 && green > 200 && b > 200;
    }
  EXPECT_GT(cyan[0], 40) << "the SDF font's quads, through the game's shader with its uniform";
  EXPECT_EQ(blue[0], 0);
  EXPECT_EQ(white[0], 0) << "nothing of the SDF font through the runner's own program";
  EXPECT_EQ(cyan[1], 0);
  EXPECT_GT(white[1], 20) << "the plain font through the default shader";
}

}  // namespace
