// Array access and mutation built-ins.
#include <cmath>
#include <cstring>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/builtins_internal.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/errors.h"
#include "vm/value_compare.h"
#include "vm/vm.h"

namespace builtins {
namespace {

// Makes the given owner the current array owner for one block and puts the previous one back on
// leaving it, early returns included. Scopes may nest, because each keeps the value it found.
struct OwnerScope {
  // This initialiser runs before the constructor body, so it captures the old owner and not the
  // new one.
  int64_t saved = Array_CurrentOwner();
  explicit OwnerScope(int64_t owner) { Array_CurrentOwner() = owner; }
  ~OwnerScope() { Array_CurrentOwner() = saved; }
};

// Takes (and clears) the out-of-range report of the last element access.
bool TakeIndexError(int32_t* index, int32_t* length) {
  // The index and length are copied out even when nothing was reported, so a caller may use them
  // only after a true answer. Calling with two nulls just discards a leftover report.
  vm::ArrayIndexError& e = vm::Array_IndexError();
  const bool set = e.set;
  if (index) *index = e.index;
  if (length) *length = e.length;
  e.set = false;
  return set;
}

// The array argument of the element built-ins: the cell a pointer argument refers to, or the
// argument itself.
RValue* ElementTarget(RValue* args) {
  // A null pointer argument falls through to the argument cell itself, which is of pointer kind
  // and so fails IsArray.
  if (RValue_GetKind(&args[0]) == VALUE_PTR && args[0].ptr) return static_cast<RValue*>(args[0].ptr);
  return &args[0];
}

// Stores argument 2 at the index in argument 1 and turns a range report from the store into a
// script error. With pre set, the result is the value just assigned; otherwise the result cell is
// left as it came in.
void ArraySetCommon(RValue& result, void* self, int32_t argc, RValue* args, const char* name, bool pre) {
  RValue* cell = argc >= 1 ? ElementTarget(args) : nullptr;
  if (argc != 3 || !IsArray(cell) || !cell->arr) {
    // A wrong type is reported ahead of a wrong count: a two-argument call whose first argument is
    // a number hears about the number. The cell is null only for a call without arguments.
    if (cell && !IsArray(cell)) vm::RuntimeError("%s :: argument 0 is not an array", name);
    else vm::RuntimeError("%s :: takes 3 arguments", name);
    return;
  }
  const int32_t index = vm::GetArgInt32(args, 1);
  // Drops any report left by an earlier access, so the check after the store sees only what this
  // store raised.
  TakeIndexError(nullptr, nullptr);
  vm::Array_SetElement(cell, &args[2], static_cast<CScriptObject*>(self), index);
  int32_t i, len;
  if (TakeIndexError(&i, &len)) {
    vm::RuntimeError("%s :: variable Index [%d] out of range [%d]", name, i, len);
    return;
  }
  if (pre) SetCopy(result, &args[2]);
}

// Which value a 2D store answers with: none, the new value, or the one that was there before.
enum class Set2D { Plain, Pre, Post };

// Works in two steps: fetch a reference to outer element i, then store argument 3 at index j of
// the array found there. The two spellings of the name serve the messages only; upper is used just
// for the entry that is not an array.
void ArraySet2DCommon(RValue& result, void* self, int32_t argc, RValue* args, const char* lower, const char* upper,
                      Set2D mode) {
  if (argc != 4) {
    vm::RuntimeError("%s :: takes 4 arguments", lower);
    return;
  }
  RValue* cell = ElementTarget(args);
  if (!IsArray(cell)) {
    vm::RuntimeError("%s :: argument 0 is not an array", lower);
    return;
  }
  if (!cell->arr) return;
  const int32_t i = vm::GetArgInt32(args, 1);
  const int32_t j = vm::GetArgInt32(args, 2);
  auto* s = static_cast<CScriptObject*>(self);
  RValue ref;
  RValue_SetUndefined(&ref);
  TakeIndexError(nullptr, nullptr);
  {
    // The owner of the outer array is current for this fetch only. The block ends before the inner
    // store, which runs under the caller's owner again.
    OwnerScope owner(cell->arr->owner);
    vm::Array_GetElementValue(&ref, cell, s, i, true, true);
  }
  int32_t bad, len;
  if (TakeIndexError(&bad, &len)) {
    vm::RuntimeError("%s :: variable Index [%d] out of range [%d]", lower, bad, len);
    return;
  }
  // The fetch has to answer with a pointer to the stored cell. A copy would not do, because the
  // store below must change the element inside the outer array.
  RValue* inner = RValue_GetKind(&ref) == VALUE_PTR ? static_cast<RValue*>(ref.ptr) : nullptr;
  if (!inner || !IsArray(inner) || !inner->arr) {
    vm::RuntimeError("%s :: first referenced entry is not an array", upper);
    return;
  }
  if (mode == Set2D::Post) {
    // The old value must be taken before the store overwrites it. An index outside the inner array
    // answers 0 and the store is still attempted: with length 3 and j = 3, the result is 0 and the
    // value goes to index 3.
    if (j >= 0 && j < inner->arr->length) SetCopy(result, &inner->arr->items[j]);
    else SetReal(result, 0);
  }
  vm::Array_SetElement(inner, &args[3], s, j);
  if (TakeIndexError(&bad, &len)) {
    vm::RuntimeError("%s :: variable Index [%d] out of range [%d]", lower, bad, len);
    return;
  }
  if (mode == Set2D::Pre) SetCopy(result, &args[3]);
}

// Nesting level past which two arrays count as different; the outermost pair is level 0.
constexpr int kMaxEqualsDepth = 1024;

// Compares element by element, recursing where both sides are arrays and leaving every other pair
// to RValue_Compare with the script epsilon. The same record on both sides is equal at once, which
// also covers an array that contains itself being compared with itself.
bool ArraysEqual(const RefArray* a, const RefArray* b, int depth) {
  if (a == b) return true;
  if (!a || !b || a->length != b->length) return false;
  if (depth > kMaxEqualsDepth) return false;  // arrays that hold each other never end
  for (int32_t i = 0; i < a->length; ++i) {
    const RValue* x = &a->items[i];
    const RValue* y = &b->items[i];
    if (IsArray(x) && IsArray(y)) {
      if (!ArraysEqual(x->arr, y->arr, depth + 1)) return false;
    } else if (vm::RValue_Compare(x, y, vm::Compare_Epsilon()) != 0) {
      return false;
    }
    if (a->length != b->length || i >= a->length) return false;  // a comparison resized them
  }
  return true;
}

}  // namespace

// Anything that is not an array answers 0 without raising an error.
void F_ArrayLength(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, argc >= 1 && IsArray(&args[0]) && args[0].arr ? args[0].arr->length : 0);
}

