// The thirteen operator handlers: add, sub, mul, div, rem, mod, and, or, xor, shl, shr (binary)
// and neg, not (unary). The loops run the common number cases inline and call these for the rest.
//
// A binary handler reads the right operand (type 1, top of stack) and then the left one (type 2),
// turns each declared type into an effective one (value cells by kind; strings parsed as reals for
// every handler but add and mul), computes by the effective pair and writes the result into the
// slot the declared pair calls for. Operand texts call the right operand ":1:" and the left ":2:".
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/memory_manager.h"
#include "vm/bytecode.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"
#include "vm/number_ops_internal.h"

namespace vm {
namespace {

inline uint32_t StackSize(uint32_t t) { return g_VMStackSize[t & 15]; }

const char* TextOf(RefString* s) { return s && s->text ? s->text : ""; }

const char* const kArithName[32] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    "DoMul", "DoDiv", "DoRem", "DoMod", "DoAdd", "DoSub", "DoAnd", "DoOr",
                                    "DoXor", nullptr, nullptr, "DoShl", "DoShr"};

// The odd operand texts of mul and shl are kept as the scripts have always seen them.
void OperandError(VMExecContext* ctx, uint32_t h, int which, const char* what) {
  if (h == VMH_Mul) {
    if (which == 2 && std::strcmp(what, "illegal array use") == 0) what = "Variable is malformed";
    if (std::strcmp(what, "Malformed variable") == 0) what = "Variable is malformed";
    VMError(ctx, "%s", what);
  } else if (h == VMH_Shl && which == 1) {
    VMError(ctx, "DoShl :: %s", what);
  } else {
    VMError(ctx, "%s :%d: %s", kArithName[h], which, what);
  }
}

// Parses a string operand as a real and releases it; a failure is reported (after the release)
// with "unable to convert string \"%s\" to float". False on failure.
bool ParseReleasing(RefString* str, double* d) {
  if (String_ToReal(TextOf(str), d)) {
    RefString_Release(str);
    return true;
  }
  const std::string text = TextOf(str);
  RefString_Release(str);
  RuntimeError("unable to convert string \"%s\" to float", text.c_str());
  return false;
}

// Drops the stack's reference held by a cell the handler refuses, so a returning error leaks
// nothing.
void DropCell(RValue* c) { RValue_Clear(c); }

// Reads one operand of declared type t at sp; returns the address past it.
template <uint32_t H>
uint8_t* ReadOpnd(uint32_t t, uint8_t* sp, Opnd* o, VMExecContext* ctx, int which) {
  constexpr bool kKeepStrings = H == VMH_Add || H == VMH_Mul;
  RefString* str = nullptr;
  uint8_t* next;
  switch (t) {
    case VMT_Double: o->e = E_D; o->d = LoadAs<double>(sp); return sp + 8;
    case VMT_Float: o->e = E_F; o->d = double(LoadAs<float>(sp)); return sp + 4;
    case VMT_Int: o->e = E_I; o->i = LoadAs<int32_t>(sp); return sp + 4;
    case VMT_Long: o->e = E_L; o->i = LoadAs<int64_t>(sp); return sp + 8;
    case VMT_Bool: o->e = E_B; o->i = LoadAs<int32_t>(sp); return sp + 4;
    case VMT_String: str = LoadAs<RefString*>(sp); next = sp + 8; break;
    case VMT_Variable: {
      RValue* c = CellAt(sp);
      o->cell = true;
      next = sp + 16;
      switch (RValue_GetKind(c)) {
        case VALUE_REAL: case VALUE_BOOL: o->e = E_D; o->d = c->val; return next;
        case VALUE_INT32: o->e = E_I; o->i = c->v32; return next;
        case VALUE_INT64: o->e = E_L; o->i = c->v64; return next;
        case VALUE_STRING: str = c->str; break;
        case VALUE_ARRAY: DropCell(c); OperandError(ctx, H, which, "illegal array use"); return next;
        case VALUE_PTR: DropCell(c); OperandError(ctx, H, which, "illegal pointer use"); return next;
        case VALUE_UNDEFINED: OperandError(ctx, H, which, "undefined value"); return next;
        default: DropCell(c); OperandError(ctx, H, which, "Malformed variable"); return next;
      }
      break;
    }
    default:
      o->e = E_Bad;
      return sp + StackSize(t);
  }
  if (kKeepStrings) {
    o->e = E_S;
    o->s = str;
    return next;
  }
  // The stack's reference goes before anything is raised (a raise may not come back), and the
  // slot forgets it so that nothing frees it twice.
  if (o->cell) RValue_SetUndefined(CellAt(sp));
  else StoreAs<RefString*>(sp, nullptr);
  double d;
  if (!ParseReleasing(str, &d)) {
    const bool cellRight = which == 1 && o->cell && (H == VMH_Div || H == VMH_Rem);
    VMError(ctx, "%s %s Execution Engine - Cannot operate on string type", kArithName[H], cellRight ? ":1:" : "::");
  }
  o->e = E_D;
  o->d = d;
  return next;
}

void ExecutionError(VMExecContext* ctx, uint32_t h, Result* r) {
  if (h == VMH_Sub) VMError(ctx, "DoSub:: Execution Error");
  else VMError(ctx, "%s :: Execution Error", kArithName[h]);
  r->ok = false;
}


// A new record (count 1) owning an uninitialised text of `length` bytes and its terminator.
RefString* NewRecord(uint64_t length) {
  RefString* s = RefString_NewStatic(nullptr);
  s->text = static_cast<char*>(MemoryManager::AllocChecked(length + 1));
  s->text[length] = 0;
  s->length = int32_t(length);
  return s;
}

// The local cell that the instruction after this one stores the result into (pop.v.v of a whole
// local), or null.
RValue* StoreTarget(const VMExecContext* ctx) {
  if (!ctx || !ctx->codeBytes || !ctx->locals || ctx->pc < 0 || int64_t(ctx->pc) + 8 > ctx->codeLength) return nullptr;
  const uint32_t w = LoadWord(ctx->codeBytes + ctx->pc);
  if (Instr_Opcode(w) != OP_pop || Instr_Type1(w) != VMT_Variable || Instr_Type2(w) != VMT_Variable ||
      Instr_Imm16(w) != VMI_Local)
    return nullptr;
  const uint32_t ref = LoadWord(ctx->codeBytes + ctx->pc + 4);
  if (!(ref & kVarRefNoIndex) || !(ref & kVarRefInstInWord) || (ref & (kVarRefMakeRef | kVarRefInstRelative)))
    return nullptr;
  const uint32_t idx = Local_CellAt(ctx, ctx->pc);
  return idx < uint32_t(ctx->locals->count) ? &ctx->locals->cells[idx] : nullptr;
}

// "s = s + t" on a local: the left record is held by that local and by this operand only, and the
// next instruction stores the result back into the local, so nobody can see the record change.
// Its text then grows in place when its block has room, and otherwise moves to a block with
// room to spare, so that appending in a loop costs the appended bytes, not the whole text.
RefString* AppendToLocal(const Opnd& L, const Opnd& R, uint64_t total, const VMExecContext* ctx) {
  RefString* s = L.s;
  if (total > 0x3FFFFFFFu || !s || !s->text || (uint32_t(s->length) & kRefStringNotOwned) || s == R.s) return nullptr;
  if (std::atomic_ref<uint32_t>(s->count).load(std::memory_order_acquire) != 2) return nullptr;
  const RValue* dst = StoreTarget(ctx);
  if (!dst || RValue_GetKind(dst) != VALUE_STRING || dst->str != s) return nullptr;
  const uint32_t ll = RefString_Length(s), rl = RefString_Length(R.s);
  if (MemoryManager::UsableSize(s->text) >= total + 1) {
    if (rl) std::memcpy(s->text + ll, R.s->text, rl);
    s->text[total] = 0;
    s->length = int32_t(total);
    RefString_AddRef(s);  // the result's reference; the operand's goes as usual
    return s;
  }
  RefString* grown = RefString_NewStatic(nullptr);
  grown->text = static_cast<char*>(MemoryManager::AllocChecked(2 * total + 64));
  if (ll) std::memcpy(grown->text, s->text, ll);
  if (rl) std::memcpy(grown->text + ll, R.s->text, rl);
  grown->text[total] = 0;
  grown->length = int32_t(total);
  return grown;
}

// add (s, s), (d, s), (i, s), (l, s).
void AddStrings(const Opnd& L, const Opnd& R, Result* r, std::string* report, const VMExecContext* ctx) {
  if (L.e == E_S && R.e == E_S) {
    const uint32_t ll = RefString_Length(L.s), rl = RefString_Length(R.s);
    const uint64_t total = uint64_t(ll) + rl;
    if (total > 0x7FFFFFFFu) {
      *report = "Memory allocation failed: Attempting to allocate " + std::to_string(total + 1) + " bytes\n";
      r->ok = false;
      return;
    }
    if (RefString* appended = AppendToLocal(L, R, total, ctx)) {
      r->kind = VALUE_STRING;
      r->s = appended;
      return;
    }
    RefString* s = NewRecord(total);
    if (ll) std::memcpy(s->text, L.s->text, ll);
    if (rl) std::memcpy(s->text + ll, R.s->text, rl);
    r->kind = VALUE_STRING;
    r->s = s;
    return;
  }
  if (L.e == E_S) {
    r->fatal = "DoAdd :: Execution Error";
    r->ok = false;
    return;
  }
  if (L.e == E_D) {
    double v;
    if (!String_ToReal(TextOf(R.s), &v)) *report = std::string("unable to convert string \"") + TextOf(R.s) + "\" to float";
    r->Real(L.d + double(TruncToInt32(v)));
  } else if (L.e == E_I || L.e == E_L) {
    int64_t v;
    if (!String_ToInt64(TextOf(R.s), &v)) *report = std::string("unable to convert string \"") + TextOf(R.s) + "\" to int64";
    if (L.e == E_I) r->Int(int32_t(uint32_t(L.i) + uint32_t(uint64_t(v))));
    else r->Long(int64_t(uint64_t(L.i) + uint64_t(v)));
  } else {
    r->fatal = "DoAdd :: Execution Error";
    r->ok = false;
  }
}

// mul (d, s), (i, s): the right text repeated.
void RepeatString(const Opnd& L, const Opnd& R, Result* r, std::string* report) {
  if (R.e != E_S || (L.e != E_D && L.e != E_I)) {
    r->fatal = "DoMul :: Execution Error";
    r->ok = false;
    return;
  }
  const int32_t count = L.e == E_D ? TruncToInt32(L.d) : int32_t(L.i);
  const uint32_t len = RefString_Length(R.s);
  const uint64_t total = count > 0 ? uint64_t(count) * len : 0;
  if (total > 0x7FFFFFFFu) {
    *report = "Memory allocation failed: Attempting to allocate " + std::to_string(total + 1) + " bytes\n";
    r->ok = false;
    return;
  }
  RefString* s = NewRecord(total);
  for (int32_t k = 0; total && k < count; ++k) std::memcpy(s->text + size_t(k) * len, R.s->text, len);
  r->kind = VALUE_STRING;
  r->s = s;
}

// Writes the result into the slot the declared pair calls for, ending where the left operand ended.
uint8_t* WriteResult(uint8_t* end, int slot, Result* r) {
  if (!r->ok) {
    if (r->s) RefString_Release(r->s);
    *r = Result{};
  }
  uint8_t* sp = end;
  switch (slot) {
    case VMT_Variable: {
      RValue v;
      v.v64 = 0;
      if (r->kind == VALUE_REAL || r->kind == VALUE_BOOL) v.val = r->kind == VALUE_REAL ? r->d : double(r->i);
      else if (r->kind == VALUE_STRING) v.str = r->s;
      else v.v64 = r->i;
      v.flags = 0;
      v.kind = r->kind;
      sp -= 16;
      *CellAt(sp) = v;
      return sp;
    }
    case VMT_Int:
    case VMT_Bool:
      sp -= 4;
      StoreAs<int32_t>(sp, r->kind == VALUE_REAL ? TruncToInt32(r->d) : int32_t(r->i));
      break;
    case VMT_Double:
      sp -= 8;
      StoreAs<double>(sp, r->kind == VALUE_REAL ? r->d : double(r->i));
      break;
    case VMT_Long:
      sp -= 8;
      StoreAs<int64_t>(sp, r->kind == VALUE_REAL ? TruncToInt64(r->d) : r->i);
      break;
    case VMT_String:
      sp -= 8;
      StoreAs<RefString*>(sp, r->s);
      return sp;
    default:
      break;
  }
  if (r->s) RefString_Release(r->s);
  return sp;
}

void ForgetString(uint32_t declared, uint8_t* slot) {
  if (declared == VMT_Variable) RValue_SetUndefined(CellAt(slot));
  else StoreAs<RefString*>(slot, nullptr);
}

template <uint32_t H>
uint8_t* Binary(uint32_t w, uint8_t* sp, VMExecContext* ctx) {
  const uint32_t t1 = Instr_Type1(w), t2 = Instr_Type2(w);
  Opnd R, L;
  // Two number cells: straight to the arithmetic, the result into the left cell.
  if (t1 == VMT_Variable && t2 == VMT_Variable && NumberCell(CellAt(sp), &R) && NumberCell(CellAt(sp + 16), &L)) {
    Result r;
    Numbers<H>(w, L, R, ctx, &r);
    if (r.ok) {
      uint64_t payload;
      if (r.kind == VALUE_REAL) std::memcpy(&payload, &r.d, 8);
      else payload = uint64_t(r.i);
      StoreCell(CellAt(sp + 16), payload, r.kind);
      return sp + 16;
    }
    return WriteResult(sp + 32, VMT_Variable, &r);
  }
  uint8_t* p = ReadOpnd<H>(t1, sp, &R, ctx, 1);
  uint8_t* end = ReadOpnd<H>(t2, p, &L, ctx, 2);
  const int slot = Arith_SlotOf(H, t2, t1);
  Result r;
  if (L.e == E_S || R.e == E_S) {
    // Errors of the string paths are raised once the operands are released.
    std::string report;
    if (H == VMH_Add) AddStrings(L, R, &r, &report, ctx);
    else RepeatString(L, R, &r, &report);
    if (L.e == E_S) RefString_Release(L.s);
    if (R.e == E_S) RefString_Release(R.s);
    // The slots forget the records before anything is raised.
    if (L.e == E_S) ForgetString(t2, p);
    if (R.e == E_S) ForgetString(t1, sp);
    if (!report.empty()) RuntimeError("%s", report.c_str());
    if (r.fatal) VMError(ctx, "%s", r.fatal);
  } else if (L.e == E_B && R.e == E_B && (H == VMH_And || H == VMH_Or || H == VMH_Xor)) {
    const bool l = L.i != 0, rr = R.i != 0;
    r.kind = VALUE_BOOL;
    r.i = H == VMH_And ? (l && rr) : H == VMH_Or ? (l || rr) : (l != rr);
  } else if ((H == VMH_And || H == VMH_Or) && ((L.e == E_B && R.e == E_D) || (L.e == E_D && R.e == E_B))) {
    // A typed boolean with a real, as a real.
    const Opnd& B = L.e == E_B ? L : R;
    const int64_t n = TruncToInt64(L.e == E_D ? L.d : R.d);
    if (H == VMH_And) r.Real(double(n & int64_t(int32_t(B.i))));
    else r.Real(double(n | (B.i == 1 ? 1 : 0)));
  } else if (IsNum(L.e) && IsNum(R.e)) {
    Numbers<H>(w, L, R, ctx, &r);
  } else {
    ExecutionError(ctx, H, &r);
  }
  return WriteResult(end, slot, &r);
}

}  // namespace

