/*
 * Carries recorded sound from an input device to the caller. Opening a device starts a thread that
 * drains the input in packets, converts them and writes the result to the ring, from which
 * CaptureRead takes it. That thread runs from open to close; start and stop only flip a flag that
 * decides whether it stores sound or silence. The ring has its own lock, while the device's format
 * fields and pointers have none: they are set before the thread starts and released after it is
 * joined.
 */
#include "audio/mixer/capture.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/audio_device/audio_device.h"

// ---- Ring ----

CaptureRing::CaptureRing(uint64_t capacity) : capacity_(capacity) {
  data_ = static_cast<uint8_t*>(RkalAllocator().Alloc(capacity));
  // Zero capacity marks the failed allocation. Each ring call tests for it first, as capacity_ - 1
  // would wrap to a huge number, and CaptureOpen gives the device up.
  if (data_ == nullptr) capacity_ = 0;
}

CaptureRing::~CaptureRing() { RkalAllocator().Free(data_); }

uint64_t CaptureRing::Available() {
  if (capacity_ == 0) return 0;
  AudioLock hold(lock_);
  return AvailableLocked();
}

uint64_t CaptureRing::Free() {
  if (capacity_ == 0) return 0;
  AudioLock hold(lock_);
  // The spare byte tells full from empty, since equal positions mean empty.
  return capacity_ - 1 - AvailableLocked();
}

uint64_t CaptureRing::Write(const void* source, uint64_t n) {
  if (capacity_ == 0) return 0;
  AudioLock hold(lock_);
  n = std::min(n, capacity_ - 1 - AvailableLocked());
  // The copy is split where the storage ends. With capacity 8, write position 6 and read position
  // 2, 3 bytes are free: a write of 5 is cut to 3, puts 2 at the end and 1 at the start, and
  // leaves the write position at 1.
  const uint64_t first = std::min(n, capacity_ - writePos_);
  std::memcpy(data_ + writePos_, source, first);
  std::memcpy(data_, static_cast<const uint8_t*>(source) + first, n - first);
  writePos_ += n;
  if (writePos_ >= capacity_) writePos_ -= capacity_;
  return n;
}

uint64_t CaptureRing::Read(void* destination, uint64_t n) {
  if (capacity_ == 0) return 0;
  AudioLock hold(lock_);
  n = std::min(n, AvailableLocked());
  const uint64_t first = std::min(n, capacity_ - readPos_);
  std::memcpy(destination, data_ + readPos_, first);
  std::memcpy(static_cast<uint8_t*>(destination) + first, data_, n - first);
  readPos_ += n;
  if (readPos_ >= capacity_) readPos_ -= capacity_;
  return n;
}

// ---- Converter ----

CaptureConverter::CaptureConverter(uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample)
    : key_(channels * 256 + bitsPerSample) {
  // Source frames per output sample, with 14 fractional bits. 48,000 Hz gives 49152, exactly 3
  // frames; 44,100 Hz gives 45158, so the first step moves 2 frames and carries 12390, and the
  // second moves 3 and carries 8396. Rates below 16,000 Hz give a step under one frame, which
  // repeats frames.
  step_ = uint32_t(float(sampleRate / 16000.0) * 16384.0f);
  // A zero step would never leave the first frame.
  if (step_ == 0) step_ = 1;
}

namespace {

#ifdef __SSE2__
// Four outputs a turn, with the same single-precision steps as the scalar form (so the same
// results); `s` floats between the frames taken.
template <bool kStereo>
uint32_t ConvertFours(const float* in, size_t s, uint32_t count, int16_t* out) {
  const __m128 scale = _mm_set1_ps(32767.0f), half = _mm_set1_ps(0.5f);
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  auto four = [&](const float* f) {
    __m128 v;
    if constexpr (kStereo) {
      const __m128 a = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(f))),
                                    reinterpret_cast<const __m64*>(f + s));
      const __m128 b = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(f + 2 * s))),
                                    reinterpret_cast<const __m64*>(f + 3 * s));
      // Each load holds two frames as left, right, left, right; 0x88 picks the lefts and 0xDD the
      // rights.
      const __m128 left = _mm_shuffle_ps(a, b, 0x88), right = _mm_shuffle_ps(a, b, 0xDD);
      v = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(right, scale), _mm_mul_ps(left, scale)), half);
    } else {
      v = _mm_mul_ps(s == 1 ? _mm_loadu_ps(f) : _mm_set_ps(f[3 * s], f[2 * s], f[s], f[0]), scale);
    }
    // The operand order matters: _mm_max_ps answers its second operand when either is NaN, so NaN
    // becomes -32768 as in Saturate.
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, lo), hi));
  };
  uint32_t i = 0;
  // Only whole groups of eight are converted, and the caller finishes the rest. Of 171 samples,
  // 168 are done here and 3 in the scalar loop.
  for (const float* f = in; i + 8 <= count; i += 8, f += 8 * s)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(four(f), four(f + 4 * s)));
  return i;
}
#endif

}  // namespace

