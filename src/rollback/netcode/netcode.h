// The rollback netcode library's session API. Players exchange only their inputs: a session queues
// them with a frame delay, predicts those not yet known, has the engine save its state every frame
// and, when a prediction proves wrong, load an older state and re-run the frames.
//
// One session is current at a time, held by a SessionHolder that the engine owns and installs as
// the library's global holder. The library reaches the engine only through RollbackCallbacks and
// calls it back from inside the session calls (AdvanceFrame re-enters SyncInput and
// IncrementFrame). Everything runs on the thread that polls the session; no locks, no threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace rbnet {

// Result codes of the session operations.
enum : int32_t {
  RB_OK = 0,
  RB_GENERAL_FAILURE = -1,
  RB_NO_SESSION = 1,
  RB_INVALID_PLAYER_HANDLE = 3,
  RB_PREDICTION_THRESHOLD = 4,
  RB_UNSUPPORTED = 5,
  RB_NOT_SYNCHRONIZED = 6,
  RB_IN_ROLLBACK = 7,
  RB_PLAYER_DISCONNECTED = 9,
  RB_TOO_MANY_SPECTATORS = 10,
  RB_INVALID_REQUEST = 11,
  RB_SYNC_ON_FRAME_PENDING = 12,
  RB_INVALID_USER_TOKEN = 13,
  RB_PLAYER_PREFS_TOO_LONG = 14,
};

inline constexpr int kMaxPlayers = 4;         // UDP_MSG_MAX_PLAYERS
inline constexpr int kMaxSpectators = 32;
inline constexpr int kMaxInputBytes = 30;     // one player's input; all players' together
inline constexpr int kMaxPlayerPrefs = 800;
inline constexpr int kMaxChat = 128;
inline constexpr int kSpectatorHandleBase = 1000;

enum RollbackEventCode : int32_t {
  RB_EVENT_CONNECTED_TO_PEER = 1000,
  RB_EVENT_SYNCHRONIZING_WITH_PEER = 1001,
  RB_EVENT_SYNCHRONIZED_WITH_PEER = 1002,
  RB_EVENT_RUNNING = 1003,
  RB_EVENT_DISCONNECTED_FROM_PEER = 1004,
  RB_EVENT_TIMESYNC = 1005,
  RB_EVENT_CONNECTION_INTERRUPTED = 1006,
  RB_EVENT_CONNECTION_RESUMED = 1007,
  RB_EVENT_GAME_FULL = 1008,
  RB_EVENT_GAME_INFO = 1009,
  RB_EVENT_CONNECTION_REJECTED = 1010,
  RB_EVENT_PROTOCOL_NOT_SUPPORTED = 1011,
  RB_EVENT_GAME_ENDED = 1012,
  RB_EVENT_CHAT = 1013,
  RB_EVENT_PLAYER_PREFS = 1014,
  RB_EVENT_LATENCY_TOO_HIGH = 1015,
  RB_EVENT_PLAYER_JOINED = 1016,
};

struct RollbackEvent {
  int32_t code = 0;
  union {
    struct { int32_t player; } connected, synchronized, disconnected, resumed;
    struct { int32_t player, count, total; } synchronizing;
    struct { int32_t frames_ahead; } timesync;
    struct { int32_t player, disconnect_timeout; } interrupted;
    struct { int32_t local_player, num_players, start_frame; } game_info;
    struct { uint8_t code; char message[256]; } protocol_not_supported;
    struct { char message[256]; } game_ended;
    struct { int32_t source, destination; char text[kMaxChat]; } chat;
    struct { int32_t player; uint32_t length; uint8_t data[kMaxPlayerPrefs]; } player_prefs;
    struct { int32_t player, frame; } player_joined;
    uint8_t raw[4 + 800];
  } u{};
};

enum RollbackPlayerType : int32_t { RB_PLAYERTYPE_LOCAL = 0, RB_PLAYERTYPE_REMOTE = 1, RB_PLAYERTYPE_SPECTATOR = 2 };

struct RollbackPlayer {
  int32_t type = RB_PLAYERTYPE_LOCAL;
  int32_t player_num = 1;   // 1-based
  uint32_t address = 0;     // IPv4, network byte order (remote players and spectators)
  uint16_t port = 0;        // host byte order
};

struct NetworkStats {
  int32_t send_queue_len = 0;
  int32_t recv_queue_len = 0;
  int32_t ping = 0;
  int32_t kbps_sent = 0;
  int32_t local_frames_behind = 0;
};

