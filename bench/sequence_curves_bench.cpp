// CAnimationCurveChannel::Evaluate on 64- and 1,024-sample channels at random positions, against
// std::upper_bound plus a lerp over a vector of the same samples. Target: at most 1.5x the
// baseline. Also the Catmull-Rom rebuild, which reuses its scratch and sample storage.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/memory_manager.h"
#include "sequence/animation_curve.h"

namespace {

const bool kInit = [] {
  MemoryManager::Init();
  return true;
}();

std::vector<float> Positions() {
  std::vector<float> p(4096);
  uint32_t x = 12345;
  for (float& v : p) {
    x = x * 1103515245u + 12345u;
    v = float(x >> 8) / float(1u << 24);
  }
  return p;
}

CAnimationCurveChannel* LinearChannel(int32_t n) {
  static std::vector<CAnimationCurveChannel*> keep;  // the benchmark has no collector running
  auto* c = new CAnimationCurveChannel;
  std::vector<CCurvePoint*> points;
  for (int32_t i = 0; i < n; ++i) {
    auto* p = new CCurvePoint;
    p->posx = float(i) / float(n - 1);
    p->value = float((i * 37) % 101);
    points.push_back(p);
  }
  c->SetPoints(points);
  keep.push_back(c);
  return c;
}

void BM_ChannelEvaluate(benchmark::State& state) {
  CAnimationCurveChannel* c = LinearChannel(int32_t(state.range(0)));
  const std::vector<float> pos = Positions();
  size_t i = 0;
  float sum = 0;
  for (auto _ : state) {
    sum += c->Evaluate(pos[i++ & 4095]);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ChannelEvaluate)->Arg(64)->Arg(1024);

void BM_VectorUpperBoundLerp(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  std::vector<std::pair<float, float>> s;
  for (int32_t i = 0; i < n; ++i) s.emplace_back(float(i) / float(n - 1), float((i * 37) % 101));
  const std::vector<float> pos = Positions();
  size_t i = 0;
  float sum = 0;
  for (auto _ : state) {
    const float p = pos[i++ & 4095];
    auto it = std::upper_bound(s.begin(), s.end(), p, [](float v, const std::pair<float, float>& e) { return v < e.first; });
    if (it == s.begin()) ++it;
    if (it == s.end()) --it;
    const auto& a = it[-1];
    const auto& b = *it;
    sum += a.first == b.first ? a.second : (p - a.first) / (b.first - a.first) * (b.second - a.second) + a.second;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_VectorUpperBoundLerp)->Arg(64)->Arg(1024);

// A Catmull-Rom rebuild of a 64-point channel, 16 samples a piece.
void BM_CatmullRomRebuild(benchmark::State& state) {
  CAnimationCurveChannel* c = LinearChannel(64);
  c->type = CAnimationCurveChannel::kCatmullRom;
  c->Rebuild();
  const int32_t scratch = AnimationCurve_ScratchCapacity();
  const size_t capacity = c->samples.capacity();
  for (auto _ : state) {
    c->Rebuild();
    benchmark::DoNotOptimize(c->samples.data());
  }
  if (AnimationCurve_ScratchCapacity() != scratch || c->samples.capacity() != capacity)
    state.SkipWithError("the rebuild allocated");
}
BENCHMARK(BM_CatmullRomRebuild);

}  // namespace

BENCHMARK_MAIN();
