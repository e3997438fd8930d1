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

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

tools::GameSpec ParticleGame() {
  tools::GameSpec spec;
  spec.window_width = spec.window_height = 128;
  tools::ParticleEmitterSpec e;
  e.name = "disks";
  e.mode = 0;
  e.number = 1;
  e.interval_min = e.interval_max = 0;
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
  o.events = {e2e::Event("draw_gui_end", save)};
  spec.objects = {o};

  tools::GameRoom room;
  room.name = "rm_particles";
  room.width = room.height = 128;
  room.background_colour = 0xFF000000u;
  room.instances = {tools::GameInstance{"obj_shot", 0, 0, {}}};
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
  std::vector<uint8_t> first[2];
  for (int run = 0; run < 2; ++run) {
    e2e::Sandbox box;
    const e2e::RunResult r = box.Run(box.Build(ParticleGame()));
    ASSERT_TRUE(e2e::ExitedWith(r, 0));
    EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
    for (const char* name : {"f1.png", "f30.png"}) {
      const std::string path = r.SavedFile(name);
      ASSERT_FALSE(path.empty()) << name << "\n" << r.Describe();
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
      int lit = 0;
      for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
          if ((shot.At(x, y) & 0xFFFFFF) == 0) continue;
          ++lit;
          // The region is 52..76 x 56..72; a disk reaches 32 px from its particle at most.
          EXPECT_TRUE(x >= 52 - 32 && x <= 76 + 32 && y >= 56 - 32 && y <= 72 + 32) << name << " " << x << "," << y;
        }
      EXPECT_GT(lit, 0) << name;
    }
  }
}

}  // namespace
