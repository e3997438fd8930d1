/*
 * Builds instances, swaps the object they belong to and ends them, reaching the room through a
 * replaceable table of function pointers. Creation takes an id, links the instance into the room,
 * settles its layer and then runs the events, with the struct's variables stored between PreCreate
 * and Create. Destruction runs events, sets a flag and raises a count; no instance is freed or
 * taken off a room list here. Hooks and fallback counters share one static state, and each counter
 * accessor switches to the room's own storage when a hook supplies it.
 */
#include "instance/lifecycle.h"

#include <cstring>
#include <new>

#include "instance/collision_sprite.h"
#include "instance/events.h"
#include "instance/geometry.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/physics_fixture.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "value/method_object.h"
#include "value/value.h"
#include "vm/bytecode.h"
#include "vm/errors.h"
#include "vm/variables.h"

namespace {

CInstance* DefaultOnLayer(CRoom* room, int32_t layerId, int32_t object, float x, float y) {
  CInstance* inst = Instance_Construct(room, object, x, y);
  if (!inst) return nullptr;
  inst->layer_id = layerId;
  inst->iflags |= kInstOnLayer;
  return inst;
}

// A copy comes from CInstance::Create and not from Instance_Construct, so the links that
// construction would have made are made here.
void DefaultCopied(CRoom* room, CInstance* inst) {
  GC_AddKeepAlive(inst);
  room->active.push_back(inst);
  CInstance::AddToIdMap(inst);
}

// Without layers the instance only remembers the id.
void DefaultMoveToLayer(CRoom*, CInstance* inst, int32_t layerId) {
  // The layer flag goes because nothing here links the instance to a layer; the two tree flags go
  // with it and just the id remains.
  inst->iflags &= ~(kInstOnLayer | kInstTreeA | kInstTreeB);
  inst->layer_id = layerId;
}

// Initialised by position, so a member added to LifecycleRoomHooks needs its entry at the same
// place here. The three nulls are the counter hooks, which their accessors test before calling;
// the other entries are called untested and must not be null. With these defaults both layer
// creation calls end in their "does not exist" error, since no layer is ever found.
const LifecycleRoomHooks kDefaults{
    [](CRoom*, CInstance*) {},
    &DefaultOnLayer,
    [](CRoom*, int32_t) { return false; },
    [](CRoom*, const char*) { return int32_t(-1); },
    &DefaultCopied,
    nullptr,
    nullptr,
    nullptr,
    [](CRoom*, int32_t, bool*) { return int32_t(0); },
    &DefaultMoveToLayer,
};

// The three numbers are fallbacks, used while the matching counter hook is null or returns null.
struct Lifecycle {
  LifecycleRoomHooks hooks = kDefaults;
  int32_t lastId = 100000;
  int32_t marked = 0;
  int32_t timed = 0;
};

// Lifecycle_Reset assigns over this same object, so references to the fallback counters stay valid
// across a reset.
Lifecycle& LC() {
  static Lifecycle l;
  return l;
}

bool IsInstance(CScriptObject* o) { return o && o->objectKind == OBJECT_KIND_INSTANCE; }

// Lock of the rollback layer: managed objects may not be made or destroyed in this phase.
bool ManagedLocked() { return ManagedObject_Rules().lock > 0; }

// With no creator the instance keeps its flags untouched. The barrier follows the store because
// the instance now refers to another object the collector manages.
void SetOwner(CInstance* inst, CScriptObject* creator) {
  if (!creator) return;
  inst->SetSequenceInstance(creator);
  GC_WriteBarrier(inst, creator);
  inst->iflags |= kInstScriptCreated | kInstInSequence | 0x800000u;
}

// Index 1 of the dirty flags belongs to the snapshot of deactivated instances and index 0 to that
// of active ones, so just the cache that could hold this instance is rebuilt. The count rises with
// each call, whatever the flags were before.
void MarkDeleted(CInstance* inst) {
  inst->iflags |= kInstDeleted;
  ++Instance_MarkedCount();
  bool* dirty = Instance_ListsDirty();
  if (inst->iflags & kInstDeactivated) dirty[1] = true;
  else dirty[0] = true;
}

}  // namespace

