// Native extensions through the real runner: a game's EXTN chunk names a library in the bundle
// and its scripts call the library's functions by name, id 0 included.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "extn_writer.h"
#include "support/http_test_server.h"
#include "support/image_check.h"

namespace {

using e2e::Event;

std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string V(const std::string& name) { return "push.v self." + name + "\n"; }
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }
std::string Cat(const std::string& a, const std::string& b) { return a + b + "add.v.v\n"; }
// The values' texts joined by spaces.
std::string Words(std::initializer_list<std::string> values) {
  std::string code;
  for (const std::string& v : values)
    code += code.empty() ? F("string", {v}) : S(" ") + "add.v.v\n" + F("string", {v}) + "add.v.v\n";
  return code;
}
std::string Load(const std::string& key) { return F("ds_map_find_value", {"push.v builtin.async_load\n", S(key)}); }
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S(label) + F("string", {value}) + "add.v.v\n"}));
}

tools::ExtnFunction Fn(const char* name, const char* entry, int32_t id, std::vector<uint32_t> args, uint32_t result) {
  tools::ExtnFunction f;
  f.name = name;
  f.externalName = entry;
  f.id = id;
  f.argTypes = std::move(args);
  f.resultType = result;
  return f;
}

TEST(EndToEndExtensions, ScriptsCallLibraryFunctionsByName) {
  // The fixture library is built into the runner's folder, the bundle of these runs.
  tools::ExtnFile file;
  file.fileName = "extension_fixture.so";
  file.functions = {Fn("ext_add", "fx_add", 0, {2, 2}, 2), Fn("ext_greet", "fx_greet", 1, {1}, 1)};
  tools::ExtnPackage first;
  first.name = "Fixture";
  first.version = "1.0.0";
  first.files = {file};
  // A second package with a function of the same name: the first package's wins.
  tools::ExtnFile other;
  other.fileName = "extension_fixture.so";
  other.functions = {Fn("ext_add", "fx_sum5", 2, {2, 2, 2, 2, 2}, 2)};
  tools::ExtnPackage second;
  second.name = "Other";
  second.files = {other};

  std::string create = Print("add ", F("ext_add", {N(2), N(40)}));
  create += Print("greet ", F("ext_greet", {S("runner")}));
  create += Print("exists ", F("extension_exists", {S("Fixture")}));
  create += Print("version ", F("extension_get_version", {S("Fixture")}));
  create += Do(F("game_end", {})) + "exit.i\n";
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "obj_ctrl";
  o.events = {Event("create", create)};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm";
  tools::GameInstance inst;
  inst.object = "obj_ctrl";
  room.instances = {inst};
  spec.rooms = {room};
  spec.extra_chunks = [&](tools::DataFileWriter& w) { tools::WriteExtnChunk(w, {first, second}); };

  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  const e2e::RunResult r = box.Run(game);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  for (const char* line : {"add 42\n", "greet hello runner\n", "exists 1\n", "version 1.0.0\n"})
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
}

TEST(EndToEndExtensions, EntryBeforeTheGameThenInitAndFinalAroundIt) {
  tools::ExtnFile file;
  file.fileName = "extension_fixture.so";
  file.initName = "ext_init";
  file.finalName = "ext_final";
  file.functions = {Fn("ext_init", "fx_init", 0, {}, 2), Fn("ext_final", "fx_final", 1, {}, 2)};
  tools::ExtnPackage package;
  package.name = "Fixture";
  package.files = {file};
  struct Case {
    const char* init;
    std::vector<const char*> inOrder;
    const char* absent;
  };
  // "lcl_Script_" + the name runs in place of a function of that name.
  const Case cases[] = {
      {"ext_init",
       {"fixture entry got 800 bytes\n", "fixture init\n", "Done Extension_Initialize\n", "in room\n",
        "fixture final\n"},
       "Could not locate"},
      {"no_such_init", {"fixture entry got 800 bytes\n", "Could not locate initialization function no_such_init"},
       "in room\n"},
      {"scripted_init", {"script init\n", "Done Extension_Initialize\n", "in room\n", "fixture final\n"},
       "Could not locate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.init);
    package.files[0].initName = c.init;
    tools::GameSpec spec;
    tools::GameObject o;
    o.name = "obj_ctrl";
    o.events = {Event("create", Do(F("show_debug_message", {S("in room")})) + Do(F("game_end", {})) + "exit.i\n")};
    spec.objects = {o};
    tools::GameRoom room;
    room.name = "rm";
    tools::GameInstance inst;
    inst.object = "obj_ctrl";
    room.instances = {inst};
    spec.rooms = {room};
    spec.scripts = {tools::GameScript{"lcl_Script_scripted_init",
                                      e2e::Asm(Do(F("show_debug_message", {S("script init")})) + "exit.i\n")}};
    spec.extra_chunks = [&](tools::DataFileWriter& w) { tools::WriteExtnChunk(w, {package}); };
    e2e::Sandbox box;
    const std::string game = box.Build(spec);
    ASSERT_FALSE(game.empty());
    const e2e::RunResult r = box.Run(game);
    const std::string out = r.out + r.err;
    size_t at = 0;
    for (const char* line : c.inOrder) {
      const size_t found = out.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << r.Describe();
      at = found;
    }
    EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
  }
}

// Finds the lines in order; the error names the first one missing.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    at = found + line.size();
  }
}

