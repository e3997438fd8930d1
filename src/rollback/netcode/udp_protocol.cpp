// The peer endpoint: handshake, inputs, acknowledgements, quality and time-outs.
#include "rollback/netcode/udp_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rollback/netcode/support.h"

namespace rbnet {
namespace {

constexpr uint32_t kSyncRetryInterval = 2000;
constexpr uint32_t kRunningRetryInterval = 200;
constexpr uint32_t kKeepAliveInterval = 200;
constexpr uint32_t kQualityReportInterval = 1000;
constexpr uint32_t kNetworkStatsInterval = 1000;
constexpr uint32_t kShutdownTimer = 5000;
constexpr int kUdpHeaderSize = 28;  // IP and UDP headers of every packet

// Process-wide: only a test sets it.
uint16_t g_initial_sequence = 0;

// Generation -1 and frame -1 stand for no input yet. Since the next expected frame is `frame + 1`,
// frame 0 then follows naturally.
void ResetInput(GameInput& input) {
  input.Init(1);
  input.generation = -1;
  input.frame = -1;
}

}  // namespace

// The value is picked up by ClearState, so it must be set before an endpoint is constructed;
// existing endpoints keep their own counter.
void UdpProtocol::SetInitialSequenceForTesting(uint16_t sequence) { g_initial_sequence = sequence; }

UdpProtocol::UdpProtocol() {
  ClearState();
  _network_delay = GetConfigInt("rbnet_network_delay");
  _oop_percent = GetConfigInt("rbnet_oop_percent");
  // Zero switches each simulation off. A negative delay must not reach Jitter, which uses it as a
  // divisor.
  if (_network_delay < 0) _network_delay = 0;
  if (_oop_percent < 0) _oop_percent = 0;
}

// Resets traffic, statistics and input history. The transport, both magic numbers, the current
// state and the queue of events are left as they are.
void UdpProtocol::ClearState() {
  _send_queue.clear();
  _delayed_recv.clear();
  _oo_msg.reset();
  _connected = false;
  _start_frame = -1;
  _local_frame_advantage = 0;
  _local_frame_rate = _remote_frame_rate = 60;
  _remote_frame_delay = 0;
  _packets_sent = _bytes_sent = 0;
  _kbps_sent = 0;
  _stats_start_time = 0;
  _last_new_input_time = 0;
  _last_send_time = _last_recv_time = _last_sync_request_time = _shutdown_timeout = 0;
  _disconnect_event_sent = _disconnect_notify_sent = false;
  _wrap_logged = false;
  _next_send_sequence = g_initial_sequence;
  _unacked_inputs.clear();
  ResetInput(_last_received_input);
  ResetInput(_newest_sent_input);
  ResetInput(_newest_acked_input);
  for (ConnectStatus& s : peer_connect_status) {
    s.word0 = 0;
    s.last_frame = -1;
  }
}

// The pointers are kept, not copied, so what they point to must outlive their use here.
// `thresholds`, `local_status` and `poll` may be null. Since `this` goes into the poll list, the
// endpoint must not move while it is listed.
void UdpProtocol::Init(UdpTransport* transport, std::vector<PollSink*>* poll, int queue, uint32_t ip, uint16_t port,
                       ConnectStatus* local_status, int32_t* thresholds, uint32_t relay_id) {
  _transport = transport;
  _queue = queue;
  _peer_addr.address = ip;
  _peer_addr.port = port;
  local_connect_status = local_status;
  join_thresholds = thresholds;
  relay_source_id = relay_id;
  // Zero is skipped because OnSyncRequest takes a peer magic of 0 to mean that the peer is not
  // known yet.
  do {
    _magic = uint16_t(Random());
  } while (_magic == 0);
  if (poll) poll->push_back(this);
}

// Starts the handshake with one request. After that each matching reply makes OnSyncReply send the
// next request, and Poll repeats one that stays unanswered.
void UdpProtocol::Synchronize() {
  if (!_transport) return;
  current_state = Syncing;
  sync_roundtrips_remaining = kNumSyncPackets;
  sync_request_received = false;
  SendSyncRequest();
}

// Needs a delay above zero, which both callers check. With a delay of 100 and a non-negative
// random number, the sum lies in 100 to 199 and the result in 66 to 132 ms.
int UdpProtocol::Jitter() {
  const int d = _network_delay;
  return ((Random() % d) + d) * 2 / 3;
}

void UdpProtocol::SendSyncRequest() {
  // A fresh number for each request means that only a reply to the latest one advances the
  // handshake.
  sync_random = uint32_t(Random());
  auto msg = std::make_unique<UdpMsg>(UdpMsg::SyncRequest);
  msg->u.sync_request.random_request = sync_random;
  _last_sync_request_time = NowMs();
  SendMessage(std::move(msg));
}

// All messages leave through here, so that each gets the next sequence number and counts in the
// statistics. The counter is 16 bits wide and wraps to 0 after 65535, which the receiver's check
// allows for. With no simulated delay the message is sent before this returns.
void UdpProtocol::SendMessage(std::unique_ptr<UdpMsg> msg) {
  LogMessage("send", *msg);
  ++_packets_sent;
  _bytes_sent += msg->PacketSize();
  _last_send_time = NowMs();
  msg->hdr.magic = _magic;
  msg->hdr.sequence_number = _next_send_sequence++;
  _send_queue.push_back({NowMs(), _peer_addr, std::move(msg)});
  FlushSendQueue();
}

// Fills in the two routing fields just before sending. Once Poll has dropped the transport,
// packets still queued are silently discarded here.
void UdpProtocol::SendRaw(UdpMsg& msg, const Ipv4Endpoint& dest) {
  if (!_transport) return;
  msg.hdr.source_id = relay_source_id;
  msg.hdr.dest_queue = uint8_t(_queue);
  uint8_t buffer[UdpMsg::kMaxPacketSize];
  const int size = msg.Write(buffer);
  _transport->SendTo(buffer, size, dest);
}

void UdpProtocol::FlushSendQueue() {
  const uint32_t now = NowMs();
  while (!_send_queue.empty()) {
    QueueEntry& entry = _send_queue.front();
    if (_network_delay > 0) {
      const int jitter = Jitter();
      // The signed difference keeps working when the millisecond clock wraps: at 0xFFFFFFF0 a
      // packet due at 0x10 gives -32 and waits. A front packet that is not due holds back those
      // behind it, so delay alone does not reorder.
      if (int32_t(now - (entry.queue_time + uint32_t(jitter))) < 0) break;
    }
    // At most one packet is held back at a time. It already has its sequence number, so packets
    // that overtake it make it arrive out of order. Without a network delay the hold is 0 to 999
    // ms.
    if (_oop_percent > 0 && !_oo_msg && (Random() % 100) < _oop_percent) {
      const uint32_t hold = uint32_t(Random() % ((_network_delay + 100) * 10));
      RB_LOG("creating rogue oop (seq: %d  delay: %d)\n", entry.msg->hdr.sequence_number, int(hold));
      _oo_dest = entry.dest;
      _oo_send_time = now + hold;
      _oo_msg = std::move(entry.msg);
    } else {
      RB_ASSERT(entry.dest.address);
      SendRaw(*entry.msg, entry.dest);
    }
    // `entry` refers into the queue, so the pop has to come after the message was sent or moved
    // out.
    _send_queue.pop_front();
  }
  if (_oo_msg && int32_t(now - _oo_send_time) >= 0) {
    RB_LOG("sending rogue oop!");
    SendRaw(*_oo_msg, _oo_dest);
    _oo_msg.reset();
  }
}

void UdpProtocol::SendInput(const GameInput& input) {
  if (!_transport || current_state != Running || input.frame < _start_frame) return;
  // Adding the window before the second remainder keeps the index non-negative, since in C++ the
  // remainder of a negative frame is negative or zero. Each sent frame records the current
  // advantage for RecommendedWaitFrames to average.
  _timesync[((input.frame % kAdvantageWindow) + kAdvantageWindow) % kAdvantageWindow] = _local_frame_advantage;
  _unacked_inputs.push_back(input);
  SendUnackedInputs();
}

// Sends the pending inputs from the oldest on, each as a difference from the one before it. There
// is no other retransmission: a lost datagram is made good by the next, which repeats what was not
// acknowledged. With frame 9 acknowledged and 10 to 12 pending, 10 is coded against 9, 11 against
// 10 and 12 against 11. With nothing pending the message has zero bits and carries just the
// acknowledgement and statuses.
void UdpProtocol::SendUnackedInputs() {
  auto msg = std::make_unique<UdpMsg>(UdpMsg::Input);
  UdpMsg::InputPayload& in = msg->u.input;
  if (!_unacked_inputs.empty()) {
    const GameInput& first = _unacked_inputs.front();
    GameInput reference = _newest_acked_input;
    RB_ASSERT(reference.frame == -1 || reference.generation != first.generation || reference.frame + 1 == first.frame);
    // The receiver clears its bits when a new generation begins (see OnInput), so the first
    // difference must be taken from zeros too.
    if (reference.generation != first.generation) std::memset(reference.bits, 0, sizeof(reference.bits));
    in.start_generation = uint32_t(first.generation);
    in.start_frame = uint32_t(first.frame);
    in.input_size = uint8_t(first.size);
    BitVectorWriter writer(in.bits, MAX_COMPRESSED_BITS);
    for (const GameInput& pending : _unacked_inputs) {
      // A message has a single start generation, so inputs of a later one wait until the front of
      // the queue has caught up.
      if (pending.generation != first.generation) break;
      // Whatever does not fit follows in a later message, once the front is acknowledged.
      if (writer.offset() + uint32_t(pending.size) * 8 + 4 >= uint32_t(MAX_COMPRESSED_BITS)) break;
      reference.size = pending.size;
      EncodeInputDelta(pending, reference, writer);
      reference = pending;
      _newest_sent_input = pending;
    }
    in.num_bits = uint16_t(writer.offset());
  }
  in.ack_generation = uint32_t(_last_received_input.generation);
  in.ack_frame = _last_received_input.frame;
  in.disconnect_requested = current_state == Disconnected;
  if (local_connect_status) {
    // Copies all four entries byte for byte, so `local_connect_status` must point to an array of
    // at least UDP_MSG_MAX_PLAYERS with the same layout as on the wire.
    std::memcpy(in.peer_connect_status, local_connect_status, sizeof(in.peer_connect_status));
  } else {
    for (WireConnectStatus& s : in.peer_connect_status) s.word0 = 0, s.last_frame = 0;
  }
  RB_ASSERT(in.num_bits < MAX_COMPRESSED_BITS);
  SendMessage(std::move(msg));
}

void UdpProtocol::SendInputAck() {
  auto msg = std::make_unique<UdpMsg>(UdpMsg::InputAck);
  msg->u.input_ack.ack_generation = uint32_t(_last_received_input.generation);
  msg->u.input_ack.ack_frame = _last_received_input.frame;
  SendMessage(std::move(msg));
}

// Acknowledgements are cumulative. With (0, 5), (0, 6) and (1, 7) pending, an acknowledgement of
// (0, 6) drops the first two, and (0, 6) becomes the reference for the next message. A repeated or
// older one, or (-1, -1) from a peer that has received nothing, removes nothing.
void UdpProtocol::AckInputs(uint32_t ack_generation, int32_t ack_frame) {
  const int32_t generation = int32_t(ack_generation);
  while (!_unacked_inputs.empty()) {
    const GameInput& front = _unacked_inputs.front();
    if (!(front.generation < generation || (front.generation == generation && front.frame <= ack_frame))) break;
    RB_LOG("Throwing away acked pending output frame (%d, %d)\n", front.generation, front.frame);
    _newest_acked_input = front;
    _unacked_inputs.pop_front();
  }
}

// A generation number is also the frame it begins at. For generation 100, pending (0, 98) and (0,
// 99) stay, because they precede the reset, while (0, 100) and (0, 101) are dropped. The walk ends
// at the first input that already belongs to the new generation.
void UdpProtocol::OnNewGeneration(int generation) {
  RB_LOG("OnNewGeneration generation: %d.\n", generation);
  std::memset(_newest_acked_input.bits, 0, sizeof(_newest_acked_input.bits));
  for (auto it = _unacked_inputs.begin(); it != _unacked_inputs.end();) {
    if (it->generation == generation) break;
    if (it->frame < generation) {
      ++it;
      continue;
    }
    RB_LOG("Throwing away old generation pending output frame (%d, %d)\n", it->generation, it->frame);
    it = _unacked_inputs.erase(it);
  }
}

// The transport is kept for another 5000 ms, during which Poll still flushes queued packets and
// arriving messages are still handled; Poll then lets it go.
void UdpProtocol::Disconnect() {
  _connected = false;
  current_state = Disconnected;
  _shutdown_timeout = NowMs() + kShutdownTimer;
}

void UdpProtocol::QueueEvent(const UdpProtocolEvent& event) {
  if (event.type == UdpProtocolEvent::Synchronized) RB_LOG("%s (event: Synchronized).\n", "Queuing event");
  _event_queue.push_back(event);
}

// Hands out events in the order they were queued. When there are none, `out` is left untouched.
bool UdpProtocol::GetEvent(UdpProtocolEvent* out) {
  if (_event_queue.empty()) return false;
  *out = _event_queue.front();
  _event_queue.pop_front();
  return true;
}

void UdpProtocol::ReceiveMessage(const uint8_t* data, int length) {
  if (_network_delay >= 1) {
    // The bytes are copied because they are parsed later, in Poll, when the caller's buffer may
    // have been reused.
    _delayed_recv.push_back({NowMs() + uint32_t(Jitter()), std::vector<uint8_t>(data, data + length)});
    return;
  }
  UdpMsg msg;
  if (!msg.Read(data, length)) {
    RB_LOG("Dropping malformed message of %d bytes from queue %d.\n", length, _queue);
    return;
  }
  HandleMessage(msg);
}

void UdpProtocol::HandleMessage(const UdpMsg& msg) {
  const uint8_t type = msg.hdr.type;
  // Sync messages skip both checks, since the handshake is what tells us the peer's magic in the
  // first place.
  if (type != UdpMsg::SyncRequest && type != UdpMsg::SyncReply) {
    if (msg.hdr.magic != _peer_magic) {
      LogMessage("recv rejecting", msg);
      return;
    }
    // The 16-bit difference survives the wrap: after 65535, number 2 is 3 ahead and passes. After
    // 10, number 9 gives 65535 and is dropped as late. An equal number gives 0 and passes.
    const uint16_t skipped = uint16_t(msg.hdr.sequence_number - _last_recv_sequence);
    if (skipped > 32768) {
      RB_LOG("dropping out of order packet (seq: %d, last seq:%d)\n", msg.hdr.sequence_number, _last_recv_sequence);
      return;
    }
  }
  _last_recv_sequence = msg.hdr.sequence_number;
  LogMessage("recv", msg);
  bool handled = false;
  switch (type) {
    case UdpMsg::SyncRequest: handled = OnSyncRequest(msg); break;
    case UdpMsg::SyncReply: handled = OnSyncReply(msg); break;
    case UdpMsg::Input: handled = OnInput(msg); break;
    case UdpMsg::QualityReport: {
      auto reply = std::make_unique<UdpMsg>(UdpMsg::QualityReply);
      // The peer's own timestamp goes back unchanged, so the round trip is measured on one clock
      // and the two machines need not agree on the time.
      reply->u.quality_reply.pong = msg.u.quality_report.ping;
      SendMessage(std::move(reply));
      _remote_frame_rate = msg.u.quality_report.frame_rate;
      _remote_frame_delay = msg.u.quality_report.frame_delay;
      handled = true;
      break;
    }
    case UdpMsg::QualityReply:
      _round_trip_time = int(NowMs() - msg.u.quality_reply.pong);
      handled = true;
      break;
    case UdpMsg::KeepAlive: handled = true; break;
    case UdpMsg::InputAck:
      AckInputs(msg.u.input_ack.ack_generation, msg.u.input_ack.ack_frame);
      handled = true;
      break;
    default: break;
  }
  // Only messages a handler accepted count as a sign of life; a refused one does not put off the
  // time-out in Poll. NetworkResumed is queued just once for each NetworkInterrupted.
  if (handled) {
    _last_recv_time = NowMs();
    if (_disconnect_notify_sent && current_state == Running) {
      UdpProtocolEvent e;
      e.type = UdpProtocolEvent::NetworkResumed;
      QueueEvent(e);
      _disconnect_notify_sent = false;
    }
  }
}

bool UdpProtocol::OnSyncRequest(const UdpMsg& msg) {
  if (current_state == Disconnected) {
    RB_LOG("Ignoring sync request as current_state is Disconnected.\n");
    return false;
  }
  if (_peer_magic != 0 && msg.hdr.magic != _peer_magic) {
    RB_LOG("Ignoring sync request from unknown endpoint (%d != %d).\n", msg.hdr.magic, _peer_magic);
    return false;
  }
  auto reply = std::make_unique<UdpMsg>(UdpMsg::SyncReply);
  reply->u.sync_reply.random_reply = msg.u.sync_request.random_request;
  SendMessage(std::move(reply));
  if (current_state == Syncing && !sync_request_received) {
    // A zero time makes the next Poll in this state send our request at once instead of waiting
    // out the retry interval. The flag limits this to the first request received.
    _last_sync_request_time = 0;
    sync_request_received = true;
  }
  return true;
}

bool UdpProtocol::OnSyncReply(const UdpMsg& msg) {
  if (current_state != Syncing) {
    RB_LOG("Ignoring SyncReply while not synching.\n");
    // A late reply from the known peer still shows that it is alive, although it no longer changes
    // anything.
    return msg.hdr.magic == _peer_magic;
  }
  if (msg.u.sync_reply.random_reply != sync_random) {
    RB_LOG("sync reply %d != %d.  Keep looking...\n", int(msg.u.sync_reply.random_reply), int(sync_random));
    return false;
  }
  if (!_connected) {
    UdpProtocolEvent e;
    e.type = UdpProtocolEvent::Connected;
    QueueEvent(e);
    _connected = true;
  }
  RB_LOG("Checking sync state (%d round trips remaining).\n", int(sync_roundtrips_remaining));
  // Each matching reply uses up one round trip. If the total were 5, the first reply would leave 4
  // and report a count of 1, and the fifth would end the handshake.
  if (--sync_roundtrips_remaining > 0) {
    UdpProtocolEvent e;
    e.type = UdpProtocolEvent::Synchronizing;
    e.total = kNumSyncPackets;
    e.count = kNumSyncPackets - sync_roundtrips_remaining;
    QueueEvent(e);
    SendSyncRequest();
  } else {
    RB_LOG("Synchronized!\n");
    UdpProtocolEvent e;
    e.type = UdpProtocolEvent::Synchronized;
    QueueEvent(e);
    current_state = Running;
    _last_received_input.frame = -1;
    // From here on the peer's other messages pass the magic check in HandleMessage, and sync
    // requests with another magic are refused.
    _peer_magic = msg.hdr.magic;
  }
  return true;
}

// A peer repeats its unacknowledged inputs, so without the flag the same line would fill the log.
void UdpProtocol::LogWrapOnce(int frame) {
  if (_wrap_logged) return;
  _wrap_logged = true;
  RB_LOG("Dropping input from queue %d at frame %d and after: the frame counter would wrap.\n", _queue, frame);
}

// Takes over the peer's disconnect request or statuses, then checks the inputs, decodes the new
// ones into events and finally applies the acknowledgement. The result tells HandleMessage whether
// the message counts as a sign of life.
bool UdpProtocol::OnInput(const UdpMsg& msg) {
  const UdpMsg::InputPayload& in = msg.u.input;
  if (in.disconnect_requested) {
    // The flag is shared with the time-out in Poll, so both causes together give one Disconnected
    // event. The state changes when Disconnect is called, not here.
    if (current_state != Disconnected && !_disconnect_event_sent) {
      RB_LOG("Disconnecting endpoint on remote request.\n");
      UdpProtocolEvent e;
      e.type = UdpProtocolEvent::Disconnected;
      QueueEvent(e);
      _disconnect_event_sent = true;
    }
  } else {
    for (int i = 0; i < UDP_MSG_MAX_PLAYERS; ++i) {
      ConnectStatus& ours = peer_connect_status[i];
      const WireConnectStatus& theirs = in.peer_connect_status[i];
      // A player's disconnection is not taken from the peer until our last frame for that player
      // reaches the threshold: with 120 and a last frame of 100 the flag is ignored. Once set, it
      // stays set here.
      if (join_thresholds == nullptr || join_thresholds[i] <= ours.last_frame) {
        ours.set_disconnected(ours.disconnected() || theirs.disconnected());
      }
      if (theirs.generation() > ours.generation()) {
        ours.set_generation(theirs.generation());
        // A newer generation replaces the frame even with a lower one, as the older count no
        // longer applies.
        ours.last_frame = theirs.last_frame;
      } else if (theirs.last_frame > ours.last_frame) {
        ours.last_frame = theirs.last_frame;
      }
    }
  }
  if (in.num_bits == 0) {
    AckInputs(in.ack_generation, in.ack_frame);
    return true;
  }
  // Checked before anything is changed: the peer's fields decide nothing they may not.
  const int32_t start_frame = int32_t(in.start_frame);
  const int32_t start_generation = int32_t(in.start_generation);
  const int size = in.input_size;
  if (start_frame < 0 || start_frame < _start_frame || start_generation < 0) {
    RB_LOG("Dropping input starting at frame %d (generation %d) before start frame %d.\n", start_frame,
           start_generation, _start_frame);
    return false;
  }
  if (start_frame > kLastPeerFrame) {
    LogWrapOnce(start_frame);
    return false;
  }
  // An expected size of 0 accepts any size from 1 to kInputCapacity.
  if (size < 1 || size > kInputCapacity || (_expected_input_size && size != _expected_input_size)) {
    RB_LOG("Dropping input of size %d from queue %d.\n", size, _queue);
    return false;
  }
  // A repeat sent before the peer changed generation. Its inputs are obsolete, but its
  // acknowledgement still counts.
  if (start_generation < _last_received_input.generation) {
    RB_LOG("Dropping input of old generation %d (current %d).\n", start_generation, _last_received_input.generation);
    AckInputs(in.ack_generation, in.ack_frame);
    return true;
  }
  if (start_generation != _last_received_input.generation) {
    if (start_frame < start_generation) {
      RB_LOG("Dropping input of generation %d starting at frame %d.\n", start_generation, start_frame);
      return false;
    }
    _last_received_input.generation = start_generation;
    // Makes the message's first frame the next expected one: a start at 120 sets 119. The cleared
    // bits match the zero reference the sender starts a generation with.
    _last_received_input.frame = start_frame - 1;
    std::memset(_last_received_input.bits, 0, sizeof(_last_received_input.bits));
  }
  // A difference is useless without the input before it. With 9 received, a start at 10 or earlier
  // is fine, but at 11 frame 10 is missing. The acknowledgement stays at 9, so the sender keeps
  // repeating from there.
  if (start_frame > _last_received_input.frame + 1) {
    RB_LOG("Dropping input starting at frame %d after a gap (last received %d).\n", start_frame,
           _last_received_input.frame);
    return false;
  }
  _last_received_input.size = size;
  const int last_received_frame = _last_received_input.frame;
  BitVectorReader reader(in.bits, in.num_bits);
  bool applied_any = false;
  for (int current = start_frame; reader.remaining() > 0; ++current) {
    if (current > kLastPeerFrame) {
      LogWrapOnce(current);
      break;
    }
    // Messages often begin with frames already received. Those are decoded without being applied,
    // just to move the reader past them: with 11 received and a message of 10 to 13, 10 and 11 are
    // skipped and 12 and 13 applied.
    const bool apply = current == _last_received_input.frame + 1;
    if (!DecodeInputDelta(reader, _last_received_input, apply)) {
      RB_LOG("Dropping the rest of a malformed input message at frame %d.\n", current);
      // Frames applied before the malformed one remain valid and have their events queued.
      break;
    }
    if (apply) {
      _last_received_input.frame = current;
      UdpProtocolEvent e;
      e.type = UdpProtocolEvent::Input;
      e.input = _last_received_input;
      QueueEvent(e);
      last_input_packet_recv_time = NowMs();
      applied_any = true;
      if (LogEnabled()) {
        char text[1024];
        _last_received_input.Describe(text);
        Log("Sending frame (%d, %d) to queue %d (%s).\n", _last_received_input.generation, current, _queue, text);
      }
    } else {
      RB_LOG("Skipping past frame:(%d, %d) current is (%d, %d).\n", start_generation, current,
             _last_received_input.generation, _last_received_input.frame);
    }
  }
  RB_ASSERT(_last_received_input.frame >= last_received_frame);
  // Repeats do not move this time, because UpdateLocalFrameAdvantage uses it to estimate how far
  // the peer has run on since its last new input.
  if (applied_any) _last_new_input_time = NowMs();
  AckInputs(in.ack_generation, in.ack_frame);
  return true;
}

// Estimates how many frames we are ahead of the peer; negative means behind. With a round trip of
// 100 ms, a last new input 30 ms ago, a remote rate of 60, last received frame 100 and local frame
// 106: half is 50, elapsed is 80 * 60 / 1000 = 4, and the result is 3 - 4 - 100 + 106 = 5. Before
// the first input the old value stays.
void UdpProtocol::UpdateLocalFrameAdvantage(int local_frame, int local_frame_delay) {
  _local_frame_delay = local_frame_delay;
  if (_last_new_input_time == 0) return;
  const int half = _round_trip_time / 2;
  const uint32_t elapsed = ((NowMs() - _last_new_input_time + uint32_t(half)) * uint32_t(_remote_frame_rate)) / 1000;
  // In 64 bits, then held to an int: the round trip and the frame come from the peer.
  const int64_t advantage = (int64_t(half) * 60) / 1000 - int64_t(int32_t(elapsed)) -
                            int64_t(_last_received_input.frame) + int64_t(local_frame);
  _local_frame_advantage = int(std::clamp<int64_t>(advantage, INT32_MIN, INT32_MAX));
}

int UdpProtocol::RecommendedWaitFrames() const {
  int64_t sum = 0;
  for (int v : _timesync) sum += v;
  const int advantage = int(std::lround(sum / double(kAdvantageWindow)));
  if (advantage < 3) return 0;
  return advantage > 9 ? 9 : advantage;
}

// Averages over the whole time since the first call, not the last interval, and adds 28 header
// bytes per packet. Sixty packets with 2416 bytes in one second make 4096 bytes, or 4 KB per
// second. The first call has no elapsed time and reports 0 rather than dividing by it.
void UdpProtocol::UpdateNetworkStats() {
  const uint32_t now = NowMs();
  if (_stats_start_time == 0) _stats_start_time = now;
  const int total = _packets_sent * kUdpHeaderSize + _bytes_sent;
  const double seconds = (now - _stats_start_time) / 1000.0;
  const double bandwidth = seconds > 0 ? total / seconds / 1024.0 : 0;
  _kbps_sent = uint32_t(bandwidth);
  RB_LOG("Network Stats -- Bandwidth: %.2f KBps   Packets Sent: %5d (%.2f pps)   KB Sent: %.2f    UDP Overhead: %.2f %%.\n",
         bandwidth, _packets_sent, now > _stats_start_time ? _packets_sent * 1000.0 / (now - _stats_start_time) : 0.0,
         total / 1024.0, _bytes_sent ? 100.0 * (_packets_sent * kUdpHeaderSize) / _bytes_sent : 0.0);
}

// Does the endpoint's timed work and must be called regularly: resends, reports, time-outs and
// simulated delays advance nowhere else on their own. Without a transport it does nothing.
bool UdpProtocol::Poll() {
  if (!_transport) return true;
  const uint32_t now = NowMs();
  while (!_delayed_recv.empty() && int32_t(now - _delayed_recv.front().due) >= 0) {
    DelayedEntry entry = std::move(_delayed_recv.front());
    _delayed_recv.pop_front();
    UdpMsg msg;
    if (msg.Read(entry.bytes.data(), int(entry.bytes.size()))) HandleMessage(msg);
    if (!_transport) return true;
  }
  FlushSendQueue();
  switch (current_state) {
    case Syncing:
      if (_last_sync_request_time == 0 || now - _last_sync_request_time > kSyncRetryInterval) {
        RB_LOG("No luck syncing after %d ms... Re-queueing sync packet.\n", int(kSyncRetryInterval));
        SendSyncRequest();
      }
      break;
    case Synchronized: RB_LOG("Synchronized.\n"); break;
    case Running: {
      // No new input for 200 ms suggests that our acknowledgement or the peer's inputs were lost,
      // so both are sent again, even with nothing pending. Setting the time to now spaces the
      // repeats.
      if (last_input_packet_recv_time == 0 || now - last_input_packet_recv_time > kRunningRetryInterval) {
        RB_LOG("Haven't exchanged packets in a while (last received:%d  last sent:%d).  Resending.\n",
               _last_received_input.frame, _newest_sent_input.frame);
        SendUnackedInputs();
        last_input_packet_recv_time = now;
      }
      if (last_quality_report_time == 0 || now - last_quality_report_time > kQualityReportInterval) {
        auto msg = std::make_unique<UdpMsg>(UdpMsg::QualityReport);
        msg->u.quality_report.frame_rate = uint8_t(_local_frame_rate);
        msg->u.quality_report.frame_delay = uint8_t(_local_frame_delay);
        msg->u.quality_report.ping = now;
        SendMessage(std::move(msg));
        last_quality_report_time = now;
      }
      if (last_network_stats_interval == 0 || now - last_network_stats_interval > kNetworkStatsInterval) {
        UpdateNetworkStats();
        last_network_stats_interval = now;
      }
      if (_last_send_time && now - _last_send_time > kKeepAliveInterval) {
        RB_LOG("Sending keep alive packet\n");
        SendMessage(std::make_unique<UdpMsg>(UdpMsg::KeepAlive));
      }
      // A time-out of 0 turns off both the warning and the disconnection; a notify time of 0 turns
      // off just the warning.
      if (_disconnect_timeout > 0) {
        if (_disconnect_notify_start > 0 && !_disconnect_notify_sent &&
            now - _last_recv_time > _disconnect_notify_start) {
          RB_LOG("Endpoint has stopped receiving packets for %d ms.  Sending notification.\n",
                 int(_disconnect_notify_start));
          UdpProtocolEvent e;
          e.type = UdpProtocolEvent::NetworkInterrupted;
          // The time left after the warning: with a time-out of 5000 and a warning at 750 the
          // event says 4250.
          e.disconnect_timeout = _disconnect_timeout - _disconnect_notify_start;
          QueueEvent(e);
          _disconnect_notify_sent = true;
        }
        if (now - _last_recv_time > _disconnect_timeout && !_disconnect_event_sent) {
          RB_LOG("Endpoint has stopped receiving packets for %d ms.  Disconnecting.\n", int(_disconnect_timeout));
          UdpProtocolEvent e;
          e.type = UdpProtocolEvent::Disconnected;
          QueueEvent(e);
          _disconnect_event_sent = true;
        }
      }
      break;
    }
    case Disconnected:
      if (_shutdown_timeout && int32_t(now - _shutdown_timeout) > 0) {
        RB_LOG("Shutting down udp connection.\n");
        // This ends the endpoint's work: later polls return at once and SendRaw drops whatever is
        // still passed to it.
        _transport = nullptr;
        _shutdown_timeout = 0;
      }
      break;
  }
  return true;
}

}  // namespace rbnet
