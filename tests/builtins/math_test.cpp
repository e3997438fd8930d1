// Random numbers, maths, geometry, epsilon, handle_parse and the collector controls.
#include <cmath>

#include "builtins/handles.h"
#include "builtins_test_util.h"
#include "core/random.h"

namespace btest {
namespace {

class MathTest : public BuiltinsTest {};

TEST_F(MathTest, SeededSequencesRepeat) {
  // The literals below pin the generator's exact output, so changing its algorithm, or how many
  // values a call draws, fails this test.
  Call("random_set_seed", {Num(12345)});
  EXPECT_EQ(Call("random_get_seed").real(), 12345);
  EXPECT_DOUBLE_EQ(Call("random", {Num(1)}).real(), 0.6217973101884127);
  EXPECT_DOUBLE_EQ(Call("random", {Num(1)}).real(), 0.9157349467277527);
  EXPECT_DOUBLE_EQ(Call("random", {Num(1)}).real(), 0.2111925184726715);
  // Seeding again rewinds the sequence, so irandom starts from the first draw and not after the
  // three random calls above.
  Call("random_set_seed", {Num(12345)});
  const double expected[] = {12, 20, 11, 9, 16};
  for (double e : expected) EXPECT_EQ(Call("irandom", {Num(99)}).real(), e);
  Call("random_set_seed", {Num(0)});
  EXPECT_DOUBLE_EQ(Call("random", {Num(100)}).real(), 80.87825728580356);

  // Runs every choice and shuffle from the current generator state and flattens the results to
  // text, so two runs can be compared as one list. array_shuffle's result is read from its return
  // value, while array_shuffle_ext works in place and is read back from a, here with a negative
  // length.
  auto draw = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 5; ++i) out.push_back(Call("choose", {Str("a"), Num(2), Str("c")}).text());
    Val a = Arr({Num(1), Num(2), Num(3), Num(4), Num(5), Num(6)});
    for (auto& s : Items(Call("array_shuffle", {a}))) out.push_back(s);
    Call("array_shuffle_ext", {a, Num(4), Num(-3)});
    for (auto& s : Items(a)) out.push_back(s);
    return out;
  };
  Call("random_set_seed", {Num(77)});
  const auto first = draw();
  Call("random_set_seed", {Num(77)});
  EXPECT_EQ(draw(), first);
}

TEST_F(MathTest, RandomRanges) {
  Call("random_set_seed", {Num(5)});
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(Call("irandom", {Num(0)}).real(), 0);
    // A negative bound mirrors the range: -3 gives -3 to 0, both ends included.
    const double n = Call("irandom", {Num(-3)}).real();
    EXPECT_TRUE(n >= -3 && n <= 0) << n;
    // Reversed bounds are accepted. The integer form may return either end, but random_range below
    // must stay under 10 even though 10 is passed first.
    const double r = Call("irandom_range", {Num(5), Num(2)}).real();
    EXPECT_TRUE(r >= 2 && r <= 5) << r;
    const double f = Call("random_range", {Num(10), Num(-10)}).real();
    EXPECT_TRUE(f >= -10 && f < 10) << f;
  }
  EXPECT_EQ(Call("choose").real(), 0);
  // The widest spans wrap inside the generator instead of overflowing.
  Val lo, hi;
  // The fields are set directly because a double cannot hold INT64_MAX exactly; it would round up
  // to 2^63.
  lo.v.v64 = INT64_MIN;
  lo.v.kind = VALUE_INT64;
  hi.v.v64 = INT64_MAX;
  hi.v.kind = VALUE_INT64;
  for (int i = 0; i < 20; ++i) {
    EXPECT_GE(Call("irandom", {hi}).real(), 0);
    EXPECT_LE(Call("irandom", {lo}).real(), 0);
    const double r = Call("irandom_range", {lo, hi}).real();
    // 9.3e18 lies just above 2^63 (about 9.22e18), so every 64-bit result passes once converted to
    // double.
    EXPECT_TRUE(r >= -9.3e18 && r <= 9.3e18) << r;
  }
}

TEST_F(MathTest, SeedLockRefusesReseeding) {
  Call("random_set_seed", {Num(3)});
  Random_SeedReadOnly() = true;
  Call("random_set_seed", {Num(4)});
  EXPECT_EQ(LastError(), "The random number seed is set to be read-only");
  // Both calls report the same text, so the list is emptied to prove that randomize raises the
  // error itself.
  g_Errors.clear();
  Call("randomize");
  EXPECT_EQ(LastError(), "The random number seed is set to be read-only");
  Random_SeedReadOnly() = false;
  // Neither refused call touched the seed, which is still the 3 set before the lock.
  EXPECT_EQ(Call("random_get_seed").real(), 3);
  const double seed = Call("randomise").real();
  EXPECT_EQ(Call("random_get_seed").real(), seed);
}

