#include "instance/instance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "instance/id_index.h"
#include "instance/instance_prefetch.h"
#include "instance/objects.h"
#include "instance/physics_hooks.h"
#include "instance/skeleton_hooks.h"
#include "instance/world.h"
#include "value/gc.h"
#include "vm/errors.h"
#include "vm/variables.h"

namespace {

// The physics world's release of an instance's body, set at start-up: a function, the same for
// every game.
InstancePhysicsReleaseFn g_PhysicsRelease = nullptr;

// Read by every id look-up: a plain object, not behind the state's first-use guard.
constinit IdIndex g_IdIndex;

struct InstanceState {
  int32_t count = 0;  // registrations
  CScriptObject* prototype = nullptr;
  std::vector<CInstance*> activation;
  std::vector<CInstance*> depthChanged;
  bool listsDirty[2] = {false, false};
  int64_t passCounter = 0;
  InstanceState() {
    activation.reserve(32);
    depthChanged.reserve(32);
  }
};

InstanceState& S() {
  static InstanceState s;
  return s;
}

CScriptObject* MakePrototype() {
  CScriptObject* p = CScriptObject::Alloc(ScriptObject_InitialVariableCount(), VALUE_UNSET, OBJECT_KIND_STRUCT);
  p->flags |= kObjectExtensible;
  p->className = "[[Instance]]";
  // Native code holds it: the collector must not free it once every instance is gone.
  vm::Global_Object();
  GC_CreateKeepAliveRoot();
  GC_AddKeepAlive(p);
  return p;
}

}  // namespace

void Instance_SetPhysicsRelease(InstancePhysicsReleaseFn release) { g_PhysicsRelease = release; }

namespace {

// Engine resources an instance releases both when destroyed and when the collector clears it.
void ReleaseEngineResources(CInstance* inst) {
  Instance_RemoveFromActivationQueue(inst);
  if (CPhysicsObject* body = inst->PhysicsObject()) {
    if (g_PhysicsRelease) g_PhysicsRelease(body);
    inst->cold_state->physics_object = nullptr;
  }
  inst->RemoveFromCollisionTree();
  if (inst->listed_object) inst->listed_object->RemoveInstance(inst);
  if (CSkeletonInstance* state = inst->Skeleton()) {
    inst->cold_state->skeleton = nullptr;
    if (Instance_SkeletonHooks().destroy) Instance_SkeletonHooks().destroy(state);
  }
}

}  // namespace

CInstance::CInstance(int32_t newId, int32_t objectIndex, bool join, float px, float py)
    : CScriptObject(ScriptObject_InitialVariableCount(), VALUE_UNSET) {
  UseInlineBlock(&inline_vars);
  created_pass = S().passCounter;
  SetObjectIndex(objectIndex, join);
  image_blend = 0xFFFFFF;
  x = xstart = xprevious = px;
  y = ystart = yprevious = py;
  id = newId;
  iflags |= kInstPlainTransform;
  slot = GC_AllocObjectSlot(this);
  objectKind = OBJECT_KIND_INSTANCE;
  if (!S().prototype) S().prototype = MakePrototype();
  prototype = S().prototype;
}

void RollbackVariableCache::Forget() {
  for (RefString* s : held) RefString_Release(s);
  held.clear();
  seen.clear();
}

CInstance::~CInstance() {
  // An instance freed outside the room's removal (restart, shutdown) must not stay a root.
  if (GC_IsKeptAlive(this)) GC_RemoveKeepAlive(this);
  ReleaseEngineResources(this);
  delete path_timeline;
  path_timeline = nullptr;
  delete[] alarms_;
  alarms_ = nullptr;
  delete cold_state;
  cold_state = nullptr;
  // The base destructor frees the slot.
}

// ---- the instance pool
//
// Instances live in 512-byte slots carved from blocks of kPoolSlots: an 8-byte slot header (the
// block; while the slot is free, the block's next free slot) and then the instance, placed so that
// kInstanceHotLine falls on a cache-line boundary (the general heap placed a record 16 bytes apart
// from anywhere on its line, so its hot fields took two or three lines). The next smaller slot
// that keeps the placement is 448 bytes. Slots are reused last freed first; a block that empties is
// kept for the next instances (up to kKeptEmptyBlocks), else freed. Main thread only (instances
// are never handed to the collector's release thread).

