/*
 * Places, finds, moves and removes the elements of a room's layers. A placed element sits in its
 * layer's linked list and, by id, in the room's element map; an instance element is also entered
 * in the instance map by its instance id. The last lookup is cached in the room's layer data, so
 * removal has to clear lists, maps and cache together. New elements get an id first, are then
 * linked and mapped, and only after that may have their run-time data set up.
 */
#include "instance/instance.h"
#include "instance/with_iterator.h"
#include "room/layers.h"
#include "room/layers_internal.h"
#include "room/room_seams.h"
#include "vm/errors.h"

// ---- placing elements

void Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* e, bool atEnd) {
  RoomLayers* rl = Room_Layers(room);
  // The element's id, and an instance element's instanceId, must be set already, because they
  // become the map keys below.
  if (rl == nullptr || layer == nullptr || e == nullptr) return;
  LinkedList<CLayerElement>& list = layer->elements;
  if (atEnd) {
    list.AddTail(e);
  } else if (layer->kind == kLayerKindRoom) {
    // A new instance goes in front of all others. For active instances A and B, a deactivated C
    // and a sprite S, another sprite lands between B and C, so ahead of the older S.
    if (e->type == kElementInstance) {
      list.AddHead(e);
    } else {
      // After the leading run of instance elements whose instance is not deactivated.
      CLayerElement* after = nullptr;
      for (CLayerElement* c = list.head; c != nullptr; c = c->next) {
        if (c->type != kElementInstance || InstanceElement_IsDeactivated(c)) break;
        after = c;
      }
      if (after != nullptr) list.InsertAfter(after, e);
      else list.AddHead(e);
    }
  } else {
    // Descending elementOrder, a new element behind those of equal order.
    CLayerElement* after = nullptr;
    // With orders 30, 20, 10 a new 20 stops at the 10 and goes behind the old 20. An order above
    // all of them leaves no predecessor and becomes the head.
    for (CLayerElement* c = list.head; c != nullptr; c = c->next) {
      if (c->elementOrder < e->elementOrder) break;
      after = c;
    }
    if (after != nullptr) list.InsertAfter(after, e);
    else list.AddHead(e);
  }
  e->layer = layer;
  room_seams::LayoutChanged();
  IntHashMap_Insert(&rl->elementMap, e->id, e);
  if (e->type == kElementInstance) Layer_MapInstanceElement(rl, static_cast<CLayerInstanceElement*>(e));
}

int32_t Room_AddElementToLayer(CRoom* room, CLayer* layer, CLayerElement* e, bool setup) {
  if (room == nullptr || layer == nullptr || e == nullptr) return -1;
  int32_t id;
  // On failure nothing was linked or mapped, so the element still belongs to the caller.
  if (!Layer_TakeElementId(&id)) return -1;
  e->id = id;
  Layer_AddElement(room, layer, e, false);
  if (setup) Element_SetupRuntime(room, layer, e);
  return id;
}

int32_t Room_AddElementAtDepth(int32_t depth, CLayerElement* e) {
  CRoom* room = Room_GetCurrent();
  if (room == nullptr || e == nullptr) return -1;
  // Only a dynamic layer is reused; one that is not dynamic at the same depth is passed over and a
  // new layer is made.
  CLayer* layer = Room_FindLayerByDepth(room, depth, true);
  if (layer == nullptr) layer = Room_AddLayerAtDepth(room, depth);
  return Room_AddElementToLayer(room, layer, e, true);
}

// ---- finding

CLayerElement* Room_FindElement(CRoom* room, int32_t elementId, CLayer** outLayer) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr) return nullptr;
  CLayerElement* e = rl->cachedElement;
  if (e == nullptr || e->id != elementId) {
    ++rl->elementMapLookups;
    e = static_cast<CLayerElement*>(IntHashMap_Find(&rl->elementMap, elementId));
    // A miss stores null, so the next lookup asks the map again.
    rl->cachedElement = e;
  }
  // When the room has no layer data the early return leaves outLayer unwritten, so callers preset
  // it.
  if (outLayer != nullptr) *outLayer = e != nullptr ? e->layer : nullptr;
  return e;
}

CLayerElement* Layer_FindElementByName(CLayer* layer, const char* name) {
  if (layer == nullptr || name == nullptr) return nullptr;
  for (CLayerElement* e = layer->elements.head; e != nullptr; e = e->next) {
    if (e->name != nullptr && Layer_NameEquals(e->name, name)) return e;
  }
  return nullptr;
}

