#include <SDL.h>
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "platform/audio_device/audio_device.h"

namespace audio_device {
namespace {

// SDL's audio subsystem, once up, stays up: stopping it joins the ALSA back end's device-watch
// thread, which looks for its stop only every 100 ms, so a runner without a sound card waited that
// long after its failed open. It restarts when SDL_AUDIODRIVER changed and no endpoint is open.
std::mutex g_lock;
int g_open = 0;           // open endpoints
std::string g_upDriver;   // SDL_AUDIODRIVER when the subsystem started ("" when unset)

std::string DriverAsked() {
  const char* d = std::getenv("SDL_AUDIODRIVER");
  return d ? d : "";
}

SDL_AudioFormat ToSdl(const OutputFormat& f) {
  switch (f.kind) {
    case SampleKind::kFloat: return AUDIO_F32SYS;
    case SampleKind::kSigned: return f.bits == 32 ? AUDIO_S32SYS : f.bits == 8 ? AUDIO_S8 : AUDIO_S16SYS;
    case SampleKind::kUnsigned: return f.bits == 16 ? AUDIO_U16SYS : AUDIO_U8;
  }
  return AUDIO_F32SYS;
}

OutputFormat FromSdl(const SDL_AudioSpec& s) {
  OutputFormat f;
  f.frequency = s.freq;
  f.channels = s.channels;
  f.bits = SDL_AUDIO_BITSIZE(s.format);
  f.kind = SDL_AUDIO_ISFLOAT(s.format)    ? SampleKind::kFloat
           : SDL_AUDIO_ISSIGNED(s.format) ? SampleKind::kSigned
                                          : SampleKind::kUnsigned;
  f.framesPerBlock = s.samples;
  return f;
}

// On a machine without a sound card ALSA prints its own lines ("ALSA lib confmisc.c:855:(parse_card)
// cannot find card '0'" and seven more) while SDL probes it; the mixer's warning about the dummy
// device says what matters. So ALSA's error handler is made a silent one before SDL first loads
// it: dlopen of the same soname reaches the very library SDL uses, linked or loaded.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;  // no ALSA here: nothing to quiet
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set != nullptr) set(&SilentAlsaError);
    // Never closed: the handler must stay in place as long as SDL may call into ALSA.
  });
}

void ReleaseSubsystem() {
  std::lock_guard<std::mutex> hold(g_lock);
  --g_open;
}

bool AcquireSubsystem(std::string* error) {
  std::lock_guard<std::mutex> hold(g_lock);
  const bool up = SDL_WasInit(SDL_INIT_AUDIO) != 0;
  if (!up || (g_open == 0 && DriverAsked() != g_upDriver)) {
    if (up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    QuietAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      if (error) *error = SDL_GetError();
      return false;
    }
    g_upDriver = DriverAsked();
  }
  ++g_open;
  return true;
}

SDL_AudioSpec ToSpec(const OutputFormat& wanted) {
  SDL_AudioSpec want{};
  want.freq = wanted.frequency;
  want.format = ToSdl(wanted);
  want.channels = static_cast<Uint8>(wanted.channels);
  want.samples = static_cast<Uint16>(wanted.framesPerBlock);
  want.callback = nullptr;  // queue mode
  return want;
}

}  // namespace

std::unique_ptr<Output> OpenOutput(const OutputFormat& wanted, std::string* error) {
  if (!AcquireSubsystem(error)) return nullptr;
  SDL_AudioSpec want = ToSpec(wanted);
  SDL_AudioSpec have{};
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    if (error) *error = SDL_GetError();
    ReleaseSubsystem();
    return nullptr;
  }
  std::unique_ptr<Output> out(new Output);
  out->id_ = id;
  out->format_ = FromSdl(have);
  return out;
}

Output::~Output() {
  if (id_ == 0) return;
  SDL_CloseAudioDevice(id_);
  ReleaseSubsystem();
}

bool Output::Queue(const void* data, uint32_t bytes) { return SDL_QueueAudio(id_, data, bytes) == 0; }

uint32_t Output::QueuedBytes() const { return SDL_GetQueuedAudioSize(id_); }

bool Output::IsPlaying() const { return SDL_GetAudioDeviceStatus(id_) != SDL_AUDIO_STOPPED; }

void Output::SetPaused(bool paused) { SDL_PauseAudioDevice(id_, paused ? 1 : 0); }

std::vector<std::string> CaptureDeviceNames() {
  std::vector<std::string> names;
  if (!AcquireSubsystem(nullptr)) return names;
  const int n = SDL_GetNumAudioDevices(1);
  for (int i = 0; i < n; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 1);
    if (name != nullptr) names.emplace_back(name);
  }
  ReleaseSubsystem();
  return names;
}

std::unique_ptr<Input> OpenInput(const std::string& name, const OutputFormat& wanted, std::string* error) {
  if (!AcquireSubsystem(error)) return nullptr;
  SDL_AudioSpec want = ToSpec(wanted);
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to the wanted format, so every read is in it.
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(name.c_str(), 1, &want, &have, 0);
  if (id == 0) {
    if (error) *error = SDL_GetError();
    ReleaseSubsystem();
    return nullptr;
  }
  std::unique_ptr<Input> in(new Input);
  in->id_ = id;
  in->format_ = FromSdl(have);
  return in;
}

Input::~Input() {
  if (id_ == 0) return;
  SDL_CloseAudioDevice(id_);
  ReleaseSubsystem();
}

uint32_t Input::Dequeue(void* data, uint32_t maxBytes) { return SDL_DequeueAudio(id_, data, maxBytes); }

void Input::SetPaused(bool paused) { SDL_PauseAudioDevice(id_, paused ? 1 : 0); }

}  // namespace audio_device
