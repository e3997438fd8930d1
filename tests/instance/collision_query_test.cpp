// The collision query engine: lazy tree filling and mode choice, target matching, shape and place
// queries, list output, bounce and snap.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ds/ds.h"
#include "instance/collision_query.h"
#include "lifecycle_fixture.h"
#include "value/gc.h"

namespace {

using S = CollisionShape;

// Collects hits in the order the query delivers them, which the walk order tests rely on. The
// pointers are borrowed.
class VectorOutput : public CollisionOutputList {
 public:
  std::vector<CInstance*> hits;
  void Append(CInstance* inst) override { hits.push_back(inst); }
};

// Object 1 descends from object 0, so a query for 0 must find both. The wall is solid and the
// mover unrelated. Objects are linked before any test creates an instance.
class CollisionQueryTest : public LifecycleTest {
 protected:
  int32_t box_ = -1;
  void SetUp() override {
    LifecycleTest::SetUp();
    box_ = AddSprite(10, 10);
    Object_Define(0, "parent")->spriteIndex = box_;
    Object_Define(1, "child", 0)->spriteIndex = box_;
    Object_Define(2, "wall")->spriteIndex = box_;
    Object_Define(3, "mover")->spriteIndex = box_;
    Object_Find(2)->flags |= kObjSolid;
    Object_LinkParentsAndEvents();
  }
  CInstance* New(int32_t object, float x, float y) { return Instance_CreateAtDepth(object, 0, nullptr, nullptr, x, y); }
};

TEST_F(CollisionQueryTest, FirstQueryEntersTheObjectAndItsDescendantsOnce) {
  CInstance* p = New(0, 0, 0);
  CInstance* c = New(1, 100, 0);
  CInstance* m = New(3, 0, 0);
  EXPECT_FALSE(p->iflags & kInstInCollisionTree);
  CObjectDef* def = nullptr;
  // The result picks the search mode: 1 searches the trees, 2 walks the instances, -1 means
  // nothing can match.
  EXPECT_EQ(CollisionQuery_PrepareTrees(0, &def), 1);
  EXPECT_EQ(def, Object_Find(0));
  EXPECT_TRUE(Object_Find(0)->flags & kObjCollisionQueried);
  EXPECT_TRUE(Object_Find(1)->flags & kObjCollisionQueried);
  // Both flag words are combined, so this holds just when p and c are both in a tree.
  EXPECT_TRUE(p->iflags & c->iflags & kInstInCollisionTree);
  EXPECT_FALSE(m->iflags & kInstInCollisionTree);
  const int32_t entries = CollisionTrees_Get(0)->Search({-1000, -1000, 1000, 1000}, nullptr, nullptr);
  EXPECT_EQ(entries, 2);  // parent and child: the mover's object was not named
  // A second preparation must not enter the instances again, or each would be hit twice.
  EXPECT_EQ(CollisionQuery_PrepareTrees(0, nullptr), 1);
  EXPECT_EQ(CollisionTrees_Get(0)->Search({-1000, -1000, 1000, 1000}, nullptr, nullptr), entries);

  // Ids are walked, unknown or empty objects match nothing.
  EXPECT_EQ(CollisionQuery_PrepareTrees(p->id, nullptr), 2);
  EXPECT_EQ(CollisionQuery_PrepareTrees(42, nullptr), -1);
  Object_Define(4, "empty");
  // A known object without instances is treated like an unknown one.
  EXPECT_EQ(CollisionQuery_PrepareTrees(4, nullptr), -1);
}

TEST_F(CollisionQueryTest, AllTargetPutsEveryObjectInTheTrees) {
  New(3, 0, 0);
  EXPECT_EQ(CollisionQuery_PrepareTrees(-3, nullptr), 1);
  EXPECT_TRUE(Collision_Settings().treeHoldsAll);
  EXPECT_TRUE(Object_Find(3)->flags & kObjCollisionQueried);
  EXPECT_EQ(CollisionTrees_Get(0)->Search({-1000, -1000, 1000, 1000}, nullptr, nullptr), 1);
  // A new instance of any object now keeps its own tree entry.
  CInstance* later = New(0, 50, 50);
  // No query names this instance's object here; computing the box is what enters it, because the
  // trees now hold everything.
  later->ComputeBoundingBox(true);
  EXPECT_TRUE(later->iflags & kInstInCollisionTree);
  EXPECT_EQ(CollisionQuery_PrepareTrees(0, nullptr), 1);
}

TEST_F(CollisionQueryTest, SmallObjectInADeepTreeIsWalked) {
  // The walls only serve to make the tree deep. A single mover is then cheaper to walk than to
  // enter, so its object is left out of the trees.
  for (int k = 0; k < 60; ++k) New(2, float(k * 20), 0);  // solid: always in tree 0
  // Stops the test here if the tree is too shallow, since the mode checked below depends on it.
  ASSERT_GE(CollisionTrees_Get(0)->Root()->level, 2);
  New(3, 0, 0);
  EXPECT_EQ(CollisionQuery_PrepareTrees(3, nullptr), 2);
  EXPECT_FALSE(Object_Find(3)->flags & kObjCollisionQueried);
}

TEST_F(CollisionQueryTest, ShapeQueriesMatchTargetsAndFillLists) {
  CInstance* p = New(0, 0, 0);
  CInstance* c = New(1, 5, 5);
  CInstance* w = New(2, 40, 0);
  // Rectangle (tree), point, ellipse and line (walks) against object 0 with its child.
  EXPECT_EQ(CollisionQuery_Run({.shape = S::Rectangle, .target = 2, .treeIndex = 0, .x2 = 20, .y2 = 20}), nullptr);
  // The corners are given in reverse, from (20, 20) to (0, 0), and must still cover both
  // instances. With a list the hits go there and the return value stays null.
  VectorOutput out;
  EXPECT_EQ(CollisionQuery_Run({.shape = S::Rectangle, .target = 0, .treeIndex = 0, .list = &out, .x1 = 20, .y1 = 20}), nullptr);
  EXPECT_EQ(out.hits.size(), 2u);
  // The same through a ds_list: one pointer cell per hit.
  const int32_t listId = DsList_Create();
  DsListCollisionOutput ds(DS_ListPool().Get(listId));
  CollisionQuery_Run({.shape = S::Rectangle, .target = 0, .treeIndex = 0, .list = &ds, .x2 = 20, .y2 = 20});
  CDS_List* l = DS_ListPool().Get(listId);
  ASSERT_EQ(l->m_count, 2);
  EXPECT_EQ(l->m_cells[0].kind, uint32_t(VALUE_PTR));
  EXPECT_TRUE(l->m_cells[0].ptr == p || l->m_cells[0].ptr == c);
  // The list was made for this test alone, so it is destroyed here.
  DsList_DestroyById(listId);
  // With p excluded, the area up to (3, 3) does not reach the child, whose box starts at 5.
  EXPECT_EQ(CollisionQuery_Run({.shape = S::Rectangle, .target = 0, .notMe = p, .treeIndex = 0, .x2 = 3, .y2 = 3}), nullptr);  // notme
  EXPECT_EQ(CollisionQuery_Run({.shape = S::Point, .target = -3, .precise = true, .x1 = 45, .y1 = 5}), w);
  // (12, 12) lies in the child's box from 5 to 15 and outside the parent's, and the id target
  // leaves other instances out.
  EXPECT_EQ(CollisionQuery_Run({.shape = S::Point, .target = c->id, .precise = true, .x1 = 12, .y1 = 12}), c);
  EXPECT_EQ(CollisionQuery_Run({.shape = S::Point, .target = c->id, .precise = true, .notMe = c, .x1 = 12, .y1 = 12}), nullptr);
  EXPECT_EQ(CollisionQuery_Run({.shape = S::Ellipse, .target = 2, .x1 = 30, .x2 = 50, .y2 = 10}), w);
  // A vertical line at x = 45 from above the wall to below it, so neither end point lies inside
  // the box.
  EXPECT_EQ(CollisionQuery_Run({.shape = S::Line, .target = -3, .treeIndex = 0, .x1 = 45, .y1 = -10, .x2 = 45, .y2 = 30}), w);
  // -1 searches every tree.
  EXPECT_EQ(CollisionQuery_Run({.shape = S::Line, .target = -3, .x1 = 45, .y1 = -10, .x2 = 45, .y2 = 30}), w);
  EXPECT_EQ(CollisionQuery_Run({.shape = S::Point, .target = -3, .precise = true, .treeIndex = 1, .x1 = 45, .y1 = 5}), nullptr);  // wrong tree index
  EXPECT_EQ(CollisionQuery_Run({.shape = S::Point, .target = -3, .precise = true, .treeIndex = 0, .x1 = 45, .y1 = 5}), w);
  // Deactivated instances match nothing; odd negative targets print and match nothing.
  CInstance::Deactivate(w);
  EXPECT_EQ(CollisionQuery_Run({.shape = S::Point, .target = -3, .precise = true, .x1 = 45, .y1 = 5}), nullptr);
  // Both streams are captured, so the check does not depend on which one the message goes to.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(CollisionQuery_Run({.shape = S::Rectangle, .target = -7, .treeIndex = 0, .x2 = 100, .y2 = 100}), nullptr);
  const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("not sure if this should happen"), std::string::npos);
  // Resolving gives one instance: -3 names none, -2 gives the last argument, and an object index
  // gives an instance of that object.
  EXPECT_EQ(Instance_ResolveIdOrObject(-3, p, c), nullptr);
  EXPECT_EQ(Instance_ResolveIdOrObject(-2, p, c), c);
  EXPECT_EQ(Instance_ResolveIdOrObject(0, nullptr, nullptr), p);
}

