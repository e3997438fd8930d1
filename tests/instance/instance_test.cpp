#include "instance_fixture.h"
#include "value/gc.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

TEST_F(InstanceTest, StartValues) {
  CInstance* i = Make(100001, -1, 10, 20);
  EXPECT_EQ(i->xstart, 10);
  EXPECT_EQ(i->yprevious, 20);
  EXPECT_EQ(i->gravity_direction, 270);
  EXPECT_EQ(i->image_blend, 16777215u);
  for (int k = 0; k < CInstance::kAlarmCount; ++k) EXPECT_EQ(i->Alarm(k), -1);
  EXPECT_EQ(i->layer_id, -1);
  EXPECT_EQ(i->objectKind, OBJECT_KIND_INSTANCE);
  EXPECT_EQ(i->className, nullptr);
  EXPECT_TRUE(i->iflags & kInstDrawnBySequence);
  CInstance* j = Make(100002);
  ASSERT_NE(i->prototype, nullptr);
  EXPECT_EQ(i->prototype, j->prototype);
  EXPECT_STREQ(i->prototype->className, "[[Instance]]");
  ASSERT_NE(GC_KeepAliveRoot(), nullptr);
  EXPECT_NE(GC_KeepAliveRoot()->kept->Find(i->prototype), nullptr);
}

TEST_F(InstanceTest, ObjectSetsMaskDepthAndFlags) {
  CObjectDef* d = Object_Define(3, "obj");
  d->maskIndex = 7;
  d->depth = -5;
  d->flags = kObjSolid | kObjPersistent;
  CInstance* i = Make(100001, 3);
  EXPECT_EQ(i->mask_index, 7);
  EXPECT_EQ(i->depth, -5);
  EXPECT_TRUE(i->iflags & kInstSolid);
  EXPECT_FALSE(i->iflags & kInstVisible);
  EXPECT_TRUE(i->iflags & kInstPersistent);
  ASSERT_EQ(d->instances.count, 1);
}

TEST_F(InstanceTest, IdMapChains) {
  CInstance* a = Make(100000);
  CInstance* b = Make(100512);  // same bucket
  EXPECT_EQ(Instance_Find(100000), a);
  EXPECT_EQ(Instance_Find(100512), b);
  CInstance::RemoveFromIdMap(a);
  EXPECT_EQ(Instance_Find(100000), nullptr);
  EXPECT_EQ(Instance_Find(100512), b);
  EXPECT_EQ(Instance_Find(-4), nullptr);
  EXPECT_EQ(Instance_Find(101024), nullptr);
  CInstance::SetId(b, 100999, true);
  EXPECT_EQ(Instance_Find(100512), nullptr);
  EXPECT_EQ(Instance_Find(100999), b);
  CInstance::RemoveFromIdMap(b);
  EXPECT_EQ(InstanceHash_Count(), 0);
}

// Registrations, removals and id changes in a long seeded run against a plain model: an id
// answers with the oldest instance still registered under it, and a removal takes out the
// removed instance's own registration. The ids mix dense runs (which fill the look-up table and
// make it grow) with ids far apart and ids sharing one chain.
TEST_F(InstanceTest, IdMapAgreesWithRegistrationsThroughGrowthAndRemoval) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < 2500; ++i) ids.push_back(100000 + i);
  for (int32_t i = 0; i < 300; ++i) ids.push_back(400000 + i * 512);
  for (int32_t i = 0; i < 200; ++i) ids.push_back(i * 7919);
  std::vector<CInstance*> pool;
  for (size_t i = 0; i < ids.size(); ++i) pool.push_back(CInstance::Create(ids[i], -1, true, 0, 0));
  std::map<int32_t, std::deque<CInstance*>> model;
  auto check = [&](int32_t id) {
    auto it = model.find(id);
    CInstance* want = it == model.end() || it->second.empty() ? nullptr : it->second.front();
    ASSERT_EQ(Instance_Find(id), want) << id;
  };
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  int32_t registered = 0;
  for (int step = 0; step < 30000; ++step) {
    CInstance* inst = pool[next(uint32_t(pool.size()))];
    const uint32_t op = next(10);
    if (op < 5 || registered < 100) {
      CInstance::AddToIdMap(inst);
      model[inst->id].push_back(inst);
      ++registered;
    } else if (op < 9) {
      std::deque<CInstance*>& list = model[inst->id];
      const auto own = std::find(list.begin(), list.end(), inst);
      if (own == list.end()) continue;
      CInstance::RemoveFromIdMap(inst);
      list.erase(own);
      --registered;
    } else {
      // Another instance's id: the two then share it.
      const int32_t old = inst->id;
      const int32_t now = pool[next(uint32_t(pool.size()))]->id;
      std::deque<CInstance*>& list = model[old];
      const auto own = std::find(list.begin(), list.end(), inst);
      const bool wasIn = own != list.end();
      if (wasIn) list.erase(own);
      CInstance::SetId(inst, now, true);
      model[now].push_back(inst);
      if (!wasIn) ++registered;
      check(old);
    }
    check(inst->id);
    ASSERT_EQ(InstanceHash_Count(), registered);
    if (step % 3000 == 0)
      for (int32_t id : ids) check(id);
  }
  for (int32_t id : ids) check(id);
  for (auto& [id, list] : model)
    for (; !list.empty(); list.pop_front()) {
      list.front()->id = id;
      CInstance::RemoveFromIdMap(list.front());
    }
  EXPECT_EQ(InstanceHash_Count(), 0);
  for (int32_t id : ids) ASSERT_EQ(Instance_Find(id), nullptr);
  for (CInstance* i : pool) i->Free(false);
}