void F_ArrayLength2D(RValue& result, void*, void*, int32_t argc, RValue* args) {
  double n = 0;
  if (argc >= 2 && IsArray(&args[0]) && args[0].arr) {
    // The row index is checked against the outer array here, so a row that does not exist, or an
    // entry that is not an array, answers 0 and raises nothing.
    const int32_t i = vm::GetArgInt32(args, 1);
    const RefArray* a = args[0].arr;
    if (i >= 0 && i < a->length && IsArray(&a->items[i]) && a->items[i].arr) n = a->items[i].arr->length;
  }
  SetReal(result, n);
}

void F_ArrayHeight2D(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Answers the outer length, and only for a call with exactly one argument; any other count gives
  // 0.
  SetReal(result, argc == 1 && IsArray(&args[0]) && args[0].arr ? args[0].arr->length : 0);
}

void F_ArrayGet(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  if (argc < 2) {
    vm::RuntimeError("array_get :: takes 2 arguments");
    return;
  }
  RValue* cell = ElementTarget(args);
  if (!IsArray(cell)) {
    vm::RuntimeError("array_get :: argument 0 is not an array %d(%08x)", int(cell->kind), cell->kind);
    return;
  }
  if (!cell->arr) {
    vm::RuntimeError("array_get :: takes 2 arguments");
    return;
  }
  // The optional third argument asks for the element with write access and is passed straight on
  // to the element fetch.
  const bool forWrite = argc > 2 && vm::GetArgBool(args, 2);
  const int32_t index = vm::GetArgInt32(args, 1);
  // Clears an older report first, so that the test after the fetch cannot blame this call for an
  // earlier access.
  TakeIndexError(nullptr, nullptr);
  vm::Array_GetElementValue(&result, cell, static_cast<CScriptObject*>(self), index, forWrite, false);
  int32_t i, len;
  if (TakeIndexError(&i, &len)) vm::RuntimeError("array_get :: Index [%d] out of range [%d]", i, len);
}

