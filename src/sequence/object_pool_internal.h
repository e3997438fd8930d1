// The slot pool behind the sequence objects made in the millions (keys, key data, channel maps,
// evaluation nodes): see object_pool.cpp. Main-thread allocation; release from any thread.
#pragma once

#include <atomic>
#include <cstddef>

namespace seqpool {

void Release(void* p) noexcept;

#ifndef RUNNER_SANITIZE
inline constexpr size_t kGranule = 16;
inline constexpr unsigned kClassCount = 64;  // slots of 16 ... 1,024 bytes

struct FreeSlot {
  FreeSlot* next;
};
struct SizeClass {
  FreeSlot* local = nullptr;               // freed on the main thread
  std::atomic<FreeSlot*> remote{nullptr};  // freed on other threads
  char* next = nullptr;                    // the unused part of the newest slab
  char* end = nullptr;
};
extern SizeClass g_Classes[kClassCount];

void* AllocateSlow(size_t bytes);

// Inline for the common cases, a freed slot or the next one of the newest slab: the sizes are
// constants at every call.
inline void* Allocate(size_t bytes) {
  if (bytes - 1 < kGranule * kClassCount) {
    SizeClass& s = g_Classes[(bytes - 1) / kGranule];
    if (FreeSlot* f = s.local) {
      s.local = f->next;
      return f;
    }
    const size_t slot = ((bytes - 1) / kGranule + 1) * kGranule;
    if (size_t(s.end - s.next) >= slot && !s.remote.load(std::memory_order_relaxed)) {
      void* p = s.next;
      s.next += slot;
      return p;
    }
  }
  return AllocateSlow(bytes);
}
#else
void* Allocate(size_t bytes);
#endif

}  // namespace seqpool
