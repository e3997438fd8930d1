// Deferred changes: what events asked of instances and particle systems while a list was being
// walked, carried out between the phases. A queue entry only marks an instance for another look:
// what changes is read from the instance itself, so the last request wins.
#include "audio/frontend/audio_frontend.h"
#include <algorithm>
#include <vector>

#include "core/log_console.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "particle/particle.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "runner/frame_internal.h"

namespace {

// Moves the instances whose deactivated flag disagrees with the list they are in: reactivated
// ones to the active tail first, then newly deactivated ones to the deactivated tail. Layers keep
// the elements of deactivated instances at the end of their element lists.
void ApplyActivation() {
  CRoom* room = Room_Current();
  if (room != nullptr) {
    std::vector<CInstance*> stay;
    stay.reserve(room->deactivated.size());
    std::vector<CInstance*> woken;
    for (CInstance* i : room->deactivated) {
      if (i->iflags & kInstDeactivated) {
        stay.push_back(i);
        continue;
      }
      woken.push_back(i);
    }
    if (!woken.empty()) {
      room->deactivated.swap(stay);
      for (CInstance* i : woken) {
        room->active.push_back(i);
        i->iflags &= ~uint32_t(kInstInDeactivatedList);
        if (i->object) i->object->AddInstance(i);
        if (i->iflags & kInstOnLayer) Layer_UpdateInstanceElementPosition(room, i);
      }
    }
    std::vector<CInstance*> active;
    active.reserve(room->active.size());
    const size_t before = room->deactivated.size();
    for (CInstance* i : room->active) {
      if (!(i->iflags & kInstDeactivated)) {
        active.push_back(i);
        continue;
      }
      room->deactivated.push_back(i);
    }
    if (room->deactivated.size() != before) {
      room->active.swap(active);
      for (size_t k = before; k < room->deactivated.size(); ++k) {
        CInstance* i = room->deactivated[k];
        if (i->listed_object) i->listed_object->RemoveInstance(i);
        i->iflags |= kInstInDeactivatedList;
        if (i->iflags & kInstOnLayer) Layer_UpdateInstanceElementPosition(room, i);
      }
    }
  }
  Instance_ClearActivationQueue();
}

constexpr uint32_t kInstObjectChangePending = 0x40000;

void ApplyObjectChanges() {
  std::vector<ObjectChange>& queue = Object_ChangeQueue();
  // Events cannot run here, but keep the walk independent of the vector anyway.
  for (size_t k = 0; k < queue.size(); ++k) {
    CInstance* inst = queue[k].instance;
    if (inst->listed_object && inst->listed_object != inst->object) inst->listed_object->RemoveInstance(inst);
    // A deactivated instance joins its object's list when it is activated again.
    if (inst->object && !inst->listed_object && !(inst->iflags & kInstInDeactivatedList))
      inst->object->AddInstance(inst);
    inst->iflags &= ~kInstObjectChangePending;
  }
  queue.clear();
}

void ApplyDepthChanges() {
  if (Room_Current() != nullptr) {
    // Copy first: re-homing an instance never queues one, but a layer move may free elements.
    const std::vector<CInstance*> queued = Instance_DepthChanged();
    for (CInstance* inst : queued)
      if (inst && (inst->iflags & kInstOnLayer)) Instance_SyncLayerToDepth(inst);
  }
  Instance_ClearDepthChanged();
}

}  // namespace

void Run_ApplyDeferredChanges() {
  if (!Instance_ActivationQueue().empty()) ApplyActivation();
  if (!Object_ChangeQueue().empty()) ApplyObjectChanges();
  if (!Instance_DepthChanged().empty()) ApplyDepthChanges();
  if (!ParticleSystem_PendingDepths().empty()) ParticleSystems_ApplyPendingDepths();
  Audio_SubTick();
}
