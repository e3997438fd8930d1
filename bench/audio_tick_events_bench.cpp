// Audio_Tick in the frame where 128 voices ended in one mixed block: the library's tick, then 128
// end-of-playback maps built and posted. The device has no mixing thread: the bench mixes the
// block itself, untimed.
// Anchor: 128 x (CreateDsMap of the same three pairs + Async_PostEvent).
// Target: <= 1.5x the anchor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "audio/library/library_internal.h"
#include "audio/mixer/mixer_internal.h"
#include "core/log_console.h"
#include "ds/ds.h"
#include "ds/async.h"

namespace {

constexpr int kVoices = 128;

std::vector<uint8_t> WaveEntry(uint32_t frames) {
  std::vector<uint8_t> v;
  auto u32 = [&](uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  auto u16 = [&](uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
  };
  auto tag = [&](const char* t) { v.insert(v.end(), t, t + 4); };
  u32(0);  // the entry's byte count, filled below
  tag("RIFF");
  u32(36 + frames * 2);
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
  u32(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) u16(i * 37);
  const uint32_t n = uint32_t(v.size() - 4);
  std::memcpy(v.data(), &n, 4);
  return v;
}

// Audio starts once a process, so every run of the benchmark shares one start.
ALCdevice_struct* StartAudio() {
  static std::vector<uint8_t> entry = WaveEntry(16);
  Audio_SetDisabled(false);
  Audio_ResetForRelaunch();
  const char* group = "audiogroup_default";
  Audio_GroupsLoad(&group, 1);
  AudioAssetDesc desc;
  desc.name = "blip";
  Audio_SoundsLoad(&desc, 1);
  const uint8_t* data = entry.data();
  Audio_DataLoad(&data, 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);  // opens, so start-up reports no fallback
  Audio_Init();
  unsetenv("SDL_AUDIODRIVER");
  ALCcontext* ctx = rkalcGetCurrentContext();
  rkalcCloseDevice(rkalcGetContextsDevice(ctx));
  auto* device = new ALCdevice_struct;
  device->format = RKAL_FORMAT_STEREO_FLOAT32;
  SetupSpeakers(device);
  rkalcSetContextsDevice(ctx, device);
  return device;
}

void BM_AudioTickEndingVoices(benchmark::State& state) {
  static ALCdevice_struct* device = StartAudio();
  std::vector<float> block(480 * 2);

  int64_t posted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kVoices; ++i) {
      AudioPlayDesc d;
      d.soundId = 0;
      if (Audio_SoundPlay(d) < 0) {
        state.SkipWithError("a voice did not start");
        return;
      }
    }
    rkalMixBlock(device, block.data(), 480);
    rkalAdvanceSources(device, 480);
    const int32_t before = Async_RequestCount();
    state.ResumeTiming();

    Audio_Tick();

    state.PauseTiming();
    posted += Async_RequestCount() - before;
    Async_FreeAll();
    state.ResumeTiming();
  }
  state.counters["maps_per_tick"] = double(posted) / double(state.iterations());
}
BENCHMARK(BM_AudioTickEndingVoices);

void BM_Anchor_MapsPosted(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kVoices; ++i) {
      const DsMapInit pairs[3] = {{"sound_id", double(400001 + i), nullptr},
                                  {"asset_id", 0, nullptr},
                                  {"was_stopped", 0, nullptr}};
      Async_PostEvent(CreateDsMap(3, pairs), 80);
    }
    state.PauseTiming();
    Async_FreeAll();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Anchor_MapsPosted);

}  // namespace

BENCHMARK_MAIN();
