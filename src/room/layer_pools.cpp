/*
 * Keeps the layers, the nine kinds of layer element and the tile batch blocks in pools, and
 * defines what a record of each holds when new and what it must give up when released. The
 * allocation functions fill the pools on first use, while the release functions send a record back
 * by its type tag. ObjectPool_Fresh, ObjectPool_ReleaseOwned and LinkedList_DestroyRecord are
 * overload sets chosen by record type. Fresh overloads overwrite pointers without freeing them, so
 * owned data has to be released before a record is made fresh again. One static object holds the
 * pools together with the tilemap mask and the script instance.
 */
#include "room/layer_pools.h"

#include <cstring>

#include "room/object_pool.h"
#include "room/room_layers.h"
#include "room/room_seams.h"

// ---- fresh values

namespace {

// Sets the part common to every element kind, including the type tag that LayerElement_Release and
// ReleaseElementOwned later switch on. Pointers are simply overwritten: an ownedData block still
// held here would be lost, and an element still on a layer's list would leave its neighbours
// pointing at it.
void FreshHead(CLayerElement* e, uint32_t type) {
  e->type = type;
  e->id = -1;
  e->runtimeReady = 0;
  e->elementOrder = 0;
  e->name = nullptr;
  e->layer = nullptr;
  room_seams::LayoutChanged();
  e->ownedData = nullptr;
  e->clipRect = nullptr;
  e->next = e->prev = nullptr;
}

// Names, tile arrays and texts may point straight into the loaded data file instead of at a block
// of their own. Such a pointer is not the memory manager's to free, so it is left alone; null is
// skipped too.
void FreeUnlessInData(void* p) {
  if (p != nullptr && !Room_InDataFile(p)) MemoryManager::Free(p);
}

}  // namespace

void ObjectPool_Fresh(CLayerBackgroundElement* e) {
  FreshHead(e, kElementBackground);
  e->background = nullptr;
}

void ObjectPool_Fresh(CLayerInstanceElement* e) {
  FreshHead(e, kElementInstance);
  e->instanceId = -1;
  e->instance = nullptr;
}

void ObjectPool_Fresh(CLayerTileBatchElement* e) {
  FreshHead(e, kElementTileBatch);
  e->tiles = nullptr;
  e->tileCount = 0;
  // The list is replaced, not emptied, so blocks still on it would be dropped without release.
  // ReleaseElementOwned is what clears them beforehand.
  e->blocks = LinkedList<TileBatchBlock>{nullptr, nullptr, 0, 1};
}

void ObjectPool_Fresh(CLayerSpriteElement* e) {
  FreshHead(e, kElementSprite);
  e->spriteIndex = -1;
  e->sequencePosition = 0;
  e->sequenceDirection = 1.0f;
  e->imageIndex = 0;
  e->imageSpeed = 1.0f;
  e->speedType = 0;
  e->xscale = e->yscale = 1.0f;
  e->angle = 0;
  e->blend = 0xFFFFFFFFu;
  e->alpha = 1.0f;
  e->x = e->y = 0;
  e->htiled = e->vtiled = 0;
  // tileArea keeps its values: it is only read while a tiling flag is set, and whoever sets one
  // sets the area too.
}

void ObjectPool_Fresh(CLayerTilemapElement* e) {
  FreshHead(e, kElementTilemap);
  e->tileset = -1;
  e->x = e->y = 0;
  e->width = e->height = 0;
  e->frame = 0;
  e->tiles = nullptr;
  // All bits but the top one are set, the same value LayerPools_Init gives the global tilemap
  // mask.
  e->mask = 0x7FFFFFFFu;
}

void ObjectPool_Fresh(CLayerParticleSystemElement* e) {
  FreshHead(e, kElementParticleSystem);
  e->system = -1;
  e->asset = -1;
  e->xScale = e->yScale = 1.0f;
  e->angle = 0;
  e->colour = 0xFFFFFFu;
  e->alpha = 1.0f;
  e->x = e->y = 0;
}

