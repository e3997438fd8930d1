#include "particle/particle.h"

std::vector<const uint8_t*>& ParticleSystemAssetTable() {
  static std::vector<const uint8_t*> assets;
  return assets;
}

const uint8_t* ParticleSystemAsset_Get(int32_t index) {
  const auto& a = ParticleSystemAssetTable();
  return index >= 0 && size_t(index) < a.size() ? a[size_t(index)] : nullptr;
}

std::vector<CParticleSystem*>& ParticleSystemTable() {
  static std::vector<CParticleSystem*> systems;
  return systems;
}

CParticleSystem* ParticleSystem_Get(int32_t index) {
  const auto& t = ParticleSystemTable();
  return index >= 0 && size_t(index) < t.size() ? t[size_t(index)] : nullptr;
}

int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, int32_t, int32_t elementId,
                                       int32_t* elementSystem) {
  if (ParticleSystemAsset_Get(asset) == nullptr) return -1;
  auto& t = ParticleSystemTable();
  size_t slot = 0;
  while (slot < t.size() && t[slot] != nullptr) ++slot;
  if (slot == t.size()) t.push_back(nullptr);
  auto* ps = new CParticleSystem;
  ps->index = int32_t(slot);
  ps->asset = asset;
  ps->layerId = layerId;
  ps->elementId = elementId;
  ps->roomOwned = true;
  t[slot] = ps;
  if (elementSystem) *elementSystem = ps->index;
  return ps->index;
}

void ParticleSystem_Reset(int32_t index, int32_t) {
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  ps->automaticUpdate = ps->automaticDraw = true;
  ps->x = ps->y = 0;
}

void ParticleSystem_Free(int32_t index) {
  CParticleSystem* ps = ParticleSystem_Get(index);
  if (ps == nullptr) return;
  ParticleSystemTable()[size_t(index)] = nullptr;
  delete ps;
}

void ParticleSystem_DeleteAll() {
  for (CParticleSystem*& ps : ParticleSystemTable()) {
    delete ps;
    ps = nullptr;
  }
  ParticleSystemTable().clear();
}
