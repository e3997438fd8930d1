// The library's mixer: the graph of buses that the block mix renders sources into.
//
// Every source sends to one bus (its emitter's, else the main bus); once per block the buses are
// processed and added into the block's mix. Bus handles come from one counter that only grows, so
// the main bus, made first, is handle 0. Until effect buses arrive the graph is the main bus alone,
// added into the mix unprocessed.
//
// Threads: the mixing thread runs SizeBuses/ProcessBuses under Lock() (taken before the context
// lock); the main thread changes the graph (emitter routing) under the same lock.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/mixer/audio_buffer.h"

struct AudioEmitter;

struct AudioBusNode {
  uint32_t handle = 0;
  uint8_t bypass = 0;
  AudioBuffer buffer;                   // this block's signal
  std::vector<AudioEmitter*> emitters;  // routed here, in routing order
};

class AudioMixer final : public AudioBusGraph {
 public:
  AudioMixer();
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;

  AudioMutex& Lock() override { return lock_; }
  AudioBusNode* MainBus() override { return &mainBus_; }
  AudioBuffer& BusBuffer(AudioBusNode* bus) override { return bus->buffer; }
  void SizeBuses(int32_t channels, int32_t frames) override;
  void ProcessBuses(AudioBuffer& mix, int32_t channels, int32_t frames) override;

  // The bus with that handle, or null.
  AudioBusNode* FindBus(uint32_t handle);
  // A new output device: effects re-derive their settings (none yet).
  void NotifyDeviceChange(uint32_t sampleRate, uint32_t channels);

  // Puts the handle counter back to 0 (a new game in the same process).
  static void ResetHandles();

 private:
  AudioMutex lock_;
  AudioBusNode mainBus_;
};
