// Members read and written by name and instance variables read by id, through the interpreter's
// fast steps: the cases a step that remembers or skips a look-up could get wrong, played over
// several frames (the collector runs between frames) by script source compiled by the script
// compiler. Each frame's case prints a line; a table holds what each frame prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_harness.h"
#include "script_compiler.h"

namespace {

// The sites under test are the one-line functions: each reads or writes one member at one place,
// whatever struct or instance comes to it. (x is an instance's built-in and a struct's member.)
const char* kFunctions = R"(
function rd_a(o) { return o.a; }
function wr_a(o, v) { o.a = v; }
function call_m(o) { return o.m(); }
function rd_x(i) { return i.x; }
function rd_hp(i) { return i.hp; }
function say(s) { show_debug_message(s); }
function C() constructor { static m = function() { return 1; }; }
function D() constructor { static m = function() { return 5; }; }
function E() constructor { static m = function() { return 6; }; }
function Holder() constructor {
  child = undefined;
  count = 0;
  items = undefined;
  static keep = function(k) { child = k; count = 2; items = [k, 3]; return self; };
}
)";

struct Frame {
  int frame;
  const char* code;     // the frame's statements
  const char* printed;  // what they print, each line ending in "\n"
};

const Frame kFrames[] = {
    {1,
     R"(var p = { a: 1 };
        var q = { b: 2, a: 3 };
        var r = { c: 1, d: 2, e: 3, a: 4 };
        var t = rd_a(p) + rd_a(q) * 10 + rd_a(r) * 100;
        p.z = 9; p.y = 8; p.w = 7;
        t += rd_a(p) * 1000;
        wr_a(p, 5); wr_a(q, 6); wr_a(r, "s");
        say("layouts " + string(t) + " " + string(rd_a(p)) + string(rd_a(q)) + rd_a(r));
        var v = { x: 1, y: 2, move: function(d) { x += d; y = 5; return x * 10 + y; } };
        say("named " + string(v.move(2)) + " " + string(rd_x(v)) + " " + string(rd_x({ y: 0, x: 8 })));)",
     "layouts 1431 56s\nnamed 35 3 8\n"},
    {2,
     R"(var q = { b: 2, a: 3 };
        rd_a(q);
        variable_struct_remove(q, "a");
        var gone = variable_struct_exists(q, "a");
        wr_a(q, 7);
        q.c = 1;
        say("removed " + string(gone) + " again " + string(rd_a(q)) + " " + string(variable_struct_names_count(q)));)",
     "removed 0 again 7 3\n"},
    // Methods replaced, shadowed, removed and bound, on the struct and its prototype; two
    // constructors' structs alternating at one site; a struct's map grown between two calls.
    {3,
     R"(var o = { m: function() { return 1; } };
        var s = string(call_m(o));
        o.m = function() { return 2; };
        s += string(call_m(o));
        var c = new C();
        s += string(call_m(c));
        c.m = function() { return 3; };
        s += string(call_m(c));
        variable_struct_remove(c, "m");
        s += string(call_m(c));
        static_get(c).m = function() { return 4; };
        s += string(call_m(c)) + string(call_m(new C()));
        say("methods " + s);
        var d = new D();
        s = string(call_m(d)) + string(call_m(new E()));
        for (var i = 0; i < 4; i++) {
          if (i % 2 == 0) s += string(call_m(new D())); else s += string(call_m(new E()));
        }
        for (var i = 0; i < 40; i++) variable_struct_set(d, "k" + string(i), i);
        s += string(call_m(d));
        d.m = function() { return 7; };
        s += string(call_m(d));
        for (var i = 40; i < 80; i++) variable_struct_set(d, "k" + string(i), i);
        s += string(call_m(d));
        variable_struct_remove(d, "m");
        s += string(call_m(d));
        var h = { v: 8 };
        d.m = method(h, function() { return v; });
        s += string(call_m(d));
        say("sites " + s);)",
     "methods 1213144\nsites 56565657758\n"},
    // Structs made, read at a site and dropped; the next frames make others of other layouts after
    // the collector freed them, and the old holders are kept across collections.
    {4,
     R"(say("fresh " + string(rd_a({ a: 11 })) + string(rd_a({ b: 0, a: 12 })));
        global.h = new Holder();
        global.old = { a: 100 };
        gc_collect();)",
     "fresh 1112\n"},
    {5, R"(say("fresh " + string(rd_a({ q: 0, r: 1, a: 13 }))); gc_collect();)", "fresh 13\n"},
    {6, R"(say("fresh " + string(rd_a({ a: 14, z: 2 }))); gc_collect();)", "fresh 14\n"},
    // Young structs and arrays written into members of the old ones (by self and by name), then
    // frames of the collector's own passes over the young generation: only the write barrier
    // keeps what the old ones now hold.
    {7,
     R"(global.h.keep({ v: 41 });
        wr_a(global.old, { v: 42 });
        var junk = [];
        for (var i = 0; i < 2000; i++) junk[i] = { n: i };)",
     ""},
    {8, "say(\"minor\");", "minor\n"},
    {9,
     R"(var h = global.h;
        say("kept " + string(h.child.v) + " " + string(h.count) + " " + string(h.items[0].v + h.items[1]) + " " +
            string(global.old.a.v));)",
     "kept 41 2 44 42\n"},
    // Instances by id: one destroyed and another made in its place, one deactivated and back.
    {10,
     R"(global.i1 = instance_create_depth(0, 0, 0, 1);
        global.i1.x = 5;
        global.i1.hp = 50;
        say("first " + string(rd_x(global.i1)) + " " + string(rd_hp(global.i1)));
        instance_destroy(global.i1);)",
     "first 5 50\n"},
    {11,
     R"(global.i2 = instance_create_depth(0, 0, 0, 1);
        global.i2.x = 7;
        global.i2.hp = 70;
        say("second " + string(instance_exists(global.i1)) + " " + string(rd_x(global.i2)) + " " + string(rd_hp(global.i2)));
        instance_deactivate_object(1);)",
     "second 0 7 70\n"},
    {12,
     R"(say("deactivated " + string(instance_exists(global.i2)));
        instance_activate_object(1);)",
     "deactivated 0\n"},
    {13,
     R"(say("back " + string(rd_x(global.i2)) + " " + string(rd_hp(global.i2)));
        instance_destroy(global.i2);)",
     "back 7 70\n"},
    // A read through the id of a destroyed instance reports it (and ends the game).
    {14, R"(say("late"); rd_x(global.i2);)", "late\n"},
};

