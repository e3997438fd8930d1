#include "audio/mixer/audio_mixer.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_nextBusHandle{0};
}

AudioMixer::AudioMixer() { mainBus_.handle = g_nextBusHandle.fetch_add(1); }

void AudioMixer::ResetHandles() { g_nextBusHandle.store(0); }

void AudioMixer::SizeBuses(int32_t channels, int32_t frames) { mainBus_.buffer.Resize(channels, frames); }

void AudioMixer::ProcessBuses(AudioBuffer& mix, int32_t channels, int32_t frames) {
  const float* in = mainBus_.buffer.GetData();
  float* out = mix.GetData();
  if (in == nullptr || out == nullptr || mainBus_.buffer.GetDim0() != channels ||
      mainBus_.buffer.GetDim1() != frames)
    return;
  const int32_t n = channels * frames;
  for (int32_t i = 0; i < n; ++i) out[i] += in[i];
}

AudioBusNode* AudioMixer::FindBus(uint32_t handle) {
  return handle == mainBus_.handle ? &mainBus_ : nullptr;
}

void AudioMixer::NotifyDeviceChange(uint32_t, uint32_t) {}
