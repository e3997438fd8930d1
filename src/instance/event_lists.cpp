/*
 * Walks the object definitions and turns their event maps into one array of object indices per
 * event type and subtype, then derives collision flags and object pairs from the same definitions.
 * All state sits in a single Lists reached through L(), so a rebuild reuses the arrays earlier
 * builds allocated. EventObjectLists_Build runs the per-type passes and ends with CreateColPairs.
 * An array is meaningful only up to its count, which is held apart from it, so readers need both.
 */
#include "instance/event_lists.h"

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "instance/objects.h"
#include "instance/objects_load.h"
#include "instance/events.h"
#include "vm/errors.h"

namespace {

struct Lists {
  uint32_t counts[kEventListTypes][kEventListSubtypes] = {};
  EventObjectList lists[kEventListTypes][kEventListSubtypes] = {};
  std::unordered_set<uint64_t> pairs;
  int32_t lastCount = 0;
  Lists() {
    pairs.max_load_factor(1.0f);
    pairs.rehash(8);
  }
};

Lists& L() {
  static Lists l;
  return l;
}

const EventObjectList kEmpty{};

bool Append(EventObjectList& list, uint32_t& count, int32_t object) {
  if (int32_t(count) >= list.capacity) {
    // Makes room for five more than count: a full list of 5 grows to 10. On failure the old buffer
    // and capacity stay in place, so the list remains consistent.
    const size_t bytes = (size_t(count) + 5) * sizeof(int32_t);
    void* p = MemoryManager::ReAlloc(list.objects, bytes, __FILE__, __LINE__);
    if (!p) {
      vm::RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n", (unsigned long long)bytes);
      return false;
    }
    list.objects = static_cast<int32_t*>(p);
    list.capacity = int32_t(count) + 5;
  }
  list.objects[count++] = object;
  return true;
}

}  // namespace

uint32_t EventObjectLists_Count(int32_t type, int32_t subtype) {
  if (type < 0 || type >= kEventListTypes || subtype < 0 || subtype >= kEventListSubtypes) return 0;
  return L().counts[type][subtype];
}

const EventObjectList& EventObjectLists_List(int32_t type, int32_t subtype) {
  if (type < 0 || type >= kEventListTypes || subtype < 0 || subtype >= kEventListSubtypes) return kEmpty;
  return L().lists[type][subtype];
}

const int32_t* EventObjectLists_Objects(int32_t type, int32_t subtype) {
  return EventObjectLists_List(type, subtype).objects;
}

void EventObjectLists_BuildType(int32_t type, int32_t lastSubtype) {
  if (type < 0 || type >= kEventListTypes) return;
  Lists& l = L();
  // Counts are cleared for all 256 subtypes, not just those up to lastSubtype, so a narrower
  // rebuild leaves no old entries visible; the buffers stay for reuse.
  for (int32_t s = 0; s < kEventListSubtypes; ++s) l.counts[type][s] = 0;
  if (lastSubtype >= kEventListSubtypes) lastSubtype = kEventListSubtypes - 1;
  const int32_t n = Object_Count();
  for (int32_t s = 0; s <= lastSubtype; ++s) {
    for (int32_t o = 0; o < n; ++o) {
      CObjectDef* def = Object_Find(o);
      if (!def) continue;
      EventRecord* rec = def->GetEvent(type, s);
      if (!rec) continue;
      // A record without code is left out, except for alarms, which are listed on the record
      // alone.
      if (!rec->code && type != EventType_Alarm) continue;
      // Out of memory ends the whole type: this list keeps what fitted and later subtypes stay at
      // count 0.
      if (!Append(l.lists[type][s], l.counts[type][s], o)) return;
    }
  }
}

void EventObjectLists_Build(uint64_t featureWord) {
  EventObjectLists_BuildType(EventType_Create, 0);
  EventObjectLists_BuildType(EventType_Destroy, 0);
  EventObjectLists_BuildType(EventType_Alarm, 12);
  EventObjectLists_BuildType(EventType_Step, 16);
  // Collision subtypes are object indices, so these lists stay empty; CreateColPairs covers the
  // type instead.
  for (int32_t s = 0; s < kEventListSubtypes; ++s) L().counts[EventType_Collision][s] = 0;
  EventObjectLists_BuildType(EventType_Keyboard, 128);
  EventObjectLists_BuildType(EventType_Mouse, 128);
  EventObjectLists_BuildType(EventType_Other, 128);
  EventObjectLists_BuildType(EventType_Draw, 77);
  EventObjectLists_BuildType(EventType_KeyPress, 128);
  EventObjectLists_BuildType(EventType_KeyRelease, 128);
  EventObjectLists_BuildType(EventType_Gesture, 128);
  EventObjectLists_BuildType(EventType_PreCreate, 0);
  CreateColPairs(featureWord);
}

void EventObjectLists_Free() {
  Lists& l = L();
  for (auto& row : l.lists)
    for (EventObjectList& list : row) {
      // Pointer and capacity are reset together, so a later build allocates afresh instead of
      // writing into the freed buffer.
      if (list.capacity >= 1) MemoryManager::Free(list.objects);
      list.objects = nullptr;
      list.capacity = 0;
    }
  for (auto& row : l.counts)
    for (uint32_t& c : row) c = 0;
  l.pairs.clear();
  l.lastCount = 0;
}

const std::unordered_set<uint64_t>& ObjectCollisionPairSet() { return L().pairs; }
bool ObjectCollisionPair_Contains(int32_t a, int32_t b) { return L().pairs.count(ObjectCollisionPair_Key(a, b)) != 0; }
int32_t CreateColPairs_LastCount() { return L().lastCount; }

void CreateColPairs(uint64_t featureWord) {
  Lists& l = L();
  const int64_t start = Timing_GetTime();
  const int32_t n = Object_Count();
  // Pairs are kept if managed objects exist, bit 57 is set, or some object uses physics; the loop
  // stops at the first such object.
  bool withPairs = Object_HasManagedObjects() || ((featureWord >> 57) & 1) != 0;
  for (int32_t o = 0; o < n && !withPairs; ++o) {
    CObjectDef* def = Object_Find(o);
    if (def && def->usesPhysics) withPairs = true;
  }
  int32_t counted = 0;
  for (int32_t o = 0; o < n; ++o) {
    CObjectDef* def = Object_Find(o);
    if (!def) continue;
    bool first = true;
    def->events.ForEach([&](int64_t key, EventRecord*) {
      if (int32_t(uint64_t(key) >> 32) != EventType_Collision) return;
      // An object counts once however many collision events it has, and only when pairs are kept.
      if (first && withPairs) ++counted;
      first = false;
      def->flags |= kObjHasCollisionEvents;
      const int32_t target = int32_t(uint32_t(key));
      CObjectDef* t = Object_Find(target);
      if (!t) return;
      t->flags |= kObjHasCollisionEvents;
      // The key ignores order: 9 hitting 4 and 4 hitting 9 both give 4 | 9 << 32, stored once.
      if (withPairs) l.pairs.insert(ObjectCollisionPair_Key(o, target));
    });
  }
  l.lastCount = counted;
  const int64_t us = Timing_GetTime() - start;
  OutputConsole()->Output(
      "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size "
      "%d\n",
      double(us / 1000) / 1000.0, (long long)us, n, 0, counted, 0, int32_t(l.pairs.size()));
}
