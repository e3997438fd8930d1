// The block mix, the renderers, the source advance and the catch-up step.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/mixer/debug_capture.h"
#include "audio/mixer/mixer_internal.h"

namespace {

std::atomic<AudioBusGraph*> g_graph{nullptr};
std::atomic<void (*)(const uint32_t*, uint32_t)> g_release{nullptr};
std::atomic<bool (*)()> g_debugMode{nullptr};
std::atomic<DebugSignalCapture*> g_capture{nullptr};

// Process-wide: the mixing thread's clock, restarted when the device opens.
std::atomic<int64_t> g_lastMixTime{0};
int64_t g_nextBlockTime = 0;   // mixing thread only
double g_catchUpCarry = 0.0;   // mixing thread only

constexpr float kEpsilon = 1.1920929e-7f;

// ---- Renderers ----

// Samples as raw whole numbers; the scale to [-1, 1) is a power of two, applied once after the
// interpolation, which gives bit for bit the same value as scaling each sample first.
template <int B>
inline float Decode(const uint8_t* p);
template <>
inline float Decode<1>(const uint8_t* p) {
  return float(*p) - 128.0f;
}
template <>
inline float Decode<2>(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return float(v);
}
template <>
inline float Decode<4>(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
template <int B>
constexpr float kScale = B == 1 ? 1.0f / 128.0f : B == 2 ? 1.0f / 32768.0f : 1.0f;

// Moves the position on after a step from `old`: one wrap at the loop end, or on into the next
// queued buffer. False when the queue ran out.
inline bool AfterStep(bool looping, const ALbuffer*& b, uint32_t old, uint32_t& p) {
  if (looping && p >= b->loopEnd && old < b->loopEnd) {
    const uint32_t len = b->loopEnd - b->loopStart;
    // One wrap for an ordinary step; the modulo keeps a huge step inside the loop.
    p = len > 0 ? (p - b->loopEnd) % len + b->loopStart : b->loopStart;
    return true;
  }
  while (p >= b->frames) {
    p -= b->frames;
    b = b->queueNext;
    if (b == nullptr) return false;
  }
  return true;
}

// Renders up to n frames of C channels into out; answers the frames produced. Reads the source's
// position, never writes it.
template <int C, int B>
uint32_t Render(const ALsource& s, uint32_t step, uint32_t n, float* out) {
  constexpr uint32_t kFrameBytes = uint32_t(C * B);
  const ALbuffer* b = s.currentBuffer;
  uint32_t p = s.sampleOffset, f = s.fraction;
  while (p >= b->frames) {  // an offset set to the end: start in the next buffer
    p -= b->frames;
    b = b->queueNext;
    if (b == nullptr) return 0;
  }
  const bool looping = s.looping != 0;
  uint32_t k = 0;
  while (k < n) {
    const uint32_t limit = (looping && p < b->loopEnd) ? b->loopEnd : b->frames;
    if (uint64_t(p) + 1 < limit) {
      // Frames whose following frame is inside the same stretch need no boundary checks: m of
      // them, counted from how far the stretch reaches.
      uint32_t m = n - k;
      if (step != 0) {
        const uint64_t room = (uint64_t(limit - 1 - p) << 14) - f;
        m = uint32_t(std::min<uint64_t>((room + step - 1) / step, m));
      }
      const uint8_t* base = b->data;
      uint32_t old = p;
      for (uint32_t j = 0; j < m; ++j, ++k) {
        const uint8_t* s0 = base + size_t(p) * kFrameBytes;
        const float w = float(f) * (1.0f / 16384.0f);
        for (int c = 0; c < C; ++c)
          out[k * C + c] =
              ((1.0f - w) * Decode<B>(s0 + c * B) + w * Decode<B>(s0 + kFrameBytes + c * B)) * kScale<B>;
        const uint32_t a = f + step;
        old = p;
        p += a >> 14;
        f = a & 0x3FFF;
      }
      if (!AfterStep(looping, b, old, p)) return k - 1;
      continue;
    }
    // The last frame of a stretch: its neighbour is the loop start, the next buffer or itself.
    const uint8_t* s0 = b->data + size_t(p) * kFrameBytes;
    const uint8_t* s1;
    if (looping && p < b->loopEnd && uint64_t(b->loopEnd) <= uint64_t(p) + 1) {
      s1 = b->data + size_t(b->loopStart) * kFrameBytes;
    } else {
      const ALbuffer* next = b->queueNext;
      s1 = (next != nullptr && next->frames > 0 && next->format == b->format) ? next->data : s0;
    }
    const float w = float(f) * (1.0f / 16384.0f);
    for (int c = 0; c < C; ++c)
      out[k * C + c] = ((1.0f - w) * Decode<B>(s0 + c * B) + w * Decode<B>(s1 + c * B)) * kScale<B>;
    const uint32_t a = f + step;
    const uint32_t old = p;
    p += a >> 14;
    f = a & 0x3FFF;
    if (!AfterStep(looping, b, old, p)) return k;
    ++k;
  }
  return n;
}

using Renderer = uint32_t (*)(const ALsource&, uint32_t, uint32_t, float*);

// Indexed by [channels - 1][bytes per sample - 1]; null where there is none.
constexpr Renderer kRenderers[2][4] = {
    {Render<1, 1>, Render<1, 2>, nullptr, Render<1, 4>},
    {Render<2, 1>, Render<2, 2>, nullptr, Render<2, 4>},
};

// The factor of source channel i (of C) for output channel j.
float ChannelFactor(uint32_t C, uint32_t i, uint32_t outChannels, uint32_t speaker) {
  if (C == 1) return 1.0f;
  switch (outChannels) {
    case 1: return 0.707f;
    case 2: return speaker == i ? 1.0f : 0.0f;
    case 4:
    case 6:
    case 7:
    case 8: {
      if (speaker == i || speaker == i + 4) return 1.0f;  // FL/BL from left, FR/BR from right
      if (outChannels >= 6 && speaker == 2) return 0.707f;
      if (outChannels == 7 && speaker == 6) return 0.707f;
      if (outChannels == 8 && speaker == 7 + i) return 0.5f;
      return 0.0f;
    }
    default: return 0.0f;
  }
}

void AddScaled(const float* in, uint32_t inStride, float* out, uint32_t outStride, uint32_t count, float g) {
  for (uint32_t k = 0; k < count; ++k) out[k * outStride] += in[k * inStride] * g;
}

void AddRamped(const float* in, uint32_t inStride, float* out, uint32_t outStride, uint32_t count,
               float g0, float dg) {
  for (uint32_t k = 0; k < count; ++k) out[k * outStride] += in[k * inStride] * (g0 + float(k) * dg);
}

// Adds `count` scratch frames (C channels) into the bus buffer from frame `start`, ramping each
// output channel from the last record to the new one over `ramp` frames.
// The stereo output in one pass: channel j's gain is base[j] + k x slope[j] over the ramp, then
// flat[j]; a channel that does not ramp has slope 0 and flat = base, as the general path adds it.
template <uint32_t C>
void AddStereo(const float* in, uint32_t count, float* out, uint32_t r, const float* base,
               const float* slope, const float* flat) {
  constexpr uint32_t kRight = C == 2 ? 1 : 0;
  for (uint32_t k = 0; k < r; ++k) {
    const float fk = float(k);
    out[2 * k] += in[C * k] * (base[0] + fk * slope[0]);
    out[2 * k + 1] += in[C * k + kRight] * (base[1] + fk * slope[1]);
  }
  for (uint32_t k = r; k < count; ++k) {
    out[2 * k] += in[C * k] * flat[0];
    out[2 * k + 1] += in[C * k + kRight] * flat[1];
  }
}

void AddIntoBus(const float* scratch, uint32_t C, uint32_t count, float* bus, uint32_t outChannels,
                const uint32_t* order, uint32_t start, uint32_t ramp, const GainRecord& last,
                const GainRecord& next) {
  float* base = bus + size_t(start) * outChannels;
  if (outChannels == 2 && order[0] == 0 && order[1] == 1 && (C == 1 || C == 2)) {
    float g0[2], slope[2], flat[2];
    bool anyRamp = false;
    for (uint32_t j = 0; j < 2; ++j) {
      g0[j] = last.gains[j];
      const float g1 = next.gains[j];
      const float dg = ramp > 0 ? (g1 - g0[j]) / float(ramp) : 0.0f;
      const bool ramps = ramp > 0 && std::fabs(dg) > kEpsilon;
      anyRamp |= ramps;
      slope[j] = ramps ? dg : 0.0f;
      flat[j] = ramps ? g1 : g0[j];
    }
    const uint32_t r = anyRamp ? std::min(ramp, count) : 0;
    if (C == 1) AddStereo<1>(scratch, count, base, r, g0, slope, flat);
    else AddStereo<2>(scratch, count, base, r, g0, slope, flat);
    return;
  }
  for (uint32_t i = 0; i < C; ++i) {
    for (uint32_t j = 0; j < outChannels && j < 9; ++j) {
      const float factor = ChannelFactor(C, i, outChannels, order[j]);
      if (factor == 0.0f) continue;
      const float g0 = factor * last.gains[j], g1 = factor * next.gains[j];
      const float dg = ramp > 0 ? (g1 - g0) / float(ramp) : 0.0f;
      if (ramp > 0 && std::fabs(dg) > kEpsilon) {
        const uint32_t r = std::min(ramp, count);
        AddRamped(scratch + i, C, base + j, outChannels, r, g0, dg);
        AddScaled(scratch + size_t(r) * C + i, C, base + size_t(r) * outChannels + j, outChannels,
                  count - r, g1);
      } else {
        AddScaled(scratch + i, C, base + j, outChannels, count, g0);
      }
    }
  }
}

void ConvertOutput(const AudioBuffer& mix, uint32_t format, void* output, uint32_t samples) {
  const float* in = mix.GetData();
  switch (FormatBytesPerSample(format)) {
    case 2: {
      auto* out = static_cast<int16_t*>(output);
      for (uint32_t i = 0; i < samples; ++i) {
        float v = in[i] * 32768.0f;
        v = v >= 32767.0f ? 32767.0f : v <= -32768.0f ? -32768.0f : v;
        out[i] = v == v ? int16_t(v) : int16_t(0);
      }
      break;
    }
    case 4: std::memcpy(output, in, size_t(samples) * sizeof(float)); break;
    default: break;
  }
}

}  // namespace

// ---- Hooks and clocks ----

void rkalSetBusGraph(AudioBusGraph* graph) { g_graph.store(graph); }
void rkalSetReleaseSourcesHook(void (*release)(const uint32_t*, uint32_t)) { g_release.store(release); }
void rkalSetDebugCapture(bool (*debugMode)(), DebugSignalCapture* capture) {
  g_capture.store(capture);
  g_debugMode.store(debugMode);
}
int64_t rkalGetLastMixTime() { return g_lastMixTime.load(); }
void rkalSetLastMixTimeIfUnset(int64_t now) {
  int64_t zero = 0;
  g_lastMixTime.compare_exchange_strong(zero, now);
}

uint32_t SourceStep(const ALsource& s, const ALbuffer& b, const ALCdevice_struct& device) {
  const float v = s.dopplerRatio * s.pitch * float(b.frequency) / float(device.frequency) * 16384.0f;
  if (!(v > 0.0f) || v >= 9.2e18f) return 0;  // NaN, none, or past any position
  return uint32_t(int64_t(v));
}

// ---- Block mix ----

void rkalMixBlock(ALCdevice_struct* device, void* output, uint32_t frames) {
  ALCcontext* ctx = CurrentContext();
  AudioBusGraph* graph = g_graph.load();
  const uint32_t outChannels = device != nullptr ? std::min<uint32_t>(device->channels, 9) : 0;
  const uint32_t outBytes = device != nullptr ? FormatBytesPerSample(device->format) : 0;
  if (device == nullptr) return;
  if (ctx == nullptr || graph == nullptr || frames == 0 || outChannels == 0) {
    if (output != nullptr) std::memset(output, 0, size_t(frames) * outChannels * outBytes);
    return;
  }
  AudioLock mixerHold(graph->Lock());
  AudioBusNode* mainBus = graph->MainBus();
  if (mainBus == nullptr) {
    if (output != nullptr) std::memset(output, 0, size_t(frames) * outChannels * outBytes);
    return;
  }
  AudioBuffer& scratch = graph->Scratch();
  {
    AudioLock contextHold(ctx->lock);
    for (ALsource* s : ctx->sources)
      if (s->state != RKAL_INITIAL && s->state != RKAL_STOPPED) BufferNewData(ctx, s);

    uint32_t maxChannels = 0;
    for (ALsource* s : ctx->activeSources)
      if ((s->listenerMask & device->listenerMask) && s->currentBuffer != nullptr)
        maxChannels = std::max(maxChannels, FormatChannels(s->currentBuffer->format));
    scratch.Resize(int32_t(std::max<uint32_t>(maxChannels, 1)), int32_t(frames));
    graph->SizeBuses(int32_t(outChannels), int32_t(frames));
    const int64_t lastMix = g_lastMixTime.load();

    for (ALsource* s : ctx->activeSources) {
      if (!(s->listenerMask & device->listenerMask)) continue;
      if (s->bus == nullptr) s->bus = mainBus;
      AudioBuffer& target = graph->BusBuffer(s->bus);
      ALbuffer* b = s->currentBuffer;
      if (b == nullptr || target.GetData() == nullptr || scratch.GetData() == nullptr) continue;
      const uint32_t C = FormatChannels(b->format), B = FormatBytesPerSample(b->format);

      uint32_t n = frames, start = 0;
      s->startFrames = 0;
      if (s->sampleOffset == 0 && lastMix > 0) {
        const double d = double(s->playTime - lastMix) / 1e9 * double(b->frequency);
        if (d > 0 && d < double(frames) && uint32_t(d) > 0) {
          start = uint32_t(d);
          n = frames - start;
          s->startFrames = n;
        }
      }
      const bool first = s->firstBlock != 0;
      GainRecord next;
      if (first) {
        s->appliedGain = s->gain;
        next = ComputeGainRecord(*s, *ctx, *device, s->gain);
        s->lastGains = next;
        s->firstBlock = 0;
      } else {
        next = ComputeGainRecord(*s, *ctx, *device, s->gain);
      }
      const Renderer render = (C >= 1 && C <= 2 && B >= 1 && B <= 4) ? kRenderers[C - 1][B - 1] : nullptr;
      if (render == nullptr) {
        RkalLog(2, "no mixing function for %d source channels %d source bytes\n", int(C), int(B));
        continue;
      }
      s->dopplerRatio = next.doppler;
      const uint32_t produced = render(*s, SourceStep(*s, *b, *device), n, scratch.GetData());
      AddIntoBus(scratch.GetData(), C, std::min(n, produced), target.GetData(), outChannels,
                 device->channelOrder, start, first ? 0 : n, s->lastGains, next);
      s->lastGains = next;
      s->appliedGain = s->gain;
    }
  }
  scratch.Resize(int32_t(outChannels), int32_t(frames));
  graph->ProcessBuses(scratch, int32_t(outChannels), int32_t(frames));
  bool (*debugMode)() = g_debugMode.load();
  DebugSignalCapture* capture = g_capture.load();
  if (debugMode != nullptr && capture != nullptr && debugMode()) capture->Write(scratch);
  if (output != nullptr && scratch.GetData() != nullptr)
    ConvertOutput(scratch, device->format, output, frames * outChannels);
  const int64_t now = rkalNow();
  g_lastMixTime.store(now);
  g_nextBlockTime = now + int64_t(double(frames) * 1e9 / double(device->frequency));
}

// ---- Advance ----

void AdvanceAll(ALCcontext* ctx, ALCdevice_struct* device, uint32_t frames) {
  for (size_t idx = 0; idx < ctx->sources.size(); ++idx) {
    ALsource* s = ctx->sources[idx];
    if (s->state == RKAL_STOPPING && s->appliedGain == 0.0f) {
      StopSource(ctx, s);
      continue;
    }
    if (s->state != RKAL_PLAYING || s->currentBuffer == nullptr) continue;
    ALbuffer* b = s->currentBuffer;
    const uint32_t m = s->startFrames >= 1 ? s->startFrames : frames;
    const uint32_t a = s->fraction + SourceStep(*s, *b, *device) * m;
    const uint32_t moved = a >> 14;
    s->sampleOffset += moved;
    s->fraction = a & 0x3FFF;
    for (;;) {
      const bool crossed = s->sampleOffset >= b->loopEnd && s->sampleOffset - moved < b->loopEnd;
      if (s->looping && crossed) {
        const uint32_t len = b->loopEnd - b->loopStart;
        s->sampleOffset = len > 0 ? (s->sampleOffset - b->loopEnd) % len + b->loopStart : b->loopStart;
        if (s->sampleOffset < b->frames) break;
        continue;
      }
      if (s->sampleOffset < b->frames) break;
      if (s->type == RKAL_STREAMING) {
        s->sampleOffset -= b->frames;
        s->currentBuffer = b->queueNext;
        if (s->currentBuffer == nullptr) {
          StopSource(ctx, s);
          break;
        }
        s->processed += 1;
        ReleaseProcessed(ctx, s);
        b = s->currentBuffer;
        continue;
      }
      StopSource(ctx, s);
      break;
    }
  }
}

void rkalAdvanceSources(ALCdevice_struct* device, uint32_t frames) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr || device == nullptr) return;
  std::vector<uint32_t>* handOff;
  {
    AudioLock hold(ctx->lock);
    AdvanceAll(ctx, device, frames);
    ctx->stoppedHandOff.clear();
    ctx->stoppedHandOff.swap(ctx->stoppedSourceIds);
    handOff = &ctx->stoppedHandOff;  // only the mixing thread touches it
  }
  if (handOff->empty()) return;
  if (auto release = g_release.load()) release(handOff->data(), uint32_t(handOff->size()));
}

void rkalCatchUpSources(ALCdevice_struct* device, uint32_t n) {
  if (device == nullptr || !device->catchUp) return;
  if (g_nextBlockTime != 0 && device->frequency != 0) {
    auto due = [&] {
      return double(rkalNow() - g_nextBlockTime) / 1e9 * double(device->frequency) + g_catchUpCarry;
    };
    double d = due();
    // Bounded: `due` grows with the clock, so this waits at most one block.
    for (int i = 0; i < 10000 && std::trunc(d) - double(n) < 0; ++i) {
      AudioThread::SleepMs(1);
      d = due();
    }
    g_catchUpCarry = d - std::trunc(d);
    const double k = std::trunc(d) - double(n);
    if (k > 0) rkalAdvanceSources(device, uint32_t(std::min(k, 4294967295.0)));
  }
  device->catchUp = 0;
}
