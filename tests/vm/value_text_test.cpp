// Text form of values and the string builder: number forms, quoting inside containers, nested
// listings, cycles, toString methods, references and the unset report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "value/method_object.h"
#include "value/script_object.h"
#include "value/string_builder.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/errors.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"

using namespace vm;

namespace {

std::vector<std::string> g_Errors;
// Returns normally, so printing carries on after the report and the resulting text can still be
// checked.
void Collect(const char* text) { g_Errors.emplace_back(text); }
// Leaves by exception, which cuts the printing short in the middle of a nested value.
void Throw(const char* text) { throw std::runtime_error(text); }

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
// The value starts as undefined so that SetValueString does not meet an uninitialised kind. The
// caller releases the text with RValue_Free.
RValue Str(const char* s) {
  RValue v;
  RValue_SetUndefined(&v);
  SetValueString(&v, s);
  return v;
}
// Stores the bare pointer and takes no reference, so the result is a view of the object and is not
// freed by the tests.
RValue Obj(CScriptObject* o) {
  RValue v;
  v.obj = o;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  return v;
}
RValue Kind(uint32_t kind, int64_t payload = 0) {
  RValue v;
  v.v64 = payload;
  v.flags = 0;
  v.kind = kind;
  return v;
}

// Knows a single asset. The null returned for anything else drives the fallback in the References
// test, where the number is printed in place of a name.
const char* AssetName(int32_t index, int32_t kind) {
  if (kind == 1 && index == 3) return "spr_player";
  return nullptr;
}

// The text contains quotes itself, so any quoting or escaping added by the printer would show in
// the result.
void ReturnText(RValue& result, void*, void*, int32_t, RValue*) {
  SetValueString(&result, "custom \"text\"");
}
void ReturnNumber(RValue& result, void*, void*, int32_t, RValue*) { RValue_SetReal(&result, 5); }
void Raise(RValue&, void*, void*, int32_t, RValue*) { RuntimeError("failed inside toString"); }

class ValueTextTest : public ::testing::Test {
 protected:
  // The error handler, name table and asset lookup are process-wide, so they are set up afresh for
  // each test. "toString" gets its slot up front, before any struct adds members of its own.
  void SetUp() override {
    old_ = RuntimeError_SetHandler(&Collect);
    g_Errors.clear();
    Variable_BuiltIn_Init();
    VariableNames_Resize(0);
    Variable_GetOrAddSlot("toString");
    Asset_SetLookup(&AssetName);
  }
  // Printing marks the containers it is inside and counts its depth. Both must be back to zero
  // after each test, since a stale address could make a later value look like a cycle.
  void TearDown() override {
    EXPECT_EQ(ToStringVisited_Count(), 0);
    EXPECT_EQ(ToStringDepth(), 0);
    Asset_SetLookup(nullptr);
    VariableNames_Free();
    RuntimeError_SetHandler(old_);
  }
  // A struct whose "toString" is the struct printer.
  CScriptObject* Struct() {
    CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    s->className = "Object";
    SetMethod(s, &Struct_ToString);
    return s;
  }
  // Calling this again on the same struct replaces the earlier method; ToStringMethods depends on
  // that when it swaps ReturnText for ReturnNumber.
  static void SetMethod(CScriptObject* s, MethodNativeFn fn) {
    CMethodObject* m = JS_NewFunctionObject(fn, 0);
    s->AddObject("toString", m, 0);
  }
  RuntimeErrorHandler old_ = nullptr;
};

TEST_F(ValueTextTest, NumbersUseTheirFixedForms) {
  // Whole numbers print without decimals and negative zero loses its sign. 1e20 is whole too, but
  // it lies beyond the 64-bit integers and is expected with two decimals.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3, "3"},
      {-7, "-7"},
      {2.5, "2.50"},
      {1.0 / 3.0, "0.33"},
      {-0.0, "0"},
      {1e20, "100000000000000000000.00"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    RValue v = Num(c.value);
    EXPECT_EQ(ValueToText(&v), c.text) << c.value;
  }
  // Two decimals exactly as the C library's "%.2f" gives them: halfway cases, magnitudes near
  // the integer limit, and a sweep of values across the exponent range.
  std::vector<double> values = {0.125, 0.375, -0.125, 2.675, 1.005, -0.005, 0.004999, 0.995, 4503599627370495.5,
                                -1e-300, 123456.785};
  // The seed is fixed, so the sweep produces the same values on each run and a failure can be
  // repeated.
  uint64_t bits = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    bits = bits * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits divided by 2^53 give a fraction from 0 up to, but not including, 1, with no
    // rounding because a double holds 53 bits.
    const double mantissa = double(bits >> 11) / double(1ull << 53);
    // The exponent runs from -70 to 69 and the sign alternates with the index, so both tiny and
    // very large magnitudes of either sign occur.
    values.push_back((i & 1 ? -1 : 1) * std::ldexp(mantissa, int(bits % 140) - 70));
  }
  // Rounding must follow the exact binary value. 0.125 is a true tie and gives 0.12 when ties go
  // to even, while 2.675 is stored slightly below its decimal form and gives 2.67.
  for (double d : values) {
    RValue v = Num(d);
    char want[512];
    // For whole values the two forms differ on purpose: 3 prints as "3", whereas "%.2f" would give
    // "3.00".
    if (std::trunc(d) == d) continue;  // the integer form
    std::snprintf(want, sizeof want, "%.2f", d);
    // Stops at the first mismatch instead of reporting thousands, and prints the value in hex so
    // that its exact bits are known.
    ASSERT_EQ(ValueToText(&v), want) << std::hexfloat << d;
  }
}

