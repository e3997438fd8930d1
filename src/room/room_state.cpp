// Room, view, layer and element records of saved games.
#include <cmath>
#include <cstring>

#include "buffer/buffer.h"
#include "core/memory_manager.h"
#include "core/saturate.h"
#include "gfx/saved_record.h"
#include "instance/instance.h"
#include "instance/instance_state.h"
#include "room/layer_order_internal.h"
#include "room/layer_pools.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_seams.h"
#include "value/gc.h"
#include "vm/errors.h"

namespace {

// Limits on counts read from a saved game: a hostile count must not ask for unbounded memory.
constexpr int32_t kMaxSavedLayers = 1 << 16;
// This cap is applied separately to each of the four element groups of a layer: 1 << 20 is
// 1,048,576 backgrounds, then as many tilemaps, and so on.
constexpr int32_t kMaxSavedElements = 1 << 20;
// Applies to one tilemap's width times height: 16,777,216 cells of four bytes, so at most 64 MiB
// of tiles per map.
constexpr int32_t kMaxSavedCells = 1 << 24;

// Reduces a script value to the one int the record has room for. Objects and kinds without a case
// give -1. A 64-bit value keeps only its low 32 bits, so 0x100000005 is saved as 5, while a real
// is clamped instead.
int32_t ScriptNumber(const RValue& v, bool undefinedToo) {
  const uint32_t k = RValue_GetKind(&v);
  if (k == VALUE_OBJECT || (undefinedToo && k == VALUE_UNDEFINED)) return -1;
  switch (k) {
    case VALUE_REAL: return SaturateInt32(v.val);  // a saved game's number: any double
    case VALUE_INT32: case VALUE_REF: case VALUE_BOOL: return v.v32;
    case VALUE_INT64: return int32_t(v.v64);
    default: return -1;
  }
}

// Gives the count written ahead of each element group. The loop that follows must select by the
// same type, since the reader takes exactly this many records.
template <typename Fn>
int32_t CountOf(CLayer* layer, uint32_t type, Fn) {
  int32_t n = 0;
  for (CLayerElement* e = layer->elements.head; e; e = e->next) n += e->type == type;
  return n;
}

}  // namespace

// Fields carry no tags or lengths, so their order and widths are the format: a change here needs
// the same change in View_Deserialise.
void View_Serialise(const CView& v, IBuffer* buffer) {
  SaveWriter w{buffer};
  w.S32(v.visible);
  // The record holds whole numbers: a view beyond the int range (or NaN) is saved clamped.
  w.S32(SaturateInt32(v.xview));
  w.S32(SaturateInt32(v.yview));
  w.S32(SaturateInt32(v.wview));
  w.S32(SaturateInt32(v.hview));
  w.S32(v.xport);
  w.S32(v.yport);
  w.S32(v.wport);
  w.S32(v.hport);
  w.F32(v.angle);
  for (int32_t n : {v.hborder, v.vborder, v.hspeed, v.vspeed, v.object, v.surface, v.camera}) w.S32(n);
}

// Fills the view as it reads and reports success only at the end, so after a false return the view
// may be partly overwritten. The position and size come back as whole numbers, and beyond
// 16,777,216 the float may round them: 16,777,217 becomes 16,777,216.
bool View_Deserialise(CView* v, IBuffer* buffer) {
  SaveReader r{buffer};
  v->visible = r.Flag();
  v->xview = float(r.S32());
  v->yview = float(r.S32());
  v->wview = float(r.S32());
  v->hview = float(r.S32());
  v->xport = r.S32();
  v->yport = r.S32();
  v->wport = r.S32();
  v->hport = r.S32();
  v->angle = r.F32();
  for (int32_t* n : {&v->hborder, &v->vborder, &v->hspeed, &v->vspeed, &v->object, &v->surface, &v->camera})
    *n = r.S32();
  return r.ok;
}

// An element without background data still writes a full record, all zeros. The layer has already
// written its element count, so leaving the record out would shift everything after it.
void LayerBackground_Serialise(const CLayerBackgroundElement* e, IBuffer* buffer) {
  SaveWriter w{buffer};
  const LayerBackgroundData* b = e->background;
  LayerBackgroundData zero{};
  if (!b) b = &zero;
  w.S32(b->visible);
  w.S32(b->extraFlag);
  w.S32(b->spriteIndex);
  w.S32(b->htiled);
  w.S32(b->vtiled);
  w.F32(b->xscale);
  w.F32(b->yscale);
  w.S32(b->stretch);
  w.S32(int32_t(b->blend));
  w.F32(b->alpha);
  w.F32(b->imageIndex);
  w.F32(b->imageSpeed);
  w.S32(int32_t(b->speedType));
}

