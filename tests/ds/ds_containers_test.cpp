// ds containers: pools and ids, map keys and iteration order, nested destroy, sequences, grids.
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "core/hashes.h"
#include "core/random.h"
#include "value/gc.h"
#include "vm/arrays.h"
#include "vm/variables.h"
#include "ds_test_util.h"

using namespace dstest;

namespace {

// Tests the containers below the built-ins, either by id through the pools or as local CDS_
// objects whose fields are read directly. The tests go from slot handling to map order, ownership
// by marks, the sequence types and grids, and end with the proxies that connect a container to the
// garbage collector. Strings that a test creates are released by that test after use, even if a
// container has stored them. Many expectations pin exact capacities, positions and iteration
// order, so a change in growth or layout shows up here even when the stored values stay right.
class PoolTest : public DsTest {};

TEST_F(PoolTest, LowestFreeSlotIsReused) {
  const int32_t a = DsList_Create(), b = DsList_Create(), c = DsList_Create();
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  DsList_DestroyById(b);
  EXPECT_FALSE(DS_ListPool().Exists(b));
  EXPECT_EQ(DsList_Create(), b);
}

TEST_F(PoolTest, LowestFreeSlotFirstWhateverTheReleaseOrder) {
  // Starts from an empty pool, so that the ten creates fill it without gaps and the last create
  // can be expected one past ids[9].
  DS_FreeAll();
  std::vector<int32_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(DsPriority_Create());
  // Freed in the order 5, 2, 7, 3 but handed out as 2, 3, 5, 7. A last freed, first reused scheme
  // would give 3 first. Freeing 0 in between checks that the search also moves back down.
  for (int32_t id : {ids[5], ids[2], ids[7], ids[3]}) DsPriority_DestroyById(id);
  EXPECT_EQ(DsPriority_Create(), ids[2]);
  DsPriority_DestroyById(ids[0]);
  EXPECT_EQ(DsPriority_Create(), ids[0]);
  EXPECT_EQ(DsPriority_Create(), ids[3]);
  EXPECT_EQ(DsPriority_Create(), ids[5]);
  EXPECT_EQ(DsPriority_Create(), ids[7]);
  EXPECT_EQ(DsPriority_Create(), ids[9] + 1);
}

TEST_F(PoolTest, FreeAllRestartsIdsAndKeepsSlotCount) {
  DS_FreeAll();
  for (int i = 0; i < 5; ++i) DsMap_Create();
  // Freeing everything empties the slots but does not shrink the pool, so ids start at 0 again
  // while count stays. A "max is" message can therefore name more slots than there are live
  // containers.
  const int32_t count = DS_MapPool().count;
  DS_FreeAll();
  EXPECT_EQ(DsMap_Create(), 0);
  EXPECT_EQ(DS_MapPool().count, count);
}

TEST_F(PoolTest, CreateDsMapFromThreadsGivesDistinctIdsHoldingTheirKeys) {
  DS_FreeAll();
  constexpr int kThreads = 4, kMaps = 1000;
  // Sized before the threads start, so that the outer vector never moves. Each thread appends only
  // to its own inner vector, which is why no lock is needed here.
  std::vector<std::vector<int32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([t, &ids] {
      for (int i = 0; i < kMaps; ++i) {
        const std::string tag = std::to_string(t * kMaps + i);
        // A null text makes the entry a number, otherwise the text is stored. tag dies at the end
        // of this iteration and the stored text is compared only after the join, so the map must
        // hold its own copy.
        DsMapInit init[2] = {{"who", double(t * kMaps + i), nullptr}, {"tag", 0, tag.c_str()}};
        ids[size_t(t)].push_back(CreateDsMap(2, init));
      }
    });
  }
  // Creates and destroys on the main thread meanwhile, so that slots are being freed and reused
  // while the other threads look for one.
  for (int i = 0; i < 500; ++i) DsMap_DestroyById(DsMap_Create());
  for (auto& th : threads) th.join();
  std::set<int32_t> seen;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kMaps; ++i) {
      const int32_t id = ids[size_t(t)][size_t(i)];
      // insert reports false for an id already seen, which would mean that two creates were given
      // the same slot.
      ASSERT_TRUE(seen.insert(id).second) << id;
      CDS_Map* m = DS_MapPool().Get(id);
      ASSERT_NE(m, nullptr);
      RValue who = Str("who"), tag = Str("tag");
      ASSERT_EQ(m->Find(&who)->value.val, double(t * kMaps + i));
      EXPECT_EQ(Text(&m->Find(&tag)->value), std::to_string(t * kMaps + i));
      RValue_Free(&who);
      RValue_Free(&tag);
    }
  }
}

