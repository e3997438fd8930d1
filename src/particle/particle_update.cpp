// The per-step update of a particle system: ageing, deaths and spawns; motion; appearance; then
// the emitters' streams and delayed bursts.
#include <cmath>

#include "core/random.h"
#include "core/timing.h"
#include "gfx/colour.h"
#include "particle/particle.h"
#include "particle/particle_internal.h"
#include "sprite/sprite.h"
#include "vm/errors.h"

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// How many particles a spawn number gives: n > 0 all of them, n < 0 one with a chance of 1 in |n|
// (one draw), 0 none (no draw).
int32_t SpawnCount(int32_t n) {
  if (n > 0) return n;
  if (n == 0) return 0;
  const double r = Random_Real(1.0);
  return Particle_ToInt(r * std::fabs(double(n))) == 0 ? 1 : 0;
}

// 0 -> 2 -> 0 over the period: a value above 2 folds back.
inline float Fold(float v) { return v > 2.0f ? 4.0f - v : v; }

void AgeAndSpawn(CParticleSystem* ps, CParticleEmitter* e) {
  // Particles born in this pass are aged in it but do not spawn in it: two types that spawn each
  // other (or a type whose dying particles make more of it) cannot grow the pass without end.
  const int32_t born = e->particle_count;
  bool ownTypeSpawn = false;
  for (int32_t i = 0; i < e->particle_count; ++i) {
    CParticle* p = &e->particles[i];
    const CParticleType* t = ParticleType_Get(p->type);
    if (p->age < 0x7FFFFFFF) ++p->age;
    const float x = p->x, y = p->y;
    const int32_t type = p->type;
    if (p->lifetime <= p->age) {
      p->alive = false;
      if (t != nullptr && i < born) {
        const int32_t n = SpawnCount(t->death_number);
        if (n > 0) ParticleEmitter_AddParticles(ps, e, t->death_type, n, false, 0, x, y);
      }
      continue;
    }
    if (t == nullptr || i >= born) continue;
    const int32_t n = SpawnCount(t->step_number);
    if (n <= 0) continue;
    if (t->step_type == type) ownTypeSpawn = true;
    else ParticleEmitter_AddParticles(ps, e, t->step_type, n, false, 0, x, y);
  }
  CParticle* parts = e->particles;
  int32_t w = 0;
  for (int32_t r = 0; r < e->particle_count; ++r) {
    if (!parts[r].alive) continue;
    if (w != r) parts[w] = parts[r];
    ++w;
  }
  e->particle_count = w;
  // Raised once the pool is whole again: the error may not return.
  if (ownTypeSpawn) vm::RuntimeError("Error: a particle cannot spawn another of the same type");
}

void Move(CParticleEmitter* e) {
  for (int32_t i = 0; i < e->particle_count; ++i) {
    CParticle* p = &e->particles[i];
    const CParticleType* t = ParticleType_Get(p->type);
    if (t == nullptr) continue;
    p->xprevious = p->x;
    p->yprevious = p->y;
    p->speed += t->speed_incr;
    if (p->speed < 0) p->speed = 0;
    p->direction += t->dir_incr;
    p->angle += t->ang_incr;
    if (t->grav_amount != 0) {
      const double d = double(p->direction) * kDegToRad, g = double(t->grav_dir) * kDegToRad;
      const double vx = std::cos(d) * p->speed + std::cos(g) * t->grav_amount;
      const double vy = -std::sin(d) * p->speed - std::sin(g) * t->grav_amount;
      p->direction = Particle_VectorDirection(float(vx), float(vy), p->direction);
      p->speed = float(std::sqrt(vx * vx + vy * vy));
    }
    float speed = p->speed, direction = p->direction;
    if (t->speed_wiggle != 0 || t->dir_wiggle != 0) {
      const int64_t s = p->wiggle_seed, age = p->age;
      const float wd = Fold(float((3 * s + age) % 24) / 6.0f);
      const float ws = Fold(float((age + 4 * s) % 20) / 5.0f);
      speed += (ws - 1.0f) * t->speed_wiggle;
      direction += (wd - 1.0f) * t->dir_wiggle;
    }
    if (speed != 0) {
      const double d = double(direction) * kDegToRad;
      p->x += float(std::cos(d) * speed);
      p->y -= float(std::sin(d) * speed);
    }
  }
}

double GameFramesPerSecond() {
  const double fps = Timing_GetFixedFrameRate();
  if (fps > 0) return fps;
  return Timing_GetFps() > 0 ? Timing_GetFps() : 30.0;
}

