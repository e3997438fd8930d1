// Bounding boxes, radius and masks of sprites built in memory.
#include <gtest/gtest.h>

#include "sprite/nine_slice.h"
#include "sprite_test_util.h"

using sprite_test::Make;

TEST(SpriteRecord, FreshSpriteDefaults) {
  CSprite s;
  EXPECT_EQ(s.width, 1);
  EXPECT_EQ(s.height, 1);
  EXPECT_EQ(s.frameCount, 0);
  EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(s.speed, 30.0f);
  EXPECT_EQ(s.collisionKind, 1);
  EXPECT_TRUE(s.transparent);
  EXPECT_TRUE(s.preload);
  EXPECT_EQ(s.GetFrameTexture(0), -1);
}

TEST(SpriteMasks, RadiusRoundsUpTheFarthestCorner) {
  CSprite s;
  s.width = s.height = 10;
  s.xorigin = s.yorigin = 5;
  s.ComputeBoundingRadius();
  // The farthest corner is sqrt(5*5 + 5*5) = 7.07 away. Rounding up to 8 keeps that corner inside
  // the circle; truncating would leave it out.
  EXPECT_EQ(s.boundingRadius, 8);
  s.width = s.height = 64;
  s.xorigin = 16;
  s.yorigin = 8;
  s.ComputeBoundingRadius();
  // The origin is off centre, so the bottom right corner decides: sqrt(48*48 + 56*56) = 73.8.
  EXPECT_EQ(s.boundingRadius, 74);
}

TEST(SpriteMasks, LayoutPutsTheFirstPixelInTheTopBit) {
  // Only pixel 8 of a 9-wide box is solid.
  auto s = Make(9, 2, {[](int x, int y) { return x == 8 || (x == 0 && y == 1); }});
  s->bboxMode = 1;
  s->ComputeBoundingBox();
  s->BuildMasks();
  // Nine pixels need (9 + 7) / 8 = 2 bytes a row, so row 1 starts at m[2] and pixel 8 is the top
  // bit of m[1].
  ASSERT_EQ(s->MaskRowBytes(), 2);
  const uint8_t* m = s->GetMask(0);
  ASSERT_NE(m, nullptr);
  // Bits past the box's right edge are padding (never read).
  EXPECT_EQ(m[0], 0x00);
  EXPECT_EQ(m[1] & 0x80, 0x80);
  EXPECT_EQ(m[2] & 0x80, 0x80);
  EXPECT_TRUE(s->MaskPixelSet(8, 0, m));
  EXPECT_FALSE(s->MaskPixelSet(7, 0, m));
  EXPECT_FALSE(s->MaskPixelSet(9, 0, m));  // past the box
}

TEST(SpriteMasks, AutomaticBoxCoversOpaquePixelsOfEveryFrame) {
  // The empty frame's zero box pulls the union to the corner; the two solid pixels alone would
  // give left 3 and top 4.
  auto s = Make(16, 16, {[](int x, int y) { return x == 3 && y == 4; }, [](int x, int y) { return x == 10 && y == 12; },
                         [](int, int) { return false; }});
  // A fully transparent frame counts as (0, 0, 0, 0).
  EXPECT_EQ(s->bboxLeft, 0);
  EXPECT_EQ(s->bboxTop, 0);
  EXPECT_EQ(s->bboxRight, 10);
  EXPECT_EQ(s->bboxBottom, 12);
}