TEST_F(PoolTest, CheckedAddsNeedALiveMap) {
  const int32_t id = DsMap_Create();
  EXPECT_TRUE(DsMap_AddRealChecked(id, "x", 2));
  EXPECT_TRUE(DsMap_AddStringChecked(id, "s", "t"));
  EXPECT_TRUE(DsMap_AddBoolChecked(id, "b", 1));
  EXPECT_FALSE(DsMap_AddRealChecked(id, nullptr, 2));
  EXPECT_EQ(DS_MapPool().Get(id)->Size(), 3);
  DsMap_DestroyById(id);
  // Three ways to have no map: a slot that was emptied, a negative id and an id far beyond the
  // pool. Each answers false.
  EXPECT_FALSE(DsMap_AddRealChecked(id, "x", 2));
  EXPECT_FALSE(DsMap_AddRealChecked(-1, "x", 2));
  EXPECT_FALSE(DsMap_AddRealChecked(1 << 20, "x", 2));
}

// ---------------------------------------------------------------------------------------------

class MapTest : public DsTest {};

// Returns the key texts in the map's own iteration order, so comparing two results compares the
// order as well as the contents.
std::vector<std::string> Keys(CDS_Map& m) {
  std::vector<std::string> out;
  for (DsMapEntry* e = m.FirstEntry(); e; e = m.NextEntry(e)) out.push_back(Text(&e->pair->key));
  return out;
}

TEST_F(MapTest, IterationFollowsBucketsThenInsertion) {
  // With the default 256 buckets the low 8 bits of the key's CRC pick the bucket. "b" in 6, "c" in
  // 144 and "a" in 188 explain the order b, c, a that other tests rely on.
  EXPECT_EQ(CRC32_String("a") & 255, 188u);
  EXPECT_EQ(CRC32_String("b") & 255, 6u);
  EXPECT_EQ(CRC32_String("c") & 255, 144u);
  CDS_Map m;
  for (const char* k : {"a", "b", "c"}) m.AddPair(k, nullptr, 1);
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"b", "c", "a"}));
  // Same bucket: insertion order, kept across a removal.
  CDS_Map one(1);
  for (const char* k : {"z", "y", "x", "w"}) one.AddPair(k, nullptr, 1);
  RValue y = Str("y");
  one.Remove(&y);
  EXPECT_EQ(Keys(one), (std::vector<std::string>{"z", "x", "w"}));
  RValue_Free(&y);
}

TEST_F(MapTest, ManyKeysAddRemoveFindAgainstAModel) {
  CDS_Map m;
  std::map<std::string, double> model;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3000; ++i) {
      // 7919 shares no factor with 4000, so the 3000 steps of a round give 3000 different keys in
      // scattered order. Later rounds meet keys that survived as well as removed ones.
      const std::string k = "k" + std::to_string((i * 7919 + round) % 4000);
      // The map is asked to add only when the model did not have the key, so each add has to
      // succeed.
      if (model.emplace(k, i).second) {
        EXPECT_TRUE(m.AddPair(k.c_str(), nullptr, i));
      }
    }
    int n = 0;
    for (auto it = model.begin(); it != model.end();) {
      // Removes every third key, starting at a different place each round: the 3rd, 6th and so on
      // in round 0, the 1st, 4th and so on in round 1.
      if (++n % 3 == round) {
        // The key is built before the erase, which invalidates the iterator it is read from.
        RValue key = Str(it->first.c_str());
        m.Remove(&key);
        RValue_Free(&key);
        it = model.erase(it);
      } else {
        ++it;
      }
    }
  }
  EXPECT_EQ(m.Size(), int32_t(model.size()));
  // Goes through all 4000 possible keys, so removed and never added ones are also checked to be
  // absent.
  for (int i = 0; i < 4000; ++i) {
    const std::string k = "k" + std::to_string(i);
    RValue key = Str(k.c_str());
    DsMapPair* p = m.Find(&key);
    auto it = model.find(k);
    ASSERT_EQ(p != nullptr, it != model.end()) << k;
    if (p) {
      EXPECT_EQ(p->value.val, it->second);
    }
    RValue_Free(&key);
  }
  // Iteration stays in bucket order.
  uint32_t lastBucket = 0;
  for (DsMapEntry* e = m.FirstEntry(); e; e = m.NextEntry(e)) {
    // Comparing the low 8 bits works only while the map keeps 256 buckets. If it grew to 512,
    // these bits would start over at bucket 256 and the check would fail.
    EXPECT_GE(e->hash & 255, lastBucket);
    lastBucket = e->hash & 255;
  }
}

