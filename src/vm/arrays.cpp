/*
 * Reads, writes, grows, copies and releases script arrays, and passes reads and writes of property
 * cells to their getter or setter. A write enters through Array_SetElementValue, which settles
 * what the cell holds and which scope owns the array, and then Array_SetElement grows the vector
 * and stores the value. Reads and nested writes go through Array_GetElementValue, which yields
 * either a value or a pointer to an inner array cell. Whenever an array or object lands in a new
 * holder, the collector must be told which container holds it, so stores are paired with a barrier
 * or a pushed container.
 */
#include "vm/arrays.h"

#include <cstring>
#include <new>

#include "core/memory_manager.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/args.h"
#include "vm/bytecode.h"
#include "vm/errors.h"
#include "vm/vm_internal.h"

namespace vm {

// Set by each array access for the steps that follow it; they hold no game state across games.
CScriptObject* g_LastArrayContainer = nullptr;
// When this is null, the element code names Global_Object() as the container in its barriers.
CScriptObject* g_CurrentVarContainer = nullptr;

namespace {

constexpr int32_t kWholeLength = 0x7FFFFFFF;
constexpr int64_t kMaxArrayLength = int64_t(1) << 28;  // 4 GB of cells: beyond this growth fails

// Filled by each failed access before it is reported; holds no game state.
inline void SetIndexError(int32_t index, int32_t length) {
  // There is one record, so a later failure overwrites an earlier one that has not been reported
  // yet.
  ArrayIndexError& e = Array_IndexError();
  e.set = true;
  e.index = index;
  e.length = length;
}

inline bool IsArray(const RValue* c) { return RValue_GetKind(c) == VALUE_ARRAY; }

// The collector knows an array by its companion object, not by the RefArray, so the barrier takes
// a->object. A null array is ignored.
void Barrier(CScriptObject* container, RefArray* a) {
  if (a && a->object) GC_WriteBarrier(container, a->object);
}

// Plain assignment of a value into a cell (same cell: nothing).
inline void Assign(RValue* dst, const RValue* src) {
  if (dst == src) return;
  RValue_Assign(dst, src);
}

// Grows the item vector to hold `length` cells; new cells are zero bytes (the number 0). The
// capacity doubles so appends do not copy the array each time; cells beyond the length are
// zeroed only when the length reaches them.
bool Reserve(RefArray* a, int64_t length) {
  // A length at or below the current one changes nothing: this never shrinks an array.
  if (length <= a->capacity) {
    if (length > a->length) {
      std::memset(static_cast<void*>(a->items + a->length), 0, sizeof(RValue) * size_t(length - a->length));
      a->length = int32_t(length);
    }
    return true;
  }
  // An empty array asked for 1 cell gets 4, and a capacity of 4 asked for 5 gets 8. Once doubling
  // would pass the limit, the capacity is exactly the length asked for; a length that is itself
  // over the limit gets no block below and fails.
  int64_t cap = int64_t(a->capacity) * 2;
  if (cap < length) cap = length;
  if (cap < 4) cap = 4;
  if (cap > kMaxArrayLength) cap = length;
  const uint64_t bytes = uint64_t(cap) * sizeof(RValue);
  // A heap block grows in place where the C heap can (large ones by moving pages, not bytes).
  void* items = a->items && length <= kMaxArrayLength ? MemoryManager::GrowHeapBlock(a->items, bytes) : nullptr;
  // Growing in place did not work, so the cells move to a new block. The old block is freed only
  // after the copy, and a failed allocation returns with items, capacity and length unchanged.
  if (!items) {
    items = length <= kMaxArrayLength ? MemoryManager::Alloc(bytes) : nullptr;
    if (!items) {
      RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                   (unsigned long long)(uint64_t(length) * sizeof(RValue)));
      return false;
    }
    if (a->length) std::memcpy(items, a->items, sizeof(RValue) * size_t(a->length));
    MemoryManager::Free(a->items);
  }
  // Only the cells now counted by the length are zeroed. The spare ones stay uninitialised until
  // the length reaches them, so nothing may read past the length.
  std::memset(static_cast<uint8_t*>(items) + sizeof(RValue) * size_t(a->length), 0,
              sizeof(RValue) * size_t(length - a->length));
  a->items = static_cast<RValue*>(items);
  a->capacity = int32_t(cap);
  a->length = int32_t(length);
  return true;
}

}  // namespace


