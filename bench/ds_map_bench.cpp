// ds_map insert-then-find of short string keys against std::unordered_map<std::string, double>.
// Target: within 3x.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "ds/ds.h"

namespace {

// Times filling a map with n string keys and then looking each one up, for the engine's map and
// for std::unordered_map with the same keys. The script string cells are made once before timing,
// while the map itself is built and destroyed in each pass.
std::vector<std::string> MakeKeys(int64_t n) {
  std::vector<std::string> keys;
  keys.reserve(size_t(n));
  // The modulus is prime and above the largest n used, so no key repeats: i = 1 gives key427799, i
  // = 2 gives key855598 and i = 3 wraps to key283394.
  for (int64_t i = 0; i < n; ++i) keys.push_back("key" + std::to_string(i * 2654435761u % 1000003u));
  return keys;
}

void BM_DsMapInsertFind(benchmark::State& state) {
  const auto keys = MakeKeys(state.range(0));
  std::vector<RValue> cells(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) InitValueString(&cells[i], keys[i].c_str());
  for (auto _ : state) {
    CDS_Map m;
    RValue v{};
    for (size_t i = 0; i < cells.size(); ++i) {
      RValue_SetReal(&v, double(i));
      m.Add(&cells[i], &v);
    }
    double sum = 0;
    // The result of Find is used unchecked, which relies on each key having been added just above.
    for (const RValue& k : cells) sum += m.Find(&k)->value.val;
    benchmark::DoNotOptimize(sum);
  }
  for (RValue& c : cells) RValue_Free(&c);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapInsertFind(benchmark::State& state) {
  const auto keys = MakeKeys(state.range(0));
  for (auto _ : state) {
    std::unordered_map<std::string, double> m;
    for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], double(i));
    double sum = 0;
    for (const auto& k : keys) sum += m.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_DsMapInsertFind)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapInsertFind)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
