// Room record life: defaults, detaching instances, removal of marked instances, clearing.
#include "room/room.h"
#include "room/room_layers.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "gfx/camera.h"
#include "instance/collision_tree.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/instance_prefetch.h"
#include "physics/physics.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room_internal.h"
#include "room/room_seams.h"
#include "value/gc.h"
#include "vm/variables.h"

RoomGlobals& Room_Globals() {
  static RoomGlobals g;
  return g;
}

void Room_ResetGlobals(bool all) {
  RoomGlobals& g = Room_Globals();
  const bool copied = g.roomCopiedOnce;
  auto onDetached = g.onDetached;
  g = RoomGlobals{};
  g.onDetached = onDetached;
  if (!all) g.roomCopiedOnce = copied;
}

namespace {

void ResetView(CView* v) {
  const int32_t surface = v->surface;  // set once at construction, kept by the reset
  *v = CView{};
  v->surface = surface;
}

void RemoveFromQueues(CInstance* inst) {
  Instance_RemoveFromActivationQueue(inst);  // activation and depth queues
  if (ObjectChange* queued = Object_FindQueuedChange(inst)) {
    auto& changes = Object_ChangeQueue();
    changes.erase(changes.begin() + (queued - changes.data()));
  }
}

// Steps 1-3 of detaching: layer, id map, activation queue, collision tree, object list.
void DetachFromTables(CRoom* room, CInstance* inst) {
  if (inst->iflags & kInstOnLayer) {
    CLayer* layer = Room_FindLayer(room, inst->layer_id);
    if (layer == nullptr) {
      inst->layer_id = -1;
      inst->iflags &= ~uint32_t(kInstOnLayer);
    } else {
      Layer_RemoveInstance(room, layer, inst);
    }
  }
  CInstance::RemoveFromIdMap(inst);
  Instance_RemoveFromActivationQueue(inst);
  inst->RemoveFromCollisionTree();
  if (inst->object) inst->object->RemoveInstance(inst);
  inst->object = nullptr;
}

void HandOver(CInstance* inst) {
  GC_RemoveKeepAlive(inst);
  if (Room_Globals().onDetached) Room_Globals().onDetached(inst);
}

void ClearTreeFlags(CRoom* room) {
  for (CInstance* i : room->active) i->iflags &= ~uint32_t(kInstInCollisionTree);
  for (CInstance* i : room->deactivated) i->iflags &= ~uint32_t(kInstInCollisionTree);
}

}  // namespace

void Room_RebuildCollisionTrees(bool reinsert) {
  CRoom* room = Room_Current();
  if (room) ClearTreeFlags(room);
  CollisionTrees_Free();
  if (!reinsert || !room) return;
  for (CInstance* i : room->active)
    if (i->object) i->ComputeBoundingBox(true);
}

void Room_DetachInstance(CRoom* room, CInstance* inst, bool fromQueues) {
  if (fromQueues) RemoveFromQueues(inst);
  DetachFromTables(room, inst);
  HandOver(inst);
}

void Room_Init(CRoom* room) {
  *room = CRoom{};
  for (CView& v : room->views) v = CView{};
  Room_Reset(room);
}

void Room_Reset(CRoom* room) {
  if (room->ownsInstanceRecords) delete room->instanceRecords;
  room->instanceRecords = nullptr;
  room->ownsInstanceRecords = false;
  room->resourceEntry = nullptr;
  room->caption.clear();
  room->hasCreationCodeName = false;
  room->speed = 30;
  room->width = 640;
  room->height = 480;
  room->persistent = room->viewsEnabled = room->showColour = room->clearDisplayBuffer = false;
  room->physicsEnabled = false;
  for (CView& v : room->views) ResetView(&v);
  Room_FreeActiveInstances(room);
  Room_FreeDeactivatedInstances(room);
  room->creationOrder.clear();
  room->creationOrder.shrink_to_fit();
  Room_ClearLayers(room);  // UI layers are parked for the next room
  RoomLayers_Clear(Room_Layers(room));
  room->sequenceElementIds.clear();
  room->extraIds.clear();
  if (room == Room_Current()) Room_RebuildCollisionTrees(true);
}

void Room_AddCreationOrderId(CRoom* room, uint32_t id, int32_t expected) {
  if (room->creationOrder.capacity() == 0) room->creationOrder.reserve(expected < 1 ? 256 : size_t(expected));
  room->creationOrder.push_back(id);
}

void Room_AddEffectLayerId(CRoom* room, uint32_t layerId) {
  auto& ids = room->effectLayerIds;
  if (std::find(ids.begin(), ids.end(), layerId) == ids.end()) ids.push_back(layerId);
}

void Room_FreeActiveInstances(CRoom* room) {
  std::vector<CInstance*> list = std::move(room->active);
  room->active.clear();
  for (CInstance* inst : list) Room_DetachInstance(room, inst, true);
}

void Room_FreeDeactivatedInstances(CRoom* room) {
  std::vector<CInstance*> list = std::move(room->deactivated);
  room->deactivated.clear();
  for (CInstance* inst : list) Room_DetachInstance(room, inst, false);
}

void Room_FreeManagedInstances() {
  CRoom* room = Room_Current();
  if (!room) return;
  std::vector<CInstance*> list = std::move(room->active);
  room->active.clear();
  for (CInstance* inst : list) {
    if (!(inst->iflags & kInstManaged)) {
      room->active.push_back(inst);
      continue;
    }
    inst->iflags &= ~uint32_t(kInstPersistent);
    Room_DetachInstance(room, inst, true);
  }
}

