// The Freeverb-style reverb and the wavetable tremolo.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/mixer/effects_internal.h"

namespace audio_fx {

namespace {

// Applies a reverb or a tremolo in place to interleaved float blocks, for at most eight channels.
// The reverb sends each channel through eight parallel combs, passes their sum through four
// allpasses in series, and blends the result with the dry sample; OnDeviceFormat allocates and
// frees its delay buffers as the channel count changes. The tremolo multiplies each channel by its
// own oscillator, which interpolates in wavetables shared by the whole process, built by the first
// TremoloLfo and freed by ReleaseSharedEffectTables. Both keep their filters or phases running
// during bypass, and smooth the blend on a local copy that Keep writes back.
constexpr float kFixedGain = 0.015f;
// Together with kOffsetRoom this maps size 0 to 1 onto comb feedback of about 0.7 to 0.98. Staying
// below 1 is what makes the tail decay.
constexpr double kScaleRoom = 0.2800000011920929;  // f32 0.28
constexpr double kOffsetRoom = 0.699999988079071;   // f32 0.7
constexpr double kScaleDamp = 0.4000000059604645;   // f32 0.4
constexpr float kAllpassFeedback = 0.5f;

// Zero and denormal values (exponent bits all zero) read as 0, so the tails die out cheaply.
inline float Flush(float v) {
  uint32_t bits;
  // Copying the bits avoids an aliasing violation. NaN and infinity have their exponent bits set,
  // so they are not flushed.
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7F800000u) == 0 ? 0.0f : v;
}

// The count is widened before the multiplication. The result can be null, which OnDeviceFormat
// checks per channel.
float* AllocFloats(uint32_t n) { return static_cast<float*>(RkalAllocator().Alloc(uint64_t(n) * sizeof(float))); }

}  // namespace

// ---- Reverb ----

Reverb1Effect::Reverb1Effect(const double* params, const AudioDeviceFormat& format) {
  mix.Reset(0.0f);
  SetBypass(params[0]);
  // No channel is configured yet, so this and the next call only store the values; OnDeviceFormat
  // at the end copies them into the combs it creates.
  SetParameter(1, params[1]);
  SetParameter(2, params[2]);
  // Reset rather than Set, so a new reverb starts at its mix without a 720-frame glide.
  mix.Reset(float(Limit(kEffectReverb1, 3, params[3])));
  OnDeviceFormat(format);
}

Reverb1Effect::~Reverb1Effect() {
  for (uint32_t c = 0; c < configuredChannels; ++c) FreeChannel(c);
}

void Reverb1Effect::ApplyRoomSize(ReverbComb& comb) const { comb.feedback = std::clamp(roomSize, 0.0f, 1.0f); }

// The two weights add up to 1, so damping dulls the tail without changing its level at the lowest
// frequencies. Damp 0.1 gives about 0.04 and 0.96.
void Reverb1Effect::ApplyDamping(ReverbComb& comb) const {
  comb.damp1 = std::clamp(damping, 0.0f, 1.0f);
  comb.damp2 = 1.0f - comb.damp1;
}

void Reverb1Effect::SetParameter(uint32_t index, double value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1:
      roomSize = float(Limit(kEffectReverb1, 1, value) * kScaleRoom + kOffsetRoom);
      // Combs lie in groups of eight per channel, so this covers the configured channels exactly.
      // Size and damping take effect at once, while the mix glides.
      for (uint32_t i = 0; i < configuredChannels * 8; ++i) ApplyRoomSize(combs[i]);
      break;
    case 2:
      damping = float(Limit(kEffectReverb1, 2, value) * kScaleDamp);
      for (uint32_t i = 0; i < configuredChannels * 8; ++i) ApplyDamping(combs[i]);
      break;
    case 3: mix.Set(float(Limit(kEffectReverb1, 3, value))); break;
    default: break;
  }
}

void Reverb1Effect::FreeChannel(uint32_t c) {
  for (uint32_t k = 0; k < 8; ++k) {
    RkalAllocator().Free(combs[8 * c + k].buffer);
    // Back to defaults, so the freed pointer is not kept and cannot be freed twice.
    combs[8 * c + k] = ReverbComb{};
  }
  for (uint32_t k = 0; k < 4; ++k) {
    RkalAllocator().Free(allpasses[4 * c + k].buffer);
    allpasses[4 * c + k] = ReverbAllpass{};
  }
  channelReady[c] = 0;
}

