// Helpers shared by the layer, element and instance-on-layer files.
#pragma once

#include <cstdint>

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

inline void Instance_SetLayerBits(CInstance* inst, int32_t kind) {
  inst->iflags = (inst->iflags & ~kInstLayerBits) | LayerBitsFor(kind);
}

inline void Instance_ClearLayer(CInstance* inst) {
  inst->layer_id = -1;
  inst->iflags &= ~kInstLayerBits;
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
