// The spectator session: synchronise with the host, then hand out its confirmed inputs in order.
#include <cstring>

#include "rollback/netcode/network_backends.h"
#include "rollback/netcode/support.h"

namespace rbnet {

// Follows a host's game by collecting its inputs in a ring and handing them out strictly in frame
// order. Datagrams reach _host through OnMessage, polling drains its events into OnHostEvent, and
// input events fill the slot given by frame modulo kInputRing. SyncInput reads from that ring at
// _next_input_to_send, and refuses until the host endpoint has synchronized. The slots start at
// frame -1 so that an empty one reads as input that has not arrived.
SpectatorBackend::SpectatorBackend(RollbackCallbacks* callbacks, int32_t num_players, int32_t input_size,
                                   uint16_t local_port, const char* host_address, uint16_t host_port)
    : _callbacks(callbacks), _input_size(input_size), _num_players(num_players) {
  for (GameInput& input : _inputs) input.frame = -1;
  _transport.Init(local_port, &_poll_sinks, this);
  uint32_t address = 0;
  if (!ParseHost(host_address, &address)) {
    RB_LOG("Failed to parse host address %s\n", host_address ? host_address : "");
    address = 0;
  }
  _host.Init(&_transport, &_poll_sinks, 0, address, host_port, nullptr, nullptr, _relay_id);
  _host._expected_input_size = num_players * input_size;
  _host.Synchronize();
}

int32_t SpectatorBackend::DoPoll() {
  // The size is read again on each pass, so a sink added during a Poll is still reached.
  for (size_t i = 0; i < _poll_sinks.size(); ++i) _poll_sinks[i]->Poll();
  HandleHostEvents();
  return RB_OK;
}

void SpectatorBackend::HandleHostEvents() {
  UdpProtocolEvent event;
  while (_host.GetEvent(&event)) OnHostEvent(event);
}

int32_t SpectatorBackend::SyncInput(void* values, int32_t size, int32_t* disconnect_flags) {
  if (_synchronizing) return RB_NOT_SYNCHRONIZED;
  const GameInput& input = _inputs[_next_input_to_send % kInputRing];
  // An older frame in the slot means the wanted input has not arrived, and the caller can try
  // again later. A newer one means the host got at least a full ring ahead and the wanted input
  // was overwritten, so waiting will not bring it back.
  if (input.frame < _next_input_to_send) return RB_PREDICTION_THRESHOLD;
  if (input.frame > _next_input_to_send) return RB_GENERAL_FAILURE;
  const int32_t bytes = _input_size * _num_players;
  if (values == nullptr || size < bytes) return RB_INVALID_REQUEST;
  std::memcpy(values, input.bits, size_t(bytes));
  if (disconnect_flags) *disconnect_flags = 0;
  // Advances only after a successful copy, so a failed call can be repeated for the same frame.
  ++_next_input_to_send;
  return RB_OK;
}

int32_t SpectatorBackend::IncrementFrame() {
  // SyncInput has already moved the counter on, hence the minus one for the frame that just ended.
  RB_LOG("End of frame (%d)...\n", _next_input_to_send - 1);
  DoPoll();
  HandleHostEvents();
  return RB_OK;
}

void SpectatorBackend::OnMessage(const Ipv4Endpoint& from, const uint8_t* data, int length) {
  if (!_host.IsInitialized()) return;
  // Through a relay the sender's address does not identify the host, so the first byte is compared
  // with the host's queue number. In a direct connection both address and port must match.
  const bool mine = _relay_id != 0 ? length > 0 && data[0] == uint8_t(_host._queue)
                                   : from.address == _host._peer_addr.address && from.port == _host._peer_addr.port;
  if (mine) _host.ReceiveMessage(data, length);
}

void SpectatorBackend::OnHostEvent(const UdpProtocolEvent& event) {
  RollbackEvent e;
  int32_t v[3] = {0, 0, 0};
  switch (event.type) {
    case UdpProtocolEvent::Connected: e.code = RB_EVENT_CONNECTED_TO_PEER; break;
    case UdpProtocolEvent::Synchronizing:
      e.code = RB_EVENT_SYNCHRONIZING_WITH_PEER;
      v[1] = int32_t(event.count);
      v[2] = int32_t(event.total);
      break;
    case UdpProtocolEvent::Synchronized:
      // A repeated event must not announce the start again. The first one sends two events:
      // synchronized from here, and running through the common exit below.
      if (!_synchronizing) return;
      e.code = RB_EVENT_SYNCHRONIZED_WITH_PEER;
      _callbacks->OnEvent(e);
      e.code = RB_EVENT_RUNNING;
      _synchronizing = false;
      break;
    case UdpProtocolEvent::Input: {
      // The acknowledgement comes before the frame check, so it is sent for an input that is then
      // dropped as well. A negative frame would give a negative index into the ring.
      _host.SendInputAck();
      if (event.input.frame < 0) return;
      _inputs[event.input.frame % kInputRing] = event.input;
      return;
    }
    case UdpProtocolEvent::Disconnected: e.code = RB_EVENT_DISCONNECTED_FROM_PEER; break;
    case UdpProtocolEvent::NetworkInterrupted:
      e.code = RB_EVENT_CONNECTION_INTERRUPTED;
      v[1] = int32_t(event.disconnect_timeout);
      break;
    case UdpProtocolEvent::NetworkResumed: e.code = RB_EVENT_CONNECTION_RESUMED; break;
  }
  std::memcpy(e.u.raw, v, sizeof(v));
  _callbacks->OnEvent(e);
}

}  // namespace rbnet
