// The resource built-ins through the real runner: names across kinds, room references as text,
// script_execute_ext slicing its array, and instances added to a room made at run time that the
// room creates when the game goes there.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "skeleton/skeleton_fixtures.h"
#include "skeleton_block_writer.h"

namespace {

using e2e::Asm;
using e2e::Event;
using e2e::PrintText;

// show_debug_message(string(<value code>)) with a label in front.
std::string PrintValue(const std::string& label, const std::string& value) {
  // The value code must leave one variable on the stack. `string` turns it into text, `add.v.v`
  // joins it to the label pushed before it, and `popz.v` drops the result of the print, so the
  // stack ends as it began.
  return "push.s \"" + label + "\"\nconv.s.v\n" + value + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

TEST(EndToEndResource, AssetsScriptsAndRoomRecords) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameImage pixel;
  pixel.width = pixel.height = 1;
  pixel.rgba = {255, 255, 255, 255};
  spec.sprites.push_back(tools::GameSprite{"spr_dot", {pixel}, 0, 0, 1.0f});
  tools::GameObject a;
  a.name = "a";
  spec.objects.push_back(a);
  tools::GameObject made;
  made.name = "o_made";
  // This event both prints the position and ends the game, so the normal end of the run depends on
  // the instance really being created in the room made at run time.
  made.events = {Event("create", PrintValue("made ", "push.v self.x\n") + PrintValue("at ", "push.v self.y\n") +
                                     "call.i game_end, 0\npopz.v\nexit.i\n")};
  spec.objects.push_back(made);
  // Prints how many arguments it was given: an array of three with offset 1 leaves 3 - 1 = 2,
  // hence "args 2" below.
  spec.scripts.push_back(tools::GameScript{"f", Asm(PrintValue("args ", "push.v builtin.argument_count\n") + "exit.i\n")});
  tools::GameRoom room;
  room.name = "rm_main";
  // Arguments are pushed last one first. That is why `o_made` comes before the coordinates below,
  // and why the result of `room_add`, the first argument of `room_instance_add`, is produced right
  // before the call.
  room.creation = Asm(
      // The game builder keeps names unique; same-name order is checked in process.
      PrintValue("type ", "push.s \"a\"\nconv.s.v\ncall.i asset_get_type, 1\n") +
      PrintValue("sprite ", "push.s \"spr_dot\"\nconv.s.v\ncall.i asset_get_type, 1\n") +
      PrintValue("room ", "push.v builtin.room\n") +
      // script_execute_ext(f, array_create(3, 7), 1) passes two arguments.
      "push.d 1\nconv.d.v\npush.d 7\nconv.d.v\npush.d 3\nconv.d.v\ncall.i array_create, 2\n"
      "push.d @f\nconv.d.v\ncall.i script_execute_ext, 3\npopz.v\n"
      // room_instance_add(room_add(), 10.7, -3.2, o_made), then go there (the new room is index 1).
      "push.d @o_made\nconv.d.v\npush.d -3.2\nconv.d.v\npush.d 10.7\nconv.d.v\ncall.i room_add, 0\n"
      "call.i room_instance_add, 4\npopz.v\n"
      "push.d 1\nconv.d.v\ncall.i room_goto, 1\npopz.v\nexit.i\n");
  // The only room in the data has index 0, so the one added at run time gets index 1, which the
  // creation code passes to `room_goto` as a constant.
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_TRUE(r.Has("type 0\n")) << r.Describe();
  EXPECT_TRUE(r.Has("sprite 1\n")) << r.Describe();
  EXPECT_TRUE(r.Has("room ref room rm_main\n")) << r.Describe();
  EXPECT_TRUE(r.Has("args 2\n")) << r.Describe();
  // 10.7 becomes 10 and -3.2 becomes -3: the fraction is cut towards zero, where rounding down
  // would give -4.
  EXPECT_TRUE(r.Has("made 10\n")) << r.Describe();
  EXPECT_TRUE(r.Has("at -3\n")) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

// Assembler for a call with its arguments (first argument first), and a labelled print.
std::string Call(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  // Walks the list backwards so that the first argument's code runs last and its value ends on top
  // of the stack. The decrement comes before the read, so `end()` is not dereferenced and an empty
  // list adds no code.
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string Text(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
// `std::to_string` writes six decimals, so 3 becomes "3.000000"; finer fractions would be lost.
std::string Number(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string Var(const std::string& name) { return "push.v self." + name + "\n"; }
// Stores the value in an instance variable, which later statements read back with `Var`.
std::string Keep(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }

// The names a "<label>[ "a","b" ]" line lists, sorted: the listing follows the variable slots, not
// the order the keys were added.
std::vector<std::string> ListedNames(const e2e::RunResult& r, const std::string& label) {
  std::vector<std::string> names;
  const std::vector<std::string> lines = r.LinesWith(label + "[ ");
  // With no such line the result is empty, which cannot equal the non-empty lists the test
  // expects.
  if (lines.empty()) return names;
  const std::string& line = lines[0];
  // `at` stands on an opening quote and `end` on its closing one. In `[ "a","b" ]` the first pass
  // takes a, then moves past its closing quote, so the next search finds the quote that opens b
  // and not the one that closed a.
  for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at)) {
    const size_t end = line.find('"', at + 1);
    if (end == std::string::npos) break;
    names.push_back(line.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  std::sort(names.begin(), names.end());
  return names;
}
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// sprite_get_info's keys as a script lists them, for a bitmap and a skeleton sprite, a skeleton
// sprite's residency, and the hull of a bitmap sprite.
TEST(EndToEndResource, SpriteInfoKeysAndHull) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameSprite strip;
  strip.name = "spr_box";
  tools::GameImage frame;
  frame.width = frame.height = 4;
  // 4 x 4 pixels of 4 bytes are 64 bytes; all 255 makes every pixel opaque white, so the hull
  // spans the whole frame.
  frame.rgba.assign(64, 255);
  strip.frames = {frame, frame, frame};
  spec.sprites.push_back(strip);
  tools::GameSprite hero;
  hero.name = "spr_hero";
  hero.kind = 2;
  hero.width = hero.height = 64;
  tools::SkeletonBlock block;
  block.json = skeleton_test::Hero41();
  block.atlas = skeleton_test::AtlasNew();
  block.pages = {{128, 128}};
  hero.vector_block = tools::WriteSkeletonBlock(block);
  // The order of the two sprites fixes their ids: `spr_box` is 0 and `spr_hero` is 1, as the calls
  // below pass them.
  spec.sprites.push_back(hero);

  std::string code = Keep("i", Call("sprite_get_info", {Number(0)}));
  code += PrintValue("box ", Call("variable_struct_get_names", {Var("i")}));
  // Calls nest by placing the inner call's code where the argument is pushed, so
  // `variable_struct_get` runs first and its array is what `array_length` receives.
  code += PrintValue("frames ", Call("array_length", {Call("variable_struct_get", {Var("i"), Text("frames")})}));
  code += Keep("h", Call("sprite_get_info", {Number(1)}));
  code += PrintValue("hero ", Call("variable_struct_get_names", {Var("h")}));
  // Bone 0 is the root, so its parent prints as undefined.
  code += Keep("b", Call("array_get", {Call("variable_struct_get", {Var("h"), Text("bones")}), Number(0)}));
  code += PrintValue("root ", Call("variable_struct_get", {Var("b"), Text("parent")}));
  code += Keep("s", Call("array_get", {Call("variable_struct_get", {Var("h"), Text("slots")}), Number(3)}));
  code += PrintValue("slot ", Call("variable_struct_get_names", {Var("s")}));
  code += PrintValue("attachments ", Call("variable_struct_get", {Var("s"), Text("attachments")}));
  // The call runs while the line is still being put together, so its own message comes out before
  // "spine prefetch -1". The expected text below relies on that order.
  code += PrintValue("spine prefetch ", Call("sprite_prefetch", {Number(1)}));
  code += PrintValue("spine flush ", Call("sprite_flush", {Number(1)}));
  code += PrintValue("hull ", Call("sprite_get_convex_hull", {Number(0)}));
  // Read as x,y pairs, the plain hull is (3,3), (3,0), (0,0), (0,3). With 3 as second argument it
  // has three points, (3,1.5), (0,0), (0,3): the two right-hand corners give way to their
  // midpoint.
  code += PrintValue("hull3 ", Call("sprite_get_convex_hull", {Number(0), Number(3)}));
  code += "call.i game_end, 0\npopz.v\nexit.i\n";
  tools::GameObject o;
  o.name = "o";
  o.events = {Event("create", code)};
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm";
  // The create event, and with it all the printing and the `game_end`, runs only because the room
  // holds an instance.
  room.instances = {tools::GameInstance{"o", 0, 0, {}}};
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  const std::vector<std::string> head = {"width", "height", "xoffset", "yoffset", "transparent", "smooth", "preload",
                                        "type", "bbox_left", "bbox_top", "bbox_right", "bbox_bottom", "name",
                                        "num_subimages", "frame_speed", "frame_type", "use_mask", "rotated_bounds",
                                        "num_masks"};
  // Both kinds share the keys in `head`; "frames" is expected of the bitmap sprite only, the
  // atlas, animation, skin, bone and slot keys of the skeleton only.
  std::vector<std::string> boxKeys = head, heroKeys = head;
  boxKeys.insert(boxKeys.end(), {"frames", "nineslice", "frame_info", "messages"});
  heroKeys.insert(heroKeys.end(), {"num_atlas", "atlas_textures", "premultiplied", "animation_names", "skin_names",
                                   "bones", "slots", "nineslice", "frame_info", "messages"});
  // Whole sorted lists are compared, so an extra key fails the test just as a missing one does.
  EXPECT_EQ(ListedNames(r, "box "), Sorted(boxKeys)) << r.Describe();
  EXPECT_TRUE(r.Has("frames 3\n")) << r.Describe();
  EXPECT_EQ(ListedNames(r, "hero "), Sorted(heroKeys)) << r.Describe();
  EXPECT_TRUE(r.Has("root undefined\n")) << r.Describe();
  EXPECT_EQ(ListedNames(r, "slot "), Sorted({"name", "index", "bone", "attachment", "red", "green", "blue", "alpha",
                                              "blend_mode", "attachments"}))
      << r.Describe();
  // Unlike the key lists, this is matched as printed, so the order of the attachments counts too.
  EXPECT_TRUE(r.Has("attachments [ \"hat\",\"head\" ]\n")) << r.Describe();
  // The builder's skeleton page has no texture: each call names it and still answers -1.
  EXPECT_TRUE(r.Has("sprite_prefetch: spine sprite atlas texture not valid (sprite id 1)\nspine prefetch -1\n"
                    "sprite_flush: spine sprite atlas texture not valid (sprite id 1)\nspine flush -1\n"))
      << r.Describe();
  EXPECT_TRUE(r.Has("hull [ 3,3,3,0,0,0,0,3 ]\n")) << r.Describe();
  EXPECT_TRUE(r.Has("hull3 [ 3,1.50,0,0,0,3 ]\n")) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

}  // namespace
