// A 10 MB packet taken out of a stream in 1 KiB and 64 KiB pieces, against one memcpy of 10 MB.
// Target: within 2x (the pending bytes grow geometrically, the header's size is reserved once,
// and nothing already pending is moved again).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "net/net_internal.h"
#include "net/net_protocol.h"

namespace {

constexpr size_t kPayload = 10u << 20;

std::vector<uint8_t> MakePacket() {
  std::vector<uint8_t> p(kPayload + 12, 0x5A);
  Network_WriteHeader(p.data(), uint32_t(kPayload));
  return p;
}

void BM_UnpackLCS_10MB(benchmark::State& state) {
  const std::vector<uint8_t> packet = MakePacket();
  const size_t piece = size_t(state.range(0));
  rkSocket s(eSocketType_tcp);
  for (auto _ : state) {
    uint32_t got = 0;
    for (size_t at = 0; at < packet.size(); at += piece) {
      const uint8_t* b = packet.data() + at;
      const uint8_t* e = b + std::min(piece, packet.size() - at);
      const uint8_t* payload = nullptr;
      uint32_t size = 0;
      if (UnpackLCS(&s, &b, &e, &payload, &size)) got = size;
    }
    if (got != kPayload) state.SkipWithError("packet not taken out");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
}
BENCHMARK(BM_UnpackLCS_10MB)->Arg(1024)->Arg(65536);

void BM_Memcpy_10MB(benchmark::State& state) {
  const std::vector<uint8_t> packet = MakePacket();
  std::vector<uint8_t> to(packet.size());
  for (auto _ : state) {
    std::memcpy(to.data(), packet.data(), packet.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
}
BENCHMARK(BM_Memcpy_10MB);

}  // namespace

BENCHMARK_MAIN();
