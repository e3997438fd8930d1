// The cell writers of the loops, the steps and the handlers: each writes a whole cell in one
// 16-byte store, so that the next instruction's 16-byte read of it is forwarded from the store
// instead of stalling on several narrower ones.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "value/value.h"

namespace vm {

// A cell of `kind` (flags 0) with its 8 payload bytes.
__attribute__((always_inline)) inline void StoreCell(RValue* c, uint64_t payload, uint32_t kind) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(c), _mm_set_epi64x(int64_t(uint64_t(kind) << 32), int64_t(payload)));
#else
  RValue v;
  v.v64 = int64_t(payload);
  v.flags = 0;
  v.kind = kind;
  std::memcpy(c, &v, sizeof v);
#endif
}

// A real number cell (flags 0).
__attribute__((always_inline)) inline void StoreRealCell(RValue* c, double d) {
  uint64_t payload;
  std::memcpy(&payload, &d, 8);
  StoreCell(c, payload, VALUE_REAL);
}

// A number cell of kind VALUE_REAL (d), VALUE_INT32 or VALUE_INT64 (i; an int32 sign-extended).
__attribute__((always_inline)) inline void StoreNumberCell(RValue* c, uint32_t kind, double d, int64_t i) {
  uint64_t payload;
  if (kind == VALUE_REAL) std::memcpy(&payload, &d, 8);
  else payload = uint64_t(i);
  StoreCell(c, payload, kind);
}

// *dst = *src without the owned bit, as one 16-byte load and one store: clearing the bit in
// place after the copy would leave the next 16-byte read of dst to wait for two stores.
__attribute__((always_inline)) inline void CopyCellUnowned(RValue* dst, const RValue* src) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i mask = _mm_set_epi32(-1, int32_t(~kValueOwned), -1, -1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_and_si128(v, mask));
#else
  RValue v = *src;
  v.flags &= ~kValueOwned;
  std::memcpy(dst, &v, sizeof v);
#endif
}

// A cell as one 16-byte store of its fields loaded one by one, for a value built field by field (a
// getter's or built-in's answer): a 16-byte load of it would wait for those stores instead of being
// forwarded.
inline void StoreCellFields(RValue* dst, const RValue& v) {
#if defined(__SSE2__)
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v.v64));
  const __m128i hi = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(v.flags)), _mm_cvtsi32_si128(int32_t(v.kind)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi64(lo, hi));
#else
  std::memcpy(dst, &v, sizeof v);
#endif
}

}  // namespace vm
