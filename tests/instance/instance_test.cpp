#include "instance_fixture.h"

TEST_F(InstanceTest, StartValues) {
  CInstance* i = Make(100001, -1, 10, 20);
  EXPECT_EQ(i->xstart, 10);
  EXPECT_EQ(i->yprevious, 20);
  EXPECT_EQ(i->gravity_direction, 270);
  EXPECT_EQ(i->image_blend, 16777215u);
  for (int32_t a : i->alarm) EXPECT_EQ(a, -1);
  EXPECT_EQ(i->layer_id, -1);
  EXPECT_EQ(i->objectKind, OBJECT_KIND_INSTANCE);
  EXPECT_EQ(i->className, nullptr);
  EXPECT_TRUE(i->iflags & kInstDrawnBySequence);
  CInstance* j = Make(100002);
  ASSERT_NE(i->prototype, nullptr);
  EXPECT_EQ(i->prototype, j->prototype);
  EXPECT_STREQ(i->prototype->className, "[[Instance]]");
  EXPECT_TRUE(GC_KeepAlive().count(i->prototype));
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
  a->alarm[3] = 9;
  a->AddReal("hp", 42);
  a->SetPathSpeed(3);
  b->CopyFrom(a, false);
  EXPECT_EQ(b->id, 100001);
  EXPECT_EQ(b->iflags, a->iflags);
  EXPECT_EQ(b->x, 5);
  EXPECT_EQ(b->alarm[3], 9);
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
