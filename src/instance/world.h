// The world state instances and their built-in variables share with rooms and the draw pass: the
// object-change queue, the room record and the current room, the room order the room_first and
// room_last variables read (game start fills it), and the drawing and font state the global
// variables read (the draw pass writes the application surface's id).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "instance/objects.h"
#include "value/script_object.h"

struct CInstance;
class CPhysicsObject;

// The object-change queue: instances whose object becomes newObject at the next deferred pass.
struct ObjectChange {
  CInstance* instance;
  int32_t newObject;
};
std::vector<ObjectChange>& Object_ChangeQueue();
// The queued change of an instance, or null; found through an index of the queue's positions
// that is checked against the queue, so a queue cleared or erased from elsewhere costs one rebuild.
ObjectChange* Object_FindQueuedChange(const CInstance* inst);
// Appends a change of an instance that has none queued.
void Object_QueueChange(CInstance* inst, int32_t newObject);

struct CView {
  bool visible = false;
  float xview = 0, yview = 0, wview = 640, hview = 480;
  int32_t xport = 0, yport = 0, wport = 640, hport = 480;
  float angle = 0;
  int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1;
  int32_t object = -1;
  int32_t surface = -1;
  int32_t camera = -1;
};

class CPhysicsWorld;
namespace vm {
struct CCode;
}

struct RoomInstanceRecords;

// The room record: a room resource from the data file or the running room built from one. Its
// operations (construction defaults, copy, clear, saved records) live in src/room (room/room.h).
struct CRoom {
  int32_t index = 0;
  std::string caption;
  int32_t width = 640, height = 480;
  double speed = 30;
  bool persistent = false;
  bool viewsEnabled = false;
  CView views[8];
  std::vector<CInstance*> active;       // list order
  std::vector<CInstance*> deactivated;  // list order
  CPhysicsWorld* world = nullptr;       // owned by rooms that src/room builds
  // Room-record fields kept by src/room.
  std::string name;
  bool showColour = false;          // clear to the window colour first (views on)
  bool clearDisplayBuffer = false;  // clear the display buffer before drawing
  bool hasCreationCodeName = false;
  vm::CCode* creationCode = nullptr;  // shared between a resource and its copies
  bool physicsEnabled = false;
  int32_t gravityX = 0, gravityY = 0;
  float pixelsToMetres = 0;
  std::vector<uint32_t> creationOrder;       // instance ids, room start creates them in this order
  const void* resourceEntry = nullptr;       // the entry in the image, or resourceHeader
  uint8_t* resourceHeader = nullptr;         // owned run-time header (room_add, duplicates)
  RoomInstanceRecords* instanceRecords = nullptr;
  bool ownsInstanceRecords = false;
  bool ownsResourceCopy = false;
  std::vector<uint32_t> extraIds;
  std::vector<uint32_t> effectLayerIds;
  std::vector<int32_t> sequenceElementIds;  // sequence elements with a sequence instance
};
CRoom*& Room_Current();  // g_CurrentRoom; null when no room
int32_t& Room_PendingIndex();  // g_PendingRoom: -1 when no change is pending
// Asking for another room at the end of the step, as room_goto does (the runner installs its
// command, which refuses while the game ends and reports unknown rooms); the default only sets
// the pending index.
void Room_Goto(int32_t room);
void Room_SetGotoHook(void (*hook)(int32_t room));
// The room order (game start) and the current room index.
struct RoomTable {
  int32_t first = 0, last = 0, current = 0;
  std::vector<int32_t> order;
};
RoomTable& Room_Table();

// Dispatch requests seen by PerformEvent_Instance while World_Reset's recorder is installed
// (tests only: World_Reset installs it, nothing in the game does).
struct EventCall {
  CInstance* instance;
  int32_t type, number;
};
std::vector<EventCall>& Event_Calls();

// Drawing and font state the global variables read.
struct DrawState {
  int32_t applicationSurface = -1;
  int32_t fontTexturePageSize = 1024;
};
DrawState& Draw_State();

// Clears the world state (room, room order, queue, records), frees the object table and installs
// the dispatch recorder. Tests only.
void World_Reset();
