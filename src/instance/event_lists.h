// Event object lists: for every (event type, subtype), the ascending indices of the objects whose
// event map holds that event, so an event phase walks only objects that answer it. The same
// start-up step marks every object taking part in a collision event and, when managed or physics
// objects exist, keeps the set of object pairs linked by a collision event.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <unordered_set>

inline constexpr int32_t kEventListTypes = 15;
inline constexpr int32_t kEventListSubtypes = 256;

struct EventObjectList {
  int32_t capacity = 0;
  int32_t* objects = nullptr;  // grows by 5 entries, kept between builds
};

// The count and list of (type, subtype); both out of range read as empty.
uint32_t EventObjectLists_Count(int32_t type, int32_t subtype);
const int32_t* EventObjectLists_Objects(int32_t type, int32_t subtype);
const EventObjectList& EventObjectLists_List(int32_t type, int32_t subtype);

// Rebuilds every list, then CreateColPairs. featureWord is the data file's 64-bit feature word
// (bit 57 asks for the pair set).
void EventObjectLists_Build(uint64_t featureWord);
// Rebuilds the lists of one type for subtypes 0..lastSubtype.
void EventObjectLists_BuildType(int32_t type, int32_t lastSubtype);
void EventObjectLists_Free();

// Pair key: smaller object index | larger << 32.
inline uint64_t ObjectCollisionPair_Key(int32_t a, int32_t b) {
  const uint32_t lo = uint32_t(a < b ? a : b), hi = uint32_t(a < b ? b : a);
  return uint64_t(lo) | (uint64_t(hi) << 32);
}
const std::unordered_set<uint64_t>& ObjectCollisionPairSet();
bool ObjectCollisionPair_Contains(int32_t a, int32_t b);
void CreateColPairs(uint64_t featureWord);
// Objects counted by the last CreateColPairs (physobjcount).
int32_t CreateColPairs_LastCount();
