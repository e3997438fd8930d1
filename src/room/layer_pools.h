// The eleven record pools of the layer system (layers, the nine element types, tile-batch blocks)
// and their allocating entry points. Every record handed out carries its type's fresh values; a
// record goes back to the pool of its own type, once.
//
// LayerPools_Init fills the pools on its first call (32 layers, 32 backgrounds, 256 instance
// elements, 32 tile batches, 64 sprites, 32 tilemaps, 32 particle systems, 1024 tiles, 32
// sequences, 32 texts, 32 blocks) and on every call resets TilemapGlobalMask to 0x7FFFFFFF.
// An allocating entry point returns null only when memory ran out (after the runtime error).
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "room/layer_types.h"

void LayerPools_Init();
// Frees every pooled record and forgets that the pools were filled (shutdown, tests). Records in
// use are not touched.
void LayerPools_DestroyAll();

CLayer* Layer_Alloc();
CLayerBackgroundElement* LayerElement_AllocBackground();
CLayerInstanceElement* LayerElement_AllocInstance();
CLayerTileBatchElement* LayerElement_AllocTileBatch();
CLayerSpriteElement* LayerElement_AllocSprite();
CLayerTilemapElement* LayerElement_AllocTilemap();
CLayerParticleSystemElement* LayerElement_AllocParticleSystem();
CLayerTileElement* LayerElement_AllocTile();
CLayerSequenceElement* LayerElement_AllocSequence();
CLayerTextElement* LayerElement_AllocText();
TileBatchBlock* TileBatchBlock_Alloc();
// An element of the given type (1..9); null for another type.
CLayerElement* LayerElement_Alloc(uint32_t type);

// Back to the pool: releases what the record owns (an element's `ownedData`, a tile batch's block
// list, a layer's name, effect description, proxy link and element list), rewrites its fresh
// values and pushes it. Null is ignored. An element of a type outside 1..9 goes back to the pool
// that built it (with that pool's type again); one no pool built is freed instead.
void Layer_Release(CLayer* layer);
void LayerElement_Release(CLayerElement* e);
void TileBatchBlock_Release(TileBatchBlock* block);

// Pool numbers in fill order: 1 layers, 2..10 element types 1..9, 11 tile-batch blocks.
struct LayerPoolStats {
  int32_t freeCount;
  int32_t refillCount;
  int32_t initialCount;
  int64_t built;
};
LayerPoolStats LayerPools_Stats(int pool);

// The mask every tilemap's effective tile word goes through.
uint32_t& TilemapGlobalMask();
// The instance used as self while layer scripts run; null until a room with layer scripts is built.
CInstance*& Layer_ScriptInstance();

// Releases what a layer owns (name unless it lies in the data file, effect description, proxy
// link, element list with its mode). Part of Layer_Release.
void CLayer_ReleaseResources(CLayer* layer);
// Frees the old name unless it lies in the data file and stores an owned copy (null: no name).
void CLayer_SetName(CLayer* layer, const char* name);
