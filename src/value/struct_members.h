// Reading a struct's members by name only when they are set: the typed forms every native reader
// of script structs shares (info texts turned into structs, option structs of built-ins).
//
// A member counts when the struct itself holds it (not a prototype) and its kind is not unset.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/script_object.h"
#include "value/value.h"

struct CMethodObject;

// The member's cell, or null.
RValue* Struct_GetMemberIfSet(CScriptObject* object, const char* name);
// The method the member holds, or null.
CMethodObject* Struct_GetMemberIfSet_Method(CScriptObject* object, const char* name);
// The member's text when it holds a string, else null.
const char* Struct_GetMemberIfSet_String(CScriptObject* object, const char* name);
// True with *out when the member holds a number (real, int32, int64 or bool).
bool Struct_GetMemberIfSet_Int32(CScriptObject* object, const char* name, int32_t* out);
bool Struct_GetMemberIfSet_Float(CScriptObject* object, const char* name, float* out);
// The array record the member holds, or null.
RefArray* Struct_GetMemberIfSet_Array(CScriptObject* object, const char* name);
// result (released first) becomes a copy of the member, or undefined when it is absent.
void Struct_GetMemberIfSet_Value(CScriptObject* object, const char* name, RValue* result);

// A number a cell holds (real, int32, int64, bool); false for anything else.
bool Value_AsNumber(const RValue* cell, double* out);
