/*
 * Keeps the names in a growing array made on first use, and moves an epoch with each name added
 * and each resize so that slots cached by name are looked up again.
 */
#include "value/name_table.h"

#include "value/mem_internal.h"
#include "value/value.h"

namespace {
struct NameTable {
  uint32_t capacity = 0;
  uint32_t count = 0;
  char** names = nullptr;
  bool made = false;
};

// Caches compare it for change, so it goes on across games.
uint64_t g_Epoch = 1;

NameTable& Table() {
  static NameTable t;
  // The flag stays set after a resize to 0, so an emptied table keeps capacity 0 until the next
  // add.
  if (!t.made) {  // made with 8 entries at start-up
    t.made = true;
    t.names = static_cast<char**>(value_mem::Alloc(sizeof(char*) * 8));
    t.capacity = 8;
  }
  return t;
}
}  // namespace

int32_t NameTable_Add(char* name) {
  NameTable& t = Table();
  if (t.count == t.capacity) {
    // The + 2 lets an emptied table grow again: capacity 0 gives 1, then 2, then 4.
    const uint32_t grown = (3 * t.capacity + 2) / 2;
    auto** names = static_cast<char**>(MemoryManager::ReAlloc(t.names, sizeof(char*) * grown));
    if (!names) return -1;
    t.names = names;
    t.capacity = grown;
  }
  t.names[t.count] = name;
  ++g_Epoch;
  return int32_t(t.count++);
}

void NameTable_Resize(uint32_t capacity) {
  NameTable& t = Table();
  ++g_Epoch;
  for (uint32_t i = 0; i < t.count; ++i) StrFree(t.names[i]);
  value_mem::Free(t.names);
  t.names = nullptr;
  t.count = 0;
  t.capacity = 0;
  if (capacity == 0) return;
  t.names = static_cast<char**>(value_mem::Alloc(sizeof(char*) * capacity));
  t.capacity = capacity;
}

const char* NameTable_Get(int64_t index) {
  const NameTable& t = Table();
  // A negative index gives null too, since it is tested before the count.
  return index >= 0 && index < int64_t(t.count) ? t.names[index] : nullptr;
}

uint32_t NameTable_Count() { return Table().count; }
uint64_t NameTable_Epoch() { return g_Epoch; }
uint32_t NameTable_Capacity() { return Table().capacity; }