void ConvertStrided(const float* in, bool stereo, uint64_t k, uint32_t count, int16_t* out) {
  uint32_t i = 0;
#ifdef __SSE2__
  i = stereo ? ConvertFours<true>(in, size_t(2 * k), count, out) : ConvertFours<false>(in, size_t(k), count, out);
#endif
  for (; i < count; ++i) {
    const float* f = in + (stereo ? 2 : 1) * i * k;
    out[i] = Saturate(stereo ? (f[1] * 32767.0f + f[0] * 32767.0f) * 0.5f : f[0] * 32767.0f);
  }
}

// ---- Device list ----

namespace {

constexpr uint32_t kNameArea = 1024;
// Process-wide: the machine's device names (rebuilt on each query) and their test hook.
char g_names[kNameArea] = {};
std::vector<std::string> (*g_namesForTesting)() = nullptr;

constexpr uint32_t kPacketBytes = 8192;

int CaptureLoop(void* arg) {
  auto* d = static_cast<ALCdevice_capture*>(arg);
  CaptureConverter converter(d->sampleRate, d->streamChannels, d->bitsPerSample);
  const uint32_t frameBytes = converter.FrameBytes();
  // FrameBytes is 0 for an unsupported format, so the loop below never dequeues and the thread
  // only sleeps until it is told to quit.
  if (!converter.Supported())
    RkalLog(2, "Unhandled input format : %d channels, %d bits per sample\n", int(d->streamChannels),
            int(d->bitsPerSample));
  alignas(8) uint8_t scratch[kPacketBytes];
  auto store = [d](const int16_t* samples, uint32_t count) { d->ring->Write(samples, uint64_t(count) * 2); };
  while (!d->thread.IsQuitRequested()) {
    // Pieces of whole frames that fit the scratch; a vanished device just yields nothing.
    uint32_t got = 0;
    while (d->input != nullptr && frameBytes != 0 &&
           (got = d->input->Dequeue(scratch, kPacketBytes - kPacketBytes % frameBytes)) > 0) {
      const uint32_t frames = got / frameBytes;
      // Stopped capture still drains the input and converts zeros, so the ring goes on receiving
      // silence and the converter's position advances as it does while recording.
      if (!d->capturing.load()) std::memset(scratch, 0, got);
      converter.Convert(scratch, frames, store);
      // Checked after each packet too, so that a long backlog does not hold up the thread's end.
      if (d->thread.IsQuitRequested()) break;
    }
    AudioThread::SleepMs(10);
  }
  return 0;
}

}  // namespace

void rkalSetCaptureNamesForTesting(std::vector<std::string> (*names)()) { g_namesForTesting = names; }

const char* EnumerateCaptureDevices() {
  // Clearing removes the previous list and supplies the empty name that closes the new one. The
  // returned pointer is to this shared area, so the next query overwrites what an earlier caller
  // was given.
  std::memset(g_names, 0, sizeof g_names);
  const std::vector<std::string> names =
      g_namesForTesting != nullptr ? g_namesForTesting() : audio_device::CaptureDeviceNames();
  size_t used = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // Room for the name's NUL and the list's closing empty name.
    if (used + names[i].size() + 1 > kNameArea - 1) {
      RkalLog(2, "out of space for device string %d\n", int(i));
      // The list ends at the first name that does not fit, even if a later one is shorter. A first
      // name of 1,022 characters just fits: with its NUL it takes 1,023 bytes and leaves one for
      // the closing NUL.
      break;
    }
    std::memcpy(g_names + used, names[i].c_str(), names[i].size() + 1);
    used += names[i].size() + 1;
  }
  return g_names;
}

