// Effect layers through the real runner: a single-layer filter from FEDS inverts only its layer,
// a full-screen "filter_" layer changes what was drawn before it and nothing after, an "effect_"
// layer's constructor struct steps once per frame and hears room_end, and a restart does it all
// again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "shader_writer.h"

namespace {

std::string Print(const std::string& text) { return e2e::PrintText(text); }

// The lowest byte of `rgba` lands first in memory, as red, so 0xFF0000FF is opaque red and
// 0xFF00FF00 opaque green. The expected pixels further down are written in the same order.
tools::GameImage Solid(int w, int h, uint32_t rgba) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < px.size(); i += 4)
    for (int k = 0; k < 4; ++k) px[i + size_t(k)] = uint8_t(rgba >> (8 * k));
  return tools::GameImage{w, h, px};
}

// `sprite` is an index into spec.sprites, so the order of that list matters: 0 is red and 1 is
// green. Only x is set; y keeps its default.
tools::RoomLayerSpec AssetLayer(const std::string& name, int32_t depth, int32_t sprite, int32_t x) {
  tools::RoomLayerSpec l;
  l.name = name;
  l.type = 3;
  l.depth = depth;
  tools::RoomAssetSpec s;
  s.name = name + "_sprite";
  s.index = sprite;
  s.x = x;
  l.sprites = {s};
  return l;
}

// Counts frames in the Step event; on frame 3 saves the screen and moves on (`finish`).
tools::GameObject Controller(const std::string& name, const std::string& shot, const std::string& finish) {
  tools::GameObject o;
  o.name = name;
  // The step event raises the count before the draw event tests it, so the third frame draws with
  // frames equal to 3. Testing for equality rather than "at least" keeps `finish` from running
  // again if a fourth frame comes. `finish` is pasted just before the "done" label, so its code
  // may jump there.
  o.events = {
      e2e::Event("create", "push.d 0\nconv.d.v\npop.v.v self.frames\nexit.i\n"),
      e2e::Event("step", Print("frame") + "push.v self.frames\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v self.frames\nexit.i\n"),
      e2e::Event("draw_gui_end", "push.v self.frames\npush.d 3\nconv.d.v\nset.eq.v.v\nbf done\n"
                                 "push.s \"" + shot + "\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\n" + finish +
                                 "done:\nexit.i\n"),
  };
  return o;
}

// Compares the three colour channels with a tolerance of 3 each and ignores alpha. The casts to
// int come before the subtraction, which would otherwise wrap around as unsigned.
bool Near(uint32_t a, uint32_t b) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(int((a >> (8 * k)) & 0xFF) - int((b >> (8 * k)) & 0xFF)) > 3) return false;
  return true;
}

