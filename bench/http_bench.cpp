// 100 MB from the loopback server, from http_get to its event, against a plain libcurl transfer
// into memory. Target: at most 1.2x.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/memory_manager.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "file/http_client.h"
#include "support/http_test_server.h"

namespace {

// Both benchmarks fetch the same 104857600 bytes from one server in this process. The first starts
// a request and then polls by hand until the walk over the async requests shows a finished one;
// the second lets libcurl block until the body is in a string.
constexpr size_t kBytes = 100u << 20;

// The server is started on first use, after the memory manager, and is never destroyed.
testsupport::HttpTestServer& Server() {
  static testsupport::HttpTestServer* server = [] {
    MemoryManager::Init();
    return new testsupport::HttpTestServer();
  }();
  return *server;
}

void BM_HttpGetToEvent(benchmark::State& state) {
  const std::string url = Server().Url("/bytes/" + std::to_string(kBytes));
  for (auto _ : state) {
    const int32_t id = Http_Get(url.c_str(), Http_ProcessText, nullptr, nullptr);
    bool done = false;
    while (!done) {
      Http_PollThreads();
      Async_WalkRequests([](int32_t subtype, void* c) {
        if (subtype == kHttpSubtype) {
          // The lock is held from the map lookup until its size has been read.
          DSLockGuard ds;
          CDS_Map* m = DS_MapPool().Get(Async_LoadMapId());
          if (m != nullptr && m->Size() == 6) *static_cast<bool*>(c) = true;
        }
      }, &done);
      // The pause adds a fraction of a millisecond at most times, little beside a transfer of this
      // size.
      if (!done) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    (void)id;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
// Wall time is needed because sleeping does not count as CPU time.
BENCHMARK(BM_HttpGetToEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

// libcurl aborts the transfer if the callback returns a different byte count.
size_t Append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_PlainCurl(benchmark::State& state) {
  const std::string url = Server().Url("/bytes/" + std::to_string(kBytes));
  for (auto _ : state) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // Catches a failed or short transfer.
    if (body.size() != kBytes) state.SkipWithError("size");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_PlainCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
