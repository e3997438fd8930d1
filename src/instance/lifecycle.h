// Instance lifecycle: the one road by which instances are made, turned into another object and
// destroyed. Creation order: constructed, in the room, on a layer, in the id map and collision
// lists, then PreCreate, initial variables, created flag (0x4), Create. Destruction order:
// Destroy, CleanUp, marked for deletion (0x1); the instance stays in every list until the room's
// removal pass. An object change swaps the object pointer and flags at once and queues the
// instance (Object_ChangeQueue) for the move between object instance lists.
//
// Rooms reach the lifecycle through LifecycleRoomHooks, which the runner fills at start from the
// room and layer code (runner/startup.cpp); the defaults, for tests, keep instances on the current
// room's active list and know no layers.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct CInstance;
struct CRoom;
struct CScriptObject;

struct LifecycleRoomHooks {
  // Places a built instance on a layer (its layer id when set, else a dynamic layer at its depth).
  void (*addInstanceToLayer)(CRoom* room, CInstance* inst);
  // Builds an instance on layer `layerId` (Instance_Construct, then the layer); null when refused.
  CInstance* (*addInstanceOnLayer)(CRoom* room, int32_t layerId, int32_t object, float x, float y);
  bool (*layerExists)(CRoom* room, int32_t layerId);
  // Id of the first layer in list order whose name equals `name` ignoring ASCII case; -1 if none.
  int32_t (*findLayerByName)(CRoom* room, const char* name);
  // Links a copied instance into the room.
  void (*addCopiedInstance)(CRoom* room, CInstance* inst);
  // The room's instance-id counter, so that ids handed out here and by the room never collide;
  // null keeps the lifecycle's own counter.
  int32_t* (*idCounter)();
  // The room's counts of instances marked for deletion and of pending timed destroys, which its
  // removal pass reads; null keeps the lifecycle's own.
  int32_t* (*markedCounter)();
  int32_t* (*timedDestroyCounter)();
  // The kind of layer `layerId` in the room (0 when it has none) and whether it is dynamic.
  int32_t (*layerKind)(CRoom* room, int32_t layerId, bool* dynamic);
  // Moves an instance to layer `layerId` at once: off its layer, the id stored, onto the new layer
  // when it exists (taking its depth).
  void (*moveInstanceToLayer)(CRoom* room, CInstance* inst, int32_t layerId);
};
// Installs hooks; null members keep the defaults. Returns the previous set.
LifecycleRoomHooks Lifecycle_SetRoomHooks(const LifecycleRoomHooks& hooks);

// The room hooks for the `layer` and `on_ui_layer` variables.
int32_t Lifecycle_LayerKind(CRoom* room, int32_t layerId, bool* dynamic);
void Lifecycle_MoveInstanceToLayer(CRoom* room, CInstance* inst, int32_t layerId);

// Links a copied instance into the room (the room hook), keeping it alive for the collector.
void Lifecycle_AddCopiedInstance(CRoom* room, CInstance* inst);

// The last instance id handed out (incremented before use).
int32_t& Instance_LastId();
// Counters the room's removal pass and the rollback layer read.
int32_t& Instance_MarkedCount();
int32_t& Instance_TimedDestroyCount();

// Steps 2..9 of creation shared by every road: allocate, take the next id, construct, keep alive,
// append to the room's active list, id map, collision-queried mark, bounding box and collision
// list. No layer, no events. Null when memory ran out.
CInstance* Instance_Construct(CRoom* room, int32_t object, float x, float y);

// `creator`: the sequence instance that makes it (null for none); it becomes the instance's
// sequence link with flags 0x10000, 0x20000 and 0x800000, before PreCreate runs.
CInstance* Instance_CreateAtDepth(int32_t object, int32_t depth, CScriptObject* creator, CScriptObject* vars, float x,
                                  float y);
CInstance* Instance_CreateOnLayerId(int32_t object, int32_t layerId, CScriptObject* creator, CScriptObject* vars,
                                    float x, float y);
CInstance* Instance_CreateOnLayerName(int32_t object, const char* layerName, CScriptObject* vars, float x, float y);
// At the object's own depth, PreCreate, created flag, Create; no struct.
CInstance* Instance_Create(int32_t object, float x, float y);
void Instance_ApplyInitialVariables(CInstance* inst, CScriptObject* vars);

// Destroy with events; `target` may be any script object (non-instances are reported).
void Command_Destroy(CScriptObject* target);
void Instance_Destroy(CInstance* inst, bool perform, bool force);
// Every instance the with-iterator yields for target (-1 self, -2 other, -3 all, object, id).
void Instance_DestroyTarget(CScriptObject* self, CScriptObject* other, int32_t target, bool perform, bool force);
void Instance_ChangeObject(CScriptObject* target, int32_t object, bool perform);
void Instance_SetSprite(CInstance* inst, int32_t sprite);

// Resets hooks, counters and the id counter (tests, restart).
void Lifecycle_Reset();