namespace {

constexpr size_t kLineBytes = 64;
constexpr size_t kSlotBytes = 512;
constexpr size_t kSlotHeader = 8;
constexpr size_t kPoolSlots = 64;
// Where an instance starts within its cache line.
constexpr size_t kPlace = (kLineBytes - kInstanceHotLine % kLineBytes) % kLineBytes;
static_assert(sizeof(CInstance) + kSlotHeader <= kSlotBytes, "an instance and its header fill one slot");
static_assert(kPlace % alignof(CInstance) == 0 && kSlotHeader % alignof(CInstance) == 0);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Measured: a rectangle query reads a candidate's kind, flags, box, mask and sprite (and id and
// object index for its target), and a read of another instance's x or y its kind, flags and
// position; with all of them on one line a 10,000-object frame's search fetches a line a candidate
// instead of three (simulated L2 misses of 10 frames 30.6 M -> 6.6 M; the circle-query frame
// 283 -> 204 ms).
static_assert(offsetof(CInstance, varMap) == kInstanceHotLine && offsetof(CInstance, objectKind) >= kInstanceHotLine);
static_assert(offsetof(CInstance, sprite_index) + sizeof(int32_t) <= kInstanceHotLine + kLineBytes,
              "the query's and the x/y read's fields on one line");
static_assert(offsetof(CInstance, bbox_left) >= kInstanceHotLine && offsetof(CInstance, iflags) >= kInstanceHotLine);
// A user variable read of another instance: the map and inline use on the hot line, the inline
// cells on the next.
static_assert(offsetof(CInstance, inline_vars) >= kInstanceHotLine + kLineBytes &&
              offsetof(CInstance, inline_vars) + sizeof(InlineVarBlock) <= kInstanceHotLine + 2 * kLineBytes);
// An ordered query's rank of a candidate: its list object, list stamp and active-list index on
// that next line too.
static_assert(offsetof(CInstance, listed_object) >= kInstanceHotLine + kLineBytes &&
              offsetof(CInstance, activeRank) + sizeof(uint32_t) <= kInstanceHotLine + 2 * kLineBytes &&
              offsetof(CInstance, objectListStamp) + sizeof(uint64_t) <= kInstanceHotLine + 2 * kLineBytes);
// The runs Instance_ForEachSavedRun copies hold their fields in the state block's order.
#define SAME_RUN(first, field)                                                                   \
  static_assert(offsetof(CInstance, field) - offsetof(CInstance, first) ==                       \
                    offsetof(InstanceSavedFields, field) - offsetof(InstanceSavedFields, first), \
                "saved run order")
SAME_RUN(object_index, sprite_index);
SAME_RUN(anim_timing, image_index);
SAME_RUN(anim_timing, image_speed);
SAME_RUN(anim_timing, image_xscale);
SAME_RUN(anim_timing, image_yscale);
SAME_RUN(anim_timing, image_angle);
SAME_RUN(anim_timing, image_alpha);
SAME_RUN(anim_timing, image_blend);
SAME_RUN(mask_index, depth);
SAME_RUN(mask_index, x);
SAME_RUN(mask_index, y);
SAME_RUN(xstart, ystart);
SAME_RUN(xstart, xprevious);
SAME_RUN(xstart, yprevious);
SAME_RUN(xstart, direction);
SAME_RUN(xstart, speed);
SAME_RUN(xstart, friction);
SAME_RUN(xstart, gravity_direction);
SAME_RUN(xstart, gravity);
SAME_RUN(xstart, hspeed);
SAME_RUN(xstart, vspeed);
SAME_RUN(bbox_left, bbox_right);
SAME_RUN(bbox_left, bbox_top);
SAME_RUN(bbox_left, bbox_bottom);
#undef SAME_RUN

constexpr size_t kFlagsOffset = offsetof(CInstance, iflags);
#pragma GCC diagnostic pop

struct PoolBlock {
  PoolBlock* prev = nullptr;  // blocks with a free slot
  PoolBlock* next = nullptr;
  char* first = nullptr;     // slot 0
  char* freeSlot = nullptr;  // the last freed slot; its header names the one freed before
  uint32_t live = 0;         // slots in use
  uint32_t carved = 0;       // slots handed out at least once; the rest were never touched
};

// Emptied blocks are kept, up to 64 MiB of them (131,072 instances): a room that destroys its
// instances and makes as many again reuses pages it already has. Freed, the blocks went back to the
// system past the C heap's trim threshold, and making 100,000 instances again faulted every page in
// anew (a sixth of the cost of creating them, where 10,000 stayed below the threshold).
constexpr uint32_t kKeptEmptyBlocks = 2048;

struct InstancePool {
  PoolBlock* open = nullptr;  // blocks with a free slot, last freed into first
  uint32_t emptyKept = 0;     // of them, the empty ones
};
constinit InstancePool g_Pool;

inline void Poison(void* p, size_t n) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}
inline void Unpoison(void* p, size_t n) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

