/*
 * Keeps lists, stacks, queues and priority queues in flat arrays of RValue cells that grow ahead
 * of need. The capacity is the logical size, m_storage what is allocated, and the two can differ.
 * Values that may hold references are stored within a ProxyScope. Cells moved by plain memory
 * copies take their references along, so the place left behind is overwritten and not released. A
 * priority queue also tells its index about single changes, before or after them as the index
 * requires; Assign and Clear drop the index instead.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/random.h"
#include "ds/ds.h"
#include "ds/ds_internal.h"
#include "ds/ds_priority_index_internal.h"
#include "vm/errors.h"
#include "vm/guard.h"

using ds_internal::AssignInto;
using ds_internal::CopyInto;
using ds_internal::FreeCells;
using ds_internal::ResizeCells;

namespace {

void ReleaseRange(RValue* cells, int64_t from, int64_t to) {
  for (int64_t i = from; i < to; ++i) RValue_Clear(&cells[i]);
}

// qsort's frames are not unwound: a comparison that raises keeps its error until the sort is done.
int SortCompare(const void* a, const void* b) {
  // Stays 0 when the comparison raises, so qsort sees equal cells and runs to its end.
  int order = 0;
  vm::Guard(vm::GuardEntry::LibraryCallback, [&] {
    order = DS_Compare(static_cast<const RValue*>(a), static_cast<const RValue*>(b)) * g_DSSortDirection;
  });
  return order;
}

// Copies a source array of `capacity` cells over a destination of `oldCapacity` cells.
RValue* AssignCells(RValue* dst, int32_t oldCapacity, const RValue* src, int32_t capacity) {
  if (oldCapacity > capacity) ReleaseRange(dst, capacity, oldCapacity);
  dst = ResizeCells(dst, oldCapacity, capacity);
  for (int32_t i = 0; i < capacity; ++i) {
    // Cells that were there may hold a value and are assigned over; cells added by the growth have
    // none. Going from 4 to 6, cells 0 to 3 are assigned, 4 and 5 copied into.
    if (i < oldCapacity) {
      AssignInto(&dst[i], &src[i]);
    } else {
      CopyInto(&dst[i], &src[i]);
    }
  }
  return dst;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// List.

CDS_List::~CDS_List() {
  Clear();
  FreeCells(m_cells);
}

void CDS_List::Grow(int32_t capacity) {
  m_cells = ds_internal::ReserveCells(m_cells, &m_storage, capacity);
  m_capacity = capacity;
}

void CDS_List::Add(const RValue* value) {
  // A number or an id (what a collision list gets) takes no reference and no collector's notice:
  // no proxy scope, and no registers saved for one.
  if (((1u << (value->kind & 31)) & (kManagedKinds | kCollectableKinds)) == 0) {
    // Grows by at least 16 cells, and by an eighth once that is more: 80 becomes 96, 800 becomes
    // 900.
    if (m_count >= m_capacity) Grow(m_count + std::max(16, m_capacity >> 3));
    RValue* dst = &m_cells[m_count++];
    dst->v64 = value->v64;
    dst->flags = value->flags;
    dst->kind = value->kind;
    return;
  }
  AddCounted(value);
}

void CDS_List::AddCounted(const RValue* value) {
  if (m_count >= m_capacity) Grow(m_count + std::max(16, m_capacity >> 3));
  ds_internal::ProxyScope scope(m_proxy, DS_LIST, this, value);
  CopyInto(&m_cells[m_count], value);
  ++m_count;
}

void CDS_List::Insert(int32_t index, const RValue* value) {
  if (index < 0 || index > m_count) return;
  if (m_count >= m_capacity) Grow(m_count + 16);
  ds_internal::ProxyScope scope(m_proxy, DS_LIST, this, value);
  // The shift moves references without counting them. The cell at index keeps a stale copy of what
  // now belongs to index + 1, so it is copied into without being cleared; clearing would release a
  // value still in the list. With index equal to m_count nothing shifts.
  std::memmove(static_cast<void*>(&m_cells[index + 1]), &m_cells[index], size_t(m_count - index) * sizeof(RValue));
  CopyInto(&m_cells[index], value);
  ++m_count;
}

void CDS_List::Set(int32_t index, const RValue* value, RValue* old) {
  if (index < 0) {
    vm::RuntimeError("DS_LIST index is negative (%d)\n", index);
    return;
  }
  ds_internal::ProxyScope scope(m_proxy, DS_LIST, this, value);
  // Setting past the end lengthens the list: index 9 in a list of 3 makes the count 10, and the
  // cells between join it as they are.
  if (index >= m_count) m_count = index + 1;
  if (m_count >= m_capacity) Grow(m_count + 16);
  if (old) AssignInto(old, &m_cells[index]);
  AssignInto(&m_cells[index], value);
}

void CDS_List::Replace(int32_t index, const RValue* value) {
  if (index < 0 || index >= m_count) {
    vm::RuntimeError("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", index);
    return;
  }
  ds_internal::ProxyScope scope(m_proxy, DS_LIST, this, value);
  RValue_Clear(&m_cells[index]);
  CopyInto(&m_cells[index], value);
}

void CDS_List::Delete(int32_t index) {
  if (index < 0 || index >= m_count) return;
  RValue_Free(&m_cells[index]);
  std::memmove(static_cast<void*>(&m_cells[index]), &m_cells[index + 1], size_t(m_count - index - 1) * sizeof(RValue));
  // After the shift the last cell repeats the one before it, which now owns the references, so it
  // is set to 0 and not freed.
  RValue_SetReal(&m_cells[m_count - 1], 0);
  --m_count;
}

int32_t CDS_List::Find(const RValue* value) {
  for (int32_t i = 0; i < m_count; ++i)
    if (DS_Compare(&m_cells[i], value) == 0) return i;
  return -1;
}

void CDS_List::Sort(bool ascending) {
  g_DSSortDirection = ascending ? 1 : -1;
  if (m_count < 2) return;
  // Only plain numbers (no NaN): their exact order is one the comparison with the precision
  // allows too (values within it count as equal, and equal values keep no order), at the speed of
  // a sort of doubles.
  bool numbers = true;
  for (int32_t i = 0; i < m_count && numbers; ++i)
    numbers = (m_cells[i].kind & kValueKindMask) == VALUE_REAL && !std::isnan(m_cells[i].val);
  if (numbers) {
    if (ascending) std::sort(m_cells, m_cells + m_count, [](const RValue& a, const RValue& b) { return a.val < b.val; });
    else std::sort(m_cells, m_cells + m_count, [](const RValue& a, const RValue& b) { return a.val > b.val; });
    return;
  }
  std::qsort(m_cells, size_t(m_count), sizeof(RValue), SortCompare);
  vm::Guard_RaiseKept();
}

void CDS_List::Shuffle() {
  if (m_count < 1) return;
  // Eight swaps per entry, counted in 64 bits because m_count * 8 can pass the int32_t range. Each
  // swap draws two random numbers, so 10 entries use 160 draws, and a single entry still uses 16.
  for (int64_t n = int64_t(m_count) * 8; n > 0; --n) {
    const uint32_t i = Random_Int(m_count);
    const uint32_t j = Random_Int(m_count);
    std::swap(m_cells[i], m_cells[j]);
  }
}

void CDS_List::Clear() {
  DSLockGuard lock;
  // If destroying a nested structure leads back here, the saved flag lets the inner call leave
  // m_clearing true for the outer one.
  const bool nested = m_clearing;
  m_clearing = true;
  for (int32_t i = 0; i < m_count; ++i) {
    RValue* c = &m_cells[i];
    // The marks are tested before the next line cuts kind to its low sixteen bits.
    if (c->kind & (kDsMarkMap | kDsMarkList)) ds_internal::DestroyNested(c);
    c->kind &= 0x0000FFFFu;
    RValue_Clear(c);
  }
  if (m_cells) std::memset(static_cast<void*>(m_cells), 0, size_t(m_capacity) * sizeof(RValue));
  m_count = 0;
  ds_internal::Proxy_Release(m_proxy);
  m_clearing = nested;
}

void CDS_List::Assign(CDS_List* source) {
  if (source == this) return;
  if (!source) {
    Clear();
    return;
  }
  ds_internal::ProxyScope scope(m_proxy, DS_LIST, this, source->m_proxy != nullptr);
  m_cells = AssignCells(m_cells, m_storage, source->m_cells, source->m_capacity);
  m_capacity = m_storage = source->m_capacity;
  m_count = source->m_count;
}

// ---------------------------------------------------------------------------------------------
// Stack.

CDS_Stack::~CDS_Stack() { Clear(); }

void CDS_Stack::Push(const RValue* value) {
  if (m_count >= m_capacity) {
    m_cells = ds_internal::ReserveCells(m_cells, &m_storage, m_count + 16);
    m_capacity = m_count + 16;
  }
  ds_internal::ProxyScope scope(m_proxy, DS_STACK, this, value);
  CopyInto(&m_cells[m_count++], value);
}

void CDS_Stack::Clear() {
  // Goes over the whole capacity, not just the count, so values left in cells above m_count are
  // released too.
  ReleaseRange(m_cells, 0, m_capacity);
  FreeCells(m_cells);
  m_cells = nullptr;
  m_count = m_capacity = m_storage = 0;
  ds_internal::Proxy_Release(m_proxy);
}

void CDS_Stack::Assign(CDS_Stack* source) {
  if (source == this) return;
  if (!source) {
    Clear();
    return;
  }
  ds_internal::ProxyScope scope(m_proxy, DS_STACK, this, source->m_proxy != nullptr);
  // Cells past the logical capacity are the number 0: nothing to release there.
  m_cells = AssignCells(m_cells, m_storage, source->m_cells, source->m_capacity);
  m_capacity = m_storage = source->m_capacity;
  m_count = source->m_count;
}

// ---------------------------------------------------------------------------------------------
// Queue.

CDS_Queue::~CDS_Queue() {
  ReleaseRange(m_cells, 0, m_capacity);
  FreeCells(m_cells);
  ds_internal::Proxy_Release(m_proxy);
}

void CDS_Queue::Reserve(int32_t capacity) {
  if (capacity > m_storage) {
    // Doubling keeps repeated enqueues cheap: with 20 cells of storage and 36 asked for, 40 are
    // allocated while m_capacity becomes 36. The product is taken in 64 bits since twice the
    // storage can overflow.
    const int64_t grown = std::max<int64_t>(capacity, int64_t(m_storage) * 2);
    m_cells = ResizeCells(m_cells, m_storage, grown);
    m_storage = int32_t(std::min<int64_t>(grown, 0x7FFFFFFF));
  }
  // Cells between the logical capacity and the storage are the number 0 already.
  m_capacity = capacity;
}

void CDS_Queue::Enqueue(const RValue* value) {
  if (m_tail >= m_capacity) Reserve(m_tail + 16);
  ds_internal::ProxyScope scope(m_proxy, DS_QUEUE, this, value);
  CopyInto(&m_cells[m_tail++], value);
}

RValue* CDS_Queue::Dequeue() {
  if (m_head == m_tail) return nullptr;
  // The answer points into the array, so the caller has to use it before the queue changes again.
  RValue* answer = &m_cells[m_head++];
  const int32_t h = m_head, t = m_tail;
  // Moves the waiting cells to the front once 17 or more have been taken and they make up over
  // half. With h = 17 and t = 33, cells 17 to 32 go to 0 to 15, and cell 16, the answer, is left
  // alone.
  if (h >= 17 && h > t / 2) {
    // h > t / 2 keeps the moved range below h - 1, the cell just answered.
    for (int32_t i = 0; i < t - h; ++i) {
      RValue_Free(&m_cells[i]);
      m_cells[i] = m_cells[h + i];
      // Zeroed by hand because the reference went with the copy; releasing it here would take it
      // from the cell just filled.
      m_cells[h + i].v64 = 0;
      m_cells[h + i].kind = VALUE_REAL;
    }
    m_tail = t - h;
    m_head = 0;
  }
  return answer;
}

void CDS_Queue::Clear() {
  m_head = m_tail = 0;
  // Storage beyond the logical capacity is always the number 0, so only [0, capacity) is touched.
  // The array stays, zeroed, so cells a later enqueue reaches read as the number 0 again.
  ReleaseRange(m_cells, 0, m_capacity);
  if (m_cells) std::memset(static_cast<void*>(m_cells), 0, size_t(m_capacity) * sizeof(RValue));
  m_capacity = 0;
  ds_internal::Proxy_Release(m_proxy);
}

void CDS_Queue::Assign(CDS_Queue* source) {
  if (source == this) return;
  if (!source) {
    Clear();
    return;
  }
  Clear();
  ds_internal::ProxyScope scope(m_proxy, DS_QUEUE, this, source->m_proxy != nullptr);
  Reserve(source->m_capacity);
  // Copies the cells before m_head as well, so the source's head and tail fit unchanged. Clear has
  // left nothing in these cells that needs a release.
  for (int32_t i = 0; i < source->m_capacity; ++i) CopyInto(&m_cells[i], &source->m_cells[i]);
  m_tail = source->m_tail;
  m_head = source->m_head;
}

// ---------------------------------------------------------------------------------------------
// Priority queue.

CDS_Priority::~CDS_Priority() { Clear(); }

namespace {
// Smaller queues scan: the index would cost more than it saves.
constexpr int32_t kIndexFrom = 32;
}  // namespace

ds_internal::PriorityIndex* CDS_Priority::Index() {
  // Once made, the index stays even if the count falls below kIndexFrom; Clear and Assign drop it.
  if (!m_index && m_count >= kIndexFrom) m_index = new ds_internal::PriorityIndex(this);
  return m_index;
}

void CDS_Priority::DropIndex() {
  delete m_index;
  m_index = nullptr;
}

void CDS_Priority::Grow(int32_t capacity) {
  // Each call gets its own copy of the old size. Passing m_storage itself would let the first call
  // raise it, and the second would take m_priorities for grown already.
  int32_t storage = m_storage;
  m_values = ds_internal::ReserveCells(m_values, &storage, capacity);
  storage = m_storage;
  m_priorities = ds_internal::ReserveCells(m_priorities, &storage, capacity);
  m_storage = storage;
  m_valueCapacity = m_priorityCapacity = capacity;
}

void CDS_Priority::Add(const RValue* value, const RValue* priority) {
  if (m_count >= m_valueCapacity || m_count >= m_priorityCapacity) Grow(m_count + 16);
  ds_internal::ProxyScope scope(m_proxy, DS_PRIORITY, this, value, priority);
  CopyInto(&m_values[m_count], value);
  CopyInto(&m_priorities[m_count], priority);
  ++m_count;
  if (m_index) m_index->Added(m_count - 1);
}

int32_t CDS_Priority::FindValue(const RValue* value) {
  if (ds_internal::PriorityIndex* index = Index()) {
    const int32_t i = index->FindValue(value);
    // A -1 from the index is a final no; just -2 falls through to the scan.
    if (i != -2) return i;
  }
  for (int32_t i = 0; i < m_count; ++i)
    if (DS_Compare(&m_values[i], value) == 0) return i;
  return -1;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority) {
  const int32_t i = FindValue(value);
  if (i < 0) return;
  ds_internal::ProxyScope scope(m_proxy, DS_PRIORITY, this, priority);
  // Tested after FindValue, which may have created the index. The two calls enclose the assignment
  // so that the old priority is counted out and the new one in.
  if (m_index) m_index->PriorityChanging(i);
  AssignInto(&m_priorities[i], priority);
  if (m_index) m_index->PriorityChanged(i);
}

RValue* CDS_Priority::FindPriority(const RValue* value) {
  const int32_t i = FindValue(value);
  return i >= 0 ? &m_priorities[i] : nullptr;
}

void CDS_Priority::RemoveAt(int32_t i) {
  // Removing reads the value and priority at i for its counters and hash chain, so it has to run
  // before they are freed.
  if (m_index) m_index->Removing(i);
  RValue_Free(&m_values[i]);
  RValue_Free(&m_priorities[i]);
  const int32_t last = m_count - 1;
  // The last entry fills the gap, so removal changes the order: taking 1 out of 0 to 4 puts entry
  // 4 at position 1. For the last entry this copies a cell onto itself.
  m_values[i] = m_values[last];
  m_priorities[i] = m_priorities[last];
  // The vacated last cells become the number 0 (their references moved, none counted).
  m_values[last].v64 = 0;
  m_values[last].kind = VALUE_REAL;
  m_priorities[last].v64 = 0;
  m_priorities[last].kind = VALUE_REAL;
  --m_count;
  if (m_index && i != last) m_index->Moved(last, i);
}

void CDS_Priority::DeleteValue(const RValue* value) {
  const int32_t i = FindValue(value);
  if (i >= 0) RemoveAt(i);
}

int32_t CDS_Priority::Choose(bool max) {
  if (ds_internal::PriorityIndex* index = Index()) {
    const int32_t i = index->Choose(max);
    if (i >= 0) return i;
  }
  // Needs at least one entry, which the callers check: an empty queue would give 0 as well.
  int32_t best = 0;
  for (int32_t i = 1; i < m_count; ++i) {
    const int c = DS_Compare(&m_priorities[i], &m_priorities[best]);
    // Both tests are strict, so the first of equal priorities stays the choice.
    if (max ? c >= 1 : c < 0) best = i;
  }
  return best;
}

void CDS_Priority::DeleteMin(RValue* result) {
  RValue_Free(result);
  RValue_SetReal(result, 0);
  if (m_count == 0) return;
  const int32_t i = Choose(false);
  CopyInto(result, &m_values[i]);
  result->kind &= kValueKindMask;
  RemoveAt(i);
}

void CDS_Priority::DeleteMax(RValue* result) {
  RValue_Free(result);
  RValue_SetReal(result, 0);
  if (m_count == 0) return;
  const int32_t i = Choose(true);
  CopyInto(result, &m_values[i]);
  result->kind &= kValueKindMask;
  RemoveAt(i);
}

RValue* CDS_Priority::FindMin() { return m_count ? &m_values[Choose(false)] : nullptr; }
RValue* CDS_Priority::FindMax() { return m_count ? &m_values[Choose(true)] : nullptr; }

void CDS_Priority::Clear() {
  DropIndex();
  ReleaseRange(m_values, 0, m_valueCapacity);
  ReleaseRange(m_priorities, 0, m_priorityCapacity);
  FreeCells(m_values);
  FreeCells(m_priorities);
  m_values = m_priorities = nullptr;
  m_count = m_valueCapacity = m_priorityCapacity = m_storage = 0;
  ds_internal::Proxy_Release(m_proxy);
}

void CDS_Priority::Assign(CDS_Priority* source) {
  if (source == this) return;
  if (!source) {
    Clear();
    return;
  }
  // Both arrays are rewritten without telling the index, whose positions would go stale; a later
  // query makes a new one.
  DropIndex();
  ds_internal::ProxyScope scope(m_proxy, DS_PRIORITY, this, source->m_proxy != nullptr);
  // Both arrays become exactly the source's capacity (cells past the logical ones are the number 0).
  m_values = AssignCells(m_values, m_storage, source->m_values, source->m_valueCapacity);
  m_valueCapacity = source->m_valueCapacity;
  m_priorities = AssignCells(m_priorities, m_storage, source->m_priorities, source->m_priorityCapacity);
  m_priorityCapacity = source->m_priorityCapacity;
  // One number stands for both arrays, so it is the smaller of the two sizes. It is set last
  // because both AssignCells calls need the old size.
  m_storage = std::min(m_valueCapacity, m_priorityCapacity);
  m_count = source->m_count;
}
