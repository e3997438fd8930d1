// Number conventions shared by the handlers and the getters: truncation toward zero with
// saturation (NaN gives 0). The string parsers are in conversions.h.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/saturate.h"

namespace vm {

inline int32_t TruncI32(double d) { return SaturateCast<int32_t>(d); }
inline int64_t TruncI64(double d) { return SaturateCast<int64_t>(d); }
inline uint32_t TruncU32(double d) {
  if (d != d || d <= 0) return 0;
  if (d >= 4294967295.0) return UINT32_MAX;
  return uint32_t(d);
}

}  // namespace vm