// ---------------------------------------------------------------------------------------------

CArrayObject::~CArrayObject() {
  if (!array) return;
  for (int32_t i = 0; i < array->length; ++i) RValue_Clear(&array->items[i]);
  MemoryManager::Free(array->items);
  MemoryManager::Free(array);
  array = nullptr;
}

void CArrayObject::DeleteThis(int deleteFlags) {
  // The object was built by placement new in MemoryManager memory, so the destructor is called by
  // hand and bit 0 of the flags decides whether that memory is released too.
  this->~CArrayObject();
  if (deleteFlags & 1) MemoryManager::Free(this);
}

int CArrayObject::Mark(uint8_t* bitmap, int32_t bits) {
  // When the base class returns 0 the items are not queued, and 0 is passed on.
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  if (array)
    for (int32_t i = 0; i < array->length; ++i) GC_RememberValue(&array->items[i]);
  return 1;
}

void CArrayObject::Free(bool keepMap) {
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

void CArrayObject::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  if (array) {
    for (int32_t i = 0; i < array->length; ++i) {
      RValue* item = &array->items[i];
      const uint32_t k = RValue_GetKind(item);
      if (list && (k == VALUE_STRING || k == VALUE_ARRAY)) {
        DecRefList_AddValue(list, item, false);
      } else {
        RValue_Free(item);
        RValue_SetUndefined(item);
      }
    }
    // The items have been released or handed to the list, so a length of 0 keeps the destructor
    // from clearing them a second time.
    array->length = 0;
  }
  if (!list) {
    DeleteThis(1);
    return;
  }
  DecRefList_AddArray(list, this);
}

RefArray* Array_New() {
  void* mem = MemoryManager::AllocChecked(sizeof(CArrayObject));
  auto* o = new (mem) CArrayObject();
  auto* a = static_cast<RefArray*>(MemoryManager::AllocChecked(sizeof(RefArray), nullptr, 0, true));
  std::memset(static_cast<void*>(a), 0, sizeof(RefArray));
  // Record and companion point at each other before the object gets its collector slot, so the
  // collector can reach the items from then on.
  o->array = a;
  a->object = o;
  o->objectKind = OBJECT_KIND_ARRAY;
  o->slot = GC_AllocObjectSlot(o);
  if (Array_CopyOnWrite()) {
    // Owner 0 means unclaimed: the first scope that indexes the array or reads it whole puts its
    // token here.
    a->owner = 0;
    a->refcount = 1;
  }
  return a;
}

RefArray* Array_Copy(RefArray* source, int32_t start, int32_t count) {
  if (!source) return nullptr;
  // Apart from this special count, start and count are not checked against the source length; the
  // caller must keep start + count within it.
  if (count == kWholeLength) count = source->length;
  RefArray* a = Array_New();
  a->owner = Array_CurrentOwner();
  if (count > 0 && Reserve(a, count)) {
    // The new array is the container while its cells are filled, so managed values copied in are
    // recorded as held by it.
    GC_PushContainer(a->object);
    for (int32_t i = 0; i < count; ++i) {
      const RValue* src = &source->items[start + i];
      RValue* dst = &a->items[i];
      dst->kind = src->kind;
      dst->flags = src->flags & ~kValueOwned;
      dst->v64 = src->v64;
      if (Kind_IsManaged(RValue_GetKind(src))) RValue_Copy(dst, src);
    }
    GC_PopContainer();
  }
  // The calling holder leaves the source for the copy, so the source has one holder fewer. With
  // two holders the count falls to 1, and Array_SetElementValue then lets the remaining one write
  // in place.
  if (Array_CopyOnWrite()) --source->refcount;
  return a;
}

// No barrier is issued here, because the container of the cell is not known; callers follow up
// with Barrier.
void Array_MakeEmpty(RValue* cell) {
  RValue_Free(cell);
  cell->arr = Array_New();
  cell->flags = 0;
  cell->kind = VALUE_ARRAY;
}

// ---------------------------------------------------------------------------------------------
// Properties.

