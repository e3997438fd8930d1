// The motion phase over 50k instances with friction and gravity, against the same maths over a
// plain struct array (target: at most 3x).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "frame_bench_world.h"
#include "runner/frame_internal.h"

namespace {

// Runs the engine's motion step and a hand-written loop over equal numbers of bodies with the same
// speed, direction, friction and gravity values. The setup is untimed, and each pass carries on
// from the state the last one left. In the plain loop friction changes the speed first, then
// gravity changes the components, and direction and speed are derived from them again before the
// position moves.
void BM_UpdateMotion(benchmark::State& state) {
  FrameBenchWorld world(1, 50000, {});
  for (CInstance* i : world.instances) {
    i->speed = 1e6f;
    i->direction = 30;
    i->ComputeHVSpeed();
    i->friction = 0.001f;
    i->gravity = 0.0001f;
  }
  for (auto _ : state) Run_UpdateMotion(false);
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_UpdateMotion);

struct Body {
  float x, y, hspeed, vspeed, speed, direction, friction, gravity, gravityDirection;
};

void BM_PlainMotion(benchmark::State& state) {
  std::vector<Body> bodies(50000);
  for (size_t k = 0; k < bodies.size(); ++k) {
    const float a = 30 * 3.1415927f / 180;
    bodies[k] = {float(k % 640), 0, std::cos(a) * 1e6f, -std::sin(a) * 1e6f, 1e6f, 30, 0.001f, 0.0001f, 270};
  }
  for (auto _ : state) {
    for (Body& b : bodies) {
      const float next = b.speed > 0 ? b.speed - b.friction : b.speed + b.friction;
      // The sine and cosine are needed only if friction changed the speed. Near 1e6 floats lie
      // 0.0625 apart, so taking off 0.001 rounds back to the same value.
      if (next != b.speed) {
        b.speed = next;
        const float a = b.direction * 3.1415927f / 180;
        b.hspeed = std::cos(a) * b.speed;
        b.vspeed = -std::sin(a) * b.speed;
      }
      const float g = b.gravityDirection * 3.1415927f / 180;
      b.hspeed += std::cos(g) * b.gravity;
      b.vspeed -= std::sin(g) * b.gravity;
      const float d = std::atan2(b.vspeed, b.hspeed) * 180 / 3.1415927f;
      // Vertical speed grows downwards but angles grow upwards: d = -30 gives 30, d = 90 gives
      // 270.
      b.direction = d > 0 ? 360 - d : -d;
      b.speed = std::sqrt(b.hspeed * b.hspeed + b.vspeed * b.vspeed);
      b.x += b.hspeed;
      b.y += b.vspeed;
    }
    benchmark::DoNotOptimize(bodies.data());
  }
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_PlainMotion);

}  // namespace

BENCHMARK_MAIN();
