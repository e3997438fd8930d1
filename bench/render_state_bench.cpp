// SetRenderState + Flush as the draw path runs them, with nothing changed and with one value
// changed (sent to the device block), against a loop of plain array stores of the same values.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "gfx/device/state_block.h"
#include "gfx/render_state.h"

namespace {

// The values come from an array the compiler cannot see through, as a caller's would.
uint32_t g_Source[kRenderStateCount];

void BM_SetAndFlushUnchanged(benchmark::State& state) {
  RenderStateManager::ResetToDefaults();
  RenderStateManager::Flush();
  for (int i = 0; i < kRenderStateCount; ++i) g_Source[i] = RenderStateManager::GetRenderState(i);
  for (auto _ : state) {
    benchmark::DoNotOptimize(g_Source);
    for (int i = 1; i < kRenderStateCount; ++i) RenderStateManager::SetRenderState(i, g_Source[i]);
    RenderStateManager::Flush();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SetAndFlushUnchanged);

void BM_SetAndFlushOneChanged(benchmark::State& state) {
  RenderStateManager::ResetToDefaults();
  RenderStateManager::Flush();
  uint32_t ref = 0;
  for (auto _ : state) {
    for (int i = 1; i < kRenderStateCount; ++i)
      RenderStateManager::SetRenderState(i, i == kRSAlphaRef ? (++ref & 0xFF) : RenderStateManager::GetRenderState(i));
    RenderStateManager::Flush();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SetAndFlushOneChanged);

void BM_PlainStores(benchmark::State& state) {
  static uint32_t values[kRenderStateCount];
  static uint32_t source[kRenderStateCount];
  for (int i = 0; i < kRenderStateCount; ++i) source[i] = RenderStateManager::DefaultRenderState(i);
  for (auto _ : state) {
    for (int i = 1; i < kRenderStateCount; ++i) values[i] = source[i];
    benchmark::DoNotOptimize(values);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainStores);

}  // namespace

BENCHMARK_MAIN();