struct PeerStats {
  int32_t player = 0;
  int32_t local_frame_advantage = 0;
  int32_t round_trip_ms = 0;
  int32_t fps = 0;
  int32_t frame_delay = 0;
};

struct SessionStats {
  uint32_t kbps_sent = 0;
  uint32_t kbps_received = 0;
  uint32_t packets_sent_per_second = 0;
  uint32_t packets_received_per_second = 0;
  int32_t fps = 0;
  int32_t rollback_frames = 0;
  int32_t frame_delay = 0;
  int32_t timesync_frames = 0;
  int32_t prediction_barrier_hits = 0;
  int32_t relay_latency = 0;
  int32_t local_player = -1;
  int32_t remote_count = 0;
  int32_t state_instance_bytes = 0;  // written by the engine's state saving
  int32_t state_instance_count = 0;  // likewise
  std::vector<PeerStats> peers;      // one per remote player
};

// Implemented by the engine. Buffers pass between the two sides through AllocBuffer / FreeBuffer.
class RollbackCallbacks {
 public:
  // A new copy of the whole game state (and optionally a second buffer); the library owns both.
  virtual bool SaveGameState(uint8_t** buffer, int32_t* size, uint8_t** extra, int32_t* extra_size) = 0;
  virtual bool CompressGameState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* out_size) = 0;
  // Restores the state exactly as saved; the library keeps the buffers.
  virtual bool LoadGameState(const uint8_t* buffer, int32_t size, const uint8_t* extra, int32_t extra_size) = 0;
  // The same, called when nothing but the library has run since the last SaveGameState returned
  // (the game is still what that save wrote).
  virtual bool LoadGameStateAfterSave(const uint8_t* buffer, int32_t size, const uint8_t* extra, int32_t extra_size) {
    return LoadGameState(buffer, size, extra, extra_size);
  }
  // Asked instead of a save when the state in `buffer` and `extra` (from SaveGameState) should be
  // the game's as it is now: true when it is, byte for byte, and the call then stands for a save
  // that wrote those very bytes (the library keeps the buffers as that save's); false when it is
  // not or the engine cannot tell, and the library saves next as usual.
  virtual bool CheckGameState(const uint8_t* /*buffer*/, int32_t /*size*/, const uint8_t* /*extra*/,
                              int32_t /*extra_size*/) {
    return false;
  }
  virtual bool DecompressGameState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* out_size) = 0;
  virtual bool LogGameState(const char* file_name, const uint8_t* buffer, int32_t size) = 0;
  virtual bool DiffGameStates(const uint8_t* buffer1, int32_t size1, const uint8_t* buffer2, int32_t size2) = 0;
  virtual uint8_t* AllocBuffer(int32_t size) = 0;
  virtual bool FreeBuffer(uint8_t* buffer) = 0;
  // Runs exactly one frame without drawing: SyncInput, simulate, IncrementFrame.
  virtual bool AdvanceFrame() = 0;
  // The event lives only during the call.
  virtual bool OnEvent(const RollbackEvent& event) = 0;
  virtual bool IsReadyToStart() = 0;
  virtual ~RollbackCallbacks() = default;
};

class RollbackSession {
 public:
  virtual ~RollbackSession() = default;
  virtual int32_t DoPoll() { return RB_OK; }
  virtual int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) = 0;
  virtual int32_t AddLocalInput(int32_t handle, const void* values, int32_t size) = 0;
  virtual int32_t SyncInput(void* values, int32_t size, int32_t* disconnect_flags) = 0;
  virtual int32_t IncrementFrame() { return RB_OK; }
  virtual int32_t DisconnectPlayer(int32_t /*handle*/) { return RB_OK; }
  virtual int32_t GetNetworkStats(NetworkStats* /*stats*/, int32_t /*handle*/) { return RB_OK; }
  virtual int32_t SetFrameDelay(int32_t /*delay*/) { return RB_UNSUPPORTED; }
  virtual int32_t SetDisconnectTimeout(int32_t /*ms*/) { return RB_UNSUPPORTED; }
  virtual int32_t SetDisconnectNotifyStart(int32_t /*ms*/) { return RB_UNSUPPORTED; }
  virtual int32_t SetReportChecksums(bool /*on*/) { return RB_UNSUPPORTED; }
  virtual int32_t SetRandomInput(bool /*on*/) { return RB_UNSUPPORTED; }
  virtual int32_t SyncOnFrame(bool /*reset*/) { return RB_UNSUPPORTED; }
  virtual int32_t StartGame() { return RB_UNSUPPORTED; }
  virtual int32_t Chat(const char* /*text*/, int32_t /*destination*/) { return RB_UNSUPPORTED; }
  virtual int32_t SendPlayerPrefsFor(const void* /*data*/, int32_t /*size*/, int32_t /*player*/) { return RB_UNSUPPORTED; }
  virtual int32_t SendPlayerPrefs(const void* /*data*/, int32_t /*size*/) { return RB_UNSUPPORTED; }
  virtual int32_t SetUserToken(const char* /*text*/) { return RB_UNSUPPORTED; }
  virtual int32_t SetNetworkDelay(int32_t /*ms*/) { return RB_UNSUPPORTED; }
  virtual int32_t GetConfirmedFrame() { return -1; }
  virtual void GetStats(SessionStats* /*stats*/) {}
};