// The flat window over the ids in use follows a run that slides upwards as a game makes and
// destroys instances, with an id far below it, one far above (too far for one window) and ids
// registered twice: every id answers as the model says throughout.
TEST_F(InstanceTest, IdWindowFollowsASlidingRunOfIds) {
  std::map<int32_t, std::deque<CInstance*>> model;
  std::vector<CInstance*> all;
  auto add = [&](int32_t id) {
    CInstance* i = CInstance::Create(id, -1, true, 0, 0);
    all.push_back(i);
    CInstance::AddToIdMap(i);
    model[id].push_back(i);
  };
  auto remove = [&](int32_t id) {
    if (model[id].empty()) return;
    CInstance::RemoveFromIdMap(model[id].front());
    model[id].pop_front();
  };
  auto checkAll = [&](int32_t lo, int32_t hi) {
    for (int32_t id = lo; id <= hi; ++id) {
      auto it = model.find(id);
      CInstance* want = it == model.end() || it->second.empty() ? nullptr : it->second.front();
      ASSERT_EQ(Instance_Find(id), want) << id;
    }
  };
  add(7);
  int32_t next = 100000, oldest = 100000;
  for (int step = 0; step < 6000; ++step) {
    add(next++);
    if (next - oldest > 300) remove(oldest++);
    if (step % 97 == 0) add(next - 1);  // registered twice: the first answers until it goes
    if (step % 101 == 0) remove(next - 1);
    if (step == 3000) add(90000000);  // far outside: found in the table
    if (step % 1000 == 0) checkAll(oldest - 50, next + 50);
  }
  checkAll(oldest - 1000, next + 1000);
  checkAll(0, 10);
  EXPECT_NE(Instance_Find(90000000), nullptr);
  for (auto& [id, list] : model)
    while (!list.empty()) remove(id);
  EXPECT_EQ(InstanceHash_Count(), 0);
  checkAll(oldest - 1000, next + 1000);
  for (CInstance* i : all) i->Free(false);
}

// A game whose id counter lies below the ids its room's instances hold, and that is sometimes set
// back (as a restored counter is): instances are made with the counter's ids, so ids clash, and
// destroyed (taken out, then freed), the newest or any. Every id answers the oldest live instance
// registered under it, as the model says, and never a freed one.
TEST_F(InstanceTest, ClashingAndReusedIdsAnswerOnlyLiveInstances) {
  std::map<int32_t, std::deque<CInstance*>> model;  // the live registrations of each id, oldest first
  std::vector<CInstance*> live;                     // in the order made
  std::set<CInstance*> freed;                       // freed and not made again (the pool reuses them)
  auto make = [&](int32_t id) {
    CInstance* i = CInstance::Create(id, -1, true, 0, 0);
    freed.erase(i);
    CInstance::AddToIdMap(i);
    model[id].push_back(i);
    live.push_back(i);
  };
  auto destroy = [&](size_t k) {
    CInstance* i = live[k];
    live.erase(live.begin() + ptrdiff_t(k));
    std::deque<CInstance*>& list = model[i->id];
    list.erase(std::find(list.begin(), list.end(), i));
    CInstance::RemoveFromIdMap(i);
    i->Free(false);
    freed.insert(i);
  };
  auto check = [&](int32_t id) {
    const auto it = model.find(id);
    CInstance* want = it == model.end() || it->second.empty() ? nullptr : it->second.front();
    CInstance* got = Instance_Find(id);
    ASSERT_EQ(got, want) << id;
    ASSERT_EQ(freed.count(got), 0u) << id;
  };
  for (int32_t id = 100001; id <= 100064; ++id) make(id);
  int32_t counter = 100000, top = 100064;
  uint32_t seed = 777;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 20000; ++step) {
    const uint32_t op = next(20);
    if (op == 0) counter = 100000 + int32_t(next(200));  // set back: ids in use are handed out again
    if (op < 10 || live.empty()) {
      make(++counter);
      top = std::max(top, counter);
      check(counter);
    } else {
      const size_t k = op < 15 ? live.size() - 1 : next(uint32_t(live.size()));
      const int32_t id = live[k]->id;
      destroy(k);
      check(id);
    }
    if (step % 500 == 0)
      for (int32_t id = 100000; id <= top + 1; ++id) check(id);
  }
  while (!live.empty()) destroy(next(uint32_t(live.size())));
  EXPECT_EQ(InstanceHash_Count(), 0);
  for (int32_t id = 100000; id <= top + 1; ++id) ASSERT_EQ(Instance_Find(id), nullptr) << id;
}

