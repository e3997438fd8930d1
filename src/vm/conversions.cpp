/*
 * Turns texts and variable cells into numbers, booleans, pointer values and hash keys. The String_
 * functions parse text, write a result even on failure and return whether the parse succeeded. The
 * ValueTo functions switch on a cell's kind, use those parsers for strings in the main, and raise
 * a runtime error for kinds or texts they refuse, with a fallback value in case that call returns.
 * Objects become numbers through one installed hook shared by the real and integer conversions.
 */
#include "vm/conversions.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <strings.h>

#include "core/hashes.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace vm {


namespace {

// Process-wide: installed once at start-up, like the locale below.
ObjectToNumberFn g_ObjectToNumber = nullptr;

// Parsing always runs in the "C" numeric locale, whatever the process locale says.
locale_t CLocale() {
  // Created on first use and kept for the life of the process. It makes "1.5" parse alike even
  // where the process locale uses a decimal comma.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return loc;
}

double ParseDouble(const char* text, const char** end) {
  char* e = nullptr;
  const double d = strtod_l(text, &e, CLocale());
  *end = e;
  return d;
}

// Tests the character right after a separator. Hexadecimal letters must be upper case at that
// point, so "0x1_a" stops at the a.
bool IsDigitOf(char c, int base) {
  if (base == 2) return c == '0' || c == '1';
  if (base == 10) return c >= '0' && c <= '9';
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

int64_t PowAsInt64(int base, int64_t n) { return TruncToInt64(std::pow(double(base), double(n))); }

// The separated integer parse from `start` in `base`. `narrow` selects the signed 32-bit first
// run and combination. Returns where it stopped.
const char* SeparatedParse(const char* start, int base, bool narrow, int64_t* out) {
  // The first run of digits gives v; each later run of n digits scales v by base^n and is added.
  // "1_000" starts with 1, then reads n = 3 and s = 0, giving 1 * 1000 + 0 = 1000.
  char* e = nullptr;
  int64_t v;
  if (narrow) {
    const long long r = strtoll_l(start, &e, base, CLocale());
    // The first 32-bit run is clamped, so "3000000000" gives 2147483647; the combination with
    // later runs wraps instead.
    v = r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : r;
  } else {
    // The unsigned parse lets all 64 bits be written in hexadecimal: sixteen F digits give -1.
    // "-5" still gives -5 after the cast.
    v = int64_t(strtoull_l(start, &e, base, CLocale()));
  }
  const char* p = e;
  while (*p == '_') {
    ++p;
    // Repeated separators are skipped, so "1__0" is 10, and one at the end counts as consumed.
    if (!IsDigitOf(*p, base)) continue;
    char* re = nullptr;
    const int64_t s = strtoll_l(p, &re, base, CLocale());
    const int64_t n = re - p;
    if (narrow) {
      const int32_t scaled = TruncToInt32(std::pow(double(base), double(n)) * double(int32_t(v)));
      v = int32_t(uint32_t(scaled) + uint32_t(uint64_t(s)));
    } else {
      // Unsigned arithmetic makes an overflowing combination wrap, where signed overflow would be
      // undefined.
      v = int64_t(uint64_t(s) + uint64_t(PowAsInt64(base, n)) * uint64_t(v));
    }
    p = re;
  }
  *out = v;
  return p;
}

// Prefix of an integer text: base and where the digits start.
const char* BaseOf(const char* text, int* base) {
  // Only lower-case prefixes at the very start count; a sign before the prefix leaves the text in
  // base 10.
  if (text[0] == '0' && text[1] == 'b') {
    *base = 2;
    return text + 2;
  }
  if (text[0] == '0' && text[1] == 'x') {
    *base = 16;
    return text + 2;
  }
  *base = 10;
  return text;
}

// Empty text fails because nothing was consumed. Strict parsing also refuses anything left over,
// even a trailing space.
bool Succeeded(const char* start, const char* end, bool strict) { return end > start && (!strict || *end == 0); }

const char* StrText(const RValue* v) { return v->str ? v->str->text : nullptr; }

// Gives 0 without an error for a null object or while no hook is installed.
double ObjectNumber(const RValue* v) { return g_ObjectToNumber && v->obj ? g_ObjectToNumber(v->obj) : 0.0; }

}  // namespace

void Conversions_SetObjectToNumber(ObjectToNumberFn fn) { g_ObjectToNumber = fn; }

bool String_ToInt64(const char* text, int64_t* out) {
  *out = 0;
  if (!text) return false;
  int base;
  const char* start = BaseOf(text, &base);
  const char* end = SeparatedParse(start, base, false, out);
  return Succeeded(start, end, String_NumberStrict());
}

bool String_ToInt32(const char* text, int32_t* out) {
  *out = 0;
  if (!text) return false;
  int base;
  const char* start = BaseOf(text, &base);
  int64_t v;
  const char* end = SeparatedParse(start, base, true, &v);
  *out = int32_t(v);
  // Always strict, unlike the int64 and real parsers, which ask String_NumberStrict.
  return Succeeded(start, end, true);
}

bool String_ToReal(const char* text, double* out) {
  *out = 0;
  if (!text) return false;
  // Prefixed texts take the integer route, which gives them separators and binary digits; a
  // fraction such as in "0x1.8" is not read.
  if (text[0] == '0' && (text[1] == 'b' || text[1] == 'x')) {
    int base;
    const char* start = BaseOf(text, &base);
    int64_t v;
    const char* end = SeparatedParse(start, base, false, &v);
    *out = double(v);
    return Succeeded(start, end, String_NumberStrict());
  }
  const char* start = text;
  const char* end;
  double d = ParseDouble(start, &end);
  // Tried only when the plain parse consumed nothing: "ref 25" is then read as 25.
  if (end == start && std::strncmp(text, "ref ", 4) == 0) {
    start = text + 4;
    d = ParseDouble(start, &end);
  }
  if (end == start) return false;
  *out = d;
  return Succeeded(start, end, String_NumberStrict());
}

bool String_ToBool(const char* text, bool* out) {
  *out = false;
  if (!text) return false;
  double d;
  // Numbers are tried before the words, so "0.5" is false and "0.6" is true. The words match in
  // any letter case.
  if (String_ToReal(text, &d)) {
    *out = d > 0.5;
    return true;
  }
  if (strcasecmp(text, "true") == 0) {
    *out = true;
    return true;
  }
  return strcasecmp(text, "false") == 0;
}

// Sets *failed only on failure, so the caller must clear it beforehand.
bool String_ToBoolOrReport(const char* text, bool report, bool* failed) {
  bool b;
  if (String_ToBool(text, &b)) return b;
  *failed = true;
  if (report) RuntimeError("unable to convert string \"%s\" to bool", text ? text : "");
  return false;
}

double ValueToReal(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: case VALUE_BOOL: return v->val;
    case VALUE_INT32: case VALUE_REF: return double(v->v32);
    case VALUE_INT64: return double(v->v64);
    case VALUE_STRING: {
      const char* t = StrText(v);
      if (!t) return 0.0;
      double d;
      if (!String_ToReal(t, &d)) RuntimeError("unable to convert string \"%s\" to number", t);
      return d;
    }
    case VALUE_OBJECT: return ObjectNumber(v);
    case VALUE_UNSET: RuntimeError("REAL argument is unset"); return 0.0;
    default: RuntimeError("REAL argument incorrect type %s", KindName(v)); return 0.0;
  }
}

