// The peer-to-peer session: players, inputs, the poll, confirmed frames, disconnection, frame
// delay, spectators, time sync and statistics; then what comes from the relay.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "rollback/netcode/network_backends.h"
#include "rollback/netcode/support.h"

namespace rbnet {
namespace {

// Starting value for the minimum searches in ComputeConfirmedFrame: larger than any real frame, so
// the first queue that counts replaces it.
constexpr int kMaxConfirmed = 0x0EFFFFFF;
constexpr uint32_t kStatsInterval = 500;

void ResetStatus(ConnectStatus& s) {
  // The result is 0xFFFFFFFE: bit 0 clear, all other bits set. Together with last_frame -1 this is
  // the state of a queue from which nothing has arrived.
  s.word0 = 0xFFFFFFFFu & ~1u;
  s.last_frame = -1;
}

}  // namespace

// --- fps -----------------------------------------------------------------------------------------

FpsTracker::FpsTracker(int fps) : default_fps(fps) {
  for (int& s : samples) s = fps;
}

void FpsTracker::Sample(int frame) {
  const uint32_t now = NowMs();
  // Polls can repeat within one frame, and a repeat must not move last_time, or the next interval
  // would be measured too short.
  if (frame <= last_frame) return;
  if (last_frame >= 0 && now != last_time) {
    // Frames per second over the interval: 30 frames in 500 ms give 30 * 1000 / 500 = 60. The
    // first call only sets the starting point, and two calls within the same millisecond are not
    // measured, which avoids dividing by zero.
    samples[count % 10] = int(std::lround((frame - last_frame) * 1000.0 / double(now - last_time)));
    ++count;
  }
  last_frame = frame;
  last_time = now;
}

int FpsTracker::Mean() const {
  int sum = 0;
  for (int s : samples) sum += s;
  // With nine samples of 60 and one of 50 the sum is 590 and the mean 59, so a single slow
  // interval moves the result only a little.
  return int(std::lround(float(sum) / 10.0f));
}

// --- construction and players ----------------------------------------------------------------------

P2PBackend::P2PBackend(RollbackCallbacks* callbacks, int32_t input_size, uint32_t relay_id, const char* relay_address,
                       uint16_t relay_port, uint64_t game_id, bool manual_start, bool use_player_prefs)
    : _callbacks(callbacks),
      _sync(_local_connect_status),
      _input_size(input_size),
      _relay_id(relay_id),
      _relay_port(relay_port),
      _game_id(game_id),
      _manual_start(manual_start),
      _use_player_prefs(use_player_prefs),
      _fps(60) {
  for (ConnectStatus& s : _local_connect_status) ResetStatus(s);
  // The transport gets the address of the poll list, not a copy, so sinks pushed later are in the
  // list it knows.
  _transport.Init(0, &_poll_sinks, this);
  // A relay address that cannot be parsed does not stop construction; the address stays 0 and the
  // relay object is still created, so the other methods can use _relay without a null check.
  if (!ParseHost(relay_address, &_relay_address)) {
    RB_LOG("Failed to parse relay address %s\n", relay_address ? relay_address : "");
    _relay_address = 0;
  }
  _relay = std::make_unique<UdpRelayProtocol>(&_transport, relay_id, _relay_address, relay_port, game_id,
                                              use_player_prefs);
  _poll_sinks.push_back(_relay.get());
}

P2PBackend::~P2PBackend() = default;

void P2PBackend::Register(PollSink* sink) {
  // The same endpoint may be added again through AddPlayer; a second entry would have it polled
  // twice in every Pump.
  if (std::find(_poll_sinks.begin(), _poll_sinks.end(), sink) == _poll_sinks.end()) _poll_sinks.push_back(sink);
}

void P2PBackend::Pump() {
  // Walks by index because a poll may lead to Register, and a growing vector would invalidate
  // iterators. A sink added on the way is polled in the same pass.
  for (size_t i = 0; i < _poll_sinks.size(); ++i) _poll_sinks[i]->Poll();
}

void P2PBackend::Event(int32_t code, int32_t a, int32_t b, int32_t c) {
  RollbackEvent e;
  e.code = code;
  int32_t v[3] = {a, b, c};
  // The three values are copied over the start of the event's union, so a, b and c must be passed
  // in the order in which the fields for that code are laid out. Unused values are 0.
  std::memcpy(e.u.raw, v, sizeof(v));
  _callbacks->OnEvent(e);
}

int32_t P2PBackend::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
  // Spectators are accepted only before the session starts running, and their handles begin at
  // kSpectatorHandleBase so that they cannot be mistaken for player indices.
  if (player.type == RB_PLAYERTYPE_SPECTATOR) {
    if (_num_spectators == kMaxSpectators) return RB_TOO_MANY_SPECTATORS;
    if (!_synchronizing) return RB_INVALID_REQUEST;
    const int n = _num_spectators++;
    UdpProtocol& s = _spectators[n];
    s.Init(&_transport, nullptr, kSpectatorHandleBase + n, player.address, player.port, _local_connect_status,
           _join_frames, _relay_id);
    Register(&s);
    // The timeouts are copied after Init, so values set before this spectator existed still reach
    // it; later changes are pushed by the setters.
    s._disconnect_timeout = uint32_t(_disconnect_timeout);
    s._disconnect_notify_start = uint32_t(_disconnect_notify_start);
    s.Synchronize();
    if (handle) *handle = kSpectatorHandleBase + n;
    return RB_OK;
  }
  // Player numbers start at 1 and handles at 0, so player 2 gets handle 1. Before the session is
  // sized _num_players is 0 and every number is refused here.
  if (player.player_num < 1 || player.player_num > _num_players) return RB_INVALID_PLAYER_HANDLE;
  const int h = player.player_num - 1;
  if (handle) *handle = h;
  UdpProtocol& ep = _endpoints[size_t(h)];
  if (player.type == RB_PLAYERTYPE_REMOTE) {
    // A new remote player puts the session back to waiting: inputs are refused until the initial
    // sync has been checked again.
    _synchronizing = true;
    ep.Init(&_transport, nullptr, h, player.address, player.port, _local_connect_status, _join_frames, _relay_id);
    Register(&ep);
    ep._expected_input_size = _input_size;
    ep._disconnect_timeout = uint32_t(_disconnect_timeout);
    ep._disconnect_notify_start = uint32_t(_disconnect_notify_start);
    ep.Synchronize();
  } else {
    _local_player = h;
    // The local slot is never opened as a connection, only marked. OnMessage uses the mark to skip
    // it when looking for the sender of a datagram.
    ep._is_local = true;
    ep._queue = h;
  }
  return RB_OK;
}

