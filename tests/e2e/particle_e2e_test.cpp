// A room's particle-system element through the real runner: a PSEM stream emitter of disks, a
// PSYS listing it, the element on the room's "Effects" layer, and a seeded generator. The frames
// saved at 1 and 30 repeat byte for byte over two runs, and every lit pixel lies near the region.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

const std::string kGameEnd = "call.i game_end, 0\npopz.v\n";

// Reads the raw bytes, with no whitespace skipped or line ends changed. A file that can't be
// opened gives an empty vector, so the caller checks the path first.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The parts refer to each other by index: the room element's asset 0 is the first particle system,
// whose emitter list {0} names the first emitter. Adding another emitter or system in front means
// changing these numbers.
tools::GameSpec ParticleGame() {
  tools::GameSpec spec;
  spec.window_width = spec.window_height = 128;
  tools::ParticleEmitterSpec e;
  e.name = "disks";
  e.mode = 0;
  e.number = 1;
  e.interval_min = e.interval_max = 0;
  // The region is 64 ± 12 across and 64 ± 8 down, which gives the 52..76 by 56..72 that the test
  // checks against.
  e.centre_x = 64, e.centre_y = 64, e.width = 24, e.height = 16;
  e.shape = 1;  // disk
  e.size_xmin = e.size_ymin = 0.1f;
  e.size_xmax = e.size_ymax = 0.3f;
  e.colour[0] = e.colour[1] = e.colour[2] = 0xFF40C0FFu;
  spec.particle_emitters = {e};
  tools::ParticleSystemSpec s;
  s.name = "ps_disks";
  s.emitters = {0};
  spec.particle_systems = {s};

  // Draw GUI End counts the frames and saves frames 1 and 30.
  const std::string save =
      "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n"
      "push.v global.f\npush.d 1\nconv.d.v\nset.eq.v.v\nbf thirty\n"
      "push.s \"f1.png\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\nexit.i\n"
      "thirty:\npush.v global.f\npush.d 30\nconv.d.v\nset.eq.v.v\nbf done\n"
      "push.s \"f30.png\"\nconv.s.v\ncall.i screen_save, 1\npopz.v\n" + kGameEnd + "done:\nexit.i\n";
  tools::GameObject o;
  o.name = "obj_shot";
  // At count 1 the code saves and leaves through exit.i; at 30 it saves and ends the game; other
  // frames jump to done. The event comes after the room has been drawn, so the particles are in
  // the picture.
  o.events = {e2e::Event("draw_gui_end", save)};
  spec.objects = {o};

  tools::GameRoom room;
  room.name = "rm_particles";
  room.width = room.height = 128;
  // Black, so that a pixel with any colour at all can be counted as lit by a particle.
  room.background_colour = 0xFF000000u;
  room.instances = {tools::GameInstance{"obj_shot", 0, 0, {}}};
  // Sets the frame counter before the first Draw GUI End reads it, and fixes the seed so both runs
  // draw the same random numbers.
  room.creation = e2e::Asm("push.d 0\nconv.d.v\npop.v.v global.f\npush.d 7\nconv.d.v\ncall.i random_set_seed, 1\npopz.v\n"
                           "exit.i\n");
  tools::RoomLayerSpec effects;
  effects.name = "Effects";
  effects.type = 3;
  effects.depth = -100;
  tools::RoomParticleSpec element;
  element.name = "ps";
  element.asset = 0;
  effects.particles = {element};
  room.layers = {effects};
  spec.rooms = {room};
  return spec;
}