TEST(EndToEndEffects, FiltersAndEffectsOnLayers) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  spec.window_width = spec.window_height = 64;
  // With premultiplied input the colour is subtracted from alpha instead of 1, so a fully
  // transparent pixel stays (0,0,0,0) and adds no white around the sprite. Opaque green (0,1,0)
  // becomes magenta (1,0,1) either way.
  const std::string invert = "vec3 base = lc_pPreMultiplyAlpha > 0.5 ? vec3(c.a) : vec3(1.0);\n"
                             "  out_Colour = vec4(mix(c.rgb, base - c.rgb, amount), c.a);";
  tools::ShaderEntrySpec single = tools::FilterShaderEntry("invert_shader", {"amount", "lc_pPreMultiplyAlpha"}, invert);
  tools::ShaderEntrySpec full = tools::FilterShaderEntry("_filter_inv_shader", {}, "out_Colour = vec4(1.0 - c.rgb, c.a);");
  spec.extra_chunks = [=](tools::DataFileWriter& w) {
    tools::WriteShdrChunk(w, {single, full});
    // The default of 1.0 for "amount" gives full inversion, as no script in this game sets the
    // parameter. "_filter_inv_shader" gets no entry here.
    tools::WriteFedsChunk(w, {{"invert", R"({"name": "invert", "type": "filter", "parameters": [)"
                                         R"({"name": "amount", "type": "float", "elements": 1, "default": 1.0}]})"}});
  };
  tools::GameSprite red, green;
  red.name = "spr_red";
  red.frames = {Solid(32, 64, 0xFF0000FFu)};
  green.name = "spr_green";
  green.frames = {Solid(32, 32, 0xFF00FF00u)};  // the top half only: a flip would show
  spec.sprites = {red, green};

  // The constructor of the "effect_printer" layer's struct: step and room_end methods.
  auto method = [](const std::string& member, const std::string& script) {
    // Arguments are pushed last first, so this reads self.<member> = method(undefined, script).
    return "push.d @" + script + "\nconv.d.v\npush.v builtin.undefined\ncall.i method, 2\npop.v.v self." + member + "\n";
  };
  tools::GameScript ctor{"_effect_printer",
                         e2e::Asm(method("step", "scr_fx_step") + method("room_end", "scr_fx_end") + "exit.i\n"), true};
  spec.scripts = {ctor, tools::GameScript{"scr_fx_step", e2e::Asm(Print("fx step") + "exit.i\n")},
                  tools::GameScript{"scr_fx_end", e2e::Asm(Print("fx end") + "exit.i\n")}};

  // The first visit to room two finds no global.restarted, sets it and restarts; the second finds
  // it and ends the game. This relies on globals outliving game_restart: were they cleared, the
  // game would restart until the time limit. "b done" keeps the first visit from falling through
  // into "ending".
  spec.objects = {
      Controller("obj_one", "room1.png", "call.i room_goto_next, 0\npopz.v\n"),
      Controller("obj_two", "room2.png",
                 "push.s \"restarted\"\nconv.s.v\ncall.i variable_global_exists, 1\nconv.v.b\nbt ending\n"
                 "push.d 1\nconv.d.v\npop.v.v global.restarted\ncall.i game_restart, 0\npopz.v\nb done\n"
                 "ending:\ncall.i game_end, 0\npopz.v\n"),
  };

  tools::GameRoom one;
  one.name = "rm_single";
  one.width = one.height = 64;
  one.background_colour = 0xFF000000u;
  one.instances = {tools::GameInstance{"obj_one", 0, 0, {}}};
  // Greater depths are drawn first: red at 100, then green at 90. The effect type must equal the
  // FEDS entry's name.
  tools::RoomLayerSpec inverted = AssetLayer("green", 90, 1, 32);
  inverted.effect_type = "invert";
  // This layer sets no effect_type; only its name ties it to the "_effect_printer" constructor.
  tools::RoomLayerSpec printer;
  printer.name = "effect_printer";
  printer.type = 6;
  printer.depth = 80;
  one.layers = {AssetLayer("red", 100, 0, 0), inverted, printer};

  tools::GameRoom two;
  two.name = "rm_full";
  two.width = two.height = 64;
  two.background_colour = 0xFF000000u;
  two.instances = {tools::GameInstance{"obj_two", 0, 0, {}}};
  tools::RoomLayerSpec filter;
  filter.name = "filter_inv";
  filter.type = 6;
  filter.depth = 50;
  // The filter at 50 sits between red at 100 and green at 10, so it sees red and the black
  // background but not green.
  two.layers = {AssetLayer("red", 100, 0, 0), filter, AssetLayer("green", 10, 1, 32)};
  spec.rooms = {one, two};

  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  const e2e::RunResult r = box.Run(file);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();

  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(r.SavedFile("room1.png"), &shot)) << r.Describe();
  EXPECT_TRUE(Near(shot.At(10, 10), 0xFF0000FFu)) << std::hex << shot.At(10, 10);  // red, untouched
  EXPECT_TRUE(Near(shot.At(48, 10), 0xFFFF00FFu)) << std::hex << shot.At(48, 10);  // green inverted
  // The green sprite covers y 0 to 31 only. An upside-down layer would put magenta here instead of
  // the background.
  EXPECT_TRUE(Near(shot.At(48, 50), 0xFF000000u)) << std::hex << shot.At(48, 50);  // not flipped
  EXPECT_TRUE(Near(shot.At(10, 50), 0xFF0000FFu)) << std::hex << shot.At(10, 50);
  ASSERT_TRUE(e2e::ReadPng(r.SavedFile("room2.png"), &shot)) << r.Describe();
  // 1 - (1,0,0) is (0,1,1), cyan.
  EXPECT_TRUE(Near(shot.At(10, 10), 0xFFFFFF00u)) << std::hex << shot.At(10, 10);  // red before: inverted
  EXPECT_TRUE(Near(shot.At(48, 10), 0xFF00FF00u)) << std::hex << shot.At(48, 10);  // green after: as drawn
  EXPECT_TRUE(Near(shot.At(48, 50), 0xFFFFFFFFu)) << std::hex << shot.At(48, 50);  // background before

  // Room one runs three steps a run; its effect steps with each and hears one room_end a run.
  const size_t frames = r.LinesWith("frame").size();
  // Three steps in room one times two passes through the game; room two has no printer layer.
  EXPECT_EQ(r.LinesWith("fx step").size(), 6u) << r.Describe();
  EXPECT_EQ(r.LinesWith("fx end").size(), 2u) << r.Describe();
  // Two rooms, three steps each, two passes: 12 at least.
  EXPECT_GE(frames, 12u);
}

// A parameter with no usable default (four elements, no defaults) reads as undefined, in the
// script and in the parameter struct.
TEST(EndToEndEffects, ParameterNeverSetIsUndefined) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  spec.extra_chunks = [](tools::DataFileWriter& w) {
    // The shader returns its input unchanged, as this test looks only at what the scripts read
    // back.
    tools::WriteShdrChunk(w, {tools::FilterShaderEntry("vecfx_shader", {}, "out_Colour = c;")});
    tools::WriteFedsChunk(w, {{"vecfx", R"({"name": "vecfx", "type": "filter", "parameters": [)"
                                        R"({"name": "g_Vec", "type": "float", "elements": 4}]})"}});
  };
  tools::GameObject o;
  o.name = "o";
  spec.objects = {o};
  // Prints the value's type name rather than the value, so an undefined result comes out as plain
  // text after the label.
  auto print = [](const std::string& label, const std::string& value) {
    return "push.s \"" + label + "\"\nconv.s.v\n" + value + "call.i typeof, 1\nadd.v.v\n"
           "call.i show_debug_message, 1\npopz.v\n";
  };
  tools::GameRoom room;
  room.name = "rm";
  // Everything happens in the room's creation code, which also ends the game, so no object
  // instance is needed. In the second print the name is pushed before the struct, because
  // variable_struct_get takes the struct as its first argument.
  room.creation = e2e::Asm(
      "push.s \"vecfx\"\nconv.s.v\ncall.i fx_create, 1\npop.v.v self.fx\n" +
      print("get ", "push.s \"g_Vec\"\nconv.s.v\npush.v self.fx\ncall.i fx_get_parameter, 2\n") +
      print("struct ", "push.s \"g_Vec\"\nconv.s.v\npush.v self.fx\ncall.i fx_get_parameters, 1\n"
                       "call.i variable_struct_get, 2\n") +
      "call.i game_end, 0\npopz.v\nexit.i\n");
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_TRUE(r.Has("get undefined\n")) << r.Describe();
  EXPECT_TRUE(r.Has("struct undefined\n")) << r.Describe();
  EXPECT_FALSE(r.Has("unset")) << r.Describe();
}

}  // namespace
