// The rollback frame step that takes over the runner's frame, the game-frame advance the library
// re-runs after a rollback, the game reset, session events and the callbacks object.
#include <algorithm>
#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "core/log_console.h"
#include "core/random.h"
#include "core/timing.h"
#include "profile/overlay_timing.h"
#include "instance/collision_pass.h"
#include "instance/events.h"
#include "instance/geometry.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/world.h"
#include "runner/frame.h"
#include "runner/game_life.h"
#include "runner/rollback_frame.h"
#include "runner/runner.h"
#include "sprite/sprite.h"
#include "value/gc.h"
#include "core/memory_manager.h"
#include "vm/errors.h"
#include "vm/variables.h"

namespace {

RollbackState& S() { return Rollback_State(); }
// Looked up afresh on each call, null when there is no holder or the holder has no session yet.
rbnet::RollbackSession* Session() {
  rbnet::SessionHolder* h = Rollback_Holder();
  return h ? h->session.get() : nullptr;
}
LogConsole* Out() { return DebugOutputConsole(); }

constexpr int32_t kEventRollback = 78;
constexpr int32_t kEventRollbackStart = 77;

// The engine's generator state while the game's is swapped in.
RandomState g_EngineRandom;

// Parks the engine's generator and loads the game's. It must alternate with SwapOut: a second
// SwapIn in a row would overwrite the parked engine state with the game's.
void SwapIn() {
  RollbackState& s = S();
  RandomState& r = Random_State();
  g_EngineRandom = r;
  std::memcpy(r.state, s.saved_random_words, sizeof r.state);
  // The mask keeps the index within 0 to 15, so a stored 16 would become 0.
  r.index = s.saved_random_index & 15u;
  r.seed = s.saved_random_seed;
  Random_SeedReadOnly() = true;
}

// Writes the game's generator back as far as it has advanced, so the next SwapIn continues the
// same sequence, then restores the engine's.
void SwapOut() {
  RollbackState& s = S();
  RandomState& r = Random_State();
  Random_SeedReadOnly() = false;
  std::memcpy(s.saved_random_words, r.state, sizeof r.state);
  s.saved_random_index = r.index;
  s.saved_random_seed = uint32_t(r.seed);
  r = g_EngineRandom;
}

void SetEventParam(CScriptObject* param) {
  RollbackState& s = S();
  // The struct must outlive the collector for as long as rollback_event_param names it.
  if (s.event_param == param) return;
  // One struct at a time is kept alive. Together with the early return for an unchanged pointer,
  // this pairs each add with one remove.
  if (s.event_param) GC_RemoveKeepAlive(s.event_param);
  s.event_param = param;
  if (param) GC_AddKeepAlive(param);
}

// Sends one Other event to the active instances of the current room. Nothing is sent while a room
// change is pending, so callers that need delivery must clear the pending index first.
void Deliver(int32_t subtype) {
  CRoom* room = Room_Current();
  if (Room_PendingIndex() != -1 || !room) return;
  // The size is read again on each pass because a handler may add instances while the loop runs.
  for (size_t i = 0; i < room->active.size(); ++i) {
    CInstance* inst = room->active[i];
    if (!inst) continue;
    if (inst->iflags & (kInstDeleted | kInstDeactivated | kInstTimedDestroy)) continue;
    if (inst->objectKind != OBJECT_KIND_INSTANCE) vm::RuntimeError("Attempt to dispatch event on non-instance object");
    CRoom* now = Room_Current();
    if (!now) return;
    // An earlier handler may have asked for a room change. From then on the event goes just to
    // persistent instances, or to all remaining ones if the room itself is persistent.
    if (Room_PendingIndex() == -1 || (inst->iflags & kInstPersistent) || now->persistent)
      PerformEvent(inst, inst, inst->object_index, EventType_Other, subtype);
  }
}

// Takes the player count and local id from the state as it is now, so both must have been stored
// before the start event is built.
CScriptObject* StartStruct(bool first, bool lateJoin) {
  CScriptObject* o = Rollback_NewStruct();
  o->AddReal("num_players", S().num_players);
  o->AddReal("player_id", S().local_player);
  o->AddBool("first_start", first);
  o->AddBool("late_join", lateJoin);
  return o;
}

// A text field of an event, ended at its field even when the sender left no zero.
std::string FieldText(const char* text, size_t capacity) { return std::string(text, strnlen(text, capacity)); }

void Rollback_DisplayEvent(const char*, ...) {}

// Adapts the library's callback interface to the runner's free functions. The leading "::"
// matters: without it a method would find its own name first and call itself.
class LayerCallbacks final : public rbnet::RollbackCallbacks {
 public:
  bool SaveGameState(uint8_t** b, int32_t* n, uint8_t** e, int32_t* en) override {
    return ::SaveGameState(b, n, e, en);
  }
  bool CompressGameState(const uint8_t* d, int32_t n, uint8_t** o, int32_t* on) override {
    return ::CompressGameState(d, n, o, on);
  }
  bool LoadGameState(const uint8_t* b, int32_t n, const uint8_t* e, int32_t en) override {
    return ::LoadGameState(b, n, e, en);
  }
  bool LoadGameStateAfterSave(const uint8_t* b, int32_t n, const uint8_t* e, int32_t en) override {
    // The extra true is the sole difference from LoadGameState above.
    return ::LoadGameState(b, n, e, en, true);
  }
  bool CheckGameState(const uint8_t* b, int32_t n, const uint8_t* e, int32_t en) override {
    return ::CheckGameState(b, n, e, en);
  }
  bool DecompressGameState(const uint8_t* d, int32_t n, uint8_t** o, int32_t* on) override {
    return ::DecompressGameState(d, n, o, on);
  }
  bool LogGameState(const char* f, const uint8_t* b, int32_t n) override { return ::LogGameState(f, b, n); }
  bool DiffGameStates(const uint8_t* a, int32_t an, const uint8_t* b, int32_t bn) override {
    return ::DiffGameStates(a, an, b, bn);
  }
  uint8_t* AllocBuffer(int32_t size) override {
    const uint32_t n = uint32_t(size);
    // A size of zero yields null and no allocation; other buffers are handed out zero-filled.
    if (n == 0) return nullptr;
    auto* p = static_cast<uint8_t*>(MemoryManager::AllocChecked(n));
    std::memset(p, 0, n);
    return p;
  }
  bool FreeBuffer(uint8_t* buffer) override {
    FreeGameStateBuffer(buffer);
    return true;
  }
  bool AdvanceFrame() override {
    // Reported before the game state changes, as OnEvent and Rollback_FrameStep also do.
    Snapshot_StateTouched();
    return Rollback_AdvanceGameFrame();
  }
  bool OnEvent(const rbnet::RollbackEvent& event) override {
    Snapshot_StateTouched();
    return Rollback_OnEvent(event);
  }
  bool IsReadyToStart() override { return Rollback_IsReadyToStart(); }
};

// Process-wide: stateless callbacks into the runner.
LayerCallbacks g_Callbacks;

// Raises flags and frees nothing. The session may be the caller, through OnEvent, so its deletion
// waits for the next Rollback_FrameStep, which sees leave_requested and resets the game.
void EndGame() {
  S().leave_requested = true;
  S().game_running = false;
}

}  // namespace

