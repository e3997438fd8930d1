// Sprite benchmarks, each beside its plain-loop baseline:
// - 100,000 DrawForInstanceSimple and rotated Draw calls into the batch (no device is started: the
//   batch is emptied without drawing) against writing the same six 24-byte vertices per sprite;
// - CSprite::CollisionSprite on two 64 x 64 masks, unit and rotated, against a loop testing both
//   masks' bits over the same pixels;
// - BuildMasks plus the automatic bounding box of a 2048 x 2048 frame against one pass summing its
//   alpha bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/device/batch.h"
#include "gfx/graphics.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"
#include "sprite/sprite.h"

namespace {

constexpr int kDraws = 100000;

std::unique_ptr<CSprite> PageSprite() {
  static int32_t id = -1;
  if (id < 0) {
    std::vector<uint32_t> pixels(256 * 256, 0xFFFFFFFF);
    id = Texture_CreateFromBuffer(256, 256, reinterpret_cast<const uint8_t*>(pixels.data()),
                                  uint32_t(pixels.size() * 4), 6);
  }
  auto s = std::make_unique<CSprite>();
  s->width = s->height = 32;
  s->xorigin = s->yorigin = 16;
  s->frameCount = 1;
  s->hasPageEntries = true;
  s->ownsEntries = true;
  s->pageEntries.push_back(new TexturePageEntry{16, 16, 32, 32, 0, 0, 32, 32, 32, 32, int16_t(id)});
  s->ComputeBoundingRadius();
  Graphics_SetOrtho2D(1024, 1024);
  return s;
}

void BM_DrawForInstanceSimple(benchmark::State& state) {
  auto s = PageSprite();
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i)
      s->DrawForInstanceSimple({float(i & 511), float((i >> 9) & 511), 1, 1, 0, 1, 0xFFFFFF, 0});
    Graphics_FlushBatch();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_DrawForInstanceSimple)->Unit(benchmark::kMicrosecond);

void BM_DrawRotated(benchmark::State& state) {
  auto s = PageSprite();
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i)
      s->Draw(0xFFFFFF, 0, float(i & 511), float((i >> 9) & 511), 1.5f, 1.5f, 30.0f, 1.0f);
    Graphics_FlushBatch();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_DrawRotated)->Unit(benchmark::kMicrosecond);

void BM_WriteSixVertices(benchmark::State& state) {
  std::vector<VertexTextured> out(size_t(kDraws) * 6);
  for (auto _ : state) {
    VertexTextured* v = out.data();
    for (int i = 0; i < kDraws; ++i, v += 6) {
      const float x = float(i & 511), y = float((i >> 9) & 511);
      const VertexTextured tl{0, 0, 0xFFFFFFFF, x, y, 0}, tr{1, 0, 0xFFFFFFFF, x + 32, y, 0},
          br{1, 1, 0xFFFFFFFF, x + 32, y + 32, 0}, bl{0, 1, 0xFFFFFFFF, x, y + 32, 0};
      v[0] = tl, v[1] = tr, v[2] = br, v[3] = br, v[4] = bl, v[5] = tl;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_WriteSixVertices)->Unit(benchmark::kMicrosecond);

// A 64 x 64 sprite whose mask is a ring (solid outside radius 20), so that two of them placed on
// each other meet nowhere in the middle and the walk covers most of the overlap.
std::unique_ptr<CSprite> RingSprite(bool inner) {
  auto s = std::make_unique<CSprite>();
  s->width = s->height = 64;
  s->xorigin = s->yorigin = 32;  // turning about the centre keeps the disc inside the ring
  CBitmap32* b = CBitmap32::CreateFilled(64, 64, 0xFFFFFF);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const int dx = x - 32, dy = y - 32;
      const bool in = dx * dx + dy * dy < 400;
      if (in != inner) b->pixels[y * 64 + x] = 0;
    }
  s->frameBitmaps.push_back(b);
  s->frameCount = 1;
  s->bboxMode = 1;
  s->ComputeBoundingBox();
  s->BuildMasks();
  return s;
}

// Arguments: 0 unit scale, 1 rotated. Sprite A is a disc, B a ring around it: no pixel is common.
void BM_CollisionSprite(benchmark::State& state) {
  auto a = RingSprite(true), b = RingSprite(false);
  const float box[4] = {0, 0, 63, 63};
  const float angle = state.range(0) ? 30.0f : 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        CSprite::CollisionSprite(a.get(), 0, box, b.get(), 0, box, {32, 32, 1, 1, angle}, {32, 32, 1, 1, 0}));
  }
  state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_CollisionSprite)->Arg(0)->Arg(1);

void BM_TestBothMaskBits(benchmark::State& state) {
  auto a = RingSprite(true), b = RingSprite(false);
  const uint8_t* ma = a->GetMask(0);
  const uint8_t* mb = b->GetMask(0);
  for (auto _ : state) {
    bool hit = false;
    for (int y = 0; y < 64 && !hit; ++y) {
      for (int x = 0; x < 64; ++x) {
        const size_t i = size_t(y) * 8 + size_t(x >> 3);
        const int bit = 7 - (x & 7);
        if (((ma[i] >> bit) & 1) && ((mb[i] >> bit) & 1)) {
          hit = true;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_TestBothMaskBits);

CBitmap32* BigFrame() {
  CBitmap32* b = CBitmap32::CreateFilled(2048, 2048, 0xFFFFFF);
  for (int y = 0; y < 2048; ++y)
    for (int x = 0; x < 2048; ++x)
      if ((x ^ y) & 4) b->pixels[size_t(y) * 2048 + size_t(x)] = 0;
  return b;
}

void BM_BuildMasksAndBox(benchmark::State& state) {
  CSprite s;
  s.width = s.height = 2048;
  s.frameBitmaps.push_back(BigFrame());
  s.frameCount = 1;
  for (auto _ : state) {
    s.ComputeBoundingBox();
    s.BuildMasks();
    benchmark::DoNotOptimize(s.GetMask(0));
  }
  state.SetBytesProcessed(state.iterations() * 2048 * 2048 * 4);
}
BENCHMARK(BM_BuildMasksAndBox)->Unit(benchmark::kMillisecond);

void BM_SumAlpha(benchmark::State& state) {
  std::unique_ptr<CBitmap32> b(BigFrame());
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t i = 0; i < size_t(2048) * 2048; ++i) sum += b->pixels[i] >> 24;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * 2048 * 2048 * 4);
}
BENCHMARK(BM_SumAlpha)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
