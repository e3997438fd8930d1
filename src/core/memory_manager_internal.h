// Internals of the memory manager shared with its tests: the page registry, the engine pools and
// switches that let the tests drive the pooled path in the sanitizer build too.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/memory_manager.h"

// Sorted array of {start, end} page ranges (end inclusive), ordered by start. Created with capacity
// 16 on the first registration; grows to capacity × 3 / 2 when count + 1 reaches the capacity.
// Writers take a lock; readers take none: they retry when the sequence word changed under them.
// Replaced arrays are kept (never freed while the registry lives) so a reader never touches freed
// memory.
class PageRegistry {
 public:
  constexpr PageRegistry() = default;
  ~PageRegistry();
  PageRegistry(const PageRegistry&) = delete;
  PageRegistry& operator=(const PageRegistry&) = delete;

  void Register(uint64_t start, uint64_t end);
  // The start of the range holding p (start < p ≤ end), 0 when none; *end receives its end.
  uint64_t FindRange(uint64_t p, uint64_t* end) const;
  uint64_t FindRangeStart(uint64_t p) const { return FindRange(p, nullptr); }
  uint32_t count() const { return count_.load(std::memory_order_acquire); }
  uint32_t capacity() const;

 private:
  struct Array {
    Array* retired;    // the array this one replaced
    uint32_t capacity;
    uint32_t pad;
    uint64_t words[];  // start0, end0, start1, end1, ...
  };
  static Array* NewArray(uint32_t capacity);

  std::mutex write_lock_;
  std::atomic<uint32_t> sequence_{0};  // odd while a writer is inside
  std::atomic<uint32_t> count_{0};
  std::atomic<Array*> array_{nullptr};
};

namespace MemoryManager {

// The size class of a request: 0..6 for 8..512 bytes, 7 for exactly 16384, −1 for a heap block.
inline int SizeClass(uint64_t size) {
  if (size <= 8) return 0;
  if (size <= 512) return 64 - __builtin_clzll(size - 1) - 3;
  return size == 16384 ? 7 : -1;
}
constexpr int kClassCount = 8;

// The engine pool of a class (8, 16, 32, 64, 128, 256, 512, 16384).
CBucketPool* EnginePool(int size_class);
// The process-wide registry.
PageRegistry& Registry();

// Pooling on or off regardless of the build; returns the previous setting. For tests.
bool SetPoolingForTest(bool enabled);
bool PoolingEnabled();

// The heap path alone: a guarded block of size bytes, null on failure. Never reports.
void* HeapAlloc(uint64_t size, bool clear);
// The recorded request size of a heap block (64 bits), through the aligned marker too; false when p
// carries no valid header.
bool HeapBlockSize(const void* p, uint64_t* size);

// Returns this thread's cached chunks to their pools (tests use it to see pool counts settle).
void FlushThreadCache();

}  // namespace MemoryManager