void F_ArraySet(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  ArraySetCommon(result, self, argc, args, "array_set", false);
}

void F_ArraySetPre(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  ArraySetCommon(result, self, argc, args, "array_set_pre", true);
}

void F_ArraySetPost(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  if (argc < 3) {
    vm::RuntimeError("array_set_post :: takes 3 arguments");
    return;
  }
  RValue* cell = ElementTarget(args);
  const int32_t index = vm::GetArgInt32(args, 1);
  auto* s = static_cast<CScriptObject*>(self);
  TakeIndexError(nullptr, nullptr);
  // The old value goes into the result before the store replaces it.
  vm::Array_GetElementValue(&result, cell, s, index, false, false);
  int32_t i, len;
  // A range report from the read ends the call before anything is stored. The 2D form differs:
  // there an inner index past the end answers 0 and the store still goes ahead.
  if (TakeIndexError(&i, &len)) {
    vm::RuntimeError("array_set_post :: variable Index [%d] out of range [%d]", i, len);
    return;
  }
  if (!IsArray(cell) || !cell->arr) return;
  vm::Array_SetElement(cell, &args[2], s, index);
  // A range report from the store itself is discarded, so it cannot surface in a later access.
  TakeIndexError(nullptr, nullptr);
}

void F_ArrayGet2D(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  if (argc != 3) {
    vm::RuntimeError("array_get_2D :: takes 3 arguments");
    return;
  }
  RValue* cell = ElementTarget(args);
  if (!IsArray(cell)) {
    vm::RuntimeError("array_get_2D :: argument 0 is not an array");
    return;
  }
  if (!cell->arr) return;
  const int32_t i = vm::GetArgInt32(args, 1);
  const int32_t j = vm::GetArgInt32(args, 2);
  auto* s = static_cast<CScriptObject*>(self);
  RValue outer;
  RValue_SetUndefined(&outer);
  {
    // As in the 2D store, the outer array's owner applies to the outer fetch alone.
    OwnerScope owner(cell->arr->owner);
    vm::Array_GetElementValue(&outer, cell, s, i, false, false);
  }
  // The range report of the outer fetch is dropped. From here on all that counts is whether outer
  // now holds an array, so a bad first index ends in the message below.
  TakeIndexError(nullptr, nullptr);
  if (!IsArray(&outer) || !outer.arr) {
    // outer is a cell of this function, so it is released on this way out as well as after the
    // inner read.
    RValue_Free(&outer);
    vm::RuntimeError("array_get_2D :: first referenced entry is not an array");
    return;
  }
  vm::Array_GetElementValue(&result, &outer, s, j, false, false);
  RValue_Free(&outer);
  int32_t bad, len;
  if (TakeIndexError(&bad, &len)) vm::RuntimeError("array_get_2d :: variable Index [%d] out of range [%d]", bad, len);
}

