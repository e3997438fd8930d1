// One 480-frame 48 kHz F32 stereo block of N looping 44.1 kHz s16 stereo voices, positioned, with
// gains and positions changing every block: rkalMixBlock + rkalAdvanceSources.
// Anchor: per voice libsamplerate's SRC_LINEAR (after src_short_to_float_array) and a plain
// gain-and-add loop into the mix. Targets at 128 voices: <= 1.0x the anchor, <= 2x the one-pass
// fixed-point mix below, and 0 allocations per block in the steady state (counter
// "allocs_per_block", counted through the allocator table).
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/mixer/audio_mixer.h"
#include "audio/mixer/mixer_internal.h"

namespace {

// Mixes the same looping noise in three ways: through the library's sources, through one external
// resampler per voice, and through a bare fixed-point loop. In all three, voices start at
// staggered offsets and get new gains for every block, so no block repeats the work of the one
// before. Each reports time per voice-frame, which makes runs with different voice counts
// comparable. Only the library run installs the counting allocator, which must outlast its device,
// context and sources.
constexpr uint32_t kFrames = 480;
constexpr uint32_t kInRate = 44100;
constexpr uint32_t kOutRate = 48000;

std::vector<int16_t> Noise(uint32_t frames, uint32_t seed) {
  std::vector<int16_t> v(size_t(frames) * 2);
  for (auto& s : v) {
    seed = seed * 1664525u + 1013904223u;
    // The upper half of the state, read as signed, covers the full 16-bit range.
    s = int16_t(seed >> 16);
  }
  return v;
}

std::atomic<uint64_t> g_allocs{0};
void* CountingAlloc(uint64_t size) {
  ++g_allocs;
  return std::calloc(size, 1);
}
void* CountingAllocAligned(uint64_t, uint64_t size) { return CountingAlloc(size); }
void CountingFree(void* p) { std::free(p); }

void SetPerVoiceFrame(benchmark::State& state, int64_t voices) {
  // Inverted rate: seconds per (count) with the count in units of 1e-9 voice-frames, so ns.
  state.counters["ns_per_voice_frame"] = benchmark::Counter(
      double(voices) * kFrames * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RkalMixBlock(benchmark::State& state) {
  static const RKALAllocatorFunctions kCounting{CountingAlloc, CountingAllocAligned, CountingFree};
  RKAL_SetAllocatorFunctions(&kCounting);
  const int64_t voices = state.range(0);
  auto* device = new ALCdevice_struct;
  device->format = RKAL_FORMAT_STEREO_FLOAT32;
  device->frequency = kOutRate;
  SetupSpeakers(device);
  ALCcontext* ctx = rkalcCreateContext(device, nullptr);
  rkalcMakeContextCurrent(ctx);
  {
    // The library is given a pointer to this local, so the graph is detached again before the
    // scope ends.
    AudioMixer graph;
    rkalSetBusGraph(&graph);
    const auto samples = Noise(kInRate, 7);
    uint32_t buffer = 0;
    rkalGenBuffers(1, &buffer);
    // The size is in bytes: one second of stereo is 88200 samples, or 176400 bytes.
    rkalBufferData(buffer, RKAL_FORMAT_STEREO16, samples.data(), int32_t(samples.size() * 2), kInRate);
    std::vector<uint32_t> ids(static_cast<size_t>(voices));
    rkalGenSources(int32_t(voices), ids.data());
    for (size_t i = 0; i < ids.size(); ++i) {
      rkalSourcei(ids[i], RKAL_BUFFER, int32_t(buffer));
      rkalSourcei(ids[i], RKAL_LOOPING, 1);
      // Spreads the starting points 331 frames apart. Voice 127 starts at frame 42037, still
      // inside the buffer, so no two of the 128 voices start together.
      rkalSourcef(ids[i], RKAL_SAMPLE_OFFSET, float(i * 331 % kInRate));
      rkalSourcePlay(ids[i]);
    }
    std::vector<float> out(kFrames * 2);
    uint64_t block = 0;
    // One block as a running game would drive it. Gains swing between 0.25 and 0.75 and positions
    // circle the origin at radius 5, with voices 0.01 radians apart. Mixing comes first, and only
    // then are the sources moved on by the same number of frames.
    auto step = [&] {
      for (size_t i = 0; i < ids.size(); ++i) {
        const float t = float(block + i) * 0.01f;
        rkalSourcef(ids[i], RKAL_GAIN, 0.5f + 0.25f * std::sin(t));
        rkalSource3f(ids[i], RKAL_POSITION, 5 * std::cos(t), 0, 5 * std::sin(t));
      }
      rkalMixBlock(device, out.data(), kFrames);
      rkalAdvanceSources(device, kFrames);
      ++block;
    };
    for (int i = 0; i < 4; ++i) step();  // warm: buffers sized, sources started
    const uint64_t allocsBefore = g_allocs.load();
    for (auto _ : state) {
      step();
      benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocs_per_block"] = double(g_allocs.load() - allocsBefore) / double(state.iterations());
    SetPerVoiceFrame(state, voices);
    rkalSetBusGraph(nullptr);
  }
  // Teardown runs backwards: the context stops being current, is destroyed, and only then is its
  // device deleted.
  rkalcMakeContextCurrent(nullptr);
  rkalcDestroyContext(ctx);
  delete device;
  RKAL_SetAllocatorFunctions(nullptr);
}

void BM_AnchorSamplerateLinear(benchmark::State& state) {
  const int64_t voices = state.range(0);
  const auto samples = Noise(kInRate, 7);
  const double ratio = double(kOutRate) / double(kInRate);
  // A block of 480 output frames uses about 441 input frames; the extra one leaves the converter a
  // margin.
  const long inFrames = long(std::ceil(kFrames / ratio)) + 1;
  std::vector<SRC_STATE*> states(static_cast<size_t>(voices));
  for (auto& s : states) {
    int error = 0;
    // Each voice needs its own converter, because the state carries the last input and the
    // fractional position from one block to the next.
    s = src_new(SRC_LINEAR, 2, &error);
  }
  std::vector<long> positions(static_cast<size_t>(voices));
  for (size_t i = 0; i < positions.size(); ++i) positions[i] = long(i * 331 % (kInRate - 2 * inFrames));
  std::vector<float> in(size_t(inFrames) * 2), converted(kFrames * 2), mix(kFrames * 2);
  uint64_t block = 0;
  for (auto _ : state) {
    std::fill(mix.begin(), mix.end(), 0.0f);
    for (size_t v = 0; v < states.size(); ++v) {
      long& pos = positions[v];
      // The whole input window must lie inside the samples, so a voice too close to the end
      // restarts at 0.
      if (pos + inFrames >= long(kInRate)) pos = 0;
      src_short_to_float_array(samples.data() + pos * 2, in.data(), int(inFrames * 2));
      SRC_DATA d{};
      d.data_in = in.data();
      d.input_frames = inFrames;
      d.data_out = converted.data();
      d.output_frames = kFrames;
      d.src_ratio = ratio;
      src_process(states[v], &d);
      // Moves by the frames actually consumed, not those offered, so unused input is offered again
      // in the next block.
      pos += d.input_frames_used;
      const float t = float(block + v) * 0.01f;
      const float gl = 0.5f + 0.25f * std::sin(t), gr = 0.5f + 0.25f * std::cos(t);
      // The converter may produce fewer frames than asked for, so only those generated are mixed.
      for (long k = 0; k < d.output_frames_gen; ++k) {
        mix[size_t(k) * 2] += converted[size_t(k) * 2] * gl;
        mix[size_t(k) * 2 + 1] += converted[size_t(k) * 2 + 1] * gr;
      }
    }
    ++block;
    benchmark::DoNotOptimize(mix.data());
  }
  for (auto* s : states) src_delete(s);
  SetPerVoiceFrame(state, voices);
}

// The simplest mix of the same voices: 14-bit fixed-point position, linear interpolation and a
// gain, in one pass straight into the output.
void BM_PlainFixedPointMix(benchmark::State& state) {
  const int64_t voices = state.range(0);
  const auto samples = Noise(kInRate, 7);
  // The rate ratio 0.91875 times 16384 is 15052.8, cut to 15052.
  const uint32_t step = uint32_t(float(kInRate) / float(kOutRate) * 16384.0f);
  std::vector<uint32_t> pos(static_cast<size_t>(voices)), frac(static_cast<size_t>(voices));
  for (size_t i = 0; i < pos.size(); ++i) pos[i] = uint32_t(i * 331 % kInRate);
  std::vector<float> mix(kFrames * 2);
  uint64_t block = 0;
  for (auto _ : state) {
    std::fill(mix.begin(), mix.end(), 0.0f);
    for (size_t v = 0; v < pos.size(); ++v) {
      const float t = float(block + v) * 0.01f;
      // Dividing by 32768 here folds the conversion from 16-bit samples into the gain, which saves
      // a multiply per sample.
      const float gl = (0.5f + 0.25f * std::sin(t)) / 32768.0f, gr = (0.5f + 0.25f * std::cos(t)) / 32768.0f;
      uint32_t p = pos[v], f = frac[v];
      for (uint32_t k = 0; k < kFrames; ++k) {
        // The frame after the last is frame 0, so interpolation runs smoothly across the loop
        // point.
        const uint32_t n = p + 1 < kInRate ? p + 1 : 0;
        const float w = float(f) * (1.0f / 16384.0f);
        const int16_t* a = &samples[size_t(p) * 2];
        const int16_t* b = &samples[size_t(n) * 2];
        mix[k * 2] += (float(a[0]) + (float(b[0]) - float(a[0])) * w) * gl;
        mix[k * 2 + 1] += (float(a[1]) + (float(b[1]) - float(a[1])) * w) * gr;
        const uint32_t s = f + step;
        // The upper bits are whole frames and the low 14 the fraction: from f = 10000 the sum is
        // 25052, so p moves by 1 and f becomes 8668. The sum stays below 32768, so p moves at most
        // one frame and a single subtraction is enough to wrap it.
        p += s >> 14;
        f = s & 0x3FFF;
        if (p >= kInRate) p -= kInRate;
      }
      pos[v] = p;
      frac[v] = f;
    }
    ++block;
    benchmark::DoNotOptimize(mix.data());
  }
  SetPerVoiceFrame(state, voices);
}

BENCHMARK(BM_RkalMixBlock)->Arg(1)->Arg(16)->Arg(128);
BENCHMARK(BM_AnchorSamplerateLinear)->Arg(1)->Arg(16)->Arg(128);
BENCHMARK(BM_PlainFixedPointMix)->Arg(1)->Arg(16)->Arg(128);

}  // namespace

BENCHMARK_MAIN();
