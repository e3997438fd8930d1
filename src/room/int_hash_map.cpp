#include "room/int_hash_map.h"

#include <cstring>

#include "core/debug_output.h"
#include "core/memory_manager.h"
#include "room/ptr_vector.h"
#include "room/room_seams.h"
#include "vm/errors.h"


void IntHashMap_Init(IntHashMap* map, int32_t capacity, IntHashMapReleaseHook hook) {
  if (map == nullptr) return;
  room_seams::LayoutChanged();
  map->SetCallback(hook);
  map->Init(capacity > 0 ? capacity : 1);
}

IntHashMapSlot* IntHashMap_FindSlot(IntHashMap* map, int32_t key) {
  return IntHashMap_FindSlotInline<false>(map, key, nullptr);
}

IntHashMapSlot* IntHashMap_FindSlotCounted(IntHashMap* map, int32_t key, int32_t* probes) {
  *probes = 0;
  return IntHashMap_FindSlotInline<true>(map, key, probes);
}

bool IntHashMap_Insert(IntHashMap* map, int32_t key, void* value) {
  if (map == nullptr) return false;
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
  map->RemoveAt(static_cast<int>(s - map->slots()));
}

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

// ---- PtrVector

namespace {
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

int32_t PtrVector_AppendUnique(PtrVector* v, void* p) {
  if (!PtrVector_GrowIfFull(v)) return -1;
  for (int32_t i = 0; i < v->count; ++i) {
    if (v->items[i] == p) return i;
  }
  v->items[v->count] = p;
  return v->count++;
}
