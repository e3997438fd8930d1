// The layer built-ins through the real runner: a room with a "Background" colour layer, an
// instance layer and an asset layer holding the sprite element "Tree" and the text element
// "Label". The Create event prints what the queries answer; the first Step moves the tree,
// replaces the text and adds a sprite; the saved frame shows all three.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

// Builds a one-room game, runs it in the real runner and checks both its printed lines and the
// pixels of a saved frame. kCreate fills the globals that the later events use: the layer id, the
// two element ids and the step counter global.f. kStep advances that counter and makes its changes
// when it reaches 1; kDrawGuiEnd waits for 3, then saves the frame, prints the new values and ends
// the game. LayerGame joins these events with the sprites, the room and the script from NameAll.
// The label's font is read from this system path.
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

tools::GameImage Solid(int w, int h, uint32_t rgba) {
  tools::GameImage img;
  img.width = w;
  img.height = h;
  // The lowest byte comes first, in the order red, green, blue, alpha: 0xFF00FF00 is stored as 00
  // FF 00 FF, opaque green, and 0xFF0000FF as FF 00 00 FF, opaque red.
  for (int i = 0; i < w * h; ++i)
    for (int k = 0; k < 4; ++k) img.rgba.push_back(uint8_t(rgba >> (8 * k)));
  return img;
}

