// The script compiler of tools/: a table of sources played through the runner, each with what it
// prints, all cases in one game (one runner start); and a table of sources it rejects, with the
// line and the message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_harness.h"
#include "script_compiler.h"

namespace {

// One row of the accepted-source table. A row carries both what goes into the shared program and
// the output it must give, so adding a case means adding a row and leaving the test body alone.
struct Case {
  // Shown only when a check fails. The generated program and its output identify a case by its
  // index in the table, so this text may hold any characters and renaming a case changes nothing
  // else.
  const char* name;
  // Placed at top level ahead of the wrapper function, and empty when the body needs none. All
  // rows end up in one source and the compiler rejects a name declared twice, so these names must
  // differ across the whole table and must not be case_0, case_1 and so on.
  const char* functions;  // top-level declarations the body uses
  // The wrapper keeps var locals to their own case, which is why many rows can each declare an a.
  // Assignments without var, to globals or to built-ins such as score, are not local and can still
  // be there when later rows run.
  const char* body;       // statements, run inside a function of their own
  // Compared exactly, so a missing or extra line fails the case. Number formatting counts too: 7 /
  // 2 prints as 3.50 while 1.5 * 4 prints as 6, and a boolean prints as 1 or 0.
  const char* printed;    // the lines show_debug_message printed, each ending in "\n"
};

// Expected values are worked out by hand. In the loops row, n adds 0+1+2+4+5+6 = 18, w doubles
// plus one up to 127, d stops at 12 and pairs is 4+3+2+1 = 10. In the Acc row, n starts at 5:
// bump(2) makes it 7 and returns 4+7 = 11, deep adds 3 to bump(1) = 2+8 for 13, and the last
// bump(1) gives 2+9 = 11, leaving n at 9. Arguments there are evaluated left to right, so a.n is
// read after that bump.
const Case kCases[] = {
    {"typed constants and operators", "",
     R"(var a = 7;
        show_debug_message(string(a / 2) + " " + string(7 / 2) + " " + string(a div 2) + " " + string(a mod 3));
        show_debug_message(string(40000 + 1) + " " + string(3000000000 * 2) + " " + string(1.5 * 4) + " " + string(-a));
        show_debug_message(string((a & 3) | (1 << 4)) + " " + string((a - 1) ^ 3) + " " + string((a * 32) >> 2) + " " + string(~a));
        var big = 65535 * 65535;
        var m = 65535;
        show_debug_message(string(big) + " " + string(m * m) + " " + string(m * 65535) + " " + string(2 + 3 * 4 - 10 / 4) + " " + string(-(2 - 5)));)",
     "3.50 3.50 3 1\n40001 6000000000 6 -7\n19 5 56 -8\n4294836225 4294836225 4294836225 11.50 3\n"},
    {"strings", "",
     R"(var s = "ab";
        var t = s + "c" + string(12);
        show_debug_message(t + " " + string(string_length(t)));
        if (s == "ab" && s != "b" && s < "b") show_debug_message("compared");
        show_debug_message("quote \" and \\ and tab\tend");)",
     "abc12 5\ncompared\nquote \" and \\ and tab\tend\n"},
    {"loops, break and continue", "",
     R"(var n = 0;
        for (var i = 0; i < 10; i++) { if (i == 3) continue; if (i == 7) break; n += i; }
        var w = 0;
        while (w < 100) w = w * 2 + 1;
        var d = 0;
        do { d += 3; } until (d > 10);
        var pairs = 0;
        for (var u = 0; u < 4; u++) for (var v = u; v < 4; v++) pairs++;
        show_debug_message(string(n) + " " + string(w) + " " + string(d) + " " + string(pairs));)",
     "18 127 12 10\n"},
    {"conditions short-circuit",
     R"(function noisy(label, v) { show_debug_message(label); return v; })",
     R"(if (noisy("a", false) && noisy("b", true)) show_debug_message("no");
        if (noisy("c", true) || noisy("d", true)) show_debug_message("or");
        if (!(noisy("e", 1) and noisy("f", 0))) show_debug_message("not");
        var b = 3 > 2 && 2 > 1;
        var c = 5 > 7 ? "big" : "small";
        show_debug_message(string(b) + " " + c + " " + string(!b));)",
     "a\nc\nor\ne\nf\nnot\n1 small 0\n"},
    {"scripts with named parameters",
     R"(function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
        function describe(a, b) { if (b == undefined) return "one " + string(a); return string(a) + "," + string(b); }
        function bump(v) { v = v + 1; return v; }
        function nothing() { })",
     R"(show_debug_message(string(fib(20)) + " " + describe(1) + " " + describe(1, 2) + " " + string(bump(4)));
        show_debug_message(string(nothing()));)",
     "6765 one 1 1,2 5\nundefined\n"},
    {"struct literals and fields", "",
     R"(var p = { x: 1, y: 2, inner: { z: 3 } };
        p.x += 10;
        p.inner.z *= 2;
        p.y++;
        p.label = "p";
        show_debug_message(string(p.x) + " " + string(p.y) + " " + string(p.inner.z) + " " + p.label);
        var q = p;
        q.x = 0;
        show_debug_message(string(p.x) + " " + string(variable_struct_names_count(p)));)",
     "11 3 6 p\n0 4\n"},
    {"arrays and elements",
     R"(function sum(arr) { var s = 0; for (var i = 0; i < array_length(arr); i++) s += arr[i]; return s; }
        function first(arr) { return arr[0]; })",
     R"(var a = [1, 2, 3];
        a[1] = 20;
        a[2] += 5;
        a[3] = 4;
        var o = { items: [5, 6] };
        o.items[0] = 50;
        var g = [[1, 2], [3, 4]];
        show_debug_message(string(sum(a)) + " " + string(array_length(a)) + " " + string(o.items[0] + o.items[1]) + " " +
                           string(g[1][0]) + " " + string(first(g)[1]) + " " + string(array_length([])));)",
     "33 4 56 3 2 0\n"},
    {"methods through callv and self",
     R"(function make_counter(start) {
          return { n: start, add: function(k) { n += k; return self.n; }, twice: function(k) { self.add(k); return self.add(k); } };
        })",
     R"(var c = make_counter(10);
        show_debug_message(string(c.add(1)) + " " + string(c.twice(2)) + " " + string(c.n));
        var list = [make_counter(0), make_counter(100)];
        for (var i = 0; i < 2; i++) list[i].add(i + 1);
        show_debug_message(string(list[0].n) + " " + string(list[1].n));
        var f = function(a) { return a * 2; };
        show_debug_message(string(f(21)));)",
     "11 15 15\n1 102\n42\n"},
    {"constructors and new",
     R"(function Vec(x, y) constructor { self.x = x; self.y = y; len2 = function() { return x * x + y * y; }; }
        function Node(v) constructor { value = v; next = undefined; })",
     R"(var v = new Vec(3, 4);
        show_debug_message(string(v.len2()) + " " + string(v.x) + " " + instanceof(v));
        var head = undefined;
        for (var k = 1; k <= 4; k++) { var nd = new Node(k); nd.next = head; head = nd; }
        var total = 0;
        while (head != undefined) { total = total * 10 + head.value; head = head.next; }
        show_debug_message(string(total));)",
     "25 3 Vec\n4321\n"},
    {"statics and parents",
     R"(function Shape(name) constructor {
          self.name = name;
          static count = 0;
          static area = function() { return 0; };
          static describe = function() { return name + " " + string(self.area()); };
        }
        function Square(side) : Shape("square") constructor {
          self.side = side;
          static area = function() { return side * side; };
        }
        function Unit() : Square(1) constructor { static kind = "unit"; })",
     R"(var s = new Shape("blob");
        var q = new Square(3);
        var u = new Unit();
        show_debug_message(s.describe() + "; " + q.describe() + "; " + u.describe() + " " + u.kind + " " + instanceof(u));
        show_debug_message(string(variable_struct_names_count(q)) + " " + string(s.area == q.area) + " " +
                           string(q.count));)",
     "blob 0; square 9; square 1 unit Unit\n2 0 0\n"},
    {"calls into other code and back: methods by name, one replaced, self put back",
     R"(function Acc(v) constructor {
          n = v;
          static bump = function(k) { n += k; return twice(k) + n; };
        }
        function twice(k) { return k * 2; }
        function deep(o, d) { if (d == 0) return o.bump(1); return deep(o, d - 1) + 1; })",
     R"(x = 3;
        var a = new Acc(5);
        var r = a.bump(2);
        var d = deep(a, 3);
        var b = { get: function(k) { return k + 1; } };
        var g = string(b.get(1));
        b.get = function(k) { return k * 100; };
        g += " " + string(b.get(1));
        show_debug_message(string(r) + " " + string(d) + " " + string(a.bump(1)) + " " + g + " " + string(a.n) + " " +
                           string(x));)",
     "11 13 11 2 100 9 3\n"},
    {"with, globals and undefined", "",
     R"(var o = { n: 1, m: 0 };
        with (o) { m = n + 1; }
        with (o) { if (n == 1) break; n = 99; }
        global.total = 5;
        global.total += o.m;
        var u = undefined;
        var nothing;
        show_debug_message(string(o.m) + " " + string(o.n) + " " + string(global.total) + " " + string(u) + " " +
                           string(nothing == undefined) + " " + typeof(u));)",
     "2 1 7 undefined 1 undefined\n"},
    {"game-wide built-ins are the game's, not the instance's", "",
     R"(score = 4;
        score += 3;
        lives = score - 5;
        view_xview[1] = 12;
        show_debug_message(string(score) + " " + string(lives) + " " + string(view_xview[1]) + " " +
                           string(variable_instance_exists(id, "score")) + " " + string(room_width > 0));)",
     "7 2 12 0 1\n"},
};

