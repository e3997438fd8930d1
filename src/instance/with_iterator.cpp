/*
 * Walks the instances a with-target names, and hands that walk to the VM as a set of hooks. Init
 * picks a starting state from the target; Current returns the instance at the present position,
 * and Next steps past it. Current also does the filtering and the moves between queues, so a loop
 * has to call Current before each Next. The walk ends when Current returns null. Gather,
 * ObjectInstances and FirstUsable are loops of this shape with different filters.
 */
#include "instance/with_iterator.h"

#include <vector>

#include "instance/events.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "vm/hooks.h"
#include "vm/variables.h"

namespace {
constexpr int32_t kStateAll = -2, kStateSingle = -1, kStateList = 0, kStateChange = 1, kStateActivation = 2,
                  kStateDeactivated = 3, kStateDone = 4;
}

void WithIterator_Init(WithIterator* it, int32_t target, CScriptObject* self, CScriptObject* other,
                       bool includeDeactivated) {
  *it = WithIterator{};
  it->target = target;
  it->includeDeactivated = includeDeactivated;
  // The result for a target that matches no branch, such as -4, for -3 without a room and for an
  // unknown object: Current then returns null at once.
  it->state = kStateDone;
  if (target == -1 || target == -2 || target == -5) {
    it->state = kStateSingle;
    it->single = target == -1 ? self : target == -2 ? other : vm::Global_Object();
  } else if (target >= 100000) {
    it->state = kStateSingle;
    it->single = Instance_Find(target);
  } else if (target == -3) {
    if (Room_Current()) it->state = kStateAll;
  } else if (target >= 0) {
    it->object = Object_Find(target);
    if (it->object) {
      it->node = it->object->instancesRecursive.head;
      // An object without instances of its own can still gain some from the queues, so the walk
      // starts there instead of ending.
      it->state = it->node ? kStateList : kStateChange;
    }
  }
}

CScriptObject* WithIterator_Current(WithIterator* it) {
  for (;;) {
    switch (it->state) {
      case kStateAll: {
        CRoom* r = Room_Current();
        // A position is kept instead of a vector iterator, so growth of the active list does not
        // invalidate the walk. This state never goes on to the deactivated list, even when
        // includeDeactivated is set.
        return r && it->roomPos < r->active.size() ? r->active[it->roomPos] : nullptr;
      }
      case kStateSingle:
        return it->single;
      case kStateList:
        return it->node ? it->node->value : nullptr;
      case kStateChange: {
        auto& q = Object_ChangeQueue();
        // The search leaves index on the match, so calling Current again gives the same instance
        // until Next moves on.
        for (; size_t(it->index) < q.size(); ++it->index)
          if (Object_IsOrDescends(q[it->index].newObject, it->target)) return q[it->index].instance;
        it->state = kStateActivation;
        // Both queue states share index, so it has to restart at 0 for the activation queue.
        it->index = 0;
        continue;
      }
      case kStateActivation: {
        auto& q = Instance_ActivationQueue();
        for (; size_t(it->index) < q.size(); ++it->index) {
          CInstance* i = q[it->index];
          // A queued instance that no longer carries the deactivated-list flag is passed over.
          if ((i->iflags & kInstInDeactivatedList) && Object_IsOrDescends(i->object_index, it->target)) return i;
        }
        it->state = kStateDeactivated;
        it->index = 0;
        continue;
      }
      case kStateDeactivated: {
        CRoom* r = Room_Current();
        if (!it->includeDeactivated || !r) return nullptr;
        for (; it->deactPos < r->deactivated.size(); ++it->deactPos)
          if (Object_IsOrDescends(r->deactivated[it->deactPos]->object_index, it->target))
            return r->deactivated[it->deactPos];
        return nullptr;
      }
      default:
        return nullptr;
    }
  }
}

void WithIterator_Next(WithIterator* it) {
  switch (it->state) {
    case kStateAll: ++it->roomPos; break;
    // A single target is given once; the null makes the following Current end the walk.
    case kStateSingle: it->single = nullptr; break;
    case kStateList:
      // The link is read only now, so the current node has to stay valid until Next is called.
      if (it->node) it->node = it->node->next;
      if (!it->node) {
        it->state = kStateChange;
        it->index = 0;
      }
      break;
    case kStateChange:
    case kStateActivation: ++it->index; break;  // Current moves on at the queue's end
    case kStateDeactivated: ++it->deactPos; break;
    default: break;
  }
}

