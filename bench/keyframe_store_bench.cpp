// Keyframe stores: FindKeyframeIndex on 16, 1,000 and 100,000 keys against std::upper_bound over
// a vector of the frames (target: at most 2x), and AddKeyframe of 10,000 keys in order and in
// reverse against std::vector<float>::insert at std::lower_bound (target: at most 2x). Each
// AddKeyframe makes a keyframe object; BM_KeyframeConstruct shows that share on its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "core/memory_manager.h"
#include "sequence/keyframe.h"
#include "value/gc.h"

namespace {

const bool kInit = [] {
  MemoryManager::Init();
  return true;
}();

std::vector<float> Times(int32_t keys) {
  std::vector<float> t(4096);
  uint32_t x = 4242;
  for (float& v : t) {
    x = x * 1103515245u + 12345u;
    v = float(x >> 8) / float(1u << 24) * float(keys) * 10.0f;
  }
  return t;
}

// Keys every 10 frames, 5 long: half of the times fall between keys.
CSequenceKeyframeStore* FilledStore(int32_t n) {
  static std::vector<CSequenceKeyframeStore*> keep;  // no collector runs here
  CSequenceKeyframeStore* s = KeyframeStore_Create(kKeyframeReal);
  for (int32_t i = 0; i < n; ++i) s->AddKeyframe(false, nullptr, float(i) * 10.0f, 5.0f);
  keep.push_back(s);
  return s;
}

void BM_FindKeyframeIndex(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  CSequenceKeyframeStore* s = FilledStore(n);
  const std::vector<float> t = Times(n);
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) sum += s->FindKeyframeIndex(t[i++ & 4095], float(n) * 10.0f);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FindKeyframeIndex)->Arg(16)->Arg(1000)->Arg(100000);

void BM_VectorUpperBound(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  std::vector<float> frames;
  for (int32_t i = 0; i < n; ++i) frames.push_back(float(i) * 10.0f);
  const std::vector<float> t = Times(n);
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    const float v = t[i++ & 4095];
    auto it = std::upper_bound(frames.begin(), frames.end(), v);
    const int64_t k = it - frames.begin() - 1;
    sum += k >= 0 && v < frames[size_t(k)] + 5.0f ? k : -1;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_VectorUpperBound)->Arg(16)->Arg(1000)->Arg(100000);

constexpr int32_t kAddCount = 10000;

// Every key made is released before the next round (outside the timing).
void Release(CSequenceKeyframeStore* s) {
  for (int32_t i = 0; i < s->count; ++i) GC_FreeObject(s->keyframes[i], false);
  GC_FreeObject(s, false);
}

void BM_AddKeyframe(benchmark::State& state) {
  const bool reverse = state.range(0) != 0;
  for (auto _ : state) {
    CSequenceKeyframeStore* s = KeyframeStore_Create(kKeyframeReal);
    for (int32_t i = 0; i < kAddCount; ++i)
      s->AddKeyframe(false, nullptr, float(reverse ? kAddCount - i : i), 1.0f);
    state.PauseTiming();
    Release(s);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddKeyframe)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VectorInsert(benchmark::State& state) {
  const bool reverse = state.range(0) != 0;
  for (auto _ : state) {
    std::vector<float> v;
    for (int32_t i = 0; i < kAddCount; ++i) {
      const float f = float(reverse ? kAddCount - i : i);
      auto it = std::lower_bound(v.begin(), v.end(), f);
      if (it != v.end() && *it == f) continue;
      v.insert(it, f);
    }
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_VectorInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The keyframe objects alone, as AddKeyframe makes them.
void BM_KeyframeConstruct(benchmark::State& state) {
  std::vector<CSequenceKeyframe*> keys(kAddCount);
  for (auto _ : state) {
    for (auto& k : keys) k = new CSequenceKeyframe(kKeyframeReal);
    state.PauseTiming();
    for (auto* k : keys) GC_FreeObject(k, false);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_KeyframeConstruct)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
