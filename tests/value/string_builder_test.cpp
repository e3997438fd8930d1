// StringBuilder growth: half again of the size, the first buffer from the first text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "value/string_builder.h"

namespace {

TEST(StringBuilderTest, GrowsByHalf) {
  StringBuilder sb;
  EXPECT_EQ(sb.buffer, nullptr);
  sb.Append("0123456789");
  EXPECT_EQ(sb.capacity, 16u) << "3/2 of 11, rounded down";
  EXPECT_EQ(sb.length, 10u);
  // Empty text is a valid append that changes neither the length nor the text.
  sb.Append("");
  EXPECT_EQ(sb.length, 10u);
  EXPECT_STREQ(sb.Text(), "0123456789");
  sb.Append("abcde");  // 16 bytes needed with the terminator: 3/2 of 16
  EXPECT_EQ(sb.capacity, 24u);
  EXPECT_STREQ(sb.Text(), "0123456789abcde");
  // The builder holds 15 characters, so 15 + 100 + 1 = 116 bytes are needed. Growing 24 by half
  // gives just 36, so the need itself is scaled: 116 * 3 / 2 = 174.
  sb.Append(std::string(100, 'x').c_str());  // 3/2 of 24 is too small: 3/2 of 15 + 101
  EXPECT_EQ(sb.capacity, 174u);
  EXPECT_EQ(sb.length, 115u);
  // Null counts as empty text.
  sb.Append(nullptr);
  EXPECT_EQ(sb.length, 115u);
}

TEST(StringBuilderTest, AfterFreeAppendingStartsANewBuffer) {
  StringBuilder sb;
  sb.Append("abc");
  sb.Free();
  EXPECT_EQ(sb.buffer, nullptr);
  EXPECT_EQ(sb.capacity, 0u);
  EXPECT_EQ(sb.length, 0u) << "a stale length would write past the new buffer";
  sb.Append("xy");
  EXPECT_STREQ(sb.Text(), "xy");
  // The size comes from the first text again: "xy" needs 3 bytes, and 3 * 3 / 2 rounds down to 4.
  EXPECT_EQ(sb.capacity, 4u);
}

TEST(StringBuilderTest, AppendIntWritesSignedDecimalText) {
  StringBuilder sb;
  sb.Append("a");
  EXPECT_EQ(&sb.AppendInt(-42), &sb);
  EXPECT_STREQ(sb.Text(), "a-42");
  EXPECT_EQ(sb.length, 4u);
  StringBuilder zero;
  zero.AppendInt(0);
  EXPECT_STREQ(zero.Text(), "0");
  StringBuilder extremes;
  // INT32_MIN has no positive int32 counterpart, so its digits cannot come from negating it as an
  // int32. The texts take 11 + 10 = 21 characters.
  extremes.AppendInt(INT32_MIN).AppendInt(INT32_MAX);
  EXPECT_STREQ(extremes.Text(), "-21474836482147483647");
  EXPECT_EQ(extremes.length, 21u);
}

TEST(StringBuilderTest, RefStringCreateFillsARecordInPlace) {
  RefString record;
  RefString_Create(&record, "abc");
  EXPECT_STREQ(record.text, "abc");
  EXPECT_EQ(record.length, 3);
  EXPECT_EQ(record.count, 1u);
  // The record is a local, so just its text is released.
  StrFree(record.text);
  RefString empty;
  RefString_Create(&empty, nullptr);
  EXPECT_EQ(empty.text, nullptr);
  EXPECT_EQ(empty.length, 0);
}

}  // namespace
