/*
 * Tests how built-in functions are looked up by name and how their arguments are read as numbers,
 * booleans, references, methods and text. The fixture routes runtime errors into g_Errors and
 * empties the built-in table around each of its tests, so ids start at 0 and messages can be
 * compared word for word. Builtin_SetCurrent supplies the function name that those messages begin
 * with; without it they say "Unknown Function". The last test covers the temporary arena by
 * itself, without the fixture.
 */
#include "vm/args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/value_text.h"

namespace {

using namespace vm;

std::vector<std::string> g_Errors;
void Collect(const char* text) { g_Errors.push_back(text); }

class ArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = RuntimeError_SetHandler(&Collect);
    g_Errors.clear();
    Builtin_Reset();
  }
  void TearDown() override {
    RuntimeError_SetHandler(old_);
    Builtin_Reset();
    // Puts the hooks back to their defaults, so no pointer to a test's local data, such as the
    // scripts vector, stays behind.
    VM_Hooks() = VMHooks{};
  }
  RuntimeErrorHandler old_ = nullptr;
};

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
RValue Str(const char* t) {
  RValue v{};
  InitValueString(&v, t);
  return v;
}
RValue Undef() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}
RValue Ref(int32_t type, int32_t handle) {
  RValue v{};
  // The type fills the upper 32 bits and the handle the lower 32. The handle goes through uint32_t
  // first, since a negative one would otherwise sign-extend over the type.
  v.v64 = int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(handle));
  v.kind = VALUE_REF;
  return v;
}

void Nop(RValue&, void*, void*, int32_t, RValue*) {}

TEST_F(ArgsTest, FunctionFindAndTheTable) {
  // Starts at 7 so that the -1 below proves a failed lookup writes the output.
  int32_t id = 7;
  EXPECT_FALSE(FunctionFind("", &id));
  EXPECT_EQ(id, -1);
  id = 7;
  EXPECT_FALSE(FunctionFind(nullptr, &id));
  EXPECT_EQ(id, -1);

  FunctionAdd("alpha", &Nop, 1);
  FunctionAdd("beta", &Nop, 2);
  // A repeated name still takes a slot, id 2, but lookups keep finding the first entry.
  FunctionAdd("alpha", &Nop, 3);
  ASSERT_TRUE(FunctionFind("alpha", &id));
  EXPECT_EQ(id, 0);
  ASSERT_TRUE(FunctionFind("beta", &id));
  EXPECT_EQ(id, 1);
  // Lookup is case-sensitive.
  EXPECT_FALSE(FunctionFind("Alpha", &id));

  // A script of the same name wins.
  std::vector<ScriptRecord> scripts{{"gamma", nullptr, 0}, {"beta", nullptr, 0}};
  VM_Hooks().scripts = &scripts;
  ASSERT_TRUE(FunctionFind("beta", &id));
  // Script ids start at 100000, and "beta" is at index 1 of the vector.
  EXPECT_EQ(id, 100001);
  // With the scripts unhooked, "beta" means the built-in with id 1 again in the lookup further
  // down.
  VM_Hooks().scripts = nullptr;

  EXPECT_EQ(Builtin_Capacity(), 500);
  // Static, so the texts outlive the test body and TearDown's table reset. The vector is filled
  // completely before the first c_str() is taken, as a later push_back could move the strings.
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < 500; ++i) names.push_back("f" + std::to_string(i));
  // Three slots are in use, so 497 more fill the table to exactly 500 without growing it.
  for (int i = 3; i < 500; ++i) FunctionAdd(names[size_t(i)].c_str(), &Nop, 0);
  EXPECT_EQ(Builtin_Capacity(), 500);
  FunctionAdd("the501st", &Nop, 0);
  EXPECT_EQ(Builtin_Capacity(), 1000);
  EXPECT_EQ(Builtin_Count(), 501);
  ASSERT_TRUE(FunctionFind("beta", &id));
  EXPECT_EQ(id, 1);
  ASSERT_TRUE(FunctionFind("the501st", &id));
  EXPECT_EQ(id, 500);
  EXPECT_STREQ(Builtin_Get(1)->name, "beta");
}