// Writes the layer header, then four groups in fixed order: backgrounds, tilemaps, sprites, tiles,
// each as a count and its records. Order within a group follows the element list, but the
// interleaving between types is lost. Elements of other types are not written here; instances are
// saved by Room_Serialise.
void Layer_SerialiseState(CLayer* layer, IBuffer* buffer) {
  SaveWriter w{buffer};
  w.S32(layer->id);
  w.Str(layer->name);
  w.S32(layer->depth);
  w.F32(layer->xOffset);
  w.F32(layer->yOffset);
  w.F32(layer->hSpeed);
  w.F32(layer->vSpeed);
  w.S32(layer->visible);
  w.S32(layer->dynamic);
  w.S32(ScriptNumber(layer->beginScript, false));
  w.S32(ScriptNumber(layer->endScript, false));
  w.S32(ScriptNumber(layer->effectValue, true));
  w.S32(layer->shader);
  w.S32(CountOf(layer, kElementBackground, 0));
  for (CLayerElement* e = layer->elements.head; e; e = e->next)
    if (e->type == kElementBackground) LayerBackground_Serialise(static_cast<CLayerBackgroundElement*>(e), buffer);
  w.S32(CountOf(layer, kElementTilemap, 0));
  for (CLayerElement* e = layer->elements.head; e; e = e->next) {
    if (e->type != kElementTilemap) continue;
    auto* t = static_cast<CLayerTilemapElement*>(e);
    w.S32(t->tileset);
    w.Str(t->name);
    w.F32(t->x);
    w.F32(t->y);
    w.S32(t->width);
    w.S32(t->height);
    w.F32(t->frame);
    // A map without a tile array still writes width times height cells, as zeros: a 4 by 3 map
    // gives 12 of them. The reader derives the number of cells from the saved size alone, so the
    // two must agree.
    const int64_t cells = t->tiles ? int64_t(t->width) * t->height : 0;
    for (int64_t i = 0; i < int64_t(t->width) * t->height; ++i) w.U32(i < cells ? t->tiles[i] : 0);
    w.U32(t->mask);
  }
  w.S32(CountOf(layer, kElementSprite, 0));
  for (CLayerElement* e = layer->elements.head; e; e = e->next) {
    if (e->type != kElementSprite) continue;
    auto* s = static_cast<CLayerSpriteElement*>(e);
    w.S32(s->spriteIndex);
    w.F32(s->imageSpeed);
    w.S32(int32_t(s->speedType));
    w.F32(s->xscale);
    w.F32(s->yscale);
    w.F32(s->angle);
    w.U32(s->blend);
    w.F32(s->alpha);
    w.F32(s->x);
    w.F32(s->y);
  }
  w.S32(CountOf(layer, kElementTile, 0));
  for (CLayerElement* e = layer->elements.head; e; e = e->next) {
    if (e->type != kElementTile) continue;
    auto* t = static_cast<CLayerTileElement*>(e);
    w.S32(t->visible);
    w.S32(t->sprite);
    w.F32(t->x);
    w.F32(t->y);
    w.S32(t->width);
    w.S32(t->height);
    w.F32(t->xScale);
    w.F32(t->yScale);
    w.F32(t->reserved);
    w.U32(t->blend);
    w.F32(t->alpha);
    w.S32(t->left);
    w.S32(t->top);
  }
}