void F_ArraySet2D(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  ArraySet2DCommon(result, self, argc, args, "array_set_2d", "array_set_2D", Set2D::Plain);
}
void F_ArraySet2DPre(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  ArraySet2DCommon(result, self, argc, args, "array_set_2d_pre", "array_set_2D_pre", Set2D::Pre);
}
void F_ArraySet2DPost(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  ArraySet2DCommon(result, self, argc, args, "array_set_2d_post", "array_set_2D_post", Set2D::Post);
}

void F_ArraySetOwner(RValue&, void*, void*, int32_t argc, RValue* args) {
  // Changes the owner for all later array work until it is set again; OwnerScope restores to this
  // value. Without an argument it stays as it is.
  if (argc >= 1) Array_CurrentOwner() = vm::GetArgInt64(args, 0);
}

void F_ArrayCreate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const int32_t size = argc >= 1 ? vm::GetArgInt32(args, 0) : 0;
  RefArray* a = NewArray(0);
  // The array becomes the result before it is sized, so a size of zero or less, or a failed
  // resize, still answers an empty array.
  SetArray(result, a);
  if (size <= 0 || !ArrayResize(a, size)) return;
  if (argc >= 2)
    for (int32_t i = size - 1; i >= 0; --i) ArrayStore(a, i, &args[1]);
}

void F_ArrayCreateExt(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  // As in array_create, an empty array is already the result when an argument turns out to be
  // unusable.
  RefArray* a = NewArray(0);
  SetArray(result, a);
  if (argc < 2) return;
  const int32_t size = vm::GetArgInt32(args, 0);
  CMethodObject* fn = ArgCallback(args, 1, self, other);
  if (!fn || size < 1 || !ArrayResize(a, size)) return;
  for (int32_t i = 0; i < size; ++i) {
    RValue arg, r;
    RValue_SetReal(&arg, i);
    RValue_SetUndefined(&r);
    // The callback gets the index as its one argument. When it fails, the elements stored so far
    // stay in the result and the remaining ones keep what the resize gave them.
    const bool ran = CallCallback(fn, self, other, &r, 1, &arg);
    // The length is tested again because script code ran since the resize. A value whose slot has
    // gone is dropped, but the walk goes on.
    if (ran && i < a->length) ArrayStore(a, i, &r);
    RValue_Free(&r);
    if (!ran) return;
  }
}

void F_ArrayCopy(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (argc != 5) {
    vm::RuntimeError("array_copy :: takes 5 arguments");
    return;
  }
  RefArray *dest, *src;
  if (!ArgMutableArray(args, 0, &dest) || !ArgArray(args, 2, &src) || !dest || !src) return;
  const double srcIndex = vm::GetArgReal(args, 3);
  const double length = vm::GetArgReal(args, 4);
  double destIndex = vm::GetArgReal(args, 1);
  // Resolves the source start and length against the source array; r.At(k) is then the source
  // index of the k-th item.
  const Range r = RangeOf(src->length, srcIndex, length);
  if (r.count == 0) return;
  // Only NaN differs from itself, so this turns a NaN destination into 0.
  if (destIndex != destIndex) destIndex = 0;
  // A negative destination counts back from the end and stops at 0: with 5 elements, -2 becomes 3,
  // and -9 gives -4 and so 0.
  if (destIndex < 0) destIndex = destIndex + dest->length > 0 ? destIndex + dest->length : 0;
  // The highest index written is destIndex + count - 1, so this bound keeps the conversion to
  // int32 below in range. Positive infinity is refused here too.
  if (destIndex > double(INT32_MAX) - r.count) {
    vm::RuntimeError("array_copy :: destination index %.0f out of range", destIndex);
    return;
  }
  // Copying within one record goes through a snapshot, so no item is read after it was written.
  std::vector<RValue> snapshot;
  if (src == dest) {
    snapshot.resize(size_t(r.count));
    for (int32_t k = 0; k < r.count; ++k) {
      RValue_SetUndefined(&snapshot[size_t(k)]);
      RValue_Assign(&snapshot[size_t(k)], &src->items[r.At(k)]);
    }
  }
  // Array_SetElement works on a cell, so the destination record is wrapped in a local one.
  RValue holder;
  SetArray(holder, dest);
  // Runs from the last item down, so the first store is at the highest index and the destination
  // has to grow at most once.
  for (int32_t k = r.count - 1; k >= 0; --k) {
    // The fraction is cut only after k is added: a destination of 1.7 gives indices 1, 2 and 3 for
    // k = 0, 1 and 2.
    const int32_t at = int32_t(std::trunc(destIndex + k));
    // The count is above zero here, so an empty snapshot can only mean that source and destination
    // are different records.
    if (snapshot.empty()) {
      const int32_t from = r.At(k);
      if (from >= src->length) continue;  // a cell the copy already dropped
      vm::Array_SetElement(&holder, &src->items[from], nullptr, at);
    } else {
      vm::Array_SetElement(&holder, &snapshot[size_t(k)], nullptr, at);
    }
  }
  // The snapshot holds assigned values of its own, which must be released by hand, as a vector of
  // cells does not do it.
  for (RValue& c : snapshot) RValue_Free(&c);
  TakeIndexError(nullptr, nullptr);
}

