// Faults seen when games built from outside were run through the runner, each played start to
// end: nested arrays alive at the game's end, room_goto past the room table, a data file whose
// FORM length is wrong, buffer_read past the end of a fixed buffer caught by a try block, and
// runtime errors raised while no script runs (data files found by fuzzing, and the test build's
// probe of every guarded entry).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bcasm.h"
#include "chunk_writers.h"
#include "e2e_harness.h"
#include "extn_writer.h"
#include "vm/guard.h"

namespace {

using e2e::Asm;
using e2e::Event;
using e2e::ExitedWith;
using e2e::PrintText;

const std::string kGameEnd = "call.i game_end, 0\npopz.v\n";
constexpr int kLimit = 60;  // seconds: sanitizer builds on a busy machine are slow

tools::GameSpec OneObjectGame(std::vector<tools::GameEvent> events) {
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "obj_main";
  o.events = std::move(events);
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_main", 0, 0, Asm("", "creation")}};
  spec.rooms = {room};
  return spec;
}

// Replaces "{label}" with the label's byte offset in the assembled code ("{none}": -1), as the
// try hook's operands need them.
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
    EXPECT_TRUE(label == "none" || it != a.labels.end()) << label;
    text.replace(at, end - at + 1, label == "none" || it == a.labels.end() ? "-1" : std::to_string(it->second));
  }
  return text;
}

// try { body } catch (e) { show_debug_message("caught: " + e.message) }; the event's whole code
// goes through WithOffsets.
std::string TryPrintMessage(const std::string& body) {
  return "push.i.d {none}\nconv.i.v\npush.i.d {catch}\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
                     "call.i @@try_unhook@@, 0\npopz.v\nb done\n"
                     "catch:\npop.v.v self.e\ncall.i @@finish_catch@@, 0\npopz.v\n"
                     "push.s \"caught: \"\nconv.s.v\npush.v self.e\npush.v stacktop.message\nadd.v.v\n"
                     "call.i show_debug_message, 1\npopz.v\n"
                     "done:\n";
}

// Arrays in arrays, arrays in structs in arrays and cycles through structs and arrays, in the
// instance's variables (they die with the instance at the game's end) and in globals (alive to
// the end): the final collection frees them without a sanitizer report.
TEST(RunnerFaults, NestedArraysAliveAtTheGameEnd) {
  const std::string build =
      // a = [1, "text", [2]]
      "push.d 2\nconv.d.v\ncall.i @@NewLCLArray@@, 1\npush.s \"text\"\nconv.s.v\npush.d 1\nconv.d.v\n"
      "call.i @@NewLCLArray@@, 3\npop.v.v self.a\n"
      // b = [{k: [3]}, a]
      "push.v self.a\npush.d 3\nconv.d.v\ncall.i @@NewLCLArray@@, 1\npush.s \"k\"\nconv.s.v\n"
      "call.i @@NewObject@@, 2\ncall.i @@NewLCLArray@@, 2\npop.v.v self.b\n"
      // s = {}; s.arr = [s, a]; c = [0]; d = [c]; c[0] = d; s.d = d
      "call.i @@NewObject@@, 0\npop.v.v self.s\n"
      "push.v self.a\npush.v self.s\ncall.i @@NewLCLArray@@, 2\npush.v self.s\npop.v.v stacktop.arr\n"
      "push.d 0\nconv.d.v\ncall.i @@NewLCLArray@@, 1\npop.v.v self.c\n"
      "push.v self.c\ncall.i @@NewLCLArray@@, 1\npop.v.v self.d\n"
      "push.v self.d\npush.i 0\npop.v.v self.c[]\n"
      "push.v self.d\npush.v self.s\npop.v.v stacktop.d\n"
      // global.g = [b, [a]]
      "push.v self.a\ncall.i @@NewLCLArray@@, 1\npush.v self.b\ncall.i @@NewLCLArray@@, 2\npop.v.v global.g\n";
  const std::string print = "push.v self.a\ncall.i string, 1\ncall.i show_debug_message, 1\npopz.v\n";
  e2e::Sandbox box;
  const tools::GameSpec spec = OneObjectGame(
      {Event("create", build + print + "exit.i\n"), Event("step", kGameEnd + "exit.i\n")});
  const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
  EXPECT_TRUE(ExitedWith(r, 0));
  EXPECT_TRUE(r.Has("[ 1,\"text\",[ 2 ] ]") || r.Has("[1,\"text\",[2]]") || r.Has("text")) << r.Describe();
  EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR!!!")) << r.Describe();
}

