// The peer-to-peer session's poll pass and its input coding.
//
// Poll pass: a running session of four players (three remote endpoints) and 32 spectators, all of
// them reached on loopback at one sink socket; every pass moves the clock one 60 Hz frame, polls
// the session (keep-alives, quality reports, resends) and drains the sink. Against the same number
// of datagrams of the same sizes sent with plain sendto and read back with recvfrom. Target: at
// most 3x. The counter "bytes_per_frame" is what one endpoint's "Network Stats" line adds up (its
// packets x 28 bytes of IP and UDP headers plus its bytes) divided by the frames.
//
// Delta coding: 64 pending 30-byte inputs coded one against the other into one bit stream, against
// a loop writing the same number of bits least significant first. Target: at most 2x.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "rollback/netcode/game_input.h"
#include "rollback/netcode/network_backends.h"
#include "rollback/netcode/support.h"

namespace {

uint32_t g_now = 100000;
// Measured by the poll pass, sent again by the plain loop.
double g_datagrams_per_pass = 3.4;
int g_datagram_size = 63;
uint32_t Now() { return g_now; }

int OpenSink(int* port) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  int big = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  return s;
}

int Drain(int sink) {
  uint8_t buffer[2048];
  int n = 0;
  while (recv(sink, buffer, sizeof(buffer), 0) >= 0) ++n;
  return n;
}

struct Game : rbnet::RollbackCallbacks {
  std::set<uint8_t*> live;
  bool SaveGameState(uint8_t** b, int32_t* s, uint8_t** e, int32_t* es) override {
    *b = AllocBuffer(64);
    std::memset(*b, 0, 64);
    *s = 64;
    *e = nullptr;
    *es = 0;
    return true;
  }
  bool CompressGameState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool LoadGameState(const uint8_t*, int32_t, const uint8_t*, int32_t) override { return true; }
  bool DecompressGameState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool LogGameState(const char*, const uint8_t*, int32_t) override { return true; }
  bool DiffGameStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override { return true; }
  uint8_t* AllocBuffer(int32_t size) override { return new uint8_t[size_t(size)]; }
  bool FreeBuffer(uint8_t* b) override {
    delete[] b;
    return true;
  }
  bool AdvanceFrame() override { return true; }
  bool OnEvent(const rbnet::RollbackEvent&) override { return true; }
  bool IsReadyToStart() override { return true; }
};

// A session past its start: the relay answered, every endpoint and spectator synchronised.
std::unique_ptr<rbnet::P2PBackend> RunningSession(Game* game, int sink_port) {
  auto s = std::make_unique<rbnet::P2PBackend>(game, 2, 1, "127.0.0.1", uint16_t(sink_port), 5, false, false);
  rbnet::UdpRelayProtocol& relay = s->relay();
  rbnet::UdpRelayMsg pong(rbnet::RelayPong);
  for (int i = 0; i < 3; ++i) {
    relay.Poll();
    pong.u.ping.time = g_now;
    relay.HandleMessage(pong);
  }
  relay.Poll();
  rbnet::UdpRelayMsg info(rbnet::RelayResponseInfo);
  info.u.response_info.room_size = 4;
  info.u.response_info.start_frame = -1;
  relay.HandleMessage(info);
  rbnet::RelayEvent event;
  while (relay.PopEvent(&event)) s->OnRelayEvent(event);
  for (int i = 0; i < rbnet::kMaxSpectators; ++i) {
    rbnet::RollbackPlayer spectator;
    spectator.type = rbnet::RB_PLAYERTYPE_SPECTATOR;
    spectator.address = htonl(INADDR_LOOPBACK);
    spectator.port = uint16_t(sink_port);
    s->AddPlayer(spectator, nullptr);
  }
  for (int i = 1; i < 4; ++i) {
    rbnet::UdpProtocol& ep = s->endpoint(i);
    ep.current_state = rbnet::UdpProtocol::Running;
    ep._connected = true;
    ep._peer_magic = 1;
    ep._last_recv_time = g_now;
  }
  for (int i = 0; i < rbnet::kMaxSpectators; ++i) {
    rbnet::UdpProtocol& ep = s->spectator(i);
    ep.current_state = rbnet::UdpProtocol::Running;
    ep._peer_magic = 1;
    ep._last_recv_time = g_now;
  }
  rbnet::RelayEvent start;
  start.kind = rbnet::RelayEvent::kStartGame;
  start.peers = 0xF;
  s->OnRelayEvent(start);
  return s;
}

