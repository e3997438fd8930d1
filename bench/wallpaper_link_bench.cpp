// The live wallpaper's link against what it stands on.
// Targets: NetworkManager::Process on an idle connection within 1.5x of one ioctl(FIONREAD) on
// the same socket; 1,000 small frames arriving in one read within 1.2x of Json_ParseToValue of
// the same texts alone (the link also prints each message on the debug output: run with stdout
// sent to a file or /dev/null).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ds/json.h"
#include "value/gc.h"
#include "extension/wallpaper/network_manager.h"
#include "vm/errors.h"
#include "vm/variable_names.h"

namespace {

int64_t g_Now = 0;

// A manager connected to a loopback companion; `peer` is the companion's end.
struct Link {
  Link() {
    vm::VariableNames_Resize(0);
    vm::RuntimeError_SetHandler([](const char*) {});
    NetworkManager::SetClock([] { return g_Now; });
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(listener, 1);
    socklen_t len = sizeof(a);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    manager = new NetworkManager("127.0.0.1", ntohs(a.sin_port));
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 3000) == 1) peer = accept(listener, nullptr, nullptr);
  }
  ~Link() {
    delete manager;
    if (peer >= 0) close(peer);
    close(listener);
    NetworkManager::SetClock(nullptr);
  }
  int listener = -1;
  int peer = -1;
  NetworkManager* manager = nullptr;
};

std::vector<std::string> Texts() {
  std::vector<std::string> t;
  for (int i = 0; i < 1000; ++i) t.push_back("{\"type\":\"unknown\",\"value\":{\"n\":" + std::to_string(i) + "}}");
  return t;
}

void BM_ProcessIdle(benchmark::State& state) {
  Link link;
  if (link.peer < 0) return state.SkipWithError("no connection");
  for (auto _ : state) link.manager->Process();
}
BENCHMARK(BM_ProcessIdle);

void BM_FionreadIdle(benchmark::State& state) {
  Link link;
  if (link.peer < 0) return state.SkipWithError("no connection");
  const int fd = link.manager->SocketHandle();
  for (auto _ : state) {
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FionreadIdle);

void BM_ProcessThousandFrames(benchmark::State& state) {
  Link link;
  if (link.peer < 0) return state.SkipWithError("no connection");
  std::string bytes;
  for (const std::string& t : Texts()) {
    const uint32_t n = uint32_t(t.size());
    const char h[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    bytes.append(h, 4);
    bytes += t;
  }
  for (auto _ : state) {
    state.PauseTiming();
    GC_CollectAll();  // a game's collector frees the last frame's values between frames
    send(link.peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    state.ResumeTiming();
    link.manager->Process();
  }
}
BENCHMARK(BM_ProcessThousandFrames);

void BM_ParseThousandTexts(benchmark::State& state) {
  vm::VariableNames_Resize(0);
  const std::vector<std::string> texts = Texts();
  for (auto _ : state) {
    state.PauseTiming();
    GC_CollectAll();
    state.ResumeTiming();
    for (const std::string& t : texts) {
      RValue v{};
      RValue_SetUndefined(&v);
      Json_ParseToValue(&v, t.c_str());
      RValue_Free(&v);
    }
  }
}
BENCHMARK(BM_ParseThousandTexts);

}  // namespace

BENCHMARK_MAIN();
