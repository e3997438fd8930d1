// Peer datagrams into a running endpoint: a run of records, each a control byte, a u16 length and
// that many bytes (cut at the end of the input). Control bit 0 stamps the endpoint's peer magic
// into the datagram (so it gets past the first check), bit 1 sends a local input first, bits 2..7
// move the clock. Nothing may read outside a datagram, assert, or keep growing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "rollback/netcode/support.h"
#include "rollback/netcode/udp_protocol.h"
#include "rollback/netcode/udp_transport.h"

namespace {

uint32_t g_now = 1000;
uint32_t Now() { return g_now; }

struct Discard : rbnet::DatagramSocket {
  void SendTo(const void*, int, int, const rbnet::Ipv4Endpoint&) override {}
  int32_t RecvFrom(void*, rbnet::Ipv4Endpoint*, int) override { return -1; }
};
struct Ignore : rbnet::TransportCallbacks {
  void OnMessage(const rbnet::Ipv4Endpoint&, const uint8_t*, int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Ignore ignore;
  static rbnet::UdpTransport* transport = [] {
    rbnet::SetMillisecondClock(&Now);
    auto* t = new rbnet::UdpTransport;
    t->Init(std::make_unique<Discard>(), nullptr, &ignore);
    return t;
  }();
  g_now = 1000;
  rbnet::ConnectStatus status[4];
  int32_t thresholds[4] = {0, 0, 0, 0};
  rbnet::UdpProtocol ep;
  ep.Init(transport, nullptr, 1, 0x0100007F, 9000, status, thresholds, 7);
  ep.current_state = rbnet::UdpProtocol::Running;
  ep._peer_magic = 0x4242;
  ep._expected_input_size = 3;
  ep._disconnect_timeout = 5000;
  ep._disconnect_notify_start = 750;
  ep._last_recv_time = g_now;
  int local_frame = 0;
  size_t at = 0;
  for (int guard = 0; guard < 4096 && at + 3 <= size; ++guard) {
    const uint8_t control = data[at];
    size_t n = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
    at += 3;
    if (n > size - at) n = size - at;
    // A copy of exactly the datagram's bytes, so a read past it is caught.
    auto* datagram = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    std::memcpy(datagram, data + at, n);
    at += n;
    if ((control & 1) && n >= 7) {
      datagram[5] = 0x42;
      datagram[6] = 0x42;
    }
    if (control & 2) {
      rbnet::GameInput input;
      input.Init(3);
      input.generation = 0;
      input.frame = local_frame++;
      input.bits[0] = control;
      ep.SendInput(input);
    }
    g_now += uint32_t(control >> 2) * 16;
    ep.ReceiveMessage(datagram, int(n));
    std::free(datagram);
    ep.Poll();
    rbnet::UdpProtocolEvent event;
    while (ep.GetEvent(&event)) {
      if (event.type == rbnet::UdpProtocolEvent::Input &&
          (event.input.size != 3 || event.input.frame < 0 || event.input.generation < 0)) {
        std::abort();  // an input the session's queue could not take
      }
    }
    // Unacknowledged inputs are bounded by what the test sent.
    if (ep.unacked_count() > size_t(local_frame)) std::abort();
  }
  return 0;
}