void Room_RemoveMarkedInstances(CRoom* room, bool includeCurrentFrame) {
  RoomGlobals& g = Room_Globals();
  // A soft destroy becomes final once no rollback can reach back before it.
  const int64_t limit = includeCurrentFrame ? ManagedObject_Rules().softDestroyFrame + 1 : ManagedObject_Rules().confirmedFrame;
  if (g.timedDestroyCount > 0) {
    const std::vector<CInstance*> list = room->active;
    for (CInstance* inst : list) {
      if (!(inst->iflags & kInstTimedDestroy) || !(inst->DestroyFrame() < limit)) continue;
      inst->iflags &= ~uint32_t(kInstTimedDestroy);
      if (inst->iflags & kInstTimedDestroyEvent) {
        inst->iflags |= kInstDestroying;
        PerformEvent_Safe(inst, inst, 1, 0);
      }
      PerformEvent_Safe(inst, inst, 12, 0);
      inst->iflags |= kInstDeleted;
      ++g.markedInstanceCount;
      --g.timedDestroyCount;
    }
  }
  const int32_t marked = g.markedInstanceCount;
  const bool rebuild = marked > 250;
  if (rebuild && room == Room_Current()) {
    // Many removals: drop the trees instead of taking each instance out of them.
    ClearTreeFlags(room);
    CollisionTrees_Free();
  }
  if (marked > 0) {
    int32_t left = marked;
    std::vector<CInstance*> list = std::move(room->active);
    room->active.clear();
    room->active.reserve(list.size());
    for (size_t k = 0, n = list.size(); k < n; ++k) {
      // Fetch ahead: a later instance's flags; once they are in, what detaching it reads; once that
      // is in, its object-list nodes.
      if (k + 32 < n) __builtin_prefetch(reinterpret_cast<const char*>(&list[k + 32]->iflags));
      if (k + 16 < n && (list[k + 16]->iflags & kInstDeleted)) Instance_PrefetchForRemoval(list[k + 16]);
      if (k + 8 < n && (list[k + 8]->iflags & kInstDeleted)) Instance_PrefetchNodes(list[k + 8]);
      CInstance* inst = list[k];
      if (!(inst->iflags & kInstDeleted)) {
        room->active.push_back(inst);
        continue;
      }
      Room_DetachInstance(room, inst, false);  // takes it out of the activation queues too
      --left;
    }
    if (left > 0) {
      list = std::move(room->deactivated);
      room->deactivated.clear();
      for (CInstance* inst : list) {
        if (!(inst->iflags & kInstDeleted)) {
          room->deactivated.push_back(inst);
          continue;
        }
        // Out of the list already: the detach need not search the list being rebuilt for it.
        if (Room_Current()) inst->iflags &= ~uint32_t(kInstInDeactivatedList);
        Room_DetachInstance(room, inst, false);
      }
    }
  }
  if (rebuild && room == Room_Current()) {
    Room_RebuildCollisionTrees(true);
    ++g.treeRebuilds;
  }
  g.markedInstanceCount = 0;
}

void Room_Clear(CRoom* room) {
  CRoom*& current = Room_Current();
  CRoom* saved = current;
  current = room;
  // A CleanUp event may end the program (an exception nobody catches): the other instances still
  // get theirs, the record is cleared whole and the current room put back before the exit goes on.
  // Each instance is marked before its event, so a clear that runs again never repeats one.
  std::exception_ptr failure;
  // The exit's report asks for a quit, which would refuse the events that remain.
  int32_t& pending = Room_PendingIndex();
  const int32_t pendingAtStart = pending;
  int32_t pendingAfterFailure = pendingAtStart;
  auto cleanUp = [&](CInstance* inst) {
    inst->iflags |= kInstDestroying | kInstNoCleanUp;
    try {
      PerformEvent_Safe(inst, inst, 12, 0);
    } catch (...) {
      if (!failure) {
        failure = std::current_exception();
        pendingAfterFailure = pending;
      }
      pending = pendingAtStart;
    }
  };
  {
    const std::vector<CInstance*> active = room->active;
    for (CInstance* inst : active) {
      if (inst->iflags & (kInstDeleted | kInstDeactivated | kInstPersistent | kInstNoCleanUp)) continue;
      cleanUp(inst);
    }
    const std::vector<CInstance*> deactivated = room->deactivated;
    for (CInstance* inst : deactivated) {
      if (inst->iflags & (kInstDeleted | kInstPersistent | kInstNoCleanUp)) continue;
      cleanUp(inst);
    }
  }
  for (CInstance* inst : Room_Globals().persistentInstances) {
    CObjectDef* object = inst->object;
    DetachFromTables(room, inst);
    auto& list = (inst->iflags & kInstDeactivated) ? room->deactivated : room->active;
    auto it = std::find(list.begin(), list.end(), inst);
    if (it != list.end()) list.erase(it);
    inst->object = object;  // it lives on into the next room
  }
  if (room->ownsResourceCopy && room->resourceEntry) {
    if (room->ownsInstanceRecords) delete room->instanceRecords;
    room->instanceRecords = nullptr;
    room->ownsInstanceRecords = false;
    room->resourceEntry = nullptr;
  }
  Room_Reset(room);
  delete room->world;
  room->world = nullptr;
  delete[] room->resourceHeader;
  RoomSeam_Forget(room);
  current = saved;
  *room = CRoom{};
  room->width = room->height = 0;
  room->speed = 0;
  if (!failure) return;
  pending = pendingAfterFailure;
  std::rethrow_exception(failure);
}
