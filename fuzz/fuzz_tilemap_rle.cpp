// Packed tile words over hostile bytes: the first two bytes give the expected word count.
#include <cstdint>
#include <vector>

#include "room/room_layers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int64_t n = int64_t(data[0]) | (int64_t(data[1]) << 8);
  std::vector<uint32_t> out(static_cast<size_t>(n));
  const int64_t described = Tilemap_DecodeRLE(data + 2, size - 2, out.data(), n);
  const int64_t packed = Tilemap_PackedSize(data + 2, size - 2, n);
  if (packed > int64_t(size - 2)) __builtin_trap();
  if (packed >= 0 && described < n) __builtin_trap();  // a stream that fits supplies every word
  return 0;
}
