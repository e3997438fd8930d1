/*
 * Copies each mixed block into buffers_[writer_] outside the lock and flips writer_ only while
 * reader_ is -1, so during a loan one buffer is overwritten again and again.
 */
#include "audio/mixer/debug_capture.h"

#include <cstring>

void DebugSignalCapture::Write(const AudioBuffer& block) {
  AudioBuffer& out = buffers_[writer_];
  // Returning before the flip keeps the last complete block available to Acquire.
  if (!out.Resize(block.GetDim0(), block.GetDim1())) return;
  if (block.GetData() != nullptr)
    std::memcpy(out.GetData(), block.GetData(),
                size_t(block.GetDim0()) * size_t(block.GetDim1()) * sizeof(float));
  AudioLock hold(lock_);
  if (reader_ == -1) writer_ ^= 1;
}

const AudioBuffer& DebugSignalCapture::Acquire() {
  AudioLock hold(lock_);
  reader_ = writer_ ^ 1;
  return buffers_[reader_];
}

void DebugSignalCapture::Release() {
  AudioLock hold(lock_);
  reader_ = -1;
}
