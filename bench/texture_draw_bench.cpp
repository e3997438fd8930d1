// TexturePageEntry_DrawExt 10,000 times per iteration from one page into the batch, against copying
// the same 1,440,000 vertex bytes. No device is started: the batch is emptied without drawing, so
// only the cores' own work is timed (the software rasteriser's threads would otherwise be counted).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gfx/device/batch.h"
#include "gfx/texture_draw.h"
#include "gfx/texture_table.h"

namespace {

constexpr int kDraws = 10000;

// Argument: 0 unrotated (most sprites), 1 rotated by half a radian.
void BM_PageEntryDrawExt(benchmark::State& state) {
  const float angle = state.range(0) ? 0.5f : 0.0f;
  std::vector<uint32_t> pixels(256 * 256, 0xFFFFFFFF);
  const int32_t id = Texture_CreateFromBuffer(256, 256, reinterpret_cast<const uint8_t*>(pixels.data()),
                                              uint32_t(pixels.size() * 4), 6);
  TexturePageEntry entry{16, 16, 32, 32, 2, 2, 28, 28, 32, 32, int16_t(id)};
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i)
      TexturePageEntry_DrawExt(&entry, 0xFFFFFF, 16, 16, float(i & 63), float(i >> 6), 1.0f, 1.0f, angle, 1.0f);
    Graphics_FlushBatch();  // without a device: emptied, nothing drawn
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_PageEntryDrawExt)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CopyVertexBytes(benchmark::State& state) {
  const size_t bytes = size_t(kDraws) * 6 * 24;
  std::vector<uint8_t> source(bytes, 1), target(bytes);
  for (auto _ : state) {
    memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_CopyVertexBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
