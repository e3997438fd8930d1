// The game's life driven through small games: room start and end event order, persistent
// instances and rooms, switching, the room commands, game end and restart.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "asset_writers.h"
#include "game_files.h"
#include "chunk_test_util.h"
#include "instance/events.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "profile/debugger_events.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room_writer.h"
#include "particle/particle.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "instance/lifecycle.h"
#include "value/gc.h"
#include "builtins/builtins.h"
#include "core/timing.h"
#include "font/font.h"
#include "runner/game_data.h"
#include "runner/game_life.h"
#include "runner/script_table.h"
#include "runner/runner_services_internal.h"
#include "vm/code.h"
#include "vm/exceptions.h"
#include "vm/services.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/variables.h"

using chunk_test::Capture;

namespace {

// Code entries every test game has: each reports its tag with trace(tag).
enum Tag {
  kPreCreate,
  kCreate,
  kGameStart,
  kGameEnd,
  kRoomStart,
  kRoomEnd,
  kCleanUp,
  kPreCode,
  kCreationCode,
  kRoomCode,
  kTagCount
};
const char* const kTagNames[kTagCount] = {"PreCreate", "Create",  "GameStart", "GameEnd", "RoomStart",
                                          "RoomEnd",   "CleanUp", "pre",       "code",    "roomcode"};

std::vector<std::string>& Trace() {
  static std::vector<std::string> t;
  return t;
}
// Run after the trace line they are keyed by ("Create@100001").
std::map<std::string, std::function<void()>>& Actions() {
  static std::map<std::string, std::function<void()>> a;
  return a;
}

void F_Trace(RValue& result, void* self, void*, int32_t, RValue* args) {
  const int32_t tag = int32_t(args[0].val);
  auto* object = static_cast<CScriptObject*>(self);
  std::string line = kTagNames[tag];
  if (object && object->objectKind == OBJECT_KIND_INSTANCE) {
    line += "@" + std::to_string(static_cast<CInstance*>(self)->id);
  } else {
    const vm::EventState& e = vm::Event_State();
    line += "(" + std::to_string(e.type) + "," + std::to_string(e.number) + "," + std::to_string(e.objectIndex) + ")";
  }
  Trace().push_back(line);
  result.kind = VALUE_REAL;
  result.val = 0;
  auto it = Actions().find(line);
  if (it != Actions().end()) it->second();
}

std::string TraceProgram(int tag) {
  return "push.d " + std::to_string(tag) + "\nconv.d.v\ncall.i trace, 1\npopz.v\nexit.i\n";
}

struct Game {
  std::vector<tools::RoomSpec> rooms;
  std::vector<uint32_t> order;
  std::vector<std::string> extraPrograms;  // code indices kTagCount..
  std::vector<uint32_t> gameEndList;       // LCEN
  std::vector<tools::ScriptDesc> scripts;  // SCPT
  std::vector<tools::TimelineSpec> timelines;
};

// Object 0 "A" and object 1 "P" (persistent) answer every event of the game's life.
std::vector<tools::ObjectSpec> Objects() {
  std::vector<tools::ObjectSpec> objects(2);
  objects[0].name = "A";
  objects[1].name = "P";
  objects[1].persistent = true;
  for (tools::ObjectSpec& o : objects) {
    o.events.resize(15);
    o.events[EventType_PreCreate] = {{0, kPreCreate, true}};
    o.events[EventType_Create] = {{0, kCreate, true}};
    o.events[EventType_CleanUp] = {{0, kCleanUp, true}};
    o.events[EventType_Other] = {{2, kGameStart, true}, {3, kGameEnd, true}, {4, kRoomStart, true}, {5, kRoomEnd, true}};
  }
  return objects;
}

tools::RoomInstanceSpec Inst(uint32_t id, int32_t object = 0) {
  tools::RoomInstanceSpec s;
  s.id = id;
  s.object = object;
  s.creation_code = kCreationCode;
  s.precreate_code = kPreCode;
  return s;
}

tools::RoomSpec Room(const char* name, std::vector<tools::RoomInstanceSpec> instances, bool persistent = false) {
  tools::RoomSpec r;
  r.name = name;
  r.persistent = persistent;
  r.creation_code = kRoomCode;
  for (const auto& i : instances) r.creation_order.push_back(i.id);
  r.instances = std::move(instances);
  return r;
}

std::vector<uint8_t> BuildGame(const Game& g) {
  tools::DataFileWriter w;
  tools::Gen8Fields h;
  h.format_version = 15;
  h.room_order = g.order;
  tools::Gen8Extra extra;
  extra.last_instance_id = 100100;
  tools::WriteGen8Versioned(w, h, extra);
  std::vector<tools::CodeProgram> programs;
  for (int t = 0; t < kTagCount; ++t) programs.push_back({"gml_t" + std::to_string(t), TraceProgram(t)});
  for (size_t i = 0; i < g.extraPrograms.size(); ++i) programs.push_back({"gml_x" + std::to_string(i), g.extraPrograms[i]});
  const tools::CodeChunksResult code = tools::WriteCodeChunks(w, programs, true, tools::VariHeader{2, 2, 1});
  EXPECT_TRUE(code.ok) << code.error;
  tools::WriteObjtChunk(w, 15, Objects());
  tools::WriteRoomChunk(w, g.rooms);
  if (!g.gameEndList.empty()) tools::WriteU32ListChunk(w, "LCEN", g.gameEndList);
  if (!g.scripts.empty()) tools::WriteScptChunk(w, g.scripts);
  if (!g.timelines.empty()) tools::WriteTmlnChunk(w, g.timelines);
  w.WriteStringChunk();
  return w.Finish().bytes;
}

class GameLifeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chunk_test::ResetAll();
    Trace().clear();
    Actions().clear();
    Room_PendingIndex() = -1;
    vm::Exception_SetExitFunction([](int code) { throw code; });
  }
  void TearDown() override {
    GameLife_Free();
    Room_Current() = nullptr;
    RoomTable_Free();
    Script_Init();
    Object_FreeAll();
    Room_PendingIndex() = -1;
    vm::Exception_SetExitFunction(nullptr);
    GameLife_SetHooks({});
    Particle_DeleteAllTypesAndSystems();
    Lifecycle_Reset();
    if (Audio_State().state == 1) Audio_Quit();  // PrepareGame started it
    Audio_ResetForRelaunch();
    chunk_test::ResetAll();
  }

  // Loads and prepares the game; Start() then runs the game start.
  void Load(const Game& g) {
    vm::FunctionAdd("trace", F_Trace, 1);
    const auto r = chunk_test::Load(BuildGame(g));
    ASSERT_TRUE(r.first && r.second);
    Instance_InstallHooks();
    GameLife_InstallHooks();
    // The global object holds the keep-alive root, which holds the rooms' instances; the reset
    // between tests emptied the global object.
    CScriptObject* global = vm::Global_Object();
    if (GC_KeepAliveRoot()) global->AddObject("@@ObjectContainer@@", GC_KeepAliveRoot(), 0);
    else GC_CreateKeepAliveRoot();
    ASSERT_TRUE(PrepareGame());
    ::Run().GameRunning = true;
  }
  void Start(const Game& g) {
    Load(g);
    Run_Start(false);
  }
  // One frame's end: the pending request is carried out.
  bool EndFrame() { return Run_ApplyPendingRoom(); }
  std::vector<std::string> Take() {
    std::vector<std::string> t = std::move(Trace());
    Trace().clear();
    return t;
  }
};

