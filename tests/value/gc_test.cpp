// The collector: barrier and remembered sets, the driver's choices, marking and sweeping with
// dispose delays, compaction and promotion, keep-alive, deferred release (gc_stress_test.cpp has the
// seeded stress run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "value/gc.h"
#include "value/gc_hooks.h"
#include "value/method_object.h"
#include "value/script_object_internal.h"

namespace {

CScriptObject* NewStruct() { return CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT); }

struct GC : ::testing::Test {
  CScriptObject* global = nullptr;
  void SetUp() override {
    GC_State().allocationGeneration = 4;
    global = NewStruct();
    GC_State().allocationGeneration = 0;
    GC_SetGlobalObject(global, nullptr);
    GC_Enable(true);
    GC_SetTargetFrameTime(1000000);
  }
  void TearDown() override {
    GC_ReleaseGlobals();
    GC_CollectAll();
    GC_ResetGenerations();
    EXPECT_EQ(GlobalObjectTable_Get().liveCount, 0);
    GC_State() = GCState{};
  }
  static bool Alive(CScriptObject* o, int32_t slot) { return GC_SlotObject(slot) == o && o->slot == slot; }
};

TEST_F(GC, AnObjectDeletedOutsideACollectionLeavesTheRememberedSets) {
  CScriptObject* young = NewStruct();
  CScriptObject* old = NewStruct();
  old->generation = 3;
  old->AddObject(100001, young, 0);
  ASSERT_TRUE(GC_InRememberedSet(0, young));
  ASSERT_TRUE(GC_InRememberedSet(1, old));
  // Deleted as the instance table deletes instances, with no collection: the next full collection
  // moved their entries up a generation, reading both.
  old->DeleteThis(1);
  young->DeleteThis(1);
  EXPECT_FALSE(GC_InRememberedSet(0, young));
  for (int k = 1; k <= 2; ++k) EXPECT_FALSE(GC_InRememberedSet(k, old)) << k;
  GC_CollectAll();
}

TEST_F(GC, BarrierRecordsOldToYoungStoresOnce) {
  CScriptObject* s = NewStruct();
  for (int i = 0; i < 2; ++i) global->AddObject(100001, s, 0);
  EXPECT_TRUE(GC_InRememberedSet(0, s));
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(GC_InRememberedSet(k, global)) << k;
  EXPECT_EQ(GC_Generation(0).remembered->count(), 1);
  EXPECT_EQ(GC_Generation(1).remembered->count(), 1);

  // Old into young, and a copy with no container: nothing.
  CScriptObject* young = NewStruct();
  CScriptObject* old = NewStruct();
  old->generation = 3;
  young->AddObject(100002, old, 0);
  EXPECT_FALSE(GC_InRememberedSet(3, old));
  EXPECT_FALSE(GC_InRememberedSet(1, young));
  const int before = GC_Generation(0).remembered->count();
  GC_WriteBarrier(nullptr, young);
  EXPECT_EQ(GC_Generation(0).remembered->count(), before);
  global->AddReal(100001, 0);
}

TEST_F(GC, ObjectHeldOnlyByAnOlderObjectSurvivesItsGenerationsCollection) {
  CScriptObject* s = NewStruct();
  CScriptObject* child = NewStruct();
  s->AddObject(100002, child, 0);
  global->AddObject(100001, s, 0);
  CScriptObject* loose = NewStruct();
  const int32_t ls = loose->slot, ss = s->slot, cs = child->slot;
  GC_Collect(0);
  EXPECT_TRUE(Alive(s, ss));
  EXPECT_TRUE(Alive(child, cs));
  EXPECT_EQ(GC_SlotObject(ls), nullptr);
  // Dropped: still a root of generation 0 (its remembered-set entry), gone with generation 1.
  global->AddReal(100001, 0);
  GC_Collect(0);
  EXPECT_TRUE(Alive(s, ss));
  GC_Collect(1);
  EXPECT_EQ(GC_SlotObject(ss), nullptr);
  EXPECT_EQ(GC_SlotObject(cs), nullptr);
}