// Touches only the channels that are added or removed; those present before and after keep their
// buffers and ringing tails.
void Reverb1Effect::OnDeviceFormat(const AudioDeviceFormat& format) {
  // Eight is the limit of the arrays: 64 combs and 32 allpasses, at 8 and 4 per channel.
  const uint32_t n = std::min<uint32_t>(format.channels, 8), old = configuredChannels;
  bool failed = false;
  for (uint32_t c = old; c < n; ++c) {
    // Odd channels get slightly longer delays, such as 1139 frames against 1116 for the first
    // comb, so left and right tails differ.
    const uint32_t spread = (c & 1) != 0 ? kStereoSpread : 0;
    bool ok = true;
    for (uint32_t k = 0; k < 8; ++k) {
      ReverbComb& comb = combs[8 * c + k];
      comb = ReverbComb{};
      comb.size = kCombTuning[k] + spread;
      comb.buffer = AllocFloats(comb.size);
      ok = ok && comb.buffer != nullptr;
      ApplyRoomSize(comb);
      ApplyDamping(comb);
    }
    for (uint32_t k = 0; k < 4; ++k) {
      ReverbAllpass& ap = allpasses[4 * c + k];
      ap = ReverbAllpass{};
      ap.size = kAllpassTuning[k] + spread;
      ap.buffer = AllocFloats(ap.size);
      ok = ok && ap.buffer != nullptr;
      ap.feedback = kAllpassFeedback;
    }
    channelReady[c] = ok ? 1 : 0;  // a channel short of memory passes its input through
    failed = failed || !ok;
  }
  for (uint32_t c = n; c < old; ++c) FreeChannel(c);
  configuredChannels = n;
  if (failed) RkalLog(2, "Error: Could not allocate reverb buffers; the channel passes through\n");
}

void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels < 1 || frames < 1) return;
  // Only the channels that have buffers, read with the block's own stride.
  const uint32_t n = std::min<uint32_t>(uint32_t(channels), configuredChannels);
  const bool bypass = Bypassed();
  // Kept unchanged so that Keep can tell whether the mix was set during the block.
  const Ramp mixStart = mix;
  Ramp ml = mixStart;
  for (int32_t f = 0; f < frames; ++f) {
    // Advanced once per frame, outside the channel loop, so the channels share one mix value and
    // the glide length does not depend on their number.
    const float m = ml.Advance();
    // Bypass only mutes the wet part. The filters below still run, so the tail is current when
    // bypass ends.
    const float wet = bypass ? 0.0f : m;
    float* frame = samples + size_t(f) * size_t(channels);
    for (uint32_t c = 0; c < n; ++c) {
      if (channelReady[c] == 0) continue;
      const float x = frame[c];
      const float input = x * kFixedGain;
      float v = 0.0f;
      // Each comb receives the same input, and their outputs add up in v.
      for (ReverbComb* cb = combs + 8 * c, *end = cb + 8; cb != end; ++cb) {
        // Every field is read before the buffer is written, which could otherwise alias them.
        float* slot = cb->buffer + cb->index;
        const float d1 = cb->damp1, d2 = cb->damp2, fb = cb->feedback, previous = cb->filterStore;
        const float out = Flush(*slot);
        // A one-pole low-pass inside the feedback loop: each trip round the comb loses more treble
        // than bass.
        const float store = Flush(out * d2 + previous * d1);
        cb->filterStore = store;
        *slot = input + store * fb;
        // A value written now is read again after size frames, which sets the delay.
        if (++cb->index >= cb->size) cb->index = 0;
        v += out;
      }
      for (ReverbAllpass* ap = allpasses + 4 * c, *end = ap + 4; ap != end; ++ap) {
        float* slot = ap->buffer + ap->index;
        const float fb = ap->feedback;
        const float b = Flush(*slot);
        *slot = v + b * fb;
        if (++ap->index >= ap->size) ap->index = 0;
        // Must follow the write above, which needs the allpass's incoming v; the result then feeds
        // the next allpass.
        v = b - v;
      }
      frame[c] = (1.0f - wet) * x + v * wet;
    }
  }
  Keep(mix, mixStart, ml);
}