using Lines = std::vector<std::string>;
const std::string kRoomCodeLine = "roomcode(-2,-1,-1)";

TEST_F(GameLifeTest, StartSwitchAndEndRunTheirEventsInOrder) {
  Game g;
  g.rooms = {Room("r0", {Inst(100001), Inst(100002)}), Room("r1", {Inst(100003)})};
  g.order = {0, 1};
  Start(g);
  EXPECT_EQ(Take(), (Lines{"PreCreate@100001", "pre@100001", "Create@100001", "code@100001", "PreCreate@100002",
                           "pre@100002", "Create@100002", "code@100002", "GameStart@100001", "GameStart@100002",
                           kRoomCodeLine, "RoomStart@100001", "RoomStart@100002"}));
  EXPECT_EQ(Room_CurrentIndex(), 0);
  EXPECT_EQ(Room_PendingIndex(), -1);
  EXPECT_EQ(Room_Table().order, (std::vector<int32_t>{0, 1}));  // room_first, room_last

  Command_RoomGoto(1);
  EXPECT_FALSE(EndFrame());
  EXPECT_EQ(Take(), (Lines{"RoomEnd@100001", "RoomEnd@100002", "CleanUp@100001", "CleanUp@100002",
                           "PreCreate@100003", "pre@100003", "Create@100003", "code@100003", kRoomCodeLine,
                           "RoomStart@100003"}));
  EXPECT_EQ(Room_CurrentIndex(), 1);
  EXPECT_EQ(Instance_Find(100001), nullptr);
  EXPECT_NE(Instance_Find(100003), nullptr);

  Command_EndGame();
  EXPECT_TRUE(EndFrame());
  EXPECT_FALSE(::Run().GameRunning);
  Run_GameEnd();
  EXPECT_EQ(Take(), (Lines{"RoomEnd@100003", "GameEnd@100003", "CleanUp@100003"}));
  EXPECT_EQ(Room_Current(), nullptr);
}

