/*
 * Puts single instances through changes of position, sprite, scale, angle and velocity and checks
 * what is derived from them. Setters mark the bounding box dirty, and a later box call recomputes
 * it and updates the collision tree entry, so the tests look at flags, box and tree at separate
 * moments. The motion tests check that speed components and the direction and speed pair are kept
 * in step, and the transform tests check which writes count as a change. The collision mode is a
 * global setting, so a test that switches it recomputes the box by hand.
 */
#include <cmath>
#include <limits>

#include "geometry_fixture.h"

namespace {

using BBoxTest = GeometryTest;

struct Box {
  float l, t, r, b;
};
// Copies the four edges by value, so a later recompute of the instance does not alter the result.
Box BoxOf(const CInstance* i) { return {i->bbox_left, i->bbox_top, i->bbox_right, i->bbox_bottom}; }

// Looks for one instance by pointer among the hits in tree 0. This tests the rectangle held by the
// tree, not the instance's own box, so a test can see the two disagree.
bool InTreeAt(const CInstance* inst, const CollisionRect& r) {
  struct Ctx {
    const CInstance* want;
    bool found = false;
  } ctx{inst};
  CollisionTrees_Get(0)->Search(r,
                                [](CInstance* i, void* c) {
                                  auto* x = static_cast<Ctx*>(c);
                                  if (i == x->want) x->found = true;
                                  return true;
                                },
                                &ctx);
  return ctx.found;
}

TEST_F(BBoxTest, AxisAlignedBoxInBothModes) {
  const int32_t s = AddSprite(16, 16);
  CInstance* i = At(100001, s, 10.4f, 0);
  EXPECT_FLOAT_EQ(i->bbox_left, 10.4f);
  EXPECT_FLOAT_EQ(i->bbox_right, 26.4f);
  EXPECT_FLOAT_EQ(i->bbox_top, 0);
  EXPECT_FLOAT_EQ(i->bbox_bottom, 16);
  Collision_Settings().compatibility = true;
  i->ComputeBoundingBox(true);
  // In compatibility mode the edges are whole pixels and the far edge is inclusive: 10.4 rounds to
  // 10, while 26.4 rounds to 26 and loses one, giving 25.
  EXPECT_EQ(i->bbox_left, 10);
  EXPECT_EQ(i->bbox_right, 25);
  EXPECT_EQ(i->bbox_bottom, 15);
  Collision_Settings().compatibility = false;
  i->SetImageXScale(-1);
  i->ComputeBoundingBox(true);
  // A negative scale mirrors the sprite about x, so 10.4 - 16 = -5.6 becomes the left edge. Left
  // stays below right.
  EXPECT_FLOAT_EQ(i->bbox_left, -5.6f);
  EXPECT_FLOAT_EQ(i->bbox_right, 10.4f);
}

TEST_F(BBoxTest, RotatedHull) {
  const int32_t s = AddSprite(32, 16);
  CInstance* i = At(100001, s, 0, 0);
  // A quarter turn sends the 32 pixel width up the screen, to y = -32, and the 16 pixel height to
  // the right.
  i->SetImageAngle(90);
  i->ComputeBoundingBox(true);
  EXPECT_EQ(i->bbox_right, 16);
  EXPECT_EQ(i->bbox_bottom, 0);
  EXPECT_FLOAT_EQ(i->bbox_top, -32);
  // The float cosine of 90 degrees is about -4.4e-8, and 32 times that is -1.4e-6.
  EXPECT_NEAR(i->bbox_left, -1.4e-6, 1e-7);
  EXPECT_LT(i->bbox_left, 0);  // the f32 residue of cos 90 degrees, not an exact 0
  Collision_Settings().compatibility = true;
  i->ComputeBoundingBox(true);
  // Rounding removes the residue, and the inclusive far edges become 16 - 1 = 15 and 0 - 1 = -1.
  EXPECT_EQ(i->bbox_left, 0);
  EXPECT_EQ(i->bbox_right, 15);
  EXPECT_EQ(i->bbox_top, -32);
  EXPECT_EQ(i->bbox_bottom, -1);
}

TEST_F(BBoxTest, NoSpriteIsAPointNeverInATree) {
  TreeObject(1);
  CInstance* i = At(100001, -1, 7, 9, 1);
  const Box b = BoxOf(i);
  EXPECT_EQ(b.l, 7);
  EXPECT_EQ(b.r, 7);
  EXPECT_EQ(b.t, 9);
  EXPECT_EQ(b.b, 9);
  EXPECT_FALSE(i->iflags & kInstInCollisionTree);
  // The box still counts as computed, although there is no tree entry to go with it.
  EXPECT_FALSE(i->iflags & kInstBBoxDirty);
}

TEST_F(BBoxTest, TreeEntryFollowsTheBoxAndLeavesWithTheInstance) {
  TreeObject(1);
  const int32_t s = AddSprite(16, 16);
  CInstance* i = At(100001, s, 0, 0, 1);
  ASSERT_TRUE(i->iflags & kInstInCollisionTree);
  EXPECT_TRUE(InTreeAt(i, {5, 5, 5, 5}));
  i->SetPosition(100, 100);
  EXPECT_TRUE(i->iflags & kInstBBoxDirty);
  // The move only set the dirty flag. This call recomputes the box and replaces the old tree
  // entry.
  i->UpdateBoundingBox();
  EXPECT_FALSE(InTreeAt(i, {5, 5, 5, 5}));
  EXPECT_TRUE(InTreeAt(i, {105, 105, 105, 105}));
  i->RemoveFromCollisionTree();
  // Without a callback the search still returns how many entries it met, so a huge rectangle
  // counts the whole tree.
  EXPECT_EQ(CollisionTrees_Get(0)->Search({-1e9f, -1e9f, 1e9f, 1e9f}, nullptr, nullptr), 0);

  // An object without collision interest keeps a non-solid instance out.
  CObjectDef* quiet = Object_Define(2, "quiet");
  quiet->flags |= 0x10;
  CInstance* q = At(100002, s, 0, 0, 2);
  EXPECT_FALSE(q->iflags & kInstInCollisionTree);
  Collision_Settings().treeHoldsAll = true;
  // The setting reaches q when its box is next computed, not at the moment it is switched on.
  q->ComputeBoundingBox(true);
  EXPECT_TRUE(q->iflags & kInstInCollisionTree);
  // Tree choice bits pick the tree.
  CInstance* ui = Make(100003, 1, 0, 0);
  // The bit has to be set before the box is computed, because that step files the entry in the
  // tree the flags name.
  ui->iflags |= kInstTreeB;
  ui->SetSpriteIndex(s);
  ui->ComputeBoundingBox(true);
  EXPECT_EQ(CollisionTrees_Get(2)->Search({0, 0, 1, 1}, nullptr, nullptr), 1);
}

TEST_F(BBoxTest, InvalidBoundsAreReportedAndKeepTheTreeEntry) {
  CObjectDef* o = TreeObject(1);
  o->name = "obj_bad";
  const int32_t s = AddSprite(16, 16);
  CInstance* i = At(100001, s, 0, 0, 1);
  i->SetPosition(std::numeric_limits<float>::quiet_NaN(), 0);
  i->ComputeBoundingBox(true);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "Attempting to set Instance id 100001 with Object Index 1 (obj_bad) with invalid bound top 0.000000 "
            "bottom 16.000000 left nan right nan\n");
  // The instance keeps the bad box; it is the tree that refuses it and holds on to the last valid
  // rectangle.
  EXPECT_TRUE(std::isnan(i->bbox_left));
  EXPECT_TRUE(InTreeAt(i, {5, 5, 5, 5}));
  i->SetPosition(0, 0);
  i->SetImageXScale(std::numeric_limits<float>::infinity());
  i->ComputeBoundingBox(true);
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_TRUE(InTreeAt(i, {5, 5, 5, 5}));
  // Without an object the message leaves the name out.
  CInstance* loose = At(100002, s, std::numeric_limits<float>::infinity(), 0);
  // The third report is already there because At computes the box itself.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[2].rfind("Attempting to set Instance id 100002 with Object Index -1 with invalid bound", 0), 0u);
  EXPECT_FALSE(loose->iflags & kInstInCollisionTree);
}

