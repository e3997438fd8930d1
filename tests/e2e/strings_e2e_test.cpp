// The string and date built-ins through the real runner: a room's creation code prints each
// result with show_debug_message, in the runner's own locale, and ends the game.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

// Pushes a text (every byte outside printable ASCII escaped).
std::string Text(const std::string& text) {
  std::string q = "push.s \"";
  // Reading the bytes as unsigned keeps those from 0x80 up positive, so they fail the range test
  // and print as two hex digits. The two bytes of é become \xC3\xA9.
  for (unsigned char c : text) {
    // A quote would close the literal and a backslash would start an escape, so both are escaped
    // although they are printable.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      q += char(c);
    } else {
      // An escape takes four characters and the terminator, which fits.
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      q += b;
    }
  }
  return q + "\"\nconv.s.v\n";
}
std::string Number(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }

// name(args...): the arguments are pushed last one first.
std::string Call(const std::string& name, const std::vector<std::string>& args) {
  // An argument can be the result of another Call, since each fragment leaves one value on the
  // stack.
  std::string code;
  for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}

// Prints "<label>=<string(value)>".
std::string Print(const std::string& label, const std::string& value) {
  // The label is pushed before the value, so string converts only the value on top and add.v.v
  // then puts the label on the left.
  return Text(label + "=") + value + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

// Each case is a label and a fragment that leaves one value. The label ties it to its entry in the
// expected table, so a new case needs a line in both.
TEST(EndToEndStrings, SearchEditAndDates) {
  const std::string e = "\xC3\xA9";
  // Positions count from 1, and the edge cases follow from that. In "abcb" a search from 3 finds
  // "b" at 4 going forward and at 2 going back. Matches counted in "aaaa" may overlap, giving 3,
  // while replacing in "aaa" takes "aa" once and leaves "ba". Deleting -2 characters at 3 removes
  // positions 2 and 3 of "hello", giving "hlo", and position 99 falls back to the last character,
  // giving "hell".
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"pos", Call("string_pos", {Text("b"), Text("abcb")})},
      {"last_pos", Call("string_last_pos", {Text("b"), Text("abcb")})},
      {"pos_ext", Call("string_pos_ext", {Text("b"), Text("abcb"), Number(3)})},
      {"last_pos_ext", Call("string_last_pos_ext", {Text("b"), Text("abcb"), Number(3)})},
      {"last_pos_ext_far", Call("string_last_pos_ext", {Text("c"), Text("abc"), Number(10)})},
      {"count", Call("string_count", {Text("aa"), Text("aaaa")})},
      {"count_empty", Call("string_count", {Text(""), Text("abc")})},
      {"char_at", Call("string_char_at", {Text("abc"), Number(0)})},
      {"ord_at4", Call("string_ord_at", {Text("abc"), Number(4)})},
      {"ord_at5", Call("string_ord_at", {Text("abc"), Number(5)})},
      {"byte_at", Call("string_byte_at", {Text("abc"), Number(10)})},
      {"delete_back", Call("string_delete", {Text("hello"), Number(3), Number(-2)})},
      {"delete_far", Call("string_delete", {Text("hello"), Number(99), Number(1)})},
      {"insert", Call("string_insert", {Text("XY"), Text("abc"), Number(2)})},
      {"replace_all", Call("string_replace_all", {Text("aaa"), Text("aa"), Text("b")})},
      {"letters", Call("string_letters", {Text("a1-" + e + "2B")})},
      {"lettersdigits", Call("string_lettersdigits", {Text("a1-" + e + "2B")})},
      {"lower", Call("string_lower", {Text("\xC3\x80" "B")})},
      {"hash", Call("string_hash_to_newline", {Text("a#b")})},
      {"hash_escaped", Call("string_hash_to_newline", {Text("a\\#b")})},
      {"join", Call("string_join", {Text(", "), Number(1), Text("b")})},
      {"split_count", Call("array_length", {Call("string_split", {Text("a,b,,c"), Text(",")})})},
      {"year", Call("date_get_year", {Call("date_create_datetime",
                                          {Number(2021), Number(3), Number(4), Number(5), Number(6), Number(7)})})},
  };
  // Comes ahead of the printed lines so that the date case runs with this setting in force.
  std::string code = Call("date_set_timezone", {Number(1)}) + "popz.v\n";
  for (const auto& [label, value] : lines) code += Print(label, value);
  // The room holds no objects, so the creation code itself has to end the game.
  code += "call.i game_end, 0\npopz.v\nexit.i\n";

  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameRoom room;
  room.name = "rm_strings";
  room.creation = e2e::Asm(code);
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  // One past the end of "abc" string_ord_at answers 0, and further on -1. Byte 10 reads as the
  // last byte, 99 for "c". The accented letter is dropped by string_letters, yet string_lower does
  // lower an accented capital.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"pos", "2"},          {"last_pos", "4"},        {"pos_ext", "4"},         {"last_pos_ext", "2"},
      {"last_pos_ext_far", "3"}, {"count", "3"},       {"count_empty", "3"},     {"char_at", "a"},
      {"ord_at4", "0"},      {"ord_at5", "-1"},        {"byte_at", "99"},        {"delete_back", "hlo"},
      {"delete_far", "hell"}, {"insert", "aXYbc"},     {"replace_all", "ba"},    {"letters", "aB"},
      {"lettersdigits", "a12B"}, {"lower", "\xC3\xA0" "b"}, {"hash", "a\nb"}, {"hash_escaped", "a#b"},
      {"join", "1, b"},      {"split_count", "4"},     {"year", "2021"},
  };
  // The console writes the CR LF of "hash" as one line break (the bytes are a unit test's).
  for (const auto& [label, value] : expected) EXPECT_TRUE(r.Has(label + "=" + value + "\n")) << label << "\n" << r.Describe();
  EXPECT_FALSE(r.Has("not available")) << r.Describe();
}

