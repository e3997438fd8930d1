// The one UDP socket a session sends and receives through, with its counters. Each poll drains the
// socket: datagrams opening with the relay magic are read as relay messages, the rest go to the
// session as peer messages. Whether a sender may talk to the session is the session's check.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rollback/netcode/support.h"
#include "rollback/netcode/udp_relay_msg.h"

namespace rbnet {

// Everything the session polls on every pump.
class PollSink {
 public:
  virtual ~PollSink() = default;
  virtual bool Poll() { return true; }
};

class TransportCallbacks {
 public:
  virtual ~TransportCallbacks() = default;
  virtual void OnMessage(const Ipv4Endpoint& from, const uint8_t* data, int length) = 0;
  virtual void OnRelayMessage(const Ipv4Endpoint& /*from*/, const UdpRelayMsg& /*msg*/) {}
};

class UdpTransport : public PollSink {
 public:
  static constexpr int kReceiveBuffer = 1200;

  // Opens a socket on `port` (0: any free one) and registers with the poll list.
  void Init(int port, std::vector<PollSink*>* poll, TransportCallbacks* callbacks);
  // The same over a socket of the caller's (tests).
  void Init(std::unique_ptr<DatagramSocket> socket, std::vector<PollSink*>* poll, TransportCallbacks* callbacks);
  void SendTo(const void* buffer, int length, const Ipv4Endpoint& to);
  bool Poll() override;
  int BoundPort() const;

  uint32_t packets_sent = 0;
  uint32_t packets_received = 0;
  uint32_t bytes_sent = 0;
  uint32_t bytes_received = 0;

 private:
  std::unique_ptr<DatagramSocket> _socket;
  TransportCallbacks* _callbacks = nullptr;
};

}  // namespace rbnet
