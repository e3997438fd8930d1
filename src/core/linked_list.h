// Intrusive doubly linked lists with an ownership mode.
//
// A linked record carries its own `next` and `prev` pointers; a record is on at most one list at a
// time (the room's layers, element lists, tile-batch blocks and pool free lists; a sequence's or
// track's tracks).
// The ownership mode says what Clear does with each record: 0 forgets it, 1 and 3 destroy it
// (release what it owns) and free it, 2 frees it without destroying it. Destroying is
// `LinkedList_DestroyRecord(T*)`, one overload per record type; records are single memory-manager
// blocks, so freeing is `MemoryManager::Free`.
//
// The chain splices neither unlink the chain from the list it came from nor check it; their caller
// keeps both lists' counts right. Remove does not check that the record is on the list.
//
// Every change takes a fresh `edit` stamp from one counter shared by all lists (0: never changed
// since made), so a walk's finding can be kept for as long as the stamp stays.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "core/memory_manager.h"

// The stamp every list's edit takes (constant-initialised: no guard).
inline uint64_t& LinkedList_EditCounter() {
  // A change stamp: only its moving is read, so it goes on across games.
  static constinit uint64_t edits = 0;
  return edits;
}

template <typename T>
struct LinkedList {
  T* head = nullptr;
  T* tail = nullptr;
  int32_t count = 0;
  uint32_t mode = 1;
  uint64_t edit = 0;

  void Edited() { edit = ++LinkedList_EditCounter(); }

  void AddHead(T* r) {
    Edited();
    ++count;
    r->prev = nullptr;
    if (head == nullptr) {
      r->next = nullptr;
      head = tail = r;
      return;
    }
    r->next = head;
    head->prev = r;
    head = r;
  }

  void AddTail(T* r) {
    Edited();
    ++count;
    r->next = nullptr;
    if (tail == nullptr) {
      r->prev = nullptr;
      head = tail = r;
      return;
    }
    r->prev = tail;
    tail->next = r;
    tail = r;
  }

  // Links r directly after n (n on this list).
  void InsertAfter(T* n, T* r) {
    Edited();
    ++count;
    r->prev = n;
    r->next = n->next;
    if (n->next != nullptr) n->next->prev = r;
    else tail = r;
    n->next = r;
  }

  // Links r directly before n (n on this list).
  void InsertBefore(T* n, T* r) {
    Edited();
    ++count;
    r->next = n;
    r->prev = n->prev;
    if (n->prev != nullptr) n->prev->next = r;
    else head = r;
    n->prev = r;
  }

  // Unlinks r; its own links are left as they were.
  bool Remove(T* r) {
    Edited();
    if (r->prev != nullptr) r->prev->next = r->next;
    else head = r->next;
    if (r->next != nullptr) r->next->prev = r->prev;
    else tail = r->prev;
    --count;
    return true;
  }

  // Splices the chain f..e (n records, linked among themselves) before n.
  void InsertChainBefore(T* n, T* f, T* e, int32_t num) {
    Edited();
    count += num;
    e->next = n;
    f->prev = n->prev;
    if (n->prev != nullptr) n->prev->next = f;
    else head = f;
    n->prev = e;
  }

  void InsertChainAfter(T* n, T* f, T* e, int32_t num) {
    Edited();
    count += num;
    f->prev = n;
    e->next = n->next;
    if (n->next != nullptr) n->next->prev = e;
    else tail = e;
    n->next = f;
  }

  void PrependChain(T* f, T* e, int32_t num) {
    Edited();
    count += num;
    f->prev = nullptr;
    if (head == nullptr) {
      e->next = nullptr;
      head = f;
      tail = e;
      return;
    }
    head->prev = e;
    e->next = head;
    head = f;
  }

  void AppendChain(T* f, T* e, int32_t num) {
    Edited();
    count += num;
    e->next = nullptr;
    if (tail == nullptr) {
      f->prev = nullptr;
      head = f;
      tail = e;
      return;
    }
    tail->next = f;
    f->prev = tail;
    tail = e;
  }

  // Treats every record by clearMode, then empties the list; the list keeps its own mode.
  void Clear(uint32_t clearMode) {
    Edited();
    T* r = head;
    while (r != nullptr) {
      T* nx = r->next;
      if (clearMode == 1 || clearMode == 3) {
        LinkedList_DestroyRecord(r);
        MemoryManager::Free(r);
      } else if (clearMode == 2) {
        MemoryManager::Free(r);
      }
      r = nx;
    }
    head = tail = nullptr;
    count = 0;
  }
  void Clear() { Clear(mode); }
  // Empties the list without touching its records (their links are left as they were).
  void Forget() {
    Edited();
    head = tail = nullptr;
    count = 0;
  }

  bool Empty() const { return head == nullptr; }
};
