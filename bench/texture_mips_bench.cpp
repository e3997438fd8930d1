// The CPU mip chain (levels 1 .. 1 x 1, two scratch buffers) of a 2048 x 2048 RGBA8 level against a
// memcpy of the level's 16 MiB. Target: at most 4 x the memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gfx/device/mips.h"

namespace {

constexpr int kSide = 2048;

const std::vector<uint8_t>& Level0() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(size_t(kSide) * kSide * 4);
    uint32_t x = 12345;
    // The unsigned product wraps modulo 2^32. The top byte is taken because the low bits of such a
    // generator repeat after very short periods.
    for (auto& b : p) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    return p;
  }();
  return pixels;
}

// Receives the levels from Mips_Build. The context must point to a uint64_t; adding the size and
// first byte of a level to it makes the result depend on the output. The cast comes before the
// product, so that is computed in 64 bits.
void Consume(void* context, int, const uint8_t* pixels, int width, int height) {
  *static_cast<uint64_t*>(context) += uint64_t(width) * height + pixels[0];
}

void BM_MipChain(benchmark::State& state) {
  const auto& level0 = Level0();
  uint64_t sink = 0;
  for (auto _ : state) {
    Mips_Build(level0.data(), kSide, kSide, Mips_LevelCount(kSide, kSide), Consume, &sink);
    benchmark::DoNotOptimize(sink);
  }
  // Only level 0 is counted, 2048 * 2048 * 4 = 16,777,216 bytes per iteration, so the rate stands
  // directly against the memcpy's.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(level0.size()));
}
BENCHMARK(BM_MipChain)->Unit(benchmark::kMillisecond);

void BM_MemcpyLevel(benchmark::State& state) {
  const auto& level0 = Level0();
  std::vector<uint8_t> copy(level0.size());
  for (auto _ : state) {
    memcpy(copy.data(), level0.data(), level0.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(level0.size()));
}
BENCHMARK(BM_MemcpyLevel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
