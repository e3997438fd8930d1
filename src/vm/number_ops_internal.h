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
// The register steps' general path: operands and result as plain register values (no address escapes,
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

// The register form's operands (vm_internal.h RegStep): a cell at its place, or null (a constant,
// a local or an argument the running frame does not have). lcells and lcount: the running
// frame's locals; sp: the stack top at the step's start.
__attribute__((always_inline)) inline const RValue* Reg_Cell(uint32_t base, int32_t v, const RValue* lcells,
                                                            uint32_t lcount, const uint8_t* sp,
                                                            const VMExecContext* ctx) {
  switch (base) {
    case RB_Local: return uint32_t(v) < lcount ? &lcells[v] : nullptr;
    case RB_Stack: return reinterpret_cast<const RValue*>(sp + v);
    case RB_Arg: return Fuse_SlotCell(uint32_t(v), ctx, FS_Arg);
    default: return nullptr;
  }
}
// The same operand as a number of any kind; false when it is none.
__attribute__((always_inline)) inline bool Reg_Number(uint32_t base, int32_t v, double k, const RValue* lcells,
                                                     uint32_t lcount, const uint8_t* sp, const VMExecContext* ctx,
                                                     Opnd* o) {
  if (base == RB_Int || base == RB_Long) {
    o->e = base == RB_Int ? E_I : E_L;
    o->i = v;
    return true;
  }
  if (base == RB_Real) {
    o->e = E_D;
    o->d = k;
    return true;
  }
  const RValue* c = Reg_Cell(base, v, lcells, lcount, sp, ctx);
  return c && NumberCell(c, o);
}

// A register step's a OP b or a CMP b over numbers of any kind, as the full handlers compute it,
// out of line (the loop keeps the reals' path); false: the instructions run one by one.
bool Reg_General(const RegStep& f, const RValue* lcells, uint32_t lcount, const uint8_t* sp,
                 const VMExecContext* ctx, QNum* out);
bool Reg_GeneralCompare(const RegStep& f, const RValue* lcells, uint32_t lcount, const uint8_t* sp,
                        const VMExecContext* ctx, bool* res);

}  // namespace vm
