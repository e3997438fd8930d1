// Services the runner's chunk readers share: the asset-name lookup of game preparation, and the
// reset of what the readers handed on.
//
// Threading: main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The name of an asset by index and kind, or null (game preparation's GetAssetByKind).
using AssetNameFn = const char* (*)(int32_t index, int32_t kind);
void Asset_SetNameLookup(AssetNameFn fn);
const char* GetAssetByKind(int32_t index, int32_t kind);

void ChunkServices_Reset();