CLayerElement* Room_FindElementByName(CRoom* room, const char* name, CLayer** outLayer) {
  RoomLayers* rl = Room_Layers(room);
  if (outLayer != nullptr) *outLayer = nullptr;
  if (rl == nullptr || name == nullptr) return nullptr;
  // Names need not be unique: the first match in layer order, then in element order, wins.
  for (CLayer* l = rl->layers.head; l != nullptr; l = l->next) {
    if (CLayerElement* e = Layer_FindElementByName(l, name)) {
      if (outLayer != nullptr) *outLayer = l;
      return e;
    }
  }
  return nullptr;
}

// ---- moving and removing

void Room_MoveElementToLayer(CRoom* room, CLayerElement* e, CLayer* target) {
  if (room == nullptr || e == nullptr || target == nullptr || e->layer == target) return;
  // The list links live in the element itself, so it has to leave the old list before it is added
  // to another.
  if (e->layer != nullptr) e->layer->elements.Remove(e);  // an emptied dynamic layer stays
  CInstance* inst = nullptr;
  if (e->type == kElementInstance) {
    inst = static_cast<CLayerInstanceElement*>(e)->instance;
    if (inst != nullptr) {
      inst->layer_id = target->id;
      Instance_SetLayerBits(inst, target->kind);
    }
  }
  Layer_AddElement(room, target, e, false);
  // Adding put the element at the head; on a room layer this sends a deactivated instance to the
  // tail. It finds the element through the instance map, so it must follow the add.
  if (inst != nullptr) Layer_UpdateInstanceElementPosition(room, inst);
}

void Room_RemoveElement(CRoom* room, int32_t elementId, bool destroyEmptyLayer, bool destroyInstance) {
  CLayer* layer = nullptr;
  CLayerElement* e = Room_FindElement(room, elementId, &layer);
  if (e == nullptr) return;
  const int32_t layerId = layer != nullptr ? layer->id : -1;
  Element_Destroy(room, layer, e, destroyInstance);
  if (!destroyEmptyLayer || layer == nullptr) return;
  // Destroy events may have taken the layer already: look it up again.
  CLayer* still = Room_FindLayer(room, layerId);
  if (still != nullptr && still->dynamic && still->elements.count == 0) Room_DestroyLayer(room, layerId);
}

namespace {

// Destroys every instance the with-iterator yields for an instance element's id.
void DestroyInstancesOf(int32_t instanceId) {
  if (instanceId == -14) return;
  WithIterator it;
  WithIterator_Init(&it, instanceId, nullptr, nullptr, false);
  for (CScriptObject* o = WithIterator_Current(&it); o != nullptr; WithIterator_Next(&it), o = WithIterator_Current(&it)) {
    if (o->objectKind == OBJECT_KIND_INSTANCE) Room_DestroyInstance(static_cast<CInstance*>(o));
  }
}

}  // namespace

void Element_Destroy(CRoom* room, CLayer* layer, CLayerElement* e, bool destroyInstance) {
  if (layer == nullptr || e == nullptr) return;
  RoomLayers* rl = Room_Layers(room);
  if (rl != nullptr) {
    // Deleted only if the map names this very element, so another one registered under the same id
    // stays reachable.
    if (IntHashMap_Find(&rl->elementMap, e->id) == e) IntHashMap_Delete(&rl->elementMap, e->id);
    // A stale cache entry would hand out the released element on the next lookup of its id.
    if (rl->cachedElement == e) rl->cachedElement = nullptr;
  }
  Element_TeardownRuntime(room, e);
  // The type and the instance id are copied out because both are needed after the element is
  // released.
  const uint32_t type = e->type;
  bool destroyInstances = false;
  int32_t destroyId = -1;
  switch (type) {
    case kElementInstance: {
      auto* ie = static_cast<CLayerInstanceElement*>(e);
      if (rl != nullptr) {
        if (IntHashMap_Find(&rl->instanceMap, ie->instanceId) == e) IntHashMap_Delete(&rl->instanceMap, ie->instanceId);
      }
      if (CInstance* inst = Instance_Find(ie->instanceId)) {
        // An instance that already names another layer keeps that binding.
        if (inst->layer_id == layer->id) Instance_ClearLayer(inst);
      }
      ie->instance = nullptr;
      destroyInstances = destroyInstance;
      destroyId = ie->instanceId;
      break;
    }
    default:
      break;
  }
  if (e->layer == layer) layer->elements.Remove(e);
  LayerElement_Release(e);  // frees the type's data too; an unknown type is freed, not pooled
  // Destroy events run last, when the element is gone from the maps, the layer and the room's
  // reach: a script that destroys the layer or the element again finds nothing of it.
  if (destroyInstances) DestroyInstancesOf(destroyId);
  // Reported last, so an unknown type is already unlinked and released when the error is raised.
  if (type < kElementBackground || type > kElementText) {
    vm::RuntimeError("Trying to remove layer element of unknown type: %d\n", static_cast<int>(type));
  }
}