int32_t ValueToInt32(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: case VALUE_BOOL: return TruncToInt32(v->val);
    // Taken from v32 as it stands, with no range check for the 64-bit kinds.
    case VALUE_INT32: case VALUE_REF: case VALUE_INT64: case VALUE_PTR: return v->v32;
    case VALUE_STRING: {
      const char* t = StrText(v);
      if (!t) return 0;
      int32_t i;
      if (!String_ToInt32(t, &i)) RuntimeError("unable to convert string \"%s\" to integer", t);
      return i;
    }
    case VALUE_OBJECT: return TruncToInt32(ObjectNumber(v));
    case VALUE_ARRAY: RuntimeError("I32 argument is array"); return 0;
    case VALUE_UNDEFINED: RuntimeError("I32 argument is undefined"); return 0;
    case VALUE_UNSET: RuntimeError("I32 argument is unset"); return 0;
    default: RuntimeError("I32 argument incorrect type %d", int(RValue_GetKind(v))); return 0;
  }
}

int64_t ValueToInt64(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: case VALUE_BOOL: return TruncToInt64(v->val);
    case VALUE_INT32: case VALUE_REF: return int64_t(v->v32);
    case VALUE_INT64: case VALUE_PTR: return v->v64;
    case VALUE_STRING: {
      const char* t = StrText(v);
      if (!t) return 0;
      int64_t i;
      if (!String_ToInt64(t, &i)) RuntimeError("unable to convert string \"%s\" to int64", t);
      return i;
    }
    case VALUE_OBJECT: return TruncToInt64(ObjectNumber(v));
    case VALUE_ARRAY: RuntimeError("INT64 argument is array"); return 0;
    case VALUE_UNDEFINED: RuntimeError("I64 argument is undefined"); return 0;
    case VALUE_UNSET: RuntimeError("I64 argument is unset"); return 0;
    default: RuntimeError("I64 argument incorrect type %d", int(RValue_GetKind(v))); return 0;
  }
}

