// Sprite_ComputeConvexHull of a 1024 x 1024 sprite holding an opaque disc against the candidate
// scan alone (the first and last opaque pixel of every row of the same bitmap). Target: at most
// 1.5 x the scan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "builtins/graphics/graphics_builtins.h"
#include "gfx/bitmap.h"
#include "sprite/sprite.h"

namespace {

constexpr int kSide = 1024;

// Builds the sprite on the first call and returns the same index afterwards, so both benchmarks
// read one bitmap. Each calls it before its timed loop, which keeps the construction out of the
// figures.
int32_t Disc() {
  static const int32_t index = [] {
    const int32_t i = Sprite_AddNew();
    CSprite* s = Sprite_Data(i);
    s->frameCount = 1;
    s->width = s->height = kSide;
    s->bboxRight = s->bboxBottom = kSide - 1;
    CBitmap32* b = CBitmap32::CreateFilled(kSide, kSide, 0);
    const float r = kSide / 2.0f - 1.0f, c = kSide / 2.0f;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        // Pixels are tested at their centres against radius 511 about (512, 512). Row 0 has dy =
        // -511.5 and stays clear, while row 1 has dy = -510.5 and gets the 46 pixels with dx from
        // -22.5 to 22.5.
        const float dx = float(x) + 0.5f - c, dy = float(y) + 0.5f - c;
        b->pixels[size_t(y) * kSide + size_t(x)] = dx * dx + dy * dy <= r * r ? 0xFFFFFFFFu : 0u;
      }
    s->frameBitmaps.push_back(b);
    return i;
  }();
  return index;
}

void BM_ConvexHull(benchmark::State& state) {
  const int32_t sprite = Disc();
  for (auto _ : state) {
    std::vector<HullPoint> hull = Sprite_ComputeConvexHull(sprite, -1);
    benchmark::DoNotOptimize(hull.data());
  }
}
BENCHMARK(BM_ConvexHull)->Unit(benchmark::kMicrosecond);

void BM_CandidateScan(benchmark::State& state) {
  const CBitmap32* b = Sprite_Data(Disc())->frameBitmaps[0];
  for (auto _ : state) {
    std::vector<HullPoint> points;
    for (int y = kSide - 1; y >= 0; --y) {
      const uint32_t* row = b->pixels + size_t(y) * kSide;
      int first = -1, last = -1;
      for (int x = 0; x < kSide; ++x)
        if (row[x] >> 24) {
          if (first < 0) first = x;
          last = x;
        }
      // Rows 0 and 1023 of the disc have no opaque pixel and add no point.
      if (first < 0) continue;
      // A row with a single opaque pixel adds one point instead of a duplicate pair. The disc's
      // 1,022 filled rows add two each, 2,044 points a pass.
      if (last != first) points.push_back({float(last), float(y), 0.0f});
      points.push_back({float(first), float(y), 0.0f});
    }
    benchmark::DoNotOptimize(points.data());
  }
}
BENCHMARK(BM_CandidateScan)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
