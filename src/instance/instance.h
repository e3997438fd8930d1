// Instances: one running instance of a game object. To scripts an instance is a script object
// (object kind 1) whose own variables live in the inherited variable map and whose prototype is the
// shared "[[Instance]]" object; to the engine it carries the motion, drawing, alarm and path state
// that the built-in variables expose.
//
// Invariants: ids in the id map are never negative; an instance sits in the activation queue and
// in the depth-change list at most once (a per-instance mark, so adding is O(1)); flag 0x2 takes
// effect at once, the move between the room's lists waits for Instance_ApplyDeferredChanges. The
// path and time-line record is made by the first write of any of its values.
//
// Rooms are reached through instance/world.h, sprites through the collision-sprite view.
//
// Threading: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#include "instance/collision_tree.h"
#include "value/script_object.h"

struct CObjectDef;
class CPhysicsObject;
struct CCode;
class CSkeletonInstance;
class CollisionSpriteMemo;

// Instance flags.
enum : uint32_t {
  kInstDeleted = 0x1,
  kInstDeactivated = 0x2,
  kInstCreating = 0x4,
  kInstBBoxDirty = 0x8,
  kInstVisible = 0x10,
  kInstSolid = 0x20,
  kInstPersistent = 0x40,
  kInstDestroying = 0x80,
  kInstOnLayer = 0x400,
  kInstTimelineRunning = 0x800,
  kInstTimelineLoop = 0x1000,
  kInstPlainTransform = 0x4000,
  kInstInCollisionTree = 0x8000,
  kInstScriptCreated = 0x10000,
  kInstInSequence = 0x20000,
  kInstInDeactivatedList = 0x80000,
  kInstTimedDestroy = 0x100000,
  kInstManaged = 0x200000,
  kInstTimedDestroyEvent = 0x400000,  // the soft destroy runs the Destroy event when it becomes final
  kInstDrawnBySequence = 0x1000000,
  kInstTreeA = 0x2000000,
  kInstTreeB = 0x4000000,
};

// The flags that take an instance out of the counts (0x40000: waiting for an object change).
inline constexpr uint32_t kInstCountBits = kInstDeleted | kInstDeactivated | kInstTimedDestroy | 0x40000u;

// A stamp that moves with every change of an object's instance list and of any instance's count
// flags (kInstCountBits): while it stays, every list holds the same instances in the same order
// with the same flags, so a walk's finding can be kept (constant-initialised: no guard).
inline uint64_t& Instance_ListEdits() {
  static constinit uint64_t edits = 0;
  return edits;
}

class InstanceFlags;
// An instance started (+1) or stopped (-1) being counted: every object list that holds it moves
// its count (objects.h), so instance_number never walks a list.
void Instance_CountedChanged(InstanceFlags* flags, int32_t delta);

// An instance's flag word (CInstance::iflags only): a plain uint32_t to readers; a write that
// starts or ends the instance's counting (kInstCountBits) moves its lists' counts, wherever it is
// made. Not copyable, so that no copy outside an instance can move them.
class InstanceFlags {
 public:
  constexpr InstanceFlags(uint32_t v = 0) : v_(v) {}
  InstanceFlags(const InstanceFlags& o) = delete;
  InstanceFlags& operator=(const InstanceFlags& o) { return Set(o.v_); }
  InstanceFlags& operator=(uint32_t v) { return Set(v); }
  InstanceFlags& operator|=(uint32_t bits) { return Set(v_ | bits); }
  InstanceFlags& operator&=(uint32_t bits) { return Set(v_ & bits); }
  operator uint32_t() const { return v_; }

 private:
  InstanceFlags& Set(uint32_t v) {
    const bool was = (v_ & kInstCountBits) == 0, is = (v & kInstCountBits) == 0;
    if (was != is) Instance_CountedChanged(this, is ? 1 : -1);
    if ((v_ ^ v) & kInstCountBits) ++Instance_ListEdits();
    v_ = v;
    return *this;
  }
  uint32_t v_;
};

