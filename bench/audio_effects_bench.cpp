// The bus effects on 480-frame 48 kHz stereo blocks, as the mixer runs them once per block.
// BM_Effect/<type> runs the library's effect of each type; each BM_Anchor* is the same arithmetic
// written inline (a biquad's five multiply-adds in f64, the compressor's per-frame log10 and pow,
// Freeverb's 8 combs and 4 all-passes per channel, ...). Target: each type <= 1.5x its anchor.
// BM_MainBusAllSlots runs a main bus with all eight slots filled; its counter "share_of_block" is
// the time per block over the block's 10 ms (target <= 0.02). "allocs_per_block" counts
// allocations through the allocator table in the steady state (target 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/mixer/audio_mixer.h"
#include "audio/mixer/effects_internal.h"

namespace {

// Pushes noise blocks through the library's effects, through hand-written loops and through a
// whole main bus. Feed hands every benchmark the same sequence of blocks, and state such as filter
// history and delay lines carries over from block to block. The benchmarks of library code install
// the counting allocator before they create anything and remove it only after their effects are
// gone, so memory returns through the table it came from. They also run four blocks before reading
// the counter, which keeps first-use allocations out of the per-block figure.
constexpr int32_t kFrames = 480;
constexpr int32_t kChannels = 2;
constexpr AudioDeviceFormat kFormat{48000, 2};

std::atomic<uint64_t> g_allocs{0};
void* CountingAlloc(uint64_t size) {
  ++g_allocs;
  return std::calloc(size, 1);
}
// Goes through CountingAlloc, so a request by either entry is counted once and can be released by
// the same CountingFree.
void* CountingAllocAligned(uint64_t, uint64_t size) { return CountingAlloc(size); }
void CountingFree(void* p) { std::free(p); }
const RKALAllocatorFunctions kCounting{CountingAlloc, CountingAllocAligned, CountingFree};

std::vector<float> Noise(size_t n, uint32_t seed = 3) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    // The 24-bit value is centred and halved: 0 gives -0.5 and the largest gives just under 0.5,
    // so samples lie in [-0.5, 0.5).
    x = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 24);
  }
  return v;
}

// Refills the block from a long noise source so every block differs, as live audio does.
struct Feed {
  std::vector<float> source = Noise(size_t(kChannels) * 48000);
  std::vector<float> block = std::vector<float>(size_t(kChannels) * kFrames);
  size_t at = 0;
  float* Next() {
    // The source holds exactly 100 blocks of 960 floats. The last one starts at 95040 and still
    // fits; the next call wraps to 0.
    if (at + block.size() > source.size()) at = 0;
    // The effects work in place, so the block is a copy and the noise stays unchanged for the next
    // pass.
    std::memcpy(block.data(), source.data() + at, block.size() * sizeof(float));
    at += block.size();
    return block.data();
  }
};

// Hides the anchors' settings from the optimiser, as the effects' settings are hidden from it.
// (Through a volatile copy: DoNotOptimize's register form loses doubles with this compiler.)
template <class... T>
void Opaque(T&... values) {
  ((values = static_cast<const volatile T&>(values)), ...);
}

std::vector<double> Defaults(uint32_t type) {
  uint32_t n = 0;
  const AudioEffectParamDesc* rows = GetEffectParamTable(type, &n);
  std::vector<double> p;
  for (uint32_t i = 0; i < n; ++i) p.push_back(rows[i].defaultValue);
  // These three types run with 2.0 in entry 3 instead of the table's default, which needs their
  // tables to have at least four rows.
  if (type == kEffectPeakEQ || type == kEffectHiShelf || type == kEffectLoShelf) p[3] = 2.0;
  return p;
}

void BM_Effect(benchmark::State& state) {
  RKAL_SetAllocatorFunctions(&kCounting);
  const uint32_t type = uint32_t(state.range(0));
  const std::vector<double> p = Defaults(type);
  std::shared_ptr<AudioEffect> effect = CreateEffect(type, p.data(), kFormat);
  // Stays empty for types other than the equaliser, where the resets at the end do nothing.
  std::shared_ptr<AudioEffect> bands[3];
  if (type == kEffectEQ) {  // three bands, as an equaliser with a low cut, one peak and a high cut
    const uint32_t kinds[3] = {kEffectHPF2, kEffectPeakEQ, kEffectLPF2};
    for (int i = 0; i < 3; ++i) {
      const std::vector<double> bp = Defaults(kinds[i]);
      bands[i] = CreateEffect(kinds[i], bp.data(), kFormat);
      effect->SetSubEffect(uint32_t(i), bands[i]);
    }
  }
  Feed feed;
  for (int i = 0; i < 4; ++i) effect->Process(feed.Next(), kChannels, kFrames);
  const uint64_t before = g_allocs.load();
  for (auto _ : state) {
    float* block = feed.Next();
    effect->Process(block, kChannels, kFrames);
    benchmark::DoNotOptimize(block);
  }
  state.counters["allocs_per_block"] = double(g_allocs.load() - before) / double(state.iterations());
  static const char* const kNames[] = {"bitcrusher", "delay", "gain",    "hpf2",    "lpf2",    "reverb1",
                                       "tremolo",    "peak",  "hishelf", "loshelf", "eq x3",   "compressor"};
  // The type number indexes this list directly, so its order must follow the type values and its
  // length must cover the registered range 0 to 11.
  state.SetLabel(kNames[type]);
  // Drops this function's references to the effect and its bands while the counting table is still
  // installed.
  effect.reset();
  for (auto& b : bands) b.reset();
  RKAL_SetAllocatorFunctions(nullptr);
}

