// A socket server's frame step against the system calls it stands on.
// Target: rkServer::Process over 63 and 500 raw TCP clients, each having sent one 1 KB packet,
// within 4x of one poll() over the same sockets and a recv() per ready one (the server also makes
// each event's map and buffer; freeing them is not timed).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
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

}  // namespace

BENCHMARK_MAIN();
