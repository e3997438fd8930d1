// Precise instance-against-instance test with no hit: two fully overlapping 64x64 masks turned 30
// degrees with complementary bits, so the walk covers every pixel of the box overlap. The anchor
// reads both bit arrays unrotated over the same number of pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "instance/collision_sprite.h"
#include "instance/instance.h"
#include "vm/builtin_variables.h"

namespace {

constexpr int kSize = 64;
constexpr int kRowBytes = kSize / 8;

std::vector<uint8_t> g_MaskA, g_MaskB;
CollisionSprite g_A, g_B;

const CollisionSprite* Lookup(int32_t index) { return index == 0 ? &g_A : index == 1 ? &g_B : nullptr; }

void MakeSprites() {
  g_MaskA.assign(kRowBytes * kSize, 0);
  g_MaskB.assign(kRowBytes * kSize, 0);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const bool a = ((x * 7 + y * 13) % 5) < 2;  // irregular, so no row pattern helps
      (a ? g_MaskA : g_MaskB)[y * kRowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  for (CollisionSprite* s : {&g_A, &g_B}) {
    s->frames = 1;
    s->width = s->height = kSize;
    s->bboxRight = s->bboxBottom = kSize - 1;
    s->xorigin = s->yorigin = kSize / 2;
    s->maskKind = kMaskPrecise;
  }
  g_A.masks = {g_MaskA.data()};
  g_B.masks = {g_MaskB.data()};
}

void BM_PreciseRotatedNoHit(benchmark::State& state) {
  MakeSprites();
  vm::Variable_BuiltIn_Init();
  CollisionSpriteLookup old = CollisionSprite_SetLookup(&Lookup);
  CInstance* a = CInstance::Create(100001, -1, false, 500, 500);
  CInstance* b = CInstance::Create(100002, -1, false, 500, 500);
  a->SetSpriteIndex(0);
  b->SetSpriteIndex(1);
  a->SetImageAngle(30);
  b->SetImageAngle(30);
  a->UpdateBoundingBox();
  b->UpdateBoundingBox();
  bool hit = false;
  for (auto _ : state) {
    hit |= CInstance::CollidesWithInstance(a, b, false);
    benchmark::ClobberMemory();
  }
  if (hit) state.SkipWithError("complementary masks collided");
  const double w = double(a->bbox_right - a->bbox_left), h = double(a->bbox_bottom - a->bbox_top);
  state.counters["pixels"] = w * h;
  a->Free(false);
  b->Free(false);
  CollisionSprite_SetLookup(old);
  vm::Variable_BuiltIn_Free();
}
BENCHMARK(BM_PreciseRotatedNoHit);

// The same pixel count (the rotated box overlap, about 87 x 87) read straight from both arrays.
void BM_PlainBitLoopAnchor(benchmark::State& state) {
  MakeSprites();
  const int side = 88;
  int64_t both = 0;
  for (auto _ : state) {
    for (int y = 0; y < side; ++y) {
      const int v = y % kSize;
      for (int x = 0; x < side; ++x) {
        const int u = x % kSize;
        const uint8_t bit = uint8_t(0x80 >> (u & 7));
        if ((g_MaskA[v * kRowBytes + (u >> 3)] & bit) && (g_MaskB[v * kRowBytes + (u >> 3)] & bit)) ++both;
      }
    }
    benchmark::DoNotOptimize(both);
  }
}
BENCHMARK(BM_PlainBitLoopAnchor);

}  // namespace

BENCHMARK_MAIN();