void ObjectPool_Fresh(CLayerTileElement* e) {
  FreshHead(e, kElementTile);
  e->visible = 0;
  e->sprite = -1;
  e->x = e->y = 0;
  e->width = e->height = 0;
  e->xScale = e->yScale = 1.0f;
  e->reserved = 0;
  e->blend = 0xFFFFFFFFu;
  e->alpha = 1.0f;
  e->left = e->top = 0;
}

void ObjectPool_Fresh(CLayerSequenceElement* e) {
  FreshHead(e, kElementSequence);
  e->sequenceIndex = -1;
  e->instanceIndex = -1;
  e->imageSpeed = 1.0f;
  e->speedType = 0;
  e->xscale = e->yscale = 1.0f;
  e->angle = 0;
  e->blend = 0xFFFFFFFFu;
  e->alpha = 1.0f;
  e->x = e->y = 0;
  e->headPosition = 0;
  e->changedMask = 0;
}

void ObjectPool_Fresh(CLayerTextElement* e) {
  FreshHead(e, kElementText);
  e->x = e->y = 0;
  e->font = -1;
  e->xscale = e->yscale = 1.0f;
  e->angle = 0;
  e->blend = 0x00FFFFFFu;
  e->alpha = 1.0f;
  e->xorigin = e->yorigin = 0;
  e->text = nullptr;
  e->alignment = 0;
  e->charspacing = e->linespacing = 0;
  e->framew = e->frameh = -1.0f;
  e->wrap = 0;
}

void ObjectPool_Fresh(CLayer* l) {
  l->id = -1;
  room_seams::LayoutChanged();
  l->depth = 0;
  l->xOffset = l->yOffset = 0;
  l->hSpeed = l->vSpeed = 0;
  l->visible = 1;
  l->deleting = 0;
  // savedViewport and savedView keep their values: the UI view saves them before it reads them.
  l->dynamic = 0;
  // A new layer counts as a room layer at depth 0 that is not dynamic. The order index copies
  // kind, depth and dynamic into its node, so set them before the layer is linked, or call
  // LayerList_Refresh after changing them on a linked one.
  l->kind = kLayerKindRoom;
  l->name = nullptr;
  RValue_SetReal(&l->beginScript, -1.0);
  RValue_SetReal(&l->endScript, -1.0);
  l->effectEnabledApplied = 1;
  l->effectEnabled = 1;
  RValue_SetUndefined(&l->effectValue);
  l->effectInfo = nullptr;
  l->shader = -1;
  l->effectSystem = -1;
  l->elements = LinkedList<CLayerElement>{nullptr, nullptr, 0, 1};
  l->next = l->prev = nullptr;
  l->gcProxy = nullptr;
  l->scannedEdit = 0;
  l->scannedInstancesOnly = false;
  // This clears only the layer's own side of the order index and the name chain. Tree neighbours
  // and the name map are not told, so the layer has to be unlinked from its room first.
  // LayerList_LinkBefore builds the node again when the layer is next linked.
  l->order = LayerOrderNode{};
  l->nameNext = nullptr;
}

void ObjectPool_Fresh(TileBatchBlock* b) {
  std::memset(static_cast<void*>(b->entries), 0, sizeof(b->entries));
  b->used = 0;
  b->next = b->prev = nullptr;
}

// ---- what records own

namespace {
// Reached from both the pool hook and the list hook. Each pointer is nulled once it is dealt with,
// so a second pass over the same record does not meet a stale one. What is freed beyond ownedData
// depends on the type tag, which must therefore still be right at this point.
void ReleaseElementOwned(CLayerElement* e) {
  MemoryManager::Free(e->ownedData);
  e->ownedData = nullptr;
  // Type data still held here (a whole layer side cleared without Element_Destroy) goes too.
  switch (e->type) {
    case kElementBackground: {
      auto* bg = static_cast<CLayerBackgroundElement*>(e);
      // Freed without the data file test used for tiles and text, so a background must always be a
      // memory manager block.
      MemoryManager::Free(bg->background);
      bg->background = nullptr;
      break;
    }
    case kElementTilemap: {
      auto* tm = static_cast<CLayerTilemapElement*>(e);
      FreeUnlessInData(tm->tiles);
      tm->tiles = nullptr;
      break;
    }
    case kElementTileBatch: {
      auto* tb = static_cast<CLayerTileBatchElement*>(e);
      FreeUnlessInData(tb->tiles);
      tb->tiles = nullptr;
      break;
    }
    case kElementText: {
      auto* tx = static_cast<CLayerTextElement*>(e);
      FreeUnlessInData(tx->text);
      tx->text = nullptr;
      break;
    }
    default:
      break;
  }
  if (e->type == kElementTileBatch) static_cast<CLayerTileBatchElement*>(e)->blocks.Clear();
}
}  // namespace