TEST_F(InstanceTest, ActivationQueueHoldsOnce) {
  CRoom room;
  Room_Current() = &room;
  CInstance* i = Make(100001, -1, 0, 0, &room);
  CInstance::Deactivate(i);
  CInstance::Deactivate(i);
  EXPECT_EQ(Instance_ActivationQueue().size(), 1u);
  EXPECT_TRUE(Instance_ListsDirty()[0]);
  CInstance::Activate(i);
  EXPECT_EQ(Instance_ActivationQueue().size(), 1u);
  Instance_ApplyDeferredChanges();
  EXPECT_TRUE(Instance_ActivationQueue().empty());
  EXPECT_FALSE(i->iflags & (kInstDeactivated | kInstInDeactivatedList));
  ASSERT_EQ(room.active.size(), 1u);

  CInstance::Deactivate(i);
  Instance_ApplyDeferredChanges();
  EXPECT_TRUE(i->iflags & kInstInDeactivatedList);
  EXPECT_EQ(room.deactivated.size(), 1u);
  EXPECT_TRUE(room.active.empty());
  CInstance::Activate(i);
  CInstance::Activate(i);
  EXPECT_EQ(Instance_ActivationQueue().size(), 1u);
  Instance_ApplyDeferredChanges();
  EXPECT_EQ(room.active.size(), 1u);
  Room_Current() = nullptr;
}

TEST_F(InstanceTest, CopyFromTakesIdFlagsVariablesAndPath) {
  CInstance* a = Make(100001, -1, 5, 6);
  CInstance* b = Make(100002);
  a->iflags |= kInstSolid | kInstOnLayer;
  a->SetAlarm(3, 9);
  a->AddReal("hp", 42);
  a->SetPathSpeed(3);
  b->CopyFrom(a, false);
  EXPECT_EQ(b->id, 100001);
  EXPECT_EQ(b->iflags, a->iflags);
  EXPECT_EQ(b->x, 5);
  EXPECT_EQ(b->Alarm(3), 9);
  ASSERT_NE(b->FindVarByName("hp"), nullptr);
  EXPECT_EQ(b->FindVarByName("hp")->val, 42);
  ASSERT_NE(b->path_timeline, nullptr);
  EXPECT_NE(b->path_timeline, a->path_timeline);
  EXPECT_EQ(b->path_timeline->pathSpeed, 3);
  b->id = 100002;  // the caller restores its own id
}

TEST_F(InstanceTest, PathRecordMadeOnFirstWrite) {
  CInstance* i = Make(100001);
  EXPECT_EQ(i->path_timeline, nullptr);
  i->SetPathSpeed(2);
  ASSERT_NE(i->path_timeline, nullptr);
  EXPECT_EQ(i->path_timeline->pathScale, 0);
  EXPECT_EQ(i->path_timeline->timelineSpeed, 1);
  EXPECT_EQ(i->path_timeline->pathIndex, -1);
  i->SetPathPosition(3);
  EXPECT_EQ(i->path_timeline->pathPosition, 1);
}

TEST_F(InstanceTest, ClearingTheIdMapDeletesEachInstanceOnce) {
  for (int deleteAll = 0; deleteAll < 2; ++deleteAll) {
    SCOPED_TRACE(deleteAll ? "delete all" : "clear");
    for (int i = 0; i < 1200; ++i) CInstance::AddToIdMap(CInstance::Create(200000 + i, -1, true, 0, 0));
    // One instance whose id changed without the map: registered under the old id only.
    CInstance* moved = Instance_Find(200007);
    moved->id = 200519;
    ASSERT_EQ(InstanceHash_Count(), 1200);
    if (deleteAll) InstanceHash_DeleteAll();
    else InstanceHash_Clear();
    EXPECT_EQ(InstanceHash_Count(), 0);
    for (int i = 0; i < 1200; ++i) ASSERT_EQ(Instance_Find(200000 + i), nullptr) << i;
  }
}

