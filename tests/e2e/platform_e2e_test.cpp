// The platform built-ins through the real runner: variables, stubs, digests and Base64, the GUI
// size against the application surface, and the application surface switch.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

// The text goes between the quotes as it stands, so a backslash must already be doubled for the
// assembler. Like Number and Call, the code leaves one value on the stack for the next helper to
// use.
std::string Text(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
// std::to_string writes six decimals, so 5 becomes "push.d 5.000000", and anything finer than a
// millionth is lost.
std::string Number(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
// Arguments are pushed last to first, which leaves the first on top: {Number(640), Number(360)}
// pushes 360, then 640, then calls with a count of 2. Each argument must be code that leaves
// exactly one value, and the result stays on the stack.
std::string Call(const std::string& name, const std::vector<std::string>& args) {
  std::string code;
  for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
// Drops the result of a call made for its effect, so the stack is level again before the next
// statement.
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string Print(const std::string& label, const std::string& value) {
  return Text(label + "=") + value + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

TEST(EndToEndPlatform, VariablesStubsDigestsAndTheGUISize) {
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"os_type", "push.v builtin.os_type\n"},
      {"os_device", "push.v builtin.os_device\n"},
      {"browser_matches", Call("window_get_width", {}) + "push.v builtin.browser_width\nset.eq.v.v\nconv.b.v\n"},
      {"login", Call("achievement_login", {})},
      {"mm_stop", Call("matchmaking_stop", {})},
      {"md5", Call("md5_string_utf8", {Text("abc")})},
      {"md5u", Call("md5_string_unicode", {Text("abc")})},
      {"sha1u", Call("sha1_string_unicode", {Text("abc")})},
      {"md5num", Call("md5_string_utf8", {Number(5)})},
      {"b64", Call("base64_encode", {Text("hello")})},
      {"unb64", Call("base64_decode", {Text("aGVsbG8=")})},
      {"md5_both", Call("md5_file", {Text("both.txt")})},
      {"md5_missing", Call("md5_file", {Text("missing.txt")})},
  };
  // The save-area copy of both.txt holds "abc" (the save area wins over the bundle: a unit test's).
  std::string code = Call("file_text_open_write", {Text("both.txt")}) + "pop.v.v self.f\n" +
                     Do(Call("file_text_write_string", {"push.v self.f\n", Text("abc")})) +
                     Do(Call("file_text_close", {"push.v self.f\n"}));
  // both.txt is written and closed before these lines run, so md5_both reads the finished "abc"
  // and must give the same digest as md5.
  for (const auto& [label, value] : lines) code += Print(label, value);
  code += "exit.i\n";
  // In the first Draw the application surface exists: the GUI follows it until a size is set.
  std::string draw = Print("gui_is_surface", Call("display_get_gui_width", {}) +
                                                 Call("surface_get_width", {"push.v builtin.application_surface\n"}) +
                                                 "set.eq.v.v\nconv.b.v\n");
  // Must come after the comparison above: once a size is set, the GUI width is 640 whatever the
  // surface measures.
  draw += Do(Call("display_set_gui_size", {Number(640), Number(360)}));
  draw += Print("gui_w", Call("display_get_gui_width", {}));
  draw += Do(Call("application_surface_enable", {Number(0)}));
  draw += Print("app_on", Call("application_surface_is_enabled", {}));
  draw += "call.i game_end, 0\npopz.v\nexit.i\n";
  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameRoom room;
  room.name = "rm_platform";
  room.creation = e2e::Asm(code);
  tools::GameObject watcher;
  watcher.name = "obj_watch";
  tools::GameEvent event = *tools::EventFromName("draw");
  event.code = e2e::Asm(draw, "draw");
  watcher.events = {event};
  spec.objects = {watcher};
  // The room's creation code has no Draw event of its own; this instance, found by the object's
  // name, is what runs the draw code.
  room.instances = {tools::GameInstance{"obj_watch", 0, 0, {}}};
  spec.rooms = {room};
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  const e2e::RunResult r = box.Run(game);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"os_type", "0"},
      {"os_device", "-1"},
      {"browser_matches", "1"},
      {"login", "0"},
      {"mm_stop", "-1"},
      {"md5", "900150983cd24fb0d6963f7d28e17f72"},
      {"md5u", "ce1473cf80c6b3fda8e3dfc006adc315"},
      {"sha1u", "9f04f41a848514162050e3d68c1a7abb441dc2b5"},
      {"md5num", "e4da3b7fbbce2345d7772b0674a318d5"},  // the printed text "5"
      {"b64", "aGVsbG8="},
      {"unb64", "hello"},
      {"md5_both", "900150983cd24fb0d6963f7d28e17f72"},
      {"md5_missing", ""},
      {"gui_is_surface", "1"},
      {"gui_w", "640"},
      {"app_on", "0"},
  };
  // The "=" and the line end pin the whole value: "gui_w=640\n" does not match a width of 6400,
  // and "md5_missing=\n" matches only an empty result.
  for (const auto& [label, value] : expected) EXPECT_TRUE(r.Has(label + "=" + value + "\n")) << label << "\n" << r.Describe();
  EXPECT_FALSE(r.Has("not available")) << r.Describe();
}

