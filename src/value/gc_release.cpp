// Deferred release: the release thread, the decref list and the per-kind returned lists.
#include <atomic>
#include <cstring>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/thread.h"
#include "core/timing.h"
#include "value/gc.h"

namespace {

DecRefList g_List;
std::vector<CScriptObject*> g_Deferred;  // written by the main thread before posting only
int32_t g_PostedCount = 0;
std::atomic<int32_t> g_Posted{0};
std::atomic<int32_t> g_Finished{0};
std::atomic<int32_t> g_CollectionTime{0};
std::atomic<bool> g_Held{false};
// Process-wide: the release thread serves every game.
Thread* g_Thread = nullptr;

// Cleared plain objects waiting for the main thread's free lists, per kind (release thread only
// during a batch).
CScriptObject* g_Returned[OBJECT_KIND_COUNT] = {};

template <typename T>
bool Grow(T*& array, int32_t& capacity, int32_t needed) {
  if (needed <= capacity) return true;
  int32_t cap = capacity ? capacity : 1;
  while (cap < needed) cap *= 2;
  auto* grown = static_cast<T*>(MemoryManager::ReAlloc(array, sizeof(T) * size_t(cap)));
  if (!grown) return false;
  array = grown;
  capacity = cap;
  return true;
}

bool IsPlainRecycled(const CScriptObject* o) {
  const int32_t k = o->objectKind;
  return (k == OBJECT_KIND_STRUCT || k == OBJECT_KIND_ACCESSOR || k == OBJECT_KIND_PROPERTY) &&
         typeid(*o) == typeid(CScriptObject);
}

void RunBatch() {
  const int64_t start = Timing_GetTime();
  DecRefList* list = &g_List;
  for (int32_t i = 0; i < g_PostedCount; ++i) {
    CScriptObject* o = g_Deferred[size_t(i)];
    const bool recycled = IsPlainRecycled(o);
    o->generation = 0;
    o->prototype = nullptr;
    o->className = nullptr;
    o->flags = kObjectExtensible;
    o->ThreadFree(false, list);
    if (recycled) {
      CScriptObject*& head = g_Returned[o->objectKind];
      o->freePrev = nullptr;
      o->freeNext = head;
      head = o;
    }
  }
  g_CollectionTime.store(int32_t(Timing_GetTime() - start), std::memory_order_relaxed);
}

uint32_t ReleaseProc(void* argument) {
  auto* self = static_cast<Thread*>(argument);
  while (!self->IsQuitRequested()) {
    self->LockEvent();
    if (g_Held.load(std::memory_order_acquire) ||
        g_Finished.load(std::memory_order_relaxed) >= g_Posted.load(std::memory_order_acquire)) {
      self->Wait();  // gives up the event hold taken above
      continue;
    }
    self->UnlockEvent();
    RunBatch();
    g_Finished.fetch_add(1, std::memory_order_release);
  }
  return 0;
}

void StartThread() {
  if (g_Thread) return;
  g_Thread = new Thread();  // lives with the process
  if (!g_Thread->Start(ReleaseProc, nullptr)) {
    // No thread: batches are released on the main thread when waited for.
    delete g_Thread;
    g_Thread = nullptr;
  }
}

}  // namespace

DecRefList* GC_DecRefList() { return &g_List; }

void DecRefList_AddValue(DecRefList* list, RValue* cell, bool returnFlag) {
  const int32_t n = list->count;
  int32_t flagCap = list->capacity;
  if (!Grow(list->cells, list->capacity, n + 1) || !Grow(list->returnFlags, flagCap, n + 1)) {
    // Out of memory on the release thread: leak the value rather than release it here.
    return;
  }
  list->cells[n] = cell;
  list->returnFlags[n] = returnFlag ? 1 : 0;
  list->count = n + 1;
}

void DecRefList_AddArray(DecRefList* list, CScriptObject* arrayObject) {
  if (!Grow(list->arrays, list->arrayCapacity, list->arrayCount + 1)) return;
  list->arrays[list->arrayCount++] = arrayObject;
}

void DecRefList_ChainCell(DecRefList* list, RValue* cell) {
  *reinterpret_cast<RValue**>(cell) = nullptr;
  if (list->chainTail) *reinterpret_cast<RValue**>(list->chainTail) = cell;
  else list->chainHead = cell;
  list->chainTail = cell;
}