// Alarms, the room's creation codes, a soft destroy's frame and the first two variables are kept
// apart from the record (or inline in it) and made only when written; readers see the defaults
// until then, and a copy carries what was made.
TEST_F(InstanceTest, ColdStateIsMadeOnlyWhenWrittenAndCopied) {
  CInstance* a = Make(100001);
  EXPECT_FALSE(a->HasAlarms());
  EXPECT_EQ(a->cold_state, nullptr);
  EXPECT_EQ(a->CreationCode(), nullptr);
  EXPECT_EQ(a->DestroyFrame(), 0);
  a->SetAlarm(5, -1);  // off already: nothing stored
  a->SetCreationCodes(nullptr, nullptr);
  EXPECT_FALSE(a->HasAlarms());
  EXPECT_EQ(a->cold_state, nullptr);

  // Two variables live inline; their order is the one a map of them gives, before and after the
  // third variable makes the map.
  a->AddReal("cold_b", 2);
  a->AddReal("cold_a", 1);
  EXPECT_EQ(a->varMap, nullptr);
  EXPECT_EQ(a->OwnVarCount(), 2);
  std::vector<uint32_t> inlineOrder;
  a->ForEachVar([&](uint32_t id, RValue*) { inlineOrder.push_back(id); });
  RValue* kept = a->FindVarByName("cold_b");
  a->AddReal("cold_c", 3);
  ASSERT_NE(a->varMap, nullptr);
  EXPECT_EQ(a->FindVarByName("cold_b"), kept);  // cells never move
  EXPECT_EQ(kept->val, 2);
  std::vector<uint32_t> mapOrder;
  a->ForEachVar([&](uint32_t id, RValue*) {
    if (id != uint32_t(ScriptObject_FindSlot("cold_c"))) mapOrder.push_back(id);
  });
  EXPECT_EQ(mapOrder, inlineOrder);

  CInstance* b = Make(100002);
  b->SetAlarm(1, 4);
  b->SetDestroyFrame(12);
  ASSERT_TRUE(b->HasAlarms());
  EXPECT_EQ(b->Alarm(1), 4);
  EXPECT_EQ(b->Alarm(0), -1);
  EXPECT_EQ(b->DestroyFrame(), 12);
  // A copy from an instance without alarms turns the copy's off.
  b->CopyFrom(a, false);
  for (int k = 0; k < CInstance::kAlarmCount; ++k) EXPECT_EQ(b->Alarm(k), -1);
  EXPECT_EQ(b->FindVarByName("cold_c")->val, 3);
  a->SetAlarm(11, 7);
  CInstance* c = Make(100003);
  c->CopyFrom(a, false);
  EXPECT_EQ(c->Alarm(11), 7);
  EXPECT_FALSE(c->HasAlarms() && c->Alarms() == a->Alarms());
  b->id = 100002;
  c->id = 100003;
}

// Instances come from the instance pool, placed so that their hot line starts a cache line; slots
// freed in any order, across several blocks, are handed out again without two live instances
// sharing memory (each keeps what was written into it).
TEST_F(InstanceTest, PooledInstancesArePlacedOnTheirLineAndReusedWithoutOverlap) {
  std::vector<CInstance*> live;
  auto make = [&](int n) {
    for (int k = 0; k < n; ++k) {
      CInstance* i = CInstance::Create(0, -1, false, 0, 0);
      ASSERT_NE(i, nullptr);
      ASSERT_EQ((reinterpret_cast<uintptr_t>(i) + kInstanceHotLine) % 64, 0u);
      live.push_back(i);
    }
  };
  auto drop = [&](size_t k) {
    live[k]->Free(false);
    live.erase(live.begin() + std::ptrdiff_t(k));
  };
  auto stampAndCheck = [&] {
    for (size_t k = 0; k < live.size(); ++k) {
      live[k]->id = int32_t(k);
      live[k]->own_nodes[1].value = live[k];
    }
    std::vector<uintptr_t> at;
    for (size_t k = 0; k < live.size(); ++k) {
      ASSERT_EQ(live[k]->id, int32_t(k));
      ASSERT_EQ(live[k]->own_nodes[1].value, live[k]);
      at.push_back(reinterpret_cast<uintptr_t>(live[k]));
    }
    std::sort(at.begin(), at.end());
    for (size_t k = 1; k < at.size(); ++k) ASSERT_GE(at[k] - at[k - 1], sizeof(CInstance));
  };
  make(300);
  stampAndCheck();
  for (size_t k = live.size(); k-- > 0;)
    if (k % 3 == 0) drop(k);  // every third
  for (int n = 0; n < 70; ++n) drop(40);  // a run from the middle
  make(150);
  stampAndCheck();
  while (live.size() > 20) drop(live.size() / 2);  // most of the rest, emptying blocks
  make(400);
  stampAndCheck();
  while (!live.empty()) drop(live.size() - 1);
  make(5);
  stampAndCheck();
  while (!live.empty()) drop(0);
}
