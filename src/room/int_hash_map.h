// IntHashMap: the 32-bit integer key form of the runtime's CHashMap, as the room keeps its layer
// map (layer id → layer); its element and instance maps are IdWindowMaps (below), served by the
// same calls. Robin Hood probing, backward-shift deletion, growth ×2 when an insertion finds
// count > capacity × 0.6.
//
// Invariants kept here beyond CHashMap's: finds compare the key as well as the 31-bit hash; the
// one key whose hash h(k) = (k × 0x1E3779B1 + 1) & 0x7FFFFFFF is 0 is refused with a debug-output
// line instead of being stored (its slot would read as empty); a freed map reads as empty, and an
// insertion into it allocates afresh at capacity 8.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "core/hash_map.h"

using IntHashMap = CHashMap<int32_t, void*>;
using IntHashMapSlot = IntHashMap::Slot;
using IntHashMapReleaseHook = IntHashMap::EntryCallback;

// The 31-bit hash; 0 marks an empty slot.
inline uint32_t IntHashMap_Hash(int32_t key) {
  return (static_cast<uint32_t>(key) * 0x1E3779B1u + 1u) & 0x7FFFFFFFu;
}

// A map of ids handed out in increasing order (the ids outside an IdWindowMap's window): the hash
// is the id + 1 (0 stored as 1, CHashMap's rule), so ids made one after another sit in neighbouring
// slots, and making or removing many in turn walks the table's lines in order (the multiplied hash
// sends each to a random line). Nothing walks it in slot order.
struct IdOrderKey {
  static uint32_t Hash(int32_t k) { return static_cast<uint32_t>(k) + 1u; }
  static bool Equal(int32_t a, int32_t b) { return a == b; }
};
using IdOrderMap = CHashMap<int32_t, void*, IdOrderKey>;

// The stored hash of a key (0: the key is never stored).
inline uint32_t IntHashMap_StoredHash(const IntHashMap*, int32_t key) { return IntHashMap_Hash(key); }
inline uint32_t IntHashMap_StoredHash(const IdOrderMap*, int32_t key) { return IdOrderMap::HashOf(key); }

// The key's slot, or null; FindSlot's body, for loops that look up many keys.
template <bool kCount = false, typename Map = IntHashMap>
inline typename Map::Slot* IntHashMap_FindSlotInline(Map* map, int32_t key, int32_t* probes = nullptr) {
  if (map == nullptr) return nullptr;
  typename Map::Slot* slots = map->slots();
  if (slots == nullptr) return nullptr;
  const uint32_t h = IntHashMap_StoredHash(map, key);
  if (h == 0) return nullptr;  // never stored
  const int mask = map->mask();
  int i = static_cast<int>(h) & mask;
  for (int d = 0;; ++d) {
    if constexpr (kCount) ++*probes;
    const typename Map::Slot& s = slots[i];
    if (s.hash == 0) return nullptr;
    if (s.hash == h && s.key == key) return &slots[i];
    if (d > ((map->capacity() - (static_cast<int>(s.hash) & mask) + i) & mask)) return nullptr;
    i = (i + 1) & mask;
  }
}

// (Re)starts the map empty with the given capacity (a power of two) and release hook.
void IntHashMap_Init(IntHashMap* map, int32_t capacity, IntHashMapReleaseHook hook = nullptr);
// The key's slot, or null (null map, freed map, absent key).
IntHashMapSlot* IntHashMap_FindSlot(IntHashMap* map, int32_t key);
// The stored value, or null.
inline void* IntHashMap_Find(IntHashMap* map, int32_t key) {
  IntHashMapSlot* s = IntHashMap_FindSlot(map, key);
  return s != nullptr ? s->value : nullptr;
}
// Adds or overwrites (the release hook sees an overwritten entry). False when refused.
bool IntHashMap_Insert(IntHashMap* map, int32_t key, void* value);
void IntHashMap_Delete(IntHashMap* map, int32_t key);
void IntHashMap_RemoveAt(IntHashMap* map, int32_t slotIndex);
void IntHashMap_Grow(IntHashMap* map);
// Calls the release hook on every entry, then gives the slot array back.
void IntHashMap_Free(IntHashMap* map);

// The same for the id-ordered maps (every key is stored).
void IntHashMap_Init(IdOrderMap* map, int32_t capacity);
IdOrderMap::Slot* IntHashMap_FindSlot(IdOrderMap* map, int32_t key);
inline void* IntHashMap_Find(IdOrderMap* map, int32_t key) {
  IdOrderMap::Slot* s = IntHashMap_FindSlot(map, key);
  return s != nullptr ? s->value : nullptr;
}
bool IntHashMap_Insert(IdOrderMap* map, int32_t key, void* value);
void IntHashMap_Delete(IdOrderMap* map, int32_t key);
void IntHashMap_Free(IdOrderMap* map);

// The element and instance maps. Ids are handed out in increasing order and most of those in use
// lie in one run near the newest, so that run is a flat window of values (8 bytes an id; a look-up
// is one bounds check and one load), and the few ids outside it (a data file's, one kept long after
// the run moved on) are in an IdOrderMap; a run more than three-quarters empty is cut down to the
// newest ids when the window moves. A hash map held each entry in a 16-byte slot at most 60 % full: 52 bytes an instance at
// 10,000 in each of the two maps, and a cache miss a look-up at 100,000. A null value is kept
// outside the window (whose empty slots are null).
class IdWindowMap {
 public:
  IdWindowMap() = default;
  ~IdWindowMap() { Free(); }
  IdWindowMap(const IdWindowMap&) = delete;
  IdWindowMap& operator=(const IdWindowMap&) = delete;

  void* Find(int32_t id) const {
    const uint32_t k = static_cast<uint32_t>(id) - static_cast<uint32_t>(base_);
    if (k < size_ && window_[k] != nullptr) return window_[k];
    if (outside_.count() == 0) return nullptr;
    const IdOrderMap::Slot* s = outside_.Find(id);
    return s != nullptr ? s->value : nullptr;
  }
  // Adds or overwrites.
  void Insert(int32_t id, void* value);
  // False when there was no such id.
  bool Delete(int32_t id);
  int count() const { return windowCount_ + outside_.count(); }
  // Empties the map, keeping its memory.
  void Clear();
  // Empties the map and gives its memory back.
  void Free();
  uint32_t window_size() const { return size_; }

 private:
  // Makes the window hold id (above it, or the window empty).
  bool Reframe(int32_t id);

  void** window_ = nullptr;  // size_ values for the ids base_ ... base_ + size_ - 1; null: none
  uint32_t size_ = 0;
  int32_t base_ = 0;
  int32_t windowCount_ = 0;
  uint32_t low_ = 0;  // no value in the window below index low_
  IdOrderMap outside_;
};

void IntHashMap_Init(IdWindowMap* map, int32_t capacity);
inline void* IntHashMap_Find(IdWindowMap* map, int32_t key) { return map != nullptr ? map->Find(key) : nullptr; }
bool IntHashMap_Insert(IdWindowMap* map, int32_t key, void* value);
void IntHashMap_Delete(IdWindowMap* map, int32_t key);
void IntHashMap_Free(IdWindowMap* map);

// Test hook: FindSlot that also reports how many slots it inspected.
IntHashMapSlot* IntHashMap_FindSlotCounted(IntHashMap* map, int32_t key, int32_t* probes);