TEST_F(CollisionQueryTest, PlaceTestsPutTheInstanceBackExactly) {
  CInstance* m = New(3, 0, 0);
  CInstance* w = New(2, 25, 0);
  New(0, 3, 3);  // non-solid overlap
  // The scale is written straight to the field, which marks nothing, so the dirty flag is raised
  // by hand. The box then spans 0 to 15.
  m->image_xscale = 1.5f;
  m->iflags |= kInstBBoxDirty;
  m->UpdateBoundingBox();
  const float box[4] = {m->bbox_left, m->bbox_top, m->bbox_right, m->bbox_bottom};
  // Only solid instances block this test, so the overlapping parent is ignored; the empty test
  // counts it.
  EXPECT_TRUE(Instance_PlaceFree(m, m->x, m->y));
  EXPECT_FALSE(Instance_PlaceEmpty(m, m->x, m->y));
  // At x = 20 the box spans 20 to 35 and overlaps the wall that starts at 25.
  EXPECT_FALSE(Instance_PlaceFree(m, 20, 0));
  EXPECT_EQ(Instance_Place(m, 2, nullptr, 20, 0), w);
  EXPECT_TRUE(Instance_PlaceMeeting(m, w->id, 20, 0));  // walked: an id target
  EXPECT_FALSE(Instance_PlaceMeeting(m, 2, 100, 100));
  EXPECT_EQ(m->x, 0.0f);
  EXPECT_EQ(m->y, 0.0f);
  const float after[4] = {m->bbox_left, m->bbox_top, m->bbox_right, m->bbox_bottom};
  // Compared for exact equality: a place test that restored the box with a rounding error would
  // slowly shift an instance that is tested often.
  EXPECT_EQ(std::vector<float>(box, box + 4), std::vector<float>(after, after + 4));
  EXPECT_FALSE(m->iflags & kInstBBoxDirty);
}