// ---- Anchors ----

struct Biquad {
  double b0, b1, b2, a1, a2;
  float x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
  // Computes low-pass coefficients for a cut-off of f Hz at 48 kHz, divided by a0 so that Run
  // needs no division. At 1500 Hz the b terms sum to about 0.0361, as does 1 + a1 + a2, so a
  // constant signal passes at gain 1.
  explicit Biquad(double f) {
    Opaque(f);
    const double w = f * 2 * M_PI / 48000, c = std::cos(w), al = std::sin(w) / 3.0, a0 = 1 + al;
    b0 = (1 - c) / 2 / a0, b1 = (1 - c) / a0, b2 = b0, a1 = -2 * c / a0, a2 = (1 - al) / a0;
  }
  void Run(float* s, int32_t frames) {
    for (int32_t f = 0; f < frames; ++f) {
      for (int c = 0; c < 2; ++c) {
        const float x = s[f * 2 + c];
        const double y = b1 * x1[c] + b0 * x + b2 * x2[c] - a1 * y1[c] - a2 * y2[c];
        // The older history cells are filled before the newer ones are overwritten; the other
        // order would lose a sample. The output is rounded to float before it is fed back, so the
        // history holds exactly what was written to the block.
        x2[c] = x1[c], x1[c] = x, y2[c] = y1[c], y1[c] = float(y);
        s[f * 2 + c] = y1[c];
      }
    }
  }
};

void BM_AnchorBiquad(benchmark::State& state) {
  Biquad q(1500);
  Feed feed;
  for (auto _ : state) {
    float* b = feed.Next();
    q.Run(b, kFrames);
    benchmark::DoNotOptimize(b);
  }
}

void BM_AnchorEqualiser(benchmark::State& state) {
  Biquad q[3] = {Biquad(1500), Biquad(1500), Biquad(500)};
  Feed feed;
  std::vector<float> saved(feed.block.size());
  for (auto _ : state) {
    float* b = feed.Next();
    std::memcpy(saved.data(), b, saved.size() * sizeof(float));
    for (auto& f : q) f.Run(b, kFrames);
    benchmark::DoNotOptimize(b);
    // Nothing else reads the saved input, so without this the compiler could drop the copy from
    // the timed work.
    benchmark::DoNotOptimize(saved.data());
  }
}

void BM_AnchorGain(benchmark::State& state) {
  const double a = std::exp(-0.02617993950843811), b = 1 - a;
  double current = 0.5, target = 0.5;
  Opaque(current, target);  // the compiler must not see that the gain holds still
  Feed feed;
  for (auto _ : state) {
    float* s = feed.Next();
    for (int32_t f = 0; f < kFrames; ++f) {
      // One-pole smoothing: a is about 0.974, so each frame covers about 2.6% of the distance left
      // to the target. As a + b = 1, a gain already at its target stays there.
      current = b * target + a * current;
      for (int c = 0; c < 2; ++c) s[f * 2 + c] = float(s[f * 2 + c] * current);
    }
    benchmark::DoNotOptimize(s);
  }
}

void BM_AnchorBitcrusher(benchmark::State& state) {
  const double a = std::exp(-0.02617993950843811), b = 1 - a;
  double g = 1.0, held[2] = {};
  int counter = 0;
  double m = 0.8, levels = std::ldexp(1.0, 7);
  Opaque(g, m, levels);
  Feed feed;
  for (auto _ : state) {
    float* s = feed.Next();
    for (int32_t f = 0; f < kFrames; ++f) {
      g = a * g + b * 1.0;
      for (int c = 0; c < 2; ++c) {
        const float x = s[f * 2 + c];
        // A new input sample is taken only when the counter is 0, once in 20 frames, and clamped
        // to [-1, 1]. Between those frames the held value is reused.
        if (counter == 0) held[c] = std::max(-1.0, std::min(1.0, x * g));
        // With 128 levels, positive values round to 127 steps and the others to 128, like a signed
        // 8-bit sample. So 0.3 becomes 38/127, about 0.2992, and -0.3 becomes -38/128, about
        // -0.2969.
        const double step = held[c] > 0 ? levels - 1 : levels;
        held[c] = std::round(held[c] * step) / step;
        s[f * 2 + c] = float(float((1 - m) * x) + held[c] * m);
      }
      // Advances after both channels, so left and right take their new sample on the same frame.
      counter = (counter + 1) % 20;
    }
    benchmark::DoNotOptimize(s);
  }
}