int Arith_ResultSlot(uint32_t h, uint32_t left, uint32_t right) { return Arith_SlotOf(h, left, right); }

namespace {

// How a loop in registers stopped.
enum LoopRunEnd {
  LoopRun_NotRun,  // a kind the register form does not take: nothing changed
  LoopRun_Left,    // the compare left the loop (its result in *res)
  LoopRun_Step,    // the accumulation ran; the counter step next on its own (its count falls due
                   // or its compare is no quick one)
};

// A count that the counter step's two branches would bring to a pump (COUNT_BRANCH's test).
inline bool PumpFallsDue(uint64_t n) { return ((n + 2) & (kPumpMask & ~uint64_t(1))) == 0; }

// The loop's compare decoded once: bit b of `stay` for the results that go round again when the
// difference falls in band b (below, within, above the epsilon band; CompareDecide's bands), bit 3
// for a NaN difference (false); `bands` the compare kind's own.
struct LoopExit {
  uint32_t stay, bands;
  LoopExit(const FuseInfo& f, const FuseInfo& g) : bands(kCompareBands[g.kind & 15]) {
    const bool onTrue = (g.branchIfTrue ? g.targetIndex : g.nextIndex) == f.chainIndex;
    const bool onFalse = (g.branchIfTrue ? g.nextIndex : g.targetIndex) == f.chainIndex;
    stay = onFalse ? 8 : 0;
    for (uint32_t b = 0; b < 3; ++b) stay |= uint32_t(((bands >> b) & 1) ? onTrue : onFalse) << b;
  }
  bool Result(uint32_t band) const { return band < 3 && ((bands >> band) & 1); }
};

// Real cells: the sum, its addend (the counter, a constant or a local the loop does not write) and
// the compare's limit all reals, as AccumStep and the counter step take them.
template <bool kModK, bool kSub, bool kAddCounter>
LoopRunEnd RunRealLoop(const FuseInfo& f, const FuseInfo& g, const FuseInfo& a, RValue* cells, uint64_t* count,
                       bool* res) {
  RValue* const sum = cells + a.ia;
  RValue* const ctr = cells + f.ia;
  if (RValue_GetKind(sum) != VALUE_REAL) return LoopRun_NotRun;
  double fixed = double(a.b);
  if (!a.constB && !kAddCounter) {
    if (RValue_GetKind(cells + a.ib) != VALUE_REAL) return LoopRun_NotRun;
    fixed = cells[a.ib].val;
  }
  const bool constLimit = g.constB;
  double limit = double(g.b);
  if (!constLimit) {
    if (RValue_GetKind(cells + g.ib) != VALUE_REAL) return LoopRun_NotRun;
    limit = cells[g.ib].val;
  }
  const int32_t k = a.c;
  const uint64_t magic = a.modMagic;
  const uint32_t absK = uint32_t(a.modAbsK);
  auto addend = [&](double b) { return kModK ? RealModByMagic(b, k, magic, absK) : b; };
  const double fixedX = kAddCounter ? 0 : addend(fixed);  // the same every round
  const double step = f.loopAddend, eps = CompareEpsilon;
  const LoopExit exit(f, g);
  double s = sum->val, i = ctr->val;
  uint64_t n = *count;
  LoopRunEnd end;
  for (;;) {
    const double x = kAddCounter ? addend(i) : fixedX;
    s = kSub ? s - x : s + x;
    if (PumpFallsDue(n)) {
      end = LoopRun_Step;
      break;
    }
    const double v = i + step;
    const double D = v - limit;
    uint32_t band = 3;
    if (__builtin_expect(D == D, 1)) {
      band = uint32_t(D > eps) + uint32_t(D >= -eps);
    } else if (!constLimit) {  // two reals with a NaN difference: the general rules
      end = LoopRun_Step;
      break;
    }
    i = v;
    n += 2;
    if (!((exit.stay >> band) & 1)) {
      *res = exit.Result(band);
      end = LoopRun_Left;
      break;
    }
  }
  StoreRealCell(sum, s);
  StoreRealCell(ctr, i);
  *count = n;
  return end;
}

// An integer operand the loop does not write: its value and whether it is an int64.
inline bool FixedInt(const RValue* c, int64_t* v, bool* isLong) {
  const uint32_t k = RValue_GetKind(c);
  if (k != VALUE_INT32 && k != VALUE_INT64) return false;
  *isLong = k == VALUE_INT64;
  *v = *isLong ? c->v64 : c->v32;
  return true;
}

// Integer cells, wrapped as LocalsIntOp wraps them: the sum becomes an int64 when its addend is one
// (and stays one), the counter keeps the kind its step just stored. kRealSum: the sum is a real,
// the integer addend added as a real (QNum_Arith's mixed form).
template <bool kModK, bool kSub, bool kAddCounter, bool kRealSum>
LoopRunEnd RunIntLoop(const FuseInfo& f, const FuseInfo& g, const FuseInfo& a, RValue* cells, uint64_t* count,
                      bool* res) {
  RValue* const sum = cells + a.ia;
  RValue* const ctr = cells + f.ia;
  int64_t s = 0, i, fixed = a.b, limit = g.b;
  double sd = 0;
  bool sLong = false, ctrLong, addLong = a.longB, limitLong;
  if (kRealSum) {
    if (RValue_GetKind(sum) != VALUE_REAL) return LoopRun_NotRun;
    sd = sum->val;
  } else if (!FixedInt(sum, &s, &sLong)) {
    return LoopRun_NotRun;
  }
  if (!FixedInt(ctr, &i, &ctrLong)) return LoopRun_NotRun;
  ctrLong |= bool(f.longB);  // (its step has just stored it so)
  if (kAddCounter) addLong = ctrLong;
  else if (!a.constB && !FixedInt(cells + a.ib, &fixed, &addLong)) return LoopRun_NotRun;
  if (!g.constB && !FixedInt(cells + g.ib, &limit, &limitLong)) return LoopRun_NotRun;
  if (kModK) addLong |= bool(a.longC);
  sLong |= addLong;
  const int32_t k = a.c;
  const uint64_t magic = a.modMagic;
  const uint32_t absK = uint32_t(a.modAbsK);
  auto addend = [&](int64_t b) -> int64_t {
    if (!kModK) return b;
    if (addLong) return b % k;  // |k| >= 2
    // An int32 remainder by the multiplying form, with the sign of b.
    const int32_t b32 = int32_t(b);
    const int64_t m = int64_t(ModByMagic(b32 < 0 ? 0u - uint32_t(b32) : uint32_t(b32), magic, absK));
    return b32 < 0 ? -m : m;
  };
  const int64_t fixedX = kAddCounter ? 0 : addend(fixed);
  const uint64_t step = uint64_t(f.loopIntAddend);
  const LoopExit exit(f, g);
  uint64_t n = *count;
  LoopRunEnd end;
  for (;;) {
    const int64_t x = kAddCounter ? addend(i) : fixedX;
    if (kRealSum) {
      sd = kSub ? sd - double(x) : sd + double(x);
    } else {
      const uint64_t sv = kSub ? uint64_t(s) - uint64_t(x) : uint64_t(s) + uint64_t(x);
      s = sLong ? int64_t(sv) : int64_t(int32_t(sv));
    }
    if (PumpFallsDue(n)) {
      end = LoopRun_Step;
      break;
    }
    const uint64_t iv = uint64_t(i) + step;
    i = ctrLong ? int64_t(iv) : int64_t(int32_t(iv));
    n += 2;
    const uint32_t band = uint32_t(i > limit) + uint32_t(i >= limit);
    if (!((exit.stay >> band) & 1)) {
      *res = exit.Result(band);
      end = LoopRun_Left;
      break;
    }
  }
  if (kRealSum) StoreRealCell(sum, sd);
  else StoreCell(sum, uint64_t(s), sLong ? VALUE_INT64 : VALUE_INT32);
  StoreCell(ctr, uint64_t(i), ctrLong ? VALUE_INT64 : VALUE_INT32);
  *count = n;
  return end;
}

// The kinds of the loop's cells: both reals, both integers, an integer counter and a real sum.
enum LoopKinds { kRealLoop, kIntLoop, kIntCounterRealSum };

template <LoopKinds kKinds, bool kModK>
LoopRunEnd RunLoop(const FuseInfo& f, const FuseInfo& g, const FuseInfo& a, RValue* cells, uint64_t* count,
                   bool* res) {
  const bool addCounter = !a.constB && a.ib == f.ia;
#define RUN_LOOP(sub, add)                                                                   \
  (kKinds == kRealLoop ? RunRealLoop<kModK, sub, add>(f, g, a, cells, count, res)            \
                       : RunIntLoop<kModK, sub, add, kKinds == kIntCounterRealSum>(f, g, a, cells, count, res))
  if (a.accumSub) return addCounter ? RUN_LOOP(true, true) : RUN_LOOP(true, false);
  return addCounter ? RUN_LOOP(false, true) : RUN_LOOP(false, false);
#undef RUN_LOOP
}

}  // namespace