rbnet::RollbackCallbacks* Rollback_Callbacks() { return &g_Callbacks; }

void Rollback_InstallFrameDriver() {
  RollbackRunnerHooks& hooks = Rollback_RunnerHooks();
  hooks.newHolder = Rollback_NewHolder;
  hooks.callbacks = Rollback_Callbacks;
  hooks.takeFrames = [] { Run_SetFrameHook([](uint8_t*) { Rollback_FrameStep(); }); };
  hooks.parameterCount = Runner_ParameterCount;
  hooks.parameterString = Runner_ParameterString;
  hooks.roomSwitch = Room_Switch;
}

int64_t& Rollback_TimeSyncWaitUntil() {
  static int64_t until = 0;
  return until;
}

rbnet::SessionHolder* Rollback_NewHolder() {
  // A reference to the layer's own slot, so the assignment below also updates what Rollback_Holder
  // returns.
  rbnet::SessionHolder*& h = Rollback_Holder();
  delete h;
  h = new rbnet::SessionHolder();
  rbnet::SetGlobalSessionHolder(h);
  return h;
}

void Rollback_DispatchEvent(int64_t id, CScriptObject* param) {
  // The id and parameter are stored before delivery so that handlers can read them while they run.
  S().event_id = id;
  SetEventParam(param);
  Deliver(kEventRollback);
}

void Rollback_DispatchStartEvent(CScriptObject* param) {
  S().event_id = 0;
  SetEventParam(param);
  Deliver(kEventRollbackStart);
}

