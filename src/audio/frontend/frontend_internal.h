// Shared pieces of the audio front end's files: the facade guard and the common call forms.
#pragma once

#include "audio/frontend/audio_frontend.h"
#include <initializer_list>

#include "core/log_console.h"
#include "ds/ds.h"

namespace audio_frontend {

// Refuses silently while audio is disabled; with the warning while the library is not running.
inline bool Guard(const char* name) {
  const AudioFrontendState& s = Audio_State();
  if (s.disabled) return false;
  if (s.state != 1) {
    DebugOutputConsole()->Output("Warning: Prevented call into an uninitialised rkal from %s\n", name);
    return false;
  }
  return true;
}

// The common action form: guard, call, report.
template <class F>
inline void Act(const char* name, F&& call) {
  if (Guard(name)) Audio_ReportError(call());
}

// The common query form: the out value starts as the default, which a refusal or a failing call
// leaves in place.
template <class T, class F>
inline T Query(const char* name, T fallback, F&& call) {
  T out = fallback;
  if (Guard(name)) Audio_ReportError(call(&out));
  return out;
}

// Posts one async event map; `pairs` as for CreateDsMap.
void PostMap(int32_t subtype, std::initializer_list<DsMapInit> pairs, int32_t buffer = -1);

}  // namespace audio_frontend