TEST(EndToEndParticles, SeededRoomParticlesRepeatAndStayNearTheirRegion) {
  // Slot 0 keeps frame 30 and slot 1 frame 1, both filled by the first run and compared in the
  // second.
  std::vector<uint8_t> first[2];
  for (int run = 0; run < 2; ++run) {
    e2e::Sandbox box;
    const e2e::RunResult r = box.Run(box.Build(ParticleGame()));
    ASSERT_TRUE(e2e::ExitedWith(r, 0));
    EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
    for (const char* name : {"f1.png", "f30.png"}) {
      const std::string path = r.SavedFile(name);
      ASSERT_FALSE(path.empty()) << name << "\n" << r.Describe();
      // The PNG files are compared as bytes, which is stricter than comparing pixels: the
      // encoder's output has to repeat too.
      const std::vector<uint8_t> bytes = ReadAll(path);
      if (std::string(name) == "f30.png") {
        if (run == 0) first[0] = bytes;
        else EXPECT_EQ(bytes, first[0]) << "frame 30 differs between runs";
      } else {
        if (run == 0) first[1] = bytes;
        else EXPECT_EQ(bytes, first[1]) << "frame 1 differs between runs";
      }
      test_support::Image shot;
      ASSERT_TRUE(e2e::ReadPng(path, &shot));
      // Counts lit pixels because an all-black picture would pass the region check below without
      // testing anything.
      int lit = 0;
      for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
          // The mask drops the alpha byte, so the opaque black background reads as 0 and is
          // skipped.
          if ((shot.At(x, y) & 0xFFFFFF) == 0) continue;
          ++lit;
          // The region is 52..76 x 56..72; a disk reaches 32 px from its particle at most.
          EXPECT_TRUE(x >= 52 - 32 && x <= 76 + 32 && y >= 56 - 32 && y <= 72 + 32) << name << " " << x << "," << y;
        }
      EXPECT_GT(lit, 0) << name;
    }
  }
}