TEST_F(MapTest, KeyIdentity) {
  CDS_Map m;
  // Numeric kinds are one key when their values are equal: 1, int32 1 and true share an entry. The
  // string "1" is a key of its own, which makes the size 2.
  RValue one = Num(1), i1 = Int32(1), t = Bool(true), s1 = Str("1"), v = Num(7);
  EXPECT_TRUE(m.Add(&one, &v));
  EXPECT_FALSE(m.Add(&i1, &v));
  EXPECT_FALSE(m.Add(&t, &v));
  EXPECT_TRUE(m.Add(&s1, &v));
  EXPECT_EQ(m.Size(), 2);
  // 0.1 + 0.2 is not exactly 0.3 as a double, and the map keeps both. Keys are matched without the
  // tolerance that list and grid searches allow.
  RValue a = Num(0.1 + 0.2), b = Num(0.3);
  EXPECT_TRUE(m.Add(&a, &v));
  EXPECT_TRUE(m.Add(&b, &v));
  EXPECT_EQ(m.Size(), 4);
  // Set with an int32 key over the number key stores the int32 key cell.
  RValue w = Num(9);
  m.Set(&i1, &w, nullptr);
  EXPECT_EQ(m.Find(&one)->key.kind, uint32_t(VALUE_INT32));
  EXPECT_EQ(m.Find(&one)->value.val, 9);
  RValue_Free(&s1);
}

TEST_F(MapTest, FindNextAndPrevious) {
  CDS_Map m;
  for (const char* k : {"a", "b", "c"}) m.AddPair(k, nullptr, 1);
  RValue a = Str("a"), b = Str("b"), c = Str("c"), z = Str("zz");
  EXPECT_EQ(Text(&m.FindNext(&b)->key), "c");
  EXPECT_EQ(Text(&m.FindNext(&c)->key), "a");
  // A null result means either that the key is the last one or that it is absent; the caller
  // cannot tell which from the result alone.
  EXPECT_EQ(m.FindNext(&a), nullptr);  // last
  EXPECT_EQ(m.FindNext(&z), nullptr);  // absent
  EXPECT_EQ(m.FindPrevious(&b), nullptr);
  EXPECT_EQ(Text(&m.FindPrevious(&a)->key), "c");
  EXPECT_EQ(Text(&m.FindFirst()->key), "b");
  EXPECT_EQ(Text(&m.FindLast()->key), "a");
  for (RValue* v : {&a, &b, &c, &z}) RValue_Free(v);
}

TEST_F(MapTest, IllegalSetKeyReportsAndStores) {
  CDS_Map m;
  RValue k;
  // The value is filled in by hand, payload and flags included, because the declaration alone
  // leaves its fields unset.
  k.v64 = 0;
  k.flags = 0;
  k.kind = VALUE_VEC3;
  RValue v = Num(1);
  // The error is a report, not a refusal: the pair is stored all the same.
  m.Set(&k, &v, nullptr);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Illegal key type for ds_map");
  EXPECT_EQ(m.Size(), 1);
}

TEST_F(MapTest, BucketCountRoundsUpToPowerOfTwo) {
  // A power of two lets the bucket be taken with a mask. 256 already is one and stays, 300 goes up
  // to 512, and 0 or less ends at 1.
  for (auto [asked, got] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {3, 4}, {256, 256}, {300, 512}}) {
    CDS_Map m(asked);
    EXPECT_EQ(m.BucketCount(), got) << asked;
  }
}

TEST_F(MapTest, AssignCopiesEntriesAndCreateDsMapKeepsFirstValue) {
  // The second "k" does not replace the first, so src has two entries and "k" keeps the value 1.
  DsMapInit init[3] = {{"k", 1, nullptr}, {"k", 2, nullptr}, {"s", 0, "text"}};
  CDS_Map* src = DS_MapPool().Get(CreateDsMap(3, init));
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->Size(), 2);
  CDS_Map dst;
  // An entry that src lacks. It must be gone after Assign, which the equal key lists confirm.
  dst.AddPair("old", nullptr, 0);
  dst.Assign(src);
  EXPECT_EQ(Keys(dst), Keys(*src));
  RValue k = Str("k");
  EXPECT_EQ(dst.Find(&k)->value.val, 1);
  RValue_Free(&k);
  EXPECT_GE(CreateDsMap(0, nullptr), 0);
}

// ---------------------------------------------------------------------------------------------

class NestedTest : public DsTest {};

// Builds a cell that owns a container: the id stays an ordinary number and the mark is one more
// bit in kind. Code that compares the kind of such a cell has to reckon with that bit.
RValue Mark(int32_t id, uint32_t mark) {
  RValue v = Num(id);
  v.kind |= mark;
  return v;
}

TEST_F(NestedTest, CycleOfMarksDestroysEachOnce) {
  const int32_t L = DsList_Create(), K = DsList_Create(), M = DsMap_Create();
  RValue toM = Mark(M, kDsMarkMap), toK = Mark(K, kDsMarkList), toL = Mark(L, kDsMarkList);
  RValue key = Str("k"), back = Str("back");
  DS_ListPool().Get(L)->Add(&toM);
  DS_MapPool().Get(M)->Add(&key, &toK);
  DS_MapPool().Get(M)->Add(&back, &toL);  // leads back to L itself
  DS_ListPool().Get(K)->Add(&toM);
  // Clearing L destroys M, and through M also K. K's cell names M again and finds it gone, while
  // M's "back" names L, which is only being cleared and must stay alive with no cells.
  DS_ListPool().Get(L)->Clear();
  EXPECT_FALSE(DS_MapPool().Exists(M));
  EXPECT_FALSE(DS_ListPool().Exists(K));
  EXPECT_TRUE(DS_ListPool().Exists(L));
  EXPECT_EQ(DS_ListPool().Get(L)->m_count, 0);
  RValue_Free(&key);
  RValue_Free(&back);
}

