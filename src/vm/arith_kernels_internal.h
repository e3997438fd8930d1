// The arithmetic and comparison kernels: one per operator and kind pair (real with real, int32
// with int32, int64, a real with an integer, booleans). Every form of a binary operator, the full
// handlers', the loops' inline paths and the register steps', computes through these, so that no
// pair can give one answer on one path and another on the next. Always inlined: they sit in the
// loops' hot paths, and each is a few instructions.
#pragma once

#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vm/bytecode.h"
#include "vm/conversions.h"
#include "vm/vm_internal.h"

#define RUNNER_KERNEL __attribute__((always_inline)) inline

namespace vm {

// ---- Reals (and an integer beside a real, taken as a real) ----

// l OP r for add, sub, mul and div (a real division: no error for 0).
template <uint32_t H>
RUNNER_KERNEL double Real_Op(double l, double r) {
  static_assert(H == VMH_Add || H == VMH_Sub || H == VMH_Mul || H == VMH_Div);
  if constexpr (H == VMH_Add) return l + r;
  else if constexpr (H == VMH_Sub) return l - r;
  else if constexpr (H == VMH_Mul) return l * r;
  else return l / r;
}

// A real divisor mod treats as zero (the error is the general path's).
RUNNER_KERNEL bool Real_ModByZero(double r) { return std::fabs(r) < 1e-10; }

// fmod, exact, without the library call when both are whole numbers below 2^53 (a loop counter
// modulo a constant): the remainder of whole numbers is whole, and it keeps the left sign, zero
// included.
inline double RealMod(double l, double r) {
  constexpr double kExact = 9007199254740992.0;
  if (std::fabs(l) < kExact && std::fabs(r) < kExact) {
    const int64_t li = int64_t(l), ri = int64_t(r);
    if (double(li) == l && double(ri) == r && ri != 0) {
      if (ri == -1 || ri == 1) return std::copysign(0.0, l);
      // The narrow division is much cheaper where both fit.
      const int64_t m = (li == int32_t(li) && ri == int32_t(ri)) ? int64_t(int32_t(li) % int32_t(ri)) : li % ri;
      return std::copysign(double(m), l);
    }
  }
  return std::fmod(l, r);
}

// RealMod(l, k) for an integer constant k other than 0, 1 and -1: a whole l within 32 bits takes
// one narrow division straight away (RealMod's own first case, without testing k).
RUNNER_KERNEL double RealModByInt(double l, int32_t k) {
#if defined(__SSE2__)
  // The truncation gives INT32_MIN for NaN and anything out of range, which converts back equal
  // only to -2^31 itself: one round trip tests both whole and in range.
  const int32_t li = _mm_cvttsd_si32(_mm_set_sd(l));
  if (double(li) == l) return std::copysign(double(li % k), l);
#else
  if (l > -2147483649.0 && l < 2147483648.0) {
    const int32_t li = int32_t(l);
    if (double(li) == l) return std::copysign(double(li % k), l);
  }
#endif
  return RealMod(l, double(k));
}

// l OP r of handler h (add, sub, mul, div, mod) on reals; rIsInt: r is the integer constant rk.
// false: the general path decides (a mod by zero, other operators).
RUNNER_KERNEL bool Real_Arith(uint32_t h, double l, double r, bool rIsInt, int32_t rk, double* out) {
  switch (h) {
    case VMH_Add: *out = Real_Op<VMH_Add>(l, r); return true;
    case VMH_Sub: *out = Real_Op<VMH_Sub>(l, r); return true;
    case VMH_Mul: *out = Real_Op<VMH_Mul>(l, r); return true;
    case VMH_Div: *out = Real_Op<VMH_Div>(l, r); return true;
    case VMH_Mod:
      if (Real_ModByZero(r)) return false;
      *out = rIsInt && rk != 1 && rk != -1 ? RealModByInt(l, rk) : RealMod(l, r);
      return true;
    default: return false;
  }
}
RUNNER_KERNEL bool Real_Arith(uint32_t h, double l, double r, double* out) {
  return Real_Arith(h, l, r, false, 0, out);
}

// ---- Integers (int32 and int64; an int32 operand sign-extended, an int32 result narrowed) ----

// l OP r for add, sub and mul, wrapped.
template <uint32_t H>
RUNNER_KERNEL uint64_t Int_Wrap(uint64_t l, uint64_t r) {
  static_assert(H == VMH_Add || H == VMH_Sub || H == VMH_Mul);
  if constexpr (H == VMH_Add) return l + r;
  else if constexpr (H == VMH_Sub) return l - r;
  else return l * r;
}

// The truncated quotient (div and rem) of a divisor other than 0; -1 negates, wrapped.
RUNNER_KERNEL int32_t Int32_Div(int32_t l, int32_t d) { return d == -1 ? int32_t(0u - uint32_t(l)) : l / d; }
RUNNER_KERNEL int64_t Int64_Div(int64_t l, int64_t d) { return d == -1 ? int64_t(0ull - uint64_t(l)) : l / d; }

// The remainder (mod) of a divisor other than 0, with the left sign.
RUNNER_KERNEL int32_t Int32_Mod(int32_t l, int32_t d) { return d == -1 ? 0 : l % d; }
RUNNER_KERNEL int64_t Int64_Mod(int64_t l, int64_t d) { return d == -1 ? 0 : l % d; }

// and, or, xor.
template <uint32_t H>
RUNNER_KERNEL int64_t Int_Logic(int64_t l, int64_t r) {
  static_assert(H == VMH_And || H == VMH_Or || H == VMH_Xor);
  if constexpr (H == VMH_And) return l & r;
  else if constexpr (H == VMH_Or) return l | r;
  else return l ^ r;
}

// l OP r of handler h (add, sub, mul, mod) on integers; the result an int64 when isLong, else an
// int32 (sign-extended). false: the general path decides (a mod by zero, other operators).
RUNNER_KERNEL bool Int_Arith(uint32_t h, int64_t l, int64_t r, bool isLong, int64_t* out) {
  uint64_t v;
  switch (h) {
    case VMH_Add: v = Int_Wrap<VMH_Add>(uint64_t(l), uint64_t(r)); break;
    case VMH_Sub: v = Int_Wrap<VMH_Sub>(uint64_t(l), uint64_t(r)); break;
    case VMH_Mul: v = Int_Wrap<VMH_Mul>(uint64_t(l), uint64_t(r)); break;
    case VMH_Mod:
      if (r == 0) return false;
      if (isLong) v = uint64_t(Int64_Mod(l, r));
      else v = uint64_t(int64_t(Int32_Mod(int32_t(l), int32_t(r))));
      break;
    default: return false;
  }
  *out = isLong ? int64_t(v) : int64_t(int32_t(v));
  return true;
}

// ---- Booleans (typed and, or, xor of two booleans) ----

// (Instantiated for every operator by the handlers' shared template, which call it for these
// three only.)
template <uint32_t H>
RUNNER_KERNEL bool Bool_Logic(bool l, bool r) {
  if constexpr (H == VMH_And) return l && r;
  else if constexpr (H == VMH_Or) return l || r;
  else return l != r;
}

// ---- Comparisons (set kinds 1-6: <, <=, ==, !=, >=, >) ----

// The band of a difference against the epsilon, without a jump table (kCompareBands).
RUNNER_KERNEL uint32_t CompareBand(double D) {
  const double eps = CompareEpsilon;
  return D < -eps ? 0 : D > eps ? 2 : 1;
}
// The comparison of a difference; a NaN difference is false.
RUNNER_KERNEL bool CompareDecide(uint32_t kind, double D) {
  return D == D && ((kCompareBands[kind & 15] >> CompareBand(D)) & 1);
}

// CompareDecide(kind, Int64Difference(a, b)) without the double: the epsilon lies in (0, 1)
// (Math_SetEpsilon), so a whole difference falls below, within or above the band by its sign.
RUNNER_KERNEL uint32_t CompareBandInt(int64_t a, int64_t b) { return a < b ? 0 : a > b ? 2 : 1; }
RUNNER_KERNEL bool CompareDecideInt(uint32_t kind, int64_t a, int64_t b) {
  return (kCompareBands[kind & 15] >> CompareBandInt(a, b)) & 1;
}

// A real against a real, or (rIsInt) against an integer taken as a real; false: two reals whose
// difference is NaN, which the general path decides (equal infinities, two NaNs). A real and an
// integer with a NaN difference compare false.
RUNNER_KERNEL bool Compare_RealWith(uint32_t kind, double l, double r, bool rIsInt, bool* res) {
  const double D = l - r;
  // rIsInt only read for a NaN, which is rare.
  if (__builtin_expect(D != D, 0)) {
    if (!rIsInt) return false;
    *res = false;
    return true;
  }
  *res = CompareDecide(kind, D);
  return true;
}
RUNNER_KERNEL bool Compare_Reals(uint32_t kind, double l, double r, bool* res) {
  return Compare_RealWith(kind, l, r, false, res);
}
// A real and an integer (either side), as reals: a NaN difference is false.
RUNNER_KERNEL bool Compare_Mixed(uint32_t kind, double l, double r) { return CompareDecide(kind, l - r); }

}  // namespace vm
