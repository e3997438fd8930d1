/*
 * Carries out the script functions that create, copy, change, destroy, deactivate, activate and
 * look up instances. Scripts reach them by name through Instance_LifecycleBuiltin; a function
 * reads its arguments from cells, calls the lifecycle, the with-iterator or a collision test, and
 * writes its answer to `result`. Activation and mass deactivation work from cached lists, refilled
 * when a dirty flag is up or the room or a list size has changed. instance_find keeps its place in
 * an object's list between calls. The caches, the region and that walk are static and unlocked, so
 * calls must stay on one thread.
 */
#include "instance/lifecycle_builtins.h"

#include <cstring>
#include <vector>

#include "instance/builtins_internal.h"
#include "instance/collision_query.h"

#include "instance/collision_sprite.h"
#include "instance/collision_tree.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/variables.h"

namespace {

// Serves as a test and as a mask. No bit set means active; `(iflags & kExcluded) ==
// kInstDeactivated` means deactivated but neither deleted nor waiting for a timed destroy, and so
// fit to be activated.
constexpr uint32_t kExcluded = kInstDeleted | kInstDeactivated | kInstTimedDestroy;
// These type numbers are compared with the upper 32 bits of a reference value, which RefType
// extracts.
constexpr int32_t kRefObject = 0x1000000;
constexpr int32_t kRefTilemap = 0x100000c;

// Holds bare pointers and owns none of the instances.
struct Snapshot {
  std::vector<CInstance*> items;
  // What the cache was built from: a new room or a changed list size rebuilds it even when no
  // flag was raised (creation raises none, and a stale entry could name a freed instance).
  const CRoom* room = nullptr;
  // size_t(-1) equals no real list size, so a fresh or reset snapshot is stale for any room.
  size_t activeSize = size_t(-1), deactivatedSize = size_t(-1);
};

// Edges, not a size. `inside` tells whether the call acts on instances within the region or on
// those outside it.
struct Region {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool inside = false;
};

struct BuiltinState {
  Snapshot active, deactivated;
  Region region;
};

BuiltinState& BS() {
  // Scratch for one deactivate walk; holds no game state across games.
  static BuiltinState s;
  return s;
}

// Checks the kind before the downcast, so null and structs both come back as null. The pointer
// must really be a CScriptObject.
CInstance* AsInstance(void* o) {
  auto* so = static_cast<CScriptObject*>(o);
  return (so && so->objectKind == OBJECT_KIND_INSTANCE) ? static_cast<CInstance*>(so) : nullptr;
}

// The type goes in the upper half and the id in the lower. Going through uint32_t keeps a negative
// id from spilling its sign into the type: -4 is stored as 0xFFFFFFFC below an intact
// kRefInstance.
void SetInstanceRef(RValue& result, int32_t id) {
  result.v64 = int64_t(uint64_t(uint32_t(id)) | (uint64_t(uint32_t(vm::kRefInstance)) << 32));
  result.flags = 0;
  result.kind = VALUE_REF;
}

// The optional initial-variables struct of the create built-ins.
CScriptObject* StructArg(int32_t argc, RValue* args) {
  // argc is tested before the fifth cell is touched, because padding guarantees just four cells.
  if (argc <= 4) return nullptr;
  if ((args[4].kind & 0xFFFFFF) != VALUE_OBJECT || !args[4].obj) {
    vm::RuntimeError("argument 5 needs to be a struct");
    return nullptr;
  }
  return args[4].obj;
}

// Walks the room's active list, then the deactivated list while activations are pending. Index
// loops: callbacks may create instances.
template <typename Fn>
void WalkRoom(CRoom* room, Fn&& fn) {
  if (!room) return;
  for (size_t k = 0; k < room->active.size(); ++k) fn(room->active[k]);
  // While activations are queued, an instance already active may still sit in the deactivated
  // list. Neither list settles the matter, which is why the callbacks test iflags themselves.
  if (!Instance_ActivationQueue().empty())
    for (size_t k = 0; k < room->deactivated.size(); ++k) fn(room->deactivated[k]);
}

// With no room, a snapshot stamped for no room counts as current, and no sizes are compared.
bool Stale(const Snapshot& s, bool flag, const CRoom* room) {
  if (flag || s.room != room) return true;
  return room && (s.activeSize != room->active.size() || s.deactivatedSize != room->deactivated.size());
}

// Called after the list has been filled. It must record the same fields that Stale compares.
void Stamp(Snapshot& s, const CRoom* room) {
  s.room = room;
  s.activeSize = room ? room->active.size() : 0;
  s.deactivatedSize = room ? room->deactivated.size() : 0;
}

// A deleted or soft-destroyed instance is not brought back, even when it is also deactivated.
void ActivateIfDeactivated(CInstance* i) {
  if (!(i->iflags & (kInstDeleted | kInstTimedDestroy)) && (i->iflags & kInstDeactivated)) CInstance::Activate(i);
}

// notme: the caller comes back unless it is being destroyed.
void KeepCaller(void* self, bool notme) {
  // A struct as caller gives null here and is passed over.
  CInstance* me = AsInstance(self);
  if (me && notme && !(me->iflags & (kInstDeleted | kInstTimedDestroy))) CInstance::Activate(me);
}

// Arguments two and three are width and height and become edges: 10, 20, 100, 50 gives right 110
// and bottom 70. Must run before BoxOutside or PointOutside, which read the stored region.
void SetRegion(RValue* args, bool inside) {
  Region& r = BS().region;
  r.left = vm::GetArgFloat(args, 0);
  r.top = vm::GetArgFloat(args, 1);
  r.right = r.left + vm::GetArgFloat(args, 2);
  r.bottom = r.top + vm::GetArgFloat(args, 3);
  r.inside = inside;
}

// Touching the region counts as inside.
bool BoxOutside(CInstance* i) {
  const Region& r = BS().region;
  // The comparison reads the stored box, so one left stale by a move or a new sprite is computed
  // first.
  if (i->iflags & kInstBBoxDirty) i->ComputeBoundingBox(true);
  // Strict comparisons: with a right edge of 110, a box starting at 110 is not outside, while one
  // starting at 110.5 is.
  return r.bottom < i->bbox_top || i->bbox_bottom < r.top || r.right < i->bbox_left || i->bbox_right < r.left;
}

// Stands in for BoxOutside when an instance has neither sprite nor mask to give it a box; its
// position decides.
bool PointOutside(CInstance* i) {
  const Region& r = BS().region;
  return i->y > r.bottom || i->y < r.top || i->x > r.right || i->x < r.left;
}

bool HasShape(const CInstance* i) {
  return CollisionSprite_Get(i->sprite_index) != nullptr || CollisionSprite_Get(i->mask_index) != nullptr;
}

// Takes null, so callers can pass on the result of AsInstance or Instance_Find without a test.
bool MeetsPoint(CInstance* i, float x, float y) {
  return i && !(i->iflags & kExcluded) && i->CollidesWithPoint(x, y, true);
}

// position_meeting's number target: -1 self, -2 other, -3 all, an object with its descendants,
// an id.
bool PositionMeetsTarget(void* self, void* other, int32_t target, float x, float y) {
  if (target == -1 || target == -2) {
    CInstance* i = AsInstance(target == -1 ? self : other);
    return MeetsPoint(i, x, y);
  }
  if (target == -3) {
    CRoom* room = Room_Current();
    if (!room) return false;
    for (size_t k = 0; k < room->active.size(); ++k)
      if (MeetsPoint(room->active[k], x, y)) return true;
    return false;
  }
  // The limit splits the number range: below it a target is an object index, from it upwards an
  // instance id.
  if (target >= 0 && uint32_t(target) < kObjectIndexLimit) {
    CObjectDef* o = Object_Find(target);
    if (!o) return false;
    for (InstanceNode* n = o->instancesRecursive.head; n; n = n->next)
      if (MeetsPoint(n->value, x, y)) return true;
    return false;
  }
  // Other negative numbers, such as the -4 that failed lookups return, match nothing.
  if (target < 0) return false;
  return MeetsPoint(Instance_Find(target), x, y);
}

// Shifted as unsigned, so the type arrives without copies of the sign bit.
int32_t RefType(const RValue& v) { return int32_t(uint64_t(v.v64) >> 32); }

bool TilemapMeetsPoint(const RValue& t, float x, float y) {
  const TilemapCollisionHooks& h = Collision_TilemapHooks();
  // With no tilemap hook installed, no tilemap is ever hit.
  return h.point && h.point(t.v64, x, y);
}

// ---- built-ins

void F_InstanceCreateDepth(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CScriptObject* vars = StructArg(argc, args);
  const int32_t depth = vm::GetArgInt32(args, 2);
  const float y = vm::GetArgFloat(args, 1);
  const float x = vm::GetArgFloat(args, 0);
  const int32_t object = vm::GetArgInt32(args, 3);
  CInstance* i = Instance_CreateAtDepth(object, depth, nullptr, vars, x, y);
  // Failure gives a reference holding -1 here, but -4 in instance_create_layer.
  SetInstanceRef(result, i ? i->id : -1);
}

void F_InstanceCreateLayer(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CScriptObject* vars = StructArg(argc, args);
  const float y = vm::GetArgFloat(args, 1);
  const float x = vm::GetArgFloat(args, 0);
  const int32_t object = vm::GetArgInt32(args, 3);
  // The kind of the value decides, not its content: the string "12" is looked up as a layer name,
  // the number 12 as a layer id.
  CInstance* i = (args[2].kind & 0xFFFFFF) == VALUE_STRING
                     ? Instance_CreateOnLayerName(object, vm::GetArgString(args, 2), vars, x, y)
                     : Instance_CreateOnLayerId(object, vm::GetArgInt32(args, 2), nullptr, vars, x, y);
  SetInstanceRef(result, i ? i->id : -4);
}

void F_InstanceCopy(RValue& result, void* self, void*, int32_t, RValue* args) {
  // Set first, so that the plain returns below leave a real -1 as the answer.
  RValue_SetReal(&result, -1);
  CRoom* room = Room_Current();
  if (!room) return;
  CInstance* src = AsInstance(self);
  if (!src) {
    // A struct has no instance state to copy from.
    vm::RuntimeError("instance_copy : source is not an instance");
    SetInstanceRef(result, -1);
    return;
  }
  const bool perform = vm::GetArgBool(args, 0);
  const int32_t id = Instance_TakeId(Instance_LastId());
  if (id < 0) return;
  CInstance* copy = CInstance::Create(id, src->object_index, true, src->x, src->y);
  if (!copy) return;
  copy->CopyFrom(src, true);
  // The source's layer flag must not stay on the copy, which is on no layer yet. The new id is
  // written again after CopyFrom and before the copy is linked, since the link step enters it in
  // the id map.
  copy->iflags &= ~kInstOnLayer;
  copy->id = id;
  Lifecycle_AddCopiedInstance(room, copy);
  // Without `perform` the copy runs neither event and keeps just the state it took from the
  // source.
  if (perform) {
    PerformEvent_Safe(copy, copy, EventType_PreCreate, 0);
    copy->iflags |= kInstCreating;
    PerformEvent_Safe(copy, copy, EventType_Create, 0);
  }
  SetInstanceRef(result, id);
}

// Registered without padding because argc itself picks the defaults: no arguments means the
// caller, with its Destroy event.
void F_InstanceDestroy(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  RValue_SetUndefined(&result);
  const int32_t target = argc >= 1 ? vm::GetArgInt32(args, 0) : -1;
  const bool perform = argc >= 2 ? vm::GetArgBool(args, 1) : true;
  Instance_DestroyTarget(static_cast<CScriptObject*>(self), static_cast<CScriptObject*>(other), target, perform,
                         false);
}

void F_InstanceChange(RValue& result, void* self, void*, int32_t, RValue* args) {
  RValue_SetUndefined(&result);
  CInstance* me = AsInstance(self);
  if (me && me->object && (me->object->flags & kObjManaged) && ManagedObject_Rules().lock > 0)
    vm::RuntimeError("Unable to change managed object: %s", ManagedObject_Rules().lockReason);
  // `self` is passed on even when it is no instance, because Instance_ChangeObject reports that
  // case.
  Instance_ChangeObject(static_cast<CScriptObject*>(self), vm::GetArgInt32(args, 0), vm::GetArgBool(args, 1));
}

void F_InstanceIdGet(RValue& result, void*, void*, int32_t, RValue* args) {
  SetInstanceRef(result, -4);
  CRoom* room = Room_Current();
  const int32_t n = vm::GetArgInt32(args, 0);
  // With three active instances, 0 to 2 give an id, while 3 and -1 leave the -4 set above.
  if (!room || n < 0 || size_t(n) >= room->active.size()) return;
  SetInstanceRef(result, room->active[size_t(n)]->id);
}

void F_PositionDestroy(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetUndefined(&result);
  const float x = vm::GetArgFloat(args, 0), y = vm::GetArgFloat(args, 1);
  CRoom* room = Room_Current();
  if (!room) return;
  // Walks by index and reads the size again each time: a Destroy event may create instances, and
  // appending can move the vector's storage. Instances added that way are tested too.
  for (size_t k = 0; k < room->active.size(); ++k)
    if (room->active[k]->CollidesWithPoint(x, y, true)) Command_Destroy(room->active[k]);
}

void F_PositionChange(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetUndefined(&result);
  const float x = vm::GetArgFloat(args, 0), y = vm::GetArgFloat(args, 1);
  const int32_t object = vm::GetArgInt32(args, 2);
  const bool perform = vm::GetArgBool(args, 3);
  // Tested once up front, so a bad object gives one error and not one for each instance hit.
  if (!Object_Find(object)) {
    vm::RuntimeError("Asking to change into non-existing object: %d", object);
    return;
  }
  CRoom* room = Room_Current();
  if (!room) return;
  for (size_t k = 0; k < room->active.size(); ++k)
    if (room->active[k]->CollidesWithPoint(x, y, true)) Instance_ChangeObject(room->active[k], object, perform);
}

void F_PositionEmpty(RValue& result, void* self, void*, int32_t, RValue* args) {
  const float x = vm::GetArgFloat(args, 0), y = vm::GetArgFloat(args, 1);
  CInstance* me = AsInstance(self);
  // Just instances in the caller's own collision tree can occupy the point. A caller that is no
  // instance looks in tree 0.
  const int32_t tree = me ? CollisionTrees_IndexOf(me->iflags) : 0;
  bool empty = true;
  if (CRoom* room = Room_Current())
    for (size_t k = 0; k < room->active.size() && empty; ++k) {
      CInstance* i = room->active[k];
      if (CollisionTrees_IndexOf(i->iflags) == tree && MeetsPoint(i, x, y)) empty = false;
    }
  RValue_SetReal(&result, empty ? 1 : 0);
}

void F_PositionMeeting(RValue& result, void* self, void* other, int32_t, RValue* args) {
  RValue_SetReal(&result, 0);
  const float x = vm::GetArgFloat(args, 0), y = vm::GetArgFloat(args, 1);
  const RValue& t = args[2];
  const uint32_t kind = t.kind & 0xFFFFFF;
  bool hit = false;
  if (kind == VALUE_ARRAY) {
    RefArray* a = t.arr;
    // One hit is enough and ends the loop; a null array gives no hit. Elements may mix tilemap
    // references with plain targets, and anything but a tilemap reference is converted to a
    // number.
    for (int32_t k = 0; a && k < a->length && !hit; ++k) {
      const RValue& e = a->items[k];
      if ((e.kind & 0xFFFFFF) == VALUE_REF && RefType(e) == kRefTilemap) hit = TilemapMeetsPoint(e, x, y);
      else hit = PositionMeetsTarget(self, other, vm::ValueToInt32(&e), x, y);
    }
  } else if (kind == VALUE_REF) {
    const int32_t type = RefType(t);
    if (type == kRefTilemap) {
      hit = TilemapMeetsPoint(t, x, y);
    } else {
      if (type != vm::kRefInstance && type != kRefObject)
        vm::RuntimeError("position_meeting being called with handle that isn't a tilemap, instance or object %d\n",
                         type);
      // The cast keeps the lower 32 bits and so undoes the packing of SetInstanceRef: 0xFFFFFFFC
      // becomes -4 again, which matches nothing.
      hit = PositionMeetsTarget(self, other, int32_t(t.v64), x, y);
    }
  } else {
    hit = PositionMeetsTarget(self, other, vm::GetArgInt32(args, 2), x, y);
  }
  RValue_SetReal(&result, hit ? 1 : 0);
}

void F_InstanceDeactivateAll(RValue& result, void* self, void*, int32_t, RValue* args) {
  RValue_SetUndefined(&result);
  const bool notme = vm::GetArgBool(args, 0);
  // Copied, not bound by reference: the getter hands out the shared cache, and a refill during the
  // loop would clear it.
  const std::vector<CInstance*> list = InstanceSnapshot_GetActive();
  for (CInstance* i : list)
    if (!(i->iflags & kExcluded)) CInstance::Deactivate(i);
  // The loop deactivated the caller with the rest, so keeping it means activating it again
  // afterwards.
  KeepCaller(self, notme);
}

void F_InstanceDeactivateObject(RValue& result, void* self, void* other, int32_t, RValue* args) {
  RValue_SetUndefined(&result);
  WithIterator it;
  WithIterator_Init(&it, vm::GetArgInt32(args, 0), static_cast<CScriptObject*>(self),
                    static_cast<CScriptObject*>(other), false);
  for (CScriptObject* o = WithIterator_Current(&it); o; WithIterator_Next(&it), o = WithIterator_Current(&it))
    if (CInstance* i = AsInstance(o))
      if (!(i->iflags & kExcluded)) CInstance::Deactivate(i);
}

void F_InstanceDeactivateRegion(RValue& result, void* self, void*, int32_t, RValue* args) {
  RValue_SetUndefined(&result);
  SetRegion(args, vm::GetArgBool(args, 4));
  const bool notme = vm::GetArgBool(args, 5);
  const bool inside = BS().region.inside;
  WalkRoom(Room_Current(), [&](CInstance* i) {
    // With `inside` true, a box touching the region gives false != true and is deactivated. With
    // `inside` false, a box beyond it gives true != false and is deactivated.
    if (!(i->iflags & kExcluded) && BoxOutside(i) != inside) CInstance::Deactivate(i);
  });
  CInstance* me = AsInstance(self);
  // The caller needs bringing back just when its own box matched the region test.
  if (me && (me->iflags & kInstDeactivated)) KeepCaller(self, notme);
}

void F_InstanceActivateAll(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetUndefined(&result);
  const std::vector<CInstance*> list = InstanceSnapshot_GetDeactivated();
  // The flags are tested again because they may have changed since the cache was filled, for
  // example through an earlier step of this loop.
  for (CInstance* i : list)
    if ((i->iflags & kExcluded) == kInstDeactivated) CInstance::Activate(i);
}

void F_InstanceActivateObject(RValue& result, void* self, void* other, int32_t, RValue* args) {
  RValue_SetUndefined(&result);
  const int32_t target = vm::GetArgInt32(args, 0);
  if (target == -1 || target == -2) {
    // Self and other are known directly, so no list is searched. A struct in either place does
    // nothing.
    if (CInstance* i = AsInstance(target == -1 ? self : other)) ActivateIfDeactivated(i);
    return;
  }
  if (target == -3 || (target >= 0 && uint32_t(target) < kObjectIndexLimit)) {
    const std::vector<CInstance*> list = InstanceSnapshot_GetDeactivated();
    for (CInstance* i : list) {
      if ((i->iflags & kExcluded) != kInstDeactivated) continue;
      // An object index also takes in instances of its descendants; -3 skips the test and takes
      // all.
      if (target == -3 || i->object_index == target || (i->object && i->object->HasAncestor(target)))
        CInstance::Activate(i);
    }
    return;
  }
  // What remains is treated as an instance id.
  if (CInstance* i = Instance_Find(target)) ActivateIfDeactivated(i);
}

void F_InstanceActivateRegion(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetUndefined(&result);
  SetRegion(args, vm::GetArgBool(args, 4));
  const bool inside = BS().region.inside;
  const std::vector<CInstance*> list = InstanceSnapshot_GetDeactivated();
  for (CInstance* i : list) {
    // An instance with no sprite and no mask has no box to compare, so its position is used.
    const bool outside = HasShape(i) ? BoxOutside(i) : PointOutside(i);
    if (outside != inside) ActivateIfDeactivated(i);
  }
}

// ---- instance queries

bool Active(const CScriptObject* o) {
  const CInstance* i = (o && o->objectKind == OBJECT_KIND_INSTANCE) ? static_cast<const CInstance*>(o) : nullptr;
  return i && !(i->iflags & kExcluded);
}

// The active instances of one object's instance list met so far by instance_find, in list order,
// and where its walk goes on: kept while the list stamp stays, so that `for (i < instance_number(o))
// instance_find(o, i)` walks the list once, not once per call.
struct FindWalk {
  uint64_t stamp = 0;  // Instance_ListEdits() when made (0: nothing kept)
  int32_t target = -1;
  const CObjectDef* object = nullptr;
  std::vector<CInstance*> found;
  InstanceNode* next = nullptr;  // the node the walk reads next; null: the list is done
};

FindWalk& TheFindWalk() {
  static FindWalk w;
  return w;
}

// The n-th active instance of the object's list, or null with *passed = how many the list holds.
CInstance* NthInList(int32_t target, const CObjectDef* object, int32_t n, int32_t* passed) {
  FindWalk& w = TheFindWalk();
  // The kept walk is dropped when the lists were edited or another object is asked for. A stamp of
  // 0 marks a walk that holds nothing, so it never counts as current.
  if (w.stamp != Instance_ListEdits() || w.stamp == 0 || w.target != target || w.object != object) {
    w.stamp = Instance_ListEdits();
    w.target = target;
    w.object = object;
    w.found.clear();
    w.next = object->instancesRecursive.head;
  }
  // Reads just far enough to answer. Asking for 0, 1 and 2 in turn takes up the list where the
  // last call stopped, and asking for 1 again is answered from `found`. `n` must not be negative,
  // as the cast would make it huge.
  while (size_t(n) >= w.found.size() && w.next != nullptr) {
    CInstance* i = w.next->value;
    w.next = w.next->next;
    if (Active(i)) w.found.push_back(i);
  }
  // `*passed` is written just on the null return, when the list has been read to its end.
  if (size_t(n) < w.found.size()) return w.found[size_t(n)];
  *passed = int32_t(w.found.size());
  return nullptr;
}

// The n-th active instance a with statement over target visits, or null.
CInstance* NthSelected(int32_t target, int32_t n, void* self, void* other) {
  if (n < 0) return nullptr;
  WithIterator it;
  WithIterator_Init(&it, target, static_cast<CScriptObject*>(self), static_cast<CScriptObject*>(other), false);
  if (it.object != nullptr) {  // an object: its list through the kept walk, then the queues
    int32_t passed = 0;
    if (CInstance* i = NthInList(target, it.object, n, &passed)) return i;
    // Instances already counted in the list are taken off: for n = 5 and three active ones in the
    // list, the search goes on for number 2 in the queues. SkipList keeps the iterator from
    // counting the list again.
    n -= passed;
    WithIterator_SkipList(&it);
  }
  for (CScriptObject* o = WithIterator_Current(&it); o; WithIterator_Next(&it), o = WithIterator_Current(&it)) {
    if (!Active(o)) continue;
    // Skipped instances don't lower `n`, so the index counts active instances only.
    if (n-- == 0) return static_cast<CInstance*>(o);
  }
  return nullptr;
}

void F_InstanceNumber(RValue& result, void* self, void* other, int32_t, RValue* args) {
  const int32_t target = vm::GetArgInt32(args, 0);
  int32_t count = 0;
  // Self and other need no room and no count: the answer is 1 for an active instance and 0 for a
  // struct, null or an excluded instance.
  if (target == -1 || target == -2) {
    count = Active(static_cast<CScriptObject*>(target == -1 ? self : other)) ? 1 : 0;
  } else if (Room_Current()) {
    count = Instance_Count(target);
  }
  RValue_SetReal(&result, double(count));
}

void F_InstanceExists(RValue& result, void* self, void* other, int32_t, RValue* args) {
  const uint32_t kind = args[0].kind & 0xFFFFFF;
  // Kinds that can't name an instance, and references to other things such as tilemaps, are
  // answered with false before any conversion to a number.
  const bool usable = kind != VALUE_UNDEFINED && kind != VALUE_UNSET && kind != VALUE_ARRAY &&
                      (kind != VALUE_REF || (uint32_t(args[0].v64 >> 32) == uint32_t(vm::kRefInstance) ||
                                             uint32_t(args[0].v64 >> 32) == uint32_t(kRefObject)));
  // Asks for match number 0, so the search ends at the first active instance.
  const bool found = usable && NthSelected(vm::GetArgInt32(args, 0), 0, self, other) != nullptr;
  RValue_SetReal(&result, found ? 1.0 : 0.0);
}

void F_InstanceFind(RValue& result, void* self, void* other, int32_t, RValue* args) {
  const CInstance* i = NthSelected(vm::GetArgInt32(args, 0), vm::GetArgInt32(args, 1), self, other);
  // An index past the last match, or a negative one, gives a reference holding -4.
  SetInstanceRef(result, i ? i->id : -4);
}

// The target is the third argument, after x and y. Without a room the query is not run and the
// answer is -4.
void F_InstanceNearest(RValue& result, void*, void*, int32_t, RValue* args) {
  const CInstance* i = Room_Current() ? Instance_Nearest(vm::GetArgInt32(args, 2), float(vm::GetArgReal(args, 0)),
                                                         float(vm::GetArgReal(args, 1)))
                                      : nullptr;
  SetInstanceRef(result, i ? i->id : -4);
}

void F_InstanceFurthest(RValue& result, void*, void*, int32_t, RValue* args) {
  const CInstance* i = Room_Current() ? Instance_Furthest(vm::GetArgInt32(args, 2), float(vm::GetArgReal(args, 0)),
                                                          float(vm::GetArgReal(args, 1)))
                                      : nullptr;
  SetInstanceRef(result, i ? i->id : -4);
}

struct Entry {
  const char* name;
  vm::BuiltinFn fn;
};
// Padded: a call may pass fewer cells than the built-in reads.
constexpr Entry kBuiltins[] = {
    {"instance_create_depth", instb::Padded<F_InstanceCreateDepth, 4>},
    {"instance_create_layer", instb::Padded<F_InstanceCreateLayer, 4>},
    {"instance_copy", instb::Padded<F_InstanceCopy, 1>},
    {"instance_destroy", F_InstanceDestroy},
    {"instance_change", instb::Padded<F_InstanceChange, 2>},
    {"instance_id_get", instb::Padded<F_InstanceIdGet, 1>},
    {"position_destroy", instb::Padded<F_PositionDestroy, 2>},
    {"position_change", instb::Padded<F_PositionChange, 4>},
    {"position_empty", instb::Padded<F_PositionEmpty, 2>},
    {"position_meeting", instb::Padded<F_PositionMeeting, 3>},
    {"instance_deactivate_all", instb::Padded<F_InstanceDeactivateAll, 1>},
    {"instance_deactivate_object", instb::Padded<F_InstanceDeactivateObject, 1>},
    {"instance_deactivate_region", instb::Padded<F_InstanceDeactivateRegion, 6>},
    {"instance_activate_all", F_InstanceActivateAll},
    {"instance_activate_object", instb::Padded<F_InstanceActivateObject, 1>},
    {"instance_activate_region", instb::Padded<F_InstanceActivateRegion, 5>},
    {"instance_number", instb::Padded<F_InstanceNumber, 1>},
    {"instance_exists", instb::Padded<F_InstanceExists, 1>},
    {"instance_find", instb::Padded<F_InstanceFind, 2>},
    {"instance_nearest", instb::Padded<F_InstanceNearest, 3>},
    {"instance_furthest", instb::Padded<F_InstanceFurthest, 3>},
};

}  // namespace

