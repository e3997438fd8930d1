/*
 * Finds a struct's member by name and hands it out as a cell, a method, a string, a number, an
 * array or a copy. The typed readers all start from Struct_GetMemberIfSet, so a null object, a
 * null name and an unset member end the same way, and they test the kind before touching the
 * payload union. The Int32 and Float readers leave *out untouched on failure, so a caller can
 * preload a default.
 */
#include "value/struct_members.h"

#include "value/method_object.h"

RValue* Struct_GetMemberIfSet(CScriptObject* object, const char* name) {
  if (!object || !name) return nullptr;
  RValue* c = object->FindVarByName(name);
  return c && RValue_GetKind(c) != VALUE_UNSET ? c : nullptr;
}

CMethodObject* Struct_GetMemberIfSet_Method(CScriptObject* object, const char* name) {
  RValue* c = Struct_GetMemberIfSet(object, name);
  // The kind test must come before obj is read from the union, and objectKind is what makes the
  // downcast below valid.
  if (!c || RValue_GetKind(c) != VALUE_OBJECT || !c->obj || c->obj->objectKind != OBJECT_KIND_METHOD) return nullptr;
  return static_cast<CMethodObject*>(c->obj);
}

const char* Struct_GetMemberIfSet_String(CScriptObject* object, const char* name) {
  RValue* c = Struct_GetMemberIfSet(object, name);
  if (!c || RValue_GetKind(c) != VALUE_STRING) return nullptr;
  const char* text = RValue_GetStringText(c);
  return text ? text : "";
}

// Reads the kind through c, so callers test for null first. A bool shares the double with reals;
// an int64 beyond 2^53 may round.
bool Value_AsNumber(const RValue* c, double* out) {
  switch (RValue_GetKind(c)) {
    case VALUE_REAL: case VALUE_BOOL: *out = c->val; return true;
    case VALUE_INT32: *out = c->v32; return true;
    case VALUE_INT64: *out = double(c->v64); return true;
    default: return false;
  }
}

bool Struct_GetMemberIfSet_Int32(CScriptObject* object, const char* name, int32_t* out) {
  RValue* c = Struct_GetMemberIfSet(object, name);
  double d;
  if (!c || !Value_AsNumber(c, &d)) return false;
  // Out-of-range numbers saturate instead of being undefined behaviour.
  if (!(d == d)) d = 0;
  *out = d >= 2147483647.0 ? 2147483647 : d <= -2147483648.0 ? int32_t(-2147483647 - 1) : int32_t(d);
  return true;
}

bool Struct_GetMemberIfSet_Float(CScriptObject* object, const char* name, float* out) {
  RValue* c = Struct_GetMemberIfSet(object, name);
  double d;
  if (!c || !Value_AsNumber(c, &d)) return false;
  *out = float(d);
  return true;
}

RefArray* Struct_GetMemberIfSet_Array(CScriptObject* object, const char* name) {
  RValue* c = Struct_GetMemberIfSet(object, name);
  return c && RValue_GetKind(c) == VALUE_ARRAY ? c->arr : nullptr;
}

void Struct_GetMemberIfSet_Value(CScriptObject* object, const char* name, RValue* result) {
  // The cell is made undefined before the lookup, so a missing member needs no further step and
  // RValue_Assign finds nothing to release.
  RValue_Free(result);
  RValue_SetUndefined(result);
  if (RValue* c = Struct_GetMemberIfSet(object, name)) RValue_Assign(result, c);
}
