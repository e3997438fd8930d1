// Copying a room resource's layers into a running room, clearing a room's layers, and the UI
// layers parked while rooms change.
#include <cstring>

#include "core/memory_manager.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/layers.h"
#include "room/layer_order_internal.h"
#include "room/layers_internal.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "value/gc.h"

namespace {

// Copies one room's layers into another, empties a room's layer list, and holds the layers that
// outlive a room change until another room takes them in. Room_CopyLayers clears its destination
// first, then rebuilds layer after layer, with CopyElement making the elements in the source's
// order. Room_ClearLayers destroys the layers of kind kLayerKindRoom and moves the others to the
// static list behind Parked(). Room_RestoreParkedLayers moves those into whatever room is current
// and enters their elements in its maps, so the new room has to be current before the call.
inline constexpr int32_t kObjectKindEffect = 22;

LinkedList<CLayer>& Parked() {
  static LinkedList<CLayer> parked{nullptr, nullptr, 0, 0};
  return parked;
}

// The copy's name: the layer's own name when the source element was named like its layer.
const char* ElementName(const CLayerElement* s, const CLayer* sourceLayer, const CLayer* layer) {
  // The pointers are compared, not the texts. The loader gives background and tilemap elements
  // their layer's own name pointer; such an element must follow the copied layer's name, which may
  // be a different string from the source layer's.
  if (s->name != nullptr && s->name == sourceLayer->name) return layer->name;
  return s->name;
}

char* OwnedText(char* text) {
  // Text inside the data file is shared, since nobody frees it; any other text belongs to the
  // source element and is duplicated.
  if (text == nullptr || Room_InDataFile(text)) return text;
  return MemoryManager::StrDup(text, "CLayerTextElement");
}

// Fills only what belongs to the element's type; the caller adds id, name and order and links the
// result. Null means that the element is skipped: an unknown type, a background without data, a
// tile batch with neither source tiles nor blocks, or a failed allocation.
CLayerElement* CopyElement(const CLayerElement* s, const CLayer* sourceLayer, const CLayer* layer) {
  switch (s->type) {
    case kElementBackground: {
      auto* src = static_cast<const CLayerBackgroundElement*>(s);
      if (src->background == nullptr) return nullptr;
      auto* e = LayerElement_AllocBackground();
      if (e == nullptr) return nullptr;
      auto* d = static_cast<LayerBackgroundData*>(MemoryManager::AllocChecked(sizeof(LayerBackgroundData), "LayerBackgroundData", 0, true));
      // The copy owns a block of its own, so a change to the running room's background does not
      // reach the room resource.
      if (d != nullptr) *d = *src->background;
      e->background = d;
      return e;
    }
    case kElementInstance: {
      auto* e = LayerElement_AllocInstance();
      // Only the id is carried over. The source's instance pointer is left behind, so the copy
      // starts without a link to an instance of another room.
      if (e != nullptr) e->instanceId = static_cast<const CLayerInstanceElement*>(s)->instanceId;
      return e;
    }
    case kElementTileBatch: {
      auto* src = static_cast<const CLayerTileBatchElement*>(s);
      if (src->tiles == nullptr && src->blocks.count == 0) return nullptr;
      auto* e = LayerElement_AllocTileBatch();
      if (e == nullptr) return nullptr;
      if (src->tiles != nullptr) {
        const int32_t n = TileBatch_SourceCount(src->tiles);
        // TileBatch_MakeSource takes a list of record pointers and copies what they point at, so
        // this list can go when the case ends. A negative count gives an empty list.
        std::vector<const LegacyTileRecord*> recs(size_t(n > 0 ? n : 0));
        for (int32_t i = 0; i < n; ++i) recs[size_t(i)] = TileBatch_SourceRecord(src->tiles, i);
        e->tiles = TileBatch_MakeSource(recs.data(), n);
      }
      e->tileCount = src->tileCount;
      for (const TileBatchBlock* b = src->blocks.head; b != nullptr; b = b->next) {
        TileBatchBlock* nb = TileBatchBlock_Alloc();
        // When no block can be had, the element keeps the blocks copied so far.
        if (nb == nullptr) break;
        std::memcpy(static_cast<void*>(nb->entries), b->entries, sizeof nb->entries);
        nb->used = b->used;
        e->blocks.AddTail(nb);
      }
      e->blocks.mode = 0;  // pool blocks: a release gives them back to the pool
      e->runtimeReady = 1;
      return e;
    }
    case kElementSprite: {
      auto* src = static_cast<const CLayerSpriteElement*>(s);
      auto* e = LayerElement_AllocSprite();
      if (e == nullptr) return nullptr;
      e->spriteIndex = src->spriteIndex;
      e->imageIndex = src->imageIndex;
      // Starts at the image index, not at the source's own sequence position; the loader sets up
      // sprites the same way.
      e->sequencePosition = src->imageIndex;
      e->imageSpeed = src->imageSpeed;
      e->speedType = src->speedType;
      e->xscale = src->xscale;
      e->yscale = src->yscale;
      e->angle = src->angle;
      e->blend = src->blend;
      e->alpha = src->alpha;
      e->x = src->x;
      e->y = src->y;
      return e;
    }
    case kElementTilemap: {
      auto* src = static_cast<const CLayerTilemapElement*>(s);
      auto* e = LayerElement_AllocTilemap();
      if (e == nullptr) return nullptr;
      e->tileset = src->tileset;
      e->x = src->x;
      e->y = src->y;
      e->width = src->width;
      e->height = src->height;
      e->frame = src->frame;
      // Multiplied in 64 bits: 65536 x 65536 cells would come out as 0 in 32 bits. A width or
      // height below 1 gives n = 0 and no array.
      const int64_t n = src->width > 0 && src->height > 0 ? int64_t(src->width) * src->height : 0;
      // Not cleared: the unpacking or the copy writes every word.
      e->tiles = n > 0 ? static_cast<uint32_t*>(MemoryManager::AllocChecked(uint64_t(n) * 4, "CLayerTilemapElement")) : nullptr;
      if (e->tiles != nullptr && src->tiles != nullptr) {
        // The address is what tells the two forms apart: the loader leaves `tiles` pointing at
        // packed words in the file, while an array outside the file holds plain words. Copying
        // packed data as plain words would give wrong cells and could read past its end.
        if (Room_InDataFile(src->tiles))
          Tilemap_DecodeRLE(reinterpret_cast<const uint8_t*>(src->tiles), Room_DataFileBytesFrom(src->tiles), e->tiles, n);
        else
          std::memcpy(e->tiles, src->tiles, size_t(n) * 4);
      } else if (e->tiles != nullptr) {
        std::memset(e->tiles, 0, size_t(n) * 4);
      }
      return e;
    }
    case kElementParticleSystem: {
      auto* e = LayerElement_AllocParticleSystem();
      if (e == nullptr) return nullptr;
      auto* src = static_cast<const CLayerParticleSystemElement*>(s);
      // Elements read from the data file hold -1 here, so their copies carry no system yet.
      e->system = src->system;
      e->asset = src->asset;
      e->xScale = src->xScale;
      e->yScale = src->yScale;
      e->angle = src->angle;
      e->colour = src->colour;
      e->alpha = src->alpha;
      e->x = src->x;
      e->y = src->y;
      return e;
    }
    case kElementTile: {
      auto* e = LayerElement_AllocTile();
      if (e == nullptr) return nullptr;
      auto* src = static_cast<const CLayerTileElement*>(s);
      e->visible = src->visible;
      e->sprite = src->sprite;
      e->x = src->x;
      e->y = src->y;
      e->width = src->width;
      e->height = src->height;
      e->xScale = src->xScale;
      e->yScale = src->yScale;
      e->reserved = src->reserved;
      e->blend = src->blend;
      e->alpha = src->alpha;
      e->left = src->left;
      e->top = src->top;
      return e;
    }
    case kElementSequence: {
      auto* e = LayerElement_AllocSequence();
      if (e == nullptr) return nullptr;
      auto* src = static_cast<const CLayerSequenceElement*>(s);
      e->sequenceIndex = src->sequenceIndex;
      e->instanceIndex = src->instanceIndex;
      e->imageSpeed = src->imageSpeed;
      e->speedType = src->speedType;
      e->xscale = src->xscale;
      e->yscale = src->yscale;
      e->angle = src->angle;
      e->blend = src->blend;
      e->alpha = src->alpha;
      e->x = src->x;
      e->y = src->y;
      e->headPosition = src->headPosition;
      return e;
    }
    case kElementText: {
      auto* e = LayerElement_AllocText();
      if (e == nullptr) return nullptr;
      auto* src = static_cast<const CLayerTextElement*>(s);
      e->x = src->x;
      e->y = src->y;
      e->font = src->font;
      e->xscale = src->xscale;
      e->yscale = src->yscale;
      e->angle = src->angle;
      e->blend = src->blend;
      e->alpha = src->alpha;
      e->xorigin = src->xorigin;
      e->yorigin = src->yorigin;
      // An owned text gets its own copy: each element frees what it owns.
      e->text = OwnedText(src->text);
      e->alignment = src->alignment;
      e->charspacing = src->charspacing;
      e->linespacing = src->linespacing;
      e->framew = src->framew;
      e->frameh = src->frameh;
      e->wrap = src->wrap;
      return e;
    }
    default:
      return nullptr;
  }
}

}  // namespace

