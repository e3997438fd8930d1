// The rollback script layer over a room built in code: built-ins called as scripts call them,
// input definitions and their decoding, session events from a scripted session, and the reset.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "core/timing.h"
#include "core/random.h"
#include "game_fixture.h"
#include "runner/frame.h"
#include "runner/rollback_frame.h"
#include "runner/runner_internal.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "sprite/sprite.h"
#include "vm/arrays.h"
#include "vm/struct_runtime.h"
#include "instance/geometry.h"
#include "builtins/builtins.h"

namespace {

// A session whose answers the test sets; it records what the layer hands it.
struct ScriptedSession : rbnet::RollbackSession {
  // A zero reports success. Tests can change this and the confirmed frame through the fixture's
  // session pointer.
  int32_t syncOnFrame = 0;
  int32_t confirmed = 5;
  int32_t started = 0;
  int32_t AddPlayer(const rbnet::RollbackPlayer&, int32_t* handle) override {
    *handle = 0;
    return 0;
  }
  int32_t AddLocalInput(int32_t, const void*, int32_t) override { return 0; }
  int32_t SyncInput(void*, int32_t, int32_t*) override { return 0; }
  int32_t SyncOnFrame(bool) override { return syncOnFrame; }
  int32_t StartGame() override { return ++started, 0; }
  int32_t GetConfirmedFrame() override { return confirmed; }
};

class RollbackLayerTest : public GameStateTest {
 protected:
  // Borrowed from the holder, which owns the session. The pointer is dead once the game has been
  // reset.
  ScriptedSession* session = nullptr;

  void SetUp() override {
    GameStateTest::SetUp();
    int32_t id = -1;
    // The function table outlives a single test, so the built-ins are registered only when they
    // are not there yet.
    if (!vm::FunctionFind("rollback_create_game", &id)) Rollback_RegisterBuiltins();
    // The variable table is rebuilt for every test: give the six variables their getters again.
    Rollback_RegisterVariables();
    // The input definition and buffers are shared across the process. Clearing them keeps one
    // test's keys from shaping the next test's input.
    Rollback_InputDefinition() = InputDefinition{};
    InputBuffers_Reset();
  }
  void TearDown() override {
    Run_SetFrameHook(nullptr);
    if (Rollback_Holder()) Rollback_ResetGame();
    // The seed lock can be on without a holder, as after a refused join. The reset above is
    // skipped in that case, so the lock has to be released here separately.
    Random_SeedReadOnly() = false;
    Collision_Settings().rollbackActive = false;
    GameStateTest::TearDown();
  }

  // The arguments are copied into a vector because initializer list elements are const, while
  // built-ins take a pointer to cells they may write.
  static RValue Call(const char* name, std::initializer_list<RValue> args = {}, void* self = nullptr) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    RValue r;
    RValue_SetUndefined(&r);
    std::vector<RValue> cells(args);
    vm::Builtin_Get(id)->function(r, self, self, int32_t(cells.size()), cells.data());
    return r;
  }
  static RValue Real(double v) {
    RValue r;
    RValue_SetReal(&r, v);
    return r;
  }
  static RValue Bool(bool v) {
    RValue r;
    RValue_SetBool(&r, v);
    return r;
  }
  // Fills the cell by hand and takes no reference of its own on the struct.
  static RValue Object(CScriptObject* o) {
    RValue r;
    r.obj = o;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
    return r;
  }
  // Reads through the registered getter with no instance. A string result has to be released by
  // the caller with RValue_Free.
  static RValue Variable(const char* name) {
    RValue r;
    RValue_SetUndefined(&r);
    EXPECT_TRUE(vm::Variable_BuiltIn_Get(nullptr, vm::Variable_BuiltIn_Find(name), 0, &r)) << name;
    return r;
  }
  // A missing member gives -999. The struct itself must not be null, since it is used unchecked.
  static double Field(CScriptObject* o, const char* name) {
    const RValue* v = o->FindVarByName(name);
    return v ? v->val : -999;
  }
  // Installs a scripted session as if a sync-test game of `players` had been created.
  void Install(int32_t players, int32_t type = 1) {
    RollbackState& s = Rollback_State();
    s.session_created = true;
    s.num_players = players;
    s.session_type = type;
    s.local_player = 0;
    rbnet::SessionHolder* h = Rollback_NewHolder();
    session = new ScriptedSession();
    h->session.reset(session);
    Rollback_InstallDefaultInput();
  }
  // Sets only the code. A test that cares about the payload fills in the matching union member
  // before delivering the event.
  static rbnet::RollbackEvent Event(int32_t code) {
    rbnet::RollbackEvent e;
    e.code = code;
    return e;
  }
};