// ---- Tremolo ----

namespace {

// Shared by every oscillator: one 512-entry table per shape, built on the main thread at the first
// construction and only read afterwards.
double* g_tables[5] = {};
// True only once all five tables exist, so after a failed allocation the next TremoloLfo tries
// again.
bool g_tablesComplete = false;

// Maps x in [0, 1) to a level from 0 to 1: falling ramp, rising ramp, sine, square and triangle.
// The sine is shifted to start at its low point: 0 at x = 0, 0.5 at 0.25 and 1 at 0.5.
double ShapeValue(int shape, double x) {
  switch (shape) {
    case 0: return 1.0 - x;
    case 1: return x;
    case 2: return (std::sin(x * 6.283185307179586 - 1.5707963267948966) + 1.0) * 0.5;
    case 3: return x < 0.5 ? 0.0 : 1.0;
    default: return x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
  }
}

void BuildTables() {
  if (g_tablesComplete) return;
  bool all = true;
  for (int s = 0; s < 5; ++s) {
    // Tables from an earlier, partly failed attempt are kept, so only the gaps are filled.
    if (g_tables[s] == nullptr) {
      auto* t = static_cast<double*>(RkalAllocator().Alloc(512 * sizeof(double)));
      if (t != nullptr)
        for (int i = 0; i < 512; ++i) t[i] = ShapeValue(s, double(i) / 512.0);
      g_tables[s] = t;
    }
    all = all && g_tables[s] != nullptr;
  }
  g_tablesComplete = all;
}

// Into [0, 1) without a loop, whatever the size of the step.
double Wrap(double p) {
  // Works for negative values too: -0.25 becomes 0.75.
  p -= std::floor(p);
  // Rounding can produce exactly 1: -1e-20 minus its floor of -1 gives 1.0, which would break the
  // half-open range.
  return p >= 1.0 ? 0.0 : p;
}

}  // namespace

TremoloLfo::TremoloLfo() { BuildTables(); }

}  // namespace audio_fx

// Must not run during a tremolo's Process, which holds table pointers for the whole block.
// Afterwards, existing oscillators find null and pass the signal until a new TremoloLfo rebuilds
// the tables.
void ReleaseSharedEffectTables() {
  for (double*& t : audio_fx::g_tables) {
    RkalAllocator().Free(t);
    t = nullptr;
  }
  audio_fx::g_tablesComplete = false;
}

