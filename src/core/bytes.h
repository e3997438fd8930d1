// Unaligned reads and writes of the little-endian fields of file images and buffers. The runner
// builds for little-endian hosts only, so a plain copy is the whole conversion.
#pragma once

#include <cstdint>
#include <cstring>

namespace bytes {

template <typename T>
inline T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint16_t U16(const uint8_t* p) { return Load<uint16_t>(p); }
inline int16_t I16(const uint8_t* p) { return Load<int16_t>(p); }
inline uint32_t U32(const uint8_t* p) { return Load<uint32_t>(p); }
inline uint64_t U64(const uint8_t* p) { return Load<uint64_t>(p); }
inline float F32(const uint8_t* p) { return Load<float>(p); }
inline void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace bytes
