// Path position: CPath::GetPosition at random fractions on a 1,000-point straight path. The
// anchor is std::upper_bound over the cumulative lengths plus the same interpolation. Target: at
// most 1.5x the anchor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "instance/path.h"

namespace {

// Builds the path and the random fractions from a fixed seed, so both benchmarks do the same
// lookups on every run. The computed points are copied into separate arrays for the anchor, after
// all points have been added.
struct Setup {
  CPath path;
  std::vector<float> fractions;
  std::vector<float> lengths, xs, ys, speeds;
  Setup() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> step(0, 20), unit(0, 1);
    path.closed = 0;
    float x = 0, y = 0;
    for (int i = 0; i < 1000; ++i) {
      path.AddPoint(x, y, 100);
      x += step(rng);
      // y moves by -10 to 10 per point while x only advances, by up to 20.
      y += step(rng) - 10;
    }
    for (int i = 0; i < 4096; ++i) fractions.push_back(unit(rng));
    for (int i = 0; i < path.computedCount; ++i) {
      lengths.push_back(path.computed[i].l);
      xs.push_back(path.computed[i].x);
      ys.push_back(path.computed[i].y);
      speeds.push_back(path.computed[i].speed);
    }
  }
};

Setup& S() {
  static Setup s;
  return s;
}

void BM_GetPosition(benchmark::State& state) {
  Setup& s = S();
  float x, y, sp, sum = 0;
  for (auto _ : state) {
    for (float f : s.fractions) {
      s.path.GetPosition(f, &x, &y, &sp);
      // Summing the outputs keeps the calls from being optimised away.
      sum += x + y + sp;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.fractions.size()));
}
BENCHMARK(BM_GetPosition);

void BM_Anchor_UpperBound(benchmark::State& state) {
  Setup& s = S();
  const float total = s.lengths.back();
  float sum = 0;
  for (auto _ : state) {
    for (float f : s.fractions) {
      const float target = total * f;
      // Finds i with lengths[i] <= target < lengths[i + 1]. Leaving out both ends of the array
      // keeps i + 1 in range even for a target at the full length. With lengths 0, 10, 25, 40 and
      // target 12, the search over 10, 25 stops at 25, so i = 1 and t = 2 / 15.
      const size_t i = size_t(std::upper_bound(s.lengths.begin() + 1, s.lengths.end() - 1, target) -
                              (s.lengths.begin() + 1));
      const float t = (target - s.lengths[i]) / (s.lengths[i + 1] - s.lengths[i]);
      sum += s.xs[i] + (s.xs[i + 1] - s.xs[i]) * t + s.ys[i] + (s.ys[i + 1] - s.ys[i]) * t + s.speeds[i] +
             (s.speeds[i + 1] - s.speeds[i]) * t;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.fractions.size()));
}
BENCHMARK(BM_Anchor_UpperBound);

}  // namespace

BENCHMARK_MAIN();