TEST_F(NestedTest, TwoOwnersOneMap) {
  const int32_t A = DsList_Create(), B = DsList_Create(), M = DsMap_Create();
  RValue toM = Mark(M, kDsMarkMap);
  DS_ListPool().Get(A)->Add(&toM);
  DS_ListPool().Get(B)->Add(&toM);
  DS_ListPool().Get(A)->Clear();
  EXPECT_FALSE(DS_MapPool().Exists(M));
  DS_ListPool().Get(B)->Clear();  // finds the null slot, only releases its cell
  EXPECT_EQ(DS_ListPool().Get(B)->m_count, 0);
  // A new map in the old slot is not touched by a stale mark elsewhere.
  const int32_t M2 = DsMap_Create();
  EXPECT_EQ(M2, M);
}

TEST_F(NestedTest, DeleteAndRemoveDestroyNothing) {
  const int32_t L = DsList_Create(), M = DsMap_Create(), M2 = DsMap_Create();
  RValue toM = Mark(M, kDsMarkMap), toM2 = Mark(M2, kDsMarkMap), key = Str("k");
  DS_ListPool().Get(L)->Add(&toM);
  // Deleting a cell drops only the cell, not the container it owns. The map is then reachable by
  // its id alone.
  DS_ListPool().Get(L)->Delete(0);
  EXPECT_TRUE(DS_MapPool().Exists(M));
  CDS_Map* owner = DS_MapPool().Get(M);
  owner->Add(&key, &toM2);
  owner->Remove(&key);
  EXPECT_TRUE(DS_MapPool().Exists(M2));
  // A marked id out of range is only released.
  RValue far = Mark(1 << 20, kDsMarkList);
  DS_ListPool().Get(L)->Add(&far);
  DS_ListPool().Get(L)->Clear();
  // Destroying a map destroys what it owns.
  owner->Add(&key, &toM2);
  // Destroying the owner, unlike Remove above, follows the mark and takes M2 along.
  DsMap_DestroyById(M);
  EXPECT_FALSE(DS_MapPool().Exists(M2));
  RValue_Free(&key);
}

// ---------------------------------------------------------------------------------------------

class SequenceTest : public DsTest {};

TEST_F(SequenceTest, ListGrowthSetInsertDelete) {
  // Each growth adds max(16, capacity / 8).
  CDS_List l;
  RValue v = Num(1);
  std::vector<int> caps;
  for (int i = 0; i < 170; ++i) {
    l.Add(&v);
    // Records a capacity only when it changes, so the vector lists the growth steps.
    if (caps.empty() || caps.back() != l.m_capacity) caps.push_back(l.m_capacity);
  }
  // Up to 128 an eighth is at most 16, so the steps are 16. From 144 the eighth is larger: 144 +
  // 18 = 162, then 162 + 20 = 182.
  EXPECT_EQ(caps, (std::vector<int>{16, 32, 48, 64, 80, 96, 112, 128, 144, 162, 182}));
  CDS_List at160;
  at160.Set(143, &v, nullptr);  // count 144, capacity 160
  ASSERT_EQ(at160.m_capacity, 160);
  while (at160.m_count < 161) at160.Add(&v);
  // 160 / 8 = 20 is more than 16, so the add that needs a 161st cell grows the list to 180.
  EXPECT_EQ(at160.m_capacity, 180);

  CDS_List s;
  RValue seven = Num(7);
  // Writing past the end of an empty list makes the count 6 and fills the five cells before it
  // with a real 0, not with undefined.
  s.Set(5, &seven, nullptr);
  EXPECT_EQ(s.m_count, 6);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(s.m_cells[i].kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(s.m_cells[i].val, 0);
  }
  // The class itself reports a negative index as an error, whereas the ds_list_set built-in writes
  // a console line that includes the list's id.
  s.Set(-1, &seven, nullptr);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "DS_LIST index is negative (-1)\n");
  s.Insert(6, &v);  // at count: appends
  EXPECT_EQ(s.m_count, 7);
  s.Insert(8, &v);  // beyond: nothing
  EXPECT_EQ(s.m_count, 7);
  s.Delete(0);
  EXPECT_EQ(s.m_count, 6);
  EXPECT_EQ(s.m_cells[6].kind, uint32_t(VALUE_REAL));
  s.Replace(99, &v);
  EXPECT_EQ(Errors().back(), "ds_list_replace :: Trying to access an out-of-bounds index [| 99]");
  // After the delete the cells are 0, 0, 0, 0, 7, 1, so 7 is at index 4. It is found within a
  // small tolerance and across number kinds.
  RValue near = Num(7.000000001), i7 = Int32(7);
  EXPECT_EQ(s.Find(&near), 4);
  EXPECT_EQ(s.Find(&i7), 4);
}

