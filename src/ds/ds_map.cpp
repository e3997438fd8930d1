/*
 * Keeps script values in a hash table of fixed size, with a second index from each distinct hash
 * to its entries so that lookups stay quick when chains grow long. Entries are appended to their
 * bucket's chain, and iteration goes bucket by bucket, not by insertion time. Insert, Unlink and
 * DeleteEntries change both structures together, and lookups and iteration rely on the two
 * agreeing. Collectable values are written inside a ProxyScope so that the collector knows their
 * container. Clearing first destroys the maps and lists that marked values own, then frees the
 * entries.
 */
#include <atomic>
#include <cstring>

#include "core/hashes.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "ds/ds_internal.h"
#include "vm/conversions.h"
#include "vm/errors.h"

using ds_internal::CopyInto;

namespace {

uint32_t Crc8(const void* bytes) { return CRC32_Update(0xFFFFFFFFu, bytes, 8); }

// Powers of two let mask = n - 1 pick a bucket: 0 gives 1, 100 gives 128 and 256 stays. The cap at
// 2^30 keeps the result inside int32_t.
int32_t RoundBuckets(int32_t n) {
  if (n < 1) return 1;
  uint32_t p = 1;
  while (p < uint32_t(n) && p < 0x40000000u) p <<= 1;
  return int32_t(p);
}

// Kinds Set accepts as keys: number, string, array, pointer, undefined, object, int32, int64,
// bool, reference.
bool LegalSetKey(uint32_t kind) {
  switch (kind) {
    case VALUE_REAL: case VALUE_STRING: case VALUE_ARRAY: case VALUE_PTR: case VALUE_UNDEFINED:
    case VALUE_OBJECT: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_REF:
      return true;
    default:
      return false;
  }
}

// The block is raw memory, so CopyInto is used; AssignInto would free whatever bits lie there. The
// value keeps its marks, which Clear reads later to find owned containers.
DsMapPair* NewPair(const RValue* key, const RValue* value) {
  auto* p = static_cast<DsMapPair*>(MemoryManager::AllocChecked(sizeof(DsMapPair)));
  CopyInto(&p->key, key);
  p->key.kind &= kValueKindMask;  // keys never carry marks
  CopyInto(&p->value, value);
  return p;
}

void FreePair(DsMapPair* p) {
  RValue_Free(&p->key);
  RValue_Free(&p->value);
  MemoryManager::Free(p);
}

}  // namespace

// Keys that should match need the same hash, so other numeric kinds go through double: int32 5,
// int64 5 and real 5.0 hash alike. Arrays and objects hash by their payload bits, not their
// contents. Mark bits are masked off first.
uint32_t DsMap_HashKey(const RValue* key) {
  const uint32_t kind = key->kind & kValueKindMask;
  switch (kind) {
    case VALUE_STRING: {
      const char* text = RValue_GetStringText(key);
      return CRC32_String(text ? text : "");
    }
    case VALUE_ARRAY: case VALUE_PTR: case VALUE_VEC3: case VALUE_OBJECT: case VALUE_VEC4: case VALUE_VEC44:
    case VALUE_ACCESSOR:
      return Crc8(&key->v64);
    case VALUE_UNDEFINED: case VALUE_UNSET:
      return 0;
    case VALUE_REAL:
      return Crc8(&key->val);
    default: {
      RValue plain = *key;
      plain.kind = kind;
      const double d = vm::ValueToReal(&plain);
      return Crc8(&d);
    }
  }
}

CDS_Map::CDS_Map() : CDS_Map(256) {}

CDS_Map::CDS_Map(int32_t buckets) {
  // Serials only tell maps apart; they go on across games.
  static std::atomic<uint64_t> s_serial{0};
  m_serial = s_serial.fetch_add(1, std::memory_order_relaxed) + 1;
  CRC32_InitTable();
  const int32_t n = RoundBuckets(buckets);
  m_table.buckets = static_cast<DsMapTable::Bucket*>(
      MemoryManager::AllocChecked(uint64_t(n) * sizeof(DsMapTable::Bucket), nullptr, 0, true));
  std::memset(static_cast<void*>(m_table.buckets), 0, size_t(n) * sizeof(DsMapTable::Bucket));
  m_table.mask = n - 1;
  m_table.count = 0;
}

