// The comparison and conversion handlers: set (push a boolean from two values) and conv (turn the
// top value from one type code into another), and the comparison epsilon.
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "vm/args.h"
#include "vm/arith_kernels_internal.h"
#include "vm/bytecode.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace vm {

constexpr double kStartEpsilon = 0.00001;
double CompareEpsilon = kStartEpsilon;
double Compare_Epsilon() { return CompareEpsilon; }
void Math_ResetEpsilon() { CompareEpsilon = kStartEpsilon; }

void Math_SetEpsilon(double v) {
  // The negated range test also refuses NaN, for which both comparisons are false, and the old
  // epsilon then stays. Zero is accepted but stored as 1e-11, so the epsilon is always above zero.
  if (!(v >= 0 && v < 1)) return;
  CompareEpsilon = v == 0 ? 1e-11 : v;
}

namespace {

inline uint32_t StackSize(uint32_t t) { return g_VMStackSize[t & 15]; }
const char* TextOf(RefString* s) { return s && s->text ? s->text : ""; }

// ------------------------------------------------------------------------------------------------
// set

enum Cls { C_D, C_I, C_L, C_B, C_F, C_S, C_P, C_U, C_Bad };
// One decoded operand: c says which of d, i, f, s and p holds the value, whether it came straight
// off the stack or out of a variable's cell. For undefined, i carries the cell's 32-bit payload.
struct Cmp {
  Cls c = C_Bad;
  double d = 0;
  int64_t i = 0;  // int32 and boolean operands sign-extended
  float f = 0;
  RefString* s = nullptr;
  int64_t p = 0;
  bool array = false;
  RValue cell{};  // the stack's reference, released at the end
  bool hasCell = false;
};

// Decodes the operand at sp and returns the address just past it, so two calls in a row walk from
// the top operand to the one below. A string or cell is copied without adding a reference: the
// copy takes over the one the stack held, and DoSet has to free it exactly once.
uint8_t* ReadCmp(uint32_t t, uint8_t* sp, Cmp* o, VMExecContext* ctx, int which) {
  switch (t) {
    case VMT_Double: o->c = C_D; o->d = LoadAs<double>(sp); return sp + 8;
    case VMT_Float: o->c = C_F; o->f = LoadAs<float>(sp); return sp + 4;
    case VMT_Int: o->c = C_I; o->i = LoadAs<int32_t>(sp); return sp + 4;
    case VMT_Long: o->c = C_L; o->i = LoadAs<int64_t>(sp); return sp + 8;
    case VMT_Bool: o->c = C_B; o->i = LoadAs<int32_t>(sp); return sp + 4;
    case VMT_String:
      o->c = C_S;
      o->s = LoadAs<RefString*>(sp);
      o->cell.str = o->s;
      o->cell.flags = 0;
      o->cell.kind = VALUE_STRING;
      o->hasCell = true;
      return sp + 8;
    case VMT_Variable: {
      o->cell = *CellAt(sp);
      o->hasCell = true;
      const RValue* c = &o->cell;
      switch (RValue_GetKind(c)) {
        // Boolean cells keep their value as a double in val, so they compare as reals, while a
        // boolean lying directly on the stack is read as an integer above.
        case VALUE_REAL: case VALUE_BOOL: o->c = C_D; o->d = c->val; break;
        case VALUE_INT32: case VALUE_REF: o->c = C_I; o->i = c->v32; break;
        case VALUE_INT64: o->c = C_L; o->i = c->v64; break;
        case VALUE_STRING: o->c = C_S; o->s = c->str; break;
        case VALUE_ARRAY: o->c = C_P; o->p = c->v64; o->array = true; break;
        case VALUE_PTR: case VALUE_OBJECT: o->c = C_P; o->p = c->v64; break;
        case VALUE_UNDEFINED: o->c = C_U; o->i = c->v32; break;
        default:
          VMError(ctx, which == 1 ? "DoSet :1: Malformed variable" : "DoSet :2: Malformed variable");
          o->c = C_Bad;
          break;
      }
      return sp + 16;
    }
    default:
      o->c = C_Bad;  // no stack bytes; incomparable
      return sp;
  }
}

inline bool Decide(uint32_t kind, double D) { return CompareDecide(kind, D); }

inline bool IsIntCls(Cls c) { return c == C_I || c == C_L || c == C_B; }
// Relies on the order of Cls: the five number classes come first and C_F is the last of them, so a
// new class must be placed with this test in mind.
inline bool IsNumCls(Cls c) { return c <= C_F; }
inline double NumOf(const Cmp& o) { return o.c == C_D ? o.d : o.c == C_F ? double(o.f) : double(o.i); }

// A number class against a string, in either order.
bool CompareWithString(uint32_t kind, const Cmp& L, const Cmp& R, std::string* report) {
  // D is left minus right whichever side holds the string. Kinds 3 (equal) and 4 (not equal) treat
  // text that does not parse as a plain mismatch; the other kinds fill the report, which DoSet
  // raises after releasing the operands.
  const bool stringLeft = L.c == C_S;
  const Cmp& S = stringLeft ? L : R;
  const Cmp& N = stringLeft ? R : L;
  const bool ordering = kind != 3 && kind != 4;
  const char* text = TextOf(S.s);
  double D;
  bool ok;
  if (N.c == C_D || N.c == C_F) {
    double v;
    ok = String_ToReal(text, &v);
    if (!ok && ordering) *report = std::string("unable to convert string \"") + text + "\" to float";
    const double n = NumOf(N);
    D = stringLeft ? v - n : n - v;
    // The difference of two infinities is NaN only when their signs agree, so "inf" against a
    // positive infinite real counts as a difference of 0.
    if (D != D && N.c == C_D && std::isinf(v) && std::isinf(n)) D = 0;
  } else if (N.c == C_I || N.c == C_L) {
    int64_t v;
    // The text is parsed as an integer, not as a real: with strict parsing off, "2.5" against the
    // integer 2 stops at the dot, and the difference is taken between 2 and 2.
    ok = String_ToInt64(text, &v);
    if (!ok && ordering) *report = std::string("unable to convert string \"") + text + "\" to int64";
    D = stringLeft ? Int64Difference(v, N.i) : Int64Difference(N.i, v);
  } else {  // boolean
    bool failed = false;
    // The helper is told not to report, because an error raised here might not return and the
    // operands would never be released. Text is reduced to 0 or 1, so "2" gives 1.
    const int32_t v = String_ToBoolOrReport(text, false, &failed) ? 1 : 0;
    ok = !failed;
    if (!ok && ordering) *report = std::string("unable to convert string \"") + text + "\" to bool";
    const int32_t n = int32_t(N.i);
    // n is the raw int32 from the stack, so a signed subtraction could overflow (0 minus
    // INT32_MIN); the unsigned one wraps.
    D = double(stringLeft ? int32_t(uint32_t(v) - uint32_t(n)) : int32_t(uint32_t(n) - uint32_t(v)));
  }
  // For an ordering the value parsed so far is still used, in case the report returns: under
  // strict parsing "12abc" against the real 10 goes on with 12.
  if (!ok && !ordering) return kind == 4;
  return Decide(kind, D);
}

bool CompareStrings(uint32_t kind, RefString* l, RefString* r) {
  if (kind == 3 || kind == 4) {
    bool eq;
    const char* lt = l ? l->text : nullptr;
    const char* rt = r ? r->text : nullptr;
    // One shared text pointer, or two nulls, needs no reading. A null text that passes the length
    // test counts as equal before strcmp, which must not be given null.
    if (lt == rt) eq = true;
    else if (RefString_Length(l) != RefString_Length(r)) eq = false;
    else if (!lt || !rt) eq = true;
    else eq = std::strcmp(lt, rt) == 0;  // unsigned bytes
    return kind == 3 ? eq : !eq;
  }
  // strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 before it is used
  // as a difference. Null texts order like empty ones.
  const int c = std::strcmp(TextOf(l), TextOf(r));
  return Decide(kind, double(c < 0 ? -1 : c > 0 ? 1 : 0));
}

// Clears the string and cell slots of both operands, which end at `end`.
void ForgetOperands(uint32_t w, uint8_t* end) {
  // The first type lies at the lower address because it was on top. With a string as type 1 (8
  // bytes) and a variable as type 2 (16 bytes), the pointer is at end - 24 and the cell at end -
  // 16.
  uint8_t* p = end - StackSize(Instr_Type2(w)) - StackSize(Instr_Type1(w));
  const uint32_t types[2] = {Instr_Type1(w), Instr_Type2(w)};
  for (uint32_t t : types) {
    if (t == VMT_Variable) RValue_SetUndefined(CellAt(p));
    else if (t == VMT_String) StoreAs<RefString*>(p, nullptr);
    p += StackSize(t);
  }
}

}  // namespace