void Unlink(PoolBlock* b) {
  (b->prev ? b->prev->next : g_Pool.open) = b->next;
  if (b->next) b->next->prev = b->prev;
  b->prev = b->next = nullptr;
}

void PushOpen(PoolBlock* b) {
  b->prev = nullptr;
  b->next = g_Pool.open;
  if (g_Pool.open) g_Pool.open->prev = b;
  g_Pool.open = b;
}

PoolBlock* NewBlock() {
  constexpr size_t kBytes = sizeof(PoolBlock) + kLineBytes + kPoolSlots * kSlotBytes;
  void* raw = ::operator new(kBytes, std::nothrow);
  if (!raw) return nullptr;
  auto* b = new (raw) PoolBlock();
  // Slot 0's instance at kPlace past a line boundary, after the header.
  const uintptr_t start = reinterpret_cast<uintptr_t>(b + 1) + kSlotHeader;
  const uintptr_t at = (start - kPlace + kLineBytes - 1) / kLineBytes * kLineBytes + kPlace;
  b->first = reinterpret_cast<char*>(at - kSlotHeader);
  Poison(b->first, kPoolSlots * kSlotBytes);
  PushOpen(b);
  return b;
}

void* PoolTake() {
  PoolBlock* b = g_Pool.open;
  if (!b && !(b = NewBlock())) return nullptr;
  if (b->live == 0 && b->carved > 0) --g_Pool.emptyKept;
  char* slot;
  if (b->freeSlot) {
    slot = b->freeSlot;
    Unpoison(slot, kSlotBytes);
    std::memcpy(&b->freeSlot, slot, sizeof(char*));
  } else {
    slot = b->first + kSlotBytes * b->carved++;
    Unpoison(slot, kSlotBytes);
  }
  std::memcpy(slot, &b, sizeof b);
  if (++b->live == kPoolSlots) Unlink(b);
  return slot + kSlotHeader;
}

void PoolGive(void* p) {
  char* slot = static_cast<char*>(p) - kSlotHeader;
  PoolBlock* b;
  std::memcpy(&b, slot, sizeof b);
  std::memcpy(slot, &b->freeSlot, sizeof(char*));
  b->freeSlot = slot;
  Poison(slot, kSlotBytes);
  if (b->live-- == kPoolSlots) PushOpen(b);
  if (b->live > 0) return;
  if (g_Pool.emptyKept < kKeptEmptyBlocks) {
    ++g_Pool.emptyKept;
    return;
  }
  Unlink(b);
  Unpoison(b->first, kPoolSlots * kSlotBytes);
  b->~PoolBlock();
  ::operator delete(static_cast<void*>(b));
}

}  // namespace

// The flag word is only ever CInstance::iflags (it cannot be copied), so its instance is found
// from its address.
void Instance_CountedChanged(InstanceFlags* flags, int32_t delta) {
  CInstance* inst = reinterpret_cast<CInstance*>(reinterpret_cast<char*>(flags) - kFlagsOffset);
  if (!inst->listed_object) return;
  for (int32_t k = 0; k < inst->object_node_count; ++k) inst->object_nodes[k].list->counted += delta;
}

void* CInstance::operator new(size_t size, const std::nothrow_t&) noexcept {
  return size <= kSlotBytes - kSlotHeader ? PoolTake() : nullptr;
}