// room_goto past the room table reports the argument readers' invalid reference first; uncaught
// it ends the game with the report (exit code 1) before any room is asked for. Caught, the game
// goes on in its room.
TEST(RunnerFaults, RoomGotoPastTheTableReportsTheReferenceFirst) {
  const std::string call = "push.d 5\nconv.d.v\ncall.i room_goto, 1\npopz.v\n";
  const std::string expected = "room_goto argument 1 invalid reference to (room) - requested 5 max is 1";
  {
    e2e::Sandbox box;
    const e2e::RunResult r = box.Run(box.Build(OneObjectGame({Event("create", call + "exit.i\n")})), {}, kLimit);
    EXPECT_TRUE(ExitedWith(r, 1));
    const size_t banner = r.out.find("ERROR!!! :: ");
    ASSERT_NE(banner, std::string::npos) << r.Describe();
    EXPECT_NE(r.out.find(expected, banner), std::string::npos) << r.Describe();
  }
  {
    e2e::Sandbox box;
    const e2e::RunResult r = box.Run(box.Build(OneObjectGame(
        {Event("create", WithOffsets(TryPrintMessage(call) + "exit.i\n")),
         Event("step", "push.s \"still in \"\nconv.s.v\npush.v builtin.room\ncall.i string, 1\nadd.v.v\n"
                       "call.i show_debug_message, 1\npopz.v\n" + kGameEnd + "exit.i\n")})),
        {}, kLimit);
    EXPECT_TRUE(ExitedWith(r, 0));
    EXPECT_EQ(r.LinesWith("caught: "), std::vector<std::string>{"caught: " + expected}) << r.Describe();
    const std::vector<std::string> still = r.LinesWith("still in ");
    ASSERT_EQ(still.size(), 1u) << r.Describe();
    EXPECT_NE(still[0].find("rm_main"), std::string::npos) << still[0];  // no room change was requested
  }
}

// A data file whose FORM length is not its size minus 8: the loader's report goes through the
// runtime-error reporter to the release console before any code is loaded, and the runner ends
// with exit code 1.
TEST(RunnerFaults, WrongFormSizeIsShownOnTheReleaseConsole) {
  e2e::Sandbox box;
  const std::string file = box.Build(OneObjectGame({Event("create", kGameEnd + "exit.i\n")}));
  ASSERT_FALSE(file.empty());
  std::vector<char> bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t form = bytes.size() - 8;
  bytes.insert(bytes.end(), 16, '\0');  // the file grows, the outer length stays
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  const e2e::RunResult r = box.Run(file, {}, kLimit);
  EXPECT_TRUE(ExitedWith(r, 1));
  const size_t banner = r.out.find("ERROR!!! :: ");
  ASSERT_NE(banner, std::string::npos) << r.Describe();
  const std::string text = "Error attempting to load wad file with unexpected size " + std::to_string(bytes.size()) +
                           " szFORM " + std::to_string(form) + "\n";
  EXPECT_NE(r.out.find(text, banner), std::string::npos) << r.Describe();
  EXPECT_EQ(r.out.find("Entering main loop."), std::string::npos) << r.Describe();
}

// buffer_read past the end of a fixed buffer is a runtime error a try block catches; the
// exception struct's message is the report's text.
TEST(RunnerFaults, BufferReadPastTheEndIsACatchableRuntimeError) {
  // b = buffer_create(1, buffer_fixed, 1); buffer_read(b, buffer_u8) twice.
  const std::string make =
      "push.d 1\nconv.d.v\npush.d 0\nconv.d.v\npush.d 1\nconv.d.v\ncall.i buffer_create, 3\npop.v.v self.b\n";
  const std::string read = "push.d 1\nconv.d.v\npush.v self.b\ncall.i buffer_read, 2\npopz.v\n";
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(OneObjectGame(
      {Event("create", WithOffsets(make + TryPrintMessage(read + PrintText("first read") + read +
                                                          PrintText("second read")) +
                                       kGameEnd + "exit.i\n"))})),
      {}, kLimit);
  EXPECT_TRUE(ExitedWith(r, 0));
  EXPECT_EQ(r.LinesWith("first read"), std::vector<std::string>{"first read"}) << r.Describe();
  EXPECT_TRUE(r.LinesWith("second read").empty()) << r.Describe();
  EXPECT_EQ(r.LinesWith("caught: "),
            std::vector<std::string>{"caught: Attempting to read from outside the buffer, returning 0"})
      << r.Describe();
}

