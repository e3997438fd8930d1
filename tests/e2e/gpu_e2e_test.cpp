// The gpu state built-ins through the real runner: colour writes, an additive blend inside a
// pushed state, the state after the pop, a scissored fill, and the state map round trip. The
// game names every entry of the "3D.." block, so all of them resolve when it loads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <sstream>
#include <string>

#include "e2e_harness.h"

namespace {

// std::to_string writes six decimals, so N(1) becomes "push.d 1.000000". The conversion leaves a
// variant on the stack, the form the .v instructions and calls here work with.
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string V(const std::string& name) { return "push.v self." + name + "\n"; }
// Each argument is itself a piece of code that leaves one value on the stack, so calls nest. For
// {a, b} the output is b, a, then "call.i name, 2", which puts the first argument on top. The
// call's result stays on the stack, and the caller has to use it up through Do, Set or an
// enclosing F.
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;  // the last argument first
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
// Drops the value a call leaves behind; without the pop, each statement would leave one more entry
// on the stack.
std::string Do(const std::string& value) { return value + "popz.v\n"; }
// Stores in a variable of the instance, not a local, so what Create sets can still be read in the
// Draw events.
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }
// The label is joined to string(value) by add.v.v, and that sum is the single argument of
// show_debug_message. The label must bring its own trailing space: "blendmode " and 1 print
// "blendmode 1".
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {"push.s \"" + label + "\"\nconv.s.v\n" + F("string", {value}) + "add.v.v\n"}));
}
// The last argument, 0, asks for a filled rectangle and not an outline. Both corners are covered,
// so Rect(0, 0, 15, 15) fills 16 x 16 pixels.
std::string Rect(double x1, double y1, double x2, double y2) { return Do(F("draw_rectangle", {N(x1), N(y1), N(x2), N(y2), N(0)})); }

// The literals join into one string that is split at whitespace, so every line but the last needs
// its trailing space; without it two names would fuse into one.
const char* const kBlock =
    "matrix_get matrix_set matrix_build_identity matrix_build matrix_build_lookat matrix_build_projection_ortho "
    "matrix_build_projection_perspective matrix_build_projection_perspective_fov matrix_multiply "
    "matrix_transform_vertex matrix_inverse draw_texture_flush draw_flush matrix_stack_push matrix_stack_pop "
    "matrix_stack_set matrix_stack_clear matrix_stack_top matrix_stack_is_empty gpu_set_sprite_cull "
    "gpu_set_stencil_enable gpu_set_stencil_func gpu_set_stencil_ref gpu_set_stencil_read_mask "
    "gpu_set_stencil_write_mask gpu_set_stencil_fail gpu_set_stencil_depth_fail gpu_set_stencil_pass "
    "gpu_set_blendenable gpu_set_depth gpu_set_ztestenable gpu_set_zfunc gpu_set_zwriteenable gpu_set_fog "
    "gpu_set_cullmode gpu_set_blendmode gpu_set_blendmode_ext gpu_set_blendmode_ext_sepalpha "
    "gpu_set_blendequation gpu_set_blendequation_sepalpha gpu_set_colorwriteenable gpu_set_colourwriteenable "
    "gpu_set_alphatestenable gpu_set_alphatestref gpu_set_texfilter gpu_set_texfilter_ext gpu_set_texrepeat "
    "gpu_set_texrepeat_ext gpu_set_tex_filter gpu_set_tex_filter_ext gpu_set_tex_repeat gpu_set_tex_repeat_ext "
    "gpu_set_tex_mip_filter gpu_set_tex_mip_filter_ext gpu_set_tex_mip_bias gpu_set_tex_mip_bias_ext "
    "gpu_set_tex_min_mip gpu_set_tex_min_mip_ext gpu_set_tex_max_mip gpu_set_tex_max_mip_ext "
    "gpu_set_tex_max_aniso gpu_set_tex_max_aniso_ext gpu_set_tex_mip_enable gpu_set_tex_mip_enable_ext "
    "gpu_get_sprite_cull gpu_get_stencil_enable gpu_get_stencil_func gpu_get_stencil_ref "
    "gpu_get_stencil_read_mask gpu_get_stencil_write_mask gpu_get_stencil_fail gpu_get_stencil_depth_fail "
    "gpu_get_stencil_pass gpu_get_blendenable gpu_get_depth gpu_get_ztestenable gpu_get_zfunc "
    "gpu_get_zwriteenable gpu_get_fog gpu_get_cullmode gpu_get_blendmode gpu_get_blendmode_ext "
    "gpu_get_blendmode_ext_sepalpha gpu_get_blendmode_src gpu_get_blendmode_dest gpu_get_blendmode_srcalpha "
    "gpu_get_blendmode_destalpha gpu_get_blendequation gpu_get_blendequation_sepalpha gpu_get_colorwriteenable "
    "gpu_get_colourwriteenable gpu_get_alphatestenable gpu_get_alphatestref gpu_get_texfilter "
    "gpu_get_texfilter_ext gpu_get_texrepeat gpu_get_texrepeat_ext gpu_get_tex_filter gpu_get_tex_filter_ext "
    "gpu_get_tex_repeat gpu_get_tex_repeat_ext gpu_get_tex_mip_filter gpu_get_tex_mip_filter_ext "
    "gpu_get_tex_mip_bias gpu_get_tex_mip_bias_ext gpu_get_tex_min_mip gpu_get_tex_min_mip_ext "
    "gpu_get_tex_max_mip gpu_get_tex_max_mip_ext gpu_get_tex_max_aniso gpu_get_tex_max_aniso_ext "
    "gpu_get_tex_mip_enable gpu_get_tex_mip_enable_ext gpu_push_state gpu_pop_state gpu_get_state "
    "gpu_set_state gpu_set_scissor gpu_get_scissor draw_light_define_ambient draw_light_define_direction "
    "draw_light_define_point draw_light_enable draw_set_lighting draw_light_get_ambient draw_light_get "
    "draw_get_lighting";

