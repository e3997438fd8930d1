// Every collision query form of the engine at 1,000 and 10,000 instances (16 x 16 boxes spread over
// 640 x 480, the density of a busy game): each query is centred on one instance in turn, against
// the instances' object, first-hit and list forms. A query should cost O(log N + hits): the time
// per query grows little from 1,000 to 10,000 beside the hits it finds. Counters: "hits_per_query",
// and "allocs_per_query" (0 in the steady state).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "alloc_count.h"
#include "bench_scene.h"
#include "instance/collision_query.h"

namespace {

enum Form { kPoint, kRectangle, kCircle, kLine, kPosition, kPlace };

class Hits final : public CollisionOutputList {
 public:
  std::vector<CInstance*> hits;
  void Append(CInstance* inst) override { hits.push_back(inst); }
};

CInstance* Query(Form form, CInstance* self, CollisionOutputList* out) {
  const float x = self->x, y = self->y;
  switch (form) {
    case kPoint: return CollisionQuery_Run({CollisionShape::Point, 0, false, self, -1, out, x + 4, y + 4});
    case kRectangle:
      return CollisionQuery_Run({CollisionShape::Rectangle, 0, false, self, 0, out, x - 17, y - 17, x + 17, y + 17});
    case kCircle:
      return CollisionQuery_Run({CollisionShape::Ellipse, 0, false, self, -1, out, x - 16, y - 16, x + 16, y + 16});
    case kLine: return CollisionQuery_Run({CollisionShape::Line, 0, false, self, 0, out, x - 20, y - 10, x + 20, y + 10});
    case kPosition: return CollisionQuery_Run({CollisionShape::Point, 0, true, nullptr, 0, out, x + 4, y + 4});
    case kPlace: return Instance_Place(self, 0, out, x + 3, y + 3);
  }
  return nullptr;
}

void BM_Query(benchmark::State& state, Form form, bool list) {
  bench_scene::Scene scene;
  bench_scene::Scene::Define(0, "ball");
  Object_LinkParentsAndEvents();
  const int n = int(state.range(0));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> px(0, 640), py(0, 480);
  std::vector<CInstance*> all;
  for (int i = 0; i < n; ++i) all.push_back(Instance_CreateAtDepth(0, 0, nullptr, nullptr, px(rng), py(rng)));
  Hits out;
  out.hits.reserve(size_t(n));
  int64_t hits = 0, queries = 0;
  for (CInstance* i : all) Query(form, i, list ? &out : nullptr);  // fills the trees and the scratch
  const int64_t allocsBefore = g_BenchAllocations.load();
  size_t k = 0;
  for (auto _ : state) {
    CInstance* self = all[k];
    k = k + 1 == all.size() ? 0 : k + 1;
    out.hits.clear();
    CInstance* first = Query(form, self, list ? &out : nullptr);
    hits += list ? int64_t(out.hits.size()) : first != nullptr;
    ++queries;
  }
  state.counters["hits_per_query"] = double(hits) / double(queries);
  state.counters["allocs_per_query"] = double(g_BenchAllocations.load() - allocsBefore) / double(queries);
}

#define QUERY_BENCH(name, form, list)                                  \
  void name(benchmark::State& state) { BM_Query(state, form, list); } \
  BENCHMARK(name)->Arg(1000)->Arg(10000)->Unit(benchmark::kNanosecond);
QUERY_BENCH(BM_Point, kPoint, false)
QUERY_BENCH(BM_PointList, kPoint, true)
QUERY_BENCH(BM_Rectangle, kRectangle, false)
QUERY_BENCH(BM_RectangleList, kRectangle, true)
QUERY_BENCH(BM_Circle, kCircle, false)
QUERY_BENCH(BM_CircleList, kCircle, true)
QUERY_BENCH(BM_Line, kLine, false)
QUERY_BENCH(BM_LineList, kLine, true)
QUERY_BENCH(BM_Position, kPosition, false)
QUERY_BENCH(BM_PositionList, kPosition, true)
QUERY_BENCH(BM_Place, kPlace, false)
QUERY_BENCH(BM_PlaceList, kPlace, true)
#undef QUERY_BENCH

}  // namespace

BENCHMARK_MAIN();