ALCdevice_struct* OpenCaptureDevice(const char* name) {
  bool listed = false;
  if (name != nullptr) {
    // Searches the list left by the last EnumerateCaptureDevices call, so before any such call no
    // name is found.
    for (const char* p = g_names; *p != '\0' && p < g_names + kNameArea; p += std::strlen(p) + 1) {
      if (std::strcmp(p, name) == 0) {
        listed = true;
        break;
      }
    }
  }
  if (!listed) {
    RkalLog(2, "could not find device %s\n", name != nullptr ? name : "");
    return nullptr;
  }
  auto* device = new ALCdevice_capture(name);
  device->CaptureOpen(16000, 32000);
  if (device->input == nullptr || device->ring == nullptr) {
    delete device;
    return nullptr;
  }
  return device;
}

// ---- Device ----

ALCdevice_capture::ALCdevice_capture(std::string deviceName) : name(std::move(deviceName)) {}

ALCdevice_capture::~ALCdevice_capture() {
  // The recording thread writes to the ring, so it must have ended before the ring is freed.
  thread.Join();
  ring.reset();
}

void ALCdevice_capture::CaptureOpen(uint32_t rate, uint32_t bufferSamples) {
  audio_device::OutputFormat want;
  want.frequency = int(rate);
  want.channels = 1;
  want.kind = audio_device::SampleKind::kFloat;
  want.bits = 32;
  want.framesPerBlock = 512;
  std::string error;
  input = audio_device::OpenInput(name, want, &error);
  if (input == nullptr) {
    RkalLog(2, "Error: Could not open the capture device '%s': %s\n", name.c_str(), error.c_str());
    return;
  }
  const audio_device::OutputFormat& have = input->format();
  sampleRate = uint32_t(have.frequency);
  streamChannels = uint32_t(have.channels);
  // Integer samples of any width but 16 are recorded as 0 bits, which no supported key matches.
  // Otherwise mono 32-bit integers would share the key 0x120 with mono float and be read as
  // floats.
  bitsPerSample = have.kind == audio_device::SampleKind::kFloat || have.bits == 16 ? uint32_t(have.bits) : 0;
  RkalLog(4, "Using audio input with stream format: %d Hz - %d channel(s) - %d bits/sample\n", int(sampleRate),
          int(streamChannels), int(bitsPerSample));
  // Two bytes per sample: 32,000 samples make a 64,000-byte ring, about two seconds at 16 kHz.
  ring = std::make_unique<CaptureRing>(uint64_t(bufferSamples) * 2);
  if (ring->capacity() == 0) {
    ring.reset();
    input.reset();
    return;
  }
  input->SetPaused(false);
  // Started last, because the loop reads the format fields, the input and the ring without a lock.
  thread.Start(CaptureLoop, this);
}

void ALCdevice_capture::CaptureClose() {
  if (input != nullptr) input->SetPaused(true);
  // The loop calls Dequeue on the input, so the join has to come before the reset.
  thread.Join();
  input.reset();
}

int32_t ALCdevice_capture::CaptureRead(void* destination, int32_t samples) {
  if (ring == nullptr || destination == nullptr || samples <= 0) return 0;
  // The request counts samples but the answer counts bytes: asking for 160 samples returns at most
  // 320, and the destination needs room for that many bytes.
  return int32_t(ring->Read(destination, uint64_t(samples) * 2));
}

int32_t ALCdevice_capture::CaptureAvailable() { return ring != nullptr ? int32_t(ring->Available() / 2) : 0; }

// ---- Calls ----

ALCdevice_struct* rkalcCaptureOpenDevice(const char* name, uint32_t, uint32_t, int32_t) {
  return OpenCaptureDevice(name);
}

bool rkalcCaptureCloseDevice(ALCdevice_struct* device) {
  if (device == nullptr) return false;
  // Once the flag is cleared, whatever the thread still drains before the join is stored as
  // silence.
  device->CaptureStop();
  device->CaptureClose();
  delete device;
  return true;
}

void rkalcCaptureStart(ALCdevice_struct* device) {
  if (device != nullptr) device->CaptureStart();
}

void rkalcCaptureStop(ALCdevice_struct* device) {
  if (device != nullptr) device->CaptureStop();
}

int32_t rkalcCaptureSamples(ALCdevice_struct* device, void* destination, int32_t samples) {
  return device != nullptr ? device->CaptureRead(destination, samples) : 0;
}