TEST_F(GC, IncrementalSlicesResumeWhileScriptsAllocateAndStore) {
  // A chain long enough to need several slices at a zero budget.
  CScriptObject* head = NewStruct();
  global->AddObject(100001, head, 0);
  std::vector<std::pair<CScriptObject*, int32_t>> chain{{head, head->slot}};
  for (int i = 0; i < 300; ++i) {
    CScriptObject* n = NewStruct();
    chain.back().first->AddObject(100002, n, 0);
    chain.emplace_back(n, n->slot);
  }
  CScriptObject* unmarkedOld = chain[250].first;
  GC_SetTargetFrameTime(0);
  GC_Collect(-1);
  ASSERT_EQ(GC_State().collectionState, kGCMarking);
  const int32_t frames = GC_State().frameCounter;
  const GCStats st = GC_GetStats();
  EXPECT_EQ(st.objectsTouched, 0);
  EXPECT_EQ(st.objectsCollected, 0);
  EXPECT_EQ(st.traversalTime, 0);
  EXPECT_EQ(st.numGenerations, 5);

  // Between slices: a new struct made and dropped is not swept by this collection; a marked
  // container (the head) takes a not-yet-marked object from deep in the chain, which is then cut.
  CScriptObject* temp = NewStruct();
  const int32_t ts = temp->slot;
  EXPECT_TRUE(ts < GC_State().sweepLowest || ts >= GC_State().sweepHighest);
  ASSERT_EQ(head->markPass, GC_State().passNumber);
  head->AddObject(100003, unmarkedOld, 0);
  chain[249].first->AddReal(100002, 0);
  int guard = 0;
  while (GC_State().collectionState == kGCMarking && guard++ < 1000) GC_Collect(-1);
  EXPECT_EQ(GC_State().frameCounter, frames + 1);
  EXPECT_TRUE(Alive(temp, ts));
  for (size_t i = 0; i < chain.size(); ++i)
    EXPECT_TRUE(Alive(chain[i].first, chain[i].second)) << i;
  GC_SetTargetFrameTime(1000000);
  GC_Collect(0);
  EXPECT_EQ(GC_SlotObject(ts), nullptr);
  global->AddReal(100001, 0);
}

int g_DisposeCalls = 0;
CScriptObject* g_Resurrect = nullptr;
void CountDispose(CScriptObject* dying, RValue*) {
  ++g_DisposeCalls;
  if (g_Resurrect) g_Resurrect->AddObject(100009, dying, 0);
}

TEST_F(GC, DisposeDelaysTheSweepOnceAndMayResurrect) {
  g_GameRunning = true;
  GC_SetDisposeCaller(CountDispose);
  const int32_t id = ScriptObject_GetOrAddSlot("@@Dispose@@");
  g_DisposeVarId = -1;
  CMethodObject* m = CMethodObject::New();
  global->AddObject(100005, m, 0);

  CScriptObject* a = NewStruct();
  a->AddObject(id, m, 0);
  const int32_t as = a->slot;
  g_DisposeCalls = 0;
  GC_Collect(0);
  EXPECT_EQ(g_DisposeCalls, 1);
  EXPECT_TRUE(Alive(a, as));
  EXPECT_EQ(GC_State().currentGeneration, 0);
  GC_Collect(0);
  EXPECT_EQ(g_DisposeCalls, 1);
  EXPECT_EQ(GC_SlotObject(as), nullptr);

  // A number still delays once, without a call.
  CScriptObject* b = NewStruct();
  b->AddReal(id, 3);
  const int32_t bs = b->slot;
  GC_Collect(0);
  EXPECT_TRUE(Alive(b, bs));
  EXPECT_EQ(g_DisposeCalls, 1);
  GC_Collect(0);
  EXPECT_EQ(GC_SlotObject(bs), nullptr);

  // Resurrected by its method: lives on.
  CScriptObject* c = NewStruct();
  c->AddObject(id, m, 0);
  const int32_t cs = c->slot;
  g_Resurrect = global;
  GC_Collect(0);
  g_Resurrect = nullptr;
  GC_Collect(0);
  EXPECT_TRUE(Alive(c, c->slot));
  (void)cs;
  global->AddReal(100009, 0);
  global->AddReal(100005, 0);
  g_GameRunning = false;
  GC_SetDisposeCaller(nullptr);
  g_DisposeVarId = -1;
}

TEST_F(GC, GenerationTwoCompactsAndPromotesDenseYoungCollectionsDoNot) {
  std::vector<CScriptObject*> keep;
  for (int i = 0; i < 60; ++i) {
    CScriptObject* o = NewStruct();
    if (i % 3 == 0) {
      global->AddObject(200000 + i, o, 0);
      keep.push_back(o);
    }
  }
  // Generation 0, sparse (span / live > 2): compacts, promotes nothing.
  GC_Collect(0);
  for (CScriptObject* o : keep) EXPECT_EQ(o->generation, 0);
  CScriptObject* a = NewStruct();
  global->AddObject(100001, a, 0);
  const int32_t before = a->slot;
  GC_Collect(2);
  for (CScriptObject* o : keep) EXPECT_EQ(o->generation, 1);
  int32_t lo = 2147483647;
  for (CScriptObject* o : keep) lo = std::min(lo, o->slot);
  EXPECT_EQ(GC_CountGeneration(0), 0);
  EXPECT_LE(a->slot, before);
  // Dense young range: no moves, no promotion.
  std::vector<CScriptObject*> dense;
  for (int i = 0; i < 20; ++i) {
    dense.push_back(NewStruct());
    global->AddObject(300000 + i, dense.back(), 0);
  }
  std::vector<int32_t> slots;
  for (CScriptObject* o : dense) slots.push_back(o->slot);
  GC_Collect(0);
  for (size_t i = 0; i < dense.size(); ++i) {
    EXPECT_EQ(dense[i]->slot, slots[i]);
    EXPECT_EQ(dense[i]->generation, 0);
  }
  for (int i = 0; i < 60; ++i) global->AddReal(200000 + i, 0);
}

