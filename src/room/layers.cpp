#include "room/layers.h"

#include <climits>
#include <cmath>

#include "core/saturate.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "room/layer_order_internal.h"
#include "room/layers_internal.h"
#include "room/room_seams.h"
#include "vm/errors.h"

namespace {

struct LayerGlobals {
  int32_t lastLayerId = 0;         // last run-time layer id handed out
  int32_t highestDataLayerId = 0;  // largest id read from the data file
  int32_t nextElementId = 0;
  int32_t targetRoom = -1;
};

LayerGlobals& G() {
  static LayerGlobals g;
  return g;
}

// The next run-time layer id; false when the id space is used up.
bool TakeLayerId(int32_t* id) {
  LayerGlobals& g = G();
  const int32_t base = g.lastLayerId > g.highestDataLayerId ? g.lastLayerId : g.highestDataLayerId;
  if (base == INT32_MAX) {
    vm::RuntimeError("Layer ids used up: cannot create another layer\n");
    return false;
  }
  g.lastLayerId = base + 1;
  *id = g.lastLayerId;
  return true;
}

}  // namespace

// ---- ids and globals

void Layer_NoteDataLayerId(int32_t id) {
  if (id > G().highestDataLayerId) G().highestDataLayerId = id;
}
int32_t Layer_HighestDataLayerId() { return G().highestDataLayerId; }
int32_t Layer_LastRunTimeId() { return G().lastLayerId; }
int32_t Layer_NextElementId() { return G().nextElementId; }

void Layer_ResetGlobals() { G() = LayerGlobals{}; }

void Layer_SetIdCounters(int32_t lastLayerId, int32_t highestDataLayerId, int32_t nextElementId) {
  G().lastLayerId = lastLayerId;
  G().highestDataLayerId = highestDataLayerId;
  G().nextElementId = nextElementId;
}

bool Layer_TakeElementId(int32_t* id) {
  LayerGlobals& g = G();
  if (g.nextElementId == INT32_MAX || g.nextElementId < 0) {
    vm::RuntimeError("Layer element ids used up: cannot add another element\n");
    return false;
  }
  *id = g.nextElementId++;
  return true;
}

int32_t& Layer_TargetRoom() { return G().targetRoom; }

CRoom* Layer_GetTargetRoom() {
  const int32_t target = G().targetRoom;
  if (target != -1) {
    if (CRoom* state = RoomStateTable_GetPersistent(target)) return state;
    if (CRoom* res = RoomTable_GetRoom(target)) return res;
  }
  return Room_Current();
}

int32_t Layer_DepthToInt(float depth) { return SaturateInt32(depth); }

bool Layer_NameEquals(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

// ---- the layer list

void Room_InsertLayer(CRoom* room, CLayer* n) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr || n == nullptr) return;
  // The walk's rule: a kind-1 layer goes before the first kind-1 layer of a greater depth, any
  // other before the first kind-1 layer or the first of a greater depth.
  LayerList_LinkBefore(rl, LayerList_InsertionPoint(rl, n), n);
  IntHashMap_Insert(&rl->layerMap, n->id, n);
}

CLayer* Room_AddLayerAtDepth(CRoom* room, int32_t depth) {
  if (room == nullptr) return nullptr;
  int32_t id;
  if (!TakeLayerId(&id)) return nullptr;
  CLayer* l = Layer_Alloc();
  if (l == nullptr) return nullptr;
  l->id = id;
  room_seams::LayoutChanged();
  l->depth = depth;
  l->dynamic = 1;
  Room_InsertLayer(room, l);
  return l;
}

CLayer* Room_CreateLayer(CRoom* room, int32_t depth, const char* name, int32_t kind) {
  if (room == nullptr) return nullptr;
  int32_t id;
  if (!TakeLayerId(&id)) return nullptr;
  CLayer* l = Layer_Alloc();
  if (l == nullptr) return nullptr;
  l->id = id;
  room_seams::LayoutChanged();
  l->depth = depth;
  l->dynamic = 0;
  l->kind = kind;
  CLayer_SetName(l, name);
  Room_InsertLayer(room, l);
  return l;
}

