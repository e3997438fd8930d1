// Operators, comparisons and conversions run through the interpreter (all four loop forms), so the
// loops' inline number paths and the full handlers are held to the same results.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "vm/conversions.h"
#include "vm_test_util.h"

namespace vmtest {
namespace {

// Cells, Compare and the hand-written neg code push these argument slots, so args[0] and args[1]
// in their local arrays have to stay in left, right order.
constexpr int16_t kArg0 = 2;  // argument0's slot with argument_relative at 0
constexpr int16_t kArg1 = 3;

RValue D(double v) {
  RValue r;
  RValue_SetReal(&r, v);
  return r;
}
// The 64-bit payload is cleared before the 32-bit write, so the upper half holds zero instead of
// stack garbage if the cell is looked at as a whole.
RValue I(int32_t v) {
  RValue r;
  r.v64 = 0;
  r.v32 = v;
  r.flags = 0;
  r.kind = VALUE_INT32;
  return r;
}
RValue L(int64_t v) {
  RValue r;
  r.v64 = v;
  r.flags = 0;
  r.kind = VALUE_INT64;
  return r;
}
RValue B(bool v) {
  RValue r;
  r.val = v ? 1.0 : 0.0;
  r.flags = 0;
  r.kind = VALUE_BOOL;
  return r;
}
// The cell holds a counted string, so whoever ends up with it must pass it to RValue_Free; Cells
// and Compare do that for the operands they are given.
RValue S(const char* text) {
  RValue r;
  r.flags = 0;
  InitValueString(&r, text);
  return r;
}
// A cell with the given kind and a zero payload, so pointer-like kinds such as VALUE_ARRAY carry
// null. The error tests use it to reach a kind check without building a real object.
RValue K(uint32_t kind) {
  RValue r;
  r.v64 = 0;
  r.flags = 0;
  r.kind = kind;
  return r;
}

// A typed constant for the typed forms.
struct Typed {
  // Selects which of the fields below counts: d for VMT_Double, str for VMT_String, and i for
  // VMT_Int, VMT_Long and VMT_Bool. The T helpers fill the struct by position, so the field order
  // matters.
  uint32_t type;
  double d = 0;
  int64_t i = 0;
  int32_t str = -1;  // string table index
};
Typed TD(double v) { return {VMT_Double, v}; }
Typed TI(int32_t v) { return {VMT_Int, 0, v}; }
Typed TL(int64_t v) { return {VMT_Long, 0, v}; }
Typed TB(bool v) { return {VMT_Bool, 0, v ? 1 : 0}; }
Typed TS(int32_t index) { return {VMT_String, 0, 0, index}; }

// Emits one push of the constant in its declared type, leaving a typed slot on the stack and not a
// value cell; the caller must add a conv to VMT_Variable before returning it.
void PushTyped(Code& c, const Typed& t) {
  switch (t.type) {
    case VMT_Double: c.PushD(t.d); break;
    case VMT_Int: c.PushInt(int32_t(t.i)); break;
    // A 64-bit constant takes two operand words, low half first. For -5 they are 0xFFFFFFFB and
    // 0xFFFFFFFF; the shift goes through uint64_t so the high word is taken from the plain bits.
    case VMT_Long: c.Op(OP_push, VMT_Long).Word(uint32_t(t.i)).Word(uint32_t(uint64_t(t.i) >> 32)); break;
    case VMT_Bool: c.Op(OP_push, VMT_Bool).Word(uint32_t(t.i)); break;
    case VMT_String: c.PushS(t.str); break;
  }
}

class OpsTest : public VMTest {
 protected:
  // The base fixture goes first because the string table is then put into its hooks. live_ is read
  // last, so strings that setup itself creates are part of the baseline and do not count as leaks.
  void SetUp() override {
    VMTest::SetUp();
    VM_Hooks().strings = kStrings;
    VM_Hooks().stringCount = int32_t(sizeof kStrings / sizeof kStrings[0]);
    live_ = RefString_LiveCount();
  }
  // Epsilon and the strict-number flag are process-wide, so a test that changes them would
  // otherwise alter the results of those run after it.
  void TearDown() override {
    Math_SetEpsilon(0.00001);
    String_NumberStrict() = true;
    VMTest::TearDown();
  }
  // PushS and TS refer to these by index, for example 3 is "7" and 5 is "10". Reordering changes
  // the operands of several tests, and adding an entry changes the "out of range 7" text expected
  // in StringConstantsAsCells.
  static constexpr const char* kStrings[] = {"ab", "2.5", "x", "7", "true", "10", "9"};

