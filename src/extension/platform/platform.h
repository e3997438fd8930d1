// The "Ruko.." platform built-ins: the registration list (virtual keys, device and system queries,
// GUI size and pointer conversions, hashing, the release-mode switch, input recording over the input recorder, video and
// the names kept for other platforms, bound to fixed-answer stubs) and the six platform variables
// (os_type, os_device, os_version, os_browser, browser_width, browser_height).
//
// The keyboard names of the input group (Num Lock, injected keys, on-screen keyboard) get their
// bodies here when this list is registered.
//
// Threading: main thread only.
#pragma once

#include "gfx/device/video_player.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "value/value.h"

// What only the runner knows; null members answer as if nothing were there.
struct PlatformHooks {
  // Installs the checked (true) or the fast (false) forms of the release-mode pairs.
  void (*setReleaseMode)(bool checks) = nullptr;
  void (*appSurfaceEnable)(bool on) = nullptr;
  bool (*appSurfaceEnabled)() = nullptr;
  void (*appSurfaceDrawEnable)(bool on) = nullptr;
  bool (*liveWallpaper)() = nullptr;
  const char* (*configName)() = nullptr;  // the data file's configuration ("Default" when null)
};
void Platform_SetHooks(const PlatformHooks& hooks);

// The single video player the video_* built-ins drive (the decoder's side fills these hooks).
// Without a `player` hook, or while it answers null, every video built-in gives its no-video answer.
// VideoPlayerState is the player's own record (gfx/device/video_player.h).
enum class VideoFrame { None, New, Same };
struct VideoPlayerHooks {
  // Opens a file (the player posts "video_start"); refused while another video is open.
  void (*open)(const char* path) = nullptr;
  VideoPlayerState* (*player)() = nullptr;
  // Reads the samples that are due and converts the newest frame straight to RGBA rows of
  // width x 4 bytes into `rgba`: None when there is no frame (no reader, short data), New, or
  // Same when nothing new was due. A pump may hand each strip of rows [y, y + count) to `rows`
  // (with `context`) as soon as it is written, top to bottom; rows it does not hand over are
  // uploaded after it returns.
  VideoFrame (*pump)(uint8_t* rgba, int32_t width, int32_t height, void (*rows)(void* context, int32_t y, int32_t count),
                     void* context) = nullptr;
  // Moves the reader to a time in 100-ns units; 0 or the reader's error code.
  uint32_t (*seek)(int64_t units) = nullptr;
  void (*setGain)(double gain) = nullptr;  // the video's sound, at once while it plays
  // 1 without audio; the gain while the video's sound plays; 0 otherwise.
  double (*volume)() = nullptr;
};
void Platform_SetVideoHooks(const VideoPlayerHooks& hooks);
// Frees the video frame surface and buffer (game end, tests).
void Platform_ResetVideoDraw();

// Appends the platform list to the built-in table: the first registration of the "Ruko.." group
// (the in-app purchase names, once they exist, come first in it).
void PlatformFunctions_Register();
// Gives the six registered platform variables their getters.
void PlatformVariables_Register();

// The fixed-answer stubs.
void F_StubReturnZero(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_StubReturnMinusOne(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_StubReturnEmptyString(RValue& result, void* self, void* other, int32_t argc, RValue* args);

// Starts the desktop's opener on a URL: 0 when started, 1 (after "OpenURL: ShellExecute failed.")
// when not. Backslashes become slashes and runs of slashes are merged first.
double OpenURL(const char* url);

// A new ds_map id holding the graphics adapter's description, ids and memory sizes and the three
// device handles.
int32_t OS_GetGraphicsInfo();
// The machine identifier, "NOT SUPPORTED" when none can be read.
std::string OS_GetMachineId();
// Tests: the files the identifier is read from (empty restores the system's).
void OS_SetMachineIdPathsForTest(const std::vector<std::string>& paths);

// major * 65536 + minor of the running kernel; -1 when it cannot be read.
double OS_GetVersion();
// The same from a release text such as "6.1.0-13-amd64"; -1 when it does not start with digits.
double OS_VersionFromRelease(const char* release);

// The seventeen built-ins lcl_release_mode switches, in the order it walks them.
inline constexpr int32_t kReleaseModeNames = 17;
inline constexpr const char* kReleaseModeNameTable[kReleaseModeNames] = {
    "ds_grid_set",     "ds_grid_get",   "vertex_position", "vertex_position_3d", "vertex_colour",
    "vertex_color",    "vertex_argb",   "vertex_texcoord", "vertex_normal",      "vertex_float1",
    "vertex_float2",   "vertex_float3", "vertex_float4",   "vertex_ubyte4",      "vertex_submit",
    "vertex_submit_ext", "vertex_freeze",
};

// Where the application surface (appW x appH) is drawn in a windowW x windowH window: x1, y1, x2,
// y2, letterboxed when keepAspect is on; single precision, halves rounded to even.
void Platform_ApplicationPosition(int32_t windowW, int32_t windowH, int32_t appW, int32_t appH, bool keepAspect,
                                  float out[4]);
