/*
 * Covers three small numeric helpers: the random generator, the 4x4 matrices and the wrapping of
 * an image index. The random tests share one global state, which they seed, copy and put back so
 * that different calls see the same draw. The matrix tests treat points as row vectors, so
 * products apply from left to right and translation sits in row 3.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "core/image_index.h"
#include "core/matrix.h"
#include "core/random.h"

namespace {

// The first checks need a generator nobody has drawn from or reseeded to another value in this
// process.
TEST(Random, StartsAsSeedZero) {
  const RandomState& s = Random_State();
  EXPECT_EQ(s.state[0], 38u);
  EXPECT_EQ(s.state[1], 162u);
  EXPECT_EQ(s.state[2], 567u);
  EXPECT_EQ(s.state[3], 1890u);
  EXPECT_EQ(s.index, 0u);
  EXPECT_EQ(Random_GetSeed(), 0u);
  // A copy is needed here: s refers to the live state and changes with the next draw.
  RandomState start = s;
  Random_Next32();
  Random_SetSeed(0);
  EXPECT_EQ(std::memcmp(&start, &Random_State(), sizeof start), 0);
  for (uint32_t w : Random_State().state) EXPECT_LT(w, 65536u);
}

TEST(Random, SameSeedSameSequence) {
  Random_SetSeed(12345);
  EXPECT_EQ(Random_GetSeed(), 12345u);
  uint32_t first[8];
  for (uint32_t& v : first) v = Random_Next32();
  Random_SetSeed(12345);
  for (uint32_t v : first) EXPECT_EQ(Random_Next32(), v);
  Random_SetSeed(12345);
  // Flipping one bit of the live state has to show up within the next eight draws.
  Random_State().state[7] ^= 1;
  bool differs = false;
  for (uint32_t v : first) differs |= Random_Next32() != v;
  EXPECT_TRUE(differs);
}

TEST(Random, BoundsAndSigns) {
  Random_SetSeed(99);
  // Each restore of this snapshot replays the same raw draw, so the results of different functions
  // can be compared with each other.
  RandomState saved = Random_State();
  uint32_t positive = Random_Int(6);
  Random_State() = saved;
  EXPECT_EQ(Random_Int(-6), positive);
  EXPECT_LT(positive, 6u);
  EXPECT_EQ(Random_Int(0), 0u);
  // The magnitude of INT32_MIN is 2^31, which does not fit an int32_t, so the bound has to be
  // taken as unsigned.
  EXPECT_LT(Random_Int(INT32_MIN), 0x80000000u);
  Random_State() = saved;
  uint32_t raw = Random_Next32();
  Random_State() = saved;
  EXPECT_EQ(Random_Real(1.0), raw / 4294967296.0);
  Random_State() = saved;
  EXPECT_EQ(Random_Next31(), raw & 0x7FFFFFFF);
  // The largest draw stays below 1.
  EXPECT_LT(4294967295.0 / 4294967296.0, 1.0);
  for (int i = 0; i < 1000; ++i) {
    double r = Random_Real(10.0);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 10.0);
  }
}

void ExpectRow(const Matrix& m, int row, float a, float b, float c, float d) {
  EXPECT_NEAR(m.at(row, 0), a, 1e-5f);
  EXPECT_NEAR(m.at(row, 1), b, 1e-5f);
  EXPECT_NEAR(m.at(row, 2), c, 1e-5f);
  EXPECT_NEAR(m.at(row, 3), d, 1e-5f);
}

TEST(Matrix, LookAtFromBehindTheOrigin) {
  Matrix m;
  const float eye[3] = {0, 0, -10}, at[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  Matrix_LookAt(&m, eye, at, up);
  ExpectRow(m, 0, 1, 0, 0, 0);
  ExpectRow(m, 1, 0, 1, 0, 0);
  ExpectRow(m, 2, 0, 0, 1, 0);
  // The eye stands at z = -10 looking along +z, so the world origin lands 10 units in front of it.
  ExpectRow(m, 3, 0, 0, 10, 1);
}

TEST(Matrix, RotationThenTranslationMovesAPoint) {
  Matrix rotation, translation = Matrix_Identity();
  Matrix_RotationZ(&rotation, 90.0f);
  translation.at(3, 0) = 5;
  translation.at(3, 1) = 7;
  translation.at(3, 2) = 9;
  Matrix point{};  // the point (1, 0, 0, 1) as row 0
  point.at(0, 0) = 1;
  point.at(0, 3) = 1;
  // Turning (1, 0) by 90 degrees gives (0, -1) in this convention; adding (5, 7, 9) then gives (5,
  // 6, 9).
  Matrix moved = Matrix_Product(Matrix_Product(point, rotation), translation);
  ExpectRow(moved, 0, 5, 7 - 1, 9, 1);

  Matrix x, y;
  Matrix_RotationX(&x, 30);
  Matrix_RotationY(&y, 40);
  Matrix xy = Matrix_Product(x, y), yx = Matrix_Product(y, x);
  EXPECT_GT(std::fabs(xy.at(0, 1) - yx.at(0, 1)) + std::fabs(xy.at(1, 0) - yx.at(1, 0)), 0.01f);
  Matrix same = Matrix_Product(Matrix_Identity(), xy);
  // A bytewise comparison: multiplying by the identity may not introduce any rounding.
  EXPECT_EQ(std::memcmp(&same, &xy, sizeof same), 0);
  Matrix_Multiply(&x, x, y);  // the destination may be an input
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(x.m[i], xy.m[i]);
}

TEST(Matrix, AxisRotationIsTheTransposeAndNormalisesItsAxis) {
  float axis[3] = {0, 0, 4};
  Matrix a, z;
  Matrix_RotationAxis(&a, axis, 30);
  Matrix_RotationZ(&z, 30);
  // The axis argument is written back at unit length, so callers must not expect it unchanged: 4
  // becomes 1.
  EXPECT_FLOAT_EQ(axis[2], 1.0f);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.at(r, c), z.at(c, r), 1e-6f);
  }
}

TEST(Matrix, PerspectiveAndItsDegenerateForms) {
  Matrix m;
  // The angle is pi/2, so the y scale is 1 / tan(pi/4) = 1 and the x scale is that divided by the
  // aspect 2. Depth uses far / (far - near) = 101 / 100.
  Matrix_Perspective(&m, 1.5707964f, 2.0f, 1.0f, 101.0f);
  ExpectRow(m, 0, 0.5f, 0, 0, 0);
  ExpectRow(m, 1, 0, 1, 0, 0);
  ExpectRow(m, 2, 0, 0, 101.0f / 100.0f, 1);
  ExpectRow(m, 3, 0, 0, -101.0f / 100.0f, 0);
  const Matrix identity = Matrix_Identity();
  // Equal planes, a zero aspect and a zero angle would each divide by zero; the result is the
  // identity instead. On the first pass m still holds a perspective matrix, so the identity must
  // really be written.
  for (auto [fov, aspect, near_plane, far_plane] : {std::array<float, 4>{1, 1, 5, 5}, {1, 0, 1, 10}, {0, 1, 1, 10}}) {
    Matrix_Perspective(&m, fov, aspect, near_plane, far_plane);
    EXPECT_EQ(std::memcmp(&m, &identity, sizeof m), 0);
  }
}

TEST(Matrix, MaxScaleIsTheLongestAxis) {
  Matrix m = Matrix_Identity();
  EXPECT_FLOAT_EQ(Matrix_MaxScale(m.m), 1.0f);
  m.m[0] = 2.0f;
  m.m[5] = 3.0f;
  EXPECT_FLOAT_EQ(Matrix_MaxScale(m.m), 3.0f);
  Matrix_RotationZ(&m, 30.0f);  // rotation keeps the lengths
  m.m[10] = 0.5f;
  EXPECT_NEAR(Matrix_MaxScale(m.m), 1.0f, 1e-6f);
}

TEST(ImageIndex, WrapsIntoTheCount) {
  const struct {
    float index, count, expected;
  } cases[] = {{3, 4, 3},   {4, 4, 0},   {-0.5f, 4, 3.5f}, {7, 0, 7},  {-1, 4, 3},
               {5.5f, 4, 1.5f}, {-9, 4, 3}, {7, -2, 7},       {0, 4, 0}};
  // Whole multiples of the count are added or removed and the fraction is kept: -9 + 12 = 3 and
  // 5.5 - 4 = 1.5. A zero or negative count leaves the index as it is.
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(WrapImageIndex(c.index, c.count), c.expected) << c.index << " in " << c.count;
  EXPECT_TRUE(std::isnan(WrapImageIndex(NAN, 4)));
}

}  // namespace
