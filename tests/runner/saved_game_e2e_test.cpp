// Saved games end to end, in process: a built game saves in frame 2, changes its state in frame 3,
// loads in frame 5 and finds the saved state at the start of frame 6; in between, damaged copies
// of the save are applied inside the running game and must change nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "game_builder.h"
#include "game_files.h"
#include "gfx/camera.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "runner/builtin_groups.h"
#include "runner/game_life.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner/saved_game.h"
#include "buffer/value_record.h"
#include "runner_test_util.h"
#include "uilr_writer.h"
#include "vm/args.h"
#include "vm/builtins.h"

using runner_test::TempDir;

namespace {

struct Observed {
  int frame = 0;
  std::string saveFile;
  // frame 3 (changed), frame 5 (still changed), frame 6 (loaded)
  double x[12] = {}, v[12] = {}, g[12] = {};
  int32_t score[12] = {}, lives[12] = {}, cursor[12] = {}, instances[12] = {}, cameras[12] = {};
  std::string caption[12];
  double health[12] = {};
  int32_t created[12] = {};
  bool createdGone = false;
  double scheduler = 0;
  int corruptRuns = 0;
  std::vector<std::string> failures;
} g_Seen;

int32_t CountCameras() {
  int32_t n = 0;
  for (int32_t i = 0; i < Cameras().capacity; ++i) n += Cameras().cameras[i] ? 1 : 0;
  return n;
}

void Ret(RValue& r, double v) {
  RValue_Free(&r);
  RValue_SetReal(&r, v);
}

void TestTick(RValue& r, void*, void*, int32_t, RValue*) {
  ++g_Seen.frame;
  Ret(r, 0);
}

void TestIs(RValue& r, void*, void*, int32_t, RValue* a) { Ret(r, vm::GetArgReal(a, 0) == g_Seen.frame ? 1 : 0); }

void TestChange(RValue& r, void*, void*, int32_t, RValue*) {
  GameState& gs = Game_State();
  gs.score = 50;
  gs.lives = 9;
  gs.health = 12.5;
  gs.cursorSprite = 0;
  RefString* fresh = RefString_New("changed");
  if (gs.captionScore) RefString_Release(gs.captionScore);
  gs.captionScore = fresh;
  Cameras().CreateCamera();
  Ret(r, 0);
}

// The whole game state this test watches, as one comparable text.
std::string Snapshot() {
  const GameState& gs = Game_State();
  std::string s = std::to_string(Room_CurrentIndex()) + "|" + std::to_string(gs.score) + "|" +
                  std::to_string(gs.lives) + "|" + std::to_string(gs.health) + "|" +
                  std::to_string(CountCameras()) + "|" + std::to_string(InstanceHash_Count());
  if (CRoom* room = Room_Current())
    for (CInstance* i : room->active) s += "|" + std::to_string(i->id) + "@" + std::to_string(i->x);
  return s;
}

// Where the sections of the game's stream as it is now begin.
struct SectionOffsets {
  size_t globals, cameras, rooms;
};
SectionOffsets Sections() {
  const int32_t scratch = CreateBuffer(1024, eBuffer_Grow, 1);
  IBuffer* sb = Buffer_Get(scratch);
  SectionOffsets at{};
  SaveGame_WriteRunnerState(sb);
  at.globals = size_t(sb->position);
  Variable_Global_Save(sb);
  at.cameras = size_t(sb->position);
  Cameras().Serialise(sb);
  at.rooms = size_t(sb->position);
  Buffer_Free(scratch);
  return at;
}

// Applies cut and bit-flipped copies of the save inside the running game: each must be refused
// with nothing changed.
void RunCorruptLoads() {
  // The stream of the game as it is now, and where its sections begin.
  const int32_t whole = CreateBuffer(1024, eBuffer_Grow, 1);
  Game_Save(whole);
  IBuffer* wb = Buffer_Get(whole);
  const std::vector<uint8_t> bytes(wb->data, wb->data + wb->position);
  Buffer_Free(whole);
  const SectionOffsets at = Sections();
  const size_t globalsAt = at.globals, camerasAt = at.cameras, roomsAt = at.rooms;
  const std::string before = Snapshot();
  auto attempt = [&](const std::vector<uint8_t>& data, const std::string& what) {
    const int32_t slot = CreateBuffer(int32_t(data.size()), eBuffer_Grow, 1);
    IBuffer* b = Buffer_Get(slot);
    if (!data.empty()) std::memcpy(b->data, data.data(), data.size());
    b->usedSize = int32_t(data.size());
    ++g_Seen.corruptRuns;
    LoadGame_QueueBuffer(slot);
    if (LoadGame_ApplyPending()) {
      // Applied in the middle of an event the walk would go on over freed instances: stop here.
      g_Seen.failures.push_back(what + ": loaded");
      std::abort();
    }
    Buffer_Free(slot);
    if (Snapshot() != before) g_Seen.failures.push_back(what + ": " + Snapshot() + " vs " + before);
  };
  // Cuts at many offsets, the last byte dropped included.
  const size_t step = bytes.size() / 97 + 1;
  for (size_t cut = 4; cut < bytes.size(); cut += step) attempt({bytes.begin(), bytes.begin() + long(cut)}, "cut");
  attempt({bytes.begin(), bytes.end() - 1}, "last byte cut");
  // Counts of the stream, set out of bounds.
  const size_t keysAt = bytes.size() - 4 - 128 * 44;
  const struct {
    size_t at;
    int32_t value;
  } counts[] = {{globalsAt, 0x7FFFFFF0}, {globalsAt, -1},     {camerasAt, 0x7FFFFFF0}, {camerasAt, -1},
                {roomsAt, 0x7FFFFFF0},   {roomsAt, -1},       {keysAt, 129},           {keysAt, -1},
                {keysAt, 0x7FFFFFF0},    {keysAt - 4, 853}};
  for (const auto& c : counts) {
    std::vector<uint8_t> bad = bytes;
    std::memcpy(bad.data() + c.at, &c.value, 4);
    attempt(bad, "count " + std::to_string(c.value) + " at " + std::to_string(c.at));
  }
}

void TestCheck(RValue& r, void*, void*, int32_t, RValue* a) {
  const int f = g_Seen.frame;
  if (f < 12) {
    g_Seen.x[f] = vm::GetArgReal(a, 0);
    g_Seen.v[f] = vm::GetArgReal(a, 1);
    g_Seen.g[f] = vm::GetArgReal(a, 2);
    const GameState& gs = Game_State();
    g_Seen.score[f] = gs.score;
    g_Seen.lives[f] = gs.lives;
    g_Seen.health[f] = gs.health;
    g_Seen.cursor[f] = gs.cursorSprite;
    g_Seen.caption[f] = gs.captionScore && gs.captionScore->text ? gs.captionScore->text : "";
    g_Seen.instances[f] = InstanceHash_Count();
    g_Seen.cameras[f] = CountCameras();
  }
  if (f == 4) RunCorruptLoads();
  if (f == 6) g_Seen.createdGone = Instance_Find(g_Seen.created[3]) == nullptr;
  Ret(r, 0);
}

void TestCreated(RValue& r, void*, void*, int32_t, RValue* a) {
  if (g_Seen.frame < 12) g_Seen.created[g_Seen.frame] = vm::GetArgInt32(a, 0);
  Ret(r, 0);
}

void TestSetScore(RValue& r, void*, void*, int32_t, RValue* a) {
  Game_State().score = vm::GetArgInt32(a, 0);
  Ret(r, 0);
}

void TestScheduler(RValue& r, void*, void*, int32_t, RValue* a) {
  g_Seen.scheduler = vm::GetArgReal(a, 0);
  Ret(r, 0);
}

void RegisterTestBuiltins() {
  vm::FunctionAdd("test_tick", TestTick, 0);
  vm::FunctionAdd("test_is", TestIs, 1);
  vm::FunctionAdd("test_change", TestChange, 0);
  vm::FunctionAdd("test_check", TestCheck, 3);
  vm::FunctionAdd("test_created", TestCreated, 1);
  vm::FunctionAdd("test_scheduler", TestScheduler, 1);
  vm::FunctionAdd("test_set_score", TestSetScore, 1);
}

std::string If(int frame, const std::string& label, const std::string& body) {
  return "push.d " + std::to_string(frame) + "\nconv.d.v\ncall.i test_is, 1\nconv.v.b\nbf " + label + "\n" + body +
         label + ":\n";
}

std::string Call1s(const char* fn, const char* text) {
  return std::string("push.s \"") + text + "\"\nconv.s.v\ncall.i " + fn + ", 1\npopz.v\n";
}

const char* kCreate =
    "push.d 1\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\n"
    "call.i instance_create_depth, 4\ncall.i test_created, 1\npopz.v\n";

std::vector<uint8_t> SaveGame() {
  tools::GameSpec spec;
  spec.name = "savetest";
  tools::GameObject obj;
  obj.name = "obj";
  auto event = [&](const char* name, const std::string& code) {
    tools::GameEvent e = *tools::EventFromName(name);
    e.code = tools::GameCode{code, "saved_e2e"};
    obj.events.push_back(e);
  };
  event("create", "push.d 1\npop.v.d self.v\npush.d 7\npop.v.d global.g1\npush.d 40\npop.v.d self.x\nexit.i\n");
  std::string step = "call.i test_tick, 0\npopz.v\n";
  step += If(1, "s1", "call.i scheduler_resolution_get, 0\ncall.i test_scheduler, 1\npopz.v\n");
  step += If(2, "s2", Call1s("game_save", "s.sav") + Call1s("game_save", ""));
  step += If(3, "s3",
             "push.d 99\npop.v.d global.g1\npush.d 123\npop.v.d self.x\npush.d 2\npop.v.d self.v\n"
             "call.i test_change, 0\npopz.v\n" +
                 std::string(kCreate));
  step += If(5, "s5", Call1s("game_load", "s.sav") + Call1s("game_load", "s.sav") + Call1s("game_load", "nothere.sav"));
  step += "push.v global.g1\npush.v self.v\npush.v self.x\ncall.i test_check, 3\npopz.v\n";
  step += If(6, "s6", std::string(kCreate));
  // A buffer written at its end is read from its start: the load rewinds it.
  const std::string newBuffer = "push.d 1\nconv.d.v\npush.d 1\nconv.d.v\npush.d 1024\nconv.d.v\n"
                                "call.i buffer_create, 3\npop.v.v global.buf\n";
  const std::string scoreTo = "\nconv.d.v\ncall.i test_set_score, 1\npopz.v\n";
  step += If(7, "s7",
             newBuffer + "push.v global.buf\ncall.i game_save_buffer, 1\npopz.v\n" + "push.d 77" + scoreTo +
                 "push.v global.buf\ncall.i game_load_buffer, 1\npopz.v\n");
  // Folders and pipes are no saved games (and a pipe must not block the load).
  step += If(8, "s8", Call1s("game_load", "folder.sav") + Call1s("game_load", "pipe.sav"));
  // Older data in front of the stream is read first: not a saved game, nothing loads.
  step += If(9, "s9",
             newBuffer + "push.d 5\nconv.d.v\npush.d 6\nconv.d.v\npush.v global.buf\ncall.i buffer_write, 3\npopz.v\n" +
                 "push.v global.buf\ncall.i game_save_buffer, 1\npopz.v\n" + "push.d 88" + scoreTo +
                 "push.v global.buf\ncall.i game_load_buffer, 1\npopz.v\n");
  step += If(11, "s11", "call.i game_end, 0\npopz.v\n");
  step += "exit.i\n";
  event("step", step);
  spec.objects.push_back(obj);
  tools::GameObject other;
  other.name = "other";
  spec.objects.push_back(other);
  tools::GameRoom room;
  room.name = "rm";
  room.instances.push_back(tools::GameInstance{"obj", 0, 0, {}});
  spec.rooms.push_back(room);
  const tools::GameBuild build = tools::BuildGame(spec);
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

std::string FindFile(const std::string& root, const std::string& name) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.path().filename() == name) return e.path().string();
  return "";
}