TEST_F(SequenceTest, QueueCompaction) {
  struct Case {
    int enqueue, dequeue, head, tail;
  };
  // The cells move to the front once more than 16 have been dequeued and the head is past the
  // number still waiting. 20/17 leaves 3 and moves; 40/17 leaves 23 and stays at head 17; 40/21
  // leaves 19 and moves at the 21st dequeue.
  for (const Case& c : {Case{20, 17, 0, 3}, Case{40, 17, 17, 40}, Case{40, 21, 0, 19}}) {
    CDS_Queue q;
    for (int i = 0; i < c.enqueue; ++i) {
      RValue v = Num(i);
      q.Enqueue(&v);
    }
    double last = -1;
    // The returned pointer is read at once, before another dequeue can move the cells.
    for (int i = 0; i < c.dequeue; ++i) last = q.Dequeue()->val;
    EXPECT_EQ(last, c.dequeue - 1);
    EXPECT_EQ(q.m_head, c.head) << c.enqueue << "/" << c.dequeue;
    EXPECT_EQ(q.m_tail, c.tail);
    EXPECT_EQ(q.Size(), c.enqueue - c.dequeue);
  }
}

TEST_F(SequenceTest, QueueById) {
  const int32_t id = DsQueue_Create();
  const double nums[2] = {1, 2};
  // A null text takes the number at the same index, otherwise the text wins. The queue gets 1 and
  // "two", and nums[1] is ignored.
  const char* texts[2] = {nullptr, "two"};
  DsQueue_EnqueueValues(id, 2, nums, texts);
  EXPECT_EQ(DsQueue_Size(id), 2);
  RValue r = Num(0);
  DsQueue_Dequeue(id, &r);
  EXPECT_EQ(r.val, 1);
  DsQueue_Dequeue(id, &r);
  EXPECT_EQ(Text(&r), "two");
  RValue_Free(&r);
  // A bad id counts as size 0 and is reported. No built-in is running here, so the message says
  // "Unknown Function" in place of a name.
  EXPECT_EQ(DsQueue_Size(id + 50), 0);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Unknown Function argument 1 invalid reference to (ds_queue) - requested " +
                             std::to_string(id + 50) + " max is " + std::to_string(DS_QueuePool().count));
  DsQueue_Clear(-3);
  EXPECT_EQ(Errors().size(), 2u);
}

TEST_F(SequenceTest, PriorityChoosesFirstOfEquals) {
  CDS_Priority p;
  const double prios[3] = {3, 1, 1};
  for (int i = 0; i < 3; ++i) {
    RValue v = Num(10 + i), pr = Num(prios[i]);
    p.Add(&v, &pr);
  }
  EXPECT_EQ(p.FindMax()->val, 10);
  RValue r = Num(-1);
  // Values 11 and 12 tie at priority 1 and the lower index wins. The last entry then fills the
  // hole in both arrays, so they stay paired, but after deletes the order of ties follows position
  // and no longer the order of adding.
  p.DeleteMin(&r);
  EXPECT_EQ(r.val, 11);
  EXPECT_EQ(p.m_count, 2);
  EXPECT_EQ(p.m_values[1].val, 12);  // the last entry moved into index 1
  EXPECT_EQ(p.m_priorities[1].val, 1);
  CDS_Priority empty;
  // The result is overwritten even when there is nothing to delete: r goes from 11 to a real 0.
  empty.DeleteMax(&r);
  EXPECT_EQ(r.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(r.val, 0);
}

TEST_F(SequenceTest, StackGrowsBySixteen) {
  CDS_Stack s;
  RValue v = Str("x");
  for (int i = 0; i < 17; ++i) s.Push(&v);
  // The 17th push no longer fits the first 16 cells and adds another 16.
  EXPECT_EQ(s.m_capacity, 32);
  CDS_Stack copy;
  copy.Assign(&s);
  EXPECT_EQ(copy.m_count, 17);
  EXPECT_EQ(Text(&copy.m_cells[16]), "x");
  RValue_Free(&v);
}

TEST_F(SequenceTest, ShufflesDrawFromTheSharedGenerator) {
  // Returns the shuffled order together with the next number from the generator. Comparing both
  // also checks how many numbers the shuffle consumed.
  auto run = [](int n) {
    CDS_List l;
    for (int i = 0; i < n; ++i) {
      RValue v = Num(i);
      l.Add(&v);
    }
    Random_SetSeed(42);
    l.Shuffle();
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(l.m_cells[i].val);
    return std::make_pair(out, Random_Next32());
  };
  EXPECT_EQ(run(10), run(10));
  // A list of n draws 16 n numbers, i then j each time.
  Random_SetSeed(42);
  std::vector<double> expect = {0, 1, 2, 3, 4};
  // For five entries 16 * 5 = 80 numbers are drawn, two per swap, hence 40 swaps.
  for (int k = 0; k < 40; ++k) {
    // Declarators in one declaration are evaluated from left to right, so i gets the earlier draw.
    // As two arguments of one call the order would be open.
    const uint32_t i = Random_Int(5), j = Random_Int(5);
    std::swap(expect[i], expect[j]);
  }
  const uint32_t after = Random_Next32();
  EXPECT_EQ(run(5), std::make_pair(expect, after));
  Random_SetSeed(42);
  const uint32_t first = Random_Next32();
  EXPECT_EQ(run(0).second, first);  // an empty list draws none
}

// ---------------------------------------------------------------------------------------------

class GridTest : public DsTest {};

TEST_F(GridTest, DiskVisitsCellsWithinRadius) {
  CDS_Grid g(3, 3);
  RValue one = Num(1);
  g.DiskOp(DS_OP_SET, &one, 1, 1, 1);
  std::set<std::pair<int, int>> hit;
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y)
      if (g.Cell(x, y)->val == 1) hit.insert({x, y});
  // The centre and its four neighbours lie at distance 0 or 1. The corners are at about 1.41 and
  // stay untouched.
  EXPECT_EQ(hit, (std::set<std::pair<int, int>>{{1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}}));
  CDS_Grid h(4, 4);
  // A radius of 0 still covers the centre cell, and here the disk lies against the grid's edge.
  h.DiskOp(DS_OP_SET, &one, 2, 3, 0);
  int count = 0;
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) count += h.Cell(x, y)->val == 1;
  EXPECT_EQ(count, 1);
  EXPECT_EQ(h.Cell(2, 3)->val, 1);
}