TEST_F(CollisionQueryTest, StructSelfTouchesNothing) {
  CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  // The test holds just a raw pointer, so the struct is kept alive by hand until the end.
  GC_AddKeepAlive(s);
  // Each of the four calls reports one error and returns the answer for nothing found: null here,
  // free for the place test.
  EXPECT_EQ(Instance_Place(s, -3, nullptr, 0, 0), nullptr);
  EXPECT_TRUE(Instance_PlaceFree(s, 0, 0));
  Instance_Bounce(s, false, true);
  Instance_Snap(s, 16, 16);
  ASSERT_EQ(errors.size(), 4u);
  for (const std::string& e : errors) EXPECT_EQ(e, "current self is not an instance");
  GC_RemoveKeepAlive(s);
}

TEST_F(CollisionQueryTest, PlainBounceOffARightWallReversesHspeedOnly) {
  New(2, 20, -50);  // a tall wall to the right: 20..29 x -50..-41, then more below
  for (int k = 0; k < 10; ++k) New(2, 20, float(-40 + k * 10));
  CInstance* m = New(3, 5, 0);
  // The step of 10 takes the box to 15..25 and into the wall at 20, while the vertical step of 2
  // alone meets nothing. So only hspeed turns round.
  m->hspeed = 10;
  m->vspeed = 2;
  // The components were written directly, so direction and speed have to be derived before the
  // bounce.
  m->ComputeDirectionAndSpeed();
  Instance_Bounce(m, false, false);
  EXPECT_EQ(m->hspeed, -10.0f);
  EXPECT_EQ(m->vspeed, 2.0f);

  // Advanced: moving straight right into the wall turns back left.
  CInstance* n = New(3, 5, 20);
  n->direction = 0;
  n->speed = 10;
  // The other way round: direction and speed were written, so the components are derived from
  // them.
  n->ComputeHVSpeed();
  Instance_Bounce(n, true, false);
  EXPECT_NEAR(n->direction, 180.0f, 0.001f);
  EXPECT_LT(n->hspeed, 0.0f);
}