TEST_F(RollbackLayerTest, BeforeAnyGameTheVariablesAndSyncOnFrameReadTheirStartValues) {
  // The frame counters are checked through their 64-bit integer field, not as reals. Confirmed
  // starts at -1, one below the first frame, because no frame has been confirmed yet.
  EXPECT_EQ(Variable("rollback_confirmed_frame").v64, -1);
  EXPECT_EQ(Variable("rollback_current_frame").v64, 0);
  EXPECT_EQ(Variable("rollback_game_running").val, 0.0);
  // With no session there is nothing to ask, and the built-in answers 0.
  EXPECT_EQ(Call("rollback_sync_on_frame").val, 0.0);
  RValue api = Variable("rollback_api_server");
  ASSERT_EQ(RValue_GetKind(&api), VALUE_STRING);
  EXPECT_STREQ(api.str->text, "https://rollback-api.invalid");
  RValue_Free(&api);
  // Reading input or info before the game runs is refused.
  Call("rollback_get_input", {Real(0)});
  Call("rollback_get_info", {Real(0)});
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Do not read player input before the game has started. Call to rollback_get_input().");
  EXPECT_EQ(errors[1], "Do not read player info before the game has started. Call to rollback_get_info().");
}

// "api_env=<host>" on the command line names the API host, before any game and after one starts.
TEST_F(RollbackLayerTest, ApiEnvOnTheCommandLineNamesTheApiServer) {
  // The command line and the host are process-wide. A destructor restores them even when a failed
  // ASSERT returns from the test early.
  struct Restore {
    std::string saved = Rollback_ApiHost();
    ~Restore() {
      Runner_ParseCommandLine(nullptr);
      Rollback_ApiHost() = saved;
    }
  } restore;
  Runner_ParseCommandLine("runner -game x.win api_env=staging.example.test");
  RValue api = Variable("rollback_api_server");
  ASSERT_EQ(RValue_GetKind(&api), VALUE_STRING);
  EXPECT_STREQ(api.str->text, "https://staging.example.test");
  RValue_Free(&api);
  // Creating a game must not put the default host back over the one named on the command line.
  Call("rollback_create_game", {Real(1), Bool(false)});
  EXPECT_EQ(Rollback_ApiHost(), "staging.example.test");
  // Without it the build's host stays.
  Runner_ParseCommandLine("runner -game x.win");
  Rollback_ApiHost() = restore.saved;
  api = Variable("rollback_api_server");
  EXPECT_EQ(std::string(api.str->text), "https://" + restore.saved);
  RValue_Free(&api);
}

