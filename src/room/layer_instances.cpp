#include <cmath>

#include "instance/instance.h"
#include "room/layer_order_internal.h"
#include "room/layers.h"
#include "room/layers_internal.h"
#include "room/room_seams.h"
#include "vm/errors.h"

namespace {

CLayerInstanceElement* InstanceElementOf(RoomLayers* rl, int32_t instanceId) {
  return static_cast<CLayerInstanceElement*>(IntHashMap_Find(&rl->instanceMap, instanceId));
}

// The layer an unbound instance goes to: its remembered layer when that exists, else the first
// dynamic layer at its truncated depth, else a new dynamic layer there.
CLayer* HomeLayerFor(CRoom* room, CInstance* inst) {
  CLayer* layer = inst->layer_id != -1 ? Room_FindLayer(room, inst->layer_id) : nullptr;
  if (layer != nullptr) return layer;
  const int32_t d = Layer_DepthToInt(inst->depth);
  layer = Room_FindLayerByDepth(room, d, true);
  return layer != nullptr ? layer : Room_AddLayerAtDepth(room, d);
}

// The first element on `layer` other than `e` that is bound to the instance. Binding always maps
// the bound element, so unless the map was shadowed it names the only candidate, and the layer
// (often holding every instance of the room) is not walked.
CLayerInstanceElement* StaleElementOf(RoomLayers* rl, CLayer* layer, CInstance* inst, CLayerInstanceElement* e) {
  if (!rl->instanceMapShadowed) {
    CLayerInstanceElement* c = InstanceElementOf(rl, inst->id);
    return c != nullptr && c != e && c->instance == inst && c->layer == layer ? c : nullptr;
  }
  for (CLayerElement* c = layer->elements.head; c != nullptr; c = c->next) {
    if (c != e && c->type == kElementInstance && static_cast<CLayerInstanceElement*>(c)->instance == inst)
      return static_cast<CLayerInstanceElement*>(c);
  }
  return nullptr;
}

// Unmaps, unlinks and releases an instance element that is on `layer`; destroys the layer when it
// is dynamic and left empty.
void DropInstanceElement(CRoom* room, RoomLayers* rl, CLayer* layer, CLayerInstanceElement* e) {
  IntHashMap_Delete(&rl->elementMap, e->id);
  IntHashMap_Delete(&rl->instanceMap, e->instanceId);
  if (rl->cachedElement == e) rl->cachedElement = nullptr;
  layer->elements.Remove(e);
  LayerElement_Release(e);
  if (layer->dynamic && layer->elements.count == 0) Room_DestroyLayer(room, layer->id);
}

}  // namespace

void Layer_MapInstanceElement(RoomLayers* rl, CLayerInstanceElement* e) {
  auto* mapped = static_cast<CLayerInstanceElement*>(IntHashMap_Find(&rl->instanceMap, e->instanceId));
  if (mapped != nullptr && mapped != e && mapped->instance != nullptr) rl->instanceMapShadowed = true;
  IntHashMap_Insert(&rl->instanceMap, e->instanceId, e);
}

void Room_AddInstanceToLayer(CRoom* room, CInstance* inst) {
  if (room == nullptr || inst == nullptr || (inst->iflags & kInstOnLayer)) return;
  Layer_AddInstance(room, HomeLayerFor(room, inst), inst, 0);
}

void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* inst, int32_t elementOrder) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr || layer == nullptr || inst == nullptr || (inst->iflags & kInstOnLayer)) return;
  CLayerInstanceElement* e = InstanceElementOf(rl, inst->id);
  const bool fresh = e == nullptr;
  if (fresh) {
    int32_t id;
    if (!Layer_TakeElementId(&id)) return;
    e = LayerElement_AllocInstance();
    if (e == nullptr) return;
    e->id = id;
    e->elementOrder = elementOrder;
    e->instanceId = inst->id;
  } else if (e->instance != nullptr) {
    vm::DebugPrintf("Attempting to add instance %d multiple times to a layer\n", inst->id);
    return;
  }
  e->instance = inst;
  inst->layer_id = layer->id;
  Instance_SetLayerBits(inst, layer->kind);
  inst->depth = static_cast<float>(layer->depth);
  e->runtimeReady = 1;
  if (fresh) {
    Layer_AddElement(room, layer, e, (inst->iflags & kInstInDeactivatedList) != 0);
  } else if (inst->iflags & kInstDeactivated) {
    Layer_UpdateInstanceElementPosition(room, inst);
  }
}

