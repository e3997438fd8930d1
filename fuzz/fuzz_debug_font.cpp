// Fuzzes the check that font files added to the overlay by scripts pass before ImGui sees them:
// any bytes, at any length, must be answered without reading outside them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "debug/views/debug_views.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // An exact-size copy, so a read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  DebugView_IsTrueTypeFont(bytes.empty() ? nullptr : bytes.data(), int32_t(bytes.size()));
  return 0;
}