TEST_F(MathTest, Rounding) {
  // Ties go to the even neighbour (0.5 to 0, 1.5 and 2.5 to 2), and 1e300 gives 0, while infinity
  // passes through unchanged.
  const std::pair<double, double> cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, -0.0}, {1e300, 0}, {-2.5, -2}};
  for (const auto& [x, r] : cases) {
    const double got = Call("round", {Num(x)}).real();
    EXPECT_EQ(got, r) << x;
    // 0.0 equals -0.0 under EXPECT_EQ, so the sign of -0.5 rounded needs its own check.
    EXPECT_EQ(std::signbit(got), std::signbit(r)) << x;
  }
  EXPECT_TRUE(std::isinf(Call("round", {Num(INFINITY)}).real()));
  EXPECT_EQ(Call("sign", {Num(0)}).real(), 0);
  EXPECT_EQ(Call("sign", {Num(NAN)}).real(), 1);
  EXPECT_EQ(Call("frac", {Num(-1.25)}).real(), -0.25);
}

TEST_F(MathTest, AggregatesKeepTheirOddities) {
  // With an even count the upper of the two middle values is returned, 3 here, not their average
  // 2.5.
  EXPECT_EQ(Call("median", {Num(1), Num(2), Num(3), Num(4)}).real(), 3);
  EXPECT_EQ(Call("median", {Num(5)}).real(), 5);
  EXPECT_EQ(Call("median").real(), 0);
  EXPECT_EQ(Call("mean").real(), 0);
  EXPECT_EQ(Call("mean", {Num(1), Num(2)}).real(), 1.5);
  EXPECT_EQ(Call("mean", {Num(1), Str("3")}).real(), 2);
  // The array adds 0 but still counts in the divisor: (2 + 0) / 2 = 1. The message numbers
  // arguments from 1.
  EXPECT_EQ(Call("mean", {Num(2), Arr({})}).real(), 1);
  EXPECT_EQ(LastError(), "mean argument 2 incorrect type (array) expecting a Number (RKGR)");
  EXPECT_EQ(Call("min").real(), 0);
  // Int32(1) and Num(1) tie; the earlier one wins and keeps its kind.
  Val m = Call("min", {Num(2), Int32(1), Num(1)});
  EXPECT_EQ(m.kind(), VALUE_INT32);
  EXPECT_EQ(Call("max", {Num(NAN), Num(5)}).text(), "NaN");
  // With reversed bounds the upper one has the last word: 5 is raised to 10, then cut to 0.
  EXPECT_EQ(Call("clamp", {Num(5), Num(10), Num(0)}).real(), 0);
  EXPECT_EQ(Call("lerp", {Num(2), Num(4), Num(0.5)}).real(), 3);
  EXPECT_EQ(Call("logn", {Num(2), Num(8)}).real(), 3);
  EXPECT_EQ(Call("power", {Num(2), Num(10)}).real(), 1024);
}

TEST_F(MathTest, DomainErrors) {
  g_Errors.clear();
  // A negative within the 0.00001 epsilon counts as zero and raises no error.
  EXPECT_EQ(Call("sqrt", {Num(-0.000001)}).real(), 0);
  EXPECT_TRUE(g_Errors.empty());
  EXPECT_EQ(Call("sqrt", {Num(-1)}).real(), 0);
  EXPECT_EQ(LastError(), "Cannot apply sqrt to negative number.");
  Call("sqrt", {Num(NAN)});
  EXPECT_EQ(LastError(), "Cannot apply sqrt to NaN");
  EXPECT_EQ(Call("arcsin", {Num(1.1)}).real(), 0);
  EXPECT_EQ(LastError(), "Error in function arcsin().");
  Call("darccos", {Num(-2)});
  EXPECT_EQ(LastError(), "Error in function arccos().");
  g_Errors.clear();
  // An argument just past 1 is pulled back to exactly 1, whereas 1.1 above is an error.
  EXPECT_EQ(Call("arcsin", {Num(1.000001)}).real(), std::asin(1.0));
  EXPECT_TRUE(g_Errors.empty());
}

TEST_F(MathTest, GeometryInSinglePrecision) {
  // The y axis points down, so a target at y -10 lies at 90 degrees. Coincident points give 0.
  const std::pair<std::vector<double>, double> dirs[] = {
      {{0, 0, 10, 0}, 0}, {{0, 0, 0, -10}, 90}, {{0, 0, -10, 0}, 180}, {{0, 0, 0, 10}, 270}, {{5, 5, 5, 5}, 0}};
  for (const auto& [p, d] : dirs)
    EXPECT_FLOAT_EQ(float(Call("point_direction", {Num(p[0]), Num(p[1]), Num(p[2]), Num(p[3])}).real()), float(d));
  EXPECT_EQ(Call("point_distance", {Num(0), Num(0), Num(3), Num(4)}).real(), 5);
  // 16777217 is 2^24 + 1, which a float cannot represent, so it becomes 16777216.
  EXPECT_EQ(Call("point_distance", {Num(0), Num(0), Num(16777217), Num(0)}).real(), 16777216);
  const double x = Call("lengthdir_x", {Num(10), Num(90)}).real();
  // Must be exactly zero, without the tiny residue a computed cosine of 90 degrees leaves.
  EXPECT_EQ(x, 0);
  EXPECT_FLOAT_EQ(float(Call("lengthdir_y", {Num(10), Num(90)}).real()), -10.0f);
  // 10 - 350 = -340, which wraps to 20. A half turn comes out as -180, so 180 itself is never the
  // result here.
  EXPECT_EQ(Call("angle_difference", {Num(10), Num(350)}).real(), 20);
  EXPECT_EQ(Call("angle_difference", {Num(350), Num(10)}).real(), -20);
  EXPECT_EQ(Call("angle_difference", {Num(180), Num(0)}).real(), -180);
  EXPECT_EQ(Call("dot_product", {Num(1), Num(2), Num(3), Num(4)}).real(), 11);
  EXPECT_FLOAT_EQ(float(Call("dot_product_normalized", {Num(1), Num(0), Num(0), Num(5)}).real()), 0.0f);
}

