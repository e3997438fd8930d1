// Shared between the room's own files.
#pragma once

#include <cstdint>
#include <cstring>

// Instance flags only the room reads.
inline constexpr uint32_t kInstNoCleanUp = 0x2000000;         // no CleanUp when its room is cleared

// Deletes the three collision trees and, when asked, re-inserts the running room's active
// instances.
void Room_RebuildCollisionTrees(bool reinsert);

// Bounds-checked view of the data-file image (offsets from its first byte).
struct RoomImage {
  const uint8_t* data;
  uint64_t size;
  bool Has(uint64_t offset, uint64_t bytes) const { return offset <= size && bytes <= size - offset; }
  uint32_t U32(uint64_t o) const {
    uint32_t v;
    std::memcpy(&v, data + o, 4);
    return v;
  }
  int32_t I32(uint64_t o) const { return int32_t(U32(o)); }
  float F32(uint64_t o) const {
    float v;
    std::memcpy(&v, data + o, 4);
    return v;
  }
  const char* Text(uint32_t offset) const {
    if (offset == 0 || offset >= size) return nullptr;
    const void* end = std::memchr(data + offset, 0, size_t(size - offset));
    return end ? reinterpret_cast<const char*>(data + offset) : nullptr;
  }
  // A list: u32 count then count u32 entries, all inside the image.
  bool List(uint32_t offset, uint32_t* count) const {
    if (offset == 0) {
      *count = 0;
      return true;
    }
    if (!Has(offset, 4)) return false;
    *count = U32(offset);
    return Has(uint64_t(offset) + 4, uint64_t(*count) * 4);
  }
};