std::vector<bool> P2PBackend::ActivePlayersAt(int frame) {
  std::vector<bool> active(size_t(_num_players), false);
  for (int i = 0; i < _num_players; ++i) {
    const UdpProtocol& ep = _endpoints[size_t(i)];
    // The local player always counts. A remote one counts only after its start frame: with
    // _start_frame 120 it is inactive at frame 120 and active from 121.
    active[size_t(i)] = i == _local_player || (ep.IsRunning() && frame > ep._start_frame);
  }
  return active;
}

int32_t P2PBackend::AddLocalInput(int32_t handle, const void* values, int32_t size) {
  // While frames are being simulated again the inputs come from the queues, so new local input is
  // turned away before anything else is looked at.
  if (_sync.InRollback()) return RB_IN_ROLLBACK;
  if (_synchronizing) return RB_NOT_SYNCHRONIZED;
  if (handle < 0 || handle >= _num_players) return RB_INVALID_PLAYER_HANDLE;
  if (values == nullptr || size != _input_size) return RB_INVALID_REQUEST;
  GameInput input;
  input.Init(size, static_cast<const uint8_t*>(values));
  const std::vector<bool> active = ActivePlayersAt(_sync.GetFrameCount());
  Sync::LocalInputResult result = _sync.AddLocalInput(handle, input, active);
  if (result.code != RB_OK) return result.code;
  // One call can store no input, one, or several, since the queue applies the frame delay. With
  // none stored there is nothing to send and the status stays as it was, yet the call succeeds.
  if (!result.stored.empty()) {
    const GameInput& last = result.stored.back();
    RB_LOG("setting local connect status for local queue %d to (%d, %d).\n", handle, last.generation, last.frame);
    // The status moves to the newest stored input before sending, because the endpoints were given
    // this array in Init.
    _local_connect_status[handle].set_generation(last.generation);
    _local_connect_status[handle].last_frame = last.frame;
    // Every stored input goes out, oldest first, not just the last one: a receiving queue refuses
    // a frame that leaves a gap.
    for (const GameInput& stored : result.stored) {
      for (int i = 0; i < _num_players; ++i) {
        if (_endpoints[size_t(i)].IsRunning()) _endpoints[size_t(i)].SendInput(stored);
      }
    }
    // The test uses the current frame, while the reported frame is that of the newest stored
    // input, which can differ by the frame delay.
    if (_sync.GetFrameCount() % 60 == 0) _relay->SendFrameReport(last.frame);
  }
  return RB_OK;
}