TEST(EndToEnd, GpuStateBlendingColourWritesAndScissor) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  // Window and room are both 64 x 64, so a probe's position in the screenshot equals the room
  // coordinates passed to Rect.
  spec.window_width = spec.window_height = 64;

  // Every name of the block, behind a jump that always skips them.
  std::string create = "b named\n";
  std::istringstream names(kBlock);
  int count = 0;
  // Each name is called with no arguments, whatever it really takes. That is enough to make the
  // name appear in the code, and the jump keeps the calls from running.
  for (std::string name; names >> name; ++count) create += Do(F(name, {}));
  // Guards the list itself: a dropped name or a lost space between two literals changes the count.
  ASSERT_EQ(count, 127);
  create += "named:\n";
  // Mode 5 is expected to read back as 1, which the check on "blendmode 1" pins. Mode 0 is then
  // set again, so the state saved next and the drawing later start from it.
  create += Do(F("gpu_set_blendmode", {N(5)})) + Print("blendmode ", F("gpu_get_blendmode", {}));
  create += Do(F("gpu_set_blendmode", {N(0)}));
  // The state is saved before blending is turned off. If gpu_set_state restored nothing, the line
  // printed below would read "blendenable 0".
  create += Set("m", F("gpu_get_state", {})) + Do(F("gpu_set_blendenable", {N(0)}));
  create += Do(F("gpu_set_state", {V("m")})) + Print("blendenable ", F("gpu_get_blendenable", {}));
  create += Do(F("ds_map_destroy", {V("m")}));
  // The counter has to exist before Draw GUI End first reads it, since reading a variable that was
  // never set is an error that ends the game.
  create += Set("frames", N(0)) + "exit.i\n";

  std::string draw = Do(F("draw_set_colour", {N(0xFFFFFF)}));
  // White with only red and alpha writable leaves pure red on the black background.
  draw += Do(F("gpu_set_colourwriteenable", {N(1), N(0), N(0), N(1)})) + Rect(0, 0, 15, 15);
  // All channels must be opened again, or the green fill further down would write nothing.
  draw += Do(F("gpu_set_colourwriteenable", {N(1), N(1), N(1), N(1)}));
  draw += Do(F("draw_set_colour", {N(0x000060)}));
  draw += Do(F("gpu_push_state", {})) + Do(F("gpu_set_blendmode", {N(1)}));
  // Drawn twice so that the blend shows: 0x60 + 0x60 = 0xC0, still below 255, so clamping cannot
  // hide a wrong sum.
  draw += Rect(16, 0, 31, 15) + Rect(16, 0, 31, 15);
  draw += Do(F("gpu_pop_state", {}));
  // The same pair after the pop must stay at 0x60; an additive mode that outlived the pop would
  // give 0xC0 here too.
  draw += Rect(16, 16, 31, 31) + Rect(16, 16, 31, 31);
  // The arguments are x, y, width and height, so pixels 40 to 47 stay open each way. The green
  // fill covers the whole room, and only this 8 x 8 block of it may appear.
  draw += Do(F("gpu_set_scissor", {N(40), N(40), N(8), N(8)}));
  draw += Do(F("draw_set_colour", {N(0x00FF00)})) + Rect(0, 0, 63, 63);
  // Opens the scissor to the full window again, because this event runs every frame and a leftover
  // 8 x 8 limit could cut later drawing.
  draw += Do(F("gpu_set_scissor", {N(0), N(0), N(64), N(64)})) + "exit.i\n";

  // Counts frames and, on the third, saves the screen and ends the game; on the others bf jumps to
  // done. The shot therefore also shows whether state left by earlier frames spoils a later one.
  const std::string gui = Set("frames", V("frames") + N(1) + "add.v.v\n") + V("frames") + N(3) +
                          "set.eq.v.v\nbf done\n" + Do(F("screen_save", {"push.s \"shot.png\"\nconv.s.v\n"})) +
                          Do(F("game_end", {})) + "done:\nexit.i\n";
  tools::GameObject o;
  o.name = "obj_main";
  o.events = {e2e::Event("create", create), e2e::Event("draw", draw), e2e::Event("draw_gui_end", gui)};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm_main";
  room.width = room.height = 64;
  // Black makes the additive sums start at zero, and any pixel nothing has drawn on reads 0.
  room.background_colour = 0xFF000000u;
  room.instances = {tools::GameInstance{"obj_main", 0, 0, {}}};
  spec.rooms = {room};

  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  const e2e::RunResult r = box.Run(file);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  // The newline is part of the match, so a longer number such as 10 cannot pass for 1.
  EXPECT_TRUE(r.Has("blendmode 1\n")) << r.Describe();
  EXPECT_TRUE(r.Has("blendenable 1\n")) << r.Describe();
  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(r.SavedFile("shot.png"), &shot)) << r.Describe();
  // Compares the three colour bytes with a tolerance of 2 each and ignores alpha: 0xBF passes for
  // 0xC0, while 0x60 does not.
  auto near = [](uint32_t a, uint32_t b) {
    for (int k = 0; k < 3; ++k)
      if (std::abs(int((a >> (8 * k)) & 0xFF) - int((b >> (8 * k)) & 0xFF)) > 2) return false;
    return true;
  };
  const struct {
    int x, y;
    uint32_t rgb;  // 0xBBGGRR, as the image reads
    const char* what;
  } probes[] = {
      {8, 8, 0x0000FF, "white under red and alpha writes"},  {24, 8, 0x0000C0, "two additive rectangles"},
      {24, 24, 0x000060, "normal blending after the pop"},    {43, 43, 0x00FF00, "inside the scissor"},
      {40, 47, 0x00FF00, "the scissor's corner"},             {39, 43, 0, "left of the scissor"},
      {48, 48, 0, "past the scissor"},                        {56, 8, 0, "untouched"},
  };
  // EXPECT rather than ASSERT, so one run reports every probe that is off.
  for (const auto& p : probes)
    EXPECT_TRUE(near(shot.At(p.x, p.y), p.rgb)) << p.what << ": " << std::hex << shot.At(p.x, p.y);
}

}  // namespace