TEST(SavedGameInProcess, SaveChangeLoadRestoresTheGame) {
  TempDir dir;
  Runner_ResetProcessState();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", SaveGame()));
  std::filesystem::create_directories(dir.path() + "/data/savetest/folder.sav");
  ASSERT_EQ(::mkfifo((dir.path() + "/data/savetest/pipe.sav").c_str(), 0600), 0);
  g_Seen = Observed{};
  g_Seen.saveFile = dir.path() + "/data/savetest/s.sav";
  ASSERT_TRUE(BuiltinGroups_SetRegistration("Ruko..", 1, RegisterTestBuiltins));
  const std::string line = "runner -noaudio -game " + dir.path() + "/g.win";
  testing::internal::CaptureStdout();
  const int code = WinMain(line.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  BuiltinGroups_SetRegistration("Ruko..", 1, nullptr);
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(code, 0) << out;
  const std::string saved = FindFile(dir.path(), "s.sav");
  ASSERT_FALSE(saved.empty()) << out;
  EXPECT_EQ(saved, g_Seen.saveFile);
  EXPECT_EQ(g_Seen.scheduler, 1) << "start-up sets the smallest resolution";

  // The file begins with the version, the game id, the room index and no pending room.
  FILE* f = std::fopen(saved.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int32_t head[4] = {};
  ASSERT_EQ(std::fread(head, 4, 4, f), 4u);
  std::fclose(f);
  EXPECT_EQ(head[0], 854);
  EXPECT_EQ(head[2], 0);
  EXPECT_EQ(head[3], -1);

  // Frame 3 changed everything; frame 5 still runs with the changes (the load waits a frame).
  for (int fr : {3, 5}) {
    EXPECT_EQ(g_Seen.x[fr], 123) << fr;
    EXPECT_EQ(g_Seen.v[fr], 2) << fr;
    EXPECT_EQ(g_Seen.g[fr], 99) << fr;
    EXPECT_EQ(g_Seen.score[fr], 50) << fr;
    EXPECT_EQ(g_Seen.caption[fr], "changed") << fr;
  }
  // Frame 6 starts with the saved game.
  EXPECT_EQ(g_Seen.x[6], 40);
  EXPECT_EQ(g_Seen.v[6], 1);
  EXPECT_EQ(g_Seen.g[6], 7);
  EXPECT_EQ(g_Seen.score[6], g_Seen.score[2]);
  EXPECT_EQ(g_Seen.lives[6], g_Seen.lives[2]);
  EXPECT_EQ(g_Seen.health[6], g_Seen.health[2]);
  EXPECT_EQ(g_Seen.cursor[6], -1);
  EXPECT_EQ(g_Seen.caption[6], g_Seen.caption[2]);
  EXPECT_EQ(g_Seen.cameras[6], g_Seen.cameras[2]);
  EXPECT_EQ(g_Seen.instances[6], g_Seen.instances[2]);
  EXPECT_TRUE(g_Seen.createdGone) << "the instance made after the save is gone";
  EXPECT_NE(g_Seen.created[3], 0);
  EXPECT_EQ(g_Seen.created[6], g_Seen.created[3]) << "new instances continue the saved id counter";

  // (Frame 7 and 9 set the score after their check.)
  EXPECT_EQ(g_Seen.score[8], g_Seen.score[6]) << "game_load_buffer right after game_save_buffer";
  EXPECT_EQ(g_Seen.score[10], 88) << "a stream behind older data does not load";

  // Damaged copies applied in frame 4 changed nothing.
  EXPECT_GT(g_Seen.corruptRuns, 50);
  for (const std::string& failure : g_Seen.failures) ADD_FAILURE() << failure;

  EXPECT_NE(out.find("WARNING: Load game being ignored due to load game already queued\n"), std::string::npos) << out;
  EXPECT_NE(out.find("WARNING: Game load failed, "), std::string::npos);
  EXPECT_NE(out.find("nothere.sav not found\n"), std::string::npos) << out;
  EXPECT_NE(out.find("folder.sav not found\n"), std::string::npos) << out;
  EXPECT_NE(out.find("pipe.sav not found\n"), std::string::npos) << out;
  EXPECT_NE(out.find("WARNING: Game save failed,"), std::string::npos) << out;
  Runner_ResetProcessState();
}

}  // namespace

// ---- the id counter of a saved game below the ids it and the data file hold

namespace low_counter {

std::vector<int32_t> g_Created;
int32_t g_Load = -1;

void TestCreated(RValue& r, void*, void*, int32_t, RValue* a) {
  g_Created.push_back(vm::GetArgInt32(a, 0));
  Ret(r, 0);
}

// The game as it is now, saved with the counter of the stream at 100000, the id of no instance
// yet, and queued for the next frame's load.
void TestQueueLowCounter(RValue& r, void*, void*, int32_t, RValue*) {
  const size_t roomsAt = Sections().rooms;
  g_Load = CreateBuffer(1024, eBuffer_Grow, 1);
  Game_Save(g_Load);
  IBuffer* b = Buffer_Get(g_Load);
  const int32_t low = 100000;
  std::memcpy(b->data + roomsAt + 4, &low, 4);  // after the room count
  b->usedSize = b->position;
  LoadGame_QueueBuffer(g_Load);
  Ret(r, 0);
}

void Register() {
  vm::FunctionAdd("test_tick", TestTick, 0);
  vm::FunctionAdd("test_is", TestIs, 1);
  vm::FunctionAdd("test_created", TestCreated, 1);
  vm::FunctionAdd("test_queue_low_counter", TestQueueLowCounter, 0);
}

// The room's obj is 100001 and the header's counter 100002; the UI layer's instance is 100010.
std::vector<uint8_t> Game() {
  tools::GameSpec spec;
  spec.name = "lowcounter";
  tools::GameObject obj;
  obj.name = "obj";
  tools::GameEvent step = *tools::EventFromName("step");
  step.code = tools::GameCode{"call.i test_tick, 0\npopz.v\n" + If(2, "s2", kCreate) +
                                  If(3, "s3", "call.i test_queue_low_counter, 0\npopz.v\n") + If(4, "s4", kCreate) +
                                  If(5, "s5", "call.i game_end, 0\npopz.v\n") + "exit.i\n",
                              "saved_e2e"};
  obj.events.push_back(step);
  tools::GameObject ui;
  ui.name = "ui";
  spec.objects = {obj, ui};
  tools::GameRoom room;
  room.name = "rm";
  room.instances.push_back(tools::GameInstance{"obj", 0, 0, {}});
  spec.rooms.push_back(room);
  spec.extra_chunks = [](tools::DataFileWriter& w) {
    tools::UilrLayer hud;
    hud.name = "HUD";
    tools::UilrNode element = tools::UilrInstance(1);
    element.instanceId = 100010;
    hud.children = {element};
    tools::WriteUilrChunk(w, {hud});
  };
  const tools::GameBuild build = tools::BuildGame(spec);
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

}  // namespace low_counter

// New instances take ids above the UI layer's instance, from the start and after a load whose
// counter lies below the ids of the save's instances and of the data file.
TEST(SavedGameInProcess, IdCounterStaysAboveTheIdsOfTheFileAndTheSave) {
  using namespace low_counter;
  TempDir dir;
  Runner_ResetProcessState();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", Game()));
  g_Seen = Observed{};
  g_Created.clear();
  g_Load = -1;
  ASSERT_TRUE(BuiltinGroups_SetRegistration("Ruko..", 1, Register));
  const std::string line = "runner -noaudio -game " + dir.path() + "/g.win";
  testing::internal::CaptureStdout();
  const int code = WinMain(line.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  BuiltinGroups_SetRegistration("Ruko..", 1, nullptr);
  Runner_ResetProcessState();
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(g_Created, (std::vector<int32_t>{100011, 100012})) << out;
}
