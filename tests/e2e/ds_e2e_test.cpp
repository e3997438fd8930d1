// The ds built-ins and the JSON bridge through the real runner: map order and iteration, list
// text, JSON printing, a secure map saved and loaded back, ds_exists.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "e2e_harness.h"

namespace {

using e2e::Asm;

// The text goes into the assembler source as it is, so a caller must escape quotes inside it.
std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
// to_string keeps six decimals: 0.1 becomes 0.100000, and finer digits would be lost.
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string V(const std::string& name) { return "push.v self." + name + "\n"; }
// name(args...): the last argument is pushed first.
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  // Each argument is code that leaves one value on the stack, so calls can nest. For three
  // arguments the code of the third comes first and the call ends with ", 3"; an empty list skips
  // the loop and calls with 0.
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }
// Drops the result of a call made for its effect, so that nothing stays on the stack.
std::string Do(const std::string& value) { return value + "popz.v\n"; }
// show_debug_message(label + string(value)).
std::string Print(const std::string& label, const std::string& value) {
  // string() comes before the addition, so a number is joined to the label as text.
  return Do(F("show_debug_message", {S(label) + F("string", {value}) + "add.v.v\n"}));
}

TEST(EndToEndDs, MapsListsJsonAndSecureFiles) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "o";
  spec.objects.push_back(o);
  std::string code = Set("m", F("ds_map_create", {}));
  // Added as a, b, c, but the expected walk is b, c, a: the test pins the map's own order, not the
  // order of insertion.
  for (const char* k : {"a", "b", "c"}) code += Do(F("ds_map_add", {V("m"), S(k), N(1)}));
  code += Print("keys ", F("json_stringify", {F("ds_map_keys_to_array", {V("m")})}));
  code += Set("k", F("ds_map_find_first", {V("m")})) + Print("first ", V("k"));
  // k moves along with the walk: b, then c, then a. The previous key is therefore asked from a and
  // must be c.
  code += Set("k", F("ds_map_find_next", {V("m"), V("k")})) + Print("next ", V("k"));
  code += Set("k", F("ds_map_find_next", {V("m"), V("k")})) + Print("next ", V("k"));
  code += Print("previous ", F("ds_map_find_previous", {V("m"), V("k")}));
  code += Print("last ", F("ds_map_find_last", {V("m")}));
  code += Set("l", F("ds_list_create", {})) + Do(F("ds_list_add", {V("l"), N(1)}));
  code += Print("list ", F("ds_list_write", {V("l")}));
  code += Print("json ", F("json_stringify", {N(3)}));
  code += Print("json ", F("json_stringify", {N(0.1)}));
  code += Print("json ", F("json_stringify", {S("a/b")}));
  // Encoded before the list is added below, so the expected text holds just the three number keys.
  code += Print("encode ", F("json_encode", {V("m")}));
  code += Print("parsed ", F("array_length", {F("json_parse", {S("[1,2,3]")})}));
  // Adds l as a list and not as a plain number, so the JSON of the loaded map must show its
  // contents, [1.0].
  code += Do(F("ds_map_add_list", {V("m"), S("list"), V("l")}));
  code += Do(F("ds_map_secure_save", {V("m"), S("secure.dat")}));
  code += Set("back", F("ds_map_secure_load", {S("secure.dat")}));
  code += Print("secure ", F("json_encode", {V("back")}));
  // The two calls differ only in the second argument; the expected lines include both a 1 and a 0.
  code += Print("exists ", F("ds_exists", {V("m"), N(1)}));
  code += Print("exists ", F("ds_exists", {V("m"), N(2)}));
  // Ends the game from the room's creation code, so the run finishes by itself and doesn't wait
  // for the time limit.
  code += Do(F("game_end", {})) + "exit.i\n";
  tools::GameRoom room;
  room.name = "rm";
  room.creation = Asm(code);
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  for (const char* line : {"keys [\"b\",\"c\",\"a\"]\n", "first b\n", "next c\n", "next a\n", "previous c\n",
                           "last a\n", "list 2F0100000100000000000000000000000000F03F\n", "json 3.0\n",
                           "json 0.10000000000000001\n", "json \"a\\/b\"\n",
                           "encode {\"b\":1.0,\"c\":1.0,\"a\":1.0}\n", "parsed 3\n", "exists 1\n", "exists 0\n"})
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  // The secure line is checked by a fragment, which leaves the key order of the loaded map open.
  // The size check must stop the test first, since secure[0] needs an element.
  const auto secure = r.LinesWith("secure ");
  ASSERT_EQ(secure.size(), 1u) << r.Describe();
  EXPECT_NE(secure[0].find("\"list\":[1.0]"), std::string::npos) << secure[0];
  EXPECT_FALSE(r.SavedFile("secure.dat").empty());
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

// A comment running to the end of the text: the strict end takes it as the end, reading nothing
// past the text.
TEST(EndToEndDs, JsonParseOfATrailingComment) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "o";
  spec.objects.push_back(o);
  // Escaped twice, for C++ and for the assembler: the game's string is {"a":"b"}// with the
  // comment marks as its last characters. The next call does the same with a bare string in place
  // of an object.
  std::string code = Print("parsed ", F("json_stringify", {F("json_parse", {S("{\\\"a\\\":\\\"b\\\"}//")})}));
  code += Print("empty ", F("json_parse", {S("\\\"\\\"//")}));
  code += Do(F("game_end", {})) + "exit.i\n";
  tools::GameRoom room;
  room.name = "rm";
  room.creation = Asm(code);
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_TRUE(r.Has("parsed {\"a\":\"b\"}\n")) << r.Describe();
  EXPECT_TRUE(r.Has("empty \n")) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

}  // namespace