// show_debug_message(label + string(value)), the value pushed by `push`.
std::string PrintValue(const std::string& label, const std::string& push) {
  return "push.s \"" + label + "\"\nconv.s.v\n" + push + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

// The header's game id, names and debug flag reach the built-in variables, and the saved game
// begins with the version, that game id, the room and no pending room.
TEST(RunnerFaults, HeaderValuesReachTheGameAndItsSavedGames) {
  tools::GameSpec spec = OneObjectGame(
      {Event("create", PrintValue("id ", "push.v builtin.game_id\n") +
                           PrintValue("names ", "push.v builtin.game_display_name\npush.s \"|\"\nconv.s.v\nadd.v.v\n"
                                                "push.v builtin.game_project_name\nadd.v.v\n") +
                           PrintValue("debug ", "push.v builtin.debug_mode\n") +
                           "push.s \"g.sav\"\nconv.s.v\ncall.i game_save, 1\npopz.v\n" + kGameEnd + "exit.i\n")});
  spec.name = "idgame";
  spec.game_id = 4242;
  spec.debug_disabled = 1;
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
  ASSERT_TRUE(ExitedWith(r, 0));
  EXPECT_EQ(r.LinesWith("id "), std::vector<std::string>{"id 4242"}) << r.Describe();
  EXPECT_EQ(r.LinesWith("names "), std::vector<std::string>{"names idgame|idgame"}) << r.Describe();
  EXPECT_EQ(r.LinesWith("debug "), std::vector<std::string>{"debug 0"}) << r.Describe();
  const std::string saved = r.SavedFile("g.sav");
  ASSERT_FALSE(saved.empty()) << r.Describe();
  std::ifstream in(saved, std::ios::binary);
  int32_t head[4] = {};
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(head), sizeof head));
  EXPECT_EQ(head[0], 854);
  EXPECT_EQ(head[1], 4242);
  EXPECT_EQ(head[2], 0);
  EXPECT_EQ(head[3], -1);
}

// working_directory is the data file's folder, program_directory the runner's, game_save_id the
// save area; each ends in a separator.
TEST(RunnerFaults, FolderVariablesNameTheGamesFolders) {
  tools::GameSpec spec = OneObjectGame(
      {Event("create", PrintValue("work ", "push.v builtin.working_directory\n") +
                           PrintValue("program ", "push.v builtin.program_directory\n") +
                           PrintValue("save ", "push.v builtin.game_save_id\n") + kGameEnd + "exit.i\n")});
  spec.name = "foldergame";
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  const e2e::RunResult r = box.Run(game, {}, kLimit);
  ASSERT_TRUE(ExitedWith(r, 0));
  const std::string runner = e2e::RunnerPath();
  EXPECT_EQ(r.LinesWith("work "), std::vector<std::string>{"work " + game.substr(0, game.rfind('/') + 1)})
      << r.Describe();
  EXPECT_EQ(r.LinesWith("program "),
            std::vector<std::string>{"program " + runner.substr(0, runner.rfind('/') + 1)})
      << r.Describe();
  EXPECT_EQ(r.LinesWith("save "), std::vector<std::string>{"save " + r.save_root + "/foldergame/"}) << r.Describe();
}

