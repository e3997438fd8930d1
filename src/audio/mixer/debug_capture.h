// The last mixed block, double-buffered for the debug overlay.
//
// The mixing thread writes every block (while debug mode is on); the main thread borrows the last
// complete one with Acquire() and gives it back with Release(). While a buffer is lent the writer
// never flips onto it, so the sample copy runs without the lock and the lent block never changes.
#pragma once

#include "audio/mixer/audio_buffer.h"

class DebugSignalCapture {
 public:
  void Write(const AudioBuffer& block);  // mixing thread
  const AudioBuffer& Acquire();          // main thread; an empty buffer before any write
  void Release();

 private:
  AudioBuffer buffers_[2];
  AudioMutex lock_;
  int reader_ = -1;  // lent buffer, -1 for none
  int writer_ = 0;   // the buffer the mixer writes next
};
