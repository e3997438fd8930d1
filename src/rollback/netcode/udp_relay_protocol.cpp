// The relay protocol.
#include "rollback/netcode/udp_relay_protocol.h"

#include <algorithm>
#include <cstring>

#include "rollback/netcode/netcode.h"
#include "rollback/netcode/support.h"

namespace rbnet {
namespace {

constexpr uint32_t kRecordBytes = 1032;  // what every sent message counts
constexpr uint32_t kChatInterval = 100;
// Milliseconds without a pong after which the connecting pings start again from the first.
constexpr uint32_t kPongTimeout = 2000;
constexpr uint32_t kPingInterval = 1000;
constexpr int kConnectPings = 3;
// Bounds both how far ahead of the expected number an event may be and how many events may wait in
// one lane.
constexpr uint32_t kMaxOrderedAhead = 256;

// RelayEventName indexes this by the event's kind, so the order must follow the values of the
// kinds, and a new kind needs its name at the same position.
const char* const kEventNames[] = {
    "kConnected", "kConnectionRejected", "kGameFull", "kStartGame", "kEndGame",
    "kNotSupportedProtocolVersion", "kChatMsg", "kPlayerPrefs", "kHighLatency", "kDropPlayer",
    "kJoinPlayer", "kStateRequest", "kGameState"};

// The types HandleMessage takes without acknowledging. SendPending must forget them after one
// send, or they would be repeated until the time-out.
bool SentOnce(uint8_t type) { return type == RelayPing || type == RelayPong || type == RelayMsgAck; }

}  // namespace

const char* RelayEventName(uint32_t kind) {
  return kind < sizeof(kEventNames) / sizeof(kEventNames[0]) ? kEventNames[kind] : "unknown event";
}

UdpRelayProtocol::UdpRelayProtocol(UdpTransport* transport, uint32_t id, uint32_t address, uint16_t port,
                                   uint64_t game, bool prefs)
    : _transport(transport), relay_id(id), game_id(game), use_player_prefs(prefs) {
  _relay_addr.address = address;
  _relay_addr.port = port;
  // Incoming numbers are kept per event kind, outgoing ones per message type. Start-game messages
  // have no counter of their own and use the one of the player prefs.
  _expected_sequence[RelayEvent::kChatMsg] = 0;
  _expected_sequence[RelayEvent::kPlayerPrefs] = 0;
  _next_sequence[RelayChatMsg] = 0;
  _next_sequence[RelayPlayerPrefs] = 0;
}

int32_t UdpRelayProtocol::SetUserToken(const char* text) {
  uint8_t token[16];
  // Parsing goes into a local copy, so a text that is refused leaves the current token unchanged.
  if (!ParseUserToken(text, token)) return RB_INVALID_USER_TOKEN;
  std::memcpy(user_token, token, 16);
  return RB_OK;
}

int UdpRelayProtocol::Jitter() {
  const int d = _network_delay;
  // Gives from two thirds to just under four thirds of the delay: for 90, a remainder of 0 gives
  // 60 and one of 89 gives 179 * 2 / 3 = 119. The delay must not be zero because of the modulo;
  // callers test it first.
  return ((Random() % d) + d) * 2 / 3;
}

void UdpRelayProtocol::SendNow(const UdpRelayMsg& msg) {
  uint8_t buffer[kRelayDatagramSize];
  const int length = msg.Serialize(buffer, kRelayDatagramSize);
  _transport->SendTo(buffer, length, _relay_addr);
}

// Gives the message its id and keeps it in `_msg_by_id` until a RelayMsgAck with that id arrives
// or SendPending gives up. SendPending is called at once, so without a delay the first copy
// normally leaves within this call.
void UdpRelayProtocol::SendReliable(UdpRelayMsg msg) {
  LogRelayMessage("relay-send", msg);
  ++messages_sent;
  bytes_sent += kRecordBytes;
  msg.message_id = _next_message_id++;
  // Ids of waiting messages must differ, since an acknowledgement names nothing but the id.
  RB_ASSERT(_msg_by_id.find(msg.message_id) == _msg_by_id.end());
  uint32_t due = NowMs();
  if (_network_delay > 0) due += uint32_t(Jitter());
  _msg_by_id[msg.message_id] = Pending{due, 0, msg};
  RB_LOG("Added msg: %u to _msg_by_id. size: %u.\n", msg.message_id, unsigned(_msg_by_id.size()));
  SendPending();
}

void UdpRelayProtocol::SendUnreliable(UdpRelayMsg msg) {
  if (!_transport) return;
  // The pending map is what holds a message back until its due time, so under a simulated delay
  // this path uses it too. SendReliable does its own counting, hence the return before the
  // counters below.
  if (_network_delay > 0) {
    SendReliable(msg);
    return;
  }
  LogRelayMessage("relay-send-unreliable-msg", msg);
  ++messages_sent;
  bytes_sent += kRecordBytes;
  SendNow(msg);
}

// One pass over the waiting messages. `due` is not moved after a send, so an unacknowledged
// message goes out again on each later pass, whether that comes from Poll or from another
// SendReliable; chat is slowed down below.
void UdpRelayProtocol::SendPending() {
  if (!_transport) return;
  const uint32_t now = NowMs();
  for (auto it = _msg_by_id.begin(); it != _msg_by_id.end();) {
    Pending& p = it->second;
    // The signed difference survives the wrap of the millisecond clock: with `due` at 5 and `now`
    // at 4294967291 it is -10, so the message still waits.
    if (int32_t(now - p.due) < 0) {
      ++it;
      continue;
    }
    // Unacknowledged for the whole disconnect time-out: the relay is gone or ignores it.
    if (p.first_sent != 0 && _disconnect_timeout > 0 && now - p.first_sent > _disconnect_timeout) {
      // The time runs from the first send, not from queueing, and a disconnect time-out of 0 turns
      // giving up off. The message is dropped with a log line only; no event tells the session.
      RB_LOG("Giving up relay msg: %u (type %u) unacknowledged for %u ms.\n", it->first, unsigned(p.msg.type),
             unsigned(_disconnect_timeout));
      it = _msg_by_id.erase(it);
      continue;
    }
    if (p.msg.type == RelayChatMsg) {
      // All chat messages share this interval, repeats included, while other types pass freely.
      // `_chat_sent` lets the very first one go without comparing against a send time that does
      // not exist yet.
      if (_chat_sent && now - _last_chat_send_time < kChatInterval) {
        ++it;
        continue;
      }
      _chat_sent = true;
      _last_chat_send_time = now;
    }
    SendNow(p.msg);
    // Zero means never sent, so a clock that reads exactly 0 is stored as 1.
    if (p.first_sent == 0) p.first_sent = now ? now : 1;
    if (SentOnce(p.msg.type)) it = _msg_by_id.erase(it);
    else ++it;
  }
}

void UdpRelayProtocol::SendPing() {
  UdpRelayMsg msg(RelayPing);
  const uint32_t now = NowMs();
  // HandleMessage subtracts the time carried by the pong from the clock to get the round trip, so
  // no list of open pings is needed.
  msg.u.ping.time = now;
  _last_ping_time = now;
  SendUnreliable(msg);
  // Only pings of the connecting phase are counted and waited for. A keep-alive ping leaves the
  // state at Connected.
  if (_state == Pinging) {
    ++_pings_sent;
    _state = AwaitingPong;
  }
}

void UdpRelayProtocol::SendRequestInfo() {
  UdpRelayMsg msg(RelayRequestInfo);
  msg.u.request_info.relay_id = relay_id;
  msg.u.request_info.game_id = game_id;
  std::memcpy(msg.u.request_info.user_token, user_token, 16);
  msg.u.request_info.use_player_prefs = use_player_prefs ? 1 : 0;
  // The mean of the round trips measured so far, with its fraction cut off; Poll sends this
  // request after the connecting pings.
  msg.u.request_info.latency = uint32_t(_latency_mean);
  SendReliable(msg);
}

// Acknowledgements are not acknowledged themselves. If one is lost, a repeat of the message draws
// another, because HandleMessage answers before it looks at the content.
void UdpRelayProtocol::SendMsgAck(uint32_t id) {
  UdpRelayMsg msg(RelayMsgAck);
  msg.u.msg_ack.acked_id = id;
  LogRelayMessage("relay-send-msg-ack", msg);
  SendUnreliable(msg);
}

void UdpRelayProtocol::SendStartGameRequest(uint32_t peers) {
  UdpRelayMsg msg(RelayStartGameRequest);
  msg.u.start_game.peers = peers;
  // Takes its number from the prefs counter, so the two types form one sequence: after prefs 0 and
  // 1 the request is number 2. The receiving side orders start-game and prefs events in one lane
  // in the same way.
  msg.u.start_game.sequence = _next_sequence[RelayPlayerPrefs]++;
  SendReliable(msg);
}

void UdpRelayProtocol::SendChat(const char* text, uint32_t dest) {
  UdpRelayMsg msg(RelayChatMsg);
  msg.u.chat.src = uint32_t(-1);
  msg.u.chat.dest = dest;
  msg.u.chat.sequence = _next_sequence[RelayChatMsg]++;
  // Copies at most 128 bytes; the constructor zeroed the 129th, so a longer text is cut but still
  // ends. A null text sends an empty message, which uses up a sequence number as well.
  if (text) std::strncpy(msg.u.chat.content, text, 128);
  SendReliable(msg);
}

void UdpRelayProtocol::SendPlayerPrefs(const void* data, uint32_t length) {
  UdpRelayMsg msg(RelayPlayerPrefs);
  msg.u.prefs.player = uint32_t(-1);
  msg.u.prefs.sequence = _next_sequence[RelayPlayerPrefs]++;
  msg.u.prefs.length = length;
  // Null data leaves the zeros of the constructor in place.
  if (data) std::memcpy(msg.u.prefs.data, data, std::min<uint32_t>(length, 800));
  SendReliable(msg);
}

void UdpRelayProtocol::SendPlayerDropped(uint32_t player) {
  UdpRelayMsg msg(RelayPlayerDropped);
  msg.u.player.player = player;
  SendReliable(msg);
}

void UdpRelayProtocol::SendFrameReport(int32_t frame) {
  UdpRelayMsg msg(RelayFrameReport);
  msg.u.frame.frame = frame;
  SendUnreliable(msg);
}

void UdpRelayProtocol::SendChecksumReport(uint32_t frame, uint32_t checksum) {
  UdpRelayMsg msg(RelayChecksumReport);
  msg.u.checksum.a = frame;
  msg.u.checksum.b = checksum;
  SendReliable(msg);
}

// Cuts the state into slices that are each sent reliably, so a lost slice is repeated alone. The
// size is checked before the first send, so a state that is refused sends nothing; an empty one
// counts as success and also sends nothing.
bool UdpRelayProtocol::SendGameState(int32_t frame, int32_t generation, const uint8_t* data, uint32_t length) {
  if (length == 0) return true;
  // Rounds up: 2500 bytes give 3499 / 1000 = 3 slices, of 1000, 1000 and 500 bytes.
  const uint32_t slices = (length + kMaxGameStateSliceSize - 1) / kMaxGameStateSliceSize;
  // The count travels in one byte, where 256 would turn into 0. The most that can go is 255
  // slices, or 255000 bytes.
  if (slices >= uint32_t(kMaxSlices)) {
    RB_LOG("Cannot send the state of frame %d: %u bytes need %u slices (at most %d).\n", frame, length, slices,
           kMaxSlices - 1);
    return false;
  }
  for (uint32_t i = 0; i < slices; ++i) {
    UdpRelayMsg msg(RelayStateResponse);
    // The bytes are marked compressed but not compressed here, so the caller must pass data that
    // already is.
    msg.u.state.is_compressed = 1;
    msg.u.state.num_slices = uint8_t(slices);
    msg.u.state.slice = uint8_t(i);
    const uint32_t offset = i * kMaxGameStateSliceSize;
    // Only the last slice may be short. OnStateSlice refuses others that are not full, because it
    // derives a slice's position from its number.
    msg.u.state.length = std::min<uint32_t>(kMaxGameStateSliceSize, length - offset);
    msg.u.state.frame = frame;
    msg.u.state.generation = generation;
    std::memcpy(msg.u.state.data, data + offset, msg.u.state.length);
    SendReliable(msg);
  }
  return true;
}

void UdpRelayProtocol::ReceiveMessage(const UdpRelayMsg& msg) {
  LogRelayMessage("relay-recv", msg);
  if (_network_delay >= 1) {
    // Poll releases entries from the front only, so the jitter does not reorder messages: one due
    // at 1050 behind one due at 1100 waits for it.
    _delayed_recv.push_back({NowMs() + uint32_t(Jitter()), msg});
    return;
  }
  HandleMessage(msg);
}

// Hands an event to PopEvent, at once if unordered. Ordered ones wait in the lane of their stream,
// chat in 0 and prefs with start-game in 1, until every lower number has been delivered.
void UdpRelayProtocol::QueueEvent(RelayEvent event, bool ordered, uint32_t stream) {
  RB_LOG("%s (event: %s).\n", "relay-event", RelayEventName(event.kind));
  if (!ordered) {
    _events.push_back(std::move(event));
    return;
  }
  const int lane = stream == RelayEvent::kChatMsg ? 0 : 1;
  const uint32_t sequence = event.sequence;
  // The relay's numbers decide what is kept: far ahead, or too much waiting, is dropped.
  if (sequence - _expected_sequence[stream] > kMaxOrderedAhead || _ordered[lane].size() >= kMaxOrderedAhead) {
    // Numbers already delivered end here too, since the subtraction is unsigned: 4 with 5 expected
    // gives 4294967295. With 5 expected, 261 is still kept and 262 is not.
    RB_LOG("Dropping %s with sequence %u (expected %u).\n", RelayEventName(event.kind), sequence,
           _expected_sequence[stream]);
    return;
  }
  _ordered[lane].emplace(sequence, std::move(event));
  uint32_t& expected = _expected_sequence[stream];
  // Releases the unbroken run from the expected number, counting on begin() being the lowest one
  // waiting. With 0 expected, 2 and then 1 stay in the lane; the arrival of 0 releases 0, 1 and 2,
  // and 3 is expected next.
  while (!_ordered[lane].empty()) {
    auto top = _ordered[lane].begin();
    if (top->first == expected) {
      _events.push_back(std::move(top->second));
      ++expected;
    } else if (top->first > expected) {
      break;
    }
    _ordered[lane].erase(top);
  }
}

void UdpRelayProtocol::HandleMessage(const UdpRelayMsg& msg) {
  const uint32_t now = NowMs();
  switch (msg.type) {
    case RelayPong: {
      // The clock has 32 bits though the field has 64; subtracting in 32 bits keeps the result
      // right across a wrap.
      const uint32_t sample = now - uint32_t(msg.u.ping.time);
      uint32_t& slot = _samples[_sample_count % 10];
      // The last ten samples form a ring with a running sum. The eleventh takes slot 0, so the old
      // value there must leave the sum before it is overwritten.
      if (_sample_count >= 10) _sample_sum -= slot;
      slot = sample;
      _sample_sum += sample;
      ++_sample_count;
      _latency_mean = float(_sample_sum) / float(std::min<uint32_t>(_sample_count, 10));
      // A pong outside AwaitingPong still improves the mean but does not move the connection on.
      if (_state == AwaitingPong) {
        ++_pongs_received;
        _state = Pinging;
      }
      return;
    }
    case RelayPing: return;
    // Erasing an id that is no longer waiting does nothing, so a repeated acknowledgement does no
    // harm.
    case RelayMsgAck: _msg_by_id.erase(msg.u.msg_ack.acked_id); return;
    default: break;
  }
  // Comes before any test of state or content, so that a repeated message is answered again even
  // when it is ignored below.
  SendMsgAck(msg.message_id);
  RelayEvent e;
  switch (msg.type) {
    case RelayConnectionRejected: {
      // Only the first answer to the request counts; a repeat finds the state already changed and
      // makes no second event.
      if (_state != AwaitingInfo) return;
      // A rejection also ends the connecting phase: Poll then sends keep-alive pings, and the
      // session learns of the refusal from the event alone.
      _state = Connected;
      const uint8_t reason = msg.u.connection_rejected.reason;
      if (reason == 2 || reason == 3 || reason == 5) {
        e.kind = RelayEvent::kConnectionRejected;
      } else if (reason == 4) {
        e.kind = RelayEvent::kNotSupportedProtocolVersion;
        e.code = reason;
        std::memcpy(e.message, msg.u.connection_rejected.message, 256);
      } else if (reason == 6) {
        e.kind = RelayEvent::kHighLatency;
      } else {
        // Any reason not listed above, unknown ones included, is reported this way. Only reason 4
        // passes on its code and text.
        e.kind = RelayEvent::kGameFull;
      }
      QueueEvent(std::move(e), false, 0);
      return;
    }
    case RelayResponseInfo:
      if (_state != AwaitingInfo) return;
      _state = Connected;
      e.kind = RelayEvent::kConnected;
      e.num_players = msg.u.response_info.room_size;
      e.local_player = msg.u.response_info.you;
      e.start_frame = msg.u.response_info.start_frame;
      e.presence_mask = msg.u.response_info.presence_mask;
      QueueEvent(std::move(e), false, 0);
      return;
    case RelayStartGame:
      e.kind = RelayEvent::kStartGame;
      e.peers = msg.u.start_game.peers;
      e.sequence = msg.u.start_game.sequence;
      // Sharing the prefs lane holds the start back until the prefs numbered before it have been
      // delivered.
      QueueEvent(std::move(e), true, RelayEvent::kPlayerPrefs);
      return;
    case RelayEndGame:
      e.kind = RelayEvent::kEndGame;
      std::memcpy(e.message, msg.u.end_game.message, 256);
      QueueEvent(std::move(e), false, 0);
      return;
    case RelayChatMsg:
      e.kind = RelayEvent::kChatMsg;
      e.source = msg.u.chat.src;
      e.destination = msg.u.chat.dest;
      e.sequence = msg.u.chat.sequence;
      std::memcpy(e.text, msg.u.chat.content, 128);
      QueueEvent(std::move(e), true, RelayEvent::kChatMsg);
      return;
    case RelayPlayerPrefs:
      e.kind = RelayEvent::kPlayerPrefs;
      e.player = msg.u.prefs.player;
      // Deserialize leaves an oversized length as received, so it is limited here to the bytes the
      // message can hold.
      e.length = std::min<uint32_t>(msg.u.prefs.length, 800);
      e.sequence = msg.u.prefs.sequence;
      std::memcpy(e.data, msg.u.prefs.data, 800);
      QueueEvent(std::move(e), true, RelayEvent::kPlayerPrefs);
      return;
    case RelayDropPlayer:
      e.kind = RelayEvent::kDropPlayer;
      e.player = msg.u.player.player;
      QueueEvent(std::move(e), false, 0);
      return;
    case RelayJoinPlayer:
      e.kind = RelayEvent::kJoinPlayer;
      e.player = msg.u.join_player.player;
      e.frame = msg.u.join_player.frame;
      QueueEvent(std::move(e), false, 0);
      return;
    case RelayStateRequested:
      e.kind = RelayEvent::kStateRequest;
      e.frame = msg.u.frame.frame;
      QueueEvent(std::move(e), false, 0);
      return;
    case RelayStateResponse: OnStateSlice(msg); return;
    default: return;
  }
}

// Frame -1 means that no state is being collected. `_delivered_frame` is left alone, since it must
// still recognise late repeats.
void UdpRelayProtocol::ResetSlices() {
  _waiting_game_state_frame = -1;
  _slices_expected = 0;
  _slices_received = 0;
  _slice_missing.clear();
  _slices.clear();
}

// Collects the slices of one state at a time, in any order of arrival, and queues a single
// kGameState event when the last missing one is in.
void UdpRelayProtocol::OnStateSlice(const UdpRelayMsg& msg) {
  const auto& s = msg.u.state;
  const int count = s.num_slices;
  const bool last = s.slice + 1 == count;
  // Every slice but the last is full; the whole state stays below kMaxStateBytes.
  if (count == 0 || s.slice >= count || s.length == 0 || s.length > uint32_t(kMaxGameStateSliceSize) ||
      (!last && s.length != uint32_t(kMaxGameStateSliceSize)) || s.frame < 0) {
    // A slice number below the count keeps the indexing below in range. Negative frames are
    // refused because -1 stands for no state being collected.
    RB_LOG("Dropping state slice %d of %d (length %u, frame %d).\n", s.slice, count, unsigned(s.length), s.frame);
    return;
  }
  // A repeat of the state just delivered (our acknowledgement was lost) starts nothing new.
  if (s.frame == _delivered_frame) return;
  // A later state replaces one still incomplete: the older one would be stale anyway.
  if (_waiting_game_state_frame != -1 && s.frame > _waiting_game_state_frame) ResetSlices();
  if (_waiting_game_state_frame == -1) {
    _waiting_game_state_frame = s.frame;
    _slices_expected = count;
    _slices_received = 0;
    _slice_missing.assign(size_t(count), true);
    _slices.assign(size_t(count), UdpRelayMsg());
  }
  // While frame 100 is being collected, a slice of frame 90 ends here; one of frame 110 has
  // already restarted the collection above. The count must agree as well, as the vectors were
  // sized by the first slice.
  if (s.frame != _waiting_game_state_frame || count != _slices_expected) {
    RB_LOG("Dropping state slice for frame %d while waiting for frame %d.\n", s.frame, _waiting_game_state_frame);
    return;
  }
  // A repeated slice must not be counted, or the state would seem complete with another slice
  // still missing.
  if (!_slice_missing[s.slice]) return;
  _slice_missing[s.slice] = false;
  _slices[s.slice] = msg;
  if (++_slices_received < _slices_expected) return;
  RelayEvent e;
  e.kind = RelayEvent::kGameState;
  e.is_compressed = s.is_compressed;
  e.frame = s.frame;
  e.generation = s.generation;
  uint32_t total = 0;
  for (const UdpRelayMsg& slice : _slices) total += slice.u.state.length;
  e.length = total;
  e.state.assign(total, 0);
  for (const UdpRelayMsg& slice : _slices) {
    // Slice 2 starts at byte 2000. As all slices before the last are full, the last one ends
    // exactly at `total`: 2000 + 500 = 2500.
    std::memcpy(e.state.data() + size_t(slice.u.state.slice) * kMaxGameStateSliceSize, slice.u.state.data,
                slice.u.state.length);
  }
  // Ready for a later state.
  ResetSlices();
  // From now on further slices of this frame are ignored, though HandleMessage still acknowledges
  // them.
  _delivered_frame = e.frame;
  QueueEvent(std::move(e), false, 0);
}

// Returns false and leaves `*out` untouched when nothing is waiting.
bool UdpRelayProtocol::PopEvent(RelayEvent* out) {
  if (_events.empty()) return false;
  *out = std::move(_events.front());
  _events.pop_front();
  return true;
}

bool UdpRelayProtocol::Poll() {
  if (!_transport) return true;
  const uint32_t now = NowMs();
  // If the delay is switched off while messages are held back, all of them are handled at once
  // instead of waiting for their time.
  while (!_delayed_recv.empty() && (_network_delay <= 0 || int32_t(now - _delayed_recv.front().first) >= 0)) {
    // Copied out first, as pop_front destroys the entry.
    UdpRelayMsg msg = _delayed_recv.front().second;
    _delayed_recv.pop_front();
    HandleMessage(msg);
  }
  SendPending();
  // The start, and also the way back after a missing pong. Resetting the counters makes all three
  // pings run again, the first within this same call.
  if (_state == Idle) {
    _state = Pinging;
    _pings_sent = 0;
    _pongs_received = 0;
  }
  if (_state == Pinging) {
    // Only a pong leads from AwaitingPong back to Pinging, so being here with three pings sent
    // means that the third was answered too.
    if (_pings_sent >= kConnectPings) {
      SendRequestInfo();
      // Poll has no branch for this state: SendPending repeats the request while it is
      // unacknowledged, and the relay's answer in HandleMessage moves the state to Connected.
      _state = AwaitingInfo;
    } else {
      SendPing();
    }
  } else if (_state == AwaitingPong) {
    if (now - _last_ping_time > kPongTimeout) _state = Idle;
  } else if (_state == Connected) {
    // SendPing renews `_last_ping_time`, which spaces these pings by more than a second and keeps
    // the latency mean current.
    if (now - _last_ping_time > kPingInterval) SendPing();
  }
  return true;
}

}  // namespace rbnet