// Code that calls a built-in: the arguments (each code pushing one value) go on in reverse.
std::string CallCode(const std::string& name, const std::vector<std::string>& args) {
  // The first argument must end on top of the stack, hence the reverse walk.
  // CallCode("part_type_life", {G("pt"), N(1), N(1)}) pushes 1, 1 and pt, then adds "call.i
  // part_type_life, 3".
  std::string code;
  for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string N(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }
std::string G(const std::string& name) { return "push.v global." + name + "\n"; }
// The value's code must leave exactly one value, which the pop takes into the global; nothing
// stays on the stack.
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
// For calls made only for their effect: popz.v throws the result away.
std::string Do(const std::string& call) { return call + "popz.v\n"; }
// show_debug_message(label + string(value)).
std::string Print(const std::string& label, const std::string& value) {
  // The value may be several instructions as long as one value is left. The "same layer" line
  // passes two calls, a comparison and conv.b.v, which turns the comparison's boolean into a value
  // that string can take.
  return "push.s \"" + label + "\"\nconv.s.v\n" + value + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

// The particle built-ins through the runner: particles dying a frame after a one-step life, two
// script systems on the depth-0 layer living through room_goto while a layer system does not, a
// depth change that lands after the event, and part_system_drawit in a Draw event.
TEST(EndToEndParticles, BuiltinsAcrossFramesAndRooms) {
  tools::GameSpec spec;
  spec.window_width = spec.window_height = 128;
  // The count is taken in the event that makes the particles, before a step can age them, so it is
  // 10. layer0 is kept as the yardstick for ps2: after part_system_depth the layer still equals it
  // within this event, and no longer does at the later check. pl is put on that same layer by
  // part_system_create_layer, to be compared with ps and ps2 after the room change.
  const std::string create =
      Set("pass", N(0)) + Set("ps", CallCode("part_system_create", {})) +
      Set("ps2", CallCode("part_system_create", {})) +
      Set("pt", CallCode("part_type_create", {})) +
      Do(CallCode("part_type_life", {G("pt"), N(1), N(1)})) +
      Do(CallCode("part_particles_create", {G("ps"), N(10), N(10), G("pt"), N(10)})) +
      Print("count ", CallCode("part_particles_count", {G("ps")})) +
      Print("same layer ", CallCode("part_system_get_layer", {G("ps")}) + CallCode("part_system_get_layer", {G("ps2")}) +
                               "set.eq.v.v\nconv.b.v\n") +
      Set("layer0", CallCode("part_system_get_layer", {G("ps")})) +
      Set("pl", CallCode("part_system_create_layer", {G("layer0")})) +
      Do(CallCode("part_system_depth", {G("ps2"), N(100)})) +
      Print("depth during ", CallCode("part_system_get_layer", {G("ps2")}) + G("layer0") + "set.eq.v.v\nconv.b.v\n") +
      // A white disk for part_system_drawit, its system not drawn automatically.
      Set("ps3", CallCode("part_system_create", {})) +
      Do(CallCode("part_system_automatic_draw", {G("ps3"), N(0)})) +
      Set("disk", CallCode("part_type_create", {})) +
      Do(CallCode("part_type_shape", {G("disk"), N(1)})) +
      Do(CallCode("part_type_life", {G("disk"), N(1000), N(1000)})) +
      Do(CallCode("part_particles_create", {G("ps3"), N(64), N(64), G("disk"), N(1)})) + "exit.i\n";
  // The counter goes up first, so the first frame is pass 1 and the checks run at the start of
  // pass 2. By then a whole frame has passed: the one-step particles are gone and the depth change
  // has landed. room_goto comes last, once the old room has been examined.
  const std::string step =
      Set("pass", G("pass") + N(1) + "add.v.v\n") +
      "push.v global.pass\npush.d 2\nconv.d.v\nset.eq.v.v\nbf notwo\n" +
      Print("after ", CallCode("part_particles_count", {G("ps")})) +
      Print("depth after ", CallCode("part_system_get_layer", {G("ps2")}) + G("layer0") + "set.eq.v.v\nconv.b.v\n") +
      Do(CallCode("room_goto", {"push.d @rm_two\nconv.d.v\n"})) + "notwo:\nexit.i\n";
  // Draws ps3 in pass 1 only. With automatic drawing off, this call is what puts the disk on the
  // screen.
  const std::string draw =
      "push.v global.pass\npush.d 1\nconv.d.v\nset.eq.v.v\nbf nodraw\n" + Do(CallCode("part_system_drawit", {G("ps3")})) +
      "nodraw:\nexit.i\n";
  // Saves in the same pass as the Draw event above, while the disk is still in the frame and
  // before pass 2 leaves the room.
  const std::string gui =
      "push.v global.pass\npush.d 1\nconv.d.v\nset.eq.v.v\nbf nogui\n" +
      Do(CallCode("screen_save", {"push.s \"drawit.png\"\nconv.s.v\n"})) + "nogui:\nexit.i\n";
  tools::GameObject main;
  main.name = "obj_main";
  main.events = {e2e::Event("create", create), e2e::Event("step_begin", step), e2e::Event("draw", draw),
                 e2e::Event("draw_gui_end", gui)};
  // obj_check stands only in rm_two, so its create event runs after the room change and shows
  // which systems outlived rm_one. It then ends the game.
  const std::string second =
      Print("ps lives ", CallCode("part_system_exists", {G("ps")})) +
      Print("ps2 lives ", CallCode("part_system_exists", {G("ps2")})) +
      Print("layer system lives ", CallCode("part_system_exists", {G("pl")})) + Do(CallCode("game_end", {})) + "exit.i\n";
  tools::GameObject check;
  check.name = "obj_check";
  check.events = {e2e::Event("create", second)};
  spec.objects = {main, check};
  tools::GameRoom one;
  one.name = "rm_one";
  one.width = one.height = 128;
  one.background_colour = 0xFF000000u;
  one.instances = {tools::GameInstance{"obj_main", 0, 0, {}}};
  tools::GameRoom two;
  two.name = "rm_two";
  two.instances = {tools::GameInstance{"obj_check", 0, 0, {}}};
  spec.rooms = {one, two};

  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, 60);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
  const std::vector<std::string> expected = {"count 10", "same layer 1", "depth during 1", "after 0", "depth after 0",
                                             "ps lives 1", "ps2 lives 1", "layer system lives 0"};
  for (std::string line : expected) {
    // Comparisons print as booleans.
    std::string spelled = line;
    // A line about depth may print its last digit as a word: "depth during 1" becomes "depth
    // during true" and "depth after 0" becomes "depth after false". The same-layer line has no
    // "depth" in it and gets its own case below. Either spelling passes.
    if (line.ends_with(" 1") && line.find("depth") != std::string::npos) spelled = line.substr(0, line.size() - 1) + "true";
    if (line.ends_with(" 0") && line.find("depth") != std::string::npos) spelled = line.substr(0, line.size() - 1) + "false";
    if (line == "same layer 1") spelled = "same layer true";
    EXPECT_TRUE(r.Has(line + "\n") || r.Has(spelled + "\n")) << line << "\n" << r.Describe();
  }
  const std::string path = r.SavedFile("drawit.png");
  ASSERT_FALSE(path.empty()) << r.Describe();
  test_support::Image shot;
  ASSERT_TRUE(e2e::ReadPng(path, &shot));
  // The particle was made at (64, 64), so the disk's middle must be lit, while the far corner
  // keeps the black background.
  EXPECT_NE(shot.At(64, 64) & 0xFFFFFF, 0u) << "the disk drawn by part_system_drawit";
  EXPECT_EQ(shot.At(2, 2) & 0xFFFFFF, 0u);
}

}  // namespace
