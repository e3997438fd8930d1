// Value conversions and the string parsers under them.
//
// The ValueTo* functions turn one value cell into a plain C type. They accept every kind with a
// sensible reading, parse strings that hold numbers, and report the rest through RuntimeError with
// a short fixed text (no built-in name), returning a fallback (0, 0.0, false, or the value parsed
// so far) when the report returns. They never change the cell.
//
// Which texts are numbers: decimal reals (the C library's strtod in the "C" locale, never with
// "_"), and integers in base 10, or base 16 / base 2 behind a small "0x" / "0b" at the very start,
// with "_" digit separators. After a separator only 0-9 and capital A-F continue a number. With
// StringToNumberStrict on (the default) the whole text must be consumed; String_ToInt32 always
// requires that. Every parser writes its out value also when it fails.
//
// Real-to-integer conversions truncate toward zero and saturate; NaN gives 0.
//
// Threading: pure apart from StringToNumberStrict, written once while the data file loads.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/saturate.h"
#include "value/value.h"

namespace vm {

// On by default; the options chunk clears it for games that accept trailing characters.
// Constant-initialised: no guard.
inline bool& String_NumberStrict() {
  // Set from each data file's options; the runner's reset puts it back for the next game.
  static constinit bool strict = true;
  return strict;
}

bool String_ToReal(const char* text, double* out);
bool String_ToInt64(const char* text, int64_t* out);
bool String_ToInt32(const char* text, int32_t* out);
bool String_ToBool(const char* text, bool* out);
// String_ToBool; on failure sets *failed and, with report, raises
// "unable to convert string \"%s\" to bool". Returns the parsed value (false on failure).
bool String_ToBoolOrReport(const char* text, bool report, bool* failed);

double ValueToReal(const RValue* v);
int32_t ValueToInt32(const RValue* v);
int64_t ValueToInt64(const RValue* v);
bool ValueToBool(const RValue* v);
int64_t ValueToPtr(const RValue* v);
// The key of variable look-ups by hash (CRC-32 of string texts, see hashes.h).
int64_t ValueToHash(const RValue* v);
// The 32-bit variant handed to native extensions.
uint32_t ValueToHash32(const RValue* v);

// Number conversion of a struct or method (instances give their id). Until the object model
// lands no converter is installed and objects read as 0.
using ObjectToNumberFn = double (*)(CScriptObject* object);
void Conversions_SetObjectToNumber(ObjectToNumberFn fn);

// math_set_epsilon: 0 <= v < 1 sets CompareEpsilon (0 stores 1e-11); anything else is ignored.
void Math_SetEpsilon(double v);
// The start value, 0.00001 (a new game).
void Math_ResetEpsilon();

// Shared number conventions.
inline int32_t TruncToInt32(double d) {
#if defined(__SSE2__)
  // The hardware truncation gives INT32_MIN for NaN and out of range: one test on the common case
  // (index conversions: fannkuch on integer arrays 345 -> 335 ms against the clamping form alone).
  const int32_t i = _mm_cvttsd_si32(_mm_set_sd(d));
  if (i != INT32_MIN) return i;
#endif
  return SaturateCast<int32_t>(d);
}
// The difference of two integers as a comparison takes it: exact, or only its sign where it
// would overflow (the epsilon is below 1, so only the sign of a whole difference matters).
inline double Int64Difference(int64_t a, int64_t b) {
  int64_t d;
  if (!__builtin_sub_overflow(a, b, &d)) return double(d);
  return a < b ? -1.0 : 1.0;
}
inline int64_t TruncToInt64(double d) { return SaturateCast<int64_t>(d); }

}  // namespace vm
