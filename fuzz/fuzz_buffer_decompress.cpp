// Fuzzes buffer decompression with arbitrary bytes as a zlib stream: a bad, cut or oversized stream
// must fail cleanly, and whatever inflates must compress and inflate back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "buffer/buffer.h"
#include "core/memory_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CBuffer in(0, eBuffer_Grow, 1);
  in.WriteRaw(eBuffer_U8, data, int32_t(size));
  int32_t count = -1;
  uint8_t* out = in.Decompress(&count);
  if (out == nullptr) {
    if (count != 0) std::abort();
    return 0;
  }
  if (count < 0) std::abort();
  CBuffer plain(0, eBuffer_Grow, 1);
  plain.WriteRaw(eBuffer_U8, out, count);
  int32_t packedCount = 0;
  uint8_t* packed = plain.Compress(0, -1, &packedCount);
  if (count > 0) {
    if (packed == nullptr) std::abort();
    CBuffer again(0, eBuffer_Grow, 1);
    again.WriteRaw(eBuffer_U8, packed, packedCount);
    int32_t backCount = 0;
    uint8_t* back = again.Decompress(&backCount);
    if (back == nullptr || backCount != count || std::memcmp(back, out, size_t(count)) != 0) std::abort();
    MemoryManager::Free(back);
  }
  MemoryManager::Free(packed);
  MemoryManager::Free(out);
  return 0;
}