size_t Count(const std::string& out, const std::string& line) {
  size_t n = 0;
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
  return n;
}

TEST(EndToEndExtensions, RestartRunsFinalsThenInitsAgain) {
  // The library's init posts an event through the runner table; its final prints.
  tools::ExtnFile file;
  file.fileName = "extension_fixture.so";
  file.initName = "ext_init";
  file.finalName = "ext_final";
  file.functions = {Fn("ext_init", "fx_init_event", 0, {}, 2), Fn("ext_final", "fx_final", 1, {}, 2),
                    Fn("ext_calls", "fx_calls", 2, {}, 2)};
  tools::ExtnPackage package;
  package.name = "Fixture";
  package.files = {file};
  // The maker's package: its library is never loaded, its script init and final still run.
  tools::ExtnFile makerFile;
  makerFile.fileName = "maker_missing.so";
  makerFile.initName = "maker_init";
  makerFile.finalName = "maker_final";
  makerFile.functions = {Fn("maker_fn", "maker_fn", 0, {}, 2)};
  tools::ExtnPackage maker;
  maker.group = "RukoGames";
  maker.name = "Maker";
  maker.files = {makerFile};

  // The event of the first start restarts the game, that of the second ends it: the library's
  // counter outlives the restart. Other system events (the audio status) are let through.
  const std::string create = Do(F("show_debug_message", {S("in room")}));
  std::string event = F("ds_map_exists", {"push.v builtin.async_load\n", S("from")}) + "conv.v.b\nbf other\n";
  event += Load("from") + S("fixture init") + "set.eq.v.v\nbf other\n";
  event += Print("init event ", Words({Load("from"), Load("greeting"), Load("n"), Load("half")}));
  event += Set("run", F("ext_calls", {}));
  event += V("run") + N(1) + "set.eq.v.v\nbf second\n" + Do(F("game_restart", {})) + "exit.i\n";
  event += "second:\n" + Do(F("game_end", {})) + "other:\nexit.i\n";
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "obj_ctrl";
  o.events = {Event("create", create), Event("async_system", event)};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm";
  tools::GameInstance inst;
  inst.object = "obj_ctrl";
  room.instances = {inst};
  spec.rooms = {room};
  spec.scripts = {
      tools::GameScript{"lcl_Script_maker_init", e2e::Asm(Do(F("show_debug_message", {S("maker init")})) + "exit.i\n")},
      tools::GameScript{"lcl_Script_maker_final",
                        e2e::Asm(Do(F("show_debug_message", {S("maker final")})) + "exit.i\n")}};
  spec.extra_chunks = [&](tools::DataFileWriter& w) { tools::WriteExtnChunk(w, {package, maker}); };
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  const e2e::RunResult r = box.Run(game);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  const std::string out = r.out + r.err;
  // Package order, then file order; finals run before the inits of the restarted game.
  // Each start's init posted one event, and the game saw its map.
  const std::string seen = "init event fixture init hello 7 0.50\n";
  // The library's entry runs before the graphics device exists.
  ExpectInOrder(out, {"fixture entry got 800 bytes\n", "DirectX11: Using ", "maker init\n", "Done Extension_Initialize\n", "in room\n",
                      seen, "fixture final\n", "maker final\n", "maker init\n", "Done Extension_Initialize\n",
                      "in room\n", seen, "fixture final\n", "maker final\n"});
  EXPECT_EQ(Count(out, "fixture entry got"), 1u) << out;
  EXPECT_EQ(Count(out, seen), 2u) << out;
  EXPECT_EQ(out.find("maker_missing"), std::string::npos) << out;  // never loaded
  EXPECT_EQ(out.find("Could not locate"), std::string::npos) << out;
}

