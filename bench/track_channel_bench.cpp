// EvaluateChannel on an unchanged 1,000-key real track (one stamp test and a bisection of the
// cached points) against std::upper_bound plus a lerp over the same points (target: at most 2x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "core/memory_manager.h"
#include "sequence/track.h"
#include "value/gc.h"

namespace {

// Times random lookups on one real track, through EvaluateChannel and through a bisection written
// out here. Each benchmark builds its own track with FilledTrack and walks the same fixed-seed
// table from Times, so both answer the same queries. FilledTrack evaluates once before it returns,
// and the second benchmark copies channels[0].points, so it depends on that call. This initialiser
// runs MemoryManager::Init before main, ahead of the first track.
const bool kInit = [] {
  MemoryManager::Init();
  return true;
}();

std::vector<float> Times() {
  std::vector<float> t(4096);
  uint32_t x = 77;
  for (float& v : t) {
    x = x * 1103515245u + 12345u;
    // x >> 8 keeps 24 bits, so the quotient lies in [0, 1) and times stay below 10000. The last
    // key is at 9990, so a few queries fall past it.
    v = float(x >> 8) / float(1u << 24) * 10000.0f;
  }
  return t;
}

CSequenceParameterTrack* FilledTrack() {
  auto* t = static_cast<CSequenceParameterTrack*>(Track_Create(kTrackReal));
  t->interpolation = 1;
  for (int32_t i = 0; i < 1000; ++i) {
    auto* map = new KeyframeChannelMap(1);
    auto* d = static_cast<CSequenceRealKeyframeData*>(KeyframeData_Create(kKeyframeReal));
    d->channel = 0;
    d->value = float(i % 7);
    map->Insert(0, d);
    t->GetStore()->AddKeyframe(false, map, float(i) * 10.0f, 1.0f);
  }
  float v;
  t->EvaluateChannel(0, &v, 0, 10000);  // the cache is built once
  return t;
}

void BM_EvaluateChannel(benchmark::State& state) {
  CSequenceParameterTrack* t = FilledTrack();
  const std::vector<float> times = Times();
  size_t i = 0;
  float sum = 0;
  for (auto _ : state) {
    float v = 0;
    t->EvaluateChannel(0, &v, times[i++ & 4095], 10000);
    sum += v;
  }
  benchmark::DoNotOptimize(sum);
  state.counters["bakes"] = double(t->bakes);
}
BENCHMARK(BM_EvaluateChannel);

void BM_UpperBoundLerp(benchmark::State& state) {
  CSequenceParameterTrack* t = FilledTrack();
  const std::vector<TrackChannelPoint> p = t->channels[0].points;
  const std::vector<float> times = Times();
  size_t i = 0;
  float sum = 0;
  for (auto _ : state) {
    const float x = times[i++ & 4095];
    auto it = std::upper_bound(p.begin(), p.end(), x, [](float a, const TrackChannelPoint& b) { return a < b.time; });
    float v;
    if (it == p.begin()) v = p.front().value;
    else if (it == p.end()) v = p.back().value;
    else {
      // Here a.time <= x < it->time, so the divisor is above zero. Between points (20, 2) and (30,
      // 3), x = 25 gives f = 0.5 and v = 2.5.
      const TrackChannelPoint& a = it[-1];
      const float f = (x - a.time) / (it->time - a.time);
      v = a.value * (1 - f) + it->value * f;
    }
    sum += v;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_UpperBoundLerp);

}  // namespace

BENCHMARK_MAIN();