TEST_F(GridTest, RegionCopyOntoItself) {
  CDS_Grid g(3, 1);
  for (int x = 0; x < 3; ++x) {
    RValue v = Num(x + 1);
    g.CellOpAt(0, DS_OP_SET, x, 0, &v);
  }
  // The source is the whole row [1, 2, 3], placed from x 1, so its third cell would land at x 3
  // and is dropped.
  g.GridRegionOp(DS_OP_SET, &g, 0, 0, 2, 0, 1, 0);
  EXPECT_EQ(g.Cell(0, 0)->val, 1);
  EXPECT_EQ(g.Cell(1, 0)->val, 1);
  EXPECT_EQ(g.Cell(2, 0)->val, 2);
  // And to the left: [1, 1, 2] -> [1, 2, 2].
  g.GridRegionOp(DS_OP_SET, &g, 1, 0, 2, 0, 0, 0);
  EXPECT_EQ(g.Cell(0, 0)->val, 1);
  EXPECT_EQ(g.Cell(1, 0)->val, 2);
  EXPECT_EQ(g.Cell(2, 0)->val, 2);
}

TEST_F(GridTest, ApplyOpTable) {
  struct Case {
    int op;
    RValue cell, value;
    bool wantString;
    std::string text;
    double number;
  };
  // The operand kinds decide the outcome. Adding joins two strings, but with mixed kinds the added
  // value replaces the cell: "a" + 3 gives 3 and 3 + "a" gives "a". Multiplying a string cell by a
  // number leaves it as it was.
  std::vector<Case> cases = {
      {DS_OP_ADD, Str("a"), Str("b"), true, "ab", 0},  {DS_OP_ADD, Str("a"), Num(3), false, "", 3},
      {DS_OP_ADD, Num(3), Str("a"), true, "a", 0},     {DS_OP_MULTIPLY, Str("a"), Num(3), true, "a", 0},
      {DS_OP_ADD, Num(2), Num(3), false, "", 5},       {DS_OP_MULTIPLY, Num(2), Num(3), false, "", 6},
  };
  for (Case& c : cases) {
    DsValue_ApplyOp(c.op, &c.cell, &c.value);
    // The kind is asserted first because the lines below read the cell either as text or as a
    // number.
    ASSERT_EQ(c.cell.kind == VALUE_STRING, c.wantString) << c.text << c.number;
    if (c.wantString) {
      EXPECT_EQ(Text(&c.cell), c.text);
    } else {
      EXPECT_EQ(c.cell.val, c.number);
    }
    RValue_Free(&c.cell);
    RValue_Free(&c.value);
  }
  // Long strings join at their full length.
  std::string a(2000, 'a'), b(2000, 'b');
  RValue ca = Str(a.c_str()), cb = Str(b.c_str());
  DsValue_ApplyOp(DS_OP_ADD, &ca, &cb);
  EXPECT_EQ(Text(&ca), a + b);
  RValue_Free(&ca);
  RValue_Free(&cb);
}

