// The peer-to-peer session's link to the relay server: three latency pings and a room request to
// connect, then pings every second; reliable messages numbered, kept and repeated until the relay
// acknowledges them (or the disconnect time-out passes); acknowledgements of what arrives; chat,
// preferences and starts delivered in their sending order; game states reassembled from slices.
// What the relay says becomes a RelayEvent the session drains.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "rollback/netcode/udp_relay_msg.h"
#include "rollback/netcode/udp_transport.h"

namespace rbnet {

struct RelayEvent {
  enum Kind : uint32_t {
    kConnected = 0,
    kConnectionRejected = 1,
    kGameFull = 2,
    kStartGame = 3,
    kEndGame = 4,
    kNotSupportedProtocolVersion = 5,
    kChatMsg = 6,
    kPlayerPrefs = 7,
    kHighLatency = 8,
    kDropPlayer = 9,
    kJoinPlayer = 10,
    kStateRequest = 11,
    kGameState = 12,
  };
  Kind kind = kConnected;
  // kConnected
  uint32_t num_players = 0, local_player = 0, presence_mask = 0;
  int32_t start_frame = -1;
  // kStartGame, kChatMsg, kPlayerPrefs
  uint32_t peers = 0, sequence = 0;
  // kEndGame, kNotSupportedProtocolVersion
  uint8_t code = 0;
  char message[257] = {};
  // kChatMsg
  uint32_t source = 0, destination = 0;
  char text[129] = {};
  // kPlayerPrefs, kDropPlayer, kJoinPlayer
  uint32_t player = 0, length = 0;
  uint8_t data[800] = {};
  // kJoinPlayer, kStateRequest, kGameState
  int32_t frame = 0, generation = 0;
  uint8_t is_compressed = 0;
  std::vector<uint8_t> state;
};

const char* RelayEventName(uint32_t kind);

class UdpRelayProtocol : public PollSink {
 public:
  enum State { Idle = 0, Pinging = 1, AwaitingPong = 2, AwaitingInfo = 3, Connected = 4 };
  static constexpr uint32_t kMaxStateBytes = 256000;

  UdpRelayProtocol(UdpTransport* transport, uint32_t relay_id, uint32_t relay_address, uint16_t relay_port,
                   uint64_t game_id, bool use_player_prefs);

  int32_t SetUserToken(const char* text);
  void SendReliable(UdpRelayMsg msg);
  void SendUnreliable(UdpRelayMsg msg);
  void SendPing();
  void SendRequestInfo();
  void SendMsgAck(uint32_t id);
  void SendStartGameRequest(uint32_t peers);
  void SendChat(const char* text, uint32_t dest);
  void SendPlayerPrefs(const void* data, uint32_t length);
  void SendPlayerDropped(uint32_t player);
  void SendFrameReport(int32_t frame);
  void SendChecksumReport(uint32_t frame, uint32_t checksum);
  // False (logged) when the state would need 256 slices or more.
  bool SendGameState(int32_t frame, int32_t generation, const uint8_t* data, uint32_t length);

  // A message that came from the relay: handled now, or later with a simulated delay.
  void ReceiveMessage(const UdpRelayMsg& msg);
  void HandleMessage(const UdpRelayMsg& msg);
  void QueueDelayed(uint32_t due, const UdpRelayMsg& msg) { _delayed_recv.push_back({due, msg}); }
  bool Poll() override;
  bool PopEvent(RelayEvent* out);

  State state() const { return _state; }
  float latency() const { return _latency_mean; }
  const Ipv4Endpoint& relay_addr() const { return _relay_addr; }
  size_t pending_count() const { return _msg_by_id.size(); }

  UdpTransport* _transport;
  uint32_t relay_id;
  uint64_t game_id;
  bool use_player_prefs;
  uint8_t user_token[16] = {};
  int _network_delay = 0;
  uint32_t _disconnect_timeout = 5000;  // a reliable message unacknowledged this long is given up
  uint32_t messages_sent = 0, bytes_sent = 0;

 private:
  struct Pending {
    uint32_t due;
    uint32_t first_sent;  // 0 until sent once
    UdpRelayMsg msg;
  };
  void SendPending();
  void SendNow(const UdpRelayMsg& msg);
  void QueueEvent(RelayEvent event, bool ordered, uint32_t stream);
  void OnStateSlice(const UdpRelayMsg& msg);
  void ResetSlices();
  int Jitter();

  Ipv4Endpoint _relay_addr;
  uint32_t _next_message_id = 0;
  std::map<uint32_t, uint32_t> _expected_sequence;
  std::map<uint32_t, uint32_t> _next_sequence;
  uint32_t _last_chat_send_time = 0;
  bool _chat_sent = false;
  State _state = Idle;
  std::map<uint32_t, Pending> _msg_by_id;
  std::deque<std::pair<uint32_t, UdpRelayMsg>> _delayed_recv;
  std::deque<RelayEvent> _events;
  std::multimap<uint32_t, RelayEvent> _ordered[2];  // by sequence: chat, then prefs and starts
  uint32_t _last_ping_time = 0;
  int _pings_sent = 0, _pongs_received = 0;
  uint32_t _sample_count = 0;
  uint64_t _sample_sum = 0;
  float _latency_mean = 0;
  uint32_t _samples[10] = {};
  // Game-state reassembly.
  int32_t _waiting_game_state_frame = -1;
  int32_t _delivered_frame = -1;
  int _slices_expected = 0;
  int _slices_received = 0;
  std::vector<bool> _slice_missing;
  std::vector<UdpRelayMsg> _slices;
};

}  // namespace rbnet
