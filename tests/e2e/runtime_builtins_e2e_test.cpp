// Runtime built-ins through the real runner: event_inherited up a three-level chain, user events,
// an asynchronous event with its map, alarms, variable and struct access, copies, and the
// Windows 8 / UWP stubs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "bcasm.h"
#include "e2e_harness.h"

namespace {

using e2e::Event;

std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string V(const std::string& name) { return "push.v self." + name + "\n"; }
// name(args...): the last argument is pushed first.
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S(label) + F("string", {value}) + "add.v.v\n"}));
}
std::string Say(const std::string& text) { return Do(F("show_debug_message", {S(text)})); }

tools::GameObject Object(const std::string& name, const std::string& parent, std::vector<tools::GameEvent> events) {
  tools::GameObject o;
  o.name = name;
  o.parent = parent;
  o.events = std::move(events);
  return o;
}

TEST(EndToEndRuntimeBuiltins, EventsAlarmsVariablesAndStubs) {
  std::string create = Set("frame", N(0));
  create += Do(F("alarm_set", {N(0), N(3)})) + Print("alarm12 ", F("alarm_get", {N(12)}));
  create += Do(F("alarm_set", {N(1), N(5)}));
  create += Do(F("event_user", {N(0)})) + Do(F("event_user", {N(-1)}));
  create += Set("m", F("ds_map_create", {})) + Do(F("ds_map_add", {V("m"), S("k"), S("v")}));
  create += Do(F("event_perform_async", {N(62), V("m")}));
  create += Print("win8 ", F("win8_device_touchscreen_available", {}));
  create += Print("uwp ", F("uwp_appbar_add_element", {N(1), S("a"), N(2), N(3), N(4), N(5), N(6)}));
  create += Do(F("variable_instance_set", {V("id"), S("hp"), N(5)}));
  create += Print("hp ", F("variable_instance_get", {V("id"), S("hp")}));
  create += Print("exists d ", F("variable_instance_exists", {"push.i @obj_d\nconv.i.v\n", S("hp")}));
  create += Do(F("debug_event", {S("DumpInstances")}));
  create += Do(F("instance_deactivate_object", {"push.i @obj_d\nconv.i.v\n"}));
  create += Print("exists d ", F("variable_instance_exists", {"push.i @obj_d\nconv.i.v\n", S("hp")}));
  // s = {a: 1}; s.b = 2; c = variable_clone(s); c.a = 9
  create += Set("s", N(1) + S("a") + "call.i @@NewObject@@, 2\n");
  create += Do(F("struct_set", {V("s"), S("b"), N(2)}));
  create += Print("names ", F("struct_names_count", {V("s")}));
  create += Set("c", F("variable_clone", {V("s")})) + Do(F("struct_set", {V("c"), S("a"), N(9)}));
  create += Print("orig ", F("struct_get", {V("s"), S("a")})) + Print("copy ", F("struct_get", {V("c"), S("a")}));
  create += Print("same ref ", F("variable_clone", {"call.i @@This@@, 0\n"}) + "call.i @@This@@, 0\nset.eq.v.v\nconv.b.v\n");
  create += "exit.i\n";

  const std::string step_begin = Set("frame", V("frame") + N(1) + "add.v.v\n") + Print("frame ", V("frame")) + "exit.i\n";
  const std::string alarm0 = Say("alarm 0") + Print("map exists ", F("ds_exists", {V("m"), N(1)})) + "exit.i\n";
  const std::string async62 =
      Print("async ", F("ds_map_find_value", {"push.v builtin.async_load\n", S("k")})) + Print("async frame ", V("frame")) +
      "exit.i\n";
  auto chainStep = [](const char* text) { return Say(text) + Do(F("event_inherited", {})) + "exit.i\n"; };

  tools::GameSpec spec;
  spec.objects = {
      Object("obj_d", "", {Event("create", Set("hp", N(1)) + "exit.i\n")}),
      Object("obj_a", "", {Event("step", chainStep("step a"))}),
      Object("obj_b", "obj_a", {Event("step", chainStep("step b"))}),
      Object("obj_c", "obj_b", {Event("step", chainStep("step c"))}),
      Object("obj_ctrl", "",
             {Event("create", create), Event("step_begin", step_begin), Event("alarm0", alarm0),
              Event("alarm1", Do(F("game_end", {})) + "exit.i\n"), Event("other:10", Say("user 0") + "exit.i\n"),
              Event("other:9", Say("other 9") + "exit.i\n"), Event("other:62", async62)}),
  };
  tools::GameRoom room;
  room.name = "rm";
  for (const char* o : {"obj_d", "obj_c", "obj_ctrl"}) {
    tools::GameInstance inst;
    inst.object = o;
    room.instances.push_back(inst);
  }
  spec.rooms = {room};

  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec));
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  const std::string all = r.out + r.err;
  EXPECT_EQ(all.find("ERROR"), std::string::npos) << r.Describe();
  EXPECT_NE(all.find("Windows8 functionality not supported"), std::string::npos) << r.Describe();
  EXPECT_NE(all.find("Windows UWP functionality not supported"), std::string::npos) << r.Describe();
  EXPECT_NE(all.find("variable_clone(): Trying to clone unsupported object type - object will only be shallow copied"),
            std::string::npos)
      << r.Describe();

  for (const char* line : {"Instance 0 of type obj_d\n", "Instance 1 of type obj_c\n", "Instance 2 of type obj_ctrl\n"})
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();

  // Only the lines the game prints, in order.
  std::vector<std::string> lines;
  for (const std::string& l : r.Lines()) {
    for (const char* p : {"alarm", "user", "other", "async", "win8", "uwp", "hp", "exists", "names", "orig", "copy",
                          "same", "frame", "step", "map"})
      if (l.rfind(p, 0) == 0) {
        lines.push_back(l);
        break;
      }
  }
  const std::vector<std::string> expected = {
      "alarm12 -1", "user 0", "other 9", "win8 0", "uwp 0", "hp 5", "exists d 1", "exists d 0", "names 2", "orig 1",
      "copy 9", "same ref 1",
      // Posted during the creation frame, the asynchronous event runs at the end of the next one.
      "frame 1", "step c", "step b", "step a", "async v", "async frame 1",
      "frame 2", "step c", "step b", "step a",
      "frame 3", "alarm 0", "map exists 0", "step c", "step b", "step a",
      "frame 4", "step c", "step b", "step a",
      "frame 5"};
  ASSERT_GE(lines.size(), expected.size()) << r.Describe();
  lines.resize(expected.size());
  EXPECT_EQ(lines, expected) << r.Describe();
}

