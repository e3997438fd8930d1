// The batcher's cost per quad on the software device: 10,000 textured quads (6 vertices of 24
// bytes each) reserved, written and drawn in one flush, against copying the same 1,440,000 bytes
// twice (staging, then buffer).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/render_state.h"

namespace {

// Times quads going through the batcher beside two plain copies of the same number of bytes. Start
// has to open the device and install the render state before any vertices are reserved. Each pass
// then reserves and writes the quads, flushes them and ends the batch frame. Both benchmarks count
// quads as items, so their rates compare directly.
constexpr int kQuads = 10000;

bool Start() {
  // The lambda runs on the first call only. A failed start is remembered too, so later calls
  // return false without trying the device again.
  static bool started = [] {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    GraphicsInitOptions options;
    options.width = 64;
    options.height = 64;
    if (!Graphics_InitDevice(options)) return false;
    RenderStateManager::Install();
    RenderStateManager::ResetToDefaults();
    RenderStateManager::Flush();
    return true;
  }();
  return started;
}

void BM_BatcherQuads(benchmark::State& state) {
  if (!Start()) {
    state.SkipWithError("no device");
    return;
  }
  GRTexture* page = Graphics_WhiteTexture();
  for (auto _ : state) {
    for (int q = 0; q < kQuads; ++q) {
      auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, page, kFormatTextured, 6));
      // The x position cycles with the quad number from -32 to 31: quad 0 gives -32, quad 63 gives
      // 31 and quad 64 starts again at -32.
      for (int k = 0; k < 6; ++k) v[k] = {0, 0, 0xFFFFFFFF, float(q & 63) - 32, float(k), 0.5f};
    }
    const uint64_t before = Graphics_BatchStats().batches;
    Graphics_FlushBatch();
    // Overwritten on each pass, so the reported count is that of the last flush and not a sum.
    state.counters["draws"] = double(Graphics_BatchStats().batches - before);
    Graphics_EndBatchFrame();
  }
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_BatcherQuads)->Unit(benchmark::kMicrosecond);

void BM_TwoCopies(benchmark::State& state) {
  const size_t bytes = size_t(kQuads) * 6 * 24;
  std::vector<uint8_t> source(bytes, 1), staging(bytes), buffer(bytes);
  for (auto _ : state) {
    memcpy(staging.data(), source.data(), bytes);
    memcpy(buffer.data(), staging.data(), bytes);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_TwoCopies)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
