// ds_grid_get_sum over 1000 x 1000 cells against summing a std::vector<double> of that layout
// column by column (target: within 2x); ds_list_sort of 10^6 reals against std::sort of doubles
// (target: within 3x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ds/ds.h"
#include "ds/ds_builtins.h"
#include "vm/builtins.h"

namespace {

// Compares two data structure functions, fetched from the built-in table and called with script
// values, with plain C++ over equal data. The grid and the vector are both filled with x * 0.5 +
// y, and both sorts start from the same shuffled reals. Filling the data is kept out of the timed
// part.
constexpr int kSide = 1000;
constexpr int kSortCount = 1000000;

vm::BuiltinFn Builtin(const char* name) {
  // The static initialiser runs once, so the built-ins are registered on the first lookup and not
  // again by the second benchmark.
  static bool once = [] {
    DS_RegisterBuiltins();
    return true;
  }();
  (void)once;
  int32_t id = -1;
  vm::FunctionFind(name, &id);
  return vm::Builtin_Get(id)->function;
}

RValue Real(double d) {
  RValue v{};
  RValue_SetReal(&v, d);
  return v;
}

void BM_DsGridGetSum(benchmark::State& state) {
  const vm::BuiltinFn sum = Builtin("ds_grid_get_sum");
  const int32_t id = DsGrid_Create(kSide, kSide);
  CDS_Grid* g = DS_GridPool().slots[id];
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) RValue_SetReal(g->Cell(x, y), x * 0.5 + y);
  // The corners are cell indexes, so the far one is 999, not 1,000. With this fill the total is
  // 749,250,000: 249,750,000 from the x part and 499,500,000 from the y part.
  RValue args[5] = {Real(id), Real(0), Real(0), Real(kSide - 1), Real(kSide - 1)};
  for (auto _ : state) {
    RValue out{};
    RValue_SetUndefined(&out);
    sum(out, nullptr, nullptr, 5, args);
    benchmark::DoNotOptimize(out.val);
  }
  DsGrid_DestroyById(id);
}

void BM_VectorSumColumns(benchmark::State& state) {
  std::vector<double> cells(size_t(kSide) * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) cells[size_t(x) + size_t(kSide) * y] = x * 0.5 + y;
  for (auto _ : state) {
    double s = 0;
    // Neighbours in memory differ in x, so with y in the inner loop each step jumps 1,000 doubles,
    // or 8,000 bytes. Swapping the loops would change the access pattern being compared.
    for (int x = 0; x < kSide; ++x)
      for (int y = 0; y < kSide; ++y) s += cells[size_t(x) + size_t(kSide) * y];
    benchmark::DoNotOptimize(s);
  }
}

std::vector<double> Shuffled() {
  std::vector<double> v(kSortCount);
  // The seed is fixed so that both sort benchmarks get identical input.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> d(0, 1e6);
  for (double& x : v) x = d(rng);
  return v;
}

void BM_DsListSort(benchmark::State& state) {
  const vm::BuiltinFn sort = Builtin("ds_list_sort");
  const std::vector<double> values = Shuffled();
  const int32_t id = DsList_Create();
  CDS_List* l = DS_ListPool().slots[id];
  for (auto _ : state) {
    // The sort leaves the list in order, so it is refilled before each pass with the clock
    // stopped; otherwise later passes would time data that is already sorted.
    state.PauseTiming();
    l->Clear();
    for (double x : values) {
      RValue v = Real(x);
      l->Add(&v);
    }
    RValue args[2] = {Real(id), Real(1)};
    state.ResumeTiming();
    RValue out{};
    RValue_SetUndefined(&out);
    sort(out, nullptr, nullptr, 2, args);
  }
  DsList_DestroyById(id);
}

void BM_StdSortDoubles(benchmark::State& state) {
  const std::vector<double> values = Shuffled();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<double> v = values;
    state.ResumeTiming();
    std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
}

BENCHMARK(BM_DsGridGetSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorSumColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DsListSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortDoubles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