struct InstancePathTimeline {
  int32_t pathIndex = -1;
  float pathPosition = 0;
  float pathPositionPrevious = 0;
  float pathSpeed = 0;
  float pathScale = 0;
  float pathOrientation = 0;
  int32_t pathEndAction = 0;
  float pathStartX = 0;
  float pathStartY = 0;
  int32_t timelineIndex = -1;
  float timelinePrevPosition = 0;
  float timelinePosition = 0;
  float timelineSpeed = 1.0f;
};

// The rollback layer's record of an instance's variables (its layout is the rollback layer's):
// where the last save found them, and what it wrote together with the map slots and cells the
// bytes were made from. The string records among those cells are held, so that none of them can
// be freed and another made at its address while the record is kept.
struct RollbackVariableCache {
  std::vector<int32_t> order;
  std::vector<uint8_t> seen;
  std::vector<RefString*> held;
  RollbackVariableCache() = default;
  RollbackVariableCache(const RollbackVariableCache&) = delete;
  RollbackVariableCache& operator=(const RollbackVariableCache&) = delete;
  ~RollbackVariableCache() { Forget(); }
  // Drops `seen` and the held strings (`order` stays).
  void Forget();
};

// What few instances carry: the room's creation codes of a placed instance, the frame of a soft
// destroy, the rollback layer's record of the variables, a physics body, a skeleton state and the
// sequence instance that made it. Made by the first write of any of them (the record is 56 bytes:
// one pointer in every instance instead).
struct InstanceColdState {
  CCode* creation_code = nullptr;
  CCode* precreate_code = nullptr;
  int64_t destroy_frame = 0;  // frame of a soft destroy (kInstTimedDestroy)
  RollbackVariableCache* rollback_variable_cache = nullptr;  // owned; see CInstance::RollbackCache
  CPhysicsObject* physics_object = nullptr;  // owned (released by the physics world)
  CSkeletonInstance* skeleton = nullptr;     // owned, made on demand (skeleton_hooks.h)
  CScriptObject* sequence_instance = nullptr;  // not owned
  InstanceColdState() = default;
  InstanceColdState(const InstanceColdState&) = delete;
  InstanceColdState& operator=(const InstanceColdState&) = delete;
  ~InstanceColdState() { delete rollback_variable_cache; }
};

struct CInstance;
// Node of an object's instance list (objects.h).
struct InstanceNode {
  InstanceNode* next;
  InstanceNode* prev;
  CInstance* value;
  struct InstanceList* list;  // the list this node sits in
};

// Node of an intrusive collision list (collision_pass.h), one list per node member: linked when
// prev is set or the instance is the list's head.
struct CollisionListNode {
  CInstance* next = nullptr;
  CInstance* prev = nullptr;
};

// The block of fields a rollback state holds, in the order it holds them (its layout only: the
// instance keeps these fields in five runs placed for its cache lines, see CInstance; a save and a
// load copy them run by run through Instance_ForEachSavedRun).
struct InstanceSavedFields {
  int32_t object_index;
  int32_t sprite_index;
  float anim_timing[3];
  float image_index;
  float image_speed;
  float image_xscale, image_yscale;
  float image_angle;
  float image_alpha;
  uint32_t image_blend;
  int32_t mask_index;
  float depth;
  float x, y;
  float xstart, ystart;
  float xprevious, yprevious;
  float direction, speed, friction;
  float gravity_direction;
  float gravity, hspeed, vspeed;
  float bbox_left, bbox_right, bbox_top, bbox_bottom;
};
static_assert(std::is_standard_layout_v<InstanceSavedFields> && std::is_trivially_copyable_v<InstanceSavedFields> &&
                  sizeof(InstanceSavedFields) == 124,
              "copied as bytes");

// Instances are placed (CInstance::Create) so that the record's bytes from kInstanceHotLine on share
// one cache line: the base's variable map, kind and inline use, then what a query tests of every
// candidate (box, flags, id, mask and sprite, object index) and what a read of another instance's
// x and y loads. The lines after it hold, in turn: the inline variables and what the ordered
// queries and the collision pass read; the motion values; the image values.
inline constexpr uint32_t kInstanceHotLine = 88;

