// The datagram transport.
#include "rollback/netcode/udp_transport.h"

namespace rbnet {

void UdpTransport::Init(int port, std::vector<PollSink*>* poll, TransportCallbacks* callbacks) {
  Init(std::make_unique<UdpSocket>(port), poll, callbacks);
}

void UdpTransport::Init(std::unique_ptr<DatagramSocket> socket, std::vector<PollSink*>* poll,
                        TransportCallbacks* callbacks) {
  _socket = std::move(socket);
  _callbacks = callbacks;
  if (poll) poll->push_back(this);
}

int UdpTransport::BoundPort() const {
  auto* s = dynamic_cast<UdpSocket*>(_socket.get());
  return s ? s->BoundPort() : -1;
}

void UdpTransport::SendTo(const void* buffer, int length, const Ipv4Endpoint& to) {
  if (!_socket) return;
  ++packets_sent;
  bytes_sent += uint32_t(length);
  _socket->SendTo(buffer, length, 0, to);
}

bool UdpTransport::Poll() {
  if (!_socket) return true;
  uint8_t buffer[kReceiveBuffer];
  // Bounded: a flood cannot hold the poll forever; what is left waits for the next poll.
  for (int n = 0; n < 4096; ++n) {
    Ipv4Endpoint from;
    // A datagram longer than the buffer is reported as an error by the socket and lost.
    const int32_t length = _socket->RecvFrom(buffer, &from, kReceiveBuffer);
    if (length < 0) break;
    ++packets_received;
    bytes_received += uint32_t(length);
    if (_callbacks == nullptr) continue;
    if (IsRelayDatagram(buffer, length)) {
      UdpRelayMsg msg;
      msg.Deserialize(buffer, length);
      _callbacks->OnRelayMessage(from, msg);
    } else {
      _callbacks->OnMessage(from, buffer, length);
    }
  }
  return true;
}

}  // namespace rbnet