// The reference is the shared slot itself, so storing through it makes every later call return the
// same instance until Room_TeardownLayerElements empties the slot.
CInstance* Layer_EnsureScriptInstance() {
  CInstance*& inst = Layer_ScriptInstance();
  if (inst != nullptr) return inst;
  inst = CInstance::Create(0, Object_InternalIndex(), false, 0, 0);
  // Keeps the collector from taking the instance between script runs; Room_TeardownLayerElements
  // undoes it.
  if (inst != nullptr) GC_AddKeepAlive(inst);
  return inst;
}

namespace {

// Element_Destroy without the map removals: the maps are emptied whole afterwards.
void DestroyForClear(CRoom* room, CLayer* layer, CLayerElement* e) {
  // Types outside the known range take the general route. The test relies on kElementBackground
  // being the lowest element type and kElementText the highest.
  if (e->type < kElementBackground || e->type > kElementText) {
    Element_Destroy(room, layer, e, false);
    return;
  }
  // Run-time data goes first, while the element is still linked and its fields are intact; after
  // LayerElement_Release the record must not be touched.
  Element_TeardownRuntime(room, e);
  if (e->type == kElementInstance) {
    auto* ie = static_cast<CLayerInstanceElement*>(e);
    // Looked up by id, because the stored pointer may outlive its instance. The layer binding is
    // cleared only if it still names this layer: an instance whose layer_id has become 7 keeps it
    // when layer 5 is cleared.
    if (CInstance* inst = Instance_Find(ie->instanceId))
      if (inst->layer_id == layer->id) Instance_ClearLayer(inst);
    ie->instance = nullptr;
  }
  layer->elements.Remove(e);
  LayerElement_Release(e);
}

}  // namespace

