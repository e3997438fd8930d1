/*
 * Compares two script values and answers 0 for equal, -1 or 1 for an order, and -2 for several
 * pairings with undefined. The left kind picks a case and the right kind picks the rule inside it;
 * numeric pairs go to small helpers that differ in precision and in how they treat NaN. A string
 * facing a number is parsed first, and a failed parse gives 1 whichever side the string is on. So
 * 1 can mean "not equal" as well as "greater", and swapping the operands need not flip the sign.
 */
#include "vm/value_compare.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "vm/conversions.h"
#include "vm/errors.h"

namespace vm {

namespace {

// Equality is a band, not an exact match: with eps 0.01, 1.005 against 1 gives 0 and 1.02 against
// 1 gives 1.
int RuleD(double a, double b, double eps) {
  double d = a - b;
  // Infinities of the same sign subtract to NaN, so they are caught here and count as equal. For
  // any other NaN the difference becomes 2 * eps, which with a positive eps lies outside the band
  // and gives 1 in either operand order.
  if (std::isnan(d)) {
    if (std::isinf(a) && std::isinf(b)) return 0;
    d = 2 * eps;
  }
  if (std::fabs(d) <= eps) return 0;
  return d < 0 ? -1 : 1;
}

// Used where one side is a converted 64-bit integer, so two infinities never meet here. A NaN
// difference fails both tests and gives 1.
int RuleE(double a, double b, double eps) {
  const double d = a - b;
  if (std::fabs(d) <= eps) return 0;
  return d < 0 ? -1 : 1;
}

// Both sides are narrowed to float before subtracting, so integers beyond 24 bits lose detail:
// 16777217 against 16777216.0 gives 0.
int RuleF(double a, double b, double eps) {
  const float d = float(a) - float(b);
  if (double(std::fabs(d)) <= eps) return 0;
  return d < 0 ? -1 : 1;
}

template <typename T>
int Sign(T a, T b) {
  // Differences wrap the way the integer subtraction does.
  using U = std::make_unsigned_t<T>;
  // Subtracting as unsigned keeps overflow defined. The result is the sign of the wrapped
  // difference: for 32 bits, -2147483648 against 1 wraps to 2147483647 and gives 1.
  const T d = T(U(a) - U(b));
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Tests identity; the order follows addresses, with the lower address giving 1, the reverse of the
// numeric rules.
int RuleP(const void* a, const void* b) {
  if (a == b) return 0;
  return a < b ? 1 : -1;
}

const char* Text(const RValue* v) { return v->str ? v->str->text : nullptr; }

bool ParseReal(const RValue* v, double* out) {
  const char* t = Text(v);
  return t && String_ToReal(t, out);
}
bool ParseInt(const RValue* v, int64_t* out) {
  const char* t = Text(v);
  return t && String_ToInt64(t, out);
}
// The value in out is meaningful only when this returns true, since out is written before the
// failure flag is checked.
bool ParseBool(const RValue* v, bool* out) {
  const char* t = Text(v);
  if (!t) return false;
  bool failed = false;
  *out = String_ToBoolOrReport(t, false, &failed);
  return !failed;
}

int CompareStrings(const RValue* a, const RValue* b) {
  if (a->str == b->str) return 0;
  const char* x = Text(a);
  const char* y = Text(b);
  // Null text and "" count as equal, while null against non-empty text gives 1 from either side.
  const bool ex = !x || !*x, ey = !y || !*y;
  if (!x || !y) {
    if (ex && ey) return 0;
    return 1;
  }
  const int c = std::strcmp(x, y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32_t Low32(const RValue* v) { return v->v32; }
// Booleans keep their value in the double field, so the cast drops any fraction: 0.5 becomes 0.
int64_t BoolInt(const RValue* v) { return int64_t(v->val); }

}  // namespace

int RValue_Compare(const RValue* l, const RValue* r, double eps) {
  const uint32_t lk = RValue_GetKind(l), rk = RValue_GetKind(r);
  auto unsetPartner = [](uint32_t k) {
    return k == VALUE_UNSET || k == VALUE_REAL || k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_INT32 ||
           k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF;
  };
  // This must run before the switch, which has no case for unset. Unset against a string, pointer
  // or undefined passes through and ends as 1.
  if ((lk == VALUE_UNSET && unsetPartner(rk)) || (rk == VALUE_UNSET && unsetPartner(lk))) {
    RuntimeError("Cannot compare unset variables");
    return 0;
  }
  // A real on the left answers -1 for kinds without a rule of their own, so real against object
  // gives -1 and object against real gives 1.
  const int deflt = lk == VALUE_REAL ? -1 : 1;
  switch (lk) {
    case VALUE_REAL:
      switch (rk) {
        case VALUE_REAL: case VALUE_BOOL: return RuleD(l->val, r->val, eps);
        case VALUE_STRING: {
          double p;
          return ParseReal(r, &p) ? RuleD(l->val, p, eps) : 1;
        }
        case VALUE_ARRAY: return 1;
        case VALUE_UNDEFINED: return -2;
        case VALUE_INT32: case VALUE_REF: return RuleF(l->val, double(Low32(r)), eps);
        case VALUE_INT64: return RuleE(l->val, double(r->v64), eps);
        default: return deflt;
      }
    case VALUE_STRING:
      switch (rk) {
        case VALUE_REAL: {
          double p;
          return ParseReal(l, &p) ? RuleD(p, r->val, eps) : 1;
        }
        case VALUE_STRING: return CompareStrings(l, r);
        case VALUE_INT32: case VALUE_REF: {
          int64_t p;
          // The parsed number is cut to 32 bits before comparing, so a parsed 4294967297 is
          // compared as 1.
          return ParseInt(l, &p) ? Sign<int32_t>(int32_t(p), Low32(r)) : 1;
        }
        case VALUE_INT64: {
          int64_t p;
          return ParseInt(l, &p) ? Sign<int64_t>(p, r->v64) : 1;
        }
        case VALUE_BOOL: {
          bool p;
          return ParseBool(l, &p) ? Sign<int32_t>(int32_t(p), int32_t(BoolInt(r))) : 1;
        }
        default: return deflt;
      }
    case VALUE_ARRAY:
      // Arrays match by shared storage, not by contents, and two null arrays give 1. Against
      // undefined, a null array does count as equal.
      if (rk == VALUE_ARRAY) return l->arr && l->arr == r->arr ? 0 : 1;
      if (rk == VALUE_UNDEFINED) return l->arr ? 1 : 0;
      return 1;
    case VALUE_PTR:
      return rk == VALUE_PTR ? RuleP(l->ptr, r->ptr) : 1;
    case VALUE_UNDEFINED:
      switch (rk) {
        case VALUE_UNDEFINED: return 0;
        case VALUE_ARRAY: return r->arr ? 1 : 0;
        case VALUE_REAL: case VALUE_OBJECT: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_REF:
          return -2;
        default: return deflt;
      }
    case VALUE_OBJECT:
      if (rk == VALUE_OBJECT) return RuleP(l->obj, r->obj);
      if (rk == VALUE_UNDEFINED) return -2;
      return deflt;
    case VALUE_INT32:
      switch (rk) {
        case VALUE_REAL: return RuleF(double(Low32(l)), r->val, eps);
        case VALUE_STRING: {
          int64_t p;
          return ParseInt(r, &p) ? Sign<int32_t>(Low32(l), int32_t(p)) : 1;
        }
        case VALUE_INT32: case VALUE_REF: return Sign<int32_t>(Low32(l), Low32(r));
        case VALUE_INT64: return Sign<int64_t>(Low32(l), r->v64);
        case VALUE_BOOL: return Sign<int32_t>(Low32(l), int32_t(BoolInt(r)));
        case VALUE_UNDEFINED: return -2;
        default: return deflt;
      }
    case VALUE_INT64:
      switch (rk) {
        case VALUE_REAL: return RuleE(double(l->v64), r->val, eps);
        case VALUE_STRING: {
          int64_t p;
          return ParseInt(r, &p) ? Sign<int64_t>(l->v64, p) : 1;
        }
        case VALUE_INT32: case VALUE_REF: return Sign<int64_t>(l->v64, Low32(r));
        case VALUE_INT64: return Sign<int64_t>(l->v64, r->v64);
        case VALUE_BOOL: return Sign<int64_t>(l->v64, BoolInt(r));
        case VALUE_UNDEFINED: return -2;
        default: return deflt;
      }
    case VALUE_BOOL:
      switch (rk) {
        case VALUE_REAL: case VALUE_BOOL: return RuleD(l->val, r->val, eps);
        case VALUE_STRING: {
          bool p;
          return ParseBool(r, &p) ? Sign<int32_t>(int32_t(BoolInt(l)), int32_t(p)) : 1;
        }
        case VALUE_INT32: case VALUE_REF: return Sign<int32_t>(int32_t(BoolInt(l)), Low32(r));
        case VALUE_INT64: return Sign<int64_t>(BoolInt(l), r->v64);
        case VALUE_UNDEFINED: return -2;
        default: return deflt;
      }
    case VALUE_REF:
      switch (rk) {
        case VALUE_REAL: return RuleF(double(Low32(l)), r->val, eps);
        case VALUE_STRING: {
          int64_t p;
          return ParseInt(r, &p) ? Sign<int32_t>(Low32(l), int32_t(p)) : 1;
        }
        case VALUE_INT32: return Sign<int32_t>(Low32(l), Low32(r));
        case VALUE_INT64: return Sign<int64_t>(Low32(l), r->v64);
        case VALUE_BOOL: return Sign<int32_t>(Low32(l), int32_t(BoolInt(r)));
        // Two references compare all 64 bits, whereas a reference against a 32-bit integer, real,
        // string or boolean uses only the low 32.
        case VALUE_REF: return Sign<int64_t>(l->v64, r->v64);
        case VALUE_UNDEFINED: return -2;
        default: return deflt;
      }
    default:
      return 1;
  }
}

}  // namespace vm
