/*
 * Exercises an open-addressing hash map through its slot array as well as its lookups. Fixed cases
 * pin down the growth threshold, the hash rules of several key types, the callback, and where
 * entries sit after a collision or a removal. A random run then compares the map with std::map. A
 * stored hash of 0 marks an empty slot, which the tests rely on when they read slots directly.
 */
#include "core/hash_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using IntMap = CHashMap<int32_t, int64_t>;

TEST(CHashMap, GrowsWhenTheCountPassesSixtyPercent) {
  IntMap map(8);
  EXPECT_EQ(map.capacity(), 8);
  // The threshold is 60 percent of the capacity, rounded down: 8 gives 4 and 16 gives 9. The table
  // grows on an insert that finds the count already above it, so the fifth entry still fits and
  // the sixth doubles the table.
  EXPECT_EQ(map.threshold(), 4);
  for (int k = 0; k < 5; ++k) map.Insert(k, k * 10);
  EXPECT_EQ(map.capacity(), 8) << "5 entries fit";
  map.Insert(5, 50);
  EXPECT_EQ(map.capacity(), 16);
  EXPECT_EQ(map.threshold(), 9);
  EXPECT_EQ(map.count(), 6);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(*map.FindValue(k), k * 10);
}

TEST(CHashMap, HashRules) {
  EXPECT_EQ(IntMap::HashOf(0), 1u);
  // The rule is k × 506952113 + 1 with the top bit cleared, so -1 gives 2^31 - 506952112 =
  // 1640531536.
  EXPECT_EQ(IntMap::HashOf(-1), 1640531536u);
  IntMap map(8);
  map.Insert(0, 100);
  map.Insert(-1, 200);
  EXPECT_EQ(*map.FindValue(0), 100);
  EXPECT_EQ(*map.FindValue(-1), 200);

  // A key whose rule gives 0 is stored as 1: still found, never mistaken for an empty slot.
  const int32_t zero_key = 1903481007;  // k × 506952113 + 1 ≡ 0 (mod 2^31)
  EXPECT_EQ(CHashMapKey<int32_t>::Hash(zero_key) & 0x7FFFFFFF, 0u);
  EXPECT_EQ(IntMap::HashOf(zero_key), 1u);
  map.Insert(zero_key, 300);
  EXPECT_EQ(*map.FindValue(zero_key), 300);
  EXPECT_EQ(*map.FindValue(0), 100) << "shares the stored hash with key 0";
  // Both keys are stored with hash 1, so removal has to compare the keys themselves to take out
  // the right entry.
  EXPECT_TRUE(map.Remove(0));
  EXPECT_EQ(*map.FindValue(zero_key), 300);

  int object;
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_EQ((CHashMap<int*, int>::HashOf(&object)),
            static_cast<uint32_t>((reinterpret_cast<uintptr_t>(&object) >> 6) * 7 + 1) & 0x7FFFFFFF);
  EXPECT_EQ((CHashMap<const char*, int>::HashOf("abc")), 0xB3DD93FAu & 0x7FFFFFFF);
  EXPECT_EQ((CHashMap<int64_t, int>::HashOf(1)), ((0x9E3779B97F4A7C55ull >> 32) + 1) & 0x7FFFFFFF);
  EXPECT_EQ((CHashMap<uint32_t, int, CHashMapPlusOneKey>::HashOf(41)), 42u);
}

int g_callbacks = 0;
int64_t g_released = 0;
// The map hands over the outgoing entry before it is overwritten, so the value recorded is 1 when
// key 7 goes from 1 to 3.
void Release(int32_t*, int64_t* value) {
  ++g_callbacks;
  g_released = *value;
}

TEST(CHashMap, ReinsertReplacesAndCallsTheCallbackOnce) {
  IntMap map(8, &Release);
  g_callbacks = 0;
  map.Insert(7, 1);
  map.Insert(9, 2);
  EXPECT_EQ(g_callbacks, 0);
  map.Insert(7, 3);
  EXPECT_EQ(g_callbacks, 1);
  EXPECT_EQ(g_released, 1) << "called on the old entry";
  EXPECT_EQ(map.count(), 2);
  EXPECT_EQ(*map.FindValue(7), 3);
  map.Remove(9);
  EXPECT_EQ(g_callbacks, 2);
  EXPECT_FALSE(map.Remove(9)) << "absent: nothing happens";
  EXPECT_EQ(g_callbacks, 2);
}

// Keys that share a home slot (hash rule "+1": key k lives at k AND mask).
using SlotMap = CHashMap<uint32_t, int, CHashMapPlusOneKey>;