void Fuse_RunLoop(const FuseInfo& f, RValue* cells, uint64_t* branchCount, FuseResume* next) {
  const FuseInfo& g = *Fuse_Near(&f, f.loopCmpRel);
  const FuseInfo& a = *Fuse_Near(&f, f.chainRel);
  const uint32_t kind = RValue_GetKind(cells + f.ia);
  const bool modK = f.chainOp == OPX_Accum2StoreModK;
  bool res = false;
  LoopRunEnd end = LoopRun_NotRun;
  if (kind == VALUE_REAL) {
    end = modK ? RunLoop<kRealLoop, true>(f, g, a, cells, branchCount, &res)
               : RunLoop<kRealLoop, false>(f, g, a, cells, branchCount, &res);
  } else if ((kind == VALUE_INT32 || kind == VALUE_INT64) && RValue_GetKind(cells + a.ia) == VALUE_REAL) {
    end = modK ? RunLoop<kIntCounterRealSum, true>(f, g, a, cells, branchCount, &res)
               : RunLoop<kIntCounterRealSum, false>(f, g, a, cells, branchCount, &res);
  } else if (kind == VALUE_INT32 || kind == VALUE_INT64) {
    end = modK ? RunLoop<kIntLoop, true>(f, g, a, cells, branchCount, &res)
               : RunLoop<kIntLoop, false>(f, g, a, cells, branchCount, &res);
  }
  if (end == LoopRun_Step) {
    next->lastOffset = a.storeOffset;
    next->pc = a.storeNextPc;
    next->index = a.storeNextIndex;
    return;
  }
  // Out of the loop, or into its body (the side of the compare that stays).
  const bool taken = end == LoopRun_Left ? res == bool(g.branchIfTrue) : g.targetIndex == f.chainIndex;
  next->lastOffset = g.lastOffset;
  next->pc = taken ? g.targetPc : g.nextPc;
  next->index = taken ? g.targetIndex : g.nextIndex;
}

