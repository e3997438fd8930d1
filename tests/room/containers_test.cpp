// Int-key maps, intrusive lists and the pointer vector of the layer system.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/debug_output.h"
#include "core/linked_list.h"
#include "room/int_hash_map.h"
#include "room/ptr_vector.h"

namespace {

// The one non-negative key whose 31-bit hash is 0.
constexpr int32_t kZeroHashKey = 1903481007;

void* P(intptr_t v) { return reinterpret_cast<void*>(v); }

std::string g_debug;
void CaptureDebug(OutputChannel, const char* text) { g_debug += text; }

TEST(IntHashMap, HashRule) {
  EXPECT_EQ(IntHashMap_Hash(0), 1u);
  EXPECT_EQ(IntHashMap_Hash(1), 0x1E3779B1u + 1u);
  EXPECT_EQ(IntHashMap_Hash(kZeroHashKey), 0u);
  // The map's rule is CHashMap's integer rule.
  EXPECT_EQ(IntHashMap_Hash(12345), CHashMapKey<int32_t>::Hash(12345) & 0x7FFFFFFFu);
}

TEST(IntHashMap, GrowsOnlyWhenCountPassesSixtyPercent) {
  IntHashMap m;
  IntHashMap_Init(&m, 8);
  EXPECT_EQ(m.threshold(), 4);
  for (int k = 0; k < 5; ++k) IntHashMap_Insert(&m, k, P(k + 1));
  EXPECT_EQ(m.capacity(), 8);
  EXPECT_EQ(m.count(), 5);
  IntHashMap_Insert(&m, 5, P(6));
  EXPECT_EQ(m.capacity(), 16);
  EXPECT_EQ(m.threshold(), 9);
  EXPECT_EQ(m.count(), 6);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(IntHashMap_Find(&m, k), P(k + 1)) << k;

  IntHashMap_Insert(&m, 3, P(99));  // overwrite
  EXPECT_EQ(m.count(), 6);
  EXPECT_EQ(IntHashMap_Find(&m, 3), P(99));
  IntHashMap_Free(&m);
}

TEST(IntHashMap, ReleaseHookSeesOverwrittenRemovedAndFreedEntries) {
  static std::vector<std::pair<int32_t, void*>> seen;
  seen.clear();
  IntHashMap m;
  IntHashMap_Init(&m, 8, [](int32_t* k, void** v) { seen.emplace_back(*k, *v); });
  IntHashMap_Insert(&m, 1, P(10));
  IntHashMap_Insert(&m, 1, P(11));
  IntHashMap_Insert(&m, 2, P(20));
  IntHashMap_Delete(&m, 2);
  IntHashMap_Delete(&m, 2);  // absent: nothing
  IntHashMap_Free(&m);
  const std::vector<std::pair<int32_t, void*>> want = {{1, P(10)}, {2, P(20)}, {1, P(11)}};
  EXPECT_EQ(seen, want);
}

// Keys that share a home slot at capacity 8 (hash & 7 equal).
std::vector<int32_t> KeysWithHome(int home, int n, int32_t from = 0) {
  std::vector<int32_t> keys;
  for (int32_t k = from; static_cast<int>(keys.size()) < n; ++k) {
    if ((IntHashMap_Hash(k) & 7u) == static_cast<uint32_t>(home)) keys.push_back(k);
  }
  return keys;
}

TEST(IntHashMap, DeleteShiftsDisplacedEntriesBack) {
  IntHashMap m;
  IntHashMap_Init(&m, 8);
  const std::vector<int32_t> keys = KeysWithHome(6, 3);  // home 6: slots 6, 7, 0 (wraps)
  for (int32_t k : keys) IntHashMap_Insert(&m, k, P(k + 1));
  IntHashMap_Delete(&m, keys[0]);
  EXPECT_EQ(IntHashMap_Find(&m, keys[0]), nullptr);
  for (size_t i = 1; i < keys.size(); ++i) {
    IntHashMapSlot* s = IntHashMap_FindSlot(&m, keys[i]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s - m.slots(), static_cast<long>(6 + i - 1) & 7);  // moved one step back
  }
  int occupied = 0;
  for (int i = 0; i < m.capacity(); ++i) occupied += m.slots()[i].hash != 0;
  EXPECT_EQ(occupied, 2);  // no tombstone
  IntHashMap_Free(&m);
}

TEST(IntHashMap, AbsentKeyStopsAtACloserResident) {
  IntHashMap m;
  IntHashMap_Init(&m, 16);
  // Fill slots 2..5 with entries at their home slots (distance 0), then look up a key whose home
  // is 2: the probe passes slot 2 (distance 0 = its own), and at slot 3 the resident is closer
  // (0) than the probe has travelled (1).
  std::vector<int32_t> placed;
  for (int home = 2; home <= 5; ++home) {
    for (int32_t k = 0;; ++k) {
      if ((IntHashMap_Hash(k) & 15u) == static_cast<uint32_t>(home)) {
        IntHashMap_Insert(&m, k, P(1));
        placed.push_back(k);
        break;
      }
    }
  }
  int32_t absent = -1;
  for (int32_t k = 1000;; ++k) {
    if ((IntHashMap_Hash(k) & 15u) == 2u) {
      absent = k;
      break;
    }
  }
  int32_t probes = 0;
  EXPECT_EQ(IntHashMap_FindSlotCounted(&m, absent, &probes), nullptr);
  EXPECT_EQ(probes, 2);
  EXPECT_NE(IntHashMap_FindSlotCounted(&m, placed[3], &probes), nullptr);
  EXPECT_EQ(probes, 1);
  IntHashMap_Free(&m);
}

TEST(IntHashMap, FreedMapReadsEmptyAndStartsAfresh) {
  IntHashMap m;
  IntHashMap_Init(&m, 8);
  IntHashMap_Insert(&m, 7, P(1));
  IntHashMap_Free(&m);
  EXPECT_EQ(IntHashMap_FindSlot(&m, 7), nullptr);
  IntHashMap_Delete(&m, 7);
  IntHashMap_RemoveAt(&m, 0);
  EXPECT_TRUE(IntHashMap_Insert(&m, 7, P(2)));
  EXPECT_EQ(m.capacity(), 8);
  EXPECT_EQ(m.count(), 1);
  EXPECT_EQ(IntHashMap_Find(&m, 7), P(2));
  IntHashMap_Free(&m);
  IntHashMap_Free(&m);  // twice is harmless
}

TEST(IntHashMap, BadKeysAndNullMaps) {
  g_debug.clear();
  OutputSinkFn old = Output_SetSink(&CaptureDebug);
  IntHashMap m;
  IntHashMap_Init(&m, 8);
  EXPECT_FALSE(IntHashMap_Insert(&m, kZeroHashKey, P(1)));
  Output_SetSink(old);
  EXPECT_NE(g_debug.find("1903481007"), std::string::npos) << g_debug;
  EXPECT_EQ(m.count(), 0);
  EXPECT_EQ(IntHashMap_FindSlot(&m, kZeroHashKey), nullptr);

  // Keys differing only in bit 31 share a hash but stay two keys.
  IntHashMap_Insert(&m, 2147483647, P(5));
  EXPECT_EQ(IntHashMap_Find(&m, -1), nullptr);
  IntHashMap_Insert(&m, -1, P(6));
  EXPECT_EQ(IntHashMap_Find(&m, 2147483647), P(5));
  EXPECT_EQ(IntHashMap_Find(&m, -1), P(6));
  EXPECT_EQ(m.count(), 2);
  IntHashMap_Free(&m);

  IntHashMap* none = nullptr;
  EXPECT_EQ(IntHashMap_FindSlot(none, 1), nullptr);
  EXPECT_FALSE(IntHashMap_Insert(none, 1, P(1)));
  IntHashMap_Delete(none, 1);
  IntHashMap_Free(none);
}

// The layer map, the id-ordered map and the element and instance maps' window over it.
template <typename Map>
void AgreeWithUnorderedMap() {
  std::mt19937 rng(1234);
  Map m;
  IntHashMap_Init(&m, 8);
  std::unordered_map<int32_t, void*> ref;
  for (int step = 0; step < 200000; ++step) {
    // Small key range for many hits; some negatives and large ids; runs of ids in order.
    int32_t key = static_cast<int32_t>(rng() % 3000);
    if (rng() % 50 == 0) key = -static_cast<int32_t>(rng() % 100);
    if (rng() % 50 == 0) key = static_cast<int32_t>(100000 + rng() % 2000000000u);
    if (rng() % 4 == 0) key = 100000 + step / 4;
    if (std::is_same_v<Map, IntHashMap> && key == kZeroHashKey) continue;
    const uint32_t op = rng() % 10;
    if (op < 4) {
      void* v = P(step + 1);
      IntHashMap_Insert(&m, key, v);
      ref[key] = v;
    } else if (op < 7) {
      IntHashMap_Delete(&m, key);
      ref.erase(key);
    } else {
      auto it = ref.find(key);
      ASSERT_EQ(IntHashMap_Find(&m, key), it == ref.end() ? nullptr : it->second) << "step " << step;
    }
    ASSERT_EQ(m.count(), static_cast<int>(ref.size())) << "step " << step;
  }
  for (const auto& [k, v] : ref) ASSERT_EQ(IntHashMap_Find(&m, k), v);
  if constexpr (!std::is_same_v<Map, IdWindowMap>) {
    int seen = 0;
    for (int i = 0; i < m.capacity(); ++i) {
      if (m.slots()[i].hash != 0) {
        ++seen;
        ASSERT_EQ(ref.count(m.slots()[i].key), 1u);
      }
    }
    EXPECT_EQ(seen, static_cast<int>(ref.size()));
  }
  IntHashMap_Free(&m);
}

TEST(IntHashMap, AgreesWithUnorderedMapUnderRandomUse) {
  AgreeWithUnorderedMap<IntHashMap>();
  AgreeWithUnorderedMap<IdOrderMap>();
  AgreeWithUnorderedMap<IdWindowMap>();
}

// The room's element and instance maps: a run of ids sliding upwards (made, then removed in turn)
// beside ids kept from long before and from far below; the window stays near the run's length.
TEST(IdWindowMap, SlidingRunBesideOldIdsKeepsItsWindowSmall) {
  IdWindowMap m;
  std::unordered_map<int32_t, void*> ref;
  auto put = [&](int32_t k) {
    IntHashMap_Insert(&m, k, P(k));
    ref[k] = P(k);
  };
  for (int32_t k : {3, 7, 100000, 100001}) put(k);  // a data file's ids, two made early and kept
  constexpr int32_t kRun = 1000;
  for (int32_t k = 100002; k < 1100002; ++k) {
    put(k);
    if (k - kRun >= 100002) {
      IntHashMap_Delete(&m, k - kRun);
      ref.erase(k - kRun);
    }
    if (k % 99991 == 0) {
      for (const auto& [id, v] : ref) ASSERT_EQ(m.Find(id), v) << id;
      ASSERT_EQ(m.count(), static_cast<int>(ref.size()));
    }
  }
  EXPECT_LE(m.window_size(), 8u * kRun);
  for (int32_t k : {2, 4, 99999, 100002, 1100002}) EXPECT_EQ(m.Find(k), nullptr) << k;
  for (const auto& [id, v] : ref) ASSERT_EQ(m.Find(id), v) << id;
  // Cleared, the window is reused from any id on.
  m.Clear();
  EXPECT_EQ(m.count(), 0);
  EXPECT_EQ(m.Find(100001), nullptr);
  put(5);
  EXPECT_EQ(m.Find(5), P(5));
  EXPECT_EQ(m.count(), 1);
  IntHashMap_Free(&m);
  EXPECT_EQ(m.Find(5), nullptr);
}

TEST(IdOrderMap, StoresEveryKeyAndIdsInOrderSitAtHome) {
  IdOrderMap m;
  IntHashMap_Init(&m, 8);
  // -1 and 0 share the stored hash 1, kZeroHashKey is an ordinary key here.
  for (int32_t k : {-1, 0, kZeroHashKey}) EXPECT_TRUE(IntHashMap_Insert(&m, k, P(k + 7)));
  for (int32_t k : {-1, 0, kZeroHashKey}) EXPECT_EQ(IntHashMap_Find(&m, k), P(k + 7));
  IntHashMap_Free(&m);
  IntHashMap_Init(&m, 8);
  for (int32_t k = 100000; k < 110000; ++k) IntHashMap_Insert(&m, k, P(k));
  for (int32_t k = 100000; k < 110000; ++k) {
    const IdOrderMap::Slot* s = IntHashMap_FindSlot(&m, k);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s - m.slots(), (k + 1) & m.mask()) << k;
  }
  IntHashMap_Free(&m);
  IdOrderMap* none = nullptr;
  EXPECT_EQ(IntHashMap_Find(none, 1), nullptr);
  EXPECT_FALSE(IntHashMap_Insert(none, 1, P(1)));
}