// Clear has to run while the buckets still exist, because it walks them and may destroy nested
// containers. The second DeleteEntries then finds nothing left.
CDS_Map::~CDS_Map() {
  Clear();
  DeleteEntries();
  MemoryManager::Free(m_table.buckets);
  if (m_index.slots) MemoryManager::Free(m_index.slots);
}

namespace {
inline uint32_t Spread(uint32_t h) { return (h ^ (h >> 15)) * 0x2C1B3C6Du; }
}  // namespace

// Linear probing with wrap-around: an empty slot proves the hash absent. The loop ends because
// IndexAdd keeps at least a quarter of the slots empty.
DsMapIndex::Slot* CDS_Map::IndexFind(uint32_t hash) const {
  if (!m_index.slots) return nullptr;
  for (uint32_t i = Spread(hash) & m_index.mask;; i = (i + 1) & m_index.mask) {
    DsMapIndex::Slot* s = &m_index.slots[i];
    if (!s->used) return nullptr;
    if (s->hash == hash) return s;
  }
}

void CDS_Map::IndexGrow() {
  const uint32_t old = m_index.slots ? m_index.mask + 1 : 0;
  const uint32_t n = old ? old * 2 : 16;
  DsMapIndex::Slot* oldSlots = m_index.slots;
  m_index.slots = static_cast<DsMapIndex::Slot*>(
      MemoryManager::AllocChecked(uint64_t(n) * sizeof(DsMapIndex::Slot), nullptr, 0, true));
  std::memset(static_cast<void*>(m_index.slots), 0, size_t(n) * sizeof(DsMapIndex::Slot));
  m_index.mask = n - 1;
  for (uint32_t j = 0; j < old; ++j) {
    if (!oldSlots[j].used) continue;
    uint32_t i = Spread(oldSlots[j].hash) & m_index.mask;
    while (m_index.slots[i].used) i = (i + 1) & m_index.mask;
    m_index.slots[i] = oldSlots[j];
  }
  if (oldSlots) MemoryManager::Free(oldSlots);
}

void CDS_Map::IndexAdd(DsMapEntry* e) {
  e->samePrev = e->sameNext = nullptr;
  if (DsMapIndex::Slot* s = IndexFind(e->hash)) {
    // Appended entries come last in their chain, so the same-hash list keeps chain order.
    e->samePrev = s->tail;
    s->tail->sameNext = e;
    s->tail = e;
    return;
  }
  // Grows past three quarters full: with 16 slots the 13th distinct hash doubles them to 32. This
  // must precede the probe below, which uses the new mask. Entries with an already known hash take
  // no slot.
  if (!m_index.slots || (m_index.used + 1) * 4 > (m_index.mask + 1) * 3) IndexGrow();
  uint32_t i = Spread(e->hash) & m_index.mask;
  while (m_index.slots[i].used) i = (i + 1) & m_index.mask;
  m_index.slots[i] = {e->hash, 1, e, e};
  ++m_index.used;
}

void CDS_Map::IndexRemove(DsMapEntry* e) {
  DsMapIndex::Slot* s = IndexFind(e->hash);
  if (!s) return;
  if (e->samePrev) e->samePrev->sameNext = e->sameNext; else s->head = e->sameNext;
  if (e->sameNext) e->sameNext->samePrev = e->samePrev; else s->tail = e->samePrev;
  if (s->head) return;
  // Backward-shift deletion keeps every probe run unbroken.
  uint32_t hole = uint32_t(s - m_index.slots);
  m_index.slots[hole].used = 0;
  --m_index.used;
  for (uint32_t i = (hole + 1) & m_index.mask; m_index.slots[i].used; i = (i + 1) & m_index.mask) {
    // With the hole at 3, a slot at 5 whose home is 4 stays, as its probe does not cross the hole,
    // but one whose home is 2 moves to 3, or a search from 2 would stop there. Across the end,
    // hole 15, slot 1 and home 0 also stays.
    const uint32_t home = Spread(m_index.slots[i].hash) & m_index.mask;
    // Move slot i into the hole when its home does not lie in (hole, i].
    const bool between = hole < i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (between) continue;
    m_index.slots[hole] = m_index.slots[i];
    m_index.slots[i].used = 0;
    hole = i;
  }
}

