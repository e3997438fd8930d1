// The platform built-ins through the real runner: variables, stubs, digests and Base64, the GUI
// size against the application surface, and the application surface switch.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

std::string Text(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string Number(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string Call(const std::string& name, const std::vector<std::string>& args) {
  std::string code;
  for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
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
  for (const auto& [label, value] : lines) code += Print(label, value);
  code += "exit.i\n";
  // In the first Draw the application surface exists: the GUI follows it until a size is set.
  std::string draw = Print("gui_is_surface", Call("display_get_gui_width", {}) +
                                                 Call("surface_get_width", {"push.v builtin.application_surface\n"}) +
                                                 "set.eq.v.v\nconv.b.v\n");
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
  for (const auto& [label, value] : expected) EXPECT_TRUE(r.Has(label + "=" + value + "\n")) << label << "\n" << r.Describe();
  EXPECT_FALSE(r.Has("not available")) << r.Describe();
}

}  // namespace
