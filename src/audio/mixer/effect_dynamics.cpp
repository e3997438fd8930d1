// The bitcrusher, the compressor and the delay.
#include <algorithm>
#include <cmath>

#include "audio/mixer/effects_internal.h"

namespace audio_fx {

// ---- Bitcrusher ----

BitcrusherEffect::BitcrusherEffect(const double* params, const AudioDeviceFormat&) {
  SetBypass(params[0]);
  gain.Reset(Limit(kEffectBitcrusher, 1, params[1]));
  factor = int32_t(Limit(kEffectBitcrusher, 2, params[2]));
  resolution = int32_t(Limit(kEffectBitcrusher, 3, params[3]));
  mix.Reset(float(Limit(kEffectBitcrusher, 4, params[4])));
}

void BitcrusherEffect::SetParameter(uint32_t index, double value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: gain.target = Limit(kEffectBitcrusher, 1, value); break;
    case 2: factor = int32_t(Limit(kEffectBitcrusher, 2, value)); break;
    case 3: resolution = int32_t(Limit(kEffectBitcrusher, 3, value)); break;
    case 4: mix.Set(float(Limit(kEffectBitcrusher, 4, value))); break;
    default: break;
  }
}

void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels < 1 || frames < 1) return;
  const int32_t n = std::min(channels, 8);
  const bool bypass = Bypassed();
  for (int32_t f = 0; f < frames; ++f) {
    const double g = gain.Step();
    const double m = mix.Advance();
    const double levels = std::ldexp(1.0, resolution - 1);
    float* frame = samples + size_t(f) * size_t(channels);
    for (int32_t i = 0; i < n; ++i) {
      const float x = frame[i];
      if (holdCounter == 0) held[i] = std::max(-1.0, std::min(1.0, double(x) * g));
      if (bypass) continue;
      // Positive values step by 1/(levels - 1) so that full scale is reachable; the rest by 1/levels.
      const double step = held[i] > 0.0 ? levels - 1.0 : levels;
      const double h = std::round(held[i] * step) / step;
      held[i] = h;
      frame[i] = float(double(float((1.0 - m) * double(x))) + h * m);
    }
    const int32_t k = factor >= 1 ? factor : 1;
    holdCounter = (holdCounter + 1) % k;
  }
}

// ---- Compressor ----

CompressorEffect::CompressorEffect(const double* params, const AudioDeviceFormat& format) {
  SetBypass(params[0]);
  inGain.Reset(Limit(kEffectCompressor, 1, params[1]));
  threshold.store(Limit(kEffectCompressor, 2, params[2]));
  ratio.store(Limit(kEffectCompressor, 3, params[3]));
  attack.store(Limit(kEffectCompressor, 4, params[4]));
  release.store(Limit(kEffectCompressor, 5, params[5]));
  outGain.Reset(Limit(kEffectCompressor, 6, params[6]));
  attackRate = releaseRate = int32_t(format.sampleRate);
  attackCoefficient = std::exp(-1.0 / (double(attackRate) * attackTime));
  releaseCoefficient = std::exp(-1.0 / (double(releaseRate) * releaseTime));
}

void CompressorEffect::SetParameter(uint32_t index, double value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: inGain.target = Limit(kEffectCompressor, 1, value); break;
    case 2: threshold.store(Limit(kEffectCompressor, 2, value)); break;
    case 3: ratio.store(Limit(kEffectCompressor, 3, value)); break;
    case 4: attack.store(Limit(kEffectCompressor, 4, value)); break;
    case 5: release.store(Limit(kEffectCompressor, 5, value)); break;
    case 6: outGain.target = Limit(kEffectCompressor, 6, value); break;
    default: break;
  }
}