TEST_F(GameLifeTest, PersistentInstancesAndRooms) {
  Game g;
  // r0: a persistent instance and a plain one; r1 (persistent room) has a room instance with the
  // persistent one's id, which it replaces.
  g.rooms = {Room("r0", {Inst(100001, 1), Inst(100002)}), Room("r1", {Inst(100001), Inst(100003)}, true),
             Room("r2", {})};
  g.order = {0, 1, 2};
  Start(g);
  Take();
  CInstance* p = Instance_Find(100001);
  ASSERT_NE(p, nullptr);
  p->x = 77;

  Command_RoomGoto(1);
  EndFrame();
  // The persistent instance travels with its state; it gets no creation events again.
  EXPECT_EQ(Take(), (Lines{"RoomEnd@100001", "RoomEnd@100002", "CleanUp@100002", "PreCreate@100003", "pre@100003",
                           "Create@100003", "code@100003", kRoomCodeLine, "RoomStart@100001",
                           "RoomStart@100003"}));
  ASSERT_NE(Instance_Find(100001), nullptr);
  EXPECT_EQ(Instance_Find(100001)->x, 77);
  EXPECT_EQ(Room_Current()->active.size(), 2u);

  // Leaving the persistent room keeps its record; the revisit runs Room Start only.
  Command_RoomGoto(2);
  EndFrame();
  EXPECT_EQ(Take(), (Lines{"RoomEnd@100001", "RoomEnd@100003", kRoomCodeLine, "RoomStart@100001"}));
  EXPECT_EQ(Instance_Find(100003), nullptr);  // kept by its room, out of the id map
  ASSERT_NE(RunningRoom_Get(1), nullptr);

  // A deactivated persistent instance stays behind.
  Command_RoomGoto(1);
  EndFrame();
  EXPECT_EQ(Take(), (Lines{"RoomEnd@100001", "RoomStart@100001", "RoomStart@100003"}));
  EXPECT_NE(Instance_Find(100003), nullptr);
  CInstance* carried = Instance_Find(100001);
  ASSERT_NE(carried, nullptr);
  carried->iflags |= kInstDeactivated;
  Command_RoomGoto(2);
  EndFrame();
  EXPECT_EQ(Take(), (Lines{"RoomEnd@100003", kRoomCodeLine}));
  EXPECT_TRUE(Room_Current()->active.empty());

  // Game end: Room End, Game End, then CleanUp of persistent instances only (none here), then
  // the kept room's instances are cleared.
  Command_EndGame();
  EndFrame();
  Run_GameEnd();
  EXPECT_EQ(RunningRoom_Get(1), nullptr);
  EXPECT_EQ(Take(), (Lines{"CleanUp@100003"}));
}

// A layer destroyed in a stored persistent room takes its instance elements; the instances,
// out of reach while stored, come back on a layer at their depth when the room is revisited.
TEST_F(GameLifeTest, StoredRoomInstancesWhoseLayerWentAreReHomedOnRevisit) {
  Game g;
  g.rooms = {Room("r0", {}), Room("r1", {Inst(100003)}, true)};
  g.order = {0, 1};
  Start(g);
  Command_RoomGoto(1);
  EndFrame();
  const int32_t layerId = Room_GetInstanceLayerId(Room_Current(), 100003);
  ASSERT_NE(layerId, -1);
  Command_RoomGoto(0);
  EndFrame();
  Room_DestroyLayer(RunningRoom_Get(1), layerId);
  Command_RoomGoto(1);
  EndFrame();
  Take();
  CInstance* inst = Instance_Find(100003);
  ASSERT_NE(inst, nullptr);
  const int32_t now = Room_GetInstanceLayerId(Room_Current(), 100003);
  EXPECT_NE(now, -1);
  EXPECT_EQ(inst->layer_id, now);
  EXPECT_TRUE(inst->iflags & kInstOnLayer);
}

TEST_F(GameLifeTest, GameEndCleansUpPersistentInstancesAfterGameEnd) {
  Game g;
  g.rooms = {Room("r0", {Inst(100001, 1), Inst(100002)})};
  g.order = {0};
  Start(g);
  Take();
  Command_EndGame();
  EndFrame();
  Run_GameEnd();
  EXPECT_EQ(Take(), (Lines{"RoomEnd@100001", "RoomEnd@100002", "GameEnd@100001", "GameEnd@100002", "CleanUp@100001",
                           "CleanUp@100002"}));
}

TEST_F(GameLifeTest, RoomGotoDuringFirstRoomCreate) {
  Game g;
  g.rooms = {Room("r0", {Inst(100001), Inst(100002)}), Room("r1", {Inst(100003)})};
  g.order = {0, 1};
  Actions()["Create@100001"] = [] { Command_RoomGoto(1); };
  Start(g);
  // The later instance gets no events, but its creation code and the room's code still run; no
  // Game Start or Room Start; the switch happens before Run_Start returns.
  EXPECT_EQ(Take(), (Lines{"PreCreate@100001", "pre@100001", "Create@100001", "code@100001", "pre@100002",
                           "code@100002", kRoomCodeLine, "RoomEnd@100001", "RoomEnd@100002", "CleanUp@100001",
                           "CleanUp@100002", "PreCreate@100003", "pre@100003", "Create@100003", "code@100003", kRoomCodeLine,
                           "RoomStart@100003"}));
  EXPECT_EQ(Room_CurrentIndex(), 1);
  EXPECT_EQ(Room_PendingIndex(), -1);
}