TEST_F(GC, DriverChoices) {
  // Disabled: only statistics valid is cleared.
  GC_Collect(0);
  EXPECT_TRUE(GC_State().statisticsValid);
  GC_Enable(false);
  const int32_t f = GC_State().frameCounter;
  GC_Collect(-1);
  EXPECT_FALSE(GC_State().statisticsValid);
  EXPECT_EQ(GC_State().frameCounter, f);
  // gc_collect while disabled: one complete collection of 3.
  GC_RequestCollect();
  GC_Collect(-1);
  EXPECT_EQ(GC_State().lastCollected, 3);
  EXPECT_EQ(GC_State().frameCounter, f + 1);
  GC_Enable(true);
  // Requested generations.
  GC_State().currentGeneration = 0;
  GC_State().requestedGeneration = 0;
  GC_Collect(-1);
  EXPECT_EQ(GC_State().lastCollected, 1);
  GC_State().currentGeneration = 0;
  GC_State().requestedGeneration = 2;
  GC_Collect(-1);
  EXPECT_EQ(GC_State().lastCollected, 3);
  // A small, fast generation-0 collection chooses 0 next.
  GC_Collect(0);
  EXPECT_EQ(GC_State().currentGeneration, 0);
  // 150 marked in 300 us: 0 next whatever the ratios; escalation from 3 stays 3 and copies marked
  // into the baseline (the records are set as a finished collection leaves them).
  GCGeneration& g0 = GC_Generation(0);
  g0.lastCollectionFrame = -1;
  for (int i = 0; i < 300; ++i) global->AddObject(400000 + i, NewStruct(), 0);
  GC_Collect(0);
  EXPECT_GT(g0.marked, 200);
  GCGeneration& g3 = GC_Generation(3);
  g3.lastCollectionFrame = -1;
  GC_Collect(3);
  g3.baselineMarked = 10;  // far fewer live than now: escalates
  g3.baselineReleased = 0;
  g3.marked = 301;
  g3.released = 0;
  g3.traversalTime = 1000;
  GC_State().requestedGeneration = 2;
  GC_Collect(-1);  // collects 3 and chooses again
  EXPECT_EQ(GC_State().lastCollected, 3);
  EXPECT_EQ(GC_State().currentGeneration, 3);
  EXPECT_EQ(g3.baselineMarked, g3.marked);
  for (int i = 0; i < 300; ++i) global->AddReal(400000 + i, 0);
}

TEST_F(GC, SliceOutOfTimeLeavesTheFrameAndReportsNoFigures) {
  CScriptObject* at = global;
  for (int i = 0; i < 3000; ++i) {
    CScriptObject* n = NewStruct();
    at->AddObject(100002, n, 0);
    at = n;
  }
  GC_Collect(0);
  GC_SetTargetFrameTime(0);
  const int32_t frame = GC_State().frameCounter;
  const int32_t last = GC_State().lastCollected;
  GC_State().currentGeneration = 0;
  GC_Collect(-1);
  ASSERT_EQ(GC_State().collectionState, kGCMarking);
  EXPECT_EQ(GC_State().frameCounter, frame);
  EXPECT_EQ(GC_State().lastCollected, last);
  const GCStats st = GC_GetStats();
  EXPECT_EQ(st.objectsTouched, 0);
  EXPECT_EQ(st.objectsCollected, 0);
  EXPECT_EQ(st.traversalTime, 0);
  EXPECT_EQ(st.numGenerations, 5);
  GC_SetTargetFrameTime(1000000);
  GC_Collect(-1);
  EXPECT_EQ(GC_State().collectionState, kGCIdle);
  EXPECT_EQ(GC_State().frameCounter, frame + 1);
  global->AddReal(100002, 0);
}

TEST_F(GC, KeepAliveRootHoldsAndShrinks) {
  GC_CreateKeepAliveRoot();
  ASSERT_NE(GC_KeepAliveRoot(), nullptr);
  std::vector<CScriptObject*> kept;
  for (int i = 0; i < 30; ++i) {
    kept.push_back(NewStruct());
    GC_AddKeepAlive(kept.back());
  }
  EXPECT_EQ(GC_KeepAliveRoot()->kept->capacity(), 64);
  GC_Collect(0);
  for (CScriptObject* o : kept) EXPECT_EQ(GC_SlotObject(o->slot), o);
  std::vector<std::pair<int, int>> seen;
  for (int i = 29; i >= 0; --i) {
    GC_RemoveKeepAlive(kept[size_t(i)]);
    const int n = GC_KeepAliveRoot()->kept->count();
    if (n == 15 || n == 7 || n == 3) seen.emplace_back(n, GC_KeepAliveRoot()->kept->capacity());
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{15, 32}, {7, 16}, {3, 8}}));
  GC_Collect(0);
}


}  // namespace

namespace {

#ifdef RUNNER_SANITIZE
// Off the main thread the barrier and the slot allocator report and stop: the race is never run.
TEST(GCDeathTest, BarrierOffTheMainThreadReportsAndAborts) {
  CScriptObject* a = NewStruct();
  EXPECT_DEATH(
      {
        std::thread t([&] { GC_WriteBarrier(a, a); });
        t.join();
      },
      "");
  ScriptObject_Release(a);
}
#endif

}  // namespace
