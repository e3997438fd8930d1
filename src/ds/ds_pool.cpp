#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <mutex>
#include <vector>

#include "core/memory_manager.h"

#include "ds/ds.h"
#include "ds/ds_internal.h"
#include "value/gc.h"
#include "platform/os/sync.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/value_compare.h"

constexpr double kDefaultPrecision = 0.00000001;
double g_DSPrecision = kDefaultPrecision;
// Set before each sort; holds no game state across games.
int32_t g_DSSortDirection = 1;

namespace {

// Nested-destroy stamps: a container is destroyed by a mark only while its stamp is below the mark.
// Bookkeeping for one destroy at a time; only the stamps' order matters, so they may outlive a game.
uint32_t g_DSDestroyCounter = 1;
uint32_t g_DSMapDestroyMark = 1;
uint32_t g_DSListDestroyMark = 1;

// Process-wide: made once, outlives every game.
os::RecursiveMutex* g_DSLock = nullptr;
std::once_flag g_DSLockOnce;

}  // namespace

constinit DSPool<CDS_Map> g_DSMapPool;
constinit DSPool<CDS_List> g_DSListPool;
constinit DSPool<CDS_Stack> g_DSStackPool;
constinit DSPool<CDS_Queue> g_DSQueuePool;
constinit DSPool<CDS_Grid> g_DSGridPool;
constinit DSPool<CDS_Priority> g_DSPriorityPool;

void DSLock_Enter() {
  std::call_once(g_DSLockOnce, [] { g_DSLock = new os::RecursiveMutex(); });
  g_DSLock->Lock();
}
void DSLock_Leave() { g_DSLock->Unlock(); }

int DS_Compare(const RValue* a, const RValue* b) { return vm::RValue_Compare(a, b, g_DSPrecision); }

template <class T>
int32_t DSPool<T>::AllocSlot() {
  while (freedCount > 0) {
    std::pop_heap(freed, freed + freedCount, std::greater<int32_t>());
    const int32_t id = freed[--freedCount];
    if (id < count && slots[id] == nullptr) return id;  // else taken again since
  }
  if (count >= capacity) {
    // Grows by half (at least 16 slots): a game making thousands of containers does not copy
    // the slot array for every sixteen of them.
    const int32_t grown = count + (count / 2 > 16 ? count / 2 : 16);
    slots = static_cast<T**>(MemoryManager::ReAlloc(slots, uint64_t(grown) * sizeof(T*)));
    std::memset(static_cast<void*>(slots + capacity), 0, size_t(grown - capacity) * sizeof(T*));
    capacity = grown;
  }
  return count++;
}

template <class T>
void DSPool<T>::Release(int32_t id) {
  slots[id] = nullptr;
  if (freedCount >= freedCapacity) {
    const int32_t grown = freedCapacity + (freedCapacity / 2 > 16 ? freedCapacity / 2 : 16);
    freed = static_cast<int32_t*>(MemoryManager::ReAlloc(freed, uint64_t(grown) * sizeof(int32_t)));
    freedCapacity = grown;
  }
  freed[freedCount++] = id;
  std::push_heap(freed, freed + freedCount, std::greater<int32_t>());
}

template struct DSPool<CDS_Map>;
template struct DSPool<CDS_List>;
template struct DSPool<CDS_Stack>;
template struct DSPool<CDS_Queue>;
template struct DSPool<CDS_Grid>;
template struct DSPool<CDS_Priority>;


CDS_GCProxy* CDS_GCProxy::Create(int32_t kind, void* owner) {
  void* mem = MemoryManager::AllocChecked(sizeof(CDS_GCProxy), nullptr, 0, true);
  auto* p = new (mem) CDS_GCProxy();
  p->objectKind = OBJECT_KIND_NATIVE_HOLDER;
  p->m_kind = kind;
  p->m_owner = owner;
  p->slot = GC_AllocObjectSlot(p);
  // Held from the root until the container lets it go (its owner is no script object).
  GC_AddKeepAlive(p);
  return p;
}

