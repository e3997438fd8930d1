// Errors that leave a script, played through the runner: runtime errors caught again and again
// (nothing they left on the value stack stays behind), script exceptions that pass through the
// built-ins calling scripts unchanged, the banners of errors in dispose methods and call_later
// callbacks, the text a built-in was building when an uncaught error left it, an unhandled-exception
// handler that fails itself, recursion through built-ins that enter the VM again, and with blocks
// and target walks over destroyed and deactivated instances.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "bcasm.h"
#include "e2e_harness.h"
#include "extn_writer.h"

namespace {

using e2e::Event;
using e2e::ExitedWith;

constexpr int kLimit = 90;  // seconds: sanitizer builds on a busy machine are slow

std::string D(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }
std::string V(const std::string& var) { return "push.v " + var + "\n"; }
std::string Ref(const std::string& asset) { return "push.d @" + asset + "\nconv.d.v\n"; }
std::string Str(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
// fn(args...): each argument is code that pushes one value; the last is pushed first.
std::string Fn(const std::string& fn, const std::vector<std::string>& args) {
  std::string s;
  for (auto it = args.rbegin(); it != args.rend(); ++it) s += *it;
  return s + "call.i " + fn + ", " + std::to_string(args.size()) + "\n";
}
std::string Drop(const std::string& code) { return code + "popz.v\n"; }
std::string Set(const std::string& var, const std::string& code) { return code + "pop.v.v " + var + "\n"; }
std::string Add1(const std::string& var) { return Set(var, V(var) + D(1) + "add.v.v\n"); }
// show_debug_message(label + string(value)).
std::string Print(const std::string& label, const std::string& value) {
  return Str(label) + Fn("string", {value}) + "add.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}
// a == b as 1 or 0.
std::string Same(const std::string& a, const std::string& b) { return a + b + "set.eq.v.v\nconv.b.v\n"; }
const std::string kGameEnd = "call.i game_end, 0\npopz.v\n";
// A fresh 1,000-byte string on the stack, then a modulo by zero with it still there.
const std::string kHeldThenDivideByZero = Fn("string_repeat", {Str("x"), D(1000)}) +
                                          D(1) + D(0) + "mod.v.v\npopz.v\npopz.v\n";

// try { body } catch (e) { onCatch } (self.e holds the value); tag keeps the labels apart.
std::string Try(const std::string& tag, const std::string& body, const std::string& onCatch) {
  return "push.i.d {none}\nconv.i.v\npush.i.d {catch_" + tag + "}\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
         "call.i @@try_unhook@@, 0\npopz.v\nb done_" + tag + "\ncatch_" + tag +
         ":\npop.v.v self.e\ncall.i @@finish_catch@@, 0\npopz.v\n" + onCatch + "done_" + tag + ":\n";
}

// Replaces "{label}" with the label's byte offset in the assembled code ("{none}": -1), as the
// try hook's operands need them.
std::string WithOffsets(std::string text) {
  std::string zeroed = text;
  for (size_t at; (at = zeroed.find('{')) != std::string::npos;) zeroed.replace(at, zeroed.find('}', at) - at + 1, "0");
  // Asset names ("@scr_x", a number once built) take the same room as a number.
  for (size_t at = 0; (at = zeroed.find('@', at)) != std::string::npos;) {
    if (zeroed.compare(at, 2, "@@") == 0) {
      at = zeroed.find("@@", at + 2) + 2;
      continue;
    }
    size_t end = at + 1;
    while (end < zeroed.size() && (std::isalnum(static_cast<unsigned char>(zeroed[end])) || zeroed[end] == '_')) ++end;
    zeroed.replace(at, end - at, "0");
  }
  tools::NameTable names(true);
  const tools::Assembly a = tools::Assemble(zeroed, names.Resolver());
  EXPECT_TRUE(a.ok) << a.error.ToString();
  for (size_t at; (at = text.find('{')) != std::string::npos;) {
    const size_t end = text.find('}', at);
    const std::string label = text.substr(at + 1, end - at - 1);
    const auto it = a.labels.find(label);
    EXPECT_TRUE(label == "none" || it != a.labels.end()) << label;
    text.replace(at, end - at + 1, label == "none" || it == a.labels.end() ? "-1" : std::to_string(it->second));
  }
  return text;
}

tools::GameSpec OneObjectGame(std::vector<tools::GameEvent> events) {
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "o_main";
  o.events = std::move(events);
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"o_main", 0, 0, {}}};
  spec.rooms = {room};
  return spec;
}

tools::GameScript Script(const std::string& name, const std::string& code) {
  return tools::GameScript{name, e2e::Asm(code, name)};
}

void ExpectReport(const e2e::RunResult& r, const std::string& text) {
  EXPECT_TRUE(ExitedWith(r, 1));
  const size_t banner = r.out.find("ERROR!!! :: ");
  ASSERT_NE(banner, std::string::npos) << r.Describe();
  EXPECT_NE(r.out.find(text, banner), std::string::npos) << text << "\n" << r.Describe();
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.Describe();
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.Describe();
}

// 10,000 runtime errors caught in a loop, each raised with a fresh 1,000-byte string on the value
// stack (and one more below the call that leads to it): in the event itself, in a script it
// calls, in a script run by array_foreach and array_map, and in a script method called through a
// method value. The leak check of the sanitizer build counts what stays behind: nothing may.
TEST(ScriptErrors, CaughtRuntimeErrorsLeaveNothingOnTheStack) {
  const std::string held = Fn("string_repeat", {Str("y"), D(1000)});
  const struct {
    const char* tag;
    std::string body;
  } cases[] = {
      {"inline", kHeldThenDivideByZero},
      {"script", held + Drop("call.i scr_fail, 0\n") + "popz.v\n"},
      {"foreach", held + Drop(Fn("array_foreach", {Fn("array_create", {D(1), D(0)}), Ref("scr_fail")})) + "popz.v\n"},
      {"map", held + Drop(Fn("array_map", {Fn("array_create", {D(1), D(0)}), Ref("scr_fail")})) + "popz.v\n"},
      {"method", held + Drop("push.i 0\nconv.i.v\npush.v self.m\ncall.v 0\n") + "popz.v\n"},
  };
  std::string create = Set("self.m", Fn("method", {"push.v builtin.undefined\n", Ref("scr_fail")}));
  for (const auto& c : cases) {
    const std::string t = c.tag;
    create += Set("global.caught", D(0)) + Set("global.k", D(0)) + "top_" + t + ":\n" + V("global.k") + D(10000) +
              "set.lt.v.v\nbf out_" + t + "\n" + Try(t, c.body, Add1("global.caught")) + Add1("global.k") + "b top_" +
              t + "\nout_" + t + ":\n" + Print(t + " caught ", V("global.caught"));
  }
  tools::GameSpec spec = OneObjectGame({Event("create", WithOffsets(create + kGameEnd + "exit.i\n"))});
  spec.scripts = {Script("scr_fail", kHeldThenDivideByZero + "exit.i\n")};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
  ASSERT_TRUE(ExitedWith(r, 0)) << r.Describe();
  for (const auto& c : cases) EXPECT_TRUE(r.Has(std::string(c.tag) + " caught 10000\n")) << c.tag << r.Describe();
  EXPECT_FALSE(r.Has("ERROR!!!")) << r.Describe();
}

// Every place where an error leaves a call, a store, a read or a built-in while it holds values
// it took from the stack or made for a callee: each raises 1,000 times in a try block with fresh
// strings in its hands, and the leak check of the sanitizer build counts what stays behind. The
// errors: a constructor called directly, a script whose code fails verification (called, called
// through a method value, and as every kind of built-in's callback), the value stack or the
// native stack running out at a call, callv of what cannot be called, stores the VM refuses or a
// native property's setter raises in, reads of what cannot be read, and a library function whose
// callback into a built-in raised.
TEST(ScriptErrors, ErrorsThatLeaveEarlyReleaseWhatTheyHold) {
  const std::string fresh = Fn("string_repeat", {Str("s"), D(200)});
  const std::string arr = Fn("@@NewLCLArray@@", {fresh, fresh});
  const std::string obj = Fn("@@NewObject@@", {Str("a"), fresh});
  const std::string undef = "push.v builtin.undefined\n";
  const std::string bad = Fn("method", {undef, Ref("scr_bad")});
  // callv of `fn` with `self` and the one argument `arg`.
  auto CallV = [](const std::string& fn, const std::string& self, const std::string& arg) {
    return Drop(arg + self + fn + "call.v 1\n");
  };
  const std::string none = "push.i 0\nconv.i.v\n";
  const struct {
    const char* tag;
    std::string body;  // raises every time; the recursions count their own catches
  } cases[] = {
      {"constructor", Drop(Fn("Ctor", {fresh}))},
      {"constructor_callv", CallV(V("self.mctor"), none, fresh)},
      {"unverified", Drop(Fn("scr_bad", {fresh}))},
      {"unverified_callv", CallV(V("self.mbad"), none, fresh)},
      {"callv_text", CallV(fresh, none, fresh)},
      {"callv_bad_index", CallV(D(99999), none, fresh)},
      {"callv_native_no_self", CallV(V("self.mnative"), "break.i pushref, =0x00000001\n", fresh)},
      {"value_stack_overflow", Drop(Fn("scr_overflow", {fresh}))},
      {"value_stack_overflow_callv", Drop(Fn("scr_overflow_callv", {fresh}))},
      {"native_stack_struct_foreach", Drop(Fn("struct_foreach", {obj, Ref("scr_native")}))},
      {"native_stack_script_execute", Drop(Fn("script_execute", {Ref("scr_native_execute"), fresh}))},
      {"struct_foreach", Drop(Fn("struct_foreach", {obj, Ref("scr_bad")}))},
      {"array_foreach", Drop(Fn("array_foreach", {arr, Ref("scr_bad")}))},
      {"array_map", Drop(Fn("array_map", {arr, Ref("scr_bad")}))},
      {"array_filter", Drop(Fn("array_filter", {arr, Ref("scr_bad")}))},
      {"array_reduce", Drop(Fn("array_reduce", {arr, Ref("scr_bad"), fresh}))},
      {"array_find_index", Drop(Fn("array_find_index", {arr, Ref("scr_bad")}))},
      {"array_any", Drop(Fn("array_any", {arr, Ref("scr_bad")}))},
      {"array_all", Drop(Fn("array_all", {arr, Ref("scr_bad")}))},
      {"array_create_ext", Drop(Fn("array_create_ext", {D(2), Ref("scr_bad")}))},
      {"array_sort", Drop(Fn("array_sort", {arr, Ref("scr_bad")}))},
      {"string_foreach", Drop(Fn("string_foreach", {fresh, Ref("scr_bad")}))},
      {"method_call", Drop(Fn("method_call", {bad, arr}))},
      {"script_execute", Drop(Fn("script_execute", {Ref("scr_bad"), fresh}))},
      {"script_execute_ext", Drop(Fn("script_execute_ext", {Ref("scr_bad"), arr}))},
      {"json_stringify", Drop(Fn("json_stringify", {obj, D(0), bad}))},
      {"ds_grid_to_mp_grid", Drop(Fn("ds_grid_to_mp_grid", {V("self.grid"), V("self.mp"), bad}))},
      {"new", Drop(Fn("@@NewLCLObject@@", {Ref("CtorBad"), fresh}))},
      {"builtin", Drop(Fn("string_repeat", {fresh, fresh}))},
      {"string_width_ext", Drop(Fn("string_width_ext", {fresh, arr, D(0)}))},  // its copy of the text goes
      {"string_height_ext", Drop(Fn("string_height_ext", {fresh, D(0), arr}))},
      {"array_store", fresh + "push.i -1\npop.v.v self.a[]\n"},
      {"local_array_store", fresh + "push.i -1\npop.v.v local.l[]\n"},
      {"global_array_store", fresh + "push.i -1\npop.v.v global.ga[]\n"},
      {"keyed_array_store", fresh + D(-1) + arr + "pop.v.v keyed.k\n"},
      {"keyed_struct_store", fresh + arr + obj + "pop.v.v keyed.k\n"},
      {"store_to_undefined", fresh + undef + "pop.v.v stacktop.x\n"},
      {"store_to_noone", fresh + "pop.v.v noone.x\n"},
      {"store_read_only", fresh + "pop.v.v builtin.fps\n"},
      {"setter_indexed", fresh + V("self.kd") + "push.i 0\npop.v.v stacktop.events[]\n"},
      {"setter_whole", Fn("@@NewLCLArray@@", {fresh, D(1)}) + V("self.kd") + "pop.v.v stacktop.events\n"},
      {"accessor_setter", fresh + Str("p") + V("self.acc") + "pop.v.v keyed.k\n"},
      {"read_of_text", Drop(fresh + "push.v stacktop.x\n")},
      {"keyed_read_no_instance", Drop(fresh + D(123456) + "push.v keyed.k\n")},
      {"subtract_text", Drop(fresh + D(1) + "sub.v.v\n")},
      {"multiply_arrays", Drop(arr + arr + "mul.v.v\n")},
      {"negate_array", Drop(arr + "neg.v\n")},
      {"compare_array", Drop(arr + fresh + "set.lt.v.v\nconv.b.v\n")},
      {"convert_text", Drop(fresh + "conv.v.i\nconv.i.v\n")},
      {"convert_array", Drop(arr + "conv.v.i\nconv.i.v\n")},
      {"with_array", arr + "push.i -9\npushenv wa_done\nwa_body:\nwa_done:\npopenv wa_body\n"},
      // pushenv's object form (bit 23): its target cell is no object.
      {"with_object_form", fresh + ".word 0xBA800001\nwo_body:\npopenv wo_body\n"},
      {"throw_through_frames", Drop(Fn("scr_throw", {fresh}))},
      {"extension_callback", Drop(Fn("ext_run", {Fn("string_concat", {Str("struct_"), Str("foreach")}), D(1)}))},
  };
  std::string create = Set("self.mctor", Fn("method", {undef, Ref("Ctor")})) + Set("self.mbad", bad) +
                       Set("self.mnative", Fn("method", {undef, D(0)})) +
                       Set("self.mover", Fn("method", {undef, Ref("scr_overflow_callv")})) +
                       Set("self.a", Fn("array_create", {D(1), D(0)})) + Set("global.ga", Fn("array_create", {D(1), D(0)})) +
                       Set("self.kd", Fn("sequence_keyframedata_new", {D(15)})) +
                       Set("self.acc", Fn("@@NewObject@@", {Str("p"), Fn("@@NewProperty@@", {bad, bad})})) +
                       Set("self.grid", Fn("ds_grid_create", {D(1), D(1)})) +
                       Drop(Fn("ds_grid_set", {V("self.grid"), D(0), D(0), fresh})) +
                       Set("self.mp", Fn("mp_grid_create", {D(0), D(0), D(1), D(1), D(1), D(1)})) +
                       Set("local.l", Fn("array_create", {D(1), D(0)}));
  for (const auto& c : cases) {
    const std::string t = c.tag;
    create += Set("global.caught", D(0)) + Set("global.k", D(0)) + "top_" + t + ":\n" + V("global.caught") + D(1000) +
              "set.lt.v.v\nbf out_" + t + "\n" + V("global.k") + D(2000) + "set.lt.v.v\nbf out_" + t + "\n" +
              Try(t, c.body, Add1("global.caught")) + Add1("global.k") + "b top_" + t + "\nout_" + t + ":\n" +
              Print(t + " caught ", V("global.caught"));
  }
  // Recursion with a try block at every level: the deepest level whose call cannot go deeper
  // catches the failure 1,000 times, then every level returns.
  auto Recurse = [&](const std::string& tag, const std::string& call) {
    return WithOffsets("top:\n" + V("global.caught") + D(1000) + "set.lt.v.v\nbf out\n" +
                       Try(tag, Drop(call), Add1("global.caught")) + "b top\nout:\nexit.i\n");
  };
  tools::GameSpec spec = OneObjectGame({Event("create", WithOffsets(create + kGameEnd + "exit.i\n"))});
  spec.scripts = {
      tools::GameScript{"Ctor", e2e::Asm("exit.i\n", "Ctor"), true},
      Script("scr_bad", "popz.v\nexit.i\n"),
      tools::GameScript{"CtorBad", e2e::Asm("popz.v\nexit.i\n", "CtorBad"), true},
      // 8,000 arguments declared, one given: each frame takes 128 KB, so the stack runs out some
      // 60 calls deep (each error's report walks every frame).
      tools::GameScript{"scr_overflow", e2e::Asm(Recurse("o", Fn("scr_overflow", {fresh})), "scr_overflow"), false, 8000},
      tools::GameScript{"scr_overflow_callv",
                        e2e::Asm(Recurse("v", fresh + none + V("self.mover") + "call.v 1\n"), "scr_overflow_callv"),
                        false, 8000},
      Script("scr_native", Recurse("n", Fn("struct_foreach", {obj, Ref("scr_native")}))),
      Script("scr_native_execute", Recurse("e", Fn("script_execute", {Ref("scr_native_execute"), fresh}))),
      Script("scr_throw", Drop(fresh) + fresh + Drop(Fn("@@throw@@", {fresh})) + "popz.v\nexit.i\n"),
  };
  tools::ExtnFunction run;
  run.name = "ext_run";
  run.externalName = "fx_run_builtin";
  run.id = 0;
  run.argTypes = {1, 2};
  run.resultType = 2;
  tools::ExtnFile file;
  file.fileName = "extension_fixture.so";
  file.functions = {run};
  tools::ExtnPackage package;
  package.name = "Fixture";
  package.files = {file};
  spec.extra_chunks = [&](tools::DataFileWriter& w) { tools::WriteExtnChunk(w, {package}); };
  e2e::Sandbox box;
  // A 1 MB stack: the native stack runs out some 100 runs deep rather than 1,000.
  const e2e::RunResult r = box.Run(box.Build(spec), {}, 4 * kLimit, 1024);
  ASSERT_TRUE(ExitedWith(r, 0)) << r.Describe();
  for (const auto& c : cases) EXPECT_TRUE(r.Has(std::string(c.tag) + " caught 1000\n")) << c.tag << r.Describe();
  EXPECT_FALSE(r.Has("ERROR!!!")) << r.Describe();
}

// A data file found by fuzzing: 4,000 constructor calls made directly (call.i and callv), each
// with a 100-character argument and caught, then a `new` of the same constructor. It plays to its
// end with nothing left behind for the leak check.
TEST(ScriptErrors, FuzzedDirectConstructorCallsLeaveNothing) {
  e2e::Sandbox box;
  e2e::Sandbox::Options o;
  o.limit_seconds = kLimit;
  const e2e::RunResult r = box.RunProgram(
      e2e::RunnerPath(),
      {"-game", std::string(E2E_FAULTS_DIR) + "/vm-constructor-called-directly-leak.win", "-noaudio", "-noerrors"}, o);
  ASSERT_TRUE(ExitedWith(r, 0)) << r.Describe();
  EXPECT_TRUE(r.Has("direct call: caught 2000 message calling a constructor directly")) << r.Describe();
  EXPECT_TRUE(r.Has("method call: caught 2000 message calling a constructor directly")) << r.Describe();
  EXPECT_TRUE(r.Has("new works: eee")) << r.Describe();
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.Describe();
}

// A callback's own throw (42) and its own runtime error (a modulo by zero) reach the try block
// around the built-in that called it as they were, for every built-in that calls a script; a
// failed sort leaves its array as it was.
TEST(ScriptErrors, ExceptionsPassUnchangedThroughBuiltinsThatCallScripts) {
  const std::string arr = Fn("array_create", {D(3), D(1)});
  const struct {
    const char* name;
    std::string call;  // takes the callback pushed by Ref(@cb) where "CB" stands
  } builtins[] = {
      {"array_sort", Drop(Fn("array_sort", {V("self.a"), "CB"}))},
      {"array_foreach", Drop(Fn("array_foreach", {arr, "CB"}))},
      {"array_map", Drop(Fn("array_map", {arr, "CB"}))},
      {"array_filter", Drop(Fn("array_filter", {arr, "CB"}))},
      {"array_reduce", Drop(Fn("array_reduce", {arr, "CB"}))},
      {"array_find_index", Drop(Fn("array_find_index", {arr, "CB"}))},
      {"array_any", Drop(Fn("array_any", {arr, "CB"}))},
      {"array_all", Drop(Fn("array_all", {arr, "CB"}))},
      {"array_create_ext", Drop(Fn("array_create_ext", {D(3), "CB"}))},
      {"method_call", Drop(Fn("method_call", {Fn("method", {"push.v builtin.undefined\n", "CB"}), arr}))},
      {"script_execute", Drop(Fn("script_execute", {"CB", D(1), D(2)}))},
  };
  // a = [3, 1, 2]
  std::string create = Set("self.a", Fn("array_create", {D(3), D(0)}));
  for (int i = 0; i < 3; ++i) create += D(i == 0 ? 3 : i) + "push.i " + std::to_string(i) + "\npop.v.v self.a[]\n";
  int n = 0;
  std::vector<std::string> expected;
  for (const auto& b : builtins) {
    for (const char* cb : {"scr_throw", "scr_div"}) {
      std::string call = b.call;
      call.replace(call.find("CB"), 2, Ref(cb));
      const bool threw = std::string(cb) == "scr_throw";
      const std::string shown = threw ? V("self.e") : V("self.e") + "push.v stacktop.message\n";
      const std::string label = std::string(b.name) + (threw ? " throw caught " : " error caught ");
      create += Try("c" + std::to_string(n++), call, Print(label, shown));
      expected.push_back(label + (threw ? "42" : "DoMod :: Divide by zero"));
    }
  }
  create += Print("array ", V("self.a"));
  tools::GameSpec spec = OneObjectGame({Event("create", WithOffsets(create + kGameEnd + "exit.i\n"))});
  spec.scripts = {Script("scr_throw", Drop(Fn("@@throw@@", {D(42)})) + "exit.i\n"),
                  Script("scr_div", kHeldThenDivideByZero + "exit.i\n")};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
  ASSERT_TRUE(ExitedWith(r, 0)) << r.Describe();
  std::vector<std::string> caught;
  for (const std::string& line : r.Lines())
    if (line.find(" caught ") != std::string::npos) caught.push_back(line);
  EXPECT_EQ(caught, expected) << r.Describe();
  EXPECT_TRUE(r.Has("array [ 3,1,2 ]\n")) << r.Describe();
  EXPECT_FALSE(r.Has("I32 argument is undefined")) << r.Describe();
}

// What ran is named in the banner of an error it did not catch: a dying struct's dispose method
// run by the end-of-frame collection, a call_later callback, and the draw pass's own pop of the
// application surface; not the Create event that ran before them.
TEST(ScriptErrors, BannersNameTheDisposeMethodAndTheCallback) {
  {
    const std::string create = Drop(Fn("@@NewLCLObject@@", {Ref("Thing")})) + Drop(Fn("gc_collect", {})) + "exit.i\n";
    tools::GameSpec spec = OneObjectGame({Event("create", create)});
    const std::string dispose = Fn("method", {"push.v builtin.undefined\n", Ref("scr_dispose")});
    spec.scripts = {tools::GameScript{"Thing", e2e::Asm(dispose + "pop.v.v self.@@Dispose@@\nexit.i\n"), true},
                    Script("scr_dispose", Drop(Fn("@@throw@@", {Str("from dispose")})) + "exit.i\n")};
    e2e::Sandbox box;
    ExpectReport(box.Run(box.Build(spec), {}, kLimit),
                 "of @@Dispose@@ method:\nUnable to find a handler for exception from dispose");
  }
  {
    const std::string create = Drop(Fn("call_later", {D(1), D(1), Ref("scr_later")})) + "exit.i\n";
    tools::GameSpec spec = OneObjectGame({Event("create", create)});
    spec.scripts = {Script("scr_later", Drop(Fn("@@throw@@", {Str("from the callback")})) + "exit.i\n")};
    e2e::Sandbox box;
    ExpectReport(box.Run(box.Build(spec), {}, kLimit),
                 "of call_later callback:\nUnable to find a handler for exception from the callback");
  }
  {
    // The Draw event pops the application surface the draw pass pushed: the pass's own pop then
    // finds the stack empty.
    tools::GameSpec spec =
        OneObjectGame({Event("create", "exit.i\n"), Event("draw", Drop(Fn("surface_reset_target", {})) + kGameEnd +
                                                                       "exit.i\n")});
    e2e::Sandbox box;
    const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
    ExpectReport(r, "of draw pass:\nUnbalanced surface stack. you are trying to pop a surface that has not been set.");
    EXPECT_FALSE(r.Has("Create Event")) << r.Describe();
  }
}

// An error nobody catches, raised in a toString that string() calls inside a json_stringify filter
// run by call_later: reported with the callback's banner, and the text string() was building
// goes with the unwinding (the leak check at exit finds nothing).
TEST(ScriptErrors, AnUncaughtErrorInAToStringLeavesNoTextBehind) {
  const std::string undef = "push.v builtin.undefined\n";
  const std::string create = Set("global.bad", Fn("@@NewObject@@", {})) + Fn("method", {undef, Ref("scr_ts")}) +
                             V("global.bad") + "pop.v.v stacktop.toString\n" +
                             Drop(Fn("call_later", {D(2), D(1), Ref("scr_later")})) + "exit.i\n";
  tools::GameSpec spec = OneObjectGame({Event("create", create)});
  // string() of [300 characters, the struct]: its buffer has grown before the error.
  const std::string text = Fn("string", {Fn("@@NewLCLArray@@", {Fn("string_repeat", {Str("a"), D(300)}), V("global.bad")})});
  const std::string stringify =
      Fn("json_stringify", {Fn("@@NewObject@@", {Str("x"), D(1)}), D(0), Fn("method", {undef, Ref("scr_filter")})});
  spec.scripts = {
      Script("scr_ts", Drop(D(1) + D(0) + "mod.v.v\n") + Str("never") + "ret.v\n"),
      Script("scr_filter", text + "ret.v\n"),
      Script("scr_later", Drop(stringify) + kGameEnd + "exit.i\n"),  // ends the game should nothing raise
  };
  e2e::Sandbox box;
  ExpectReport(box.Run(box.Build(spec), {}, kLimit), "of call_later callback:\nDoMod :: Divide by zero");
}

// An unhandled-exception handler that throws or raises: the program does not end as a success;
// the handler's own error is reported with the default banner and the exit code is 1.
TEST(ScriptErrors, AFailingUnhandledHandlerIsReportedAndExitsOne) {
  const struct {
    const char* name;
    std::string handler;
    const char* report;
  } cases[] = {
      {"throws", Drop(Fn("@@throw@@", {Str("again")})), "Unable to find a handler for exception again"},
      {"raises", kHeldThenDivideByZero, "DoMod :: Divide by zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string create = Drop(Fn("exception_unhandled_handler", {Ref("scr_handler")})) +
                               Drop(Fn("@@throw@@", {D(3)})) + "exit.i\n";
    tools::GameSpec spec = OneObjectGame({Event("create", create)});
    spec.scripts = {Script("scr_handler", Print("handler ran ", D(1)) + c.handler + "exit.i\n")};
    e2e::Sandbox box;
    const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
    EXPECT_TRUE(r.Has("handler ran 1\n")) << r.Describe();
    ExpectReport(r, std::string(92, '#') + "\n");
    EXPECT_NE(r.out.find(c.report), std::string::npos) << r.Describe();
  }
}

// Recursion a million deep through each built-in that enters the VM again ends with the VM's
// recursion error and exit code 1, not a signal; a user event performing itself ends at the
// event dispatch's own depth limit first.
TEST(ScriptErrors, NestedRunsEndWithTheRecursionError) {
  const std::string overflow = "Stack overflow: script calls nested too deeply";
  const struct {
    const char* name;
    std::string recurse;  // run from scr_rec; calls scr_rec (or the user event) again
    std::string report;
  } cases[] = {
      {"script_execute", Drop(Fn("script_execute", {Ref("scr_rec")})), overflow},
      {"method_call",
       Drop(Fn("method_call", {Fn("method", {"push.v builtin.undefined\n", Ref("scr_rec")}), Fn("array_create", {D(0)})})),
       overflow},
      {"array_foreach", Drop(Fn("array_foreach", {Fn("array_create", {D(1), D(0)}), Ref("scr_rec")})), overflow},
      {"array_map", Drop(Fn("array_map", {Fn("array_create", {D(1), D(0)}), Ref("scr_rec")})), overflow},
      {"array_sort", Drop(Fn("array_sort", {Fn("array_create", {D(2), D(0)}), Ref("scr_rec")})), overflow},
      {"event_user", Drop(Fn("event_user", {D(0)})), "PerformEvent recursion depth failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rec = Add1("global.depth") + V("global.depth") + D(1000000) + "set.lt.v.v\nbf deep\n" +
                            c.recurse + "deep:\n" + D(0) + "ret.v\n";
    tools::GameSpec spec = OneObjectGame({Event("create", Set("global.depth", D(0)) + Drop("call.i scr_rec, 0\n") +
                                                              Print("returned at ", V("global.depth")) + kGameEnd +
                                                              "exit.i\n"),
                                          Event("other:10", Drop("call.i scr_rec, 0\n") + "exit.i\n")});
    spec.scripts = {Script("scr_rec", rec)};
    e2e::Sandbox box;
    const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
    ExpectReport(r, c.report);
    EXPECT_FALSE(r.Has("returned at")) << r.Describe();
  }
}

// The same from data files found by fuzzing: a script recursing a million deep through
// script_execute, through method_call, and through struct_foreach (whose callback's name and value
// the native stack's error leaves behind).
TEST(ScriptErrors, FuzzedRecursionFilesEndWithTheRecursionError) {
  for (const char* file : {"vm-recursion-script_execute.win", "vm-recursion-method_call.win",
                           "vm-struct_foreach-stack-overflow-leak.win"}) {
    SCOPED_TRACE(file);
    e2e::Sandbox box;
    e2e::Sandbox::Options o;
    o.limit_seconds = kLimit;
    const std::string game = std::string(E2E_FAULTS_DIR "/") + file;
    ExpectReport(box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, o),
                 "Stack overflow: script calls nested too deeply");
  }
}

// The walks that gather targets, over three instances of one object made in the same event: one
// live, one destroyed, one deactivated. with (the object, and each id), instance_number,
// instance_find, instance_nearest / furthest, collision_point and collision_rectangle_list see only
// the live one. Then two instances colliding with one target whose first collision event
// destroys it: the second gets no event with it.
TEST(ScriptErrors, WithAndTheTargetWalksSkipDestroyedAndDeactivatedInstances) {
  tools::GameSpec spec;
  tools::GameImage px;
  px.width = px.height = 16;
  px.rgba.assign(16 * 16 * 4, 255);
  spec.sprites.push_back(tools::GameSprite{"spr_box", {px}, 0, 0, 1.0f});
  auto WithCount = [](const std::string& label, const std::string& target) {
    static int n = 0;
    const std::string t = std::to_string(n++);
    return Set("global.n", D(0)) + target + "push.i -9\npushenv done" + t + "\nbody" + t + ":\n" + Add1("global.n") +
           "done" + t + ":\npopenv body" + t + "\n" + Print(label, V("global.n"));
  };
  const std::string obj = Ref("o_e");
  std::string create;
  for (const char* v : {"self.a", "self.b", "self.c"})
    create += Set(v, Fn("instance_create_depth", {D(0), D(0), D(0), obj}));
  create += Drop(Fn("instance_destroy", {V("self.b")})) + Drop(Fn("instance_deactivate_object", {V("self.c")}));
  create += WithCount("with object ", obj) + WithCount("with live ", V("self.a")) +
            WithCount("with destroyed ", V("self.b")) + WithCount("with deactivated ", V("self.c"));
  create += Print("number ", Fn("instance_number", {obj})) +
            Print("find 0 is live ", Same(Fn("instance_find", {obj, D(0)}), V("self.a"))) +
            Print("find 1 exists ", Fn("instance_exists", {Fn("instance_find", {obj, D(1)})})) +
            Print("nearest is live ", Same(Fn("instance_nearest", {D(0), D(0), obj}), V("self.a"))) +
            Print("furthest is live ", Same(Fn("instance_furthest", {D(0), D(0), obj}), V("self.a"))) +
            Print("point is live ", Same(Fn("collision_point", {D(4), D(4), obj, D(0), D(1)}), V("self.a"))) +
            Set("self.list", Fn("ds_list_create", {})) +
            Print("rectangle list ", Fn("collision_rectangle_list", {D(-8), D(-8), D(24), D(24), obj, D(0), D(1),
                                                                      V("self.list"), D(0)})) +
            Set("global.hits", D(0)) + Set("global.f", D(0)) + "exit.i\n";
  const std::string step = Add1("global.f") + V("global.f") + D(3) + "set.eq.v.v\nbf go\n" +
                           Print("hits ", V("global.hits")) + kGameEnd + "go:\nexit.i\n";
  tools::GameObject ctl;
  ctl.name = "o_ctl";
  ctl.events = {Event("create", create), Event("step", step)};
  tools::GameObject e;
  e.name = "o_e";
  e.sprite = "spr_box";
  tools::GameObject target;
  target.name = "o_t";
  target.sprite = "spr_box";
  tools::GameObject hit;
  hit.name = "o_hit";
  hit.sprite = "spr_box";
  tools::GameEvent collide =
      Event("collision:o_t", Drop(Fn("instance_destroy", {V("other.id")})) + Add1("global.hits") + "exit.i\n");
  collide.collide_with = "o_t";
  hit.events = {collide};
  spec.objects = {ctl, e, target, hit};
  tools::GameRoom room;
  room.name = "rm";
  room.instances = {tools::GameInstance{"o_ctl", 0, 0, {}}, tools::GameInstance{"o_t", 200, 200, {}},
                    tools::GameInstance{"o_hit", 200, 200, {}}, tools::GameInstance{"o_hit", 204, 204, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
  ASSERT_TRUE(ExitedWith(r, 0)) << r.Describe();
  const std::vector<std::string> expected = {
      "with object 1",     "with live 1",          "with destroyed 0",   "with deactivated 0",
      "number 1",          "find 0 is live 1",     "find 1 exists 0",    "nearest is live 1",
      "furthest is live 1", "point is live 1",     "rectangle list 1",   "hits 1"};
  std::vector<std::string> got;
  for (const std::string& line : r.Lines())
    for (const std::string& want : expected)
      if (line.rfind(want.substr(0, want.rfind(' ') + 1), 0) == 0) got.push_back(line);
  EXPECT_EQ(got, expected) << r.Describe();
}

}  // namespace