void WithIterator_SkipList(WithIterator* it) {
  // Does nothing in other states; for an object with an empty list, Init has already moved on to
  // the change queue.
  if (it->state != kStateList) return;
  it->node = nullptr;
  it->state = kStateChange;
  it->index = 0;
}

namespace {

// No instance that is marked for deletion, deactivated or waiting for its timed destroy (destroyed
// earlier in the same event, say) is a with-target.
constexpr uint32_t kNotAWithTarget = kInstDeleted | kInstDeactivated | kInstTimedDestroy;

// The with-targets of a code: instances with none of the skip flags and every needed one.
template <uint32_t kSkip, uint32_t kNeed>
void Gather(int32_t code, void* self, std::vector<void*>* out) {
  // Results are appended to out without clearing it. Collecting them first means the walk is over
  // before the caller uses the list.
  WithIterator it;
  WithIterator_Init(&it, code, static_cast<CScriptObject*>(self), nullptr, false);
  for (CScriptObject* o; (o = WithIterator_Current(&it)); WithIterator_Next(&it)) {
    // One comparison tests both masks. With skip bits 011 and need bit 100, flags 100 pass, while
    // 101 and 000 are passed over. Objects that are not instances have no such flags and go
    // straight in.
    if (o->objectKind == OBJECT_KIND_INSTANCE && (static_cast<CInstance*>(o)->iflags & (kSkip | kNeed)) != kNeed) continue;
    out->push_back(o);
  }
}

bool RoomActive(std::vector<CScriptObject*>* out) {
  CRoom* r = Room_Current();
  if (!r) return false;
  // A copy in list order, replacing what out held, so later changes to the room's list do not
  // touch it.
  out->assign(r->active.begin(), r->active.end());
  return true;
}

CScriptObject* FindById(int32_t id) { return Instance_Find(id); }
CScriptObject* FindUsable(int32_t id) { return Instance_FindUsable(id); }

bool ObjectInstances(int32_t object, std::vector<CScriptObject*>* list, std::vector<CScriptObject*>* changeQueue,
                     std::vector<CScriptObject*>* activationQueue) {
  CObjectDef* d = Object_Find(object);
  if (!d) return false;
  WithIterator it;
  WithIterator_Init(&it, object, nullptr, nullptr, false);
  for (CScriptObject* o; (o = WithIterator_Current(&it)); WithIterator_Next(&it)) {
    // Current may change the state before it returns, so the state read here is that of the source
    // o came from. Deactivated instances were not asked for, which leaves the activation queue for
    // the last branch.
    if (it.state == kStateList) list->push_back(o);
    else if (it.state == kStateChange) changeQueue->push_back(o);
    else activationQueue->push_back(o);
  }
  return true;
}

// Null and objects of another kind report no flags, so FirstUsable accepts a non-instance.
uint32_t FlagsOf(CScriptObject* o) {
  return o && o->objectKind == OBJECT_KIND_INSTANCE ? uint32_t(static_cast<CInstance*>(o)->iflags) : 0u;
}

// Follows the same order as a with walk: the object's list first, then queued changes, then
// activations.
CScriptObject* FirstUsable(int32_t object) {
  WithIterator it;
  WithIterator_Init(&it, object, nullptr, nullptr, false);
  for (CScriptObject* o; (o = WithIterator_Current(&it)); WithIterator_Next(&it))
    if (!(FlagsOf(o) & vm::kInstanceUnusable)) return o;
  return nullptr;
}
int32_t ObjectIndexOf(CScriptObject* o) {
  return o && o->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o)->object_index : -1;
}

}  // namespace

void Instance_InstallBuiltinVariables();  // instance_variables.cpp / global_variables.cpp

void Instance_InstallHooks() {
  vm::VM_Hooks().gatherWith = &Gather<kNotAWithTarget, 0>;
  // A with block also passes over an instance still in its PreCreate event: it is not created yet.
  vm::VM_Hooks().gatherWithBlock = &Gather<kNotAWithTarget, kInstCreating>;
  vm::InstanceServices& s = vm::Instance_Services();
  s.roomActive = &RoomActive;
  s.findById = &FindById;
  s.findUsable = &FindUsable;
  s.objectInstances = &ObjectInstances;
  s.firstUsable = &FirstUsable;
  s.flags = &FlagsOf;
  s.objectIndex = &ObjectIndexOf;
  Instance_InstallBuiltinVariables();
  Event_InstallNameHooks();
}
