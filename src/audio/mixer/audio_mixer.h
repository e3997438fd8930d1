// The library's mixer: the graph of buses that the block mix renders sources into, and the table
// of effects created through the library.
//
// Every source sends to one bus (its emitter's, else the main bus). Once per block each other bus
// runs its effect slots 0-7 and its gain (only while an emitter is routed to it and it is not
// bypassed) and is added into the main bus; the main bus runs its slots and gain (unless bypassed)
// and becomes the block's mix. Bus handles come from one counter that only grows, so the main bus,
// made first, is handle 0; its gain is the first effect made, so it holds effect handle 0.
//
// Threads: the mixing thread runs SizeBuses/ProcessBuses under Lock() (taken before the context
// lock); the main thread changes the graph (buses, slots, emitter routing, device changes) under
// the same lock. Bus bypass and gain are single stores made without the lock. The effect table is
// used only on the main thread; the mixing thread reaches effects through the slots.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "audio/mixer/audio_buffer.h"
#include "audio/mixer/audio_effect.h"

struct AudioEmitter;

struct AudioBusNode {
  uint32_t handle = 0;
  std::atomic<uint8_t> bypass{0};
  GainEffect gain;                             // the bus gain, 1.0 by default
  std::shared_ptr<AudioEffect> slots[8];       // run in order; empty slots skipped
  AudioBuffer buffer;                          // this block's signal
  std::vector<AudioEmitter*> emitters;         // routed here, in routing order
};

class AudioMixer final : public AudioBusGraph {
 public:
  AudioMixer();
  ~AudioMixer() override;
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;

  AudioMutex& Lock() override { return lock_; }
  AudioBusNode* MainBus() override { return &mainBus_; }
  AudioBuffer& BusBuffer(AudioBusNode* bus) override { return bus->buffer; }
  void SizeBuses(int32_t channels, int32_t frames) override;
  void ProcessBuses(AudioBuffer& mix, int32_t channels, int32_t frames) override;

  // The main bus for its handle, else the first other bus with that handle, else null.
  AudioBusNode* FindBus(uint32_t handle);
  // A new bus at the end of the graph (under the lock).
  AudioBusNode* CreateBus();
  // Removes a bus other than the main one (under the lock); its emitters must have been moved.
  void DestroyBus(AudioBusNode* bus);
  const std::vector<std::unique_ptr<AudioBusNode>>& Buses() const { return buses_; }

  // The effect table, by effect handle.
  std::unordered_map<uint32_t, std::shared_ptr<AudioEffect>>& Effects() { return effects_; }
  std::shared_ptr<AudioEffect> FindEffect(uint32_t handle) const;

  // A new output device: every effect in the table takes its format, under the mixer lock.
  void NotifyDeviceChange(uint32_t sampleRate, uint32_t channels);

  // Puts the bus and effect handle counters back to 0 (a new game in the same process).
  static void ResetHandles();

 private:
  AudioMutex lock_;
  AudioBusNode mainBus_;
  std::vector<std::unique_ptr<AudioBusNode>> buses_;
  std::unordered_map<uint32_t, std::shared_ptr<AudioEffect>> effects_;
};