// The commands through the script built-ins, one table of cases.
TEST_F(GameLifeTest, CommandsThroughTheBuiltIns) {
  struct Case {
    const char* what;
    std::vector<uint32_t> order;
    int32_t startRoom;  // -1: the first of the order
    std::string code;   // run in the Create event of the first instance of the running room
    int32_t pendingAfter;
    int32_t roomAfterFrame;  // -1: the game ends
    const char* debugText;
  };
  const std::string call0 = "call.i room_goto_previous, 0\npopz.v\n";
  const Case cases[] = {
      // The argument readers' report comes first; uncaught, its report ends the game (-400).
      {"room_goto(count)", {0, 1, 2}, -1, "push.i 3\nconv.i.v\ncall.i room_goto, 1\npopz.v\n", -400, -1,
       "room_goto argument 1 invalid reference to (room) - requested 3 max is 3"},
      {"room_goto(-1)", {0, 1, 2}, -1, "push.i -1\nconv.i.v\ncall.i room_goto, 1\npopz.v\n", -400, -1,
       "room_goto argument 1 invalid reference to (room) - requested -1 max is 3"},
      {"previous in the first", {0, 1, 2}, -1, call0, -400, -1, "Moving to previous room before the first room."},
      {"next in the last", {2, 1, 0}, 0, "call.i room_goto_next, 0\npopz.v\n", -400, -1, "Moving to next room after the last room."},
      {"previous", {0, 1, 2}, 2, call0, 1, 1, nullptr},
      {"next", {0, 1, 2}, 1, "call.i room_goto_next, 0\npopz.v\n", 2, 2, nullptr},
      {"one-entry order asks for room -1", {1}, 0, call0, -400, -1, "Unexisting room number: -1"},
      {"game_end then room_goto", {0, 1, 2}, -1, "call.i game_end, 0\npopz.v\npush.i 1\nconv.i.v\ncall.i room_goto, 1\npopz.v\n", -100, -1,
       "Unable to change room when exiting the game\n"},
      {"game_end then game_restart", {0, 1, 2}, -1, "call.i game_end, 0\npopz.v\ncall.i game_restart, 0\npopz.v\n", -200, 0, nullptr},
      {"room_restart", {0, 1, 2}, 1, "call.i room_restart, 0\npopz.v\n", 1, 1, nullptr},
      {"room = 2", {0, 1, 2}, -1, "push.i 2\nconv.i.v\npop.v.v builtin.room\n", 2, 2, nullptr},
      {"room = count", {0, 1, 2}, -1, "push.i 3\nconv.i.v\npop.v.v builtin.room\n", -400, -1, "Unexisting room number: 3"},
      {"game_end then room = 1", {0, 1, 2}, -1, "call.i game_end, 0\npopz.v\npush.i 1\nconv.i.v\npop.v.v builtin.room\n", -100, -1,
       "Unable to change room when exiting the game\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Game g;
    g.rooms = {Room("r0", {Inst(100001)}), Room("r1", {Inst(100002)}), Room("r2", {Inst(100003)})};
    g.order = c.order;
    g.extraPrograms = {c.code + "exit.i\n"};
    // `room` is a built-in variable: its routines exist before the file names it, as at start-up.
    vm::Variable_BuiltIn_Init();
    Instance_InstallHooks();
    Load(g);
    const int32_t start = c.startRoom >= 0 ? c.startRoom : int32_t(c.order.front());
    if (c.startRoom >= 0) Room_PendingIndex() = c.startRoom;
    Run_Start(false);
    ASSERT_EQ(Room_CurrentIndex(), start);
    CInstance* inst = Room_Current()->active.front();
    Capture capture;
    RValue result;
    RValue_SetUndefined(&result);
    vm::CCode* code = vm::CCode_Create(kTagCount);
    try {
      vm::Code_Execute(inst, inst, code, &result);
    } catch (vm::RKLCLException& ex) {
      // A runtime error out of a command ends the run unless a script catches it; the report
      // prints its text.
      try {
        vm::Exception_ReportUnhandled(ex.Value());
      } catch (int) {
      }
    }
    vm::CCode_Destroy(code);
    EXPECT_EQ(Room_PendingIndex(), c.pendingAfter);
    if (c.debugText) {
      EXPECT_TRUE(capture.Has(c.debugText)) << capture.text;
    }
    const bool ends = EndFrame();
    EXPECT_EQ(ends, c.roomAfterFrame == -1);
    if (!ends) {
      EXPECT_EQ(Room_CurrentIndex(), c.roomAfterFrame);
    }
    Run_GameEnd();
    TearDown();
    SetUp();
  }
}

// Runtime errors recorded by a handler that returns, as while errors do not end the script.
std::vector<std::string>& Reports() {
  static std::vector<std::string> r;
  return r;
}
void Record(const char* text) { Reports().emplace_back(text); }

constexpr int32_t kRefRoom = 0x1000003;
constexpr int32_t kRefSprite = 0x1000001;

RValue RefValue(int32_t type, int32_t index) {
  RValue v;
  v.v64 = int64_t(uint64_t(uint32_t(index)) | (uint64_t(uint32_t(type)) << 32));
  v.flags = 0;
  v.kind = VALUE_REF;
  return v;
}
RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

// Calls a registered built-in by name, as the VM does (it is the current built-in meanwhile).
RValue CallBuiltin(const char* name, std::vector<RValue> args) {
  int32_t id = -1;
  EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
  RValue result;
  RValue_SetUndefined(&result);
  if (id < 0) return result;
  const vm::BuiltinFunction* entry = vm::Builtin_Get(id);
  vm::Builtin_SetCurrent(entry);
  entry->function(result, nullptr, nullptr, int32_t(args.size()), args.data());
  vm::Builtin_SetCurrent(nullptr);
  return result;
}

// A room result: its type must be room; answers the index.
int32_t RoomOf(const RValue& v) {
  EXPECT_EQ(RValue_GetKind(&v), uint32_t(VALUE_REF));
  EXPECT_EQ(int32_t(uint64_t(v.v64) >> 32), kRefRoom);
  return v.v32;
}

// room_previous / room_next over room orders, with every -1 case. Rooms 0 to 5 with
// room 4 an empty slot; rooms added at run time are in no order.
TEST_F(GameLifeTest, RoomPreviousAndNextAnswerFromTheRoomOrder) {
  struct Case {
    const char* what;
    std::vector<uint32_t> order;
    int32_t room;
    int32_t previous, next;
    bool asReference;
    std::vector<std::string> reports;  // of room_previous then room_next
  };
  const std::string range = " argument 1 invalid reference to (room) - requested ";
  const Case cases[] = {
      {"[0,1,2] first", {0, 1, 2}, 0, -1, 1, false, {}},
      {"[0,1,2] middle", {0, 1, 2}, 1, 0, 2, true, {}},
      {"[0,1,2] last", {0, 1, 2}, 2, 1, -1, false, {}},
      {"[0,1,2] a room not in the order", {0, 1, 2}, 3, -1, -1, true, {}},
      {"[2,0,2,1] the first room, also later in the order", {2, 0, 2, 1}, 2, -1, 1, false, {}},
      {"[2,0,2,1] 0", {2, 0, 2, 1}, 0, 2, 2, true, {}},
      {"[2,0,2,1] the last room", {2, 0, 2, 1}, 1, 2, -1, false, {}},
      {"[5] its only room", {5}, 5, -1, -1, true, {}},
      {"[5] another room", {5}, 0, -1, -1, false, {}},
      {"an empty slot", {0, 1, 2, 3, 4, 5}, 4, -1, -1, false, {}},
      {"past the table", {0, 1, 2}, 6, -1, -1, false,
       {"room_previous" + range + "6 max is 6", "room_next" + range + "6 max is 6"}},
      {"negative", {0, 1, 2}, -1, -1, -1, true,
       {"room_previous" + range + "-1 max is 6", "room_next" + range + "-1 max is 6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Game g;
    g.rooms = {Room("r0", {}), Room("r1", {}), Room("r2", {}), Room("r3", {}), Room("r4", {}), Room("r5", {})};
    g.rooms[4].null_entry = true;
    g.order = c.order;
    Load(g);
    Reports().clear();
    const vm::RuntimeErrorHandler old = vm::RuntimeError_SetHandler(&Record);
    const RValue arg = c.asReference ? RefValue(kRefRoom, c.room) : Num(c.room);
    EXPECT_EQ(RoomOf(CallBuiltin("room_previous", {arg})), c.previous);
    EXPECT_EQ(RoomOf(CallBuiltin("room_next", {arg})), c.next);
    vm::RuntimeError_SetHandler(old);
    EXPECT_EQ(Reports(), c.reports);
    TearDown();
    SetUp();
  }

  // Rooms added at run time are in no order; past them the table ends further on.
  Game g;
  g.rooms = {Room("r0", {}), Room("r1", {}), Room("r2", {})};
  g.order = {0, 1, 2};
  Load(g);
  const int32_t added = Room_Add();
  ASSERT_EQ(added, 3);
  Reports().clear();
  const vm::RuntimeErrorHandler old = vm::RuntimeError_SetHandler(&Record);
  EXPECT_EQ(RoomOf(CallBuiltin("room_previous", {Num(added)})), -1);
  EXPECT_EQ(RoomOf(CallBuiltin("room_next", {RefValue(kRefRoom, added)})), -1);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(RoomOf(CallBuiltin("room_next", {Num(4)})), -1);
  // Values that are not rooms: the getters' type report, and no answer but -1.
  EXPECT_EQ(RoomOf(CallBuiltin("room_previous", {RefValue(kRefSprite, 1)})), -1);
  RValue undefined;
  RValue_SetUndefined(&undefined);
  EXPECT_EQ(RoomOf(CallBuiltin("room_next", {undefined})), -1);
  vm::RuntimeError_SetHandler(old);
  const std::vector<std::string> expected = {"room_next" + range + "4 max is 4",
                                             "room_previous argument 1 incorrect type (sprite) expecting a room",
                                             "room_previous" + range + "-1 max is 4",
                                             "room_next argument 1 incorrect type (undefined) expecting a room",
                                             "room_next" + range + "-1 max is 4"};
  EXPECT_EQ(Reports(), expected);
}

// room_goto with an index outside the room table: the argument readers' report first, then the
// request refuses the index with its own (both seen while reports return).
TEST_F(GameLifeTest, RoomGotoOutsideTheTableReportsTheReferenceThenTheRoom) {
  Game g;
  g.rooms = {Room("r0", {Inst(100001)})};
  g.order = {0};
  Start(g);
  Reports().clear();
  const vm::RuntimeErrorHandler old = vm::RuntimeError_SetHandler(&Record);
  CallBuiltin("room_goto", {Num(5)});
  vm::RuntimeError_SetHandler(old);
  const std::vector<std::string> expected = {"room_goto argument 1 invalid reference to (room) - requested 5 max is 1",
                                             "Unexisting room number: 5"};
  EXPECT_EQ(Reports(), expected);
  EXPECT_EQ(Room_PendingIndex(), -400);
}

// game_restart: the restart code, no room change until the frame's end, and the debugger event
// unless the GEN8 flag byte is set.
TEST_F(GameLifeTest, GameRestartLogsItsEventUnlessDebuggingIsOff) {
  for (const uint8_t flag : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(flag);
    Game g;
    g.rooms = {Room("r0", {}), Room("r1", {})};
    g.order = {0, 1};
    Load(g);
    Room_PendingIndex() = 1;
    Run_Start(false);
    ASSERT_EQ(Room_CurrentIndex(), 1);
    Game_State().debugDisabled = flag;
    Debugger_TakeEvents();
    CallBuiltin("game_restart", {});
    EXPECT_EQ(Room_PendingIndex(), kPendingRestart);
    EXPECT_EQ(Room_CurrentIndex(), 1);  // not at once
    const std::vector<DebuggerEvent> events = Debugger_TakeEvents();
    if (flag == 0) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].category, 2);
      EXPECT_EQ(events[0].text, "Game restarted");
    } else {
      EXPECT_TRUE(events.empty());
    }
    EXPECT_FALSE(EndFrame());
    EXPECT_EQ(Room_CurrentIndex(), 0);  // the main loop applied it: the game began again
    Run_GameEnd();
    TearDown();
    SetUp();
  }
}

