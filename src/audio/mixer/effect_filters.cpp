// The second-order filters (cookbook biquads in double precision) and the eight-band equaliser.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "audio/mixer/effects_internal.h"

namespace audio_fx {

namespace {

constexpr double kTwoPiF32 = 6.2831854820251465;  // 2pi rounded to single precision

bool HasGain(uint32_t type) { return type == kEffectPeakEQ || type == kEffectHiShelf || type == kEffectLoShelf; }

}  // namespace

BiquadEffect::BiquadEffect(uint32_t t, const double* params, const AudioDeviceFormat& format)
    : type(t), sampleRate(int32_t(format.sampleRate)) {
  Recompute();
  SetBypass(params[0]);
  SetParameter(1, params[1]);
  SetParameter(2, params[2]);
  if (HasGain(type)) SetParameter(3, params[3]);
  std::memset(x1, 0, sizeof x1);
  std::memset(x2, 0, sizeof x2);
  std::memset(y1, 0, sizeof y1);
  std::memset(y2, 0, sizeof y2);
}

void BiquadEffect::SetFreq(double value) {
  // Without a device there is no rate to limit against; the table's maximum stands in.
  const double top = sampleRate > 0 ? 0.45 * double(sampleRate) : 21600.0;
  if (std::isnan(value)) value = 10.0;
  freq = std::max(10.0, std::min(value, top));
}

void BiquadEffect::SetParameter(uint32_t index, double value) {
  switch (index) {
    case 0: SetBypass(value); return;
    case 1: SetFreq(value); break;
    case 2: q = Limit(type, 2, value); break;
    case 3:
      if (!HasGain(type)) return;
      gain = Limit(type, 3, value);
      break;
    default: return;
  }
  Recompute();
}

void BiquadEffect::OnDeviceFormat(const AudioDeviceFormat& format) {
  sampleRate = int32_t(format.sampleRate);
  Recompute();  // the frequency keeps the limit it was set under
}

void BiquadEffect::Recompute() {
  if (sampleRate <= 0) {  // no device: pass the signal through until one arrives
    b0 = 1.0;
    b1 = b2 = a1 = a2 = 0.0;
    return;
  }
  const double w0 = freq * kTwoPiF32 / double(sampleRate);
  const double c = std::cos(w0), s = std::sin(w0);
  const double alpha = s / (2.0 * q);
  double n0, n1, n2, d0, d1, d2;  // b0 b1 b2 a0 a1 a2
  if (type == kEffectLPF2 || type == kEffectHPF2) {
    const bool low = type == kEffectLPF2;
    n0 = low ? (1.0 - c) * 0.5 : (1.0 + c) * 0.5;
    n1 = low ? 1.0 - c : -1.0 - c;
    n2 = n0;
    d0 = 1.0 + alpha;
    d1 = -2.0 * c;
    d2 = 1.0 - alpha;
  } else {
    const double A = std::sqrt(gain);
    if (type == kEffectPeakEQ) {
      n0 = 1.0 + alpha * A;
      n1 = -2.0 * c;
      n2 = 1.0 - alpha * A;
      d0 = 1.0 + alpha / A;
      d1 = -2.0 * c;
      d2 = 1.0 - alpha / A;
    } else {
      const double k = 2.0 * std::sqrt(A) * alpha;
      if (type == kEffectLoShelf) {
        n0 = A * ((A + 1) - (A - 1) * c + k);
        n1 = 2.0 * A * ((A - 1) - (A + 1) * c);
        n2 = A * ((A + 1) - (A - 1) * c - k);
        d0 = (A + 1) + (A - 1) * c + k;
        d1 = -2.0 * ((A - 1) + (A + 1) * c);
        d2 = (A + 1) + (A - 1) * c - k;
      } else {
        n0 = A * ((A + 1) + (A - 1) * c + k);
        n1 = -2.0 * A * ((A - 1) + (A + 1) * c);
        n2 = A * ((A + 1) + (A - 1) * c - k);
        d0 = (A + 1) - (A - 1) * c + k;
        d1 = 2.0 * ((A - 1) - (A + 1) * c);
        d2 = (A + 1) - (A - 1) * c - k;
      }
    }
  }
  b0 = n0 / d0;
  b1 = n1 / d0;
  b2 = n2 / d0;
  a1 = d1 / d0;
  a2 = d2 / d0;
}

namespace {

// N channels side by side, so their independent feedback chains overlap in the pipeline.
template <int N>
void RunFrames(const double (&k)[5], float* x1, float* x2, float* y1, float* y2, float* samples, int32_t stride,
               int32_t frames, bool bypass) {
  float mx1[N], mx2[N], my1[N], my2[N];
  for (int c = 0; c < N; ++c) mx1[c] = x1[c], mx2[c] = x2[c], my1[c] = y1[c], my2[c] = y2[c];
  for (int32_t f = 0; f < frames; ++f) {
    float* p = samples + size_t(f) * size_t(stride);
    for (int c = 0; c < N; ++c) {
      const float x = p[c];
      const double y = k[1] * mx1[c] + k[0] * x + k[2] * mx2[c] - k[3] * my1[c] - k[4] * my2[c];
      mx2[c] = mx1[c];
      mx1[c] = x;
      my2[c] = my1[c];
      my1[c] = float(y);
      if (!bypass) p[c] = my1[c];
    }
  }
  for (int c = 0; c < N; ++c) x1[c] = mx1[c], x2[c] = mx2[c], y1[c] = my1[c], y2[c] = my2[c];
}

}  // namespace

void BiquadEffect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels < 1 || frames < 1) return;
  const int32_t n = std::min(channels, 8);
  const bool bypass = Bypassed();
  const double k[5] = {b0, b1, b2, a1, a2};
  if (n == 2) {
    RunFrames<2>(k, x1, x2, y1, y2, samples, channels, frames, bypass);
  } else {
    for (int32_t i = 0; i < n; ++i)
      RunFrames<1>(k, x1 + i, x2 + i, y1 + i, y2 + i, samples + i, channels, frames, bypass);
  }
  // A non-finite input or an extreme gain would poison the memory for good; start afresh.
  for (int32_t i = 0; i < n; ++i) {
    if (!std::isfinite(y1[i]) || !std::isfinite(y2[i]) || !std::isfinite(x1[i]) || !std::isfinite(x2[i]))
      x1[i] = x2[i] = y1[i] = y2[i] = 0.0f;
  }
}