void F_ArrayEquals(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetBool(result, false);
  // A wrong count is reported, but only a call with fewer than two arguments stops here.
  if (argc != 2) vm::RuntimeError("array_equals :: takes 2 arguments");
  if (argc < 2) return;
  RefArray *a, *b;
  // Both arguments are read before either answer is tested, so a bad first one does not keep the
  // second from being checked.
  const bool okA = ArgArray(args, 0, &a);
  const bool okB = ArgArray(args, 1, &b);
  if (!okA || !okB || !a || !b) return;
  SetBool(result, ArraysEqual(a, b, 0));
}

void F_ArrayResize(RValue&, void*, void*, int32_t argc, RValue* args) {
  RefArray* a;
  if (argc < 1 || !ArgMutableArray(args, 0, &a) || !a) return;
  const int32_t size = argc >= 2 ? vm::GetArgInt32(args, 1) : 0;
  // A negative or absent size empties the array.
  ArrayResize(a, size < 0 ? 0 : size);
}

void F_ArrayPush(RValue&, void*, void*, int32_t argc, RValue* args) {
  RefArray* a;
  if (argc < 1 || !ArgMutableArray(args, 0, &a) || !a) return;
  // One plain value into spare room: no growth, no container for the write barrier.
  if (argc == 2 && a->length < a->capacity && !Kind_IsCollectable(RValue_GetKind(&args[1]))) {
    RValue* e = &a->items[a->length];
    // The slot past the end must hold a valid value before RValue_Assign writes over it. The array
    // does not grow on this path, so e stays good throughout.
    RValue_SetReal(e, 0);
    ++a->length;
    RValue_Assign(e, &args[1]);
    return;
  }
  OwnerScope owner(a->owner);
  // Fixed before the loop, because the stores change the length. With 3 elements and two values,
  // base is 2 and the values go to 3 and 4, the higher one first so that the array grows once.
  const int32_t base = a->length - 1;
  for (int32_t k = argc - 1; k >= 1; --k) vm::Array_SetElement(&args[0], &args[k], nullptr, base + k);
}

void F_ArrayPop(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RefArray* a;
  if (argc < 1 || !ArgMutableArray(args, 0, &a) || !a || a->length <= 0) return;
  // Copied out before the resize gives up the cell. An empty array has returned already, with the
  // result untouched.
  SetCopy(result, &a->items[a->length - 1]);
  ArrayResize(a, a->length - 1);
}