// Runs one runner frame: session idle, optional time-sync wait, start event and player creation,
// local input, one game frame, Draw, then collection. The game's random numbers are swapped in for
// everything except Draw.
void Rollback_FrameStep() {
  Snapshot_StateTouched();
  RollbackState& s = S();
  // The reset happens here, before any session call of this step, because it deletes the session
  // and its holder. It also removes this frame hook.
  if (s.leave_requested) {
    Rollback_ResetGame();
    InputBuffers_Reset();
    return;
  }
  rbnet::SessionHolder* h = Rollback_Holder();
  if (!h) return;
  // From here on, each way out of the step must pass through SwapOut, or the engine would go on
  // drawing from the game's sequence.
  SwapIn();
  Run_FrameBeginMark();
  if (h->session) rb_idle(h);
  // Read after the idle call, so a time-sync event raised during it already delays this step.
  int64_t& wait = Rollback_TimeSyncWaitUntil();
  if (wait > 0) {
    // While waiting, the step still idles the session and runs the frame's collection, but skips
    // update, input and Draw.
    if (Timing_GetTime() < wait) {
      Run_FrameGC();
      SwapOut();
      return;
    }
    wait = 0;
  }
  Run_ProcessIO();
  bool advance = true;
  // Before the game runs, the update still happens with managed objects locked, and Draw follows
  // as usual. No input is sent and no game frame is counted.
  if (!s.game_running) {
    // The lock is a counter, so each increment needs its matching decrement.
    ++ManagedObject_Rules().lock;
    ManagedObject_Rules().lockReason = "Managed object can't be changed before the game has started";
    Run_Update();
    --ManagedObject_Rules().lock;
    advance = false;
  }
  if (advance && !s.first_start_sent) {
    // Set before the dispatch, so the first start event goes out once per game even if its handler
    // asks for another room. In that case the game frame is skipped for this step.
    s.first_start_sent = true;
    Rollback_DispatchStartEvent(StartStruct(true, s.late_joined));
    if (Room_PendingIndex() != -1) advance = false;
  }
  if (advance && s.players_pending) {
    s.players_pending = false;
    Rollback_CheckRoomReferences();
    if (!s.late_joined) Rollback_CreatePlayerObjects();
  }
  // A local player of -1 means none: no input is sent, yet the game frame still advances.
  if (advance && s.local_player != -1) {
    Rollback_GatherLocalInput();
    std::vector<uint8_t>& local = InputBuffers_Local();
    rbnet::RollbackSession* session = Session();
    // Any nonzero result means the session did not take the input. The game frame is skipped, but
    // Draw still runs.
    if (!session || session->AddLocalInput(s.local_player, local.data(), int32_t(local.size())) != 0) advance = false;
  }
  if (advance) Rollback_AdvanceGameFrame();
  // Drawing takes numbers from the engine's sequence, never the game's.
  SwapOut();
  ++ManagedObject_Rules().lock;
  ManagedObject_Rules().lockReason = "Managed object can't be changed during the draw event";
  Run_Draw();
  // Collection runs on the game's sequence again, so numbers drawn during it come from there and
  // not from the engine's.
  SwapIn();
  --ManagedObject_Rules().lock;
  // Collection is left out while a room change is still pending.
  if (Room_PendingIndex() == -1) {
    DebugOverlay_TimingBegin(0xFFFF0000u, "Garbage Collector");
    GC_Collect(-1);
    DebugOverlay_TimingEnd();
  }
  SwapOut();
}