int CDS_GCProxy::Mark(uint8_t* bitmap, int32_t bits) {
  const int marked = CScriptObject::Mark(bitmap, bits);
  if (!marked || !m_owner) return marked;
  auto cells = [](const RValue* c, int64_t n) {
    for (int64_t i = 0; i < n; ++i) GC_RememberValue(&c[i]);
  };
  switch (m_kind) {
    case DS_MAP: {
      auto* m = static_cast<CDS_Map*>(m_owner);
      for (DsMapEntry* e = m->FirstEntry(); e; e = m->NextEntry(e)) {
        GC_RememberValue(&e->pair->key);
        GC_RememberValue(&e->pair->value);
      }
      break;
    }
    case DS_LIST: {
      auto* l = static_cast<CDS_List*>(m_owner);
      cells(l->m_cells, l->m_count);
      break;
    }
    case DS_STACK: {
      auto* st = static_cast<CDS_Stack*>(m_owner);
      cells(st->m_cells, st->m_count);
      break;
    }
    case DS_QUEUE: {
      auto* q = static_cast<CDS_Queue*>(m_owner);
      if (q->m_cells && q->m_tail > q->m_head) cells(q->m_cells + q->m_head, q->m_tail - q->m_head);
      break;
    }
    case DS_GRID: {
      auto* g = static_cast<CDS_Grid*>(m_owner);
      if (g->m_cells) cells(g->m_cells, int64_t(g->m_width) * g->m_height);
      break;
    }
    case DS_PRIORITY: {
      auto* pq = static_cast<CDS_Priority*>(m_owner);
      cells(pq->m_values, pq->m_count);
      cells(pq->m_priorities, pq->m_count);
      break;
    }
    default:
      break;
  }
  return marked;
}

void CDS_GCProxy::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

void CDS_GCProxy::DeleteThis(int flags) {
  this->~CDS_GCProxy();
  if (flags & 1) MemoryManager::Free(this);
}

