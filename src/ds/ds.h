// ds containers: maps, lists, stacks, queues, priority queues and grids of value cells.
//
// Each kind lives in its own pool and is named by its slot index (the container id); a destroyed
// id goes to the next create of that kind (lowest free slot first). Containers own their cells:
// values are copied in with RValue_Copy and released with RValue_Free.
//
// A list cell or map value whose kind word carries bit 31 (map) or bit 30 (list) owns the
// container whose id its number holds; only a list or map clear (and so their destroy) destroys
// those nested containers. Cycles of marks are walked once.
//
// ds text: every kind writes a hex text of a little-endian byte stream and reads its three
// versions back; maps also read the older colon text. Readers check every declared count and
// length against the bytes left and cap array nesting, so hostile text answers false.
//
// Threading: the ds lock (re-entrant) guards the map pool, list creation, the walk of a list or map
// clear, CreateDsMap's store and the DsMap_Add*Checked calls, which other threads may use. Every
// other operation is for the main thread.
#pragma once

#include <cstdint>

#include "value/script_object.h"
#include "value/value.h"

inline constexpr int32_t kRefDsList = 0x02000001;
inline constexpr int32_t kRefDsMap = 0x02000002;
inline constexpr int32_t kRefDsGrid = 0x02000004;
inline constexpr int32_t kRefDsQueue = 0x02000008;
inline constexpr int32_t kRefDsStack = 0x02000010;
inline constexpr int32_t kRefDsPriority = 0x02000020;

inline constexpr uint32_t kDsMarkMap = 0x80000000u;   // cell number is the id of an owned map
inline constexpr uint32_t kDsMarkList = 0x40000000u;  // ... of an owned list

// Proxy kinds (the owner's kind).
enum DsKind : int32_t { DS_MAP = 1, DS_LIST = 2, DS_STACK = 3, DS_QUEUE = 4, DS_GRID = 5, DS_PRIORITY = 6 };

// The collector's view of a container (object kind 7): made when a container first stores an
// array, object or accessor; detached (kind -1, owner null) at the container's next clear or
// destroy and left for the collector to free.
class CDS_GCProxy : public CScriptObject {
 public:
  static CDS_GCProxy* Create(int32_t kind, void* owner);
  void DeleteThis(int flags) override;
  // Marks the proxy, then hands every live cell of its owner to the collector.
  int Mark(uint8_t* bitmap, int32_t bits) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
  int32_t m_kind = 0;       // DsKind of the owner, -1 once detached
  void* m_owner = nullptr;  // the owning container
};

void DSLock_Enter();
void DSLock_Leave();
struct DSLockGuard {
  DSLockGuard() { DSLock_Enter(); }
  ~DSLockGuard() { DSLock_Leave(); }
  DSLockGuard(const DSLockGuard&) = delete;
  DSLockGuard& operator=(const DSLockGuard&) = delete;
};

// The runtime-checks flag (set by default; the runner's release-mode switch answers it): the grid
// minimum and maximum scans warn about mixed strings and numbers only while it is set.
void DS_SetRuntimeChecksHook(bool (*hook)());
bool DS_RuntimeChecks();

// The comparison every ds find, sort and key test uses (RValue_Compare with ds_set_precision's epsilon).
int DS_Compare(const RValue* a, const RValue* b);

// ---------------------------------------------------------------------------------------------
// Maps.

struct DsMapPair {
  RValue key;
  RValue value;
};
struct DsMapEntry {
  DsMapEntry* prev;  // chain of the bucket, in insertion order
  DsMapEntry* next;
  uint32_t hash;
  DsMapPair* pair;
  DsMapEntry* samePrev;  // entries of the same full hash, in chain order (lookup index)
  DsMapEntry* sameNext;
};
// Lookup index: full 32-bit hash -> first and last entry of that hash (open addressing, linear
// probing). The buckets keep the iteration order; the index only finds entries faster.
struct DsMapIndex {
  struct Slot {
    uint32_t hash;
    uint32_t used;
    DsMapEntry* head;
    DsMapEntry* tail;
  };
  Slot* slots = nullptr;
  uint32_t mask = 0;  // slot count - 1 (0 with no slots)
  uint32_t used = 0;
};
struct DsMapTable {
  struct Bucket {
    DsMapEntry* first;
    DsMapEntry* last;
  };
  Bucket* buckets = nullptr;
  int32_t mask = 0;   // bucket count - 1; the count never changes
  int32_t count = 0;  // entries
};

