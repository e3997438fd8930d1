// string_concat stored back into the local it was given grows that local's text in place: the
// answers are those of a fresh string, and nobody else holding the text sees it change (a second
// variable, a result stored elsewhere, the text appended to itself). Long texts read after such
// appends count and find their characters as a fresh text does.
#include <gtest/gtest.h>

#include <string>

#include "e2e_harness.h"
#include "script_compiler.h"

namespace {

TEST(StringAppend, ConcatIntoItsOwnLocalMatchesAFreshString) {
  const char* source = R"(
    var u = "start";
    for (var i = 0; i < 3000; i++) u = string_concat(u, "ab");
    show_debug_message(string(string_length(u)) + " " + string_copy(u, 1, 7) + " " + string_char_at(u, 6005));
    var keep = u;
    u = string_concat(u, "Z");
    show_debug_message(string(string_length(keep)) + " " + string(string_length(u)) + " " + string_char_at(keep, 6006) + string_char_at(u, 6006));
    var w = string_concat(u, "Q");
    show_debug_message(string(string_length(u)) + " " + string(string_length(w)));
    u = string_concat(u, u);
    show_debug_message(string(string_length(u)));
    u = string_concat(u, 5, "é");
    show_debug_message(string_copy(u, string_length(u) - 4, 5));
    var e = "";
    for (var i = 0; i < 700; i++) e = string_concat(e, "é");
    e += "x";
    show_debug_message(string(string_length(e)) + " " + string_char_at(e, 700) + string_char_at(e, 701) + " " + string(string_ord_at(e, 350)));
    show_debug_message(string(string_length(keep)) + " " + string_copy(w, 6006, 2));
  )";
  const tools::ScriptProgram program = tools::CompileScripts(source);
  ASSERT_TRUE(program.ok) << program.Error();
  e2e::Sandbox box;
  const std::string game = box.Build(tools::ScriptGame(program, "append"));
  ASSERT_FALSE(game.empty());
  const e2e::RunResult r = box.Run(game, {}, 90);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_NE(r.out.find("6005 startab b\n"
                       "6005 6006 Z\n"
                       "6006 6007\n"
                       "12012\n"
                       "abZ5\xC3\xA9\n"
                       "701 \xC3\xA9x 233\n"
                       "6005 ZQ\n"),
            std::string::npos)
      << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

}  // namespace