TEST_F(RollbackLayerTest, CreationChoosesTheSessionKindAndRefusesWhatItCannotRun) {
  // One player with the sync-test argument off selects the single-player session, so no
  // multiplayer support is needed.
  Call("rollback_create_game", {Real(1), Bool(false)});
  EXPECT_NE(debug.text.find("Starting in single player mode.\n"), std::string::npos);
  ASSERT_NE(Rollback_Holder(), nullptr);
  EXPECT_NE(Rollback_Holder()->session, nullptr);
  EXPECT_NE(Run_GetFrameHook(), nullptr);
  EXPECT_EQ(Rollback_State().local_player, 0);
  EXPECT_FALSE(ManagedObject_Rules().rollbackPlayActive);
  // Twelve keys of one bit each round up to whole bytes: (12 + 7) / 8 is 2.
  EXPECT_EQ(Rollback_InputDefinition().input_size, 2);  // the 12 default keys
  EXPECT_EQ(Rollback_InputDefinition().bindings.size(), 12u);
  // The setup built-ins refuse from now on, and leave their settings as they were.
  Call("rollback_use_manual_start");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "rollback_use_manual_start must be called before rollback_create_game and rollback_join_game.");
  EXPECT_FALSE(Rollback_State().manual_start);

  // Leaving lifts the managed-object mode at once but only requests the teardown. The holder, the
  // hook and the session flag go in the following Rollback_FrameStep, so the checks have to come
  // in this order.
  Call("rollback_leave_game");
  EXPECT_FALSE(ManagedObject_Rules().mode);
  Rollback_FrameStep();
  EXPECT_NE(debug.text.find("Resetting the game state\n"), std::string::npos);
  EXPECT_EQ(Rollback_Holder(), nullptr);
  EXPECT_EQ(Run_GetFrameHook(), nullptr);
  EXPECT_FALSE(Rollback_State().session_created);

  errors.clear();
  // Two players without the sync test need a real multiplayer session, which is refused here. The
  // session type is still recorded as 2 although no holder was made.
  Call("rollback_create_game", {Real(2), Bool(false)});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Multiplayer rollback is only supported in the vantrix target.");
  EXPECT_EQ(Rollback_Holder(), nullptr);
  EXPECT_EQ(Rollback_State().session_type, 2);
}

TEST_F(RollbackLayerTest, PlayerCountsTheLibraryCannotCarryCreateNothing) {
  // These counts must fail before anything is built, so neither a holder nor the created flag may
  // remain. The error list is cleared on each pass to tie the message to its own count.
  for (double n : {0.0, -3.0, 100.0}) {
    errors.clear();
    Call("rollback_create_game", {Real(n)});
    EXPECT_GE(errors.size(), 1u) << n;
    EXPECT_EQ(Rollback_Holder(), nullptr) << n;
    EXPECT_FALSE(Rollback_State().session_created) << n;
  }
  // Five players of two bytes: the range is reported and the game still goes on.
  errors.clear();
  Call("rollback_create_game", {Real(5)});
  ASSERT_GE(errors.size(), 1u);
  EXPECT_EQ(errors[0], "rollback_create_game, number of players set to 5 but must be in the range 1 to 4.");
  EXPECT_NE(Rollback_Holder(), nullptr);
}

TEST_F(RollbackLayerTest, JoiningIsRefusedAndLocksTheSetup) {
  RValue r = Call("rollback_join_game");
  EXPECT_EQ(RValue_GetKind(&r), VALUE_BOOL);
  EXPECT_EQ(r.val, 0.0);
  EXPECT_NE(debug.text.find("Warning: You can only join multiplayer games in the vantrix target.\n"), std::string::npos);
  // The refused join still turns on the managed-object mode and locks the random seed, and it
  // closes the setup phase just as a created game does.
  EXPECT_TRUE(ManagedObject_Rules().mode);
  EXPECT_TRUE(Random_SeedReadOnly());
  Call("rollback_use_manual_start");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "rollback_use_manual_start must be called before rollback_create_game and rollback_join_game.");
  // Without a holder the session built-ins do nothing.
  EXPECT_EQ(Call("rollback_sync_on_frame").val, 0.0);
  // Must simply return when there is no holder; no result is checked.
  Call("rollback_start_game");
}

