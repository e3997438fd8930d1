// The collision query engine: which instances of a target touch a shape, and whether an instance
// placed somewhere would meet something.
//
// Targets: -3 all, 0..99999 an object with its descendants, 100000 and up an instance id (callers
// turn -1 and -2 into self's and other's ids first). Marked (0x1), deactivated (0x2) and
// timed-destroy (0x100000) instances never match.
//
// Each query picks a mode: search the collision trees, or walk the instance lists when the target
// is a single instance, a managed object under rollback, or an object with fewer instances than
// the tree is deep. The trees are filled lazily: the first query naming an object enters its and
// its descendants' instances, a query for all enters every instance, and both marks stay until the
// room's set-up clears them.
//
// A query given an output list appends every hit and returns null; without one it returns the
// first hit. Place tests move the instance, test, and put back its position and its saved box.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

class CDS_List;
struct CInstance;
struct RValue;
struct CObjectDef;
struct CScriptObject;

// Where a list query puts its hits.
class CollisionOutputList {
 public:
  virtual ~CollisionOutputList() = default;
  virtual void Append(CInstance* inst) = 0;
};

// Appends each hit to a ds_list as a pointer cell (the built-ins turn them into references).
class DsListCollisionOutput final : public CollisionOutputList {
 public:
  explicit DsListCollisionOutput(CDS_List* list) : list_(list) {}
  void Append(CInstance* inst) override;

 private:
  CDS_List* list_;
};

// -1 nothing can match, 1 search the trees, 2 walk the lists. `object` receives the target's
// object definition when the target is an object index.
int32_t CollisionQuery_PrepareTrees(int32_t target, CObjectDef** object);

// What a query tests each candidate against. The place shapes test an instance put somewhere
// else (Instance_Place and its kin); the others are a shape query's.
enum class CollisionShape : uint8_t { Point, Rectangle, Ellipse, Line, Place, PlaceEmpty, PlaceFree };

// One shape query, passed whole from the built-ins to the engine. A point is (x1, y1); the other
// shapes take the box or the segment (x1, y1)-(x2, y2).
struct CollisionQuery {
  CollisionShape shape = CollisionShape::Point;
  int32_t target = -3;                   // all, an object with its descendants, or an instance id
  bool precise = false;
  CScriptObject* notMe = nullptr;        // skipped by identity (a notme query's self)
  int32_t treeIndex = -1;                // only the instances of one collision tree; -1 every tree
  CollisionOutputList* list = nullptr;   // takes every hit; null asks for the first
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Runs a Point, Rectangle, Ellipse or Line query (a place shape finds nothing here): the first
// hit, or null when the query has a list.
CInstance* CollisionQuery_Run(const CollisionQuery& query);

// Non-excluded instances of a target, counting pending object changes and activations.
int32_t Instance_Count(int32_t target);

// `inst` placed at (x, y) against the target; reports "current self is not an instance" for a
// non-instance.
CInstance* Instance_Place(CScriptObject* inst, int32_t target, CollisionOutputList* list, float x, float y);
bool Instance_PlaceMeeting(CScriptObject* inst, int32_t target, float x, float y);
// True when nothing (any instance / any solid instance) is met at (x, y).
bool Instance_PlaceEmpty(CScriptObject* inst, float x, float y);
bool Instance_PlaceFree(CScriptObject* inst, float x, float y);
// Bounces off what the place test meets: solid instances, or all when `all`.
void Instance_Bounce(CScriptObject* inst, bool advanced, bool all);
// Snaps the position to the grid (a size of 0 or less leaves that axis).
void Instance_Snap(CScriptObject* inst, double hsnap, double vsnap);
// -1 self, -2 other, an id, or the first instance of an object; null when none.
CInstance* Instance_ResolveIdOrObject(int32_t value, CScriptObject* self, CScriptObject* other);
// position_meeting answered through the trees for the caller's tree index.
bool Instance_PositionMeeting(CScriptObject* self, CScriptObject* other, int32_t target, float x, float y);

// Nearest / furthest active instance of a target by position (squared f32 distances; the first
// visited wins among equals; ids and unknown objects find nothing).
CInstance* Instance_Nearest(int32_t target, float x, float y);
CInstance* Instance_Furthest(int32_t target, float x, float y);
// Unit steps in direction `direction` while the place test (place_empty when `all`, else
// place_free) allows: up to rint(maxdist) steps when maxdist > 0, else 1000.
void Instance_MoveContact(CScriptObject* inst, float direction, float maxdist, bool all);
// Unit steps until the place test passes or the step limit is reached.
void Instance_MoveOutside(CScriptObject* inst, float direction, float maxdist, bool all);
// Wraps across the room edges by the sprite's scaled size, in the direction of motion.
void Instance_WrapBySprite(CInstance* inst, bool horizontal, bool vertical);
// Motion towards (x, y) at the given speed.
void Instance_AimAt(CInstance* inst, float x, float y, float speed);

// `self` placed at (x, y) against a target value: an array (elements in order, the first hit
// wins), a tilemap reference, or an instance or object number. The reference met (an instance
// reference, or the tilemap reference as given), or -1.
int64_t Collision_PlaceTest(CScriptObject* self, const RValue* target, float x, float y);

// Tilemap targets. The tests read layers, which live above this folder, so the runner installs
// them at start-up; an unset test meets nothing. `tilemap` is the reference as scripts hold it
// (the element id in the low 32 bits). The instance test leaves the instance's position and box
// as they were.
struct TilemapCollisionHooks {
  bool (*rect)(int64_t tilemap, bool precise, float x1, float y1, float x2, float y2) = nullptr;
  bool (*ellipse)(int64_t tilemap, bool precise, float x1, float y1, float x2, float y2) = nullptr;
  bool (*line)(int64_t tilemap, bool precise, float x1, float y1, float x2, float y2) = nullptr;
  bool (*point)(int64_t tilemap, float x, float y) = nullptr;
  bool (*instancePlace)(CInstance* inst, int64_t tilemap, float x, float y) = nullptr;
  // The element's position in the layer-target room (ordered lists); false when not found.
  bool (*position)(int64_t tilemap, float* x, float* y) = nullptr;
};
void Collision_SetTilemapHooks(const TilemapCollisionHooks& hooks);
const TilemapCollisionHooks& Collision_TilemapHooks();
