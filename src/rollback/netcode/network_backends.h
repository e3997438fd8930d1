// The network sessions: peer-to-peer through a relay server, and the spectator of a host.
//
// P2PBackend: up to four players, one UDP socket. Every remote player is reached at the relay's
// address; the relay forwards peer messages by destination queue and stamps the sender's player
// number in their first byte. The relay names the room's size and the local player, and only
// then is the session sized (DelayedInit). Peer messages are taken only from the relay's address
// (spectators: from their own), relay messages only from the relay's; every field the relay or a
// peer sends is checked before it reaches the input queues or the saved states.
//
// SpectatorBackend: receives the confirmed inputs of all players from one host and hands them out
// frame by frame; no saved states, no rollback.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "rollback/netcode/netcode.h"
#include "rollback/netcode/sync.h"
#include "rollback/netcode/udp_protocol.h"
#include "rollback/netcode/udp_relay_protocol.h"
#include "rollback/netcode/udp_transport.h"

namespace rbnet {

// Estimates the game's frame rate as the mean of the last ten measurements. The peer-to-peer
// session samples it on every 30th frame while polling, passes the mean to its endpoints and
// reports it in the statistics.
struct FpsTracker {
  explicit FpsTracker(int default_fps = 60);
  void Sample(int frame);
  int Mean() const;

  int default_fps;
  uint32_t count = 0;
  int last_frame = -1;
  uint32_t last_time = 0;
  // Ring written at count % 10. The constructor fills it with the default rate, so Mean can divide
  // by ten before ten real measurements exist.
  int samples[10];
};

// A game frame runs AddLocalInput, SyncInput, IncrementFrame, and the last of these also polls.
// While _synchronizing is set, the first two refuse to work, so the caller has to keep polling
// through DoPoll until the session has started.
class P2PBackend final : public RollbackSession, public TransportCallbacks {
 public:
  P2PBackend(RollbackCallbacks* callbacks, int32_t input_size, uint32_t relay_id, const char* relay_address,
             uint16_t relay_port, uint64_t game_id, bool manual_start, bool use_player_prefs);
  ~P2PBackend() override;

  int32_t DoPoll() override;
  int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) override;
  int32_t AddLocalInput(int32_t handle, const void* values, int32_t size) override;
  int32_t SyncInput(void* values, int32_t size, int32_t* disconnect_flags) override;
  int32_t IncrementFrame() override;
  int32_t DisconnectPlayer(int32_t handle) override;
  int32_t GetNetworkStats(NetworkStats* stats, int32_t handle) override;
  int32_t SetFrameDelay(int32_t delay) override;
  int32_t SetDisconnectTimeout(int32_t ms) override;
  int32_t SetDisconnectNotifyStart(int32_t ms) override;
  int32_t SetReportChecksums(bool on) override;
  int32_t SyncOnFrame(bool reset) override;
  int32_t StartGame() override;
  int32_t Chat(const char* text, int32_t destination) override;
  int32_t SendPlayerPrefs(const void* data, int32_t size) override;
  int32_t SetUserToken(const char* text) override;
  int32_t SetNetworkDelay(int32_t ms) override;
  int32_t GetConfirmedFrame() override { return _sync._last_confirmed_frame; }
  void GetStats(SessionStats* stats) override;

  void OnMessage(const Ipv4Endpoint& from, const uint8_t* data, int length) override;
  void OnRelayMessage(const Ipv4Endpoint& from, const UdpRelayMsg& msg) override;

  void OnRelayEvent(const RelayEvent& event);
  void OnUdpProtocolEvent(const UdpProtocolEvent& event, int handle);
  void OnUdpProtocolPeerEvent(const UdpProtocolEvent& event, int queue);
  void OnUdpProtocolSpectatorEvent(const UdpProtocolEvent& event, int index);
  bool DelayedInit(uint32_t num_players, uint32_t local_player, uint32_t mask);
  void CheckInitialSync();
  bool PreparePlayerJoin(int player);
  void DisconnectMissingEndpoints(uint32_t mask);
  // syncto is the last frame up to which the queue's input still counts. If it lies before the
  // current frame and is still saved, the game is simulated again from there.
  void DisconnectPlayerQueue(int queue, int syncto);
  void ReportChecksum(int confirmed_frame);
  std::vector<bool> ActivePlayersAt(int frame);
  void AnswerStateRequests();
  void AdjustFrameDelay();

  int BoundPort() const { return _transport.BoundPort(); }
  bool synchronizing() const { return _synchronizing; }
  int num_players() const { return _num_players; }
  int local_player() const { return _local_player; }
  // The index is not checked, and there is no array behind it until the session has been sized.
  UdpProtocol& endpoint(int i) { return _endpoints[size_t(i)]; }
  UdpProtocol& spectator(int i) { return _spectators[i]; }
  const UdpTransport& transport() const { return _transport; }
  UdpRelayProtocol& relay() { return *_relay; }
  Sync& sync() { return _sync; }
  const std::set<int>& state_requests() const { return _state_requests; }
  int next_checksum_frame() const { return _next_checksum_frame; }

 private:
  void Pump();
  void Register(PollSink* sink);
  void PushToSpectators(int confirmed);
  int ComputeConfirmedFrame();
  uint32_t ConnectedMask();
  void Event(int32_t code, int32_t a = 0, int32_t b = 0, int32_t c = 0);
  const SavedFrame* SavedFrameOf(int frame) const;

