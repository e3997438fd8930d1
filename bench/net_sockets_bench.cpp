// The per-frame socket step against the system calls it stands on.
// Targets: Network_ProcessSockets over 1024 idle UDP sockets within 1.5x of one poll() of them
// (time-out 0); 100 sockets with one datagram each per frame within 4x of poll() + recvfrom() per
// ready socket (the step also makes each event's map and buffer; freeing them is not timed).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "core/debug_output.h"
#include "ds/async.h"
#include "net/net.h"
#include "net/net_internal.h"

namespace {

// Times the engine's socket step beside bare poll and recvfrom on sockets set up the same way.
// Make builds them and enters each in the engine's socket table, since Network_ProcessSockets
// takes no arguments; the plain benchmarks poll the same kind of sockets through their handles.
// The three vectors run in parallel, one element per socket. Done must follow each Make to release
// the table's sockets, the sender and the queued events.
struct Sockets {
  std::vector<int32_t> ids;
  std::vector<netos::Handle> handles;
  std::vector<netos::Address> addresses;  // 127.0.0.1 and each socket's port
  netos::Handle sender = netos::kNoHandle;
};

Sockets Make(int n) {
  // 1,024 sockets plus the files already open would pass a soft limit of 1,024, so it is raised to
  // the hard limit, which needs no special rights.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  Output_SetSink([](OutputChannel, const char*) {});
  FreeAllSockets();
  Sockets s;
  for (int i = 0; i < n; ++i) {
    const int32_t id = AllocSocket();
    auto* p = new rkSocket(eSocketType_udp);
    p->m_Id = id;
    p->AllocReceiveBuffer(65536);
    SocketTable_Slot(id)->socket = p;
    p->Create();
    // Port 0 lets the system pick a free port, so the real one can be read by LocalPort only after
    // this call.
    p->Bind(netos::AnyAddress(0));
    netos::Address a{};
    ResolveAddress("127.0.0.1", &a);
    netos::SetPort(&a, netos::LocalPort(p->m_Socket));
    s.ids.push_back(id);
    s.handles.push_back(p->m_Socket);
    s.addresses.push_back(a);
  }
  s.sender = netos::Open(netos::Type::Datagram);
  return s;
}

void Done(Sockets& s) {
  // The sender was opened outside the socket table, so it is closed on its own.
  netos::Close(s.sender);
  FreeAllSockets();
  Async_FreeAll();
}

void BM_ProcessSockets_Idle1024(benchmark::State& state) {
  Sockets s = Make(1024);
  for (auto _ : state) Network_ProcessSockets();
  Done(s);
}
BENCHMARK(BM_ProcessSockets_Idle1024);

void BM_Poll_Idle1024(benchmark::State& state) {
  Sockets s = Make(1024);
  std::vector<pollfd> fds;
  for (netos::Handle h : s.handles) fds.push_back(pollfd{h, POLLIN, 0});
  for (auto _ : state) benchmark::DoNotOptimize(poll(fds.data(), fds.size(), 0));
  Done(s);
}
BENCHMARK(BM_Poll_Idle1024);

void SendOneEach(const Sockets& s) {
  const uint8_t payload[64] = {1, 2, 3};
  for (const netos::Address& a : s.addresses) netos::SendTo(s.sender, payload, sizeof(payload), a);
}

void BM_ProcessSockets_100Datagrams(benchmark::State& state) {
  Sockets s = Make(100);
  for (auto _ : state) {
    state.PauseTiming();
    // Drops the previous frame's events while the clock is stopped, so they neither pile up nor
    // count; Done drops the last frame's.
    Async_FreeAll();
    SendOneEach(s);
    state.ResumeTiming();
    Network_ProcessSockets();
  }
  Done(s);
}
BENCHMARK(BM_ProcessSockets_100Datagrams);

void BM_PollRecvfrom_100Datagrams(benchmark::State& state) {
  Sockets s = Make(100);
  std::vector<pollfd> fds;
  for (netos::Handle h : s.handles) fds.push_back(pollfd{h, POLLIN, 0});
  std::vector<uint8_t> buf(65536);
  for (auto _ : state) {
    state.PauseTiming();
    SendOneEach(s);
    state.ResumeTiming();
    poll(fds.data(), fds.size(), 0);
    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      sockaddr_storage from{};
      // recvfrom overwrites len with the sender address's real size, so it is set again for each
      // socket.
      socklen_t len = sizeof(from);
      benchmark::DoNotOptimize(
          recvfrom(p.fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len));
    }
  }
  Done(s);
}
BENCHMARK(BM_PollRecvfrom_100Datagrams);

}  // namespace

BENCHMARK_MAIN();
