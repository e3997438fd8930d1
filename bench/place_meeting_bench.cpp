// Place tests: 10,000 place_meeting tests of one instance moved over a field of 2,000 solid
// instances; anchor: 10,000 b2DynamicTree::Query calls over the same boxes. Target: within 3x.
#include <benchmark/benchmark.h>

#include <box2d/b2_dynamic_tree.h>

#include <random>
#include <vector>

#include "bench_scene.h"
#include "instance/collision_query.h"

namespace {

constexpr int kSolids = 2000;
constexpr int kTests = 10000;
constexpr float kField = 1600;

// The fixed seed gives each benchmark that builds a Layout the same solids and query points, so
// both time the same work. The solids are drawn first, so changing kSolids also moves the queries.
struct Layout {
  std::vector<float> x, y, qx, qy;
  Layout() {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> pos(0, kField);
    for (int i = 0; i < kSolids; ++i) {
      x.push_back(pos(rng));
      y.push_back(pos(rng));
    }
    for (int i = 0; i < kTests; ++i) {
      qx.push_back(pos(rng));
      qy.push_back(pos(rng));
    }
  }
};

void BM_PlaceMeeting(benchmark::State& state) {
  bench_scene::Scene scene;
  bench_scene::Scene::Define(0, "wall")->flags |= kObjSolid;
  bench_scene::Scene::Define(1, "probe");
  Object_LinkParentsAndEvents();
  Layout l;
  for (int i = 0; i < kSolids; ++i) Instance_CreateAtDepth(0, 0, nullptr, nullptr, l.x[i], l.y[i]);
  // The probe is of object 1 while the tests ask for object 0, so it never counts as its own hit.
  CInstance* probe = Instance_CreateAtDepth(1, 0, nullptr, nullptr, 0, 0);
  int64_t hits = 0;
  for (auto _ : state)
    for (int i = 0; i < kTests; ++i) hits += Instance_PlaceMeeting(probe, 0, l.qx[i], l.qy[i]);
  benchmark::DoNotOptimize(hits);
  state.counters["hit_ratio"] = double(hits) / double(state.iterations() * kTests);
}
BENCHMARK(BM_PlaceMeeting)->Unit(benchmark::kMicrosecond);

struct FirstHit {
  bool hit = false;
  // Returning false ends the tree query at the first overlap, which makes it a yes-or-no test.
  bool QueryCallback(int32_t) {
    hit = true;
    return false;
  }
};

void BM_Box2DQueryAnchor(benchmark::State& state) {
  Layout l;
  b2DynamicTree tree;
  auto box = [](float x, float y) {
    b2AABB a;
    a.lowerBound.Set(x, y);
    // Two 16-wide boxes overlap when their corners differ by under 16 on both axes, a 32 x 32
    // area: 2,000 x 1,024 / 1,600² is about 0.8 solids per query, so hits and misses both occur
    // often.
    a.upperBound.Set(x + 16, y + 16);
    return a;
  };
  for (int i = 0; i < kSolids; ++i) tree.CreateProxy(box(l.x[i], l.y[i]), nullptr);
  int64_t hits = 0;
  for (auto _ : state)
    for (int i = 0; i < kTests; ++i) {
      FirstHit f;
      tree.Query(&f, box(l.qx[i], l.qy[i]));
      hits += f.hit;
    }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_Box2DQueryAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
