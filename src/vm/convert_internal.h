// Number conventions shared by the handlers and the getters: truncation toward zero with
// saturation (NaN gives 0). The string parsers are in conversions.h.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace vm {

inline int32_t TruncI32(double d) {
  if (d != d) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return int32_t(d);
}
inline int64_t TruncI64(double d) {
  if (d != d) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(d);
}
inline uint32_t TruncU32(double d) {
  if (d != d || d <= 0) return 0;
  if (d >= 4294967295.0) return UINT32_MAX;
  return uint32_t(d);
}

}  // namespace vm