uint32_t DsMap_HashKey(const RValue* key);

class CDS_Map {
 public:
  CDS_Map();
  explicit CDS_Map(int32_t buckets);  // rounded up to a power of two, at least 1
  ~CDS_Map();
  CDS_Map(const CDS_Map&) = delete;
  CDS_Map& operator=(const CDS_Map&) = delete;

  int32_t Size() const { return m_table.count; }
  int32_t BucketCount() const { return m_table.mask + 1; }
  DsMapPair* Find(const RValue* key);
  bool Exists(const RValue* key) { return Find(key) != nullptr; }
  bool Add(const RValue* key, const RValue* value);
  void Set(const RValue* key, const RValue* value, RValue* old);
  int Replace(const RValue* key, const RValue* value);
  void Remove(const RValue* key);
  bool AddPair(const char* key, const char* valueText, double number);
  DsMapPair* FindFirst();
  DsMapPair* FindLast();
  DsMapPair* FindPrevious(const RValue* key);
  DsMapPair* FindNext(const RValue* key);
  void Clear();
  void DeleteEntries();
  void Assign(CDS_Map* source);
  // A new MemoryManager text (free with MemoryManager::Free).
  void WriteToString(char** out);
  bool ReadFromString(const char* text);

  // Iteration in bucket order, then chain order.
  DsMapEntry* FirstEntry() const;
  DsMapEntry* NextEntry(const DsMapEntry* e) const;

  uint32_t m_destroyStamp = 0;
  // Unique for the life of the process: tells a map from a later one in the same slot and memory.
  uint64_t m_serial = 0;
  bool m_clearing = false;  // a clear is walking this map
  CDS_GCProxy* m_proxy = nullptr;

 private:
  DsMapEntry* Lookup(const RValue* key, uint32_t hash) const;
  void Insert(uint32_t hash, DsMapPair* pair);
  void Unlink(DsMapEntry* e);
  bool ReadLegacy(const char* text);
  DsMapIndex::Slot* IndexFind(uint32_t hash) const;
  void IndexAdd(DsMapEntry* e);
  void IndexRemove(DsMapEntry* e);
  void IndexGrow();
  DsMapTable m_table;
  DsMapIndex m_index;
};

// ---------------------------------------------------------------------------------------------
// Lists, stacks, queues, priority queues.

class CDS_List {
 public:
  CDS_List() = default;
  virtual ~CDS_List();
  CDS_List(const CDS_List&) = delete;
  CDS_List& operator=(const CDS_List&) = delete;

  void Add(const RValue* value);
  void Insert(int32_t index, const RValue* value);
  void Set(int32_t index, const RValue* value, RValue* old);
  void Replace(int32_t index, const RValue* value);
  void Delete(int32_t index);
  int32_t Find(const RValue* value);
  void Sort(bool ascending);
  void Shuffle();
  void Clear();
  void Assign(CDS_List* source);
  void WriteToString(char** out);
  bool ReadFromString(const char* text, bool legacy = false);

  int32_t m_count = 0;
  int32_t m_capacity = 0;
  RValue* m_cells = nullptr;
  uint32_t m_destroyStamp = 0;
  bool m_clearing = false;
  CDS_GCProxy* m_proxy = nullptr;

 private:
  void Grow(int32_t capacity);
  void AddCounted(const RValue* value);  // Add of a value that takes a reference
  int32_t m_storage = 0;  // cells allocated; grows geometrically under the logical capacity
};

class CDS_Stack {
 public:
  CDS_Stack() { Clear(); }
  virtual ~CDS_Stack();
  CDS_Stack(const CDS_Stack&) = delete;
  CDS_Stack& operator=(const CDS_Stack&) = delete;
  void Push(const RValue* value);
  void Clear();
  void Assign(CDS_Stack* source);
  void WriteToString(char** out);
  bool ReadFromString(const char* text, bool legacy = false);