TEST(EndToEndMemberAccess, SitesSeeEveryChangeOfTheirTargets) {
  std::string source = kFunctions;
  source += "function step_main() {\n  global.f += 1;\n";
  for (const Frame& f : kFrames)
    source += "  if (global.f == " + std::to_string(f.frame) + ") {\n    say(\"== " + std::to_string(f.frame) +
              "\");\n" + f.code + "\n  }\n";
  source += "  if (global.f == " + std::to_string(kFrames[std::size(kFrames) - 1].frame + 1) + ") game_end();\n}\n";
  const tools::ScriptProgram program = tools::CompileScripts(source);
  ASSERT_TRUE(program.ok) << program.line << ": " << program.Error();
  tools::GameSpec spec = tools::ScriptGame(program, "members");
  // The frames count from the create event on (the compiled main would end the game there).
  spec.objects[0].events[0].code = tools::GameCode{"push.i 0\npop.v.i global.f\nexit.i\n", "members:create"};
  tools::GameEvent step = *tools::EventFromName("step");
  step.code = tools::GameCode{"call.i step_main, 0\npopz.v\nexit.i\n", "members:step"};
  spec.objects[0].events.push_back(step);
  tools::GameObject other;  // object 1: the instances read by id
  other.name = "o_other";
  other.visible = false;
  spec.objects.push_back(other);
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  const e2e::RunResult r = box.Run(game, {}, 90);
  for (size_t k = 0; k < std::size(kFrames); ++k) {
    const std::string open = "== " + std::to_string(kFrames[k].frame) + "\n";
    const size_t from = r.out.find(open);
    ASSERT_NE(from, std::string::npos) << kFrames[k].frame << r.Describe();
    const std::string rest = r.out.substr(from + open.size());
    EXPECT_EQ(rest.substr(0, std::string(kFrames[k].printed).size()), kFrames[k].printed)
        << "frame " << kFrames[k].frame << r.Describe();
  }
  EXPECT_TRUE(r.Has("Unable to find instance for object index")) << r.Describe();
}

}  // namespace
