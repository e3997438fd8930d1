// Precise collision tests on sprites built in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sprite_test_util.h"

using sprite_test::Make;

namespace {

// The box an instance of `s` at (x, y) with unit scale covers.
void BoxAt(const CSprite& s, float x, float y, float box[4]) {
  // The origin pixel lands at (x, y), so it is subtracted before the local edges are added.
  // Rotation is not handled; turned, mirrored or scaled sprites get a box written by hand.
  box[0] = x - float(s.xorigin) + s.bboxLeft;
  box[1] = y - float(s.yorigin) + s.bboxTop;
  box[2] = x - float(s.xorigin) + s.bboxRight;
  box[3] = y - float(s.yorigin) + s.bboxBottom;
}

}  // namespace

TEST(SpriteCollision, RectangleWithoutMaskHitsTransparentPixels) {
  auto s = Make(8, 8, {[](int x, int) { return x == 0; }});
  s->collisionKind = 0;
  s->bboxMode = 1;
  s->ComputeBoundingBox();
  s->BuildMasks();
  ASSERT_EQ(s->GetMask(0), nullptr);
  const float box[4] = {0, 0, 7, 7};
  const float rect[4] = {5, 5, 6, 6};
  EXPECT_TRUE(s->CollisionRectangle(0, box, 0, 0, rect, 1, 1, 0));
  // With the mask the same rectangle misses.
  s->collisionKind = 1;
  s->BuildMasks();
  EXPECT_FALSE(s->CollisionRectangle(0, box, 0, 0, rect, 1, 1, 0));
  // Left and right are both 0, yet this must hit: edges are inclusive, so the rectangle is one
  // column wide.
  const float left[4] = {0, 0, 0, 7};
  EXPECT_TRUE(s->CollisionRectangle(0, box, 0, 0, left, 1, 1, 0));
}

TEST(SpriteCollision, TinyAngleTakesTheUnrotatedPointPath) {
  // Column 2 solid, column 1 clear: a point exactly on column 2's left edge, far below the origin,
  // falls into column 1 as soon as the rotation is applied.
  auto s = Make(4, 40, {[](int x, int) { return x == 2; }});
  s->bboxMode = 1;
  s->ComputeBoundingBox();
  s->BuildMasks();
  // At 30 rows below the origin, 0.0002 degrees shifts x by about 0.0001, enough to truncate 2 to
  // column 1. At 0.00005 degrees the shift is about 0.00003 and would also miss if applied, so the
  // hit shows that such an angle is treated as 0.
  EXPECT_TRUE(s->CollisionPoint(0, 0, 0, 1, 1, 0.00005f, 2.0f, 30.0f));
  EXPECT_FALSE(s->CollisionPoint(0, 0, 0, 1, 1, 0.0002f, 2.0f, 30.0f));
}

TEST(SpriteCollision, NearUnitScaleTakesTheUnitSpritePath) {
  // The unit path rounds positions (10.6 -> 11); the scaled path truncates (10 - 10.6) to 0.
  auto a = Make(1, 1, {sprite_test::All()});
  auto b = Make(1, 1, {sprite_test::All()});
  // boxA spans both 10 and 11, so the boxes overlap in both calls and the choice of path decides
  // the result. Scale 1.000001 still counts as 1 and puts a's pixel at 11, clear of b's at 10.
  const float boxA[4] = {10, 0, 11, 0}, boxB[4] = {10, 0, 10, 0};
  const SpritePlacement pb{10, 0, 1, 1, 0};
  EXPECT_FALSE(CSprite::CollisionSprite(a.get(), 0, boxA, b.get(), 0, boxB, {10.6f, 0, 1.000001f, 1, 0}, pb));
  EXPECT_TRUE(CSprite::CollisionSprite(a.get(), 0, boxA, b.get(), 0, boxB, {10.6f, 0, 1.01f, 1, 0}, pb));
}

TEST(SpriteCollision, MirroredSpriteCollidesWhereItIsDrawn) {
  // Only the leftmost pixel is solid; mirrored at x = 10 the sprite covers 6..9 and the solid
  // pixel is drawn at 9.
  auto a = Make(4, 1, {[](int x, int) { return x == 0; }});
  a->bboxMode = 1;
  a->ComputeBoundingBox();
  a->BuildMasks();
  auto probe = Make(1, 1, {sprite_test::All()});
  // With scale -1 pixel k is drawn at 10 - 1 - k, so pixel 0 lands at 9 and pixel 3 at 6. Reading
  // the mask unmirrored would give the hit at 6 instead.
  const float boxA[4] = {6, 0, 9, 0};
  const SpritePlacement pa{10, 0, -1, 1, 0};
  for (int x = 6; x <= 9; ++x) {
    const float boxP[4] = {float(x), 0, float(x), 0};
    EXPECT_EQ(CSprite::CollisionSprite(a.get(), 0, boxA, probe.get(), 0, boxP, pa, {float(x), 0, 1, 1, 0}), x == 9)
        << x;
  }
}

