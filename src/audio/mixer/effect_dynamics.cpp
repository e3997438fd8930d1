// The bitcrusher, the compressor and the delay.
#include <algorithm>
#include <cmath>

#include "audio/mixer/effects_internal.h"

namespace audio_fx {

// ---- Bitcrusher ----

BitcrusherEffect::BitcrusherEffect(const double* params, const AudioDeviceFormat&) {
  SetBypass(params[0]);
  gain.Reset(Limit(kEffectBitcrusher, 1, params[1]));
  // The cast drops the fraction after limiting, so 4.9 becomes 4.
  factor = int32_t(Limit(kEffectBitcrusher, 2, params[2]));
  resolution = int32_t(Limit(kEffectBitcrusher, 3, params[3]));
  mix.Reset(float(Limit(kEffectBitcrusher, 4, params[4])));
}

void BitcrusherEffect::SetParameter(uint32_t index, double value) {
  switch (index) {
    case 0: SetBypass(value); break;
    // Only the target is written; the running level belongs to Process, which steps a copy once
    // per frame.
    case 1: gain.target = Limit(kEffectBitcrusher, 1, value); break;
    case 2: factor = int32_t(Limit(kEffectBitcrusher, 2, value)); break;
    case 3: resolution = int32_t(Limit(kEffectBitcrusher, 3, value)); break;
    case 4: mix.Set(float(Limit(kEffectBitcrusher, 4, value))); break;
    default: break;
  }
}

// Takes a fresh sample when the counter is 0 and repeats it for k frames: with factor 4, frames 1
// to 3 reuse the value of frame 0. holdCounter and held carry the pattern across blocks. Channels
// past the eighth stay untouched.
void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels < 1 || frames < 1) return;
  const int32_t n = std::min(channels, 8);
  const bool bypass = Bypassed();
  // Read once per block; a change lands on the next block.
  const double levels = std::ldexp(1.0, resolution - 1);
  // With resolution 3, levels is 4, so up is 3 and down is 4: 0.6 becomes round(1.8) / 3 = 0.667,
  // and -0.6 becomes round(-2.4) / 4 = -0.5.
  const double up = levels - 1.0, down = levels;
  // At least 1, because k is the divisor of the modulo below.
  const int32_t k = factor >= 1 ? factor : 1;
  int32_t counter = holdCounter;
  Smoother gl = gain;
  const Ramp mixStart = mix;
  Ramp ml = mixStart;
  double hl[8];
  std::copy(held, held + 8, hl);
  for (int32_t f = 0; f < frames; ++f) {
    const double g = gl.Step();
    const double m = ml.Advance();
    float* frame = samples + size_t(f) * size_t(channels);
    for (int32_t i = 0; i < n; ++i) {
      const float x = frame[i];
      // With this argument order NaN comes out as 1.0, so it cannot lodge in the held value.
      if (counter == 0) hl[i] = std::max(-1.0, std::min(1.0, double(x) * g));
      // Bypass leaves the frame alone, but the counter, gain and mix still advance, so the effect
      // resumes in step.
      if (bypass) continue;
      // Positive values step by 1/(levels - 1) so that full scale is reachable; the rest by 1/levels.
      const double step = hl[i] > 0.0 ? up : down;
      const double h = std::round(hl[i] * step) / step;
      // The quantised value is kept; held frames round it again and get the same result unless
      // resolution changed between blocks.
      hl[i] = h;
      frame[i] = float(double(float((1.0 - m) * double(x))) + h * m);
    }
    // The counter can be well past k after factor drops: from 8 to 3 at counter 6, 7 % 3 gives 1,
    // so two more frames are held before a fresh sample.
    if (++counter >= k) counter %= k;
  }
  holdCounter = counter;
  std::copy(hl, hl + 8, held);
  Keep(gain, gl);
  Keep(mix, mixStart, ml);
}

// ---- Compressor ----

constexpr double kLn10Over20 = 0.11512925464970229;  // ln(10) / 20

