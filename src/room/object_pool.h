// ObjectPool: a free list of pre-built records of one type, handed out and taken back whole. The
// pool goes to the memory manager only when its free list is empty, and then builds a batch of
// records (the refill count, which doubles after each refill up to kMaxRefill: a larger batch only
// adds records a large room never uses). A batch is one block with the records side by side at
// their own size (an 80-byte instance element alone took a 128-byte chunk of the memory manager).
// Released records are pushed on the head, so the most recently released record is the next one
// handed out; pools never shrink. A block is freed only once every record of the pool is back, so a
// record still in use when the pool is destroyed stays valid (its block is kept for a later
// DestroyAll).
//
// A record type T plugs in two overloads: `ObjectPool_Fresh(T*)` writes the fresh values (records
// are built from zeroed memory, so fields it skips are zero when new and keep their last values
// when reused) and `ObjectPool_ReleaseOwned(T*)` releases what the record owns. The free list
// links through the record's own `next`/`prev`, of type Link* (T or a base of T).
//
// Threading: main thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/linked_list.h"
#include "core/memory_manager.h"
#include "vm/errors.h"

template <typename T, typename Link = T>
struct ObjectPool {
  static constexpr int32_t kMaxRefill = 1024;
  LinkedList<Link> freeList{nullptr, nullptr, 0, 1};
  int32_t refillCount = 0;
  int32_t initialCount = 0;
  int64_t built = 0;  // records built over the pool's life (the steady state builds none)

  // Empties the pool, then builds n fresh records; mode 3 from now on.
  void Init(int32_t n) {
    freeList.Clear(0);
    freeList.mode = 3;
    Build(n);
    refillCount = initialCount = n;
  }

  // The head of the free list, refilling first when it is empty; null when memory ran out.
  T* Alloc() {
    if (freeList.count == 0) {
      const int32_t n = refillCount > 0 ? refillCount : 1;
      Build(n);
      refillCount = n >= kMaxRefill ? n : std::min(n * 2, kMaxRefill);
      if (freeList.head == nullptr) return nullptr;
    }
    Link* r = freeList.head;
    freeList.Remove(r);
    ++out_;
    return static_cast<T*>(r);
  }

  // Releases what r owns, rewrites its fresh values and pushes it on the head.
  void Release(T* r) {
    if (r == nullptr) return;
    ObjectPool_ReleaseOwned(r);
    ObjectPool_Fresh(r);
    freeList.AddHead(r);
    --out_;
  }

  // Releases what the free records own and forgets them; the pool is empty (as never filled)
  // afterwards. The blocks go back when no record is out.
  void DestroyAll() {
    for (Link* r = freeList.head; r != nullptr; r = r->next) ObjectPool_ReleaseOwned(static_cast<T*>(r));
    freeList = LinkedList<Link>{nullptr, nullptr, 0, 1};
    refillCount = initialCount = 0;
    built = 0;
    if (out_ != 0) return;
    while (blocks_ != nullptr) {
      Block* next = blocks_->next;
      MemoryManager::Free(blocks_);
      blocks_ = next;
    }
  }

  // Whether p is one of the records this pool built (walks its blocks).
  bool Owns(const void* p) const {
    const auto* at = static_cast<const unsigned char*>(p);
    for (const Block* b = blocks_; b != nullptr; b = b->next) {
      const auto* first = reinterpret_cast<const unsigned char*>(b) + kHeader;
      if (at >= first && at < first + sizeof(T) * size_t(b->count)) return true;
    }
    return false;
  }

 private:
  // A block: the link to the one built before and its record count, then the records from kHeader on.
  struct Block {
    Block* next;
    int64_t count;
  };
  static constexpr size_t kHeader = alignof(T) > alignof(std::max_align_t) ? alignof(T) : alignof(std::max_align_t);
  static_assert(sizeof(Block) <= kHeader);

  // n fresh records on the free list, in one block; fewer (after the runtime error) when memory ran out.
  void Build(int32_t n) {
    if (n <= 0) return;
    const uint64_t bytes = kHeader + uint64_t(sizeof(T)) * uint64_t(n);
    auto* b = static_cast<Block*>(MemoryManager::Alloc(bytes, "ObjectPool", __LINE__, true));
    if (b == nullptr) {
      vm::RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                       static_cast<unsigned long long>(bytes));
      return;
    }
    b->next = blocks_;
    b->count = n;
    blocks_ = b;
    for (int32_t i = 0; i < n; ++i) {
      T* r = reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(b) + kHeader + sizeof(T) * size_t(i));
      ++built;
      ObjectPool_Fresh(r);
      freeList.AddHead(r);
    }
  }

  Block* blocks_ = nullptr;  // every block built, newest first
  int64_t out_ = 0;          // records handed out and not released
};
