// ObjectPool: a free list of pre-built records of one type, handed out and taken back whole. The
// pool goes to the memory manager only when its free list is empty, and then builds a batch of
// records (the refill count, which doubles after each refill up to kMaxRefill: records are built one
// at a time anyway, so a larger batch saves no work, only adds records a large room never uses).
// Released records are pushed on the head, so the most recently released record is the next one
// handed out; pools never shrink.
//
// A record type T plugs in two overloads: `ObjectPool_Fresh(T*)` writes the fresh values (records
// are built from zeroed memory, so fields it skips are zero when new and keep their last values
// when reused) and `ObjectPool_ReleaseOwned(T*)` releases what the record owns. The free list
// links through the record's own `next`/`prev`, of type Link* (T or a base of T).
//
// Threading: main thread only.
#pragma once

#include <algorithm>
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
    for (int32_t i = 0; i < n; ++i) {
      if (!BuildOne()) break;
    }
    refillCount = initialCount = n;
  }

  // The head of the free list, refilling first when it is empty; null when memory ran out.
  T* Alloc() {
    if (freeList.count == 0) {
      const int32_t n = refillCount > 0 ? refillCount : 1;
      for (int32_t i = 0; i < n; ++i) {
        if (!BuildOne()) break;
      }
      refillCount = n >= kMaxRefill ? n : std::min(n * 2, kMaxRefill);
      if (freeList.head == nullptr) return nullptr;
    }
    Link* r = freeList.head;
    freeList.Remove(r);
    return static_cast<T*>(r);
  }

  // Releases what r owns, rewrites its fresh values and pushes it on the head.
  void Release(T* r) {
    if (r == nullptr) return;
    ObjectPool_ReleaseOwned(r);
    ObjectPool_Fresh(r);
    freeList.AddHead(r);
  }

  // Frees every record on the free list; the pool is empty (as never filled) afterwards.
  void DestroyAll() {
    Link* r = freeList.head;
    while (r != nullptr) {
      Link* nx = r->next;
      ObjectPool_ReleaseOwned(static_cast<T*>(r));
      MemoryManager::Free(r);
      r = nx;
    }
    freeList = LinkedList<Link>{nullptr, nullptr, 0, 1};
    refillCount = initialCount = 0;
    built = 0;
  }

 private:
  bool BuildOne() {
    T* r = static_cast<T*>(MemoryManager::Alloc(sizeof(T), "ObjectPool", __LINE__, true));
    if (r == nullptr) {
      vm::RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                       static_cast<unsigned long long>(sizeof(T)));
      return false;
    }
    ++built;
    ObjectPool_Fresh(r);
    freeList.AddHead(r);
    return true;
  }
};
