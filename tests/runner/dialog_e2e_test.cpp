// Dialog built-ins in the real runner with no display: every form answers at once as cancelled
// (messages as OK, their text on stderr), the asynchronous ones in the following frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_builder.h"
#include "game_files.h"
#include "runner_test_util.h"

using runner_test::TempDir;

namespace {

// Assembles a small game from bytecode text, runs it in the runner as a child process and searches
// what it printed. The helpers return code that leaves one value on the stack or, for Print,
// consumes it, so they nest like expressions. DialogGame joins them into the create, async and
// alarm events. Create calls the blocking forms first and then the asynchronous ones, whose
// answers the async event prints as "e" lines.
std::string Str(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
// show_debug_message(label + string(<code's value>))
std::string Print(const std::string& label, const std::string& value) {
  return Str(label) + value + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}
// Pushes in list order, so the first argument has to come last in the list: {Str("d"), Str("p")}
// calls the function with "p" and then "d". The result stays on the stack; the caller prints it or
// drops it with popz.v.
std::string Call(const char* fn, const std::vector<std::string>& argsLastFirst) {
  std::string code;
  for (const std::string& a : argsLastFirst) code += a;
  return code + "call.i " + fn + ", " + std::to_string(argsLastFirst.size()) + "\n";
}
std::string Num(int n) { return "push.d " + std::to_string(n) + "\nconv.d.v\n"; }
std::string MapValue(const char* key) {
  return Str(key) + "push.v builtin.async_load\ncall.i ds_map_find_value, 2\n";
}
// Each value goes through string() before the add, so undefined and numbers join as text. The bar
// follows every value, the last included: 1 and 0 give "1|0|".
std::string Join(const std::vector<const char*>& keys) {
  std::string code = Str("");
  for (const char* k : keys) code += MapValue(k) + "call.i string, 1\nadd.v.v\n" + Str("|") + "add.v.v\n";
  return code;
}

std::vector<uint8_t> DialogGame() {
  tools::GameSpec spec;
  spec.name = "dialogs";
  tools::GameObject obj;
  obj.name = "obj";
  auto event = [&](const char* name, const std::string& code) {
    // The result is dereferenced unchecked, so the name must be one that EventFromName knows.
    tools::GameEvent e = *tools::EventFromName(name);
    e.code = tools::GameCode{code, "dialog_e2e"};
    obj.events.push_back(e);
  };
  // The brackets around string answers make an empty one visible as "[]". The alarm of 6 leaves
  // steps for the three async events before alarm0 shows its error.
  event("create",
        Call("show_message", {Num(12)}) + "popz.v\n" +
            Print("q ", Call("show_question", {Str("sure?")})) +
            Print("s ", Str("[") + Call("get_string", {Str("d"), Str("p")}) + "add.v.v\n" + Str("]") + "add.v.v\n") +
            Print("i ", Call("get_integer", {Num(5), Str("p")})) +
            Print("o ", Str("[") + Call("get_open_filename", {Str("f.txt"), Str("Text|*.txt")}) + "add.v.v\n" +
                            Str("]") + "add.v.v\n") +
            Print("id ", Call("show_message_async", {Str("m")})) +
            Print("id ", Call("get_string_async", {Str("d"), Str("p")})) +
            Print("id ", Call("get_login_async", {Str("pw"), Str("u")})) +
            Call("show_info", {}) + "popz.v\n" + Print("l ", Call("load_info", {Str("x")})) +
            Call("iap_status", {}) + "popz.v\n" + "push.d 6\npush.i 0\npop.v.d self.alarm[]\nexit.i\n");
  // One key list serves all three requests; a key missing from a request's map prints as
  // undefined.
  event("other:63", Print("e ", Join({"id", "status", "result", "value", "username", "password"})));
  // The "%s" shows whether the text is printed as it is or used as a format.
  event("alarm0", Call("show_error", {"push.d 0\nconv.d.v\n", Str("50%s done")}) + "popz.v\nexit.i\n");
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm";
  room.instances.push_back(tools::GameInstance{"obj", 0, 0, {}});
  spec.rooms.push_back(room);
  const tools::GameBuild build = tools::BuildGame(spec);
  // EXPECT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

TEST(DialogRunner, NoDisplayAnswersEveryFormAsCancelled) {
  TempDir dir;
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", DialogGame()));
  const runner_test::ChildResult r = runner_test::RunRunner({"-noaudio", "-game", dir / "g.win"}, dir.path(),
                                                            {"XDG_DATA_HOME=" + dir.path() + "/data"});
  const std::string all = r.out + "\n--- stderr\n" + r.err;
  EXPECT_NE(r.err.find("12\n"), std::string::npos) << all;
  EXPECT_NE(r.out.find("q 0\n"), std::string::npos) << all;
  EXPECT_NE(r.out.find("s []\n"), std::string::npos) << all;
  EXPECT_NE(r.out.find("i undefined\n"), std::string::npos) << all;
  EXPECT_NE(r.out.find("o []\n"), std::string::npos) << all;
  EXPECT_NE(r.out.find("show_info(str) not supported\n"), std::string::npos) << all;
  EXPECT_NE(r.out.find("load_info(str) not supported\nl 0\n"), std::string::npos) << all;
  EXPECT_NE(r.out.find("IAP routine has been deprecated. Please see Helpdesk for more details. "),
            std::string::npos) << all;
  // Ids in request order; the events arrive one per frame in that order.
  const size_t id = r.out.find("id ");
  ASSERT_NE(id, std::string::npos) << all;
  // stoi stops at the line end. Only the step between ids is fixed: if the first is 5, the others
  // must be 6 and 7.
  const int first = std::stoi(r.out.substr(id + 3));
  const std::string e1 = "e " + std::to_string(first) + "|1|undefined|undefined|undefined|undefined|\n";
  const std::string e2 = "e " + std::to_string(first + 1) + "|0||0|undefined|undefined|\n";
  const std::string e3 = "e " + std::to_string(first + 2) + "|0|undefined|undefined|||\n";
  const size_t p1 = r.out.find(e1), p2 = r.out.find(e2), p3 = r.out.find(e3);
  EXPECT_NE(p1, std::string::npos) << all;
  EXPECT_NE(p2, std::string::npos) << all;
  EXPECT_NE(p3, std::string::npos) << all;
  // npos is the largest size_t, so a missing e3 would pass this comparison; the checks above catch
  // that.
  EXPECT_TRUE(p1 < p2 && p2 < p3) << all;
  EXPECT_NE(all.find("50%s done"), std::string::npos) << all;
}

}  // namespace