  int32_t m_count = 0;
  int32_t m_capacity = 0;  // logical capacity (count + 16 on growth)
  RValue* m_cells = nullptr;
  CDS_GCProxy* m_proxy = nullptr;

 private:
  int32_t m_storage = 0;  // cells allocated; grows geometrically under the logical capacity
};

class CDS_Queue {
 public:
  CDS_Queue() { Clear(); }
  virtual ~CDS_Queue();
  CDS_Queue(const CDS_Queue&) = delete;
  CDS_Queue& operator=(const CDS_Queue&) = delete;
  void Enqueue(const RValue* value);
  // The cell at the old head (its value stays; the caller copies it out), or null when empty.
  RValue* Dequeue();
  int32_t Size() const { return m_tail - m_head; }
  void Clear();
  void Assign(CDS_Queue* source);
  void WriteToString(char** out);
  bool ReadFromString(const char* text, bool legacy = false);

  int32_t m_tail = 0;
  int32_t m_head = 0;
  int32_t m_capacity = 0;  // logical capacity (tail + 16 on growth); ds text shows it
  RValue* m_cells = nullptr;
  CDS_GCProxy* m_proxy = nullptr;

 private:
  void Reserve(int32_t capacity);
  int32_t m_storage = 0;  // cells allocated; grows geometrically under the logical capacity
};

namespace ds_internal {
class PriorityIndex;
}

class CDS_Priority {
 public:
  CDS_Priority() { Clear(); }
  virtual ~CDS_Priority();
  CDS_Priority(const CDS_Priority&) = delete;
  CDS_Priority& operator=(const CDS_Priority&) = delete;
  void Add(const RValue* value, const RValue* priority);
  void ChangePriority(const RValue* value, const RValue* priority);
  RValue* FindPriority(const RValue* value);
  void DeleteValue(const RValue* value);
  void DeleteMin(RValue* result);
  void DeleteMax(RValue* result);
  RValue* FindMin();
  RValue* FindMax();
  void Clear();
  void Assign(CDS_Priority* source);
  void WriteToString(char** out);
  bool ReadFromString(const char* text, bool legacy = false);

  int32_t m_count = 0;
  int32_t m_valueCapacity = 0;  // logical capacities (count + 16 on growth)
  RValue* m_values = nullptr;
  int32_t m_priorityCapacity = 0;
  RValue* m_priorities = nullptr;
  CDS_GCProxy* m_proxy = nullptr;

 private:
  int32_t Choose(bool max);
  int32_t FindValue(const RValue* value);
  ds_internal::PriorityIndex* Index();
  void DropIndex();
  void RemoveAt(int32_t i);
  void Grow(int32_t capacity);
  int32_t m_storage = 0;  // cells allocated in each array; grows geometrically
  ds_internal::PriorityIndex* m_index = nullptr;  // made by the first query of a large queue
};

// ---------------------------------------------------------------------------------------------
// Grids. Cell (x, y) is element x + width * y.

enum DsGridOp : int32_t { DS_OP_SET = 1, DS_OP_ADD = 2, DS_OP_MULTIPLY = 3 };
void DsValue_ApplyOp(int32_t op, RValue* cell, const RValue* value);

class CDS_Grid {
 public:
  CDS_Grid(int32_t width, int32_t height);
  ~CDS_Grid();
  CDS_Grid(const CDS_Grid&) = delete;
  CDS_Grid& operator=(const CDS_Grid&) = delete;