std::string Str(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string Num(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
// A call whose arguments are pushed last first, as the compiler does.
std::string Call(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}

// Saved games cut at 10, 50 and 90 % are refused, and take no layer ids with them: the layers
// created around the refused loads number on one by one.
TEST(RunnerFaults, RefusedLoadsLeaveTheLayerIdsAsTheyWere) {
  std::string create = Call("game_save", {Str("full.sav")}) + "popz.v\n";
  create += Call("buffer_load", {Str("full.sav")}) + "pop.v.v self.b\n";
  for (int percent : {10, 50, 90}) {
    const std::string size = Call("buffer_get_size", {"push.v self.b\n"}) + Num(percent / 100.0) + "mul.v.v\n";
    create += Call("buffer_save_ext", {"push.v self.b\n", Str("cut" + std::to_string(percent) + ".sav"), Num(0), size}) +
              "popz.v\n";
  }
  create += "push.d 0\npop.v.d global.f\nexit.i\n";
  // Each frame creates a layer and prints its id; frames 1-3 then queue a cut save, frame 4 ends.
  std::string step = "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n";
  step += PrintValue("layer ", Call("layer_create", {Num(0)}));
  const char* files[] = {"cut10.sav", "cut50.sav", "cut90.sav"};
  for (int f = 1; f <= 3; ++f)
    step += "push.v global.f\n" + Num(f) + "set.eq.v.v\nbf not" + std::to_string(f) + "\n" +
            Call("game_load", {Str(files[f - 1])}) + "popz.v\nnot" + std::to_string(f) + ":\n";
  step += "push.v global.f\n" + Num(4) + "set.eq.v.v\nbf go\n" + kGameEnd + "go:\nexit.i\n";
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(OneObjectGame({Event("create", create), Event("step", step)})), {}, kLimit);
  ASSERT_TRUE(ExitedWith(r, 0));
  const std::vector<std::string> layers = r.LinesWith("layer ");
  ASSERT_EQ(layers.size(), 4u) << r.Describe();
  // "layer ref layer <id>"
  const int first = std::atoi(layers[0].c_str() + layers[0].rfind(' ') + 1);
  EXPECT_GT(first, 0) << r.Describe();
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(layers[size_t(i)], "layer ref layer " + std::to_string(first + i)) << r.Describe();
  size_t refused = 0;
  for (size_t at = r.out.find("the saved game is damaged or cut short"); at != std::string::npos;
       at = r.out.find("the saved game is damaged or cut short", at + 1))
    ++refused;
  EXPECT_EQ(refused, 3u) << r.Describe();
}

// A save refused by a room's physics is a catchable error, and the save's own buffer goes with it:
// the game's next buffer takes the first id.
TEST(RunnerFaults, ASaveRefusedForPhysicsGivesItsBufferBack) {
  const std::string create = Call("physics_world_create", {Num(0.1)}) + "popz.v\n" +
                             TryPrintMessage(Call("game_save", {Str("phys.sav")}) + "popz.v\n") +
                             PrintValue("buffer ", Call("buffer_create", {Num(8), Num(1), Num(1)})) + kGameEnd + "exit.i\n";
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(OneObjectGame({Event("create", WithOffsets(create))})), {}, kLimit);
  ASSERT_TRUE(ExitedWith(r, 0));
  EXPECT_EQ(r.LinesWith("caught: "), std::vector<std::string>{"caught: ERROR: game_save unavailable for rooms using physics"})
      << r.Describe();
  EXPECT_EQ(r.LinesWith("buffer "), std::vector<std::string>{"buffer ref buffer 0"}) << r.Describe();
  EXPECT_TRUE(r.SavedFile("phys.sav").empty()) << r.Describe();
}

// The buffer that holds a queued load's file cannot be deleted under it (here by a stale id): the
// game's own next buffer would take its slot, be read as the save and then be freed by the load.
TEST(RunnerFaults, AQueuedLoadKeepsItsFilesBuffer) {
  const std::string create = "push.d 0\npop.v.d global.f\n" + Str("saved") + "pop.v.v global.mark\nexit.i\n";
  std::string step = "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n";
  step += "push.v global.f\n" + Num(1) + "set.eq.v.v\nbf not1\n" + Call("game_save", {Str("s.sav")}) + "popz.v\n" +
          Str("changed") + "pop.v.v global.mark\n" + Call("game_load", {Str("s.sav")}) + "popz.v\n" +
          TryPrintMessage(Call("buffer_delete", {Num(0)}) + "popz.v\n") +
          PrintValue("buffer ", Call("buffer_create", {Num(8), Num(1), Num(1)})) + "not1:\n";
  step += "push.v global.f\n" + Num(2) + "set.eq.v.v\nbf go\n" + PrintValue("mark ", "push.v global.mark\n") +
          PrintValue("kept ", Call("buffer_exists", {Num(1)})) + kGameEnd + "go:\nexit.i\n";
  e2e::Sandbox box;
  const e2e::RunResult r =
      box.Run(box.Build(OneObjectGame({Event("create", create), Event("step", WithOffsets(step))})), {}, kLimit);
  ASSERT_TRUE(ExitedWith(r, 0));
  EXPECT_EQ(r.LinesWith("caught: "), std::vector<std::string>{"caught: Cannot delete buffer, it's in use by 1 others"})
      << r.Describe();
  EXPECT_EQ(r.LinesWith("buffer "), std::vector<std::string>{"buffer ref buffer 1"}) << r.Describe();
  EXPECT_EQ(r.LinesWith("mark "), std::vector<std::string>{"mark saved"}) << r.Describe();
  EXPECT_EQ(r.LinesWith("kept "), std::vector<std::string>{"kept 1"}) << r.Describe();
  EXPECT_FALSE(r.Has("WARNING")) << r.Describe();
}

