// The number arithmetic of the binary operators, shared by their full handlers (operators.cpp)
// and the loops' inline paths, so that both compute every number pair the same way: effective
// operand types, result types, the arithmetic and the result slot of a declared type pair.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "value/value.h"
#include "vm/arith_kernels_internal.h"
#include "vm/bytecode.h"
#include "vm/cell_writers_internal.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/vm_internal.h"

namespace vm {

// Effective operand types (the type codes they stand for).
enum Eff { E_D = 0, E_F = 1, E_I = 2, E_L = 3, E_B = 4, E_S = 6, E_Bad = 15 };

struct Opnd {
  Eff e = E_Bad;
  double d = 0;
  int64_t i = 0;  // int32 operands sign-extended
  RefString* s = nullptr;
  bool cell = false;
};

struct Result {
  uint32_t kind = VALUE_UNDEFINED;  // VALUE_REAL, VALUE_INT32, VALUE_INT64, VALUE_STRING, VALUE_BOOL
  double d = 0;
  int64_t i = 0;
  RefString* s = nullptr;
  bool ok = true;  // false: an error left no result
  const char* fatal = nullptr;  // VMError text of the string paths, raised after the releases

  void Real(double v) { kind = VALUE_REAL; d = v; }
  void Int(int32_t v) { kind = VALUE_INT32; i = v; }
  void Long(int64_t v) { kind = VALUE_INT64; i = v; }
};

inline double AsD(const Opnd& o) { return o.e == E_D ? o.d : double(o.i); }
inline int64_t AsL(const Opnd& o) { return o.e == E_D ? TruncToInt64(o.d) : o.i; }
inline bool IsNum(Eff e) { return e == E_D || e == E_I || e == E_L; }

template <bool kProbe>
inline void NumbersError(VMExecContext* ctx, const char* text) {
  if constexpr (!kProbe) VMError(ctx, "%s", text);
  else (void)ctx, (void)text;
}

// The number pairs: which result type the effective pair gives.
template <uint32_t H>
inline Eff ResultType(Eff l, Eff r) {
  const bool anyD = l == E_D || r == E_D;
  const bool anyL = l == E_L || r == E_L;
  if (H == VMH_Rem && l == E_D && r == E_L) return E_L;
  if ((H == VMH_And || H == VMH_Or || H == VMH_Xor) && anyD && anyL) return E_L;
  return anyD ? E_D : anyL ? E_L : E_I;
}

inline void Store(Result* r, Eff type, int64_t v) {
  if (type == E_D) r->Real(double(v));
  else if (type == E_I) r->Int(int32_t(v));
  else r->Long(v);
}

// kProbe: an error leaves r->ok false and raises nothing (the inline paths then hand the
// instruction to its full handler, which raises it).
template <uint32_t H, bool kProbe = false>
inline void Numbers(uint32_t w, const Opnd& L, const Opnd& R, VMExecContext* ctx, Result* r) {
  const Eff type = ResultType<H>(L.e, R.e);
  if constexpr (H == VMH_Add || H == VMH_Sub || H == VMH_Mul) {
    if (type == E_D) r->Real(Real_Op<H>(AsD(L), AsD(R)));
    else Store(r, type, int64_t(Int_Wrap<H>(uint64_t(L.i), uint64_t(R.i))));
  } else if constexpr (H == VMH_Div) {
    if (type == E_D) {
      r->Real(Real_Op<VMH_Div>(AsD(L), AsD(R)));
    } else if (R.i == 0) {
      NumbersError<kProbe>(ctx, "DoDiv :: Divide by zero");
      r->ok = false;
    } else if (type == E_I) {
      r->Int(Int32_Div(int32_t(L.i), int32_t(R.i)));
    } else {
      r->Long(Int64_Div(L.i, R.i));
    }
  } else if constexpr (H == VMH_Rem) {
    // A truncated quotient, not a remainder.
    const bool zero = R.e == E_D ? TruncToInt32(std::fabs(R.d)) == 0 : R.i == 0;
    if (zero) {
      NumbersError<kProbe>(ctx, "DoRem :: Divide by zero");
      r->ok = false;
      return;
    }
    if (L.e == E_I && (R.e == E_D || R.e == E_I)) {
      const int32_t q = Int32_Div(int32_t(L.i), R.e == E_D ? TruncToInt32(R.d) : int32_t(R.i));
      if (type == E_D) r->Real(double(q));
      else r->Int(q);
    } else {
      Store(r, type, Int64_Div(AsL(L), AsL(R)));
    }
  } else if constexpr (H == VMH_Mod) {
    if (R.e == E_D) {
      if (Real_ModByZero(R.d)) {
        NumbersError<kProbe>(ctx, "DoMod :: Divide by zero");
        r->ok = false;
        return;
      }
      r->Real(RealMod(AsD(L), R.d));
    } else if (R.i == 0) {
      NumbersError<kProbe>(ctx, "DoMod :: Divide by zero");
      r->ok = false;
    } else if (L.e == E_D) {
      r->Real(RealMod(L.d, double(R.i)));
    } else if (type == E_I) {
      r->Int(Int32_Mod(int32_t(L.i), int32_t(R.i)));
    } else {
      r->Long(Int64_Mod(L.i, R.i));
    }
  } else if constexpr (H == VMH_And || H == VMH_Or || H == VMH_Xor) {
    Store(r, type, Int_Logic<H>(AsL(L), AsL(R)));
  } else if constexpr (H == VMH_Shl || H == VMH_Shr) {
    const int64_t count = AsL(R);
    if (L.e == E_I && (R.e == E_I || R.e == E_D)) {
      const int32_t l = int32_t(L.i);
      const uint32_t c = uint32_t(count) & 31;
      if constexpr (H == VMH_Shl) {
        const int32_t v = int32_t(uint32_t(l) << c);
        if (type == E_D) r->Real(double(v));
        else r->Int(v);
      } else {
        uint32_t v = uint32_t(l >> c);
        if (w & 0x8000) v &= 0x7FFFFFFFu;
        if (type == E_D) r->Real(double(v));  // the bits read unsigned
        else r->Int(int32_t(v));
      }
    } else {
      const int64_t l = AsL(L);
      const uint32_t c = uint32_t(count) & 63;
      if constexpr (H == VMH_Shl) {
        Store(r, type, int64_t(uint64_t(l) << c));
      } else {
        uint64_t v = uint64_t(l >> c);
        if (w & 0x8000) v &= 0x7FFFFFFFFFFFFFFFull;
        if (type == E_D) r->Real(double(v));  // the bits read unsigned
        else Store(r, type, int64_t(v));
      }
    }
  }
}

// A number cell as an operand; false for every other kind.
inline bool NumberCell(const RValue* c, Opnd* o) {
  switch (RValue_GetKind(c)) {
    case VALUE_REAL: case VALUE_BOOL: o->e = E_D; o->d = c->val; return true;
    case VALUE_INT32: o->e = E_I; o->i = c->v32; return true;
    case VALUE_INT64: o->e = E_L; o->i = c->v64; return true;
    default: return false;
  }
}

// The result slot of a declared (left, right) pair, as a type code; -1 when the pair has none.
inline int Arith_SlotOf(uint32_t h, uint32_t left, uint32_t right) {
  if (left == VMT_Variable || right == VMT_Variable) return VMT_Variable;
  const bool addmul = h == VMH_Add || h == VMH_Mul;
  const bool logic = h == VMH_And || h == VMH_Or || h == VMH_Xor;
  if (!addmul) {
    if (left == VMT_String) left = VMT_Double;
    if (right == VMT_String) right = VMT_Double;
  }
  auto num = [](uint32_t t) { return t == VMT_Double || t == VMT_Int || t == VMT_Long; };
  if (left == VMT_Int && right == VMT_Int) return VMT_Int;
  if (num(left) && num(right)) {
    const bool anyD = left == VMT_Double || right == VMT_Double;
    const bool anyL = left == VMT_Long || right == VMT_Long;
    if (h == VMH_Rem && left == VMT_Double && right == VMT_Long) return VMT_Long;
    if (logic && anyD && anyL) return VMT_Long;
    return anyD ? VMT_Double : VMT_Long;
  }
  if (left == VMT_Bool && right == VMT_Bool && logic) return VMT_Bool;
  // A typed boolean with a real in and / or: the real result's own slot.
  if ((h == VMH_And || h == VMH_Or) &&
      ((left == VMT_Bool && right == VMT_Double) || (left == VMT_Double && right == VMT_Bool)))
    return VMT_Double;
  if (h == VMH_Add && right == VMT_String) {
    if (left == VMT_String) return VMT_String;
    if (left == VMT_Double) return VMT_Double;
    if (left == VMT_Long) return VMT_Long;
    if (left == VMT_Int) return VMT_Int;
  }
  if (h == VMH_Mul && right == VMT_String &&
      (left == VMT_String || left == VMT_Double || left == VMT_Int))
    return VMT_String;
  return -1;
}


// ------------------------------------------------------------------------------------------------
// The loops' inline paths. Each either completes the instruction exactly as its full handler
// would or returns null / false having changed nothing, and the loop then runs the full handler.

// A declared operand on the stack as a number (.d, .i, .l or a number cell); p moves past it.
inline bool StackNumber(uint32_t t, uint8_t*& p, Opnd* o) {
  switch (t) {
    case VMT_Double: o->e = E_D; o->d = LoadAs<double>(p); p += 8; return true;
    case VMT_Int: o->e = E_I; o->i = LoadAs<int32_t>(p); p += 4; return true;
    case VMT_Long: o->e = E_L; o->i = LoadAs<int64_t>(p); p += 8; return true;
    case VMT_Variable:
      if (!NumberCell(CellAt(p), o)) return false;
      p += 16;
      return true;
    default: return false;
  }
}

inline void StoreNumberCell(RValue* c, const Result& r) { StoreNumberCell(c, r.kind, r.d, r.i); }

// A number result into the slot the declared pair calls for, below `end`.
inline uint8_t* WriteNumber(uint8_t* end, int slot, const Result& r) {
  switch (slot) {
    case VMT_Variable: end -= 16; StoreNumberCell(CellAt(end), r); return end;
    case VMT_Int:
    case VMT_Bool: end -= 4; StoreAs<int32_t>(end, r.kind == VALUE_REAL ? TruncToInt32(r.d) : int32_t(r.i)); return end;
    case VMT_Double: end -= 8; StoreAs<double>(end, r.kind == VALUE_REAL ? r.d : double(r.i)); return end;
    case VMT_Long: end -= 8; StoreAs<int64_t>(end, r.kind == VALUE_REAL ? TruncToInt64(r.d) : r.i); return end;
    default: return nullptr;
  }
}

// The arithmetic of handler h (mul .. shr) on two numbers; false when it would raise.
__attribute__((noinline)) inline bool NumbersProbe(uint32_t h, uint32_t w, const Opnd& L, const Opnd& R, Result* r) {
  switch (h) {
    case VMH_Add: Numbers<VMH_Add, true>(w, L, R, nullptr, r); break;
    case VMH_Sub: Numbers<VMH_Sub, true>(w, L, R, nullptr, r); break;
    case VMH_Mul: Numbers<VMH_Mul, true>(w, L, R, nullptr, r); break;
    case VMH_Div: Numbers<VMH_Div, true>(w, L, R, nullptr, r); break;
    case VMH_Rem: Numbers<VMH_Rem, true>(w, L, R, nullptr, r); break;
    case VMH_Mod: Numbers<VMH_Mod, true>(w, L, R, nullptr, r); break;
    case VMH_And: Numbers<VMH_And, true>(w, L, R, nullptr, r); break;
    case VMH_Or: Numbers<VMH_Or, true>(w, L, R, nullptr, r); break;
    case VMH_Xor: Numbers<VMH_Xor, true>(w, L, R, nullptr, r); break;
    case VMH_Shl: Numbers<VMH_Shl, true>(w, L, R, nullptr, r); break;
    case VMH_Shr: Numbers<VMH_Shr, true>(w, L, R, nullptr, r); break;
    default: return false;
  }
  return r->ok;
}

// The common pairs of add, sub, mul, div and mod without the general machinery (the operands are
// reals, int32 or int64); false: leave it to NumbersProbe. r is untouched then.
__attribute__((always_inline)) inline bool NumbersQuick(uint32_t h, const Opnd& L, const Opnd& R, Result* r) {
  if (L.e == E_D || R.e == E_D) {
    double v;
    if (!Real_Arith(h, AsD(L), AsD(R), &v)) return false;
    r->Real(v);
    return true;
  }
  const bool isLong = L.e == E_L || R.e == E_L;
  int64_t v;
  if (!Int_Arith(h, L.i, R.i, isLong, &v)) return false;
  if (isLong) r->Long(v);
  else r->Int(int32_t(v));
  return true;
}
__attribute__((always_inline)) inline bool NumbersAny(uint32_t h, uint32_t w, const Opnd& L, const Opnd& R, Result* r) {
  return NumbersQuick(h, L, R, r) || NumbersProbe(h, w, L, R, r);
}

// A binary operator over two numbers on the stack; the new stack pointer, or null. Out of line:
// the loop's own steps take the common pairs first.
template <uint32_t H>
__attribute__((noinline)) uint8_t* Arith_Inline(uint32_t w, uint8_t* sp) {
  const uint32_t t1 = Instr_Type1(w), t2 = Instr_Type2(w);
  Opnd R, L;
  uint8_t* p = sp;
  if (!StackNumber(t1, p, &R) || !StackNumber(t2, p, &L)) return nullptr;
  Result r;
  if (!NumbersQuick(H, L, R, &r)) {
    Numbers<H, true>(w, L, R, nullptr, &r);
    if (!r.ok) return nullptr;
  }
  return WriteNumber(p, Arith_SlotOf(H, t2, t1), r);
}
// add or sub over the pairs the loop meets most (two reals, a real and an int, two ints, two
// doubles), then Arith_Inline's numbers; the new stack pointer, or null (the handler decides).
// A real result is a whole new cell, flags 0, as the handler writes it: nothing of the left
// cell but its value is read (a narrower read of a cell just stored whole would wait for it).
template <uint32_t H>
__attribute__((always_inline)) inline uint8_t* Arith_AddSub(uint32_t w, uint8_t* sp) {
  static_assert(H == VMH_Add || H == VMH_Sub);
  const uint32_t tb = (w >> 16) & 0xFF;
  if (tb == 0x55 && RValue_GetKind(CellAt(sp)) == VALUE_REAL && RValue_GetKind(CellAt(sp + 16)) == VALUE_REAL) {
    RValue* l = CellAt(sp + 16);
    StoreRealCell(l, Real_Op<H>(l->val, CellAt(sp)->val));
    return sp + 16;
  }
  if (tb == 0x52 && RValue_GetKind(CellAt(sp + 4)) == VALUE_REAL) {
    RValue* l = CellAt(sp + 4);
    StoreRealCell(l, Real_Op<H>(l->val, double(LoadAs<int32_t>(sp))));
    return sp + 4;
  }
  if (tb == 0x22) {
    const uint32_t r = LoadAs<uint32_t>(sp), lv = LoadAs<uint32_t>(sp + 4);
    StoreAs<int32_t>(sp + 4, int32_t(Int_Wrap<H>(lv, r)));
    return sp + 4;
  }
  if (tb == 0x00) {
    const double r = LoadAs<double>(sp), lv = LoadAs<double>(sp + 8);
    StoreAs<double>(sp + 8, Real_Op<H>(lv, r));
    return sp + 8;
  }
  return Arith_Inline<H>(w, sp);
}
// mul or div of a real cell by a real cell or an int (a real division: no error for 0), then
// Arith_Inline's numbers; the new stack pointer, or null (the handler decides).
template <uint32_t H>
__attribute__((always_inline)) inline uint8_t* Arith_MulDiv(uint32_t w, uint8_t* sp) {
  static_assert(H == VMH_Mul || H == VMH_Div);
  const uint32_t tb = (w >> 16) & 0xFF;
  if (tb == 0x55 && RValue_GetKind(CellAt(sp)) == VALUE_REAL && RValue_GetKind(CellAt(sp + 16)) == VALUE_REAL) {
    StoreRealCell(CellAt(sp + 16), Real_Op<H>(CellAt(sp + 16)->val, CellAt(sp)->val));
    return sp + 16;
  }
  if (tb == 0x52 && RValue_GetKind(CellAt(sp + 4)) == VALUE_REAL) {
    StoreRealCell(CellAt(sp + 4), Real_Op<H>(CellAt(sp + 4)->val, double(LoadAs<int32_t>(sp))));
    return sp + 4;
  }
  return Arith_Inline<H>(w, sp);
}
inline uint8_t* Arith_InlineAny(uint32_t w, uint8_t* sp) {
  switch (Instr_Handler(w)) {
    case VMH_Add: return Arith_Inline<VMH_Add>(w, sp);
    case VMH_Sub: return Arith_Inline<VMH_Sub>(w, sp);
    case VMH_Mul: return Arith_Inline<VMH_Mul>(w, sp);
    case VMH_Div: return Arith_Inline<VMH_Div>(w, sp);
    case VMH_Rem: return Arith_Inline<VMH_Rem>(w, sp);
    case VMH_Mod: return Arith_Inline<VMH_Mod>(w, sp);
    case VMH_And: return Arith_Inline<VMH_And>(w, sp);
    case VMH_Or: return Arith_Inline<VMH_Or>(w, sp);
    case VMH_Xor: return Arith_Inline<VMH_Xor>(w, sp);
    case VMH_Shl: return Arith_Inline<VMH_Shl>(w, sp);
    case VMH_Shr: return Arith_Inline<VMH_Shr>(w, sp);
    default: return nullptr;
  }
}

// A fused step's operand (vm_internal.h FuseSource) as a number; false when it is none.
__attribute__((always_inline)) inline bool Fuse_Number(uint32_t src, int32_t v, const VMExecContext* ctx, Opnd* o) {
  if (src == FS_Int || src == FS_Long) {
    o->e = src == FS_Int ? E_I : E_L;
    o->i = v;
    return true;
  }
  const RValue* c = Fuse_SlotCell(uint32_t(v), ctx, src);
  return c && NumberCell(c, o);
}

// A comparison of two numbers (Opnd or QNum) as the full handler makes it; false for the cases it
// keeps (NaN differences of two reals).
template <class N>
__attribute__((always_inline)) inline bool Numbers_Compare(uint32_t kind, const N& L, const N& R, bool* res) {
  if (L.e == E_D && R.e == E_D) return Compare_Reals(kind, L.d, R.d, res);
  if (L.e == E_D || R.e == E_D) {
    *res = Compare_Mixed(kind, L.e == E_D ? L.d : double(L.i), R.e == E_D ? R.d : double(R.i));
    return true;
  }
  *res = CompareDecideInt(kind, L.i, R.i);
  return true;
}
__attribute__((always_inline)) inline bool CompareNumbers(uint32_t kind, const Opnd& L, const Opnd& R, bool* res) {
  return Numbers_Compare(kind, L, R, res);
}


// ------------------------------------------------------------------------------------------------
// The fused steps' hot path: operands and result as plain register values (no address escapes,
// nothing default-initialised). Anything it does not settle goes to the general path above.
struct QNum {
  uint32_t e;  // E_D, E_I or E_L
  double d;
  int64_t i;
};

__attribute__((always_inline)) inline bool QNum_Cell(const RValue* c, QNum* o) {
  const uint32_t k = RValue_GetKind(c);
  if (k == VALUE_REAL || k == VALUE_BOOL) {
    o->e = E_D;
    o->d = c->val;
    o->i = 0;
    return true;
  }
  if (k == VALUE_INT32) {
    o->e = E_I;
    o->i = c->v32;
    o->d = 0;
    return true;
  }
  if (k == VALUE_INT64) {
    o->e = E_L;
    o->i = c->v64;
    o->d = 0;
    return true;
  }
  return false;
}

__attribute__((always_inline)) inline bool QNum_Fuse(uint32_t src, int32_t v, const VMExecContext* ctx, QNum* o) {
  if (src == FS_Int || src == FS_Long) {
    o->e = src == FS_Int ? E_I : E_L;
    o->i = v;
    o->d = 0;
    return true;
  }
  const RValue* c = Fuse_SlotCell(uint32_t(v), ctx, src);
  return c && QNum_Cell(c, o);
}

// add, sub, mul, div and mod of reals, int32 and int64 as Numbers computes them; false: the
// general path decides (errors, other operators).
__attribute__((always_inline)) inline bool QNum_Arith(uint32_t h, const QNum& L, const QNum& R, QNum* out) {
  out->i = 0;
  out->d = 0;
  if (L.e == E_D || R.e == E_D) {
    out->e = E_D;
    return Real_Arith(h, L.e == E_D ? L.d : double(L.i), R.e == E_D ? R.d : double(R.i), &out->d);
  }
  const bool isLong = L.e == E_L || R.e == E_L;
  if (!Int_Arith(h, L.i, R.i, isLong, &out->i)) return false;
  out->e = isLong ? E_L : E_I;
  return true;
}

// (The payload chosen by r.e itself: by the kind made from it, gcc tests r.e twice.)
__attribute__((always_inline)) inline void QNum_Store(RValue* c, const QNum& r) {
  uint64_t payload;
  if (r.e == E_D) std::memcpy(&payload, &r.d, 8);
  else payload = uint64_t(r.i);
  StoreCell(c, payload, r.e == E_D ? VALUE_REAL : r.e == E_I ? VALUE_INT32 : VALUE_INT64);
}

__attribute__((always_inline)) inline bool QNum_Compare(uint32_t kind, const QNum& L, const QNum& R, bool* res) {
  return Numbers_Compare(kind, L, R, res);
}

// The fused steps' most common case first: every operand a real cell or an integer constant beside
// one (locals hold reals unless the code stores typed integers), computed as plain doubles with no
// type tags. Exactly what QNum_Arith and QNum_Compare give for such operands; false: they decide.
__attribute__((always_inline)) inline bool RealFuse(uint32_t src, int32_t v, const VMExecContext* ctx, double* out) {
  if (src == FS_Int || src == FS_Long) {
    *out = double(v);
    return true;
  }
  const RValue* c = Fuse_SlotCell(uint32_t(v), ctx, src);
  if (!c || RValue_GetKind(c) != VALUE_REAL) return false;
  *out = c->val;
  return true;
}

// a OP b of a fused step whose cells are all reals (a is always a cell).
__attribute__((always_inline)) inline bool RealFuseStep(const FuseInfo& f, const VMExecContext* ctx, double* out) {
  double a, b;
  if (!RealFuse(f.srcA, f.a, ctx, &a) || !RealFuse(f.srcB, f.b, ctx, &b)) return false;
  const bool bInt = f.srcB == FS_Int || f.srcB == FS_Long;
  return Real_Arith(f.kind, a, b, bInt, f.b, out);
}

// The comparison of a fused compare-and-branch over real cells; false: QNum_Compare decides.
__attribute__((always_inline)) inline bool RealFuseCompare(const FuseInfo& f, const VMExecContext* ctx, bool* res) {
  double a, b;
  return RealFuse(f.srcA, f.a, ctx, &a) && RealFuse(f.srcB, f.b, ctx, &b) &&
         Compare_RealWith(f.kind, a, b, f.srcB == FS_Int || f.srcB == FS_Long, res);
}

// The same for integer cells (int32, int64) and integer constants: add, sub and mul as QNum_Arith
// computes them, the result an int64 when any operand is one. false: QNum_Arith decides.
__attribute__((always_inline)) inline bool IntFuse(uint32_t src, int32_t v, const VMExecContext* ctx, int64_t* out,
                                                   bool* isLong) {
  if (src == FS_Int || src == FS_Long) {
    *out = v;
    *isLong |= src == FS_Long;
    return true;
  }
  const RValue* c = Fuse_SlotCell(uint32_t(v), ctx, src);
  if (!c) return false;
  const uint32_t k = RValue_GetKind(c);
  if (k == VALUE_INT64) {
    *out = c->v64;
    *isLong = true;
    return true;
  }
  if (k != VALUE_INT32) return false;
  *out = c->v32;
  return true;
}

// The fused steps' integer operators: % is left to the general path there.
__attribute__((always_inline)) inline bool IntArith(uint32_t h, int64_t l, int64_t r, bool isLong, int64_t* out) {
  return h != VMH_Mod && Int_Arith(h, l, r, isLong, out);
}

__attribute__((always_inline)) inline bool IntFuseStep(const FuseInfo& f, const VMExecContext* ctx, QNum* out) {
  int64_t a, b, r;
  bool isLong = false;
  if (!IntFuse(f.srcA, f.a, ctx, &a, &isLong) || !IntFuse(f.srcB, f.b, ctx, &b, &isLong)) return false;
  if (!IntArith(f.kind, a, b, isLong, &r)) return false;
  out->e = isLong ? E_L : E_I;
  out->i = r;
  out->d = 0;
  return true;
}

__attribute__((always_inline)) inline bool IntFuseCompare(const FuseInfo& f, const VMExecContext* ctx, bool* res) {
  int64_t a, b;
  bool isLong = false;
  if (!IntFuse(f.srcA, f.a, ctx, &a, &isLong) || !IntFuse(f.srcB, f.b, ctx, &b, &isLong)) return false;
  *res = CompareDecideInt(f.kind, a, b);
  return true;
}

// The comparison of a fused compare-and-branch; false when an operand is no number (or two reals
// differ by NaN): the instructions then run one by one.
__attribute__((always_inline)) inline bool FuseCompare(const FuseInfo& f, const VMExecContext* ctx, bool* res) {
  if (RealFuseCompare(f, ctx, res) || IntFuseCompare(f, ctx, res)) return true;
  QNum A, B;
  return QNum_Fuse(f.srcA, f.a, ctx, &A) && QNum_Fuse(f.srcB, f.b, ctx, &B) && QNum_Compare(f.kind, A, B, res);
}

// The locals form of the fused steps (FuseInfo::localsForm): operands read by index from the
// locals' cells, all reals or all integers, computed exactly as the paths above compute them
// (integer % as QNum_Arith does). false: those paths decide.
// An integer operand: a constant, or an int32 / int64 cell; false for any other cell.
__attribute__((always_inline)) inline bool LocalsInt(bool isConst, bool constLong, int32_t k, const RValue* c,
                                                     int64_t* v, bool* isLong) {
  if (isConst) {
    *v = k;
    *isLong |= constLong;
    return true;
  }
  const uint32_t kind = RValue_GetKind(c);
  if (kind == VALUE_INT32) {
    *v = c->v32;
    return true;
  }
  if (kind != VALUE_INT64) return false;
  *v = c->v64;
  *isLong = true;
  return true;
}

__attribute__((always_inline)) inline bool LocalsFuseStep(const FuseInfo& f, const RValue* cells, QNum* out) {
  const RValue* a = cells + f.ia;
  const RValue* b = cells + f.ib;
  const uint32_t ka = RValue_GetKind(a);
  if (ka == VALUE_REAL) {
    double bv;
    if (f.constB) bv = double(f.b);
    else if (RValue_GetKind(b) == VALUE_REAL) bv = b->val;
    else return false;
    out->e = E_D;
    out->i = 0;
    return Real_Arith(f.kind, a->val, bv, f.constB, f.b, &out->d);
  }
  if (ka != VALUE_INT32 && ka != VALUE_INT64) return false;
  const int64_t av = ka == VALUE_INT64 ? a->v64 : int64_t(a->v32);
  const bool longA = ka == VALUE_INT64;
  bool longB = false;
  int64_t bv, r;
  if (!LocalsInt(f.constB, f.longB, f.b, b, &bv, &longB)) return false;
  if (!Int_Arith(f.kind, av, bv, longA || longB, &r)) return false;
  out->e = longA || longB ? E_L : E_I;
  out->i = r;
  out->d = 0;
  return true;
}

__attribute__((always_inline)) inline bool LocalsFuseCompare(const FuseInfo& f, const RValue* cells, bool* res) {
  const RValue* a = cells + f.ia;
  const RValue* b = cells + f.ib;
  const uint32_t ka = RValue_GetKind(a);
  if (ka == VALUE_REAL) {
    double bv;
    if (f.constB) bv = double(f.b);
    else if (RValue_GetKind(b) == VALUE_REAL) bv = b->val;
    else return false;
    return Compare_RealWith(f.kind, a->val, bv, f.constB, res);
  }
  if (ka != VALUE_INT32 && ka != VALUE_INT64) return false;
  const int64_t av = ka == VALUE_INT64 ? a->v64 : int64_t(a->v32);
  int64_t bv;
  bool isLong = false;
  if (!LocalsInt(f.constB, f.longB, f.b, b, &bv, &isLong)) return false;
  *res = CompareDecideInt(f.kind, av, bv);
  return true;
}

// Any fused compare: the locals form first.
__attribute__((always_inline)) inline bool FuseCompareAny(const FuseInfo& f, const VMExecContext* ctx, bool* res) {
  const VMLocals* L = ctx->locals;
  if (f.localsForm && L && f.needLocals <= L->count && LocalsFuseCompare(f, L->cells, res)) return true;
  return FuseCompare(f, ctx, res);
}

// The general path of a fused a OP b, out of line; false: leave it to the instructions one by
// one.
bool Fuse_General(const FuseInfo& f, const VMExecContext* ctx, QNum* out);

// a OP b of operands from the frame (locals by cell number, arguments, constants), any numbers;
// false: the instructions run one by one.
__attribute__((always_inline)) inline bool FuseBinAny(const FuseInfo& f, const VMExecContext* ctx, QNum* R) {
  R->e = E_D;
  R->i = 0;
  if (RealFuseStep(f, ctx, &R->d) || IntFuseStep(f, ctx, R)) return true;
  QNum A, B;
  if (!QNum_Fuse(f.srcA, f.a, ctx, &A) || !QNum_Fuse(f.srcB, f.b, ctx, &B)) return false;
  return QNum_Arith(f.kind, A, B, R) || Fuse_General(f, ctx, R);
}


}  // namespace vm