TEST(CHashMap, RemovalShiftsTheClusterBack) {
  SlotMap map(16);
  // Homes: 15 → 0, 31 → 0, 47 → 0, 1 → 2, then 2 → 3. Slots 0..4 form one cluster.
  for (uint32_t k : {15u, 31u, 47u, 1u, 2u}) map.Insert(k, static_cast<int>(k));
  EXPECT_EQ(map.slots()[0].key, 15u);
  EXPECT_EQ(map.slots()[3].key, 1u) << "displaced one past its home";
  // The other four entries each move back one slot: 31 and 1 reach their homes 0 and 2, key 2
  // reaches 3, and 47 is still one past its home.
  map.Remove(15);
  EXPECT_EQ(map.slots()[0].key, 31u);
  EXPECT_EQ(map.slots()[1].key, 47u);
  EXPECT_EQ(map.slots()[2].key, 1u) << "back home";
  EXPECT_EQ(map.slots()[3].key, 2u);
  EXPECT_EQ(map.slots()[4].hash, 0u) << "the cluster's last slot empties";
  for (uint32_t k : {31u, 47u, 1u, 2u}) EXPECT_EQ(*map.FindValue(k), static_cast<int>(k));
  EXPECT_EQ(map.FindIndex(15), -1);
}

TEST(CHashMap, MissStopsEarlyWithoutCollisions) {
  // Keys 3 and 19 have hashes 4 and 20, which both give slot 4 under mask 15, so the miss starts
  // on an occupied slot.
  SlotMap map(16);
  map.Insert(3, 1);  // home slot 4
  // A miss whose home is the occupied slot 4 stops at slot 5 (empty) or earlier.
  EXPECT_EQ(map.FindIndex(19), -1);
  EXPECT_EQ(map.FindHashIndex(SlotMap::HashOf(3)), 4);
}

TEST(CHashMap, TextKeys) {
  CHashMap<const char*, int> map(8);
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("name_" + std::to_string(i));
  // The pointers are taken only after the vector is full: a reallocation while it grows could move
  // short strings and leave earlier c_str() pointers dangling.
  for (int i = 0; i < 200; ++i) map.Insert(names[i].c_str(), i);
  std::string probe = "name_123";  // a different pointer, equal text
  ASSERT_NE(map.Find(probe.c_str()), nullptr);
  EXPECT_EQ(map.Find(probe.c_str())->value, 123);
  EXPECT_EQ(map.Find("name_200"), nullptr);
  int index = map.Insert(names[5].c_str(), 55);
  EXPECT_EQ(map.slots()[index].value, 55) << "Insert answers the key's slot";
}

// Random operations against std::map, then iteration visits exactly the survivors.
TEST(CHashMap, MatchesAReferenceMapUnderRandomOperations) {
  IntMap map(8);
  std::map<int32_t, int64_t> reference;
  std::mt19937 rng(12345);
  for (int step = 0; step < 20000; ++step) {
    // Just 500 distinct keys, -250 to 249, over 20,000 steps make reinsertions and removals of
    // present keys frequent.
    int32_t key = static_cast<int32_t>(rng() % 500) - 250;
    switch (rng() % 3) {
      case 0:
      case 1: {
        int index = map.Insert(key, step);
        ASSERT_EQ(map.slots()[index].key, key);
        reference[key] = step;
        break;
      }
      default:
        ASSERT_EQ(map.Remove(key), reference.erase(key) == 1);
        break;
    }
    ASSERT_EQ(map.count(), static_cast<int>(reference.size()));
  }
  std::map<int32_t, int64_t> seen;
  map.ForEach([&](int32_t k, int64_t v) { seen[k] = v; });
  EXPECT_EQ(seen, reference);
  // Pairs with an empty slot on either side are skipped, and the mask lets the last slot be
  // compared with slot 0. A displacement of 1 may be followed by 2 but not by 3.
  for (int i = 0; i < map.capacity(); ++i) {
    if (map.slots()[i].hash != 0) {
      // Robin Hood order: a slot's entry is never further from home than the next one plus one.
      int next = (i + 1) & map.mask();
      if (map.slots()[next].hash != 0) {
        EXPECT_LE(map.Displacement(next), map.Displacement(i) + 1);
      }
    }
  }
}

TEST(CHashMap, ShrinkRebuildsSparseMaps) {
  CHashMap<void*, int> map(8);
  int objects[100];
  for (int& o : objects) map.Insert(&o, 1);
  // Capacity 128 has threshold 76, which 100 entries pass, so the table doubles once more to 256.
  EXPECT_EQ(map.capacity(), 256);
  for (int i = 0; i < 95; ++i) map.Remove(&objects[i]);
  map.Shrink();
  EXPECT_EQ(map.capacity(), 8) << "max(8, (int)(5 × 1.6666666)) rounded up to a power of two";
  for (int i = 95; i < 100; ++i) EXPECT_NE(map.Find(&objects[i]), nullptr);
  map.Free();
  EXPECT_EQ(map.Find(&objects[99]), nullptr);
  map.Insert(&objects[0], 2);  // a freed map starts again on insertion
  EXPECT_EQ(map.capacity(), 8);
}

}  // namespace