int32_t P2PBackend::SyncInput(void* values, int32_t size, int32_t* disconnect_flags) {
  if (_synchronizing) return RB_NOT_SYNCHRONIZED;
  // The buffer takes the inputs of all players side by side: three players with 4 bytes each need
  // at least 12 bytes.
  if (values == nullptr || size < _num_players * _input_size) return RB_INVALID_REQUEST;
  // A player joining at frame 121 is prepared for while the game is at frame 120. If the sync is
  // still pending, its code is returned and values is left unfilled, so the caller has to try this
  // frame again.
  if (_pending_joins.count(_sync.GetFrameCount() + 1)) {
    const int32_t code = SyncOnFrame(false);
    if (code != RB_OK) return code;
  }
  const int32_t flags = _sync.SynchronizeInputs(values, size);
  if (disconnect_flags) *disconnect_flags = flags;
  return RB_OK;
}

int32_t P2PBackend::IncrementFrame() {
  const int frame = _sync.GetFrameCount();
  RB_LOG("End of frame (%d)...\n", frame);
  // The join events go out while the frame count still shows the frame before the join. The entry
  // is then erased, so SyncInput does not ask for another sync and the event is not repeated.
  if (_pending_joins.count(frame + 1)) {
    for (int p = 0; p < UDP_MSG_MAX_PLAYERS; ++p) {
      if (_join_frames[p] == frame + 1) Event(RB_EVENT_PLAYER_JOINED, p, frame + 1);
    }
    _pending_joins.erase(frame + 1);
  }
  if (_initialized) _sync.IncrementFrame();
  // Polling once per finished frame keeps the network going even if the game never calls DoPoll
  // itself.
  DoPoll();
  return RB_OK;
}

int32_t P2PBackend::DisconnectPlayer(int32_t handle) {
  if (handle < 0 || handle >= _num_players) return RB_INVALID_PLAYER_HANDLE;
  // Makes a second request harmless: without it the queue would be cut again and the game would
  // get another disconnect event.
  if (_local_connect_status[handle].disconnected()) return RB_PLAYER_DISCONNECTED;
  UdpProtocol& ep = _endpoints[size_t(handle)];
  // When the local player leaves, all open endpoints are closed at the current frame. As that
  // frame is not in the past, no simulation is repeated.
  if (ep._is_local) {
    const int frame = _sync.GetFrameCount();
    RB_LOG("Disconnecting local player %d at frame %d by user request.\n", handle,
           _local_connect_status[handle].last_frame);
    for (int i = 0; i < _num_players; ++i) {
      if (_endpoints[size_t(i)].IsInitialized()) DisconnectPlayerQueue(i, frame);
    }
  } else {
    RB_LOG("Disconnecting queue %d at frame %d by user request.\n", handle, _local_connect_status[handle].last_frame);
    // A remote player is cut at the last frame received from it. With the game at 100 and the last
    // input at 96, frames simulated on guesses after 96 have to be redone.
    DisconnectPlayerQueue(handle, _local_connect_status[handle].last_frame);
  }
  return RB_OK;
}

const SavedFrame* P2PBackend::SavedFrameOf(int frame) const {
  if (frame < 0) return nullptr;
  const SavedFrame& entry = _sync.EntryFor(frame);
  // The slot found for a frame may by now hold a different one, so the stored number decides
  // whether the state is really there.
  return entry.frame == frame ? &entry : nullptr;
}

void P2PBackend::DisconnectPlayerQueue(int queue, int syncto) {
  UdpProtocol& ep = _endpoints[size_t(queue)];
  ep.Disconnect();
  const int frame = _sync.GetFrameCount();
  RB_LOG("Changing queue %d local connect status for last frame from %d to %d on disconnect request (current: %d).\n",
         queue, _local_connect_status[queue].last_frame, syncto, frame);
  // The status must be final before AdjustSimulation runs: Sync shares this array, and the
  // repeated frames have to see the player as disconnected.
  _local_connect_status[queue].last_frame = syncto;
  _local_connect_status[queue].set_disconnected(true);
  // Only a frame in the past calls for a repeat. If its state has already been overwritten, the
  // player is still disconnected, but the simulation goes on as it is.
  if (syncto >= 0 && syncto < frame) {
    if (SavedFrameOf(syncto) == nullptr) {
      RB_LOG("Cannot go back to frame %d for queue %d: it is no longer saved.\n", syncto, queue);
    } else {
      RB_LOG("adjusting simulation to account for the fact that %d disconnected @ %d.\n", queue, syncto);
      _sync.AdjustSimulation(syncto);
      RB_LOG("finished adjusting simulation.\n");
    }
  }
  Event(RB_EVENT_DISCONNECTED_FROM_PEER, queue);
  // The start may have been waiting for this very player, so the condition is looked at again
  // without it.
  CheckInitialSync();
}