namespace audio_fx {

void TremoloLfo::SetSampleRate(int32_t sr) {
  sampleRate = sr;
  // Cycles per frame: 5 Hz at 48000 gives about 0.000104.
  increment = sr > 0 ? rate / double(sr) : 0.0;  // no device: the oscillator stands still
}

void TremoloLfo::SetRate(double r) {
  // Stored even without a device, so SetSampleRate can work out the step later.
  rate = Limit(kEffectTremolo, 1, r);
  increment = sampleRate > 0 ? rate / double(sampleRate) : 0.0;
}

// Keeps the index inside the five tables.
void TremoloLfo::SetShape(int32_t s) { shape = std::clamp(s, 0, 4); }

void TremoloLfo::SetOffset(double o) {
  // Moves the phase by the change in offset only, so the progress made so far is kept. Phase 0.9
  // with the offset going from 0 to 0.25 lands on 0.15.
  phase = Wrap(phase + o - offset);
  offset = o;
}

void TremoloLfo::SetPhase(double p, bool withOffset) {
  if (withOffset) p += offset;
  // fmod keeps the sign of p, hence the correction on the next line.
  p = std::fmod(p, 1.0);
  phase = p < 0.0 ? p + 1.0 : p;
  // Written as negations so that NaN is caught as well, along with a tiny negative that rounded up
  // to 1.
  if (!(phase < 1.0) || !(phase >= 0.0)) phase = 0.0;
}

double TremoloLfo::Tick() {
  const double* table = g_tables[shape];
  if (table == nullptr) return 1.0;
  const double pos = phase * 512.0;
  const int32_t i = int32_t(pos);
  const double f = pos - double(i);
  // The mask joins the end of the table to its start: phase 0.999 gives position 511.488, which
  // blends entry 511 with entry 0.
  const double a = table[i & 511], b = table[(i + 1) & 511];
  const double value = (b - a) * f + a;
  phase += increment;
  if (phase >= 1.0) phase = Wrap(phase);
  return value;
}

TremoloEffect::TremoloEffect(const double* params, const AudioDeviceFormat& format) {
  for (TremoloLfo& l : lfos) l.SetSampleRate(int32_t(format.sampleRate));
  const double p = lfos[0].phase;
  // The offsets are still 0 here, so the eight oscillators start in step; SetOffset then shifts
  // the odd ones.
  for (TremoloLfo& l : lfos) l.SetPhase(p, true);
  SetBypass(params[0]);
  const double rate = Limit(kEffectTremolo, 1, params[1]);
  for (TremoloLfo& l : lfos) l.SetRate(rate);
  const double offset = Limit(kEffectTremolo, 3, params[3]);
  // Only odd channels are shifted. An offset of 0.5 puts right half a cycle away from left, and
  // channel 0 stays the reference.
  for (int i = 1; i < 8; i += 2) lfos[i].SetOffset(offset);
  const int32_t shape = int32_t(Limit(kEffectTremolo, 4, params[4]));
  for (TremoloLfo& l : lfos) l.SetShape(shape);
  intensity.Reset(Limit(kEffectTremolo, 2, params[2]));
}

void TremoloEffect::SetParameter(uint32_t index, double value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1:
      for (TremoloLfo& l : lfos) l.SetRate(value);
      break;
    // Only the target changes; Process glides towards it.
    case 2: intensity.target = Limit(kEffectTremolo, 2, value); break;
    case 3: {
      const double o = Limit(kEffectTremolo, 3, value);
      for (int i = 1; i < 8; i += 2) lfos[i].SetOffset(o);
      break;
    }
    case 4: {
      const int32_t s = int32_t(Limit(kEffectTremolo, 4, value));
      for (TremoloLfo& l : lfos) l.SetShape(s);
      break;
    }
    default: break;
  }
}

void TremoloEffect::OnDeviceFormat(const AudioDeviceFormat& format) {
  for (TremoloLfo& l : lfos) l.SetSampleRate(int32_t(format.sampleRate));
  // Every oscillator restarts at channel 0's phase plus its own offset.
  const double p = lfos[0].phase;
  // Channel 0 has offset 0 and so keeps its phase. This removes any drift between the channels.
  for (TremoloLfo& l : lfos) l.SetPhase(p, true);
}

void TremoloEffect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels < 1 || frames < 1) return;
  // Channels past the eighth have no oscillator and are left untouched.
  const int32_t n = std::min(channels, 8);
  const bool bypass = Bypassed();
  // The shape and rate are read once per block; the phases stay in the oscillators, where an
  // offset change from the main thread finds them.
  const double* tables[8];
  double increments[8];
  for (int32_t i = 0; i < n; ++i) {
    tables[i] = g_tables[lfos[i].shape];
    increments[i] = lfos[i].increment;
  }
  Smoother il = intensity;
  for (int32_t f = 0; f < frames; ++f) {
    const double g = il.Step();
    float* frame = samples + size_t(f) * size_t(channels);
    for (int32_t i = 0; i < n; ++i) {
      double l = 1.0;  // a shape whose table could not be made passes the signal
      if (const double* table = tables[i]) {
        double& phase = lfos[i].phase;
        const double pos = phase * 512.0;
        const int32_t k = int32_t(pos);
        const double a = table[k & 511], b = table[(k + 1) & 511];
        l = (b - a) * (pos - double(k)) + a;
        phase += increments[i];
        if (phase >= 1.0) phase = Wrap(phase);
      }
      // Comes after the phase has moved on, so the oscillators keep time during bypass.
      if (bypass) continue;
      const double x = frame[i];
      // Blends modulated and dry signal by intensity: with g = 0.5 and l = 0 half of the sample
      // remains, and with g = 0 it is unchanged.
      frame[i] = float(x * l * g + double(float(x * (1.0 - g))));
    }
  }
  // Writes back only the current value, so an intensity target set during the block survives.
  Keep(intensity, il);
}

}  // namespace audio_fx
