// Helpers shared by the particle files.
#pragma once

#include <cstdint>

struct CParticleEmitter;

// Most particles one emitter holds (a pool of about 100 MB): larger bursts and spawns are cut to
// it, so that a huge or runaway number fails neither the allocator nor the frame.
inline constexpr int32_t kParticlePoolLimit = 1 << 20;

// A double truncated to int32 without undefined conversions: NaN gives 0, out-of-range values
// the nearest end.
inline int32_t Particle_ToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return int32_t(v);
}
// Makes room for `more` particles past the count (the pool grows to count + more + 100, and by
// half at least).
void Particle_ReservePool(CParticleEmitter* e, int32_t more);
// Frees the pool's block (live and kept records).
void Particle_FreePool(CParticleEmitter* e);
// Forgets the data file's shape images (the file they point into is going).
void ParticleShapes_ForgetImages();