void ObjectPool_ReleaseOwned(CLayerElement* e) { ReleaseElementOwned(e); }
void ObjectPool_ReleaseOwned(CLayer* l) { CLayer_ReleaseResources(l); }
// A block's entries lie inside the record itself, so there is nothing separate to free.
void ObjectPool_ReleaseOwned(TileBatchBlock*) {}

void LinkedList_DestroyRecord(CLayerElement* e) { ReleaseElementOwned(e); }
void LinkedList_DestroyRecord(CLayer* l) { CLayer_ReleaseResources(l); }

// Gives up what the layer holds but leaves the record itself in place. The room's name map uses
// the layer's name pointer as a key, so a linked layer must go through LayerList_Unlink before its
// name is freed here.
void CLayer_ReleaseResources(CLayer* l) {
  if (l == nullptr) return;
  FreeUnlessInData(const_cast<char*>(l->name));
  l->name = nullptr;
  if (l->effectInfo != nullptr) {
    LayerEffectInfo_Delete(l->effectInfo);
    l->effectInfo = nullptr;
  }
  if (l->gcProxy != nullptr) {
    Layer_DetachGCProxy(l->gcProxy);
    l->gcProxy = nullptr;
  }
  RValue_Free(&l->beginScript);
  RValue_Free(&l->endScript);
  RValue_Free(&l->effectValue);
  // The freed values are set back to what a fresh layer has, so later reads or another release
  // find valid values instead of freed contents.
  RValue_SetReal(&l->beginScript, -1.0);
  RValue_SetReal(&l->endScript, -1.0);
  RValue_SetUndefined(&l->effectValue);
  l->elements.Clear();
}

// Stores a copy, so the caller keeps its own buffer; a null name leaves the layer unnamed. The
// name map is not updated here: for a layer in a room, call LayerList_Unname before this and
// LayerList_Name after it, or the map keeps a key that points at the old, freed name.
void CLayer_SetName(CLayer* l, const char* name) {
  if (l == nullptr) return;
  FreeUnlessInData(const_cast<char*>(l->name));
  l->name = name != nullptr ? MemoryManager::StrDup(name, "CLayer::SetName") : nullptr;
}

// ---- the eleven pools

namespace {

// `filled` is true from LayerPools_Init until LayerPools_DestroyAll. The last two fields are not
// pools, and destroying the pools leaves their values as they are.
struct Pools {
  bool filled = false;
  ObjectPool<CLayer> layers;
  ObjectPool<CLayerBackgroundElement, CLayerElement> backgrounds;
  ObjectPool<CLayerInstanceElement, CLayerElement> instances;
  ObjectPool<CLayerTileBatchElement, CLayerElement> tileBatches;
  ObjectPool<CLayerSpriteElement, CLayerElement> sprites;
  ObjectPool<CLayerTilemapElement, CLayerElement> tilemaps;
  ObjectPool<CLayerParticleSystemElement, CLayerElement> particleSystems;
  ObjectPool<CLayerTileElement, CLayerElement> tiles;
  ObjectPool<CLayerSequenceElement, CLayerElement> sequences;
  ObjectPool<CLayerTextElement, CLayerElement> texts;
  ObjectPool<TileBatchBlock> blocks;
  uint32_t tilemapGlobalMask = 0x7FFFFFFFu;
  CInstance* scriptInstance = nullptr;
};

// A static local is built on the first call, so code running during static initialisation can use
// it whatever the order of the source files. Building it does not fill the pools.
Pools& P() {
  static Pools p;
  return p;
}

// Every allocation comes through here, so no explicit LayerPools_Init is needed beforehand, and
// allocating after LayerPools_DestroyAll fills the pools again. Releases and statistics use P()
// instead and never cause a fill.
inline Pools& Filled() {
  Pools& p = P();
  if (!p.filled) LayerPools_Init();
  return p;
}

template <typename Pool>
LayerPoolStats StatsOf(const Pool& pool) {
  return {pool.freeList.count, pool.refillCount, pool.initialCount, pool.built};
}

}  // namespace