// Joins all rows into one source, compiles and plays it once, then cuts the output apart at the
// marker lines printed before each case. Sharing the run saves a runner start per row, at the
// price that one row which fails to compile or ends the game early stops the checks for all of
// them.
TEST(ScriptCompiler, CasesPrintWhatTheSourceSays) {
  std::string source;
  for (size_t k = 0; k < std::size(kCases); ++k) {
    // The marker is printed at top level just before the call, so whatever the case prints falls
    // between its own marker and the next one.
    source += std::string(kCases[k].functions) + "\nfunction case_" + std::to_string(k) + "() {\n" + kCases[k].body +
              "\n}\nshow_debug_message(\"== " + std::to_string(k) + "\");\ncase_" + std::to_string(k) + "();\n";
  }
  // Closes the last case, which has no following marker to end its slice.
  source += "show_debug_message(\"== end\");\n";
  const tools::ScriptProgram program = tools::CompileScripts(source);
  // Fatal, since there is no program to build without a successful compile; the message gives the
  // compiler's own error.
  ASSERT_TRUE(program.ok) << program.Error();
  e2e::Sandbox box;
  const std::string game = box.Build(tools::ScriptGame(program, "cases"));
  ASSERT_FALSE(game.empty());
  const e2e::RunResult r = box.Run(game, {}, 90);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  for (size_t k = 0; k < std::size(kCases); ++k) {
    // The newline belongs to the marker: without it, looking for "== 1" could also match the start
    // of "== 10".
    const std::string open = "== " + std::to_string(k) + "\n";
    const std::string close = k + 1 < std::size(kCases) ? "== " + std::to_string(k + 1) + "\n" : "== end\n";
    // Both searches start at the beginning of the output and take the first match, so no case may
    // print a marker line itself.
    const size_t from = r.out.find(open), to = r.out.find(close);
    // These two checks must be fatal, because the slice below does arithmetic on both positions
    // and npos would make it meaningless.
    ASSERT_NE(from, std::string::npos) << kCases[k].name << r.Describe();
    ASSERT_NE(to, std::string::npos) << kCases[k].name << r.Describe();
    // The slice starts after the opening marker and stops before the closing one. The struct row
    // prints 13 characters after a 5-character marker, so to - from is 18 and the length is 18 - 5
    // = 13. A mismatch is not fatal, so the remaining cases are still compared.
    EXPECT_EQ(r.out.substr(from + open.size(), to - from - open.size()), kCases[k].printed) << kCases[k].name;
  }
  // The slices leave out text before the first marker and after the last, so the run as a whole is
  // checked for errors as well.
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

// Compiles each bad source by itself, with no game built or run, and checks that the compiler
// refuses it, on which line and with what wording.
TEST(ScriptCompiler, RejectsWhatItDoesNotKnowWithTheLine) {
  const struct {
    const char* source;
    int line;
    // A fragment that must occur in the message, so the surrounding wording may change freely.
    // Different mistakes may share one: new Thing() and a parent that is a plain function both
    // give "no constructor declared here".
    const char* message;
  } cases[] = {
      {"var a = 1;\nswitch (a) { }\n", 2, "\"switch\" is not supported"},
      {"var a = 1;\n\na = `b`;\n", 3, "unexpected character '`'"},
      {"var a = 1;\na = a ?? 2;\n", 2, "expected \";\""},
      {"for (var x = 0; x < 3; x++) { }\n", 1, "name of a built-in variable"},
      {"var s = \"open\n", 1, "unterminated string"},
      {"for (var i = 0; i < 3; i++) {\n  a[i, 1] = 0;\n}\n", 2, "two-index elements"},
      {"break;\n", 1, "break outside a loop"},
      {"return 3;\n", 1, "return outside a function"},
      {"function f() {\n  with (self) { return 1; }\n}\n", 2, "return inside a with block"},
      {"var g = [[1]];\ng[0][0] = 2;\n", 2, "a[i][j] = v is not supported"},
      {"var t = new Thing();\n", 1, "no constructor declared here"},
      {"function V() constructor { }\nvar v = V();\n", 2, "called directly"},
      {"f(1) = 2;\n", 1, "cannot assign"},
      {"var a = 1\nvar b = 2;\n", 2, "expected \";\""},
      {"function f(a, a) { }\n", 1, "named twice"},
      {"function f() { }\nfunction f() { }\n", 2, "declared twice"},
      {"var q = other.x;\n", 1, "\"other\" is not supported"},
      {"var a = [1];\na[f()] += 1;\n", 2, "assign through a local first"},
      {"x++ + 1;\n", 1, "expected \";\""},
      {"var a = 1 +;\n", 1, "expected an expression"},
      {"if (a) {\n  b = 1;\n", 1, "has no \"}\""},
      {"function f() {\n  static n = 0;\n}\n", 2, "static only at the top of a constructor"},
      {"function A() { }\nfunction B() : A() constructor { }\n", 2, "no constructor declared here"},
      {"function A() constructor { }\nfunction B() : A() { }\n", 2, "must be a constructor"},
  };
  for (const auto& c : cases) {
    // A separate compile per row lets several rows declare the same f or A without clashing, and
    // keeps the line numbers relative to that row's source.
    const tools::ScriptProgram p = tools::CompileScripts(c.source);
    // None of these checks is fatal, so one wrong row does not hide the results of those after it.
    EXPECT_FALSE(p.ok) << c.source;
    EXPECT_EQ(p.line, c.line) << c.source << p.Error();
    EXPECT_NE(p.message.find(c.message), std::string::npos) << c.source << p.Error();
  }
}

}  // namespace
