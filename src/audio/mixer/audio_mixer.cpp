/*
 * Runs the bus half of each audio block and keeps the graph and effect table it works on.
 * SizeBuses shapes the bus buffers first, sources are rendered into them, and ProcessBuses then
 * folds the other buses into the main one and the main one into the caller's mix. The graph is
 * flat: buses feed only the main bus. Changes to the bus list and device notices take the mixer
 * lock here, while FindBus and FindEffect take none.
 */
#include "audio/mixer/audio_mixer.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<uint32_t> g_nextBusHandle{0};

// A buffer of another shape is skipped whole, so a bus not sized for this block adds nothing.
void AddInto(const AudioBuffer& from, float* out, int32_t channels, int32_t frames) {
  const float* in = from.GetData();
  if (in == nullptr || out == nullptr || from.GetDim0() != channels || from.GetDim1() != frames) return;
  const int32_t n = channels * frames;
  for (int32_t i = 0; i < n; ++i) out[i] += in[i];
}

void RunSlots(AudioBusNode& bus, int32_t channels, int32_t frames) {
  float* samples = bus.buffer.GetData();
  if (samples == nullptr) return;
  for (const auto& effect : bus.slots)
    if (effect) effect->Process(samples, channels, frames);
  bus.gain.Process(samples, channels, frames);
}

}  // namespace

AudioMixer::AudioMixer() { mainBus_.handle = g_nextBusHandle.fetch_add(1); }

AudioMixer::~AudioMixer() = default;

void AudioMixer::ResetHandles() {
  g_nextBusHandle.store(0);
  AudioEffect::ResetHandles();
}

void AudioMixer::SizeBuses(int32_t channels, int32_t frames) {
  mainBus_.buffer.Resize(channels, frames);
  for (auto& bus : buses_) bus->buffer.Resize(channels, frames);
}

void AudioMixer::ProcessBuses(AudioBuffer& mix, int32_t channels, int32_t frames) {
  float* main = mainBus_.buffer.GetData();
  if (main == nullptr || mainBus_.buffer.GetDim0() != channels || mainBus_.buffer.GetDim1() != frames) return;
  for (auto& bus : buses_) {
    if (bus->bypass.load(std::memory_order_relaxed) == 0 && !bus->emitters.empty())
      RunSlots(*bus, channels, frames);
    // Added even when RunSlots was skipped, so a bypassed bus is still heard, without its effects
    // or its gain.
    AddInto(bus->buffer, main, channels, frames);
  }
  if (mainBus_.bypass.load(std::memory_order_relaxed) == 0) RunSlots(mainBus_, channels, frames);
  AddInto(mainBus_.buffer, mix.GetData(), channels, frames);
}

AudioBusNode* AudioMixer::FindBus(uint32_t handle) {
  if (handle == mainBus_.handle) return &mainBus_;
  for (auto& bus : buses_)
    if (bus->handle == handle) return bus.get();
  return nullptr;
}

AudioBusNode* AudioMixer::CreateBus() {
  auto bus = std::make_unique<AudioBusNode>();
  bus->handle = g_nextBusHandle.fetch_add(1);
  // The node is built before the lock is taken, so the mixing thread does not wait for its
  // construction.
  AudioLock hold(lock_);
  buses_.push_back(std::move(bus));
  return buses_.back().get();
}

void AudioMixer::DestroyBus(AudioBusNode* bus) {
  // A pointer that is not in the list, such as the main bus, leaves this null and changes nothing.
  std::unique_ptr<AudioBusNode> gone;  // released after the lock, with its slots' references
  {
    AudioLock hold(lock_);
    for (size_t i = 0; i < buses_.size(); ++i) {
      if (buses_[i].get() != bus) continue;
      gone = std::move(buses_[i]);
      buses_.erase(buses_.begin() + ptrdiff_t(i));
      break;
    }
  }
}

std::shared_ptr<AudioEffect> AudioMixer::FindEffect(uint32_t handle) const {
  auto it = effects_.find(handle);
  return it != effects_.end() ? it->second : nullptr;
}

void AudioMixer::NotifyDeviceChange(uint32_t sampleRate, uint32_t channels) {
  const AudioDeviceFormat format{sampleRate, channels};
  AudioLock hold(lock_);
  for (auto& [handle, effect] : effects_) effect->OnDeviceFormat(format);
}
