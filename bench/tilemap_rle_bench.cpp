// Tilemap_DecodeRLE over 1024 × 1024 words packed three ways: long runs, a mix of runs and
// literals, and one-word literal runs (no two neighbours equal). Anchor: a memcpy of the 4 MB
// output. Targets: ≤ 1.5× (runs, mix), ≤ 6× (literals).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "room/room_layers.h"
#include "room_writer.h"

namespace {

constexpr size_t kWords = 1024 * 1024;

std::vector<uint32_t> Words(int kind) {
  std::vector<uint32_t> w(kWords);
  for (size_t i = 0; i < kWords; ++i) {
    switch (kind) {
      case 0: w[i] = uint32_t(i / 500); break;                         // runs of 128 (and tails)
      case 1: w[i] = (i / 40) % 2 == 0 ? 7 : uint32_t(i * 2654435761u); break;  // mix
      default: w[i] = uint32_t(i); break;                              // literals only
    }
  }
  return w;
}

void Decode(benchmark::State& state) {
  const std::vector<uint8_t> packed = tools::EncodeTilesRLE(Words(int(state.range(0))));
  std::vector<uint32_t> out(kWords);
  for (auto _ : state) {
    Tilemap_DecodeRLE(packed.data(), packed.size(), out.data(), int64_t(kWords));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWords) * 4);
}
BENCHMARK(Decode)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"runs_mix_literals"})->Unit(benchmark::kMicrosecond);

void BM_Anchor_Memcpy(benchmark::State& state) {
  std::vector<uint32_t> src = Words(2), out(kWords);
  for (auto _ : state) {
    std::memcpy(out.data(), src.data(), kWords * 4);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWords) * 4);
}
BENCHMARK(BM_Anchor_Memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
