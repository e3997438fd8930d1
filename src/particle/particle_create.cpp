// Particle creation: one particle from its type, counts at a point, bursts over a region. The
// order of the random draws below is what a seeded game repeats.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "gfx/colour.h"
#include "particle/particle.h"
#include "particle/particle_internal.h"
#include "vm/errors.h"

namespace {

// One random real in [0, 1).
inline double R01() { return Random_Real(1.0); }

// a + r × (b - a), drawing nothing when b - a is not above 0.
inline double Between(double a, double b) { return b - a > 0 ? a + R01() * (b - a) : a; }

uint32_t StartColour(CParticle* p) {
  const uint32_t* c = p->color_params;
  switch (p->color_mode) {
    case 3: {
      const int32_t r = Particle_ToInt(Between(double(c[0]), double(c[1])));
      const int32_t g = Particle_ToInt(Between(double(c[2]), double(c[3])));
      const int32_t b = Particle_ToInt(Between(double(c[4]), double(c[5])));
      return uint32_t(r & 0xFF) | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF) << 16;
    }
    case 4: {
      auto clamp = [](int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
      HsvColour hsv;
      hsv.hue = float(clamp(Particle_ToInt(Between(double(c[0]), double(c[1])))));
      hsv.saturation = float(clamp(Particle_ToInt(Between(double(c[2]), double(c[3])))));
      hsv.value = float(clamp(Particle_ToInt(Between(double(c[4]), double(c[5])))));
      return Colour_HSVToRGB(&hsv);
    }
    case 5: return Colour_Merge(c[0], c[1], float(R01()));
    default: return c[0];
  }
}

void InitParticle(const CParticleSystem* ps, const CParticleType* t, int32_t type, CParticle* p, float x, float y) {
  p->x = p->xprevious = x;
  p->y = p->yprevious = y;
  p->alive = true;
  p->type = type;
  p->speed = float(Between(t->speed_min, t->speed_max));
  p->direction = float(Between(t->dir_min, t->dir_max));
  p->angle = float(Between(t->ang_min, t->ang_max));
  p->age = 0;
  p->lifetime = Particle_ToInt(Between(double(t->life_min), double(t->life_max)));
  p->color_mode = t->color_mode;
  std::memcpy(p->color_params, t->color_params, sizeof p->color_params);
  p->color = StartColour(p);
  p->alpha = t->alpha1;
  const double r = R01();
  p->size_x = float(t->size_xmin + r * (t->size_xmax - t->size_xmin));
  p->size_y = float(t->size_ymin + r * (t->size_ymax - t->size_ymin));
  p->image_start = t->random ? int32_t(Random_Next32() % 10000u) : t->frame;
  p->image_index = float(p->image_start);
  if (ps->global_space) p->direction += std::atan2(ps->matrix.m[4], ps->matrix.m[0]) * 57.295776f;
  p->wiggle_seed = Random_Next32() % 100000u;
}

// A point of the unit square by the distribution and the region's shape.
void DrawPoint(int32_t shape, int32_t distribution, double* fx, double* fy) {
  // Rejection for ellipses and diamonds accepts about 3/4 and 1/2 of the points; the bound only
  // guards against a generator that never gives one.
  for (int tries = 0; tries < 10000; ++tries) {
    *fx = Particle_Distribution(distribution, 0, 1);
    *fy = Particle_Distribution(distribution, 0, 1);
    if (distribution == 2 && shape != 3) {
      if (R01() < 0.5) *fx = R01();
      else *fy = R01();
    }
    if (shape == 1 && (*fx - 0.5) * (*fx - 0.5) + (*fy - 0.5) * (*fy - 0.5) > 0.25) continue;
    if (shape == 2 && std::fabs(*fx - 0.5) + std::fabs(*fy - 0.5) > 0.5) continue;
    break;
  }
  if (shape == 3) *fy = *fx;
}

}  // namespace

void Particle_ReservePool(CParticleEmitter* e, int32_t more) {
  const int64_t want = int64_t(e->particle_count) + more;
  if (int64_t(e->pool_capacity) > want) return;
  // At least count + more + 100, and half as much again as before: a pool grown by many small
  // creations would otherwise be copied whole on every one of them.
  int64_t capacity = want + 100;
  capacity = std::max(capacity, int64_t(e->pool_capacity) + e->pool_capacity / 2);
  if (capacity > 0x7FFFFFFF) capacity = 0x7FFFFFFF;
  auto* block = static_cast<CParticle*>(
      MemoryManager::ReAlloc(e->particles, uint64_t(capacity) * sizeof(CParticle), __FILE__, __LINE__));
  if (block == nullptr) return;
  e->particles = block;
  e->pool_capacity = int32_t(capacity);
}

void Particle_FreePool(CParticleEmitter* e) {
  MemoryManager::Free(e->particles);
  e->particles = nullptr;
  e->pool_capacity = 0;
  e->particle_count = 0;
}

