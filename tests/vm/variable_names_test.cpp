// Variable names, the name table and the built-in variable table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/hashes.h"
#include "value/name_table.h"
#include "value/value.h"
#include "vm/builtin_variables.h"
#include "vm/errors.h"
#include "vm/variable_names.h"

using namespace vm;

namespace {

// Two different names whose stored (31-bit) hashes are equal.
std::pair<std::string, std::string> CollidingNames() {
  // Maps each hash to the first name that produced it.
  std::unordered_map<uint32_t, std::string> seen;
  // The loop needs no end condition: there are fewer than 2^31 possible hashes and 2^32 different
  // names, so a repeat must come. By the birthday estimate it takes some tens of thousands of
  // names.
  for (uint32_t i = 0;; ++i) {
    std::string s = "v" + std::to_string(i);
    uint32_t h = MurmurHash3_String(s.c_str()) & 0x7FFFFFFFu;
    // Zero is folded into 1, so a name hashing to 0 also collides with one hashing to 1.
    if (h == 0) h = 1;
    auto [it, fresh] = seen.emplace(h, s);
    // A refused insertion means the hash was already there; the iterator then points at the
    // earlier name, which is returned with the new one.
    if (!fresh) return {it->second, s};
  }
}

class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Variable_BuiltIn_Init();
    VariableNames_Resize(0);
  }
  // The built-in table is rebuilt as well, because some tests add entries to it, one of them up to
  // the limit of 500.
  void TearDown() override {
    VariableNames_Free();
    Variable_BuiltIn_Init();
  }
};

TEST_F(NamesTest, NewNamesTakeSlotsInOrderAndRepeatsKeepTheirs) {
  VariableNames_Resize(4);
  // Slots of added names start at 100000, well above the built-in slots, so the number alone tells
  // the two groups apart.
  EXPECT_EQ(VariableNames_Find("alpha"), 100000);
  EXPECT_EQ(VariableNames_Find("beta"), 100001);
  EXPECT_EQ(VariableNames_Find("alpha"), 100000);
  EXPECT_EQ(NameTable_Count(), 2u);
  // Built-ins resolve to their slot and are not added.
  EXPECT_EQ(VariableNames_Find("speed"), 9);
  EXPECT_EQ(NameTable_Count(), 2u);
  // Looking up a slot does not create one: "gamma" stays unknown until GetOrAddSlot gives it the
  // next free number.
  EXPECT_EQ(Variable_FindSlot("gamma"), -1);
  EXPECT_EQ(Variable_GetOrAddSlot("gamma"), 100002);
  EXPECT_EQ(Variable_FindSlot("gamma"), 100002);
  EXPECT_STREQ(Variable_GetName(100001), "beta");
  EXPECT_STREQ(Variable_GetName(0), "x");
}

TEST_F(NamesTest, SlotsThatNameNothing) {
  Variable_GetOrAddSlot("one");
  // The message depends on the range. Negative numbers and numbers below 100000 count as built-in
  // slots, and the higher ones as added names.
  EXPECT_STREQ(Variable_GetName(-1), "<unknown built-in variable>");
  EXPECT_STREQ(Variable_GetName(500), "<unknown built-in variable>");
  EXPECT_STREQ(Variable_GetName(Variable_BuiltIn_Count()), "<unknown built-in variable>");
  EXPECT_STREQ(Variable_GetName(100000 + int32_t(NameTable_Count())), "<unknown variable>");
  EXPECT_STREQ(Variable_GetName(INT32_MAX), "<unknown variable>");
}

TEST_F(NamesTest, OldFormatNamesComeFromTheirOwnList) {
  VariableNames_OldFormatAdd("old0");
  EXPECT_STREQ(Variable_GetName(100000), "old0");
  EXPECT_STREQ(Variable_GetName(100001), "<unknown variable>");
  // Neither SetUp nor TearDown calls this clear, so the test has to drop the list itself or later
  // lookups could still meet it.
  VariableNames_OldFormatClear();
}