  // left OP right on two value-cell arguments; the cells are the caller's and are freed here.
  RValue Cells(uint8_t op, RValue left, RValue right) {
    RValue args[2] = {left, right};
    Code c;
    c.PushVar(VMI_Argument, kArg0).PushVar(VMI_Argument, kArg1).Bin(op, VMT_Variable, VMT_Variable).Ret();
    RValue r;
    // VM errors leave Run as exceptions, so the operands are released on that path too; without it
    // the tests that expect an error would fail their own leak check.
    try {
      r = Run(c.Build(), 2, args);
    } catch (...) {
      RValue_Free(&args[0]);
      RValue_Free(&args[1]);
      throw;
    }
    RValue_Free(&args[0]);
    RValue_Free(&args[1]);
    return r;
  }
  // left OP right on typed constants; the result slot is widened to a cell for the return.
  RValue Typed2(uint8_t op, const Typed& left, const Typed& right, uint32_t slot, uint32_t lowBits = 0) {
    Code c;
    PushTyped(c, left);
    PushTyped(c, right);
    // The right type comes first because it describes the top of the stack; Bin and Set calls in
    // this fixture follow the same order.
    c.Op(op, right.type, left.type, lowBits);
    if (slot != VMT_Variable) c.Conv(slot, VMT_Variable);
    c.Ret();
    return Run(c.Build());
  }
  // set.kind on two cells: the boolean as 0 or 1.
  int Compare(uint32_t kind, RValue left, RValue right) {
    RValue args[2] = {left, right};
    Code c;
    c.PushVar(VMI_Argument, kArg0).PushVar(VMI_Argument, kArg1).Set(kind, VMT_Variable, VMT_Variable);
    c.Conv(VMT_Bool, VMT_Variable).Ret();
    RValue r;
    try {
      r = Run(c.Build(), 2, args);
    } catch (...) {
      RValue_Free(&args[0]);
      RValue_Free(&args[1]);
      throw;
    }
    RValue_Free(&args[0]);
    RValue_Free(&args[1]);
    // The widened result has to be a bool cell, whose payload is the real 0.0 or 1.0 that the cast
    // below turns into an int.
    EXPECT_EQ(RValue_GetKind(&r), VALUE_BOOL);
    return int(r.val);
  }
  // conv from a typed constant to `to`, widened to a cell.
  RValue Conv(const Typed& from, uint32_t to) {
    Code c;
    PushTyped(c, from);
    c.Conv(from.type, to);
    if (to != VMT_Variable) c.Conv(to, VMT_Variable);
    c.Ret();
    return Run(c.Build());
  }
  // Runs f and returns the text of the error it raised. A run that raises nothing yields a marker
  // that matches no expected message, so a missing error fails the comparison; exceptions of other
  // types pass through to the test framework.
  std::string Error(const std::function<void()>& f) {
    try {
      f();
    } catch (const VMTestError& e) {
      return e.what();
    }
    return "<no error>";
  }
  // Compares against the count taken in SetUp, so it has to come after the test has freed its
  // operands and results.
  void ExpectNoStringLeak() { EXPECT_EQ(RefString_LiveCount(), live_); }
  int64_t live_ = 0;
};

// Takes over the cell: the text is copied out before the free, because the pointer from
// RValue_GetStringText refers to the cell's own string.
std::string Text(RValue r) {
  EXPECT_EQ(RValue_GetKind(&r), VALUE_STRING);
  std::string s = RValue_GetStringText(&r);
  RValue_Free(&r);
  return s;
}

// --- arithmetic ------------------------------------------------------------------------------

TEST_P(OpsTest, NumberPairsGiveTheirResultKinds) {
  struct Case {
    const char* what;
    uint8_t op;
    RValue l, r;
    uint32_t kind;
    double real;    // for kind 0
    int64_t whole;  // for kinds 7 and 10
  };
  // Worked rows: rem of -9 by 2.7 cuts the divisor to 2 first, so -9 / 2 gives -4 where the real
  // quotient would give -3. A shift by 33 uses 33 mod 32 = 1. The shr of real -8 by 1 shifts
  // arithmetically to -4 and then reads those bits unsigned, 2^64 - 4 for a real left side and
  // 2^32 - 4 = 4294967292 for an int32 one.
  const Case cases[] = {
      {"int32 add wraps", OP_add, I(INT32_MAX), I(1), VALUE_INT32, 0, INT32_MIN},
      {"int32 + int64 is int64", OP_add, I(2), L(5), VALUE_INT64, 0, 7},
      {"int64 - int32", OP_sub, L(INT64_MIN), I(1), VALUE_INT64, 0, INT64_MAX},
      {"number with int32 is a number", OP_mul, D(1.5), I(4), VALUE_REAL, 6, 0},
      {"ints divide truncating", OP_div, I(7), I(2), VALUE_INT32, 0, 3},
      {"negative ints divide toward zero", OP_div, I(-7), I(2), VALUE_INT32, 0, -3},
      {"reals divide", OP_div, D(7), D(2), VALUE_REAL, 3.5, 0},
      {"INT_MIN / -1", OP_div, I(INT32_MIN), I(-1), VALUE_INT32, 0, INT32_MIN},
      {"INT64_MIN / -1", OP_div, L(INT64_MIN), L(-1), VALUE_INT64, 0, INT64_MIN},
      {"rem is a truncated quotient", OP_rem, D(7.9), D(2.5), VALUE_REAL, 3, 0},
      {"rem (i, d) in 32 bits", OP_rem, I(-9), D(2.7), VALUE_REAL, -4, 0},
      {"rem (d, l) is int64", OP_rem, D(9.5), L(2), VALUE_INT64, 0, 4},
      {"rem INT_MIN by -1", OP_rem, I(INT32_MIN), I(-1), VALUE_INT32, 0, INT32_MIN},
      {"rem INT64_MIN by -1", OP_rem, L(INT64_MIN), I(-1), VALUE_INT64, 0, INT64_MIN},
      {"mod of reals", OP_mod, D(5.5), D(2), VALUE_REAL, 1.5, 0},
      {"mod of ints follows the left sign", OP_mod, I(-7), I(2), VALUE_INT32, 0, -1},
      {"INT_MIN mod -1", OP_mod, I(INT32_MIN), I(-1), VALUE_INT32, 0, 0},
      {"INT64_MIN mod -1", OP_mod, L(INT64_MIN), L(-1), VALUE_INT64, 0, 0},
      {"(i, l) mod -1", OP_mod, I(INT32_MIN), L(-1), VALUE_INT64, 0, 0},
      {"and of reals", OP_and_, D(5.7), D(3), VALUE_REAL, 1, 0},
      {"or (d, l) is int64", OP_or_, D(4.9), L(1), VALUE_INT64, 0, 5},
      {"xor of ints", OP_xor_, I(6), I(3), VALUE_INT32, 0, 5},
      {"shl counts modulo 32", OP_shl, I(1), I(33), VALUE_INT32, 0, 2},
      {"shl (i, d) on 32 bits", OP_shl, I(1), D(31), VALUE_REAL, double(INT32_MIN), 0},
      {"shl 64 counts modulo 64", OP_shl, L(1), I(65), VALUE_INT64, 0, 2},
      {"shr of a negative real reads the bits unsigned", OP_shr, D(-8), D(1), VALUE_REAL, 18446744073709551612.0, 0},
      {"shr (i, d) reads 32 bits unsigned", OP_shr, I(-8), D(1), VALUE_REAL, 4294967292.0, 0},
      {"shr of ints is arithmetic", OP_shr, I(-8), I(1), VALUE_INT32, 0, -4},
      {"bool cells count as numbers", OP_add, B(true), I(2), VALUE_REAL, 3, 0},
      {"1.0 / 0.0 is infinite", OP_div, D(1), D(0), VALUE_REAL, HUGE_VAL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RValue r = Cells(c.op, c.l, c.r);
    // This stops the test on a wrong kind, since the kind decides which payload member the checks
    // below may read.
    ASSERT_EQ(RValue_GetKind(&r), c.kind);
    // Exact equality is fine here: the expected reals are small exact values, powers of two or
    // infinity, or literals that round to the same double as the result.
    if (c.kind == VALUE_REAL) EXPECT_EQ(r.val, c.real);
    else if (c.kind == VALUE_INT32) EXPECT_EQ(r.v32, c.whole);
    else EXPECT_EQ(r.v64, c.whole);
  }
}

TEST_P(OpsTest, MostNegativeByMinusOneNeverTraps) {
  // Every integer-bearing pair of div, rem and mod with the most negative value and -1 (UBSan
  // stops the test on a trap or an overflow).
  const RValue lefts[] = {I(INT32_MIN), L(INT64_MIN), D(-9.3e18)};
  // Nine operand pairs per operator cover the integer, 64-bit and real paths, including the real
  // divisor -1, which has to go through the same guard once it is cut to an integer.
  const RValue rights[] = {I(-1), L(-1), D(-1)};
  for (uint8_t op : {OP_div, OP_rem, OP_mod}) {
    for (const RValue& l : lefts) {
      for (const RValue& r : rights) {
        RValue v = Cells(op, l, r);
        // The values differ by pair, so this asks just for some defined result; the exact ones are
        // checked after the loops.
        EXPECT_NE(RValue_GetKind(&v), uint32_t(VALUE_UNDEFINED)) << int(op);
      }
    }
  }
  // Negating INT32_MIN gives 2147483648, which does not fit in 32 bits, so this result shows that
  // the int32 side was widened before the division.
  RValue v = Cells(OP_div, I(INT32_MIN), L(-1));  // (i, l) works at 64 bits
  EXPECT_EQ(v.v64, 2147483648ll);
  // -9.3e18 lies below INT64_MIN (about -9.22e18), so the conversion saturates to INT64_MIN, and
  // dividing that by -1 gives INT64_MIN back.
  v = Cells(OP_rem, D(-9.3e18), L(-1));  // int64(left) / -1 at 64 bits
  EXPECT_EQ(RValue_GetKind(&v), VALUE_INT64);
  EXPECT_EQ(v.v64, INT64_MIN);
  v = Cells(OP_mod, L(INT64_MIN), I(-1));
  EXPECT_EQ(v.v64, 0);
}

// A plain C++ cast of these values to an integer is undefined behaviour, so the conversions must
// pick a result themselves: infinities go to the nearest end of the range and NaN goes to 0.
TEST_P(OpsTest, InfinitiesAndNaNConvertWithoutTraps) {
  EXPECT_EQ(Conv(TD(HUGE_VAL), VMT_Int).val, 2147483647.0);
  EXPECT_EQ(Conv(TD(-HUGE_VAL), VMT_Int).val, -2147483648.0);
  EXPECT_EQ(Conv(TD(HUGE_VAL), VMT_Long).v64, INT64_MAX);
  EXPECT_EQ(Conv(TD(NAN), VMT_Long).v64, 0);
  EXPECT_EQ(Conv(TD(NAN), VMT_Bool).val, 0.0);
  EXPECT_EQ(Text(Conv(TD(HUGE_VAL), VMT_String)), "inf");
  EXPECT_EQ(Text(Conv(TD(-HUGE_VAL), VMT_String)), "-inf");
  // NaN becomes 0 and infinity becomes INT64_MAX, so the and gives 0.
  RValue r = Cells(OP_and_, D(NAN), D(HUGE_VAL));
  EXPECT_EQ(r.val, 0.0);
  // The NaN shift count becomes 0, which leaves the saturated left side INT64_MAX unshifted.
  r = Cells(OP_shl, D(HUGE_VAL), D(NAN));
  EXPECT_EQ(r.val, double(INT64_MAX));
  Code notInf;
  notInf.PushD(-HUGE_VAL).Op(OP_not_, VMT_Double).Conv(VMT_Double, VMT_Variable).Ret();
  // Negative infinity saturates to INT64_MIN, and inverting its bits gives INT64_MAX; as a double
  // that rounds to 2^63.
  EXPECT_EQ(Run(notInf.Build()).val, double(~INT64_MIN));
}

TEST_P(OpsTest, ShiftRightWithBit15ClearsTheSignBit) {
  // -8 >> 1 is -4, and clearing the top bit of that leaves 0x7FFFFFFFFFFFFFFC =
  // 9223372036854775804. The nearest double is 2^63, which is why both literals below compare
  // equal to the result.
  RValue r = Typed2(OP_shr, TD(-8), TD(1), VMT_Double, 0x8000);
  EXPECT_EQ(r.val, 9223372036854775804.0);
  EXPECT_EQ(r.val, 9.223372036854776e18);
  RValue r32 = Typed2(OP_shr, TI(-8), TI(1), VMT_Int, 0x8000);
  EXPECT_EQ(r32.val, double(0x7FFFFFFC));
}

// With declared types the slot follows from the pair of types and not from the values, so each
// call states the slot it expects; a wrong one would make the widening conv misread the stack.
TEST_P(OpsTest, TypedPairsUseTheDeclaredSlot) {
  EXPECT_EQ(Typed2(OP_add, TI(INT32_MAX), TI(1), VMT_Int).val, double(INT32_MIN));
  EXPECT_EQ(Typed2(OP_div, TD(7), TI(2), VMT_Double).val, 3.5);
  RValue l = Typed2(OP_add, TI(1), TL(2), VMT_Long);
  EXPECT_EQ(RValue_GetKind(&l), VALUE_INT64);
  EXPECT_EQ(l.v64, 3);
  // Booleans: logical in and / or / xor, and a boolean with a real stays a real.
  EXPECT_EQ(Typed2(OP_and_, TB(true), TB(false), VMT_Bool).val, 0.0);
  EXPECT_EQ(Typed2(OP_xor_, TB(true), TB(false), VMT_Bool).val, 1.0);
  // The real is cut to an integer and the boolean counts as 0 or 1: 7 & 1 is 1 here, and 1 | 6 is
  // 7 on the next line.
  EXPECT_EQ(Typed2(OP_and_, TD(7.9), TB(true), VMT_Double).val, 1.0);
  EXPECT_EQ(Typed2(OP_or_, TB(true), TD(6.2), VMT_Double).val, 7.0);
  // A declared string is parsed as a real and counts as one for the slot.
  EXPECT_EQ(Typed2(OP_sub, TS(3), TD(2), VMT_Double).val, 5.0);
}

TEST_P(OpsTest, NegAndNot) {
  Code neg;
  neg.PushVar(VMI_Argument, kArg0).Op(OP_neg, VMT_Variable).Ret();
  RValue t = B(true);
  RValue r = Run(neg.Build(), 1, &t);
  EXPECT_EQ(RValue_GetKind(&r), VALUE_BOOL);
  // Negating a bool cell changes the payload but keeps the kind, so a bool cell can hold -1.0.
  EXPECT_EQ(r.val, -1.0);
  RValue i = I(INT32_MIN);
  r = Run(neg.Build(), 1, &i);
  EXPECT_EQ(RValue_GetKind(&r), VALUE_INT32);
  // The most negative int32 has no positive counterpart, so negation wraps back to the same value.
  EXPECT_EQ(r.v32, INT32_MIN);
  RValue s = S("2.5");
  r = Run(neg.Build(), 1, &s);
  // Run leaves its arguments with the caller, so the string is released here, outside the helpers
  // that would otherwise do it.
  RValue_Free(&s);
  EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL);
  EXPECT_EQ(r.val, -2.5);

  Code notD;
  notD.PushD(1.0).Op(OP_not_, VMT_Double).Conv(VMT_Double, VMT_Variable).Ret();
  // The real goes through a 64-bit integer: ~1 is -2.
  EXPECT_EQ(Run(notD.Build()).val, -2.0);
  Code notS;  // a declared string grows into a number cell
  notS.PushS(3).Op(OP_not_, VMT_String).Ret();
  r = Run(notS.Build());
  EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL);
  // String index 3 is "7", and ~7 is -8. There is no conv before the return because the result is
  // already a cell.
  EXPECT_EQ(r.val, -8.0);
  Code notB;
  notB.Op(OP_push, VMT_Bool).Word(0).Op(OP_not_, VMT_Bool).Conv(VMT_Bool, VMT_Variable).Ret();
  // On a boolean the operator is logical: a bitwise inversion of 0 would give -1 and not 1.
  EXPECT_EQ(Run(notB.Build()).val, 1.0);
  ExpectNoStringLeak();
}

// Add joins two strings, and mul repeats the right string by the number on its left. The count is
// cut to an integer, so 2.9 repeats twice, and zero or negative counts give an empty string.
TEST_P(OpsTest, StringAddAndRepeat) {
  EXPECT_EQ(Text(Cells(OP_add, S("ab"), S("cd"))), "abcd");
  EXPECT_EQ(Text(Cells(OP_mul, I(3), S("ab"))), "ababab");
  EXPECT_EQ(Text(Cells(OP_mul, D(0), S("ab"))), "");
  EXPECT_EQ(Text(Cells(OP_mul, D(-2), S("ab"))), "");
  EXPECT_EQ(Text(Cells(OP_mul, D(2.9), S("x"))), "xx");
  EXPECT_EQ(Text(Typed2(OP_mul, TI(2), TS(0), VMT_String)), "abab");
  EXPECT_EQ(Text(Typed2(OP_add, TS(0), TS(2), VMT_String)), "abx");
  // A number and a string that holds one: the parsed value, truncated, is added.
  RValue r = Cells(OP_add, D(1), S("2.5"));
  EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL);
  // The string value is cut to 2 before the add, so the sum is 3.0 and not 3.5, although the
  // result is a real.
  EXPECT_EQ(r.val, 3.0);
  r = Cells(OP_add, I(1), S("0x10"));
  EXPECT_EQ(RValue_GetKind(&r), VALUE_INT32);
  // The result keeps the int32 kind of the left side, and the text may carry a hex prefix: 1 + 16
  // is 17.
  EXPECT_EQ(r.v32, 17);
  ExpectNoStringLeak();
}