struct CInstance : CScriptObject {
  // Line 1, after the base's last 16 bytes.
  float bbox_left = 0, bbox_right = 0, bbox_top = 0, bbox_bottom = 0;
  InstanceFlags iflags = kInstDrawnBySequence;
  int32_t id = 0;
  int32_t mask_index = -1;
  float depth = 0;
  float x = 0, y = 0;
  int32_t object_index = -1;
  int32_t sprite_index = -1;

  // Line 2. The first two user variables (CScriptObject's inline form): no map and no pooled cells
  // for an instance with few variables of its own.
  InlineVarBlock inline_vars;
  // What the ordered tree queries (collision_query.cpp) read of a candidate: the object whose lists
  // hold it (see object_nodes); the stamp of the last CObjectDef::AddInstance, which appends to
  // every list it touches, so the object lists are in stamp order; the last known index in the
  // room's active list (checked before use).
  CObjectDef* listed_object = nullptr;
  uint64_t objectListStamp = 0;
  uint32_t activeRank = 0;
  uint32_t collisionStamp = 0;  // the pass stamp of the last search (collision_pass.h)

  // Line 3: motion.
  float xstart = 0, ystart = 0;
  float xprevious = 0, yprevious = 0;
  float direction = 0, speed = 0, friction = 0;
  float gravity_direction = 270.0f;
  float gravity = 0, hspeed = 0, vspeed = 0;
  int32_t object_node_count = 0;  // nodes in object_nodes
  int64_t created_pass = 0;
  InstancePathTimeline* path_timeline = nullptr;  // owned

  // Line 4: image.
  float anim_timing[3] = {0, 0, 1.0f};
  float image_index = 0;
  float image_speed = 1.0f;
  float image_xscale = 1.0f, image_yscale = 1.0f;
  float image_angle = 0;
  float image_alpha = 1.0f;
  uint32_t image_blend = 0xFFFFFF;
  int32_t* alarms_ = nullptr;  // owned, kAlarmCount timers; see Alarm()
  float image_wrap = 0;
  int32_t layer_id = -1;
  InstanceColdState* cold_state = nullptr;  // owned; see ColdState()

  // Line 5: collision lists (collision_pass.h).
  CollisionListNode collisionDirtyNode;
  CollisionListNode collisionEventNode;
  // The leaf of this instance's entry, kept by its collision tree (collision_tree.h).
  CollisionTreeLeaf collisionLeaf;

  // Cold: read by the passes that use them. The record is 472 bytes: 32 to spare in its 512-byte
  // slot (instance.cpp); the physics body, skeleton state and owning sequence instance are in the
  // cold state.
  // What the last rollback save found in the variable map and wrote for it (the rollback layer's
  // own layout): the next save and load try it first. Made by the first save that keeps one, so
  // instances of games without rollback never carry it. Kept in the cold state.
  RollbackVariableCache& RollbackCache();
  RollbackVariableCache* RollbackCacheIfMade() const { return cold_state ? cold_state->rollback_variable_cache : nullptr; }
  // The cache when one was made, else an empty one nobody writes.
  const RollbackVariableCache& RollbackCacheOrEmpty() const {
    static const RollbackVariableCache kEmpty;
    const RollbackVariableCache* c = RollbackCacheIfMade();
    return c ? *c : kEmpty;
  }
  CObjectDef* object = nullptr;
  // Nodes in the object instance lists (objects.h): one block per instance, so removal is O(1)
  // per list; listed_object is the object whose lists hold them. The block is own_nodes when two
  // nodes do (an object without parent), else made on the heap.
  InstanceNode* object_nodes = nullptr;
  float skeleton_frame_count = -1;
  int16_t rollback_word = 2;
  // Queue marks: the instance is in the activation queue / the depth-change list.
  bool inActivationQueue = false;
  bool inDepthQueue = false;
  InstanceNode own_nodes[2];

  // The twelve alarm timers; -1 (off) until one is set to another value, and only then stored.
  static constexpr int kAlarmCount = 12;
  int32_t Alarm(int k) const { return alarms_ ? alarms_[k] : -1; }
  void SetAlarm(int k, int32_t v);
  // All twelve: the stored timers, or twelve -1s.
  const int32_t* Alarms() const;
  void SetAlarms(const int32_t* values);
  bool HasAlarms() const { return alarms_ != nullptr; }

