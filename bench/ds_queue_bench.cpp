// ds_queue: 10^6 enqueues then dequeues against std::deque<double>. Target: within 3x.
#include <benchmark/benchmark.h>

#include <deque>

#include "ds/ds.h"

namespace {

// Pushes a million numbers through a queue and drains it, once with the engine's queue and once
// with std::deque, starting from a new queue in each pass.
constexpr int kCount = 1000000;

void BM_DsQueue(benchmark::State& state) {
  for (auto _ : state) {
    CDS_Queue q;
    RValue v{};
    for (int i = 0; i < kCount; ++i) {
      RValue_SetReal(&v, i);
      q.Enqueue(&v);
    }
    // The loop below ends when Dequeue returns null; the values 0 to 999,999 add up to
    // 499,999,500,000.
    double sum = 0;
    while (RValue* c = q.Dequeue()) sum += c->val;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_StdDeque(benchmark::State& state) {
  for (auto _ : state) {
    std::deque<double> q;
    for (int i = 0; i < kCount; ++i) q.push_back(i);
    double sum = 0;
    while (!q.empty()) {
      sum += q.front();
      q.pop_front();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

BENCHMARK(BM_DsQueue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdDeque)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
