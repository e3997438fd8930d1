// A rollback game run through the real runner in this process: a built game creates a 2-player
// sync-test game from its Create event; the frame hook, the library's re-runs, the events, the
// player objects and the variables all take part. Test built-ins record what the scripts see.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "game_builder.h"
#include "game_files.h"
#include "input/input_state.h"
#include "rollback/game/rollback_game.h"
#include "runner/builtin_groups.h"
#include "runner/frame.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "value/script_object.h"
#include "runner_test_util.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "instance/instance.h"
#include "instance/world.h"

using runner_test::TempDir;

namespace {

// The second number depends on which Step recorded the pair. TestStep stores the confirmed frame
// there, while TestRoomStep stores the current room's index, or -1 when there is no room.
struct StepSeen {
  int64_t current, confirmed;
};
// Filled in the child process and rebuilt in the parent from a text file. A new list therefore
// needs both a writing loop and a matching case in RunInChild, or the assertions will find it
// empty. The two fields normalFrames and left are not written out, because they only steer the
// scripts inside the child.
struct Seen {
  std::vector<int64_t> eventIds;
  std::vector<size_t> eventMembers;
  std::vector<std::string> starts;
  std::vector<std::string> players;
  std::vector<StepSeen> steps;
  std::vector<std::string> errors;
  // The value comes from the struct member named "space". It is -999 when that member is absent,
  // which pushes the sum taken in the test below zero and fails it.
  std::vector<double> jump;  // rollback_get_input(0).jump per step run
  std::vector<double> jumpPressed;
  std::vector<double> randoms;  // one game-logic random number per Step run
  // Counts Steps that run without a frame hook once the game has been left. The Step built-ins
  // call game_end when it reaches 3 or 2, depending on the game.
  int32_t normalFrames = 0;
  bool left = false;
};
int32_t g_DrawRandoms = 0;  // random numbers each Draw takes (the second game)
// The built-ins take no context argument, so they share their record here. After the fork the
// child fills its own copy and the parent's stays as it was.
Seen g;

// Finds the built-in by name and passes self as both self and other. The result starts out
// undefined, so a built-in that sets nothing returns undefined rather than stray bytes.
RValue CallBuiltin(const char* name, std::vector<RValue> args, void* self) {
  int32_t id = -1;
  EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
  RValue r;
  RValue_SetUndefined(&r);
  vm::Builtin_Get(id)->function(r, self, self, int32_t(args.size()), args.data());
  return r;
}
RValue Num(double v) {
  RValue r;
  RValue_SetReal(&r, v);
  return r;
}
// Returns -999 for a null struct or a missing member, so that absence can't be mistaken for a
// genuine 0.
double Member(CScriptObject* o, const char* name) {
  const RValue* v = o ? o->FindVarByName(name) : nullptr;
  return v ? v->val : -999;
}
std::string Text(CScriptObject* o, const char* name) {
  const RValue* v = o ? o->FindVarByName(name) : nullptr;
  return v && RValue_GetKind(v) == VALUE_STRING && v->str && v->str->text ? v->str->text : "?";
}
// Returns normally after storing the message, so control goes back to the built-in that reported
// the error and the event carries on to its next probe.
void Collect(const char* m) { g.errors.push_back(m); }

void TestEvent(RValue& r, void*, void*, int32_t, RValue* a) {
  RValue_SetReal(&r, 0);
  g.eventIds.push_back(a[0].v64);
  // An argument that is not a struct is recorded as 0 members, the same as an empty struct.
  CScriptObject* p = RValue_GetKind(&a[1]) == VALUE_OBJECT ? a[1].obj : nullptr;
  g.eventMembers.push_back(p && p->Map() ? size_t(p->Map()->count()) : 0);
}

void TestStart(RValue& r, void*, void*, int32_t, RValue* a) {
  RValue_SetReal(&r, 0);
  // A field the start event lacks shows up as -999 in the joined text. The exact comparison in the
  // test therefore covers presence as well as value.
  CScriptObject* p = RValue_GetKind(&a[0]) == VALUE_OBJECT ? a[0].obj : nullptr;
  g.starts.push_back(std::to_string(int(Member(p, "num_players"))) + "," + std::to_string(int(Member(p, "player_id"))) +
                     "," + std::to_string(int(Member(p, "first_start"))) + "," +
                     std::to_string(int(Member(p, "late_join"))));
}

void TestPlayer(RValue& r, void* self, void*, int32_t, RValue*) {
  RValue_SetReal(&r, 0);
  // This runs in the player object's Create event, with self as the new instance. The fields must
  // already be set by then, otherwise the text holds -999 or "?".
  CScriptObject* o = static_cast<CScriptObject*>(self);
  g.players.push_back(std::to_string(int(Member(o, "player_local"))) + "," + Text(o, "player_type") + "," +
                      Text(o, "player_name"));
}

// Step of the unmanaged controller: records the frame counters; later reads input and info, leaves
// the game, and ends the run a few normal frames after.
void TestStep(RValue& r, void* self, void*, int32_t, RValue* a) {
  RValue_SetReal(&r, 0);
  // No hook means the rollback game has either not begun or already been reset. The left flag
  // tells the two apart, and the short-circuit keeps the counter still until the game has been
  // left.
  if (!Run_GetFrameHook()) {
    if (g.left && ++g.normalFrames == 3) CallBuiltin("game_end", {}, self);
    return;
  }
  g.steps.push_back({a[0].v64, a[1].v64});
  const int64_t frame = a[0].v64;
  // Space held from frame 3 to frame 5 (inclusive) of the game, fed as the window would.
  if (frame == 2) IO_OnKeyDown(32, false);
  if (frame == 5) IO_OnKeyUp(32);
  // The collecting handler is installed only around the calls below and the old one is put back
  // afterwards, so errors raised elsewhere still reach the runner's own handler.
  vm::RuntimeErrorHandler old = vm::RuntimeError_SetHandler(&Collect);
  RValue in = CallBuiltin("rollback_get_input", {Num(0)}, self);
  g.jump.push_back(Member(in.obj, "space"));
  g.jumpPressed.push_back(Member(in.obj, "space_pressed"));
  // With two players the valid ids are 0 and 1, so asking for 2 must report an error. The question
  // comes before leaving, while the game still runs, and the test expects its message to be the
  // last one collected.
  if (frame == 8) {
    CallBuiltin("rollback_get_info", {Num(2)}, self);
    CallBuiltin("rollback_leave_game", {}, self);
    g.left = true;
  }
  vm::RuntimeError_SetHandler(old);
}

// The second game: manual start keeps the game waiting; Step and Draw probe the locks and the
// split random sequences, then the game is started, left and ended.
int32_t g_LockFrames = 0;
void TestLockStep(RValue& r, void* self, void*, int32_t, RValue*) {
  RValue_SetReal(&r, 0);
  if (!Run_GetFrameHook()) {
    if (g.left && ++g.normalFrames == 2) CallBuiltin("game_end", {}, self);
    return;
  }
  vm::RuntimeErrorHandler old = vm::RuntimeError_SetHandler(&Collect);
  ++g_LockFrames;
  if (g_LockFrames == 2) {
    // Waiting for the start: managed instances are read-only and the seed is the game's.
    CRoom* room = Room_Current();
    // Without a room the loop gets an empty list. The conditional yields a copy of the active
    // instances, so the write below can't disturb the iteration.
    for (CInstance* inst : room ? room->active : std::vector<CInstance*>{})
      if (inst->iflags & kInstManaged) {
        // One refused write is enough, so the loop stops at the first managed instance. In
        // LockGame that is the oBall placed in the room.
        RValue v = Num(5);
        vm::Variable_SetValue_Direct(inst, vm::Variable_GetOrAddSlot("hp"), 0, &v);
        break;
      }
    // The seed and the managed write are both tried before rollback_start_game, because the
    // expected message for hp says that the game has not started yet.
    CallBuiltin("random_set_seed", {Num(7)}, self);
    CallBuiltin("rollback_start_game", {}, self);
  }
  // One number is taken per Step, waiting or started, which makes the recorded list a trace of the
  // game-logic sequence that two runs can compare.
  RValue x = CallBuiltin("random", {Num(1000)}, self);
  g.randoms.push_back(x.val);
  // Leaving at the twelfth Step gives twelve recorded numbers, above the ten the test asks for.
  if (g_LockFrames == 12) {
    CallBuiltin("rollback_leave_game", {}, self);
    g.left = true;
  }
  vm::RuntimeError_SetHandler(old);
}

void TestLockDraw(RValue& r, void* self, void*, int32_t, RValue*) {
  RValue_SetReal(&r, 0);
  if (!Run_GetFrameHook()) return;
  vm::RuntimeErrorHandler old = vm::RuntimeError_SetHandler(&Collect);
  // The results are dropped; only the act of drawing numbers matters. It happens 0 times per Draw
  // in the quiet run and 3 times in the busy one.
  for (int32_t i = 0; i < g_DrawRandoms; ++i) CallBuiltin("random", {Num(1)}, self);
  if (g_LockFrames == 3) {
    // Setting the seed is expected to be accepted during Draw. The error count is compared before
    // and after, and a marker line is added if it grew, since the message alone would not tell
    // whether Step or Draw caused it.
    const size_t before = g.errors.size();
    CallBuiltin("random_set_seed", {Num(9)}, self);
    if (g.errors.size() != before) g.errors.push_back("seed refused in Draw");
    // The last argument is object 0, which is oBall because LockGame adds it first. It is managed,
    // so the creation must be refused.
    CallBuiltin("instance_create_depth", {Num(0), Num(0), Num(0), Num(0)}, self);
  }
  vm::RuntimeError_SetHandler(old);
}

// The third game: a session that refuses every room change; the Step asks for one once.
struct RefusingSession : rbnet::RollbackSession {
  int32_t AddPlayer(const rbnet::RollbackPlayer&, int32_t* handle) override { return *handle = 0, 0; }
  int32_t AddLocalInput(int32_t, const void*, int32_t) override { return 0; }
  int32_t SyncInput(void*, int32_t, int32_t*) override { return 0; }
  int32_t SyncOnFrame(bool) override { return rbnet::RB_GENERAL_FAILURE; }
  int32_t GetConfirmedFrame() override { return 0; }
};
// Counts Step runs rather than frames, because a frame that is run again keeps its number.
int32_t g_RoomSteps = 0;
void TestRoomStep(RValue& r, void* self, void*, int32_t, RValue* a) {
  RValue_SetReal(&r, 0);
  if (!Run_GetFrameHook()) {
    if (g.left && ++g.normalFrames == 2) CallBuiltin("game_end", {}, self);
    return;
  }
  ++g_RoomSteps;
  // The swap happens in the first Step, after the game has been created with its normal
  // single-player session. The holder owns the new session from here on.
  if (g_RoomSteps == 1) Rollback_Holder()->session.reset(new RefusingSession());
  g.steps.push_back({a[0].v64, Room_Current() ? Room_Current()->index : -1});
  // A refused change brings frame 3 back, so the request is repeated on those runs too. The leave
  // below depends on the run count, which lets the game end even if the frame number stays at 3.
  if (a[0].v64 == 3 && g_RoomSteps < 10) CallBuiltin("room_goto", {Num(1)}, self);
  if (g_RoomSteps == 8) {
    CallBuiltin("rollback_leave_game", {}, self);
    g.left = true;
  }
}

// The names and argument counts must match the call.i lines in the event code of the games built
// below.
void RegisterTestBuiltins() {
  vm::FunctionAdd("test_room_step", TestRoomStep, 1);
  vm::FunctionAdd("test_lock_step", TestLockStep, 0);
  vm::FunctionAdd("test_lock_draw", TestLockDraw, 0);
  vm::FunctionAdd("test_event", TestEvent, 2);
  vm::FunctionAdd("test_start", TestStart, 1);
  vm::FunctionAdd("test_player", TestPlayer, 0);
  vm::FunctionAdd("test_step", TestStep, 2);
}

tools::GameCode Code(const std::string& text) { return tools::GameCode{text, "rollback_e2e"}; }

std::vector<uint8_t> SyncTestGame() {
  tools::GameSpec spec;
  spec.name = "rollback";
  tools::GameObject player;
  player.name = "oPlayer";
  // This object is added first and so gets index 0, the number the controller's Create event
  // passes to rollback_define_player.
  player.managed = true;
  tools::GameEvent create = *tools::EventFromName("create");
  create.code = Code("call.i test_player, 0\npopz.v\nexit.i\n");
  player.events.push_back(create);
  spec.objects.push_back(player);

  tools::GameObject ctrl;
  ctrl.name = "oCtrl";
  // The name must be one that EventFromName knows, since the result is dereferenced unchecked.
  // Events are added to ctrl, so they must be defined before ctrl is copied into the spec.
  auto event = [&](const char* name, const std::string& code) {
    tools::GameEvent e = *tools::EventFromName(name);
    e.code = Code(code);
    ctrl.events.push_back(e);
  };
  // Defines object 0 as the player object first, then creates a game for 2 players.
  event("create",
        "push.d 0\nconv.d.v\ncall.i rollback_define_player, 1\npopz.v\n"
        "push.d 2\nconv.d.v\ncall.i rollback_create_game, 1\npopz.v\nexit.i\n");
  // Arguments are pushed last to first: the event parameter goes on the stack before the id, so
  // test_event sees the id as argument 0.
  event("other:78",
        "push.v builtin.rollback_event_param\npush.v builtin.rollback_event_id\ncall.i test_event, 2\npopz.v\n"
        "exit.i\n");
  event("other:77", "push.v builtin.rollback_event_param\ncall.i test_start, 1\npopz.v\nexit.i\n");
  event("step",
        "push.v builtin.rollback_confirmed_frame\npush.v builtin.rollback_current_frame\ncall.i test_step, 2\n"
        "popz.v\nexit.i\n");
  spec.objects.push_back(ctrl);

  tools::GameRoom room;
  room.name = "rm";
  // Only the controller is placed. The two player instances must come from the runner when the
  // game starts, which is what the test checks in the log.
  room.instances.push_back(tools::GameInstance{"oCtrl", 0, 0, {}});
  spec.rooms.push_back(room);
  const tools::GameBuild build = tools::BuildGame(spec);
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

// Runs the game in a child process, whose exit skips the leak check that a whole runner run in
// this process would trip over; the child hands back its output and what the scripts saw.
struct ChildRun {
  // Holds 0 for a clean run and 3 when WinMain returned something else. It is -1 when the child
  // did not exit by itself, for example when a signal ended it.
  int code = -1;
  std::string out;
  Seen seen;
};

ChildRun RunInChild(const std::string& dir, int32_t drawRandoms = 0) {
  ChildRun run;
  const std::string outPath = dir + "/out.txt", seenPath = dir + "/seen.txt";
  // Text still buffered at the fork would be copied into the child and flushed a second time, into
  // the child's output file.
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    // The fork inherits whatever the test process had set up, so the runner's state is cleared
    // first. Removing the display variables keeps the run from picking up a desktop session
    // through them.
    Runner_ResetProcessState();
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    g = Seen{};
    g_DrawRandoms = drawRandoms;
    g_LockFrames = 0;
    g_RoomSteps = 0;
    BuiltinGroups_SetRegistration("Ruko..", 1, RegisterTestBuiltins);
    BuiltinGroups_SetRegistration("Multiplayer..", 0, Rollback_RegisterBuiltins);
    const std::string line = "runner -noaudio -game " + dir + "/g.win";
    const int code = WinMain(line.c_str());
    std::fflush(stdout);
    // Each record is a line made of a letter, a space and its fields. The parser below relies on
    // that layout: it switches on the first character and reads from the third.
    FILE* f = std::fopen(seenPath.c_str(), "w");
    for (size_t i = 0; i < g.eventIds.size(); ++i)
      std::fprintf(f, "E %lld %zu\n", (long long)g.eventIds[i], g.eventMembers[i]);
    for (const std::string& x : g.starts) std::fprintf(f, "S %s\n", x.c_str());
    for (const std::string& x : g.players) std::fprintf(f, "P %s\n", x.c_str());
    for (const StepSeen& x : g.steps) std::fprintf(f, "T %lld %lld\n", (long long)x.current, (long long)x.confirmed);
    for (size_t i = 0; i < g.jump.size(); ++i) std::fprintf(f, "J %g %g\n", g.jump[i], g.jumpPressed[i]);
    for (const std::string& x : g.errors) std::fprintf(f, "X %s\n", x.c_str());
    // Seventeen significant digits bring a double back exactly, so the parent can compare the two
    // runs' numbers for equality.
    for (double x : g.randoms) std::fprintf(f, "R %.17g\n", x);
    // The file is closed here and stdout was flushed earlier because _exit does neither; it ends
    // the process without flushing stdio or running destructors.
    std::fclose(f);
    ::_exit(code == 0 ? 0 : 3);
  }
  int status = 0;
  // Bounded: the game ends itself a few frames after leaving; a hung child is killed.
  for (int i = 0; i < 600; ++i) {
    // Polls without blocking, 600 times with 100 ms between tries, so a child gets about 60
    // seconds. After the last try it is killed and waited for, which leaves a signal status and a
    // code of -1.
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    ::usleep(100000);
    if (i == 599) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Both files are read only after the child has ended, when nothing more can be added to them.
  run.out = runner_test::ReadText(outPath);
  std::istringstream in(runner_test::ReadText(seenPath));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 2) continue;
    // The text is kept whole for the S, P and X records, because player names and error messages
    // contain spaces that stream extraction would split on.
    const std::string rest = line.substr(2);
    std::istringstream f(rest);
    switch (line[0]) {
      case 'E': {
        long long id = 0;
        size_t n = 0;
        f >> id >> n;
        run.seen.eventIds.push_back(id);
        run.seen.eventMembers.push_back(n);
        break;
      }
      case 'S': run.seen.starts.push_back(rest); break;
      case 'P': run.seen.players.push_back(rest); break;
      case 'T': {
        long long c = 0, k = 0;
        f >> c >> k;
        run.seen.steps.push_back({c, k});
        break;
      }
      case 'J': {
        double j = 0, p = 0;
        f >> j >> p;
        run.seen.jump.push_back(j);
        run.seen.jumpPressed.push_back(p);
        break;
      }
      case 'X': run.seen.errors.push_back(rest); break;
      case 'R': run.seen.randoms.push_back(std::stod(rest)); break;
      default: break;
    }
  }
  return run;
}

