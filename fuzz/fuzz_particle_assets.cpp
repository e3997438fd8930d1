// The particle-asset readers: the input is a small data-file image whose first 16 bytes give the
// PSEM body (u32 offset, u32 length) and the PSYS body (the same) inside it. Both bodies are read
// against the whole image, then a running system is made from every asset (with small spawn
// counts), updated and burst.
// Nothing may read outside the image, hang or grow without bound.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/error_hook.h"
#include "particle/particle.h"
#include "vm/errors.h"

namespace {
void Quiet(const char*) {}
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    Core_SetErrorHandler(Quiet);
    vm::RuntimeError_SetHandler(Quiet);
    return true;
  }();
  (void)once;
  if (size < 16 || size > (1u << 20)) return 0;
  const std::vector<uint8_t> image(data, data + size);  // an exact-size copy: overreads are caught
  const uint32_t offsets[2] = {U32(data), U32(data + 8)};
  const uint32_t lengths[2] = {U32(data + 4), U32(data + 12)};
  for (int k = 0; k < 2; ++k)
    if (offsets[k] > size || lengths[k] > size - offsets[k]) return 0;
  std::string error;
  Particle_DeleteAllTypesAndSystems();
  if (ParticleEmitterAssets_Load(image.data() + offsets[0], lengths[0], image.data(), image.size(), &error) &&
      ParticleSystemAssets_Load(image.data() + offsets[1], lengths[1], image.data(), image.size(), &error)) {
    // The readers took the file's numbers; the systems run with small spawn counts and regions, as
    // up to a million particles an emitter (the pool limit) only ran the same loops longer (300
    // inputs a second, now thousands). NaN stays NaN.
    for (CParticleEmitter* e : ParticleEmitterAssets()) {
      if (!e) continue;
      e->number = std::clamp(e->number, -16.0f, 16.0f);
      for (float* v : {&e->xmin, &e->xmax, &e->ymin, &e->ymax}) *v = std::clamp(*v, -64.0f, 64.0f);
    }
    for (CParticleType* t : ParticleTypes()) {
      if (!t) continue;
      t->step_number = std::clamp(t->step_number, -3, 3);
      t->death_number = std::clamp(t->death_number, -3, 3);
    }
    std::vector<int32_t> ids;
    ParticleSystemAssets_GetIds(&ids);
    for (int32_t id : ids) {
      const int32_t ps = ParticleSystem_CreateFromAsset(ParticleSystemAsset_Get(id), -1, true, nullptr);
      // A few steps at most: numbers from the file are huge at will, the pools are capped.
      for (int step = 0; step < 3; ++step) ParticleSystem_Update(ps);
      ParticleSystem_BurstAsset(ps, id, 1, 2);
      if (const char* name = ParticleSystemAsset_Get(id)->name) (void)std::strlen(name);
    }
  }
  Particle_DeleteAllTypesAndSystems();
  ParticleAssets_Free();
  return 0;
}
