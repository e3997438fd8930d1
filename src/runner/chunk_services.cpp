// The asset-name lookup the chunk readers share, and the reset of what they fed (see
// chunk_services_internal.h).
#include "runner/chunk_services_internal.h"

#include "particle/particle.h"
#include "room/effects.h"
#include "sequence/sequence.h"

namespace {
struct Services {
  AssetNameFn assetName = nullptr;
};
Services& S() {
  static Services s;
  return s;
}
}  // namespace

void Asset_SetNameLookup(AssetNameFn fn) { S().assetName = fn; }
const char* GetAssetByKind(int32_t index, int32_t kind) {
  return S().assetName ? S().assetName(index, kind) : nullptr;
}

void ChunkServices_Reset() {
  AssetNameFn keep = S().assetName;
  S() = Services{};
  S().assetName = keep;
  ParticleAssets_Free();
  EffectInfo_ClearMap();
  Sequences_Reset();
}
