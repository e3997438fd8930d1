#include "core/saturate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Truncation toward zero inside the range, the range's ends beyond it, 0 for NaN: every double
// has an answer (a plain cast of the values past the ends is undefined).
TEST(Saturate, EveryDoubleHasAnAnswer) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case32 {
    double v;
    int32_t want;
  } cases32[] = {
      {0.0, 0}, {-0.0, 0}, {2.9, 2}, {-2.9, -2}, {2147483647.0, INT32_MAX}, {2147483647.9, INT32_MAX},
      {2147483648.0, INT32_MAX}, {-2147483648.0, INT32_MIN}, {-2147483648.9, INT32_MIN}, {-2147483649.0, INT32_MIN},
      {1e300, INT32_MAX}, {-1e300, INT32_MIN}, {inf, INT32_MAX}, {-inf, INT32_MIN}, {std::nan(""), 0},
  };
  for (const Case32& c : cases32) EXPECT_EQ(SaturateInt32(c.v), c.want) << c.v;

  struct Case64 {
    double v;
    int64_t want;
  } cases64[] = {
      {9007199254740993.0, 9007199254740992}, {9223372036854775808.0, INT64_MAX},
      {-9223372036854775808.0, INT64_MIN}, {1e19, INT64_MAX}, {-1e19, INT64_MIN}, {std::nan(""), 0},
  };
  for (const Case64& c : cases64) EXPECT_EQ(SaturateCast<int64_t>(c.v), c.want) << c.v;

  EXPECT_EQ(SaturateCast<uint32_t>(-5.0), 0u);
  EXPECT_EQ(SaturateCast<uint32_t>(4294967295.5), UINT32_MAX);
  EXPECT_EQ(SaturateCast<uint32_t>(1e10), UINT32_MAX);
  EXPECT_EQ(SaturateCast<uint8_t>(300.0), 255);
}

}  // namespace