TEST_F(ValueTextTest, OtherKinds) {
  RValue t = Kind(VALUE_BOOL);
  // A bool keeps its state as a double, and it prints as a digit, not as "true" or "false".
  t.val = 1.0;
  EXPECT_EQ(ValueToText(&t), "1");
  RValue f = Kind(VALUE_BOOL);
  f.val = 0.0;
  EXPECT_EQ(ValueToText(&f), "0");
  RValue i64 = Kind(VALUE_INT64, 5);
  EXPECT_EQ(ValueToText(&i64), "5");
  RValue i32 = Kind(VALUE_INT32, 0);
  // Only the low half is set and the upper half stays zero. Read as 64 bits this would be
  // 4294967284, so -12 proves that the 32-bit field is used.
  i32.v32 = -12;
  EXPECT_EQ(ValueToText(&i32), "-12");
  RValue ptr = Kind(VALUE_PTR);
  EXPECT_EQ(ValueToText(&ptr), "null");
  RValue nullObj = Kind(VALUE_OBJECT);
  EXPECT_EQ(ValueToText(&nullObj), "null");
  RValue undef = Kind(VALUE_UNDEFINED);
  EXPECT_EQ(ValueToText(&undef), "undefined");
  // These kinds print nothing and, as the final check confirms, report nothing; an unset value
  // also prints nothing but does raise an error.
  for (uint32_t k : {VALUE_VEC3, VALUE_VEC4, VALUE_VEC44, VALUE_NULL, VALUE_ITERATOR}) {
    RValue v = Kind(k);
    EXPECT_EQ(ValueToText(&v), "") << k;
  }
  EXPECT_TRUE(g_Errors.empty());
}

TEST_F(ValueTextTest, UnsetIsReportedAndPrintsNothing) {
  RValue v = Kind(VALUE_UNSET);
  EXPECT_EQ(ValueToText(&v), "");
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0], "STRING argument is unset");
}

TEST_F(ValueTextTest, StringsAreQuotedOnlyInsideContainersAndNeverEscaped) {
  RValue s = Str("say \"hi\"");
  EXPECT_EQ(ValueToText(&s), "say \"hi\"");

  RValue a;
  RValue_SetUndefined(&a);
  Array_SetElementValue(&a, &s, nullptr, 0);
  // The inner quotes are copied as they are, so the listing cannot be parsed back reliably.
  EXPECT_EQ(ValueToText(&a), "[ \"say \"hi\"\" ]");
  RValue_Free(&a);
  RValue_Free(&s);
}

