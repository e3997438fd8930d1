// One 10 ms packet of a 48 kHz stereo float recording (480 frames, 3,840 bytes) converted to
// 16 kHz mono 16-bit and written to the capture ring, as the recording thread does each turn, with
// the reader draining it. Anchor: memcpy of the packet's 3,840 bytes. Target: <= 3x the anchor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "audio/mixer/capture.h"

namespace {

constexpr uint32_t kFrames = 480;

std::vector<float> Packet() {
  std::vector<float> v(kFrames * 2);
  uint32_t seed = 7;
  for (float& s : v) {
    seed = seed * 1664525u + 1013904223u;
    s = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
  }
  return v;
}

void BM_ConvertAndStore(benchmark::State& state) {
  const std::vector<float> packet = Packet();
  CaptureConverter converter(48000, 2, 32);
  CaptureRing ring(64000);
  int16_t drained[kFrames];
  for (auto _ : state) {
    converter.Convert(packet.data(), kFrames, [&](const int16_t* s, uint32_t n) { ring.Write(s, uint64_t(n) * 2); });
    ring.Read(drained, sizeof drained);
    benchmark::DoNotOptimize(drained);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * 8);
}
BENCHMARK(BM_ConvertAndStore);

void BM_MemcpyAnchor(benchmark::State& state) {
  const std::vector<float> packet = Packet();
  std::vector<uint8_t> out(kFrames * 8);
  for (auto _ : state) {
    std::memcpy(out.data(), packet.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * 8);
}
BENCHMARK(BM_MemcpyAnchor);

}  // namespace

BENCHMARK_MAIN();
