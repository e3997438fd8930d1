// A socket server's frame step against the system calls it stands on.
// Target: rkServer::Process over 63 and 500 raw TCP clients, each having sent one 1 KB packet,
// within 4x of one poll() over the same sockets and a recv() per ready one (the server also makes
// each event's map and buffer; freeing them is not timed).
// Target: a burst of 500 non-raw clients connecting at once, each sending its reply and 1,000
// packets, is served in passes of which the longest (the time reported, freeing each pass's
// events included) stays under 50 ms, half of the 100 ms a frame may take, the game's own
// handling of the events coming on top.
// Target: one client's 10 MB packet, sent at once to a non-raw server passed every 33 ms (a game
// of 30 frames a second), arrives as its data event within 1 s of the send on loopback (the time
// reported; the frames it took are counted).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/debug_output.h"
#include "ds/async.h"
#include "net/net.h"
#include "net/net_internal.h"

namespace {

struct Farm {
  std::unique_ptr<rkServer> server;
  std::vector<int> clients;  // the peers' ends
};

Farm Make(int n) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  Output_SetSink([](OutputChannel, const char*) {});
  FreeAllSockets();
  Farm f;
  f.server = std::make_unique<rkServer>(true);
  if (f.server->Init(eSocketType_tcp, 0, 1014, false, "127.0.0.1") != 0) return f;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(f.server->m_pListenSocket->m_Port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < n; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    f.clients.push_back(fd);
    // The listen backlog is short: accept each before the next.
    for (int k = 0; k < 1000 && f.server->m_ClientCount <= i; ++k) f.server->Process();
  }
  Async_FreeAll();
  return f;
}

void Done(Farm& f) {
  for (int fd : f.clients) close(fd);
  FreeAllSockets();  // the clients' slots, while their server is still there
  f.server.reset();
  Async_FreeAll();
}

void SendEach(const Farm& f) {
  static const std::vector<char> packet(1024, 'p');
  for (int fd : f.clients) send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

void BM_ServerProcess(benchmark::State& state) {
  Farm f = Make(int(state.range(0)));
  if (f.server->m_ClientCount != state.range(0)) state.SkipWithError("clients not all accepted");
  int64_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Async_FreeAll();
    SendEach(f);
    state.ResumeTiming();
    f.server->Process();
    state.PauseTiming();
    events += Async_RequestCount();
    state.ResumeTiming();
  }
  state.counters["events/frame"] = benchmark::Counter(double(events) / double(state.iterations()));
  Done(f);
}
BENCHMARK(BM_ServerProcess)->Arg(63)->Arg(500);

void BM_PollRecv(benchmark::State& state) {
  Farm f = Make(int(state.range(0)));
  std::vector<pollfd> fds;
  for (int32_t i = 0; i < f.server->m_pSocketSet->Count(); ++i)
    fds.push_back(pollfd{f.server->m_pSocketSet->At(i)->m_Socket, POLLIN, 0});
  std::vector<uint8_t> buf(65536);
  int64_t reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SendEach(f);
    state.ResumeTiming();
    poll(fds.data(), fds.size(), 0);
    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      reads += recv(p.fd, buf.data(), buf.size(), MSG_DONTWAIT) > 0 ? 1 : 0;
    }
  }
  state.counters["reads/frame"] = benchmark::Counter(double(reads) / double(state.iterations()));
  Done(f);
}
BENCHMARK(BM_PollRecv)->Arg(63)->Arg(500);

void PutWord(std::vector<char>* out, uint32_t w) {
  for (int b = 0; b < 4; ++b) out->push_back(char(w >> (8 * b)));
}

void BM_BurstWorstPass(benchmark::State& state) {
  constexpr int kClients = 500, kPackets = 1000;
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  Output_SetSink([](OutputChannel, const char*) {});
  std::vector<char> burst;
  for (uint32_t w : {0xCAFEBABEu, 0xDEADB00Bu, 16u, 0u}) PutWord(&burst, w);
  for (int i = 0; i < kPackets; ++i) {
    for (uint32_t w : {0xDEC0ADDEu, 12u, 8u}) PutWord(&burst, w);
    burst.insert(burst.end(), 8, 'm');
  }
  int64_t passes = 0, events = 0;
  for (auto _ : state) {
    FreeAllSockets();
    auto server = std::make_unique<rkServer>(false);
    if (server->Init(eSocketType_tcp, 0, 1014, false, "127.0.0.1") != 0) {
      state.SkipWithError("no server");
      break;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(server->m_pListenSocket->m_Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
      clients.push_back(fd);
    }
    double worst = 0;
    int64_t got = 0;
    for (int pass = 0; pass < 100000 && got < int64_t(kClients) * (kPackets + 1); ++pass) {
      const auto t0 = std::chrono::steady_clock::now();
      server->Process();
      got += Async_RequestCount();
      Async_FreeAll();
      worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      ++passes;
    }
    events += got;
    state.SetIterationTime(worst);
    for (int fd : clients) close(fd);
    FreeAllSockets();
    server.reset();
    Async_FreeAll();
  }
  state.counters["passes"] = benchmark::Counter(double(passes) / double(state.iterations()));
  state.counters["events"] = benchmark::Counter(double(events) / double(state.iterations()));
}
BENCHMARK(BM_BurstWorstPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BigPacketArrives(benchmark::State& state) {
  constexpr uint32_t kSize = 10u << 20;
  Output_SetSink([](OutputChannel, const char*) {});
  std::vector<char> packet;
  for (uint32_t w : {0xDEC0ADDEu, 12u, kSize}) PutWord(&packet, w);
  packet.resize(packet.size() + kSize, 'b');
  std::vector<char> reply;
  for (uint32_t w : {0xCAFEBABEu, 0xDEADB00Bu, 16u, 0u}) PutWord(&reply, w);
  int64_t frames = 0;
  for (auto _ : state) {
    FreeAllSockets();
    auto server = std::make_unique<rkServer>(false);
    if (server->Init(eSocketType_tcp, 0, 4, false, "127.0.0.1") != 0) {
      state.SkipWithError("no server");
      break;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(server->m_pListenSocket->m_Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    for (int k = 0; k < 1000 && Async_RequestCount() == 0; ++k) {
      server->Process();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Async_FreeAll();  // the connect event
    const auto t0 = std::chrono::steady_clock::now();
    std::thread sender([&] {
      for (size_t at = 0; at < packet.size();) {
        const ssize_t n = send(fd, packet.data() + at, packet.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += size_t(n);
      }
    });
    auto next = t0;
    int pass = 0;
    while (pass < 300) {
      server->Process();
      ++pass;
      if (Async_RequestCount() != 0) break;
      next += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(next);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    frames += pass;
    sender.join();
    if (Async_RequestCount() != 1) state.SkipWithError("the packet did not arrive");
    state.SetIterationTime(took);
    Async_FreeAll();
    close(fd);
    FreeAllSockets();
    server.reset();
  }
  state.counters["frames"] = benchmark::Counter(double(frames) / double(state.iterations()));
}
BENCHMARK(BM_BigPacketArrives)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
