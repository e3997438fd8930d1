// MemoryManager: the allocator behind all of the runner's own code.
//
// Requests of 0..512 bytes (rounded up to 8, 16, 32, 64, 128, 256 or 512) and of exactly 16384
// bytes come from eight size-class pools (CBucket); every other size is a C heap block behind a
// 32-byte guarded header (guards 0xDEADC0DE, 0xBAADB00B, the 64-bit request size). Pool pages are
// heap blocks themselves, filled with 0x78 when made and never given back (a never-used chunk
// reads 0x78 throughout, its free-list link word included); a sorted registry of
// page ranges tells Free and ReAlloc which pool owns a pointer. Aligned blocks carry the marker
// 0x1234ABCD and their offset in the 8 bytes before the rounded address.
//
// Before Init every request is a heap block; such blocks stay valid afterwards. In the sanitizer
// build (RUNNER_SANITIZE) Init leaves pooling off so that AddressSanitizer sees every block; the
// pool classes are still usable directly.
//
// Threading: every entry point is thread-safe. Each pool has its own lock; each thread keeps a
// small cache of chunks per class in front of the pools so the common path takes no lock.
// Init runs once, early, on the main thread.
//
// Failures: Alloc returns null when the heap fails. The "checked" entry points (AllocChecked,
// AllocArray, Malloc, StrDup, OperatorNew, ReAlloc) report "Memory allocation failed:
// Attempting to allocate %llu bytes\n" through the failure handler, which by default writes it to
// the debug output and ends the process; a handler that returns makes the call return null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// The operations every fixed-size pool offers (the size-class pools here, the VM stack pool and the
// value cell pool elsewhere).
class CBucketBase {
 public:
  // Walks the free list; a free chunk lying in none of the pool's pages is corruption and stops the
  // process. Returns the number of free chunks met.
  virtual uint32_t Validate() = 0;
  // The chunk size.
  virtual uint32_t GetSize() const = 0;
  // Takes a chunk back; false when the pool does not take it.
  virtual bool Free(void* chunk) = 0;
  // Free chunks × chunk size, read under the pool's lock.
  virtual uint64_t GetFreeBytes() = 0;

 protected:
  ~CBucketBase() = default;  // pools live in static storage and are never deleted through the base
};

// A pool of fixed-size chunks carved from pages of (page data bytes + 16 + chunk bytes). Page header:
// {next page, owner pool}. Chunks are aligned to the chunk size (within the page). A registered pool
// enters its pages in the MemoryManager registry and takes any chunk back unchecked; a private pool
// (registered = false) is invisible to MemoryManager::Free and only takes back chunks of its own pages.
class CBucketPool : public CBucketBase {
 public:
  constexpr CBucketPool(uint32_t chunk_size, uint32_t page_data_bytes, bool registered)
      : chunk_size_(chunk_size), page_data_bytes_(page_data_bytes), registered_(registered) {}
  ~CBucketPool();  // a private pool gives its pages back
  CBucketPool(const CBucketPool&) = delete;
  CBucketPool& operator=(const CBucketPool&) = delete;

  // Pops a chunk (adding a page when the free list is empty); zeroes it when clear. Null only when
  // the page could not be allocated.
  void* Alloc(bool clear);

  uint32_t Validate() override;
  uint32_t GetSize() const override { return chunk_size_; }
  uint32_t chunk_size() const { return chunk_size_; }  // GetSize without the virtual call
  bool Free(void* chunk) override;
  uint64_t GetFreeBytes() override;

  // True when p lies in the chunk area of one of this pool's pages (walks the page list).
  bool Owns(const void* p);
  uint32_t GetUsedCount();
  uint32_t GetFreeCount();
  uint32_t GetPageDataBytes() const { return page_data_bytes_; }
  uint32_t GetChunksPerPage() const { return page_data_bytes_ / chunk_size_ - 1; }
  uint64_t GetPageBlockBytes() const { return uint64_t{page_data_bytes_} + 16 + chunk_size_; }

  // Batch transfer for the per-thread caches: takes up to n chunks as a list linked through their
  // first word, in the order single pops would give them, and its last chunk. Returns the count
  // (0 when out of memory).
  uint32_t AllocBatch(uint32_t n, void** head, void** tail);
  // Gives back a linked list of n chunks (head ... tail).
  void FreeBatch(void* head, void* tail, uint32_t n);

 private:
  bool AddPage();  // pool lock held
  bool OwnsLocked(const void* p) const;

  uint8_t* pages_ = nullptr;   // newest first, linked through the page header's first word
  void* free_head_ = nullptr;  // free chunks linked through their first 8 bytes
  uint32_t used_count_ = 0;    // chunks handed out (including those in thread caches)
  uint32_t free_count_ = 0;    // chunks on the free list
  std::mutex lock_;
  const uint32_t chunk_size_;
  const uint32_t page_data_bytes_;
  const bool registered_;
};

// CBucket<chunk bytes, page data bytes, registered (1) or private (0)>.
template <uint32_t ChunkSize, uint32_t PageDataBytes, int Registered>
class CBucket final : public CBucketPool {
  static_assert(ChunkSize >= 8 && (ChunkSize & (ChunkSize - 1)) == 0, "chunk size is a power of two");
  static_assert(PageDataBytes / ChunkSize >= 2, "a page holds at least one chunk");

 public:
  constexpr CBucket() : CBucketPool(ChunkSize, PageDataBytes, Registered != 0) {}
};