  // The room's creation codes and a soft destroy's frame (null and 0 until written).
  CCode* CreationCode() const { return cold_state ? cold_state->creation_code : nullptr; }
  CCode* PreCreateCode() const { return cold_state ? cold_state->precreate_code : nullptr; }
  int64_t DestroyFrame() const { return cold_state ? cold_state->destroy_frame : 0; }
  void SetCreationCodes(CCode* creation, CCode* precreate);
  void SetDestroyFrame(int64_t frame);
  InstanceColdState* ColdState();  // made on demand; null when memory ran out

  // The physics body, the skeleton state and the sequence instance that made this one (null until
  // set; setting null makes no cold state).
  CPhysicsObject* PhysicsObject() const { return cold_state ? cold_state->physics_object : nullptr; }
  CSkeletonInstance* Skeleton() const { return cold_state ? cold_state->skeleton : nullptr; }
  CScriptObject* SequenceInstance() const { return cold_state ? cold_state->sequence_instance : nullptr; }
  void SetPhysicsObject(CPhysicsObject* body);
  void SetSkeleton(CSkeletonInstance* state);
  void SetSequenceInstance(CScriptObject* owner);

  CInstance(int32_t id, int32_t objectIndex, bool join, float x, float y);
  ~CInstance() override;
  // Made through Create only: the memory comes from the instance pool (instance.cpp), placed as
  // kInstanceHotLine wants.
  static CInstance* Create(int32_t id, int32_t objectIndex, bool join, float x, float y);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
  void ClearWeakRefs() override;

  static void AddToIdMap(CInstance* inst);
  static void RemoveFromIdMap(CInstance* inst);
  static void SetId(CInstance* inst, int32_t id, bool updateMap);
  static void Activate(CInstance* inst);
  static void Deactivate(CInstance* inst);
  static void SetDeactivated(CInstance* inst, bool deactivated);
  static void Detach(CInstance* inst);
  void CopyFrom(const CInstance* other, bool join);

  void SetObjectIndex(int32_t objectIndex, bool join);
  // Queues the box refresh and, for objects with collision events, the next pass's search.
  void MarkCollisionDirty();
  void LinkCollisionEventList();

  // Bounding box (bbox.cpp): recomputed lazily; updateTree moves the collision-tree entry.
  void ComputeBoundingBox(bool updateTree);
  void UpdateBoundingBox();  // recompute when dirty
  void RemoveFromCollisionTree();

  // Sprite, image and transform (transform.cpp). Equal values change nothing.
  void SetSpriteIndex(int32_t sprite);
  void SetImageIndex(float value);
  void SetImageXScale(float value);
  void SetImageYScale(float value);
  void SetImageAngle(float value);  // NaN is reported, then stored
  // With a skeleton state whose frame count changed since the last call, image_index (and the
  // state's frame) is first rescaled by the ratio of the counts.
  float GetImageIndex() const {
    if (Skeleton()) const_cast<CInstance*>(this)->RescaleSkeletonFrames();
    return image_index;
  }
  float GetImageNumber() const;
  CSkeletonInstance* GetSkeletonInstance();
  void RescaleSkeletonFrames();
  void UpdatePlainTransform();

  // Motion vector (motion.cpp).
  void ComputeDirectionAndSpeed();  // after hspeed or vspeed changed
  void ComputeHVSpeed();            // after direction or speed changed
  void SetDirection(float value);
  void AddMotion(float direction, float length);
  void ApplyFrictionAndGravity();
  void SetPosition(float x, float y);
  // Builds and binds the physics body from the object's shape when the room has a world.
  void CreatePhysicsFixture(struct CRoom* room);

  // Collision tests (collision_shapes.cpp). Marked instances never collide; an instance never
  // collides with itself. `sprites`: the caller's memo of sprite views (null: looked up here).
  bool CollidesWithPoint(float x, float y, bool precise, CollisionSpriteMemo* sprites = nullptr);
  bool CollidesWithRectangle(bool precise, float x1, float y1, float x2, float y2,
                             CollisionSpriteMemo* sprites = nullptr);
  bool CollidesWithEllipse(bool precise, float x1, float y1, float x2, float y2,
                           CollisionSpriteMemo* sprites = nullptr);
  bool CollidesWithLine(bool precise, float x1, float y1, float x2, float y2,
                        CollisionSpriteMemo* sprites = nullptr);
  static bool CollidesWithInstance(CInstance* a, CInstance* b, bool refresh);
  void GetRotatedBox(struct RotatedBox* out) const;