struct SessionHolder {
  std::unique_ptr<RollbackSession> session;  // the current session, null when none
  SessionStats stats;                        // refreshed by rb_idle
};

// The holder most C-style functions work on; the engine installs it (null: none).
void SetGlobalSessionHolder(SessionHolder* holder);
SessionHolder* GlobalSessionHolder();

}  // namespace rbnet

// C-style functions over the current session; 1 when the holder they work on has no session.
int32_t rb_add_player(rbnet::SessionHolder* holder, const rbnet::RollbackPlayer* player, int32_t* handle);
int32_t rb_add_local_input(rbnet::SessionHolder* holder, int32_t handle, const void* values, int32_t size);
int32_t rb_synchronize_input(rbnet::SessionHolder* holder, void* values, int32_t size, int32_t* flags);
int32_t rb_advance_frame(rbnet::SessionHolder* holder);
int32_t rb_disconnect_player(rbnet::SessionHolder* holder, int32_t handle);
int32_t rb_get_network_stats(rbnet::SessionHolder* holder, int32_t handle, rbnet::NetworkStats* stats);
int32_t rb_set_frame_delay(rbnet::SessionHolder* holder, int32_t delay);
int32_t rb_set_disconnect_timeout(rbnet::SessionHolder* holder, int32_t ms);
int32_t rb_set_disconnect_notify_start(rbnet::SessionHolder* holder, int32_t ms);
int32_t rb_set_report_checksums(rbnet::SessionHolder* holder, bool on);
int32_t rb_set_random_input(rbnet::SessionHolder* holder, bool on);
int32_t rb_sync_on_frame(rbnet::SessionHolder* holder, bool reset);
int32_t rb_start_game(rbnet::SessionHolder* holder);
int32_t rb_chat(rbnet::SessionHolder* holder, const char* text, int32_t destination);
int32_t rb_send_player_prefs_for(rbnet::SessionHolder* holder, const void* data, int32_t size, int32_t player);
int32_t rb_send_player_prefs(rbnet::SessionHolder* holder, const void* data, int32_t size);
int32_t rb_set_network_delay(rbnet::SessionHolder* holder, int32_t ms);
int32_t rb_get_confirmed_frame(rbnet::SessionHolder* holder);  // -1 when there is no session
int32_t rb_idle(rbnet::SessionHolder* holder);
int32_t rb_close_session(rbnet::SessionHolder* holder);

// Factories: each destroys the session held before and puts the new one in the holder. A size
// outside 1..30 (or players x size above 30) leaves no session and answers 11.
int32_t rb_start_local_session(rbnet::SessionHolder* holder, rbnet::RollbackCallbacks* callbacks, bool manual_start,
                               bool use_player_prefs);
int32_t rb_start_synctest(rbnet::SessionHolder* holder, rbnet::RollbackCallbacks* callbacks, const char* ignored,
                          int32_t num_players, int32_t input_size, bool manual_start, bool use_player_prefs);
int32_t rb_start_session(rbnet::SessionHolder* holder, rbnet::RollbackCallbacks* callbacks, const char* ignored,
                         int32_t input_size, uint32_t relay_id, const char* relay_address, uint16_t relay_port,
                         uint64_t game_id, const char* user_token, bool manual_start, bool use_player_prefs);
int32_t rb_start_spectating(rbnet::SessionHolder* holder, rbnet::RollbackCallbacks* callbacks, const char* ignored,
                            int32_t num_players, int32_t input_size, uint16_t local_port, const char* host_address,
                            uint16_t host_port);