TEST_F(NamesTest, TableGrowsByHalfAndDoesNotDeduplicate) {
  NameTable_Resize(8);
  for (int i = 0; i < 8; ++i) NameTable_Add(StrDup("same"));
  // Filling the table exactly does not enlarge it; only an addition to a full table does.
  EXPECT_EQ(NameTable_Capacity(), 8u);
  EXPECT_EQ(NameTable_Add(StrDup("same")), 8);
  // The new capacity is the old one times 3/2, rounded down, plus 1: 8 gives 12 + 1 = 13, and
  // later 13 gives 19 + 1 = 20.
  EXPECT_EQ(NameTable_Capacity(), 13u);
  // Nine names are present, so these four fill all 13 places and the single addition after them
  // forces the second growth.
  for (int i = 0; i < 4; ++i) NameTable_Add(StrDup("x"));
  NameTable_Add(StrDup("x"));
  EXPECT_EQ(NameTable_Capacity(), 20u);
  EXPECT_EQ(NameTable_Count(), 14u);
}

TEST_F(NamesTest, NamesWithEqualHashesKeepTheirOwnSlots) {
  const auto [a, b] = CollidingNames();
  ASSERT_NE(a, b);
  const int32_t sa = VariableNames_Find(a.c_str());
  const int32_t sb = VariableNames_Find(b.c_str());
  // Equal hashes alone must not merge two names; the text has to be compared as well.
  EXPECT_NE(sa, sb);
  EXPECT_EQ(Variable_FindSlot(a.c_str()), sa);
  EXPECT_EQ(Variable_FindSlot(b.c_str()), sb);
  EXPECT_STREQ(Variable_GetName(sb), b.c_str());

  // A name that collides with a built-in's hash is not bound to that built-in.
  const auto [c, d] = CollidingNames();
  const int32_t count = Variable_BuiltIn_Count();
  // The search for a pair is deterministic, so this is the same pair as above and both names
  // already have slots when one of them also becomes a built-in.
  Variable_BuiltIn_Add(c.c_str(), nullptr, nullptr);
  EXPECT_EQ(Variable_BuiltIn_Find(c.c_str()), count);
  EXPECT_EQ(Variable_BuiltIn_Find(d.c_str()), -1);
  EXPECT_GE(VariableNames_Find(d.c_str()), 100000);
}

// ---------------------------------------------------------------------------------------------

TEST_F(NamesTest, BuiltInTableHoldsAllNamesInOrder) {
  EXPECT_EQ(Variable_BuiltIn_Count(), 207);
  // Slots 0 to 91 lie below this bound: "drawn_by_sequence" is the last of them and
  // "argument_relative" the first beyond.
  EXPECT_EQ(Variable_BuiltinInstanceBound(), 92);
  const std::pair<const char*, int32_t> slots[] = {
      {"x", 0}, {"speed", 9}, {"id", 15}, {"drawn_by_sequence", 91}, {"argument_relative", 92},
      {"argument", 93}, {"argument0", 94}, {"argument15", 109}, {"argument_count", 110},
      {"audio_bus_main", 192}, {"os_type", 193}, {"rollback_current_frame", 199},
      {"wallpaper_subscription_data", 206}, {"Speed", -1}, {"nope", -1}};
  // The last two rows must not be found; "Speed" differs from slot 9 only in its capital letter,
  // so names are case-sensitive.
  for (const auto& [name, slot] : slots) EXPECT_EQ(Variable_BuiltIn_Find(name), slot) << name;
  const std::pair<const char*, bool> writable[] = {{"x", true},          {"id", false},   {"alarm", true},
                                                   {"argument", true},   {"room", true},  {"room_first", false},
                                                   {"mouse_x", false},   {"os_type", false},
                                                   {"argument_relative", false}};
  for (const auto& [name, w] : writable) EXPECT_EQ(Variable_BuiltIn_CanSet(Variable_BuiltIn_Find(name)), w) << name;
}

