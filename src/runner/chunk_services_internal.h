// Stand-ins for the services the runner's chunk readers hand their entries to, until their
// owners land: recording fakes for UI layers.
// Each keeps the name its owner will give it; tests read what was recorded.
//
// Threading: main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Recording fakes.
std::vector<const uint8_t*>& UILayers();
int32_t& UILayer_ElementValue();


// The name of an asset by index and kind, or null (game preparation's GetAssetByKind).
using AssetNameFn = const char* (*)(int32_t index, int32_t kind);
void Asset_SetNameLookup(AssetNameFn fn);
const char* GetAssetByKind(int32_t index, int32_t kind);

void ChunkServices_Reset();
