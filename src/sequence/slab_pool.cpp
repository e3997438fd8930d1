// Keys, key data and evaluation nodes come from fixed-size slots carved out of 64 KiB slabs, one
// slot size per slab: a sequence load makes millions of keys and key data, and the C heap spent
// more time on them than the load itself. The slab's header, found by masking an object's address,
// gives its size and holds a bitmap of its free slots.
// Slots are handed out lowest address first within a slab, whatever order they were freed in: a
// collection frees them in slot-table order, and a free list replayed that order (often backwards
// through memory) into the next load, which then wrote its objects downwards and ran slower.
// Objects are made on the main thread only (the collector's slot table asks for it) but the
// release thread may free them: its frees go to a lock-free list per size, which the main thread
// moves into the bitmaps when the current slab runs dry. Slabs are kept for reuse, never given back.
// The sanitizer build keeps one heap allocation per object, so a use after release is seen.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "sequence/slab_pool_internal.h"

#ifndef RUNNER_SANITIZE

struct seqpool::Slab {
  uint32_t sizeClass;  // first: a large block's header has only this
  uint32_t words;      // bitmap words
  uint32_t inverse;    // ceil(2^32 / slot size): slot index from offset by a multiply
  uint32_t listed;     // on its class's partial list
  Slab* nextPartial;
  char* first;         // the first slot
  uint64_t* Bits() { return reinterpret_cast<uint64_t*>(this + 1); }
};

namespace {

using seqpool::FreeSlot;
using seqpool::kClassCount;
using seqpool::kGranule;
using seqpool::SizeClass;
using seqpool::Slab;

constexpr size_t kSlabBytes = size_t(64) << 10;
constexpr size_t kLargeHeader = 64;            // keeps a large object 64-byte aligned
constexpr uint32_t kLargeClass = kClassCount;  // an object in a block of its own
constexpr size_t kSlabsPerRegion = 16;
static_assert(sizeof(Slab) % 8 == 0, "the bitmap follows the header");

using seqpool::g_Classes;
// The pooled memory of script objects, reused across games; it holds no game state itself.
char* g_RegionNext = nullptr;  // slabs not yet given to a size
char* g_RegionEnd = nullptr;
thread_local bool t_MakesObjects = false;  // set on the thread that makes them (the main thread)

size_t SlotBytes(uint32_t sizeClass) { return (sizeClass + 1) * kGranule; }

// Slots per slab for a size: as many as fit after a header whose bitmap covers them, the first
// slot 64-byte aligned.
struct Layout {
  uint32_t slots, words, header;
};
Layout LayoutOf(uint32_t sizeClass) {
  const size_t slot = SlotBytes(sizeClass);
  size_t n = (kSlabBytes - 64) / slot;
  for (;;) {
    const size_t words = (n + 63) / 64;
    const size_t header = (sizeof(Slab) + 8 * words + 63) & ~size_t(63);
    const size_t fit = (kSlabBytes - header) / slot;
    if (fit >= n) return Layout{uint32_t(n), uint32_t(words), uint32_t(header)};
    n = fit;
  }
}

char* NewBlock() {
  if (g_RegionNext == g_RegionEnd) {
    void* region = std::aligned_alloc(kSlabBytes, kSlabBytes * kSlabsPerRegion);
    if (!region) throw std::bad_alloc();
    g_RegionNext = static_cast<char*>(region);
    g_RegionEnd = g_RegionNext + kSlabBytes * kSlabsPerRegion;
  }
  char* block = g_RegionNext;
  g_RegionNext += kSlabBytes;
  return block;
}

Slab* NewSlab(uint32_t sizeClass) {
  const Layout l = LayoutOf(sizeClass);
  auto* b = reinterpret_cast<Slab*>(NewBlock());
  b->sizeClass = sizeClass;
  b->words = l.words;
  b->inverse = uint32_t(((uint64_t(1) << 32) + SlotBytes(sizeClass) - 1) / SlotBytes(sizeClass));
  b->listed = 0;
  b->nextPartial = nullptr;
  b->first = reinterpret_cast<char*>(b) + l.header;
  uint64_t* bits = b->Bits();
  for (uint32_t w = 0; w < l.words; ++w) bits[w] = ~uint64_t(0);
  if (const uint32_t rest = l.slots % 64) bits[l.words - 1] = (uint64_t(1) << rest) - 1;
  return b;
}

Slab* SlabOf(void* p) {
  return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kSlabBytes - 1));
}