TEST(SpriteCollision, RotatedSpriteCollidesAtItsTurnedPixels) {
  // A 9 x 1 bar with its origin at the left end, turned 90 degrees (counter-clockwise on screen),
  // points up from (10, 10): it covers x = 10, y = 2 .. 10.
  auto bar = Make(9, 1, {sprite_test::All()});
  auto probe = Make(1, 1, {sprite_test::All()});
  // The box is one pixel larger than the turned bar on each side, so a probe on the rim passes the
  // box test and must be turned down by the pixels.
  const float boxBar[4] = {9, 1, 11, 11};
  const SpritePlacement pbar{10, 10, 1, 1, 90};
  auto hits = [&](int x, int y) {
    const float boxP[4] = {float(x), float(y), float(x), float(y)};
    return CSprite::CollisionSprite(bar.get(), 0, boxBar, probe.get(), 0, boxP, pbar, {float(x), float(y), 1, 1, 0});
  };
  for (int y = 1; y <= 11; ++y) {
    for (int x = 9; x <= 11; ++x) EXPECT_EQ(hits(x, y), x == 10 && y >= 2 && y <= 10) << x << "," << y;
  }
}

TEST(SpriteCollision, UnscaledMasksMeetOnlyOnCommonSolidPixels) {
  auto a = Make(4, 4, {[](int x, int y) { return x == y; }});
  auto b = Make(4, 4, {[](int x, int y) { return x + y == 3; }});
  float boxA[4], boxB[4];
  BoxAt(*a, 0, 0, boxA);
  for (int dx = -3; dx <= 3; ++dx) {
    BoxAt(*b, float(dx), 0, boxB);
    // The diagonals cross when the offset is odd... or even: compute it directly.
    bool expect = false;
    // Row y of a is solid at x = y and row y of b at 3 - y + dx, so they meet where 2y = 3 + dx:
    // odd offsets hit and even ones miss. For dx = 1 that is y = 2, in b's column 1.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        if (x == y && (x - dx) + y == 3 && x - dx >= 0 && x - dx < 4) expect = true;
    EXPECT_EQ(CSprite::CollisionSprite(a.get(), 0, boxA, b.get(), 0, boxB, {0, 0, 1, 1, 0}, {float(dx), 0, 1, 1, 0}),
              expect)
        << dx;
  }
}

TEST(SpriteCollision, TileWithoutMaskBitsUsesTheSpriteAlone) {
  auto s = Make(4, 4, {[](int x, int) { return x >= 2; }});
  s->bboxMode = 1;
  s->ComputeBoundingBox();
  s->BuildMasks();
  const float box[4] = {0, 0, 3, 3};
  const SpriteTileMaskCoords coords{{0, 16, 16, 0}, {0, 0, 16, 16}};
  const SpriteTileQuad left{0, 0, 2, 0, 2, 4, 0, 4};   // over the clear half
  const SpriteTileQuad right{2, 0, 4, 0, 4, 4, 2, 4};  // over the solid half
  const SpritePlacement p{0, 0, 1, 1, 0};
  // With a null mask and owner the tile counts as solid across its quad. The left quad ends at x =
  // 2, where the solid half begins, so this miss also shows that a quad's right edge is exclusive.
  EXPECT_FALSE(s->MaskQuadOverlap(0, box, left, coords, nullptr, nullptr, p));
  EXPECT_TRUE(s->MaskQuadOverlap(0, box, right, coords, nullptr, nullptr, p));
}

TEST(SpriteCollision, TileMaskIsMappedThroughTheQuad) {
  auto s = Make(16, 16, {sprite_test::All()});
  // The tile mask owner: a 16 x 16 mask with only its last column solid.
  auto owner = Make(16, 16, {[](int x, int) { return x == 15; }});
  owner->bboxMode = 1;
  owner->ComputeBoundingBox();
  owner->BuildMasks();
  const uint8_t* tileMask = owner->GetMask(0);
  const SpriteTileQuad quad{0, 0, 16, 0, 16, 16, 0, 16};
  const SpriteTileMaskCoords coords{{0, 16, 16, 0}, {0, 0, 16, 16}};
  // Swapping the u values flips the mask: the sprite's columns 0..3 read mask columns 15..12 and
  // reach the solid one, while with coords they read the clear columns 0..3.
  const SpriteTileMaskCoords mirrored{{16, 0, 0, 16}, {0, 0, 16, 16}};
  const float box[4] = {0, 0, 3, 15};
  const SpritePlacement p{0, 0, 1, 1, 0};
  EXPECT_FALSE(s->MaskQuadOverlap(0, box, quad, coords, tileMask, owner.get(), p));
  EXPECT_TRUE(s->MaskQuadOverlap(0, box, quad, mirrored, tileMask, owner.get(), p));
  // A line down the tile's right edge tests the last column, not one past it.
  EXPECT_TRUE(CSprite::MaskLineTest(owner.get(), tileMask, quad, coords, 16, 0, 16, 15));
  EXPECT_FALSE(CSprite::MaskLineTest(owner.get(), tileMask, quad, coords, 8, 0, 8, 15));
  EXPECT_TRUE(CSprite::MaskLineTest(owner.get(), tileMask, quad, coords, 0, 3, 16, 3));
}

