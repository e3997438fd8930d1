// 128 (and 32) streamed voices, each a looping 2 s 44.1 kHz stereo Ogg file with its own decode task, on
// the null output device (its clock thread mixes in real time) with the four decoder workers,
// for 10 s of mixing while the game's thread ticks at 60 frames a second.
// Counters: starved_voices: looping voices that ended, which only a source that found no queued
// data does (target 0 on two cores); peak_rss_mb: the process's peak resident size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>

#include "audio/library/library_internal.h"
#include "audio/mixer/mixer_internal.h"

namespace {

void QuietLog(int, const char*, ...) {}

void BM_StreamVoices(benchmark::State& state) {
  static const RKALLoggingFunctions log{QuietLog};
  RKAL_SetLoggingFunction(&log);
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);  // the null device
  uint64_t starved = 0, blocks = 0;
  for (auto _ : state) {
    RKAL_ResetProcessState();
    uint32_t g0 = 0;
    RKAL_GroupCreate("audiogroup_default", &g0);
    RKAL_Init();
    ALCdevice_struct* device = rkalcGetContextsDevice(rkalcGetCurrentContext());
    uint32_t stream = 0;
    RKAL_StreamCreate(BENCH_OGG, &stream);
    std::vector<int32_t> voices;
    for (int i = 0; i < int(state.range(0)); ++i) {
      AudioPlayDesc d;
      d.soundId = int32_t(stream);
      d.loop = 1;
      d.gain = 0.01;
      int32_t v = -1;
      RKAL_AudioPlay(&d, &v);
      if (v > 0) voices.push_back(v);
    }
    if (voices.size() != size_t(state.range(0))) state.SkipWithError("not every voice started");
    const uint64_t start = device->blocksMixed.load();
    const int64_t end = rkalNow() + 10'000'000'000;
    while (rkalNow() < end) {
      RKAL_Tick();
      AudioThread::SleepMs(16);
    }
    blocks += device->blocksMixed.load() - start;
    for (int32_t v : voices) {
      bool playing = false;
      RKAL_AudioIsPlaying(v, &playing);
      if (!playing) ++starved;
    }
    RKAL_Quit();
    RKAL_ResetProcessState();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["starved_voices"] = double(starved);
  state.counters["blocks_mixed"] = double(blocks);
  state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_StreamVoices)->Arg(128)->Arg(32)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