void CDS_GCProxy::Free(bool keepMap) {
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

namespace ds_internal {

void Proxy_Release(CDS_GCProxy*& proxy) {
  if (!proxy) return;
  // Detached: the collector frees it once nothing reaches it.
  proxy->m_kind = -1;
  proxy->m_owner = nullptr;
  GC_RemoveKeepAlive(proxy);
  proxy = nullptr;
}

void Proxy_Note(CDS_GCProxy*& proxy, int32_t kind, void* owner, const RValue* cell) {
  if (!proxy && Kind_IsCollectable(cell->kind & kValueKindMask)) {
    proxy = CDS_GCProxy::Create(kind, owner);
  }
}

RValue* ResizeCells(RValue* cells, int64_t oldCount, int64_t newCount) {
  if (newCount <= 0) {
    FreeCells(cells);
    return nullptr;
  }
  const uint64_t bytes = uint64_t(newCount) * sizeof(RValue);
  // A heap block grows through the C heap's realloc (large ones by remapping, not copying).
  void* inPlace = newCount > oldCount ? MemoryManager::GrowHeapBlock(cells, bytes) : nullptr;
  auto* grown = static_cast<RValue*>(inPlace ? inPlace : MemoryManager::ReAlloc(cells, bytes));
  if (newCount > oldCount)
    std::memset(static_cast<void*>(grown + oldCount), 0, size_t(newCount - oldCount) * sizeof(RValue));
  return grown;
}

RValue* ReserveCells(RValue* cells, int32_t* storage, int64_t needed) {
  if (needed <= *storage) return cells;
  const int64_t grown = std::min<int64_t>(std::max<int64_t>(needed, int64_t(*storage) + *storage / 2), 0x7FFFFFFF);
  cells = ResizeCells(cells, *storage, grown);
  *storage = int32_t(grown);
  return cells;
}

void FreeCells(RValue* cells) {
  if (cells) MemoryManager::Free(cells);
}

const char* CurrentBuiltinName() {
  const vm::BuiltinFunction* f = vm::Builtin_Current();
  return f != nullptr && f->name != nullptr ? f->name : "Unknown Function";
}

namespace {
// Nested destroys run one after another, not inside each other: a chain of 100,000 maps owned by
// marks must not take 100,000 stack frames. The outermost destroy deletes what the inner ones
// queue (their slots are already empty). Under the ds lock.
struct PendingDelete {
  CDS_Map* map;
  CDS_List* list;
};
// Empty between calls: the outermost destroy drains it.
std::vector<PendingDelete> g_PendingDeletes;
bool g_Deleting = false;

void DeleteDeferred(CDS_Map* m, CDS_List* l) {
  g_PendingDeletes.push_back({m, l});
  if (g_Deleting) return;
  g_Deleting = true;
  while (!g_PendingDeletes.empty()) {
    const PendingDelete d = g_PendingDeletes.back();
    g_PendingDeletes.pop_back();
    delete d.map;
    delete d.list;
  }
  g_Deleting = false;
}
}  // namespace

void DestroyNested(const RValue* cell) {
  const uint32_t word = cell->kind;
  if ((word & (kDsMarkMap | kDsMarkList)) == 0) return;
  RValue plain = *cell;
  plain.kind = word & kValueKindMask;
  const int32_t id = vm::ValueToInt32(&plain);
  DSLockGuard lock;
  if (word & kDsMarkMap) {
    CDS_Map* m = g_DSMapPool.Get(id);
    // The slot is emptied before the clear, so a cycle reaching it again finds nothing; a map whose
    // own clear is under way (the root of the walk) is never destroyed from inside it.
    if (m == nullptr || m->m_clearing || m->m_destroyStamp >= g_DSMapDestroyMark) return;
    ++g_DSDestroyCounter;
    m->m_destroyStamp = g_DSMapDestroyMark = g_DSDestroyCounter;
    g_DSMapPool.Release(id);
    DeleteDeferred(m, nullptr);
  } else {
    CDS_List* l = g_DSListPool.Get(id);
    if (l == nullptr || l->m_clearing || l->m_destroyStamp >= g_DSListDestroyMark) return;
    ++g_DSDestroyCounter;
    l->m_destroyStamp = g_DSListDestroyMark = g_DSDestroyCounter;
    g_DSListPool.Release(id);
    DeleteDeferred(nullptr, l);
  }
}

}  // namespace ds_internal

// ---------------------------------------------------------------------------------------------
// Create and destroy.

namespace {
// The runner's runtime-checks flag reader, set at start-up: a function, the same for every game.
bool (*g_RuntimeChecksHook)() = nullptr;
}  // namespace

void DS_SetRuntimeChecksHook(bool (*hook)()) { g_RuntimeChecksHook = hook; }
bool DS_RuntimeChecks() { return g_RuntimeChecksHook == nullptr || g_RuntimeChecksHook(); }

int32_t DsMap_Create(int32_t buckets) {
  auto* m = new CDS_Map(buckets);
  DSLockGuard lock;
  const int32_t id = g_DSMapPool.AllocSlot();
  g_DSMapPool.slots[id] = m;
  return id;
}

int32_t DsList_Create() {
  DSLockGuard lock;
  const int32_t id = g_DSListPool.AllocSlot();
  g_DSListPool.slots[id] = new CDS_List();
  return id;
}

int32_t DsStack_Create() {
  const int32_t id = g_DSStackPool.AllocSlot();
  g_DSStackPool.slots[id] = new CDS_Stack();
  return id;
}

int32_t DsQueue_Create() {
  const int32_t id = g_DSQueuePool.AllocSlot();
  g_DSQueuePool.slots[id] = new CDS_Queue();
  return id;
}

int32_t DsGrid_Create(int32_t width, int32_t height) {
  const int32_t id = g_DSGridPool.AllocSlot();
  g_DSGridPool.slots[id] = new CDS_Grid(width, height);
  return id;
}

int32_t DsPriority_Create() {
  const int32_t id = g_DSPriorityPool.AllocSlot();
  g_DSPriorityPool.slots[id] = new CDS_Priority();
  return id;
}

void DsMap_DestroyById(int32_t id) {
  DSLockGuard lock;
  CDS_Map* m = g_DSMapPool.Get(id);
  if (m == nullptr || m->m_clearing) return;
  g_DSMapPool.Release(id);
  delete m;
}

void DsList_DestroyById(int32_t id) {
  DSLockGuard lock;
  CDS_List* l = g_DSListPool.Get(id);
  if (l == nullptr || l->m_clearing) return;
  g_DSListPool.Release(id);
  delete l;
}

namespace {
template <class T>
void DestroyIn(DSPool<T>& pool, int32_t id) {
  T* c = pool.Get(id);
  if (c == nullptr) return;
  pool.Release(id);
  delete c;
}
}  // namespace

void DsStack_DestroyById(int32_t id) { DestroyIn(g_DSStackPool, id); }
void DsQueue_DestroyById(int32_t id) { DestroyIn(g_DSQueuePool, id); }
void DsGrid_DestroyById(int32_t id) { DestroyIn(g_DSGridPool, id); }
void DsPriority_DestroyById(int32_t id) { DestroyIn(g_DSPriorityPool, id); }

// The event map id async_load reads lives with the runner; it is reset there after this.
void DS_FreeAll() {
  DSLockGuard lock;
  for (int32_t i = 0; i < g_DSMapPool.count; ++i) DsMap_DestroyById(i);
  for (int32_t i = 0; i < g_DSListPool.count; ++i) DsList_DestroyById(i);
  for (int32_t i = 0; i < g_DSStackPool.count; ++i) DsStack_DestroyById(i);
  for (int32_t i = 0; i < g_DSQueuePool.count; ++i) DsQueue_DestroyById(i);
  for (int32_t i = 0; i < g_DSGridPool.count; ++i) DsGrid_DestroyById(i);
  for (int32_t i = 0; i < g_DSPriorityPool.count; ++i) DsPriority_DestroyById(i);
  g_DSPrecision = kDefaultPrecision;  // ds_set_precision's value goes with the game
}

// ---------------------------------------------------------------------------------------------
// Maps for other threads.

int32_t CreateDsMap(int count, const DsMapInit* triples) {
  auto* m = new CDS_Map(256);  // not yet visible: built without the lock
  for (int i = 0; i < count; ++i) m->AddPair(triples[i].key, triples[i].text, triples[i].number);
  DSLockGuard lock;
  const int32_t id = g_DSMapPool.AllocSlot();
  g_DSMapPool.slots[id] = m;
  return id;
}

CDS_Map* DsMap_GetLocked(int32_t id) {
  if (id < 0) return nullptr;
  DSLockGuard lock;
  if (id >= g_DSMapPool.capacity) return nullptr;
  return g_DSMapPool.slots[id];
}

namespace {
bool AddChecked(int32_t id, const char* key, const RValue& value) {
  if (key == nullptr) return false;
  DSLockGuard lock;
  CDS_Map* m = DsMap_GetLocked(id);
  if (m == nullptr) return false;
  RValue k;
  InitValueString(&k, key);
  m->Add(&k, &value);
  RValue_Free(&k);
  return true;
}
}  // namespace

bool DsMap_AddRealChecked(int32_t id, const char* key, double value) {
  RValue v;
  RValue_SetReal(&v, value);
  return AddChecked(id, key, v);
}

bool DsMap_AddStringChecked(int32_t id, const char* key, const char* value) {
  RValue v;
  InitValueString(&v, value);
  const bool ok = AddChecked(id, key, v);
  RValue_Free(&v);
  return ok;
}

bool DsMap_AddBoolChecked(int32_t id, const char* key, uint8_t value) {
  RValue v;
  v.val = value ? 1.0 : 0.0;
  v.flags = 0;
  v.kind = VALUE_BOOL;
  return AddChecked(id, key, v);
}

bool DsMap_AddObjectChecked(int32_t id, const char* key, CScriptObject* value) {
  RValue v;
  v.obj = value;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  return AddChecked(id, key, v);
}

// ---------------------------------------------------------------------------------------------
// Queues by id.

namespace {
CDS_Queue* QueueArgument(int32_t id) {
  RValue arg;
  RValue_SetReal(&arg, double(id));
  const int32_t n = vm::GetArgInt32(&arg, 0);
  if (!g_DSQueuePool.Exists(n)) {
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                     ds_internal::CurrentBuiltinName(), 1, "ds_queue", n, g_DSQueuePool.count);
    return nullptr;
  }
  return g_DSQueuePool.slots[n];
}
}  // namespace