bool Fuse_General(const FuseInfo& f, const VMExecContext* ctx, bool two, QNum* out) {
  Opnd A, B;
  Result r;
  if (!Fuse_Number(f.srcA, f.a, ctx, &A) || !Fuse_Number(f.srcB, f.b, ctx, &B)) return false;
  if (two) {
    Opnd C;
    Result in;
    if (!Fuse_Number(f.srcC, f.c, ctx, &C) || !NumbersAny(f.kind, f.opWord, B, C, &in) ||
        !Fuse_ResultOperand(in, &B) || !NumbersAny(f.kind2, f.opWord2, A, B, &r))
      return false;
  } else if (!NumbersAny(f.kind, f.opWord, A, B, &r)) {
    return false;
  }
  switch (r.kind) {
    case VALUE_REAL: out->e = E_D; out->d = r.d; return true;
    case VALUE_INT32: out->e = E_I; out->i = int32_t(r.i); return true;
    case VALUE_INT64: out->e = E_L; out->i = r.i; return true;
    default: return false;
  }
}

#define RUNNER_BINARY_HANDLER(Name, H)                                                   \
  uint8_t* Name(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) { \
    (void)operand;                                                                       \
    return Binary<H>(w, sp, ctx);                                                        \
  }
RUNNER_BINARY_HANDLER(DoMul, VMH_Mul)
RUNNER_BINARY_HANDLER(DoDiv, VMH_Div)
RUNNER_BINARY_HANDLER(DoRem, VMH_Rem)
RUNNER_BINARY_HANDLER(DoMod, VMH_Mod)
RUNNER_BINARY_HANDLER(DoAdd, VMH_Add)
RUNNER_BINARY_HANDLER(DoSub, VMH_Sub)
RUNNER_BINARY_HANDLER(DoAnd, VMH_And)
RUNNER_BINARY_HANDLER(DoOr, VMH_Or)
RUNNER_BINARY_HANDLER(DoXor, VMH_Xor)
RUNNER_BINARY_HANDLER(DoShl, VMH_Shl)
RUNNER_BINARY_HANDLER(DoShr, VMH_Shr)
#undef RUNNER_BINARY_HANDLER