TEST_F(MathTest, Epsilon) {
  EXPECT_EQ(Call("math_get_epsilon").real(), 0.00001);
  // Zero is raised to the floor of 1e-11, while 1 and -0.1 below are ignored and leave that value
  // in place.
  Call("math_set_epsilon", {Num(0)});
  EXPECT_EQ(Call("math_get_epsilon").real(), 1e-11);
  Call("math_set_epsilon", {Num(1)});
  Call("math_set_epsilon", {Num(-0.1)});
  EXPECT_EQ(Call("math_get_epsilon").real(), 1e-11);
}

TEST_F(MathTest, HandleParse) {
  Val h = Call("handle_parse", {Str("ref instance 5")});
  ASSERT_EQ(h.kind(), VALUE_REF);
  // The text parses, so the result is still a reference, but its index is -4 instead of 5.
  // Malformed text or an unknown type gives undefined.
  EXPECT_EQ(h.v.v32, -4);
  EXPECT_EQ(Call("handle_parse", {Str("instance 5")}).kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("handle_parse", {Str("ref nothing 5")}).kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("handle_parse", {Str("ref sprite")}).kind(), VALUE_UNDEFINED);
  // Table types need an index inside the table, negative ones included.
  Handle_Services().tableCount = [](int32_t type) { return type == 0x8000001 ? 3 : -1; };
  EXPECT_EQ(Call("handle_parse", {Str("ref buffer 2")}).v.v32, 2);
  EXPECT_EQ(Call("handle_parse", {Str("ref buffer 3")}).v.v32, -1);
  EXPECT_FALSE(Handle_Exists(0x8000001, -2));
  // The services are shared state; without this reset later tests would still see the fake table.
  Handle_Services() = HandleServices{};
}

TEST_F(MathTest, Conversions) {
  EXPECT_EQ(Call("real", {Str("2.5")}).real(), 2.5);
  EXPECT_EQ(Call("bool", {Num(0.7)}).kind(), VALUE_BOOL);
  EXPECT_EQ(Call("int64", {Num(3.9)}).v.v64, 3);
  // Text is read as hexadecimal: ff is 255.
  EXPECT_EQ(Call("ptr", {Str("ff")}).v.v64, 255);
  Call("ptr", {Undef()});
  EXPECT_EQ(LastError(), "PTR argument is undefined");
}

class GcBuiltinsTest : public BuiltinsTest {};

TEST_F(GcBuiltinsTest, StatsAndTargetTime) {
  // Clears the counters so the statistics below can be expected to be zero.
  GC_ResetGenerations();
  Val s = Call("gc_get_stats");
  ASSERT_EQ(s.kind(), VALUE_OBJECT);
  const char* names[] = {"objects_touched", "objects_collected", "traversal_time"};
  for (const char* n : names) {
    const RValue* c = s.v.obj->FindVarByName(n);
    ASSERT_NE(c, nullptr) << n;
    EXPECT_EQ(c->val, 0) << n;
  }
  EXPECT_EQ(s.v.obj->FindVarByName("num_generations")->val, 5);
  const RValue* counts = s.v.obj->FindVarByName("num_objects_in_generation");
  ASSERT_NE(counts, nullptr);
  ASSERT_EQ(RValue_GetKind(counts), VALUE_ARRAY);
  EXPECT_EQ(counts->arr->length, 5);
  // A negative target is stored as 0.
  Call("gc_target_frame_time", {Num(-5)});
  Val t = Call("gc_get_target_frame_time");
  EXPECT_EQ(t.kind(), VALUE_INT64);
  EXPECT_EQ(t.v.v64, 0);
  Call("gc_target_frame_time", {Num(100)});
  Call("gc_enable", {Bool(false)});
  EXPECT_EQ(Call("gc_is_enabled").real(), 0);
  // Turns the collector back on, since the setting outlives the call.
  Call("gc_enable", {Bool(true)});
  EXPECT_EQ(Call("gc_is_enabled").kind(), VALUE_REAL);
}

}  // namespace
}  // namespace btest
