// Collision tree: 10,000 boxes, then per iteration 1,000 moves (remove + insert) and 1,000 rect
// searches; the anchor is Boost.Geometry's R-tree with the same quadratic split (6 / 2) on the same
// workload. Counter: node capacity added while the tree is in its steady state (expected 0).
#include <benchmark/benchmark.h>

// Boost.Geometry itself includes a header Boost deprecated, which prints a note at every build.
#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>
#include <random>
#include <vector>

#include "instance/collision_tree.h"

namespace {

constexpr int kBoxes = 10000;
constexpr int kOps = 1000;

struct Workload {
  std::vector<CollisionRect> boxes;
  std::vector<int> moved;
  std::vector<CollisionRect> targets;  // where each move goes, cycled
  std::vector<CollisionRect> queries;
  Workload() {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> pos(0, 4000), size(8, 48);
    auto rect = [&] {
      const float x = pos(rng), y = pos(rng);
      return CollisionRect{x, y, x + size(rng), y + size(rng)};
    };
    for (int i = 0; i < kBoxes; ++i) boxes.push_back(rect());
    std::uniform_int_distribution<int> pick(0, kBoxes - 1);
    for (int i = 0; i < kOps; ++i) {
      moved.push_back(pick(rng));
      targets.push_back(rect());
      CollisionRect q = rect();
      q.maxx += 64;
      q.maxy += 64;
      queries.push_back(q);
    }
  }
};

CInstance* Tag(int i) { return reinterpret_cast<CInstance*>(uintptr_t(i + 1) * 16); }

void BM_CollisionTree(benchmark::State& state) {
  Workload w;
  std::vector<CollisionRect> cur = w.boxes;
  CollisionTree tree;
  for (int i = 0; i < kBoxes; ++i) tree.Insert(cur[i], Tag(i));
  // Warm-up: one round of moves so the pool reaches its steady size.
  for (int k = 0; k < kOps; ++k) {
    const int i = w.moved[k];
    tree.Remove(cur[i], Tag(i));
    std::swap(cur[i], w.targets[k]);
    tree.Insert(cur[i], Tag(i));
  }
  const int32_t capacity = tree.Capacity();
  int64_t found = 0;
  for (auto _ : state) {
    for (int k = 0; k < kOps; ++k) {
      const int i = w.moved[k];
      tree.Remove(cur[i], Tag(i));
      std::swap(cur[i], w.targets[k]);
      tree.Insert(cur[i], Tag(i));
    }
    for (const CollisionRect& q : w.queries) found += tree.Search(q, nullptr, nullptr);
  }
  benchmark::DoNotOptimize(found);
  state.counters["nodes_added"] = double(tree.Capacity() - capacity);
}
BENCHMARK(BM_CollisionTree)->Unit(benchmark::kMicrosecond);

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<float, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, int>;

BBox ToBox(const CollisionRect& r) { return BBox(BPoint(r.minx, r.miny), BPoint(r.maxx, r.maxy)); }

void BM_BoostRtreeAnchor(benchmark::State& state) {
  Workload w;
  std::vector<CollisionRect> cur = w.boxes;
  bgi::rtree<BValue, bgi::quadratic<6, 2>> tree;
  for (int i = 0; i < kBoxes; ++i) tree.insert({ToBox(cur[i]), i});
  for (int k = 0; k < kOps; ++k) {
    const int i = w.moved[k];
    tree.remove(BValue{ToBox(cur[i]), i});
    std::swap(cur[i], w.targets[k]);
    tree.insert({ToBox(cur[i]), i});
  }
  int64_t found = 0;
  for (auto _ : state) {
    for (int k = 0; k < kOps; ++k) {
      const int i = w.moved[k];
      tree.remove(BValue{ToBox(cur[i]), i});
      std::swap(cur[i], w.targets[k]);
      tree.insert({ToBox(cur[i]), i});
    }
    for (const CollisionRect& q : w.queries) {
      int n = 0;
      tree.query(bgi::intersects(ToBox(q)), boost::make_function_output_iterator([&](const BValue&) { ++n; }));
      found += n;
    }
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_BoostRtreeAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
