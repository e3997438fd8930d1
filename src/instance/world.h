// Stand-ins for what instances and their built-in variables need of object definitions, rooms,
// views, sprites, fonts, drawing, audio, event dispatch and the keep-alive map, until those
// subsystems land. Each is plain state that tests set, and each service that has an effect records
// its call so tests can see it happen.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "value/script_object.h"

struct CInstance;
struct CPhysicsObject;

// Object flag bits read by instances.
enum : uint32_t {
  kObjSolid = 0x1,
  kObjVisible = 0x2,
  kObjPersistent = 0x4,
  kObjCollisionA = 0x8,
  kObjManaged = 0x10,
  kObjCollisionB = 0x20,
};

struct CObjectDef {
  int32_t index = -1;
  std::string name;
  int32_t parent = -1;
  uint32_t flags = kObjVisible;
  int32_t sprite = -1;
  int32_t mask = -1;
  int32_t depth = 0;
  std::vector<CInstance*> instances;  // the object's own instance list, in join order
  bool livesEvent = false, healthEvent = false;  // has Other 6 / Other 9
  // Physics shape and body settings (names as the object table will have them).
  float* physicsPoints = nullptr;  // physicsPointCount (x, y) pairs, not owned
  uint8_t usesPhysics = 0, physicsSensor = 0, physicsAwake = 0, physicsKinematic = 0;
  int32_t physicsShape = 0;  // 0 circle, 1 box, 2 polygon
  int32_t physicsGroup = 0;
  float physicsDensity = 0, physicsRestitution = 0, physicsLinearDamping = 0, physicsAngularDamping = 0;
  float physicsFriction = 0;
  int32_t physicsPointCount = 0;
};

// Objects: Object_Define replaces any definition with the same index.
CObjectDef* Object_Define(int32_t index, const char* name, int32_t parent = -1);
CObjectDef* Object_Get(int32_t index);  // null when none
bool Object_IsOrDescends(int32_t object, int32_t ancestor);
void Object_AddInstance(CObjectDef* def, CInstance* inst);
void Object_RemoveInstance(CObjectDef* def, CInstance* inst);
// The object-change queue: instances whose object becomes newObject at the next deferred pass.
struct ObjectChange {
  CInstance* instance;
  int32_t newObject;
};
std::vector<ObjectChange>& Object_ChangeQueue();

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

struct CPhysicsWorld;

struct CRoom {
  int32_t index = 0;
  std::string caption;
  int32_t width = 1024, height = 768;
  double speed = 30;
  bool persistent = false;
  bool viewsEnabled = false;
  CView views[8];
  std::vector<CInstance*> active;       // list order
  std::vector<CInstance*> deactivated;  // list order
  CPhysicsWorld* world = nullptr;       // not owned
};
CRoom*& Room_Current();  // g_CurrentRoom; null when no room
int32_t& Room_PendingIndex();  // g_PendingRoom: -1 when no change is pending
// Room table stand-in: first and last room index, and the current room index.
struct RoomTable {
  int32_t first = 0, last = 0, current = 0;
  std::vector<int32_t> order;
};
RoomTable& Room_Table();

struct SpriteInfo {
  bool exists = false;
  int32_t width = 0, height = 0, xorigin = 0, yorigin = 0, frames = 1;
};
std::vector<SpriteInfo>& Sprite_Table();

// Event dispatch stand-in: every call is recorded.
struct EventCall {
  CInstance* instance;
  int32_t type, number;
};
std::vector<EventCall>& Event_Calls();
void Perform_Event(CInstance* inst, int32_t type, int32_t number);

// Calls of subsystem-5/6 services that have no body yet.
struct WorldCalls {
  int32_t markCollisionDirty = 0;
  int32_t removeFromCollisionTree = 0;
  int32_t computeBoundingBox = 0;
};
WorldCalls& World_Calls();

// Drawing, fonts and audio state the global variables read.
struct DrawState {
  int32_t applicationSurface = -1;
  int32_t fontTexturePageSize = 1024;
  CScriptObject* mainAudioBus = nullptr;
};
DrawState& Draw_State();

// The collector's keep-alive map stand-in.
std::unordered_set<CScriptObject*>& GC_KeepAlive();

// Clears all stand-in state (objects, room, sprites, records).
void World_Reset();
