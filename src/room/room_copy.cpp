// Building a running room from its resource, and the ways scripts add instances to it.
#include <cmath>
#include <cstring>

#include "gfx/camera.h"
#include "instance/instance.h"
#include "physics/physics.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_internal.h"
#include "room/room_layers.h"
#include "room/room_table.h"
#include "value/gc.h"
#include "vm/code.h"
#include "vm/errors.h"
#include "vm/services.h"
#include "vm/variables.h"

namespace {

// Linear search by id. An instance already flagged as deleted does not count, so its room record
// may be created again.
bool LivingPersistent(uint32_t id) {
  for (CInstance* p : Room_Globals().persistentInstances)
    if (p && uint32_t(p->id) == id && !(p->iflags & kInstDeleted)) return true;
  return false;
}

// Makes the instance known to the collector, the active list and the id map. It adds no layer
// element; callers that need one add it themselves.
void Join(CRoom* room, CInstance* inst) {
  GC_AddKeepAlive(inst);
  room->active.push_back(inst);
  CInstance::AddToIdMap(inst);
}

// Objects with collision events through an ancestor get flag 32.
void InheritCollisionFlag(CObjectDef* def) {
  constexpr uint32_t kEvents = kObjHasCollisionEvents | kObjCollisionQueried;
  // An object that already has either flag needs no walk, so a flag found once through an ancestor
  // also serves as the cached answer for later instances.
  if (!def || (def->flags & kEvents)) return;
  // The guard ends the walk after 100000 steps, even if the parent chain loops back on itself.
  int guard = 0;
  for (const CObjectDef* p = def->parent; p && guard < 100000; p = p->parent, ++guard) {
    if (p->flags & kEvents) {
      // Only the starting object is marked; the objects between it and the ancestor keep their
      // flags.
      def->flags |= kObjCollisionQueried;
      return;
    }
  }
}

// Builds one instance from its room record. Scale, frame and angle are set before the fixture and
// the layer element are made, and the bounding box is computed last so that it sees all of them.
CInstance* CreateFromRecord(CRoom* d, const RoomInstanceRecord& r) {
  CInstance* inst = CInstance::Create(int32_t(r.id), r.objectIndex, true, float(r.x), float(r.y));
  if (!inst) return nullptr;
  // The instance record names code records through its own forward declaration.
  inst->SetCreationCodes(reinterpret_cast<CCode*>(vm::Code_TableGet(r.creationCode)),
                         reinterpret_cast<CCode*>(vm::Code_TableGet(r.preCreateCode)));
  inst->SetImageXScale(r.scaleX);
  inst->SetImageYScale(r.scaleY);
  inst->image_speed = r.imageSpeed;
  inst->SetImageIndex(float(r.imageIndex));
  // The record packs alpha into the top byte and the blend colour into the low 24 bits: 0x80FFFFFF
  // gives blend 0xFFFFFF and alpha 128/255, about 0.5.
  inst->image_blend = r.colour & 0xFFFFFF;
  inst->image_alpha = float(r.colour >> 24) / 255.0f;
  inst->UpdatePlainTransform();
  inst->SetImageAngle(r.angle);  // a NaN is reported and stored
  vm::Event_State().objectIndex = r.objectIndex;
  inst->CreatePhysicsFixture(d);
  // A negative layer id, or one that no layer of the room has, falls back to
  // Room_AddInstanceToLayer.
  const int32_t layerId = Room_GetInstanceLayerId(d, inst->id);
  if (CLayer* layer = layerId >= 0 ? Room_FindLayer(d, layerId) : nullptr)
    Layer_AddInstance(d, layer, inst, 0);
  else
    Room_AddInstanceToLayer(d, inst);
  Join(d, inst);
  inst->ComputeBoundingBox(true);
  return inst;
}

}  // namespace

