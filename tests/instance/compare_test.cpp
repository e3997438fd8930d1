/*
 * Pins down the results of vm::RValue_Compare for numbers, strings, object pointers, undefined and
 * unset values. The tests build operands with Real, Kind or InitValueString and compare many pairs
 * in both orders, because some pairings give 1 either way round. The fixture installs Collect as
 * the runtime error handler and clears g_errors first, so a test can tell a plain result from one
 * that also reported an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vm/errors.h"
#include "vm/value_compare.h"

namespace {

std::vector<std::string> g_errors;
void Collect(const char* m) { g_errors.push_back(m); }

RValue Real(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
RValue Kind(uint32_t k) {
  RValue v;
  // Clears the whole payload, so a test that then sets only v32 leaves no stray upper bits.
  v.v64 = 0;
  v.flags = 0;
  v.kind = k;
  return v;
}

struct CompareTest : ::testing::Test {
  vm::RuntimeErrorHandler old = nullptr;
  void SetUp() override {
    g_errors.clear();
    old = vm::RuntimeError_SetHandler(&Collect);
  }
  void TearDown() override { vm::RuntimeError_SetHandler(old); }
};

}  // namespace

TEST_F(CompareTest, Numbers) {
  const double nan = std::nan(""), inf = INFINITY;
  // 1.0 and 1.000001 differ by 0.000001, inside the eps of 0.00001, so they count as equal; 1.0001
  // lies outside it. NaN against 3 depends on eps: 1 with 1e-5, 0 with 0. Equal infinities need
  // their own rows because inf - inf is NaN.
  struct Case {
    double a, b, eps;
    int want;
  } cases[] = {
      {1.0, 1.000001, 1e-5, 0}, {1.0, 1.0001, 1e-5, -1}, {1.0001, 1.0, 1e-5, 1}, {nan, 3, 1e-5, 1},
      {nan, 3, 0, 0},           {inf, inf, 1e-5, 0},     {-inf, -inf, 0, 0},
  };
  for (const Case& c : cases) {
    RValue a = Real(c.a), b = Real(c.b);
    EXPECT_EQ(vm::RValue_Compare(&a, &b, c.eps), c.want) << c.a << " vs " << c.b << " eps " << c.eps;
  }
}

TEST_F(CompareTest, StringsAgainstNumbers) {
  RValue five = Real(5), s5, abc;
  InitValueString(&s5, "5");
  InitValueString(&abc, "abc");
  EXPECT_EQ(vm::RValue_Compare(&five, &s5, 1e-5), 0);
  EXPECT_EQ(vm::RValue_Compare(&s5, &five, 1e-5), 0);
  // Text that is not a number gives 1 on either side, so swapping the operands does not flip the
  // sign here.
  EXPECT_EQ(vm::RValue_Compare(&five, &abc, 1e-5), 1);
  EXPECT_EQ(vm::RValue_Compare(&abc, &five, 1e-5), 1);
  EXPECT_EQ(vm::RValue_Compare(&abc, &s5, 1e-5), 1);
  EXPECT_EQ(vm::RValue_Compare(&s5, &abc, 1e-5), -1);
  RValue_Free(&s5);
  RValue_Free(&abc);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(CompareTest, UndefinedObjectsAndUnset) {
  RValue undef = Kind(VALUE_UNDEFINED), zero = Real(0), unset = Kind(VALUE_UNSET);
  EXPECT_EQ(vm::RValue_Compare(&undef, &zero, 1e-5), -2);
  EXPECT_EQ(vm::RValue_Compare(&undef, &undef, 1e-5), 0);
  // Both blocks belong to one array, which fixes their address order; the lower address compares
  // as 1.
  alignas(16) static char objs[2][64];
  RValue lo = Kind(VALUE_OBJECT), hi = Kind(VALUE_OBJECT);
  lo.obj = reinterpret_cast<CScriptObject*>(objs[0]);
  hi.obj = reinterpret_cast<CScriptObject*>(objs[1]);
  EXPECT_EQ(vm::RValue_Compare(&lo, &hi, 1e-5), 1);
  EXPECT_EQ(vm::RValue_Compare(&hi, &lo, 1e-5), -1);
  EXPECT_EQ(vm::RValue_Compare(&lo, &lo, 1e-5), 0);
  EXPECT_EQ(vm::RValue_Compare(&zero, &lo, 1e-5), -1);
  EXPECT_EQ(vm::RValue_Compare(&lo, &zero, 1e-5), 1);
  EXPECT_TRUE(g_errors.empty());
  EXPECT_EQ(vm::RValue_Compare(&unset, &zero, 1e-5), 0);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "Cannot compare unset variables");
  RValue s;
  InitValueString(&s, "x");
  EXPECT_EQ(vm::RValue_Compare(&unset, &s, 1e-5), 1);
  EXPECT_EQ(g_errors.size(), 1u);
  RValue_Free(&s);
}

TEST_F(CompareTest, IntegersAndStrings) {
  RValue i3 = Kind(VALUE_INT32), i64 = Kind(VALUE_INT64), t = Kind(VALUE_BOOL), e1, e2, none = Kind(VALUE_STRING);
  i3.v32 = 3;
  i64.v64 = 4;
  t.val = 1;
  EXPECT_EQ(vm::RValue_Compare(&i3, &i64, 0), -1);
  EXPECT_EQ(vm::RValue_Compare(&i64, &i3, 0), 1);
  EXPECT_EQ(vm::RValue_Compare(&i3, &t, 0), 1);
  InitValueString(&e1, "");
  InitValueString(&e2, "a");
  none.str = nullptr;
  EXPECT_EQ(vm::RValue_Compare(&none, &e1, 0), 0);
  // Null text equals "" but gives 1 against "a" in both orders.
  EXPECT_EQ(vm::RValue_Compare(&none, &e2, 0), 1);
  EXPECT_EQ(vm::RValue_Compare(&e2, &none, 0), 1);
  RValue_Free(&e1);
  RValue_Free(&e2);
}
