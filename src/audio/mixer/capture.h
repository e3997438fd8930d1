// Capture devices: a recording thread per device turns what SDL has recorded into 16 kHz mono
// 16-bit samples and keeps them in a ring until the input API reads them.
#pragma once

#include <atomic>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/mixer/mixer_internal.h"

namespace audio_device {
class Input;
}

// Bytes waiting between the recording thread (the one writer) and the main thread (the one
// reader). One byte always stays free, so it holds at most capacity - 1; a full ring drops the
// newest bytes.
class CaptureRing {
 public:
  explicit CaptureRing(uint64_t capacity);
  ~CaptureRing();
  CaptureRing(const CaptureRing&) = delete;
  CaptureRing& operator=(const CaptureRing&) = delete;

  uint64_t Write(const void* source, uint64_t n);  // answers the bytes stored
  uint64_t Read(void* destination, uint64_t n);    // answers the bytes copied
  uint64_t Available();
  uint64_t Free();
  uint64_t capacity() const { return capacity_; }

 private:
  uint64_t AvailableLocked() const { return (capacity_ + writePos_ - readPos_) % capacity_; }

  AudioMutex lock_;
  uint8_t* data_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t readPos_ = 0;
  uint64_t writePos_ = 0;
};

// Turns the recorded stream into 16 kHz mono 16-bit. Mono 16-bit is copied at any rate; mono and
// stereo float are decimated in 14-bit fixed-point steps (stereo averaged), saturated. The step's
// position carries from one packet to the next, so split packets convert as one stream. Output
// goes to `sink(samples, count)` in pieces of at most kPiece samples.
class CaptureConverter {
 public:
  static constexpr uint32_t kPiece = 2048;
  CaptureConverter(uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample);
  uint32_t key() const { return key_; }
  bool Supported() const { return key_ == 0x110 || key_ == 0x120 || key_ == 0x220; }
  uint32_t FrameBytes() const { return key_ == 0x110 ? 2 : key_ == 0x120 ? 4 : key_ == 0x220 ? 8 : 0; }

  template <class Sink>
  void Convert(const void* raw, uint32_t frames, Sink&& sink) {
    uint32_t count = 0;
    if (key_ == 0x110) {
      const auto* in = static_cast<const uint8_t*>(raw);
      for (uint32_t f = 0; f < frames; ++f) {
        std::memcpy(&out_[count], in + 2 * f, 2);
        if (++count == kPiece) sink(out_, count), count = 0;
      }
    } else if (Supported()) {
      const auto* in = static_cast<const float*>(raw);
      while (position_ < frames) {
        out_[count] = Sample(in, position_);
        if (++count == kPiece) sink(out_, count), count = 0;
        accumulator_ += step_;
        position_ += accumulator_ >> 14;
        accumulator_ &= 0x3FFF;
      }
      position_ -= frames;
    }
    if (count > 0) sink(out_, count);
  }

 private:
  int16_t Sample(const float* in, uint64_t frame) const;

  uint32_t key_;
  uint32_t step_ = 0;
  uint32_t accumulator_ = 0;
  uint64_t position_ = 0;  // the next source frame, counted from the current packet's start
  int16_t out_[kPiece] = {};
};

// The capture member of the device family.
struct ALCdevice_capture : ALCdevice_struct {
  explicit ALCdevice_capture(std::string deviceName);
  ~ALCdevice_capture() override;
  void CaptureOpen(uint32_t rate, uint32_t bufferSamples) override;
  void CaptureClose() override;
  void CaptureStart() override { capturing.store(true); }
  void CaptureStop() override { capturing.store(false); }
  int32_t CaptureRead(void* destination, int32_t samples) override;
  int32_t CaptureAvailable() override;

  std::string name;
  std::unique_ptr<CaptureRing> ring;
  std::unique_ptr<audio_device::Input> input;
  uint32_t sampleRate = 16000;
  uint32_t streamChannels = 0;
  uint32_t bitsPerSample = 0;
  std::atomic<bool> capturing{false};  // read by the recording thread; silence while clear
  std::atomic<uint64_t> turns{0};      // recording-thread passes, for tests
};

// The packed name list for the 0x310 query: names (each NUL-ended) then an empty name, at most
// 1,024 bytes; an empty string when no device is listed.
const char* EnumerateCaptureDevices();
// Opens the listed device of that exact name (16 kHz, 32,000-sample ring); null when it is not
// listed or does not open.
ALCdevice_struct* OpenCaptureDevice(const char* name);

// Test seam: where the names come from (null: SDL's capture list).
void rkalSetCaptureNamesForTesting(std::vector<std::string> (*names)());