namespace {

// A GIF recorded from a surface through the real runner: slots, the saved file's header.
TEST(EndToEnd, GifRecordedFromASurface) {
  e2e::Sandbox box;
  const std::string S = "push.s \"rec.gif\"\nconv.s.v\n";
  // All the recording happens in Create, which then ends the game; the surface is filled directly,
  // with no Draw event involved.
  std::string create = Set("s", F("surface_create", {N(64), N(64)}));
  create += Do(F("surface_set_target", {V("s")})) + Do(F("draw_clear", {N(255)})) + Do(F("surface_reset_target", {}));
  // The first open must return slot 0, and the next one 1 because slot 0 is still in use. Saving
  // frees slot 0, so the third open gets 0 again although slot 1 was never closed.
  create += Set("g", F("gif_open", {N(64), N(64), N(255)})) + Print("first ", V("g"));
  create += Print("second ", F("gif_open", {N(8), N(8)}));
  create += Print("add ", F("gif_add_surface", {V("g"), V("s"), N(250)}));
  create += Print("save ", F("gif_save", {V("g"), S}));
  create += Print("again ", F("gif_open", {N(8), N(8)}));
  create += Do(F("game_end", {})) + "exit.i\n";
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "obj_main";
  o.events = {e2e::Event("create", create)};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_main", 0, 0, {}}};
  spec.rooms = {room};
  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  const e2e::RunResult r = box.Run(file);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  for (const char* line : {"first 0\n", "second 1\n", "add 0\n", "save 0\n", "again 0\n"}) EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  const std::string path = r.SavedFile("rec.gif");
  ASSERT_FALSE(path.empty()) << r.Describe();
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A GIF starts with a 6-byte signature and a 7-byte screen descriptor, so this also makes
  // reading byte 11 below valid.
  ASSERT_GT(bytes.size(), 13u);
  EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
  // Byte 11 is the background colour index. The cast matters where char is signed: 224 would
  // otherwise compare as -32.
  EXPECT_EQ(uint8_t(bytes[11]), 224);
}

}  // namespace

