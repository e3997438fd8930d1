// Audio output endpoint over SDL2's queue mode.
//
// One endpoint is the default output, opened for exactly the requested format (SDL converts to
// whatever the hardware takes), and fed by pushing interleaved blocks with Queue(). The caller
// runs its own feeding thread and keeps a few blocks queued; nothing here relies on the window's
// event pump. SDL's audio subsystem is started on the first open and stays up for the process
// (stopping it can wait 100 ms for a back end's thread); the window layer's SDL_Quit leaves it.
// SDL_AUDIODRIVER is honoured as SDL reads it: a changed value restarts the subsystem at the next
// open when no endpoint is open. Every function is safe to call from any one thread per endpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace audio_device {

enum class SampleKind { kFloat, kSigned, kUnsigned };

struct OutputFormat {
  int frequency = 0;
  int channels = 0;
  SampleKind kind = SampleKind::kFloat;
  int bits = 0;             // bits per sample
  int framesPerBlock = 0;   // the block size asked for (SDL's "samples")
};

class Output {
 public:
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  const OutputFormat& format() const { return format_; }
  // Appends bytes to the play queue; false when SDL refused them.
  bool Queue(const void* data, uint32_t bytes);
  uint32_t QueuedBytes() const;
  // False once SDL reports the endpoint stopped (lost, unplugged, or its driver failed).
  bool IsPlaying() const;
  void SetPaused(bool paused);

 private:
  friend std::unique_ptr<Output> OpenOutput(const OutputFormat&, std::string*);
  Output() = default;
  uint32_t id_ = 0;
  OutputFormat format_;
};

// Opens the default output for `wanted`; null with a reason in *error when that fails. The
// endpoint starts paused.
std::unique_ptr<Output> OpenOutput(const OutputFormat& wanted, std::string* error);

// Capture endpoints, in the same queue mode: SDL records into its queue and Dequeue() takes it.
class Input {
 public:
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const OutputFormat& format() const { return format_; }
  // Takes at most `maxBytes` recorded bytes (whole frames); 0 when nothing is waiting.
  uint32_t Dequeue(void* data, uint32_t maxBytes);
  void SetPaused(bool paused);

 private:
  friend std::unique_ptr<Input> OpenInput(const std::string&, const OutputFormat&, std::string*);
  Input() = default;
  uint32_t id_ = 0;
  OutputFormat format_;
};

// The names of the capture endpoints SDL lists now, in its order; empty when it lists none or
// its audio subsystem does not start.
std::vector<std::string> CaptureDeviceNames();

// Opens the capture endpoint of that exact name for exactly `wanted` (SDL converts); null with a
// reason in *error when that fails. The endpoint starts paused.
std::unique_ptr<Input> OpenInput(const std::string& name, const OutputFormat& wanted, std::string* error);

}  // namespace audio_device