void BM_PollPass(benchmark::State& state) {
  rbnet::SetMillisecondClock(&Now);
  int port = 0;
  const int sink = OpenSink(&port);
  Game game;
  auto session = RunningSession(&game, port);
  Drain(sink);
  int64_t frames = 0;
  const uint32_t sent_before = session->transport().packets_sent;
  const uint32_t bytes_before = session->transport().bytes_sent;
  for (auto _ : state) {
    g_now += 16;
    // The peers and spectators keep talking: no time-out ends the endpoints.
    for (int i = 1; i < 4; ++i) session->endpoint(i)._last_recv_time = g_now;
    for (int i = 0; i < rbnet::kMaxSpectators; ++i) session->spectator(i)._last_recv_time = g_now;
    session->DoPoll();
    Drain(sink);
    ++frames;
  }
  const rbnet::UdpProtocol& ep = session->endpoint(1);
  state.counters["bytes_per_frame"] = double(ep._packets_sent * 28 + ep._bytes_sent) / double(frames);
  const uint32_t sent = session->transport().packets_sent - sent_before;
  g_datagrams_per_pass = double(sent) / double(frames);
  g_datagram_size = sent ? int((session->transport().bytes_sent - bytes_before) / sent) : 63;
  state.counters["datagrams_per_pass"] = g_datagrams_per_pass;
  state.counters["running"] = session->synchronizing() ? 0 : 1;
  session.reset();
  close(sink);
  rbnet::SetMillisecondClock(nullptr);
}
BENCHMARK(BM_PollPass);

// The same datagrams a pass sends on average (measured by BM_PollPass, which runs first), plain.
void BM_PlainSendRecv(benchmark::State& state) {
  int port = 0;
  const int sink = OpenSink(&port);
  const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(uint16_t(port));
  std::vector<uint8_t> datagram(size_t(g_datagram_size), 1);
  double carry = 0;
  for (auto _ : state) {
    carry += g_datagrams_per_pass;
    for (; carry >= 1; carry -= 1) {
      sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    Drain(sink);
  }
  state.counters["datagrams_per_pass"] = g_datagrams_per_pass;
  close(sender);
  close(sink);
}
BENCHMARK(BM_PlainSendRecv);

std::vector<rbnet::GameInput> PendingInputs() {
  std::vector<rbnet::GameInput> inputs(64);
  uint32_t x = 12345;
  for (int f = 0; f < 64; ++f) {
    inputs[size_t(f)].Init(30);
    inputs[size_t(f)].frame = f;
    for (int i = 0; i < 30; ++i) {
      x = x * 1103515245u + 12345u;
      inputs[size_t(f)].bits[i] = uint8_t(x >> 16);
    }
  }
  return inputs;
}

void BM_DeltaCode64(benchmark::State& state) {
  const auto inputs = PendingInputs();
  std::vector<uint8_t> out(64 * 32 + 64);
  uint32_t bits = 0;
  for (auto _ : state) {
    rbnet::BitVectorWriter writer(out.data(), uint64_t(out.size()) * 8);
    rbnet::GameInput reference;
    reference.Init(30);
    for (const rbnet::GameInput& input : inputs) {
      rbnet::EncodeInputDelta(input, reference, writer);
      reference = input;
    }
    bits = writer.offset();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bits"] = bits;
}
BENCHMARK(BM_DeltaCode64);

void BM_PlainBitWrite64(benchmark::State& state) {
  const auto inputs = PendingInputs();
  std::vector<uint8_t> out(64 * 32 + 64);
  for (auto _ : state) {
    uint32_t at = 0;
    for (const rbnet::GameInput& input : inputs) {
      at += 3;  // the same header bits the coding writes
      for (int i = 0; i < 30; ++i) {
        for (int k = 0; k < 8; ++k, ++at) {
          const uint8_t mask = uint8_t(1u << (at % 8));
          if ((input.bits[i] >> k) & 1) out[at / 8] |= mask;
          else out[at / 8] &= uint8_t(~mask);
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainBitWrite64);

}  // namespace

BENCHMARK_MAIN();