TEST_F(GridTest, SearchesScanColumnByColumn) {
  CDS_Grid g(2, 2);
  RValue v = Num(5), r = Num(0);
  g.CellOpAt(0, DS_OP_SET, 1, 0, &v);
  g.CellOpAt(0, DS_OP_SET, 0, 1, &v);
  g.ValueX(&r, 0, 0, 1, 1, &v);
  EXPECT_EQ(r.val, 0);
  g.ValueY(&r, 0, 0, 1, 1, &v);
  EXPECT_EQ(r.val, 1);
  // r still holds 1 from the search before, so the 0 shows that a region outside the grid writes
  // an answer instead of leaving r alone.
  g.ValueExists(&r, 5, 5, 9, 9, &v);
  EXPECT_EQ(r.val, 0);
  g.GetMax(&r, 0, 0, 1, 1);
  EXPECT_EQ(r.val, 5);
  g.GetSum(&r, 0, 0, 1, 1);
  EXPECT_EQ(r.val, 10);
  g.GetMean(&r, 0, 0, 1, 1);
  EXPECT_EQ(r.val, 2.5);
}

TEST_F(GridTest, OutOfBoundsWriteAndResize) {
  CDS_Grid g(3, 2);
  RValue v = Num(1);
  // The first argument only names the grid in the message: this grid is a local object, yet the
  // text says Grid 4.
  g.CellOpAt(4, DS_OP_SET, 3, 0, &v);
  EXPECT_TRUE(console_.Saw("Grid 4, index out of bounds writing [3,0] - size is [3,2]\n"));
  CDS_Grid r(3, 3);
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) {
      // Each cell gets its own value and none is 0, for example (1,2) holds 13. Misplaced cells
      // and cells filled with 0 can then be told apart.
      RValue c = Num(10 * x + y + 1);
      r.CellOpAt(0, DS_OP_SET, x, y, &c);
    }
  // Narrower and taller at once: column 2 is dropped, the rest stays at its coordinates, and the
  // new row 3 is filled with 0.
  r.Resize(2, 4);
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 4; ++y) EXPECT_EQ(r.Cell(x, y)->val, y < 3 ? 10 * x + y + 1 : 0);
  CDS_Grid empty(0, 5);
  empty.RegionOp(DS_OP_SET, 0, 0, 9, 9, &v);
  EXPECT_EQ(empty.m_cells, nullptr);
}

TEST_F(GridTest, SortOrdersRowsByColumn) {
  CDS_Grid g(2, 3);
  const double keys[3] = {3, 1, 2};
  for (int y = 0; y < 3; ++y) {
    // The tag names the row's starting position, which shows whether whole rows move or only the
    // key column.
    RValue k = Num(keys[y]), tag = Num(100 + y);
    g.CellOpAt(0, DS_OP_SET, 0, y, &k);
    g.CellOpAt(0, DS_OP_SET, 1, y, &tag);
  }
  // The keys 3, 1, 2 sort upwards to 1, 2, 3, so the tags read 101, 102, 100. A second argument of
  // -1 sorts downwards.
  g.Sort(0, 1);
  EXPECT_EQ(g.Cell(1, 0)->val, 101);
  EXPECT_EQ(g.Cell(1, 1)->val, 102);
  EXPECT_EQ(g.Cell(1, 2)->val, 100);
  g.Sort(0, -1);
  EXPECT_EQ(g.Cell(0, 0)->val, 3);
}

}  // namespace

namespace {

class ProxyTest : public DsTest {};

TEST_F(ProxyTest, MadeForCollectableValuesAndDetachedAtClear) {
  RValue arr;
  // arr is declared without a value, so it gets a defined kind before the array is made in it.
  RValue_SetUndefined(&arr);
  vm::Array_MakeEmpty(&arr);
  RValue n = Num(1);
  CDS_List l;
  l.Add(&n);
  EXPECT_EQ(l.m_proxy, nullptr);  // numbers need none
  const int32_t depth = GC_ContainerDepth();
  l.Add(&arr);
  ASSERT_NE(l.m_proxy, nullptr);
  EXPECT_EQ(GC_ContainerDepth(), depth);  // pushed and popped around the store
  // Kept apart because Clear resets l.m_proxy, while the proxy object is still examined
  // afterwards. Clear has to detach the proxy, not free it.
  CDS_GCProxy* proxy = l.m_proxy;
  EXPECT_EQ(proxy->objectKind, int32_t(OBJECT_KIND_NATIVE_HOLDER));
  EXPECT_EQ(proxy->m_kind, int32_t(DS_LIST));
  EXPECT_EQ(proxy->m_owner, &l);
  // Removes the only collectable value. The list does not look for others on a delete, so the
  // proxy may outlive the need for it until the next clear.
  l.Delete(1);
  EXPECT_EQ(l.m_proxy, proxy);  // stays until the next clear
  l.Clear();
  EXPECT_EQ(l.m_proxy, nullptr);
  EXPECT_EQ(proxy->m_kind, -1);
  EXPECT_EQ(proxy->m_owner, nullptr);
  // Copies from a container with a proxy get one; so do reads of collectable values.
  CDS_Map a, b;
  a.Add(&n, &arr);
  b.Assign(&a);
  EXPECT_NE(b.m_proxy, nullptr);
  char* out = nullptr;
  a.WriteToString(&out);
  CDS_Map c;
  ASSERT_TRUE(c.ReadFromString(out));
  // The text written by WriteToString belongs to the caller and is released through the
  // MemoryManager.
  MemoryManager::Free(out);
  EXPECT_NE(c.m_proxy, nullptr);
  CDS_Grid g(2, 2);
  g.SetAll(&arr);
  EXPECT_EQ(g.m_proxy->m_kind, int32_t(DS_GRID));
  RValue_Free(&arr);
}

}  // namespace