void CInstance::operator delete(void* p) noexcept {
  if (p) PoolGive(p);
}

CInstance* CInstance::Create(int32_t id, int32_t objectIndex, bool join, float x, float y) {
  CInstance* inst = new (std::nothrow) CInstance(id, objectIndex, join, x, y);
  if (!inst)
    vm::RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                     (unsigned long long)sizeof(CInstance));
  return inst;
}

void CInstance::DeleteThis(int deleteFlags) {
  this->~CInstance();
  if (deleteFlags & 1) operator delete(this);
}

void CInstance::Free(bool keepMap) {
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

void CInstance::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

void CInstance::ClearWeakRefs() {
  ReleaseEngineResources(this);
  CScriptObject::ClearWeakRefs();
}

// ---- id map

void CInstance::AddToIdMap(CInstance* inst) {
  if (!inst || inst->id < 0) return;
  if (!g_IdIndex.Add(inst->id, inst)) {
    vm::RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                     (unsigned long long)(sizeof(void*) * 2));
    return;
  }
  ++S().count;
}

namespace {
// Takes out inst's registration under id.
bool Unregister(int32_t id, const CInstance* inst) {
  if (!g_IdIndex.Remove(id, inst)) return false;
  --S().count;
  ++Instance_IdMapGeneration();
  return true;
}
}  // namespace

void CInstance::RemoveFromIdMap(CInstance* inst) {
  if (!inst || inst->id < 0) return;
  Unregister(inst->id, inst);
}

void Instance_PrefetchIdSlot(int32_t id) {
  if (id >= 0) g_IdIndex.Prefetch(id);
}

void Instance_PrefetchFind(int32_t id) {
  if (id >= 0) g_IdIndex.PrefetchFind(id);
}

CInstance* Instance_Find(int32_t id) {
  if (id < 0) return nullptr;
  return g_IdIndex.Find(id);
}

CInstance* Instance_FindUsable(int32_t id) {
  if (id < 0) return nullptr;
  CInstance* inst = g_IdIndex.Find(id);
  if (!inst || inst->objectKind != OBJECT_KIND_INSTANCE || (inst->iflags & vm::kInstanceUnusable)) return nullptr;
  return inst;
}

int32_t Instance_TakeId(int32_t& counter) {
  if (counter == INT32_MAX) {
    vm::RuntimeError("Unable to create an instance: the instance id counter is at its last id, 2147483647");
    return -1;
  }
  return ++counter;
}

int32_t InstanceHash_Count() { return S().count; }

// Both walks take one registration at a time, so that a destructor finds the table as it stands;
// a removal only moves later members of a run back into the slot just walked, which the walk reads
// again.
void InstanceHash_Clear() {
  for (size_t i = g_IdIndex.Size(); i-- > 0;) {
    for (int32_t id; i < g_IdIndex.Size() && (id = g_IdIndex.IdAt(i)) != IdIndex::kEmpty;) {
      CInstance* inst = g_IdIndex.Find(id);
      Unregister(id, inst);
      if (inst) inst->DeleteThis(1);
    }
  }
}

void InstanceHash_DeleteAll() {
  for (size_t i = 0; i < g_IdIndex.Size(); ++i) {
    for (int32_t id; i < g_IdIndex.Size() && (id = g_IdIndex.IdAt(i)) != IdIndex::kEmpty;) {
      CInstance* inst = g_IdIndex.Find(id);
      if (!inst) {
        InstanceHash_Clear();
        return;
      }
      // The instance registered under another id than its own (the id changed without the map):
      // when it is also the answer for its own id, both go, so that nothing is left naming it.
      if (inst->id >= 0 && inst->id != id && g_IdIndex.Find(inst->id) == inst) Unregister(inst->id, inst);
      Unregister(id, inst);
      inst->DeleteThis(1);
    }
  }
  InstanceHash_Clear();
}
CScriptObject* Instance_Prototype() { return S().prototype; }

void CInstance::SetId(CInstance* inst, int32_t newId, bool updateMap) {
  if (updateMap) {
    RemoveFromIdMap(inst);
    inst->id = newId;
    AddToIdMap(inst);
  } else {
    inst->id = newId;
  }
}

// ---- activation