// game_load_buffer reads the buffer as it was queued: the game deletes it at once, the next buffer
// made takes its slot, and the load still reads the queued save.
TEST(RunnerFaults, AQueuedBufferLoadKeepsItsBuffer) {
  const std::string create = "push.d 0\npop.v.d global.f\n" + Str("saved") + "pop.v.v global.mark\nexit.i\n";
  std::string step = "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n";
  step += "push.v global.f\n" + Num(1) + "set.eq.v.v\nbf not1\n" + Call("buffer_create", {Num(1024), Num(1), Num(1)}) +
          "pop.v.v global.b\n" + Call("game_save_buffer", {"push.v global.b\n"}) + "popz.v\n" + Str("changed") +
          "pop.v.v global.mark\n" + Call("game_load_buffer", {"push.v global.b\n"}) + "popz.v\n" +
          TryPrintMessage(Call("buffer_delete", {"push.v global.b\n"}) + "popz.v\n") +
          PrintValue("buffer ", Call("buffer_create", {Num(8), Num(1), Num(1)})) + "not1:\n";
  step += "push.v global.f\n" + Num(2) + "set.eq.v.v\nbf go\n" + PrintValue("mark ", "push.v global.mark\n") +
          Call("buffer_delete", {"push.v global.b\n"}) + "popz.v\n" +
          PrintValue("exists ", Call("buffer_exists", {"push.v global.b\n"})) + kGameEnd + "go:\nexit.i\n";
  e2e::Sandbox box;
  const e2e::RunResult r =
      box.Run(box.Build(OneObjectGame({Event("create", create), Event("step", WithOffsets(step))})), {}, kLimit);
  ASSERT_TRUE(ExitedWith(r, 0));
  EXPECT_TRUE(r.LinesWith("caught: ").empty()) << r.Describe();
  EXPECT_EQ(r.LinesWith("buffer "), std::vector<std::string>{"buffer ref buffer 0"}) << r.Describe();
  EXPECT_EQ(r.LinesWith("mark "), std::vector<std::string>{"mark saved"}) << r.Describe();
  EXPECT_EQ(r.LinesWith("exists "), std::vector<std::string>{"exists 0"}) << r.Describe();
  EXPECT_FALSE(r.Has("WARNING")) << r.Describe();
}


// The report of an error that ends the game: the runner exited by itself with code 1 (no abort,
// no sanitizer report) and printed the error banner followed by `text`.
void ExpectEndedWithReport(const e2e::RunResult& r, const std::string& text) {
  EXPECT_TRUE(ExitedWith(r, 1));
  const size_t banner = r.out.find("ERROR!!! :: ");
  ASSERT_NE(banner, std::string::npos) << r.Describe();
  EXPECT_NE(r.out.find(text, banner), std::string::npos) << text << "\n" << r.Describe();
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.Describe();
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.Describe();
}

