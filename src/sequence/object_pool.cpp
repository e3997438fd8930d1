// Keys, key data and evaluation nodes come from fixed-size slots carved out of 64 KiB slabs, one
// slot size per slab: a sequence load makes millions of keys and key data, and the C heap spent
// more time on them than the load itself. The slab's header, found by masking an object's address, gives its size.
// Objects are made on the main thread only (the collector's slot table asks for it) but the
// release thread may free them: its frees go to a lock-free list per size, which the main thread
// takes over whole when its own list runs dry. Slabs are kept for reuse, never given back.
// The sanitizer build keeps one heap allocation per object, so a use after release is seen.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "sequence/object_pool_internal.h"

#ifndef RUNNER_SANITIZE
namespace {

using seqpool::FreeSlot;
using seqpool::kClassCount;
using seqpool::kGranule;
using seqpool::SizeClass;

constexpr size_t kSlabBytes = size_t(64) << 10;
constexpr size_t kSlabHeader = 64;             // keeps the first slot 64-byte aligned
constexpr uint32_t kLargeClass = kClassCount;  // an object in a block of its own
constexpr size_t kSlabsPerRegion = 16;

struct SlabHeader {
  uint32_t sizeClass;
};

using seqpool::g_Classes;
char* g_RegionNext = nullptr;  // slabs not yet given to a size
char* g_RegionEnd = nullptr;
thread_local bool t_MakesObjects = false;  // set on the thread that makes them (the main thread)

char* NewSlab(uint32_t sizeClass) {
  if (g_RegionNext == g_RegionEnd) {
    void* region = std::aligned_alloc(kSlabBytes, kSlabBytes * kSlabsPerRegion);
    if (!region) throw std::bad_alloc();
    g_RegionNext = static_cast<char*>(region);
    g_RegionEnd = g_RegionNext + kSlabBytes * kSlabsPerRegion;
  }
  char* slab = g_RegionNext;
  g_RegionNext += kSlabBytes;
  reinterpret_cast<SlabHeader*>(slab)->sizeClass = sizeClass;
  return slab;
}

SlabHeader* HeaderOf(void* p) {
  return reinterpret_cast<SlabHeader*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kSlabBytes - 1));
}

}  // namespace

seqpool::SizeClass seqpool::g_Classes[seqpool::kClassCount];

void* seqpool::AllocateSlow(size_t bytes) {
  t_MakesObjects = true;
  if (bytes > kGranule * kClassCount) {
    // A block aligned like a slab, so that the header lookup works for it too.
    const size_t total = (kSlabHeader + bytes + kSlabBytes - 1) & ~(kSlabBytes - 1);
    char* block = static_cast<char*>(std::aligned_alloc(kSlabBytes, total));
    if (!block) throw std::bad_alloc();
    reinterpret_cast<SlabHeader*>(block)->sizeClass = kLargeClass;
    return block + kSlabHeader;
  }
  const uint32_t c = bytes > 0 ? uint32_t((bytes - 1) / kGranule) : 0;
  SizeClass& s = g_Classes[c];
  // A locked exchange only when another thread gave slots back: most allocations find none.
  if (!s.local && s.remote.load(std::memory_order_relaxed))
    s.local = s.remote.exchange(nullptr, std::memory_order_acquire);
  if (FreeSlot* f = s.local) {
    s.local = f->next;
    return f;
  }
  const size_t slot = (c + 1) * kGranule;
  if (size_t(s.end - s.next) < slot) {
    s.next = NewSlab(c) + kSlabHeader;
    s.end = s.next + (kSlabBytes - kSlabHeader) / slot * slot;
  }
  void* p = s.next;
  s.next += slot;
  return p;
}

void seqpool::Release(void* p) noexcept {
  if (!p) return;
  SlabHeader* h = HeaderOf(p);
  if (h->sizeClass == kLargeClass) {
    std::free(h);
    return;
  }
  SizeClass& s = g_Classes[h->sizeClass];
  auto* f = static_cast<FreeSlot*>(p);
  if (t_MakesObjects) {
    f->next = s.local;
    s.local = f;
    return;
  }
  FreeSlot* head = s.remote.load(std::memory_order_relaxed);
  do {
    f->next = head;
  } while (!s.remote.compare_exchange_weak(head, f, std::memory_order_release, std::memory_order_relaxed));
}

#else

void* seqpool::Allocate(size_t bytes) { return ::operator new(bytes); }
void seqpool::Release(void* p) noexcept { ::operator delete(p); }

#endif