LifecycleRoomHooks Lifecycle_SetRoomHooks(const LifecycleRoomHooks& h) {
  // Copied by value before `cur` overwrites the same object; passing this copy back in later
  // restores the former set.
  LifecycleRoomHooks old = LC().hooks;
  LifecycleRoomHooks& cur = LC().hooks;
  cur.addInstanceToLayer = h.addInstanceToLayer ? h.addInstanceToLayer : kDefaults.addInstanceToLayer;
  cur.addInstanceOnLayer = h.addInstanceOnLayer ? h.addInstanceOnLayer : kDefaults.addInstanceOnLayer;
  cur.layerExists = h.layerExists ? h.layerExists : kDefaults.layerExists;
  cur.findLayerByName = h.findLayerByName ? h.findLayerByName : kDefaults.findLayerByName;
  cur.addCopiedInstance = h.addCopiedInstance ? h.addCopiedInstance : kDefaults.addCopiedInstance;
  // Counter hooks are stored as they come, null included, because null is what tells the accessors
  // to use the fallback.
  cur.idCounter = h.idCounter;
  cur.markedCounter = h.markedCounter;
  cur.timedDestroyCounter = h.timedDestroyCounter;
  cur.layerKind = h.layerKind ? h.layerKind : kDefaults.layerKind;
  cur.moveInstanceToLayer = h.moveInstanceToLayer ? h.moveInstanceToLayer : kDefaults.moveInstanceToLayer;
  return old;
}

int32_t Lifecycle_LayerKind(CRoom* room, int32_t layerId, bool* dynamic) {
  *dynamic = false;
  // `*dynamic` has been written by now, so the caller reads a defined value even when there is no
  // room.
  return room ? LC().hooks.layerKind(room, layerId, dynamic) : 0;
}

// The room is handed on untested, so an installed hook has to cope with whatever room its callers
// hold.
void Lifecycle_MoveInstanceToLayer(CRoom* room, CInstance* inst, int32_t layerId) {
  if (inst) LC().hooks.moveInstanceToLayer(room, inst, layerId);
}

// A reference, so that Instance_TakeId can advance the counter in place. The hook is asked again
// on each call; don't keep the reference across a change of hooks.
int32_t& Instance_LastId() {
  int32_t* shared = LC().hooks.idCounter ? LC().hooks.idCounter() : nullptr;
  return shared ? *shared : LC().lastId;
}

void Lifecycle_AddCopiedInstance(CRoom* room, CInstance* inst) {
  if (room && inst) LC().hooks.addCopiedInstance(room, inst);
}
// Returning a reference lets `++Instance_MarkedCount()` land in whichever counter is in force.
// Switching hooks carries no value from one counter to the other.
int32_t& Instance_MarkedCount() {
  int32_t* shared = LC().hooks.markedCounter ? LC().hooks.markedCounter() : nullptr;
  return shared ? *shared : LC().marked;
}

int32_t& Instance_TimedDestroyCount() {
  int32_t* shared = LC().hooks.timedDestroyCounter ? LC().hooks.timedDestroyCounter() : nullptr;
  return shared ? *shared : LC().timed;
}

// The defaults come back too, so room hooks have to be installed again afterwards.
void Lifecycle_Reset() {
  LC() = Lifecycle{};
}

// `room` must not be null: it is used without a test. The id is taken before the allocation, so an
// allocation that fails still uses one up, and a negative id means none could be had.
CInstance* Instance_Construct(CRoom* room, int32_t object, float x, float y) {
  const int32_t id = Instance_TakeId(Instance_LastId());
  if (id < 0) return nullptr;
  CInstance* inst = CInstance::Create(id, object, true, x, y);
  if (!inst) return nullptr;
  // The test comes after Create because the managed flag is read from the built instance.
  if (inst->iflags & kInstManaged && ManagedLocked())
    vm::RuntimeError(
        "Unable to create managed object during draw or destroy event and before the rollback start event. %s",
        ManagedObject_Rules().lockReason);
  inst->CreatePhysicsFixture(room);
  GC_AddKeepAlive(inst);
  room->active.push_back(inst);
  CInstance::AddToIdMap(inst);
  CObjectDef* def = inst->object;
  // An object with neither collision flag of its own is still marked when an ancestor has one.
  // With C deriving from B and B from A, where just A has collision events, the loop passes B,
  // stops at A and calls MarkCollisionQueried on C.
  if (def && !(def->flags & (kObjHasCollisionEvents | kObjCollisionQueried))) {
    for (CObjectDef* a = def->parent; a; a = a->parent)
      if (a->flags & (kObjHasCollisionEvents | kObjCollisionQueried)) {
        def->MarkCollisionQueried();
        break;
      }
  }
  inst->ComputeBoundingBox(true);
  inst->MarkCollisionDirty();
  return inst;
}