namespace {

// A surface made the target takes the default (here the fallback) camera with the surface's view;
// the reset gives the saved matrices back, and what is drawn lands the right way up.
TEST(EndToEnd, SurfaceTargetsWorkThroughTheCameras) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  // The window is twice the surface's size, so a view width of 32 can only come from the surface's
  // view and not from the 64-wide room.
  spec.window_width = spec.window_height = 64;
  // This is code, not a number: it asks for the active camera at the point where it is pasted,
  // here between setting and resetting the target.
  const std::string viewWidth = F("camera_get_view_width", {F("camera_get_active", {})});
  std::string create = Set("s", F("surface_create", {N(32), N(32)})) + Set("frames", N(0)) + "exit.i\n";
  // Clearing to alpha 0 leaves everything outside the red square transparent, so the room's black
  // shows through when the surface is drawn.
  std::string draw = Do(F("surface_set_target", {V("s")})) + Do(F("draw_clear_alpha", {N(0), N(0)}));
  draw += Print("inside ", viewWidth);
  draw += Do(F("draw_set_colour", {N(0x0000FF)})) + Rect(0, 0, 7, 7);
  // The target must be reset before draw_surface, so that the surface is drawn to the screen and
  // not into itself.
  draw += Do(F("surface_reset_target", {}));
  draw += Do(F("draw_surface", {V("s"), N(0), N(0)})) + "exit.i\n";
  const std::string gui = Set("frames", V("frames") + N(1) + "add.v.v\n") + V("frames") + N(2) +
                          "set.eq.v.v\nbf done\n" + Do(F("screen_save", {"push.s \"shot.png\"\nconv.s.v\n"})) +
                          Do(F("game_end", {})) + "done:\nexit.i\n";
  tools::GameObject o;
  o.name = "obj_main";
  o.events = {e2e::Event("create", create), e2e::Event("draw", draw), e2e::Event("draw_gui_end", gui)};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm_main";
  room.width = room.height = 64;
  room.background_colour = 0xFF000000u;
  room.instances = {tools::GameInstance{"obj_main", 0, 0, {}}};
  spec.rooms = {room};
  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  const e2e::RunResult r = box.Run(file);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_TRUE(r.Has("inside 32\n")) << r.Describe();
  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(r.SavedFile("shot.png"), &shot)) << r.Describe();
  EXPECT_EQ(shot.At(3, 3) & 0xFFFFFF, 0x0000FFu) << std::hex << shot.At(3, 3);
  // Just below the 8-pixel square: a surface drawn at double size would stretch the red down to
  // row 15 and cover this pixel.
  EXPECT_EQ(shot.At(3, 12) & 0xFFFFFF, 0u) << std::hex << shot.At(3, 12);
  // Flipped within its 32 rows, the square would land on rows 24 to 31 and turn this pixel red.
  EXPECT_EQ(shot.At(3, 28) & 0xFFFFFF, 0u) << "upside down: " << std::hex << shot.At(3, 28);
}

}  // namespace