int32_t P2PBackend::GetNetworkStats(NetworkStats* stats, int32_t handle) {
  if (handle < 0 || handle >= _num_players) return RB_INVALID_PLAYER_HANDLE;
  if (stats == nullptr) return RB_INVALID_REQUEST;
  const UdpProtocol& ep = _endpoints[size_t(handle)];
  stats->send_queue_len = int32_t(ep.unacked_count());
  stats->recv_queue_len = 0;
  stats->ping = ep._round_trip_time;
  stats->kbps_sent = int32_t(ep._kbps_sent);
  stats->local_frames_behind = ep._local_frame_advantage;
  return RB_OK;
}

int32_t P2PBackend::SetFrameDelay(int32_t delay) {
  // A negative delay turns on automatic adjustment, which DoPoll then carries out on every 60th
  // frame. Zero or more turns it off and sets a fixed delay, which needs a known local player and
  // an initialized session.
  _auto_frame_delay = delay < 0;
  if (delay < 0) return RB_OK;
  if (_local_player < 0 || !_initialized) return RB_INVALID_REQUEST;
  if (delay != _sync.queue(_local_player).GetFrameDelay()) _sync.SetFrameDelay(_local_player, delay);
  return RB_OK;
}

int32_t P2PBackend::SetDisconnectTimeout(int32_t ms) {
  // Kept for endpoints added later; the loops below bring those that already exist up to date.
  _disconnect_timeout = ms;
  for (int i = 0; i < _num_players; ++i) {
    if (_endpoints[size_t(i)].IsInitialized()) _endpoints[size_t(i)]._disconnect_timeout = uint32_t(ms);
  }
  for (int i = 0; i < _num_spectators; ++i) _spectators[i]._disconnect_timeout = uint32_t(ms);
  // The relay's timeout is unsigned, so a negative value is stored as 0 instead of wrapping to a
  // huge one.
  _relay->_disconnect_timeout = ms > 0 ? uint32_t(ms) : 0;
  return RB_OK;
}

int32_t P2PBackend::SetDisconnectNotifyStart(int32_t ms) {
  _disconnect_notify_start = ms;
  for (int i = 0; i < _num_players; ++i) {
    if (_endpoints[size_t(i)].IsInitialized()) _endpoints[size_t(i)]._disconnect_notify_start = uint32_t(ms);
  }
  for (int i = 0; i < _num_spectators; ++i) _spectators[i]._disconnect_notify_start = uint32_t(ms);
  return RB_OK;
}

int32_t P2PBackend::SetReportChecksums(bool on) {
  _report_checksums = on;
  return RB_OK;
}

int32_t P2PBackend::SetNetworkDelay(int32_t ms) {
  for (int i = 0; i < _num_players; ++i) {
    // Reaches only the endpoints running at this moment. The relay's value is used by
    // OnRelayMessage, which then holds incoming relay messages back.
    if (_endpoints[size_t(i)].IsRunning()) _endpoints[size_t(i)].SetNetworkDelay(ms);
  }
  _relay->_network_delay = ms;
  return RB_OK;
}

// --- the poll ----------------------------------------------------------------------------------------

