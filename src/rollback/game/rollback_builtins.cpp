// The rollback_* built-ins and variables: setup options, session settings, preferences, player
// information, game creation, joining, starting and leaving.
#include <cassert>
#include <cstring>
#include <string>

#include "core/log_console.h"
#include "core/random.h"
#include "instance/collision_pass.h"
#include "instance/geometry.h"
#include "instance/instance.h"
#include "rollback/game/rollback_game_internal.h"
#include "sprite/sprite.h"
#include "value/gc.h"
#include "vm/args.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"
#include "vm/variables.h"

#ifndef RUNNER_ROLLBACK_API_HOST
// Applies when the build sets no host of its own. Rollback_ApiHost starts from this value.
#define RUNNER_ROLLBACK_API_HOST "rollback-api.invalid"
#endif

// Input built-ins (layer_input.cpp).
void F_RollbackDefineInput(RValue& r, void* self, void* other, int32_t argc, RValue* args);
void F_RollbackDefineMockInput(RValue& r, void* self, void* other, int32_t argc, RValue* args);
void F_RollbackGetInput(RValue& r, void* self, void* other, int32_t argc, RValue* args);
int32_t Rollback_PlayerArgument(void* self, int32_t argc, RValue* args, const char* builtin);

namespace {

using Args = RValue*;

RollbackState& S() { return Rollback_State(); }
// Gives null both when there is no holder and when the holder has no session, so callers need a
// single test before use.
rbnet::RollbackSession* Session() {
  rbnet::SessionHolder* h = Rollback_Holder();
  return h ? h->session.get() : nullptr;
}

// Returns true when the call was refused, so a caller must stop on true. ManagedRulesOn sets the
// flag tested here.
bool RefuseAfterCreation(const char* name) {
  if (!S().session_created) return false;
  vm::RuntimeError("%s must be called before rollback_create_game and rollback_join_game.", name);
  return true;
}

void SetObject(RValue& r, CScriptObject* o) {
  r.obj = o;
  r.flags = 0;
  r.kind = VALUE_OBJECT;
}

// Managed rules on: managed instances leave the collision trees and the seed is the game's.
void ManagedRulesOn() {
  // The flags are set before the rebuild so that the collision trees are built under the new
  // rules. Setting session_created at the end closes the setup functions that call
  // RefuseAfterCreation.
  ManagedObject_Rules().mode = true;
  Collision_Settings().rollbackActive = true;
  CollisionTree_Rebuild(false);
  Random_SeedReadOnly() = true;
  S().session_created = true;
}

void F_UseManualStart(RValue&, void*, void*, int32_t, Args) {
  if (!RefuseAfterCreation("rollback_use_manual_start")) S().manual_start = true;
}

void F_UseLateJoin(RValue&, void*, void*, int32_t, Args) {
  if (!RefuseAfterCreation("rollback_use_late_join")) S().late_join = true;
}

void F_Chat(RValue&, void*, void*, int32_t argc, Args a) {
  RollbackState& s = S();
  // Type 2 is the online session, which counts as connected once the game info has arrived.
  if (s.session_type == 2 && !s.game_info_received) {
    vm::RuntimeError(
        "Could not call rollback_chat before fully connected to the game. Try waiting for the rollback_game_info "
        "event.");
    return;
  }
  // Chat belongs to online sessions, which this build does not create: read and drop.
  (void)vm::GetArgString(a, 0);
  if (argc > 1) (void)vm::GetArgInt32(a, 1);
}

void F_UsePlayerPrefs(RValue&, void*, void*, int32_t argc, Args a) {
  if (RefuseAfterCreation("rollback_use_player_prefs")) return;
  S().use_player_prefs = true;
  // Without an argument the default preferences stay as they were. A value that is too large
  // leaves an unset record, which SendDefaultPrefs later skips.
  if (argc > 0) S().default_prefs = PlayerPrefs_FromValue(&a[0]);
}

// Before a session can take preferences they become the defaults; afterwards they go to the
// session. Once the game runs they can no longer be changed.
void F_SetPlayerPrefs(RValue&, void*, void*, int32_t, Args a) {
  RollbackState& s = S();
  if (!s.use_player_prefs) vm::RuntimeError("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
  if (s.game_running) {
    vm::RuntimeError("rollback_set_player_prefs has to be called before rollback_start_game.");
    return;
  }
  PlayerPrefs p = PlayerPrefs_FromValue(&a[0]);
  if (!p.set) return;  // too large: reported, nothing stored or sent
  // Covers two cases: no holder yet, or an online session still waiting for the game info. In the
  // first case rollback_create_game sends the stored defaults.
  if ((s.session_type == 2 && !s.game_info_received) || !Rollback_Holder()) {
    s.default_prefs = p;
    return;
  }
  rbnet::RollbackSession* session = Session();
  // A missing session and a non-zero result code end in the same error.
  if (!session || session->SendPlayerPrefs(p.data, int32_t(p.size)) != 0)
    vm::RuntimeError("rollback_set_player_prefs failed to set the preferences.");
}

void F_GetPlayerPrefs(RValue& r, void*, void*, int32_t argc, Args a) {
  RollbackState& s = S();
  if (!s.use_player_prefs) vm::RuntimeError("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
  const int32_t player = argc > 0 ? vm::GetArgInt32(a, 0) : s.local_player;
  // Undefined is the answer for a player without stored preferences, so it is set before the
  // lookups.
  RValue_SetUndefined(&r);
  // An online player who is not fully connected has no entry in player_prefs yet, so their own
  // preferences are read from the defaults.
  if (s.session_type == 2 && !s.game_info_received && player == s.local_player && s.default_prefs.set) {
    PlayerPrefs_ToValue(s.default_prefs, &r);
    return;
  }
  auto it = s.player_prefs.find(player);
  if (it != s.player_prefs.end() && it->second.set) PlayerPrefs_ToValue(it->second, &r);
}

void F_DefinePlayer(RValue&, void*, void*, int32_t argc, Args a) {
  RollbackState& s = S();
  const int32_t object = vm::GetArgInt32(a, 0);
  // A repeated call with the same object is accepted even after creation and can still change the
  // layer.
  if (s.session_created && object != s.player_object) {
    vm::RuntimeError("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
    return;
  }
  if (argc > 1 && RValue_GetKind(&a[1]) == VALUE_STRING) {
    const char* text = vm::GetArgString(a, 1);
    s.player_layer = text ? text : "";
  }
  s.player_object = object;
}

// This and the next two functions keep the setting in the state and also pass it to a session that
// already exists.
void F_FrameDelay(RValue&, void*, void*, int32_t, Args a) {
  S().frame_delay = vm::GetArgInt32(a, 0);
  if (rbnet::RollbackSession* session = Session()) session->SetFrameDelay(S().frame_delay);
}

void F_ExtraLatency(RValue&, void*, void*, int32_t, Args a) {
  S().extra_latency = vm::GetArgInt32(a, 0);
  if (rbnet::RollbackSession* session = Session()) session->SetNetworkDelay(S().extra_latency);
}

void F_UseRandomInput(RValue&, void*, void*, int32_t, Args a) {
  S().random_input = vm::GetArgBool(a, 0);
  if (rbnet::RollbackSession* session = Session()) session->SetRandomInput(S().random_input);
}

// Calling it without an argument switches the display on.
void F_DisplayEvents(RValue&, void*, void*, int32_t argc, Args a) {
  S().display_events = argc > 0 ? vm::GetArgBool(a, 0) : true;
}

// The result is true only when the session reports code 0. Without a holder it returns false and
// leaves a pending request as it is; otherwise the request is cleared whatever the result.
void F_SyncOnFrame(RValue& r, void*, void*, int32_t, Args) {
  RValue_SetBool(&r, false);
  if (!Rollback_Holder()) return;
  rbnet::RollbackSession* session = Session();
  const int32_t code = session ? session->SyncOnFrame(false) : rbnet::RB_NO_SESSION;
  S().sync_on_frame_requested = false;
  RValue_SetBool(&r, code == 0);
}

// Sends the defaults either for a given player, as the sync test needs for each of its players, or
// for the local player. If no defaults were set it does nothing.
void SendDefaultPrefs(rbnet::RollbackSession* session, int32_t player, bool forPlayer) {
  const PlayerPrefs& p = S().default_prefs;
  if (!p.set) return;
  int32_t code = rbnet::RB_NO_SESSION;
  if (session)
    code = forPlayer ? session->SendPlayerPrefsFor(p.data, int32_t(p.size), player)
                     : session->SendPlayerPrefs(p.data, int32_t(p.size));
  if (code != 0) vm::RuntimeError("rollback_create_game failed to set the default player preferences.");
}

// Checks that the inputs fit, switches the managed rules on and starts a session by type: 1 is a
// sync test, 0 a single player game, 2 an online game. For example, 3 players with no second
// argument gives type 1, 1 player with false gives 0, and 2 players with false gives 2.
void F_CreateGame(RValue&, void* self, void*, int32_t argc, Args a) {
  RollbackState& s = S();
  const int32_t players = vm::GetArgInt32(a, 0);
  // Leaving out the second argument means sync test.
  const bool syncTest = argc < 2 || vm::GetArgBool(a, 1);
  if (players < 1 || players > 4)
    vm::RuntimeError("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", players);
  // The library holds at most 30 bytes of all players' inputs: refuse what it could not run.
  const int32_t size = Rollback_InputDefinition().bindings.empty() ? 2 : Rollback_InputDefinition().input_size;
  // With a limit of 30 bytes, 4 players with 7 bytes each (28) pass and 8 bytes each (32) are
  // refused. The product is taken in 64 bits so that a huge player count cannot overflow.
  if (players < 1 || int64_t(players) * size > rbnet::kMaxInputBytes) {
    vm::RuntimeError("rollback_create_game cannot create a game of %d players with %d input bytes each (at most %d "
                     "bytes for all players).",
                     players, size, rbnet::kMaxInputBytes);
    return;
  }
  // Comes after the checks, so a refused call leaves the rules off and the setup functions open.
  ManagedRulesOn();
  CInstance* caller = static_cast<CInstance*>(self);
  if (caller && caller->objectKind == OBJECT_KIND_INSTANCE && !(caller->iflags & kInstManaged))
    DebugOutputConsole()->Output("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
  const std::string env = Rollback_GetLaunchParameter("api_env");
  if (!env.empty()) Rollback_ApiHost() = env;
  s.num_players = players;
  s.session_type = syncTest ? 1 : (players == 1 ? 0 : 2);
  if (argc > 2) (void)vm::GetArgString(a, 2);
  // Has to come before the session starts, because input_size is handed over there.
  Rollback_InstallDefaultInput();
  assert(Rollback_RunnerHooks().newHolder && "the runner installs the rollback frame driver");
  LogConsole* out = DebugOutputConsole();
  switch (s.session_type) {
    case 1: {
      out->Output("Starting in local synctest mode, all events will fire twice.\n");
      rbnet::SessionHolder* h = Rollback_RunnerHooks().newHolder();
      rb_start_synctest(h, Rollback_RunnerHooks().callbacks(), nullptr, players, Rollback_InputDefinition().input_size,
                        s.manual_start, s.use_player_prefs);
      // A rollback_use_random_input call made before creation had no session to tell, so the
      // stored setting is applied here.
      if (h->session) h->session->SetRandomInput(s.random_input);
      s.local_player = 0;
      Rollback_RunnerHooks().takeFrames();
      ManagedObject_Rules().rollbackPlayActive = true;
      // Player 0 is the local one and the rest are remote guests, although all run on this
      // machine. Player ids count from 0 but player_num counts from 1, so id 2 is player_num 3.
      for (int32_t i = 0; i < players; ++i) {
        Rollback_AddPlayerInfo(i, i != 0);
        rbnet::RollbackPlayer p;
        p.type = i == 0 ? rbnet::RB_PLAYERTYPE_LOCAL : rbnet::RB_PLAYERTYPE_REMOTE;
        p.player_num = i + 1;
        int32_t handle = 0;
        if (h->session) h->session->AddPlayer(p, &handle);
        // Follows AddPlayer, so the session already knows the player the preferences are for.
        SendDefaultPrefs(h->session.get(), i, true);
      }
      break;
    }
    case 0: {
      out->Output("Starting in single player mode.\n");
      rbnet::SessionHolder* h = Rollback_RunnerHooks().newHolder();
      rb_start_local_session(h, Rollback_RunnerHooks().callbacks(), s.manual_start, s.use_player_prefs);
      s.local_player = 0;
      Rollback_RunnerHooks().takeFrames();
      Rollback_AddPlayerInfo(0, false);
      rbnet::RollbackPlayer p;
      int32_t handle = 0;
      if (h->session) h->session->AddPlayer(p, &handle);
      // The local session has a single player, so the call without a player id is used.
      SendDefaultPrefs(h->session.get(), 0, false);
      break;
    }
    default: vm::RuntimeError("Multiplayer rollback is only supported in the vantrix target."); break;
  }
}

// Answers false, yet it still switches the managed rules on, which also closes the setup
// functions.
void F_JoinGame(RValue& r, void*, void*, int32_t, Args) {
  RValue_SetBool(&r, false);
  ManagedRulesOn();
  DebugOutputConsole()->Output("Warning: You can only join multiplayer games in the vantrix target.\n");
}

// Does nothing without a session or when the game is already running.
void F_StartGame(RValue&, void*, void*, int32_t, Args) {
  rbnet::SessionHolder* h = Rollback_Holder();
  if (h && !S().game_running && h->session) h->session->StartGame();
}

// Turns the managed rules off and then rebuilds the collision trees under the normal ones. The
// holder is not deleted here; leave_requested records the wish, and clearing game_running makes
// rollback_get_input and rollback_get_info refuse at once.
void F_LeaveGame(RValue&, void*, void*, int32_t, Args) {
  ManagedObject_Rules().mode = false;
  Collision_Settings().rollbackActive = false;
  CollisionTree_Rebuild(false);
  S().leave_requested = true;
  S().game_running = false;
}

}  // namespace

// The player id argument, else the calling instance's "player_id" (0 when it has none).
int32_t Rollback_PlayerArgument(void* self, int32_t argc, Args a, const char* builtin) {
  // An explicit argument wins over the variable of the calling instance.
  if (argc > 0) return vm::GetArgInt32(a, 0);
  CScriptObject* o = static_cast<CScriptObject*>(self);
  const RValue* v = o ? o->FindVarByName("player_id") : nullptr;
  if (!v || RValue_GetKind(v) == VALUE_UNSET) {
    vm::RuntimeError("Could not find player_id on this instance, you need to pass it in to %s().", builtin);
    return 0;
  }
  const double d = RValue_GetKind(v) == VALUE_REAL ? v->val : vm::ValueToReal(v);
  // Values outside the int32_t range, and NaN, become 0 instead of going through an undefined
  // cast.
  return d > -2147483649.0 && d < 2147483648.0 ? int32_t(d) : 0;
}

namespace {

// Returns a new struct with the player's info. As in rollback_get_input, the struct is in the
// result before the range check, so a bad id leaves it empty.
void F_GetInfo(RValue& r, void* self, void*, int32_t argc, Args a) {
  RollbackState& s = S();
  RValue_SetUndefined(&r);
  if (!s.game_running) {
    vm::RuntimeError("Do not read player info before the game has started. Call to rollback_get_info().");
    return;
  }
  const int32_t player = Rollback_PlayerArgument(self, argc, a, "rollback_get_info");
  CScriptObject* o = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  SetObject(r, o);
  if (player < 0 || player >= s.num_players) {
    vm::RuntimeError("Info player_id %d is out of range.", player);
    return;
  }
  auto it = s.players.find(player);
  if (it != s.players.end()) {
    const PlayerInfo& p = it->second;
    o->AddString("player_name", p.name.c_str());
    o->AddString("player_avatar_url", p.avatar_url.c_str());
    o->AddReal("player_avatar_sprite", p.avatar_sprite);
    o->AddString("player_type", p.is_guest ? "Guest" : "User");
    o->AddString("player_user_id", p.user_id.c_str());
  } else if (s.num_players == 1 || s.session_type == 1) {
    o->AddString("player_name", ("local player " + std::to_string(player)).c_str());
  } else {
    vm::RuntimeError("Failed to get user info for player_id %d.", player);
  }
}


// ---- variables

bool GV_CurrentFrame(CInstance*, int32_t, RValue* c) {
  c->v64 = S().current_frame;
  c->flags = 0;
  c->kind = VALUE_INT64;
  return true;
}
bool GV_ConfirmedFrame(CInstance*, int32_t, RValue* c) {
  rbnet::RollbackSession* session = Session();
  // Reads as -1 while there is no session.
  c->v64 = session ? int64_t(session->GetConfirmedFrame()) : -1;
  c->flags = 0;
  c->kind = VALUE_INT64;
  return true;
}
bool GV_EventId(CInstance*, int32_t, RValue* c) {
  c->v64 = S().event_id;
  c->flags = 0;
  c->kind = VALUE_INT64;
  return true;
}
bool GV_EventParam(CInstance*, int32_t, RValue* c) {
  // Hands out the event's own struct, not a copy, so changes made by a script show up in it.
  if (S().event_param) SetObject(*c, S().event_param);
  else RValue_SetUndefined(c);
  return true;
}
bool GV_GameRunning(CInstance*, int32_t, RValue* c) {
  RValue_SetBool(c, S().game_running);
  return true;
}
bool GV_ApiServer(CInstance*, int32_t, RValue* c) {
  // The launch parameter is looked up on each read and goes before the stored host, so it counts
  // even before a game has been created.
  const std::string env = Rollback_GetLaunchParameter("api_env");
  SetValueString(c, ("https://" + (env.empty() ? Rollback_ApiHost() : env)).c_str());
  return true;
}

}  // namespace

std::string& Rollback_ApiHost() {
  // Only the "api_env" launch parameter changes it; it names a server, not game state.
  static std::string host = RUNNER_ROLLBACK_API_HOST;
  return host;
}

// Looks for an argument that begins with the name and returns the text after its first "=". For
// example, "api_env=test" gives "test". An argument without "=" is passed over and the search goes
// on. An empty result can mean a missing parameter or an empty value.
std::string Rollback_GetLaunchParameter(const char* name) {
  const RollbackRunnerHooks& hooks = Rollback_RunnerHooks();
  // Before the runner has installed its hooks there are no parameters to read.
  if (!hooks.parameterCount) return {};
  const size_t n = std::strlen(name);
  // Starts at 1 because entry 0 of an argument list is by convention the program itself.
  for (int i = 1; i < hooks.parameterCount(); ++i) {
    const char* arg = hooks.parameterString(i);
    if (!arg || std::strncmp(arg, name, n) != 0) continue;
    if (const char* eq = std::strchr(arg, '=')) return eq + 1;
  }
  return {};
}

CScriptObject* Rollback_NewStruct() {
  RValue cell;
  // Struct_Init takes a value, so the new object is wrapped in a temporary cell and the bare
  // pointer is returned afterwards.
  SetObject(cell, CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT));
  vm::Struct_Init(&cell);
  cell.obj->className = "___struct___";
  return cell.obj;
}

// Creates or overwrites the record of one player with default details. The pixels are shared, but
// each call adds a new sprite of its own.
void Rollback_AddPlayerInfo(int32_t player, bool is_guest) {
  PlayerInfo& p = S().players[player];
  p.name = "player " + std::to_string(player);
  p.avatar_url.clear();
  p.user_id.clear();
  p.status = "JOINED";
  p.is_guest = is_guest;
  // The placeholder avatar: a filled circle on a clear 64x64 frame.
  // Drawn once; constant afterwards.
  constexpr int32_t kSize = 64;
  static uint32_t pixels[kSize * kSize];
  static bool drawn = false;
  if (!drawn) {
    for (int32_t y = 0; y < kSize; ++y)
      for (int32_t x = 0; x < kSize; ++x) {
        // Coordinates are doubled so that the centre, which lies between pixels 31 and 32, stays a
        // whole number: x runs from -63 to 63 in odd steps. The radius is 62 in these units, or 31
        // pixels. In row 31, x = 0 gives 3969 + 1 = 3970, above the limit of 3844, and is clear; x
        // = 1 gives 3722 and is filled.
        const int32_t dx = 2 * x + 1 - kSize, dy = 2 * y + 1 - kSize;
        pixels[y * kSize + x] = dx * dx + dy * dy <= (kSize - 2) * (kSize - 2) ? 0xFFC0C0C0u : 0u;
      }
    drawn = true;
  }
  const int32_t sprite = Sprite_AddNew();
  SpriteLoadOptions o;
  // The pixels outside the circle have zero alpha, which must be kept for them to stay clear.
  o.keepAlpha = true;
  if (CSprite* data = Sprite_Data(sprite)) data->LoadStrip(pixels, kSize, kSize, o);
  p.avatar_sprite = sprite;
}

// Registers the functions and then the variables, so one call makes the whole script interface
// available.
void Rollback_RegisterBuiltins() {
  struct Row {
    const char* name;
    vm::BuiltinFn fn;
    // Not an upper limit for the handlers: rollback_create_game is listed with 1 but reads up to
    // three arguments, checking argc for the later ones.
    int32_t argc;
  };
  static const Row kRows[] = {
      {"rollback_use_manual_start", F_UseManualStart, 0},
      {"rollback_use_late_join", F_UseLateJoin, 0},
      {"rollback_chat", F_Chat, 2},
      {"rollback_use_player_prefs", F_UsePlayerPrefs, 1},
      {"rollback_set_player_prefs", F_SetPlayerPrefs, 1},
      {"rollback_get_player_prefs", F_GetPlayerPrefs, 1},
      {"rollback_define_player", F_DefinePlayer, 1},
      {"rollback_define_input", F_RollbackDefineInput, 1},
      {"rollback_define_mock_input", F_RollbackDefineMockInput, 1},
      {"rollback_define_input_frame_delay", F_FrameDelay, 1},
      {"rollback_define_extra_network_latency", F_ExtraLatency, 1},
      {"rollback_create_game", F_CreateGame, 1},
      {"rollback_join_game", F_JoinGame, 1},
      {"rollback_start_game", F_StartGame, 1},
      {"rollback_leave_game", F_LeaveGame, 1},
      {"rollback_get_input", F_RollbackGetInput, 1},
      {"rollback_get_info", F_GetInfo, 1},
      {"rollback_use_random_input", F_UseRandomInput, 1},
      {"rollback_display_events", F_DisplayEvents, 1},
      {"rollback_sync_on_frame", F_SyncOnFrame, 1},
  };
  for (const Row& r : kRows) vm::FunctionAdd(r.name, r.fn, r.argc);
  Rollback_RegisterVariables();
}

// Each variable gets a read routine and a null in place of a write routine.
void Rollback_RegisterVariables() {
  vm::Variable_BuiltIn_SetRoutines("rollback_current_frame", GV_CurrentFrame, nullptr);
  vm::Variable_BuiltIn_SetRoutines("rollback_confirmed_frame", GV_ConfirmedFrame, nullptr);
  vm::Variable_BuiltIn_SetRoutines("rollback_event_id", GV_EventId, nullptr);
  vm::Variable_BuiltIn_SetRoutines("rollback_event_param", GV_EventParam, nullptr);
  vm::Variable_BuiltIn_SetRoutines("rollback_game_running", GV_GameRunning, nullptr);
  vm::Variable_BuiltIn_SetRoutines("rollback_api_server", GV_ApiServer, nullptr);
}

// The single state shared by all the rollback code. Rollback_Free resets it by assigning a new
// value, so references to it stay valid but pointers into its maps do not.
RollbackState& Rollback_State() {
  static RollbackState s;
  return s;
}

// Returns a reference to the pointer itself so that callers can replace it. Rollback_Free uses
// this to delete the holder and set the shared pointer to null.
rbnet::SessionHolder*& Rollback_Holder() {
  static rbnet::SessionHolder* h = nullptr;
  return h;
}

RollbackRunnerHooks& Rollback_RunnerHooks() {
  // Process-wide: the runner's frame driver, installed once at start-up.
  static RollbackRunnerHooks hooks;
  return hooks;
}