// Replaces "{label}" with the label's byte offset in the assembled code ("{none}": -1).
std::string WithOffsets(std::string text) {
  std::string zeroed = text;
  for (size_t at; (at = zeroed.find('{')) != std::string::npos;) zeroed.replace(at, zeroed.find('}', at) - at + 1, "0");
  tools::NameTable names(true);
  const tools::Assembly a = tools::Assemble(zeroed, names.Resolver());
  EXPECT_TRUE(a.ok) << a.error.ToString();
  for (size_t at; (at = text.find('{')) != std::string::npos;) {
    const size_t end = text.find('}', at);
    const std::string label = text.substr(at + 1, end - at - 1);
    const auto it = a.labels.find(label);
    text.replace(at, end - at + 1, label == "none" || it == a.labels.end() ? "-1" : std::to_string(it->second));
  }
  return text;
}

// try { body } catch (e) { show_debug_message("caught " + e) }
std::string TryCatch(const std::string& body) {
  return "push.i.d {none}\nconv.i.v\npush.i.d {catch}\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
         "call.i @@try_unhook@@, 0\npopz.v\nb done\n"
         "catch:\npop.v.v self.e\ncall.i @@finish_catch@@, 0\npopz.v\n" +
         Print("caught ", V("e")) + "done:\n";
}

