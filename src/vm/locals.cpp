// Locals objects. A script call's own are laid out in its frame (Frame_MakeLocals), so a call pays
// no allocation or pool for them; a run's (from a built-in or an event) come from pools by size,
// freed ones waiting there with their cells cleared.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "value/value.h"
#include "vm/variable_names.h"
#include "vm/vm.h"
#include "vm/cell_writers_internal.h"
#include "vm/vm_internal.h"

namespace vm {
namespace {

// Pools by capacity: class c holds objects of 1 << c cells. Plain data: no guard or container on
// the way of every call.
constexpr int32_t kClasses = 13;          // up to 4096 cells; bigger objects go back to the heap
constexpr int32_t kPerClass[kClasses] = {64, 64, 64, 64, 64, 64, 64, 16, 16, 8, 8, 4, 4};
constexpr int32_t kMostPerClass = 64;
constexpr int32_t kMostCells = kNoLocalCell - 1;  // an index must fail a bound check on kNoLocalCell
constexpr int64_t kSlotRange = 1 << 20;          // slots past the first name slot a local may have

// Pooled locals, reused across games; they hold no game state. (The objects and the counts apart:
// a class's row is found by a shift.)
VMLocals* g_poolFree[kClasses][kMostPerClass];
int32_t g_poolCount[kClasses];

// The smallest c with 1 << c >= cells.
int32_t ClassFor(int32_t cells) { return cells <= 1 ? 0 : 32 - __builtin_clz(uint32_t(cells - 1)); }

void ClearCells(RValue* cells, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) {
    cells[i].v64 = 0;
    cells[i].flags = 0;
    cells[i].kind = VALUE_UNSET;
  }
}

RValue* Grow(VMLocals* L, int32_t cap) {
  // A frame's cells cannot grow in place: they move to the heap, the header stays in the frame.
  const bool inFrame = L->pool == kLocalsInFrame;
  auto* cells = static_cast<RValue*>(std::realloc(inFrame ? nullptr : L->cells, sizeof(RValue) * size_t(cap)));
  if (!cells) std::abort();
  if (inFrame) std::memcpy(static_cast<void*>(cells), L->cells, sizeof(RValue) * size_t(L->capacity));
  ClearCells(cells, L->capacity, cap);
  L->cells = cells;
  L->capacity = cap;
  const int32_t c = ClassFor(cap);
  if (L->pool < -1) L->pool = kLocalsInFrameHeap;
  else L->pool = c < kClasses && (int32_t(1) << c) == cap ? c : -1;
  return cells;
}

// Locals_Free's cells from `from` on when one of them holds a reference: apart, so a call whose
// locals hold none frees them without saving registers for a call.
__attribute__((noinline)) void ReleaseCells(RValue* cells, int32_t from, int32_t count) {
  for (int32_t i = from; i < count; ++i) {
    RValue_Free(&cells[i]);
    ClearCells(cells, i, i + 1);
  }
}

bool HoldsReference(const RValue* v) {
  const uint32_t k = v->kind & kValueKindMask;
  return ((1u << (k & 31)) & ((1u << VALUE_STRING) | (1u << VALUE_ARRAY))) || (k == VALUE_PTR && (v->flags & kValueOwned));
}

}  // namespace

namespace {

void LayOut(VMLocals* L, const VMBuffer* code, int32_t n) {
  L->count = n;
  L->laidOut = n;
  L->slots = code ? code->localSlots : nullptr;
}

// A new object when its class's pool is empty (or it is too big for one): apart, so the pooled
// path saves no registers.
__attribute__((noinline)) VMLocals* CreateNew(const VMBuffer* code, int32_t n, int32_t c) {
  auto* L = new VMLocals;
  Grow(L, c < kClasses ? int32_t(1) << c : n);
  LayOut(L, code, n);
  return L;
}

}  // namespace

