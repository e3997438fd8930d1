// The debugger's wire form of plain fields: little-endian words and counted texts at a buffer's
// position, as the debugger's records and the UI layers' debug list write them. Bytes go straight
// into the buffer, without the scratch cell; the buffer's own write is called only when they do
// not fit as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "buffer/buffer.h"

namespace debug_wire {

inline void Bytes(IBuffer* b, const void* p, size_t n) {
  const int64_t end = int64_t(b->position) + int64_t(n);
  if (b->position >= 0 && end <= b->capacity && b->kind != eBuffer_Wrap) {
    std::memcpy(b->data + b->position, p, n);
    b->position = int32_t(end);
    if (end > b->usedSize) b->usedSize = int32_t(end);
    return;
  }
  b->WriteRaw(eBuffer_U8, p, int32_t(n));
}
template <class T>
inline void Raw(IBuffer* b, T v) {
  Bytes(b, &v, sizeof v);
}
inline void U32(IBuffer* b, uint32_t v) { Raw(b, v); }
inline void U64(IBuffer* b, uint64_t v) { Raw(b, v); }

// A text: its length with the terminator, then the bytes and the 0; null is sent as "<null>".
inline void Text(IBuffer* b, const char* text) {
  if (text == nullptr) text = "<null>";
  const size_t n = std::strlen(text);
  U32(b, uint32_t(n + 1));
  Bytes(b, text, n + 1);
}

}  // namespace debug_wire