CScriptObject* Property_Create(CScriptObject* boundSelf, PropertyFn getter, PropertyFn setter) {
  CScriptObject* p = CScriptObject::Alloc(3, VALUE_UNSET, OBJECT_KIND_PROPERTY);
  p->className = "Property";
  p->prototype = nullptr;
  p->flags |= kObjectExtensible;
  // A null boundSelf makes the property dynamic: the self of each access is used in its place.
  p->AddPtr(0, boundSelf, 0);
  p->AddPtr(1, reinterpret_cast<void*>(getter), 0);
  p->AddPtr(2, reinterpret_cast<void*>(setter), 0);
  return p;
}

namespace {
CScriptObject* PropertyTarget(CScriptObject* prop, CScriptObject* self) {
  const RValue* b = prop->OwnVar(0);
  auto* bound = b ? static_cast<CScriptObject*>(b->ptr) : nullptr;
  return bound ? bound : self;
}
}  // namespace

void Property_Get(RValue* out, RValue* cell, CScriptObject* self, int32_t index) {
  if (!Property_Is(cell)) {
    Assign(out, cell);
    return;
  }
  CScriptObject* prop = cell->obj;
  const RValue* g = prop->OwnVar(1);
  auto getter = g ? reinterpret_cast<PropertyFn>(g->ptr) : nullptr;
  if (!getter) {
    RuntimeError("Unable to get property");
    return;
  }
  CScriptObject* target = PropertyTarget(prop, self);
  if (!target) {
    RuntimeError("Dynamically bound property called with NULL self");
    return;
  }
  // For such a target the getter is not called and out keeps what it held.
  if (target->objectKind == OBJECT_KIND_NATIVE_STRUCT) return;
  RValue idx;
  idx.v64 = index;
  idx.flags = 0;
  idx.kind = VALUE_INT64;
  RValue* args[1] = {&idx};
  getter(target, target, *out, 1, args);
  // The getter wrote straight into out, so an object or array it returned is reported here for the
  // container on top of the stack.
  const uint32_t k = RValue_GetKind(out);
  if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && out->obj) GC_WriteBarrier(GC_ContainerStackTop(), out->obj);
  else if (k == VALUE_ARRAY && out->arr) Barrier(GC_ContainerStackTop(), out->arr);
}

void Property_Set(RValue* cell, const RValue* value, CScriptObject* self, int32_t index) {
  if (!Property_Is(cell)) {
    Assign(cell, value);
    return;
  }
  CScriptObject* prop = cell->obj;
  const RValue* s = prop->OwnVar(2);
  if (!prop->OwnVar(0) || !s) return;
  auto setter = reinterpret_cast<PropertyFn>(s->ptr);
  if (!setter) {
    RuntimeError("Unable to set property");
    return;
  }
  CScriptObject* target = PropertyTarget(prop, self);
  if (!target) {
    RuntimeError("Dynamically bound property called with NULL self");
    return;
  }
  RValue idx;
  idx.v64 = index;
  idx.flags = 0;
  idx.kind = VALUE_INT64;
  RValue scratch;
  // The setter must be given a result cell; whatever it leaves there is released and dropped.
  RValue_SetUndefined(&scratch);
  // The count says 1 while the array carries the value and then the index.
  RValue* args[2] = {const_cast<RValue*>(value), &idx};
  setter(target, target, scratch, 1, args);
  RValue_Free(&scratch);
}

// ---------------------------------------------------------------------------------------------
// Elements.