TEST_F(CollisionQueryTest, SnapAndCount) {
  CInstance* m = New(3, 13, 25);
  // 13 / 10 rounds to 1, giving 10. A grid size of 0 leaves that axis alone.
  Instance_Snap(m, 10, 0);
  EXPECT_EQ(m->x, 10.0f);
  EXPECT_EQ(m->y, 25.0f);
  Instance_Snap(m, 0, 50);  // 0.5 rounds to even: 0
  EXPECT_EQ(m->y, 0.0f);

  New(0, 0, 0);
  CInstance* c = New(1, 0, 0);
  // An object's count includes its descendants.
  EXPECT_EQ(Instance_Count(0), 2);
  EXPECT_EQ(Instance_Count(-3), 3);
  EXPECT_EQ(Instance_Count(c->id), 1);
  // The list move is still pending, but the count must already follow the new object.
  Instance_ChangeObject(m, 1, false);  // queued change into a descendant of 0
  EXPECT_EQ(Instance_Count(0), 3);
  Command_Destroy(c);
  // The destroyed child stops counting at once, which leaves the parent and the changed mover.
  EXPECT_EQ(Instance_Count(0), 2);
  EXPECT_EQ(Instance_Count(c->id), 0);
}

// The count is kept between calls: every way an instance joins, leaves or stops counting shows in
// the next answer, including a flag word written whole.
TEST_F(CollisionQueryTest, CountFollowsEachChangeBetweenCalls) {
  CInstance* a = New(0, 0, 0);
  CInstance* b = New(1, 0, 0);
  CInstance* c = New(1, 0, 0);
  EXPECT_EQ(Instance_Count(0), 3);
  // The repeated call checks that asking does not alter the kept number.
  EXPECT_EQ(Instance_Count(0), 3);
  CInstance::SetDeactivated(b, true);
  EXPECT_EQ(Instance_Count(0), 2);
  EXPECT_EQ(Instance_Count(1), 1);
  CInstance::SetDeactivated(b, false);
  EXPECT_EQ(Instance_Count(1), 2);
  const uint32_t before = c->iflags;
  // A whole-word write changes the count just as a single-bit change would, so assigning iflags
  // has to update the list's counter.
  c->iflags = before | kInstTimedDestroy;
  EXPECT_EQ(Instance_Count(0), 2);
  c->iflags = before;
  EXPECT_EQ(Instance_Count(0), 3);
  // Leaves and rejoins the object's lists directly, so both operations must adjust the counters,
  // ancestors included.
  a->object->RemoveInstance(a);
  EXPECT_EQ(Instance_Count(0), 2);
  a->object->AddInstance(a);
  EXPECT_EQ(Instance_Count(0), 3);
  Command_Destroy(b);
  EXPECT_EQ(Instance_Count(0), 2);
  EXPECT_EQ(Instance_Count(1), 1);
  CInstance* d = New(1, 0, 0);
  EXPECT_EQ(Instance_Count(1), 2);
  d->CopyFrom(b, true);  // joins b's object with b's flags (deleted)
  // Gives the copy an id of its own, apart from b's.
  d->id = b->id + 1000;
  // Only c is left: b is deleted, and d carries b's flags.
  EXPECT_EQ(Instance_Count(1), 1);
}