TEST_F(BBoxTest, BusyTreeKeepsTheEntryWhileTheBoxMoves) {
  TreeObject(1);
  const int32_t s = AddSprite(16, 16);
  CInstance* i = At(100001, s, 0, 0, 1);
  CollisionTrees_Get(0)->Search({0, 0, 1, 1},
                                [](CInstance* inst, void*) {
                                  // Moves the instance while the tree is being searched. The box
                                  // may change at once, but the entry must stay where it is until
                                  // the search is over.
                                  inst->SetPosition(500, 500);
                                  inst->UpdateBoundingBox();
                                  return true;
                                },
                                nullptr);
  EXPECT_EQ(i->bbox_left, 500);
  EXPECT_TRUE(InTreeAt(i, {5, 5, 5, 5}));
  EXPECT_FALSE(InTreeAt(i, {505, 505, 505, 505}));
  // The stale entry still leaves the tree.
  i->RemoveFromCollisionTree();
  // Removal has to find the entry at its old place, although the box now lies at 500.
  EXPECT_FALSE(InTreeAt(i, {5, 5, 5, 5}));
}

// Ties go to the even neighbour. NaN and values that do not fit give INT32_MIN, which is also the
// true result for -2147483648, so a caller cannot tell the two apart.
TEST(GeometryRounding, HalvesToEvenAndTheSentinel) {
  struct Case {
    float v;
    int32_t want;
  } cases[] = {{2.5f, 2}, {3.5f, 4}, {-2.5f, -2}, {10.4f, 10}, {26.4f, 26}, {1e10f, INT32_MIN},
               {std::numeric_limits<float>::quiet_NaN(), INT32_MIN}, {-2147483648.0f, INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(Geom_RoundInt(c.v), c.want) << c.v;
  // A value 0.00005 from a whole number snaps to it; one 0.0002 away is left alone.
  EXPECT_EQ(Geom_Snap(1.99995f), 2.0f);
  EXPECT_EQ(Geom_Snap(1.9998f), 1.9998f);
}

// ---- motion

using MotionTest = GeometryTest;

TEST_F(MotionTest, VectorTable) {
  struct Case {
    const char* what;
    float h, v;          // hspeed, vspeed written
    float dir0;          // direction before
    float dir, speed;    // expected
  } cases[] = {
      {"3,-4", 3, -4, 0, 53.1301f, 5},
      {"-1,0", -1, 0, 0, 180, 1},
      {"0,0 keeps direction", 0, 0, 77, 77, 0},
      {"0,2", 0, 2, 0, 270, 2},
      {"0,-2", 0, -2, 0, 90, 2},
  };
  for (const Case& c : cases) {
    CInstance* i = Make(100001 + int32_t(&c - cases));
    i->direction = c.dir0;
    i->hspeed = c.h;
    i->vspeed = c.v;
    i->ComputeDirectionAndSpeed();
    EXPECT_NEAR(i->direction, c.dir, 1e-4) << c.what;
    EXPECT_EQ(i->speed, c.speed) << c.what;
    EXPECT_TRUE(i->iflags & kInstBBoxDirty);
  }
  CInstance* i = Make(100010);
  i->speed = 2;
  i->SetDirection(90);
  EXPECT_EQ(i->hspeed, 0);  // snapped from the f32 residue
  EXPECT_EQ(i->vspeed, -2);
  // Directions are brought into one turn: -90 becomes 270, and 725 - 2 * 360 = 5.
  i->SetDirection(-90);
  EXPECT_EQ(i->direction, 270);
  EXPECT_EQ(i->vspeed, 2);
  i->SetDirection(725);
  EXPECT_EQ(i->direction, 5);
  i->hspeed = 0;
  i->vspeed = 0;
  // Adds to the components, which were just zeroed, and derives direction and speed from the sum.
  // The old speed of 2 must not leak in.
  i->AddMotion(180, 3);
  EXPECT_EQ(i->hspeed, -3);
  EXPECT_NEAR(i->vspeed, 0, 1e-6);  // only direction and speed snap here
  EXPECT_EQ(i->direction, 180);
  EXPECT_EQ(i->speed, 3);
}

// Friction pulls speed towards zero from either side and stops there: 0.5 with friction 1 gives 0,
// not -0.5. Negative friction speeds up, 2 to 3.
TEST_F(MotionTest, FrictionStopsButNeverReverses) {
  struct Case {
    float speed, friction, want;
  } cases[] = {{0.5f, 1, 0}, {-0.5f, 1, 0}, {0, 1, 0}, {3, 1, 2}, {-3, 1, -2}, {2, -1, 3}};
  for (const Case& c : cases) {
    CInstance* i = Make(100001 + int32_t(&c - cases));
    // At direction 0 hspeed equals speed, sign included, so one expected value serves both checks.
    i->direction = 0;
    i->speed = c.speed;
    i->friction = c.friction;
    i->ApplyFrictionAndGravity();
    EXPECT_EQ(i->speed, c.want) << c.speed << " " << c.friction;
    EXPECT_EQ(i->hspeed, c.want);
  }
  CInstance* g = Make(100020);
  g->gravity = 0.5f;  // gravity_direction 270: down
  g->ApplyFrictionAndGravity();
  g->ApplyFrictionAndGravity();
  EXPECT_EQ(g->vspeed, 1);
  EXPECT_NEAR(g->hspeed, 0, 1e-6);
  EXPECT_EQ(g->direction, 270);
}

TEST_F(MotionTest, SetPositionToTheSamePlaceMarksNothing) {
  CInstance* i = MakeQueried(100001, 4, 5);
  i->SetPosition(4, 5);
  EXPECT_FALSE(i->iflags & kInstBBoxDirty);
  EXPECT_FALSE(CollisionDirtyList_Contains(i));
  // One changed coordinate is enough to set the flag and enter the dirty list.
  i->SetPosition(4, 6);
  EXPECT_TRUE(i->iflags & kInstBBoxDirty);
  EXPECT_TRUE(CollisionDirtyList_Contains(i));
}

// ---- transform state

using TransformTest = GeometryTest;

TEST_F(TransformTest, EqualValuesChangeNothing) {
  CInstance* i = MakeQueried(100001);
  i->SetImageAngle(0);
  i->SetImageXScale(1);
  i->SetImageYScale(1);
  i->SetSpriteIndex(i->sprite_index);
  EXPECT_TRUE(i->iflags & kInstPlainTransform);
  EXPECT_FALSE(i->iflags & kInstBBoxDirty);
  EXPECT_FALSE(CollisionDirtyList_Contains(i));
  i->SetImageAngle(1);
  EXPECT_FALSE(i->iflags & kInstPlainTransform);
  EXPECT_TRUE(i->iflags & kInstBBoxDirty);
  i->SetImageAngle(0);
  // The plain flag comes back, so it follows the current values and is not just cleared on a
  // change.
  EXPECT_TRUE(i->iflags & kInstPlainTransform);
  i->SetImageYScale(-1);
  EXPECT_FALSE(i->iflags & kInstPlainTransform);
}

TEST_F(TransformTest, NaNAngleIsReportedAndStored) {
  CInstance* i = Make(100001);
  i->SetImageAngle(std::numeric_limits<float>::quiet_NaN());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Attempting to set image angle to NaN");
  // The value is stored despite the report, so later code must cope with a NaN angle.
  EXPECT_TRUE(std::isnan(i->image_angle));
  EXPECT_FALSE(i->iflags & kInstPlainTransform);
}

TEST_F(TransformTest, SpriteChangeResetsAnImageIndexBeyondItsFrames) {
  const int32_t four = AddSprite(8, 8, 0, 0, kMaskRectangle, 4);
  const int32_t other = AddSprite(8, 8, 0, 0, kMaskRectangle, 4);
  CInstance* i = Make(100001);
  i->image_index = 6.5f;
  i->SetSpriteIndex(four);
  EXPECT_EQ(i->image_index, 0);
  EXPECT_EQ(i->GetImageNumber(), 4);
  // 3.9 is still within four frames, so changing to another four-frame sprite keeps it, fraction
  // included.
  i->image_index = 3.9f;
  i->SetSpriteIndex(other);
  EXPECT_FLOAT_EQ(i->image_index, 3.9f);
  i->SetSpriteIndex(-1);  // no sprite: no frames
  EXPECT_EQ(i->image_index, 0);
  EXPECT_EQ(i->GetImageNumber(), 0);
}

}  // namespace