TEST_F(NamesTest, GetAndSetOutsideTheTableCallNothing) {
  RValue v;
  RValue_SetReal(&v, 5);
  EXPECT_FALSE(Variable_BuiltIn_Get(nullptr, 10000, INT32_MIN, &v));
  // A refused read still writes its result: the 5 stored above is replaced by unset.
  EXPECT_EQ(v.kind, uint32_t(VALUE_UNSET));
  // Slot 300 is past the 207 filled entries but below the limit of 500, so the check has to use
  // the count and not the table size.
  EXPECT_FALSE(Variable_BuiltIn_Get(nullptr, 300, INT32_MIN, &v));
  EXPECT_FALSE(Variable_BuiltIn_Set(nullptr, 15, INT32_MIN, &v));  // id: read-only
  EXPECT_FALSE(Variable_BuiltIn_Set(nullptr, 10000, INT32_MIN, &v));
  // Until the instance routines land, reads give undefined.
  EXPECT_TRUE(Variable_BuiltIn_Get(nullptr, 0, INT32_MIN, &v));
  EXPECT_EQ(v.kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(NamesTest, TheFiveHundredAndFirstAddIsRefused) {
  // Capturing starts before the additions because the refusal is reported on stderr and not
  // through a return value.
  testing::internal::CaptureStderr();
  for (int i = Variable_BuiltIn_Count(); i < 500; ++i) Variable_BuiltIn_Add(("extra" + std::to_string(i)).c_str(), nullptr, nullptr);
  EXPECT_EQ(Variable_BuiltIn_Count(), 500);
  Variable_BuiltIn_Add("one_too_many", nullptr, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Variable_BuiltIn_Count(), 500);
  EXPECT_EQ(Variable_BuiltIn_Find("one_too_many"), -1);
  EXPECT_NE(err.find("INTERNAL ERROR: Adding too many variables"), std::string::npos) << err;
}

TEST_F(NamesTest, DumpWritesOneLinePerSlot) {
  // The process id in the directory name keeps test runs going on at the same time from sharing a
  // file.
  const auto dir = std::filesystem::temp_directory_path() / ("vnames." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto old = std::filesystem::current_path();
  // The dump goes to "vnames.txt" in the current directory, so the process moves there for the
  // call and back again before anything is checked.
  std::filesystem::current_path(dir);
  Variable_BuiltIn_DumpNames();
  std::filesystem::current_path(old);
  std::ifstream in(dir / "vnames.txt");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(lines.size(), 207u);
  EXPECT_EQ(lines[0], "x");
  // The star marks a variable that cannot be set: "id" is read-only, while "x" and "argument" are
  // writable and have none.
  EXPECT_EQ(lines[15], "id*");
  EXPECT_EQ(lines[93], "argument");
  EXPECT_EQ(lines[206], "wallpaper_subscription_data*");
}

TEST(BuiltinConversions, IntegersRoundHalvesToEvenAndSaturateLow) {
  struct Case {
    double in;
    int32_t integer, flag;
  };
  // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. NaN and values out of range
  // on either side give INT32_MIN. The flag is 1 only where the integer is positive, which is why
  // 1e10 yields 0.
  const Case cases[] = {{2.5, 2, 1},  {3.5, 4, 1},           {-2.5, -2, 0},        {1e10, INT32_MIN, 0},
                        {0.6, 1, 1},  {0.4, 0, 0},           {0.5, 0, 0},          {-1e10, INT32_MIN, 0},
                        {1.5, 2, 1},  {2147483647.0, INT32_MAX, 1}, {NAN, INT32_MIN, 0}};
  for (const Case& c : cases) {
    RValue v;
    RValue_SetReal(&v, c.in);
    EXPECT_EQ(BuiltinVar_Int(&v), c.integer) << c.in;
    EXPECT_EQ(BuiltinVar_Flag(&v), c.flag) << c.in;
  }
  RValue v;
  RValue_SetReal(&v, -2.7);
  // Truncation drops the fraction toward zero, where rounding would give -3.
  EXPECT_EQ(BuiltinVar_TruncInt(&v), -2);
  SetValueString(&v, "7");
  EXPECT_EQ(BuiltinVar_Int(&v), 7);
  EXPECT_STREQ(BuiltinVar_Text(&v), "7");
  RValue_Clear(&v);
  // A value that holds no text yields a null pointer, not an empty string, so callers have to
  // check before using it.
  EXPECT_EQ(BuiltinVar_Text(&v), nullptr);
}

}  // namespace