bool ValueToBool(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: case VALUE_BOOL: return v->val > 0.5;
    case VALUE_INT32: case VALUE_REF: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    // Objects are true when non-null; the number hook is not consulted.
    case VALUE_PTR: case VALUE_OBJECT: return v->ptr != nullptr;
    case VALUE_STRING: {
      const char* t = StrText(v);
      if (!t) return false;
      bool b;
      if (!String_ToBool(t, &b)) {
        RuntimeError("unable to convert string \"%s\" to bool", t);
        return false;
      }
      return b;
    }
    case VALUE_ARRAY: RuntimeError("bool argument is array"); return false;
    case VALUE_UNDEFINED: return false;
    case VALUE_UNSET: RuntimeError("bool argument is unset"); return false;
    default: RuntimeError("bool argument incorrect type %d", int(RValue_GetKind(v))); return false;
  }
}

int64_t ValueToPtr(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: case VALUE_BOOL: return TruncToInt64(v->val);
    case VALUE_INT32: case VALUE_REF: return int64_t(v->v32);
    case VALUE_INT64: case VALUE_PTR: case VALUE_OBJECT: case VALUE_ARRAY: return v->v64;
    case VALUE_STRING: {
      const char* t = StrText(v);
      if (!t) return 0;
      // Text is read as hexadecimal with or without a prefix, so "10" gives 16. Unreadable text
      // gives 0 without an error.
      return int64_t(strtoll_l(t, nullptr, 16, CLocale()));
    }
    case VALUE_UNDEFINED: RuntimeError("PTR argument is undefined"); return 0;
    case VALUE_UNSET: RuntimeError("PTR argument is unset"); return 0;
    default: RuntimeError("PTR argument incorrect type %d", int(RValue_GetKind(v))); return 0;
  }
}

// Reals fall to the default and are keyed by their bit pattern, so the real 1.0 and the int32 1
// get different keys.
int64_t ValueToHash(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_STRING:
      if (!v->str) return 0;
      return int64_t(CRC32_String(v->str->text));
    case VALUE_UNDEFINED: return 1;
    // Widened from v32 so that the upper half of the cell cannot affect the key.
    case VALUE_INT32: return int64_t(v->v32);
    case VALUE_UNSET: RuntimeError("HASH argument is unset"); return v->v64;
    default: return v->v64;
  }
}

uint32_t ValueToHash32(const RValue* v) {
  switch (RValue_GetKind(v)) {
    // Truncation makes 2.1 and 2.9 share the key 2.
    case VALUE_REAL: return uint32_t(TruncToInt32(v->val));
    case VALUE_STRING: return v->str ? CRC32_String(v->str->text) : 0;
    case VALUE_UNDEFINED: return 1;
    // Keyed by the address of the items, not their content: equal arrays with separate storage
    // differ.
    case VALUE_ARRAY: return v->arr ? uint32_t(reinterpret_cast<uintptr_t>(v->arr->items)) : 0;
    case VALUE_UNSET: RuntimeError("HASH argument is unset"); return uint32_t(v->v64);
    default: return uint32_t(v->v64);
  }
}

}  // namespace vm
