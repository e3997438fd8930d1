// Native extensions through the real runner: a game's EXTN chunk names a library in the bundle
// and its scripts call the library's functions by name, id 0 included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_harness.h"
#include "extn_writer.h"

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

}  // namespace