namespace {

// A raw store: the old content is not released and the collector is not told. Use it where the
// cell holds nothing that needs releasing, and follow it with GC_WriteBarrier when the cell lives
// inside a collected object.
void SetObjectCell(RValue* cell, CScriptObject* object) {
  cell->obj = object;
  cell->flags = 0;
  cell->kind = VALUE_OBJECT;
}

// A method of the struct bound to the struct belongs to the instance now: the instance gets its
// own copy bound to itself, and the struct's method is rebound too.
void RebindMethod(CInstance* inst, CScriptObject* vars, int32_t slot) {
  RValue* cell = inst->OwnVar(slot);
  if (!cell || RValue_GetKind(cell) != VALUE_OBJECT || !cell->obj) return;
  if (cell->obj->objectKind != OBJECT_KIND_METHOD) return;
  auto* m = static_cast<CMethodObject*>(cell->obj);
  // A method bound to anything but this very struct keeps its binding, and so does an unbound one.
  if (!m->IsBound() || m->boundSelf.obj != vars) return;
  CMethodObject* copy = CMethodObject::New();
  // Without memory for the copy, the instance goes on sharing the struct's method, still bound to
  // the struct.
  if (!copy) return;
  copy->script = m->script;
  copy->native = m->native;
  copy->compiled = m->compiled;
  RValue_Assign(&copy->scope, &m->scope);
  copy->constructPrototype = m->constructPrototype;
  copy->hasInstance = m->hasInstance;
  copy->nativeConstructor = m->nativeConstructor;
  copy->scriptName = m->scriptName;
  copy->className = m->className;
  copy->prototype = m->prototype;
  // Just the constructor bit is taken from the source; the other flags stay as New set them for
  // the new object.
  copy->flags = (copy->flags & ~kObjectConstructor) | (m->flags & kObjectConstructor);
  copy->CopyVarsFrom(m, false);
  SetObjectCell(&copy->boundSelf, inst);
  // The prototype and the bound self were stored directly, so the collector has to be told of both
  // references.
  GC_WriteBarrier(copy, inst);
  if (copy->prototype) GC_WriteBarrier(copy, copy->prototype);
  RValue v;
  SetObjectCell(&v, copy);
  inst->SetVarById(slot, &v);
  GC_WriteBarrier(inst, copy);
  // The struct still holds `m`. Once rebound, it no longer counts as bound to the struct, so a
  // later pass over the same struct leaves its binding alone.
  SetObjectCell(&m->boundSelf, inst);
  GC_WriteBarrier(m, inst);
}

}  // namespace

void Instance_ApplyInitialVariables(CInstance* inst, CScriptObject* vars) {
  if (!inst || !vars || !vars->Map()) return;
  vars->Map()->ForEach([inst, vars](uint32_t slot, RValue* value) {
    // Rebinding reads the value back from the instance, so it runs after the store and only when
    // the store succeeded. It writes to the instance and to method objects, not to the map being
    // walked, so the walk stays valid.
    if (value && vm::Variable_SetValue_Direct(inst, int32_t(slot), vm::kNoArrayIndex, value))
      RebindMethod(inst, vars, int32_t(slot));
  });
}

CInstance* Instance_CreateAtDepth(int32_t object, int32_t depth, CScriptObject* owner, CScriptObject* vars, float x,
                                  float y) {
  CRoom* room = Room_Current();
  if (!room) return nullptr;
  // Tested before construction, so an unknown object costs no id and leaves nothing in the room.
  if (!Object_Find(object)) {
    vm::RuntimeError("Creating instance for non-existing object: %d", object);
    return nullptr;
  }
  CInstance* inst = Instance_Construct(room, object, x, y);
  if (!inst) return nullptr;
  // Must precede the layer hook, which may pick a layer by the instance's depth.
  inst->depth = float(depth);
  LC().hooks.addInstanceToLayer(room, inst);
  SetOwner(inst, owner);
  PerformEvent_Safe(inst, inst, EventType_PreCreate, 0);
  // After PreCreate, so the struct's values win over those set there, and before Create, so that
  // event can already read them.
  Instance_ApplyInitialVariables(inst, vars);
  inst->iflags |= kInstCreating;
  PerformEvent_Safe(inst, inst, EventType_Create, 0);
  return inst;
}