namespace MemoryManager {

// Turns pooling on (not in the sanitizer build). Start-up calls it once, early.
void Init();

// A pool chunk or a heap block; clear zeroes the chunk or the requested bytes. tag and line are
// accepted and not recorded. Null only when the heap fails; never reports.
void* Alloc(uint64_t size, const char* tag = nullptr, int line = 0, bool clear = false);
// Null for size 0; otherwise Alloc, with the failure report on null.
void* AllocChecked(uint64_t size, const char* tag = nullptr, int line = 0, bool clear = false);
// count × size bytes, cleared; null when the product is 0; failure report on null or overflow.
void* AllocArray(uint64_t count, uint64_t size, const char* tag = nullptr, int line = 0);
// Not cleared; null for 0; failure report on null.
void* Malloc(size_t size);
// A cleared block holding a copy of text and its terminator; failure report on null.
char* StrDup(const char* text, const char* tag = nullptr);
// Null for size 0; otherwise Alloc(size + alignment − 1) rounded up to alignment (a power of two).
void* AllocAligned(uint64_t size, uint64_t alignment);

// Pool chunk back to its pool (through the thread's cache), heap block (plain or aligned) back to
// the heap, anything else to the C runtime's free. Heap blocks are freed under the pointer's
// address stripe unless no_lock; pool chunks need no stripe.
void Free(void* p, bool no_lock = false);

// Null p: null for size 0, else a cleared block. Equal size: p unchanged. Size 0: frees, null.
// Otherwise moves to a new block (even when shrinking). A pointer this allocator did not hand out
// is fatal: "Why are we reallocing a block that we didn't alloc?!\n".
void* ReAlloc(void* p, uint64_t size, const char* tag = nullptr, int line = 0);
// Resizes a plain heap block (not a pool chunk, not an aligned block) through the C heap's own
// realloc, which moves large blocks by remapping their pages instead of copying them; the first
// min(old, size) bytes are kept, anything past them is uninitialised. Null when p is not such a
// block or the heap fails: p then stays valid and unchanged. For containers growing by doubling.
void* GrowHeapBlock(void* p, uint64_t size);
// Stores ReAlloc's result back into the slot.
template <typename T>
void ReAllocInPlace(T** slot, uint64_t size) {
  *slot = static_cast<T*>(ReAlloc(*slot, size));
}

// The owning pool's chunk size, 0 when no pool owns p.
uint32_t GetSize(const void* p);
// Bytes usable at p: its pool chunk's size or its heap block's size; 0 for anything else.
uint64_t UsableSize(const void* p);
// Gives p to its owning pool; false when none owns it.
bool FreeToOwner(void* p);
// True when p carries a valid heap-block header (directly or through the aligned marker).
bool IsAllocated(const void* p);
// The registered pool whose page holds p (start < p ≤ end), or null.
CBucketBase* FindOwner(const void* p);
// Enters the page range [start, end] (end inclusive) in the registry.
void RegisterRange(uint64_t start, uint64_t end);

// Statistics: callback(context, key, value) for each non-zero value in the order "totalUsed",
// "free", "peakUsage"; unless quiet, the same values go to the log channel.
using DumpCallback = void (*)(void* context, const char* key, int64_t value);
void DumpMemory(DumpCallback callback, void* context, bool quiet);
// The query behind DumpMemory (the debugger subsystem installs its own). null restores the default.
using StatsQueryFn = void (*)(uint64_t* total_used, uint64_t* free, uint64_t* peak);
void SetStatsQuery(StatsQueryFn query);
// Bytes in heap blocks now and at their peak.
uint64_t GetHeapBytes();
uint64_t GetPeakBytes();
// Raises the stored peak to value when value is above it; returns the peak.
uint64_t RaisePeak(uint64_t value);

// Validates the eight pools (8 ... 16384); returns the free chunks met.
uint32_t ValidateBuckets();
// Free bytes of the eight pools and of every extra pool added below.
uint64_t GetFreeBucketBytes();
// Counts a further pool (the VM stack pool) in GetFreeBucketBytes. Up to 8 pools.
void AddFreeBytesSource(CBucketBase* pool);

// Up to 100 frames of the calling thread, one "%i: %s - 0x%0X\r\n" line each, innermost frame
// skipped; a malloc'd string (free with ::free), null when nothing was captured.
char* GetStackTrace();

// The failure report. The handler receives the formatted message; the default writes it to the
// debug channel and aborts. A handler that returns makes the failing call return null.
using FailureHandlerFn = void (*)(const char* message);
FailureHandlerFn SetFailureHandler(FailureHandlerFn handler);
void ReportFailure(uint64_t size);

}  // namespace MemoryManager

// Takes the address stripe of p exclusively for its lifetime (no lock when built with lock = false).
// Stripe: (((p >> 8) XOR p) × 7) AND 31 on the low 32 bits.
class AddressLock {
 public:
  explicit AddressLock(const void* p, bool lock = true);
  ~AddressLock();
  AddressLock(const AddressLock&) = delete;
  AddressLock& operator=(const AddressLock&) = delete;
  static int StripeOf(const void* p);
  const void* pointer() const { return pointer_; }
  int stripe() const { return stripe_; }

 private:
  const void* pointer_;
  int stripe_;  // −1 when built without locking
};

// Cleared MemoryManager::Alloc; null for 0 bytes; failure report on null.
void* OperatorNew(size_t size);
void* OperatorNew(size_t size, const char* tag, int line);
void OperatorDelete(void* p);
void OperatorDelete(void* p, size_t size);