uint8_t* DoSet(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  (void)operand;
  const uint32_t kind = (w >> 8) & 0xF;
  // Two integer cells (int32, int64): exact, no copies to release.
  if (Instr_TypeByte(w) == 0x55) {
    const RValue* r = CellAt(sp);
    // The right operand was pushed last and lies on top, so the left one sits one cell higher in
    // memory.
    const RValue* l = CellAt(sp + 16);
    const uint32_t rk = RValue_GetKind(r), lk = RValue_GetKind(l);
    // Integer cells own no reference, so they can simply be dropped. Other pairs go on to the
    // general path with sp not yet moved.
    if ((rk == VALUE_INT64 || rk == VALUE_INT32) && (lk == VALUE_INT64 || lk == VALUE_INT32)) {
      const int64_t a = lk == VALUE_INT64 ? l->v64 : int64_t(l->v32);
      const int64_t b = rk == VALUE_INT64 ? r->v64 : int64_t(r->v32);
      // Pops two 16-byte cells and leaves room for the 4-byte result: 32 - 4 = 28.
      sp += 28;
      StoreAs<int32_t>(sp, CompareDecideInt(kind, a, b) ? 1 : 0);
      return sp;
    }
  }
  // The right operand is read first because it is on top. R and L now hold the stack's references,
  // so the branches below only set res or note an error and must all reach the two frees.
  Cmp R, L;
  sp = ReadCmp(Instr_Type1(w), sp, &R, ctx, 1);
  sp = ReadCmp(Instr_Type2(w), sp, &L, ctx, 2);
  const bool equality = kind == 3 || kind == 4;
  bool res = false;
  std::string report;  // a failed parse, reported once the stack's references are gone
  bool illegalArray = false;  // the same
  // An array can be ordered only against another array or undefined. Against undefined it matches
  // none of the typed branches and ends as incomparable, which is false for an ordering.
  if (!equality && ((L.array && !(R.array || R.c == C_U)) || (R.array && !(L.array || L.c == C_U)))) {
    illegalArray = true;
  } else if (L.c == C_D && R.c == C_D) {
    double D = L.d - R.d;
    // Two NaNs get a difference of twice the epsilon (0.00002 at the starting value), so that it
    // lies outside the epsilon. With just one NaN operand, D stays NaN.
    if (D != D) {
      if (std::isinf(L.d) && std::isinf(R.d)) D = 0;  // equal infinities
      else if (L.d != L.d && R.d != R.d) D = 2 * CompareEpsilon;
    }
    res = Decide(kind, D);
  } else if ((L.c == C_D && (R.c == C_I || R.c == C_L)) || ((L.c == C_I || L.c == C_L) && R.c == C_D)) {
    // The integer is converted to double, so neighbours beyond 2^53 can merge: int64
    // 9007199254740993 becomes 9007199254740992 and differs by 0 from a real of that value.
    res = Decide(kind, NumOf(L) - NumOf(R));
  } else if ((L.c == C_D && R.c == C_B) || (L.c == C_B && R.c == C_D)) {
    double D = NumOf(L) - NumOf(R);
    if (D != D) D = 2 * CompareEpsilon;
    res = Decide(kind, D);
  } else if (IsIntCls(L.c) && IsIntCls(R.c)) {
    res = Decide(kind, Int64Difference(L.i, R.i));
  } else if ((L.c == C_S && IsNumCls(R.c)) || (R.c == C_S && IsNumCls(L.c))) {
    res = CompareWithString(kind, L, R, &report);
  } else if (L.c == C_S && R.c == C_S) {
    res = CompareStrings(kind, L.s, R.s);
  } else if (L.c == C_P && R.c == C_P) {
    // Arrays, pointers and objects compare by address, not by content; only the order of the
    // addresses is kept, as -1, 0 or 1.
    res = Decide(kind, L.p == R.p ? 0.0 : L.p < R.p ? -1.0 : 1.0);
  } else if (L.c == C_U && R.c == C_U) {
    // Both payloads are widened to 64 bits before subtracting, so the difference of two int32
    // values cannot overflow.
    res = Decide(kind, double(int64_t(int32_t(L.i)) - int64_t(int32_t(R.i))));
  } else {
    res = kind == 4;  // incomparable
  }
  // Must follow the comparison, which reads texts these references may be keeping alive, and
  // precede the errors below, which may not return. The report holds its own copy of the text.
  if (R.hasCell) RValue_Free(&R.cell);
  if (L.hasCell) RValue_Free(&L.cell);
  if (illegalArray || !report.empty()) {
    // The operands' slots lie below the result and may still be read by an unwinder.
    ForgetOperands(w, sp);
    if (illegalArray) VMError(ctx, "illegal array use");
    else RuntimeError("%s", report.c_str());
  }
  // sp is past both operands here, so the result overwrites the upper end of the space they
  // occupied.
  sp -= 4;
  StoreAs<int32_t>(sp, res ? 1 : 0);
  return sp;
}

