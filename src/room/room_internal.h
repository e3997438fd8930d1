// Shared between the room's own files.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/byte_reader.h"

// Instance flags only the room reads.
inline constexpr uint32_t kInstNoCleanUp = 0x2000000;         // no CleanUp when its room is cleared

// Deletes the three collision trees and, when asked, re-inserts the running room's active
// instances.
void Room_RebuildCollisionTrees(bool reinsert);

// A list at an image offset: u32 count then count u32 entries, all inside the image; offset 0 is
// an empty list.
inline bool RoomList(const ByteReader& img, uint32_t offset, uint32_t* count) {
  *count = 0;
  if (offset == 0) return true;
  if (!img.InImage(offset, 4)) return false;
  *count = img.U32At(offset);
  return img.InImage(uint64_t(offset) + 4, uint64_t(*count) * 4);
}