void Layer_UpdateInstanceElementPosition(CRoom* room, CInstance* inst) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr || inst == nullptr) return;
  CLayerInstanceElement* e = InstanceElementOf(rl, inst->id);
  if (e == nullptr || e->layer == nullptr || e->layer->kind != kLayerKindRoom) return;
  LinkedList<CLayerElement>& list = e->layer->elements;
  list.Remove(e);
  if (inst->iflags & kInstDeactivated) list.AddTail(e);
  else list.AddHead(e);
}

void Layer_RemoveInstance(CRoom* room, CLayer* layer, CInstance* inst) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr || layer == nullptr || inst == nullptr || !(inst->iflags & kInstOnLayer)) return;
  CLayerInstanceElement* e = InstanceElementOf(rl, inst->id);
  if (e == nullptr || e->layer == nullptr) return;
  if (e->layer != layer) {
    vm::DebugPrintf("Layer system integrity compromised, instance %d not on layer %d\n", inst->id, layer->id);
    return;
  }
  Instance_ClearLayer(inst);
  DropInstanceElement(room, rl, layer, e);
}

void Layer_RemoveInstanceById(CRoom* room, CLayer* layer, int32_t instanceId) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr || layer == nullptr || instanceId == -1) return;
  CLayerInstanceElement* e = InstanceElementOf(rl, instanceId);
  if (e == nullptr || e->layer == nullptr) return;
  if (e->layer != layer) {
    vm::DebugPrintf("Layer system integrity compromised, instance %d not on layer %d\n", instanceId, layer->id);
    return;
  }
  DropInstanceElement(room, rl, layer, e);
}

void Instance_RemoveFromLayer(CRoom* room, CInstance* inst) {
  if (inst == nullptr || !(inst->iflags & kInstOnLayer)) return;
  CLayer* layer = Room_FindLayer(room, inst->layer_id);
  if (layer != nullptr) Layer_RemoveInstance(room, layer, inst);
  else Instance_ClearLayer(inst);
}

void Instance_MoveToLayer(CRoom* room, CInstance* inst, int32_t layerId) {
  if (inst == nullptr) return;
  CLayer* target = Room_FindLayer(room, layerId);
  if (inst->iflags & kInstOnLayer) {
    // Leaving a dynamic layer destroys it when emptied; when it is the target it has to survive.
    const uint8_t dynamic = target != nullptr ? target->dynamic : 0;
    // The order index follows each change of the flag, as it follows every change it reads.
    if (target != nullptr) {
      target->dynamic = 0;
      LayerList_Refresh(target);
    }
    Instance_RemoveFromLayer(room, inst);
    if (target != nullptr) {
      target->dynamic = dynamic;
      LayerList_Refresh(target);
    }
    // An element on another layer than the instance names is left alone (the integrity text):
    // the instance stays where it is.
    if (inst->iflags & kInstOnLayer) return;
  }
  inst->layer_id = layerId;
  if (target != nullptr) Layer_AddInstance(room, target, inst, 0);
}

void Layer_RemoveUnboundInstanceElements(CRoom* room, CLayer* layer) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr || layer == nullptr) return;
  CLayerElement* e = layer->elements.head;
  while (e != nullptr) {
    CLayerElement* next = e->next;
    if (e->type == kElementInstance && static_cast<CLayerInstanceElement*>(e)->instance == nullptr) {
      Element_Destroy(room, layer, e, false);
      if (layer->dynamic && layer->elements.count == 0) {
        Room_DestroyLayer(room, layer->id);
        return;
      }
    }
    e = next;
  }
}

void Instance_SyncLayerToDepth(CInstance* inst) {
  CRoom* room = Room_GetCurrent();
  if (room == nullptr || inst == nullptr || !(inst->iflags & kInstOnLayer)) return;
  CLayer* layer = Room_FindLayer(room, inst->layer_id);
  if (layer == nullptr) return;
  const int32_t d = Layer_DepthToInt(inst->depth);
  if (layer->depth == d) return;
  CLayerElement* only = layer->elements.head;
  if (layer->dynamic && layer->elements.count == 1 && only->type == kElementInstance &&
      static_cast<CLayerInstanceElement*>(only)->instance == inst &&
      std::fabs(static_cast<double>(layer->depth) - static_cast<double>(d)) < 20.0) {
    Room_SetLayerDepth(room, layer, d, true);
    return;
  }
  Layer_RemoveInstance(room, layer, inst);
  Instance_ClearLayer(inst);
  Room_AddInstanceToLayer(room, inst);
}