  InstancePathTimeline* PathTimeline();  // made on demand; null when memory ran out
  void SetPathIndex(int32_t v);
  void SetPathPosition(float v);          // clamped to 0..1
  void SetPathPositionPrevious(float v);  // clamped to 0..1
  void SetPathSpeed(float v);
  void SetPathScale(float v);
  void SetPathOrientation(float v);
  void SetPathEndAction(int32_t v);
  void SetPathStartX(float v);
  void SetPathStartY(float v);
  void SetTimelineIndex(int32_t v);
  void SetTimelinePrevPosition(float v);
  void SetTimelinePosition(float v);
  void SetTimelineSpeed(float v);
};

// Calls fn(at, field, size) for each run of the fields a rollback state holds: `at`, the run's
// offset in the state's block (InstanceSavedFields); `field`, the run's first field in the instance.
template <typename Instance, typename Fn>
[[gnu::always_inline]] inline void Instance_ForEachSavedRun(Instance* inst, Fn&& fn) {
  using F = InstanceSavedFields;
  fn(offsetof(F, object_index), &inst->object_index, offsetof(F, anim_timing) - offsetof(F, object_index));
  fn(offsetof(F, anim_timing), &inst->anim_timing, offsetof(F, mask_index) - offsetof(F, anim_timing));
  fn(offsetof(F, mask_index), &inst->mask_index, offsetof(F, xstart) - offsetof(F, mask_index));
  fn(offsetof(F, xstart), &inst->xstart, offsetof(F, bbox_left) - offsetof(F, xstart));
  fn(offsetof(F, bbox_left), &inst->bbox_left, sizeof(F) - offsetof(F, bbox_left));
}

// The instance with an id, or null (negative ids: null).
CInstance* Instance_Find(int32_t id);
// The instance with an id when a script may read its fields (not deleted, deactivated or waiting
// for its timed destroy), else null: what a read of another instance's field by id (o.x) looks up,
// in one call.
CInstance* Instance_FindUsable(int32_t id);
// Advances an instance id counter and gives the new id; at INT32_MAX there is none: a runtime
// error, and -1.
int32_t Instance_TakeId(int32_t& counter);
// Moves whenever an id may stop naming the instance it named (a registration removed, the map
// cleared or reset): while it holds still, an instance Instance_Find gave is still its answer.
// Read where an answer is kept between frames: inline.
inline uint32_t& Instance_IdMapGeneration() {
  static constinit uint32_t generation = 1;
  return generation;
}
int32_t InstanceHash_Count();
// Game restart: every registration taken out (the table's slots from the last), its instance
// deleted.
void InstanceHash_Clear();
// Shutdown: every registered instance deleted once, then whatever remains cleared.
void InstanceHash_DeleteAll();
// The shared "[[Instance]]" prototype (null before the first instance).
CScriptObject* Instance_Prototype();

// Queues of the deferred-change pass.
const std::vector<CInstance*>& Instance_ActivationQueue();
const std::vector<CInstance*>& Instance_DepthChanged();
void Instance_AddDepthChanged(CInstance* inst);
void Instance_RemoveFromActivationQueue(CInstance* inst);
// Empty the activation queue / the depth-change list, clearing the instances' queue marks (the
// runner's deferred-change pass has applied them).
void Instance_ClearActivationQueue();
void Instance_ClearDepthChanged();
// g_InstanceListsDirty.
bool* Instance_ListsDirty();
// The deferred-change pass: moves instances between the current room's active and deactivated
// lists by flag 0x2, then empties the activation queue and the depth-change list.
void Instance_ApplyDeferredChanges();
// The event-dispatch pass counter new instances stamp themselves with.
int64_t& Instance_PassCounter();

// Frees every instance-side global (id map, queues, prototype). Tests and restart.
void Instance_ResetAll();
