// Double to integer conversions that are defined for every input: a plain cast of a value outside
// the target's range (or of NaN) is undefined, and doubles from outside bytes can be anything.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <limits>

// Truncates toward zero and clamps to the range of T; NaN gives 0.
template <typename T>
constexpr T SaturateCast(double v) {
  static_assert(std::numeric_limits<T>::is_integer, "an integer target");
  constexpr double lo = double(std::numeric_limits<T>::min());
  // max() + 1 is a power of two, exact in a double; max() itself may not be (int64).
  constexpr double hi = (double(std::numeric_limits<T>::max() / 2 + 1)) * 2.0;
  if (!(v == v)) return T(0);
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi) return std::numeric_limits<T>::max();
  return T(v);
}

constexpr int32_t SaturateInt32(double v) { return SaturateCast<int32_t>(v); }
