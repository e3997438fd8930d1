// The "Ruko.." platform built-ins: the registration list (virtual keys, device and system queries,
// GUI size and pointer conversions, hashing, the release-mode switch, input recording over the input recorder, video and
// the names kept for other platforms, bound to fixed-answer stubs) and the six platform variables
// (os_type, os_device, os_version, os_browser, browser_width, browser_height).
//
// Names whose bodies belong to other folders and have not landed keep their places with a body
// that raises "<name> is not available in this runner yet", so ids never move.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/value.h"

// What only the runner knows; null members answer as if nothing were there.
struct PlatformHooks {
  // Installs the checked (true) or the fast (false) forms of the release-mode pairs.
  void (*setReleaseMode)(bool checks) = nullptr;
  void (*appSurfaceEnable)(bool on) = nullptr;
  bool (*appSurfaceEnabled)() = nullptr;
  void (*appSurfaceDrawEnable)(bool on) = nullptr;
};
void Platform_SetHooks(const PlatformHooks& hooks);

// Appends the platform list to the built-in table: the first registration of the "Ruko.." group
// (the in-app purchase names, once they exist, come first in it).
void PlatformFunctions_Register();
// Gives the six registered platform variables their getters.
void PlatformVariables_Register();

// The fixed-answer stubs.
void F_StubReturnZero(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_StubReturnMinusOne(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_StubReturnEmptyString(RValue& result, void* self, void* other, int32_t argc, RValue* args);

// major * 65536 + minor of the running kernel; -1 when it cannot be read.
double OS_GetVersion();
// The same from a release text such as "6.1.0-13-amd64"; -1 when it does not start with digits.
double OS_VersionFromRelease(const char* release);

// The seventeen built-ins lcl_release_mode switches, in the order it walks them.
inline constexpr int32_t kReleaseModeNames = 17;
extern const char* const kReleaseModeNameTable[kReleaseModeNames];

// Where the application surface (appW x appH) is drawn in a windowW x windowH window: x1, y1, x2,
// y2, letterboxed when keepAspect is on; single precision, halves rounded to even.
void Platform_ApplicationPosition(int32_t windowW, int32_t windowH, int32_t appW, int32_t appH, bool keepAspect,
                                  float out[4]);
