// The effect types behind CreateEffect. Private to src/audio/mixer (and its tests).
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

#include "audio/mixer/audio_buffer.h"
#include "audio/mixer/audio_effect.h"

namespace audio_fx {

// One-pole smoothing per frame: current <- a x current + (1 - a) x target; a = exp(-2pi/240) with
// 2pi rounded to single precision.
inline const double kSmoothA = std::exp(-0.02617993950843811);

struct Smoother {
  double target = 0.0;
  double b = 1.0 - kSmoothA;
  double a = kSmoothA;
  double current = 0.0;

  void Reset(double v) { target = current = v; }
  double Step() { return current = a * current + b * target; }
};

// Hot loops work on a local copy of a smoother or ramp, so that sample stores cannot force its
// fields to be reloaded; Keep() hands the state back. A target set from the main thread during
// the block is kept (with the glide it started).
inline void Keep(Smoother& shared, const Smoother& local) { shared.current = local.current; }

// A value that glides linearly over 720 frames after each change.
struct Ramp {
  float target = 0.0f;
  float current = 0.0f;
  float increment = 0.0f;
  int32_t remaining = 0;
  int32_t length = 720;

  void Reset(float v) {
    target = current = v;
    increment = 0.0f;
    remaining = 0;
  }
  void Set(float v) {
    target = v;
    remaining = length;
    increment = (v - current) / float(length);
  }
  float Advance() {
    if (remaining > 0) {
      current += increment;
      --remaining;
    } else {
      current = target;
      increment = 0.0f;
    }
    return current;
  }
};

// `start` is the copy the block began from: a Set() since then keeps its own glide.
inline void Keep(Ramp& shared, const Ramp& start, const Ramp& local) {
  shared.current = local.current;
  if (shared.target == start.target && shared.remaining == start.remaining && shared.increment == start.increment) {
    shared.increment = local.increment;
    shared.remaining = local.remaining;
  }
}

// `value` limited to row `index` of the type (NaN to the minimum, whole numbers truncated).
double Limit(uint32_t type, uint32_t index, double value);

// ---- Filters ----

class BiquadEffect : public AudioEffect {
 public:
  BiquadEffect(uint32_t type, const double* params, const AudioDeviceFormat& format);
  void OnDeviceFormat(const AudioDeviceFormat& format) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParameter(uint32_t index, double value) override;

  uint32_t type;
  int32_t sampleRate;
  double freq = 0.0;
  double q = 1.0;
  double gain = 1.0;  // peaking and shelf types
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;  // divided by a0
  float x1[8] = {}, x2[8] = {}, y1[8] = {}, y2[8] = {};

 private:
  void SetFreq(double value);
  void Recompute();
};

class HPF2Effect final : public BiquadEffect {
 public:
  HPF2Effect(const double* p, const AudioDeviceFormat& f) : BiquadEffect(kEffectHPF2, p, f) {}
};
class LPF2Effect final : public BiquadEffect {
 public:
  LPF2Effect(const double* p, const AudioDeviceFormat& f) : BiquadEffect(kEffectLPF2, p, f) {}
};
class PeakEQEffect final : public BiquadEffect {
 public:
  PeakEQEffect(const double* p, const AudioDeviceFormat& f) : BiquadEffect(kEffectPeakEQ, p, f) {}
};
class HiShelfEffect final : public BiquadEffect {
 public:
  HiShelfEffect(const double* p, const AudioDeviceFormat& f) : BiquadEffect(kEffectHiShelf, p, f) {}
};
class LoShelfEffect final : public BiquadEffect {
 public:
  LoShelfEffect(const double* p, const AudioDeviceFormat& f) : BiquadEffect(kEffectLoShelf, p, f) {}
};

// Eight bands run in series; bypass runs them and then puts the block back as it entered.
class EQEffect final : public AudioEffect {
 public:
  explicit EQEffect(const double* params);
  void OnDeviceFormat(const AudioDeviceFormat&) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParameter(uint32_t index, double value) override;
  void SetSubEffect(uint32_t index, const std::shared_ptr<AudioEffect>& effect) override;

