// Built-in argument getters and result setters, the names of kinds and reference types, and
// TempArena.
//
// A built-in never inspects its argument cells itself: it asks a getter for argument N (0-based)
// as the native type it needs. Each getter accepts a fixed set of kinds; any other kind is reported
// as "<built-in> argument <N + 1> incorrect type (<kind>) expecting a ..." through RuntimeError and
// the getter returns a fixed fallback. Strings that start with a decimal digit are accepted as
// numbers (converted first).
//
// TempArena: per-thread scratch memory for short-lived results (converted strings, method cells).
// Blocks are 16-byte aligned; a thread's pointers stay valid until that thread resets its arena
// (the main loop resets the main thread's once per iteration). Getters run on the script thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/value.h"

namespace vm {

// Every kind, conversion and type error; the inline getters below take these for anything but a
// plain real.
double GetArgRealFull(const RValue* args, int n);
float GetArgFloatFull(const RValue* args, int n);
int32_t GetArgInt32Full(const RValue* args, int n);
int32_t GetArgRefFull(const RValue* args, int n, int32_t refType, bool quiet);

// Scripts pass reals nearly always: read in place, no call (built-ins read many arguments each).
inline double GetArgReal(const RValue* args, int n) {
  const RValue* v = &args[n];
  return RValue_GetKind(v) == VALUE_REAL ? v->val : GetArgRealFull(args, n);
}
inline float GetArgFloat(const RValue* args, int n) {
  const RValue* v = &args[n];
  return RValue_GetKind(v) == VALUE_REAL ? float(v->val) : GetArgFloatFull(args, n);
}
// A real inside the int32 range truncates as it stands; NaN and the saturating cases go the long way.
inline int32_t GetArgInt32(const RValue* args, int n) {
  const RValue* v = &args[n];
  if (RValue_GetKind(v) == VALUE_REAL && v->val > -2147483649.0 && v->val < 2147483648.0) return int32_t(v->val);
  return GetArgInt32Full(args, n);
}
uint32_t GetArgUInt32(const RValue* args, int n);
int64_t GetArgInt64(const RValue* args, int n);
int64_t GetArgPtrOrNumber(const RValue* args, int n);
void* GetArgPtr(const RValue* args, int n);
bool GetArgBool(const RValue* args, int n);
const char* GetArgString(const RValue* args, int n);
inline int32_t GetArgRef(const RValue* args, int n, int32_t refType, bool quiet) {
  const RValue* v = &args[n];
  const uint32_t k = RValue_GetKind(v);
  if (k == VALUE_REAL) return GetArgInt32(args, n);
  if (k == VALUE_REF && int32_t(uint64_t(v->v64) >> 32) == refType) return v->v32;
  return GetArgRefFull(args, n, refType, quiet);
}
int32_t GetArgRefChecked(const RValue* args, int n, int32_t refType, int32_t count, void* const* table,
                         bool skipCheck, bool quiet);
// A callable argument as a cell: the argument itself for method objects and non-script references,
// else a method made by the built-in `method` (in TempArena). Null when not callable.
RValue* GetArgMethod(RValue* args, int n, void* self, void* other);

// True for method objects and for numbers or script references naming a built-in or a script.
bool Value_IsCallable(const RValue* v);

const char* KindName(const RValue* v);
const char* RefTypeName(int32_t id);

// Reference type ids.
inline constexpr int32_t kRefInstance = 0x4000001;
inline constexpr int32_t kRefScript = 0x1000005;
inline constexpr int32_t kRefSprite = 0x1000001;
inline constexpr int32_t kRefSound = 0x1000002;

void* TempArena_Alloc(size_t n);
void TempArena_FreeLast(void* p);
void TempArena_Reset();

uint32_t Colour_SetAlpha(uint32_t colour, double alpha);

// A built-in's result. What the cell held is released first: a built-in may set a text and then
// replace it (a fallback after an error).
inline void SetReal(RValue& result, double d) {
  RValue_Free(&result);
  RValue_SetReal(&result, d);
}
inline void SetBool(RValue& result, bool b) {
  RValue_Free(&result);
  RValue_SetBool(&result, b);
}
inline void SetRef(RValue& result, int32_t type, int32_t index) {
  RValue_Free(&result);
  RValue_SetRef(&result, type, index);
}

}  // namespace vm
