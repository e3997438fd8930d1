// The collision pass: pair collection, put-back of solid instances, compatibility re-test, list
// upkeep and events that retire instances amid the pass.
#include <gtest/gtest.h>

#include "instance/path.h"
#include "instance/path_follow.h"
#include "lifecycle_fixture.h"

namespace {

// Defines three objects sharing a 10 by 10 box but leaves them unlinked. Each test first adds its
// events and flags, then calls Link, then creates instances.
class CollisionPassTest : public LifecycleTest {
 protected:
  int32_t box_ = -1;
  void SetUp() override {
    LifecycleTest::SetUp();
    box_ = AddSprite(10, 10);
    Object_Define(0, "a")->spriteIndex = box_;
    Object_Define(1, "b")->spriteIndex = box_;
    Object_Define(2, "wall")->spriteIndex = box_;
  }
  // Links the objects and builds the event lists from the events added so far. Whatever that
  // prints is captured and dropped to keep the test log short.
  void Link() {
    Object_LinkParentsAndEvents();
    testing::internal::CaptureStdout();
    EventObjectLists_Build(0);
    testing::internal::GetCapturedStdout();
  }
  CInstance* New(int32_t object, float x, float y) { return Instance_CreateAtDepth(object, 0, nullptr, nullptr, x, y); }
  // Keeps the collision entries of the run log. A code is event type times 1000 plus the other
  // object, so 4001 is a collision with object 1.
  std::vector<std::pair<int32_t, int32_t>> Collisions() {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (auto& r : ran_)
      if (r.second / 1000 == EventType_Collision) out.push_back(r);
    return out;
  }
};

TEST_F(CollisionPassTest, OnePairTwoEventsSelfFirstThenQuiet) {
  Recorded(0, EventType_Collision, 1);
  Recorded(1, EventType_Collision, 0);
  Link();
  CInstance* b = New(1, 5, 5);
  CInstance* a = New(0, 0, 0);  // newest at the list head: searched first
  Collision_ProcessEvents();
  // The overlap counts as one pair although both objects have an event for it; a second pair would
  // run each event twice.
  EXPECT_EQ(CollisionPairs_Count(), 1);
  EXPECT_TRUE((Collisions() == std::vector<std::pair<int32_t, int32_t>>{{a->id, 4001}, {b->id, 4000}}));
  // The other instance of a confirmed pair is searched again next pass: the lasting overlap
  // comes up once more, then nothing is listed.
  ran_.clear();
  Collision_ProcessEvents();
  EXPECT_EQ(Collisions().size(), 2u);
  EXPECT_EQ(CollisionEventList_Count(), 1);
}

TEST_F(CollisionPassTest, SolidIsPutBackBeforeTheEvents) {
  Object_Find(2)->flags |= kObjSolid;
  // Starts at a value no put-back gives, so an event that never ran would show.
  float seenX = -1;
  Object_Find(0)->AddEvent(EventType_Collision, 2, Code([&](CInstance* self, CInstance*) { seenX = self->x; }));
  Link();
  New(2, 20, 0);
  CInstance* a = New(0, 0, 0);
  a->xprevious = 0;
  // The box now covers 15 to 25 and overlaps the wall that starts at 20. The put-back returns a to
  // xprevious, so the event already sees 0.
  a->SetPosition(15, 0);
  Collision_ProcessEvents();
  EXPECT_EQ(seenX, 0.0f);
  EXPECT_EQ(a->x, 0.0f);
}

TEST_F(CollisionPassTest, CompatibilityMovesOnAndPutsBackOnlyWhenStillColliding) {
  Collision_Settings().compatibility = true;
  Object_Find(2)->flags |= kObjSolid;
  // An event without code is enough to make the pass handle this pair.
  Object_Find(0)->AddEvent(EventType_Collision, 2, nullptr);
  Link();
  New(2, 20, 0);
  // Moving away after the put-back: stays at previous + speed.
  CInstance* away = New(0, 0, 0);
  // After the put-back to 0 the speed is applied once: 0 - 5 = -5 is clear of the wall, so the
  // instance stays there.
  away->hspeed = -5;
  away->SetPosition(15, 0);
  // Still moving into the wall: put back again.
  CInstance* into = New(0, 0, 30);
  // The put-back uses the previous position, so this keeps the instance in its own row, apart from
  // the first case.
  into->yprevious = 30;
  // 0 + 25 = 25 still overlaps the wall at 20, so the second test sends it back to 0.
  into->hspeed = 25;
  into->SetPosition(15, 30);
  New(2, 20, 30);
  Collision_ProcessEvents();
  EXPECT_EQ(away->x, -5.0f);
  EXPECT_EQ(into->x, 0.0f);
}

TEST_F(CollisionPassTest, RetiredInstancesFireNothingAndLeaveTheList) {
  Recorded(1, EventType_Collision, 0);
  // Declared before the event code, which captures them by reference, and filled in once the
  // objects are linked.
  CInstance* b1 = nullptr;
  CInstance* b2 = nullptr;
  CInstance* retired = nullptr;
  // The first event deactivates the other b, whose pair is already collected.
  Object_Find(0)->AddEvent(EventType_Collision, 1, Code([&](CInstance* self, CInstance* other) {
                             ran_.push_back({self->id, 4001});
                             // The null check makes this happen once. The b that is not in the
                             // current event is retired, so the test does not depend on which pair
                             // comes first.
                             if (!retired) CInstance::Deactivate(retired = (other == b1 ? b2 : b1));
                           }));
  Link();
  b1 = New(1, 5, 0);
  b2 = New(1, 5, 0);
  New(0, 0, 0);
  CInstance* marked = New(0, 100, 100);
  Command_Destroy(marked);
  Collision_ProcessEvents();
  // Both pairs are collected before any event runs, so the count still includes the one that never
  // fires.
  EXPECT_EQ(CollisionPairs_Count(), 2);
  ASSERT_NE(retired, nullptr);
  EXPECT_EQ(Collisions().size(), 2u);  // one pair fired, on both sides
  for (auto& r : Collisions()) EXPECT_NE(r.first, retired->id);
  EXPECT_FALSE(CollisionEventList_Contains(marked));
  EXPECT_FALSE(CollisionEventList_Contains(retired));
}

TEST_F(CollisionPassTest, DestroyAndCreateAmidThePassAreSafe) {
  Object_Find(0)->AddEvent(EventType_Collision, 1, Code([&](CInstance* self, CInstance* other) {
                             Command_Destroy(other);
                             Instance_CreateAtDepth(1, 0, nullptr, nullptr, self->x, self->y);
                           }));
  Link();
  // All twenty lie at x 0 to 2 and overlap the a at the origin, so the first pass has many pairs
  // while its events destroy and create instances.
  for (int k = 0; k < 20; ++k) New(1, float(k % 3), 0);
  New(0, 0, 0);
  Collision_ProcessEvents();
  // The second pass meets the instances made during the first.
  Collision_ProcessEvents();
  // The scene began with 20 + 1 = 21 instances; more than that shows the events did create some.
  EXPECT_GT(room_.active.size(), 21u);
}

TEST_F(CollisionPassTest, MultiFramePreciseShapeStaysListed) {
  // With two precise frames the shape can differ from frame to frame without a move, so the
  // instance must be tested again each pass.
  const int32_t anim = AddSprite(10, 10, 0, 0, kMaskPrecise, 2);
  SetMask(anim, std::vector<const char*>(10, "##########"));
  Object_Find(0)->spriteIndex = anim;
  Object_Find(0)->AddEvent(EventType_Collision, 1, nullptr);
  Link();
  CInstance* a = New(0, 0, 0);
  // No b exists, so it is not a pair that keeps a listed.
  Collision_ProcessEvents();
  EXPECT_TRUE(CollisionEventList_Contains(a));
  Collision_ProcessEvents();
  EXPECT_TRUE(CollisionEventList_Contains(a));
}

TEST_F(CollisionPassTest, ClearAndRebuild) {
  Object_Find(0)->AddEvent(EventType_Collision, 1, nullptr);
  // Set by hand so that the rebuild has a flag to clear.
  Object_Find(1)->flags |= kObjCollisionQueried;
  Link();
  CInstance* a = New(0, 0, 0);
  CInstance* b = New(1, 5, 5);
  CollisionTree_Clear();
  EXPECT_EQ(CollisionEventList_Count(), 0);
  EXPECT_EQ(CollisionTrees_Get(0)->Search({-100, -100, 100, 100}, nullptr, nullptr), 0);
  CollisionTree_Rebuild(true);
  EXPECT_FALSE(Object_Find(1)->flags & kObjCollisionQueried);
  EXPECT_TRUE(a->iflags & kInstInCollisionTree);
  EXPECT_TRUE(CollisionEventList_Contains(a));
  EXPECT_TRUE(b->iflags & kInstInCollisionTree);  // target of a's event
  Collision_ProcessEvents();
  // The rebuild alone makes the overlap findable; neither instance has moved.
  EXPECT_EQ(CollisionPairs_Count(), 1);
}

// ---- path following

class PathFollowTest : public LifecycleTest {
 protected:
  int32_t path_ = -1;
  CInstance* inst_ = nullptr;
  void SetUp() override {
    LifecycleTest::SetUp();
    Object_Define(0, "walker");
    Object_LinkParentsAndEvents();
    path_ = Path_Add();
    CPath* p = Path_Get(path_);
    p->SetKind(0);
    p->SetClosed(false);
    // The path is 100 long with point speed 100, so a path speed of 10 moves 10 units, or 0.1 of
    // the path, per step.
    p->AddPoint(0, 0, 100);
    p->AddPoint(100, 0, 100);
    inst_ = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
  }
  void TearDown() override {
    // Paths go before the base fixture is taken down.
    Path_FreeAll();
    LifecycleTest::TearDown();
  }
  // Advances the given number of steps and returns how many of them reported the path's end. Some
  // tests call it just to move on.
  int32_t Ends(int32_t steps) {
    int32_t n = 0;
    for (int32_t s = 0; s < steps; ++s) n += Instance_UpdatePath(inst_) ? 1 : 0;
    return n;
  }
};

TEST_F(PathFollowTest, StopEndsOnTheLastPointOnce) {
  Instance_StartPath(inst_, path_, false, PathEnd_Stop, 30, 1, 0);
  // Positions run 0.3, 0.6, 0.9 and then past 1, so the fourth step reports the end and the six
  // after it report nothing.
  EXPECT_EQ(Ends(10), 1);
  EXPECT_EQ(inst_->path_timeline->pathPosition, 1.0f);
  EXPECT_EQ(inst_->path_timeline->pathIndex, -1);
  EXPECT_EQ(inst_->x, 100.0f);
}

// An edit while an instance follows the path: its next step reads the path as edited.
TEST_F(PathFollowTest, EditWhileFollowingMovesOnTheEditedPath) {
  Instance_StartPath(inst_, path_, false, PathEnd_Stop, 10, 1, 0);
  EXPECT_FALSE(Instance_UpdatePath(inst_));
  Path_Get(path_)->ChangePoint(1, 0, 100, 100);  // now straight down
  // Position goes from 0.1 to 0.2. The edited path is also 100 long, so 0.2 of it is y = 20.
  EXPECT_FALSE(Instance_UpdatePath(inst_));
  EXPECT_EQ(inst_->x, 0.0f);
  EXPECT_FLOAT_EQ(inst_->y, 20.0f);
}

TEST_F(PathFollowTest, RestartWrapsToTheFirstPoint) {
  Instance_StartPath(inst_, path_, false, PathEnd_Restart, 4, 1, 0);
  inst_->SetPathPosition(0.98f);
  // 0.98 + 0.04 passes the end. The excess is dropped: the position becomes exactly 0, not 0.02.
  EXPECT_TRUE(Instance_UpdatePath(inst_));
  EXPECT_EQ(inst_->path_timeline->pathPosition, 0.0f);
  EXPECT_EQ(inst_->x, 0.0f);
  EXPECT_EQ(Ends(5), 0);
}

TEST_F(PathFollowTest, ReverseRunsBack) {
  Instance_StartPath(inst_, path_, false, PathEnd_Reverse, 50, 1, 0);
  // Two steps of 50 reach the end, where the sign of the speed flips; the third then goes back to
  // 50.
  Ends(2);
  EXPECT_LT(inst_->path_timeline->pathSpeed, 0);
  EXPECT_EQ(inst_->x, 100.0f);
  Ends(1);
  EXPECT_EQ(inst_->x, 50.0f);
}

TEST_F(PathFollowTest, ContinueShiftsTheOriginByTheRotatedScaledOffset) {
  inst_->SetPosition(200, 100);
  Instance_StartPath(inst_, path_, true, PathEnd_Continue, 100, 2, 90);
  // Scale 2: one step covers half the path; rotated 90 degrees the path runs up the screen.
  Ends(1);
  EXPECT_NEAR(inst_->x, 200.0f, 1e-3);
  EXPECT_NEAR(inst_->y, 0.0f, 1e-3);
  // The second step completes the path. Its full offset, 200 up the screen, moves the start from y
  // = 100 to -100.
  Ends(1);
  EXPECT_NEAR(inst_->path_timeline->pathStartX, 200.0f, 1e-3);
  EXPECT_NEAR(inst_->path_timeline->pathStartY, -100.0f, 1e-3);
}

TEST_F(PathFollowTest, PositionSettersClamp) {
  // No path has been started here, yet path_timeline must exist once the setter returns.
  inst_->SetPathPosition(1.7f);
  EXPECT_EQ(inst_->path_timeline->pathPosition, 1.0f);
  inst_->SetPathPosition(-0.2f);
  EXPECT_EQ(inst_->path_timeline->pathPosition, 0.0f);
}

}  // namespace