namespace {

// The collector reaches what a container holds through its proxy, which the keep-alive root holds
// until the container lets it go.
class ProxyCollectorTest : public DsTest {
 protected:
  // The global object and the keep-alive root are made while allocationGeneration is 4. It goes
  // back to 0 before a test allocates, and collecting is switched on only when the root exists.
  void SetUp() override {
    DsTest::SetUp();
    GC_State().allocationGeneration = 4;
    vm::Global_Object();
    GC_CreateKeepAliveRoot();
    GC_State().allocationGeneration = 0;
    GC_Enable(true);
  }
  // The globals are released before the full collection, so that nothing holds an object any more
  // and a live count other than 0 means a leak. The collector's state is then reset for the next
  // test.
  void TearDown() override {
    GC_ReleaseGlobals();
    GC_CollectAll();
    GC_ResetGenerations();
    EXPECT_EQ(GlobalObjectTable_Get().liveCount, 0);
    GC_State() = GCState{};
    DsTest::TearDown();
  }
  // By pointer only: a released object is never read.
  static bool InTable(const CScriptObject* o) {
    const GlobalObjectTable& t = GlobalObjectTable_Get();
    for (int32_t s = 0; s < t.capacity; ++s)
      if (t.slots[s] == o) return true;
    return false;
  }
  // Hands the new struct back twice, as a value to store and as a raw pointer to look up later.
  // Nothing registers it with the collector, so only the container it is stored in can keep it
  // alive.
  static RValue Struct(CScriptObject** made) {
    *made = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    RValue v;
    v.obj = *made;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
  }
};

TEST_F(ProxyCollectorTest, ContainersKeepTheirStructsUntilCleared) {
  CDS_List list;
  CDS_Map map;
  CDS_Stack stack;
  CDS_Queue queue;
  CDS_Priority priority;
  CDS_Grid grid(2, 2);
  RValue one = Num(1);
  // The proxy is fetched through a function because it exists only after the store. The map and
  // the priority queue each appear twice, for both places a value can sit, so they must also make
  // a new proxy after having been cleared.
  struct Case {
    const char* name;
    std::function<void(const RValue*)> store;
    std::function<CDS_GCProxy*()> proxy;
    std::function<void()> clear;
  } cases[] = {
      {"list", [&](const RValue* v) { list.Add(v); }, [&] { return list.m_proxy; }, [&] { list.Clear(); }},
      {"map value", [&](const RValue* v) { map.Add(&one, v); }, [&] { return map.m_proxy; }, [&] { map.Clear(); }},
      {"map key", [&](const RValue* v) { map.Add(v, &one); }, [&] { return map.m_proxy; }, [&] { map.Clear(); }},
      {"stack", [&](const RValue* v) { stack.Push(v); }, [&] { return stack.m_proxy; }, [&] { stack.Clear(); }},
      {"queue", [&](const RValue* v) { queue.Enqueue(v); }, [&] { return queue.m_proxy; }, [&] { queue.Clear(); }},
      {"priority value", [&](const RValue* v) { priority.Add(v, &one); }, [&] { return priority.m_proxy; },
       [&] { priority.Clear(); }},
      {"priority", [&](const RValue* v) { priority.Add(&one, v); }, [&] { return priority.m_proxy; },
       [&] { priority.Clear(); }},
      {"grid", [&](const RValue* v) { grid.SetAll(v); }, [&] { return grid.m_proxy; }, [&] { grid.Free(); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptObject* s = nullptr;
    RValue v = Struct(&s);
    c.store(&v);
    CDS_GCProxy* proxy = c.proxy();
    ASSERT_NE(proxy, nullptr);
    // The struct is reachable only along root, proxy, container and cell. If a container fails to
    // report one of its cells, the struct is collected here.
    GC_Collect(4);
    EXPECT_TRUE(InTable(s));
    EXPECT_TRUE(InTable(proxy));
    c.clear();
    // The last read through proxy. The next collection frees it, after which the pointer is only
    // compared.
    EXPECT_EQ(proxy->m_kind, -1);
    // Once detached, neither the root nor the container holds the proxy or the struct, so both
    // must leave the object table in this one collection.
    GC_Collect(4);
    EXPECT_FALSE(InTable(s));
    EXPECT_FALSE(InTable(proxy));
  }
}

}  // namespace
