// Capture devices: a recording thread per device turns what SDL has recorded into 16 kHz mono
// 16-bit samples and keeps them in a ring until the input API reads them.
#pragma once

#include <algorithm>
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

// out[i] = the saturated sample of frame i * k (stereo: left and right averaged), i < count.
void ConvertStrided(const float* in, bool stereo, uint64_t k, uint32_t count, int16_t* out);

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
  uint64_t AvailableLocked() const {
    return writePos_ >= readPos_ ? writePos_ - readPos_ : capacity_ + writePos_ - readPos_;
  }

  AudioMutex lock_;
  uint8_t* data_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t readPos_ = 0;
  uint64_t writePos_ = 0;
};

// Truncates toward zero into [-32768, 32767] without branches (maxss/minss); NaN gives -32768.
inline int16_t Saturate(float v) {
  v = v > -32768.0f ? v : -32768.0f;
  v = v < 32767.0f ? v : 32767.0f;
  return int16_t(int32_t(v));
}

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
    if (key_ == 0x110) {
      // Whole pieces straight from the packet.
      const auto* in = static_cast<const uint8_t*>(raw);
      for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kPiece);
        std::memcpy(out_, in + size_t(done) * 2, size_t(n) * 2);
        sink(out_, n);
        done += n;
      }
      return;
    }
    if (!Supported()) return;
    const float* in = static_cast<const float*>(raw);
    const bool stereo = key_ == 0x220;
    while (position_ < frames) {
      uint32_t count = 0;
      if (accumulator_ == 0 && (step_ & 0x3FFF) == 0) {
        // Whole-frame steps (48 kHz, 32 kHz, 16 kHz): a plain strided loop.
        const uint64_t k = step_ >> 14;
        const uint64_t want = (frames - position_ + k - 1) / k;
        count = uint32_t(std::min<uint64_t>(want, kPiece));
        ConvertStrided(in + (stereo ? 2 : 1) * position_, stereo, k, count, out_);
        position_ += count * k;
      } else {
        while (position_ < frames && count < kPiece) {
          const float v = stereo ? (in[2 * position_ + 1] * 32767.0f + in[2 * position_] * 32767.0f) * 0.5f
                                 : in[position_] * 32767.0f;
          out_[count++] = Saturate(v);
          accumulator_ += step_;
          position_ += accumulator_ >> 14;
          accumulator_ &= 0x3FFF;
        }
      }
      sink(out_, count);
    }
    position_ -= frames;
  }

 private:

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
};

// The packed name list for the 0x310 query: names (each NUL-ended) then an empty name, at most
// 1,024 bytes; an empty string when no device is listed.
const char* EnumerateCaptureDevices();
// Opens the listed device of that exact name (16 kHz, 32,000-sample ring); null when it is not
// listed or does not open.
ALCdevice_struct* OpenCaptureDevice(const char* name);

// Test seam: where the names come from (null: SDL's capture list).
void rkalSetCaptureNamesForTesting(std::vector<std::string> (*names)());