// An exception out of a user event started by event_user is not the caller's to catch: it is
// reported unhandled and ends the game. event_perform_object hands it to the caller's try.
TEST(EndToEndRuntimeBuiltins, ExceptionsOfUserEventsAreUnhandledEvenInsideTry) {
  const std::string thrower = Do(F("@@throw@@", {S("boom")})) + "exit.i\n";
  auto game = [&](const std::string& call) {
    tools::GameSpec spec;
    spec.objects = {Object("obj", "", {Event("create", WithOffsets(TryCatch(call) + Say("after") + Do(F("game_end", {})) + "exit.i\n")),
                                       Event("other:10", thrower)})};
    tools::GameRoom room;
    room.name = "rm";
    tools::GameInstance inst;
    inst.object = "obj";
    room.instances.push_back(inst);
    spec.rooms = {room};
    return spec;
  };
  {
    e2e::Sandbox box;
    const e2e::RunResult r = box.Run(box.Build(game(Do(F("event_perform_object", {N(0), N(7), N(10)})))));
    EXPECT_TRUE(e2e::ExitedWith(r, 0));
    EXPECT_TRUE(r.Has("caught boom\n")) << r.Describe();
    EXPECT_TRUE(r.Has("after\n")) << r.Describe();
  }
  {
    e2e::Sandbox box;
    const e2e::RunResult r = box.Run(box.Build(game(Do(F("event_user", {N(0)})))));
    EXPECT_FALSE(r.Has("caught")) << r.Describe();
    EXPECT_FALSE(r.Has("after\n")) << r.Describe();
    EXPECT_NE((r.out + r.err).find("boom"), std::string::npos) << r.Describe();
    EXPECT_NE(r.exit_code, 0) << r.Describe();
  }
}

// A script method's "length" is the argument count its script declares, as a built-in method's
// is, without being one of the method's own names; m(1) sees its two declared arguments. A length
// the game sets is the method's own, and calls pad to it.
TEST(EndToEndRuntimeBuiltins, ScriptMethodLengthIsItsArgumentCount) {
  auto method = [](const std::string& function) {
    return "push.d @" + function + "\nconv.d.v\npush.v builtin.undefined\ncall.i method, 2\n";
  };
  const std::string length = "push.v stacktop.length\n";
  std::string create = Set("m", method("scr_two")) + Print("script length ", V("m") + length);
  create += Print("names ", F("variable_struct_get_names", {V("m")}));
  const std::string call = N(1) + "push.i 0\nconv.i.v\n" + V("m") + "call.v 1\npopz.v\n";  // m(1)
  create += call + N(3) + V("m") + "pop.v.v stacktop.length\n" + Print("set length ", V("m") + length);
  create += call + Do(F("game_end", {})) + "exit.i\n";
  tools::GameSpec spec;
  tools::GameScript two{"scr_two", e2e::Asm(Print("args ", "push.v builtin.argument_count\n") + "exit.i\n")};
  two.args = 2;
  spec.scripts = {two};
  spec.objects = {Object("obj", "", {Event("create", create)})};
  tools::GameRoom room;
  room.name = "rm";
  tools::GameInstance inst;
  inst.object = "obj";
  room.instances.push_back(inst);
  spec.rooms = {room};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  const std::vector<std::string> expected = {"script length 2", "names [  ]", "args 2", "set length 3", "args 3"};
  std::vector<std::string> got;
  for (const std::string& l : r.Lines())
    for (const char* prefix : {"script length", "names", "args", "set length"})
      if (l.rfind(prefix, 0) == 0) got.push_back(l);
  EXPECT_EQ(got, expected) << r.Describe();
  EXPECT_FALSE(r.Has("not set before reading it")) << r.Describe();
}

// The crash game: obj's Create calls scr_crash, which calls debug_event("CrashNow").
tools::GameSpec CrashGame() {
  tools::GameSpec spec;
  spec.scripts = {tools::GameScript{"scr_crash", e2e::Asm(Say("before") + Do(F("debug_event", {S("CrashNow")})) +
                                                          Say("after the crash") + "exit.i\n")}};
  spec.objects = {Object("obj", "", {Event("create", "call.i scr_crash, 0\npopz.v\n" + Say("after the call") + "exit.i\n")})};
  tools::GameRoom room;
  room.name = "rm";
  tools::GameInstance inst;
  inst.object = "obj";
  room.instances.push_back(inst);
  spec.rooms = {room};
  return spec;
}