void LayerPools_Init() {
  Pools& p = P();
  if (!p.filled) {
    p.layers.Init(32);
    p.backgrounds.Init(32);
    p.instances.Init(256);
    p.tileBatches.Init(32);
    p.sprites.Init(64);
    p.tilemaps.Init(32);
    p.particleSystems.Init(32);
    p.tiles.Init(1024);
    p.sequences.Init(32);
    p.texts.Init(32);
    p.blocks.Init(32);
    p.scriptInstance = nullptr;
    p.filled = true;
  }
  // Outside the test on purpose of repeat calls: when the pools are already filled, a further call
  // leaves them and the script instance alone and resets just this mask.
  p.tilemapGlobalMask = 0x7FFFFFFFu;
}

void LayerPools_DestroyAll() {
  Pools& p = P();
  p.layers.DestroyAll();
  p.backgrounds.DestroyAll();
  p.instances.DestroyAll();
  p.tileBatches.DestroyAll();
  p.sprites.DestroyAll();
  p.tilemaps.DestroyAll();
  p.particleSystems.DestroyAll();
  p.tiles.DestroyAll();
  p.sequences.DestroyAll();
  p.texts.DestroyAll();
  p.blocks.DestroyAll();
  // Makes the next allocation, or the next LayerPools_Init, fill the pools anew.
  p.filled = false;
}

CLayer* Layer_Alloc() { return Filled().layers.Alloc(); }
CLayerBackgroundElement* LayerElement_AllocBackground() { return Filled().backgrounds.Alloc(); }
CLayerInstanceElement* LayerElement_AllocInstance() { return Filled().instances.Alloc(); }
CLayerTileBatchElement* LayerElement_AllocTileBatch() { return Filled().tileBatches.Alloc(); }
CLayerSpriteElement* LayerElement_AllocSprite() { return Filled().sprites.Alloc(); }
CLayerTilemapElement* LayerElement_AllocTilemap() { return Filled().tilemaps.Alloc(); }
CLayerParticleSystemElement* LayerElement_AllocParticleSystem() { return Filled().particleSystems.Alloc(); }
CLayerTileElement* LayerElement_AllocTile() { return Filled().tiles.Alloc(); }
CLayerSequenceElement* LayerElement_AllocSequence() { return Filled().sequences.Alloc(); }
CLayerTextElement* LayerElement_AllocText() { return Filled().texts.Alloc(); }
TileBatchBlock* TileBatchBlock_Alloc() { return Filled().blocks.Alloc(); }

// Returns null for an unknown type, so a caller passing a type it has read from elsewhere must
// check the result.
CLayerElement* LayerElement_Alloc(uint32_t type) {
  switch (type) {
    case kElementBackground: return LayerElement_AllocBackground();
    case kElementInstance: return LayerElement_AllocInstance();
    case kElementTileBatch: return LayerElement_AllocTileBatch();
    case kElementSprite: return LayerElement_AllocSprite();
    case kElementTilemap: return LayerElement_AllocTilemap();
    case kElementParticleSystem: return LayerElement_AllocParticleSystem();
    case kElementTile: return LayerElement_AllocTile();
    case kElementSequence: return LayerElement_AllocSequence();
    case kElementText: return LayerElement_AllocText();
    default: return nullptr;
  }
}

// Only hands the record to its pool. The room's list, order index and name map are not touched, so
// unlink the layer first.
void Layer_Release(CLayer* layer) {
  if (layer != nullptr) P().layers.Release(layer);
}