int32_t P2PBackend::DoPoll() {
  // Without a relay connection only the sinks are polled, which lets the connection make progress.
  // Events gathered meanwhile stay queued for a later poll.
  if (_relay->state() != UdpRelayProtocol::Connected) {
    Pump();
    return RB_OK;
  }
  // Simulating frames again can come back here through IncrementFrame. Handling events at that
  // point could change the queues or begin a second rollback inside the first.
  if (_sync.InRollback()) return RB_OK;
  Pump();
  // Relay events come before peer events because they can size the session, and the loops below
  // depend on _num_players and _endpoints.
  RelayEvent relay_event;
  while (_relay->PopEvent(&relay_event)) OnRelayEvent(relay_event);
  UdpProtocolEvent event;
  for (int i = 0; i < _num_players; ++i) {
    while (_endpoints[size_t(i)].GetEvent(&event)) OnUdpProtocolPeerEvent(event, i);
  }
  for (int i = 0; i < _num_spectators; ++i) {
    while (_spectators[i].GetEvent(&event)) OnUdpProtocolSpectatorEvent(event, i);
  }
  if (!_initialized) return RB_OK;
  if (_synchronizing) {
    CheckInitialSync();
    return RB_OK;
  }
  const int frame = _sync.GetFrameCount();
  if (_auto_frame_delay && frame % 60 == 0) AdjustFrameDelay();
  // Runs after the peers' inputs were taken in above, so wrong predictions are corrected in the
  // same poll and before the confirmed frame is worked out.
  _sync.CheckSimulation();
  AnswerStateRequests();
  if (frame % 30 == 0) {
    // Several polls may see the same frame number; Sample ignores the repeats.
    _fps.Sample(frame);
    const int mean = _fps.Mean();
    for (int i = 0; i < _num_players; ++i) _endpoints[size_t(i)]._local_frame_rate = mean;
  }
  const int local_delay = _local_player >= 0 ? _sync.queue(_local_player).GetFrameDelay() : 0;
  for (int i = 0; i < _num_players; ++i) {
    if (_endpoints[size_t(i)].IsInitialized()) _endpoints[size_t(i)].UpdateLocalFrameAdvantage(frame, local_delay);
  }
  const int confirmed = ComputeConfirmedFrame();
  ReportChecksum(confirmed);
  RB_LOG("last confirmed frame in p2p backend is %d.\n", confirmed);
  // Queues start at last frame -1, so a negative result means that some player has not delivered
  // anything yet. Spectators are served before Sync's confirmed frame moves on.
  if (confirmed >= 0) {
    if (_num_spectators > 0) PushToSpectators(confirmed);
    RB_LOG("setting confirmed frame in sync to %d.\n", confirmed);
    _sync._last_confirmed_frame = confirmed;
  }
  if (frame > _next_recommended_sleep) {
    // Set even when nobody needs to wait. A check at frame 1 stores 241, so the next one happens
    // at frame 242 and the game is not slowed again before the last wait has had an effect.
    _next_recommended_sleep = frame + 240;
    int interval = 0;
    for (int i = 0; i < _num_players; ++i) {
      // The largest recommendation among the running peers is used, so one wait covers them all.
      if (_endpoints[size_t(i)].IsRunning()) interval = std::max(interval, _endpoints[size_t(i)].RecommendedWaitFrames());
    }
    if (interval > 0) {
      _timesync_frames += interval;
      Event(RB_EVENT_TIMESYNC, interval);
    }
  }
  return RB_OK;
}

int P2PBackend::ComputeConfirmedFrame() {
  int total = kMaxConfirmed;
  // With two players there is no third party whose view could differ, so what has arrived here is
  // enough: own input at 105 and the remote one at 101 confirm frame 101.
  if (_num_players <= 2) {
    for (int i = 0; i < _num_players; ++i) {
      UdpProtocol& ep = _endpoints[size_t(i)];
      bool connected = true;
      // Asks peer i about its own queue, so a disconnect here means that the peer has declared
      // itself gone.
      if (ep.IsRunning()) connected = !ep.peer_connect_status[i].disconnected();
      const ConnectStatus& local = _local_connect_status[i];
      if (!local.disconnected()) total = std::min(total, local.last_frame);
      RB_LOG("  local endp: connected = %d, last_received = %d, total_min_confirmed = %d.\n", !local.disconnected(),
             local.last_frame, total);
      if (!connected && !local.disconnected()) {
        RB_LOG("disconnecting i %d by remote request.\n", i);
        // total already includes this queue's last frame, so the cut never lies beyond input that
        // was received from it.
        DisconnectPlayerQueue(i, total);
      }
      RB_LOG("  total_min_confirmed = %d.\n", total);
    }
    return total;
  }
  for (int i = 0; i < _num_players; ++i) {
    RB_LOG("considering queue %d.\n", i);
    bool connected = true;
    // With three or more players a frame of queue i is confirmed only when all running peers
    // report having it. If this machine has frame 100 and one peer only 98, the queue is confirmed
    // up to 98.
    int queue_min = kMaxConfirmed;
    for (int j = 0; j < _num_players; ++j) {
      UdpProtocol& ep = _endpoints[size_t(j)];
      if (ep.IsRunning()) {
        const ConnectStatus& peer = ep.peer_connect_status[i];
        connected = connected && !peer.disconnected();
        queue_min = std::min(queue_min, peer.last_frame);
        RB_LOG("  endpoint %d: connected = %d, last_received = %d, queue_min_confirmed = %d.\n", j, connected,
               peer.last_frame, queue_min);
      } else {
        RB_LOG("  endpoint %d: ignoring... not running.\n", j);
      }
    }
    const ConnectStatus& local = _local_connect_status[i];
    // Once the queue is disconnected here, its last frame no longer limits the minimum; only the
    // peers' reports do.
    if (!local.disconnected()) queue_min = std::min(queue_min, local.last_frame);
    RB_LOG("  local endp: connected = %d, last_received = %d, queue_min_confirmed = %d.\n", !local.disconnected(),
           local.last_frame, queue_min);
    if (connected) {
      // A queue cut here but still connected for all running peers keeps holding the total at the
      // frames they report, until one of them reports the disconnect.
      total = std::min(total, queue_min);
    } else if (!local.disconnected() || local.last_frame > queue_min) {
      RB_LOG("disconnecting queue %d by remote request.\n", i);
      DisconnectPlayerQueue(i, queue_min);
    }
    RB_LOG("  total_min_confirmed = %d.\n", total);
  }
  return total;
}

