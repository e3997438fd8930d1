// The main thread's per-frame pass over the image requests (part of TextureLoader_Update) with 100
// requests whose decodes are still running, against locking a std::mutex and reading 100
// std::atomic<int> (target ≤ 3×).
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>

#include "gfx/image_requests.h"
#include "gfx/texture_loader.h"

namespace {

constexpr int kRequests = 100;

void BM_LoaderPassWithDecodingRequests(benchmark::State& state) {
  for (int i = 0; i < kRequests; ++i)
    TextureLoader_AddImageRequest(new TextureLoadRequest("pending.png", i, 1, 0, 0, false));  // stays waiting
  for (auto _ : state) TextureLoader_UpdateImageRequests();
  if (TextureLoader_ImageRequestCount() != kRequests) state.SkipWithError("requests went away");
  TextureLoader_Shutdown();
}
BENCHMARK(BM_LoaderPassWithDecodingRequests);

void BM_MutexAndAtomics(benchmark::State& state) {
  std::mutex lock;
  std::atomic<int> states[kRequests];
  for (auto& s : states) s.store(1);
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(lock);
    int sum = 0;
    for (auto& s : states) sum += s.load(std::memory_order_acquire);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_MutexAndAtomics);

}  // namespace

BENCHMARK_MAIN();
