// 10^6 mixed inserts, finds and deletes of id-like keys (element and instance ids: a moving window
// of recent ids) on IntHashMap, against std::unordered_map<int32_t, void*> on the same sequence.
// Target: IntHashMap no slower than the anchor (≤ 1.0×).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/memory_manager.h"
#include "room/int_hash_map.h"

namespace {

const bool kInit = [] {
  MemoryManager::Init();
  return true;
}();

struct Op {
  uint8_t kind;  // 0 insert, 1 find, 2 delete
  int32_t key;
};

// Ids are handed out in rising order (30 % of the operations); finds (50 %) and deletes (20 %) pick
// among the 6,000 most recent ids, so some miss. About 150,000 keys are live at the end.
const std::vector<Op>& Ops() {
  static const std::vector<Op> ops = [] {
    std::vector<Op> v;
    v.reserve(1000000);
    uint32_t x = 12345;
    int32_t next = 100000;
    for (int i = 0; i < 1000000; ++i) {
      x = x * 1103515245u + 12345u;
      const uint32_t r = (x >> 8) % 100;
      const int32_t window = next > 100000 ? next - 100000 : 1;
      const int32_t recent = next - 1 - static_cast<int32_t>((x >> 4) % static_cast<uint32_t>(window < 6000 ? window : 6000));
      if (r < 30) v.push_back({0, next++});
      else if (r < 80) v.push_back({1, recent});
      else v.push_back({2, recent});
    }
    return v;
  }();
  return ops;
}

void BM_IntHashMap(benchmark::State& state) {
  const std::vector<Op>& ops = Ops();
  int dummy = 0;
  for (auto _ : state) {
    IntHashMap m;
    IntHashMap_Init(&m, 8);
    uintptr_t sum = 0;
    for (const Op& op : ops) {
      if (op.kind == 0) IntHashMap_Insert(&m, op.key, &dummy);
      else if (op.kind == 1) sum += reinterpret_cast<uintptr_t>(IntHashMap_Find(&m, op.key));
      else IntHashMap_Delete(&m, op.key);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["live"] = m.count();
    IntHashMap_Free(&m);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ops.size()));
}
BENCHMARK(BM_IntHashMap)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapAnchor(benchmark::State& state) {
  const std::vector<Op>& ops = Ops();
  int dummy = 0;
  for (auto _ : state) {
    std::unordered_map<int32_t, void*> m;
    uintptr_t sum = 0;
    for (const Op& op : ops) {
      if (op.kind == 0) {
        m[op.key] = &dummy;
      } else if (op.kind == 1) {
        auto it = m.find(op.key);
        sum += it != m.end() ? reinterpret_cast<uintptr_t>(it->second) : 0;
      } else {
        m.erase(op.key);
      }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["live"] = static_cast<double>(m.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ops.size()));
}
BENCHMARK(BM_UnorderedMapAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
