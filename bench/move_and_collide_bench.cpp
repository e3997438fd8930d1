// One frame of 200 instances calling move_and_collide (2 pixels, 4 iterations, against the wall
// object) in a field of 400 solid walls, against the same place tests done by Instance_PlaceMeeting
// at the same places (the start, then each of the four steps, moving the instance between them).
// The walkers start clear of the walls and swing back and forth. Each frame ends with the frame's
// young-generation collection (the result arrays are collected objects). Target: at most 1.5x.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_scene.h"
#include "instance/collision_query.h"
#include "instance/lifecycle_builtins.h"
#include "value/gc.h"
#include "value/value.h"

namespace {

constexpr int kWalkers = 200;
constexpr int kWalls = 400;

struct Field {
  bench_scene::Scene scene;
  std::vector<CInstance*> walkers;
  Field() {
    bench_scene::Scene::Define(0, "wall")->flags |= kObjSolid;
    bench_scene::Scene::Define(1, "walker");
    Object_LinkParentsAndEvents();
    // Walls on a 64-pixel lattice, walkers in the lanes between them.
    for (int i = 0; i < kWalls; ++i)
      Instance_CreateAtDepth(0, 0, nullptr, nullptr, float((i % 20) * 64), float((i / 20) * 64));
    for (int i = 0; i < kWalkers; ++i)
      walkers.push_back(
          Instance_CreateAtDepth(1, 0, nullptr, nullptr, float((i % 20) * 64 + 24), float((i / 20) * 64 + 24)));
  }
};

void BM_MoveAndCollide(benchmark::State& state) {
  Field f;
  vm::BuiltinFn fn = Instance_LifecycleBuiltin("move_and_collide");
  float dx = 2;
  for (auto _ : state) {
    for (CInstance* w : f.walkers) {
      RValue args[4]{}, result{};
      RValue_SetReal(&args[0], dx);
      RValue_SetReal(&args[1], 0);
      RValue_SetReal(&args[2], 0);
      RValue_SetReal(&args[3], 4);
      RValue_SetUndefined(&result);
      fn(result, w, nullptr, 4, args);
      RValue_Free(&result);
    }
    GC_Collect(0);
    dx = -dx;
  }
  state.SetItemsProcessed(state.iterations() * kWalkers);
}
BENCHMARK(BM_MoveAndCollide)->Unit(benchmark::kMicrosecond);

void BM_PlaceMeetingAnchor(benchmark::State& state) {
  Field f;
  float dx = 2;
  int64_t hits = 0;
  for (auto _ : state) {
    for (CInstance* w : f.walkers) {
      hits += Instance_PlaceMeeting(w, 0, w->x, w->y);
      for (int k = 0; k < 4; ++k) {
        const float nx = w->x + dx / 4;
        hits += Instance_PlaceMeeting(w, 0, nx, w->y);
        w->SetPosition(nx, w->y);
      }
    }
    GC_Collect(0);
    dx = -dx;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kWalkers);
}
BENCHMARK(BM_PlaceMeetingAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
