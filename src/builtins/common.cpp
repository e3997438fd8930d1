// Helpers shared by the families: array arguments, the range rule, array records, callbacks.
#include <cmath>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/builtins_internal.h"
#include "core/memory_manager.h"
#include "instance/with_iterator.h"
#include "value/gc_hooks.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/hooks.h"
#include "vm/vm.h"

namespace builtins {

// Checks arguments, sizes and fills arrays, clamps ranges and runs callbacks for the built-in
// families. A built-in usually takes its array through ArgArray or ArgMutableArray, turns offset
// and count into cells with ArgRange, and writes through ArrayStore so that the collector hears of
// new references. ArgCallback yields the method that CallCallback later runs. A successful array
// check proves only the kind: the record itself may be null, so callers must test it.
bool ArgArray(const RValue* args, int32_t n, RefArray** out) {
  if (!IsArray(&args[n])) {
    vm::RuntimeError("%s :: argument %d is not an array", CurrentName(), n);
    *out = nullptr;
    return false;
  }
  *out = args[n].arr;
  return true;
}

// After an immutable array is refused, the out pointer still holds it, so callers must go by the
// return value and not by the pointer.
bool ArgMutableArray(const RValue* args, int32_t n, RefArray** out) {
  if (!ArgArray(args, n, out)) return false;
  if (*out && ((*out)->flags & 1)) {
    vm::RuntimeError("%s :: argument %d cannot be an immutable array", CurrentName(), n);
    return false;
  }
  return true;
}

// A length of zero or less gives an empty array.
RefArray* NewArray(int32_t length) {
  RefArray* a = vm::Array_New();
  a->owner = Array_CurrentOwner();
  if (length > 0) ArrayResize(a, length);
  return a;
}

// Treats a negative length as 0. Shrinking keeps the capacity, so growing again within it needs
// only cleared cells and no allocation.
bool ArrayResize(RefArray* a, int32_t length) {
  if (length < 0) length = 0;
  if (length < a->length) {
    // Release from the end so a failure midway leaves a consistent array.
    while (a->length > length) {
      RValue* c = &a->items[a->length - 1];
      --a->length;
      RValue_Free(c);
      std::memset(static_cast<void*>(c), 0, sizeof(RValue));
    }
    return true;
  }
  if (length == a->length) return true;
  if (length <= a->capacity) {
    std::memset(static_cast<void*>(a->items + a->length), 0, sizeof(RValue) * size_t(length - a->length));
    a->length = length;
    return true;
  }
  // Growth through the VM's element store keeps one allocation policy for arrays.
  RValue zero;
  RValue_SetReal(&zero, 0.0);
  RValue holder;
  SetArray(holder, a);
  // The immutable bit is lifted for the element store and put back afterwards, so the resize
  // leaves the array's flags as they were.
  const int32_t savedFlags = a->flags;
  a->flags &= ~1;
  // Storing at the last wanted index makes the array grow to it: going from 3 cells to 10 stores a
  // zero at index 9. The length comparison below then tells whether the growth took place.
  vm::Array_SetElement(&holder, &zero, nullptr, length - 1);
  a->flags = savedFlags;
  return a->length == length;
}

// The index is not checked, so it must lie below the array's length.
void ArrayStore(RefArray* a, int32_t i, const RValue* value) {
  RValue* e = &a->items[i];
  // Storing a cell onto itself changes nothing and is skipped.
  if (e == value) return;
  RValue_Assign(e, value);
  const uint32_t k = RValue_GetKind(value);
  if ((k == VALUE_OBJECT || k == VALUE_ARRAY) && a->object) {
    CScriptObject* target = k == VALUE_OBJECT ? value->obj : (value->arr ? value->arr->object : nullptr);
    if (target) GC_WriteBarrier(a->object, target);
  }
}

// Clamps instead of failing. Over length 5, offset -2 with count 10 starts at 3 and covers 2 cells
// (3, 4); offset 3 with count -10 runs backwards over 4 cells (3, 2, 1, 0). An offset past the end
// lands on the last cell, so the range is not empty. A NaN offset reads as 0 and a NaN count gives
// no cells.
Range RangeOf(int32_t length, double o, double n) {
  Range r;
  if (length <= 0) return r;
  const double L = length;
  if (o != o) o = 0;
  double s = o >= 0 ? (o < L - 1 ? o : L - 1) : (L + o > 0 ? L + o : 0);
  // Truncated before the count is limited, so that start and count fit together in whole cells.
  s = std::trunc(s);
  double c;
  if (n != n) {
    c = 0;
  } else if (n >= 0) {
    c = n < L - s ? n : L - s;
  } else {
    c = -n < s + 1 ? -n : s + 1;
    r.dir = -1;
  }
  r.start = int32_t(s);
  r.count = int32_t(std::trunc(c));
  return r;
}

Range ArgRange(int32_t length, int32_t argc, const RValue* args, int32_t offsetArg, int32_t lengthArg) {
  const double o = argc > offsetArg ? vm::GetArgReal(args, offsetArg) : 0.0;
  // The full length serves as the default count and RangeOf trims it: over length 5, offset 2
  // alone gives 3 cells.
  const double n = argc > lengthArg ? vm::GetArgReal(args, lengthArg) : double(length);
  return RangeOf(length, o, n);
}

CMethodObject* ArgCallback(RValue* args, int32_t n, void* self, void* other) {
  if (CMethodObject* m = AsMethod(&args[n])) return m;
  if (!vm::Value_IsCallable(&args[n])) {
    vm::RuntimeError("%s :: argument %d is neither a method or a function", CurrentName(), n);
    return nullptr;
  }
  RValue call[2];
  // An undefined self makes F_Method produce an unbound method, which then runs on whatever self
  // CallCallback receives.
  RValue_SetUndefined(&call[0]);
  call[1] = args[n];
  RValue made;
  RValue_SetUndefined(&made);
  F_Method(made, self, other, 2, call);
  // Unbound methods of function numbers stay in the cache, so the cell owns nothing extra.
  return AsMethod(&made);
}

bool CallCallback(CMethodObject* m, void* self, void* other, RValue* result, int32_t argc, RValue* args) {
  // The swap comes before both call paths, so the direct one sees the same self and other as the
  // general one.
  if (m->IsBound()) {
    other = self;
    self = m->boundSelf.obj;
  }
  // A bytecode script given all the arguments it declares runs straight away: the method call
  // would only look up its "length" (a method without variables has none) to pad arguments.
  if (m->script && m->script->code && m->script->code->argCount <= uint32_t(argc) &&
      m->OwnVarCount() == 0) {
    vm::VMExec(m->script->code, self, other, result, nullptr, argc, args);
    return !vm::Exception_Unwinding();
  }
  Method_Call(static_cast<CScriptObject*>(self), static_cast<CScriptObject*>(other), result, m, argc, args);
  return !vm::Exception_Unwinding();
}

// Reads only the iterator's first position and never advances it.
CScriptObject* WithTargetFirst(int32_t target, void* self, void* other) {
  WithIterator it;
  WithIterator_Init(&it, target, static_cast<CScriptObject*>(self), static_cast<CScriptObject*>(other), false);
  return WithIterator_Current(&it);
}

CScriptObject* NewStruct() {
  CScriptObject* o = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  o->className = "Object";
  return o;
}

}  // namespace builtins
