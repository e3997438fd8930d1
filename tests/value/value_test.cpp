/*
 * Checks what copying and freeing an RValue does to the thing it refers to: string and array
 * counts go up and down, while an owned pointer stays with its first holder. RValue_Assign
 * releases what the target held, so targets are set to undefined before their first assignment.
 * String tests compare RefString_LiveCount with a baseline taken at their start, which keeps
 * records made elsewhere out of the result.
 */
#include "value/value.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

RValue Str(const char* text) {
  RValue v{};
  v.flags = 0;
  InitValueString(&v, text);
  return v;
}

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

TEST(RValue, NumberOverStringDropsOneCountAndTheLastFreesTheRecord) {
  const int64_t live = RefString_LiveCount();
  RValue a = Str("hello");
  RValue b;
  RValue_SetUndefined(&b);
  RValue_Assign(&b, &a);
  EXPECT_EQ(a.str, b.str);
  EXPECT_EQ(a.str->count, 2u);

  RValue n = Num(3);
  RValue_Assign(&b, &n);
  EXPECT_EQ(RValue_GetKind(&b), VALUE_REAL);
  EXPECT_EQ(a.str->count, 1u);
  EXPECT_EQ(RefString_LiveCount(), live + 1);

  // The record's count fell from 2 to 1 when b was overwritten, so this assignment takes it to 0.
  RValue_Assign(&a, &n);  // last count: text and record go (ASan checks the frees)
  EXPECT_EQ(RefString_LiveCount(), live);
}

TEST(RValue, NullStringRecordCopiesAsEmptyTextWithoutCounting) {
  RValue a{};
  a.str = nullptr;
  a.flags = 0;
  a.kind = VALUE_STRING;
  RValue b;
  RValue_SetUndefined(&b);
  RValue_Assign(&b, &a);
  EXPECT_EQ(RValue_GetKind(&b), VALUE_STRING);
  EXPECT_EQ(b.str, nullptr);
  EXPECT_STREQ(RValue_GetStringText(&b), "");
  RValue_Free(&b);
}

TEST(RValue, RecordWithoutOwnershipNeverFreesItsText) {
  static const char kText[] = "static text";
  RefString* s = RefString_NewStatic(kText);
  // The ownership mark is a bit inside the length field, so the raw field is no length.
  // RefString_Length leaves the mark out and gives 11 here.
  EXPECT_TRUE(uint32_t(s->length) & kRefStringNotOwned);
  EXPECT_EQ(RefString_Length(s), sizeof kText - 1);
  RValue v;
  v.str = s;
  v.flags = 0;
  v.kind = VALUE_STRING;
  RValue_Free(&v);  // count reaches zero: the record goes, the static text is never freed
  EXPECT_EQ(v.str, nullptr);
}

TEST(RValue, KindWordBitsAbove23AreIgnored) {
  const int64_t live = RefString_LiveCount();
  RValue a = Str("x");
  // Sets bits in the top byte alone; RValue_GetKind must still see the string kind, or the copy
  // below would not be counted.
  a.kind |= 0xAB000000u;
  EXPECT_EQ(RValue_GetKind(&a), VALUE_STRING);
  RValue b;
  RValue_SetUndefined(&b);
  RValue_Assign(&b, &a);
  EXPECT_EQ(b.kind, a.kind);  // the whole word travels
  EXPECT_EQ(a.str->count, 2u);
  RValue_Free(&b);
  RValue_Free(&a);
  EXPECT_EQ(RefString_LiveCount(), live);

  // The unset kind is never managed, whatever the top byte says.
  RValue u{};
  u.v64 = 0x1234;
  u.kind = 0xFFFFFFFFu;
  EXPECT_FALSE(Kind_IsManaged(RValue_GetKind(&u)));
  RValue c;
  RValue_SetUndefined(&c);
  RValue_Assign(&c, &u);
  EXPECT_EQ(c.v64, 0x1234);
}

struct Tracked : RValueOwned {
  explicit Tracked(int* deaths) : deaths(deaths) {}
  // Runs when the value that owns the object is freed, so the counter shows both a missing and a
  // double delete.
  ~Tracked() override { ++*deaths; }
  int* deaths;
};

TEST(RValue, CopiesOfAnOwnedPointerDoNotOwnIt) {
  int deaths = 0;
  RValue owner{};
  owner.ptr = new Tracked(&deaths);
  owner.flags = kValueOwned;
  owner.kind = VALUE_PTR;
  RValue copy;
  RValue_SetUndefined(&copy);
  RValue_Assign(&copy, &owner);
  // The copy loses the owned flag. If it kept it, freeing both values would delete the object
  // twice.
  EXPECT_EQ(copy.flags & kValueOwned, 0u);
  RValue_Free(&copy);
  EXPECT_EQ(deaths, 0);
  RValue_Free(&owner);
  EXPECT_EQ(deaths, 1);
}

TEST(RValue, ArrayCountsFollowTheCopyOnWriteOption) {
  RefArray arr{};
  RValue a{};
  // Set by hand, without counting a as a holder, so the refcount runs 0, 1, 0 as b is assigned and
  // freed.
  a.arr = &arr;
  a.kind = VALUE_ARRAY;
  Array_CurrentOwner() = 77;
  RValue b;
  RValue_SetUndefined(&b);
  RValue_Assign(&b, &a);
  EXPECT_EQ(arr.refcount, 1);
  EXPECT_EQ(arr.owner, 77);
  RValue_Free(&b);
  EXPECT_EQ(arr.refcount, 0);

  // With the option off, an assignment neither counts the holder nor stamps the current owner into
  // the array.
  Array_CopyOnWrite() = false;
  arr.owner = 0;
  RValue_Assign(&b, &a);
  RValue_Free(&b);
  EXPECT_EQ(arr.refcount, 0);
  EXPECT_EQ(arr.owner, 0);
  Array_CopyOnWrite() = true;
  Array_CurrentOwner() = 0;
}

TEST(RValue, StringCountsSurviveWorkersReleasingWhileTheMainThreadCopies) {
  const int64_t live = RefString_LiveCount();
  RValue base = Str("shared");
  constexpr int kPerThread = 20000;
  std::vector<RValue> copies(4 * kPerThread);
  for (auto& c : copies) {
    RValue_SetUndefined(&c);
    RValue_Assign(&c, &base);
  }
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      // Worker t frees its own slice, from t * 20000 up to the next one, so the threads share the
      // string's count but no RValue.
      for (int i = 0; i < kPerThread; ++i) RValue_Free(&copies[size_t(t) * kPerThread + i]);
    });
  }
  // Copies on this thread race with the releases on the workers.
  std::vector<RValue> mine(kPerThread);
  for (auto& c : mine) {
    RValue_SetUndefined(&c);
    RValue_Assign(&c, &base);
  }
  for (auto& w : workers) w.join();
  // The workers are joined by now: of 1 + 80000 + 20000 counts, 80000 are gone, leaving 20001.
  EXPECT_EQ(base.str->count, uint32_t(1 + kPerThread));
  for (auto& c : mine) RValue_Free(&c);
  RValue_Free(&base);
  EXPECT_EQ(RefString_LiveCount(), live);
}

}  // namespace