void F_ArrayShift(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RefArray* a;
  if (argc < 1 || !ArgMutableArray(args, 0, &a) || !a) return;
  // An array without an owner takes the current one, even when it is empty and nothing is removed.
  if (a->owner == 0) a->owner = Array_CurrentOwner();
  if (a->length <= 0) return;
  SetCopy(result, &a->items[0]);
  RValue_Free(&a->items[0]);
  // Cells move bitwise, so ownership moves with them and nothing is assigned or released. The
  // first cell had to be copied out and released before this overwrites it.
  std::memmove(static_cast<void*>(a->items), a->items + 1, sizeof(RValue) * size_t(a->length - 1));
  // The last slot still has the bits of the value that moved down one place. Zeroing it keeps two
  // slots from owning the same value.
  std::memset(static_cast<void*>(a->items + a->length - 1), 0, sizeof(RValue));
  --a->length;
}

void F_ArrayInsert(RValue&, void*, void*, int32_t argc, RValue* args) {
  RefArray* a;
  if (argc < 1 || !ArgMutableArray(args, 0, &a) || !a) return;
  if (argc < 3) {
    vm::RuntimeError("array_insert :: takes at least 3 arguments.");
    return;
  }
  const int32_t len = a->length;
  // Held in 64 bits so that adding the length and the count cannot overflow before the limit
  // check.
  int64_t index = vm::GetArgInt32(args, 1);
  // With 4 elements, -1 becomes 3 and inserts before the last element, while -9 is raised to -4
  // and so becomes 0.
  if (index < -int64_t(len)) index = -int64_t(len);
  if (index < 0) index += len;
  const int32_t count = argc - 2;
  // An index past the end leaves a gap: 4 elements, index 6 and two values give length 8, with
  // slots 4 and 5 as the resize made them.
  const int64_t newLength = (index > len ? index : len) + count;
  if (newLength > INT32_MAX || !ArrayResize(a, int32_t(newLength))) return;
  if (index < len) {
    std::memmove(static_cast<void*>(a->items + index + count), a->items + index,
                 sizeof(RValue) * size_t(len - index));
    // The gap still has the bits of cells that moved up. They are cleared so that the stores below
    // do not release values now owned by the shifted cells.
    std::memset(static_cast<void*>(a->items + index), 0, sizeof(RValue) * size_t(count));
  }
  OwnerScope owner(a->owner);
  for (int32_t k = count - 1; k >= 0; --k) ArrayStore(a, int32_t(index) + k, &args[2 + k]);
}

void F_ArrayDelete(RValue&, void*, void*, int32_t argc, RValue* args) {
  RefArray* a;
  if (argc < 1 || !ArgMutableArray(args, 0, &a) || !a) return;
  if (argc < 3) {
    vm::RuntimeError("array_delete :: takes 3 arguments.");
    return;
  }
  const Range r = RangeOf(a->length, vm::GetArgReal(args, 1), vm::GetArgReal(args, 2));
  if (r.count <= 0) return;
  // The range need not start at its smallest index, so the block to remove is addressed from its
  // lowest one.
  const int32_t low = r.Lowest();
  for (int32_t i = low; i < low + r.count; ++i) RValue_Free(&a->items[i]);
  // With 6 elements, low 1 and count 2, cells 1 and 2 have been released, cells 3 to 5 move to 1
  // to 3, slots 4 and 5 are zeroed and the length becomes 4. The zeroing clears bitwise
  // duplicates, not live values.
  std::memmove(static_cast<void*>(a->items + low), a->items + low + r.count,
               sizeof(RValue) * size_t(a->length - low - r.count));
  std::memset(static_cast<void*>(a->items + a->length - r.count), 0, sizeof(RValue) * size_t(r.count));
  a->length -= r.count;
}

void F_ArrayFirst(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RefArray* a;
  // An empty array leaves the result as it came in and raises no error.
  if (argc < 1 || !ArgArray(args, 0, &a) || !a || a->length == 0) return;
  SetCopy(result, &a->items[0]);
}

void F_ArrayLast(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RefArray* a;
  if (argc < 1 || !ArgArray(args, 0, &a) || !a || a->length == 0) return;
  SetCopy(result, &a->items[a->length - 1]);
}

}  // namespace builtins
