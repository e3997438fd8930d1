// Relay datagrams read and handled: a run of records, each a u16 length and that many bytes (cut at
// the end of the input), read as relay messages (the magic is put in front when missing) and handed
// to the relay protocol; the events it queues go to a peer-to-peer session sized at the start by
// the first three input bytes (players, local player, start frame). Nothing may read outside a
// datagram, assert, or keep growing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "rollback/netcode/network_backends.h"
#include "rollback/netcode/support.h"
#include "rollback/netcode/udp_relay_protocol.h"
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

// A game whose state is a few bytes; buffers are counted so that none leaks or is freed twice.
struct Game : rbnet::RollbackCallbacks {
  std::set<uint8_t*> live;
  rbnet::RollbackSession* session = nullptr;
  int32_t frame = 0;
  bool SaveGameState(uint8_t** b, int32_t* s, uint8_t** e, int32_t* es) override {
    *b = AllocBuffer(4);
    std::memcpy(*b, &frame, 4);
    *s = 4;
    *e = nullptr;
    *es = 0;
    return true;
  }
  bool CompressGameState(const uint8_t* d, int32_t s, uint8_t** o, int32_t* os) override {
    *o = AllocBuffer(s);
    if (s > 0) std::memcpy(*o, d, size_t(s));
    *os = s;
    return true;
  }
  bool LoadGameState(const uint8_t* b, int32_t s, const uint8_t*, int32_t) override {
    if (s == 4) std::memcpy(&frame, b, 4);
    return true;
  }
  bool DecompressGameState(const uint8_t* d, int32_t s, uint8_t** o, int32_t* os) override {
    return CompressGameState(d, s, o, os);
  }
  bool LogGameState(const char*, const uint8_t*, int32_t) override { return true; }
  bool DiffGameStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override { return true; }
  uint8_t* AllocBuffer(int32_t size) override {
    auto* b = new uint8_t[size_t(size > 0 ? size : 1)];
    live.insert(b);
    return b;
  }
  bool FreeBuffer(uint8_t* b) override {
    if (live.erase(b) == 0) std::abort();
    delete[] b;
    return true;
  }
  bool AdvanceFrame() override {
    uint8_t in[30];
    int32_t flags = 0;
    session->SyncInput(in, sizeof(in), &flags);
    ++frame;
    session->IncrementFrame();
    return true;
  }
  bool OnEvent(const rbnet::RollbackEvent&) override { return true; }
  bool IsReadyToStart() override { return true; }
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
  if (size < 3) return 0;
  g_now = 1000;
  Game game;
  {
    rbnet::UdpRelayProtocol relay(transport, 1, 0x0100007F, 9, 5, true);
    rbnet::P2PBackend session(&game, 1, 1, "127.0.0.1", 9, 5, false, false);
    game.session = &session;
    rbnet::RelayEvent connected;
    connected.kind = rbnet::RelayEvent::kConnected;
    connected.num_players = data[0] % 6;
    connected.local_player = data[1] % 5;
    connected.start_frame = int8_t(data[2]);
    connected.presence_mask = data[0] >> 4;
    session.OnRelayEvent(connected);
    size_t at = 3;
    for (int guard = 0; guard < 4096 && at + 2 <= size; ++guard) {
      size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
      at += 2;
      if (n > size - at) n = size - at;
      // Sized at once: an insert after the magic trips GCC 12's false -Wstringop-overflow.
      const size_t magic = (n < 8 || std::memcmp(data + at, rbnet::kRelayMagic, 8) != 0) ? 8 : 0;
      std::vector<uint8_t> bytes(magic + n);
      if (magic) std::memcpy(bytes.data(), rbnet::kRelayMagic, 8);
      if (n) std::memcpy(bytes.data() + magic, data + at, n);
      at += n;
      // A copy of exactly the datagram's bytes, so a read past it is caught.
      auto* datagram = static_cast<uint8_t*>(std::malloc(bytes.size()));
      std::memcpy(datagram, bytes.data(), bytes.size());
      rbnet::UdpRelayMsg msg;
      msg.Deserialize(datagram, int(bytes.size()));
      std::free(datagram);
      relay.ReceiveMessage(msg);
      g_now += 40;
      relay.Poll();
      if (relay.pending_count() > 4096) std::abort();
      rbnet::RelayEvent event;
      while (relay.PopEvent(&event)) {
        if (event.kind == rbnet::RelayEvent::kGameState && event.state.size() > rbnet::UdpRelayProtocol::kMaxStateBytes)
          std::abort();
        session.OnRelayEvent(event);
      }
      session.AnswerStateRequests();
    }
  }
  if (!game.live.empty()) std::abort();
  return 0;
}
