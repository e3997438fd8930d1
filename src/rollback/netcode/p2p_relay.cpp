// The peer-to-peer session's side of the relay: sizing the room, starting, joins and drops, game
// states asked for and received, checksum reports, chat, preferences and the user token. The relay
// is outside data: every event is checked before it changes the session.
#include <algorithm>
#include <cstring>

#include "rollback/netcode/network_backends.h"
#include "rollback/netcode/support.h"

namespace rbnet {
namespace {

// Turns relay events into changes of the peer-to-peer session and sends the session's answers back
// through _relay. The connected event runs DelayedInit, which sizes the sync state and the
// endpoints; start, join and game state events do nothing before that. CheckInitialSync ends the
// _synchronizing phase once the endpoints, the game state and the start confirmation are in place,
// and an accepted join opens that phase again. AnswerStateRequests and ReportChecksum work from
// saved frames, so they wait until the frame they need has been saved.
constexpr uint32_t kShutdownTimer = 5000;
// With the session at frame 100, a request for frame 228 can still be queued and one for frame 229
// is ignored.
constexpr int kMaxStateRequestAhead = 128;

// Sets every bit of word0 except the lowest, and uses -1 for "no input frame yet", so the first
// frame expected is 0.
void ResetStatus(ConnectStatus& s) {
  s.word0 = 0xFFFFFFFFu & ~1u;
  s.last_frame = -1;
}

}  // namespace

// Works once per session: a second call is refused because _initialized is set at the end, so a
// repeated connected event changes nothing. The player count is bounded before it is multiplied by
// the input size, and the product must fit kMaxInputBytes because one frame carries the inputs of
// all players.
bool P2PBackend::DelayedInit(uint32_t n, uint32_t local, uint32_t mask) {
  RB_LOG("Delayed Init num_players: %u, local_player: %u.\n", n, local);
  if (_initialized || n == 0 || n > uint32_t(UDP_MSG_MAX_PLAYERS) || local >= n ||
      uint32_t(_input_size) * n > uint32_t(kMaxInputBytes)) {
    RB_LOG("Refusing room of %u players with local player %u.\n", n, local);
    return false;
  }
  _num_players = int(n);
  _local_player = int(local);
  SyncConfig config;
  config.callbacks = _callbacks;
  config.num_prediction_frames = 8;  // the local game runs at most 8 frames past the confirmed ones
  config.num_players = int(n);
  config.input_size = _input_size;
  _sync.Init(config);
  _sync.SetFrameDelay(_local_player, -1);
  _endpoints = std::make_unique<UdpProtocol[]>(n);
  for (ConnectStatus& s : _local_connect_status) ResetStatus(s);
  std::fill(std::begin(_join_frames), std::end(_join_frames), 0);
  for (uint32_t i = 0; i < n; ++i) {
    // The local slot keeps an endpoint so that player indexes and endpoint indexes stay equal, but
    // it is not passed to AddPlayer.
    if (int(i) == _local_player) {
      UdpProtocol& ep = _endpoints[i];
      ep._queue = int(i);
      ep._is_local = true;
      continue;
    }
    RollbackPlayer player;
    player.type = RB_PLAYERTYPE_REMOTE;
    // Player numbers start at 1 while slots start at 0, so slot 2 is added as player 3.
    player.player_num = int(i) + 1;
    player.address = _relay_address;
    player.port = _relay_port;
    AddPlayer(player, nullptr);
  }
  // A zero mask counts as no presence information, so nobody is disconnected for it.
  if (mask != 0) DisconnectMissingEndpoints(mask);
  _initialized = true;
  return true;
}

// Bit i stands for slot i, and the local player is always included. With three slots, slot 0 local
// and only slot 2 connected, the result is binary 101, which is 5.
uint32_t P2PBackend::ConnectedMask() {
  uint32_t mask = 0;
  for (int i = 0; i < _num_players; ++i) {
    const UdpProtocol& ep = _endpoints[size_t(i)];
    if (ep._is_local || ep.IsConnected()) mask |= 1u << i;
  }
  return mask;
}

// Reads the mask with the same bit order as ConnectedMask. A mask of 5 in a room of three, with
// slot 0 local, drops slot 1 only. The local slot is skipped even when its bit is clear.
void P2PBackend::DisconnectMissingEndpoints(uint32_t mask) {
  for (int i = 0; i < _num_players; ++i) {
    if ((mask >> i) & 1u || i == _local_player) continue;
    RB_LOG("Disconnecting endpoint: %u.\n", unsigned(i));
    UdpProtocol& ep = _endpoints[size_t(i)];
    ep._connected = false;
    ep.current_state = UdpProtocol::Disconnected;
    ep._shutdown_timeout = NowMs() + kShutdownTimer;
    _local_connect_status[i].set_disconnected(true);
    if (_local_connect_status[i].last_frame != -1) {
      RB_LOG("Player %d was dropped after sending input up to frame %d.\n", i, _local_connect_status[i].last_frame);
    }
  }
}

// Can be called repeatedly; each test that fails leaves the session synchronizing for a later
// call. With manual start or player preferences it waits for the relay's start event. Otherwise it
// sends the start request itself once everyone is ready, and the start event then sets
// _start_confirmed and calls this again.
void P2PBackend::CheckInitialSync() {
  if (!_initialized || !_synchronizing) return;
  if ((_manual_start || _use_player_prefs) && !_start_confirmed) return;
  // A session that enters a running game has this cleared by the connected event and waits here
  // until a game state has been accepted.
  if (!_have_game_state) return;
  for (int i = 0; i < _num_players; ++i) {
    const UdpProtocol& ep = _endpoints[size_t(i)];
    if (ep.IsInitialized() && !ep.IsRunning() && !_local_connect_status[i].disconnected()) return;
  }
  for (int i = 0; i < _num_spectators; ++i) {
    if (_spectators[i].IsInitialized() && !_spectators[i].IsRunning()) return;
  }
  if (!_callbacks->IsReadyToStart()) return;
  if (!_start_confirmed) {
    _relay->SendStartGameRequest(ConnectedMask());
    return;
  }
  // After a later join the session is already known to be running, so only the phase ends and
  // RB_EVENT_RUNNING is not sent twice.
  if (_running_event_sent) {
    _synchronizing = false;
    return;
  }
  Event(RB_EVENT_RUNNING);
  _running_event_sent = true;
  _synchronizing = false;
}

// Returns a remote slot to its starting state for a new occupant and begins the handshake. It
// refuses unless _synchronizing is set, so a caller handling a join in a running game must set
// that flag first. It also wipes the slot's frame numbers, so a start frame has to be written
// after this call.
bool P2PBackend::PreparePlayerJoin(int player) {
  if (!_synchronizing || player < 0 || player >= _num_players || player == _local_player) return false;
  _sync.queue(player).Init(player, _input_size);
  ResetStatus(_local_connect_status[player]);
  _local_connect_status[player].set_disconnected(false);
  const int join = _join_frames[player];
  bool shared = false;
  // Several players may join at the same frame and share one entry in _pending_joins. If slots 1
  // and 2 both join at 120, preparing slot 1 must leave 120 pending for slot 2.
  for (int p = 0; p < UDP_MSG_MAX_PLAYERS; ++p) shared = shared || (p != player && _join_frames[p] == join);
  if (!shared) _pending_joins.erase(join);
  _join_frames[player] = 0;
  // What the other endpoints reported about the previous occupant must not be applied to the new
  // one.
  for (int i = 0; i < _num_players; ++i) {
    ConnectStatus& s = _endpoints[size_t(i)].peer_connect_status[player];
    s.word0 = 0;
    s.last_frame = -1;
  }
  UdpProtocol& ep = _endpoints[size_t(player)];
  ep.ClearState();
  ep._peer_magic = 0;  // whoever joins has a magic of its own
  ep._transport = &_transport;
  ep._expected_input_size = _input_size;
  ep._disconnect_timeout = uint32_t(_disconnect_timeout);
  ep._disconnect_notify_start = uint32_t(_disconnect_notify_start);
  Register(&ep);
  ep.Synchronize();
  return true;
}

void P2PBackend::OnRelayEvent(const RelayEvent& e) {
  switch (e.kind) {
    case RelayEvent::kConnected: {
      if (!DelayedInit(e.num_players, e.local_player, e.presence_mask)) return;
      const int s = e.start_frame;
      // A start frame of 0 or more places the session at that frame, with all earlier input
      // treated as already received. For 600, the present players' last frame becomes 599, their
      // endpoints start at 600 and the first checksum is due at 601. A negative value skips this,
      // and the session needs no state from others.
      if (s >= 0) {
        _sync._framecount = s;
        _start_confirmed = true;
        _have_game_state = false;
        _join_frames[_local_player] = s;
        _pending_joins.insert(s);
        for (int p = 0; p < _num_players; ++p) {
          if (!((e.presence_mask >> p) & 1u)) continue;
          _local_connect_status[p].last_frame = s - 1;
          _sync.StartAtFrame(p, s - 1);
          UdpProtocol& ep = _endpoints[size_t(p)];
          ep._newest_sent_input.frame = ep._last_received_input.frame = ep._newest_acked_input.frame = s - 1;
          ep._start_frame = s;
        }
        _next_checksum_frame = s + 1;
      }
      Event(RB_EVENT_GAME_INFO, _local_player, _num_players, s);
      return;
    }
    case RelayEvent::kConnectionRejected: Event(RB_EVENT_CONNECTION_REJECTED); return;
    case RelayEvent::kGameFull: Event(RB_EVENT_GAME_FULL); return;
    case RelayEvent::kHighLatency: Event(RB_EVENT_LATENCY_TOO_HIGH); return;
    case RelayEvent::kStartGame:
      if (_synchronizing && _initialized) {
        _start_confirmed = true;
        DisconnectMissingEndpoints(e.peers);
        CheckInitialSync();
      }
      return;
    case RelayEvent::kEndGame: {
      RollbackEvent ev;
      ev.code = RB_EVENT_GAME_ENDED;
      // The relay's text need not be terminated, so the last byte is written here and not taken
      // from the event.
      std::memcpy(ev.u.game_ended.message, e.message, 255);
      ev.u.game_ended.message[255] = '\0';
      _callbacks->OnEvent(ev);
      return;
    }
    case RelayEvent::kNotSupportedProtocolVersion: {
      RollbackEvent ev;
      ev.code = RB_EVENT_PROTOCOL_NOT_SUPPORTED;
      ev.u.protocol_not_supported.code = e.code;
      std::memcpy(ev.u.protocol_not_supported.message, e.message, 255);
      ev.u.protocol_not_supported.message[255] = '\0';
      _callbacks->OnEvent(ev);
      return;
    }
    case RelayEvent::kChatMsg: {
      RollbackEvent ev;
      ev.code = RB_EVENT_CHAT;
      ev.u.chat.source = int32_t(e.source);
      ev.u.chat.destination = int32_t(e.destination);
      std::memcpy(ev.u.chat.text, e.text, kMaxChat - 1);
      ev.u.chat.text[kMaxChat - 1] = '\0';
      _callbacks->OnEvent(ev);
      return;
    }
    case RelayEvent::kPlayerPrefs: {
      RollbackEvent ev;
      ev.code = RB_EVENT_PLAYER_PREFS;
      ev.u.player_prefs.player = int32_t(e.player);
      // The length is clamped because receivers of the event may read that many bytes from the
      // fixed-size data array.
      ev.u.player_prefs.length = std::min<uint32_t>(e.length, kMaxPlayerPrefs);
      std::memcpy(ev.u.player_prefs.data, e.data, kMaxPlayerPrefs);
      _callbacks->OnEvent(ev);
      return;
    }
    case RelayEvent::kDropPlayer:
      // The drop is acknowledged only when the slot was really reset, which PreparePlayerJoin
      // allows only while synchronizing.
      if (e.player < uint32_t(_num_players) && PreparePlayerJoin(int(e.player))) _relay->SendPlayerDropped(e.player);
      return;
    case RelayEvent::kJoinPlayer: {
      const int p = int(e.player);
      // The index is checked in its unsigned form before it selects an endpoint. The join frame
      // must lie after the current frame, since frames already reached were simulated without this
      // player's input.
      if (!_initialized || e.player >= uint32_t(_num_players) || p == _local_player ||
          _endpoints[size_t(p)].IsConnected() || _endpoints[size_t(p)].IsRunning() ||
          e.frame <= _sync.GetFrameCount()) {
        RB_LOG("Ignoring join of player %u at frame %d (current frame %d).\n", e.player, e.frame,
               _sync.GetFrameCount());
        return;
      }
      _synchronizing = true;
      PreparePlayerJoin(p);
      // These writes follow PreparePlayerJoin because it resets them. For a join at frame 300 the
      // slot counts as complete up to 299, and 300 is the first input expected.
      _local_connect_status[p].last_frame = e.frame - 1;
      _join_frames[p] = e.frame;
      _pending_joins.insert(e.frame);
      _sync.StartAtFrame(p, e.frame - 1);
      UdpProtocol& ep = _endpoints[size_t(p)];
      ep._newest_sent_input.frame = ep._last_received_input.frame = ep._newest_acked_input.frame = e.frame - 1;
      ep._start_frame = e.frame;
      return;
    }
    case RelayEvent::kStateRequest: {
      // A negative frame asks for the last confirmed one. If that is negative too, nothing is
      // queued.
      const int frame = e.frame < 0 ? _sync._last_confirmed_frame : e.frame;
      // A frame far ahead would wait forever; the set stays small.
      if (frame > _sync.GetFrameCount() + kMaxStateRequestAhead || _state_requests.size() >= 64) {
        RB_LOG("Ignoring state request for frame %d (current frame %d).\n", frame, _sync.GetFrameCount());
        return;
      }
      if (frame >= 0) _state_requests.insert(frame);
      return;
    }
    case RelayEvent::kGameState: {
      const int current = _sync.GetFrameCount();
      // Only a state of the current frame or the one before it is used: at frame 600, that means
      // 599 or 600.
      if (!_initialized || e.frame < current - 1) return;
      if (e.frame > current) {
        RB_LOG("Ignoring game state of frame %d: the session is at frame %d.\n", e.frame, current);
        return;
      }
      if (e.is_compressed) {
        // This buffer is handed out by the callbacks and goes back through FreeBuffer on both the
        // failing and the normal path.
        uint8_t* plain = nullptr;
        int32_t plain_size = 0;
        if (!_callbacks->DecompressGameState(e.state.data(), int32_t(e.state.size()), &plain, &plain_size) ||
            plain == nullptr || plain_size < 0) {
          RB_LOG("Ignoring game state of frame %d: it does not decompress.\n", e.frame);
          if (plain) _callbacks->FreeBuffer(plain);
          return;
        }
        _sync.SetSavedFrame(e.generation, e.frame, plain, plain_size);
        _callbacks->FreeBuffer(plain);
      } else {
        _sync.SetSavedFrame(e.generation, e.frame, e.state.data(), int32_t(e.state.size()));
      }
      _have_game_state = true;
      _sync.current_generation = e.generation;
      _sync.AdjustSimulation(e.frame);
      // Queues whose newest input belongs to the frame of the loaded state take over its
      // generation, in the queue's own counters and in the stored input, so that the two agree.
      for (int i = 0; i < _sync.num_queues(); ++i) {
        InputQueue& q = _sync.queue(i);
        if (q._last_added_frame != e.frame) continue;
        q._last_user_added_generation = e.generation;
        q._last_added_frame_generation = e.generation;
        q._inputs[InputQueue::Slot(e.frame)].generation = e.generation;
      }
      return;
    }
  }
}

// Stopping at the first unsaved frame relies on begin() being the lowest frame requested. A
// request is removed before it is handled, so one whose state is gone or fails to compress is not
// tried again.
void P2PBackend::AnswerStateRequests() {
  while (!_state_requests.empty()) {
    const int f = *_state_requests.begin();
    if (f > _sync._last_saved_frame) return;
    _state_requests.erase(_state_requests.begin());
    const SavedFrame* state = SavedFrameOf(f);
    if (state == nullptr) {
      RB_LOG("State of frame %d was asked for but is no longer saved.\n", f);
      continue;
    }
    uint8_t* compressed = nullptr;
    int32_t size = 0;
    if (!_callbacks->CompressGameState(state->buffer, state->size, &compressed, &size) || compressed == nullptr ||
        size < 0) {
      RB_LOG("State of frame %d could not be compressed.\n", f);
      if (compressed) _callbacks->FreeBuffer(compressed);
      continue;
    }
    _relay->SendGameState(state->frame, state->generation, compressed, uint32_t(size));
    _callbacks->FreeBuffer(compressed);
  }
}

// Sends at most one report per call, and only for a frame that is both confirmed and saved, since
// an unconfirmed frame may still be rolled back. If the state is no longer saved, the report is
// skipped but the schedule moves on.
void P2PBackend::ReportChecksum(int confirmed) {
  if (!_report_checksums) return;
  const int f = _next_checksum_frame;
  if (f > confirmed || f > _sync._last_saved_frame) return;
  const SavedFrame* state = SavedFrameOf(f);
  if (state) {
    const uint32_t checksum = _sync.Checksum(*state);
    RB_LOG("Report checksum of confirmed frame: %i, checksum: %i.\n", f, int(checksum));
    _relay->SendChecksumReport(uint32_t(f), checksum);
  }
  // Reports are dense just after a generation begins and then fall on multiples of 60. With
  // generation 0, frame 9 is followed by 10, 10 by 60 and 60 by 120.
  _next_checksum_frame = f < _sync.current_generation + 10 ? f + 1 : (f / 60) * 60 + 60;
}

// This only asks: the session starts when the relay's start event comes back.
int32_t P2PBackend::StartGame() {
  if (_synchronizing && _initialized) _relay->SendStartGameRequest(ConnectedMask());
  return RB_OK;
}

int32_t P2PBackend::Chat(const char* text, int32_t destination) {
  _relay->SendChat(text, uint32_t(destination));
  return RB_OK;
}

int32_t P2PBackend::SendPlayerPrefs(const void* data, int32_t size) {
  if (!_use_player_prefs) return RB_INVALID_REQUEST;
  // Once the game runs, preferences are accepted and dropped without an error.
  if (_running_event_sent && !_synchronizing) return RB_OK;
  if (size > kMaxPlayerPrefs) return RB_PLAYER_PREFS_TOO_LONG;
  if (size < 0 || (data == nullptr && size > 0)) return RB_INVALID_REQUEST;
  _relay->SendPlayerPrefs(data, uint32_t(size));
  return RB_OK;
}

int32_t P2PBackend::SetUserToken(const char* text) { return _relay->SetUserToken(text); }

}  // namespace rbnet