  std::weak_ptr<AudioEffect> bands[8];
  AudioBuffer saved;
  bool running = false;  // mixing thread only
};

// ---- Bitcrusher, compressor, delay ----

class BitcrusherEffect final : public AudioEffect {
 public:
  BitcrusherEffect(const double* params, const AudioDeviceFormat& format);
  void OnDeviceFormat(const AudioDeviceFormat&) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParameter(uint32_t index, double value) override;

  Smoother gain;
  int32_t factor = 20;
  int32_t resolution = 8;
  Ramp mix;
  double held[8] = {};
  int32_t holdCounter = 0;
};

class CompressorEffect final : public AudioEffect {
 public:
  CompressorEffect(const double* params, const AudioDeviceFormat& format);
  void OnDeviceFormat(const AudioDeviceFormat&) override {}  // keeps the rate it was built with
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParameter(uint32_t index, double value) override;

  Smoother inGain;
  std::atomic<double> threshold{0.125};
  std::atomic<double> ratio{4.0};
  std::atomic<double> attack{0.05};
  std::atomic<double> release{0.25};
  Smoother outGain;
  double envelope = 0.0;  // dB over the threshold
  double attackCoefficient = 0.0;
  int32_t attackRate = 0;
  double releaseCoefficient = 0.0;
  int32_t releaseRate = 0;
  double attackTime = 0.05;
  double releaseTime = 0.25;
};

// Element (c, i) is channel c of frame i; one write position per channel.
class DelayLine final : public AudioBuffer {
 public:
  ~DelayLine() override;
  bool Resize(int32_t channels, int32_t frames) override;

  int32_t* writePos = nullptr;
  int32_t positions = 0;  // channels the write positions were made for
  int32_t sampleRate = 0;
};

class DelayEffect final : public AudioEffect {
 public:
  DelayEffect(const double* params, const AudioDeviceFormat& format);
  void OnDeviceFormat(const AudioDeviceFormat& format) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParameter(uint32_t index, double value) override;

  Ramp time;
  Ramp feedback;
  Ramp mix;
  DelayLine line;
};

// ---- Reverb and tremolo ----

struct ReverbComb {
  float* buffer = nullptr;
  uint32_t size = 0;
  uint32_t index = 0;
  float damp1 = 0.0f;
  float damp2 = 0.0f;
  float feedback = 0.0f;
  float filterStore = 0.0f;
};

struct ReverbAllpass {
  float* buffer = nullptr;
  uint32_t size = 0;
  uint32_t index = 0;
  float feedback = 0.0f;
};

// Freeverb's published tuning, in frames at any rate; odd channels add the stereo spread.
inline constexpr uint32_t kCombTuning[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
inline constexpr uint32_t kAllpassTuning[4] = {556, 441, 341, 225};
inline constexpr uint32_t kStereoSpread = 23;

class Reverb1Effect final : public AudioEffect {
 public:
  Reverb1Effect(const double* params, const AudioDeviceFormat& format);
  ~Reverb1Effect() override;
  void OnDeviceFormat(const AudioDeviceFormat& format) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParameter(uint32_t index, double value) override;

  ReverbComb combs[64];
  ReverbAllpass allpasses[32];
  Ramp mix;
  float roomSize = 0.0f;
  float damping = 0.0f;
  uint32_t configuredChannels = 0;
  uint8_t channelReady[8] = {};  // every buffer of the channel was allocated

 private:
  void ApplyRoomSize(ReverbComb& comb) const;
  void ApplyDamping(ReverbComb& comb) const;
  void FreeChannel(uint32_t c);
};

struct TremoloLfo {
  TremoloLfo();
  void SetSampleRate(int32_t sr);
  void SetRate(double r);
  void SetShape(int32_t s);
  void SetOffset(double o);
  void SetPhase(double p, bool withOffset);
  double Tick();

  int32_t sampleRate = 48000;
  int32_t shape = 0;
  double rate = 1.0;
  double phase = 0.0;
  double increment = 0.0;
  double offset = 0.0;
};

class TremoloEffect final : public AudioEffect {
 public:
  TremoloEffect(const double* params, const AudioDeviceFormat& format);
  void OnDeviceFormat(const AudioDeviceFormat& format) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParameter(uint32_t index, double value) override;

  Smoother intensity;
  TremoloLfo lfos[8];
};

}  // namespace audio_fx
