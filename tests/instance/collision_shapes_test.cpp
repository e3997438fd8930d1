/*
 * Checks the instance collision queries (point, rectangle, line, ellipse and instance against
 * instance) with small sprites whose answers can be worked out by hand. The tests build sprites
 * and instances through the fixture, move, turn or scale them, and compare the answers with fixed
 * expectations or with a second query. A bool in each query chooses between the sprite's mask and
 * its plain shape. Compatibility mode is a shared setting that also changes the stored bounding
 * boxes, so tests switch it through SetCompat and list the instances whose boxes must follow.
 */
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "geometry_fixture.h"

namespace {

using CollisionTest = GeometryTest;

// Both modes, with the instances' boxes recomputed.
void SetCompat(bool on, std::initializer_list<CInstance*> all) {
  // The flag has to be set before the loop, because the boxes depend on it: a 16 pixel sprite at 0
  // gets a right edge of 16 in normal mode and 15 in compatibility mode. An instance left out of
  // the list may keep a box from the other mode.
  Collision_Settings().compatibility = on;
  for (CInstance* i : all) i->ComputeBoundingBox(false);
}

TEST_F(CollisionTest, BoxTolerancesDifferByMode) {
  const int32_t s = AddSprite(16, 16);
  CInstance* a = At(100001, s, 0, 0);
  CInstance* b = At(100002, s, 16, 0);  // normal mode: a.right = b.left = 16
  EXPECT_FALSE(CInstance::CollidesWithInstance(a, b, true));
  SetCompat(true, {a, b});
  // Equal edges count as a hit here, while the equal edges at 16 above were a miss in normal mode.
  b->SetPosition(15, 0);  // compatibility mode: a.right = b.left = 15
  EXPECT_TRUE(CInstance::CollidesWithInstance(a, b, true));
  SetCompat(false, {a, b});

  // Overlap 10.0..10.3 covers no pixel centre; 10.2..10.5 does.
  a->SetPosition(-5.7f, 0);
  b->SetPosition(10.0f, 0);
  EXPECT_FALSE(CInstance::CollidesWithInstance(a, b, true));
  // The right edge is now -5.5 + 16 = 10.5, exactly the pixel centre, so an overlap that only
  // reaches the centre with its upper end still counts.
  a->SetPosition(-5.5f, 0);
  b->SetPosition(10.2f, 0);
  EXPECT_TRUE(CInstance::CollidesWithInstance(a, b, true));

  // A point on the right edge: outside normally, inside in compatibility mode.
  a->SetPosition(0, 0);
  // The checks below read the box fields directly, so the box must first catch up with the new
  // position.
  a->UpdateBoundingBox();
  EXPECT_FALSE(a->CollidesWithPoint(a->bbox_right, 5, false));
  EXPECT_TRUE(a->CollidesWithPoint(a->bbox_left, 5, false));
  SetCompat(true, {a});
  // The right edge is now 15, the last column itself, so 15 is inside and 16 is the first miss.
  EXPECT_TRUE(a->CollidesWithPoint(a->bbox_right, 5, false));
  EXPECT_FALSE(a->CollidesWithPoint(a->bbox_right + 1, 5, false));
}

TEST_F(CollisionTest, RectangleAndLineTolerances) {
  const int32_t s = AddSprite(16, 16);
  CInstance* a = At(100001, s, 0, 0);
  // In normal mode a rectangle must cover a pixel centre: 15.4 to the edge at 16 contains 15.5 and
  // hits, 15.6 to 16 contains none and misses.
  struct Case {
    float x1, y1, x2, y2;
    bool normal, compat;
  } rects[] = {
      {16, 0, 20, 5, false, false},    // starts beyond the last pixel in both modes
      {-4, 0, 0, 5, false, true},      // ends on the left edge: no pixel centre
      {15.6f, 0, 20, 5, false, true},  // covers no pixel centre
      {15.4f, 0, 20, 5, true, true},
      {20, 20, 10, 10, true, true},    // any corner order
  };
  for (const Case& c : rects) {
    SetCompat(false, {a});
    EXPECT_EQ(a->CollidesWithRectangle(false, c.x1, c.y1, c.x2, c.y2), c.normal) << c.x1;
    SetCompat(true, {a});
    EXPECT_EQ(a->CollidesWithRectangle(false, c.x1, c.y1, c.x2, c.y2), c.compat) << c.x1;
  }
  // Unlike the rectangles, these lines expect the same answer in both modes. The line from (10,
  // 30) to (30, 14) falls 0.8 per pixel, so at x = 16 it is at y = 25.2, below the box, although
  // the line's own bounds overlap it.
  Case lines[] = {
      {-5, 8, 30, 8, true, true},
      {16, -5, 16, 30, false, false},  // vertical just beyond the last column
      {15.5f, -5, 15.5f, 30, true, true},
      {-5, 16, 30, 16, false, false},  // horizontal just below the last row
      {10, 30, 30, 14, false, false},  // crosses x = 16 below the box
      {-5, -5, -1, 30, false, false},
      {-10, 30, 30, -10, true, true},  // diagonal through the box
      {-10, 40, 40, 30, false, false},
  };
  for (const Case& c : lines) {
    SetCompat(false, {a});
    EXPECT_EQ(a->CollidesWithLine(false, c.x1, c.y1, c.x2, c.y2), c.normal) << c.x1 << "," << c.y1;
    SetCompat(true, {a});
    EXPECT_EQ(a->CollidesWithLine(false, c.x1, c.y1, c.x2, c.y2), c.compat) << c.x1 << "," << c.y1;
  }
}

TEST_F(CollisionTest, EllipseCornersAndFlatEllipses) {
  const int32_t s = AddSprite(16, 16);
  CInstance* a = At(100001, s, 0, 0);
  // The circle's box overlaps the instance's corner, the circle does not.
  EXPECT_FALSE(a->CollidesWithEllipse(false, 14, 14, 30, 30));
  // This circle has its centre at (18, 18) and radius 8, about 2.8 from the corner (16, 16). The
  // one above is centred at (22, 22), about 8.5 from that corner, and just misses.
  EXPECT_TRUE(a->CollidesWithEllipse(false, 10, 10, 26, 26));
  EXPECT_TRUE(a->CollidesWithEllipse(false, -10, 4, 40, 8));
  // A flat ellipse (rounded width 0) answers as the rectangle does.
  for (auto [x1, x2] : {std::pair{5.2f, 5.4f}, {15.6f, 15.8f}, {-0.4f, -0.2f}, {16.1f, 16.3f}}) {
    for (bool compat : {false, true}) {
      SetCompat(compat, {a});
      // The rectangle query under the same mode is the reference, so this holds the two in
      // agreement without fixing what the answer is.
      EXPECT_EQ(a->CollidesWithEllipse(false, x1, 2, x2, 9), a->CollidesWithRectangle(false, x1, 2, x2, 9))
          << x1 << " " << compat;
    }
  }
}

TEST_F(CollisionTest, RotatedRectanglesUseSeparatingAxes) {
  const int32_t rect = AddSprite(16, 16);
  const int32_t rot = AddSprite(16, 16, 0, 0, kMaskRotatedRectangle);
  CInstance* a = At(100001, rect, 0, 0);
  CInstance* b = At(100002, rot, 14, 17);
  b->SetImageAngle(10);
  // Turned by 10 degrees about (14, 17), the top-right corner rises to y = 17 - 16 * sin(10°),
  // about 14.2, which lifts the box above a's bottom at 16. At x = 16 the top edge itself is still
  // at about 16.6.
  b->UpdateBoundingBox();
  // The boxes overlap at a's bottom-right corner; the turned rectangle's top edge passes below it.
  ASSERT_LT(b->bbox_left, a->bbox_right);
  ASSERT_LT(b->bbox_top, a->bbox_bottom);
  EXPECT_FALSE(CInstance::CollidesWithInstance(a, b, true));
  EXPECT_FALSE(CInstance::CollidesWithInstance(b, a, true));
  EXPECT_FALSE(b->CollidesWithPoint(15.5f, 15.5f, false));
  EXPECT_FALSE(b->CollidesWithRectangle(false, 0, 0, 16, 16));
  EXPECT_FALSE(b->CollidesWithLine(false, 0, 15.9f, 16, 15.9f));
  b->SetPosition(12, 12);
  EXPECT_TRUE(CInstance::CollidesWithInstance(a, b, true));
  EXPECT_TRUE(b->CollidesWithPoint(15.5f, 15.5f, false));

  RotatedBox box;
  b->SetImageAngle(90);
  // With the origin at (12, 12), the 16 pixel top edge now points straight up and ends at y = 12 -
  // 16 = -4.
  b->GetRotatedBox(&box);
  // Corners turn anticlockwise on screen: the top-right corner goes up.
  EXPECT_NEAR(box.p[1].x, 12, 1e-4);
  EXPECT_NEAR(box.p[1].y, -4, 1e-4);
}

TEST_F(CollisionTest, MarkedAndSelfNeverCollide) {
  const int32_t s = AddSprite(16, 16);
  CInstance* a = At(100001, s, 0, 0);
  CInstance* b = At(100002, s, 4, 4);
  EXPECT_FALSE(CInstance::CollidesWithInstance(a, a, true));
  // Shows that the pair does collide while unmarked, so the misses in the loop are due to the mark
  // alone.
  EXPECT_TRUE(CInstance::CollidesWithInstance(a, b, true));
  for (uint32_t mark : {uint32_t(kInstDeleted), uint32_t(kInstTimedDestroy)}) {
    b->iflags |= mark;
    EXPECT_FALSE(CInstance::CollidesWithInstance(a, b, true));
    EXPECT_FALSE(CInstance::CollidesWithInstance(b, a, true));
    EXPECT_FALSE(b->CollidesWithPoint(8, 8, false));
    EXPECT_FALSE(b->CollidesWithRectangle(false, 0, 0, 20, 20));
    EXPECT_FALSE(b->CollidesWithEllipse(false, 0, 0, 20, 20));
    EXPECT_FALSE(b->CollidesWithLine(false, 0, 0, 20, 20));
    // Cleared so that the next round tests its own flag by itself.
    b->iflags &= ~mark;
  }
  // No sprite, or a sprite without frames: nothing to collide with.
  CInstance* none = At(100003, -1, 5, 5);
  EXPECT_FALSE(none->CollidesWithPoint(5, 5, false));
  const int32_t empty = AddSprite(16, 16, 0, 0, kMaskRectangle, 0);
  none->SetSpriteIndex(empty);
  EXPECT_FALSE(none->CollidesWithRectangle(false, 0, 0, 20, 20));
  EXPECT_FALSE(CInstance::CollidesWithInstance(none, a, true));
}

// ---- precise walks on hand-made masks

const std::vector<const char*> kRing = {
    "################", "################", "################", "###..........###",
    "###..........###", "###..........###", "###..........###", "###..........###",
    "###..........###", "###..........###", "###..........###", "###..........###",
    "###..........###", "################", "################", "################",
};

TEST_F(CollisionTest, ShapesInsideARingHoleMissOnlyWhenPrecise) {
  const int32_t ring = AddSprite(16, 16, 0, 0, kMaskPrecise);
  SetMask(ring, kRing);
  // The ring is 3 pixels thick, so with the instance at (100, 200) the hole covers columns 103 to
  // 112 and rows 203 to 212.
  CInstance* a = At(100001, ring, 100, 200);
  for (bool compat : {false, true}) {
    SetCompat(compat, {a});
    SCOPED_TRACE(compat ? "compatibility" : "normal");
    EXPECT_FALSE(a->CollidesWithPoint(108, 208, true));
    EXPECT_TRUE(a->CollidesWithPoint(108, 208, false));
    EXPECT_TRUE(a->CollidesWithPoint(101, 208, true));
    EXPECT_FALSE(a->CollidesWithEllipse(true, 105, 205, 111, 211));
    EXPECT_TRUE(a->CollidesWithEllipse(false, 105, 205, 111, 211));
    EXPECT_FALSE(a->CollidesWithLine(true, 105, 208, 111, 209));
    EXPECT_TRUE(a->CollidesWithLine(false, 105, 208, 111, 209));
    // Starting at x = 95, the line has to pass through the left wall, columns 100 to 102, before
    // it reaches the hole.
    EXPECT_TRUE(a->CollidesWithLine(true, 95, 208, 111, 209));
  }
  // The rectangle walk is this file's own in normal mode.
  SetCompat(false, {a});
  EXPECT_FALSE(a->CollidesWithRectangle(true, 104, 204, 111, 211));
  EXPECT_TRUE(a->CollidesWithRectangle(false, 104, 204, 111, 211));
  EXPECT_TRUE(a->CollidesWithRectangle(true, 102, 204, 111, 211));

  // A solid probe inside the hole, and one reaching the ring.
  const int32_t dot = AddSprite(4, 4);
  CInstance* probe = At(100002, dot, 106, 206);
  EXPECT_FALSE(CInstance::CollidesWithInstance(a, probe, true));
  EXPECT_FALSE(CInstance::CollidesWithInstance(probe, a, true));
  // The 4 pixel probe now covers columns 101 to 104, and the first two are ring pixels.
  probe->SetPosition(101, 206);
  EXPECT_TRUE(CInstance::CollidesWithInstance(a, probe, true));
}

// One set pixel at sprite (2, 5); every test must hit exactly where the transform puts it.
TEST_F(CollisionTest, TransformedMasksHitExactlyAtTheTransformedPixel) {
  const int32_t spr = AddSprite(16, 16, 0, 0, kMaskPrecise);
  std::vector<const char*> rows(16, "................");
  rows[5] = "..#.............";
  SetMask(spr, rows);
  const int32_t pixel = AddSprite(1, 1);
  // The set bit covers x 2..3 and y 5..6 from the origin. A quarter turn anticlockwise maps (x, y)
  // to (y, -x), giving x 5..6 and y -3..-2, hence pixel (105, 97). Mirroring gives x -3..-2, hence
  // column 97 and not 98.
  struct Case {
    const char* what;
    float angle, xscale;
    int32_t px, py;  // the room pixel the set bit lands on, instance at (100, 100)
  } cases[] = {
      {"plain", 0, 1, 102, 105},
      {"rotated 90", 90, 1, 105, 97},
      {"mirrored", 0, -1, 97, 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CInstance* a = At(100001, spr, 100, 100);
    a->SetImageAngle(c.angle);
    a->SetImageXScale(c.xscale);
    a->UpdateBoundingBox();
    CInstance* probe = At(100002, pixel, 0, 0);
    // Hits are gathered over the whole 40 by 40 window and compared as lists, so a stray extra hit
    // fails as surely as a missing one.
    std::vector<std::pair<int, int>> points, rects, lines, insts;
    for (int py = 80; py < 120; ++py) {
      for (int px = 80; px < 120; ++px) {
        if (a->CollidesWithPoint(px + 0.5f, py + 0.5f, true)) points.push_back({px, py});
        if (a->CollidesWithRectangle(true, float(px), float(py), px + 1.0f, py + 1.0f)) rects.push_back({px, py});
        probe->SetPosition(float(px), float(py));
        if (CInstance::CollidesWithInstance(a, probe, true)) insts.push_back({px, py});
      }
      // A line spans the full width of the window and can only tell the row, so 0 stands in for
      // the column.
      if (a->CollidesWithLine(true, 80, py + 0.5f, 120, py + 0.5f)) lines.push_back({0, py});
    }
    const std::vector<std::pair<int, int>> want{{c.px, c.py}};
    EXPECT_EQ(points, want);
    EXPECT_EQ(rects, want);
    EXPECT_EQ(insts, want);
    EXPECT_EQ(lines, (std::vector<std::pair<int, int>>{{0, c.py}}));
    // The next case reuses ids 100001 and 100002, so both instances leave the id map and are freed
    // here. Their two entries leave the fixture's list as well, so it does not keep instances that
    // are gone.
    made_.pop_back();
    made_.pop_back();
    CInstance::RemoveFromIdMap(probe);
    probe->Free(false);
    CInstance::RemoveFromIdMap(a);
    a->Free(false);
  }
}

TEST_F(CollisionTest, PreciseInstancesWithZeroScaleNeverCollide) {
  const int32_t full = AddSprite(16, 16, 8, 8, kMaskPrecise);
  SetMask(full, std::vector<const char*>(16, "################"));
  CInstance* a = At(100001, full, 50, 50);
  CInstance* b = At(100002, full, 52, 52);
  // Confirms a hit at full scale, so the misses below come from the zero scale.
  EXPECT_TRUE(CInstance::CollidesWithInstance(a, b, true));
  a->SetImageXScale(0);
  EXPECT_FALSE(CInstance::CollidesWithInstance(a, b, true));
  EXPECT_FALSE(CInstance::CollidesWithInstance(b, a, true));
}

TEST_F(CollisionTest, FarFromTheOriginAnswersAsNearIt) {
  const int32_t ring = AddSprite(16, 16, 0, 0, kMaskPrecise);
  SetMask(ring, kRing);
  // Floats near -1048576 are still spaced finely enough to hold offsets such as 3.5 exactly, so
  // the answers must match those at 0.
  for (float base : {0.0f, 40000.0f, -1048576.0f}) {
    SCOPED_TRACE(base);
    // Instances of earlier rounds stay alive, so the ids grow with the number made so far to
    // remain distinct.
    CInstance* a = At(100001 + int32_t(made_.size()), ring, base, base);
    EXPECT_FALSE(a->CollidesWithRectangle(true, base + 4, base + 4, base + 11, base + 11));
    EXPECT_TRUE(a->CollidesWithRectangle(true, base + 1, base + 4, base + 11, base + 11));
    CInstance* b = At(100101 + int32_t(made_.size()), ring, base + 14, base);
    EXPECT_TRUE(CInstance::CollidesWithInstance(a, b, true));
    b->SetPosition(base + 3.5f, base + 3.5f);  // b's ring sits inside a's hole... partly
    // At half scale b spans 3.5 to 11.5 from the base, within a's hole of 3 to 13. At full size it
    // would reach a's right wall.
    b->SetImageXScale(0.5f);
    b->SetImageYScale(0.5f);
    EXPECT_FALSE(CInstance::CollidesWithInstance(a, b, true));
  }
}

TEST_F(CollisionTest, NonFiniteInputsEndWalksAtOnce) {
  const int32_t ring = AddSprite(16, 16, 0, 0, kMaskPrecise);
  SetMask(ring, kRing);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  CInstance* a = At(100001, ring, 0, 0);
  EXPECT_TRUE(a->CollidesWithRectangle(true, -inf, -inf, inf, inf));  // walks only the box
  // NaN has no position, so the query must answer with a miss.
  EXPECT_FALSE(a->CollidesWithPoint(nan, 5, true));
  EXPECT_FALSE(a->CollidesWithLine(true, nan, 0, 5, 5));
  (void)a->CollidesWithEllipse(true, -inf, -inf, inf, inf);  // returns
  // Kept until after the other queries on a, which need its finite scale.
  a->SetImageXScale(inf);
  CInstance* b = At(100002, ring, 0, 0);
  EXPECT_FALSE(CInstance::CollidesWithInstance(a, b, true));
  EXPECT_FALSE(errors.empty());  // the invalid bound was reported
}

}  // namespace