void ParticleEmitter_AddParticles(CParticleSystem* ps, CParticleEmitter* e, int32_t type, int32_t count,
                                  bool useColour, uint32_t colour, float x, float y) {
  if (count > kParticlePoolLimit - e->particle_count) count = kParticlePoolLimit - e->particle_count;
  if (e->pool_capacity <= int64_t(count) + e->particle_count) Particle_ReservePool(e, count < 0 ? 0 : count);
  if (count < 1) return;
  const CParticleType* t = ParticleType_Get(type);
  if (t == nullptr) return;
  if (int64_t(e->pool_capacity) < int64_t(e->particle_count) + count) return;  // the block could not grow
  for (int32_t k = 0; k < count; ++k) {
    CParticle* p = &e->particles[e->particle_count];
    InitParticle(ps, t, type, p, x, y);
    if (useColour) {
      p->color_mode = 0;
      p->color_params[0] = p->color = colour;
    }
    ++e->particle_count;
  }
}

double Particle_Distribution(int32_t distribution, float low, float high) {
  const double span = double(high) - double(low);
  if (!(span > 0)) return low;
  if (distribution == 1 || distribution == 2) {
    double u = 0;
    // Accepts with probability about 0.42 a round; bounded all the same.
    for (int tries = 0; tries < 10000; ++tries) {
      u = (R01() - 0.5) * 6.0;
      const double g = std::exp(-u * u / 2.0);
      if (g > R01()) break;
    }
    if (distribution == 1) return (u + 3.0) / 6.0 * span + low;
    if (u < 0) u += 6.0;
    return u / 6.0 * span + low;
  }
  return R01() * span + low;
}

void ParticleEmitter_Burst(CParticleSystem* ps, CParticleEmitter* e, int32_t shape, int32_t distribution,
                           int32_t type, float x, float y, float w, float h, float number) {
  double n = number;
  if (e->relative) n = double(w) * double(h) * n * 0.00003;
  if (!(n == n)) return;  // NaN
  // Past the pool limit a number means nothing more; clamping keeps the arithmetic finite.
  if (n > kParticlePoolLimit) n = kParticlePoolLimit;
  if (n < -2147483647.0) n = -2147483647.0;
  if (n < 0) {
    const uint32_t v = Random_Next32();
    const int32_t k = Particle_ToInt(std::fabs(n));
    // Between -1 and 0 there is no one-in-k chance to give: the draw is made, no particle.
    if (k == 0 || v % uint32_t(k) != 0) return;
    n = 1;
  }
  int32_t whole = Particle_ToInt(n);
  const double frac = n - whole;
  if (frac > 0 && R01() <= frac) ++whole;
  if (whole <= 0) return;
  // A type that does not exist makes nothing: no points are drawn for it.
  if (ParticleType_Get(type) == nullptr) return;
  if (whole > kParticlePoolLimit - e->particle_count) whole = kParticlePoolLimit - e->particle_count;
  if (e->pool_capacity <= int64_t(e->particle_count) + whole) Particle_ReservePool(e, whole);
  if (int64_t(e->pool_capacity) < int64_t(e->particle_count) + whole) return;
  float cx = x, cy = y, wx = w, wy = 0, hx = 0, hy = h;
  if (ps->global_space) {
    const float* m = ps->matrix.m;
    const float px = ps->x + x, py = ps->y + y;
    cx = px * m[0] + py * m[4] + m[12];
    cy = px * m[1] + py * m[5] + m[13];
    wx = m[0] * w, wy = m[1] * w;
    hx = m[4] * h, hy = m[5] * h;
  }
  for (int32_t k = 0; k < whole; ++k) {
    double fx, fy;
    DrawPoint(shape, distribution, &fx, &fy);
    ParticleEmitter_AddParticles(ps, e, type, 1, false, 0, float(cx + fx * wx + fy * hx), float(cy + fx * wy + fy * hy));
  }
}

namespace {

void CreateAt(const char* who, int32_t system, int32_t type, int32_t count, float x, float y, bool useColour,
              uint32_t colour) {
  CParticleSystem* ps = ParticleSystem_Get(system);
  if (ps == nullptr) {
    DebugOutputConsole()->Output("%s :: particle system does not exist!\n", who);
    return;
  }
  if (ParticleType_Get(type) == nullptr) {
    DebugOutputConsole()->Output("%s :: particle type does not exist!\n", who);
    return;
  }
  CParticleEmitter* target = nullptr;
  for (CParticleEmitter* e : ps->emitters)
    if (e->enabled && e->exists) {
      target = e;
      break;
    }
  if (target == nullptr) {
    const int32_t index = ParticleEmitter_Create(system);
    if (index < 0) return;
    target = ps->emitters[size_t(index)];
  }
  ParticleEmitter_AddParticles(ps, target, type, count, useColour, colour, x, y);
}

}  // namespace

void ParticleSystem_CreateParticles(int32_t system, int32_t type, int32_t count, float x, float y) {
  CreateAt("part_particles_create", system, type, count, x, y, false, 0);
}

void ParticleSystem_CreateParticlesColour(int32_t system, int32_t type, int32_t count, float x, float y,
                                          uint32_t colour) {
  CreateAt("part_particles_create", system, type, count, x, y, true, colour);
}
