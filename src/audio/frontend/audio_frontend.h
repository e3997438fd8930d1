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
#include <vector>

struct AudioLibraryHooks {
  // Each answers the library's result code (0: success).
  int (*soundIsPaused)(int32_t sound, bool* paused) = nullptr;
  int (*soundPause)(int32_t sound) = nullptr;
  int (*soundResume)(int32_t sound) = nullptr;
  int (*soundStop)(int32_t sound) = nullptr;
  int (*emitterExists)(int32_t emitter, bool* exists) = nullptr;
  int (*emitterFree)(int32_t emitter) = nullptr;
  // Asset look-ups: the sound asset of a name (*id untouched when none), whether a sound id is
  // live and its name, and every live sound id (assets from 0, buffer sounds from 100000, queues
  // from 200000, streams from 300000).
  int (*getIdFromName)(const char* name, int32_t* id) = nullptr;
  int (*soundExists)(int32_t sound, bool* exists) = nullptr;
  int (*soundGetName)(int32_t sound, const char** name) = nullptr;
  int (*listCount)(int32_t* count) = nullptr;
  int (*list)(int32_t* ids, int32_t capacity) = nullptr;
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

// Sound assets for the asset look-up: -1, false, "<undefined>" or nothing listed while audio is
// disabled or not initialised.
int32_t Audio_Find(const char* name);
bool Audio_SoundExists(int32_t sound);
const char* Audio_SoundGetName(int32_t sound);
void Audio_SoundList(std::vector<int32_t>* list);
