// View_WindowToRoom of 10,000 window points in a letterboxed 1280x720 window (a 1024x768 game)
// with 8 visible views in a 4x2 port grid, each with a 2-D camera. Anchor: the least work of the
// literal walk, each point transformed by all 8 inverse view-projection matrices (a full 4x4
// point transform, no look-ups). Target: the mapping within 1.5x the anchor. Counter:
// allocations per point (expected 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/matrix.h"
#include "input/view_mapping.h"

#include "alloc_count.h"

namespace {

constexpr int kPoints = 10000;
constexpr int kViews = 8;

// A 2-D camera over a view area: room to clip space with y down, and back.
struct Camera2D {
  Matrix vp{}, ivp{};
  void Set(float x, float y, float w, float h) {
    const float cx = x + w / 2, cy = y + h / 2;
    vp = Matrix{}, ivp = Matrix{};
    vp.m[0] = 2 / w, vp.m[5] = 2 / h, vp.m[10] = 1, vp.m[15] = 1;
    vp.m[12] = -cx * 2 / w, vp.m[13] = -cy * 2 / h;
    ivp.m[0] = w / 2, ivp.m[5] = h / 2, ivp.m[10] = 1, ivp.m[15] = 1;
    ivp.m[12] = cx, ivp.m[13] = cy;
  }
};

struct Scene {
  Camera2D cams[kViews];
  ViewMappingState state;
  int32_t xs[kPoints], ys[kPoints];
  Scene() {
    ViewMappingState& s = state;
    s.clientWidth = 1280, s.clientHeight = 720;
    s.appWidth = 1024, s.appHeight = 768;
    s.appSurfaceInUse = s.keepAspect = true;
    s.portWidth = 1024, s.portHeight = 768;
    s.hasRoom = true;
    s.roomWidth = 8000, s.roomHeight = 8000;
    for (int v = 0; v < kViews; ++v) {
      const float px = float((v % 4) * 256), py = float((v / 4) * 384);
      cams[v].Set(1000.0f * float(v), 500.0f * float(v), 256, 384);
      ViewMappingSlot& slot = s.slots[v];
      slot.active = slot.qualifies = 1;
      slot.portX = px, slot.portY = py, slot.portWidth = 256, slot.portHeight = 384;
      slot.viewWidth = 256, slot.viewHeight = 384;
      slot.vp = cams[v].vp.m;
      slot.ivp = cams[v].ivp.m;
    }
    // Spread over the whole window, bars included.
    uint32_t r = 12345;
    for (int i = 0; i < kPoints; ++i) {
      r = r * 1664525u + 1013904223u;
      xs[i] = int32_t((r >> 8) % 1280u);
      r = r * 1664525u + 1013904223u;
      ys[i] = int32_t((r >> 8) % 720u);
    }
  }
};

Scene& TheScene() {
  static Scene* scene = new Scene;
  return *scene;
}

void BM_WindowToRoom(benchmark::State& state) {
  const Scene& sc = TheScene();
  const long before = g_BenchAllocations.load();
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      int32_t rx, ry;
      View_WindowToRoom(sc.state, sc.xs[i], sc.ys[i], &rx, &ry);
      sum += rx + ry;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["allocs/point"] =
      double(g_BenchAllocations.load() - before) / double(state.iterations() * kPoints);
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_WindowToRoom);

// Every point through every view's inverse matrix: the least the literal walk does.
void BM_AnchorAllInverseMatrices(benchmark::State& state) {
  const Scene& sc = TheScene();
  float acc = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      const float x = float(sc.xs[i]), y = float(sc.ys[i]);
      float out[kViews][4];
      for (int v = 0; v < kViews; ++v) {
        const float* m = sc.cams[v].ivp.m;
        for (int c = 0; c < 4; ++c) out[v][c] = x * m[c] + y * m[4 + c] + 0.0f * m[8 + c] + m[12 + c];
      }
      benchmark::DoNotOptimize(out);
      acc += out[i % kViews][0];
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_AnchorAllInverseMatrices);

}  // namespace

BENCHMARK_MAIN();
