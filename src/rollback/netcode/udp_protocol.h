// One endpoint of a session: the link to one remote player or spectator. It synchronises with the
// peer in five request/reply round trips, sends the local inputs the peer has not acknowledged
// (delta coded), decodes and acknowledges the peer's inputs, measures round trip and frame
// advantage, keeps the link alive and notices silence. Everything it learns becomes an event the
// session drains.
//
// Received fields are checked before use: a message that breaks the frame or size rules is logged
// and dropped, and so are frames past kLastPeerFrame (a frame counter that would wrap; logged
// once an endpoint). For tests under bad conditions, "rbnet_network_delay" delays every message sent and
// received and "rbnet_oop_percent" holds some back to send them out of order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "rollback/netcode/game_input.h"
#include "rollback/netcode/sync.h"
#include "rollback/netcode/udp_msg.h"
#include "rollback/netcode/udp_transport.h"

namespace rbnet {

struct UdpProtocolEvent {
  enum Type { Connected, Synchronizing, Synchronized, Input, Disconnected, NetworkInterrupted, NetworkResumed };
  Type type = Connected;
  GameInput input;
  uint32_t total = 0, count = 0;  // synchronising
  uint32_t disconnect_timeout = 0;
};

class UdpProtocol : public PollSink {
 public:
  enum State { Syncing = 0, Synchronized = 1, Running = 2, Disconnected = 3 };
  static constexpr int kNumSyncPackets = 5;
  static constexpr int kAdvantageWindow = 40;
  // The last frame a peer's input may carry: the frame after it still fits a frame number.
  static constexpr int kLastPeerFrame = INT32_MAX - 1;

  UdpProtocol();
  ~UdpProtocol() override = default;

  void Init(UdpTransport* transport, std::vector<PollSink*>* poll, int queue, uint32_t ip, uint16_t port,
            ConnectStatus* local_connect_status, int32_t* join_thresholds, uint32_t relay_source_id);
  void ClearState();
  void Synchronize();  // state syncing, 5 round trips, a request at once
  void SendSyncRequest();
  void SendInput(const GameInput& input);
  void SendUnackedInputs();
  void SendInputAck();
  void Disconnect();
  void OnNewGeneration(int generation);
  void UpdateLocalFrameAdvantage(int local_frame, int local_frame_delay);
  int RecommendedWaitFrames() const;
  void ReceiveMessage(const uint8_t* data, int length);
  void HandleMessage(const UdpMsg& msg);
  bool Poll() override;
  bool GetEvent(UdpProtocolEvent* out);
  void AckInputs(uint32_t ack_generation, int32_t ack_frame);

  bool IsInitialized() const { return _transport != nullptr; }
  bool IsConnected() const { return _connected; }
  bool IsRunning() const { return current_state == Running; }
  void SetNetworkDelay(int ms) { _network_delay = ms; }
  int network_delay() const { return _network_delay; }
  size_t unacked_count() const { return _unacked_inputs.size(); }
  const std::deque<GameInput>& unacked() const { return _unacked_inputs; }

  // Sequence numbers of new endpoints start here (tests cross the 16-bit wrap with it).
  static void SetInitialSequenceForTesting(uint16_t sequence);

  // Link and identity.
  UdpTransport* _transport = nullptr;
  Ipv4Endpoint _peer_addr;
  uint16_t _magic = 0;
  uint16_t _peer_magic = 0;
  int _queue = -1;
  uint32_t relay_source_id = 0;
  int _start_frame = -1;
  bool _is_local = false;
  int _expected_input_size = 0;  // bytes each received input must have; 0: any of 1..30
  uint16_t _next_send_sequence = 0;
  uint16_t _last_recv_sequence = 0;

  State current_state = Syncing;
  uint32_t sync_roundtrips_remaining = 0;
  uint32_t sync_random = 0;
  bool sync_request_received = false;
  uint32_t last_quality_report_time = 0;
  uint32_t last_network_stats_interval = 0;
  uint32_t last_input_packet_recv_time = 0;
  bool _connected = false;

  uint32_t _last_send_time = 0, _last_recv_time = 0, _last_sync_request_time = 0, _shutdown_timeout = 0;
  bool _disconnect_event_sent = false, _disconnect_notify_sent = false;
  uint32_t _disconnect_timeout = 0, _disconnect_notify_start = 0;

  std::deque<GameInput> _unacked_inputs;
  GameInput _last_received_input, _newest_sent_input, _newest_acked_input;
  ConnectStatus* local_connect_status = nullptr;
  ConnectStatus peer_connect_status[UDP_MSG_MAX_PLAYERS];
  int32_t* join_thresholds = nullptr;

  int _round_trip_time = 0;
  int _local_frame_advantage = 0;
  int _local_frame_rate = 60, _remote_frame_rate = 60;
  int _local_frame_delay = 0, _remote_frame_delay = 0;
  uint32_t _last_new_input_time = 0;
  int _timesync[kAdvantageWindow] = {};
  bool _wrap_logged = false;  // a peer's frames past kLastPeerFrame were refused and said so

  int _packets_sent = 0, _bytes_sent = 0;
  uint32_t _kbps_sent = 0;
  uint32_t _stats_start_time = 0;

 private:
  struct QueueEntry {
    uint32_t queue_time;
    Ipv4Endpoint dest;
    std::unique_ptr<UdpMsg> msg;
  };
  struct DelayedEntry {
    uint32_t due;
    std::vector<uint8_t> bytes;
  };

  void SendMessage(std::unique_ptr<UdpMsg> msg);
  void FlushSendQueue();
  void SendRaw(UdpMsg& msg, const Ipv4Endpoint& dest);
  void QueueEvent(const UdpProtocolEvent& event);
  void UpdateNetworkStats();
  bool OnSyncRequest(const UdpMsg& msg);
  bool OnSyncReply(const UdpMsg& msg);
  bool OnInput(const UdpMsg& msg);
  void LogWrapOnce(int frame);
  int Jitter();

  int _network_delay = 0;
  int _oop_percent = 0;
  std::deque<QueueEntry> _send_queue;
  std::deque<DelayedEntry> _delayed_recv;
  std::unique_ptr<UdpMsg> _oo_msg;
  Ipv4Endpoint _oo_dest;
  uint32_t _oo_send_time = 0;
  std::deque<UdpProtocolEvent> _event_queue;
};

}  // namespace rbnet