// Names are compared exactly, case included. The table above is searched first, so it wins over
// the motion, query and planning tables for a name found in both. Null means the name is in none
// of them.
vm::BuiltinFn Instance_LifecycleBuiltin(const char* name) {
  if (!name) return nullptr;
  for (const Entry& e : kBuiltins)
    if (std::strcmp(e.name, name) == 0) return e.fn;
  for (instb::EntryTable t : {instb::MotionBuiltins(), instb::QueryBuiltins(), instb::PlanningBuiltins()})
    for (size_t k = 0; k < t.count; ++k)
      if (std::strcmp(t.entries[k].name, name) == 0) return t.entries[k].fn;
  return nullptr;
}

// The reference points at the shared cache and its content lasts until the next refill, so callers
// that change instances while looping take a copy.
const std::vector<CInstance*>& InstanceSnapshot_GetActive() {
  Snapshot& s = BS().active;
  bool* dirty = Instance_ListsDirty();
  CRoom* room = Room_Current();
  if (Stale(s, dirty[0], room)) {
    // Lowered before the walk, so a flag raised in the meantime still forces a refill on the next
    // call.
    dirty[0] = false;
    s.items.clear();
    WalkRoom(room, [&](CInstance* i) {
      if (!(i->iflags & kExcluded)) s.items.push_back(i);
    });
    Stamp(s, room);
  }
  return s.items;
}

const std::vector<CInstance*>& InstanceSnapshot_GetDeactivated() {
  Snapshot& s = BS().deactivated;
  bool* dirty = Instance_ListsDirty();
  CRoom* room = Room_Current();
  if (Stale(s, dirty[1], room)) {
    dirty[1] = false;
    s.items.clear();
    if (room) {
      auto take = [&](CInstance* i) {
        // The equality test leaves out instances that are deactivated but also deleted or waiting
        // for a timed destroy.
        if ((i->iflags & kExcluded) == kInstDeactivated) s.items.push_back(i);
      };
      // While activations are queued the active list is searched as well, and the flags decide
      // which instances belong.
      if (!Instance_ActivationQueue().empty())
        for (CInstance* i : room->active) take(i);
      for (CInstance* i : room->deactivated) take(i);
    }
    Stamp(s, room);
  }
  return s.items;
}

// Drops the pointers held from the old lists. The stored region needs no reset, because the region
// functions fill it before reading it.
void InstanceSnapshot_Reset() {
  BS().active = Snapshot{};
  BS().deactivated = Snapshot{};
}
