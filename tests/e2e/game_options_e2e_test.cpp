// The options chunk's flags through the real runner: one game played with the default flags and
// with each of the copy-on-write, number-conversion and method-other bits flipped alone. It
// prints a line per option (and one of argument numbers outside the count, which no bit changes):
// only the flipped bit's line may change.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chunk_writers.h"
#include "e2e_harness.h"
#include "script_compiler.h"

namespace {

// The compiler has neither `other` nor `argument[i]`: these two bodies are written in assembler.
const char kInfo[] = R"(push.v self.name
push.s "/"
conv.s.v
add.v.v
push.v other.name
add.v.v
ret.v
)";
const char kArgK[] = R"(push.v argument.argument0
conv.v.i
push.v argument.argument[]
ret.v
)";

const char kSource[] = R"(
function f_info() { return 0; }
function f_argk(k) { return 0; }
name = "inst";
var s = { fe: function(arr) { arr[0] = 99; } };
var a = [1, 2, 3];
s.fe(a);
show_debug_message("cow " + string(a));
var s1 = { name: "s1" };
var s2 = { name: "s2" };
s2.bm = method(s1, f_info);
show_debug_message("other " + s2.bm());
show_debug_message("args " + string(f_argk(5, "x")) + " " + string(f_argk(-1, "x")));
var t = "12abc";
show_debug_message("number " + string(real(t)) + " " + string(1 + t));
)";

// The flags of a game that sets no option: the cursor, Alt+Enter and copy-on-write on.
constexpr uint64_t kDefaults = (1ull << 4) | (1ull << 9) | (1ull << 29);

TEST(EndToEndGameOptions, EachFlagChangesOnlyWhatItRules) {
  tools::ScriptProgram program = tools::CompileScripts(kSource);
  ASSERT_TRUE(program.ok) << program.Error();
  tools::GameSpec spec = tools::ScriptGame(program, "options");
  for (tools::GameScript& s : spec.scripts) {
    if (s.name == "f_info") s.code.source = kInfo;
    if (s.name == "f_argk") s.code.source = kArgK;
  }
  const std::string cow = "cow [ 1,2,3 ]", other = "other s1/s2", args = "args undefined undefined";
  const std::string strictError = "unable to convert string \"12abc\" to number";
  const struct {
    const char* name;
    uint64_t flags;
    std::vector<std::string> lines;
    int exit_code;
  } cases[] = {
      // Strict conversion's error ends the game after the other lines.
      {"defaults", kDefaults, {cow, other, args}, 1},
      {"copy-on-write off", kDefaults & ~(1ull << 29), {"cow [ 99,2,3 ]", other, args}, 1},
      {"method-other off", kDefaults | (1ull << 32), {cow, "other s1/inst", args}, 1},
      {"lenient numbers", kDefaults | (1ull << 31), {cow, other, args, "number 12 13"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spec.extra_chunks = [flags = c.flags](tools::DataFileWriter& w) {
      tools::OptnFields optn;
      optn.flags = flags;
      tools::WriteOptnChunk(w, optn);
    };
    e2e::Sandbox box;
    const e2e::RunResult r = box.Run(box.Build(spec));
    ASSERT_TRUE(e2e::ExitedWith(r, c.exit_code));
    std::vector<std::string> printed;
    for (const char* prefix : {"cow ", "other ", "args ", "number "})
      for (const std::string& line : r.LinesWith(prefix)) printed.push_back(line);
    EXPECT_EQ(printed, c.lines) << r.Describe();
    EXPECT_EQ(r.Has(strictError) || r.err.find(strictError) != std::string::npos, c.exit_code != 0)
        << r.Describe();
  }
}

}  // namespace
