// The room record's life: construction defaults, clearing, detaching instances (the collector owns
// them from then on: the room never deletes an instance), removal of marked instances, the copy
// that builds a running room from its resource, the ways scripts add instances, the saved-game
// records of rooms and layers, and the per-step layer scrolling and animation.
//
// The record itself (`CRoom`, `CView`) is declared in instance/world.h so that instances can read
// the running room; everything that builds, copies or tears one down is here.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "instance/world.h"

class IBuffer;
struct CLayer;
struct CLayerBackgroundElement;

// One instance placed in a room resource (48 bytes, as in the data file).
struct RoomInstanceRecord {
  int32_t x, y;
  int32_t objectIndex;  // negative: no instance
  uint32_t id;
  int32_t creationCode;  // code-table index once loaded
  float scaleX, scaleY;
  float imageSpeed;
  int32_t imageIndex;
  uint32_t colour;  // bits 0-23 blend, 24-31 alpha
  float angle;
  int32_t preCreateCode;  // code-table index once loaded
};
static_assert(sizeof(RoomInstanceRecord) == 48, "room instance records are 48 bytes");

struct RoomInstanceRecords {
  std::vector<RoomInstanceRecord> records;
};

// Process-wide room state. The instance-id counter and the persistent-instance table stay here
// until the instance lifecycle owns them.
struct RoomGlobals {
  int32_t markedInstanceCount = 0;  // MarkedInstanceCount
  int32_t timedDestroyCount = 0;    // TimedDestroyCount
  bool roomCopiedOnce = false;      // RoomCopiedOnce: never clears during the process
  int32_t nextInstanceId = 100000;  // g_NextInstanceId
  std::vector<CInstance*> persistentInstances;
  int32_t treeRebuilds = 0;  // collision-tree rebuilds by the marked-instance removal
  // Called with each instance the room lets go of (tests free them; the collector owns them).
  void (*onDetached)(CInstance* inst) = nullptr;
};
RoomGlobals& Room_Globals();
// Clears the globals (tests, game restart); RoomCopiedOnce stays set unless `all`.
void Room_ResetGlobals(bool all);

// ---- record life
void Room_Init(CRoom* room);
void Room_Reset(CRoom* room);
void Room_Clear(CRoom* room);
void Room_AddCreationOrderId(CRoom* room, uint32_t id, int32_t expected);
void Room_AddEffectLayerId(CRoom* room, uint32_t layerId);
void Room_FreeActiveInstances(CRoom* room);
void Room_FreeDeactivatedInstances(CRoom* room);
void Room_FreeManagedInstances();
void Room_RemoveMarkedInstances(CRoom* room, bool includeCurrentFrame);
// Detaches one instance from the current room's tables and lists (no event runs).
void Room_DetachInstance(CRoom* room, CInstance* inst, bool fromQueues);

// ---- copy and instance creation
void Room_CopyFrom(CRoom* destination, const CRoom* source, bool createInstances);
CInstance* Room_AddInstance(int32_t objectIndex, float x, float y);
CInstance* Room_AddInstanceOnLayer(CLayer* layer, int32_t objectIndex, float x, float y);
void Room_AddCopiedInstance(CInstance* inst);

// ---- saved records
void View_Serialise(const CView& view, IBuffer* buffer);
bool View_Deserialise(CView* view, IBuffer* buffer);
// Reports "ERROR: game_save unavailable for rooms using physics" for a physics room, then writes.
// The room's instances go in as instance state records (instance/instance_state.h).
void Room_Serialise(CRoom* room, IBuffer* buffer);
// False on a truncated or hostile record (what was read so far stays in the room).
bool Room_Deserialise(CRoom* room, IBuffer* buffer, bool isCurrentRoom);
void Layer_SerialiseState(CLayer* layer, IBuffer* buffer);
void LayerBackground_Serialise(const CLayerBackgroundElement* background, IBuffer* buffer);
bool Layer_DeserialiseState(CRoom* room, IBuffer* buffer);

// ---- per-step animation
void Room_UpdateLayerAnimation();
int32_t Sprite_GetFrameCount(int32_t sprite);