TEST_F(RollbackLayerTest, AnInputDefinitionSortsItsKeysAndReadsBackEveryKind) {
  CScriptObject* def = Rollback_NewStruct();
  // The keys go in as 38, then 32 and 88 from the array. The bindings are expected in the order
  // 32, 38, 88, so the sort works across members and array elements alike.
  def->AddReal("up", 38);
  RValue arr;
  RValue_SetUndefined(&arr);
  vm::Array_MakeEmpty(&arr);
  const RValue space = Real(32), x = Real(88);
  vm::Array_SetElement(&arr, &space, nullptr, 0);
  vm::Array_SetElement(&arr, &x, nullptr, 1);
  def->AddValue("jump", &arr, 0);
  RValue_Free(&arr);
  Call("rollback_define_input", {Object(def)});
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Count(debug.text, "to input definition, size "), 3u);
  // The logged size is a running total: three one-bit keys give 1, 2 and 3 bits.
  for (int bits : {1, 2, 3})
    EXPECT_NE(debug.text.find("' to input definition, size " + std::to_string(bits) + " bits.\n"), std::string::npos);
  const InputDefinition& d = Rollback_InputDefinition();
  // Three bits still take a whole byte.
  EXPECT_EQ(d.input_size, 1);
  ASSERT_EQ(d.bindings.size(), 3u);
  EXPECT_EQ(d.bindings[0].key_code, 32);
  EXPECT_EQ(d.bindings[1].key_code, 38);
  EXPECT_EQ(d.bindings[2].key_code, 88);

  // More than the library's 30 bytes is refused and the definition above stays.
  CScriptObject* big = Rollback_NewStruct();
  // Eight members of 32 bits make 256 bits, just over the limit of 30 x 8 = 240. Both numbers must
  // appear in the message.
  for (int i = 0; i < 8; ++i) big->AddReal(("m" + std::to_string(i)).c_str(), 40960);  // 8 x 32 bits
  Call("rollback_define_input", {Object(big)});
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("256 bits"), std::string::npos) << errors.back();
  EXPECT_NE(errors.back().find("240"), std::string::npos) << errors.back();
  EXPECT_EQ(Rollback_InputDefinition().input_size, 1);
  EXPECT_EQ(Rollback_InputDefinition().bindings.size(), 3u);
}

TEST_F(RollbackLayerTest, DecodingTurnsStoredBitsBackIntoValues) {
  // Axis, trigger, room x and one key: stored values packed as the gatherer packs them.
  Rollback_InputDefinition().bindings = {{"key", 65}, {"trig", 32775}, {"axis", 32785}, {"rx", 40960}};
  // The four widths add up to 50 bits, and (50 + 7) / 8 gives 7 bytes per player.
  Rollback_InputDefinition().input_size = (1 + 8 + 9 + 32 + 7) / 8;
  Install(2);
  // Without this flag rollback_get_input refuses to read, as it does before a game starts.
  Rollback_State().game_running = true;
  InputBuffers_Resize(2);
  // Pairs stored values with decoded ones. A trigger is stored as 0 to 250 for 0 to 1, so 125
  // reads 0.5. An axis is stored as 0 to 500 for -1 to 1, so 250 reads 0.
  struct Case {
    uint32_t trigger, axis;
    int32_t roomX;
    double trig, ax;
  };
  for (const Case& c : {Case{125, 250, -5, 0.5, 0.0}, Case{0, 0, 7, 0.0, -1.0}, Case{250, 500, 0, 1.0, 1.0}}) {
    std::vector<uint8_t>& frame = InputBuffers_CurrentFrame();
    // The writer below only sets bits, so those left from the previous case must be cleared first.
    std::fill(frame.begin(), frame.end(), 0);
    // Write player 1's block, most significant bit first from bit 0 of byte 0.
    const size_t at = size_t(Rollback_InputDefinition().input_size);
    int32_t pos = 0;
    // Writes a value from its highest bit down, filling each byte from its lowest bit up. With the
    // key bit at position 0, trigger 125 (01111101) sets positions 2 to 6 and 8, so the first byte
    // becomes 0x7D. The position carries over between calls, so they must follow the order of the
    // bindings.
    auto put = [&](uint32_t v, int32_t width) {
      for (int32_t i = width - 1; i >= 0; --i, ++pos)
        if ((v >> i) & 1u) frame[at + size_t(pos / 8)] |= uint8_t(1u << (pos % 8));
    };
    put(1, 1);
    put(c.trigger, 8);
    put(c.axis, 9);
    // A negative coordinate travels as its two's complement bits: -5 is stored as 0xFFFFFFFB and
    // must come back signed.
    put(uint32_t(c.roomX), 32);
    // Hands the packed frame out to the players. Until this runs, rollback_get_input can't see
    // what was written above.
    InputBuffers_SplitFrame();
    RValue r = Call("rollback_get_input", {Real(1)});
    ASSERT_EQ(RValue_GetKind(&r), VALUE_OBJECT);
    EXPECT_EQ(Field(r.obj, "key"), 1);
    EXPECT_DOUBLE_EQ(Field(r.obj, "trig"), c.trig);
    EXPECT_DOUBLE_EQ(Field(r.obj, "axis"), c.ax);
    EXPECT_EQ(Field(r.obj, "rx"), c.roomX);
  }
  // Held in two frames: pressed only in the first; released in the frame it is let go.
  EXPECT_EQ(Field(Call("rollback_get_input", {Real(1)}).obj, "key_pressed"), 0);
  std::fill(InputBuffers_CurrentFrame().begin(), InputBuffers_CurrentFrame().end(), 0);
  InputBuffers_SplitFrame();
  CScriptObject* released = Call("rollback_get_input", {Real(1)}).obj;
  EXPECT_EQ(Field(released, "key"), 0);
  EXPECT_EQ(Field(released, "key_released"), 1);

  // Only ids 0 and 1 exist here. The script still gets a struct, but an empty one, along with the
  // error.
  RValue out = Call("rollback_get_input", {Real(4)});
  ASSERT_EQ(RValue_GetKind(&out), VALUE_OBJECT);
  EXPECT_EQ(out.obj->Map() ? out.obj->Map()->count() : 0u, 0u);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Input player_id 4 is out of range.");
}