void Room_CopyFrom(CRoom* d, const CRoom* s, bool createInstances) {
  if (!s || !d) return;
  RoomGlobals& g = Room_Globals();
  d->caption = s->caption;
  d->hasCreationCodeName = s->hasCreationCodeName;
  d->width = s->width;
  d->height = s->height;
  d->speed = s->speed;
  d->persistent = s->persistent;
  d->creationCode = s->creationCode;
  d->physicsEnabled = s->physicsEnabled;
  d->gravityX = s->gravityX;
  d->gravityY = s->gravityY;
  d->pixelsToMetres = s->pixelsToMetres;
  d->viewsEnabled = s->viewsEnabled;
  d->showColour = s->showColour;
  d->clearDisplayBuffer = s->clearDisplayBuffer;
  for (int i = 0; i < 8; ++i) {
    const CView& sv = s->views[i];
    CView& dv = d->views[i];
    // The whole view is overwritten below, so the target's own surface is carried across the
    // assignment.
    const int32_t surface = dv.surface;
    dv = sv;
    dv.surface = surface;
    // Cleared first, so that a view whose camera is absent or cannot be cloned does not end up
    // sharing the source's camera id.
    dv.camera = -1;
    if (CCamera* src = Cameras().GetCamera(sv.camera)) {
      if (CCamera* cam = Cameras().CloneCamera(src)) {
        cam->ownedByRoom = 1;
        cam->keptWithRoom = src->keptWithRoom;
        dv.camera = cam->id;
      }
    }
  }
  if (s->world) d->world = new CPhysicsWorld(*s->world);
  Room_CopyLayers(d, s);
  // A room that owns its resource copy gets a new header and its own copy of the records.
  // Otherwise both are borrowed from the source, and ownsInstanceRecords stays false to say so.
  if (d->ownsResourceCopy) {
    d->resourceHeader = RoomTable_MakeHeader(int32_t(s->speed));
    d->resourceEntry = d->resourceHeader;
    if (s->instanceRecords) {
      d->instanceRecords = new RoomInstanceRecords(*s->instanceRecords);
      d->ownsInstanceRecords = true;
    }
  } else {
    d->resourceEntry = s->resourceEntry;
    d->instanceRecords = s->instanceRecords;
    d->ownsInstanceRecords = false;
  }
  // The source's creation order is taken over only on the first copy. On later copies each id is
  // added as its instance is created below.
  if (!s->creationOrder.empty() && !g.roomCopiedOnce)
    for (uint32_t id : s->creationOrder) Room_AddCreationOrderId(d, id, int32_t(s->creationOrder.size()));
  if (createInstances && s->resourceEntry && s->instanceRecords && !s->instanceRecords->records.empty()) {
    // Records are read from a copy: creating instances may run code that changes the table.
    const std::vector<RoomInstanceRecord> records = s->instanceRecords->records;
    for (const RoomInstanceRecord& r : records) {
      // Records without an object are skipped, and so are those whose persistent instance is still
      // alive, which would otherwise exist twice under one id.
      if (r.objectIndex < 0 || LivingPersistent(r.id)) continue;
      if (!CreateFromRecord(d, r)) continue;
      if (g.roomCopiedOnce) Room_AddCreationOrderId(d, r.id, -1);
    }
  }
  g.roomCopiedOnce = true;
  for (CInstance* src : s->active) {
    // Starts as an empty shell without an object; CopyFrom fills it in before Join lists it.
    CInstance* inst = CInstance::Create(0, -1, false, 0, 0);
    if (!inst) continue;
    inst->CopyFrom(src, true);
    Join(d, inst);
  }
  for (CInstance* src : s->deactivated) {
    CInstance* inst = CInstance::Create(0, -1, false, 0, 0);
    if (!inst) continue;
    inst->CopyFrom(src, false);
    GC_AddKeepAlive(inst);
    // Deactivated copies go to their own list and carry the matching flag, yet they still enter
    // the id map.
    inst->iflags |= kInstInDeactivatedList;
    d->deactivated.push_back(inst);
    CInstance::AddToIdMap(inst);
  }
}

// Shared first half of the two add functions. Returns null when there is no current room, no id
// can be taken or creation fails, and callers must stop there.
static CInstance* NewInstance(int32_t object, float x, float y) {
  CRoom* room = Room_Current();
  if (!room) return nullptr;
  const int32_t id = Instance_TakeId(Room_Globals().nextInstanceId);
  if (id < 0) return nullptr;
  CInstance* inst = CInstance::Create(id, object, true, x, y);
  if (!inst) return nullptr;
  // Checked after creation because the managed flag is read from the new instance.
  if ((inst->iflags & kInstManaged) && ManagedObject_Rules().lock > 0)
    vm::RuntimeError(
        "Unable to create managed object during draw or destroy event and before the rollback start event. %s",
        ManagedObject_Rules().lockReason);
  return inst;
}

// Last step of each way to add an instance: the object's collision flag is settled, then the
// bounding box is computed.
static CInstance* Finish(CRoom* room, CInstance* inst) {
  InheritCollisionFlag(inst->object);
  inst->ComputeBoundingBox(true);
  (void)room;
  return inst;
}

CInstance* Room_AddInstance(int32_t object, float x, float y) {
  CInstance* inst = NewInstance(object, x, y);
  if (!inst) return nullptr;
  CRoom* room = Room_Current();
  inst->CreatePhysicsFixture(room);
  Join(room, inst);
  Room_AddInstanceToLayer(room, inst);
  return Finish(room, inst);
}

// Like Room_AddInstance, but the caller picks the layer, and the instance takes that layer's depth
// before its element is added.
CInstance* Room_AddInstanceOnLayer(CLayer* layer, int32_t object, float x, float y) {
  if (!layer) return nullptr;
  CInstance* inst = NewInstance(object, x, y);
  if (!inst) return nullptr;
  CRoom* room = Room_Current();
  inst->CreatePhysicsFixture(room);
  Join(room, inst);
  inst->depth = float(layer->depth);
  Layer_AddInstance(room, layer, inst, 0);
  return Finish(room, inst);
}

// For an instance that is already built: it takes no new id and creates no fixture, only lists it,
// gives it a layer and finishes it.
void Room_AddCopiedInstance(CInstance* inst) {
  CRoom* room = Room_Current();
  if (!room || !inst) return;
  Join(room, inst);
  Room_AddInstanceToLayer(room, inst);
  Finish(room, inst);
}