// The kept counts against a walk of every list, after each of a long run of random changes of
// every kind: creation, destruction, deactivation and its move between lists, object changes and
// their move, soft destroys, flag words written whole, copies, and a three-deep parent chain
// (nodes on the heap).
TEST_F(CollisionQueryTest, KeptCountsMatchAWalkOverEveryKindOfChange) {
  // Makes the chain 0, 1, 4, so one instance of 4 stands in the recursive lists of three objects.
  // The objects are linked again because the parents changed.
  Object_Define(4, "grandchild", 1)->spriteIndex = box_;
  Object_LinkParentsAndEvents();
  // Recounts a list from its nodes without using the kept number. An instance with any of the
  // count bits set is left out of the result but still has its node, so the nodes are checked
  // against the list's total.
  auto walked = [](const InstanceList& l) {
    int32_t n = 0, nodes = 0;
    for (const InstanceNode* node = l.head; node; node = node->next, ++nodes)
      if (!(node->value->iflags & kInstCountBits)) ++n;
    EXPECT_EQ(nodes, l.count);
    return n;
  };
  // Compares each object's own list and its recursive list with a fresh count. A failed ASSERT
  // leaves just this lambda, so the main loop goes on.
  auto check = [&](int step) {
    for (int32_t o = 0; o <= 4; ++o) {
      const CObjectDef* d = Object_Find(o);
      ASSERT_EQ(d->instancesRecursive.counted, walked(d->instancesRecursive)) << "object " << o << " step " << step;
      ASSERT_EQ(d->instances.counted, walked(d->instances)) << "object " << o << " step " << step;
    }
  };
  // The runner's deferred pass, as far as the object lists go.
  auto apply = [&] {
    // Reactivated instances rejoin their object. The bit is cleared first, so they no longer read
    // as parked when the object changes are handled below.
    for (CInstance* i : room_.deactivated)
      if (!(i->iflags & kInstDeactivated) && (i->iflags & kInstInDeactivatedList)) {
        i->iflags &= ~uint32_t(kInstInDeactivatedList);
        if (i->object) i->object->AddInstance(i);
      }
    for (CInstance* i : room_.active)
      if ((i->iflags & kInstDeactivated) && !(i->iflags & kInstInDeactivatedList)) {
        // Uses the object whose list holds the instance, because a pending change may already have
        // given it a different one.
        if (i->listed_object) i->listed_object->RemoveInstance(i);
        i->iflags |= kInstInDeactivatedList;
      }
    for (ObjectChange& c : Object_ChangeQueue()) {
      CInstance* i = c.instance;
      // The old list is left before the new one is joined. A deactivated instance joins none here;
      // the first loop adds it once it is active again.
      if (i->listed_object && i->listed_object != i->object) i->listed_object->RemoveInstance(i);
      if (i->object && !i->listed_object && !(i->iflags & kInstInDeactivatedList)) i->object->AddInstance(i);
      i->iflags &= ~0x40000u;
    }
    // Emptied so that the call below finds no object change to apply a second time.
    Object_ChangeQueue().clear();
    Instance_ApplyDeferredChanges();
  };
  // A fixed seed makes a failure repeat at the same step.
  std::mt19937 rng(118);
  // Nothing is erased from this list, so later steps also pick instances that were already
  // destroyed.
  std::vector<CInstance*> live;
  for (int step = 0; step < 3000; ++step) {
    const int kind = int(rng() % 9);
    CInstance* pick = live.empty() ? nullptr : live[rng() % live.size()];
    // Without an instance to pick, any kind of step becomes a creation.
    if (kind == 0 || !pick) {
      live.push_back(New(int32_t(rng() % 5), 0, 0));
    } else if (kind == 1) {
      Command_Destroy(pick);
    } else if (kind == 2) {
      CInstance::SetDeactivated(pick, !(pick->iflags & kInstDeactivated));
    } else if (kind == 3) {
      Instance_ChangeObject(pick, int32_t(rng() % 5), false);
    } else if (kind == 4) {
      // Read, flipped and written back as a whole word, which is the assignment path of the flag
      // word.
      pick->iflags = pick->iflags ^ kInstTimedDestroy;
    } else if (kind == 5) {
      apply();
    } else if (kind == 6 && pick->listed_object) {
      pick->listed_object->RemoveInstance(pick);
      // Checked between the two halves, so an error in removal cannot be cancelled out by the
      // matching one in adding.
      check(step);
      // Rejoins the current object, which can differ from the list it just left when a change is
      // pending.
      pick->object->AddInstance(pick);
    } else if (kind == 7) {
      CInstance* d = New(int32_t(rng() % 5), 0, 0);
      d->CopyFrom(pick, rng() % 2 == 0);
      // Each step has its own number, so copies do not share an id.
      d->id = 1000000 + step;
      live.push_back(d);
    } else if (kind == 8) {
      // The bit ends up clear even if an earlier step had set it, so the instance may start
      // counting again here.
      pick->iflags |= kInstTimedDestroy;
      pick->iflags &= ~uint32_t(kInstTimedDestroy);
    }
    check(step);
  }
  // A last pass settles what is still queued; step -1 marks this check in a failure message.
  apply();
  check(-1);
}

