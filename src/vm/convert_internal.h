// Number conventions shared by the handlers and the getters: truncation toward zero with
// saturation (NaN gives 0), and the string parsers the VM needs until the value conversions land.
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

// Parses a real; the whole text (surrounding spaces allowed) must be a number. `out` holds the
// value parsed so far (0 when nothing) on failure.
inline bool ParseReal(const char* text, double* out) {
  *out = 0;
  if (!text) return false;
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(text, &end);
  if (end == text) return false;
  *out = d;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  return *end == 0;
}
inline bool ParseInt64(const char* text, int64_t* out) {
  *out = 0;
  if (!text) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 0);
  if (end == text) return false;
  *out = v;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  if (*end == '.') {  // a real written as text
    double d;
    if (ParseReal(text, &d)) {
      *out = TruncI64(d);
      return true;
    }
  }
  return *end == 0;
}

}  // namespace vm
