// animcurve_channel_evaluate called as the VM calls a built-in (channel and position cells, the
// entry made current) on a 64-sample linear channel at random positions, against std::upper_bound
// over the same positions plus the same interpolation. Target: at most 1.5x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "builtins/resource/resource_builtins.h"
#include "core/memory_manager.h"
#include "sequence/animation_curve.h"
#include "vm/builtins.h"

namespace {

// Both benchmarks look up the same 4096 pseudo-random positions in the same 64 evenly spaced
// samples, so they differ only in the path taken. One goes through the registered built-in and its
// value cells, the other searches a sorted vector of pairs. The built-in table is reset and filled
// before the entry is found by name, and reset again once timing ends.
constexpr int32_t kSamples = 64;

const bool kInit = [] {
  MemoryManager::Init();
  return true;
}();

// The top 24 bits of the wrapping 32-bit state become a fraction. A float holds 24 bits exactly,
// so nothing rounds up to 1 and positions stay in [0, 1).
std::vector<float> Positions() {
  std::vector<float> p(4096);
  uint32_t x = 12345;
  for (float& v : p) {
    x = x * 1103515245u + 12345u;
    v = float(x >> 8) / float(1u << 24);
  }
  return p;
}

float SampleValue(int32_t i) { return float((i * 37) % 101); }

void BM_AnimcurveChannelEvaluate(benchmark::State& state) {
  vm::Builtin_Reset();
  ResourceBuiltins_Register();
  int32_t id = -1;
  vm::FunctionFind("animcurve_channel_evaluate", &id);
  const vm::BuiltinFunction* entry = vm::Builtin_Get(id);
  auto* channel = new CAnimationCurveChannel;  // kept: no collector runs in the benchmark
  std::vector<CCurvePoint*> points;
  for (int32_t i = 0; i < kSamples; ++i) {
    auto* p = new CCurvePoint;
    p->posx = float(i) / float(kSamples - 1);
    p->value = SampleValue(i);
    points.push_back(p);
  }
  channel->SetPoints(points);
  const std::vector<float> pos = Positions();
  RValue args[2]{};
  RValue_SetUndefined(&args[0]);
  args[0].obj = channel;
  args[0].kind = VALUE_OBJECT;
  RValue result{};
  RValue_SetUndefined(&result);
  size_t i = 0;
  double sum = 0;
  for (auto _ : state) {
    // The mask wraps the index because the table length is a power of two.
    RValue_SetReal(&args[1], pos[i++ & 4095]);
    vm::Builtin_SetCurrent(entry);
    entry->function(result, nullptr, nullptr, 2, args);
    vm::Builtin_SetCurrent(nullptr);
    sum += result.val;
  }
  benchmark::DoNotOptimize(sum);
  vm::Builtin_Reset();
}
BENCHMARK(BM_AnimcurveChannelEvaluate);

void BM_UpperBoundLerp(benchmark::State& state) {
  std::vector<std::pair<float, float>> s;
  for (int32_t i = 0; i < kSamples; ++i) s.emplace_back(float(i) / float(kSamples - 1), SampleValue(i));
  const std::vector<float> pos = Positions();
  size_t i = 0;
  double sum = 0;
  for (auto _ : state) {
    const float x = pos[i++ & 4095];
    // Finds the first sample strictly beyond x, so the one before it is at or below x. For x = 0.5
    // that is sample 32 after sample 31, halfway between values 36 and 73, giving 54.5.
    auto it = std::upper_bound(s.begin(), s.end(), x, [](float v, const std::pair<float, float>& p) { return v < p.first; });
    float v;
    if (it == s.begin()) {
      v = s.front().second;
    } else if (it == s.end()) {
      v = s.back().second;
    } else {
      const auto& a = *(it - 1);
      const auto& b = *it;
      v = a.second + (b.second - a.second) * ((x - a.first) / (b.first - a.first));
    }
    sum += v;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_UpperBoundLerp);

}  // namespace

BENCHMARK_MAIN();