  RValue* Cell(int32_t x, int32_t y) { return &m_cells[x + int64_t(m_width) * y]; }
  void SetSize(int32_t width, int32_t height);
  void Resize(int32_t width, int32_t height);
  void Free();
  void Assign(CDS_Grid* source);
  void SetAll(const RValue* value);
  void CellOpAt(int32_t id, int32_t op, int32_t x, int32_t y, const RValue* value);
  void RegionOp(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
  void DiskOp(int32_t op, const RValue* value, double xm, double ym, double r);
  void GridRegionOp(int32_t op, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t xpos,
                    int32_t ypos);
  void GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetDiskMax(RValue* result, double xm, double ym, double r);
  void GetDiskMin(RValue* result, double xm, double ym, double r);
  void ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
  void ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
  void ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
  void ValueDiskExists(RValue* result, const RValue* value, double xm, double ym, double r);
  void ValueDiskX(RValue* result, const RValue* value, double xm, double ym, double r);
  void ValueDiskY(RValue* result, const RValue* value, double xm, double ym, double r);
  void Shuffle();
  void Sort(int32_t column, int32_t direction);
  void WriteToString(char** out);
  bool ReadFromString(const char* text, bool legacy = false);

  RValue* m_cells = nullptr;
  int32_t m_width = 0;
  int32_t m_height = 0;
  CDS_GCProxy* m_proxy = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Pools.

template <class T>
struct DSPool {
  int32_t count = 0;     // slots handed out so far; never goes down
  int32_t capacity = 0;  // slots allocated
  T** slots = nullptr;
  // Released slots, smallest on top (a heap), so that the lowest free one is found without a
  // scan. Plain storage like the slots: pools outlive every static destructor.
  int32_t* freed = nullptr;
  int32_t freedCount = 0;
  int32_t freedCapacity = 0;

  bool Exists(int32_t id) const { return id >= 0 && id < count && slots[id] != nullptr; }
  T* Get(int32_t id) const { return Exists(id) ? slots[id] : nullptr; }
  // The lowest free slot, else a new one at the end.
  int32_t AllocSlot();
  // Empties a slot (the container is the caller's to delete).
  void Release(int32_t id);
};

// The pools (ds_pool.cpp), read inline: every built-in of a container finds it here.
extern DSPool<CDS_Map> g_DSMapPool;
extern DSPool<CDS_List> g_DSListPool;
extern DSPool<CDS_Stack> g_DSStackPool;
extern DSPool<CDS_Queue> g_DSQueuePool;
extern DSPool<CDS_Grid> g_DSGridPool;
extern DSPool<CDS_Priority> g_DSPriorityPool;
inline DSPool<CDS_Map>& DS_MapPool() { return g_DSMapPool; }
inline DSPool<CDS_List>& DS_ListPool() { return g_DSListPool; }
inline DSPool<CDS_Stack>& DS_StackPool() { return g_DSStackPool; }
inline DSPool<CDS_Queue>& DS_QueuePool() { return g_DSQueuePool; }
inline DSPool<CDS_Grid>& DS_GridPool() { return g_DSGridPool; }
inline DSPool<CDS_Priority>& DS_PriorityPool() { return g_DSPriorityPool; }

// Create and destroy by id (what the create and destroy built-ins do with the pools).
int32_t DsMap_Create(int32_t buckets = 256);
int32_t DsList_Create();
int32_t DsStack_Create();
int32_t DsGrid_Create(int32_t width, int32_t height);
int32_t DsPriority_Create();
void DsMap_DestroyById(int32_t id);
void DsList_DestroyById(int32_t id);
void DsStack_DestroyById(int32_t id);
void DsQueue_DestroyById(int32_t id);
void DsGrid_DestroyById(int32_t id);
void DsPriority_DestroyById(int32_t id);

// Destroys every container of every kind (slot counts stay, so ids start again from 0) and puts
// ds_set_precision's value back.
void DS_FreeAll();

// Map building for any thread. Triples of (key text, number, value text): the value is the text
// when it is not null, else the number.
struct DsMapInit {
  const char* key;
  double number;
  const char* text;
};
int32_t CreateDsMap(int count, const DsMapInit* triples);
CDS_Map* DsMap_GetLocked(int32_t id);
bool DsMap_AddRealChecked(int32_t id, const char* key, double value);
bool DsMap_AddStringChecked(int32_t id, const char* key, const char* value);
bool DsMap_AddBoolChecked(int32_t id, const char* key, uint8_t value);
bool DsMap_AddObjectChecked(int32_t id, const char* key, CScriptObject* value);

// Queue operations by id (native extensions).
int32_t DsQueue_Create();
void DsQueue_EnqueueValues(int32_t id, int n, const double* numbers, const char* const* texts);
void DsQueue_EnqueuePointers(int32_t id, int n, const double* numbers, void* const* pointers);
void DsQueue_Dequeue(int32_t id, RValue* result);
// Bad ids raise the invalid-reference error; Size then answers 0.
int32_t DsQueue_Size(int32_t id);
void DsQueue_Clear(int32_t id);
