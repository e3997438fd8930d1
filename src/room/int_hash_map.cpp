/*
 * Maps integer ids to pointers in three kinds of map behind one set of overloaded calls, and keeps
 * a growable array of pointers. For the maps, the init, insert and free calls report through
 * room_seams::LayoutChanged before they change anything, and a delete by key reports only when the
 * key was present. The window map keeps each id in one place, either a flat array or the hash map
 * beside it, and moves the array upwards as newer ids arrive.
 */
#include "room/int_hash_map.h"

#include <cstring>

#include "core/debug_output.h"
#include "core/memory_manager.h"
#include "room/ptr_vector.h"
#include "room/room_seams.h"
#include "vm/errors.h"


// Only a capacity below 1 is corrected, to 1; any other value is passed on as it is, so the
// power-of-two rule rests with the caller.
void IntHashMap_Init(IntHashMap* map, int32_t capacity, IntHashMapReleaseHook hook) {
  if (map == nullptr) return;
  room_seams::LayoutChanged();
  map->SetCallback(hook);
  map->Init(capacity > 0 ? capacity : 1);
}

IntHashMapSlot* IntHashMap_FindSlot(IntHashMap* map, int32_t key) {
  return IntHashMap_FindSlotInline<false>(map, key, nullptr);
}

// The counter is set to 0 first because a null map, a freed map or a key with hash 0 returns
// before any slot is inspected.
IntHashMapSlot* IntHashMap_FindSlotCounted(IntHashMap* map, int32_t key, int32_t* probes) {
  *probes = 0;
  return IntHashMap_FindSlotInline<true>(map, key, probes);
}

bool IntHashMap_Insert(IntHashMap* map, int32_t key, void* value) {
  if (map == nullptr) return false;
  // Refused before LayoutChanged, as the map does not change. Key 0 is fine, since its hash is 1.
  if (IntHashMap_Hash(key) == 0) {
    CORE_DEBUG("IntHashMap: key %d cannot be stored (its hash is 0)\n", key);
    return false;
  }
  room_seams::LayoutChanged();
  map->Insert(key, value);
  return true;
}

void IntHashMap_Delete(IntHashMap* map, int32_t key) {
  if (map == nullptr) return;
  IntHashMapSlot* s = IntHashMap_FindSlot(map, key);
  if (s == nullptr) return;
  room_seams::LayoutChanged();
  // Deletion shifts later entries back, so slot pointers taken earlier may now show another entry.
  map->RemoveAt(static_cast<int>(s - map->slots()));
}

// A caller that removes while walking the slots must look at the same index again, because the
// backward shift can bring the next entry into it.
void IntHashMap_RemoveAt(IntHashMap* map, int32_t slotIndex) {
  if (map == nullptr || map->slots() == nullptr || slotIndex < 0 || slotIndex >= map->capacity()) return;
  if (map->slots()[slotIndex].hash == 0) return;
  room_seams::LayoutChanged();
  map->RemoveAt(slotIndex);
}

void IntHashMap_Grow(IntHashMap* map) {
  if (map != nullptr) map->Grow();
}

void IntHashMap_Free(IntHashMap* map) {
  if (map == nullptr) return;
  room_seams::LayoutChanged();
  map->Clear();  // calls the hook on every entry
  map->Free();
}

void IntHashMap_Init(IdOrderMap* map, int32_t capacity) {
  if (map == nullptr) return;
  room_seams::LayoutChanged();
  map->Init(capacity > 0 ? capacity : 1);
}

IdOrderMap::Slot* IntHashMap_FindSlot(IdOrderMap* map, int32_t key) { return IntHashMap_FindSlotInline(map, key); }

// No key is refused here, so false means a null map and nothing else.
bool IntHashMap_Insert(IdOrderMap* map, int32_t key, void* value) {
  if (map == nullptr) return false;
  room_seams::LayoutChanged();
  map->Insert(key, value);
  return true;
}

