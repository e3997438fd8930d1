// The layer list of a room, the elements on its layers, and the instances bound to layers.
//
// Layer list: UI layers (kind 2, 4) first, then room layers (kind 1), each group in ascending
// depth, a new layer behind those of equal depth. Run-time layer ids are max(last run-time id,
// highest data-file id) + 1, so they never collide with data-file ids. Dynamic layers (made for a
// depth at run time) are the only ones reused by depth, merged, and destroyed when emptied. The
// list's walks (insertion, depth moves, the search by depth) and the search by name are answered
// by indexes kept beside the list, in O(log n) of its length; the order is the walks' own.
//
// Elements: a kind-1 layer keeps instance elements of active instances first, then other
// elements, then instance elements of instances in the deactivated list; other kinds keep their
// elements in descending `elementOrder`. Every element is in the room's element map, every
// instance element also in the instance map; the one-entry find cache is cleared when its element
// goes.
//
// Instances: an instance bound to layer L has its layer id = L's id and the three layer flags set
// together (on layer; UI-layer instance when L's kind is not 1; kind-4 instance when it is 4);
// leaving clears all three and sets the layer id to -1.
//
// Null rooms, layers, elements and instances make every operation a no-op returning null, -1 or
// nothing. Element callbacks into the instance lifecycle (Destroy events) may re-enter; a layer
// being destroyed ignores a second destroy.
//
// Threading: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "room/layer_pools.h"
#include "room/layer_types.h"

struct CRoom;
struct CInstance;

// ---- ids and globals

// Raised while the rooms of the data file are read: run-time layer ids start above it.
void Layer_NoteDataLayerId(int32_t id);
int32_t Layer_HighestDataLayerId();
int32_t Layer_LastRunTimeId();
int32_t Layer_NextElementId();
// Sets the id counters (tests, restart): the last run-time layer id and the next element id.
void Layer_SetIdCounters(int32_t lastLayerId, int32_t highestDataLayerId, int32_t nextElementId);
// Layer and element ids from the start, no target room (the game's shutdown).
void Layer_ResetGlobals();
// layer_set_target_room's room index, -1 for none.
int32_t& Layer_TargetRoom();
// The room layer built-ins act on: a persistent stored state of the target room, else its
// resource, else (no target, or neither exists) the current room.
CRoom* Layer_GetTargetRoom();

// ---- layers

void Room_InsertLayer(CRoom* room, CLayer* layer);
// A dynamic layer at the depth; null when no id or record could be had.
CLayer* Room_AddLayerAtDepth(CRoom* room, int32_t depth);
// A non-dynamic layer of the kind with an owned copy of the name (null: no name).
CLayer* Room_CreateLayer(CRoom* room, int32_t depth, const char* name, int32_t kind);
void Room_DestroyLayer(CRoom* room, int32_t layerId);
void Room_SetLayerDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
void Room_SetLayerDepthById(CRoom* room, int32_t layerId, int32_t depth, bool merge);
int32_t Room_GetLayerDepth(CRoom* room, int32_t layerId);
CLayer* Room_FindLayer(CRoom* room, int32_t layerId);
// The first room layer (kind 1) at the depth in list order, before the first room layer of a
// greater depth; UI layers are passed over.
CLayer* Room_FindLayerByDepth(CRoom* room, int32_t depth, bool dynamicOnly);
// Names match ignoring ASCII case; layers without a name never match.
CLayer* Room_FindLayerByName(CRoom* room, const char* name);

// ---- elements

void Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* e, bool atEnd);
// Numbers the element, places it and (when asked) sets up its run-time data. Its id, or -1.
int32_t Room_AddElementToLayer(CRoom* room, CLayer* layer, CLayerElement* e, bool setup);
// On the current room: the first dynamic layer at the depth, made when missing.
int32_t Room_AddElementAtDepth(int32_t depth, CLayerElement* e);
CLayerElement* Room_FindElement(CRoom* room, int32_t elementId, CLayer** outLayer);
CLayerElement* Room_FindElementByName(CRoom* room, const char* name, CLayer** outLayer);
CLayerElement* Layer_FindElementByName(CLayer* layer, const char* name);
void Room_MoveElementToLayer(CRoom* room, CLayerElement* e, CLayer* layer);
void Room_RemoveElement(CRoom* room, int32_t elementId, bool destroyEmptyLayer, bool destroyInstance);
// Unmaps, tears down, unlinks and releases an element; an instance element destroys its
// instance(s) when asked.
void Element_Destroy(CRoom* room, CLayer* layer, CLayerElement* e, bool destroyInstance);
void Element_SetupRuntime(CRoom* room, CLayer* layer, CLayerElement* e);
void Element_TeardownRuntime(CRoom* room, CLayerElement* e);

// ---- instances on layers

void Room_AddInstanceToLayer(CRoom* room, CInstance* inst);
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* inst, int32_t elementOrder);
void Layer_UpdateInstanceElementPosition(CRoom* room, CInstance* inst);
void Layer_RemoveInstance(CRoom* room, CLayer* layer, CInstance* inst);
void Layer_RemoveInstanceById(CRoom* room, CLayer* layer, int32_t instanceId);
void Instance_RemoveFromLayer(CRoom* room, CInstance* inst);
void Layer_RemoveUnboundInstanceElements(CRoom* room, CLayer* layer);
// The `layer` variable's write: the instance leaves its layer (only its layer flags are cleared
// when that layer is gone), takes the id, and joins that layer at once when the room has it.
void Instance_MoveToLayer(CRoom* room, CInstance* inst, int32_t layerId);
// Re-homes an instance after its depth changed (current room).
void Instance_SyncLayerToDepth(CInstance* inst);
int32_t Room_GetInstanceLayerId(CRoom* room, int32_t instanceId);
// Room_GetInstanceLayerId of each of n instances into out (-1 for a null entry).
void Room_GetInstanceLayerIds(CRoom* room, CInstance* const* instances, size_t n, int32_t* out);
// A count of the changes that can change what Room_GetInstanceLayerId answers for any room and
// id (instance elements mapped or unmapped, elements put on another layer, layer ids): while it
// stays the same, so do the answers.
uint64_t Room_InstanceLayerChanges();
void InstanceElement_Bind(CRoom* room, CLayer* layer, CLayerInstanceElement* e);
// Room start for the current room: sets up every element, binds every instance, drops instance
// elements without an instance, and puts deactivated instances last.
void Room_BindLayerElements();

// ---- the layer side as a whole

// Releases every element and layer of a room's layer side to the pools (instances are unbound,
// not destroyed) and empties its maps; the maps stay usable.
void RoomLayers_Clear(RoomLayers* rl);