// The ball must be both first in the object list, so that Draw can name it as object 0, and
// present in the room, so that Step finds a managed instance to write to.
std::vector<uint8_t> LockGame() {
  tools::GameSpec spec;
  spec.name = "rollback_locks";
  tools::GameObject ball;
  ball.name = "oBall";
  ball.managed = true;
  spec.objects.push_back(ball);
  tools::GameObject ctrl;
  ctrl.name = "oCtrl";
  auto event = [&](const char* name, const std::string& code) {
    tools::GameEvent e = *tools::EventFromName(name);
    e.code = Code(code);
    ctrl.events.push_back(e);
  };
  // Manual start is requested before the game is created, because that built-in refuses once a
  // game exists.
  event("create",
        "call.i rollback_use_manual_start, 0\npopz.v\n"
        "push.d 1\nconv.d.v\ncall.i rollback_create_game, 1\npopz.v\nexit.i\n");
  event("step", "call.i test_lock_step, 0\npopz.v\nexit.i\n");
  event("draw", "call.i test_lock_draw, 0\npopz.v\nexit.i\n");
  spec.objects.push_back(ctrl);
  tools::GameRoom room;
  room.name = "rm";
  room.instances.push_back(tools::GameInstance{"oCtrl", 0, 0, {}});
  room.instances.push_back(tools::GameInstance{"oBall", 10, 10, {}});
  spec.rooms.push_back(room);
  const tools::GameBuild build = tools::BuildGame(spec);
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

// Compares only the beginning of each message, so text that follows the expected part does not
// matter.
bool Has(const std::vector<std::string>& list, const std::string& prefix) {
  for (const std::string& x : list)
    if (x.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(RollbackInProcess, LocksGuardManagedStateAndDrawingKeepsItsOwnRandomNumbers) {
  TempDir dir;
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", LockGame()));
  // Both runs play the same game file and differ only in how many numbers Draw takes, so a
  // difference in the Step numbers can only come from drawing.
  const ChildRun quiet = RunInChild(dir.path(), 0);
  const ChildRun busy = RunInChild(dir.path(), 3);
  EXPECT_EQ(quiet.code, 0) << quiet.out;
  EXPECT_EQ(busy.code, 0) << busy.out;
  if (std::getenv("RB_E2E_SHOW")) std::fprintf(stderr, "%s", quiet.out.c_str());
  const std::vector<std::string>& e = quiet.seen.errors;
  EXPECT_TRUE(Has(e, "Writing to variable 'hp' in managed object 'oBall' which is read-only. Managed object can't "
                     "be changed before the game has started"))
      << ::testing::PrintToString(e);
  EXPECT_TRUE(Has(e, "The random number seed is set to be read-only")) << ::testing::PrintToString(e);
  EXPECT_FALSE(Has(e, "seed refused in Draw")) << ::testing::PrintToString(e);
  EXPECT_TRUE(Has(e, "Unable to create managed object during draw")) << ::testing::PrintToString(e);
  // The game logic sees the same numbers however many the Draw events take.
  ASSERT_GE(quiet.seen.randoms.size(), 10u);
  EXPECT_EQ(quiet.seen.randoms, busy.seen.randoms);
}

std::vector<uint8_t> RoomGame() {
  tools::GameSpec spec;
  spec.name = "rollback_rooms";
  tools::GameObject ctrl;
  ctrl.name = "oCtrl";
  // The controller stands only in room 0. Being persistent, it would survive a change to room 1
  // and keep recording, so a change that wrongly went through would show as index 1 in the steps.
  ctrl.persistent = true;
  auto event = [&](const char* name, const std::string& code) {
    tools::GameEvent e = *tools::EventFromName(name);
    e.code = Code(code);
    ctrl.events.push_back(e);
  };
  // The 0 is pushed first and is therefore the second argument, which turns the sync test off; the
  // 1 is the player count. The test expects the single player line in the log.
  event("create",
        "push.d 0\nconv.d.v\npush.d 1\nconv.d.v\ncall.i rollback_create_game, 2\npopz.v\nexit.i\n");
  event("step", "push.v builtin.rollback_current_frame\ncall.i test_room_step, 1\npopz.v\nexit.i\n");
  spec.objects.push_back(ctrl);
  tools::GameRoom r0;
  r0.name = "r0";
  r0.instances.push_back(tools::GameInstance{"oCtrl", 0, 0, {}});
  spec.rooms.push_back(r0);
  tools::GameRoom r1;
  r1.name = "r1";
  spec.rooms.push_back(r1);
  const tools::GameBuild build = tools::BuildGame(spec);
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

TEST(RollbackInProcess, ARoomChangeTheSessionRefusesKeepsRoomAndFrame) {
  TempDir dir;
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", RoomGame()));
  const ChildRun run = RunInChild(dir.path());
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_NE(run.out.find("Starting in single player mode.\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Failed sync_on_frame: 3, skip changing rooms to 1 and rerun the frame.\n"), std::string::npos)
      << run.out;
  // Frame 3 runs again, in the same room, and nothing ever leaves room 0.
  int32_t threes = 0;
  for (const StepSeen& s : run.seen.steps) {
    EXPECT_EQ(s.confirmed, 0);  // the room index
    threes += s.current == 3 ? 1 : 0;
  }
  // Without a re-run, frame 3 would appear once, so two entries prove that at least one repeat
  // took place.
  EXPECT_GE(threes, 2);
}

TEST(RollbackInProcess, ASyncTestGameRunsThroughTheRunnersFrames) {
  TempDir dir;
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", SyncTestGame()));
  const ChildRun run = RunInChild(dir.path());
  const std::string& out = run.out;
  // Hides the file-level g on purpose of the comparison below: the child's record lives in run,
  // while the parent's global was never filled.
  const Seen& g = run.seen;
  EXPECT_EQ(run.code, 0) << out;
  if (std::getenv("RB_E2E_SHOW")) std::fprintf(stderr, "%s", out.c_str());

  const size_t start = out.find("Starting in local synctest mode, all events will fire twice.\n");
  const size_t running = out.find("Game is running! You are player 0.\n");
  const size_t creating = out.find("Creating 2 player objects in room.\n");
  ASSERT_NE(start, std::string::npos) << out;
  ASSERT_NE(running, std::string::npos) << out;
  ASSERT_NE(creating, std::string::npos) << out;
  EXPECT_LT(start, running);
  EXPECT_LT(running, creating);
  EXPECT_NE(out.find("Creating player object for player 0.\n", creating), std::string::npos);
  EXPECT_NE(out.find("Creating player object for player 1.\n", creating), std::string::npos);
  EXPECT_NE(out.find("Resetting the game state\n"), std::string::npos);

  // The running event with an empty struct, then the start event, before the player objects.
  ASSERT_FALSE(g.eventIds.empty());
  EXPECT_EQ(g.eventIds[0], 1003);
  EXPECT_EQ(g.eventMembers[0], 0u);
  ASSERT_EQ(g.starts.size(), 1u);
  // Reads as two players, local player 0, a first start and no late join.
  EXPECT_EQ(g.starts[0], "2,0,1,0");
  ASSERT_EQ(g.players.size(), 2u);
  EXPECT_EQ(g.players[0], "1,User,player 0");
  EXPECT_EQ(g.players[1], "0,Guest,player 1");

  // Every game frame runs its Step twice (first run and the check's re-run) and counts up by one.
  ASSERT_GE(g.steps.size(), 8u);
  // Starting at -1 lets the first Step be frame 0. A sequence such as 0, 0, 1, 1, 2 passes, while
  // 0, 2 fails the upper bound and 1, 0 fails the lower one.
  int64_t last = -1;
  for (const StepSeen& s : g.steps) {
    EXPECT_GE(s.current, last);
    EXPECT_LE(s.current, last + 1);
    last = s.current;
    EXPECT_LE(s.confirmed, s.current);
    // The confirmed frame may trail by at most one. At current frame 5 it must be 4 or 5, and at
    // frame 0 it must be 0.
    EXPECT_GE(s.confirmed, s.current > 0 ? s.current - 1 : 0);
  }

  // Space held over three frames: pressed once per run of the first frame; released later.
  size_t presses = 0;
  for (double p : g.jumpPressed) presses += p == 1 ? 1 : 0;
  EXPECT_GE(presses, 1u);
  double held = 0;
  for (double j : g.jump) held += j;
  EXPECT_GE(held, 2);

  ASSERT_FALSE(g.errors.empty());
  EXPECT_EQ(g.errors.back(), "Info player_id 2 is out of range.");
}

}  // namespace