// ------------------------------------------------------------------------------------------------
// conv

namespace {

RefString* FormatString(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
RefString* FormatString(const char* fmt, ...) {
  char buf[64];
  // The numbers and words formatted here fit well within 64 bytes. "%g" keeps six significant
  // digits, so 1234567.0 becomes "1.23457e+06".
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return RefString_New(buf);
}

// Source after resolution: the type code whose row of the conversion table applies.
struct Source {
  // Starts as the instruction's source type; for a variable ReadSource replaces it with the code
  // that matches the cell's kind, so PushTarget need not know where the value came from. Refused
  // cells keep VMT_Variable and bypass PushTarget.
  uint32_t type = VMT_Double;
  double d = 0;
  float f = 0;
  int64_t i = 0;
  RefString* s = nullptr;
  bool getter = false;  // a refused cell, converted with the target's getter
  RValue cell{};
};

// The string source of a number or boolean target: parsed and released, the failure reported
// after the release (a report may not come back).
double ConsumeReal(RefString* s) {
  double d;
  const bool ok = String_ToReal(TextOf(s), &d);
  // The text is copied while the record is still held, since the release may free it and the
  // message needs it afterwards. On success no copy is made.
  const std::string text = ok ? std::string() : std::string(TextOf(s));
  RefString_Release(s);
  if (!ok) RuntimeError("unable to convert string \"%s\" to float", text.c_str());
  return d;
}
int64_t ConsumeInt64(RefString* s) {
  int64_t v;
  const bool ok = String_ToInt64(TextOf(s), &v);
  const std::string text = ok ? std::string() : std::string(TextOf(s));
  RefString_Release(s);
  if (!ok) RuntimeError("unable to convert string \"%s\" to int64", text.c_str());
  return v;
}
bool ConsumeBool(RefString* s) {
  bool b;
  const bool ok = String_ToBool(TextOf(s), &b);
  const std::string text = ok ? std::string() : std::string(TextOf(s));
  RefString_Release(s);
  if (!ok) RuntimeError("unable to convert string \"%s\" to bool", text.c_str());
  // Failed text gives false if the report returns, while the two number versions hand back
  // whatever prefix was parsed.
  return ok && b;
}

// The source off the stack (a variable's cell read by its kind); false: the run ends here.
bool ReadSource(uint32_t from, uint32_t to, uint8_t* sp, VMExecContext* ctx, Source* n) {
  n->type = from;
  switch (from) {
    case VMT_Double: n->d = LoadAs<double>(sp); break;
    case VMT_Float: n->f = LoadAs<float>(sp); break;
    case VMT_Int: n->i = LoadAs<int32_t>(sp); break;
    case VMT_Long: n->i = LoadAs<int64_t>(sp); break;
    case VMT_Bool: n->i = LoadAs<int32_t>(sp) != 0; break;
    case VMT_String: n->s = LoadAs<RefString*>(sp); break;
    case VMT_Variable: {
      RValue* c = CellAt(sp);
      switch (RValue_GetKind(c)) {
        // A boolean cell continues as a real, so converting it to a string yields "1" or "0",
        // whereas a boolean directly on the stack yields "true" or "false".
        case VALUE_REAL: case VALUE_BOOL: n->type = VMT_Double; n->d = c->val; break;
        case VALUE_STRING: n->type = VMT_String; n->s = c->str; break;
        case VALUE_INT32: case VALUE_REF: n->type = VMT_Int; n->i = c->v32; break;
        case VALUE_INT64: case VALUE_PTR: case VALUE_OBJECT: n->type = VMT_Long; n->i = c->v64; break;
        case VALUE_UNDEFINED: case VALUE_NULL:
          // Undefined and null convert quietly to false; for the other targets they are an error.
          if (to == VMT_Bool) {
            n->type = VMT_Bool;
            n->i = 0;
            break;
          }
          VMError(ctx, "DoConv :1: illegal undefined/null use");
          n->getter = true;
          break;
        case VALUE_ARRAY:
          VMError(ctx, "DoConv :1: illegal array use");
          n->getter = true;
          break;
        case VALUE_UNSET:
          VMError(ctx, "DoConv :1: Could not find variable");
          // DoConv then returns sp unchanged, leaving the cell on the stack.
          return false;
        default:
          VMError(ctx, "DoConv :1: Malformed variable");
          n->getter = true;
          break;
      }
      // The cell is copied before DoConv moves sp, because the converted value will be written
      // over its slot.
      if (n->getter) n->cell = *c;
      break;
    }
  }
  return true;
}

// The converted value pushed at sp (its source already popped).
uint8_t* PushTarget(uint32_t to, const Source& n, uint8_t* sp) {
  switch (to) {
    case VMT_Double: {
      double d;
      switch (n.type) {
        case VMT_Double: d = n.d; break;
        // The fraction is dropped on this route: 2.75f becomes 2.0. The variable target below
        // keeps 2.75.
        case VMT_Float: d = double(TruncToInt32(n.f)); break;
        case VMT_String: d = ConsumeReal(n.s); break;
        case VMT_Bool: d = n.i ? 1.0 : 0.0; break;
        default: d = double(n.i); break;
      }
      sp -= 8;
      StoreAs<double>(sp, d);
      break;
    }
    case VMT_Float: {
      float f;
      switch (n.type) {
        case VMT_Double: f = float(n.d); break;
        case VMT_Float: f = n.f; break;
        case VMT_String: f = float(ConsumeReal(n.s)); break;
        case VMT_Bool: f = n.i ? 1.0f : 0.0f; break;
        default: f = float(n.i); break;
      }
      sp -= 4;
      StoreAs<float>(sp, f);
      break;
    }
    case VMT_Int: {
      int32_t v;
      switch (n.type) {
        case VMT_Double: v = TruncToInt32(n.d); break;
        case VMT_Float: v = TruncToInt32(n.f); break;
        // Parsed as 64 bits and then cut to the low 32, not clamped: "4294967297" gives 1.
        case VMT_String: v = int32_t(uint32_t(uint64_t(ConsumeInt64(n.s)))); break;
        default: v = int32_t(uint32_t(uint64_t(n.i))); break;
      }
      sp -= 4;
      StoreAs<int32_t>(sp, v);
      break;
    }
    case VMT_Long: {
      int64_t v;
      switch (n.type) {
        case VMT_Double: v = TruncToInt64(n.d); break;
        case VMT_Float: v = TruncToInt64(n.f); break;
        case VMT_String: v = ConsumeInt64(n.s); break;
        default: v = n.i; break;
      }
      sp -= 8;
      StoreAs<int64_t>(sp, v);
      break;
    }
    case VMT_Bool: {
      bool b;
      switch (n.type) {
        case VMT_Double: b = n.d > 0.5; break;
        case VMT_Float: b = n.f > 0.5f; break;
        case VMT_String: b = ConsumeBool(n.s); break;
        case VMT_Bool: b = n.i != 0; break;
        // Integers count as true only above zero, so -1 converts to false.
        default: b = n.i > 0; break;
      }
      sp -= 4;
      StoreAs<int32_t>(sp, b ? 1 : 0);
      break;
    }
    case VMT_Variable: {
      RValue v;
      v.v64 = 0;
      v.flags = 0;
      switch (n.type) {
        case VMT_Double: v.val = n.d; v.kind = VALUE_REAL; break;
        case VMT_Float: v.val = double(n.f); v.kind = VALUE_REAL; break;
        // An int32 becomes a real cell, which holds it exactly; an int64 keeps its own kind
        // because a double could not hold all its values.
        case VMT_Int: v.val = double(n.i); v.kind = VALUE_REAL; break;
        case VMT_Long: v.v64 = n.i; v.kind = VALUE_INT64; break;
        case VMT_Bool: v.val = n.i ? 1.0 : 0.0; v.kind = VALUE_BOOL; break;
        default: v.str = n.s; v.kind = VALUE_STRING; break;  // the record moves into the cell
      }
      sp -= 16;
      *CellAt(sp) = v;
      return sp;
    }
    case VMT_String: {
      RefString* s;
      switch (n.type) {
        case VMT_Double: s = FormatString("%g", n.d); break;
        case VMT_Float: s = FormatString("%g", double(n.f)); break;
        case VMT_Int: s = FormatString("%d", int32_t(n.i)); break;
        case VMT_Long: s = FormatString("%lld", (long long)n.i); break;
        case VMT_Bool: s = FormatString("%s", n.i ? "true" : "false"); break;
        // The pointer, and the reference with it, moves from the old slot to the new one, so no
        // count changes.
        default: s = n.s; break;  // stays
      }
      sp -= 8;
      StoreAs<RefString*>(sp, s);
      return sp;
    }
  }
  return sp;
}

}  // namespace

// Replaces the top value in place: the source is read, popped by its own size, and the target
// pushed. Converting a string to int32 moves sp up by 8 and down by 4, a net 4 bytes.
uint8_t* DoConv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  (void)operand;
  const uint32_t from = Instr_Type1(w), to = Instr_Type2(w);
  if (from > VMT_String || to > VMT_String || (from == VMT_Variable && to == VMT_Variable)) {
    VMError(ctx, "DoConv :: Execution Error");
    return sp;
  }
  Source n;
  if (!ReadSource(from, to, sp, ctx, &n)) return sp;
  // A string consumed by a number or boolean target: its slot forgets it first.
  if (n.type == VMT_String && !n.getter && to != VMT_Variable && to != VMT_String) {
    // The Consume functions release the record and may then raise an error that does not return.
    // Clearing the slot first keeps an unwinder from releasing it a second time.
    if (from == VMT_Variable) RValue_SetUndefined(CellAt(sp));
    else StoreAs<RefString*>(sp, nullptr);
  }
  // Pop the source, reserve the target.
  sp += StackSize(from);
  if (n.getter) {
    // Only after a VM error that returned: the run ends at the next instruction.
    switch (to) {
      case VMT_Double: sp -= 8; StoreAs<double>(sp, GetArgReal(&n.cell, 0)); break;
      case VMT_Float: sp -= 4; StoreAs<float>(sp, GetArgFloat(&n.cell, 0)); break;
      case VMT_Int: sp -= 4; StoreAs<int32_t>(sp, GetArgInt32(&n.cell, 0)); break;
      case VMT_Long: sp -= 8; StoreAs<int64_t>(sp, GetArgInt64(&n.cell, 0)); break;
      case VMT_Bool: sp -= 4; StoreAs<int32_t>(sp, GetArgBool(&n.cell, 0) ? 1 : 0); break;
      case VMT_String: sp -= 8; StoreAs<RefString*>(sp, RefString_New(KindName(&n.cell))); break;
      default: break;
    }
    // Comes last because the getters and KindName still read the copied cell, which now holds the
    // reference of the popped slot.
    RValue_Free(&n.cell);
    return sp;
  }
  return PushTarget(to, n, sp);
}

}  // namespace vm
