// Scrambling of the two texts of an SPRT skeleton block, shared by the data-file writer and the
// runner: per byte, stored = text + low 8 bits of the key; the key starts at the seed and becomes
// key * (key + 1) modulo 2^32 after each byte.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kSkeletonScrambleSeed = 0x2B;

// Unscrambles `n` bytes from `in` into `out` (which may be `in`).
inline void Skeleton_Unscramble(const uint8_t* in, uint8_t* out, size_t n) {
  uint32_t key = kSkeletonScrambleSeed;
  for (size_t i = 0; i < n; ++i) {
    out[i] = uint8_t(in[i] - uint8_t(key));
    key = key * (key + 1);
  }
}

inline void Skeleton_Scramble(const uint8_t* in, uint8_t* out, size_t n) {
  uint32_t key = kSkeletonScrambleSeed;
  for (size_t i = 0; i < n; ++i) {
    out[i] = uint8_t(in[i] + uint8_t(key));
    key = key * (key + 1);
  }
}