void IntHashMap_Delete(IdOrderMap* map, int32_t key) {
  if (map == nullptr) return;
  IdOrderMap::Slot* s = IntHashMap_FindSlot(map, key);
  if (s == nullptr) return;
  room_seams::LayoutChanged();
  map->RemoveAt(static_cast<int>(s - map->slots()));
}

void IntHashMap_Free(IdOrderMap* map) {
  if (map == nullptr) return;
  room_seams::LayoutChanged();
  map->Clear();
  map->Free();
}

// ---- IdWindowMap

namespace {
// The shortest window, and the ids a cut run keeps below the newest beyond twice its count.
constexpr uint32_t kMinWindow = 64;
}  // namespace

// The unsigned subtraction makes one comparison cover both ends: with base_ 100, id 99 gives k =
// 4294967295, which is past any window.
void IdWindowMap::Insert(int32_t id, void* value) {
  const uint32_t k = static_cast<uint32_t>(id) - static_cast<uint32_t>(base_);
  if (k < size_ && window_[k] != nullptr) {
    if (value != nullptr) {
      window_[k] = value;
      return;
    }
    window_[k] = nullptr;  // a null value is kept outside
    --windowCount_;
  }
  // An id already outside is overwritten there even if the window now spans it; otherwise it would
  // exist twice and count() would be wrong.
  if (outside_.count() > 0) {
    if (IdOrderMap::Slot* s = outside_.Find(id)) {
      s->value = value;
      return;
    }
  }
  // Only a newer id, or an empty window, may move the window. An older id below base_ goes
  // outside, as does one for which Reframe fails.
  const bool above = windowCount_ == 0 || (k >= size_ && id > base_);
  if (value != nullptr && (k < size_ || (above && Reframe(id)))) {
    // Computed again because Reframe may have changed base_.
    const uint32_t at = static_cast<uint32_t>(id) - static_cast<uint32_t>(base_);
    window_[at] = value;
    ++windowCount_;
    // Reframe starts copying at low_, so a value below it would be lost.
    if (at < low_) low_ = at;
    return;
  }
  outside_.Insert(id, value);
}

bool IdWindowMap::Reframe(int32_t id) {
  // The run to cover: from the lowest id in the window to id, unless that is mostly empty; then
  // only about twice the window's count below id, the older ids going outside.
  int64_t first = id;
  // The loop below needs no bound: a positive windowCount_ guarantees a value at or above low_.
  if (windowCount_ > 0) {
    while (window_[low_] == nullptr) ++low_;
    first = static_cast<int64_t>(base_) + low_;
  }
  // With 100 values dense is 264, so a run longer than 528 ids is cut. For id 1000 and lowest id
  // 100 the run is 901, so first becomes 736 and ids 100 to 735 move outside.
  const int64_t dense = 2 * static_cast<int64_t>(windowCount_) + kMinWindow;
  if (id - first + 1 > 2 * dense) first = id - dense;
  const uint64_t span = static_cast<uint64_t>(id - first + 1);
  // The limit keeps size at or below 2 to the power 30, so the doubling cannot overflow.
  if (span > (uint64_t{1} << 29)) return false;
  uint32_t size = kMinWindow;
  while (size < 2 * span) size <<= 1;
  // Allocated before the old window is touched, so a failure leaves all values in place. Slots not
  // filled by the copy must already read as null.
  auto* window = static_cast<void**>(MemoryManager::AllocChecked(sizeof(void*) * size, "IdWindowMap", __LINE__, true));
  if (window == nullptr) return false;
  int32_t kept = 0;
  for (uint32_t k = low_; k < size_ && windowCount_ > 0; ++k) {
    if (window_[k] == nullptr) continue;
    const int64_t at = static_cast<int64_t>(base_) + k - first;
    if (at >= 0 && at < static_cast<int64_t>(size)) {
      window[at] = window_[k];
      ++kept;
    } else {
      // The moved id leaves the window's count and joins that of outside_, so count() stays the
      // same.
      outside_.Insert(static_cast<int32_t>(static_cast<int64_t>(base_) + k), window_[k]);
    }
  }
  MemoryManager::Free(window_);
  window_ = window;
  size_ = size;
  base_ = static_cast<int32_t>(first);
  windowCount_ = kept;
  low_ = 0;
  return true;
}