void DsQueue_EnqueueValues(int32_t id, int n, const double* numbers, const char* const* texts) {
  CDS_Queue* q = g_DSQueuePool.Get(id);
  if (q == nullptr) return;
  for (int i = 0; i < n; ++i) {
    RValue v;
    if (texts && texts[i]) {
      InitValueString(&v, texts[i]);
    } else {
      RValue_SetReal(&v, numbers ? numbers[i] : 0.0);
    }
    q->Enqueue(&v);
    RValue_Free(&v);
  }
}

void DsQueue_EnqueuePointers(int32_t id, int n, const double* numbers, void* const* pointers) {
  CDS_Queue* q = g_DSQueuePool.Get(id);
  if (q == nullptr) return;
  for (int i = 0; i < n; ++i) {
    RValue v;
    if (pointers && pointers[i]) {
      v.ptr = pointers[i];
      v.flags = 0;
      v.kind = VALUE_PTR;
    } else {
      RValue_SetReal(&v, numbers ? numbers[i] : 0.0);
    }
    q->Enqueue(&v);
  }
}

void DsQueue_Dequeue(int32_t id, RValue* result) {
  CDS_Queue* q = g_DSQueuePool.Get(id);
  if (q == nullptr) return;
  RValue* cell = q->Dequeue();
  RValue_Free(result);
  if (cell == nullptr) {
    RValue_SetUndefined(result);
    return;
  }
  // The value moves out; the cell keeps the number 0.
  *result = *cell;
  result->kind &= kValueKindMask;
  RValue_SetReal(cell, 0);
}

int32_t DsQueue_Size(int32_t id) {
  CDS_Queue* q = QueueArgument(id);
  return q ? q->Size() : 0;
}

void DsQueue_Clear(int32_t id) {
  if (CDS_Queue* q = QueueArgument(id)) q->Clear();
}