namespace {

CInstance* FinishOnLayer(CRoom* room, int32_t layerId, int32_t object, CScriptObject* owner, CScriptObject* vars, float x,
                         float y) {
  CInstance* inst = LC().hooks.addInstanceOnLayer(room, layerId, object, x, y);
  if (!inst) return nullptr;
  // Construction marked the instance before its layer was settled, so it is marked again now that
  // the layer is known.
  inst->MarkCollisionDirty();
  SetOwner(inst, owner);
  // Any result but 1 stops the sequence: the instance is still returned, in the room, but without
  // the struct's variables and without Create.
  if (PerformEvent_Safe(inst, inst, EventType_PreCreate, 0) == 1) {
    Instance_ApplyInitialVariables(inst, vars);
    inst->iflags |= kInstCreating;
    PerformEvent_Safe(inst, inst, EventType_Create, 0);
  }
  return inst;
}

}  // namespace

CInstance* Instance_CreateOnLayerId(int32_t object, int32_t layerId, CScriptObject* owner, CScriptObject* vars, float x,
                                    float y) {
  if (!Object_Find(object)) {
    vm::RuntimeError("Creating instance for non-existing object: %d", object);
    return nullptr;
  }
  CRoom* room = Room_Current();
  if (!room || !LC().hooks.layerExists(room, layerId)) {
    vm::RuntimeError("instance_create_layer :: specified layer (%d) does not exist", layerId);
    return nullptr;
  }
  return FinishOnLayer(room, layerId, object, owner, vars, x, y);
}

CInstance* Instance_CreateOnLayerName(int32_t object, const char* layerName, CScriptObject* vars, float x, float y) {
  if (!Object_Find(object)) {
    vm::RuntimeError("Creating instance for non-existing object: %d", object);
    return nullptr;
  }
  CRoom* room = Room_Current();
  // A null name, a missing room and an unknown layer all become -1 and so share one error below.
  const int32_t id = (layerName && room) ? LC().hooks.findLayerByName(room, layerName) : -1;
  if (id < 0) {
    vm::RuntimeError("instance_create_layer :: specified layer \"%s\" does not exist", layerName ? layerName : "");
    return nullptr;
  }
  return FinishOnLayer(room, id, object, nullptr, vars, x, y);
}

// The event order is written out here, in Instance_CreateAtDepth and in FinishOnLayer, so a change
// to it has to be made in all three.
CInstance* Instance_Create(int32_t object, float x, float y) {
  CRoom* room = Room_Current();
  if (!room) return nullptr;
  if (!Object_Find(object)) {
    vm::RuntimeError("Creating instance for non-existing object: %d", object);
    return nullptr;
  }
  CInstance* inst = Instance_Construct(room, object, x, y);
  if (!inst) return nullptr;
  LC().hooks.addInstanceToLayer(room, inst);
  PerformEvent_Safe(inst, inst, EventType_PreCreate, 0);
  inst->iflags |= kInstCreating;
  PerformEvent_Safe(inst, inst, EventType_Create, 0);
  return inst;
}

void Command_Destroy(CScriptObject* target) {
  if (!IsInstance(target)) {
    vm::RuntimeError("not an instance");
    return;
  }
  CInstance* inst = static_cast<CInstance*>(target);
  if (inst->iflags & kInstDestroying) return;
  // Set before the events run: a Destroy event that destroys its own instance returns at the test
  // above and does not recurse.
  inst->iflags |= kInstDestroying;
  PerformEvent_Safe(inst, inst, EventType_Destroy, 0);
  PerformEvent_Safe(inst, inst, EventType_CleanUp, 0);
  // Marked last, so that during its own Destroy and CleanUp events the instance is not yet skipped
  // as deleted.
  MarkDeleted(inst);
}

void Instance_Destroy(CInstance* inst, bool perform, bool force) {
  if (!inst) return;
  if (inst->object && (inst->object->flags & kObjManaged) && ManagedLocked())
    vm::RuntimeError("Unable to destroy managed object during draw or destroy event and before the rollback start "
                     "event.");
  // Deactivated instances are left alone as well, not just those already deleted.
  if (inst->iflags & (kInstDeleted | kInstDeactivated)) return;
  if (!force && (inst->iflags & kInstManaged) && ManagedObject_Rules().rollbackPlayActive) {
    // Soft destroy: kept until no rollback can bring it back (the room's removal pass ends it).
    if (!(inst->iflags & kInstTimedDestroy)) {
      ++Instance_TimedDestroyCount();
      inst->iflags |= kInstTimedDestroy;
      // `perform` is gone by the time the instance is really removed, so the choice is kept in a
      // flag. The first soft destroy decides: a second one with another `perform` finds
      // kInstTimedDestroy set and changes nothing.
      inst->iflags = perform ? (inst->iflags | kInstTimedDestroyEvent) : (inst->iflags & ~kInstTimedDestroyEvent);
      inst->SetDestroyFrame(ManagedObject_Rules().softDestroyFrame);
    }
    return;
  }
  if (perform) {
    Command_Destroy(inst);
    return;
  }
  // Without `perform` just the Destroy event is skipped; CleanUp still runs.
  PerformEvent_Safe(inst, inst, EventType_CleanUp, 0);
  MarkDeleted(inst);
}