void CompressorEffect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels < 1 || frames < 1) return;
  const int32_t n = std::min(channels, 8);
  const bool bypass = Bypassed();
  // The shared settings are read once per block: a change lands on a block boundary.
  const double thresholdDb = 20.0 * std::log10(threshold.load(std::memory_order_relaxed));
  const double r = ratio.load(std::memory_order_relaxed);
  const double at = attack.load(std::memory_order_relaxed);
  const double rt = release.load(std::memory_order_relaxed);
  if (at != attackTime) {
    attackTime = at;
    attackCoefficient = std::exp(-1.0 / (double(attackRate) * at));
  }
  if (rt != releaseTime) {
    releaseTime = rt;
    releaseCoefficient = std::exp(-1.0 / (double(releaseRate) * rt));
  }
  double v[8];
  for (int32_t f = 0; f < frames; ++f) {
    float* frame = samples + size_t(f) * size_t(channels);
    const double g = inGain.Step();
    double peak = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      v[i] = double(frame[i]) * g;
      const double a = std::fabs(v[i]);
      if (a > peak) peak = a;
    }
    double over = peak > 0.0 ? 20.0 * std::log10(peak) - thresholdDb : 0.0;
    if (over < 0.0) over = 0.0;
    if (!std::isfinite(over)) over = envelope;  // an infinite input must not stick in the envelope
    const double k = over > envelope ? attackCoefficient : releaseCoefficient;
    envelope = over + k * (envelope - over);
    if (bypass) continue;
    const double reduction = std::pow(10.0, (envelope / r - envelope) / 20.0);
    const double gain = reduction * outGain.Step();
    for (int32_t i = 0; i < n; ++i) frame[i] = float(v[i] * gain);
  }
}

// ---- Delay ----

DelayLine::~DelayLine() { RkalAllocator().Free(writePos); }

bool DelayLine::Resize(int32_t channels, int32_t frames) {
  channels = std::max(channels, 1);
  frames = std::max(frames, 1);
  if (writePos == nullptr || positions < channels) {
    RkalAllocator().Free(writePos);
    writePos = static_cast<int32_t*>(RkalAllocator().Alloc(uint64_t(channels) * sizeof(int32_t)));
    positions = writePos != nullptr ? channels : 0;
  }
  return AudioBuffer::Resize(channels, frames);
}

DelayEffect::DelayEffect(const double* params, const AudioDeviceFormat& format) {
  SetBypass(params[0]);
  time.Reset(float(Limit(kEffectDelay, 1, params[1])));
  feedback.Reset(float(Limit(kEffectDelay, 2, params[2])));
  mix.Reset(float(Limit(kEffectDelay, 3, params[3])));
  OnDeviceFormat(format);
}

void DelayEffect::OnDeviceFormat(const AudioDeviceFormat& format) {
  // Five seconds and one frame, so the longest delay still reads behind the write position.
  const double frames = 1.0 - std::trunc(double(float(format.sampleRate)) * -5.0);
  if (!line.Resize(int32_t(format.channels), int32_t(std::min(frames, 2147483647.0))))
    RkalLog(2, "Error: Could not allocate the delay line\n");
  line.sampleRate = int32_t(format.sampleRate);
}

void DelayEffect::SetParameter(uint32_t index, double value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: time.Set(float(Limit(kEffectDelay, 1, value))); break;
    case 2: feedback.Set(float(Limit(kEffectDelay, 2, value))); break;
    case 3: mix.Set(float(Limit(kEffectDelay, 3, value))); break;
    default: break;
  }
}

void DelayEffect::Process(float* samples, int32_t channels, int32_t frames) {
  float* data = line.GetData();
  if (samples == nullptr || channels < 1 || frames < 1 || data == nullptr || line.writePos == nullptr) return;
  // A block wider than the line (a new device not yet announced) runs only the channels it has.
  const int32_t width = line.GetDim0();
  const int32_t n = std::min({channels, width, line.positions});
  const int64_t L = line.GetDim1();
  const bool bypass = Bypassed();
  const double rate = double(line.sampleRate);
  for (int32_t f = 0; f < frames; ++f) {
    const double t = time.Advance(), fb = feedback.Advance(), m = mix.Advance();
    const double wet = bypass ? 0.0 : m, dry = 1.0 - wet;
    const double d = rate * t;
    const int64_t di = int64_t(d);
    const double frac = d - double(di);
    float* frame = samples + size_t(f) * size_t(channels);
    for (int32_t c = 0; c < n; ++c) {
      const float x = frame[c];
      const int64_t w = line.writePos[c];
      int64_t r1 = w - di;
      while (r1 < 0) r1 += L;
      int64_t r2 = r1 - 1;
      while (r2 < 0) r2 += L;
      const float s1 = data[c + width * r1], s2 = data[c + width * r2];
      const float delayed = float(double(s1) + double(s2 - s1) * frac);
      const int64_t next = (w + 1) % L;
      line.writePos[c] = int32_t(next);
      data[c + width * next] = float(double(x) + double(delayed) * fb);
      frame[c] = float(double(float(double(x) * dry)) + double(delayed) * wet);
    }
  }
}

}  // namespace audio_fx
