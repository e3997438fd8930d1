// One 10 ms packet of a 48 kHz stereo float recording (480 frames, 3,840 bytes) converted to
// 16 kHz mono 16-bit and written to the capture ring, as the recording thread does each turn, with
// the reader emptying it now and then. Anchor: memcpy of the packet's 3,840 bytes. Target: <= 3x the anchor.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/mixer/capture.h"
#include "audio/mixer/rkal.h"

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
  std::vector<uint8_t> drained(64000);
  uint32_t packets = 0;
  for (auto _ : state) {
    converter.Convert(packet.data(), kFrames, [&](const int16_t* s, uint32_t n) { ring.Write(s, uint64_t(n) * 2); });
    // The reader empties the ring now and then, as a game's tick does, so every write is stored.
    if (++packets == 150) {
      benchmark::DoNotOptimize(ring.Read(drained.data(), drained.size()));
      packets = 0;
    }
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

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// An open, idle recording on SDL's dummy capture device (unless SDL_AUDIODRIVER says otherwise)
// for 5 s: the process's CPU share while the main thread sleeps, that is the recording thread's
// 10 ms turns plus SDL's own capture thread.
void BM_IdleRecording(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const char* names = rkalcGetString(nullptr, 0x310);
  ALCdevice_struct* device = names != nullptr && *names != '\0' ? rkalcCaptureOpenDevice(names, 16000, 0x1101, 32000) : nullptr;
  if (device == nullptr) {
    state.SkipWithError("no capture device");
    return;
  }
  double percent = 0;
  for (auto _ : state) {
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    percent = (CpuSeconds() - cpu0) / wall * 100.0;
  }
  rkalcCaptureCloseDevice(device);
  state.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_IdleRecording)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
