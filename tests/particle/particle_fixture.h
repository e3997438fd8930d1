// Fixture of the particle tests: the room-draw fixture (a current room, an offscreen device with
// batches captured) with the particle tables emptied around every test and the layer hooks in.
#pragma once

#include <string>
#include <vector>

#include "core/log_console.h"
#include "core/random.h"
#include "particle/particle.h"
#include "room/room_draw_fixture.h"

namespace particle_test {

class Console : public DebugSink {
 public:
  void Output(const char* format, ...) override {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text += buf;
  }
  std::string text;
};

class ParticleTest : public room_draw_test::RoomDrawTest {
 protected:
  Console console;
  void SetUp() override {
    RoomDrawTest::SetUp();
    Particle_DeleteAllTypesAndSystems();
    ParticleEmitter_LiveCount() = 0;
    Particle_InstallRoomHooks();
    LogConsole_SetMirrorSink(&console);
    Random_SetSeed(7);
  }
  void TearDown() override {
    LogConsole_SetMirrorSink(nullptr);
    Particle_DeleteAllTypesAndSystems();
    ParticleAssets_Free();
    ParticleShapes_ReleaseTextures();
    EmbeddedImages_Clear();
    ParticleShapes_Init();
    Layer_ParticleHooks() = LayerParticleHooks{};
    RoomDrawTest::TearDown();
  }
  // A system on the room's depth-0 layer with one enabled emitter.
  int32_t System(int32_t* emitter = nullptr) {
    const int32_t ps = ParticleSystem_Create(-1, true);
    const int32_t em = ParticleEmitter_Create(ps);
    if (emitter) *emitter = em;
    return ps;
  }
  static CParticleEmitter* Em(int32_t ps, int32_t em) { return ParticleSystem_Get(ps)->emitters[size_t(em)]; }
  static CParticle& P(int32_t ps, int32_t em, int32_t i) { return Em(ps, em)->particles[i]; }
  static int32_t Count(int32_t ps, int32_t em) { return Em(ps, em)->particle_count; }
  // Generator steps taken by f.
  template <typename F>
  static int Draws(F f) {
    Random_SetSeed(11);
    f();
    const RandomState after = Random_State();
    Random_SetSeed(11);
    for (int n = 0; n < 10000; ++n) {
      const RandomState now = Random_State();
      if (now.index == after.index && std::memcmp(now.state, after.state, sizeof now.state) == 0) return n;
      Random_Next32();
    }
    return -1;
  }
};

}  // namespace particle_test