TEST(SpriteMasks, MergedMasksOrWithTheFirstFrameOnly) {
  auto s = Make(8, 1, {[](int x, int) { return x == 0; }, [](int x, int) { return x == 1; },
                       [](int x, int) { return x == 2; }});
  // Merged mode: frame 1 becomes 0x40 | 0x80 = 0xC0. Accumulating from frame to frame would make
  // frame 2 0xE0.
  s->SetCollisionMask(false, 1, 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(s->masks.size(), 3u);
  EXPECT_EQ(s->masks[0].data[0], 0x80);
  EXPECT_EQ(s->masks[1].data[0], 0xC0);
  EXPECT_EQ(s->masks[2].data[0], 0xA0);  // frame 2 | frame 0, not frame 1
  s->SetCollisionMask(true, 1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(s->masks[2].data[0], 0x20);
}

TEST(SpriteMasks, GetMaskWrapsNegativeFrames) {
  auto s = Make(8, 1, {[](int x, int) { return x == 0; }, [](int x, int) { return x == 1; },
                       [](int x, int) { return x == 2; }, [](int x, int) { return x == 3; }});
  s->SetCollisionMask(true, 1, 0, 0, 0, 0, 0, 0);
  // With four frames -1 wraps to 3 and 5 to 1. A plain C++ remainder keeps the sign and would
  // index before the vector.
  EXPECT_EQ(s->GetMask(-1), s->masks[3].data);
  EXPECT_EQ(s->GetMask(5), s->masks[1].data);
  s->oneMaskPerFrame = false;
  EXPECT_EQ(s->GetMask(3), s->masks[0].data);
}

TEST(SpriteMasks, NoMaskIsSolidEverywhere) {
  CSprite s;
  EXPECT_EQ(s.GetMask(0), nullptr);
  // A null mask skips the box check as well, so a caller that cares about the box has to test it
  // separately.
  EXPECT_TRUE(s.MaskPixelSet(-100, 5000, nullptr));
}

TEST(SpriteMasks, ManualBoxIsClampedOnlyForPreciseShapes) {
  auto s = Make(64, 64, {sprite_test::All()});
  // Mode 2 takes the box from the arguments. Kind 0 reads frame pixels, so its box is cut to
  // 0..63; kind 2 is computed from the box alone and may reach beyond the image.
  s->SetCollisionMask(true, 2, -5, -5, 500, 500, 0, 0);
  EXPECT_EQ(s->bboxLeft, 0);
  EXPECT_EQ(s->bboxTop, 0);
  EXPECT_EQ(s->bboxRight, 63);
  EXPECT_EQ(s->bboxBottom, 63);
  s->SetCollisionMask(true, 2, -5, -5, 500, 500, 2, 0);
  EXPECT_EQ(s->bboxLeft, -5);
  EXPECT_EQ(s->bboxRight, 500);
  // -5 to 500 inclusive is 506 pixels: 64 bytes a row, 32384 in all.
  EXPECT_EQ(s->masks[0].size, uint32_t(((506 + 7) / 8) * 506));
}

TEST(SpriteMasks, ShapesAndTolerance) {
  auto s = Make(9, 9, {[](int x, int) { return x < 5; }});
  // Ellipse over the whole box: centre solid, corners clear.
  s->SetCollisionMask(true, 1, 0, 0, 0, 0, 2, 0);
  const uint8_t* m = s->GetMask(0);
  EXPECT_TRUE(s->MaskPixelSet(4, 4, m));
  EXPECT_FALSE(s->MaskPixelSet(0, 0, m));
  EXPECT_TRUE(s->MaskPixelSet(8, 4, m));  // shapes ignore the pixels
  s->SetCollisionMask(true, 1, 0, 0, 0, 0, 3, 0);
  EXPECT_FALSE(s->MaskPixelSet(1, 1, s->GetMask(0)));
  EXPECT_TRUE(s->MaskPixelSet(4, 1, s->GetMask(0)));
  // A rectangle builds no masks at all.
  s->SetCollisionMask(true, 1, 0, 0, 0, 0, 1, 0);
  EXPECT_EQ(s->GetMask(0), nullptr);
  // Tolerance: alpha 0xFF is above 200 but not above 255.
  s->SetCollisionMask(true, 0, 0, 0, 0, 0, 0, 255);
  // No alpha is above 255, so the automatic box collapses to zero instead of ending at column 4.
  EXPECT_EQ(s->bboxRight, 0);
}

TEST(SpriteMasks, FractionalBoxNeverReadsPastTheMask) {
  auto s = Make(8, 8, {sprite_test::All()});
  s->bboxMode = 2;
  // 6.2 - 0.5 + 1 = 6.7 truncates to six rows, while pixel 6 still lies inside the edge at 6.2.
  // The lookup therefore needs a bound on the mask as well as on the box.
  s->SetManualBBox(0.5f, 0.5f, 6.2f, 6.2f);
  const uint8_t* m = s->GetMask(0);
  ASSERT_NE(m, nullptr);
  for (int y = -1; y < 9; ++y)
    for (int x = -1; x < 9; ++x) (void)s->MaskPixelSet(x, y, m);
  EXPECT_FALSE(s->MaskPixelSet(6, 6, m));  // a seventh row the six-row mask does not hold
}

TEST(SpriteMasks, ScaledBoxFollowsTheEdgeOption) {
  CSprite s;
  s.width = s.height = 32;
  s.bboxRight = s.bboxBottom = 31;
  s.xorigin = 16;
  s.yorigin = 16;
  float b[4];
  s.GetScaledBBox(2, -1, b, false);
  // The box ends at 31 + 1 = 32, so x gives (0 - 16) * 2 = -32 and (32 - 16) * 2 = 32. The
  // negative y scale swaps top and bottom, and the results come back in ascending order.
  EXPECT_EQ(b[0], -32);
  EXPECT_EQ(b[1], -16);
  EXPECT_EQ(b[2], 32);
  EXPECT_EQ(b[3], 16);
  s.GetScaledBBox(2, -1, b, true);
  // The option takes one off after scaling, 32 - 1 = 31; scaling the inclusive edge would give (31
  // - 16) * 2 = 30.
  EXPECT_EQ(b[2], 31);
  EXPECT_EQ(b[3], 15);
}

TEST(SpriteMasks, ScaledBoxOfANineSliceMovesEdgesWithTheSlices) {
  CSprite s;
  s.width = s.height = 32;
  s.bboxLeft = 4;
  s.bboxTop = 0;
  s.bboxRight = 27;
  s.bboxBottom = 31;
  auto* n = new NineSlice();
  n->left = n->right = n->top = n->bottom = 8;
  n->enabled = true;
  s.SetNineSlice(n);
  float b[4];
  s.GetScaledBBox(100.0f / 32, 1, b, false);
  // Plain scaling by 3.125 would put the left edge at 12.5 and the right one at 87.5.
  EXPECT_FLOAT_EQ(b[0], 4);        // inside the left slice: kept
  EXPECT_FLOAT_EQ(b[2], 100 - 4);  // inside the right slice: moved with it
  EXPECT_FLOAT_EQ(b[3], 32);
}

TEST(SpriteMasks, BitsFollowAlphaAboveTheTolerance) {
  // Alpha varies per pixel; every bit must equal "alpha above the tolerance".
  const int w = 37, h = 5;
  auto alpha = [](int x, int y) { return uint32_t((x * 37 + y * 101) * 13 % 256); };
  auto s = Make(w, h, {sprite_test::All()});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s->frameBitmaps[0]->pixels[y * w + x] = alpha(x, y) << 24 | 0x123456;
  // alpha(1, 0) = 481 % 256 = 225 is solid at 0 and 100 but clear at 254. Width 37 also leaves a
  // partly used last byte in each row.
  for (int tolerance : {0, 100, 254}) {
    s->SetCollisionMask(true, 1, 0, 0, 0, 0, 0, tolerance);
    const uint8_t* m = s->GetMask(0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(s->MaskPixelSet(x, y, m), alpha(x, y) > uint32_t(tolerance)) << x << "," << y << " " << tolerance;
  }
}