// Data files whose runtime error is raised while no script runs: an AUDO entry the mixer refuses
// (audio on), a global-init script reading a global nobody set, a room instance whose angle or x
// scale is NaN. The first has an earlier load error, which is the one shown (later errors of an
// ending game are not); the runner then stops at the AUDO error with the same code.
TEST(RunnerFaults, FuzzedFilesWithErrorsOutsideScriptsEndWithTheReport) {
  const struct {
    const char* file;
    bool audio;
    const char* text;
  } cases[] = {
      {"loader-audo.win", true, "Unable to find function"},
      {"prepare-globinit.win", false, "Variable global.never_set_anywhere(100000, -2147483648) not set before reading it."},
      {"room-start-angle-nan.win", false, "Attempting to set image angle to NaN"},
      {"room-start-bbox-nan.win", false, "invalid bound top -8.000000 bottom 8.000000 left nan right nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    e2e::Sandbox box;
    e2e::Sandbox::Options o;
    o.limit_seconds = kLimit;
    o.env = {"SDL_AUDIODRIVER=dummy"};
    std::vector<std::string> args = {"-game", std::string(E2E_FAULTS_DIR) + "/" + c.file, "-noerrors"};
    if (!c.audio) args.push_back("-noaudio");
    ExpectEndedWithReport(box.RunProgram(e2e::RunnerPath(), args, o), c.text);
  }
}

// Data files with a hostile field the loader or the game start now refuses with an error and
// code 1: a room order naming no room (2 in a two-room game; 0x7FFFFFFF, which sized a 16 GiB
// room-state table), vector and SVG sprite blocks whose counts after a failed read went unchecked
// into allocations, an old-format VARI whose failed load left its names behind, and physics
// densities (an object's +inf or denormal, a script's +inf) that made the physics kit abort, and
// a join and a replace asking for 4 GiB of text (refused before it is built), and an async event
// whose error ends the game with records still queued (freed by the shutdown). A sprite box at
// INT_MIN is clamped into the sprite, and its first precise collision ends, and a json_parse of
// the text "//" reads nothing past its end, and 5,000 rounds of a create and an instance_number
// among 100 instances count through the kept counts: those games play to their end. An instance id
// counter at INT32_MAX refuses the next instance with an error. A header counter below its room's
// instance ids (100000, the room holding 100001-100004) does not hand those ids out again.
TEST(RunnerFaults, FuzzedFilesWithHostileFieldsEndWithAnError) {
  const struct {
    const char* file;
    int code;
    const char* text;  // null: none
  } cases[] = {
      {"room-order-missing-room.win", 1, "Error: the room order starts with room 2, which does not exist"},
      {"room-order-first-room-huge.win", 1, "Error: the room order starts with room 2147483647, which does not exist"},
      {"sprite-svg-block-counts.win", 1, "SVG block: subshape header at byte 72 lies past the end of the block"},
      {"sprite-vector-block-counts.win", 1, "vector block: subshape vertex colour count 256 runs past the end of the block"},
      {"vari-oldformat-failed-load.win", 1, "Error: chunk VARI: occurrence count 5024"},
      {"sprite-bbox-outside.win", 0, nullptr},
      {"physics-density-inf.win", 1, "OBJT slot 0: physics density, restitution, friction or damping is not a finite number"},
      {"physics-density-denormal.win", 1, "OBJT slot 0: physics density is a denormal number"},
      {"physics-fixture-set-density-inf.win", 1,
       "physics_fixture_bind: the density, friction or restitution is not a finite number"},
      {"strings-join-ext-2p32.win", 1, "string_join_ext :: resulting string would be longer than 2147483647 bytes"},
      {"strings-replace-all-2p32.win", 1,
       "string_replace_all :: resulting string would be longer than 2147483647 bytes"},
      {"async-event-error-queued.win", 1, "branch at 372 goes to 468, which is no instruction start"},
      {"json-parse-comment.win", 0, "json done"},
      {"count-change-100.win", 0, "T|100 instances: 5000 instance_number"},
      {"instance-last-id-max.win", 1, "Unable to create an instance: the instance id counter is at its last id, 2147483647"},
      // Its o_main (100001) lives on when a newer instance given the same id is destroyed; the
      // game then stops at its own read of a variable it never set.
      {"instance-id-clash.win", 1, "T|f 3 n 3 exists 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    e2e::Sandbox box;
    std::string file = E2E_FAULTS_DIR;  // appended, not added: gcc 12 misreads the sum's bounds
    file += '/';
    file += c.file;
    const e2e::RunResult r = box.Run(file, {}, kLimit);
    EXPECT_TRUE(ExitedWith(r, c.code));
    if (c.text) {
      EXPECT_TRUE(r.Has(c.text)) << r.Describe();
    }
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.Describe();
  }
}

// The data file's counter (100002) lies below its UI layer's instance element (100003): the new
// instance takes the id after that one, and the handle it returns reads it.
TEST(RunnerFaults, NewInstanceIdsPassTheUILayersInstances) {
  e2e::Sandbox box;
  std::string file = E2E_FAULTS_DIR;
  file += "/ui-id-clash.win";
  const e2e::RunResult r = box.Run(file, {}, kLimit);
  EXPECT_TRUE(ExitedWith(r, 0));
  const std::vector<std::string> want = {
      "T|main id ref instance 100001",
      "T|o_b create id ref instance 100002",
      "T|o_b create id ref instance 100004",
      "T|made ref instance 100004: instance_exists 1, its object_index ref object o_b",
      "T|instance_number o_ui 1 o_b 2",
  };
  EXPECT_EQ(r.LinesWith("T|"), want) << r.Describe();
}

// A with block run in a PreCreate event passes over the instance being made and over the room
// instances whose Create has not run yet: none of them is created. with(o_a), with(id) and
// with(all) count the instances that are; instance_exists and instance_number count them all.
TEST(RunnerFaults, WithInPreCreateVisitsOnlyCreatedInstances) {
  e2e::Sandbox box;
  std::string file = E2E_FAULTS_DIR;
  file += "/with-precreate.win";
  const e2e::RunResult r = box.Run(file, {}, kLimit);
  EXPECT_TRUE(ExitedWith(r, 0));
  const std::vector<std::string> want = {
      "T|precreate ref instance 100001: with(o_a) 0, with(my id) 0, with(all) 0, instance_exists(id) 1, instance_number(o_a) 1",
      "T|create ref instance 100001: with(o_a) 1, with(my id) 1, with(all) 1, instance_exists(id) 1, instance_number(o_a) 1",
      "T|main creates one",
      "T|precreate ref instance 100003: with(o_a) 1, with(my id) 0, with(all) 2, instance_exists(id) 1, instance_number(o_a) 2",
      "T|create ref instance 100003: with(o_a) 2, with(my id) 1, with(all) 3, instance_exists(id) 1, instance_number(o_a) 2",
  };
  EXPECT_EQ(r.LinesWith("T|"), want) << r.Describe();
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.Describe();
}

// An AUDO entry for a sound the game does not have: with audio on, the mixer refuses it while the
// chunk loads and the report ends the game.
TEST(RunnerFaults, AnAudioEntryTheMixerRefusesEndsTheLoadWithTheReport) {
  tools::GameSpec spec = OneObjectGame({Event("create", PrintText("never") + "exit.i\n")});
  spec.extra_chunks = [](tools::DataFileWriter& w) { tools::WriteAudoChunk(w, {tools::MakeWaveImage(64)}); };
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  e2e::Sandbox::Options o;
  o.limit_seconds = kLimit;
  o.env = {"SDL_AUDIODRIVER=dummy"};
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noerrors"}, o);
  ExpectEndedWithReport(r, "An audio asset from the given audio group with the given index could not be found");
  EXPECT_FALSE(r.Has("never")) << r.Describe();
}

// ---- the probe of every guarded entry (test build)

// One game reaches every entry but the wallpaper link's and the debug console's: a library
// function that runs a built-in through the runner (a library callback), a call_later (a
// callback) whose script ends the game, and the usual start-up, room start, events, frames, game
// end and shutdown.
tools::GameSpec ProbeGame() {
  tools::ExtnFunction run;
  run.name = "ext_run";
  run.externalName = "fx_run_builtin";
  run.argTypes = {1, 2};
  tools::ExtnFile file;
  file.fileName = "extension_fixture.so";
  file.functions = {run};
  tools::ExtnPackage package;
  package.name = "Fixture";
  package.files = {file};
  const std::string create =
      "push.s \"library ran \"\nconv.s.v\npush.d 7\nconv.d.v\npush.s \"max\"\nconv.s.v\ncall.i ext_run, 2\n"
      "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n"
      "push.d @scr_later\nconv.d.v\npush.d 1\nconv.d.v\npush.d 3\nconv.d.v\ncall.i call_later, 3\npopz.v\nexit.i\n";
  tools::GameSpec spec = OneObjectGame({Event("create", create)});
  spec.scripts.push_back(tools::GameScript{"scr_later", Asm(PrintText("later") + kGameEnd + "exit.i\n")});
  spec.extra_chunks = [package](tools::DataFileWriter& w) { tools::WriteExtnChunk(w, {package}); };
  return spec;
}

TEST(RunnerFaults, TheProbeGamePlaysToItsEndWithoutAProbe) {
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(ProbeGame()), {}, kLimit);
  EXPECT_TRUE(ExitedWith(r, 0));
  EXPECT_TRUE(r.Has("library ran 7\n")) << r.Describe();
  EXPECT_TRUE(r.Has("later\n")) << r.Describe();
  EXPECT_FALSE(r.Has("ERROR!!!")) << r.Describe();
}

class GuardProbe : public ::testing::TestWithParam<vm::GuardEntry> {};

// Every entry of the guard list, probed: a fatal one (and an extension callback's error, raised
// again in the calling script) ends the game with the report and code 1. A new entry without a
// game that reaches it fails here.
TEST_P(GuardProbe, ARuntimeErrorRaisedAtTheEntryIsReported) {
#ifndef RUNNER_SANITIZE
  GTEST_SKIP() << "the probe is built into the test build only";
#endif
  const vm::GuardEntry entry = GetParam();
  const std::string name = vm::Guard_Name(entry);
  // Two entries need what a game run here cannot give: the companion's fixed port (the wallpaper
  // game test probes that entry) and typed console input (the console test raises in a command).
  if (entry == vm::GuardEntry::WallpaperMessage) GTEST_SKIP() << "probed by WallpaperGame.TalksToItsCompanion";
  if (entry == vm::GuardEntry::ConsoleCommand) GTEST_SKIP() << "raised in ConsoleTest.CommandsCallBuiltins...";
  e2e::Sandbox box;
  const std::string game = box.Build(ProbeGame());
  ASSERT_FALSE(game.empty());
  e2e::Sandbox::Options o;
  o.limit_seconds = kLimit;
  o.env = {"RUNNER_GUARD_PROBE=" + name};
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, o);
  ExpectEndedWithReport(r, "guard probe: " + name);
}