void P2PBackend::AdjustFrameDelay() {
  if (_local_player < 0) return;
  // Twice the relay latency is the starting estimate, and any connected peer with a shorter round
  // trip lowers it.
  int rtt = int(2 * _relay->latency());
  int shortfall = 0;
  for (int i = 0; i < _num_players; ++i) {
    if (_endpoints[size_t(i)].IsConnected()) rtt = std::min(rtt, _endpoints[size_t(i)]._round_trip_time);
  }
  // Half the round trip, turned into frames at 60 per second and rounded down: 100 ms gives 50 *
  // 60 / 1000 = 3.
  int target = (rtt / 2) * 60 / 1000;
  for (int i = 0; i < _num_players; ++i) {
    const UdpProtocol& ep = _endpoints[size_t(i)];
    // The largest amount by which a peer's delay falls below the target is added on top. With a
    // target of 3 and a peer at 1 the shortfall is 2 and the result 5. Peers with a higher delay
    // never lower the target, as the shortfall starts at 0.
    if (ep.IsConnected()) shortfall = std::max(shortfall, target - ep._remote_frame_delay);
  }
  target += shortfall;
  _sync.SetFrameDelayGradually(_local_player, target);
}

void P2PBackend::PushToSpectators(int confirmed) {
  const int size = _num_players * _input_size;
  // Catches up over all frames confirmed since the last call, including confirmed itself. The
  // inputs of all players are packed into one, so their combined size has to fit in
  // kMaxInputBytes.
  while (_next_spectator_frame <= confirmed) {
    RB_LOG("pushing frame %d to spectators.\n", _next_spectator_frame);
    uint8_t values[kMaxInputBytes];
    _sync.GetConfirmedInputs(values, size, _next_spectator_frame);
    GameInput input;
    input.Init(size, values);
    input.frame = _next_spectator_frame;
    input.generation = 0;  // spectators read only the frame and the bytes
    for (int i = 0; i < _num_spectators; ++i) _spectators[i].SendInput(input);
    ++_next_spectator_frame;
  }
}

int32_t P2PBackend::SyncOnFrame(bool reset) {
  if (!_initialized) return RB_NOT_SYNCHRONIZED;
  const std::vector<bool> active = ActivePlayersAt(_sync.GetFrameCount());
  // When Sync is not ready nothing below has been changed, so the caller can simply ask again
  // later.
  if (!_sync.SyncOnFrame(reset, active)) return RB_SYNC_ON_FRAME_PENDING;
  if (!reset) return RB_OK;
  const int generation = _sync.current_generation;
  for (int i = 0; i < _num_players; ++i) {
    UdpProtocol& ep = _endpoints[size_t(i)];
    if (!ep.IsRunning()) continue;
    // A queue that has not reached the new generation has its last frame moved to the current one,
    // so that frames from before the reset do not hold it back. A queue already in that generation
    // keeps its progress.
    if (_local_connect_status[i].generation() != generation) {
      _local_connect_status[i].last_frame = _sync.GetFrameCount();
    }
    ep.OnNewGeneration(generation);
  }
  // A generation is numbered by a frame, so checksum reports start over from the reset.
  _next_checksum_frame = generation;
  return RB_OK;
}

// --- endpoint events ---------------------------------------------------------------------------------