// Rebuilds one layer in the order Layer_SerialiseState wrote it. A failure after the layer has
// been created leaves it in the room with the elements added so far; nothing is rolled back here.
bool Layer_DeserialiseState(CRoom* room, IBuffer* buffer) {
  SaveReader r{buffer};
  const int32_t id = r.S32();
  const std::string name = r.Str();
  const int32_t depth = r.S32();
  float f[4];
  for (float& v : f) v = r.F32();
  const bool visible = r.Flag();
  const bool dynamic = r.Flag();
  const double begin = r.Real(), end = r.Real(), effect = r.Real();
  const int32_t shader = r.S32();
  (void)effect;
  // The whole header is read before the room is touched, so a buffer that ends inside it adds no
  // layer.
  if (!r.ok) return false;
  CLayer* layer = Room_CreateLayer(room, depth, name.empty() ? nullptr : name.c_str(), kLayerKindRoom);
  if (!layer) return false;
  // The layer keeps its saved id: instances name their layer by it. A hostile id already taken
  // keeps the fresh one.
  RoomLayers* rl = Room_Layers(room);
  // The map is keyed by id, so the old entry has to go before the id changes. With a fresh id of 7
  // and a free saved id of 3, entry 7 is removed and the layer is filed under 3. A negative saved
  // id also keeps the fresh one.
  if (id != layer->id && id >= 0 && !IntHashMap_Find(&rl->layerMap, id)) {
    IntHashMap_Delete(&rl->layerMap, layer->id);
    layer->id = id;
    IntHashMap_Insert(&rl->layerMap, id, layer);
    Layer_NoteDataLayerId(id);
  }
  layer->xOffset = f[0], layer->yOffset = f[1], layer->hSpeed = f[2], layer->vSpeed = f[3];
  layer->visible = visible;
  layer->dynamic = dynamic;
  LayerList_Refresh(layer);
  RValue_SetReal(&layer->beginScript, begin);
  RValue_SetReal(&layer->endScript, end);
  layer->shader = shader;
  int32_t n = 0;
  if (!r.Count(&n, kMaxSavedElements)) return false;
  // Testing r.ok on each pass ends the loop at the first failed read, so a large count in a
  // truncated buffer does not go on allocating elements.
  for (int32_t i = 0; i < n && r.ok; ++i) {
    auto* e = static_cast<CLayerBackgroundElement*>(LayerElement_Alloc(kElementBackground));
    if (!e) return false;
    auto* b = static_cast<LayerBackgroundData*>(MemoryManager::Alloc(sizeof(LayerBackgroundData), __FILE__, __LINE__, true));
    e->background = b;
    b->visible = r.Flag();
    b->extraFlag = r.Flag();
    b->spriteIndex = r.S32();
    b->htiled = r.Flag();
    b->vtiled = r.Flag();
    b->xscale = r.F32();
    b->yscale = r.F32();
    b->stretch = r.Flag();
    b->blend = uint32_t(r.S32());
    b->alpha = r.F32();
    b->imageIndex = r.F32();
    b->imageSpeed = r.F32();
    b->speedType = uint32_t(r.S32());
    Room_AddElementToLayer(room, layer, e, true);
  }
  if (!r.Count(&n, kMaxSavedElements)) return false;
  for (int32_t i = 0; i < n && r.ok; ++i) {
    auto* t = static_cast<CLayerTilemapElement*>(LayerElement_Alloc(kElementTilemap));
    if (!t) return false;
    t->tileset = r.S32();
    r.Str();  // the element name stays the data file's
    t->x = r.F32();
    t->y = r.F32();
    t->width = r.S32();
    t->height = r.S32();
    t->frame = r.F32();
    // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and slip past the limits
    // below.
    const int64_t cells = int64_t(t->width) * t->height;
    const int64_t left = int64_t(buffer->capacity) - buffer->position;
    // Checked before allocating. A 20000 by 20000 map breaks the cell limit; a 3000 by 3000 map
    // passes it but still needs 36,000,000 bytes left in the buffer. The element is not on the
    // layer yet, so it must be released here.
    if (!r.ok || t->width < 0 || t->height < 0 || cells > kMaxSavedCells || cells * 4 > left) {
      LayerElement_Release(t);
      return false;
    }
    t->tiles = cells ? static_cast<uint32_t*>(MemoryManager::Alloc(size_t(cells) * 4, __FILE__, __LINE__, true)) : nullptr;
    for (int64_t c = 0; c < cells; ++c) t->tiles[c] = r.U32();
    t->mask = r.U32();
    Room_AddElementToLayer(room, layer, t, true);
  }
  if (!r.Count(&n, kMaxSavedElements)) return false;
  for (int32_t i = 0; i < n && r.ok; ++i) {
    auto* s = static_cast<CLayerSpriteElement*>(LayerElement_Alloc(kElementSprite));
    if (!s) return false;
    s->spriteIndex = r.S32();
    s->imageSpeed = r.F32();
    s->speedType = uint32_t(r.S32());
    s->xscale = r.F32();
    s->yscale = r.F32();
    s->angle = r.F32();
    s->blend = r.U32();
    s->alpha = r.F32();
    s->x = r.F32();
    s->y = r.F32();
    Room_AddElementToLayer(room, layer, s, true);
  }
  if (!r.Count(&n, kMaxSavedElements)) return false;
  for (int32_t i = 0; i < n && r.ok; ++i) {
    auto* t = static_cast<CLayerTileElement*>(LayerElement_Alloc(kElementTile));
    if (!t) return false;
    t->visible = r.Flag();
    t->sprite = r.S32();
    t->x = r.F32();
    t->y = r.F32();
    t->width = r.S32();
    t->height = r.S32();
    t->xScale = r.F32();
    t->yScale = r.F32();
    t->reserved = r.F32();
    t->blend = r.U32();
    t->alpha = r.F32();
    t->left = r.S32();
    t->top = r.S32();
    Room_AddElementToLayer(room, layer, t, true);
  }
  return r.ok;
}