void Room_UnlinkAndReleaseLayer(RoomLayers* rl, CLayer* layer) {
  LayerList_Unlink(rl, layer);
  IntHashMapSlot* s = IntHashMap_FindSlot(&rl->layerMap, layer->id);
  if (s != nullptr && s->value == layer) IntHashMap_Delete(&rl->layerMap, layer->id);
  Layer_Release(layer);
}

void Room_DestroyLayer(CRoom* room, int32_t layerId) {
  RoomLayers* rl = Room_Layers(room);
  CLayer* l = Room_FindLayer(room, layerId);
  if (l == nullptr || l->deleting) return;
  // A script error thrown out of an element's teardown must not leave the layer marked forever.
  struct DeletingMark {
    CLayer* layer;
    ~DeletingMark() {
      if (layer != nullptr) layer->deleting = 0;
    }
  } mark{l};
  l->deleting = 1;
  while (CLayerElement* e = l->elements.head) {
    e->layer = l;  // so that Element_Destroy always unlinks it and the loop ends
    room_seams::LayoutChanged();
    Element_Destroy(room, l, e, true);
  }
  mark.layer = nullptr;
  Room_UnlinkAndReleaseLayer(rl, l);  // the fresh values clear `deleting`
}

CLayer* Room_FindLayer(CRoom* room, int32_t layerId) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr) return nullptr;
  return static_cast<CLayer*>(IntHashMap_Find(&rl->layerMap, layerId));
}

int32_t Room_GetLayerDepth(CRoom* room, int32_t layerId) {
  CLayer* l = Room_FindLayer(room, layerId);
  return l != nullptr ? l->depth : -1;
}

CLayer* Room_FindLayerByDepth(CRoom* room, int32_t depth, bool dynamicOnly) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr) return nullptr;
  // UI layers come first whatever their depth: a search that stopped at one would miss every
  // room layer behind it (and make a new one per call). They are no layers for a depth.
  return LayerList_FindByDepth(rl, depth, dynamicOnly);
}

CLayer* Room_FindLayerByName(CRoom* room, const char* name) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr || name == nullptr) return nullptr;
  return LayerList_FindByName(rl, name);
}

// ---- depth moves and merging

namespace {

// Moves every element of `from` into `to`, keeping the order active instances, other elements,
// deactivated instances in `to`. `from` is left with an empty list.
void MergeElements(CLayer* from, CLayer* to) {
  int32_t moved = 0;
  for (CLayerElement* e = from->elements.head; e != nullptr; e = e->next) {
    if (e->type == kElementInstance) {
      CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
      if (inst != nullptr) inst->layer_id = to->id;
    }
    e->layer = to;
    room_seams::LayoutChanged();
    ++moved;
  }
  if (moved == 0) return;

  // The three runs of `from`.
  CLayerElement* firstHead = nullptr;
  CLayerElement* firstTail = nullptr;
  int32_t firstCount = 0;
  CLayerElement* e = from->elements.head;
  while (e != nullptr && e->type == kElementInstance && !InstanceElement_InDeactivatedList(e)) {
    if (firstHead == nullptr) firstHead = e;
    firstTail = e;
    ++firstCount;
    e = e->next;
  }
  CLayerElement* lastHead = nullptr;
  for (CLayerElement* f = e; f != nullptr; f = f->next) {
    if (InstanceElement_InDeactivatedList(f)) {
      lastHead = f;
      break;
    }
  }
  CLayerElement* midHead = (e != lastHead) ? e : nullptr;
  CLayerElement* midTail = nullptr;
  int32_t midCount = 0;
  for (CLayerElement* f = midHead; f != nullptr && f != lastHead; f = f->next) {
    midTail = f;
    ++midCount;
  }
  CLayerElement* lastTail = lastHead != nullptr ? from->elements.tail : nullptr;
  const int32_t lastCount = moved - firstCount - midCount;

  // Where they land in `to`, found before anything moves.
  CLayerElement* toOldHead = to->elements.head;
  CLayerElement* toDeact = nullptr;
  CLayerElement* toLastActive = nullptr;
  for (CLayerElement* f = toOldHead; f != nullptr; f = f->next) {
    if (InstanceElement_InDeactivatedList(f)) {
      toDeact = f;
      break;
    }
    if (f->type == kElementInstance) toLastActive = f;
  }

  from->elements = LinkedList<CLayerElement>{nullptr, nullptr, 0, from->elements.mode};
  LinkedList<CLayerElement>& dst = to->elements;
  if (firstCount > 0) dst.PrependChain(firstHead, firstTail, firstCount);
  if (midCount > 0) {
    if (toLastActive != nullptr) dst.InsertChainAfter(toLastActive, midHead, midTail, midCount);
    else if (toOldHead != nullptr) dst.InsertChainBefore(toOldHead, midHead, midTail, midCount);
    else dst.AppendChain(midHead, midTail, midCount);
  }
  if (lastCount > 0) {
    if (toDeact != nullptr) dst.InsertChainBefore(toDeact, lastHead, lastTail, lastCount);
    else dst.AppendChain(lastHead, lastTail, lastCount);
  }
}

}  // namespace