std::vector<std::string> Reports(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".dmp") found.push_back(it->path().string());
  return found;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// With dumps asked for, CrashNow, and a real memory fault in its place (the test build's probe),
// give the crash report: the script call stack (the script, then the event that called it) and
// the failing function, on the output and in the report file, and exit code 1; a save area whose
// parent folders do not exist yet gets them.
TEST(EndToEndRuntimeBuiltins, CrashNowReportsTheScriptCallStack) {
  e2e::Sandbox box;
  const std::string game = box.Build(CrashGame());
  ASSERT_FALSE(game.empty());
  const std::string stack = "scr_crash\nobj_0_0\n";  // the builder names the Create code obj_0_0
  struct Case {
    std::string probe;
    int signal;
    std::string dataHome;  // XDG_DATA_HOME, the run's own when empty
  };
  std::vector<Case> cases = {{"", SIGABRT, ""}, {"", SIGABRT, box.path() + "/new/data"}};
#ifdef RUNNER_SANITIZE
  cases.push_back({"fault", SIGSEGV, ""});
#endif
  for (const Case& k : cases) {
    e2e::Sandbox::Options o;
    o.limit_seconds = 20;
    if (!k.probe.empty()) o.env = {"RUNNER_CRASH_PROBE=" + k.probe};
    if (!k.dataHome.empty()) o.env.push_back("XDG_DATA_HOME=" + k.dataHome);
    const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors", "-minidump"}, o);
    EXPECT_TRUE(e2e::ExitedWith(r, 1)) << k.probe;
    EXPECT_TRUE(r.Has("before")) << r.Describe();
    EXPECT_FALSE(r.Has("after")) << r.Describe();
    EXPECT_TRUE(r.Has("\nException detected during headless!\nLCL stack frame is!\n" + stack +
                      "Failing function is\nscr_crash\nCreateMiniDump called...\n"))
        << r.Describe();
    char code[16];
    std::snprintf(code, sizeof code, "code=%08x", k.signal);
    EXPECT_TRUE(r.Has(std::string("Exception happened ") + code)) << r.Describe();
    const std::string saveRoot = k.dataHome.empty() ? r.save_root : k.dataHome;
    const std::vector<std::string> reports = Reports(saveRoot);
    ASSERT_EQ(reports.size(), 1u) << r.Describe();
    EXPECT_TRUE(r.Has("Minidump filepath is " + reports[0] + ".\n")) << r.Describe();
    const std::string report = ReadText(reports[0]);
    EXPECT_EQ(report.rfind("Runner crash report\nsignal " + std::to_string(k.signal) + "\n", 0), 0u) << report;
    EXPECT_NE(report.find("\nfunction scr_crash\ncallstack\n" + stack + "backtrace\n"), std::string::npos)
        << report;
    std::error_code ec;
    std::filesystem::remove_all(saveRoot, ec);
  }
}

// Without dumps no crash handler is installed: CrashNow ends the runner as any crash would, by
// the default action of SIGABRT, with no report on the output and no file.
TEST(EndToEndRuntimeBuiltins, CrashNowWithoutDumpsLeavesNoReport) {
  e2e::Sandbox box;
  const std::string game = box.Build(CrashGame());
  ASSERT_FALSE(game.empty());
  const e2e::RunResult r = box.Run(game);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1) << r.Describe();
  EXPECT_EQ(r.signal, SIGABRT) << r.Describe();
  EXPECT_TRUE(r.Has("before")) << r.Describe();
  EXPECT_FALSE(r.Has("after")) << r.Describe();
  for (const char* text : {"Exception detected", "LCL stack frame", "Minidump", "Exception happened"})
    EXPECT_FALSE(r.Has(text)) << text << "\n" << r.Describe();
  EXPECT_TRUE(Reports(r.save_root).empty()) << r.Describe();
}

}  // namespace