void P2PBackend::OnUdpProtocolEvent(const UdpProtocolEvent& event, int handle) {
  switch (event.type) {
    case UdpProtocolEvent::Connected: Event(RB_EVENT_CONNECTED_TO_PEER, handle); break;
    case UdpProtocolEvent::Synchronizing:
      Event(RB_EVENT_SYNCHRONIZING_WITH_PEER, handle, int32_t(event.count), int32_t(event.total));
      break;
    case UdpProtocolEvent::Synchronized:
      Event(RB_EVENT_SYNCHRONIZED_WITH_PEER, handle);
      CheckInitialSync();
      break;
    case UdpProtocolEvent::NetworkInterrupted:
      Event(RB_EVENT_CONNECTION_INTERRUPTED, handle, int32_t(event.disconnect_timeout));
      break;
    case UdpProtocolEvent::NetworkResumed: Event(RB_EVENT_CONNECTION_RESUMED, handle); break;
    default: break;
  }
}

void P2PBackend::OnUdpProtocolPeerEvent(const UdpProtocolEvent& event, int queue) {
  OnUdpProtocolEvent(event, queue);
  if (event.type == UdpProtocolEvent::Disconnected) {
    // If the player was already cut, this call returns early and the game gets no second event.
    DisconnectPlayer(queue);
    return;
  }
  // Late input for a cut queue is dropped, since taking it would move last_frame away from the
  // frame at which the player was cut.
  if (event.type != UdpProtocolEvent::Input || _local_connect_status[queue].disconnected()) return;
  GameInput input = event.input;
  ConnectStatus& status = _local_connect_status[queue];
  const int g = input.generation, f = input.frame;
  // What a peer sends must not break the queue's order: refuse it instead of ending the program.
  if (g < status.generation() && f != status.last_frame + 1) {
    RB_LOG("Dropping input (%d, %d) from queue %d: out of order after (%d, %d).\n", g, f, queue, status.generation(),
           status.last_frame);
    return;
  }
  InputQueue& q = _sync.queue(queue);
  // A peer is at most its prediction window and frame delay ahead; more would overrun the ring.
  if (input.size != _input_size || f < g || f > q._last_user_added_frame + 1 ||
      f > _sync.GetFrameCount() + InputQueue::kLength / 2) {
    RB_LOG("Dropping input (%d, %d) of size %d from queue %d: the queue is at frame %d.\n", g, f, input.size, queue,
           q._last_user_added_frame);
    return;
  }
  // Input from before the last reset is not queued, but the status below still advances, so the
  // next frame is recognised as its continuation.
  if (g < _sync.current_generation) {
    RB_LOG("Dropping received input from old generation frame (%d, %d).\n", g, f);
  } else {
    _sync.AddRemoteInput(queue, input);
  }
  RB_LOG("setting remote connect status for queue %d to %d\n", queue, f);
  status.set_generation(g);
  status.last_frame = f;
}

void P2PBackend::OnUdpProtocolSpectatorEvent(const UdpProtocolEvent& event, int index) {
  OnUdpProtocolEvent(event, kSpectatorHandleBase + index);
  if (event.type == UdpProtocolEvent::Disconnected) {
    _spectators[index].Disconnect();
    Event(RB_EVENT_DISCONNECTED_FROM_PEER, kSpectatorHandleBase + index);
  }
}

// --- datagrams -----------------------------------------------------------------------------------------

void P2PBackend::OnMessage(const Ipv4Endpoint& from, const uint8_t* data, int length) {
  // The length is tested first because data[0] is read below to find the sender.
  if (length < UdpMsg::kHeaderSize) return;
  const bool from_relay = from.address == _relay_address && from.port == _relay_port;
  if (_relay_id != 0) {
    // Players speak only through the relay, which stamps the sender's number in the first byte.
    if (from_relay && _endpoints) {
      for (int i = 0; i < _num_players; ++i) {
        UdpProtocol& ep = _endpoints[size_t(i)];
        if (ep.IsInitialized() && !ep._is_local && data[0] == uint8_t(ep._queue)) {
          ep.ReceiveMessage(data, length);
          return;
        }
      }
      // A relay datagram that fits no remote player ends here and is not offered to the
      // spectators.
      return;
    }
  } else if (_endpoints) {
    for (int i = 0; i < _num_players; ++i) {
      UdpProtocol& ep = _endpoints[size_t(i)];
      // Without a relay id, both address and port identify the peer, so two players behind one
      // address stay distinct.
      if (ep.IsInitialized() && !ep._is_local && ep._peer_addr.address == from.address &&
          ep._peer_addr.port == from.port) {
        ep.ReceiveMessage(data, length);
        return;
      }
    }
  }
  // Spectators connect directly.
  for (int i = 0; i < _num_spectators; ++i) {
    UdpProtocol& s = _spectators[i];
    if (s.IsInitialized() && s._peer_addr.address == from.address && s._peer_addr.port == from.port) {
      s.ReceiveMessage(data, length);
      return;
    }
  }
}