  RollbackCallbacks* _callbacks;
  std::unique_ptr<UdpRelayProtocol> _relay;
  // Borrowed pointers to the relay, the endpoints and the spectators, polled in order of
  // registration with the relay first. An object listed here must outlive its entry, because Pump
  // calls through every pointer.
  std::vector<PollSink*> _poll_sinks;
  // What this machine knows of each player's queue: last frame, generation and whether it is
  // disconnected. Sync and the endpoints are handed this same array, so it must stay in place, and
  // a change made here is meant for them too.
  ConnectStatus _local_connect_status[UDP_MSG_MAX_PLAYERS];
  Sync _sync;
  UdpTransport _transport;
  // Null until the number of players is known; OnMessage tests for that. The poll list and the
  // transport callbacks reach into this array, so it cannot be reallocated while its endpoints are
  // registered.
  std::unique_ptr<UdpProtocol[]> _endpoints;
  UdpProtocol _spectators[kMaxSpectators];
  int _num_spectators = 0;
  int _input_size;
  bool _synchronizing = true;
  bool _initialized = false;
  bool _running_event_sent = false;
  // Stays 0 until the session is sized. Loops over the players then do nothing and every handle
  // check refuses, which also keeps the null endpoint array from being touched.
  int _num_players = 0;
  // The frame that must be passed before time sync is looked at again; it spaces out the requests
  // to wait.
  int _next_recommended_sleep = 0;
  int _timesync_frames = 0;
  // First frame not yet sent to the spectators. It only moves forward in PushToSpectators, one
  // step per frame, so no confirmed frame is skipped or sent twice.
  int _next_spectator_frame = 0;
  int _next_checksum_frame = 0;
  bool _report_checksums = false;
  int _disconnect_timeout = 5000;
  int _disconnect_notify_start = 750;
  // Zero selects direct peer addressing in OnMessage; with any other value, player datagrams are
  // taken only from the relay's address.
  uint32_t _relay_id;
  uint32_t _relay_address = 0;
  uint16_t _relay_port;
  // Zero means that no baseline has been taken yet, so a real clock reading of 0 is stored as 1.
  uint32_t _stats_time = 0;
  uint32_t _stats_packets_sent = 0, _stats_packets_received = 0, _stats_bytes_sent = 0, _stats_bytes_received = 0;
  // Index from 0, or -1 while unknown. Code that reaches for the local queue tests for the
  // negative value first.
  int _local_player = -1;
  uint64_t _game_id;
  bool _manual_start;
  bool _use_player_prefs;
  bool _start_confirmed = false;
  bool _have_game_state = true;
  bool _auto_frame_delay = false;
  FpsTracker _fps;
  std::set<int> _state_requests;
  int32_t _join_frames[UDP_MSG_MAX_PLAYERS] = {};
  // Holds frames, not players: two players joining at frame 121 share one entry, and _join_frames
  // tells which players it stands for.
  std::set<int> _pending_joins;
};

// Players, delay, chat and the other controls answer RB_UNSUPPORTED, since a spectator only
// follows the host.
class SpectatorBackend final : public RollbackSession, public TransportCallbacks {
 public:
  static constexpr int kInputRing = 64;

  SpectatorBackend(RollbackCallbacks* callbacks, int32_t num_players, int32_t input_size, uint16_t local_port,
                   const char* host_address, uint16_t host_port);

  int32_t DoPoll() override;
  int32_t AddPlayer(const RollbackPlayer&, int32_t*) override { return RB_UNSUPPORTED; }
  // Accepts and ignores the input, so a game loop that submits local input every frame need not
  // treat a spectator differently.
  int32_t AddLocalInput(int32_t, const void*, int32_t) override { return RB_OK; }
  int32_t SyncInput(void* values, int32_t size, int32_t* disconnect_flags) override;
  int32_t IncrementFrame() override;
  int32_t DisconnectPlayer(int32_t) override { return RB_UNSUPPORTED; }
  int32_t GetNetworkStats(NetworkStats*, int32_t) override { return RB_UNSUPPORTED; }
  int32_t SetFrameDelay(int32_t) override { return RB_UNSUPPORTED; }
  int32_t SetDisconnectTimeout(int32_t) override { return RB_UNSUPPORTED; }
  int32_t SetDisconnectNotifyStart(int32_t) override { return RB_UNSUPPORTED; }
  int32_t SyncOnFrame(bool) override { return RB_UNSUPPORTED; }
  int32_t StartGame() override { return RB_UNSUPPORTED; }
  int32_t Chat(const char*, int32_t) override { return RB_UNSUPPORTED; }
  int32_t SendPlayerPrefs(const void*, int32_t) override { return RB_UNSUPPORTED; }

  void OnMessage(const Ipv4Endpoint& from, const uint8_t* data, int length) override;
  void OnHostEvent(const UdpProtocolEvent& event);

  UdpProtocol& host() { return _host; }
  int BoundPort() const { return _transport.BoundPort(); }
  bool synchronizing() const { return _synchronizing; }

 private:
  void HandleHostEvents();

  RollbackCallbacks* _callbacks;
  std::vector<PollSink*> _poll_sinks;
  UdpTransport _transport;
  UdpProtocol _host;
  bool _synchronizing = true;
  int32_t _input_size;
  int32_t _num_players;
  int _next_input_to_send = 0;
  GameInput _inputs[kInputRing];
  uint32_t _relay_id = 0;
};

}  // namespace rbnet
