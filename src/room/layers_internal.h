// Helpers shared by the layer, element and instance-on-layer files.
#pragma once

#include <cstdint>

#include "instance/collision_tree.h"
#include "instance/instance.h"
#include "room/layer_types.h"

inline constexpr uint32_t kInstLayerBits = kInstOnLayer | kInstTreeA | kInstTreeB;

// The three layer flags for a layer of the kind.
inline uint32_t LayerBitsFor(int32_t kind) {
  uint32_t bits = kInstOnLayer;
  if (kind != kLayerKindRoom) bits |= kInstTreeA;
  if (kind == kLayerKindGUI) bits |= kInstTreeB;
  return bits;
}

// The layer bits choose the instance's collision tree: one that changes trees leaves the old tree
// first (its box goes into the new one at the next refresh), so no tree keeps a stale entry.
inline void Instance_ChangeLayerBits(CInstance* inst, uint32_t bits) {
  const uint32_t next = (inst->iflags & ~kInstLayerBits) | bits;
  if ((inst->iflags & kInstInCollisionTree) && CollisionTrees_IndexOf(next) != CollisionTrees_IndexOf(inst->iflags)) {
    inst->RemoveFromCollisionTree();
    inst->iflags = (next & ~kInstInCollisionTree) | kInstBBoxDirty;
    if (!(inst->iflags & kInstDeleted)) inst->MarkCollisionDirty();
    return;
  }
  inst->iflags = next;
}

inline void Instance_SetLayerBits(CInstance* inst, int32_t kind) { Instance_ChangeLayerBits(inst, LayerBitsFor(kind)); }

inline void Instance_ClearLayer(CInstance* inst) {
  inst->layer_id = -1;
  Instance_ChangeLayerBits(inst, 0);
}

// An instance element's instance counts as active unless it is deactivated (no instance: active).
inline bool InstanceElement_IsDeactivated(const CLayerElement* e) {
  if (e->type != kElementInstance) return false;
  const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance;
  return inst != nullptr && (inst->iflags & kInstDeactivated) != 0;
}

inline bool InstanceElement_InDeactivatedList(const CLayerElement* e) {
  if (e->type != kElementInstance) return false;
  const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance;
  return inst != nullptr && (inst->iflags & kInstInDeactivatedList) != 0;
}

// A depth as the integer that picks a dynamic layer: truncated, clamped to the i32 range (NaN: 0).
int32_t Layer_DepthToInt(float depth);
// ASCII case-insensitive equality.
bool Layer_NameEquals(const char* a, const char* b);
// Takes the next element id; false (after the error) when the id space is used up.
bool Layer_TakeElementId(int32_t* id);
// Names the element in the instance map for its instance id (see RoomLayers::instanceMapShadowed).
void Layer_MapInstanceElement(RoomLayers* rl, CLayerInstanceElement* e);
// Unlinks a layer from the room's list and map and releases it to the pool.
void Room_UnlinkAndReleaseLayer(RoomLayers* rl, CLayer* layer);