CompressorEffect::CompressorEffect(const double* params, const AudioDeviceFormat& format) {
  SetBypass(params[0]);
  inGain.Reset(Limit(kEffectCompressor, 1, params[1]));
  threshold.store(Limit(kEffectCompressor, 2, params[2]));
  ratio.store(Limit(kEffectCompressor, 3, params[3]));
  attack.store(Limit(kEffectCompressor, 4, params[4]));
  release.store(Limit(kEffectCompressor, 5, params[5]));
  outGain.Reset(Limit(kEffectCompressor, 6, params[6]));
  attackRate = releaseRate = int32_t(format.sampleRate);
  // These use the attackTime and releaseTime members, not params; Process recomputes them on its
  // first block if the settings differ.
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
  const double thresholdLinear = threshold.load(std::memory_order_relaxed);
  // The threshold is a linear amplitude, so 0.5 becomes about -6.02 dB.
  const double thresholdDb = 20.0 * std::log10(thresholdLinear);
  const double r = ratio.load(std::memory_order_relaxed);
  const double at = attack.load(std::memory_order_relaxed);
  const double rt = release.load(std::memory_order_relaxed);
  if (at != attackTime) {
    attackTime = at;
    // The exponential is costly, so it is redone only on a change. At 48000 Hz and 0.01 s it is
    // exp(-1/480), about 0.998, which shrinks the distance to the goal to 37% in 480 frames.
    attackCoefficient = std::exp(-1.0 / (double(attackRate) * at));
  }
  if (rt != releaseTime) {
    releaseTime = rt;
    releaseCoefficient = std::exp(-1.0 / (double(releaseRate) * rt));
  }
  double v[8];
  Smoother il = inGain, ol = outGain;
  double env = envelope;
  for (int32_t f = 0; f < frames; ++f) {
    float* frame = samples + size_t(f) * size_t(channels);
    const double g = il.Step();
    // One peak over the channels gives one gain for all of them, which keeps their balance.
    double peak = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      v[i] = double(frame[i]) * g;
      const double a = std::fabs(v[i]);
      if (a > peak) peak = a;
    }
    // At or under the threshold the difference of logs is never positive: no log needed.
    double over = peak > thresholdLinear ? 20.0 * std::log10(peak) - thresholdDb : 0.0;
    if (over < 0.0) over = 0.0;
    if (!std::isfinite(over)) over = env;  // an infinite input must not stick in the envelope
    const double k = over > env ? attackCoefficient : releaseCoefficient;
    // A coefficient near 1 moves slowly: from 0 towards 6 dB with k = 0.99, the first step reaches
    // 0.06.
    env = over + k * (env - over);
    // The envelope and input gain keep running in bypass, but the output gain is not stepped. The
    // input gain went only into v, so the frame is still the raw input.
    if (bypass) continue;
    // 10^(dB / 20) as one exp; no reduction at all while the envelope rests at 0.
    const double reduction = env != 0.0 ? std::exp((env / r - env) * kLn10Over20) : 1.0;
    const double gain = reduction * ol.Step();
    for (int32_t i = 0; i < n; ++i) frame[i] = float(v[i] * gain);
  }
  envelope = env;
  Keep(inGain, il);
  Keep(outGain, ol);
}

// ---- Delay ----

DelayLine::~DelayLine() { RkalAllocator().Free(writePos); }

// Channels are the inner dimension, so channel c of frame r lies at c + width * r.
bool DelayLine::Resize(int32_t channels, int32_t frames) {
  channels = std::max(channels, 1);
  frames = std::max(frames, 1);
  if (writePos == nullptr || positions < channels) {
    RkalAllocator().Free(writePos);
    writePos = static_cast<int32_t*>(RkalAllocator().Alloc(uint64_t(channels) * sizeof(int32_t)));
    // A failed allocation leaves writePos null, which makes Process return early and leave the
    // samples dry.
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
  // At 48000 Hz this asks for 240001 frames; the cap keeps the cast to int32_t in range.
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
  int32_t* writePos = line.writePos;
  if (samples == nullptr || channels < 1 || frames < 1 || data == nullptr || writePos == nullptr) return;
  // A block wider than the line (a new device not yet announced) runs only the channels it has.
  const int32_t width = line.GetDim0();
  // The least of the three bounds both the sample frame and the line; further channels pass
  // unchanged.
  const int32_t n = std::min({channels, width, line.positions});
  const int64_t L = line.GetDim1();
  const bool bypass = Bypassed();
  const double rate = double(line.sampleRate);
  const Ramp timeStart = time, feedbackStart = feedback, mixStart = mix;
  Ramp tl = timeStart, fl = feedbackStart, ml = mixStart;
  for (int32_t f = 0; f < frames; ++f) {
    const double t = tl.Advance(), fb = fl.Advance(), m = ml.Advance();
    // Bypass only zeroes the wet share: the line is still fed and the ramps advance, so echoes are
    // ready when it ends.
    const double wet = bypass ? 0.0 : m, dry = 1.0 - wet;
    // A delay of 445.41 frames splits into 445 and 0.41, mixing 59% of the sample at r1 with 41%
    // of the one before it.
    const double d = rate * t;
    const int64_t di = int64_t(d);
    const double frac = d - double(di);
    float* frame = samples + size_t(f) * size_t(channels);
    for (int32_t c = 0; c < n; ++c) {
      const float x = frame[c];
      // w is the slot written last, and reading comes before this frame's write, so even t = 0
      // returns the previous frame.
      const int64_t w = writePos[c];
      int64_t r1 = w - di;
      if (r1 < 0) r1 += L;  // di < L, so once is enough
      // At t = 5 and 48000 Hz, r1 is the oldest slot and r2 wraps onto w, the newest; frac is 0
      // there, so r2 adds nothing.
      const int64_t r2 = r1 > 0 ? r1 - 1 : L - 1;
      const float s1 = data[c + width * r1], s2 = data[c + width * r2];
      const float delayed = float(double(s1) + double(s2 - s1) * frac);
      const int64_t next = w + 1 < L ? w + 1 : 0;
      writePos[c] = int32_t(next);
      // The echo goes back in scaled by fb, so with 0.5 each repeat has half the level of the one
      // before.
      data[c + width * next] = float(double(x) + double(delayed) * fb);
      frame[c] = float(double(float(double(x) * dry)) + double(delayed) * wet);
    }
  }
  Keep(time, timeStart, tl);
  Keep(feedback, feedbackStart, fl);
  Keep(mix, mixStart, ml);
}

}  // namespace audio_fx