// Text arguments given as a number or an array read as string() prints them: a buffer string, an
// INI value, a hashed text and a layer name.
TEST(EndToEndStrings, TextArgumentsOfNumbersAndArrays) {
  // Both helpers use up the value they are given, so the stack is level after each statement.
  auto set = [](const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; };
  auto drop = [](const std::string& value) { return value + "popz.v\n"; };
  const std::string b = "push.v self.b\n";
  std::string code = set("b", Call("buffer_create", {Number(16), Number(1), Number(1)}));
  // The number is written under type 11 and read back under the same type, which turns it into the
  // text 2.50.
  code += drop(Call("buffer_write", {b, Number(11), Number(2.5)}));
  // The write leaves the position after the text, so the buffer is rewound before the read.
  code += drop(Call("buffer_seek", {b, Number(0), Number(0)}));
  code += Print("buffer", Call("buffer_read", {b, Number(11)}));
  code += drop(Call("ini_open", {Text("t.ini")}));
  code += drop(Call("ini_write_string", {Text("s"), Text("k"), Number(2.5)}));
  // Read while the file is still open. The empty default would print as "ini=", so a lost write
  // cannot match the expected line.
  code += Print("ini", Call("ini_read_string", {Text("s"), Text("k"), Text("")}));
  code += drop(Call("ini_close", {}));
  code += Print("md5", Call("md5_string_utf8", {Number(2.5)}));
  // The argument is an array of one element that holds 1.
  code += Print("md5_array", Call("md5_string_utf8", {Call("array_create", {Number(1), Number(1)})}));
  // The new layer is passed straight on, so the name is read back from the layer just made with
  // 2.5 as its name.
  code += Print("layer", Call("layer_get_name", {Call("layer_create", {Number(5), Number(2.5)})}));
  code += "call.i game_end, 0\npopz.v\nexit.i\n";

  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameRoom room;
  room.name = "rm_text_args";
  room.creation = e2e::Asm(code);
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  // Two decimals is how string() prints 2.5, hence 2.50 in the buffer, INI and layer lines.
  for (const char* line : {"buffer=2.50\n", "ini=2.50\n", "md5=73cdf608d1ee898d0b5ef68f1869a851\n",
                           "md5_array=ee9d1ec5046c35a3f107ac83ddab5cd7\n", "layer=2.50\n"})
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
}

}  // namespace
