// The string built-ins: inspection and search, editing, splitting, joining, trimming and
// iteration, with the texts of their errors and texts that end in a lone lead byte.
#include <algorithm>
#include <clocale>
#include <cstring>

#include "builtins_test_util.h"
#include "core/memory_manager.h"
#include "value/gc.h"

namespace btest {
namespace {

class StringsTest : public BuiltinsTest {
 protected:
  void SetUp() override {
    BuiltinsTest::SetUp();
    // The runner's LC_CTYPE: the case mapping goes through the C library's wide functions.
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
};

struct Case {
  const char* name;
  std::vector<Val> args;
  Val expected;
};

void Check(const Case& c) {
  const Val r = Call(c.name, c.args);
  EXPECT_EQ(r.kind(), c.expected.kind()) << c.name << " " << c.expected.text();
  EXPECT_EQ(r.text(), c.expected.text()) << c.name;
}

TEST_F(StringsTest, InspectionAndSearch) {
  const Case cases[] = {
      {"string_length", {Str("a\xC3\xA9")}, Num(2)},
      {"string_byte_length", {Str("a\xC3\xA9")}, Num(3)},
      {"string_length", {Num(12)}, Num(2)},
      {"string_char_at", {Str("abc"), Num(0)}, Str("a")},
      {"string_char_at", {Str("abc"), Num(3)}, Str("c")},
      {"string_char_at", {Str("abc"), Num(4)}, Str("")},
      {"string_char_at", {Str("\xC3\xA9z"), Num(1)}, Str("\xC3\xA9")},
      {"string_ord_at", {Str("abc"), Num(4)}, Num(0)},
      {"string_ord_at", {Str("abc"), Num(5)}, Num(-1)},
      {"string_ord_at", {Str("x\xE2\x82\xAC"), Num(2)}, Num(0x20AC)},
      {"string_ord_at", {Str("\xF0\x9F\x98\x80"), Num(1)}, Num(0x1F600)},
      {"string_byte_at", {Str("abc"), Num(0)}, Num(97)},
      {"string_byte_at", {Str("abc"), Num(10)}, Num(99)},
      {"string_byte_at", {Str(""), Num(1)}, Num(0)},
      {"string_set_byte_at", {Str("abc"), Num(2), Num(66)}, Str("aBc")},
      {"string_set_byte_at", {Str("abc"), Num(2), Num(0)}, Str("a")},
      {"string_pos", {Str("b"), Str("abcb")}, Num(2)},
      {"string_last_pos", {Str("b"), Str("abcb")}, Num(4)},
      {"string_pos_ext", {Str("b"), Str("abcb"), Num(3)}, Num(4)},
      {"string_last_pos_ext", {Str("b"), Str("abcb"), Num(3)}, Num(2)},
      {"string_last_pos_ext", {Str("c"), Str("abc"), Num(10)}, Num(3)},
      {"string_last_pos_ext", {Str("b"), Str("abcb"), Num(-1)}, Num(0)},
      {"string_pos_ext", {Str("b"), Str("abcb"), Num(-1)}, Num(0)},
      {"string_pos", {Str("x"), Str("abc")}, Num(0)},
      {"string_pos", {Str(""), Str("abc")}, Num(1)},
      {"string_last_pos", {Str(""), Str("abc")}, Num(3)},
      {"string_last_pos", {Str(""), Str("")}, Num(0)},
      {"string_pos", {Str("b"), Str("\xC3\xA9" "b")}, Num(2)},
      {"string_pos", {Num(5), Str("a5")}, Num(2)},
      {"string_count", {Str("aa"), Str("aaaa")}, Num(3)},
      {"string_count", {Str(""), Str("abc")}, Num(3)},
      {"string_count", {Str("a"), Str("")}, Num(0)},
      {"string_starts_with", {Str("abc"), Str("")}, Bool(true)},
      {"string_ends_with", {Str("abc"), Str("bc")}, Bool(true)},
      {"string_ends_with", {Str("c"), Str("abc")}, Bool(false)},
      {"string_starts_with", {Str("abc"), Str("abd")}, Bool(false)},
  };
  for (const Case& c : cases) Check(c);
  Call("string_set_byte_at", {Str("abc"), Num(4), Num(66)});
  EXPECT_EQ(LastError(), "string_set_byte_at : index beyond end of string");
  g_Errors.clear();
  EXPECT_EQ(Call("string_set_byte_at", {Str("abc"), Num(0), Num(66)}).text(), "abc");
  EXPECT_EQ(LastError(), "string_set_byte_at : index beyond end of string");
}

// Candidates are character starts: bytes that match inside a character do not count, even in
// text that is not valid UTF-8 (a lead byte swallows what follows it).
TEST_F(StringsTest, SearchesOnlyMatchCharacterStarts) {
  const std::string t = "\xE2" "ab" "ab";  // characters: E2 a b | a | b
  EXPECT_EQ(Call("string_pos", {Str("ab"), Str(t.c_str())}).real(), 2);
  EXPECT_EQ(Call("string_count", {Str("a"), Str(t.c_str())}).real(), 1);
  EXPECT_EQ(Call("string_last_pos", {Str("a"), Str(t.c_str())}).real(), 2);
  EXPECT_EQ(Call("string_replace_all", {Str(t.c_str()), Str("a"), Str("-")}).text(), "\xE2" "ab-b");
  // A long ASCII run before a match (the cursor's block steps) keeps the count exact.
  // Appended, not added: GCC 12 takes a fresh string + a text for a write past its inline buffer.
  std::string longText(100, 'x');
  longText += "\xC3\xA9";
  longText.append(37, 'y');
  longText += "needle";
  EXPECT_EQ(Call("string_pos", {Str("needle"), Str(longText.c_str())}).real(), 100 + 1 + 37 + 1);
  EXPECT_EQ(Call("string_char_at", {Str(longText.c_str()), Num(101)}).text(), "\xC3\xA9");
  // Texts where the search keeps stopping (a common first byte, many multi-byte characters)
  // change strategy midway and keep counting right.
  std::string common(300, 'a');
  common += "ab";
  EXPECT_EQ(Call("string_pos", {Str("ab"), Str(common.c_str())}).real(), 301);
  EXPECT_EQ(Call("string_count", {Str("aa"), Str(common.c_str())}).real(), 300);
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
  accents += "x\xE2" "x";
  EXPECT_EQ(Call("string_pos", {Str("x"), Str(accents.c_str())}).real(), 201);
  EXPECT_EQ(Call("string_last_pos", {Str("x"), Str(accents.c_str())}).real(), 201);
}

TEST_F(StringsTest, Editing) {
  const Case cases[] = {
      {"string_copy", {Str("hello"), Num(2), Num(3)}, Str("ell")},
      {"string_copy", {Str("hello"), Num(0), Num(2)}, Str("he")},
      {"string_copy", {Str("hello"), Num(9), Num(2)}, Str("")},
      {"string_copy", {Str("hello"), Num(4), Num(99)}, Str("lo")},
      {"string_delete", {Str("hello"), Num(2), Num(2)}, Str("hlo")},
      {"string_delete", {Str("hello"), Num(-1), Num(1)}, Str("hell")},
      {"string_delete", {Str("hello"), Num(3), Num(-2)}, Str("hlo")},
      {"string_delete", {Str("hello"), Num(99), Num(1)}, Str("hell")},
      {"string_delete", {Str("h\xC3\xA9llo"), Num(2), Num(1)}, Str("hllo")},
      {"string_delete", {Str(""), Num(1), Num(1)}, Str("")},
      {"string_insert", {Str("XY"), Str("abc"), Num(2)}, Str("aXYbc")},
      {"string_insert", {Str("XY"), Str("abc"), Num(10)}, Str("abcXY")},
      {"string_insert", {Str("XY"), Str("abc"), Num(-3)}, Str("XYabc")},
      {"string_replace", {Str("a-b-c"), Str("-"), Str("+")}, Str("a+b-c")},
      {"string_replace_all", {Str("a-b-c"), Str("-"), Str("+")}, Str("a+b+c")},
      {"string_replace_all", {Str("aaa"), Str("aa"), Str("b")}, Str("ba")},
      {"string_replace_all", {Str("abc"), Str(""), Str("x")}, Str("abc")},
      {"string_replace_all", {Str("aXa"), Str("a"), Str("aa")}, Str("aaXaa")},
      {"string_lower", {Str("\xC3\x80" "B")}, Str("\xC3\xA0" "b")},
      {"string_upper", {Str("\xC3\xA0" "b\xC3\xBF")}, Str("\xC3\x80" "B\xC5\xB8")},  // ÿ maps out of Latin-1, to U+0178
      {"string_lower", {Str("\xF0\x90\x90\x80" "A")}, Str("\xF0\x90\x90\x80" "a")},  // above U+FFFF: unchanged
      {"string_upper", {Str("\xC8\xBF")}, Str("\xE2\xB1\xBE")},  // U+023F to U+2C7E: two bytes to three
      {"string_repeat", {Str("ab"), Num(3)}, Str("ababab")},
      {"string_repeat", {Str("ab"), Num(0)}, Str("")},
      {"string_repeat", {Str("ab"), Num(-1)}, Str("")},
      {"string_letters", {Str("a1-\xC3\xA9" "2B")}, Str("aB")},
      {"string_digits", {Str("a1-\xC3\xA9" "2B")}, Str("12")},
      {"string_lettersdigits", {Str("a1-\xC3\xA9" "2B")}, Str("a12B")},
      {"string_hash_to_newline", {Str("a#b")}, Str("a\r\nb")},
      {"string_hash_to_newline", {Str("a\\#b")}, Str("a#b")},
      {"string_hash_to_newline", {Str("a\\\\#b")}, Str("a\\#b")},  // the second backslash escapes
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(StringsTest, LowerAndUpperOfLongAsciiRuns) {
  std::string mixed;
  for (int i = 0; i < 200; ++i) mixed += char('A' + i % 26), mixed += i % 50 == 0 ? "\xC3\x89" : "z";
  std::string lower, upper;
  for (unsigned char ch : mixed) {
    lower += char(ch < 0x80 ? std::tolower(ch) : ch);
    upper += char(ch < 0x80 ? std::toupper(ch) : ch);
  }
  // É (C3 89) lowers to é (C3 A9); é uppers back.
  for (size_t i = 0; (i = lower.find("\xC3\x89", i)) != std::string::npos;) lower.replace(i, 2, "\xC3\xA9");
  EXPECT_EQ(Call("string_lower", {Str(mixed.c_str())}).text(), lower);
  EXPECT_EQ(Call("string_upper", {Str(mixed.c_str())}).text(), upper);
}

TEST_F(StringsTest, RepeatRefusesResultsPastTheStringLimit) {
  const Val r = Call("string_repeat", {Str("abc"), Num(1 << 30)});
  EXPECT_EQ(LastError(), "string_repeat :: resulting string would be longer than 2147483647 bytes");
  EXPECT_EQ(r.text(), "");
}

// Results past the limit whose length is known from the arguments are refused before any text
// is built (these asked for 4 GiB: built first, they took 4 to 8 GB before the error).
TEST_F(StringsTest, JoinAndReplaceRefuseResultsPastTheLimitBeforeBuilding) {
  const std::string chunk(65536, 'a');
  Val many = Arr({});
  const Val piece = Str(chunk.c_str());
  for (int32_t i = 65536; i >= 0; --i) vm::Array_SetElement(&many.v, &piece.v, nullptr, i);
  const struct {
    const char* name;
    std::vector<Val> args;
  } cases[] = {
      {"string_join_ext", {Str(""), many}},
      {"string_join_ext", {Str(chunk.c_str()), many, Num(0), Num(20000)}},
      {"string_concat_ext", {many}},
      {"string_replace_all", {Str(chunk.c_str()), Str("a"), Str(chunk.c_str())}},
  };
  for (const auto& c : cases) {
    const Val r = Call(c.name, c.args);
    EXPECT_EQ(LastError(), std::string(c.name) + " :: resulting string would be longer than 2147483647 bytes");
    EXPECT_EQ(r.text(), "") << c.name;
  }
  // Measured when it could pass the limit: a long text with one match still gets its answer.
  std::string text(3 << 20, 'x');
  text += 'a';
  const Val r = Call("string_replace_all", {Str(text.c_str()), Str("a"), Str(std::string(1024, 'b').c_str())});
  EXPECT_EQ(r.text().size(), text.size() - 1 + 1024);
  EXPECT_EQ(r.text().substr(text.size() - 2, 2), "xb");
}

TEST_F(StringsTest, SplitAndJoin) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Items(Call("string_split", {Str("a,b,,c"), Str(",")})), (V{"a", "b", "", "c"}));
  EXPECT_EQ(Items(Call("string_split", {Str("a,b,,c"), Str(","), Bool(true)})), (V{"a", "b", "c"}));
  EXPECT_EQ(Items(Call("string_split", {Str("a,b,,c"), Str(","), Bool(false), Num(1)})), (V{"a", "b,,c"}));
  EXPECT_EQ(Items(Call("string_split", {Str("abc"), Str("")})), (V{"abc"}));
  EXPECT_EQ(Items(Call("string_split", {Str(""), Str(",")})), (V{""}));
  EXPECT_EQ(Items(Call("string_split", {Str(""), Str(","), Bool(true)})), (V{}));
  EXPECT_EQ(Items(Call("string_split", {Str("a<>b<>"), Str("<>")})), (V{"a", "b", ""}));
  const Val five = Call("string_split", {Num(5), Str(","), Bool(false), Num(0)});
  ASSERT_EQ(five.kind(), VALUE_ARRAY);
  ASSERT_EQ(five.arr()->length, 1);
  EXPECT_EQ(RValue_GetKind(&five.arr()->items[0]), VALUE_REAL);
  EXPECT_EQ(five.arr()->items[0].val, 5);

  EXPECT_EQ(Items(Call("string_split_ext", {Str("a-b+c"), Arr({Str("+"), Str("-")})})), (V{"a", "b", "c"}));
  EXPECT_EQ(Items(Call("string_split_ext", {Str("abc"), Arr({})})), (V{"abc"}));
  EXPECT_EQ(Items(Call("string_split_ext", {Str("a--b"), Arr({Str(""), Str("-")}), Bool(true)})), (V{"a", "b"}));
  const Val bad = Call("string_split_ext", {Str("abc"), Str(",")});
  EXPECT_EQ(LastError(), "string_split_ext :: argument 1 is not an array");
  EXPECT_EQ(Items(bad), V{});

  EXPECT_EQ(Call("string_join", {Str(", "), Num(1), Str("b"), Bool(true)}).text(), "1, b, 1");
  EXPECT_EQ(Call("string_join", {Str(",")}).text(), "");
  const Val items = Arr({Num(1), Num(2), Num(3), Num(4)});
  EXPECT_EQ(Call("string_join_ext", {Str("-"), items, Num(2)}).text(), "3-4");
  EXPECT_EQ(Call("string_join_ext", {Str("-"), items, Num(-1), Num(-2)}).text(), "4-3");
  EXPECT_EQ(Call("string_join_ext", {Str("-"), items, Num(9)}).text(), "4");
  EXPECT_EQ(Call("string_join_ext", {Str("-"), Arr({})}).text(), "");
  Call("string_join_ext", {Str("-"), Num(1)});
  EXPECT_EQ(LastError(), "string_join_ext :: argument 1 is not an array");
  EXPECT_EQ(Call("string_concat", {Num(1), Str("a"), Num(2.5)}).text(), "1a2.50");
  EXPECT_EQ(Call("string_concat_ext", {Arr({Num(1), Num(2), Num(3)}), Num(1), Num(1)}).text(), "2");
  EXPECT_EQ(Call("string_concat", {}).kind(), VALUE_UNDEFINED);
  EXPECT_EQ(LastError(), "string_concat :: needs at least 1 argument to operate on");
  Call("string_concat_ext", {Num(1)});
  EXPECT_EQ(LastError(), "string_concat_ext :: argument 0 is not an array");
}

TEST_F(StringsTest, Trim) {
  const Case cases[] = {
      {"string_trim", {Str("  ab\t\xC2\xA0")}, Str("ab")},
      {"string_trim", {Str("   ")}, Str("")},
      {"string_trim_start", {Str("\xE3\x80\x80" "a b ")}, Str("a b ")},
      {"string_trim_end", {Str(" a b\xE2\x80\xA9")}, Str(" a b")},
      {"string_trim_start", {Str("xxyxa"), Arr({Str("x"), Str("y")})}, Str("a")},
      {"string_trim_end", {Str("abcc"), Arr({Str("c")})}, Str("ab")},
      {"string_trim", {Str("xaxx"), Arr({Str("x")})}, Str("a")},
      {"string_trim", {Str("xx"), Arr({Str("x")})}, Str("")},
      {"string_trim", {Str("xax"), Arr({Str(""), Str("x")})}, Str("a")},  // an empty entry is skipped
  };
  for (const Case& c : cases) Check(c);
  struct Error {
    const char* name;
    std::vector<Val> args;
    const char* text;
  };
  const Error errors[] = {
      {"string_trim", {Str("abc"), Arr({Num(1)})}, "string_trim :: argument1 should be an array of strings"},
      {"string_trim_start", {Str("a"), Arr({Str("a"), Undef()})},
       "string_trim_start :: argument1 should be an array of strings"},
      {"string_trim_end", {Str("abc"), Num(1)}, "string_trim_end :: argument 1 is not an array"},
      {"string_trim_start", {}, "string_trim_start:: function expects either 1 or 2 arguments"},
      {"string_trim_end", {Str("a"), Arr({}), Num(1)}, "string_trim_end :: function expects either 1 or 2 arguments"},
      {"string_trim", {}, "string_trim :: function expects either 1 or 2 arguments"},
  };
  for (const Error& e : errors) {
    EXPECT_EQ(Call(e.name, e.args).kind(), VALUE_UNDEFINED) << e.text;
    EXPECT_EQ(LastError(), e.text);
  }
}

// A built-in that records its calls: string_foreach's callback.
std::vector<std::string> g_Visits;
void Record(RValue&, void*, void*, int32_t argc, RValue* args) {
  g_Visits.push_back(vm::ValueToText(&args[0]) + "@" + (argc > 1 ? vm::ValueToText(&args[1]) : "?"));
}

TEST_F(StringsTest, ForeachVisitsCharactersInRangeOrder) {
  vm::FunctionAdd("test_record", Record, 2);
  using V = std::vector<std::string>;
  const Val f = Num(Id("test_record"));
  g_Visits.clear();
  Call("string_foreach", {Str("h\xC3\xA9llo"), f, Num(-1), Num(-2)});
  EXPECT_EQ(g_Visits, (V{"o@5", "l@4"}));
  g_Visits.clear();
  Call("string_foreach", {Str("h\xC3\xA9y"), f});
  EXPECT_EQ(g_Visits, (V{"h@1", "\xC3\xA9@2", "y@3"}));
  g_Visits.clear();
  Call("string_foreach", {Str("abc"), f, Num(2), Num(1)});
  EXPECT_EQ(g_Visits, (V{"b@2"}));
  g_Visits.clear();
  Call("string_foreach", {Str(""), f});
  Call("string_foreach", {Str("abc"), f, Num(1), Num(0)});
  EXPECT_TRUE(g_Visits.empty());
  Call("string_foreach", {Str("abc"), Str("nope")});
  EXPECT_EQ(LastError(), "string_foreach :: argument 1 is neither a method or a function");
}

// A text that ends in a lone lead byte, through every string built-in with odd numbers: no read
// past the end (ASan watches), no hang.
TEST_F(StringsTest, LoneLeadBytesAndOddNumbers) {
  const char* texts[] = {"\xF0", "ab\xF0", "\xE2\x82", "\xC3", "a\xF0" "b"};
  const double numbers[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, -1, 0, 1, 2, 3, 4, 5, 2147483647.0};
  for (int32_t id = Id("string_length"); id <= Id("string_foreach"); ++id) {
    const char* name = vm::Builtin_Get(id)->name;
    if (std::strcmp(name, "string_ext") == 0 || std::strcmp(name, "string_foreach") == 0) continue;
    for (const char* t : texts) {
      for (double x : numbers) {
        // Counts of a billion characters are string_repeat's to allocate, not this sweep's.
        if (x > 1e6 && std::strcmp(name, "string_repeat") == 0) continue;
        Call(name, {Str(t), Str(t), Num(x), Num(x)});
        Call(name, {Str(t), Num(x), Num(x)});
        Call(name, {Str("a"), Str(t), Num(x)});
      }
    }
  }
  EXPECT_EQ(Call("string_char_at", {Str("ab\xF0"), Num(3)}).text(), "\xF0");
  EXPECT_EQ(Call("string_ord_at", {Str("ab\xF0"), Num(3)}).real(), 0xF0);
  EXPECT_EQ(Call("string_length", {Str("ab\xF0")}).real(), 3);
  EXPECT_EQ(Call("string_upper", {Str("a\xE2\x82")}).text(), "A\xE2\x82");
}

// Long texts answer from the positions kept beside their records: string_length counts the bytes
// that do not continue a character, the others walk characters by their lead bytes (so broken
// UTF-8 counts differently in the two); both as the walk over the whole text does, and again
// after the text grew in place, as "s += t" grows a local's text (a lone lead byte at the old end
// that the appended bytes complete included).
TEST_F(StringsTest, LongTextsAnswerAsTheWalkDoes) {
  auto lead = [](uint8_t b) -> size_t { return b < 0x80 ? 1 : ((b & 0xF8) == 0xF0 ? 4 : ((b & 0x20) ? 3 : 2)); };
  auto starts = [&](const std::string& t) {
    std::vector<size_t> v;
    for (size_t off = 0; off < t.size(); off += std::min(lead(uint8_t(t[off])), t.size() - off)) v.push_back(off);
    return v;
  };
  auto check = [&](const Val& cell, const std::string& t, const char* what) {
    size_t count = 0;
    for (char c : t) count += (uint8_t(c) & 0xC0) != 0x80;
    EXPECT_EQ(Call("string_length", {cell}).real(), double(count)) << what;
    const std::vector<size_t> at = starts(t);
    for (size_t k = 0; k <= at.size() + 2; k += (k < 20 || k + 20 > at.size() ? 1 : 7)) {
      const size_t from = k < at.size() ? at[k] : t.size();
      const size_t to = k + 1 < at.size() ? at[k + 1] : t.size();
      const size_t to3 = k + 3 < at.size() ? at[k + 3] : t.size();
      ASSERT_EQ(Call("string_char_at", {cell, Num(double(k + 1))}).text(), t.substr(from, to - from)) << what << k;
      ASSERT_EQ(Call("string_copy", {cell, Num(double(k + 1)), Num(3)}).text(), t.substr(from, to3 - from))
          << what << k;
    }
  };
  std::string t(300, 'a');  // an ASCII prefix
  for (int i = 0; i < 150; ++i) t += i % 5 == 0 ? "\xF0\x9F\x98\x80" : "\xC3\xA9z";
  t += "\xC3" "abc\x85" "def\xA5" "gh";  // a lone lead byte and stray continuation bytes
  for (int i = 0; i < 200; ++i) t += "\xE2\x82\xAC";
  t += "\xE2";  // cut short by the end
  // A record with room to grow, as a local's text after "s += t".
  auto grow = [&](std::string text, const std::vector<std::string>& appended) {
    RefString* s = RefString_NewStatic(nullptr);
    s->text = static_cast<char*>(MemoryManager::AllocChecked(text.size() + 4096));
    std::memcpy(s->text, text.c_str(), text.size() + 1);
    s->length = int32_t(text.size());
    RValue raw;
    raw.str = s;
    raw.flags = 0;
    raw.kind = VALUE_STRING;
    const Val cell(raw);
    check(cell, text, "as made ");
    for (const std::string& m : appended) {
      std::memcpy(s->text + text.size(), m.c_str(), m.size() + 1);
      text += m;
      s->length = int32_t(text.size());
      check(cell, text, "grown ");
    }
  };
  grow(t, {"\x82\xAC" "tail", "", "\xC3\xA9\xC3", "\xA9xyz", std::string(700, 'q')});
  // The step cut short by the old end is the last of a run of marked characters.
  std::string cut(520, 'a');
  for (int i = 0; i < 127; ++i) cut += "\xC3\xA9";
  grow(cut + "\xE2", {"\x82\xAC" "b", std::string(300, 'c')});
  // An ASCII text that turns non-ASCII at its end.
  std::string a(600, 'x');
  a += "\xC3\xA9";
  const Val ascii = Str(a.c_str());
  check(ascii, a, "ascii ");
}

}  // namespace
}  // namespace btest