// ---- lists

struct Rec {
  Rec* next = nullptr;
  Rec* prev = nullptr;
  int id = 0;
  int* owned = nullptr;
};
int g_destroyed = 0;

void LinkedList_DestroyRecord(Rec* r) {
  ++g_destroyed;
  MemoryManager::Free(r->owned);
  r->owned = nullptr;
}

std::vector<int> Ids(const LinkedList<Rec>& l) {
  std::vector<int> ids;
  for (Rec* r = l.head; r; r = r->next) ids.push_back(r->id);
  std::vector<int> back;
  for (Rec* r = l.tail; r; r = r->prev) back.insert(back.begin(), r->id);
  EXPECT_EQ(ids, back) << "links disagree";
  EXPECT_EQ(static_cast<int>(ids.size()), l.count);
  return ids;
}

Rec* NewRec(int id) {
  Rec* r = static_cast<Rec*>(MemoryManager::AllocChecked(sizeof(Rec), nullptr, 0, true));
  r->id = id;
  r->owned = static_cast<int*>(MemoryManager::AllocChecked(sizeof(int)));
  return r;
}


TEST(LinkedList, AddRemoveAndInsert) {
  Rec r[4];
  for (int i = 0; i < 4; ++i) r[i].id = i;
  LinkedList<Rec> l;
  l.AddTail(&r[1]);
  l.AddHead(&r[0]);
  l.AddTail(&r[3]);
  l.InsertAfter(&r[1], &r[2]);
  EXPECT_EQ(Ids(l), (std::vector<int>{0, 1, 2, 3}));
  l.Remove(&r[0]);
  l.Remove(&r[3]);
  EXPECT_EQ(Ids(l), (std::vector<int>{1, 2}));
  l.Remove(&r[1]);
  l.Remove(&r[2]);
  EXPECT_EQ(l.head, nullptr);
  EXPECT_EQ(l.tail, nullptr);
  EXPECT_EQ(l.count, 0);
  l.AddTail(&r[2]);
  l.InsertBefore(&r[2], &r[1]);
  EXPECT_EQ(Ids(l), (std::vector<int>{1, 2}));
}