void Room_SetLayerDepth(CRoom* room, CLayer* l, int32_t depth, bool merge) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr || l == nullptr || depth == l->depth) return;
  const int32_t old = l->depth;
  l->depth = depth;
  LayerList_Refresh(l);
  const bool mergeAllowed = l->dynamic && merge;
  CLayer* target = nullptr;
  // The walk from l's neighbour stops at the first layer past the new depth; a dynamic layer at
  // that depth met first is the merge target.
  if (depth < old) {
    CLayer* p = LayerList_WalkBack(l, mergeAllowed);
    if (p != nullptr && p->depth >= depth) {
      target = p;
    } else {
      if (p == l->prev && p != nullptr) return;
      LayerList_MoveAfter(rl, l, p);
    }
  } else {
    CLayer* s = LayerList_WalkForward(l, mergeAllowed);
    if (s != nullptr && s->depth <= depth) {
      target = s;
    } else {
      if (s == l->next && s != nullptr) return;
      LayerList_MoveBefore(rl, l, s);
    }
  }
  if (target != nullptr) {
    MergeElements(l, target);
    Room_UnlinkAndReleaseLayer(rl, l);
  }
}

void Room_SetLayerDepthById(CRoom* room, int32_t layerId, int32_t depth, bool merge) {
  Room_SetLayerDepth(room, Room_FindLayer(room, layerId), depth, merge);
}

// ---- the layer side as a whole

void RoomLayers_Clear(RoomLayers* rl) {
  if (rl == nullptr) return;
  LayerList_ForgetIndexes(rl);  // before any record goes back to its pool
  CLayer* l = rl->layers.head;
  while (l != nullptr) {
    CLayer* nl = l->next;
    CLayerElement* e = l->elements.head;
    while (e != nullptr) {
      CLayerElement* ne = e->next;
      if (e->type == kElementInstance) {
        // The record may outlive its instance: only one the id map still knows is touched.
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        CInstance* inst = ie->instance != nullptr ? Instance_Find(ie->instanceId) : nullptr;
        if (inst != nullptr && inst == ie->instance && inst->layer_id == l->id) Instance_ClearLayer(inst);
        ie->instance = nullptr;
      } else {
        // Pool blocks and sequence instances go back where they came from.
        Element_TeardownRuntime(nullptr, e);
      }
      LayerElement_Release(e);
      e = ne;
    }
    l->elements = LinkedList<CLayerElement>{nullptr, nullptr, 0, 1};
    Layer_Release(l);
    l = nl;
  }
  rl->layers = LinkedList<CLayer>{nullptr, nullptr, 0, 0};
  room_seams::LayoutChanged();
  rl->layerMap.Clear();
  rl->elementMap.Clear();
  rl->instanceMap.Clear();
  rl->instanceMapShadowed = false;
  rl->cachedElement = nullptr;
}

RoomLayers::RoomLayers() {
  IntHashMap_Init(&layerMap, 8);
  IntHashMap_Init(&elementMap, 8);
  IntHashMap_Init(&instanceMap, 8);
}

RoomLayers::~RoomLayers() {
  RoomLayers_Clear(this);
  IntHashMap_Free(&layerMap);
  IntHashMap_Free(&elementMap);
  IntHashMap_Free(&instanceMap);
}
