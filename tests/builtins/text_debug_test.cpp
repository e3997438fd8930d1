// Text conversion and formatting, and debug output: line pieces, the debugger's log, the
// overlay switches.
#include "builtins_test_util.h"
#include "profile/debugger_events.h"
#include "profile/overlay_timing.h"

namespace btest {
namespace {

class TextTest : public BuiltinsTest {};

TEST_F(TextTest, StringOfValues) {
  // Whole reals print without decimals (10 gives "10") and others are rounded to two places (1/3
  // gives "0.33"). 1e20 is whole too, yet prints with ".00", so the short form does not hold for
  // large values.
  const std::pair<Val, const char*> cases[] = {
      {Num(1.5), "1.50"},  {Num(-0.25), "-0.25"}, {Num(1.0 / 3), "0.33"}, {Num(1e20), "100000000000000000000.00"},
      {Bool(true), "1"},   {Num(10), "10"},       {Int32(-7), "-7"},      {Undef(), "undefined"},
      {Num(NAN), "NaN"},   {Num(-INFINITY), "-inf"}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(Call("string", {value}).text(), expected);
  EXPECT_EQ(Call("string").text(), "");
}

TEST_F(TextTest, StringFormatsPlaceholders) {
  struct Case {
    std::vector<Val> args;
    const char* expected;
  };
  // A placeholder whose index has no argument stays as typed, so "{2}" with one argument comes
  // back unchanged. Doubled braces collapse to one and shield what they enclose: "{{0}}" gives
  // "{0}", not "7". Braces around something other than a number, as in "a{b}c", are plain text.
  const Case cases[] = {
      {{Str("{1}{0}"), Str("a"), Str("b")}, "ba"},
      {{Str("{2}"), Str("a")}, "{2}"},
      {{Str("{{0}}"), Num(7)}, "{0}"},
      {{Str("a{b}c"), Num(1)}, "a{b}c"},
      {{Str("{0}")}, "{0}"},
      {{Str("{0} and {1}"), Num(1), Str("b")}, "1 and b"},
      {{Str("{{"), Num(7)}, "{"},
      {{Str("{0}{0}"), Num(1.5)}, "1.501.50"},
      {{Str("{0}"), Str("{1}"), Str("x")}, "{1}"},  // arguments are never scanned
      {{Str("\xC3\xA9{0}\xE2\x82\xAC"), Bool(false)}, "\xC3\xA9" "0\xE2\x82\xAC"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("string", c.args).text(), c.expected) << c.expected;
}

TEST_F(TextTest, StringExt) {
  // With an empty array the format is returned untouched and "{{" stays doubled, while string with
  // an argument turns "{{" into "{".
  EXPECT_EQ(Call("string_ext", {Str("{{x}}"), Arr({})}).text(), "{{x}}");
  EXPECT_EQ(Call("string_ext", {Str("{1}-{0}"), Arr({Str("x"), Num(3)})}).text(), "3-x");
  Call("string_ext", {Num(1), Arr({})});
  EXPECT_EQ(LastError(), "string_ext :: argument 0 is not a string");
  Call("string_ext", {Str("a"), Num(1)});
  EXPECT_EQ(LastError(), "string_ext :: argument 1 is not an array");
}

TEST_F(TextTest, FormatterNeverReadsPastTheEnd) {
  const char* args[] = {"x"};
  // 0xE2 announces a three-byte UTF-8 sequence and 0xF0 a four-byte one. A formatter that stepped
  // by the announced length would jump over the terminator here; the cut byte has to come out as
  // it went in.
  EXPECT_EQ(String_FormatPlaceholders("ab\xE2", args, 1), "ab\xE2");
  EXPECT_EQ(String_FormatPlaceholders("{\xF0", args, 1), "{\xF0");
  EXPECT_EQ(String_FormatPlaceholders("}", args, 1), "}");
  EXPECT_EQ(String_FormatPlaceholders("", args, 1), "");
  EXPECT_EQ(String_FormatPlaceholders(nullptr, args, 1), "");
  std::vector<std::string> many;
  std::vector<const char*> ptrs;
  // Twelve arguments give two-digit indices: "{11}" has to pick v11, not v1 followed by a stray
  // digit.
  for (int i = 0; i < 12; ++i) many.push_back("v" + std::to_string(i));
  // The pointers are taken after the last push_back, because growth of the vector moves the
  // strings and would leave earlier c_str() results dangling.
  for (auto& m : many) ptrs.push_back(m.c_str());
  EXPECT_EQ(String_FormatPlaceholders("{11}{1}{10}", ptrs.data(), 12), "v11v1v10");
}

TEST_F(TextTest, StringFormatWidths) {
  // The width counts the places before the point: 5, the point and 2 decimals make the 8
  // characters of "    3.14".
  EXPECT_EQ(Call("string_format", {Num(3.14159), Num(5), Num(2)}).text(), "    3.14");
  // A number wider than its width is not cut: "-1" needs two places where one was asked for.
  EXPECT_EQ(Call("string_format", {Num(-1.5), Num(1), Num(3)}).text(), "-1.500");
  EXPECT_EQ(Call("string_format", {Num(2), Num(0), Num(0)}).text(), "2");
  EXPECT_EQ(Call("string_format", {Str("abc"), Num(5), Num(2)}).text(), "abc");
}

TEST_F(TextTest, CharactersAndCodePoints) {
  EXPECT_EQ(Call("chr", {Num(65)}).text(), "A");
  EXPECT_EQ(Call("chr", {Num(233)}).text(), "\xC3\xA9");
  EXPECT_EQ(Call("chr", {Num(0x1F600)}).text(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Call("chr", {Num(0)}).text(), "");
  // chr encodes 233 as the two UTF-8 bytes C3 A9, whereas ansi_char gives the single byte E9.
  EXPECT_EQ(Call("ansi_char", {Num(233)}).text(), "\xE9");
  EXPECT_EQ(Call("ord", {Str("\xC3\xA9")}).real(), 233);
  EXPECT_EQ(Call("ord", {Str("")}).real(), 0);
  EXPECT_EQ(Call("ord", {Str("\xF0\x9F\x98\x80")}).real(), 0x1F600);
  // A lone lead byte at the end is not followed past the terminator.
  EXPECT_EQ(Call("ord", {Str("\xE2")}).real(), 0xE2);
}

// Catches the debug output on three ways out: stdout, the console's mirror sink with its separate
// pieces, and the debugger's event queue.
class DebugOutputTest : public BuiltinsTest {
 protected:
  // Events left by earlier tests are drained so that the counts below start at zero. The debugger
  // starts disabled, and a test that wants events has to enable it.
  void SetUp() override {
    BuiltinsTest::SetUp();
    LogConsole_SetMirrorSink(&sink_);
    Debugger_TakeEvents();
    Builtins_SetDebuggerDisabled(true);
  }
  void TearDown() override {
    // The console holds a pointer to sink_, a member of this fixture, so it has to be detached
    // before the fixture is destroyed.
    LogConsole_SetMirrorSink(nullptr);
    Builtins_SetDebuggerDisabled(true);
    BuiltinsTest::TearDown();
  }
  std::string Printed(std::vector<Val> args, const char* name = "show_debug_message") {
    // Pieces of an earlier call are dropped, so a test can count those of the last call alone.
    sink_.pieces.clear();
    testing::internal::CaptureStdout();
    Call(name, std::move(args));
    return testing::internal::GetCapturedStdout();
  }
  PieceSink sink_;
};

TEST_F(DebugOutputTest, MessagesAndFormats) {
  EXPECT_EQ(Printed({Num(5)}), "5\n");
  // A single string is printed as it is; its placeholders are filled when further arguments
  // follow, as in the next line.
  EXPECT_EQ(Printed({Str("a{0}b")}), "a{0}b\n");
  EXPECT_EQ(Printed({Str("{1}-{0}"), Str("x"), Num(3)}), "3-x\n");
  EXPECT_EQ(Printed({}), "\n");
  EXPECT_EQ(Printed({Arr({Num(1), Str("a")})}), "[ 1,\"a\" ]\n");
  EXPECT_EQ(Printed({Str("{0}"), Arr({Num(5)})}, "show_debug_message_ext"), "5\n");
}

TEST_F(DebugOutputTest, LongLinesArriveWholeInPieces) {
  // Up to 1024 characters go out as one piece; longer text takes one piece per 1023 characters
  // begun. 2046 is 2 x 1023 and fits in two, 2047 needs a third and 5000 needs five. The closing
  // newline does not add a piece.
  const std::pair<size_t, size_t> cases[] = {{1024, 1}, {1025, 2}, {2046, 2}, {2047, 3}, {5000, 5}};
  for (const auto& [length, pieces] : cases) {
    std::string text(length, 'x');
    // A letter that changes every 97 characters makes a lost, repeated or swapped piece show up in
    // the comparison.
    for (size_t i = 0; i < length; i += 97) text[i] = char('a' + i % 26);
    const std::string out = Printed({Str(text.c_str())});
    EXPECT_EQ(out, text + "\n") << length;
    EXPECT_EQ(sink_.pieces.size(), pieces) << length;
    std::string joined;
    for (const auto& p : sink_.pieces) joined += p;
    EXPECT_EQ(joined, text + "\n") << length;
  }
}

TEST_F(DebugOutputTest, DebuggableGamesLogEachMessage) {
  Printed({Num(1)});
  EXPECT_TRUE(Debugger_TakeEvents().empty());
  Builtins_SetDebuggerDisabled(false);
  // The percent signs are data: text that reached a printf-style call as its format would come out
  // changed.
  Printed({Str("100% done %s")});
  Printed({Str("{0}%"), Num(2)});
  const auto events = Debugger_TakeEvents();
  // Fatal on a wrong count, since the lines below index both events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].category, 1);
  EXPECT_EQ(events[0].text, "100% done %s");
  EXPECT_EQ(events[1].text, "2%");
}

TEST_F(DebugOutputTest, ExtChecksItsArguments) {
  // A rejected call prints nothing at all, not even the newline that a call without arguments
  // gives.
  EXPECT_EQ(Printed({Str("{0}"), Num(5)}, "show_debug_message_ext"), "");
  EXPECT_EQ(LastError(), "show_debug_message_ext :: argument 1 is not an array");
  Printed({Num(5), Arr({})}, "show_debug_message_ext");
  EXPECT_EQ(LastError(), "show_debug_message_ext :: argument 0 is not a string");
}

TEST_F(DebugOutputTest, OverlaySwitches) {
  DebugOverlaySettings& o = DebugOverlay_Settings();
  // The reference points at the shared settings, so defaults are put back first and the effect of
  // each call is read through it.
  o = DebugOverlaySettings{};
  Call("show_debug_overlay", {Bool(true)});
  EXPECT_EQ(o.flags, 0x40000002u);
  EXPECT_EQ(o.collapsedMask, 0x40000002u);
  Call("show_debug_overlay", {Bool(true), Bool(false)});
  EXPECT_EQ(o.collapsedMask & 2u, 0u);
  // Undefined acts like an omitted second argument and sets bit 2 of the mask again. A scale of 10
  // is held to 4, and a NaN alpha becomes 0.
  Call("show_debug_overlay", {Bool(true), Undef(), Num(10), Num(NAN)});
  EXPECT_EQ(o.scale, 4.0f);
  EXPECT_EQ(o.alpha, 0.0f);
  EXPECT_EQ(o.collapsedMask & 2u, 2u);
  Call("show_debug_log", {Bool(false)});
  EXPECT_EQ(Call("is_debug_overlay_open").real(), 0);
  Call("show_debug_log", {Bool(true)});
  Call("show_debug_overlay", {Bool(false)});
  // Bit 4 outlives the overlay being switched off, yet the overlay then reports itself as not
  // open.
  EXPECT_EQ(o.flags & 4u, 4u);
  EXPECT_EQ(Call("is_debug_overlay_open").kind(), VALUE_BOOL);
  EXPECT_EQ(Call("is_debug_overlay_open").real(), 0);
}

}  // namespace
}  // namespace btest