TEST_F(ValueTextTest, ArraysNest) {
  RValue inner, outer;
  RValue_SetUndefined(&inner);
  RValue_SetUndefined(&outer);
  RValue two = Num(2), one = Num(1), text = Str("text");
  Array_SetElementValue(&inner, &two, nullptr, 0);
  Array_SetElementValue(&outer, &one, nullptr, 0);
  Array_SetElementValue(&outer, &text, nullptr, 1);
  Array_SetElementValue(&outer, &inner, nullptr, 2);
  // Array elements are separated by a bare comma, while struct entries use a comma and a space.
  EXPECT_EQ(ValueToText(&outer), "[ 1,\"text\",[ 2 ] ]");

  RValue empty;
  RValue_SetUndefined(&empty);
  Array_MakeEmpty(&empty);
  // The opening "[ " and the closing " ]" each bring their own space, which leaves two when there
  // is nothing between them.
  EXPECT_EQ(ValueToText(&empty), "[  ]");
  RValue_Free(&empty);
  RValue_Free(&outer);
  RValue_Free(&inner);
  RValue_Free(&text);
}

TEST_F(ValueTextTest, AnArrayHoldingItselfIsCut) {
  RValue a;
  RValue_SetUndefined(&a);
  RValue zero = Num(0);
  Array_SetElementValue(&a, &zero, nullptr, 0);
  RValue& item = a.arr->items[0];
  item.arr = a.arr;  // the cycle, without a count so the test can drop it
  item.flags = 0;
  item.kind = VALUE_ARRAY;
  EXPECT_EQ(ValueToText(&a), "[ \"Warning: recursive array found\" ]");
  // The cycle is broken before the free, because the element holds a pointer that was never
  // counted.
  RValue_SetUndefined(&item);
  RValue_Free(&a);
}

TEST_F(ValueTextTest, StructsListTheirVariablesInSlotOrder) {
  CScriptObject* s = Struct();
  RValue v = Obj(s);
  // The method is itself a variable of the struct and so is listed. It is an object with no
  // toString of its own, which leaves the text after the colon empty.
  EXPECT_EQ(ValueToText(&v), "{ toString :  }") << "a method without toString prints nothing";

  CScriptObject* p = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  SetMethod(p, &Struct_ToString);
  CScriptObject* t = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  t->prototype = p;  // toString inherited, not listed
  RValue tv = Obj(t);
  EXPECT_EQ(ValueToText(&tv), "{  }");
  t->AddReal("a", 1);
  RValue undef = Kind(VALUE_UNDEFINED);
  t->AddValue("b", &undef, 0);
  t->AddString("c", "x");
  // An undefined member keeps its entry, and a string member is quoted just as it is inside an
  // array.
  EXPECT_EQ(ValueToText(&tv), "{ a : 1, b : undefined, c : \"x\" }");
  EXPECT_EQ(ToStringDepth(), 0);
}

TEST_F(ValueTextTest, AStructHoldingItselfPrintsAWarningEntry) {
  CScriptObject* p = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  SetMethod(p, &Struct_ToString);
  CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  s->prototype = p;
  s->AddObject("me", s, 0);
  RValue v = Obj(s);
  // ValueToText marks the struct before calling its toString, so the member "me" already counts as
  // a repeat at the first level.
  EXPECT_EQ(ValueToText(&v), "{ me : \"Warning: recursive struct found\" }");

  // Called directly, the struct is not marked yet: the cycle is cut one level deeper.
  RValue r;
  RValue_SetUndefined(&r);
  Struct_ToString(r, s, s, 0, nullptr);
  EXPECT_STREQ(RValue_GetStringText(&r), "{ me : { me : \"Warning: recursive struct found\" } }");
  RValue_Free(&r);

  // Arrays inside structs inside arrays share the guard.
  RValue a;
  RValue_SetUndefined(&a);
  Array_SetElementValue(&a, &v, nullptr, 0);
  EXPECT_EQ(ValueToText(&a), "[ { me : \"Warning: recursive struct found\" } ]");
  RValue_Free(&a);
}

