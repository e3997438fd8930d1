/*
 * Checks how a double becomes its shortest decimal text. One table pins the exact text for chosen
 * values, and a pseudo-random loop parses the text back with strtod to show that no precision is
 * lost. Two more tests call the digit generator and the layout step directly, so digits, decimal
 * point position and buffer limit can fail separately.
 */
#include "core/number_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The returned end must point at the NUL, so the string is built from the range and its length is
// checked too. The early return keeps a null end from being dereferenced.
std::string Format(double v) {
  char buf[kNumberTextSize];
  char* end = Number_FormatShortest(buf, v);
  EXPECT_NE(end, nullptr);
  if (end == nullptr) return "<null>";
  EXPECT_EQ(*end, '\0');
  return std::string(buf, end);
}

TEST(NumberFormat, Shortest) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1500000000000000000000"},
      {1.5e30, "1.5e+30"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1.5, "1.5"},
      {100, "100"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {123.456, "123.456"},
      {-1e21, "-1e+21"},
      {0.000123, "0.000123"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {9007199254740993.0, "9007199254740992"},
  };
  // 9007199254740993 is 2^53 + 1, which no double holds; the literal itself rounds to the even
  // neighbour ...992 before formatting.
  for (const Case& c : cases) EXPECT_EQ(Format(c.v), c.text) << c.text;
}

// The value reads as 0.digits times 10^decpt: 1e-6 is 0.1e-5, and 120 is 0.12e3 with its trailing
// zero dropped. The sign is not among the digits.
TEST(NumberFormat, DigitsAndExponent) {
  char digits[kShortestDigitsMax];
  int decpt = 0;
  int n = Number_ShortestDigits(1e-6, digits, &decpt);
  EXPECT_EQ(std::string(digits, size_t(n)), "1");
  EXPECT_EQ(decpt, -5);
  n = Number_ShortestDigits(-1.5e21, digits, &decpt);
  EXPECT_EQ(std::string(digits, size_t(n)), "15");
  EXPECT_EQ(decpt, 22);
  n = Number_ShortestDigits(120, digits, &decpt);
  EXPECT_EQ(std::string(digits, size_t(n)), "12");
  EXPECT_EQ(decpt, 3);
}

TEST(NumberFormat, TooLongForTheBufferGivesNull) {
  char buf[kNumberTextSize];
  const std::string many(251, '7');
  EXPECT_EQ(Number_FormatDigits(buf, many.data(), many.data() + 251, 1, false), nullptr);
  // Fits the digit limit but "-0.00000" in front would run past byte 255.
  EXPECT_EQ(Number_FormatDigits(buf, many.data(), many.data() + 248, -5, true), nullptr);
  char* end = Number_FormatDigits(buf, many.data(), many.data() + 248, -4, false);
  ASSERT_NE(end, nullptr);
  // "0." plus four zeros plus 248 digits makes 254 characters, and the NUL follows them.
  EXPECT_EQ(end - buf, 254);
  // Still the plain form at the edge of the plain range.
  const char digits[] = "123";
  end = Number_FormatDigits(buf, digits, digits + 3, 23, true);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(std::string(buf, end), "-12300000000000000000000");
}

TEST(NumberFormat, RoundTripsRandomDoubles) {
  // The xorshift state must not start at zero, because zero would map to itself for good.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double v;
    std::memcpy(&v, &x, sizeof v);
    // Random bits can spell NaN or infinity; NaN would fail the comparison even with itself.
    if (!std::isfinite(v)) continue;
    const std::string text = Format(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

}  // namespace
