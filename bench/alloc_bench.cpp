// Pool allocation against glibc malloc/free: batches of 16..512-byte requests, allocated then freed,
// on 1 and 4 threads. The pool side should take no longer than malloc on one thread and at most
// twice as long on four.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/memory_manager.h"

namespace {

constexpr int kBatch = 256;

// Sizes 16..512 in a fixed irregular order, so every class sees traffic.
struct Sizes {
  size_t value[kBatch];
  Sizes() {
    uint32_t x = 12345;
    for (size_t& v : value) {
      x = x * 1103515245u + 12345u;
      v = 16 + (x >> 8) % 497;
    }
  }
};
const Sizes kSizes;

const bool kInit = [] {
  MemoryManager::Init();
  return true;
}();

void BM_PoolAllocFree(benchmark::State& state) {
  void* blocks[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) blocks[i] = MemoryManager::Alloc(kSizes.value[i]);
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < kBatch; ++i) MemoryManager::Free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MallocFree(benchmark::State& state) {
  void* blocks[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) blocks[i] = std::malloc(kSizes.value[i]);
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < kBatch; ++i) std::free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// One request and its release at a time: the shortest path of each allocator.
void BM_PoolPair(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    void* p = MemoryManager::Alloc(kSizes.value[i++ & (kBatch - 1)]);
    benchmark::DoNotOptimize(p);
    MemoryManager::Free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MallocPair(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    void* p = std::malloc(kSizes.value[i++ & (kBatch - 1)]);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PoolAllocFree)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocFree)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolPair)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocPair)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