// Points the class at a word of its current slab.
void UseWord(SizeClass& s, uint64_t* w) {
  Slab* b = s.current;
  s.word = w;
  s.base = b->first + size_t(w - b->Bits()) * 64 * SlotBytes(b->sizeClass);
}

// Marks a slot of a small-object slab free (main thread). The current slab keeps being handed out
// from its lowest free word; another slab goes on the partial list if it was not there.
void FreeInSlab(Slab* b, void* p) {
  SizeClass& s = g_Classes[b->sizeClass];
  const uint32_t index = uint32_t((uint64_t(static_cast<char*>(p) - b->first) * b->inverse) >> 32);
  uint64_t* w = b->Bits() + index / 64;
  *w |= uint64_t(1) << (index % 64);
  if (b == s.current) {
    if (w < s.word) UseWord(s, w);
  } else if (!b->listed) {
    b->listed = 1;
    b->nextPartial = s.partial;
    s.partial = b;
  }
}

}  // namespace

seqpool::SizeClass seqpool::g_Classes[seqpool::kClassCount];

void* seqpool::AllocateSlow(size_t bytes) {
  t_MakesObjects = true;
  if (bytes > kGranule * kClassCount) {
    // A block aligned like a slab, so that the header lookup works for it too.
    const size_t total = (kLargeHeader + bytes + kSlabBytes - 1) & ~(kSlabBytes - 1);
    char* block = static_cast<char*>(std::aligned_alloc(kSlabBytes, total));
    if (!block) throw std::bad_alloc();
    reinterpret_cast<Slab*>(block)->sizeClass = kLargeClass;
    return block + kLargeHeader;
  }
  const uint32_t c = bytes > 0 ? uint32_t((bytes - 1) / kGranule) : 0;
  SizeClass& s = g_Classes[c];
  for (;;) {
    // The rest of the current slab.
    if (Slab* b = s.current) {
      uint64_t* const end = b->Bits() + b->words;
      for (uint64_t* w = s.word; w < end; ++w)
        if (*w) {
          UseWord(s, w);
          const uint64_t bits = *w;
          *w = bits & (bits - 1);
          return s.base + size_t(__builtin_ctzll(bits)) * SlotBytes(c);
        }
    }
    // A locked exchange only when another thread gave slots back: most refills find none.
    if (s.remote.load(std::memory_order_relaxed)) {
      for (FreeSlot* f = s.remote.exchange(nullptr, std::memory_order_acquire); f;) {
        FreeSlot* next = f->next;
        FreeInSlab(SlabOf(f), f);
        f = next;
      }
      continue;
    }
    Slab* b = s.partial;
    if (b) {
      s.partial = b->nextPartial;
      b->listed = 0;
    } else {
      b = NewSlab(c);
    }
    s.current = b;
    s.slot = SlotBytes(c);
    s.ahead = seqpool::kPrefetchSlots * s.slot;
    UseWord(s, b->Bits());
  }
}

void seqpool::Release(void* p) noexcept {
  if (!p) return;
  Slab* b = SlabOf(p);
  if (b->sizeClass == kLargeClass) {
    std::free(b);
    return;
  }
  if (t_MakesObjects) {
    FreeInSlab(b, p);
    return;
  }
  SizeClass& s = g_Classes[b->sizeClass];
  auto* f = static_cast<FreeSlot*>(p);
  FreeSlot* head = s.remote.load(std::memory_order_relaxed);
  do {
    f->next = head;
  } while (!s.remote.compare_exchange_weak(head, f, std::memory_order_release, std::memory_order_relaxed));
}

#else

void* seqpool::Allocate(size_t bytes) { return ::operator new(bytes); }
void seqpool::Release(void* p) noexcept { ::operator delete(p); }

#endif