void BM_AnchorCompressor(benchmark::State& state) {
  // Smoothing factors for time constants of 2400 frames (50 ms) while the level rises and 12000
  // frames (250 ms) while it falls.
  const double ac = std::exp(-1 / (48000 * 0.05)), rc = std::exp(-1 / (48000 * 0.25));
  double env = 0, threshold = 0.125, ratio = 4;
  Opaque(env, threshold, ratio);
  Feed feed;
  for (auto _ : state) {
    float* s = feed.Next();
    for (int32_t f = 0; f < kFrames; ++f) {
      // The louder channel sets one gain for both, which keeps the stereo balance.
      const double peak = std::max(std::fabs(double(s[f * 2])), std::fabs(double(s[f * 2 + 1])));
      // Silence skips the logarithm, which would be minus infinity at 0. The threshold 0.125 is
      // about -18.06 dB, so a peak of 0.5 is about 12.04 dB over.
      double over = peak > 0 ? 20 * std::log10(peak) - 20 * std::log10(threshold) : 0;
      if (over < 0) over = 0;
      env = over + (over > env ? ac : rc) * (env - over);
      // Keeps a quarter of the overshoot at ratio 4. Once the envelope settles at 12.04 dB the
      // gain is about 0.354, and a peak of 0.5 comes out near 0.177.
      const double r = std::pow(10.0, (env / ratio - env) / 20);
      for (int c = 0; c < 2; ++c) s[f * 2 + c] = float(s[f * 2 + c] * r);
    }
    benchmark::DoNotOptimize(s);
  }
}

void BM_AnchorDelay(benchmark::State& state) {
  const int64_t L = 240001;
  std::vector<float> line(size_t(L) * 2);
  int64_t w[2] = {};
  double t = double(0.2f), fb = 0.5, wet = 0.35;
  Opaque(t, fb, wet);
  Feed feed;
  for (auto _ : state) {
    float* s = feed.Next();
    for (int32_t f = 0; f < kFrames; ++f) {
      const double d = 48000 * t;
      const int64_t di = int64_t(d);
      for (int c = 0; c < 2; ++c) {
        // Steps back from the frame written last and wraps below zero: with w = 100 and di = 9600,
        // r1 is 230501. r2 is one frame older, for interpolating the fractional part of the delay.
        int64_t r1 = w[c] - di;
        if (r1 < 0) r1 += L;
        int64_t r2 = r1 - 1;
        if (r2 < 0) r2 += L;
        const float s1 = line[size_t(c + 2 * r1)], s2 = line[size_t(c + 2 * r2)];
        const float delayed = float(s1 + (s2 - s1) * (d - double(di)));
        w[c] = (w[c] + 1) % L;
        const float x = s[f * 2 + c];
        line[size_t(c + 2 * w[c])] = float(x + delayed * fb);
        s[f * 2 + c] = float(float(x * (1 - wet)) + delayed * wet);
      }
    }
    benchmark::DoNotOptimize(s);
  }
}

// Freeverb's own guard against denormal tails.
inline float Undenormalise(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  // Zero exponent bits mean zero or a denormal, and both become 0. Other values pass unchanged.
  return (bits & 0x7F800000u) == 0 ? 0.0f : v;
}

