/*
 * Keeps a zeroed 2-D float array in one block, first index adjacent; reads outside the current
 * dimensions give 0 and writes there are dropped.
 */
#include "audio/mixer/audio_buffer.h"

#include <cstring>

AudioBuffer::~AudioBuffer() { RkalAllocator().Free(data_); }

bool AudioBuffer::Resize(int32_t d0, int32_t d1) {
  if (d0 < 1) d0 = 1;
  if (d1 < 1) d1 = 1;
  // Each dimension is compared alone: storage for 2 x 512 is replaced for 1 x 1024, though both
  // hold 1024 floats.
  if (capacity_[0] < d0 || capacity_[1] < d1) {
    RkalAllocator().Free(data_);
    data_ = static_cast<float*>(RkalAllocator().Alloc(uint64_t(d0) * uint64_t(d1) * sizeof(float)));
    if (data_ == nullptr) {
      capacity_[0] = capacity_[1] = dims_[0] = dims_[1] = 0;
      return false;
    }
    capacity_[0] = d0;
    capacity_[1] = d1;
  }
  dims_[0] = d0;
  dims_[1] = d1;
  std::memset(data_, 0, size_t(d0) * size_t(d1) * sizeof(float));
  return true;
}

float AudioBuffer::GetSample(int32_t i, int32_t j) const {
  if (i < 0 || j < 0 || i >= dims_[0] || j >= dims_[1]) return 0.0f;
  return data_[i + dims_[0] * j];
}

void AudioBuffer::SetSample(int32_t i, int32_t j, float value) {
  if (i < 0 || j < 0 || i >= dims_[0] || j >= dims_[1]) return;
  data_[i + dims_[0] * j] = value;
}
