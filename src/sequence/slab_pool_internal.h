// The slot pool behind the sequence objects made in the millions (keys, key data, channel maps,
// evaluation nodes): see slab_pool.cpp. Main-thread allocation; release from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace seqpool {

void Release(void* p) noexcept;

#ifndef RUNNER_SANITIZE
inline constexpr size_t kGranule = 16;
inline constexpr unsigned kClassCount = 64;  // slots of 16 ... 1,024 bytes

struct FreeSlot {
  FreeSlot* next;
};
struct Slab;
// What a class's word points at while it has no slab: nothing free, so Allocate goes to the slow path.
// Never written: only its address is used.
inline uint64_t g_NoFreeSlots = 0;
struct SizeClass {
  // The bitmap word of the current slab being handed out (a set bit is a free slot), and the
  // address of the slot its bit 0 stands for.
  uint64_t* word = &g_NoFreeSlots;
  char* base = nullptr;
  size_t slot = 0;   // the slot size, once the class has had a slab
  size_t ahead = 0;  // bytes from a slot handed out to the one fetched for writing
  Slab* current = nullptr;
  Slab* partial = nullptr;                 // other slabs with free slots
  std::atomic<FreeSlot*> remote{nullptr};  // freed on other threads, not yet in the bitmaps
};
extern SizeClass g_Classes[kClassCount];

void* AllocateSlow(size_t bytes);

// Inline for the common case, the lowest free slot of the current word. A load writes its keys and
// data one slot after the other into memory no cache holds, so the slot kPrefetchSlots further on
// is fetched for writing now: the fetch overlaps the work on this one (measured ≈7 % less time per
// load). One past the slab's end or still in use only costs the fetch.
inline constexpr size_t kPrefetchSlots = 16;
inline void* Allocate(size_t bytes) {
  if (bytes - 1 < kGranule * kClassCount) {
    SizeClass& s = g_Classes[(bytes - 1) / kGranule];
    if (const uint64_t bits = *s.word) {
      *s.word = bits & (bits - 1);
      char* p = s.base + size_t(__builtin_ctzll(bits)) * s.slot;
      // Two lines: with the next slots' fetches they cover the 144- and 160-byte keys and data.
      __builtin_prefetch(p + s.ahead, 1, 3);
      __builtin_prefetch(p + s.ahead + 64, 1, 3);
      return p;
    }
  }
  return AllocateSlow(bytes);
}
#else
void* Allocate(size_t bytes);
#endif

}  // namespace seqpool

// The definitions behind RUNNER_SEQUENCE_POOLED and RUNNER_SEQUENCE_POOLED_OBJECT (keyframe.h).
#define RUNNER_SEQUENCE_POOLED_DEFINE(Class)                                    \
  void* Class::operator new(size_t bytes) { return seqpool::Allocate(bytes); } \
  void Class::operator delete(void* p) noexcept { seqpool::Release(p); }
#define RUNNER_SEQUENCE_POOLED_OBJECT_DEFINE(Class) \
  RUNNER_SEQUENCE_POOLED_DEFINE(Class)              \
  void Class::DeleteThis(int flags) {               \
    this->~Class();                                 \
    if (flags & 1) seqpool::Release(this);          \
  }