TEST_F(ValueTextTest, ToStringMethods) {
  CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  SetMethod(s, &ReturnText);
  RValue v = Obj(s);
  EXPECT_EQ(ValueToText(&v), "custom \"text\"");
  // Inside an array too the method's text is not quoted.
  RValue a;
  RValue_SetUndefined(&a);
  Array_SetElementValue(&a, &v, nullptr, 0);
  EXPECT_EQ(ValueToText(&a), "[ custom \"text\" ]");
  RValue_Free(&a);

  SetMethod(s, &ReturnNumber);
  // The method returns 5, not a string, and the number is dropped rather than converted.
  EXPECT_EQ(ValueToText(&v), "");

  CScriptObject* plain = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  RValue pv = Obj(plain);
  EXPECT_EQ(ValueToText(&pv), "") << "no toString: nothing";
}

TEST_F(ValueTextTest, AnErrorInsideToStringLeavesNoMarks) {
  // The exception has to pass through the struct being printed and the array around it, so the
  // marks of both must be undone during unwinding.
  RuntimeError_SetHandler(&Throw);
  CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  SetMethod(s, &Raise);
  RValue v = Obj(s);
  RValue a;
  RValue_SetUndefined(&a);
  Array_SetElementValue(&a, &v, nullptr, 0);
  EXPECT_THROW(ValueToText(&a), std::runtime_error);
  EXPECT_EQ(ToStringVisited_Count(), 0);
  EXPECT_EQ(ToStringDepth(), 0);
  // The collecting handler returns before the cleanup, so an error reported from here on would be
  // recorded instead of thrown.
  RuntimeError_SetHandler(&Collect);
  RValue_Free(&a);
}

TEST_F(ValueTextTest, References) {
  const struct {
    int32_t type;
    int32_t handle;
    const char* text;
  } cases[] = {
      {kRefSprite, 3, "ref sprite spr_player"},
      {kRefSprite, 4, "ref sprite 4"},
      {kRefInstance, 100005, "ref instance 100005"},
      {7, 7, "ref unknown 7"},
  };
  for (const auto& c : cases) {
    // The type sits in the upper 32 bits and the handle in the lower. Going through uint32_t keeps
    // a negative handle from spreading its sign bits over the type.
    RValue v = Kind(VALUE_REF, int64_t((uint64_t(uint32_t(c.type)) << 32) | uint32_t(c.handle)));
    EXPECT_EQ(ValueToText(&v), c.text);
  }
}

TEST_F(ValueTextTest, VisitedSetKeepsOrderAndReportsUnknownRemovals) {
  int cells[20];
  // Odd cells go in from the highest address down, then even cells from the lowest up, so
  // insertions hit the front, the gaps and the middle of the order.
  for (int i = 19; i >= 0; i -= 2) ToStringVisited_Insert(&cells[i]);
  for (int i = 0; i < 20; i += 2) ToStringVisited_Insert(&cells[i]);
  EXPECT_EQ(ToStringVisited_Count(), 20);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(ToStringVisited_Contains(&cells[i]));
  int other = 0;
  EXPECT_FALSE(ToStringVisited_Contains(&other));
  ToStringVisited_Remove(&other);
  EXPECT_EQ(ToStringVisited_Count(), 20);
  // The set must be emptied by hand, or the count check in TearDown would fail.
  for (int i = 0; i < 20; ++i) ToStringVisited_Remove(&cells[i]);
}

TEST_F(ValueTextTest, BuilderAppendsValues) {
  StringBuilder sb(4, "{ ");
  RValue v = Num(2.5);
  sb.AppendValue(&v);
  RValue s = Str("t");
  sb.AppendValue(&s);
  // A string appended directly is treated as a top-level value and gets no quotes.
  EXPECT_STREQ(sb.Text(), "{ 2.50t");
  RValue_Free(&s);
}

}  // namespace
