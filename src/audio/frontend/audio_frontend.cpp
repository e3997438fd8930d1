#include "audio/frontend/audio_frontend.h"

#include <cstddef>

#include "core/log_console.h"

namespace {

// True when the library may be called; prints the warning when it is not initialised.
bool Ready(const char* name) {
  AudioFrontendState& s = Audio_State();
  if (s.disabled) return false;
  if (!s.initialised) {
    DebugOutputConsole()->Output("Warning: Prevented call into an uninitialised rkal from %s\n", name);
    return false;
  }
  return true;
}

void Check(int code, const char* name) {
  if (code != 0) Audio_ReportError(code, name);
}

}  // namespace

AudioFrontendState& Audio_State() {
  static AudioFrontendState s;
  return s;
}

void Audio_ReportError(int code, const char* where) {
  Audio_State().lastError = code;
  DebugOutputConsole()->Output("Audio error %d in %s\n", code, where);
}

bool Audio_SoundIsPaused(int32_t sound) {
  if (!Ready("Audio_SoundIsPaused")) return false;
  bool paused = false;
  if (auto fn = Audio_State().library.soundIsPaused) Check(fn(sound, &paused), "Audio_SoundIsPaused");
  return paused;
}

void Audio_SoundPause(int32_t sound) {
  if (!Ready("Audio_SoundPause")) return;
  if (auto fn = Audio_State().library.soundPause) Check(fn(sound), "Audio_SoundPause");
}

void Audio_SoundResume(int32_t sound) {
  if (!Ready("Audio_SoundResume")) return;
  if (auto fn = Audio_State().library.soundResume) Check(fn(sound), "Audio_SoundResume");
}

void Audio_SoundStop(int32_t sound) {
  if (!Ready("Audio_SoundStop")) return;
  if (auto fn = Audio_State().library.soundStop) Check(fn(sound), "Audio_SoundStop");
}

bool Audio_EmitterExists(int32_t emitter, bool* exists) {
  if (exists) *exists = false;
  if (Audio_State().disabled) return true;
  if (!Ready("Audio_EmitterExists")) return false;
  bool e = false;
  if (auto fn = Audio_State().library.emitterExists) Check(fn(emitter, &e), "Audio_EmitterExists");
  if (exists) *exists = e;
  return true;
}

void Audio_EmitterFree(int32_t emitter) {
  if (!Ready("Audio_EmitterFree")) return;
  if (auto fn = Audio_State().library.emitterFree) Check(fn(emitter), "Audio_EmitterFree");
}

int32_t Audio_Find(const char* name) {
  if (!Ready("Audio_Find")) return -1;
  int32_t id = -1;
  if (auto fn = Audio_State().library.getIdFromName) Check(fn(name, &id), "Audio_Find");
  return id;
}

bool Audio_SoundExists(int32_t sound) {
  if (!Ready("Audio_SoundExists")) return false;
  bool exists = false;
  if (auto fn = Audio_State().library.soundExists) Check(fn(sound, &exists), "Audio_SoundExists");
  return exists;
}

const char* Audio_SoundGetName(int32_t sound) {
  if (!Ready("Audio_SoundGetName")) return "<undefined>";
  const char* name = nullptr;
  if (auto fn = Audio_State().library.soundGetName) Check(fn(sound, &name), "Audio_SoundGetName");
  return name ? name : "<undefined>";
}

void Audio_SoundList(std::vector<int32_t>* list) {
  if (!Ready("Audio_SoundList")) return;
  const AudioLibraryHooks& lib = Audio_State().library;
  int32_t count = 0;
  if (lib.listCount) Check(lib.listCount(&count), "Audio_SoundList");
  if (count <= 0 || !lib.list) return;
  const size_t start = list->size();
  list->resize(start + size_t(count), 0);
  Check(lib.list(list->data() + start, count), "Audio_SoundList");
}
