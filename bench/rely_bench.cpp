// Reliable UDP against the plain containers and system calls it stands on.
// Targets: RELY_NoteReceived of 10^4 frames from 100 peers within 3x of std::unordered_set<uint64_t>
// find-and-insert of the same (peer, number) keys; one ack of 254 numbers against a 10^4-entry
// resend queue within 3x of std::unordered_map::erase of the same keys; 10^4 reliable 1 KB sends
// received over loopback within 2x of plain sendto/recvfrom. BM_Loss20 reports the resend queue's
// length and age at 20 % loss both ways with 500 frames/s offered (60 frames/s, simulated clock).
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/debug_output.h"
#include "core/hashes.h"
#include "net/net.h"
#include "net/net_internal.h"

namespace {

// Simulated time in microseconds. The loss run adds 16'667 per frame and divides by 1e6 to report
// seconds; the other benchmarks leave it where Fresh put it, so the reliable layer's clock stands
// still in them however long they run.
int64_t g_Now = 1'000'000;
int64_t Clock() { return g_Now; }

// Called at both ends of a benchmark that uses the reliable layer, so that neither sockets nor
// reliable state carry over into the next one. The clock is installed again after every
// RELY_Reset, here and in the per-round reset below.
void Fresh() {
  Output_SetSink([](OutputChannel, const char*) {});
  FreeAllSockets();
  RELY_Reset();
  RELY_SetClock(Clock);
  g_Now = 1'000'000;
}

// A reliable UDP socket record bound to a loopback port.
int32_t Socket() {
  const int32_t id = AllocSocket();
  auto* s = new rkSocket(eSocketType_udp);
  s->m_Id = id;
  s->AllocReceiveBuffer(65536);
  // From here on the record is reached through its id: PortOf and ReceiveAll look it up in the
  // socket table, so the slot must hold the pointer before the id is handed out.
  SocketTable_Slot(id)->socket = s;
  s->Create();
  // Port 0 lets the system pick a free port, so two sockets can be open at once; callers read the
  // chosen port back with PortOf.
  s->Bind(netos::AnyAddress(0));
  s->m_bReliable = true;
  return id;
}
int32_t PortOf(int32_t id) { return netos::LocalPort(Network_SocketOf(id)->m_Socket); }

std::vector<std::string> Hosts() {
  std::vector<std::string> h;
  for (int i = 0; i < 100; ++i) h.push_back("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  return h;
}

void BM_NoteReceived_1e4From100(benchmark::State& state) {
  Fresh();
  const std::vector<std::string> hosts = Hosts();
  uint32_t base = 1;
  for (auto _ : state) {
    state.PauseTiming();
    RELY_Reset();
    RELY_SetClock(Clock);
    state.ResumeTiming();
    for (uint32_t n = 0; n < 10000; ++n) {
      const std::string& h = hosts[n % 100];
      benchmark::DoNotOptimize(RELY_NoteReceived(0, h.c_str(), 6000, base + n));
    }
    // Every round uses new numbers: 1 to 10000, then 10001 to 20000. Within the first round peer 0
    // gets 1, 101, up to 9901, so no (peer, number) pair comes twice and what is timed is the
    // first sighting of a frame.
    base += 10000;
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  Fresh();
}
BENCHMARK(BM_NoteReceived_1e4From100);

void BM_UnorderedSet_1e4From100(benchmark::State& state) {
  uint32_t base = 1;
  for (auto _ : state) {
    state.PauseTiming();
    std::unordered_set<uint64_t> seen;
    state.ResumeTiming();
    for (uint32_t n = 0; n < 10000; ++n) {
      // Peer index in the high half, frame number in the low half. In the first round n = 205 is
      // peer 5 with number 206, so the key is 5 * 2^32 + 206.
      const uint64_t key = uint64_t(n % 100) << 32 | (base + n);
      if (seen.find(key) == seen.end()) seen.insert(key);
    }
    benchmark::DoNotOptimize(seen.size());
    base += 10000;
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_UnorderedSet_1e4From100);

// Builds a raw frame: CRC in bytes 0-3, type in byte 4, zeros in 5-7, number in 8-11 in the
// machine's byte order, then the body.
std::vector<uint8_t> Frame(uint8_t type, uint32_t number, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> f(12, 0);
  f[4] = type;
  std::memcpy(&f[8], &number, 4);
  f.insert(f.end(), body.begin(), body.end());
  // The CRC covers everything after its own four bytes, so it is computed last, once type, number
  // and body are in place.
  const uint32_t crc = CRC32_Update(0xFFFFFFFF, f.data() + 4, f.size() - 4);
  std::memcpy(&f[0], &crc, 4);
  return f;
}

// Numbers 1..10^4 queued to 127.0.0.1:port; the ack names every 39th of them.
void BM_Ack254_Queue1e4(benchmark::State& state) {
  Fresh();
  const int32_t s = Socket();
  const int32_t port = PortOf(s);
  netos::FailNextSends(INT_MAX, EAGAIN);  // queued without going anywhere
  const uint8_t payload[32] = {};
  for (int i = 0; i < 10000; ++i) RELY_SendReliableBytes(s, "127.0.0.1", port, payload, sizeof(payload));
  std::vector<uint32_t> acked;
  // 254 numbers 39 apart end at 1 + 253 * 39 = 9868, still inside the queue; a step of 40 would
  // end at 10121, past its last frame.
  for (uint32_t i = 0; i < 254; ++i) acked.push_back(1 + i * 39);
  std::vector<uint8_t> list(254 * 4);
  std::memcpy(list.data(), acked.data(), list.size());
  uint32_t own = 1;
  for (auto _ : state) {
    state.PauseTiming();
    // Each ack frame carries a number of its own, so no round repeats the frame of an earlier one.
    const std::vector<uint8_t> ack = Frame(2, own++, list);
    // Put the acknowledged frames back under their numbers.
    const uint32_t next = g_RelySequence;
    // A send takes its number from g_RelySequence, so setting that to n queues the frame under n
    // again. Acknowledging n first keeps it from being queued twice in the first round, when
    // nothing has been removed yet. The real sequence is restored afterwards.
    for (uint32_t n : acked) {
      g_RelySequence = n;
      RELY_Acknowledge(s, "127.0.0.1", port, n);
      RELY_SendReliableBytes(s, "127.0.0.1", port, payload, sizeof(payload));
    }
    g_RelySequence = next;
    state.ResumeTiming();
    benchmark::DoNotOptimize(RELY_Receive(s, ack.data(), int32_t(ack.size()), "127.0.0.1", port));
  }
  // Read after a timed ack and before any refill: 10000 - 254 = 9746 when that ack took all its
  // frames off the queue.
  state.counters["queued"] = RELY_Stats().queued;
  // Ends the forced send failures, which would otherwise reach into the benchmarks that run next.
  netos::FailNextSends(0, 0);
  Fresh();
}
BENCHMARK(BM_Ack254_Queue1e4);

void BM_UnorderedMapErase254_Of1e4(benchmark::State& state) {
  std::unordered_map<uint32_t, std::vector<uint8_t>> queue;
  // 44 bytes is the size of a queued frame above: 12 of header and 32 of payload.
  for (uint32_t n = 1; n <= 10000; ++n) queue.emplace(n, std::vector<uint8_t>(44));
  for (auto _ : state) {
    state.PauseTiming();
    // Puts back what the last round erased; in the first round the keys are still there and
    // emplace changes nothing.
    for (uint32_t i = 0; i < 254; ++i) queue.emplace(1 + i * 39, std::vector<uint8_t>(44));
    state.ResumeTiming();
    for (uint32_t i = 0; i < 254; ++i) benchmark::DoNotOptimize(queue.erase(1 + i * 39));
  }
}
BENCHMARK(BM_UnorderedMapErase254_Of1e4);

// Receives what waits on a socket through the reliable layer, as the per-frame receive does.
int ReceiveAll(int32_t id, std::vector<uint8_t>& buf) {
  rkSocket* s = Network_SocketOf(id);
  int delivered = 0;
  for (;;) {
    const char* from = nullptr;
    int32_t port = 0;
    const int64_t n = s->ReceiveFrom(buf.data(), int32_t(buf.size()), &from, &port);
    // A negative result means nothing more is waiting, so the socket must not block.
    if (n < 0) break;
    // Only datagrams that yield a payload are counted; for the rest RELY_Receive returns null.
    if (RELY_Receive(id, buf.data(), int32_t(n), from, port) != nullptr) ++delivered;
  }
  return delivered;
}

void BM_Reliable1KB_1e4Loopback(benchmark::State& state) {
  Fresh();
  const int32_t a = Socket(), b = Socket();
  const int32_t portB = PortOf(b);
  std::vector<uint8_t> payload(1024, 0x5A), buf(65536);
  int64_t delivered = 0;
  for (auto _ : state) {
    for (int batch = 0; batch < 200; ++batch) {
      // 200 batches of 50 make the 10^4 sends. Draining both sockets after each batch keeps the
      // backlog in the system's socket buffers to about 50 KB of payload.
      for (int i = 0; i < 50; ++i) RELY_SendReliableBytes(a, "127.0.0.1", portB, payload.data(), int32_t(payload.size()));
      delivered += ReceiveAll(b, buf);
      ReceiveAll(a, buf);  // the acks that came back
    }
  }
  state.counters["delivered"] = double(delivered);
  state.counters["queued"] = RELY_Stats().queued;
  state.SetItemsProcessed(state.iterations() * 10000);
  Fresh();
}
BENCHMARK(BM_Reliable1KB_1e4Loopback)->Unit(benchmark::kMillisecond);

void BM_Sendto1KB_1e4Loopback(benchmark::State& state) {
  const netos::Handle a = netos::Open(netos::Type::Datagram), b = netos::Open(netos::Type::Datagram);
  netos::Bind(a, netos::AnyAddress(0));
  netos::Bind(b, netos::AnyAddress(0));
  netos::Address to{};
  ResolveAddress("127.0.0.1", &to);
  netos::SetPort(&to, netos::LocalPort(b));
  std::vector<uint8_t> payload(1024, 0x5A), buf(65536);
  for (auto _ : state) {
    for (int batch = 0; batch < 200; ++batch) {
      for (int i = 0; i < 50; ++i) netos::SendTo(a, payload.data(), payload.size(), to);
      netos::Address from{};
      // The same batches as the reliable run, but with no acks to read back.
      while (netos::ReceiveFrom(b, buf.data(), buf.size(), &from) >= 0) {
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  netos::Close(a);
  netos::Close(b);
}
BENCHMARK(BM_Sendto1KB_1e4Loopback)->Unit(benchmark::kMillisecond);

// 60 s of play at 60 frames/s: 500 reliable frames/s offered, a fifth of the datagrams lost in
// each direction. Reports the queue at the end and its worst.
void BM_Loss20_500PerSecond(benchmark::State& state) {
  double length = 0, ageS = 0, worstLength = 0, worstAgeS = 0, lost = 0, delivered = 0;
  for (auto _ : state) {
    Fresh();
    const int32_t a = Socket(), b = Socket();
    const int32_t portB = PortOf(b);
    // A fixed seed drops the same sequence of draws on every run, so results can be compared.
    std::mt19937 random(1234);
    std::vector<uint8_t> payload(64, 1), buf(65536);
    auto receive = [&](int32_t id) {
      rkSocket* s = Network_SocketOf(id);
      for (;;) {
        const char* from = nullptr;
        int32_t port = 0;
        const int64_t n = s->ReceiveFrom(buf.data(), int32_t(buf.size()), &from, &port);
        if (n < 0) break;
        // The loss is made after the read: the datagram has left the socket but never reaches the
        // reliable layer. Data is lost this way at b and acks at a.
        if (random() % 5 == 0) {
          ++lost;
          continue;
        }
        if (RELY_Receive(id, buf.data(), int32_t(n), from, port) != nullptr) ++delivered;
      }
    };
    int offered = 0;
    for (int frame = 1; frame <= 3600; ++frame) {
      g_Now += 16'667;
      // The total due is computed from the frame number, so rounding does not build up: 8 after
      // frame 1, 16 after 2, 25 after 3, and 30000 after 3600.
      for (; offered < frame * 500 / 60; ++offered) RELY_SendReliableBytes(a, "127.0.0.1", portB, payload.data(), 64);
      // b reads before a, so acks sent by b in this frame can reach a before RELY_Update runs.
      receive(b);
      receive(a);
      RELY_Update();
      const RelyStats st = RELY_Stats();
      worstLength = std::max(worstLength, double(st.queued));
      // oldestSend is used only while something is queued; with an empty queue there is no age to
      // take.
      if (st.queued) worstAgeS = std::max(worstAgeS, double(g_Now - st.oldestSend) / 1e6);
    }
    const RelyStats st = RELY_Stats();
    length = st.queued;
    ageS = st.queued ? double(g_Now - st.oldestSend) / 1e6 : 0;
  }
  state.counters["queue_end"] = length;
  state.counters["age_end_s"] = ageS;
  state.counters["queue_worst"] = worstLength;
  state.counters["age_worst_s"] = worstAgeS;
  state.counters["delivered"] = delivered / double(state.iterations());
  Fresh();
}
BENCHMARK(BM_Loss20_500PerSecond)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
