// Encoder for the engine's packed texture blocks: a "fioq" chunk stream (12-byte header, then
// chunks against a 64-entry colour index) and its bzip2-wrapped form "2zoq". Used by tests, the
// benchmarks and the data-file writer. Output decodes to exactly the input pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Chunk kinds, in the order of their tag bits.
enum PackedOp : int {
  kPackedIndex,      // 00iiiiii
  kPackedShortRun,   // 010rrrrr
  kPackedLongRun,    // 011rrrrr rrrrrrrr
  kPackedSmallDiff,  // 10rrggbb
  kPackedMidDiff,    // 110rrrrr ggggbbbb
  kPackedLargeDiff,  // 1110 + 4 x 5 bits (with alpha)
  kPackedReplace,    // 1111rgba + the replaced channels
  kPackedOpCount
};

struct PackedEncodeStats {
  size_t ops[kPackedOpCount] = {};
};

// Encodes width x height RGBA pixels (width and height 1 to 65535). bzip2 = true gives "2zoq".
std::vector<uint8_t> PackedEncode(const uint8_t* rgba, int width, int height, bool bzip2,
                                  PackedEncodeStats* stats = nullptr);