void P2PBackend::OnRelayMessage(const Ipv4Endpoint& from, const UdpRelayMsg& msg) {
  if (from.address != _relay_address || from.port != _relay_port) {
    RB_LOG("Ignoring relay msg type %u from a sender other than the relay.\n", unsigned(msg.type));
    return;
  }
  RB_LOG("Received relay msg: %u, type: %u.\n", msg.message_id, unsigned(msg.type));
  LogRelayMessage("relay-recv", msg);
  const int d = _relay->_network_delay;
  if (d > 0) {
    // Simulated delay: with d = 90 the sum lies between 90 and 179, and two thirds of it gives 60
    // to 119 ms.
    _relay->QueueDelayed(NowMs() + uint32_t(((Random() % d) + d) * 2 / 3), msg);
  } else {
    _relay->HandleMessage(msg);
  }
}

// --- statistics ------------------------------------------------------------------------------------------

void P2PBackend::GetStats(SessionStats* stats) {
  if (!_initialized || stats == nullptr) return;
  const uint32_t now = NowMs();
  // The first call only records the counters, since a rate needs two readings; the caller's stats
  // are left untouched.
  if (_stats_time == 0) {
    _stats_packets_sent = _transport.packets_sent;
    _stats_packets_received = _transport.packets_received;
    _stats_bytes_sent = _transport.bytes_sent;
    _stats_bytes_received = _transport.bytes_received;
    _stats_time = now ? now : 1;
    return;
  }
  // Between updates the previous figures stay in stats, so the caller should pass the same object
  // each time.
  if (now - _stats_time < kStatsInterval) return;
  const uint32_t elapsed = now - _stats_time;
  if (elapsed) {
    // Bits per millisecond equal kilobits per second: 6000 bytes in 500 ms give 48000 / 500 = 96.
    // The unsigned differences stay correct when a counter wraps once.
    stats->kbps_sent = (_transport.bytes_sent - _stats_bytes_sent) * 8 / elapsed;
    stats->kbps_received = (_transport.bytes_received - _stats_bytes_received) * 8 / elapsed;
    stats->packets_sent_per_second = (_transport.packets_sent - _stats_packets_sent) * 1000 / elapsed;
    stats->packets_received_per_second = (_transport.packets_received - _stats_packets_received) * 1000 / elapsed;
  } else {
    stats->kbps_sent = stats->kbps_received = stats->packets_sent_per_second = stats->packets_received_per_second = 0;
  }
  _stats_packets_sent = _transport.packets_sent;
  _stats_packets_received = _transport.packets_received;
  _stats_bytes_sent = _transport.bytes_sent;
  _stats_bytes_received = _transport.bytes_received;
  stats->fps = _fps.Mean();
  stats->rollback_frames = _sync._rollback_frames;
  stats->prediction_barrier_hits = _sync._prediction_barrier_hits;
  stats->frame_delay = _local_player >= 0 ? _sync.queue(_local_player).GetFrameDelay() : 0;
  stats->timesync_frames = _timesync_frames;
  stats->relay_latency = int32_t(_relay->latency());
  stats->local_player = _local_player;
  const int remotes = _num_players - 1;
  // The list is rebuilt only when the number of remote players changes; with four players it has
  // three entries.
  if (stats->remote_count != remotes) {
    stats->peers.assign(size_t(remotes > 0 ? remotes : 0), PeerStats{});
    stats->remote_count = remotes;
  }
  size_t k = 0;
  for (int i = 0; i < _num_players && k < stats->peers.size(); ++i) {
    const UdpProtocol& ep = _endpoints[size_t(i)];
    if (!ep.IsInitialized() || ep._is_local) continue;
    // Filled without gaps and labelled with the player's index, because the local slot and
    // unopened endpoints are skipped and position does not tell who it is.
    stats->peers[k++] = PeerStats{i, ep._local_frame_advantage, ep._round_trip_time, ep._remote_frame_rate,
                                  ep._remote_frame_delay};
  }
  _stats_time = now;
}

}  // namespace rbnet
