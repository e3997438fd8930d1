// Float sample buffers and the bus stage of a mixing block.
//
// AudioBuffer is a 2-D float array (channels x frames for bus and mix buffers, frames
// interleaved) whose storage comes from the allocator table and only grows: Resize() allocates
// only when a dimension exceeds what the storage was made for, and always clears.
//
// AudioBusGraph is what the block mix needs of the mixer above it: the mixer lock (taken before
// the context lock, never after), the main bus, the buffer of a bus, and the bus processing that
// turns the bus buffers into the block's mix. The library's mixer (audio_mixer.h) implements it.
#pragma once

#include <cstdint>

#include "audio/mixer/audio_callbacks.h"

class AudioBuffer {
 public:
  AudioBuffer() = default;
  virtual ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  // Each dimension becomes at least 1; the d0 x d1 floats are zeroed. False when the storage
  // could not be allocated (the buffer is then empty, dimensions 0).
  virtual bool Resize(int32_t d0, int32_t d1);
  float* GetData() { return data_; }
  const float* GetData() const { return data_; }
  int32_t GetDim0() const { return dims_[0]; }
  int32_t GetDim1() const { return dims_[1]; }
  float GetSample(int32_t i, int32_t j) const;
  void SetSample(int32_t i, int32_t j, float value);

 private:
  float* data_ = nullptr;
  int32_t capacity_[2] = {0, 0};
  int32_t dims_[2] = {0, 0};
};

struct AudioBusNode;  // the library's bus; the mixer only passes it back to the graph

class AudioBusGraph {
 public:
  virtual ~AudioBusGraph() = default;
  virtual AudioMutex& Lock() = 0;
  virtual AudioBusNode* MainBus() = 0;  // null: the block mixes nothing
  virtual AudioBuffer& BusBuffer(AudioBusNode* bus) = 0;
  // Sizes (and so clears) every bus buffer to (channels, frames), main bus first.
  virtual void SizeBuses(int32_t channels, int32_t frames) = 0;
  // Processes the buses and adds them into `mix`, already sized to (channels, frames).
  virtual void ProcessBuses(AudioBuffer& mix, int32_t channels, int32_t frames) = 0;
  AudioBuffer& Scratch() { return mix_; }

 private:
  AudioBuffer mix_;  // per-source scratch during the block, then the block's float mix
};