// Layers go before instances because loading looks up an instance's layer by id. The views have no
// count: the reader expects as many as its own room holds. The active list precedes the
// deactivated one, and Room_Deserialise tells them apart by that order alone.
void Room_Serialise(CRoom* room, IBuffer* buffer) {
  if (room->world) vm::RuntimeError("ERROR: game_save unavailable for rooms using physics");
  SaveWriter w{buffer};
  w.Str(room->caption.c_str());
  w.S32(room->width);
  w.S32(room->height);
  w.S32(SaturateInt32(room->speed));
  w.S32(room->persistent);
  w.Str(room->hasCreationCodeName ? "" : nullptr);
  w.S32(room->viewsEnabled);
  for (const CView& v : room->views) View_Serialise(v, buffer);
  RoomLayers* rl = Room_Layers(room);
  w.S32(rl->layers.count);
  for (CLayer* l = rl->layers.head; l; l = l->next) Layer_SerialiseState(l, buffer);
  w.S32(int32_t(room->active.size()));
  for (CInstance* inst : room->active) CInstance_SaveState(inst, buffer);
  w.S32(int32_t(room->deactivated.size()));
  for (CInstance* inst : room->deactivated) CInstance_SaveState(inst, buffer);
}

namespace {

// Reads one counted instance list into the active or the deactivated list. Only for the current
// room are instances also entered in the id map and put on layers; for other rooms they stay in
// the list alone.
bool ReadInstances(CRoom* room, SaveReader& r, IBuffer* buffer, bool isCurrentRoom, bool deactivated) {
  int32_t n = 0;
  if (!r.Count(&n, 1 << 24)) return false;
  for (int32_t i = 0; i < n; ++i) {
    CInstance* inst = CInstance::Create(0, -1, false, 0, 0);
    if (!inst) return false;
    // The result is tested only at the end of the pass, so an instance whose load failed is
    // already kept alive and listed in the room rather than left without an owner.
    const bool ok = CInstance_LoadState(inst, buffer, isCurrentRoom);
    GC_AddKeepAlive(inst);
    if (deactivated) {
      room->deactivated.push_back(inst);
      inst->iflags |= kInstInDeactivatedList;
    } else {
      room->active.push_back(inst);
    }
    if (isCurrentRoom) {
      CInstance::AddToIdMap(inst);
      if (!(inst->iflags & kInstOnLayer)) {
        // Layer choice has three steps: the saved layer id, then a dynamic room layer at exactly
        // the instance's depth, then a new layer at that depth.
        CLayer* layer = inst->layer_id != -1 ? Room_FindLayer(room, inst->layer_id) : nullptr;
        if (!layer) {
          const int32_t depth = SaturateInt32(inst->depth);  // a saved float: any value
          for (CLayer* l = Room_Layers(room)->layers.head; l; l = l->next) {
            if (l->kind != kLayerKindRoom) continue;
            // Relies on room layers being listed by ascending depth. For depth 100 and layers at
            // 50, 100 (not dynamic), 100 (dynamic) and 200, the third is taken; without it the
            // walk stops at 200 and a layer is added.
            if (l->depth > depth) break;
            if (l->dynamic && l->depth == depth) {
              layer = l;
              break;
            }
          }
        }
        if (!layer) layer = Room_AddLayerAtDepth(room, SaturateInt32(inst->depth));
        if (layer) Layer_AddInstance(room, layer, inst, 0);
      }
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Reads in the order Room_Serialise writes. Nested calls use readers of their own on the same
// buffer, so their failures arrive only through the return value and each must be checked. False
// can leave the room partly loaded.
bool Room_Deserialise(CRoom* room, IBuffer* buffer, bool isCurrentRoom) {
  SaveReader r{buffer};
  room->caption = r.Str();
  room->width = r.S32();
  room->height = r.S32();
  room->speed = r.S32();
  room->persistent = r.Flag();
  r.Str();
  room->hasCreationCodeName = true;
  room->viewsEnabled = r.Flag();
  if (!r.ok) return false;
  for (CView& v : room->views)
    if (!View_Deserialise(&v, buffer)) return false;
  int32_t layers = 0;
  if (!r.Count(&layers, kMaxSavedLayers)) return false;
  for (int32_t i = 0; i < layers; ++i)
    if (!Layer_DeserialiseState(room, buffer)) return false;
  if (!ReadInstances(room, r, buffer, isCurrentRoom, false)) return false;
  return ReadInstances(room, r, buffer, isCurrentRoom, true);
}