// show_debug_message(label + string(<value the code leaves on the stack>)).
std::string Print(const std::string& label, const std::string& value) {
  // The label stays on the stack while the value's code runs, so that code must leave exactly one
  // value above it for string to turn into text. The label brings its own separator: "moved=" and
  // 60 print moved=60.
  return "push.s \"" + label + "\"\nconv.s.v\n" + value + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

// global.l has to be set before the element lookups, which take it as their first argument and so
// push it last. TREE and BACKGROUND differ in case from the stored names, so these lookups succeed
// only if case is ignored; bg= still prints the name as stored, Background.
const std::string kCreate =
    "push.d 0\nconv.d.v\npop.v.v global.f\n"
    "push.s \"Assets\"\nconv.s.v\ncall.i layer_get_id, 1\npop.v.v global.l\n"
    "push.s \"TREE\"\nconv.s.v\npush.v global.l\ncall.i layer_sprite_get_id, 2\npop.v.v global.tree\n"
    "push.s \"Label\"\nconv.s.v\npush.v global.l\ncall.i layer_text_get_id, 2\npop.v.v global.label\n" +
    Print("bg=", "push.s \"BACKGROUND\"\nconv.s.v\ncall.i layer_get_id, 1\ncall.i layer_get_name, 1\n") +
    Print("bg_found=", "push.s \"BACKGROUND\"\nconv.s.v\ncall.i layer_get_id, 1\ncall.i layer_exists, 1\n") +
    Print("tree_type=", "push.v global.tree\ncall.i layer_get_element_type, 1\n") +
    Print("elements=", "push.v global.l\ncall.i layer_get_all_elements, 1\ncall.i array_length, 1\n") +
    Print("text=", "push.v global.label\ncall.i layer_text_get_text, 1\n") + "exit.i\n";

const std::string kStep =
    "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n"
    "push.v global.f\npush.d 1\nconv.d.v\nset.eq.v.v\nbf skip\n"
    "push.d 60\nconv.d.v\npush.v global.tree\ncall.i layer_sprite_x, 2\npopz.v\n"
    "push.s \"bye\"\nconv.s.v\npush.v global.label\ncall.i layer_text_text, 2\npopz.v\n"
    "push.d @spr_dot\nconv.d.v\npush.d 20\nconv.d.v\npush.d 90\nconv.d.v\npush.v global.l\n"
    "call.i layer_sprite_create, 4\npop.v.v global.dot\n"
    "skip:\nexit.i\n";

// Nothing here changes global.f, so the match with 3 relies on the Step event. By then the changes
// of the first step have been in place for two more steps. The frame is saved before game_end is
// called, and the test needs these text= and elements= lines to come after those of Create.
const std::string kDrawGuiEnd =
    "push.v global.f\npush.d 3\nconv.d.v\nset.eq.v.v\nbf done\n"
    "push.s \"shot.png\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\n" +
    Print("moved=", "push.v global.tree\ncall.i layer_sprite_get_x, 1\n") +
    Print("text=", "push.v global.label\ncall.i layer_text_get_text, 1\n") +
    Print("elements=", "push.v global.l\ncall.i layer_get_all_elements, 1\ncall.i array_length, 1\n") +
    "call.i game_end, 0\npopz.v\ndone:\nexit.i\n";

// Every layer built-in by name and argument count: a script naming them all (never run) makes the
// loader resolve each one.
const char* const kAllLayerBuiltins[] = {
    "layer_get_id 1", "layer_get_id_at_depth 1", "layer_get_depth 1", "layer_create 2",
    "layer_destroy 1", "layer_destroy_instances 1", "layer_add_instance 2", "layer_has_instance 2",
    "layer_set_visible 2", "layer_get_visible 1", "layer_exists 1", "layer_x 2", "layer_y 2",
    "layer_get_x 1", "layer_get_y 1", "layer_hspeed 2", "layer_vspeed 2", "layer_get_hspeed 1",
    "layer_get_vspeed 1", "layer_get_flexpanel_node 1", "layer_script_begin 2", "layer_script_end 2",
    "layer_shader 2", "layer_get_script_begin 1", "layer_get_script_end 1", "layer_get_shader 1",
    "layer_set_target_room 1", "layer_get_target_room 0", "layer_reset_target_room 0",
    "layer_get_all 0", "layer_get_all_elements 1", "layer_get_name 1", "layer_depth 2",
    "layer_get_element_layer 1", "layer_get_element_type 1", "layer_element_move 2",
    "layer_force_draw_depth 2", "layer_is_draw_depth_forced 0", "layer_get_forced_depth 0",
    "layer_get_type 1", "layer_background_get_id 1", "layer_background_exists 2",
    "layer_background_create 2", "layer_background_destroy 1", "layer_background_visible 2",
    "layer_background_htiled 2", "layer_background_vtiled 2", "layer_background_xscale 2",
    "layer_background_yscale 2", "layer_background_stretch 2", "layer_background_blend 2",
    "layer_background_alpha 2", "layer_background_index 2", "layer_background_speed 2",
    "layer_background_sprite 2", "layer_background_change 2", "layer_background_get_visible 1",
    "layer_background_get_sprite 1", "layer_background_get_htiled 1", "layer_background_get_vtiled 1",
    "layer_background_get_xscale 1", "layer_background_get_yscale 1", "layer_background_get_stretch 1",
    "layer_background_get_blend 1", "layer_background_get_alpha 1", "layer_background_get_index 1",
    "layer_background_get_speed 1", "layer_sprite_get_id 2", "layer_sprite_exists 2",
    "layer_sprite_create 4", "layer_sprite_destroy 1", "layer_sprite_change 2", "layer_sprite_index 2",
    "layer_sprite_speed 2", "layer_sprite_xscale 2", "layer_sprite_yscale 2", "layer_sprite_angle 2",
    "layer_sprite_blend 2", "layer_sprite_alpha 2", "layer_sprite_x 2", "layer_sprite_y 2",
    "layer_sprite_get_sprite 1", "layer_sprite_get_index 1", "layer_sprite_get_speed 1",
    "layer_sprite_get_xscale 1", "layer_sprite_get_yscale 1", "layer_sprite_get_angle 1",
    "layer_sprite_get_blend 1", "layer_sprite_get_alpha 1", "layer_sprite_get_x 1",
    "layer_sprite_get_y 1", "instance_activate_layer 1", "instance_deactivate_layer 1",
    "layer_tilemap_get_id 1", "layer_tilemap_exists 2", "layer_tilemap_create 6",
    "layer_tilemap_destroy 1", "tilemap_tileset 2", "tilemap_x 2", "tilemap_y 2", "tilemap_set 4",
    "tilemap_set_at_pixel 4", "tileset_get_texture 1", "tileset_get_uvs 1", "tileset_get_name 1",
    "tileset_get_info 1", "tilemap_get_tileset 1", "tilemap_get_tile_width 1",
    "tilemap_get_tile_height 1", "tilemap_get_width 1", "tilemap_get_height 1", "tilemap_set_width 2",
    "tilemap_set_height 2", "tilemap_get_x 1", "tilemap_get_y 1", "tilemap_get 3",
    "tilemap_get_at_pixel 3", "tilemap_get_cell_x_at_pixel 3", "tilemap_get_cell_y_at_pixel 3",
    "tilemap_clear 2", "draw_tilemap 3", "draw_tile 5", "tilemap_set_global_mask 1",
    "tilemap_get_global_mask 0", "tilemap_set_mask 2", "tilemap_get_mask 1", "tilemap_get_frame 1",
    "tile_set_empty 1", "tile_set_index 2", "tile_set_flip 2", "tile_set_mirror 2", "tile_set_rotate 2",
    "tile_get_empty 1", "tile_get_index 1", "tile_get_flip 1", "tile_get_mirror 1", "tile_get_rotate 1",
    "layer_tile_exists 2", "layer_tile_create 8", "layer_tile_destroy 1", "layer_tile_change 2",
    "layer_tile_xscale 2", "layer_tile_yscale 2", "layer_tile_blend 2", "layer_tile_alpha 2",
    "layer_tile_x 2", "layer_tile_y 2", "layer_tile_region 5", "layer_tile_visible 2",
    "layer_tile_get_sprite 1", "layer_tile_get_xscale 1", "layer_tile_get_yscale 1",
    "layer_tile_get_blend 1", "layer_tile_get_alpha 1", "layer_tile_get_x 1", "layer_tile_get_y 1",
    "layer_tile_get_region 1", "layer_tile_get_visible 1", "layer_instance_get_instance 1",
    "layer_sequence_create 4", "layer_sequence_destroy 1", "layer_sequence_exists 2",
    "layer_sequence_x 2", "layer_sequence_y 2", "layer_sequence_angle 2", "layer_sequence_xscale 2",
    "layer_sequence_yscale 2", "layer_sequence_headpos 2", "layer_sequence_headdir 2",
    "layer_sequence_pause 1", "layer_sequence_play 1", "layer_sequence_speedscale 2",
    "layer_sequence_get_x 1", "layer_sequence_get_y 1", "layer_sequence_get_angle 1",
    "layer_sequence_get_xscale 1", "layer_sequence_get_yscale 1", "layer_sequence_get_headpos 1",
    "layer_sequence_get_headdir 1", "layer_sequence_get_sequence 1", "layer_sequence_get_instance 1",
    "layer_sequence_is_paused 1", "layer_sequence_is_finished 1", "layer_sequence_get_speedscale 1",
    "layer_sequence_get_length 1", "sequence_instance_exists 1", "layer_text_get_id 2",
    "layer_text_exists 2", "layer_text_create 5", "layer_text_destroy 1", "layer_text_x 2",
    "layer_text_y 2", "layer_text_angle 2", "layer_text_xscale 2", "layer_text_yscale 2",
    "layer_text_blend 2", "layer_text_alpha 2", "layer_text_font 2", "layer_text_xorigin 2",
    "layer_text_yorigin 2", "layer_text_text 2", "layer_text_halign 2", "layer_text_valign 2",
    "layer_text_charspacing 2", "layer_text_linespacing 2", "layer_text_framew 2",
    "layer_text_frameh 2", "layer_text_wrap 2", "layer_text_get_x 1", "layer_text_get_y 1",
    "layer_text_get_xscale 1", "layer_text_get_yscale 1", "layer_text_get_angle 1",
    "layer_text_get_blend 1", "layer_text_get_alpha 1", "layer_text_get_font 1",
    "layer_text_get_xorigin 1", "layer_text_get_yorigin 1", "layer_text_get_text 1",
    "layer_text_get_halign 1", "layer_text_get_valign 1", "layer_text_get_charspacing 1",
    "layer_text_get_linespacing 1", "layer_text_get_framew 1", "layer_text_get_frameh 1",
    "layer_text_get_wrap 1",
};

std::string NameAll() {
  std::string code;
  // An entry is a name, one space and an argument count: "layer_tile_region 5" gives five zero
  // pushes, a call.i with 5 and a popz.v. The result is dropped each time, so the stack is level
  // again before the next call.
  for (const char* entry : kAllLayerBuiltins) {
    const std::string e = entry;
    const size_t space = e.find(' ');
    const int argc = std::stoi(e.substr(space + 1));
    for (int i = 0; i < argc; ++i) code += "push.d 0\nconv.d.v\n";
    code += "call.i " + e.substr(0, space) + ", " + std::to_string(argc) + "\npopz.v\n";
  }
  return code + "exit.i\n";
}

tools::GameSpec LayerGame() {
  tools::GameSpec spec;
  // Window and room are both 128 by 128, so a room position is also a pixel position in the saved
  // frame; the boxes in the test rely on that.
  spec.window_width = spec.window_height = 128;
  tools::GameSprite tree;
  tree.name = "spr_tree";
  tree.frames = {Solid(16, 16, 0xFF00FF00u)};
  tools::GameSprite dot;
  dot.name = "spr_dot";
  dot.frames = {Solid(8, 8, 0xFF0000FFu)};
  // The order matters: the asset below picks its sprite by index, and 0 is spr_tree. spr_dot is
  // not placed in the room; kStep refers to it by name.
  spec.sprites = {tree, dot};
  spec.fonts = {tools::GameFont{"fnt_label", kFont, 16}};

  tools::GameObject ctl;
  ctl.name = "obj_ctl";
  ctl.events = {e2e::Event("create", kCreate), e2e::Event("step", kStep), e2e::Event("draw_gui_end", kDrawGuiEnd)};
  spec.objects = {ctl};
  spec.scripts = {tools::GameScript{"scr_names_every_layer_builtin", e2e::Asm(NameAll(), "names")}};

  tools::GameRoom room;
  room.name = "rm_layers";
  room.width = room.height = 128;
  // Opaque black, which the text check counts against: a pixel in the label's box that isn't black
  // was drawn by the text.
  room.background_colour = 0xFF000000u;
  room.instances = {tools::GameInstance{"obj_ctl", 0, 0, {}}};
  tools::RoomLayerSpec assets;
  assets.name = "Assets";
  assets.type = 3;
  assets.depth = -100;
  tools::RoomAssetSpec sprite;
  sprite.name = "Tree";
  sprite.index = 0;
  sprite.x = 20;
  sprite.y = 20;
  assets.sprites = {sprite};
  tools::RoomTextSpec text;
  text.name = "Label";
  text.font = 0;
  text.x = 10;
  text.y = 80;
  text.text = "hi";
  assets.texts = {text};
  // Assets holds Tree and Label, the two elements of the first elements= line. It is the one layer
  // listed here, though Create also finds one called Background.
  room.layers = {assets};
  spec.rooms = {room};
  return spec;
}

// Pixels of the box whose colour (RGB) is the one given.
int Count(const test_support::Image& img, int x0, int y0, int x1, int y1, uint32_t rgb) {
  int n = 0;
  // x1 and y1 are outside the box, so 60 to 76 covers 16 columns. The mask drops alpha and leaves
  // red in the lowest byte: 0x0000FF counts the red of spr_dot.
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += (img.At(x, y) & 0xFFFFFF) == rgb ? 1 : 0;
  return n;
}

TEST(EndToEndLayerBuiltins, QueriesAndChangesOfElementsShowInTheFrame) {
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(LayerGame()));
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
  // Comparing whole vectors also fixes how many lines there are and their order, so a repeated or
  // missing print fails too.
  EXPECT_EQ(r.LinesWith("bg="), (std::vector<std::string>{"bg=Background"})) << r.Describe();
  EXPECT_EQ(r.LinesWith("bg_found="), (std::vector<std::string>{"bg_found=1"})) << r.Describe();
  EXPECT_EQ(r.LinesWith("tree_type="), (std::vector<std::string>{"tree_type=4"})) << r.Describe();
  // Create prints 2 for Tree and Label; the later print gives 3, because kStep has added the
  // spr_dot element.
  EXPECT_EQ(r.LinesWith("elements="), (std::vector<std::string>{"elements=2", "elements=3"})) << r.Describe();
  EXPECT_EQ(r.LinesWith("text="), (std::vector<std::string>{"text=hi", "text=bye"})) << r.Describe();
  EXPECT_EQ(r.LinesWith("moved="), (std::vector<std::string>{"moved=60"})) << r.Describe();

  const std::string path = r.SavedFile("shot.png");
  ASSERT_FALSE(path.empty()) << r.Describe();
  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(path, &shot));
  // 16 by 16 is 256, so every pixel must be exact green: shrinking, blending or a shift of one
  // pixel would lower the count.
  EXPECT_EQ(Count(shot, 60, 20, 76, 36, 0x00FF00), 256) << "the tree at its new place";
  EXPECT_EQ(Count(shot, 20, 20, 36, 36, 0x00FF00), 0) << "nothing left at the old place";
  EXPECT_EQ(Count(shot, 90, 20, 98, 28, 0x0000FF), 64) << "the added sprite";
  // Width 60 - 10 and height 104 - 80 give 1200 pixels. If all of them were black, no text was
  // drawn; which words are shown is covered by the text= lines.
  const int textBox = 50 * 24;
  EXPECT_LT(Count(shot, 10, 80, 60, 104, 0x000000), textBox) << "the replaced text";
}

}  // namespace
