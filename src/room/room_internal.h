// Shared between the room's own files.
#pragma once

#include <cstdint>
#include <cstring>

// Instance flags only the room reads.
inline constexpr uint32_t kInstNoCleanUp = 0x2000000;         // no CleanUp when its room is cleared

// Deletes the three collision trees and, when asked, re-inserts the running room's active
// instances.
void Room_RebuildCollisionTrees(bool reinsert);