TEST_F(CollisionQueryTest, NearestFurthestAndIds) {
  CInstance* a = New(0, 10, 0);
  CInstance* b = New(1, -10, 0);  // as near as a: the first visited wins
  CInstance* far = New(0, 100, 0);
  EXPECT_EQ(Instance_Nearest(0, 0, 0), a);
  EXPECT_EQ(Instance_Furthest(0, 0, 0), far);
  EXPECT_EQ(Instance_Nearest(1, 0, 0), b);
  // An id target is not accepted here: null comes back although the instance exists.
  EXPECT_EQ(Instance_Nearest(a->id, 0, 0), nullptr);
  EXPECT_EQ(Instance_Nearest(42, 0, 0), nullptr);
  Command_Destroy(a);
  // With a gone, b at distance 10 beats the one at 100.
  EXPECT_EQ(Instance_Nearest(-3, 0, 0), b);
}

TEST_F(CollisionQueryTest, MoveContactOutsideWrapAndAim) {
  New(2, 40, 0);  // wall at 40..49
  CInstance* m = New(3, 0, 0);
  // Direction 0 is to the right. The move stops at the last place without contact, and -1 sets no
  // limit of the caller's own.
  Instance_MoveContact(m, 0, -1, false);
  EXPECT_EQ(m->x, 30.0f);  // box 30..39 touches nothing yet
  CInstance* free = New(3, 0, 100);
  Instance_MoveContact(free, 0, -1, false);
  EXPECT_EQ(free->x, 1000.0f);  // no limit given: 1000 steps
  Instance_MoveOutside(free, 90, 5, false);  // already free: stays
  EXPECT_EQ(free->y, 100.0f);
  CInstance* inside = New(3, 42, 0);
  // Direction 270 is down. The instance starts inside the wall, whose box is 10 high, so it comes
  // free at y = 10.
  Instance_MoveOutside(inside, 270, 0, false);
  EXPECT_EQ(inside->y, 10.0f);

  CInstance* w = New(3, -1, 0);
  w->hspeed = -1;
  Instance_WrapBySprite(w, true, false);
  // Moving left from -1, x gains the room width of 640 and the sprite width of 10.
  EXPECT_EQ(w->x, 640.0f - 1 + 10);
  Instance_AimAt(w, w->x + 3, w->y + 4, 10);
  // The offset (3, 4) has length 5, so a speed of 10 doubles it to (6, 8).
  EXPECT_NEAR(w->hspeed, 6.0f, 1e-4);
  EXPECT_NEAR(w->vspeed, 8.0f, 1e-4);
}

}  // namespace

// The point, ellipse and point-by-tree queries search the trees and sort the hits into the walk's
// order; rectangles, lines and place tests keep the tree's order. Over random scenes that change
// between rounds (new instances, moves, a reordered active list, deletions, deactivations), every
// form gives the instances the list walk gives: the same sequence for the walking forms, the same
// set for the others.
class CollisionQueryWalkOrderTest : public CollisionQueryTest {
 protected:
  // The test picks a form by casting a number from 0 to 5, so the values must stay gapless and
  // match that range.
  enum Form { kPoint, kEllipse, kPointByTree, kRectangle, kLine, kPlace };
  struct Case {
    Form form;
    bool precise;
    float x1, y1, x2, y2;
  };