TEST(LinkedList, ChainSplices) {
  Rec r[8];
  for (int i = 0; i < 8; ++i) r[i].id = i;
  auto chain = [&](int a, int b) {  // links r[a..b] among themselves
    for (int i = a; i < b; ++i) {
      r[i].next = &r[i + 1];
      r[i + 1].prev = &r[i];
    }
  };
  LinkedList<Rec> l;
  chain(2, 3);
  l.PrependChain(&r[2], &r[3], 2);  // into an empty list
  EXPECT_EQ(Ids(l), (std::vector<int>{2, 3}));
  chain(0, 1);
  l.PrependChain(&r[0], &r[1], 2);
  chain(6, 7);
  l.AppendChain(&r[6], &r[7], 2);
  chain(4, 5);
  l.InsertChainBefore(&r[6], &r[4], &r[5], 2);
  EXPECT_EQ(Ids(l), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

  LinkedList<Rec> m;
  r[0].next = &r[1];
  r[1].prev = &r[0];
  m.AppendChain(&r[0], &r[1], 2);  // into an empty list
  r[4].next = &r[5];
  r[5].prev = &r[4];
  m.InsertChainAfter(&r[1], &r[4], &r[5], 2);  // after the tail
  r[2].next = &r[3];
  r[3].prev = &r[2];
  m.InsertChainAfter(&r[1], &r[2], &r[3], 2);
  r[6].next = &r[7];
  r[7].prev = &r[6];
  m.InsertChainBefore(&r[0], &r[6], &r[7], 2);  // before the head
  EXPECT_EQ(Ids(m), (std::vector<int>{6, 7, 0, 1, 2, 3, 4, 5}));
}

TEST(LinkedList, ClearByMode) {
  struct Case {
    uint32_t mode;
    int destroyed;  // records whose owned data was released
  } cases[] = {{0, 0}, {1, 3}, {2, 0}, {3, 3}};
  for (const Case& c : cases) {
    g_destroyed = 0;
    LinkedList<Rec> l;
    l.mode = c.mode;
    Rec* recs[3];
    int* owned[3];
    for (int i = 0; i < 3; ++i) {
      l.AddTail(recs[i] = NewRec(i));
      owned[i] = recs[i]->owned;
    }
    l.Clear();
    EXPECT_EQ(g_destroyed, c.destroyed) << "mode " << c.mode;
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.mode, c.mode);
    if (c.mode == 0) {
      // Untouched: links and owned data as they were.
      EXPECT_EQ(recs[0]->next, recs[1]);
      EXPECT_NE(recs[2]->owned, nullptr);
      for (Rec* r : recs) {
        MemoryManager::Free(r->owned);
        MemoryManager::Free(r);
      }
    } else if (c.mode == 2) {
      // The records are gone, what they owned was not released (LeakSanitizer would see it).
      for (int* o : owned) MemoryManager::Free(o);
    }
  }
}

TEST(PtrVector, AppendAndAppendUnique) {
  PtrVector v;
  PtrVector_Init(&v, 2);
  int a, b, c;
  EXPECT_EQ(PtrVector_Append(&v, &a), 0);
  EXPECT_EQ(PtrVector_Append(&v, &b), 1);
  EXPECT_EQ(v.capacity, 2);
  EXPECT_EQ(PtrVector_AppendUnique(&v, &a), 0);  // present: its index, nothing stored
  EXPECT_EQ(v.count, 2);
  EXPECT_EQ(v.capacity, 4);  // full on entry: doubled all the same
  EXPECT_EQ(PtrVector_AppendUnique(&v, &c), 2);
  EXPECT_EQ(v.count, 3);
  PtrVector_Free(&v);
  EXPECT_EQ(PtrVector_Append(&v, &a), 0);  // from capacity 0
  EXPECT_EQ(v.capacity, 1);
  PtrVector_Free(&v);
}

}  // namespace