TEST_F(ArgsTest, Int32AndUInt32Conversions) {
  struct Case {
    double in;
    int32_t i32;
    uint32_t u32;
  };
  // Fractions are cut toward zero. The int32 reading keeps the low 32 bits: 5e9 - 4294967296 =
  // 705032704. The uint32 reading clamps instead, so 5e9 gives 4294967295, while negative values
  // wrap, -1 giving 4294967295 and -2147483649 stopping at 2147483648. NaN gives 0 in both.
  const Case cases[] = {
      {4294967297.0, 1, 4294967295u}, {-1.5, -1, 4294967295u}, {NAN, 0, 0},
      {-1.0, -1, 4294967295u},        {5e9, int32_t(705032704), 4294967295u}, {3.9, 3, 3},
      // Both sides of the in-place int32 read.
      {2147483647.9, INT32_MAX, 2147483647u}, {2147483648.0, INT32_MIN, 2147483648u},
      {-2147483648.9, INT32_MIN, 2147483648u}, {-2147483649.0, INT32_MAX, 2147483648u},
  };
  for (const Case& c : cases) {
    RValue v = Num(c.in);
    EXPECT_EQ(GetArgInt32(&v, 0), c.i32) << c.in;
    EXPECT_EQ(GetArgUInt32(&v, 0), c.u32) << c.in;
  }
  EXPECT_TRUE(g_Errors.empty());
}

TEST_F(ArgsTest, DigitLedStringsAreNumbersOthersAreTypeErrors) {
  RValue s = Str("12abc");
  EXPECT_EQ(GetArgInt32(&s, 0), 12);
  EXPECT_TRUE(g_Errors.empty());

  FunctionAdd("draw_thing", &Nop, 1);
  Builtin_SetCurrent(Builtin_Get(0));
  RValue args[2] = {Num(1), Str("-12")};
  // The integer reader wants a digit first, so "-12" is reported and read as 0. The message counts
  // arguments from 1, hence index 1 is "argument 2".
  EXPECT_EQ(GetArgInt32(args, 1), 0);
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0], "draw_thing argument 2 incorrect type (string) expecting a Number (RKGI32)");
  // The float reader accepts the minus sign, so the error count stays at 1.
  EXPECT_EQ(GetArgFloat(args, 1), -12.0f);
  EXPECT_EQ(g_Errors.size(), 1u);
  Builtin_SetCurrent(nullptr);

  RValue space = Str(" 5");
  EXPECT_EQ(GetArgReal(&space, 0), 0.0);
  ASSERT_EQ(g_Errors.size(), 2u);
  EXPECT_EQ(g_Errors[1], "Unknown Function argument 1 incorrect type (string) expecting a Number (RKGR)");
  RValue_Free(&s);
  RValue_Free(&args[1]);
  RValue_Free(&space);
}

TEST_F(ArgsTest, Booleans) {
  // True needs a number strictly above 0.5; undefined is false without an error.
  RValue a = Num(0.5), b = Num(0.50001), u = Undef();
  EXPECT_FALSE(GetArgBool(&a, 0));
  EXPECT_TRUE(GetArgBool(&b, 0));
  EXPECT_FALSE(GetArgBool(&u, 0));
  EXPECT_TRUE(g_Errors.empty());
  RValue s = Str("1");
  // Even "1" is a type error here: strings are not converted to booleans.
  EXPECT_FALSE(GetArgBool(&s, 0));
  EXPECT_EQ(g_Errors.size(), 1u);
  RValue_Free(&s);
}

TEST_F(ArgsTest, References) {
  FunctionAdd("audio_play", &Nop, 1);
  Builtin_SetCurrent(Builtin_Get(0));
  RValue five = Num(5);
  // A plain number is taken as a handle. The limit is exclusive, so 5 fails against a maximum of
  // 5; it is reported, yet still returned.
  EXPECT_EQ(GetArgRefChecked(&five, 0, kRefSprite, 5, nullptr, false, false), 5);
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0], "audio_play argument 1 invalid reference to (sprite) - requested 5 max is 5");

  RValue sprite = Ref(kRefSprite, 3);
  EXPECT_EQ(GetArgRef(&sprite, 0, kRefSound, false), -1);
  ASSERT_EQ(g_Errors.size(), 2u);
  EXPECT_EQ(g_Errors[1], "audio_play argument 1 incorrect type (sprite) expecting a sound");
  EXPECT_EQ(GetArgRef(&sprite, 0, kRefSprite, false), 3);
  // The last argument silences the report; the mismatched type still gives -1.
  EXPECT_EQ(GetArgRef(&sprite, 0, kRefSound, true), -1);
  EXPECT_EQ(g_Errors.size(), 2u);
  Builtin_SetCurrent(nullptr);
}

