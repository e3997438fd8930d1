// TexturePageEntry_DrawExt 10,000 times per iteration from one page into the batch (drawn once at
// the end), against copying the same 1,440,000 vertex bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "gfx/texture_draw.h"
#include "gfx/texture_table.h"

namespace {

constexpr int kDraws = 10000;

// The static's initialiser runs once, so later calls return the first result and a failed start is
// not tried again.
bool Start() {
  static bool started = [] {
    // Mesa reads this variable when the GL driver is loaded, so it has to be set before the device
    // is started.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    GraphicsInitOptions options;
    options.width = 64;
    options.height = 64;
    return GR_D3D_Init(options);
  }();
  return started;
}

void BM_PageEntryDrawExt(benchmark::State& state) {
  if (!Start()) {
    state.SkipWithError("no device");
    // SkipWithError only marks the run as failed and does not leave the function.
    return;
  }
  std::vector<uint32_t> pixels(256 * 256, 0xFFFFFFFF);
  const int32_t id = Texture_CreateFromBuffer(256, 256, reinterpret_cast<const uint8_t*>(pixels.data()),
                                              uint32_t(pixels.size() * 4), 6);
  TexturePageEntry entry{16, 16, 32, 32, 2, 2, 28, 28, 32, 32, int16_t(id)};
  for (auto _ : state) {
    // Positions form a grid 64 columns wide: draw 100 lands at x 36, y 1, and the last, 9999, at x
    // 15, y 156.
    for (int i = 0; i < kDraws; ++i)
      TexturePageEntry_DrawExt(&entry, 0xFFFFFF, 16, 16, float(i & 63), float(i >> 6), 1.0f, 1.0f, 0.5f, 1.0f);
    // Drawing the batch and ending its frame stay off the clock, so the timed part is the 10,000
    // calls.
    state.PauseTiming();
    Graphics_FlushBatch();
    Graphics_EndBatchFrame();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_PageEntryDrawExt)->Unit(benchmark::kMicrosecond);

void BM_CopyVertexBytes(benchmark::State& state) {
  // 10,000 draws of 6 vertices at 24 bytes each make 1,440,000 bytes.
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
