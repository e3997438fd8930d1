// The output devices: the SDL2 output fed from the device's own thread, and the null device.
#include <string>

#include "audio/mixer/mixer_internal.h"
#include "platform/audio_device/audio_device.h"

// ---- Null device ----

namespace {

// Runs the threads that pull blocks from the mixer, one for a silent device paced by the clock and
// one for the SDL2 output paced by its queue. Both mix a block from the sources' present
// positions, then advance the sources by the same number of frames, and count it in blocksMixed.
// The silent loop turns elapsed time into frames due: with 1600-frame blocks at 48000 Hz, 50 ms
// make 2400 frames, so one block is mixed and 800 stay due. The SDL loop runs only after Open has
// settled a format and StartMixing has allocated the block.
int NullThread(void* arg) {
  auto* d = static_cast<ALCdevice_null*>(arg);
  const uint64_t bytes = uint64_t(FormatBytesPerSample(d->format)) * FormatChannels(d->format) * d->updateSize;
  d->buffer = RkalAllocator().Alloc(bytes);
  if (d->buffer == nullptr) {
    RkalLog(2, "Error: Could not allocate the dummy audio device's buffer\n");
    return 1;
  }
  int64_t t0 = rkalNow();
  const double period = double(d->updateSize) / double(d->frequency);
  const int64_t periodNs = int64_t(period * 1e6) * 1000;
  if (d->thread.IsQuitRequested()) return 0;
  while (!d->thread.IsQuitRequested()) {
    int64_t due = int64_t(double(rkalNow() - t0) / 1e9 * double(d->frequency));
    if (due < int64_t(d->updateSize)) {
      AudioThread::SleepMs(1);
      continue;
    }
    while (due >= int64_t(d->updateSize)) {
      rkalMixBlock(d, d->buffer, d->updateSize);
      rkalAdvanceSources(d, d->updateSize);
      d->blocksMixed.fetch_add(1);
      t0 += periodNs;
      due -= d->updateSize;
    }
  }
  return 0;
}

}  // namespace

ALCdevice_null::~ALCdevice_null() {
  // The thread mixes into the buffer, so it must have ended before the memory is freed.
  thread.Join();
  RkalAllocator().Free(buffer);
}

void ALCdevice_null::StartMixing() { thread.Start(NullThread, this); }

// ---- SDL2 output ----

namespace {

// At 48000 Hz a block lasts 10 ms, and the thread sleeps while two or more blocks are waiting.
constexpr uint32_t kBlockFrames = 480;
constexpr uint32_t kBlocksQueued = 2;

struct ALCdevice_sdl : ALCdevice_struct {
  ~ALCdevice_sdl() override {
    // The thread uses both the block and the output, so it has to end before either goes away.
    thread.Join();
    RkalAllocator().Free(block);
  }
  void Open(const char*) override;
  void Start() override {
    if (output) output->SetPaused(false);
  }
  void Stop() override {
    if (output) output->SetPaused(true);
  }
  void StartMixing() override;
  void StopMixing() override { thread.Join(); }

  std::unique_ptr<audio_device::Output> output;
  void* block = nullptr;  // one block in the device format
  uint32_t blockBytes = 0;
};

// The formats the mixer renders into: float or 16-bit with a known speaker arrangement.
bool Renderable(uint32_t format) {
  const uint32_t bytes = FormatBytesPerSample(format), channels = FormatChannels(format);
  if (bytes != 2 && bytes != 4) return false;
  return channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 7 || channels == 8;
}

void ALCdevice_sdl::Open(const char*) {
  audio_device::OutputFormat want;
  want.frequency = 48000;
  want.channels = 2;
  want.kind = audio_device::SampleKind::kFloat;
  want.bits = 32;
  want.framesPerBlock = int(kBlockFrames);
  std::string error;
  output = audio_device::OpenOutput(want, &error);
  if (!output) return RaiseError(CurrentContext(), RKAL_INVALID_VALUE);
  const audio_device::OutputFormat& have = output->format();
  const bool isFloat = have.kind == audio_device::SampleKind::kFloat;
  // The endpoint may offer something other than what was asked for, so the device format is worked
  // out from what it actually has.
  const uint32_t fmt = DeviceFormatFromMix(isFloat, uint32_t(have.bits), uint32_t(have.channels));
  // The mixer writes exactly the table's format, so the endpoint must take that format as is.
  const bool matches = FormatChannels(fmt) == uint32_t(have.channels) &&
                       FormatBytesPerSample(fmt) * 8 == uint32_t(have.bits) &&
                       (isFloat || have.kind == audio_device::SampleKind::kSigned || have.bits == 8);
  // On refusal the output is dropped, which is what makes Start, Stop and StartMixing do nothing
  // afterwards.
  if (!Renderable(fmt) || !matches || have.frequency <= 0) {
    output.reset();
    return RaiseError(CurrentContext(), RKAL_INVALID_VALUE);
  }
  frequency = uint32_t(have.frequency);
  channels = uint32_t(have.channels);
  negotiated = 1;
  format = fmt;
  // For stereo float this is 480 * 4 * 2 = 3840 bytes.
  blockBytes = kBlockFrames * FormatBytesPerSample(fmt) * FormatChannels(fmt);
}

int SdlThread(void* arg) {
  auto* d = static_cast<ALCdevice_sdl*>(arg);
  while (!d->thread.IsQuitRequested()) {
    if (!d->output->IsPlaying()) {
      rkalInvalidateDevice();  // the library's tick reopens the output
      return 1;
    }
    // With 3840-byte blocks the thread waits at 7680 queued bytes or more; below that it adds one
    // block.
    if (d->output->QueuedBytes() >= kBlocksQueued * d->blockBytes) {
      AudioThread::SleepMs(1);
      continue;
    }
    // Catching up comes first so that the block is mixed from the corrected positions.
    rkalCatchUpSources(d, kBlockFrames);
    rkalMixBlock(d, d->block, kBlockFrames);
    rkalAdvanceSources(d, kBlockFrames);
    d->blocksMixed.fetch_add(1);
    // A block the output will not take counts as a lost device, and the thread ends with 1 instead
    // of the 0 of a requested quit.
    if (!d->output->Queue(d->block, d->blockBytes)) {
      rkalInvalidateDevice();
      return 1;
    }
  }
  return 0;
}

void ALCdevice_sdl::StartMixing() {
  if (!output) return;
  // The block must exist before the thread starts, since the loop mixes into it without checking.
  block = RkalAllocator().Alloc(blockBytes);
  if (block == nullptr) return RaiseError(CurrentContext(), RKAL_INVALID_VALUE);
  thread.Start(SdlThread, this);
}

}  // namespace

ALCdevice_struct* NewSdlDevice() { return new ALCdevice_sdl; }