VMLocals* Locals_Create(const VMBuffer* code) {
  const int32_t n = code ? std::min(code->localSlotCount, kMostCells) : 0;
  const int32_t c = ClassFor(n);
  if (c >= kClasses || g_poolCount[c] == 0) return CreateNew(code, n, c);
  VMLocals* L = g_poolFree[c][--g_poolCount[c]];
  LayOut(L, code, n);
  return L;
}

namespace {
// A frame's locals: only what the cells hold is released, the frame goes with them.
void FreeInFrame(VMLocals* L) {
  RValue* const cells = L->cells;
  const int32_t count = L->count;
  for (int32_t i = 0; i < count; ++i)
    if (HoldsReference(&cells[i])) RValue_Free(&cells[i]);
  if (L->added) std::free(L->added);
  if (L->pool == kLocalsInFrameHeap) std::free(cells);
}
}  // namespace

void Locals_Free(VMLocals* L) {
  if (!L) return;
  if (L->pool < -1) {
    FreeInFrame(L);
    return;
  }
  RValue* const cells = L->cells;
  const int32_t count = L->count;
  for (int32_t i = 0; i < count; ++i) {
    if (HoldsReference(&cells[i])) {
      ReleaseCells(cells, i, count);
      break;
    }
    StoreCell(&cells[i], 0, VALUE_UNSET);
  }
  if (L->added) {  // only code run over another code's locals adds cells
    std::free(L->added);
    L->added = nullptr;
  }
  L->count = L->laidOut = 0;
  L->slots = nullptr;
  const int32_t c = L->pool;
  if (c >= 0 && g_poolCount[c] < kPerClass[c]) {
    g_poolFree[c][g_poolCount[c]++] = L;
    return;
  }
  std::free(cells);
  delete L;
}

RValue* Locals_Find(const VMLocals* L, int32_t slot) {
  if (!L) return nullptr;
  const int32_t* end = L->slots + L->laidOut;
  const int32_t* at = std::lower_bound(L->slots, end, slot);
  if (at != end && *at == slot) return &L->cells[at - L->slots];
  for (int32_t i = L->laidOut; i < L->count; ++i)
    if (L->added[i - L->laidOut] == slot) return &L->cells[i];
  return nullptr;
}

RValue* Locals_Cell(VMLocals* L, int32_t slot) {
  if (!L) return nullptr;
  if (RValue* cell = Locals_Find(L, slot)) return cell;
  // A locals object only holds script names; keep hostile slot numbers from growing it unbounded.
  const int64_t n = int64_t(slot) - kFirstNameSlot;
  if (n < 0 || n >= kSlotRange || L->count >= kMostCells) return nullptr;
  if (L->count == L->capacity) Grow(L, std::min(std::max(L->capacity * 2, 4), kMostCells));
  auto* added = static_cast<int32_t*>(std::realloc(L->added, sizeof(int32_t) * size_t(L->count - L->laidOut + 1)));
  if (!added) std::abort();
  added[L->count - L->laidOut] = slot;
  L->added = added;
  return &L->cells[L->count++];
}

VMLocals* Locals_Borrow(VMLocals* lender, const VMBuffer* code) {
  VMLocals* loan = Locals_Create(code);
  for (int32_t i = 0; i < loan->laidOut; ++i) {
    if (RValue* cell = Locals_Find(lender, loan->slots[i])) {
      loan->cells[i] = *cell;  // the reference moves
      ClearCells(cell, 0, 1);
    }
  }
  return loan;
}

void Locals_GiveBack(VMLocals* loan, VMLocals* lender) {
  for (int32_t i = 0; i < loan->count; ++i) {
    RValue* from = &loan->cells[i];
    if (RValue_GetKind(from) == VALUE_UNSET) continue;
    if (RValue* to = Locals_Cell(lender, Locals_SlotAt(loan, i))) {
      RValue_Free(to);
      *to = *from;
      ClearCells(from, 0, 1);
    }
  }
  Locals_Free(loan);
}

int32_t Locals_SlotAt(const VMLocals* L, int32_t i) { return i < L->laidOut ? L->slots[i] : L->added[i - L->laidOut]; }

}  // namespace vm
