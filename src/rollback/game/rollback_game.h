// The engine's rollback layer: the game state that rollback play saves and restores, as the
// runner's frame driver and start-up call it. Only managed instances (objects with the managed
// flag) are part of the state; the snapshot's encoding, the checks and the script layer's own
// parts are in rollback_game_internal.h.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "instance/instance.h"
#include "rollback/netcode/netcode.h"
#include "value/value.h"

struct CLayer;

// ---- layer state (filled by game creation and the frame step)

struct PlayerPrefs {
  uint32_t size = 0;
  bool set = false;
  uint8_t data[800] = {};
};

struct PlayerInfo {
  std::string name;
  std::string avatar_url;
  int32_t avatar_sprite = -1;
  std::string status;
  bool is_guest = false;
  std::string user_id;
};

struct RollbackState {
  bool players_pending = true;
  bool first_start_sent = false;
  bool session_created = false;
  bool leave_requested = false;
  bool game_info_received = false;
  bool game_running = false;
  bool late_joined = false;
  int32_t num_players = 0;
  std::map<int32_t, int32_t> player_objects;  // player id -> instance id, -1 while to be made
  std::map<int32_t, PlayerInfo> players;
  int32_t local_player = -1;
  int32_t frame_delay = -1;
  int32_t extra_latency = 0;
  int32_t random_seed = 0;
  int32_t player_object = -1;
  std::string player_layer;
  int32_t session_type = 3;  // 0 single player, 1 local sync test, 2 online, 3 none
  bool display_events = true;
  bool random_input = true;
  bool manual_start = false;
  bool late_join = false;
  bool use_player_prefs = false;
  PlayerPrefs default_prefs;
  std::map<int32_t, PlayerPrefs> player_prefs;
  bool sync_on_frame_requested = false;
  int64_t current_frame = 0;
  int64_t event_id = 0;
  CScriptObject* event_param = nullptr;
  uint32_t saved_random_words[16] = {};
  uint32_t saved_random_index = 0;
  uint32_t saved_random_seed = 0;
  // The previous frame's inputs of all players, in player order (players x input size bytes).
  std::vector<uint8_t> previous_inputs;
};
RollbackState& Rollback_State();
// The session holder of the running game, or null (set by game creation).
rbnet::SessionHolder*& Rollback_Holder();
// The game's end (shutdown, relaunch): the session, players, input definition and buffers go.
void Rollback_Free();

// Player preferences as the value they were set from (the snapshot encoding).
void PlayerPrefs_ToValue(const PlayerPrefs& prefs, RValue* out);

// ---- managed instances and player objects

// The live managed instances of the current room, in active-list order.
std::vector<CInstance*> Rollback_CollectManaged();
CLayer* Rollback_FindPlayerLayer();
void Rollback_CreatePlayerObject(CLayer* layer, int32_t player);
void Rollback_CreatePlayerObjects();
void Rollback_CheckRoomReferences();
void Rollback_ResetManagedImageIndex();

// ---- snapshot

bool SaveGameState(uint8_t** buffer, int32_t* size, uint8_t** ids, int32_t* idsSize);
// Whether a save now would write exactly `buffer` and `ids` (a state of the last save the library
// holds); when it would, the call counts as that save. False when not or it cannot tell (a save
// must then follow before anything else runs).
bool CheckGameState(const uint8_t* buffer, int32_t size, const uint8_t* ids, int32_t idsSize);
// `afterSave`: the library says nothing but itself ran since the last SaveGameState; a state this
// runner saved is then loaded knowing that the instances are still what that save wrote.
bool LoadGameState(const uint8_t* buffer, int32_t size, const uint8_t* ids, int32_t idsSize, bool afterSave = false);
// Game code may have run (a frame, an event): what the last save wrote no longer describes the game.
void Snapshot_StateTouched();
bool CompressGameState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* outSize);
bool DecompressGameState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* outSize);
bool LogGameState(const char* fileName, const uint8_t* buffer, int32_t size);
// Buffers handed to the library (and freed by it through FreeGameStateBuffer).
uint8_t* AllocGameStateBuffer(int32_t size);
void FreeGameStateBuffer(uint8_t* buffer);
// Frees the block kept for the next save (game reset).
void Snapshot_FreeSpare();
// The library's DiffGameStates: prints the differences and answers true.
bool DiffGameStates(const uint8_t* a, int32_t aSize, const uint8_t* b, int32_t bSize);

// ---- the script layer: built-ins, input, players, creation, frame step and events

// Registers the twenty rollback_* built-ins and the getters of the six rollback_* variables.
void Rollback_RegisterBuiltins();

struct InputBinding {
  std::string label;
  int32_t key_code = 0;
};
struct InputDefinition {
  std::vector<InputBinding> bindings;  // ascending key code
  int32_t input_size = 0;              // bytes of one player's input
};
InputDefinition& Rollback_InputDefinition();
// Installs the 12 default keys when no definition was made.
void Rollback_InstallDefaultInput();
void Rollback_GatherLocalInput();
void InputBuffers_Resize(int32_t count);
void InputBuffers_SplitFrame();
void InputBuffers_Reset();
std::vector<uint8_t>& InputBuffers_Local();
std::vector<uint8_t>& InputBuffers_CurrentFrame();
// A plain script struct with no variables.
CScriptObject* Rollback_NewStruct();

// What this layer asks of the runner above it, filled before any game code runs (runner/
// rollback_frame.h); without it no session starts, no parameter is found, a load keeps its room.
struct RollbackRunnerHooks {
  rbnet::SessionHolder* (*newHolder)() = nullptr;      // a new holder, the old one deleted
  rbnet::RollbackCallbacks* (*callbacks)() = nullptr;  // the one callbacks object of every session
  void (*takeFrames)() = nullptr;                      // the runner's frames become rollback frames
  int (*parameterCount)() = nullptr;
  const char* (*parameterString)(int index) = nullptr;  // null outside 0 .. count - 1
  void (*roomSwitch)(int32_t room) = nullptr;          // ends the room and starts this one
};
RollbackRunnerHooks& Rollback_RunnerHooks();