void Room_ClearLayers(CRoom* room) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr) return;
  CLayer* l = rl->layers.head;
  while (l != nullptr) {
    // Read before the layer is released or parked, since both put its links to other use.
    CLayer* next = l->next;
    if (l->kind == kLayerKindRoom) {
      l->deleting = 1;
      while (CLayerElement* e = l->elements.head) DestroyForClear(room, l, e);
      LayerList_Unlink(rl, l);
      Layer_Release(l);
    } else {
      LayerList_Unlink(rl, l);
      // A parked layer keeps its elements and their run-time data; only its place in the room and
      // its map entries are lost.
      Parked().AddTail(l);
    }
    l = next;
  }
  // An empty map is not wiped again (a large one costs a pass over its slots).
  room_seams::LayoutChanged();
  // The maps are emptied whole, which also drops the entries of the layers just parked;
  // Room_RestoreParkedLayers enters those again.
  if (rl->layerMap.count() > 0) rl->layerMap.Clear();
  for (IdWindowMap* m : {&rl->elementMap, &rl->instanceMap})
    if (m->count() > 0) m->Clear();
  rl->instanceMapShadowed = false;
  // May point at an element released above, so it must not survive the clear.
  rl->cachedElement = nullptr;
}

void Room_RestoreParkedLayers() {
  CRoom* room = Room_GetCurrent();
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr) return;
  LinkedList<CLayer>& parked = Parked();
  // Taken from the tail: layers parked as A, B, C go in as C, B, A. With no current room the
  // function has already returned and they stay parked.
  while (CLayer* l = parked.tail) {
    parked.Remove(l);
    Room_InsertLayer(room, l);
    for (CLayerElement* e = l->elements.head; e != nullptr; e = e->next) {
      // The room's maps know nothing of these elements, so without this a lookup by id would miss
      // them.
      IntHashMap_Insert(&rl->elementMap, e->id, e);
      if (e->type == kElementInstance) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        Layer_MapInstanceElement(rl, ie);
        // The instance may have gone with the old room: never keep a pointer to it.
        if (ie->instance != nullptr && Instance_Find(ie->instanceId) != ie->instance) ie->instance = nullptr;
      }
      // A sequence keeps playing in the new room.
      if (e->type == kElementSequence && e->runtimeReady) room->sequenceElementIds.push_back(e->id);
    }
  }
}

int32_t Room_ParkedLayerCount() { return Parked().count; }

void Room_FreeParkedLayers() {
  LinkedList<CLayer>& parked = Parked();
  while (CLayer* l = parked.head) {
    parked.Remove(l);
    while (CLayerElement* e = l->elements.head) {
      // Parked layers belong to no room, hence the null room.
      Element_TeardownRuntime(nullptr, e);
      l->elements.Remove(e);
      LayerElement_Release(e);
    }
    Layer_Release(l);
  }
}

