// The particle-type table.
#include <cstring>

#include "core/free_slots.h"
#include "particle/particle.h"

namespace {

struct TypeTable {
  std::vector<CParticleType*> types;
  FreeSlots free;  // the null slots of types
  bool effectTypesMade = false;
};

TypeTable& T() {
  static TypeTable t;
  return t;
}

}  // namespace

std::vector<CParticleType*>& ParticleTypes() { return T().types; }

bool& ParticleEffect_TypesMade() { return T().effectTypesMade; }

CParticleType* ParticleType_Get(int32_t index) {
  const auto& t = T().types;
  return index >= 0 && size_t(index) < t.size() ? t[size_t(index)] : nullptr;
}

int32_t ParticleType_Create() {
  auto& t = T().types;
  int32_t found = T().free.TakeLowest();
  if (found < 0) {
    found = int32_t(t.size());
    t.push_back(nullptr);
    T().free.Grow(int32_t(t.size()));
    T().free.Take(found);
  }
  const size_t slot = size_t(found);
  auto* type = new CParticleType;
  std::memset(static_cast<void*>(type), 0, sizeof *type);
  t[slot] = type;
  ParticleType_SetDefaults(int32_t(slot));
  return int32_t(slot);
}

void ParticleType_SetDefaults(int32_t index) {
  CParticleType* p = ParticleType_Get(index);
  if (p == nullptr) return;
  // Colour parameters 4-6 and `additive` stay as they are (part_type_clear relies on it).
  p->sprite = -1;
  p->frame = 0;
  p->animate = true;
  p->stretch = false;
  p->random = false;
  p->shape = 0;
  p->size_xmin = p->size_xmax = p->size_ymin = p->size_ymax = 1.0f;
  p->size_xincr = p->size_yincr = 0;
  p->size_xwiggle = p->size_ywiggle = 0;
  p->xscale = p->yscale = 1.0f;
  p->life_min = p->life_max = 100;
  p->death_type = p->death_number = 0;
  p->step_type = p->step_number = 0;
  p->speed_min = p->speed_max = p->speed_incr = p->speed_wiggle = 0;
  p->dir_min = p->dir_max = p->dir_incr = p->dir_wiggle = 0;
  p->grav_amount = 0;
  p->grav_dir = 270.0f;
  p->ang_min = p->ang_max = p->ang_incr = p->ang_wiggle = 0;
  p->ang_relative = false;
  p->color_mode = 0;
  p->color_params[0] = p->color_params[1] = p->color_params[2] = 0xFFFFFF;
  p->alpha1 = p->alpha2 = p->alpha3 = 1.0f;
}

void ParticleType_Destroy(int32_t index) {
  CParticleType* p = ParticleType_Get(index);
  if (p == nullptr) return;
  ParticleType_SetDefaults(index);
  delete p;
  T().types[size_t(index)] = nullptr;
  T().free.Release(index);
}

void ParticleType_DeleteAll() {
  for (CParticleType* p : T().types) delete p;
  T().types.clear();
  T().types.shrink_to_fit();
  T().free.Clear();
  T().effectTypesMade = false;
}

void ParticleType_SetSize(int32_t index, float min, float max, float incr, float wiggle) {
  CParticleType* p = ParticleType_Get(index);
  if (p == nullptr) return;
  p->size_xmin = p->size_ymin = min;
  p->size_xmax = p->size_ymax = max;
  p->size_xincr = p->size_yincr = incr;
  p->size_xwiggle = p->size_ywiggle = wiggle;
}
