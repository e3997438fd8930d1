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
      StoreNumberCell(CellAt(sp + 16), r);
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
    r.i = Bool_Logic<H>(l, rr);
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

bool Reg_General(const RegStep& f, const RValue* lcells, uint32_t lcount, const uint8_t* sp,
                 const VMExecContext* ctx, QNum* out) {
  Opnd A, B;
  Result r;
  if (!Reg_Number(f.baseA, f.a, f.ka, lcells, lcount, sp, ctx, &A) ||
      !Reg_Number(f.baseB, f.b, f.kb, lcells, lcount, sp, ctx, &B) || !NumbersAny(f.kind, f.opWord, A, B, &r))
    return false;
  switch (r.kind) {
    case VALUE_REAL: out->e = E_D; out->d = r.d; out->i = 0; return true;
    case VALUE_INT32: out->e = E_I; out->i = int32_t(r.i); out->d = 0; return true;
    case VALUE_INT64: out->e = E_L; out->i = r.i; out->d = 0; return true;
    default: return false;
  }
}

bool Reg_GeneralCompare(const RegStep& f, const RValue* lcells, uint32_t lcount, const uint8_t* sp,
                        const VMExecContext* ctx, bool* res) {
  Opnd A, B;
  return Reg_Number(f.baseA, f.a, f.ka, lcells, lcount, sp, ctx, &A) &&
         Reg_Number(f.baseB, f.b, f.kb, lcells, lcount, sp, ctx, &B) && CompareNumbers(f.kind, A, B, res);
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

RValue* VM_CallResultLocal(const RValue* args, int32_t argc) {
  if (!g_VM.callSiteCtx || !g_VM.callSiteEnd || argc < 0) return nullptr;
  // The cells must be the call's own stack cells (moved 4 bytes down when unaligned), not those
  // of a call made some other way while a script's call is in progress.
  const uint8_t* first = reinterpret_cast<const uint8_t*>(args);
  const uint8_t* at = g_VM.callSiteEnd - 16 * size_t(argc);
  if (first != at && first != at - 4) return nullptr;
  return StoreTarget(g_VM.callSiteCtx);
}

}  // namespace vm
