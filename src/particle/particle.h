// Particle systems as far as layer elements need them: the asset table the PSYS chunk fills, the
// table of live systems, making a system from an asset for a layer element, resetting and freeing
// one. Systems hold no particles yet.
//
// Threading: main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CParticleSystem {
  int32_t index = -1;      // slot in the system table
  int32_t asset = -1;      // the asset it was made from, -1 for none
  int32_t layerId = -1;
  int32_t elementId = -1;  // its layer element, -1 when detached
  float depth = 0.0f;
  bool automaticUpdate = true;
  bool automaticDraw = true;
  bool roomOwned = false;  // made for a room's layer element
  float x = 0, y = 0;
};

// Asset records by index (into the data file); null keeps an empty slot's index.
std::vector<const uint8_t*>& ParticleSystemAssetTable();
// The asset record, null for an index out of range or an empty slot.
const uint8_t* ParticleSystemAsset_Get(int32_t index);

// Live systems by index; null: a free slot.
std::vector<CParticleSystem*>& ParticleSystemTable();
CParticleSystem* ParticleSystem_Get(int32_t index);
// A system from the asset on the layer; stores its index in *elementSystem and gives it. -1 when the
// asset does not exist.
int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, int32_t unused, int32_t elementId,
                                       int32_t* elementSystem);
// Clears a system and resets its settings.
void ParticleSystem_Reset(int32_t index, int32_t unused);
// Frees the record and clears its slot.
void ParticleSystem_Free(int32_t index);
void ParticleSystem_DeleteAll();
