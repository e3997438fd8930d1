// 200 skeleton states (60 bones, 40 slots), track 0 mixing between two animations and track 1
// playing a third, posed from an advancing frame as instances are each step. Anchor: the same
// states stepped, applied, world-transformed and bounded by the runtime alone (target: within
// 1.25x). An unchanged pose against a full one (target: within 0.05x).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/timing.h"
#include "skeleton/skeleton.h"
#include "skeleton_bench_data.h"

namespace {

constexpr int kStates = 200;

struct World {
  std::unique_ptr<skel::Atlas> atlas;
  std::unique_ptr<skel::SkeletonData> data;
  std::vector<std::unique_ptr<CSkeletonInstance>> states;
};

World& TheWorld() {
  static World w = [] {
    World out;
    Timing_SetFixedFrameRate(60);
    skel::SetYDown(true);
    const std::string a = skeleton_bench::Atlas(40), j = skeleton_bench::Json(60, 40, 3, 6);
    std::string error;
    out.atlas.reset(skel::Atlas::Read(a.data(), a.size(), "", nullptr, &error));
    out.data.reset(skel::ReadSkeletonJson(j.data(), j.size(), out.atlas.get(), 1, &error));
    return out;
  }();
  return w;
}

void Reset(World& w) {
  w.states.clear();
  for (int i = 0; i < kStates; ++i) {
    auto st = std::make_unique<CSkeletonInstance>(w.data.get());
    st->SetMix("a0", "a1", 1000.0f);
    // "a0" posed once, so that "a1" mixes from it (an entry never applied is not mixed from).
    st->Pose(nullptr, nullptr, 0, 0, 0, 1, 1, 0);
    st->SetAnimation("a1", 0, true, nullptr);
    st->SetAnimation("a2", 1, true, nullptr);
    w.states.push_back(std::move(st));
  }
}

void BM_SkeletonPoseEngine(benchmark::State& state) {
  World& w = TheWorld();
  Reset(w);
  float frame = 0;
  for (auto _ : state) {
    frame += 1;
    for (int i = 0; i < kStates; ++i)
      w.states[size_t(i)]->Pose(nullptr, nullptr, frame, float(i * 3), 100, 1, 1, 15);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kStates);
}
BENCHMARK(BM_SkeletonPoseEngine)->Unit(benchmark::kMillisecond);

void BM_SkeletonPoseRuntimeAnchor(benchmark::State& state) {
  World& w = TheWorld();
  Reset(w);
  for (auto _ : state) {
    for (int i = 0; i < kStates; ++i) {
      CSkeletonInstance& st = *w.states[size_t(i)];
      st.state->Update(1.0f / 60);
      st.state->Apply(*st.skeleton);
      st.skeleton->x = float(i * 3);
      st.skeleton->y = 100;
      st.skeleton->UpdateWorldTransform();
      st.bounds.Update(*st.skeleton);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kStates);
}
BENCHMARK(BM_SkeletonPoseRuntimeAnchor)->Unit(benchmark::kMillisecond);

void BM_SkeletonPoseUnchanged(benchmark::State& state) {
  World& w = TheWorld();
  Reset(w);
  for (int i = 0; i < kStates; ++i) w.states[size_t(i)]->Pose(nullptr, nullptr, 5, float(i * 3), 100, 1, 1, 15);
  for (auto _ : state)
    for (int i = 0; i < kStates; ++i)
      benchmark::DoNotOptimize(w.states[size_t(i)]->Pose(nullptr, nullptr, 5, float(i * 3), 100, 1, 1, 15));
  state.SetItemsProcessed(int64_t(state.iterations()) * kStates);
}
BENCHMARK(BM_SkeletonPoseUnchanged)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