  // The walk: the room's active list for all, the object's recursive list for an object, the
  // instance for an id; the shape's own test on each candidate.
  std::vector<CInstance*> Walked(const Case& c, int32_t target, CInstance* notme, int32_t treeIndex) {
    // Builds the expected answer without the trees: gather candidates in list order, drop those
    // the target, flags, exclusion or tree index rule out, then run the shape test on each.
    std::vector<CInstance*> candidates, out;
    if (target == -3) {
      candidates = room_.active;
    } else if (target < 100000) {
      if (CObjectDef* o = Object_Find(target))
        for (InstanceNode* n = o->instancesRecursive.head; n; n = n->next) candidates.push_back(n->value);
    } else if (CInstance* i = Instance_Find(target)) {
      candidates.push_back(i);
    }
    for (CInstance* i : candidates) {
      if (i->iflags & (kInstDeleted | kInstDeactivated | kInstTimedDestroy)) continue;
      // Being in the recursive list is not enough; the instance must be of the target object or
      // descend from it now.
      if (target >= 0 && target < 100000 && i->object_index != target && !i->object->HasAncestor(target)) continue;
      if (i == notme) continue;
      // A negative index means every tree.
      if (treeIndex >= 0 && CollisionTrees_IndexOf(i->iflags) != treeIndex) continue;
      bool hit = false;
      switch (c.form) {
        case kPoint: hit = i->CollidesWithPoint(c.x1, c.y1, c.precise); break;
        // Point by tree is precise whatever the case says, which matches the true that Run passes
        // for it.
        case kPointByTree: hit = i->CollidesWithPoint(c.x1, c.y1, true); break;
        case kEllipse: hit = i->CollidesWithEllipse(c.precise, c.x1, c.y1, c.x2, c.y2); break;
        case kRectangle: hit = i->CollidesWithRectangle(c.precise, c.x1, c.y1, c.x2, c.y2); break;
        case kLine: hit = i->CollidesWithLine(c.precise, c.x1, c.y1, c.x2, c.y2); break;
        case kPlace: {
          const float x = notme->x, y = notme->y;
          // The asking instance is moved to the tested place for each candidate and put back right
          // after, so the query that follows starts from the same scene. This form needs a
          // non-null notme.
          notme->SetPosition(c.x1, c.y1);
          notme->ComputeBoundingBox(false);
          hit = CInstance::CollidesWithInstance(i, notme, true);
          notme->SetPosition(x, y);
          notme->ComputeBoundingBox(true);
          break;
        }
      }
      if (hit) out.push_back(i);
    }
    return out;
  }

  static CollisionQuery Record(S shape, const Case& c, int32_t target, CInstance* notme, int32_t treeIndex,
                               CollisionOutputList* list, bool precise = false) {
    // The values are positional, so their order has to follow the members of CollisionQuery.
    return {shape, target, precise || c.precise, notme, treeIndex, list, c.x1, c.y1, c.x2, c.y2};
  }

  CInstance* Run(const Case& c, int32_t target, CInstance* notme, int32_t treeIndex, CollisionOutputList* list) {
    switch (c.form) {
      case kPoint: return CollisionQuery_Run(Record(S::Point, c, target, notme, -1, list));
      // Passes no exclusion, so the caller must give the walk a null notme for this form too.
      case kPointByTree: return CollisionQuery_Run(Record(S::Point, c, target, nullptr, treeIndex, list, true));
      case kEllipse: return CollisionQuery_Run(Record(S::Ellipse, c, target, notme, -1, list));
      case kRectangle: return CollisionQuery_Run(Record(S::Rectangle, c, target, notme, 0, list));
      case kLine: return CollisionQuery_Run(Record(S::Line, c, target, notme, 0, list));
      case kPlace: return Instance_Place(notme, target, list, c.x1, c.y1);
    }
    return nullptr;
  }
};

