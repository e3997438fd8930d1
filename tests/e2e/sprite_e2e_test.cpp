// Run-time sprites through the real runner: sprite_add from the bundle and from the loopback
// server, sprite_add_ext reported by the image event (Other 60), and a strip saved back.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "e2e_harness.h"
#include "support/http_test_server.h"
#include "support/image_check.h"

namespace {

using e2e::Asm;
using e2e::Event;

// The text goes between the quotes unescaped, so it must hold no quote or backslash. Like the
// other value helpers here, the fragment leaves one value on the stack, which lets fragments nest
// as arguments.
std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string V(const std::string& name) { return "push.v self." + name + "\n"; }
// Arguments are emitted last to first, so the first one is on top of the stack when the call runs.
// An argument may itself be a call, since it leaves one value too.
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  // The iterator steps back before it is read because end() lies past the last argument. An empty
  // list skips the loop and emits the call alone.
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }
// Drops the result a call leaves behind, so that statements in a row keep the stack level.
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S(label) + F("string", {value}) + "add.v.v\n"}));
}
// Works only in code run by the asynchronous event, where async_load names that event's map.
std::string Load(const std::string& key) { return F("ds_map_find_value", {"push.v builtin.async_load\n", S(key)}); }
std::string Cat(const std::string& a, const std::string& b) { return a + b + "add.v.v\n"; }

// WritePng takes a path, so the bytes pass through one scratch file that each call overwrites. The
// check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
std::string PngBytes(const std::string& folder, const test_support::Image& image) {
  const std::string path = folder + "/tmp_image.png";
  EXPECT_TRUE(test_support::WritePng(path, image));
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EndToEndSprite, LoadsEventsAndSaving) {
  testsupport::HttpTestServer server;
  e2e::Sandbox box;
  // The width of 48 divides evenly both ways it is cut below: three frames of 16 for sprite_add
  // and two of 24 for sprite_add_ext.
  test_support::Image strip = test_support::SolidImage(48, 8, 0xFF0000FF);
  // The save area of the first run: $XDG_DATA_HOME/<game>/.
  const std::string save = box.path() + "/xdg1/game";
  // An ofstream does not create directories, so the save folder has to exist before the strip is
  // written into it.
  std::filesystem::create_directories(save);
  std::ofstream(save + "/strip.png", std::ios::binary) << PngBytes(box.path(), strip);
  server.SetFile("net.png", PngBytes(box.path(), test_support::SolidImage(10, 5, 0xFF00FF00)));

  // This is code that reads the variable while the game runs, not the address itself. The port is
  // known only once the server is up.
  const std::string base = F("environment_get_variable", {S("LOOMCRAFT_TEST_HTTP")});
  std::string create = Set("a", F("sprite_add", {S("strip.png"), N(3), N(0), N(0), N(0), N(0)}));
  create += Print("width ", F("sprite_get_width", {V("a")}));
  create += Print("missing ", F("sprite_add", {S("nope.png"), N(1), N(0), N(0), N(0), N(0)}));
  create += Do(F("sprite_save_strip", {V("a"), S("saved.png")}));
  create += Set("x", F("sprite_add_ext", {S("strip.png"), N(2), N(0), N(0), N(1)}));
  // Asked in the same event that starts the load, so the answer is still 0. The Other 60 code asks
  // again and gets 2.
  create += Print("ext frames ", F("sprite_get_number", {V("x")}));
  create += Print("ext missing ", F("sprite_add_ext", {S("nope.png"), N(1), N(0), N(0), N(0)}));
  create += Set("u", F("sprite_add", {Cat(base, S("/file/net.png")), N(1), N(0), N(0), N(0), N(0)}));
  create += Print("url frames ", F("sprite_get_number", {V("u")}));
  // The counter has to exist before the first Other 60 event adds to it.
  create += Set("done", N(0)) + "exit.i\n";
  // Other 60: one line per event; the game ends after the three.
  std::string other = Print("ev ", Cat(Cat(Cat(Cat(F("string", {Load("id")}), S(" ")), F("string", {Load("status")})), S(" ")),
                                       F("string", {Load("http_status")})));
  // Both counts are printed at every event, so the order in which the two loads finish does not
  // matter: the last event sees both done.
  other += Print("x frames ", F("sprite_get_number", {V("x")}));
  other += Print("u frames ", F("sprite_get_number", {V("u")}));
  other += Set("done", V("done") + N(1) + "add.v.v\n");
  // When the count is not yet 3, bf jumps over game_end. The three events are the failed
  // sprite_add_ext, x and u; the failed sprite_add counts for none.
  other += V("done") + N(3) + "set.eq.v.v\nbf more\ncall.i game_end, 0\npopz.v\nmore:\nexit.i\n";

  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "obj_main";
  o.events = {Event("create", create), Event("other:60", other)};
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_main", 0, 0, Asm("", "creation")}};
  spec.rooms = {room};
  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  e2e::Sandbox::Options options;
  // With fewer than three events the game would not end by itself, so the limit bounds the run.
  options.limit_seconds = 60;
  options.env = {"LOOMCRAFT_TEST_HTTP=http://127.0.0.1:" + std::to_string(server.port())};
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  // Sprites 0 (a), 1 (x) and 2 (u); a failed add answers a sprite reference to -1.
  for (const char* line : {"width 16\n", "missing ref sprite -1\n", "ext frames 0\n", "ext missing ref sprite -1\n",
                           "url frames 0\n", "ev -1 -3 0\n", "ev 1 0 200\n", "ev 2 0 200\n", "x frames 2\n",
                           "u frames 1\n"})
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
  EXPECT_FALSE(r.SavedFile("saved.png").empty());
}

// Ten downloads still waiting on a server that never answers when the game ends (eight running,
// two queued): shutdown releases every one (the sanitizer runner's leak check fails the run
// otherwise).
TEST(EndToEndSprite, DownloadsInFlightAtGameEnd) {
  testsupport::HttpTestServer server;
  e2e::Sandbox box;
  const std::string url = Cat(F("environment_get_variable", {S("LOOMCRAFT_TEST_HTTP")}), S("/delay/60000"));
  std::string create;
  // The results are dropped and no code here calls game_end, so the run lasts until the signal
  // below.
  for (int i = 0; i < 10; ++i) create += Do(F("sprite_add", {url, N(1), N(0), N(0), N(0), N(0)}));
  create += "exit.i\n";
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "obj_main";
  o.events = {Event("create", create)};
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_main", 0, 0, Asm("", "creation")}};
  spec.rooms = {room};
  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  e2e::Sandbox::Options options;
  options.limit_seconds = 60;
  options.env = {"LOOMCRAFT_TEST_HTTP=http://127.0.0.1:" + std::to_string(server.port())};
  // The game ends (a quit request) once the eight running requests have reached the server.
  bool sent = false;
  // The flag outlives the callback's calls, so the signal goes out once, and the test can tell
  // afterwards whether it was sent.
  options.watch = [&](pid_t pid, const std::string&) {
    if (sent || server.Seen().size() < 8) return;
    ::kill(pid, SIGTERM);
    sent = true;
  };
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
  // Without this check a game that ended early would pass for one stopped with downloads in
  // flight.
  ASSERT_TRUE(sent) << r.Describe();
  // A process killed by an unhandled SIGTERM does not exit with 0, so this also shows that the
  // runner took the signal as a request to quit.
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  // Still eight after the end: shutdown did not start the two queued downloads as the running ones
  // were released.
  EXPECT_EQ(server.Seen().size(), 8u);
  EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.Describe();
}

}  // namespace