TEST_F(RollbackLayerTest, EventsChangeTheStateAndReachTheRoomsInstances) {
  Install(2);
  CInstance* ball = Ball();
  // Makes the ball player 1's object, so the disconnect event further down has an instance to
  // destroy.
  Rollback_State().player_objects[1] = ball->id;
  ManagedObject_Rules().rollbackPlayActive = true;

  // Time sync: 3 frames at 30 fps is a 100,000 us wait, nothing delivered.
  Timing_SetFixedFrameRate(30);
  rbnet::RollbackEvent e = Event(rbnet::RB_EVENT_TIMESYNC);
  e.u.timesync.frames_ahead = 3;
  // Taken just before the event is delivered. The 5,000 us margin below absorbs the time between
  // this reading and the layer's own.
  const int64_t before = Timing_GetTime();
  Rollback_OnEvent(e);
  const int64_t wait = Rollback_TimeSyncWaitUntil() - before;
  EXPECT_GE(wait, 100000 - 5000);
  EXPECT_LE(wait, 100000 + 5000);
  // The id is still 0, which shows that the time sync was handled inside the layer and never
  // became a script event.
  EXPECT_EQ(Rollback_State().event_id, 0);
  Timing_SetFixedFrameRate(0);

  e = Event(rbnet::RB_EVENT_SYNCHRONIZING_WITH_PEER);
  // One step out of five gives the 20% in the log.
  e.u.synchronizing = {1, 1, 5};
  Rollback_OnEvent(e);
  EXPECT_EQ(Count(debug.text, "Synchronizing with player 1, progress: 20%\n"), 1u);
  // The second progress event adds no log line, so the count stays at one, yet the script event
  // and its parameters are still refreshed.
  e.u.synchronizing.count = 2;
  Rollback_OnEvent(e);
  EXPECT_EQ(Count(debug.text, "Synchronizing with player"), 1u);
  EXPECT_EQ(Rollback_State().event_id, 1001);
  EXPECT_EQ(Field(Rollback_State().event_param, "count"), 2);

  // A chat to everyone, its text filling the whole field without a zero.
  e = Event(rbnet::RB_EVENT_CHAT);
  e.u.chat.source = 1;
  e.u.chat.destination = -1;
  // With no terminator in the field, the reader has to stop at the field's size. Running past it
  // would make the quoted text differ from the expected string.
  std::memset(e.u.chat.text, 'a', sizeof e.u.chat.text);
  Rollback_OnEvent(e);
  EXPECT_EQ(Field(Rollback_State().event_param, "to"), -1);
  EXPECT_NE(debug.text.find("to everyone: \"" + std::string(sizeof e.u.chat.text, 'a') + "\".\n"), std::string::npos);

  e = Event(rbnet::RB_EVENT_DISCONNECTED_FROM_PEER);
  e.u.disconnected.player = 1;
  Rollback_OnEvent(e);
  EXPECT_TRUE(ball->iflags & kInstTimedDestroy);  // soft-destroyed, not gone
  EXPECT_EQ(Rollback_State().player_objects.count(1), 0u);
  EXPECT_TRUE(Ran(ball->id, 7078) == false);  // a soft-destroyed instance gets no event

  // A code the layer has no case for is still delivered under its own number, with an empty struct
  // instead of a null one.
  Rollback_OnEvent(Event(4321));
  EXPECT_EQ(Rollback_State().event_id, 4321);
  ASSERT_NE(Rollback_State().event_param, nullptr);
  EXPECT_EQ(Rollback_State().event_param->Map() ? Rollback_State().event_param->Map()->count() : 0u, 0u);
  EXPECT_EQ(Variable("rollback_event_id").v64, 4321);
}

