// The front end's state, the result reporter, start-up, the tick and shut-down.
#include "audio/frontend/audio_frontend.h"

#include <cstdlib>

#include "audio/frontend/frontend_internal.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/async.h"
#include "value/gc.h"
#include "vm/errors.h"

using namespace audio_frontend;

AudioFrontendState& Audio_State() {
  static AudioFrontendState s;
  return s;
}

void Audio_SetDisabled(bool disabled) { Audio_State().disabled = disabled; }
void Audio_SetLiveWallpaperMode(bool on) { Audio_State().liveWallpaper = on; }
void Audio_SetThrowOnError(bool on) { Audio_State().throwOnError = on; }
void Audio_SetDebugOverlayFlags(uint32_t* word) { Audio_State().debugFlags = word; }

// ---- reporting

void Audio_ThrowOrPrintError(uint32_t, const char* text) {
  if (Audio_State().throwOnError) {
    vm::RuntimeError("%s", text);
  } else {
    DebugOutputConsole()->Output("Error: %s", text);
  }
}

uint32_t Audio_ReportError(uint32_t code) {
  switch (code) {
    case 0:
    case 8:
      return code;
    case 1:
    case 2:
    case 3:
    case 6:
      DebugOutputConsole()->Output("Error: %s", RKAL_GetLastErrorMessage());
      return code;
    case 4:
    case 5:
    case 7:
      Audio_ThrowOrPrintError(code, RKAL_GetLastErrorMessage());
      return code;
    default:
      Audio_ThrowOrPrintError(code, "Unknown rkal error - please report this as a bug!\n");
      return code;
  }
}

void audio_frontend::PostMap(int32_t subtype, std::initializer_list<DsMapInit> pairs, int32_t buffer) {
  const int32_t map = CreateDsMap(int(pairs.size()), pairs.begin());
  if (buffer >= 0) {
    Async_PostEventWithBuffer(map, buffer, subtype);
  } else {
    Async_PostEvent(map, subtype);
  }
}

// ---- life cycle

void Audio_Init() {
  AudioFrontendState& s = Audio_State();
  if (s.disabled || s.state == 1) return;
  Audio_SetAllocatorCallbacks();
  Audio_SetFileCallbacks();
  Audio_SetLoggingCallback();
  Audio_SetMutexCallbacks();
  Audio_SetThreadCallbacks();
  Audio_ReportError(RKAL_Init());
  // A process that ends without the runner's shut-down (a fatal error's exit) must still stop the
  // library's threads before its state is destroyed; registered after the library's state exists,
  // so it runs first.
  // Once per process: the hook is registered once and serves every game.
  static bool exitHook = false;
  if (!exitHook) {
    exitHook = true;
    std::atexit([] {
      if (Audio_State().state == 1) Audio_Quit();
    });
  }
  // Running even when the device failed: the library answers with its own codes from now on.
  s.state = 1;
  ++s.run;
  if (s.mainBus == nullptr) {
    s.mainBus = new CAudioBus;
    s.mainBus->handle = 0;
    GC_AddKeepAlive(s.mainBus);
  }
}

void Audio_Tick() {
  if (!Guard("Audio_Tick")) return;
  Audio_ReportError(RKAL_Tick());
  Audio_GenerateEndOfPlaybackEvents();
  Audio_GenerateQueueEvents();
  Audio_TickGroups();
  Audio_TickInputs();
}

void Audio_SubTick() { Act("Audio_SubTick", [] { return RKAL_SubTick(); }); }

void Audio_Quit() {
  if (!Guard("Audio_Quit")) return;
  Audio_ReportError(RKAL_Quit());
  AudioFrontendState& s = Audio_State();
  s.state = 2;
  // Group images: the library dropped its groups with their images, and its loader threads are
  // joined; files never handed over go too.
  for (const AudioFrontendState::HeldImage& h : s.heldGroupImages) MemoryManager::Free(h.image);
  s.heldGroupImages.clear();
  while (AudioGroupFile* f = s.pendingGroupFiles) {
    s.pendingGroupFiles = f->next;
    MemoryManager::Free(f->data);
    delete f;
  }
}

void Audio_ResetForRelaunch() {
  AudioFrontendState& s = Audio_State();
  if (s.state == 1) return;
  RKAL_ResetProcessState();
  const bool disabled = s.disabled;
  uint32_t* flags = s.debugFlags;
  // The old main bus struct stays with the collector that keeps it; the next start makes its own.
  s.mainBus = nullptr;
  s.state = 0;
  s.throwOnError = true;
  s.streamedSounds.clear();
  s.busStructs.clear();
  s.disabled = disabled;
  s.debugFlags = flags;
}

void Audio_Suspend() { Act("Audio_Suspend", [] { return RKAL_Suspend(); }); }
void Audio_Unsuspend() { Act("Audio_Unsuspend", [] { return RKAL_Unsuspend(); }); }
void Audio_DevicePause() { Act("Audio_DevicePause", [] { return RKAL_DevicePause(); }); }
void Audio_DeviceResume() { Act("Audio_DeviceResume", [] { return RKAL_DeviceResume(); }); }