void DecRefList_Process() {
  GC_BarrierForget();
  // The cells first: some are inline cells of the returned objects.
  DecRefList_Drain(&g_List);
  for (int32_t k = 0; k < OBJECT_KIND_COUNT; ++k) {
    CScriptObject* o = g_Returned[k];
    g_Returned[k] = nullptr;
    while (o) {
      CScriptObject* next = o->freeNext;
      ScriptObject_PushFree(o);
      o = next;
    }
  }
  g_Deferred.clear();
  g_PostedCount = 0;
}

void DecRefList_Drain(DecRefList* list) {
  DecRefList& l = *list;
  for (int32_t i = l.count - 1; i >= 0; --i) {
    RValue* c = l.cells[i];
    const uint32_t kind = RValue_GetKind(c);
    if (kind == VALUE_STRING || kind == VALUE_ARRAY) RValue_Free(c);
    else DebugOutputConsole()->Output("Invalid rval found in decref list\n");
    c->v64 = 0;
    c->flags = 0;
    c->kind = VALUE_UNSET;
    if (l.returnFlags[i]) CellPool_Give(c);
  }
  l.count = 0;
  for (RValue* c = l.chainHead; c;) {
    RValue* next = *reinterpret_cast<RValue**>(c);
    CellPool_Give(c);
    c = next;
  }
  l.chainHead = l.chainTail = nullptr;
  // Array objects last: the cells drained above may sit in their item storage.
  for (int32_t i = l.arrayCount - 1; i >= 0; --i) {
    CScriptObject* a = l.arrays[i];
    if (!a) {
      DebugOutputConsole()->Output("NULL array found in free list\n");
      continue;
    }
    a->DeleteThis(1);
  }
  l.arrayCount = 0;
}

void DecRefList_FreeStorage(DecRefList* list) {
  MemoryManager::Free(list->cells);
  MemoryManager::Free(list->returnFlags);
  MemoryManager::Free(list->arrays);
  *list = DecRefList{};
}

bool GC_ReleaseIdle() {
  return g_Finished.load(std::memory_order_acquire) >= g_Posted.load(std::memory_order_relaxed);
}

void GC_WaitForRelease() {
  if (!g_Thread && !GC_ReleaseIdle()) {
    RunBatch();
    g_Finished.fetch_add(1, std::memory_order_release);
  }
  while (!GC_ReleaseIdle()) {
    if (g_Held.load(std::memory_order_acquire)) GC_HoldReleaseThread(false);
    std::this_thread::yield();
  }
  DecRefList_Process();
}

bool GC_CanDefer(const CScriptObject* o) {
  // Dense cells are freed with their storage, so they cannot wait for the main thread.
  if (o->values) return false;
  if (IsPlainRecycled(o)) return true;
  // Arrays and weak references clear only themselves (a weak reference leaves its target's
  // list on the main thread, in ClearWeakRefs).
  return o->objectKind == OBJECT_KIND_ARRAY || o->objectKind == OBJECT_KIND_WEAKREF;
}

void GC_DeferRelease(CScriptObject* o) {
  o->ClearWeakRefs();
  if (o->slot >= 0) GC_ReleaseSlot(o->slot);
  o->slot = -1;
  g_Deferred.push_back(o);
}

bool GC_PostReleaseBatch() {
  if (g_Deferred.empty() && g_List.arrayCount <= 0) {
    g_CollectionTime.store(0, std::memory_order_relaxed);
    return false;
  }
  StartThread();
  g_PostedCount = int32_t(g_Deferred.size());
  g_Posted.fetch_add(1, std::memory_order_release);
  if (g_Thread) g_Thread->Wake();
  return true;
}

int32_t GC_CollectionTime() { return g_CollectionTime.load(std::memory_order_relaxed); }
void GC_SetCollectionTime(int32_t us) { g_CollectionTime.store(us, std::memory_order_relaxed); }
int32_t GC_PostedBatches() { return g_Posted.load(std::memory_order_acquire); }
int32_t GC_FinishedBatches() { return g_Finished.load(std::memory_order_acquire); }

void GC_HoldReleaseThread(bool hold) {
  g_Held.store(hold, std::memory_order_release);
  if (!hold && g_Thread) g_Thread->Wake();
}
