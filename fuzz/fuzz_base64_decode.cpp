// Fuzzes buffer Base64 decoding with arbitrary text into every kind of buffer at an offset drawn
// from the input: nothing may be written outside a buffer, and what a buffer encodes must decode
// back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "buffer/buffer.h"
#include "value/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t kind = data[0] % 5;
  const int32_t offset = int32_t(int8_t(data[1])) * 3;
  std::vector<char> text(data + 2, data + size);
  text.push_back('\0');
  IBuffer* b = kind == eBuffer_Fast ? static_cast<IBuffer*>(new CFastBuffer(17)) : new CBuffer(17, kind, 1);
  b->Base64Decode(text.data(), offset, -1);
  if (b->usedSize < 0 || b->usedSize > b->capacity) std::abort();
  // Round trip of whatever the buffer holds now.
  RValue encoded;
  RValue_SetUndefined(&encoded);
  b->Base64Encode(&encoded, 0, -1);
  CBuffer back(0, eBuffer_Grow, 1);
  const char* t = RValue_GetStringText(&encoded);
  if (b->usedSize > 0) {
    if (!back.Base64Decode(t, 0, -1) || back.usedSize != b->usedSize ||
        std::memcmp(back.data, b->data, size_t(b->usedSize)) != 0) {
      std::abort();
    }
  }
  RValue_Free(&encoded);
  delete b;
  return 0;
}