// url_open through a stand-in xdg-open first on PATH that records each call's arguments and fails
// for URLs holding "fail"; injected keys, the on-screen keyboard flag and the system queries.
TEST(EndToEndPlatform, UrlsKeysAndQueries) {
  e2e::Sandbox box;
  const std::string bin = box.path() + "/bin";
  std::filesystem::create_directories(bin);
  const std::string calls = box.path() + "/calls";
  // The argument count is written without a line end, then one line per argument, so a call with
  // one URL records "1|url". Recording comes before the exit status is chosen, so failing calls
  // are recorded too.
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s|' \"$#\" >> '" << calls
                                   << "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << calls
                                   << "'; done\ncase \"$1\" in *fail*) exit 1;; esac\nexit 0\n";
  // A file made by ofstream has no execute permission, and without it the script could not be
  // started from PATH.
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  // Files of the save area and the bundle open as "file:///..." (the platform unit tests: the bundle
  // is the runner's own folder here).
  std::string code = Print("web", Call("url_open", {Text("http:\\\\\\\\a\\\\b c;$(touch owned)")}));
  code += Print("failed", Call("url_open", {Text("http://fail")}));
  // Both results stay on the stack for set.eq.v.v, which checks that two calls in a row answer
  // alike without fixing the value.
  code += Call("cloud_synchronise", {}) + Call("cloud_synchronise", {}) + "set.eq.v.v\nconv.b.v\npop.v.v self.same\n";
  code += Print("cloud_same", "push.v self.same\n");
  code += Call("os_get_info", {}) + "pop.v.v self.info\n";
  code += Print("info_size", Call("ds_map_size", {"push.v self.info\n"}));
  code += Print("is64", Call("ds_map_find_value", {"push.v self.info\n", Text("is64bit")}));
  code += Print("config", Call("os_get_config", {}));
  code += Print("vk_status", Call("keyboard_virtual_status", {}));
  // The two coordinates are added to give one printed value; 0 + 0 gives the expected 0.
  code += Print("mouse_bad", Call("device_mouse_x", {Number(-1)}) + Call("device_mouse_y", {Number(10)}) + "add.v.v\n");
  code += Print("video", Call("video_get_status", {}));
  // The counter must exist before the first Draw, which adds 1 to it and so sees 1.
  code += Number(0) + "pop.v.v global.n\nexit.i\n";
  // Frame 1 injects the keys (0 and 255 nothing); frame 2 sees 65 down, frame 3 ends the game.
  std::string draw = "push.v global.n\n" + Number(1) + "add.v.v\npop.v.v global.n\n";
  // bf jumps to "later" when the counter is not 1, so only the first Draw falls through to the
  // injection.
  draw += "push.v global.n\n" + Number(1) + "set.eq.v.v\nbf later\n";
  draw += Do(Call("keyboard_key_press", {Number(0)})) + Do(Call("keyboard_key_press", {Number(255)}));
  draw += Do(Call("keyboard_key_press", {Number(65)}));
  // An injected key is not yet down in the Draw that injects it, hence the expected 0. The exit.i
  // keeps this frame out of the "later" part.
  draw += Print("key65_before", Call("keyboard_check", {Number(65)})) + "exit.i\n";
  draw += "later:\n" + Print("key65", Call("keyboard_check", {Number(65)}));
  // Key 66 was never injected, so its 0 shows that key65=1 is not simply the answer for every key.
  draw += Print("key66", Call("keyboard_check", {Number(66)}));
  draw += "call.i game_end, 0\npopz.v\nexit.i\n";
  tools::GameSpec spec;
  tools::GameRoom room;
  room.name = "rm_urls";
  room.creation = e2e::Asm(code);
  tools::GameObject watcher;
  watcher.name = "obj_watch";
  tools::GameEvent event = *tools::EventFromName("draw");
  event.code = e2e::Asm(draw, "draw");
  watcher.events = {event};
  spec.objects = {watcher};
  room.instances = {tools::GameInstance{"obj_watch", 0, 0, {}}};
  spec.rooms = {room};
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  e2e::Sandbox::Options o;
  o.limit_seconds = 30;
  // getenv gives null when PATH is unset, and adding a null pointer to a string is undefined,
  // hence the fallback.
  const char* path = std::getenv("PATH");
  o.env = {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), "LANG=de_DE.UTF-8"};
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, o);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  for (const char* line : {"web=0\n", "failed=1\n", "cloud_same=1\n", "info_size=13\n",
                           "is64=1\n", "config=Default\n", "vk_status=1\n", "mouse_bad=0\n", "video=0\n", "key65_before=0\n", "key65=1\n", "key66=0\n"})
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  // The two streams are joined, so the message counts whichever one carries it.
  EXPECT_NE((r.out + r.err).find("OpenURL: ShellExecute failed."), std::string::npos) << r.Describe();
  EXPECT_FALSE(r.Has("not available")) << r.Describe();

  std::ifstream in(calls);
  std::stringstream recorded;
  recorded << in.rdbuf();
  std::vector<std::string> lines;
  for (std::string line; std::getline(recorded, line);) lines.push_back(line);
  // Two lines for two calls: a further argument would have added a line. The assertion also guards
  // the indexing below.
  ASSERT_EQ(lines.size(), 2u) << recorded.str();
  // The literal's eight backslashes are four in the assembly text and two in the game's string.
  // Each then becomes a slash and each space %20, while ";", "$" and the parentheses pass
  // unchanged.
  EXPECT_EQ(lines[0], "1|http://a/b%20c;$(touch%20owned)");
  EXPECT_EQ(lines[1], "1|http://fail");
  // Had a shell expanded the URL's $(touch owned), the command could have left this file behind.
  EXPECT_FALSE(std::filesystem::exists(box.path() + "/owned"));
}

}  // namespace