// A known tag selects the pool directly, without asking whether that pool owns the record; the
// search through the pools is kept for unknown tags.
void LayerElement_Release(CLayerElement* e) {
  if (e == nullptr) return;
  Pools& p = P();
  switch (e->type) {
    case kElementBackground: p.backgrounds.Release(static_cast<CLayerBackgroundElement*>(e)); break;
    case kElementInstance: p.instances.Release(static_cast<CLayerInstanceElement*>(e)); break;
    case kElementTileBatch: p.tileBatches.Release(static_cast<CLayerTileBatchElement*>(e)); break;
    case kElementSprite: p.sprites.Release(static_cast<CLayerSpriteElement*>(e)); break;
    case kElementTilemap: p.tilemaps.Release(static_cast<CLayerTilemapElement*>(e)); break;
    case kElementParticleSystem:
      p.particleSystems.Release(static_cast<CLayerParticleSystemElement*>(e));
      break;
    case kElementTile: p.tiles.Release(static_cast<CLayerTileElement*>(e)); break;
    case kElementSequence: p.sequences.Release(static_cast<CLayerSequenceElement*>(e)); break;
    case kElementText: p.texts.Release(static_cast<CLayerTextElement*>(e)); break;
    default:
      // A record of a pool whose type was overwritten goes back to that pool (whose fresh values
      // restore the type); any other is one memory-manager block.
      if (p.backgrounds.Owns(e)) p.backgrounds.Release(static_cast<CLayerBackgroundElement*>(e));
      else if (p.instances.Owns(e)) p.instances.Release(static_cast<CLayerInstanceElement*>(e));
      else if (p.tileBatches.Owns(e)) p.tileBatches.Release(static_cast<CLayerTileBatchElement*>(e));
      else if (p.sprites.Owns(e)) p.sprites.Release(static_cast<CLayerSpriteElement*>(e));
      else if (p.tilemaps.Owns(e)) p.tilemaps.Release(static_cast<CLayerTilemapElement*>(e));
      else if (p.particleSystems.Owns(e)) p.particleSystems.Release(static_cast<CLayerParticleSystemElement*>(e));
      else if (p.tiles.Owns(e)) p.tiles.Release(static_cast<CLayerTileElement*>(e));
      else if (p.sequences.Owns(e)) p.sequences.Release(static_cast<CLayerSequenceElement*>(e));
      else if (p.texts.Owns(e)) p.texts.Release(static_cast<CLayerTextElement*>(e));
      else {
        // ownedData is read from the record, so it has to go before the record does.
        MemoryManager::Free(e->ownedData);
        MemoryManager::Free(e);
      }
      break;
  }
}

void TileBatchBlock_Release(TileBatchBlock* block) {
  if (block != nullptr) P().blocks.Release(block);
}

// Pools are numbered from 1 in the order Pools declares them: 4 gives the tile batches and 11 the
// blocks, while 0 or 12 gives all zeros. Asking does not fill the pools.
LayerPoolStats LayerPools_Stats(int pool) {
  Pools& p = P();
  switch (pool) {
    case 1: return StatsOf(p.layers);
    case 2: return StatsOf(p.backgrounds);
    case 3: return StatsOf(p.instances);
    case 4: return StatsOf(p.tileBatches);
    case 5: return StatsOf(p.sprites);
    case 6: return StatsOf(p.tilemaps);
    case 7: return StatsOf(p.particleSystems);
    case 8: return StatsOf(p.tiles);
    case 9: return StatsOf(p.sequences);
    case 10: return StatsOf(p.texts);
    case 11: return StatsOf(p.blocks);
    default: return {0, 0, 0, 0};
  }
}

// Returns a reference, so callers also write through it. A written value lasts until the next
// LayerPools_Init, including one triggered by an allocation that finds the pools unfilled.
uint32_t& TilemapGlobalMask() { return P().tilemapGlobalMask; }
// Also writable in place, but reset to null only when the pools are really filled, not by a
// repeated LayerPools_Init.
CInstance*& Layer_ScriptInstance() { return P().scriptInstance; }