// Grows a string in a local over many appends and then shares it with a second local. If an append
// wrote into the shared text in place, t would change along with s, and the final text would show
// it.
TEST_P(OpsTest, AppendingToALocalKeepsOtherHoldersUnchanged) {
  constexpr int32_t kS = 100000, kT = 100001, kI = 100002;
  Code c;
  c.PushS(5).Conv(VMT_String, VMT_Variable).PopVar(VMI_Local, kS);  // "10"
  c.PushI(0).Conv(VMT_Int, VMT_Variable).PopVar(VMI_Local, kI);
  c.Label("top");
  // Loop test i < 300: set kind 1 is less-than, and bf leaves the loop once it is false.
  c.PushVar(VMI_Local, kI).PushInt(300).Set(1, VMT_Int, VMT_Variable).Jump(OP_bf, "end");
  c.PushVar(VMI_Local, kS).PushS(0).Bin(OP_add, VMT_String, VMT_Variable).PopVar(VMI_Local, kS);
  c.PushVar(VMI_Local, kI).PushI(1).Bin(OP_add, VMT_Int, VMT_Variable).PopVar(VMI_Local, kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  // t = s; s = s + "x"; s = s + s: t keeps its text.
  c.PushVar(VMI_Local, kS).PopVar(VMI_Local, kT);
  // From here s and t hold the same text, so this append has to produce a separate string for s.
  c.PushVar(VMI_Local, kS).PushS(2).Bin(OP_add, VMT_String, VMT_Variable).PopVar(VMI_Local, kS);
  // Both operands are the same string, so growing the left one must not disturb the right one
  // while it is being copied.
  c.PushVar(VMI_Local, kS).PushVar(VMI_Local, kS).Bin(OP_add, VMT_Variable, VMT_Variable).PopVar(VMI_Local, kS);
  c.PushVar(VMI_Local, kT).PushS(6).Bin(OP_add, VMT_String, VMT_Variable);  // t + "9"
  c.PushVar(VMI_Local, kS).Bin(OP_add, VMT_Variable, VMT_Variable).Ret();
  std::string body = "10";
  for (int i = 0; i < 300; ++i) body += "ab";
  const std::string s = body + "x";
  // t contributes body plus "9", and the doubled s contributes s twice, so a change leaking
  // between the two locals shows up as extra text.
  EXPECT_EQ(Text(Run(c.Build())), body + "9" + s + s);
  ExpectNoStringLeak();
}

TEST_P(OpsTest, OperatorErrorsWordForWord) {
  struct Case {
    uint8_t op;
    RValue l, r;
    const char* message;
  };
  // Where a message carries a number, :1: points to the right operand and :2: to the left. The rem
  // rows by 0.5 and by NaN count as division by zero because the divisor becomes the integer 0
  // first; mod works on reals, yet still treats 1e-11 as zero.
  const Case cases[] = {
      {OP_add, S("a"), D(1), "DoAdd :: Execution Error"},
      {OP_add, D(1), K(VALUE_UNDEFINED), "DoAdd :1: undefined value"},
      {OP_add, D(1), K(VALUE_OBJECT), "DoAdd :1: Malformed variable"},
      {OP_add, K(VALUE_PTR), D(1), "DoAdd :2: illegal pointer use"},
      {OP_sub, D(1), S("b"), "unable to convert string \"b\" to float"},
      {OP_sub, D(1), K(VALUE_VEC3), "DoSub :1: Malformed variable"},
      {OP_mul, D(1), K(VALUE_UNDEFINED), "undefined value"},
      {OP_mul, K(VALUE_VEC4), D(1), "Variable is malformed"},
      {OP_mul, S("a"), S("b"), "DoMul :: Execution Error"},
      {OP_div, I(1), I(0), "DoDiv :: Divide by zero"},
      {OP_div, L(1), I(0), "DoDiv :: Divide by zero"},
      {OP_rem, D(1), D(0.5), "DoRem :: Divide by zero"},
      {OP_rem, D(1), D(NAN), "DoRem :: Divide by zero"},
      {OP_mod, D(3), D(1e-11), "DoMod :: Divide by zero"},
      {OP_mod, I(3), I(0), "DoMod :: Divide by zero"},
      {OP_shl, D(1), K(VALUE_UNDEFINED), "DoShl :: undefined value"},
      {OP_shl, K(VALUE_UNDEFINED), D(1), "DoShl :2: undefined value"},
      {OP_xor_, D(1), K(VALUE_NULL), "DoXor :1: Malformed variable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each row is run once per test, since Cells frees the strings held in that row's operands.
    EXPECT_EQ(Error([&] { Cells(c.op, c.l, c.r); }), c.message);
  }
}

TEST_P(OpsTest, AFailedStringParseIsARuntimeErrorThenAVMError) {
  // The first report is the parse; with a handler that returns, the VM error follows.
  static std::vector<std::string> seen;
  // The list is static so that the captureless handler can reach it. It therefore outlives one
  // loop mode's run and has to be emptied before use.
  seen.clear();
  RuntimeError_SetHandler([](const char* t) { seen.push_back(t); });
  RuntimeError_Suppressed() = false;
  // A handler that returns makes the VM error fatal, so only probe the first report with
  // suppression off in a handler that throws on the second.
  RuntimeError_SetHandler([](const char* t) {
    // The first report is recorded and returns, which lets the operator go on to raise its own
    // error; the second is thrown so that Error can catch it and the process does not end.
    seen.push_back(t);
    if (seen.size() == 2) throw VMTestError(t);
  });
  EXPECT_EQ(Error([&] { Cells(OP_div, D(1), S("zz")); }), "DoDiv :1: Execution Engine - Cannot operate on string type");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "unable to convert string \"zz\" to float");
  // The handler throws when the size is exactly 2, so the list must be empty before each probe;
  // left at 2 it would grow past that without throwing.
  seen.clear();
  EXPECT_EQ(Error([&] { Cells(OP_sub, D(1), S("zz")); }), "DoSub :: Execution Engine - Cannot operate on string type");
  seen.clear();
  // A unary operator does not fit Cells, so this probe builds its own code and frees the string
  // argument itself when the run throws.
  EXPECT_EQ(Error([&] {
              Code c;
              c.PushVar(VMI_Argument, kArg0).Op(OP_neg, VMT_Variable).Ret();
              RValue s = S("zz");
              try {
                Run(c.Build(), 1, &s);
              } catch (...) {
                RValue_Free(&s);
                throw;
              }
            }),
            "DoNeg :: Execution Engine - Cannot operate on string type");
}

TEST_P(OpsTest, SuppressedErrorsEndTheRunQuietly) {
  RuntimeError_Suppressed() = true;
  // The flag stays set once an error is recorded, so it is cleared before each run; otherwise the
  // second check would pass on the first run's error.
  RuntimeError_Occurred() = false;
  RValue r = Cells(OP_div, I(1), I(0));
  EXPECT_TRUE(RuntimeError_Occurred());
  // A suppressed error makes Run return normally with a cell, which is released like any other
  // result.
  RValue_Free(&r);
  RuntimeError_Occurred() = false;
  r = Cells(OP_add, D(1), K(VALUE_ARRAY));  // a null array record: nothing to release
  EXPECT_TRUE(RuntimeError_Occurred());
  RValue_Free(&r);
  // Suppression is global, and left on it would keep later tests from seeing the errors they
  // expect.
  RuntimeError_Suppressed() = false;
  RuntimeError_Occurred() = false;
  ExpectNoStringLeak();
}

// --- comparisons -----------------------------------------------------------------------------

TEST_P(OpsTest, ComparisonsUseTheEpsilon) {
  enum { LT = 1, LE, EQ, NE, GE, GT };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The two sides differ by about 5.6e-17, far below the epsilon. With 0.00001 a gap of 1e-6 also
  // counts as equal, while the gap of 1e-4 below does not.
  EXPECT_EQ(Compare(EQ, D(0.1 + 0.2), D(0.3)), 1);
  EXPECT_EQ(Compare(EQ, D(1.000001), D(1)), 1);
  EXPECT_EQ(Compare(EQ, D(1.0001), D(1)), 0);
  EXPECT_EQ(Compare(EQ, D(nan), D(1)), 0);
  // A NaN operand makes both equal and not-equal false, so one cannot be computed as the negation
  // of the other. Greater-than on two NaNs is nevertheless true, as the check further down pins.
  EXPECT_EQ(Compare(NE, D(nan), D(1)), 0);
  EXPECT_EQ(Compare(EQ, D(nan), D(nan)), 0);
  EXPECT_EQ(Compare(LT, D(nan), D(nan)), 0);
  EXPECT_EQ(Compare(GT, D(nan), D(nan)), 1);
  // Infinity minus infinity is NaN, so the epsilon test on the difference cannot find these equal;
  // equal values must be recognised before subtracting.
  EXPECT_EQ(Compare(EQ, D(HUGE_VAL), D(HUGE_VAL)), 1);
  EXPECT_EQ(Compare(EQ, D(HUGE_VAL), D(-HUGE_VAL)), 0);
  EXPECT_EQ(Compare(EQ, K(VALUE_UNDEFINED), K(VALUE_UNDEFINED)), 1);
  EXPECT_EQ(Compare(NE, K(VALUE_UNDEFINED), D(0)), 1);
  EXPECT_EQ(Compare(LT, K(VALUE_UNDEFINED), D(0)), 0);
  // The cell keeps the integer payload 3 and just has its kind replaced, so the checks show that a
  // reference compares by number with both an int32 and a real.
  RValue ref = I(3);
  ref.kind = VALUE_REF;
  EXPECT_EQ(Compare(EQ, ref, I(3)), 1);
  EXPECT_EQ(Compare(EQ, ref, D(3)), 1);
  EXPECT_EQ(Compare(EQ, I(INT32_MIN), L(int64_t(INT32_MIN))), 1);
  // Integers whose difference overflows still compare by value.
  EXPECT_EQ(Compare(GT, L(INT64_MAX), L(-1)), 1);
  EXPECT_EQ(Compare(LT, L(INT64_MIN), I(1)), 1);
  EXPECT_EQ(Compare(GT, L(INT64_MAX), L(INT64_MIN)), 1);
  EXPECT_EQ(Compare(EQ, L(INT64_MIN), L(INT64_MAX)), 0);

  // Zero is raised to the smallest epsilon, 1e-11. The values 1 and -0.5 that follow are ignored
  // and leave it there, while 0.5 is accepted.
  Math_SetEpsilon(0);
  EXPECT_EQ(Compare_Epsilon(), 1e-11);
  Math_SetEpsilon(1);
  Math_SetEpsilon(-0.5);
  EXPECT_EQ(Compare_Epsilon(), 1e-11);
  // The same pair was equal earlier in this test; its gap of 1e-6 is now larger than the epsilon.
  EXPECT_EQ(Compare(EQ, D(1.000001), D(1)), 0);
  Math_SetEpsilon(0.5);
  EXPECT_EQ(Compare_Epsilon(), 0.5);
}

TEST_P(OpsTest, StringsAndMixedComparisons) {
  enum { LT = 1, LE, EQ, NE, GE, GT };
  // Two strings compare byte by byte even when both hold numbers: '1' sorts before '9', so "10" is
  // less than "9". Case matters too, as 'a' (0x61) sorts after 'B' (0x42).
  EXPECT_EQ(Compare(LT, S("10"), S("9")), 1);
  EXPECT_EQ(Compare(GT, S("a"), S("B")), 1);
  EXPECT_EQ(Compare(GT, S("\xC3\xA9"), S("z")), 1);  // unsigned bytes
  EXPECT_EQ(Compare(EQ, S("abc"), S("abc")), 1);
  EXPECT_EQ(Compare(EQ, D(5), S("5.0")), 1);
  // Text that holds no number is simply unequal to a number, without an error. Ordering has no
  // such answer, so less-than on the same pair raises the parse error checked below.
  EXPECT_EQ(Compare(EQ, D(5), S("five")), 0);
  EXPECT_EQ(Compare(NE, D(5), S("five")), 1);
  EXPECT_EQ(Compare(EQ, I(5), S("0b101")), 1);
  EXPECT_EQ(Error([&] { Compare(LT, D(5), S("five")); }), "unable to convert string \"five\" to float");
  // The number's kind selects the parser: an int32 on the left reads the string as int64, which
  // changes the last word of the message.
  EXPECT_EQ(Error([&] { Compare(LT, I(5), S("five")); }), "unable to convert string \"five\" to int64");
  ExpectNoStringLeak();
}

TEST_P(OpsTest, ComparisonErrors) {
  RValue arr = K(VALUE_ARRAY);
  // Equality between an array and a number is just false, while ordering the same pair is an
  // error. Against undefined, ordering gives false without one.
  EXPECT_EQ(Compare(3, arr, D(1)), 0);
  EXPECT_EQ(Error([&] { Compare(1, arr, D(1)); }), "illegal array use");
  EXPECT_EQ(Compare(1, arr, K(VALUE_UNDEFINED)), 0);
  EXPECT_EQ(Error([&] { Compare(3, D(1), K(VALUE_NULL)); }), "DoSet :1: Malformed variable");
  EXPECT_EQ(Error([&] { Compare(3, K(VALUE_VEC3), D(1)); }), "DoSet :2: Malformed variable");
  RValue obj = K(VALUE_OBJECT);
  // Each cell points at itself to get a distinct non-null address; the comparison should use the
  // address alone.
  obj.ptr = &obj;
  RValue other = K(VALUE_OBJECT);
  other.ptr = &other;
  // Identity only (the cells hold no real objects: kind 3 keeps the GC out of it).
  obj.kind = other.kind = VALUE_PTR;
  EXPECT_EQ(Compare(3, obj, obj), 1);
  EXPECT_EQ(Compare(3, obj, other), 0);
}

// --- conv ------------------------------------------------------------------------------------

TEST_P(OpsTest, ConversionsByTypePair) {
  EXPECT_EQ(Conv(TD(2.7), VMT_Int).val, 2.0);
  EXPECT_EQ(Conv(TD(-2.7), VMT_Int).val, -2.0);
  EXPECT_EQ(Conv(TD(1e300), VMT_Int).val, 2147483647.0);
  EXPECT_EQ(Conv(TD(NAN), VMT_Int).val, 0.0);
  EXPECT_EQ(Conv(TD(-1e300), VMT_Long).v64, INT64_MIN);
  // A number is true when it is above 0.5, not when it is non-zero, so -1 and 0.5 are both false
  // and 0.51 is true.
  EXPECT_EQ(Conv(TI(-1), VMT_Bool).val, 0.0);
  EXPECT_EQ(Conv(TD(0.5), VMT_Bool).val, 0.0);
  EXPECT_EQ(Conv(TD(0.51), VMT_Bool).val, 1.0);
  EXPECT_EQ(Text(Conv(TD(0.1), VMT_String)), "0.1");
  // Reals are written with six significant digits, so 123456789 loses its tail and switches to
  // exponent form.
  EXPECT_EQ(Text(Conv(TD(123456789), VMT_String)), "1.23457e+08");
  EXPECT_EQ(Text(Conv(TD(1e20), VMT_String)), "1e+20");
  EXPECT_EQ(Text(Conv(TL(-5), VMT_String)), "-5");
  EXPECT_EQ(Text(Conv(TB(true), VMT_String)), "true");
  RValue b = Conv(TB(true), VMT_Variable);
  EXPECT_EQ(RValue_GetKind(&b), VALUE_BOOL);
  EXPECT_EQ(b.val, 1.0);
  RValue l = Conv(TL(1) , VMT_Variable);
  EXPECT_EQ(RValue_GetKind(&l), VALUE_INT64);
  EXPECT_EQ(Conv(TS(4), VMT_Bool).val, 1.0);  // "true"
  EXPECT_EQ(Conv(TS(1), VMT_Double).val, 2.5);
  EXPECT_EQ(Error([&] { Conv(TS(2), VMT_Bool); }), "unable to convert string \"x\" to bool");
  // A string bound for an int slot is parsed as int64 first, hence the type named in the message.
  EXPECT_EQ(Error([&] { Conv(TS(2), VMT_Int); }), "unable to convert string \"x\" to int64");
  ExpectNoStringLeak();
}

TEST_P(OpsTest, StringConstantsAsCells) {
  // push.s then conv.s.v, as compiled code pushes every string constant: the table's text as a
  // cell, each push with its own reference; an index the table lacks raises the push's error.
  Code c;
  c.PushS(0).Conv(VMT_String, VMT_Variable).PushS(2).Conv(VMT_String, VMT_Variable);
  c.Bin(OP_add, VMT_Variable, VMT_Variable).PushS(0).Conv(VMT_String, VMT_Variable);
  c.Bin(OP_add, VMT_Variable, VMT_Variable).Ret();
  EXPECT_EQ(Text(Run(c.Build())), "abxab");
  Code bad;
  bad.PushS(99).Conv(VMT_String, VMT_Variable).Ret();
  EXPECT_EQ(Error([&] { Run(bad.Build()); }), "Push :: string index 99 out of range 7");
  ExpectNoStringLeak();
}

TEST_P(OpsTest, ConversionErrorsOfCells) {
  // Converts a cell argument to a declared type and back to a cell for the return. It frees v on
  // both paths, as Cells does.
  auto convCell = [&](RValue v, uint32_t to) {
    Code c;
    c.PushVar(VMI_Argument, kArg0).Conv(VMT_Variable, to).Conv(to, VMT_Variable).Ret();
    try {
      RValue r = Run(c.Build(), 1, &v);
      RValue_Free(&v);
      return r;
    } catch (...) {
      RValue_Free(&v);
      throw;
    }
  };
  EXPECT_EQ(convCell(K(VALUE_UNDEFINED), VMT_Bool).val, 0.0);
  EXPECT_EQ(Error([&] { convCell(K(VALUE_UNDEFINED), VMT_Double); }), "DoConv :1: illegal undefined/null use");
  EXPECT_EQ(Error([&] { convCell(K(VALUE_ARRAY), VMT_Double); }), "DoConv :1: illegal array use");
  EXPECT_EQ(Error([&] { convCell(K(VALUE_VEC3), VMT_Double); }), "DoConv :1: Malformed variable");
  RValue p = K(VALUE_PTR);
  // Any non-null address will do, because the conversion to bool tests the pointer against null
  // and does not follow it.
  p.ptr = &p;
  EXPECT_EQ(convCell(p, VMT_Bool).val, 1.0);
}

// Runs each OpsTest case once per entry of kLoopModes, so a result that differs between loop forms
// fails under that mode's name.
INSTANTIATE_TEST_SUITE_P(Loops, OpsTest, ::testing::ValuesIn(kLoopModes), ModeName);

// --- string parsers and value conversions (no interpreter) -----------------------------------

class ConvTest : public ::testing::Test {
 protected:
  // Installs a handler that records and returns, so a failed conversion carries on and its
  // fallback value can be checked together with its report.
  void SetUp() override { old_ = RuntimeError_SetHandler(&Record); errors().clear(); }
  void TearDown() override {
    RuntimeError_SetHandler(old_);
    String_NumberStrict() = true;
  }
  // The handler is a plain function pointer without a fixture object, so the list is a
  // function-local static shared by the tests; SetUp empties it.
  static std::vector<std::string>& errors() {
    static std::vector<std::string> e;
    return e;
  }
  static void Record(const char* t) { errors().push_back(t); }
  RuntimeErrorHandler old_ = nullptr;
};

TEST_F(ConvTest, IntegerTextsWithPrefixesAndSeparators) {
  struct Case {
    const char* text;
    bool ok64;
    int64_t v64;
    bool ok32;
    int32_t v32;
  };
  // The parsers store a value even on failure, so each row gives one: "12abc" fails but yields 12.
  // Uppercase hex digits may be followed by a separator, while "0xff_ff" stops there with 255. A
  // leading space or an uppercase 0X prefix fails with 0. The overlong decimal is accepted and
  // gives -1 in 64 bits but INT32_MAX in 32.
  const Case cases[] = {
      {"0xFF_FF", true, 65535, true, 65535},
      {"0xff_ff", false, 255, false, 255},
      {"0xff", true, 255, true, 255},
      {"0b1010_1010", true, 170, true, 170},
      {"1__0", true, 10, true, 10},
      {"10_", true, 10, true, 10},
      {"_10", true, 10, true, 10},
      {"1_000", true, 1000, true, 1000},
      {"-5", true, -5, true, -5},
      {" 0x10", false, 0, false, 0},
      {"0X10", false, 0, false, 0},
      {"99999999999999999999", true, -1, true, INT32_MAX},
      {"", false, 0, false, 0},
      {"12abc", false, 12, false, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t v64;
    int32_t v32;
    EXPECT_EQ(String_ToInt64(c.text, &v64), c.ok64);
    EXPECT_EQ(v64, c.v64);
    EXPECT_EQ(String_ToInt32(c.text, &v32), c.ok32);
    EXPECT_EQ(v32, c.v32);
  }
}

TEST_F(ConvTest, RealTexts) {
  double d;
  // Unlike the integer parsers, the real parser takes no digit separators. It does accept "ref "
  // before a number, but not with another word in between.
  EXPECT_FALSE(String_ToReal("1_000", &d));
  EXPECT_TRUE(String_ToReal("ref 3", &d));
  EXPECT_EQ(d, 3.0);
  EXPECT_FALSE(String_ToReal("ref sprite 3", &d));
  EXPECT_TRUE(String_ToReal(" 2.5", &d));
  EXPECT_EQ(d, 2.5);
  EXPECT_TRUE(String_ToReal("0x10", &d));
  EXPECT_EQ(d, 16.0);
  EXPECT_TRUE(String_ToReal("-inf", &d));
  EXPECT_EQ(d, -HUGE_VAL);
  EXPECT_TRUE(String_ToReal("NaN", &d));
  EXPECT_TRUE(std::isnan(d));
  EXPECT_FALSE(String_ToReal("12abc", &d));
  EXPECT_EQ(d, 12.0);
  // With the strict flag off, trailing text no longer fails the parse; the number in front is
  // taken as before.
  String_NumberStrict() = false;
  EXPECT_TRUE(String_ToReal("12abc", &d));
  EXPECT_EQ(d, 12.0);
  int64_t i;
  EXPECT_TRUE(String_ToInt64("7 apples", &i));
  EXPECT_EQ(i, 7);
  int32_t i32;
  EXPECT_FALSE(String_ToInt32("7 apples", &i32));  // always strict
}

TEST_F(ConvTest, ValueConversionsAndTheirReports) {
  // Zeroed so that the first RValue_Free inside str sees an empty number cell and not stack
  // garbage.
  RValue s = {};
  // Reuses the one cell, releasing the previous string first, so a returned pointer is good until
  // the next call.
  auto str = [&](const char* t) {
    RValue_Free(&s);
    s.flags = 0;
    InitValueString(&s, t);
    return &s;
  };
  EXPECT_EQ(ValueToInt32(str("0xFF_FF")), 65535);
  EXPECT_EQ(ValueToInt32(str("0xff_ff")), 255);
  EXPECT_EQ(ValueToInt64(str("0b1010_1010")), 170);
  // The parse stops at the underscore, so the value is 1.0, and the failure is also reported in
  // the list below.
  EXPECT_EQ(ValueToReal(str("1_000")), 1.0);
  EXPECT_EQ(ValueToReal(str("ref 3")), 3.0);
  EXPECT_EQ(ValueToReal(str(" 2.5")), 2.5);
  EXPECT_EQ(ValueToInt32(str(" 0x10")), 0);
  EXPECT_TRUE(ValueToBool(str("TRUE")));
  EXPECT_TRUE(ValueToBool(str("True")));
  EXPECT_FALSE(ValueToBool(str("0.5")));
  EXPECT_TRUE(ValueToBool(str("0.51")));
  EXPECT_FALSE(ValueToBool(str("maybe")));
  // The four failed parses, in call order. The other calls must add nothing, so a stray report
  // fails the comparison as well.
  const std::vector<std::string> want = {
      "unable to convert string \"0xff_ff\" to integer", "unable to convert string \"1_000\" to number",
      "unable to convert string \" 0x10\" to integer", "unable to convert string \"maybe\" to bool"};
  EXPECT_EQ(errors(), want);
  errors().clear();
  String_NumberStrict() = false;
  EXPECT_EQ(ValueToReal(str("12abc")), 12.0);
  EXPECT_TRUE(errors().empty());
  RValue_Free(&s);

  RValue d;
  RValue_SetReal(&d, 1e10);
  // Out-of-range reals saturate here as they do in the interpreter: 1e10 becomes INT32_MAX.
  EXPECT_EQ(ValueToInt32(&d), INT32_MAX);
  RValue_SetReal(&d, HUGE_VAL);
  EXPECT_EQ(ValueToInt64(&d), INT64_MAX);
  RValue_SetReal(&d, -HUGE_VAL);
  EXPECT_EQ(ValueToInt64(&d), INT64_MIN);
  RValue_SetReal(&d, NAN);
  EXPECT_EQ(ValueToInt64(&d), 0);
  EXPECT_EQ(ValueToInt32(&d), 0);
  EXPECT_FALSE(ValueToBool(&d));

  RValue u;
  RValue_SetUndefined(&u);
  EXPECT_FALSE(ValueToBool(&u));
  // Undefined converts to false silently, unlike the numeric and pointer conversions that follow.
  EXPECT_TRUE(errors().empty());
  // The return values are ignored from here on. Each call adds one report, and the list below must
  // match them in order, so a call and its text have to be added or moved together.
  ValueToReal(&u);
  ValueToInt32(&u);
  ValueToInt64(&u);
  ValueToPtr(&u);
  u.kind = VALUE_UNSET;
  ValueToReal(&u);
  ValueToBool(&u);
  ValueToHash(&u);
  u.kind = VALUE_VEC3;
  ValueToInt32(&u);
  ValueToReal(&u);
  u.kind = VALUE_ARRAY;
  u.arr = nullptr;
  ValueToInt64(&u);
  ValueToBool(&u);
  const std::vector<std::string> reports = {
      "REAL argument incorrect type undefined", "I32 argument is undefined", "I64 argument is undefined",
      "PTR argument is undefined", "REAL argument is unset", "bool argument is unset", "HASH argument is unset",
      "I32 argument incorrect type 4", "REAL argument incorrect type vec3", "INT64 argument is array",
      "bool argument is array"};
  EXPECT_EQ(errors(), reports);
}

TEST_F(ConvTest, Hashes) {
  RValue s;
  s.flags = 0;
  InitValueString(&s, "");
  EXPECT_EQ(ValueToHash(&s), 0xFFFFFFFFll);
  RValue_Free(&s);
  RValue u;
  RValue_SetUndefined(&u);
  EXPECT_EQ(ValueToHash(&u), 1);
  RValue i;
  i.v64 = 0;
  i.v32 = -1;
  i.kind = VALUE_INT32;
  // The 32-bit value is sign-extended: the upper half was zeroed, so reading the whole payload
  // would give 4294967295 and not -1.
  EXPECT_EQ(ValueToHash(&i), -1);
  // The earlier string was already freed, so the cell is given a null string here, which hashes to
  // 0 without being read.
  s.str = nullptr;
  s.kind = VALUE_STRING;
  EXPECT_EQ(ValueToHash(&s), 0);
  RValue p;
  p.v64 = 0;
  p.kind = VALUE_STRING;
  InitValueString(&p, "ff");
  // Pointer text is read as hexadecimal without needing a prefix: "ff" is 255.
  EXPECT_EQ(ValueToPtr(&p), 255);
  RValue_Free(&p);
}

}  // namespace
}  // namespace vmtest