TEST(SpriteCollision, BadPlacementsAnswerFalse) {
  auto s = Make(4, 4, {sprite_test::All()});
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float box[4] = {0, 0, 3, 3};
  const float huge[4] = {-3e38f, -3e38f, 3e38f, 3e38f};
  for (float v : {nan, inf}) {
    EXPECT_FALSE(s->CollisionPoint(0, 0, 0, v, 1, 0, 1, 1)) << v;
    EXPECT_FALSE(s->CollisionPoint(0, 0, 0, 1, 1, v, 1, 1)) << v;
    EXPECT_FALSE(CSprite::CollisionSprite(s.get(), 0, box, s.get(), 0, box, {0, 0, v, 1, 0}, {0, 0, 1, 1, 0})) << v;
    EXPECT_FALSE(CSprite::CollisionSprite(s.get(), 0, box, s.get(), 0, box, {0, 0, 1, 1, v}, {0, 0, 1, 1, 0})) << v;
  }
  // 3e38 is finite but far outside int range, where a float to int conversion is undefined in C++,
  // so a check for NaN and infinity alone would not catch it. Scales 1 and 2 are both tried to
  // cover the unit and the scaled path.
  for (float v : {nan, inf, 3e38f, -3e38f}) {
    EXPECT_FALSE(s->CollisionPoint(0, 0, 0, 1, 1, 0, v, 1)) << v;
    EXPECT_FALSE(s->CollisionPoint(0, 0, 0, 2, 2, 30, 1, v)) << v;
    EXPECT_FALSE(CSprite::CollisionSprite(s.get(), 0, box, s.get(), 0, box, {v, 0, 1, 1, 0}, {0, 0, 1, 1, 0})) << v;
    EXPECT_FALSE(CSprite::CollisionSprite(s.get(), 0, box, s.get(), 0, box, {v, 0, 2, 1, 0}, {0, 0, 1, 1, 0})) << v;
  }
  // A scale of 0 has no inverse, so a point cannot be mapped back to a sprite pixel.
  EXPECT_FALSE(s->CollisionPoint(0, 0, 0, 0, 1, 0, 1, 1));
  EXPECT_FALSE(CSprite::CollisionSprite(s.get(), 0, box, s.get(), 0, box, {0, 0, 0, 1, 0}, {0, 0, 1, 1, 0}));
  EXPECT_FALSE(s->CollisionRectangle(0, box, 0, 0, huge, 0, 1, 0));
  EXPECT_FALSE(CSprite::CollisionSprite(s.get(), 0, huge, s.get(), 0, huge, {0, 0, 1, 1, 0}, {0, 0, 1, 1, 0}));
  // The four corners share x = 0, so the quad has no area and a position in it has no unique mask
  // coordinate.
  const SpriteTileQuad flat{0, 0, 0, 0, 0, 4, 0, 4};
  const SpriteTileMaskCoords coords{{0, 16, 16, 0}, {0, 0, 16, 16}};
  EXPECT_FALSE(s->MaskQuadOverlap(0, box, flat, coords, s->GetMask(0), s.get(), {0, 0, 1, 1, 0}));
  EXPECT_FALSE(CSprite::MaskLineTest(s.get(), s->GetMask(0), flat, coords, 0, 0, 0, 4));
}

TEST(SpriteCollision, UnitPathMatchesAPixelByPixelWalk) {
  auto pattern = [](int seed) {
    // The product wraps in unsigned arithmetic, which is well defined, so the pattern repeats on
    // each run and a failure shows up at the same offset.
    return [seed](int x, int y) { return ((x * 7 + y * 13 + seed) * 2654435761u >> 7) % 5 == 0; };
  };
  auto a = Make(29, 3, {pattern(1)});
  auto b = Make(29, 3, {pattern(2)});
  a->bboxMode = b->bboxMode = 1;
  a->ComputeBoundingBox();
  b->ComputeBoundingBox();
  a->BuildMasks();
  b->BuildMasks();
  const uint8_t* ma = a->GetMask(0);
  const uint8_t* mb = b->GetMask(0);
  // At dx of 29 or more either way no column is shared and the answer must be false. With 3 rows,
  // a dy of 2 still leaves one row in common.
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -30; dx <= 30; ++dx) {
      float boxA[4], boxB[4];
      BoxAt(*a, 0, 0, boxA);
      BoxAt(*b, float(dx), float(dy), boxB);
      bool expect = false;
      // x - dx and y - dy can fall outside b, as with dx = 30; the walk relies on MaskPixelSet
      // answering false there.
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 29; ++x)
          if (a->MaskPixelSet(x, y, ma) && b->MaskPixelSet(x - dx, y - dy, mb)) expect = true;
      EXPECT_EQ(CSprite::CollisionSprite(a.get(), 0, boxA, b.get(), 0, boxB, {0, 0, 1, 1, 0},
                                         {float(dx), float(dy), 1, 1, 0}),
                expect)
          << dx << "," << dy;
    }
  }
}