void Appearance(CParticleEmitter* e) {
  for (int32_t i = 0; i < e->particle_count; ++i) {
    CParticle* p = &e->particles[i];
    const CParticleType* t = ParticleType_Get(p->type);
    if (t == nullptr) continue;
    p->size_x += t->size_xincr;
    if (p->size_x < 0) p->size_x = 0;
    p->size_y += t->size_yincr;
    if (p->size_y < 0) p->size_y = 0;
    const uint32_t* c = p->color_params;
    const bool lived = p->lifetime >= 1;
    const float life = float(p->age) / float(lived ? p->lifetime : 1);
    switch (p->color_mode) {
      case 0: p->color = c[0]; break;
      case 1: p->color = Colour_Merge(c[0], c[1], lived ? std::fmin(1.0f, life) : 1.0f); break;
      case 2: {
        const float u = lived ? std::fmin(2.0f, 2.0f * life) : 2.0f;
        p->color = u < 1.0f ? Colour_Merge(c[0], c[1], u) : Colour_Merge(c[1], c[2], u - 1.0f);
        break;
      }
      default: break;  // modes 3-5 keep their start colour
    }
    const float u = lived ? 2.0f * life : 1.0f;
    p->alpha = u >= 1.0f ? t->alpha2 * (2.0f - u) + t->alpha3 * (u - 1.0f) : t->alpha1 * (1.0f - u) + t->alpha2 * u;
    if (t->sprite < 0) continue;
    const CSprite* spr = Sprite_Data(t->sprite);
    if (spr == nullptr || spr->frameCount < 1) continue;
    if (!t->animate) {
      p->image_index = float(p->image_start);
    } else if (!t->stretch) {
      const double rate = spr->kind == 2 ? GameFramesPerSecond() : 1.0;
      if (rate > 0) p->image_index += float(1.0 / rate);
    } else if (lived) {
      p->image_index = float(p->image_start) + float(p->age) * float(spr->frameCount) / float(p->lifetime);
    }
  }
}

float StepOf(int32_t unit) {
  if (unit == 1) return 1.0f;
  return float(double(Timing_GetLastFrameDelta()) * 0.000001);
}

void Emit(CParticleSystem* ps, CParticleEmitter* e) {
  auto burst = [&] {
    if (e->exists && e->enabled)
      ParticleEmitter_Burst(ps, e, e->shape, e->distribution, e->parttype, e->xmin, e->ymin, e->xmax - e->xmin,
                            e->ymax - e->ymin, e->number);
  };
  if (e->delay_left > 0) {
    e->delay_left -= StepOf(e->delay_unit);
    if (e->delay_left <= 0) burst();
    return;
  }
  if (e->mode != 1) {
    e->interval_left -= StepOf(e->interval_unit);
    if (e->interval_left <= 0) {
      burst();
      ParticleEmitter_RollInterval(e);
    }
  }
  if (e->particle_count == 0) e->draining = false;
}

}  // namespace

float Particle_VectorDirection(float vx, float vy, float fallback) {
  double direction;
  if (vx == 0) {
    // No motion at all leaves the direction undefined: keep the old one.
    if (vy == 0) return fallback;
    direction = vy > 0 ? 270.0 : 90.0;
  } else {
    const double a = std::atan2(double(vy), double(vx)) / kDegToRad;
    direction = a > 0 ? 360.0 - a : -a;
  }
  direction -= std::floor(direction / 360.0) * 360.0;
  return float(direction);
}

void Particle_DirectionVector(float direction, float length, float* vx, float* vy) {
  const double d = double(direction) * kDegToRad;
  *vx = float(std::cos(d) * length);
  *vy = float(-std::sin(d) * length);
}

void ParticleSystem_Update(int32_t index) {
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  for (size_t i = 0; i < ps->emitters.size(); ++i) {
    CParticleEmitter* e = ps->emitters[i];
    if (!e->enabled || !(e->exists || e->draining)) continue;
    AgeAndSpawn(ps, e);
    Move(e);
    Appearance(e);
    Emit(ps, e);
  }
}

void ParticleSystem_UpdateAll() {
  // The length is read again after every system: an update may not add any, but stays safe.
  for (size_t i = 0; i < ParticleSystems().size(); ++i) {
    CParticleSystem* ps = ParticleSystems()[i];
    if (ps != nullptr && ps->automatic_update) ParticleSystem_Update(int32_t(i));
  }
}