void Room_CopyLayers(CRoom* d, const CRoom* s) {
  // Copying a room onto itself must stop here, because the clear below would destroy the source
  // before it is read.
  if (d == nullptr || s == nullptr || d == s) return;
  // The destination's own UI layers are parked by this, not copied over or lost.
  Room_ClearLayers(d);
  d->effectLayerIds.clear();
  RoomLayers* drl = Room_Layers(d);
  RoomLayers* srl = Room_Layers(const_cast<CRoom*>(s));
  if (drl == nullptr || srl == nullptr) return;
  for (const CLayer* sl = srl->layers.head; sl != nullptr; sl = sl->next) {
    CLayer* l = Layer_Alloc();
    if (l == nullptr) return;
    // Layers and elements keep the source's ids, so an id stored in the room resource also finds
    // its copy in the running room.
    l->id = sl->id;
    room_seams::LayoutChanged();
    l->depth = sl->depth;
    l->kind = sl->kind;
    l->xOffset = sl->xOffset;
    l->yOffset = sl->yOffset;
    l->hSpeed = sl->hSpeed;
    l->vSpeed = sl->vSpeed;
    l->visible = sl->visible;
    Layer_SetBeginScript(l, &sl->beginScript);
    Layer_SetEndScript(l, &sl->endScript);
    l->effectEnabled = sl->effectEnabled;
    l->effectEnabledApplied = sl->effectEnabledApplied;
    Layer_SetEffect(l, &sl->effectValue);
    l->shader = sl->shader;
    // The kind and the pointer are tested before the object is read. The id list was emptied
    // above, so it ends up holding just the copied layers whose effect value is such an object.
    if (RValue_GetKind(&l->effectValue) == VALUE_OBJECT && l->effectValue.obj != nullptr &&
        l->effectValue.obj->objectKind == kObjectKindEffect)
      Room_AddEffectLayerId(d, uint32_t(l->id));
    if (sl->effectInfo != nullptr) {
      auto* info = static_cast<LayerEffectInfo*>(MemoryManager::AllocChecked(sizeof(LayerEffectInfo), "LayerEffectInfo", 0, true));
      // A deep copy, so each layer can free its own description. The target has to be a fresh
      // block, because LayerEffectInfo_Copy does not free what it held.
      if (info != nullptr) l->effectInfo = LayerEffectInfo_Copy(info, sl->effectInfo);
    }
    if (Layer_HasBeginScript(l) || Layer_HasEndScript(l)) Layer_EnsureScriptInstance();
    // Must come before the element loop: ElementName hands l->name to elements that share their
    // layer's name.
    if (sl->name != nullptr && Room_InDataFile(sl->name)) l->name = sl->name;
    else CLayer_SetName(l, sl->name);
    for (const CLayerElement* se = sl->elements.head; se != nullptr; se = se->next) {
      CLayerElement* e = CopyElement(se, sl, l);
      if (e == nullptr) continue;
      e->id = se->id;
      e->name = ElementName(se, sl, l);
      e->elementOrder = se->elementOrder;
      // The source list is already ordered; placing by the insertion rule would reverse a kind-1 layer.
      Layer_AddElement(d, l, e, true);
    }
    // Linked once its elements are in. No successor is given, so the layers follow one another as
    // in the source.
    LayerList_LinkBefore(drl, nullptr, l);
    IntHashMap_Insert(&drl->layerMap, l->id, l);
  }
}

// Only run-time data is torn down. The elements stay linked, and a later Room_ClearLayers calls
// Element_TeardownRuntime on them again, so that call has to bear being repeated.
void Room_TeardownLayerElements() {
  CRoom* room = Room_GetCurrent();
  if (RoomLayers* rl = Room_Layers(room)) {
    for (CLayer* l = rl->layers.head; l != nullptr; l = l->next) {
      if (l->kind != kLayerKindRoom) continue;
      for (CLayerElement* e = l->elements.head; e != nullptr; e = e->next) Element_TeardownRuntime(room, e);
    }
  }
  CInstance*& inst = Layer_ScriptInstance();
  // Released before the slot is emptied, as the pointer is needed for it. The next
  // Layer_EnsureScriptInstance then makes a new instance.
  if (inst != nullptr) GC_RemoveKeepAlive(inst);
  inst = nullptr;
}

void LayerPools_Free() {
  // Has to come first: releasing the parked layers gives their records back to the pools that the
  // next call destroys.
  Room_FreeParkedLayers();
  LayerPools_DestroyAll();
}
