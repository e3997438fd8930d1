// What the OBJT, PATH and TMLN readers get from the runner's chunk walk, and the checked reads they
// make of it. Offsets in these chunks count from the start of the data file; every one is checked
// against the image (and counts against the chunk) before anything is read, so a hostile file
// gives an error naming the chunk and slot, never a read outside the image.
//
// Threading: main thread, during the load.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "core/byte_reader.h"
#include "core/bytes.h"

struct ChunkInput {
  const uint8_t* image = nullptr;  // the whole data file
  uint64_t imageSize = 0;
  const uint8_t* body = nullptr;   // the chunk body, inside the image
  uint32_t length = 0;
  int32_t version = 0;             // data-file format version
  bool hasCode = false;            // the game carries code
  int64_t codeCount = 0;           // entries of the code chunk
};

namespace chunkin {

using bytes::U32;
using bytes::F32;

// `bytes` at a file offset, or null when they are not wholly inside the image.
inline const uint8_t* At(const ChunkInput& in, uint64_t offset, uint64_t bytes) {
  return ByteReader::Inside(in.imageSize, offset, bytes) ? in.image + offset : nullptr;
}

// A NUL-terminated text at a file offset that ends inside the image, or null.
inline const char* Text(const ChunkInput& in, uint32_t offset) { return ByteReader::TextIn(in.image, in.imageSize, offset); }

// The slot table at the chunk's start: count N, then N u32 offsets, all inside the chunk.
inline bool SlotTable(const ChunkInput& in, uint32_t* count) {
  if (!ByteReader::Inside(in.length, 0, 4)) return false;
  const uint32_t n = U32(in.body);
  if (!ByteReader::Inside(in.length, 4, uint64_t(n) * 4)) return false;
  *count = n;
  return true;
}

// "<TAG> slot <i>: <what>"
inline std::string Error(const char* tag, int64_t slot, const std::string& what) {
  return std::string(tag) + " slot " + std::to_string(slot) + ": " + what;
}

}  // namespace chunkin