TEST(EndToEndExtensions, LibraryFillsASpriteFromADownload) {
  testsupport::HttpTestServer server;
  e2e::Sandbox box;
  const std::string png = box.path() + "/strip.png";
  ASSERT_TRUE(test_support::WritePng(png, test_support::SolidImage(12, 5, 0xFF00FF00)));
  std::ifstream in(png, std::ios::binary);
  server.SetFile("strip.png", std::string(std::istreambuf_iterator<char>(in), {}));
  server.SetFile("junk.png", "no image here");

  tools::ExtnFile file;
  file.fileName = "extension_fixture.so";
  file.functions = {Fn("ext_download", "fx_sprite_download", 0, {1, 2}, 2)};
  tools::ExtnPackage package;
  package.name = "Fixture";
  package.files = {file};

  const std::string base = F("environment_get_variable", {S("EXTENSION_TEST_HTTP")});
  std::string create = Set("a", F("ext_download", {Cat(base, S("/file/strip.png")), N(3)}));
  create += Print("ids ", F("environment_get_variable", {S("EXTENSION_FIXTURE_IDS")}));
  create += Set("b", F("ext_download", {Cat(base, S("/file/missing.png")), N(1)}));
  create += Set("c", F("ext_download", {Cat(base, S("/file/junk.png")), N(1)}));
  create += Print("new ", Cat(Cat(F("string", {V("a")}), S(" ")), F("sprite_get_name", {V("a")})));
  create += Print("empty frames ", F("sprite_get_number", {V("a")}));
  create += Set("done", N(0)) + "exit.i\n";
  // One line per image event: id, status and http status, then the sprite's frames, width and origin.
  std::string other = Set("sid", Load("id"));
  other += Print("ev ", Words({V("sid"), Load("status"), Load("http_status")}));
  other += Print("spr ", Words({V("sid"), F("sprite_get_number", {V("sid")}), F("sprite_get_width", {V("sid")}),
                                F("sprite_get_xoffset", {V("sid")}), F("sprite_get_yoffset", {V("sid")})}));
  other += Set("done", V("done") + N(1) + "add.v.v\n");
  other += V("done") + N(3) + "set.eq.v.v\nbf more\ncall.i game_end, 0\npopz.v\nmore:\nexit.i\n";

  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "obj_ctrl";
  o.events = {Event("create", create), Event("other:60", other)};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm";
  tools::GameInstance inst;
  inst.object = "obj_ctrl";
  room.instances = {inst};
  spec.rooms = {room};
  spec.extra_chunks = [&](tools::DataFileWriter& w) { tools::WriteExtnChunk(w, {package}); };
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  e2e::Sandbox::Options options;
  options.limit_seconds = 60;
  options.env = {"EXTENSION_TEST_HTTP=http://127.0.0.1:" + std::to_string(server.port())};
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, options);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  // The new sprite exists at once, empty; the download fills it with 3 frames at origin (1, 2).
  // A 404 with a body is data that arrived (status 0) and leaves the sprite alone; bytes that are
  // no image report the decode failure.
  for (const char* line : {"new 0 __newsprite0\n", "empty frames 0\n", "ev 0 0 200\n", "spr 0 3 4 1 2\n",
                           "ev 1 0 404\n", "spr 1 0 ", "ev 2 -5 200\n", "Failed to decode data in Sprite_Add "})
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  // Slot 55 shows the id the download took.
  const size_t ids = r.out.find("ids ");
  ASSERT_NE(ids, std::string::npos) << r.Describe();
  int before = -1, after = -1;
  ASSERT_EQ(std::sscanf(r.out.c_str() + ids, "ids %d %d", &before, &after), 2) << r.Describe();
  EXPECT_EQ(after, before + 1);
}

// "-ext" stops plain calls in a game without packages too: external_define still finds the entry,
// external_call answers 0 without entering it; the built-in signature still runs and shows the
// library's counter untouched.
TEST(EndToEndExtensions, DisabledCallsWithoutAnExtensionChunk) {
  const std::string lib = S("extension_fixture.so");
  std::string create = Set("calls", F("external_define", {lib, S("fx_calls"), N(0), N(0), N(0)}));
  create += Set("made", F("external_define", {lib, S("fx_calls_made"), N(0), N(0), N(0)}));
  create += Print("calls ", Words({F("external_call", {V("calls")}), F("external_call", {V("calls")})}));
  create += Print("made ", F("external_call", {V("made")}));
  create += Do(F("game_end", {})) + "exit.i\n";
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "obj_ctrl";
  o.events = {Event("create", create)};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "rm";
  tools::GameInstance inst;
  inst.object = "obj_ctrl";
  room.instances = {inst};
  spec.rooms = {room};
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  const struct {
    std::vector<std::string> extra;
    const char* calls;
    const char* made;
  } cases[] = {{{}, "calls 1 2", "made 2"}, {{"-ext"}, "calls 0 0", "made 0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls);
    const e2e::RunResult r = box.Run(game, c.extra);
    ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
    EXPECT_EQ(r.LinesWith("calls "), std::vector<std::string>{c.calls}) << r.Describe();
    EXPECT_EQ(r.LinesWith("made "), std::vector<std::string>{c.made}) << r.Describe();
  }
}

}  // namespace