namespace {
const Handler kBinaryHandlers[32] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    &DoMul,  &DoDiv,  &DoRem,  &DoMod,  &DoAdd,  &DoSub,  &DoAnd,  &DoOr,
    &DoXor,  nullptr, nullptr, &DoShl,  &DoShr,  nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
}  // namespace

uint8_t* DoArith(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const Handler h = kBinaryHandlers[Instr_Handler(w)];
  return h ? h(w, sp, operand, ctx) : sp;
}

namespace {
// The string operand of neg and not: parsed and released (its slot already forgot it).
double ParseOperand(RefString* s, VMExecContext* ctx, const char* engineError) {
  double d;
  if (!ParseReleasing(s, &d)) VMError(ctx, "%s", engineError);
  return d;
}
}  // namespace

uint8_t* DoNeg(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  (void)operand;
  static const char kStr[] = "DoNeg :: Execution Engine - Cannot operate on string type";
  switch (Instr_Type1(w)) {
    case VMT_Double: StoreAs<double>(sp, -LoadAs<double>(sp)); return sp;
    case VMT_Float: StoreAs<float>(sp, -LoadAs<float>(sp)); return sp;
    case VMT_Int: case VMT_Bool: StoreAs<int32_t>(sp, int32_t(0u - LoadAs<uint32_t>(sp))); return sp;
    case VMT_Long: StoreAs<int64_t>(sp, int64_t(0ull - LoadAs<uint64_t>(sp))); return sp;
    case VMT_Variable: {
      RValue* c = CellAt(sp);
      switch (RValue_GetKind(c)) {
        case VALUE_REAL: case VALUE_BOOL: c->val = -c->val; break;
        case VALUE_INT32: c->v32 = int32_t(0u - uint32_t(c->v32)); break;
        case VALUE_INT64: c->v64 = int64_t(0ull - uint64_t(c->v64)); break;
        case VALUE_STRING: {
          RefString* s = c->str;
          RValue_SetUndefined(c);
          const double d = ParseOperand(s, ctx, kStr);
          RValue_SetReal(c, -d);
          break;
        }
        case VALUE_ARRAY: DropCell(c); VMError(ctx, "DoNeg :1: illegal array use"); break;
        case VALUE_PTR: DropCell(c); VMError(ctx, "DoNeg :1: illegal pointer use"); break;
        case VALUE_UNDEFINED: VMError(ctx, "DoNeg :1: undefined value"); break;
        case VALUE_REF: VMError(ctx, "DoNeg :1: illegal reference use"); break;
        default: DropCell(c); VMError(ctx, "DoNeg :1: Malformed variable"); break;
      }
      return sp;
    }
    case VMT_String: {
      RefString* s = LoadAs<RefString*>(sp);
      StoreAs<RefString*>(sp, nullptr);
      const double d = ParseOperand(s, ctx, kStr);
      sp -= 8;
      RValue_SetReal(CellAt(sp), -d);
      return sp;
    }
    default:
      return sp;
  }
}