namespace {
void QueueActivation(CInstance* inst) {
  if (inst->inActivationQueue) return;
  S().activation.push_back(inst);
  inst->inActivationQueue = true;
}
void RaiseDirty() { S().listsDirty[0] = S().listsDirty[1] = true; }
}  // namespace

void CInstance::Deactivate(CInstance* inst) {
  if (!(inst->iflags & kInstInDeactivatedList)) QueueActivation(inst);
  const bool changed = !(inst->iflags & kInstDeactivated);
  inst->iflags |= kInstDeactivated;
  if (changed) RaiseDirty();
}

void CInstance::Activate(CInstance* inst) {
  if (inst->iflags & kInstInDeactivatedList) QueueActivation(inst);
  if (inst->iflags & kInstDeactivated) {
    inst->MarkCollisionDirty();
    inst->iflags &= ~kInstDeactivated;
    RaiseDirty();
  }
}

void CInstance::SetDeactivated(CInstance* inst, bool deactivated) {
  const bool was = (inst->iflags & kInstDeactivated) != 0;
  if (was == deactivated) return;
  if (!deactivated) inst->MarkCollisionDirty();
  if (deactivated) inst->iflags |= kInstDeactivated;
  else inst->iflags &= ~kInstDeactivated;
  RaiseDirty();
}

void Instance_RemoveFromActivationQueue(CInstance* inst) {
  if (inst->inActivationQueue) {
    auto& q = S().activation;
    q.erase(std::find(q.begin(), q.end(), inst));
    inst->inActivationQueue = false;
  }
  if (inst->inDepthQueue) {
    auto& q = S().depthChanged;
    q.erase(std::find(q.begin(), q.end(), inst));
    inst->inDepthQueue = false;
  }
  // A freed instance must not be touched by the next object-change pass either (the queue's index
  // says whether it is there, so freeing many beside a long queue does not scan it for each).
  if (ObjectChange* queued = Object_FindQueuedChange(inst)) {
    auto& changes = Object_ChangeQueue();
    changes.erase(changes.begin() + (queued - changes.data()));
  }
  // Every path that puts an instance in the current room's deactivated list sets the flag, so an
  // instance without it is not there: destroying many beside many deactivated ones stays linear.
  if (inst->iflags & kInstInDeactivatedList) {
    if (CRoom* r = Room_Current()) {
      auto it = std::find(r->deactivated.begin(), r->deactivated.end(), inst);
      if (it != r->deactivated.end()) r->deactivated.erase(it);
      inst->iflags &= ~kInstInDeactivatedList;
    }
  }
}

void CInstance::Detach(CInstance* inst) {
  Instance_RemoveFromActivationQueue(inst);
  inst->RemoveFromCollisionTree();
  if (inst->listed_object) inst->listed_object->RemoveInstance(inst);
}

const std::vector<CInstance*>& Instance_ActivationQueue() { return S().activation; }
const std::vector<CInstance*>& Instance_DepthChanged() { return S().depthChanged; }
bool* Instance_ListsDirty() { return S().listsDirty; }
int64_t& Instance_PassCounter() { return S().passCounter; }

void Instance_ClearActivationQueue() {
  for (CInstance* i : S().activation) i->inActivationQueue = false;
  S().activation.clear();
  S().listsDirty[0] = S().listsDirty[1] = false;
}

void Instance_ClearDepthChanged() {
  for (CInstance* i : S().depthChanged) i->inDepthQueue = false;
  S().depthChanged.clear();
}

void Instance_AddDepthChanged(CInstance* inst) {
  if (inst->inDepthQueue) return;
  S().depthChanged.push_back(inst);
  inst->inDepthQueue = true;
}

void Instance_ApplyDeferredChanges() {
  if (CRoom* r = Room_Current()) {
    std::vector<CInstance*> active, deactivated;
    for (CInstance* i : r->active) ((i->iflags & kInstDeactivated) ? deactivated : active).push_back(i);
    for (CInstance* i : r->deactivated) ((i->iflags & kInstDeactivated) ? deactivated : active).push_back(i);
    for (CInstance* i : active) i->iflags &= ~kInstInDeactivatedList;
    for (CInstance* i : deactivated) i->iflags |= kInstInDeactivatedList;
    r->active.swap(active);
    r->deactivated.swap(deactivated);
  }
  for (CInstance* i : S().activation) i->inActivationQueue = false;
  S().activation.clear();
  for (CInstance* i : S().depthChanged) i->inDepthQueue = false;
  S().depthChanged.clear();
  S().listsDirty[0] = S().listsDirty[1] = false;
}

