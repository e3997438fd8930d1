// RKAL_Tick with 128 active looping voices, 64 of them played through 32 emitters (two each), on a
// device without a mixing thread, so the tick runs alone.
// Anchor: 512 std::recursive_mutex lock/unlock pairs, each storing one float into an array of 128
// records: the floor of the tick's ~512 device calls, each of which takes the context lock.
// Targets: <= 3x the anchor; counter "allocs_per_tick" 0 in the steady state.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "audio/library/library_internal.h"
#include "audio/mixer/mixer_internal.h"

#include "alloc_count.h"

namespace {

void QuietLog(int, const char*, ...) {}

std::vector<uint8_t> WaveImage(uint32_t frames) {
  std::vector<uint8_t> v;
  auto u32 = [&](uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  auto u16 = [&](uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
  };
  auto tag = [&](const char* t) { v.insert(v.end(), t, t + 4); };
  const uint32_t bytes = frames * 2;
  u32(0);  // the library's byte count, filled below
  tag("RIFF");
  u32(36 + bytes);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(48000);
  u32(96000);
  u16(2);
  u16(16);
  tag("data");
  u32(bytes);
  for (uint32_t i = 0; i < frames; ++i) u16(uint16_t(int16_t(i * 37)));
  const uint32_t n = uint32_t(v.size() - 4);
  std::memcpy(v.data(), &n, 4);
  return v;
}

void BM_RkalTick(benchmark::State& state) {
  static const RKALLoggingFunctions kQuiet{QuietLog};
  RKAL_SetLoggingFunction(&kQuiet);
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);
  RKAL_ResetProcessState();
  uint32_t g0 = 0;
  RKAL_GroupCreate("audiogroup_default", &g0);
  std::vector<uint8_t> image = WaveImage(48000);
  AudioAssetDesc desc;
  desc.name = "loop";
  int32_t sound = -1;
  RKAL_AudioAssetAdd(&desc, &sound);
  RKAL_AudioSetData(0, 0, image.data());
  RKAL_Init();
  unsetenv("SDL_AUDIODRIVER");
  // A device without a mixing thread: the tick is measured alone.
  ALCcontext* ctx = rkalcGetCurrentContext();
  rkalcCloseDevice(rkalcGetContextsDevice(ctx));
  auto* device = new ALCdevice_struct;
  device->format = RKAL_FORMAT_STEREO_FLOAT32;
  SetupSpeakers(device);
  rkalcSetContextsDevice(ctx, device);

  int32_t emitters[32];
  for (int32_t& e : emitters) {
    RKAL_EmitterCreate(&e);
    RKAL_EmitterSetPosition(e, double(e), 1.0, 0.0);
  }
  for (int i = 0; i < 128; ++i) {
    AudioPlayDesc d;
    d.soundId = sound;
    d.loop = 1;
    d.priority = 1.0;
    if (i < 64) {
      d.kind = 2;
      d.emitter = emitters[i / 2];
    }
    int32_t id = -1;
    RKAL_AudioPlay(&d, &id);
    if (id < 0) state.SkipWithError("a voice did not start");
  }
  std::vector<float> block(480 * 2);
  rkalMixBlock(device, block.data(), 480);
  rkalAdvanceSources(device, 480);
  RKAL_Tick();

  const uint64_t before = g_BenchAllocations.load();
  for (auto _ : state) RKAL_Tick();
  state.counters["allocs_per_tick"] =
      benchmark::Counter(double(g_BenchAllocations.load() - before) / double(state.iterations()));
  uint32_t active = 0;
  for (auto& v : Rkal().voices) active += v->active ? 1 : 0;
  state.counters["active_voices"] = active;
  RKAL_Quit();
  RKAL_ResetProcessState();
  RKAL_SetLoggingFunction(nullptr);
}
BENCHMARK(BM_RkalTick);

struct Record {
  float value;
  char pad[60];
};

void BM_LockingFloor(benchmark::State& state) {
  std::recursive_mutex m;
  static Record records[128];
  float x = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < 512; ++i) {
      m.lock();
      records[i & 127].value = x;
      m.unlock();
      x += 1.0f;
    }
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_LockingFloor);

}  // namespace

BENCHMARK_MAIN();