TEST_F(ArgsTest, MethodErrorsPrintTheArgumentNumberAsGiven) {
  RValue args[2] = {Num(0), Str("x")};
  // Index 1 prints as "argument 1", unlike the number readers above, which add one.
  EXPECT_EQ(GetArgMethod(args, 1, nullptr, nullptr), nullptr);
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0], "Unknown Function :: argument 1 is neither a method or a function");
  RValue_Free(&args[1]);
}

TEST_F(ArgsTest, Names) {
  struct K {
    uint32_t kind;
    const char* name;
  };
  const K kinds[] = {{VALUE_REAL, "number"}, {VALUE_INT64, "int64"}, {VALUE_REF, "ref"},
                     {VALUE_UNSET, "unknown"}, {16, "unknown"}, {VALUE_OBJECT, "struct"}};
  for (const K& k : kinds) {
    RValue v{};
    v.kind = k.kind;
    EXPECT_STREQ(KindName(&v), k.name);
  }
  EXPECT_STREQ(RefTypeName(0x100000D), "tileset");
  EXPECT_STREQ(RefTypeName(0x8000007), "flexpanel");
  EXPECT_STREQ(RefTypeName(0x1234), "unknown");
}

TEST_F(ArgsTest, StringsOfNumbersLiveInTheArena) {
  RValue three = Num(3);
  const char* t = GetArgString(&three, 0);
  EXPECT_STREQ(t, "3");
  // Other kinds read as the text string() gives them.
  RValue array;
  array.arr = Array_New(), array.flags = 0, array.kind = VALUE_ARRAY;
  RValue one = Num(1);
  Array_SetElement(&array, &one, nullptr, 0);
  RValue yes, small, undef;
  RValue_SetBool(&yes, true);
  small.v64 = 0, small.v32 = -7, small.flags = 0, small.kind = VALUE_INT32;
  RValue_SetUndefined(&undef);
  const struct {
    // Holds a plain copy of each value, taking no count on the array, so the array may be freed
    // just once and only after the loop.
    RValue value;
    const char* text;
  } texts[] = {{Num(2.5), "2.50"}, {Num(-1.0 / 3), "-0.33"}, {Num(1e20), "100000000000000000000.00"},
               {Num(NAN), "NaN"},  {yes, "1"},               {small, "-7"},
               {undef, "undefined"}, {array, "[ 1 ]"}};
  for (const auto& c : texts) {
    EXPECT_STREQ(GetArgString(&c.value, 0), c.text);
    EXPECT_EQ(ValueToText(&c.value), c.text);
  }
  RValue_Free(&array);
  RValue vec{};
  vec.kind = VALUE_VEC3;
  // A vec3 has no text form: the result is an empty string, not null, plus one error.
  EXPECT_STREQ(GetArgString(&vec, 0), "");
  EXPECT_EQ(g_Errors.size(), 1u);
  TempArena_Reset();
}

TEST(TempArena, AlignedPerThreadAndFreeLast) {
  TempArena_Reset();
  void* a = TempArena_Alloc(3);
  void* b = TempArena_Alloc(5);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  TempArena_FreeLast(a);  // not the last: nothing
  void* c = TempArena_Alloc(1);
  EXPECT_NE(c, b);
  TempArena_FreeLast(c);
  // Freeing the last block rewinds the arena, so the next request gets the same address.
  EXPECT_EQ(TempArena_Alloc(1), c);

  void* other = nullptr;
  std::thread([&] {
    other = TempArena_Alloc(8);
    TempArena_Reset();
  }).join();
  // Compared with null and never read through, because the memory came from the worker's arena,
  // which was reset.
  EXPECT_NE(other, nullptr);

  // After a frame that needed a big block, the next frame's allocations come from the base block.
  TempArena_Alloc(3000);
  TempArena_Reset();
  void* first = TempArena_Alloc(3000);
  TempArena_Reset();
  EXPECT_EQ(TempArena_Alloc(3000), first);
  TempArena_Reset();
}

}  // namespace