DsMapEntry* CDS_Map::FirstEntry() const {
  for (int32_t b = 0; b <= m_table.mask; ++b)
    if (m_table.buckets[b].first) return m_table.buckets[b].first;
  return nullptr;
}

DsMapEntry* CDS_Map::NextEntry(const DsMapEntry* e) const {
  if (e->next) return e->next;
  for (int32_t b = int32_t(e->hash & uint32_t(m_table.mask)) + 1; b <= m_table.mask; ++b)
    if (m_table.buckets[b].first) return m_table.buckets[b].first;
  return nullptr;
}

// The first entry of the chain with the hash that compares equal: the index lists exactly the
// chain's entries of that hash, in chain order.
DsMapEntry* CDS_Map::Lookup(const RValue* key, uint32_t hash) const {
  const DsMapIndex::Slot* s = IndexFind(hash);
  if (!s) return nullptr;
  for (DsMapEntry* e = s->head; e; e = e->sameNext)
    if (DS_Compare(&e->pair->key, key) == 0) return e;
  return nullptr;
}

void CDS_Map::Insert(uint32_t hash, DsMapPair* pair) {
  auto* e = static_cast<DsMapEntry*>(MemoryManager::AllocChecked(sizeof(DsMapEntry)));
  DsMapTable::Bucket& b = m_table.buckets[hash & uint32_t(m_table.mask)];
  e->prev = b.last;
  e->next = nullptr;
  e->hash = hash;
  e->pair = pair;
  if (b.last) {
    b.last->next = e;
  } else {
    b.first = e;
  }
  b.last = e;
  ++m_table.count;
  IndexAdd(e);
}

// Detaches the entry but frees neither it nor its pair; IndexRemove still needs its hash and
// links, so freeing comes afterwards in the caller.
void CDS_Map::Unlink(DsMapEntry* e) {
  DsMapTable::Bucket& b = m_table.buckets[e->hash & uint32_t(m_table.mask)];
  if (e->prev) {
    e->prev->next = e->next;
  } else {
    b.first = e->next;
  }
  if (e->next) {
    e->next->prev = e->prev;
  } else {
    b.last = e->prev;
  }
  --m_table.count;
  IndexRemove(e);
}

DsMapPair* CDS_Map::Find(const RValue* key) {
  DsMapEntry* e = Lookup(key, DsMap_HashKey(key));
  return e ? e->pair : nullptr;
}

bool CDS_Map::Add(const RValue* key, const RValue* value) {
  const uint32_t hash = DsMap_HashKey(key);
  if (Lookup(key, hash)) return false;
  ds_internal::ProxyScope scope(m_proxy, DS_MAP, this, key, value);
  Insert(hash, NewPair(key, value));
  return true;
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* old) {
  // The error handler may return; the key is stored all the same.
  if (!LegalSetKey(key->kind & kValueKindMask)) vm::RuntimeError("Illegal key type for ds_map");
  const uint32_t hash = DsMap_HashKey(key);
  ds_internal::ProxyScope scope(m_proxy, DS_MAP, this, key, value);
  if (DsMapEntry* e = Lookup(key, hash)) {
    if (old) ds_internal::AssignInto(old, &e->pair->value);
    // The stored key is overwritten as well, so it takes the kind of the newest equal key, while
    // the entry keeps its place in the iteration order.
    ds_internal::AssignInto(&e->pair->key, key);
    e->pair->key.kind &= kValueKindMask;
    ds_internal::AssignInto(&e->pair->value, value);  // the old value's marks go with it
    return;
  }
  if (old) ds_internal::AssignInto(old, value);
  Insert(hash, NewPair(key, value));
}

// Unlike Set, it leaves a stored key as it is and makes no key kind test; 1 means replaced and 0
// means newly added.
int CDS_Map::Replace(const RValue* key, const RValue* value) {
  const uint32_t hash = DsMap_HashKey(key);
  ds_internal::ProxyScope scope(m_proxy, DS_MAP, this, key, value);
  if (DsMapEntry* e = Lookup(key, hash)) {
    ds_internal::AssignInto(&e->pair->value, value);
    return 1;
  }
  Insert(hash, NewPair(key, value));
  return 0;
}