void BM_AnchorReverb(benchmark::State& state) {
  struct Line {
    std::vector<float> buf;
    uint32_t i = 0;
    float store = 0;
  };
  Line combs[2][8], aps[2][4];
  for (int c = 0; c < 2; ++c) {
    // The right channel's lines are 23 samples longer than the left's, so the two tails differ
    // even when both inputs are equal.
    for (int k = 0; k < 8; ++k) combs[c][k].buf.assign(audio_fx::kCombTuning[k] + 23u * uint32_t(c), 0.0f);
    for (int k = 0; k < 4; ++k) aps[c][k].buf.assign(audio_fx::kAllpassTuning[k] + 23u * uint32_t(c), 0.0f);
  }
  float fb = 0.896f, d1 = 0.04f, d2 = 0.96f, wet = 0.35f;
  Opaque(fb, d1, d2, wet);
  Feed feed;
  for (auto _ : state) {
    float* s = feed.Next();
    for (int32_t f = 0; f < kFrames; ++f) {
      for (int c = 0; c < 2; ++c) {
        const float x = s[f * 2 + c], in = x * 0.015f;
        float v = 0;
        for (auto& cb : combs[c]) {
          const float out = Undenormalise(cb.buf[cb.i]);
          // The one-pole damping filter runs before the write below, which feeds its new value
          // back into the comb. Its weights sum to 1 and the feedback is 0.896, so the loop loses
          // energy and the tail dies away.
          cb.store = Undenormalise(out * d2 + cb.store * d1);
          cb.buf[cb.i] = in + cb.store * fb;
          if (++cb.i >= cb.buf.size()) cb.i = 0;
          v += out;
        }
        for (auto& ap : aps[c]) {
          const float b = Undenormalise(ap.buf[ap.i]);
          // The write needs v as it arrived, so it must come before v becomes this stage's output
          // and the next stage's input.
          ap.buf[ap.i] = v + b * 0.5f;
          if (++ap.i >= ap.buf.size()) ap.i = 0;
          v = b - v;
        }
        s[f * 2 + c] = (1 - wet) * x + v * wet;
      }
    }
    benchmark::DoNotOptimize(s);
  }
}

void BM_AnchorTremolo(benchmark::State& state) {
  double table[512];
  for (int i = 0; i < 512; ++i) table[i] = 1.0 - i / 512.0;
  double phase[2] = {0, 0.25};
  double inc = 5.0 / 48000, g = 1.0;
  Opaque(inc, g);
  Feed feed;
  for (auto _ : state) {
    float* s = feed.Next();
    for (int32_t f = 0; f < kFrames; ++f) {
      for (int c = 0; c < 2; ++c) {
        const double pos = phase[c] * 512;
        // A phase of 0.25 gives position 128 and a level of 0.75. The phase stays below 1, so the
        // index is at most 511, and the mask joins the last entry back to the first.
        const int i = int(pos);
        const double a = table[i & 511], b = table[(i + 1) & 511];
        const double l = (b - a) * (pos - i) + a;
        phase[c] += inc;
        // Subtracting 1 rather than setting 0 keeps the fraction, so the cycle length of 9600
        // frames does not drift.
        if (phase[c] >= 1) phase[c] -= 1;
        const double x = s[f * 2 + c];
        s[f * 2 + c] = float(x * l * g + float(x * (1 - g)));
      }
    }
    benchmark::DoNotOptimize(s);
  }
}

// ---- A full main bus ----

void BM_MainBusAllSlots(benchmark::State& state) {
  RKAL_SetAllocatorFunctions(&kCounting);
  {
    // Lives in an inner scope, so the mixer and its slots are destroyed before the allocator table
    // is reset.
    AudioMixer mixer;
    const uint32_t kinds[8] = {kEffectLPF2,   kEffectHPF2,    kEffectPeakEQ,  kEffectCompressor,
                               kEffectDelay, kEffectReverb1, kEffectTremolo, kEffectBitcrusher};
    for (int i = 0; i < 8; ++i) {
      const std::vector<double> p = Defaults(kinds[i]);
      mixer.MainBus()->slots[i] = CreateEffect(kinds[i], p.data(), kFormat);
    }
    Feed feed;
    AudioBuffer& mix = mixer.Scratch();
    auto block = [&] {
      // The buses are sized first because the copy below fills a whole block of 960 floats in the
      // bus buffer.
      mixer.SizeBuses(kChannels, kFrames);
      std::memcpy(mixer.MainBus()->buffer.GetData(), feed.Next(), feed.block.size() * sizeof(float));
      mix.Resize(kChannels, kFrames);
      mixer.ProcessBuses(mix, kChannels, kFrames);
    };
    for (int i = 0; i < 4; ++i) block();
    const uint64_t before = g_allocs.load();
    for (auto _ : state) {
      block();
      benchmark::DoNotOptimize(mix.GetData());
    }
    state.counters["allocs_per_block"] = double(g_allocs.load() - before) / double(state.iterations());
    // Seconds per block over the block's 10 ms.
    state.counters["share_of_block"] =
        benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  }
  RKAL_SetAllocatorFunctions(nullptr);
}

BENCHMARK(BM_Effect)->DenseRange(0, 11);
BENCHMARK(BM_AnchorBiquad);
BENCHMARK(BM_AnchorEqualiser);
BENCHMARK(BM_AnchorGain);
BENCHMARK(BM_AnchorBitcrusher);
BENCHMARK(BM_AnchorCompressor);
BENCHMARK(BM_AnchorDelay);
BENCHMARK(BM_AnchorReverb);
BENCHMARK(BM_AnchorTremolo);
BENCHMARK(BM_MainBusAllSlots);

}  // namespace

BENCHMARK_MAIN();