bool Array_GetElementValue(RValue* out, RValue* cell, CScriptObject* self, int32_t index, bool makeRef, bool grow) {
  if (index == kNoArrayIndex) {
    if (Property_Is(cell)) {
      Property_Get(out, cell, self, index);
    } else {
      // The array is claimed before a second holder can get it. Left at 0, the next scope to index
      // it would become the owner and write in place instead of copying.
      if (Array_CopyOnWrite() && IsArray(cell) && cell->arr && cell->arr->owner == 0)
        cell->arr->owner = Array_CurrentOwner();
      Assign(out, cell);
    }
    return true;
  }
  if (!IsArray(cell)) {
    if (!makeRef) {
      if (Property_Is(cell)) {
        Property_Get(out, cell, self, index);
        return true;
      }
      RuntimeError("trying to index a variable which is not an array");
      // The read yields the whole value and returns true, so this error is not also recorded as an
      // index error.
      Assign(out, cell);
      return true;
    }
    Array_MakeEmpty(cell);
    Barrier(g_CurrentVarContainer ? g_CurrentVarContainer : Global_Object(), cell->arr);
  }
  RefArray* a = cell->arr;
  if (a && a->owner == 0) a->owner = Array_CurrentOwner();
  if (a && index >= 0) {
    // With length 3 and index 5 the array grows to 6 cells. The sum is taken in 64 bits, so the
    // largest int32 index cannot wrap to a negative length.
    if (makeRef && grow && index >= a->length) {
      if (!Reserve(a, int64_t(index) + 1)) {
        RValue_Free(out);
        RValue_SetReal(out, 0);
        return false;
      }
    }
    if (Array_CopyOnWrite() && makeRef && grow && a->owner != Array_CurrentOwner()) {
      RefArray* copy = Array_Copy(a, 0, kWholeLength);
      cell->arr = copy;
      a = copy;
      Barrier(g_CurrentVarContainer ? g_CurrentVarContainer : Global_Object(), a);
    }
    if (index < a->length) {
      RValue* e = &a->items[index];
      if (!makeRef) {
        Property_Get(out, e, self, index);
        g_LastArrayContainer = nullptr;
        return true;
      }
      // A reference is wanted only to index further, so the element must itself be an array. For
      // a[2][5] = v, cell 2 becomes an array here if it is not one, and index 5 is then applied
      // through the pointer.
      if (!IsArray(e)) {
        Array_MakeEmpty(e);
        Barrier(a->object, e->arr);
      }
      RValue_Free(out);
      // This is a raw address inside the item vector, good only until that vector moves.
      // g_LastArrayContainer names the array it belongs to, and the break instruction refuses a
      // pointer that lies outside that array's items.
      out->ptr = e;
      out->flags = 0;
      out->kind = VALUE_PTR;
      g_LastArrayContainer = a->object;
      return true;
    }
  }
  SetIndexError(index, a ? a->length : 0);
  RValue_Free(out);
  RValue_SetReal(out, 0);
  return false;
}

void Array_SetElementValue(RValue* cell, const RValue* value, CScriptObject* self, int32_t index) {
  if (Property_Is(cell) || (!IsArray(cell) && index == kNoArrayIndex)) {
    Property_Set(cell, value, self, index);
    return;
  }
  // Only an array cell gets here without an index: the whole array is replaced, not an element.
  if (index == kNoArrayIndex) {
    Assign(cell, value);
    return;
  }
  if (!IsArray(cell)) {
    RValue_Free(cell);
    cell->arr = nullptr;
    cell->flags = 0;
    cell->kind = VALUE_ARRAY;
  }
  RefArray* a = cell->arr;
  if (!a) {
    a = cell->arr = Array_New();
    Barrier(GC_ContainerStackTop(), a);
  } else if (Array_CopyOnWrite() && a->owner != Array_CurrentOwner() && a->refcount != 1) {
    a = cell->arr = Array_Copy(a, 0, kWholeLength);
    Barrier(GC_ContainerStackTop() ? GC_ContainerStackTop() : Global_Object(), a);
  }
  if (a->owner == 0) a->owner = Array_CurrentOwner();
  Array_SetElement(cell, value, self, index);
}

void Array_SetElement(RValue* cell, const RValue* value, CScriptObject* self, int32_t index) {
  RefArray* a = cell->arr;
  if (!a) return;
  if (a->flags & 1) {
    RuntimeError("Unable to write to immutable array");
    return;
  }
  if (index >= a->length) {
    // The value may be a cell of this very array: find it again after the items move.
    const RValue* oldItems = a->items;
    const bool inside = value >= oldItems && value < oldItems + a->length;
    const ptrdiff_t at = inside ? value - oldItems : 0;
    if (!Reserve(a, int64_t(index) + 1)) return;
    if (inside) value = a->items + at;
  }
  // A negative index never enters the growth step above, so it ends here with the array unchanged.
  if (index < 0) {
    SetIndexError(index, a->length);
    return;
  }
  RValue* e = &a->items[index];
  const uint32_t vk = RValue_GetKind(value);
  if (!Property_Is(e) && !Kind_IsCollectable(vk)) {
    // Plain values need no container for the write barrier.
    if (e != value) RValue_Assign(e, value);
    return;
  }
  // The array is the container during the store, so the collector learns that it now holds the
  // value. Elements that are properties also come this way, since writing them runs a setter.
  GC_PushContainer(a->object);
  Property_Set(e, value, self, index);
  GC_PopContainer();
}

}  // namespace vm
