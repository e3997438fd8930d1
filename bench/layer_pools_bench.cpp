// Allocating and releasing 100,000 tile and instance elements through their pools, last-in
// first-out and interleaved, against malloc/free of the same record sizes. Target: the pools at
// ≤ 0.5× the anchor's time. The "built" counter shows records built inside the timed loop: 0 once
// the pools have grown to the working set (steady state).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/memory_manager.h"
#include "room/layer_pools.h"

namespace {

const bool kInit = [] {
  MemoryManager::Init();
  return true;
}();

constexpr int kCount = 100000;

int64_t Built() { return LayerPools_Stats(3).built + LayerPools_Stats(8).built; }

// Grows both pools to the working set once, outside the timing.
void Warm() {
  LayerPools_Init();
  std::vector<CLayerElement*> v;
  for (int i = 0; i < kCount; ++i) {
    v.push_back(LayerElement_AllocTile());
    v.push_back(LayerElement_AllocInstance());
  }
  for (CLayerElement* e : v) LayerElement_Release(e);
}

void BM_PoolsLifo(benchmark::State& state) {
  Warm();
  std::vector<CLayerElement*> v(2 * kCount);
  const int64_t before = Built();
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      v[2 * i] = LayerElement_AllocTile();
      v[2 * i + 1] = LayerElement_AllocInstance();
    }
    for (int i = 2 * kCount - 1; i >= 0; --i) LayerElement_Release(v[i]);
  }
  state.counters["built"] = static_cast<double>(Built() - before);
  state.SetItemsProcessed(state.iterations() * 2 * kCount);
}
BENCHMARK(BM_PoolsLifo)->Unit(benchmark::kMillisecond);

void BM_PoolsInterleaved(benchmark::State& state) {
  Warm();
  std::vector<CLayerElement*> v(2 * kCount);
  const int64_t before = Built();
  for (auto _ : state) {
    // Take all, give back every other one, take those again, then give back all in take order.
    for (int i = 0; i < kCount; ++i) {
      v[2 * i] = LayerElement_AllocTile();
      v[2 * i + 1] = LayerElement_AllocInstance();
    }
    for (int i = 0; i < 2 * kCount; i += 2) LayerElement_Release(v[i]);
    for (int i = 0; i < 2 * kCount; i += 2) v[i] = LayerElement_AllocTile();
    for (int i = 0; i < 2 * kCount; ++i) LayerElement_Release(v[i]);
  }
  state.counters["built"] = static_cast<double>(Built() - before);
  state.SetItemsProcessed(state.iterations() * 3 * kCount);
}
BENCHMARK(BM_PoolsInterleaved)->Unit(benchmark::kMillisecond);

void BM_MallocLifoAnchor(benchmark::State& state) {
  std::vector<void*> v(2 * kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      v[2 * i] = std::malloc(sizeof(CLayerTileElement));
      v[2 * i + 1] = std::malloc(sizeof(CLayerInstanceElement));
      benchmark::DoNotOptimize(v[2 * i]);
    }
    for (int i = 2 * kCount - 1; i >= 0; --i) std::free(v[i]);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kCount);
}
BENCHMARK(BM_MallocLifoAnchor)->Unit(benchmark::kMillisecond);

void BM_MallocInterleavedAnchor(benchmark::State& state) {
  std::vector<void*> v(2 * kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      v[2 * i] = std::malloc(sizeof(CLayerTileElement));
      v[2 * i + 1] = std::malloc(sizeof(CLayerInstanceElement));
      benchmark::DoNotOptimize(v[2 * i]);
    }
    for (int i = 0; i < 2 * kCount; i += 2) std::free(v[i]);
    for (int i = 0; i < 2 * kCount; i += 2) v[i] = std::malloc(sizeof(CLayerTileElement));
    for (int i = 0; i < 2 * kCount; ++i) std::free(v[i]);
  }
  state.SetItemsProcessed(state.iterations() * 3 * kCount);
}
BENCHMARK(BM_MallocInterleavedAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