uint8_t* DoNot(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  (void)operand;
  static const char kStr[] = "DoNot :: Execution Engine - Cannot operate on string type";
  switch (Instr_Type1(w)) {
    case VMT_Bool: StoreAs<int32_t>(sp, LoadAs<int32_t>(sp) == 0 ? 1 : 0); return sp;
    case VMT_Int: StoreAs<int32_t>(sp, ~LoadAs<int32_t>(sp)); return sp;
    case VMT_Long: StoreAs<int64_t>(sp, ~LoadAs<int64_t>(sp)); return sp;
    case VMT_Double: StoreAs<double>(sp, double(~TruncToInt64(LoadAs<double>(sp)))); return sp;
    case VMT_Float: StoreAs<float>(sp, float(~TruncToInt32(LoadAs<float>(sp)))); return sp;
    case VMT_Variable: {
      RValue* c = CellAt(sp);
      switch (RValue_GetKind(c)) {
        case VALUE_REAL: case VALUE_BOOL: c->val = double(~TruncToInt64(c->val)); break;
        case VALUE_INT32: c->v32 = ~c->v32; break;
        case VALUE_INT64: c->v64 = ~c->v64; break;
        case VALUE_STRING: {
          RefString* s = c->str;
          RValue_SetUndefined(c);
          const double d = ParseOperand(s, ctx, kStr);
          RValue_SetReal(c, double(~TruncToInt64(d)));
          break;
        }
        case VALUE_ARRAY: DropCell(c); VMError(ctx, "DoNot :: illegal array use"); break;
        default: DropCell(c); VMError(ctx, "DoNot :: Malformed variable"); break;
      }
      return sp;
    }
    case VMT_String: {
      RefString* s = LoadAs<RefString*>(sp);
      StoreAs<RefString*>(sp, nullptr);
      const double d = ParseOperand(s, ctx, kStr);
      sp -= 8;
      RValue_SetReal(CellAt(sp), double(~TruncToInt64(d)));
      return sp;
    }
    default:
      return sp;
  }
}

}  // namespace vm