std::vector<vm::GuardEntry> AllEntries() {
  std::vector<vm::GuardEntry> all;
  for (size_t i = 0; i < size_t(vm::GuardEntry::Count); ++i) all.push_back(vm::GuardEntry(i));
  return all;
}

INSTANTIATE_TEST_SUITE_P(Entries, GuardProbe, ::testing::ValuesIn(AllEntries()),
                         [](const ::testing::TestParamInfo<vm::GuardEntry>& info) {
                           std::string n = vm::Guard_Name(info.param);
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// A struct whose "@@Dispose@@" holds a method has it called once when a collection finds it dead
// while the game runs (the runner never set the running flag, so the call never came). A
// requested collection runs at the frame's end: the game ends a few frames later.
TEST(RunnerFaults, DisposeMethodsRunWhileTheGameRuns) {
  const std::string create = "push.d @Thing\nconv.d.v\ncall.i @@NewLCLObject@@, 1\npopz.v\n" +
                             Call("gc_collect", {}) + "popz.v\npush.d 0\npop.v.d global.f\nexit.i\n";
  const std::string step = "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n" + Call("gc_collect", {}) +
                           "popz.v\npush.v global.f\n" + Num(5) + "set.eq.v.v\nbf go\n" + PrintText("ending") +
                           kGameEnd + "go:\nexit.i\n";
  tools::GameSpec spec = OneObjectGame({Event("create", create), Event("step", step)});
  const std::string dispose = Call("method", {"push.v builtin.undefined\n", "push.d @scr_dispose\nconv.d.v\n"});
  spec.scripts = {tools::GameScript{"Thing", Asm(dispose + "pop.v.v self.@@Dispose@@\nexit.i\n"), true},
                  tools::GameScript{"scr_dispose", Asm(PrintText("disposed") + "exit.i\n")}};
  e2e::Sandbox box;
  const e2e::RunResult r = box.Run(box.Build(spec), {}, kLimit);
  ASSERT_TRUE(ExitedWith(r, 0)) << r.Describe();
  EXPECT_EQ(r.LinesWith("disposed"), std::vector<std::string>{"disposed"}) << r.Describe();
  EXPECT_EQ(r.LinesWith("ending"), std::vector<std::string>{"ending"}) << r.Describe();
}

// The in-process relaunch ("-exit" naming the game itself) after a run that ended with eight
// surfaces set as targets: the second run gets all eight again and is refused only the ninth,
// as the first was. The device's own target stack once kept the first run's entries.
TEST(RunnerFaults, TheRelaunchGetsEveryRenderTargetAgain) {
  std::string code;
  for (int i = 0; i < 9; ++i)
    code += "push.d 8\nconv.d.v\npush.d 8\nconv.d.v\ncall.i surface_create, 2\npop.v.v self.s" + std::to_string(i) + "\n";
  for (int i = 0; i < 8; ++i)
    code += "push.s \"set " + std::to_string(i + 1) + " \"\nconv.s.v\npush.v self.s" + std::to_string(i) +
            "\ncall.i surface_set_target, 1\ncall.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
  code += TryPrintMessage("push.v self.s8\ncall.i surface_set_target, 1\npopz.v\n");
  e2e::Sandbox box;
  const std::string game = box.Build(OneObjectGame({Event("create", WithOffsets(code + kGameEnd + "exit.i\n"))}));
  ASSERT_FALSE(game.empty());
  const e2e::RunResult r = box.Run(game, {"-exit", game}, kLimit);
  ASSERT_TRUE(ExitedWith(r, 0));
  std::vector<std::string> sets;
  for (int run = 0; run < 2; ++run)
    for (int i = 1; i <= 8; ++i) sets.push_back("set " + std::to_string(i) + " 1");
  EXPECT_EQ(r.LinesWith("set "), sets) << r.Describe();
  const std::string full =
      "caught: surface stack is full - ensure surface_reset_target() is called for each surface_set_target().";
  EXPECT_EQ(r.LinesWith("caught: "), (std::vector<std::string>{full, full})) << r.Describe();
}

}  // namespace
