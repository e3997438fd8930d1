// The engine's audio facade as far as layer elements need it: sounds that sequences started and
// their emitters. Every call does nothing (a query answers false) while audio is disabled; while
// the audio library is not initialised it prints "Warning: Prevented call into an uninitialised
// rkal from %s\n" with its own name on the debug output and does nothing more; otherwise it calls
// the library through the hook table the library fills, and reports a failing result code through
// Audio_ReportError.
//
// Threading: main thread.
#pragma once

#include <cstdint>

struct AudioLibraryHooks {
  // Each answers the library's result code (0: success).
  int (*soundIsPaused)(int32_t sound, bool* paused) = nullptr;
  int (*soundPause)(int32_t sound) = nullptr;
  int (*soundResume)(int32_t sound) = nullptr;
  int (*soundStop)(int32_t sound) = nullptr;
  int (*emitterExists)(int32_t emitter, bool* exists) = nullptr;
  int (*emitterFree)(int32_t emitter) = nullptr;
};

struct AudioFrontendState {
  bool disabled = false;     // audio switched off for the run
  bool initialised = false;  // the library is up
  AudioLibraryHooks library;
  int32_t lastError = 0;     // the last failing result code reported
};
AudioFrontendState& Audio_State();
void Audio_ReportError(int code, const char* where);

bool Audio_SoundIsPaused(int32_t sound);
void Audio_SoundPause(int32_t sound);
void Audio_SoundResume(int32_t sound);
void Audio_SoundStop(int32_t sound);
// *exists is false while audio is disabled. False only when the library is not initialised (after
// the warning).
bool Audio_EmitterExists(int32_t emitter, bool* exists);
void Audio_EmitterFree(int32_t emitter);