// Runs one game frame, both for new frames from Rollback_FrameStep and for frames the library
// re-runs through AdvanceFrame. A false result means IncrementFrame was not called for it.
bool Rollback_AdvanceGameFrame() {
  RollbackState& s = S();
  rbnet::RollbackSession* session = Session();
  if (!session) return false;
  std::vector<uint8_t>& frame = InputBuffers_CurrentFrame();
  int32_t flags = 0;
  if (session->SyncInput(frame.data(), int32_t(frame.size()), &flags) != 0) return false;
  // Must come between SyncInput and Run_Update, so that the update works on this frame's inputs
  // rather than the previous ones.
  InputBuffers_SplitFrame();
  Run_Update();
  if (s.leave_requested) return false;
  if (s.sync_on_frame_requested) {
    Out()->Output("sync_on_frame called from user, so rerun frame: %d.\n", int32_t(s.current_frame));
    // The room request is dropped and current_frame stays as it was, so the frame is run again
    // under the same number.
    Room_PendingIndex() = -1;
    s.sync_on_frame_requested = false;
    return false;
  }
  const int32_t pending = Room_PendingIndex();
  if (pending != -1) {
    // Fetched again because the update may have ended or replaced the session since the pointer
    // was taken.
    session = Session();
    if (session && session->SyncOnFrame(true) == 0) {
      Out()->Output("Success sync_on_frame: %ld, change room to %d.\n", long(s.current_frame), pending);
    } else {
      Out()->Output("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                    long(s.current_frame), pending);
      // A room change needs a successful SyncOnFrame. Otherwise the request is discarded and the
      // frame repeats; at frame 200, current_frame remains 200.
      Room_PendingIndex() = -1;
      return false;
    }
  }
  // Counted after the early returns above, so a frame that must be rerun does not advance the
  // number.
  s.current_frame += 1;
  ManagedObject_Rules().softDestroyFrame = s.current_frame;
  session = Session();
  // Without a session the confirmed frame is -1.
  ManagedObject_Rules().confirmedFrame = session ? int64_t(session->GetConfirmedFrame()) : -1;
  if (Room_PendingIndex() != -1) {
    // A restart ends the game and with it this session: the frame driver carries it out after
    // the step, when no session call is on the stack.
    if (Room_PendingIndex() == kPendingRestart) return false;
    if (Run_ApplyPendingRoom()) return false;
    // Cleared before the start event below, since Deliver sends nothing while a room is pending.
    Room_PendingIndex() = -1;
    Rollback_CheckRoomReferences();
    Rollback_CreatePlayerObjects();
    Rollback_DispatchStartEvent(StartStruct(false, false));
  }
  session = Session();
  // The session moves on last, once any room change and its start event are complete.
  if (session) session->IncrementFrame();
  return true;
}

void Rollback_ResetGame() {
  Out()->Output("Resetting the game state\n");
  rbnet::SessionHolder*& h = Rollback_Holder();
  if (h) {
    // The session is destroyed while its holder is still in place; the holder follows below.
    h->session.reset();
    Snapshot_FreeSpare();
    // The library's global pointer is cleared if it names this holder, so it is not left pointing
    // at freed memory.
    if (rbnet::GlobalSessionHolder() == h) rbnet::SetGlobalSessionHolder(nullptr);
    delete h;
    h = nullptr;
  }
  RollbackState& s = S();
  // Everything not copied below returns to its default, including the leave request and the
  // running flag. The settings, the game's random state and the previous inputs survive into the
  // next game.
  RollbackState fresh;
  fresh.frame_delay = s.frame_delay;
  fresh.extra_latency = s.extra_latency;
  fresh.player_object = s.player_object;
  fresh.player_layer = s.player_layer;
  fresh.display_events = s.display_events;
  fresh.random_input = s.random_input;
  fresh.manual_start = s.manual_start;
  fresh.late_join = s.late_join;
  std::memcpy(fresh.saved_random_words, s.saved_random_words, sizeof fresh.saved_random_words);
  fresh.saved_random_index = s.saved_random_index;
  fresh.saved_random_seed = s.saved_random_seed;
  fresh.previous_inputs = std::move(s.previous_inputs);
  // Must run before the state is replaced: it drops the keep-alive on the current struct, whose
  // pointer the assignment would otherwise overwrite.
  SetEventParam(nullptr);
  s = std::move(fresh);
  Rollback_TimeSyncWaitUntil() = 0;
  Run_SetFrameHook(nullptr);
  ManagedObject_Rules().rollbackPlayActive = false;
}

void Rollback_Shutdown() {
  Rollback_Free();
  Rollback_TimeSyncWaitUntil() = 0;
  Run_SetFrameHook(nullptr);
  Random_SeedReadOnly() = false;  // a game that ended inside its frame still held the lock
  g_EngineRandom = RandomState{};
}

// Updates the state for one session event and fills a struct, which the dispatch at the end hands
// to the game. Cases that return early, such as time sync, send the game nothing; unknown codes
// are sent with an empty struct.
bool Rollback_OnEvent(const rbnet::RollbackEvent& e) {
  RollbackState& s = S();
  CScriptObject* param = Rollback_NewStruct();
  const auto& u = e.u;
  switch (e.code) {
    case rbnet::RB_EVENT_CONNECTED_TO_PEER:
      Out()->Output("Connected to player %d.\n", u.connected.player);
      // -1 marks a player who is known but has no instance yet. Rollback_IsReadyToStart waits for
      // the players listed in this map.
      s.player_objects[u.connected.player] = -1;
      param->AddReal("player_id", u.connected.player);
      break;
    case rbnet::RB_EVENT_SYNCHRONIZING_WITH_PEER: {
      const auto& p = u.synchronizing;
      // Logged for the first step alone, with integer division: a total of 5 prints 20%.
      if (p.count == 1)
        Out()->Output("Synchronizing with player %d, progress: %d%%\n", p.player, p.total != 0 ? 100 / p.total : 0);
      param->AddReal("player_id", p.player);
      param->AddReal("count", p.count);
      param->AddReal("total", p.total);
      break;
    }
    case rbnet::RB_EVENT_SYNCHRONIZED_WITH_PEER:
      Out()->Output("Synchronized with player %d.\n", u.synchronized.player);
      param->AddReal("player_id", u.synchronized.player);
      break;
    case rbnet::RB_EVENT_RUNNING:
      Out()->Output("Game is running! You are player %u.\n", uint32_t(s.local_player));
      if (!s.late_joined) s.player_objects[s.local_player] = -1;
      if (s.session_type == 1)
        for (int32_t i = 0; i < s.num_players; ++i) s.player_objects[i] = -1;
      if (s.session_type == 0 || s.session_type == 1) InputBuffers_Resize(s.num_players);
      s.game_running = true;
      ManagedObject_Rules().softDestroyFrame = s.current_frame;
      // A late joiner stops here, so its generator is not seeded again, the image indices are not
      // reset and no event reaches the game.
      if (s.late_joined) return true;
      Random_SetSeed(uint32_t(s.random_seed));
      Rollback_ResetManagedImageIndex();
      break;
    case rbnet::RB_EVENT_DISCONNECTED_FROM_PEER: {
      const int32_t player = u.disconnected.player;
      Out()->Output("Disconnected from player %u.\n", uint32_t(player));
      auto it = s.player_objects.find(player);
      if (it != s.player_objects.end()) {
        if (it->second != -1)
          if (CInstance* inst = Instance_Find(it->second)) Instance_Destroy(inst, true, false);
        // Erased by key, not through the iterator, which stays correct even if destroying the
        // instance changed the map.
        s.player_objects.erase(player);
      }
      param->AddReal("player_id", player);
      // A player without a record is skipped; none is created just to hold a status.
      if (auto p = s.players.find(player); p != s.players.end()) p->second.status = "DISCONNECTED";
      break;
    }
    case rbnet::RB_EVENT_TIMESYNC: {
      const double fps = Timing_GetFps();
      // Turns the lead in frames into microseconds: 3 frames at 60 fps give 50000. An fps of 0
      // gives no lead, so the wait ends at the current time.
      const double ahead = fps > 0 ? double(u.timesync.frames_ahead) * 1000000.0 / fps : 0.0;
      Rollback_TimeSyncWaitUntil() = int64_t(double(Timing_GetTime()) + ahead);
      return true;
    }
    case rbnet::RB_EVENT_CONNECTION_INTERRUPTED:
      Out()->Output("Connection to player %u interrupted, timeout: %d\n", uint32_t(u.interrupted.player),
                    u.interrupted.disconnect_timeout);
      param->AddReal("player_id", u.interrupted.player);
      param->AddReal("timeout", u.interrupted.disconnect_timeout);
      if (auto p = s.players.find(u.interrupted.player); p != s.players.end()) p->second.status = "INTERRUPTED";
      break;
    case rbnet::RB_EVENT_CONNECTION_RESUMED:
      Out()->Output("Connection to player %u resumed.\n", uint32_t(u.resumed.player));
      param->AddReal("player_id", u.resumed.player);
      if (auto p = s.players.find(u.resumed.player); p != s.players.end()) p->second.status = "RESUMED";
      break;
    case rbnet::RB_EVENT_GAME_FULL:
      Out()->Output("Game is full!\n");
      // The event is still dispatched after this, so handlers can react before the next frame step
      // resets the game.
      EndGame();
      break;
    case rbnet::RB_EVENT_GAME_INFO: {
      const auto& g = u.game_info;
      Out()->Output("Server says you are player %d of total %d players.\n", g.local_player, g.num_players);
      Random_SetSeed(uint32_t(s.random_seed));
      param->AddReal("player_id", g.local_player);
      param->AddReal("num_players", g.num_players);
      s.current_frame = 0;
      // Zero counts as a late join too. A start frame of 120 makes current_frame 120, while a
      // negative one leaves it at 0.
      if (g.start_frame >= 0) {
        s.late_joined = true;
        s.current_frame = g.start_frame;
      }
      s.local_player = g.local_player;
      s.num_players = g.num_players;
      s.game_info_received = true;
      if (rbnet::RollbackSession* session = Session()) {
        session->SetFrameDelay(s.frame_delay);
        session->SetNetworkDelay(s.extra_latency);
        if (s.use_player_prefs && s.default_prefs.set)
          session->SendPlayerPrefs(s.default_prefs.data, int32_t(s.default_prefs.size));
      }
      // Needs num_players from the message, so it comes after the assignment above.
      InputBuffers_Resize(s.num_players);
      break;
    }
    case rbnet::RB_EVENT_CONNECTION_REJECTED:
      Out()->Output("Client version unsupported\n");
      EndGame();
      break;
    case rbnet::RB_EVENT_PROTOCOL_NOT_SUPPORTED: {
      const std::string text = FieldText(u.protocol_not_supported.message, sizeof u.protocol_not_supported.message);
      Out()->Output("Unsupported protocol version. Error: %s\n", text.c_str());
      Rollback_DisplayEvent("%s", text.c_str());
      EndGame();
      break;
    }
    case rbnet::RB_EVENT_GAME_ENDED: {
      const std::string text = FieldText(u.game_ended.message, sizeof u.game_ended.message);
      Out()->Output("The game has ended. Error: %s\n", text.c_str());
      Rollback_DisplayEvent("%s", text.c_str());
      ManagedObject_Rules().mode = false;
      // Both rollback switches are turned off before the collision tree is rebuilt, so the rebuild
      // sees the settings of normal play.
      Collision_Settings().rollbackActive = false;
      CollisionTree_Rebuild(false);
      EndGame();
      break;
    }
    case rbnet::RB_EVENT_CHAT: {
      const auto& c = u.chat;
      const std::string text = FieldText(c.text, sizeof c.text);
      param->AddString("message", text.c_str());
      param->AddReal("from", c.source);
      param->AddReal("to", c.destination);
      // A destination of -1 addresses everyone.
      if (c.destination == -1)
        Out()->Output("Received chat message from player %d to everyone: \"%s\".\n", c.source, text.c_str());
      else
        Out()->Output("Received chat message from player %d to %d: \"%s\".\n", c.source, c.destination, text.c_str());
      break;
    }
    case rbnet::RB_EVENT_PLAYER_PREFS: {
      const auto& p = u.player_prefs;
      Out()->Output("Preferences set for player %d.\n", p.player);
      PlayerPrefs record;
      // A longer length than the record holds is cut to the record, never copied past it.
      record.size = std::min<uint32_t>(p.length, sizeof record.data);
      record.set = true;
      std::memcpy(record.data, p.data, record.size);
      RValue value;
      RValue_SetUndefined(&value);
      PlayerPrefs_ToValue(record, &value);
      param->AddValue("preferences", &value, 0);
      RValue_Free(&value);
      param->AddReal("player_id", p.player);
      s.player_prefs[p.player] = record;
      break;
    }
    case rbnet::RB_EVENT_LATENCY_TOO_HIGH:
      Out()->Output("Latency too high, not allowed to join game.\n");
      EndGame();
      break;
    case rbnet::RB_EVENT_PLAYER_JOINED:
      Out()->Output("Player %d joined the game.\n", u.player_joined.player);
      // Without a player layer no object is created, but the game still gets the event.
      if (CLayer* layer = Rollback_FindPlayerLayer()) Rollback_CreatePlayerObject(layer, u.player_joined.player);
      break;
    default: break;
  }
  Rollback_DispatchEvent(e.code, param);
  return true;
}

bool Rollback_IsReadyToStart() {
  RollbackState& s = S();
  // A running game, or one with no listed players, counts as ready at once.
  if (s.game_running || s.player_objects.empty()) return true;
  bool ready = true;
  for (const auto& [player, instance] : s.player_objects) {
    auto it = s.players.find(player);
    // A listed player without a record holds the start back.
    if (it == s.players.end()) {
      ready = false;
      continue;
    }
    const CSprite* sprite = Sprite_Data(it->second.avatar_sprite);
    // A missing sprite or one of 1 by 1 pixels counts as not ready; a 1 by 2 sprite passes.
    if (!sprite || (sprite->width == 1 && sprite->height == 1)) ready = false;
  }
  return ready;
}