// ---- Equaliser ----

EQEffect::EQEffect(const double* params) { SetBypass(params[0]); }

void EQEffect::SetParameter(uint32_t index, double value) {
  if (index == 0) SetBypass(value);
}

void EQEffect::SetSubEffect(uint32_t index, const std::shared_ptr<AudioEffect>& effect) {
  if (index < 8) bands[index] = effect;
}

void EQEffect::Process(float* samples, int32_t channels, int32_t frames) {
  // An equaliser among its own bands (directly or through another) would recurse without end.
  if (samples == nullptr || channels < 1 || frames < 1 || running) return;
  running = true;
  const bool bypass = Bypassed();
  const size_t count = size_t(channels) * size_t(frames);
  const bool savedOk =
      int64_t(saved.GetDim0()) * saved.GetDim1() >= int64_t(count) || saved.Resize(channels, frames);
  if (savedOk) std::memcpy(saved.GetData(), samples, count * sizeof(float));
  if (savedOk || !bypass) {  // with nothing to put back, a bypassed block is left alone
    for (auto& band : bands)
      if (std::shared_ptr<AudioEffect> e = band.lock()) e->Process(samples, channels, frames);
  }
  if (savedOk && bypass) std::memcpy(samples, saved.GetData(), count * sizeof(float));
  running = false;
}

}  // namespace audio_fx