TEST_F(CollisionQueryWalkOrderTest, EveryFormFindsWhatTheWalkFinds) {
  const int32_t ring = AddSprite(8, 8, 4, 4, kMaskPrecise);
  // The ring is hollow, so a shape inside it touches the box but no mask pixel, and precise and
  // plain queries differ.
  SetMask(ring, {"..####..", ".#....#.", "#......#", "#......#", "#......#", "#......#", ".#....#.", "..####.."});
  const int32_t slab = AddSprite(12, 6, 6, 3, kMaskRotatedRectangle);
  const int32_t sprites[] = {box_, ring, slab};
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    // Positions span about 130 pixels in each direction, so 60 small instances overlap often.
    auto real = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto pick = [&rng](int32_t n) { return int32_t(std::uniform_int_distribution<int32_t>(0, n - 1)(rng)); };
    std::vector<CInstance*> made;
    auto spawn = [&](int32_t count) {
      for (int32_t k = 0; k < count; ++k) {
        CInstance* i = New(pick(4), real(-10, 120), real(-10, 120));
        if (pick(3) == 0) {
          i->SetSpriteIndex(sprites[pick(3)]);
          i->image_xscale = pick(4) == 0 ? -1.5f : real(0.5f, 2.0f);
          i->image_angle = pick(2) ? real(0, 360) : 0;
          // Scale and angle were written as plain fields, so the box is recomputed here.
          i->ComputeBoundingBox(true);
        }
        made.push_back(i);
      }
    };
    spawn(60);
    for (int32_t round = 0; round < 4; ++round) {
      for (int32_t q = 0; q < 120; ++q) {
        const Form form = Form(pick(6));
        Case c{form, pick(2) == 1, real(-20, 130), real(-20, 130), 0, 0};
        // The offset may be negative, so reversed corners are covered as well.
        c.x2 = c.x1 + real(-30, 30);
        c.y2 = c.y1 + real(-30, 30);
        // All, each of the four objects, or the id of one instance, which may by now be deleted or
        // deactivated.
        const int32_t targets[] = {-3, 0, 1, 2, 3, made[size_t(pick(int32_t(made.size())))]->id};
        const int32_t target = targets[pick(6)];
        CInstance* self = made[size_t(pick(int32_t(made.size())))];
        if (self->iflags & kInstDeleted) continue;
        // A place query needs an instance to move, point by tree takes none, and the other forms
        // exclude one about half the time.
        CInstance* notme = form == kPlace || (form != kPointByTree && pick(2)) ? self : nullptr;
        // Has to agree with the index Run uses for each form, or the walk would filter by a
        // different tree.
        const int32_t treeIndex = form == kPointByTree ? pick(2) : form == kRectangle || form == kLine ? 0 : -1;
        const std::vector<CInstance*> walked = Walked(c, target, notme, treeIndex);
        VectorOutput out;
        // The same query runs twice, once filling a list and once returning a single instance,
        // since the two may take different ways through the engine.
        Run(c, target, notme, treeIndex, &out);
        CInstance* first = Run(c, target, notme, treeIndex, nullptr);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round << " query " << q << " form "
                                        << form << " target " << target);
        if (form == kPoint || form == kEllipse || form == kPointByTree) {
          EXPECT_EQ(out.hits, walked);
          EXPECT_EQ(first, walked.empty() ? nullptr : walked.front());
        } else {
          // Sorting makes this a comparison without order, yet an instance reported twice still
          // fails it.
          std::vector<CInstance*> a = out.hits, b = walked;
          std::sort(a.begin(), a.end());
          std::sort(b.begin(), b.end());
          EXPECT_EQ(a, b);
          // Any hit may come first in tree order, so the check is only whether one was found.
          EXPECT_EQ(first == nullptr, walked.empty());
        }
      }
      // Change the scene: new instances, some first in the active list, moves, deletions and
      // deactivations.
      spawn(25);
      // Moves the newest instances to random places, so the active list no longer follows the
      // order of creation and a sort by age would give a wrong sequence.
      for (int32_t k = 0; k < 5; ++k) {
        CInstance* i = room_.active.back();
        room_.active.pop_back();
        room_.active.insert(room_.active.begin() + pick(int32_t(room_.active.size())), i);
      }
      // These moves only mark the boxes dirty; the next query has to bring them up to date itself.
      for (int32_t k = 0; k < 20; ++k) made[size_t(pick(int32_t(made.size())))]->SetPosition(real(-10, 120), real(-10, 120));
      // The flag is set without the usual destroy call, so the instance stays in the lists and
      // must be skipped by its flag.
      made[size_t(pick(int32_t(made.size())))]->iflags |= kInstDeleted;
      CInstance* d = made[size_t(pick(int32_t(made.size())))];
      if (!(d->iflags & kInstDeleted)) CInstance::Deactivate(d);
    }
    // Each seed starts from a fresh fixture. The SetUp after the last seed leaves gtest's own
    // TearDown something to take down.
    TearDown();
    SetUp();
  }
}
