#include <SDL.h>

#include <mutex>

#include "platform/audio_device/audio_device.h"

namespace audio_device {
namespace {

// Open endpoints; SDL's audio subsystem is up while this is above zero.
std::mutex g_lock;
int g_open = 0;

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

void ReleaseSubsystem() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (--g_open == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

std::unique_ptr<Output> OpenOutput(const OutputFormat& wanted, std::string* error) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_open == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      if (error) *error = SDL_GetError();
      return nullptr;
    }
    ++g_open;
  }
  SDL_AudioSpec want{};
  want.freq = wanted.frequency;
  want.format = ToSdl(wanted);
  want.channels = static_cast<Uint8>(wanted.channels);
  want.samples = static_cast<Uint16>(wanted.framesPerBlock);
  want.callback = nullptr;  // queue mode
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

}  // namespace audio_device