bool IdWindowMap::Delete(int32_t id) {
  const uint32_t k = static_cast<uint32_t>(id) - static_cast<uint32_t>(base_);
  if (k < size_ && window_[k] != nullptr) {
    // low_ stays put; it is only a lower bound, and Reframe moves it on when needed.
    window_[k] = nullptr;
    --windowCount_;
    return true;
  }
  const int i = outside_.count() > 0 ? outside_.FindIndex(id) : -1;
  if (i < 0) return false;
  outside_.RemoveAt(i);
  return true;
}

void IdWindowMap::Clear() {
  // With a count of 0 all slots are null already, so the memset can be skipped.
  if (windowCount_ > 0) std::memset(window_, 0, sizeof(void*) * size_);
  windowCount_ = 0;
  low_ = 0;
  if (outside_.count() > 0) outside_.Clear();
}

void IdWindowMap::Free() {
  MemoryManager::Free(window_);
  window_ = nullptr;
  size_ = 0;
  base_ = 0;
  windowCount_ = 0;
  low_ = 0;
  outside_.Free();
}

// The capacity is ignored, since the first insertion sizes the window: id 100001 gives 64 slots,
// up to id 100064.
void IntHashMap_Init(IdWindowMap* map, int32_t) {
  if (map == nullptr) return;
  room_seams::LayoutChanged();
  map->Free();
}

bool IntHashMap_Insert(IdWindowMap* map, int32_t key, void* value) {
  if (map == nullptr) return false;
  room_seams::LayoutChanged();
  map->Insert(key, value);
  return true;
}

void IntHashMap_Delete(IdWindowMap* map, int32_t key) {
  if (map != nullptr && map->Delete(key)) room_seams::LayoutChanged();
}

void IntHashMap_Free(IdWindowMap* map) {
  if (map == nullptr) return;
  room_seams::LayoutChanged();
  map->Free();
}

// ---- PtrVector

namespace {
// Doubles the capacity, starting from 1. On failure the old array, count and capacity stay valid.
bool PtrVector_GrowIfFull(PtrVector* v) {
  if (v->count < v->capacity) return true;
  if (v->capacity >= (1 << 29)) {
    vm::RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                     static_cast<unsigned long long>(v->capacity) * 2 * sizeof(void*));
    return false;
  }
  const int32_t cap = v->capacity > 0 ? v->capacity * 2 : 1;
  void** items = static_cast<void**>(MemoryManager::ReAlloc(v->items, sizeof(void*) * static_cast<uint64_t>(cap)));
  if (items == nullptr) return false;
  v->items = items;
  v->capacity = cap;
  return true;
}
}  // namespace

// Frees the old array first, so v must already hold valid fields. If the allocation fails,
// capacity stays 0 and the next append tries again with 1.
void PtrVector_Init(PtrVector* v, int32_t capacity) {
  PtrVector_Free(v);
  if (capacity > 0) {
    v->items = static_cast<void**>(MemoryManager::AllocArray(capacity, sizeof(void*)));
    if (v->items != nullptr) v->capacity = capacity;
  }
}

void PtrVector_Free(PtrVector* v) {
  MemoryManager::Free(v->items);
  v->items = nullptr;
  v->capacity = v->count = 0;
}

int32_t PtrVector_Append(PtrVector* v, void* p) {
  if (!PtrVector_GrowIfFull(v)) return -1;
  v->items[v->count] = p;
  return v->count++;
}

// Returns the index of the existing or the new entry, or -1 when room cannot be made. The room is
// made before the search, so a full array grows even if p is already in it.
int32_t PtrVector_AppendUnique(PtrVector* v, void* p) {
  if (!PtrVector_GrowIfFull(v)) return -1;
  for (int32_t i = 0; i < v->count; ++i) {
    if (v->items[i] == p) return i;
  }
  v->items[v->count] = p;
  return v->count++;
}
