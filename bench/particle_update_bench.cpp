// ParticleSystem_Update over long-lived particles (they never die while timed), with and without
// gravity and wiggles, against a baseline in the same binary: the three passes (age, move,
// appearance) as plain loops over a std::vector<CParticle>, with the same arithmetic and no type
// lookups, spawns or emission. Target: the engine within 2x of the baseline.
//
// A third benchmark measures memory: 1,000 particles born and 1,000 lost every frame for 10,000
// frames; the pool's capacity after the run is reported (it must stay flat).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/random.h"
#include "gfx/colour.h"
#include "particle/particle.h"

namespace {

// Arguments: particle count, 1 for gravity and wiggles.
int32_t MakeSystem(int32_t count, bool extras) {
  Particle_DeleteAllTypesAndSystems();
  Random_SetSeed(1);
  const int32_t t = ParticleType_Create();
  CParticleType* ty = ParticleType_Get(t);
  ty->life_min = ty->life_max = 2000000000;
  ty->speed_min = 0.5f, ty->speed_max = 1.5f;
  ty->dir_min = 0, ty->dir_max = 360;
  ty->color_mode = 1;
  ty->color_params[1] = 0x0000FF;
  if (extras) {
    ty->grav_amount = 0.1f;
    ty->speed_wiggle = 0.5f;
    ty->dir_wiggle = 10;
  }
  const int32_t ps = ParticleSystem_Create(-1, true);
  ParticleSystem_CreateParticles(ps, t, count, 100, 100);
  return ps;
}

void BM_ParticleSystemUpdate(benchmark::State& state) {
  const int32_t ps = MakeSystem(int32_t(state.range(0)), state.range(1) != 0);
  for (auto _ : state) ParticleSystem_Update(ps);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  Particle_DeleteAllTypesAndSystems();
}
BENCHMARK(BM_ParticleSystemUpdate)->Args({10000, 0})->Args({10000, 1})->Args({100000, 0})->Args({100000, 1})
    ->Unit(benchmark::kMicrosecond);

inline float Fold(float v) { return v > 2.0f ? 4.0f - v : v; }

// The same passes, written plainly over one vector with one type known up front.
void PlainPasses(std::vector<CParticle>& parts, const CParticleType& t) {
  for (CParticle& p : parts) {
    ++p.age;
    if (p.lifetime <= p.age) p.alive = false;
  }
  size_t w = 0;
  for (size_t r = 0; r < parts.size(); ++r)
    if (parts[r].alive) parts[w++] = parts[r];
  parts.resize(w);
  constexpr double k = 3.14159265358979323846 / 180.0;
  for (CParticle& p : parts) {
    p.xprevious = p.x, p.yprevious = p.y;
    p.speed += t.speed_incr;
    if (p.speed < 0) p.speed = 0;
    p.direction += t.dir_incr;
    p.angle += t.ang_incr;
    if (t.grav_amount != 0) {
      const double d = p.direction * k, g = t.grav_dir * k;
      const double vx = std::cos(d) * p.speed + std::cos(g) * t.grav_amount;
      const double vy = -std::sin(d) * p.speed - std::sin(g) * t.grav_amount;
      double dir = vx == 0 ? (vy > 0 ? 270.0 : 90.0) : std::atan2(vy, vx) / k;
      if (vx != 0) dir = dir > 0 ? 360 - dir : -dir;
      dir -= std::floor(dir / 360.0) * 360.0;
      p.direction = float(dir);
      p.speed = float(std::sqrt(vx * vx + vy * vy));
    }
    float speed = p.speed, direction = p.direction;
    if (t.speed_wiggle != 0 || t.dir_wiggle != 0) {
      const int64_t s = p.wiggle_seed, age = p.age;
      speed += (Fold(float((age + 4 * s) % 20) / 5.0f) - 1.0f) * t.speed_wiggle;
      direction += (Fold(float((3 * s + age) % 24) / 6.0f) - 1.0f) * t.dir_wiggle;
    }
    if (speed != 0) {
      const double d = direction * k;
      p.x += float(std::cos(d) * speed);
      p.y -= float(std::sin(d) * speed);
    }
  }
  for (CParticle& p : parts) {
    p.size_x += t.size_xincr;
    if (p.size_x < 0) p.size_x = 0;
    p.size_y += t.size_yincr;
    if (p.size_y < 0) p.size_y = 0;
    const float life = float(p.age) / float(p.lifetime);
    p.color = Colour_Merge(p.color_params[0], p.color_params[1], std::fmin(1.0f, life));
    const float u = 2.0f * life;
    p.alpha = u >= 1.0f ? t.alpha2 * (2.0f - u) + t.alpha3 * (u - 1.0f) : t.alpha1 * (1.0f - u) + t.alpha2 * u;
  }
}

void BM_PlainLoops(benchmark::State& state) {
  const int32_t ps = MakeSystem(int32_t(state.range(0)), state.range(1) != 0);
  const CParticleEmitter* e = ParticleSystem_Get(ps)->emitters[0];
  std::vector<CParticle> parts(e->particles, e->particles + e->particle_count);
  const CParticleType t = *ParticleType_Get(0);
  for (auto _ : state) {
    PlainPasses(parts, t);
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  Particle_DeleteAllTypesAndSystems();
}
BENCHMARK(BM_PlainLoops)->Args({10000, 0})->Args({10000, 1})->Args({100000, 0})->Args({100000, 1})
    ->Unit(benchmark::kMicrosecond);

// 1,000 born and 1,000 lost a frame for 10,000 frames.
void BM_BornAndLost(benchmark::State& state) {
  int64_t capacity = 0;
  for (auto _ : state) {
    Particle_DeleteAllTypesAndSystems();
    const int32_t t = ParticleType_Create();
    ParticleType_Get(t)->life_min = ParticleType_Get(t)->life_max = 1;
    const int32_t ps = ParticleSystem_Create(-1, true);
    for (int frame = 0; frame < 10000; ++frame) {
      ParticleSystem_CreateParticles(ps, t, 1000, 10, 10);
      ParticleSystem_Update(ps);
    }
    capacity = ParticleSystem_Get(ps)->emitters[0]->pool_capacity;
  }
  state.counters["pool_capacity"] = double(capacity);
  Particle_DeleteAllTypesAndSystems();
}
BENCHMARK(BM_BornAndLost)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
