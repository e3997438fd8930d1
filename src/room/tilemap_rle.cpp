// Packed tile data: runs of one repeated word and runs of literal words, each behind a control byte.
#include <cstring>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "room/room_seams.h"
#include "room/room_layers.h"

namespace {

// Runs are at most 128 words: stores of a 32-byte pattern, then the tail.
inline void Fill(uint32_t* d, uint32_t w, int64_t count) {
  uint32_t pattern[8] = {w, w, w, w, w, w, w, w};
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) std::memcpy(d + i, pattern, sizeof pattern);
  for (; i < count; ++i) d[i] = w;
}

// Walks the stream; writes into dst (when given) only below n. Answers the word count the data
// describes and, through *used, the bytes read; *complete is false when the source ran out.
int64_t Walk(const uint8_t* src, uint64_t srcSize, uint32_t* dst, int64_t n, uint64_t* used, bool* complete) {
  int64_t written = 0;
  uint64_t pos = 0;
  *complete = true;
  while (written < n) {
    if (pos >= srcSize) {
      *complete = false;
      break;
    }
    const uint8_t c = src[pos++];
    const int64_t k = c & 0x7F;
    if (c & 0x80) {
      if (srcSize - pos < 4) {
        *complete = false;
        break;
      }
      uint32_t w;
      std::memcpy(&w, src + pos, 4);
      pos += 4;
      if (dst != nullptr) Fill(dst + written, w, written + k + 1 < n ? k + 1 : n - written);
      written += k + 1;
    } else {
      if ((srcSize - pos) / 4 < uint64_t(k)) {
        *complete = false;
        break;
      }
      if (dst != nullptr) {
        const int64_t take = written + k < n ? k : n - written;
        std::memcpy(dst + written, src + pos, size_t(take) * 4);
      }
      pos += uint64_t(k) * 4;
      written += k;
    }
  }
  *used = pos;
  return written;
}

}  // namespace

int64_t Tilemap_DecodeRLE(const uint8_t* src, uint64_t srcSize, uint32_t* dst, int64_t n) {
  if (n <= 0 || dst == nullptr) return 0;
  if (src == nullptr) srcSize = 0;
  uint64_t used = 0;
  bool complete = true;
  const int64_t written = Walk(src, srcSize, dst, n, &used, &complete);
  // Words the data did not supply read as empty tiles.
  if (written < n) std::memset(dst + written, 0, size_t(n - written) * 4);
  if (written != n)
    OutputConsole()->Output("size mismatch got %d expected %d - sz=%d\n", int(written), int(n), int(n - written));
  return written;
}

int64_t Tilemap_PackedSize(const uint8_t* src, uint64_t srcSize, int64_t n) {
  if (n <= 0) return 0;
  if (src == nullptr) return -1;
  uint64_t used = 0;
  bool complete = true;
  Walk(src, srcSize, nullptr, n, &used, &complete);
  return complete ? int64_t(used) : -1;
}

void Tilemap_Unpack(CLayerTilemapElement* e) {
  if (e == nullptr || e->tiles == nullptr || !Room_InDataFile(e->tiles)) return;
  const int64_t n = e->width > 0 && e->height > 0 ? int64_t(e->width) * int64_t(e->height) : 0;
  uint32_t* block = nullptr;
  if (n > 0) {
    block = static_cast<uint32_t*>(MemoryManager::AllocChecked(uint64_t(n) * 4, "CLayerTilemapElement", 0, true));
    if (block == nullptr) return;  // reported; the packed words stay in use
    Tilemap_DecodeRLE(reinterpret_cast<const uint8_t*>(e->tiles), Room_DataFileBytesFrom(e->tiles), block, n);
  }
  e->tiles = block;  // the data file itself is never written or freed
}