void Instance_DestroyTarget(CScriptObject* self, CScriptObject* other, int32_t target, bool perform, bool force) {
  WithIterator it;
  WithIterator_Init(&it, target, self, other, false);
  // Instance_Destroy unlinks nothing, so the iterator can step on from the instance just
  // destroyed. Structs the iterator yields, such as a struct as self, are passed over silently.
  for (CScriptObject* o = WithIterator_Current(&it); o; WithIterator_Next(&it), o = WithIterator_Current(&it))
    if (IsInstance(o)) Instance_Destroy(static_cast<CInstance*>(o), perform, force);
}

void Instance_ChangeObject(CScriptObject* target, int32_t object, bool perform) {
  CObjectDef* def = Object_Find(object);
  if (!def) {
    vm::RuntimeError("Asking to change into non-existing object: %d", object);
    return;
  }
  if (!IsInstance(target)) {
    vm::RuntimeError("not an instance");
    return;
  }
  CInstance* inst = static_cast<CInstance*>(target);
  // Changing to the present object does nothing at all: no events, no reset of sprite or flags.
  if (inst->object_index == object) return;
  // These events run while `inst->object` is still the old one. An instance changed from inside
  // its own destruction does not run them a second time.
  if (perform && !(inst->iflags & kInstDestroying)) {
    PerformEvent_Safe(inst, inst, EventType_Destroy, 0);
    PerformEvent_Safe(inst, inst, EventType_CleanUp, 0);
  }
  // One queue entry per instance: a change from A to B and then to C before the queue is worked
  // off leaves a single entry whose target is C.
  if (ObjectChange* queued = Object_FindQueuedChange(inst)) queued->newObject = object;
  else Object_QueueChange(inst, object);
  inst->object_index = object;
  inst->iflags |= 0x40000u;
  inst->object = def;
  inst->mask_index = def->maskIndex;
  if (def->flags & kObjSolid) {
    inst->iflags |= kInstSolid | kInstBBoxDirty;
    inst->MarkCollisionDirty();
  } else {
    inst->iflags &= ~kInstSolid;
    // A non-solid instance keeps its place in the tree if the tree holds everything or the new
    // object takes part in collisions.
    if (!Collision_Settings().treeHoldsAll && !(def->flags & (kObjHasCollisionEvents | kObjCollisionQueried)))
      inst->RemoveFromCollisionTree();
  }
  // Visibility and persistence are taken from the new object, so values set on the instance itself
  // are lost.
  inst->iflags = (def->flags & kObjVisible) ? (inst->iflags | kInstVisible) : (inst->iflags & ~kInstVisible);
  inst->iflags = (def->flags & kObjPersistent) ? (inst->iflags | kInstPersistent) : (inst->iflags & ~kInstPersistent);
  inst->SetSpriteIndex(def->spriteIndex);
  // The new object's fixture must not join the old object's body.
  if (PhysicsFixtureWorld* world = PhysicsFixture_WorldOf(Room_Current())) world->DestroyBody(inst);
  inst->CreatePhysicsFixture(Room_Current());
  // Sprite and mask may both differ now, so a box computed for the old object can't be kept.
  inst->iflags |= kInstBBoxDirty;
  inst->MarkCollisionDirty();
  if (perform) {
    // Object pointer, sprite and fixture are in place by now, so these events run as the new
    // object.
    PerformEvent_Safe(inst, inst, EventType_PreCreate, 0);
    PerformEvent_Safe(inst, inst, EventType_Create, 0);
  }
}

void Instance_SetSprite(CInstance* inst, int32_t sprite) {
  if (!inst) return;
  // Negative numbers are refused before the sprite lookup, and the instance keeps its sprite.
  // Instance_ChangeObject does not come through here and passes its object's sprite index on
  // unchecked.
  if (sprite < 0 || !CollisionSprite_Get(sprite)) {
    vm::RuntimeError("Setting instance to non-existing sprite: %d", sprite);
    return;
  }
  inst->SetSpriteIndex(sprite);
}