void Instance_ResetAll() {
  InstanceState& s = S();
  g_IdIndex.Clear();
  ++Instance_IdMapGeneration();
  s.count = 0;
  for (CInstance* i : s.activation) i->inActivationQueue = false;
  for (CInstance* i : s.depthChanged) i->inDepthQueue = false;
  s.activation.clear();
  s.depthChanged.clear();
  if (s.prototype) {
    GC_RemoveKeepAlive(s.prototype);
    ScriptObject_Release(s.prototype);
    s.prototype = nullptr;
  }
}

// ---- copy

void CInstance::CopyFrom(const CInstance* o, bool join) {
  if (listed_object) listed_object->RemoveInstance(this);
  skeleton_frame_count = -1;
  id = o->id;
  sprite_index = o->sprite_index;
  std::copy(std::begin(o->anim_timing), std::end(o->anim_timing), anim_timing);
  image_index = o->image_index;
  image_wrap = o->image_wrap;
  image_speed = o->image_speed;
  image_xscale = o->image_xscale;
  image_yscale = o->image_yscale;
  image_angle = o->image_angle;
  image_alpha = o->image_alpha;
  image_blend = o->image_blend;
  mask_index = o->mask_index;
  depth = o->depth;
  x = o->x;
  y = o->y;
  xstart = o->xstart;
  ystart = o->ystart;
  xprevious = o->xprevious;
  yprevious = o->yprevious;
  direction = o->direction;
  speed = o->speed;
  friction = o->friction;
  gravity_direction = o->gravity_direction;
  gravity = o->gravity;
  hspeed = o->hspeed;
  vspeed = o->vspeed;
  if (o->iflags & kInstBBoxDirty) {
    iflags |= kInstBBoxDirty;
    MarkCollisionDirty();
  } else {
    iflags &= ~kInstBBoxDirty;
  }
  bbox_left = o->bbox_left;
  bbox_top = o->bbox_top;
  bbox_right = o->bbox_right;
  bbox_bottom = o->bbox_bottom;
  object_index = o->object_index;
  object = o->object;
  if (o->Skeleton() && Instance_SkeletonHooks().copy) Instance_SkeletonHooks().copy(this, o);
  if (join && object) object->AddInstance(this);
  SetAlarms(o->Alarms());
  if (o->Map()) CopyVarsFrom(o, false);
  iflags = o->iflags;
  if (const InstancePathTimeline* p = o->path_timeline) {
    SetPathIndex(p->pathIndex);
    SetPathPosition(p->pathPosition);
    SetPathSpeed(p->pathSpeed);
    SetPathScale(p->pathScale);
    SetPathOrientation(p->pathOrientation);
    SetPathEndAction(p->pathEndAction);
    if (path_timeline) path_timeline->pathPositionPrevious = p->pathPositionPrevious;
    SetTimelineIndex(p->timelineIndex);
    SetTimelinePrevPosition(p->timelinePrevPosition);
    SetTimelinePosition(p->timelinePosition);
    SetTimelineSpeed(p->timelineSpeed);
  }
  if (o->cold_state || cold_state) SetCreationCodes(o->CreationCode(), o->PreCreateCode());
  layer_id = o->layer_id;
}

// ---- alarms

namespace {
constexpr int32_t kNoAlarms[CInstance::kAlarmCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
}

const int32_t* CInstance::Alarms() const { return alarms_ ? alarms_ : kNoAlarms; }

void CInstance::SetAlarm(int k, int32_t v) {
  if (!alarms_) {
    if (v == -1) return;
    alarms_ = new (std::nothrow) int32_t[kAlarmCount];
    if (!alarms_) {
      vm::RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                       (unsigned long long)sizeof(kNoAlarms));
      return;
    }
    std::copy(std::begin(kNoAlarms), std::end(kNoAlarms), alarms_);
  }
  alarms_[k] = v;
}

