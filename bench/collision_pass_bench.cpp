// The per-frame collision pass: 5,000 instances whose objects have collision events (no code),
// 500 of them moving one pixel per frame; anchor: Box2D 2.4's b2DynamicTree moving the same 500
// proxies and querying their boxes. Target: the pass within 3x the anchor. Counter: allocations
// per frame once warm (expected 0).
// BM_ShooterPass: a shooter's frame, 960 bullets in 16 streams (boxes overlapping along each
// stream) moving up 4 px a frame, with a Collision event against 10 static targets across the top.
#include <benchmark/benchmark.h>

#include <box2d/b2_dynamic_tree.h>

#include <random>
#include <vector>

#include "bench_scene.h"

#include "alloc_count.h"

namespace {

constexpr int kInstances = 5000;
constexpr int kMovers = 500;
constexpr float kField = 2400;

struct Positions {
  std::vector<float> x, y;
  Positions() {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> pos(0, kField);
    for (int i = 0; i < kInstances; ++i) {
      x.push_back(pos(rng));
      y.push_back(pos(rng));
    }
  }
};

// Movers step right and wrap back inside the field every 64 frames.
float Step(int frame) { return (frame % 64) == 63 ? -63.0f : 1.0f; }

void BM_CollisionPass(benchmark::State& state) {
  bench_scene::Scene scene;
  bench_scene::Scene::Define(0, "mover")->AddEvent(EventType_Collision, 1, nullptr);
  bench_scene::Scene::Define(1, "still")->AddEvent(EventType_Collision, 0, nullptr);
  Object_LinkParentsAndEvents();
  EventObjectLists_Build(0);
  Positions p;
  std::vector<CInstance*> movers;
  for (int i = 0; i < kInstances; ++i) {
    CInstance* inst = Instance_CreateAtDepth(i < kMovers ? 0 : 1, 0, nullptr, nullptr, p.x[i], p.y[i]);
    if (i < kMovers) movers.push_back(inst);
  }
  int frame = 0;
  auto runFrame = [&] {
    const float dx = Step(frame++);
    for (CInstance* m : movers) m->SetPosition(m->x + dx, m->y);
    Collision_ProcessEvents();
  };
  for (int k = 0; k < 128; ++k) runFrame();  // warm: lists, pair array and tree pools at size
  const int64_t before = g_BenchAllocations.load();
  int64_t frames = 0;
  for (auto _ : state) {
    runFrame();
    ++frames;
  }
  state.counters["allocs_per_frame"] = double(g_BenchAllocations.load() - before) / double(frames ? frames : 1);
  state.counters["pairs"] = CollisionPairs_Count();
}
BENCHMARK(BM_CollisionPass)->Unit(benchmark::kMicrosecond);

void BM_ShooterPass(benchmark::State& state) {
  bench_scene::Scene scene;
  bench_scene::Scene::Define(0, "bullet")->AddEvent(EventType_Collision, 1, nullptr);
  bench_scene::Scene::Define(1, "target");
  Object_LinkParentsAndEvents();
  EventObjectLists_Build(0);
  for (int t = 0; t < 10; ++t) Instance_CreateAtDepth(1, 0, nullptr, nullptr, 32.0f + float(t) * 64.0f, 8.0f);
  std::vector<CInstance*> bullets;
  for (int s = 0; s < 16; ++s)
    for (int k = 0; k < 60; ++k)
      bullets.push_back(Instance_CreateAtDepth(0, 0, nullptr, nullptr, 20.0f + float(s) * 40.0f, float(k) * 8.0f));
  auto runFrame = [&] {
    for (CInstance* b : bullets) b->SetPosition(b->x, b->y < 4.0f ? b->y + 476.0f : b->y - 4.0f);
    Collision_ProcessEvents();
  };
  for (int k = 0; k < 128; ++k) runFrame();
  const int64_t before = g_BenchAllocations.load();
  int64_t frames = 0;
  for (auto _ : state) {
    runFrame();
    ++frames;
  }
  state.counters["allocs_per_frame"] = double(g_BenchAllocations.load() - before) / double(frames ? frames : 1);
  state.counters["pairs"] = CollisionPairs_Count();
  state.counters["confirmed"] = Collision_ConfirmedCount();
}
BENCHMARK(BM_ShooterPass)->Unit(benchmark::kMicrosecond);

struct QueryCounter {
  int64_t hits = 0;
  bool QueryCallback(int32_t) {
    ++hits;
    return true;
  }
};

void BM_Box2DTreeAnchor(benchmark::State& state) {
  Positions p;
  b2DynamicTree tree;
  std::vector<int32_t> proxies;
  auto box = [](float x, float y) {
    b2AABB a;
    a.lowerBound.Set(x, y);
    a.upperBound.Set(x + 16, y + 16);
    return a;
  };
  for (int i = 0; i < kInstances; ++i) proxies.push_back(tree.CreateProxy(box(p.x[i], p.y[i]), nullptr));
  std::vector<float> mx(p.x.begin(), p.x.begin() + kMovers);
  int frame = 0;
  QueryCounter counter;
  for (auto _ : state) {
    const float dx = Step(frame++);
    for (int i = 0; i < kMovers; ++i) {
      const float old = mx[i];
      mx[i] += dx;
      tree.MoveProxy(proxies[size_t(i)], box(mx[i], p.y[i]), b2Vec2(mx[i] - old, 0));
    }
    for (int i = 0; i < kMovers; ++i) tree.Query(&counter, box(mx[i], p.y[i]));
  }
  benchmark::DoNotOptimize(counter.hits);
}
BENCHMARK(BM_Box2DTreeAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
