// The offline session and the sync-test session.
#pragma once

#include <cstdint>
#include <vector>

#include "rollback/netcode/game_input.h"
#include "rollback/netcode/netcode.h"
#include "rollback/netcode/sync.h"

namespace rbnet {

// Manual start and player preferences, as every session honours them: with either flag the game
// waits for StartGame, and with preferences StartGame waits for them to be sent.
struct StartGate {
  bool manual_start = false;
  bool use_player_prefs = false;
  bool start_requested = false;
  bool prefs_sent = false;
  bool running = false;

  // True once (the poll that should send event 1003).
  bool PollStart();
  int32_t StartGame();
};

void SendChatEvent(RollbackCallbacks* callbacks, const char* text, int32_t destination);
void SendPrefsEvent(RollbackCallbacks* callbacks, int32_t player, const void* data, int32_t size);

// Single player: merged input, a frame counter, no saved states.
class LocalBackend final : public RollbackSession {
 public:
  LocalBackend(RollbackCallbacks* callbacks, bool manual_start, bool use_player_prefs);

  int32_t DoPoll() override;
  int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) override;
  int32_t AddLocalInput(int32_t handle, const void* values, int32_t size) override;
  int32_t SyncInput(void* values, int32_t size, int32_t* disconnect_flags) override;
  int32_t IncrementFrame() override;
  int32_t SyncOnFrame(bool reset) override;
  int32_t StartGame() override;
  int32_t Chat(const char* text, int32_t destination) override;
  int32_t SendPlayerPrefs(const void* data, int32_t size) override;
  int32_t GetConfirmedFrame() override { return _frame; }

 private:
  RollbackCallbacks* _callbacks;
  StartGate _gate;
  int32_t _frame = -1;
  uint8_t _input[kMaxInputBytes] = {};
};

// Re-runs every frame from the state saved one frame earlier and compares the checksums.
class SyncTestBackend final : public RollbackSession {
 public:
  SyncTestBackend(RollbackCallbacks* callbacks, int32_t num_players, int32_t input_size, bool manual_start,
                  bool use_player_prefs);
  ~SyncTestBackend() override;

  int32_t DoPoll() override;
  int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) override;
  int32_t AddLocalInput(int32_t handle, const void* values, int32_t size) override;
  int32_t SyncInput(void* values, int32_t size, int32_t* disconnect_flags) override;
  int32_t IncrementFrame() override;
  int32_t DisconnectPlayer(int32_t) override { return RB_OK; }
  int32_t SetRandomInput(bool on) override;
  int32_t SyncOnFrame(bool reset) override;
  int32_t StartGame() override;
  int32_t Chat(const char* text, int32_t destination) override;
  int32_t SendPlayerPrefsFor(const void* data, int32_t size, int32_t player) override;
  int32_t SendPlayerPrefs(const void* data, int32_t size) override { return SendPlayerPrefsFor(data, size, 0); }
  int32_t GetConfirmedFrame() override;

  int32_t frame() const { return _sync.GetFrameCount(); }

 private:
  void ReportMismatch();
  // The check reached `frame`: the last verified frame from now on.
  void Verified(int32_t frame);

  RollbackCallbacks* _callbacks;
  Sync _sync;
  int32_t _num_players;
  int32_t _input_size;
  int32_t _last_verified = 0;
  int32_t _sync_frame = -1;
  bool _rollingback = false;
  bool _random_input = true;
  StartGate _gate;
  std::vector<GameInput> _current_inputs;
  std::vector<GameInput> _last_inputs;
  int32_t _saved_frame = 0;
  // While a check re-runs its frame: whether its save is still to come (it compares), whether it
  // found the first run's state unchanged, or took it out of the ring to _saved_state.
  bool _checking = false;
  bool _compared = false;
  bool _detached = false;
  uint8_t* _saved_state = nullptr;
  int32_t _saved_size = 0;
  std::vector<GameInput> _saved_inputs;
};

}  // namespace rbnet
