// Helpers shared by the built-in families: the running built-in's name, array argument checks
// with 0-based argument numbers, the array range rule, result setters and callback calls.
#pragma once

#include <cstdint>

#include "value/method_object.h"
#include "value/script_object.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/builtins.h"

namespace builtins {

using vm::BuiltinFn;
using vm::SetBool;
using vm::SetReal;
using vm::SetRef;

struct Entry {
  const char* name;
  BuiltinFn fn;
  int32_t argc;
};

// Missing arguments read as undefined: a call may pass fewer cells than a body reads. `cells`
// holds n cells; the given ones are borrowed.
inline RValue* PadArgs(RValue* args, int32_t argc, int32_t n, RValue* cells) {
  if (argc >= n) return args;
  for (int32_t i = 0; i < n; ++i) {
    if (i < argc) cells[i] = args[i];
    else RValue_SetUndefined(&cells[i]);
  }
  return cells;
}

const char* CurrentName();

inline void SetInt64(RValue& r, int64_t v) { r.v64 = v; r.flags = 0; r.kind = VALUE_INT64; }
inline void SetObject(RValue& r, CScriptObject* o) { r.obj = o; r.flags = 0; r.kind = VALUE_OBJECT; }
inline void SetArray(RValue& r, RefArray* a) { r.arr = a; r.flags = 0; r.kind = VALUE_ARRAY; }
// Copies a value into a result cell (releasing what it held).
inline void SetCopy(RValue& r, const RValue* v) { RValue_Assign(&r, v); }

inline bool IsArray(const RValue* v) { return RValue_GetKind(v) == VALUE_ARRAY; }
inline CScriptObject* AsObject(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT ? v->obj : nullptr;
}
inline CMethodObject* AsMethod(const RValue* v) {
  CScriptObject* o = AsObject(v);
  return o && o->objectKind == OBJECT_KIND_METHOD ? static_cast<CMethodObject*>(o) : nullptr;
}

// "%s :: argument %d is not an array" for args[n] unless it is an array; the record (may be null).
bool ArgArray(const RValue* args, int32_t n, RefArray** out);
// As ArgArray, and refuses an immutable array ("%s :: argument %d cannot be an immutable array").
bool ArgMutableArray(const RValue* args, int32_t n, RefArray** out);

// A new array owned by the current copy-on-write owner, of `length` zero cells.
RefArray* NewArray(int32_t length);
// Grows or shrinks an array's length (new cells zero, removed cells released). False on failure.
bool ArrayResize(RefArray* a, int32_t length);
// Copies a value into cell i of an array that already has it (write barrier through the owner).
void ArrayStore(RefArray* a, int32_t i, const RValue* value);

// The range rule: offset o and length n over a length L.
struct Range {
  int32_t start = 0;
  int32_t count = 0;
  int32_t dir = 1;
  int32_t At(int32_t k) const { return start + k * dir; }
  int32_t Lowest() const { return dir > 0 ? start : start - count + 1; }
};
Range RangeOf(int32_t length, double offset, double count);
// The range of args[offsetArg] / args[lengthArg] when given (argc decides), defaults 0 and L.
Range ArgRange(int32_t length, int32_t argc, const RValue* args, int32_t offsetArg, int32_t lengthArg);

// A callable argument: a method object, or a function number wrapped as method(undefined, n)
// (the cached one). Reports "%s :: argument %d is neither a method or a function" and gives null.
CMethodObject* ArgCallback(RValue* args, int32_t n, void* self, void* other);
// Calls a callback with self / other (a bound method runs on its own self, the given self
// becoming other). The result cell must be initialised; arguments are the caller's cells. False
// when the callback left by a script exception that is unwinding to its handler: the caller stops
// and leaves its result alone, so the exception passes unchanged.
bool CallCallback(CMethodObject* m, void* self, void* other, RValue* result, int32_t argc, RValue* args);

// Family tables in registration order.
void RegisterMath();
void RegisterMisc();

// Shared by families.
void F_MethodGetSelf(RValue& result, void* self, void* other, int32_t argc, RValue* args);
// The object that a with-statement on `target` would visit first (null when none).
CScriptObject* WithTargetFirst(int32_t target, void* self, void* other);
// A new plain struct (class "Object").
CScriptObject* NewStruct();

// Whether an object (or, for structs, its prototype chain) has the variable; instances answer
// through their getters, so built-in variables count and unset ones do not.
bool Object_HasVariable(CScriptObject* object, const char* name);
bool Object_HasVariableSlot(CScriptObject* object, int32_t slot);

}  // namespace builtins