int32_t Room_GetInstanceLayerId(CRoom* room, int32_t instanceId) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr) return -1;
  CLayerInstanceElement* e = InstanceElementOf(rl, instanceId);
  return e != nullptr && e->layer != nullptr ? e->layer->id : -1;
}

uint64_t Room_InstanceLayerChanges() { return room_seams::State().layoutChanges; }

void Room_GetInstanceLayerIds(CRoom* room, CInstance* const* instances, size_t n, int32_t* out) {
  RoomLayers* rl = Room_Layers(room);
  for (size_t i = 0; i < n; ++i) {
    const CInstance* inst = instances[i];
    const auto* e = rl != nullptr && inst != nullptr
                        ? static_cast<const CLayerInstanceElement*>(rl->instanceMap.Find(inst->id))
                        : nullptr;
    out[i] = e != nullptr && e->layer != nullptr ? e->layer->id : -1;
  }
}

void InstanceElement_Bind(CRoom* room, CLayer* layer, CLayerInstanceElement* e) {
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr || e == nullptr || e->instanceId < 0) return;
  CInstance* inst = Instance_Find(e->instanceId);
  if (inst == nullptr) return;
  if (layer == nullptr) layer = e->layer;
  if (layer == nullptr) return;
  // A stale element of the same instance (bound before the room's own elements were) goes.
  if (CLayer* old = Room_FindLayer(room, inst->layer_id)) {
    if (CLayerInstanceElement* c = StaleElementOf(rl, old, inst, e)) {
      if (IntHashMap_Find(&rl->elementMap, c->id) == c) IntHashMap_Delete(&rl->elementMap, c->id);
      if (IntHashMap_Find(&rl->instanceMap, c->instanceId) == c) IntHashMap_Delete(&rl->instanceMap, c->instanceId);
      if (rl->cachedElement == c) rl->cachedElement = nullptr;
      old->elements.Remove(c);
      LayerElement_Release(c);
    }
  }
  // The instance map must name the element that stays.
  if (e->layer != nullptr) Layer_MapInstanceElement(rl, e);
  e->instance = inst;
  inst->layer_id = layer->id;
  Instance_SetLayerBits(inst, layer->kind);
  e->runtimeReady = 1;
}

namespace {

struct BindContext {
  CRoom* room;
};

void BindUnbound(CInstance* inst, void* ctx) {
  CRoom* room = static_cast<BindContext*>(ctx)->room;
  if (inst == nullptr || (inst->iflags & kInstOnLayer)) return;
  Layer_AddInstance(room, HomeLayerFor(room, inst), inst, 0);
}

}  // namespace

void Room_BindLayerElements() {
  CRoom* room = Room_GetCurrent();
  RoomLayers* rl = Room_Layers(room);
  if (rl == nullptr) return;
  // 1. Run-time data of every element; this binds the instance elements that came with the room.
  for (CLayer* l = rl->layers.head; l != nullptr; l = l->next) {
    for (CLayerElement* e = l->elements.head; e != nullptr; e = e->next) {
      // An instance element is bound again even when ready: a script may have bound its instance
      // elsewhere before the room started.
      if (e->type == kElementInstance) InstanceElement_Bind(room, l, static_cast<CLayerInstanceElement*>(e));
      else Element_SetupRuntime(room, l, e);
    }
  }
  // 2. Every instance not on a layer goes onto one.
  BindContext ctx{room};
  Room_ForEachInstance(&BindUnbound, &ctx);
  // 3. Instance elements without an instance go; deactivated instances go last.
  CLayer* l = rl->layers.head;
  while (l != nullptr) {
    CLayer* next = l->next;
    const int32_t id = l->id;
    Layer_RemoveUnboundInstanceElements(room, l);
    if (Room_FindLayer(room, id) == l && l->kind == kLayerKindRoom) {
      LinkedList<CLayerElement>& list = l->elements;
      CLayerElement* e = list.tail;
      for (int32_t n = list.count; n > 0 && e != nullptr; --n) {
        CLayerElement* prev = e->prev;
        if (InstanceElement_IsDeactivated(e) && e != list.tail) {
          list.Remove(e);
          list.AddTail(e);
        }
        e = prev;
      }
    }
    l = next;
  }
}