TEST_F(RollbackLayerTest, PreferencesEventsAreCutToTheirRecord) {
  Install(2);
  rbnet::RollbackEvent e = Event(rbnet::RB_EVENT_PLAYER_PREFS);
  e.u.player_prefs.player = 1;
  // The claimed length is far beyond what a record holds, and the stored size must be cut to 800
  // rather than follow it.
  e.u.player_prefs.length = 100000;
  Rollback_OnEvent(e);
  ASSERT_TRUE(Rollback_State().player_prefs.count(1));
  EXPECT_EQ(Rollback_State().player_prefs[1].size, 800u);
  EXPECT_NE(debug.text.find("Preferences set for player 1.\n"), std::string::npos);
}

TEST_F(RollbackLayerTest, EventsThatEndTheGameResetItAtTheNextStep) {
  for (int32_t code : {1008, 1010, 1011, 1012, 1015}) {
    // Installed afresh on each pass, because the step at the end of the loop destroys the holder.
    Install(1, 0);
    ManagedObject_Rules().mode = true;
    Rollback_State().game_running = true;
    rbnet::RollbackEvent e = Event(code);
    std::memset(e.u.raw, 'z', sizeof e.u.raw);  // texts without a zero
    Rollback_OnEvent(e);
    // The event only marks the game for leaving and stops it. The holder lasts until
    // Rollback_FrameStep, so these flags are checked before that call.
    EXPECT_TRUE(Rollback_State().leave_requested) << code;
    EXPECT_FALSE(Rollback_State().game_running) << code;
    // Code 1012 is the only one of the five that lifts the managed-object mode right away; the
    // others leave it on at this point.
    EXPECT_EQ(ManagedObject_Rules().mode, code != 1012) << code;
    Rollback_FrameStep();
    EXPECT_EQ(Rollback_Holder(), nullptr) << code;
  }
}

TEST_F(RollbackLayerTest, ReadinessWantsEveryPlayersInfoWithAnAvatar) {
  RollbackState& s = Rollback_State();
  s.players[0] = PlayerInfo{};
  EXPECT_TRUE(Rollback_IsReadyToStart());  // no player objects wanted
  // Readiness goes by the player numbers listed here, so -1 can stand in for an instance id. Now
  // both players need info, while player 1 has none and player 0's sprite is not loaded.
  s.player_objects[0] = -1;
  s.player_objects[1] = -1;
  s.players[0].avatar_sprite = Sprite_AddNew();  // 1 x 1: not loaded
  EXPECT_FALSE(Rollback_IsReadyToStart());
  Rollback_AddPlayerInfo(0, false);
  Rollback_AddPlayerInfo(1, true);
  EXPECT_TRUE(Rollback_IsReadyToStart());
  EXPECT_EQ(s.players[1].name, "player 1");
  EXPECT_EQ(s.players[1].status, "JOINED");
  // The sprites made in this test are released here rather than left for later tests.
  Sprite_FreeAll();
}

TEST_F(RollbackLayerTest, TheCallbacksAllocateZeroedBuffers) {
  rbnet::RollbackCallbacks* cb = Rollback_Callbacks();
  // A request for zero bytes gives null instead of an empty allocation. Buffers that are handed
  // out go back through FreeBuffer, the matching callback.
  EXPECT_EQ(cb->AllocBuffer(0), nullptr);
  uint8_t* b = cb->AllocBuffer(16);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], 0);
  cb->FreeBuffer(b);
}

}  // namespace