// sleep(ms): below 1 us nothing, else at most 3 s; NaN, negative and huge values never wait long.
TEST_F(GameLifeTest, SleepWaitsAtMostThreeSeconds) {
  Game g;
  g.rooms = {Room("r0", {})};
  g.order = {0};
  Load(g);
  auto timed = [](RValue ms) {
    const int64_t start = Timing_GetTime();
    CallBuiltin("sleep", {ms});
    return Timing_GetTime() - start;
  };
  for (const double ms : {0.0, -5.0, 0.0001, 0.9, double(std::nan("")), -1e12, -double(INFINITY)}) {
    SCOPED_TRACE(ms);
    EXPECT_LT(timed(Num(ms)), 200000);
  }
  EXPECT_GE(timed(Num(20)), 20000);
  for (const double ms : {10000.0, 1e12}) {  // 3 s at most, and no wrap of a huge count
    SCOPED_TRACE(ms);
    const int64_t waited = timed(Num(ms));
    EXPECT_GE(waited, 2700000);
    EXPECT_LE(waited, 3300000);
  }
}

TEST_F(GameLifeTest, GameEndWritesItsLineOnceAndRunsTheEndListOnce) {
  Game g;
  g.rooms = {Room("r0", {Inst(100001)})};
  g.order = {0};
  // Code kTagCount: game_end(3) twice; kTagCount + 1: the game-end list entry, which calls
  // game_end itself.
  g.extraPrograms = {"push.i 3\nconv.i.v\ncall.i game_end, 1\npopz.v\npush.i 3\nconv.i.v\ncall.i game_end, 1\npopz.v\nexit.i\n",
                     "push.d 5\nconv.d.v\ncall.i trace, 1\npopz.v\ncall.i game_end, 0\npopz.v\nexit.i\n"};
  g.gameEndList = {kTagCount + 1};
  Start(g);
  Take();
  Capture capture;
  RValue result;
  RValue_SetUndefined(&result);
  CInstance* inst = Room_Current()->active.front();
  vm::CCode* code = vm::CCode_Create(kTagCount);
  vm::Code_Execute(inst, inst, code, &result);
  vm::CCode_Destroy(code);
  EXPECT_EQ(::Run().ExitCode, 3);
  size_t lines = 0;
  for (size_t at = capture.text.find("###game_end###3\n"); at != std::string::npos;
       at = capture.text.find("###game_end###3\n", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << capture.text;
  const Lines listRun = Take();  // the list ran once, on the global object
  ASSERT_EQ(listRun.size(), 1u);
  EXPECT_EQ(listRun[0].rfind("RoomEnd(", 0), 0u) << listRun[0];
  EXPECT_EQ(Room_PendingIndex(), -100);

  // A restart does not run the list again.
  Command_RestartGame();
  EndFrame();
  Take();
  Command_EndGame();
  EXPECT_TRUE(Take().empty());
}

// script_execute consumes the script's arguments and names an unknown id; a timeline moment
// leaves its event context behind after preparation.
TEST_F(GameLifeTest, ScriptExecuteAndTimelinePreparation) {
  Game g;
  g.rooms = {Room("r0", {})};
  g.order = {0};
  g.extraPrograms = {TraceProgram(kRoomCode)};
  tools::ScriptDesc scr;
  scr.name = "scr";
  scr.code = kTagCount;
  g.scripts = {scr};
  g.timelines.resize(1);
  g.timelines[0].name = "tl";
  g.timelines[0].moments = {{12, kRoomCode, true}};
  Load(g);
  EXPECT_EQ(vm::Event_State().type, 100000);
  EXPECT_EQ(vm::Event_State().number, 12);
  EXPECT_EQ(vm::Event_State().objectIndex, 0);
  Run_Start(false);
  Take();

  int32_t id = -1;
  ASSERT_TRUE(vm::FunctionFind("script_execute", &id));
  const vm::BuiltinFn fn = vm::Builtin_Get(id)->function;
  RValue args[2];
  args[0].kind = VALUE_REAL;
  args[0].val = 100000;
  InitValueString(&args[1], "text");
  RefString* text = args[1].str;
  RefString_AddRef(text);
  RValue result;
  RValue_SetUndefined(&result);
  fn(result, nullptr, nullptr, 2, args);
  EXPECT_EQ(Take().size(), 1u);
  EXPECT_EQ(RValue_GetKind(&args[1]), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(text->count, 1u);
  RefString_Release(text);

  Capture capture;
  args[0].val = 100001;
  try {
    fn(result, nullptr, nullptr, 1, args);
    ADD_FAILURE() << "no error for an unknown script";
  } catch (vm::RKLCLException& ex) {
    try {
      vm::Exception_ReportUnhandled(ex.Value());
    } catch (int) {
    }
  }
  EXPECT_TRUE(capture.Has("Trying to execute non-existing script.")) << capture.text;
}

// A particle system made by a script follows its layer's name into the next room (the layer is
// made there at the system's depth when missing), or goes onto an automatic layer at its depth.
TEST_F(GameLifeTest, ScriptParticleSystemsTravelBetweenRooms) {
  Game g;
  g.rooms = {Room("r0", {}), Room("r1", {})};
  g.order = {0, 1};
  Start(g);
  CLayer* fx = Room_CreateLayer(Room_Current(), 10, "FX", 1);
  ASSERT_NE(fx, nullptr);
  const int32_t named = ParticleSystem_Create(fx->id, true);
  ASSERT_GE(named, 0);
  ParticleSystem_Get(named)->depth = 50;
  const int32_t plain = ParticleSystem_Create(-1, true);
  ParticleSystem_Get(plain)->depth = 70;
  const int32_t gone = ParticleSystem_Create(fx->id, false);

  Command_RoomGoto(1);
  EndFrame();
  EXPECT_EQ(ParticleSystem_Get(gone), nullptr) << "not persistent: destroyed with its room";
  CLayer* layer = nullptr;
  ASSERT_NE(Room_FindElement(Room_Current(), ParticleSystem_Get(named)->element_id, &layer), nullptr);
  EXPECT_STREQ(layer->name, "FX");
  EXPECT_EQ(layer->depth, 50);
  ASSERT_NE(Room_FindElement(Room_Current(), ParticleSystem_Get(plain)->element_id, &layer), nullptr);
  EXPECT_TRUE(layer->dynamic);
  EXPECT_EQ(layer->depth, 70);

  // They survive a restart too.
  Command_RestartGame();
  EndFrame();
  ASSERT_NE(ParticleSystem_Get(named), nullptr);
  ASSERT_NE(Room_FindElement(Room_Current(), ParticleSystem_Get(named)->element_id, &layer), nullptr);
  EXPECT_STREQ(layer->name, "FX");
}

TEST_F(GameLifeTest, RestartKeepsTheRunStateAndRenewsTheRooms) {
  Game g;
  g.rooms = {Room("r0", {Inst(100001, 1), Inst(100002)}), Room("r1", {Inst(100003)}, true)};
  g.order = {0, 1};
  int inits = 0, finals = 0;
  static int* s_inits;
  static int* s_finals;
  s_inits = &inits;
  s_finals = &finals;
  GameLifeHooks hooks;
  hooks.extensionInitialize = [] { return ++*s_inits, true; };
  hooks.extensionFinalize = [] { return ++*s_finals, true; };
  GameLife_SetHooks(hooks);
  Start(g);
  Command_RoomGoto(1);
  EndFrame();
  Take();
  Game_State().score = 5;
  Game_State().lives = 2;
  Game_State().health = 40;
  // The drawing state goes back to a new game's: no font, text top-left.
  Font_DeleteAll();
  Font_Append(new CFont());
  Font_SetCurrent(0);
  Text_SetHAlign(2);
  Text_SetVAlign(1);

  Command_RestartGame();
  EXPECT_FALSE(EndFrame());
  // Room End, Game End, CleanUp of the persistent instance once; then the persistent room's
  // own instance is cleared; then the first room starts fresh, with Game Start.
  EXPECT_EQ(Take(), (Lines{"RoomEnd@100001", "RoomEnd@100003", "GameEnd@100001", "GameEnd@100003", "CleanUp@100001",
                           "CleanUp@100003", "PreCreate@100001", "pre@100001", "Create@100001", "code@100001",
                           "PreCreate@100002", "pre@100002", "Create@100002", "code@100002", "GameStart@100001",
                           "GameStart@100002", kRoomCodeLine, "RoomStart@100001", "RoomStart@100002"}));
  EXPECT_EQ(inits, 2);
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(Room_CurrentIndex(), 0);
  EXPECT_EQ(RunningRoom_Get(1), nullptr);
  EXPECT_EQ(Game_State().score, 5);
  EXPECT_EQ(Game_State().lives, 2);
  EXPECT_EQ(Game_State().health, 40);
  EXPECT_EQ(Font_GetCurrent(), -1);
  EXPECT_EQ(Text_GetHAlign(), 0);
  EXPECT_EQ(Text_GetVAlign(), 0);
  Font_DeleteAll();
}

TEST_F(GameLifeTest, EndBeforeTheFirstRoomAndEmptyOrder) {
  Game g;
  g.rooms = {Room("r0", {Inst(100001)})};
  g.order = {0};
  GameLifeHooks hooks;
  hooks.extensionInitialize = [] {
    Command_EndGame();
    return true;
  };
  GameLife_SetHooks(hooks);
  Capture capture;
  Start(g);
  EXPECT_TRUE(capture.Has("Game ended before loading first room\n"));
  EXPECT_FALSE(::Run().GameRunning);
  EXPECT_EQ(Room_Current(), nullptr);
  EXPECT_TRUE(Take().empty());
  TearDown();
  SetUp();

  // A failed initialisation starts no room.
  hooks.extensionInitialize = [] { return false; };
  GameLife_SetHooks(hooks);
  Start(g);
  EXPECT_EQ(Room_Current(), nullptr);
  EXPECT_TRUE(Take().empty());
  TearDown();
  SetUp();

  g.order = {};
  Capture empty;
  Start(g);
  EXPECT_TRUE(empty.Has("Error: the game has no rooms to start")) << empty.text;
  EXPECT_EQ(::Run().ExitCode, 1);
  EXPECT_FALSE(::Run().GameRunning);
  EXPECT_EQ(Room_Current(), nullptr);
}

// A room order whose first entry names no room (past the table, negative, an index that would size
// a 16 GiB room-state table) stops the start with an error and exit code 1, before any room state.
TEST_F(GameLifeTest, FirstRoomOfTheOrderMissing) {
  for (const uint32_t first : {2u, 0xFFFFFFFFu, 10000000u, 0x7FFFFFFFu}) {
    SCOPED_TRACE(first);
    Game g;
    g.rooms = {Room("r0", {Inst(100001)}), Room("r1", {})};
    g.order = {first, 0};
    Capture capture;
    Start(g);
    const std::string line =
        "Error: the room order starts with room " + std::to_string(int32_t(first)) + ", which does not exist";
    EXPECT_TRUE(capture.Has(line)) << capture.text;
    EXPECT_EQ(::Run().ExitCode, 1);
    EXPECT_FALSE(::Run().GameRunning);
    EXPECT_EQ(Room_Current(), nullptr);
    EXPECT_EQ(RoomStateTable_Count(), 0);
    EXPECT_TRUE(Take().empty());
    TearDown();
    SetUp();
  }
}

}  // namespace

namespace {

// The whole life through the runner: the start-up lines in order and the script table freed at
// exit.
TEST(GameLifeProcess, StartUpLinesInOrderAndScriptsFreedAtExit) {
  runner_test::TempDir dir;
  tools::DataFileWriter w;
  tools::Gen8Fields h;
  h.format_version = 15;
  h.room_order = {0};
  tools::WriteGen8Versioned(w, h);
  const std::vector<tools::CodeProgram> programs = {{"gml_Script_a", "exit.i\n"}, {"gml_Script_b", "exit.i\n"},
                                                    {"gml_glob", "exit.i\n"},
                                                    {"gml_end", "call.i game_end, 0\npopz.v\nexit.i\n"}};
  ASSERT_TRUE(tools::WriteCodeChunks(w, programs, true, tools::VariHeader{1, 1, 1}).ok);
  std::vector<tools::ScriptDesc> scripts(2);
  scripts[0].name = "a";
  scripts[0].code = 0;
  scripts[1].name = "b";
  scripts[1].code = 1;
  tools::WriteScptChunk(w, scripts);
  tools::WriteU32ListChunk(w, "GLOB", {2});
  tools::RoomSpec room = Room("r0", {});
  room.creation_code = 3;  // ends the game: the frame loop stops after one frame
  tools::WriteRoomChunk(w, {room});
  w.WriteStringChunk();
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", w.Finish().bytes));
  const runner_test::ChildResult r = runner_test::RunRunner({"-game", dir / "g.win", "-output", dir / "out.txt"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const std::string out = runner_test::ReadText(dir / "out.txt");
  size_t at = 0;
  for (const char* line : {"Variable_Global_Init()", "PrepareGame()", "Audio_Init()\n", "Game_Prepare()\n",
                           "Script_Prepare() \n", "TimeLine_Prepare() \n", "Object_Prepare() \n", "Room_Prepare() \n",
                           "Finished PrepareGame() \n", "Run_Start\n", "Done g_EffectsManager.Init()\n",
                           "Done RenderStateManager\n", "CreateColPairs took ", "Done ObjectLists\n",
                           "Done Extension_Initialize\n", "About to startroom\n",
                           "Script_Free called with 2 and global 1\n"}) {
    const size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    at = found;
  }
}

}  // namespace
