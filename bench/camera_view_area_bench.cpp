// CCamera::SetViewArea with the view-area cache: the same 2-D rectangle every call (hit) against a
// new rectangle every call (miss: build, invert and store). Target: a hit costs at most 1/5 of a
// miss. No device: Apply derives the view area and stops there.
#include <benchmark/benchmark.h>

#include "gfx/camera.h"
#include "gfx/projection.h"

namespace {

void BM_SetViewAreaHit(benchmark::State& state) {
  ViewAreaCache_Clear();
  CCamera* cam = Cameras().CreateCamera();
  cam->SetViewArea(0, 0, 640, 480, 0);
  for (auto _ : state) {
    cam->SetViewArea(0, 0, 640, 480, 0);
    benchmark::DoNotOptimize(Graphics_View().viewRect[0]);
  }
  if (ViewAreaCache_Stats().misses != 1) state.SkipWithError("the cache missed");
  Cameras().DestroyAll();
}
BENCHMARK(BM_SetViewAreaHit);

void BM_SetViewAreaMiss(benchmark::State& state) {
  ViewAreaCache_Clear();
  CCamera* cam = Cameras().CreateCamera();
  float x = 0;
  for (auto _ : state) {
    x = x >= 1000.0f ? 0.0f : x + 1.0f;  // more rectangles than cache entries
    cam->SetViewArea(x, 0, 640, 480, 0);
    benchmark::DoNotOptimize(Graphics_View().viewRect[0]);
  }
  Cameras().DestroyAll();
}
BENCHMARK(BM_SetViewAreaMiss);

}  // namespace

BENCHMARK_MAIN();