void CInstance::SetAlarms(const int32_t* values) {
  if (values == alarms_) return;
  for (int k = 0; k < kAlarmCount; ++k) SetAlarm(k, values[k]);
}

// ---- cold state

namespace {
// The record a rarely used part of an instance lives in, made on first use; null (with the
// runtime error) when memory ran out.
template <class T>
T* MadeOnFirstUse(T*& slot) {
  if (!slot) {
    slot = new (std::nothrow) T();
    if (!slot)
      vm::RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n", (unsigned long long)sizeof(T));
  }
  return slot;
}
}  // namespace

InstanceColdState* CInstance::ColdState() { return MadeOnFirstUse(cold_state); }

void CInstance::SetCreationCodes(CCode* creation, CCode* precreate) {
  if (!cold_state && !creation && !precreate) return;
  if (InstanceColdState* c = ColdState()) {
    c->creation_code = creation;
    c->precreate_code = precreate;
  }
}

RollbackVariableCache& CInstance::RollbackCache() {
  InstanceColdState* c = ColdState();
  if (!c) throw std::bad_alloc();
  if (!c->rollback_variable_cache) c->rollback_variable_cache = new RollbackVariableCache();
  return *c->rollback_variable_cache;
}

void CInstance::SetDestroyFrame(int64_t frame) {
  if (InstanceColdState* c = ColdState()) c->destroy_frame = frame;
}

// ---- path and time-line record

InstancePathTimeline* CInstance::PathTimeline() { return MadeOnFirstUse(path_timeline); }

void CInstance::SetPhysicsObject(CPhysicsObject* body) {
  if (!body && !cold_state) return;
  if (InstanceColdState* c = ColdState()) c->physics_object = body;
}

void CInstance::SetSkeleton(CSkeletonInstance* state) {
  if (!state && !cold_state) return;
  if (InstanceColdState* c = ColdState()) c->skeleton = state;
}

void CInstance::SetSequenceInstance(CScriptObject* owner) {
  if (!owner && !cold_state) return;
  if (InstanceColdState* c = ColdState()) c->sequence_instance = owner;
}

#define PT_SETTER(Name, Type, field) \
  void CInstance::Name(Type v) {     \
    if (auto* p = PathTimeline()) p->field = v; \
  }
PT_SETTER(SetPathIndex, int32_t, pathIndex)
PT_SETTER(SetPathSpeed, float, pathSpeed)
PT_SETTER(SetPathScale, float, pathScale)
PT_SETTER(SetPathOrientation, float, pathOrientation)
PT_SETTER(SetPathEndAction, int32_t, pathEndAction)
PT_SETTER(SetPathStartX, float, pathStartX)
PT_SETTER(SetPathStartY, float, pathStartY)
PT_SETTER(SetTimelineIndex, int32_t, timelineIndex)
PT_SETTER(SetTimelinePrevPosition, float, timelinePrevPosition)
PT_SETTER(SetTimelinePosition, float, timelinePosition)
PT_SETTER(SetTimelineSpeed, float, timelineSpeed)
#undef PT_SETTER

static float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
void CInstance::SetPathPosition(float v) {
  if (auto* p = PathTimeline()) p->pathPosition = Clamp01(v);
}
void CInstance::SetPathPositionPrevious(float v) {
  if (auto* p = PathTimeline()) p->pathPositionPrevious = Clamp01(v);
}

// ---- object binding

void CInstance::SetObjectIndex(int32_t objectIndex, bool join) {
  if (listed_object) listed_object->RemoveInstance(this);
  object_index = objectIndex;
  object = Object_Find(objectIndex);
  if (!object) return;
  if (join) object->AddInstance(this);
  mask_index = object->maskIndex;
  depth = float(object->depth);
  const uint32_t f = object->flags;
  auto setIf = [this](bool on, uint32_t bit) { iflags = on ? (iflags | bit) : (iflags & ~bit); };
  setIf(f & kObjSolid, kInstSolid);
  setIf(f & kObjVisible, kInstVisible);
  setIf(f & kObjPersistent, kInstPersistent);
  setIf(f & kObjManaged, kInstManaged);
  SetSpriteIndex(object->spriteIndex);
  iflags |= kInstBBoxDirty;
}