void CDS_Map::Remove(const RValue* key) {
  DsMapEntry* e = Lookup(key, DsMap_HashKey(key));
  if (!e) return;
  Unlink(e);
  FreePair(e->pair);
  MemoryManager::Free(e);
}

bool CDS_Map::AddPair(const char* key, const char* valueText, double number) {
  RValue k, v;
  InitValueString(&k, key);
  if (valueText) {
    InitValueString(&v, valueText);
  } else {
    RValue_SetReal(&v, number);
  }
  const bool added = Add(&k, &v);
  RValue_Free(&k);
  RValue_Free(&v);
  return added;
}

DsMapPair* CDS_Map::FindFirst() {
  DsMapEntry* e = FirstEntry();
  return e ? e->pair : nullptr;
}

DsMapPair* CDS_Map::FindLast() {
  for (int32_t b = m_table.mask; b >= 0; --b)
    if (m_table.buckets[b].last) return m_table.buckets[b].last->pair;
  return nullptr;
}

DsMapPair* CDS_Map::FindPrevious(const RValue* key) {
  DsMapEntry* prev = nullptr;
  // The walk starts at the first entry because the predecessor may lie in an earlier bucket. Null
  // stands both for a key that is not found and for a match on the first entry.
  for (DsMapEntry* e = FirstEntry(); e; e = NextEntry(e)) {
    if (DS_Compare(&e->pair->key, key) == 0) return prev ? prev->pair : nullptr;
    prev = e;
  }
  return nullptr;
}

// The first entry in iteration order that matches by hash and comparison is the chain lookup's
// answer, so the walk from the start is only the step to the following entry.
DsMapPair* CDS_Map::FindNext(const RValue* key) {
  DsMapEntry* e = Lookup(key, DsMap_HashKey(key));
  if (!e) return nullptr;
  DsMapEntry* n = NextEntry(e);
  return n ? n->pair : nullptr;
}

void CDS_Map::Clear() {
  DSLockGuard lock;
  // The earlier flag is put back at the end, so a Clear inside another does not lift the outer
  // one's protection; while it is set, DestroyNested and DsMap_DestroyById leave this map alone.
  const bool nested = m_clearing;
  m_clearing = true;
  for (DsMapEntry* e = FirstEntry(); e; e = NextEntry(e)) {
    // The marks live in the value's kind word, so the owned container has to be destroyed before
    // the value is cleared.
    if (e->pair->value.kind & (kDsMarkMap | kDsMarkList)) ds_internal::DestroyNested(&e->pair->value);
    RValue_Clear(&e->pair->key);
    RValue_Clear(&e->pair->value);
  }
  DeleteEntries();
  ds_internal::Proxy_Release(m_proxy);
  m_clearing = nested;
}

// Empties whole chains without Unlink and wipes the index in one go; the bucket and index arrays
// stay allocated for reuse.
void CDS_Map::DeleteEntries() {
  for (int32_t b = m_table.mask; b >= 0; --b) {
    DsMapEntry* e = m_table.buckets[b].first;
    while (e) {
      DsMapEntry* next = e->next;
      FreePair(e->pair);
      MemoryManager::Free(e);
      e = next;
    }
    m_table.buckets[b].first = m_table.buckets[b].last = nullptr;
  }
  m_table.count = 0;
  if (m_index.slots) std::memset(static_cast<void*>(m_index.slots), 0, size_t(m_index.mask + 1) * sizeof(DsMapIndex::Slot));
  m_index.used = 0;
}

void CDS_Map::Assign(CDS_Map* source) {
  if (source == this) return;
  DeleteEntries();
  if (!source) return;
  ds_internal::ProxyScope scope(m_proxy, DS_MAP, this, source->m_proxy != nullptr);
  // Stored hashes are reused, so keys are not hashed again; a different bucket count may still
  // change the iteration order.
  for (DsMapEntry* e = source->FirstEntry(); e; e = source->NextEntry(e))
    Insert(e->hash, NewPair(&e->pair->key, &e->pair->value));
}
