// Frame begin, present and frame pacing. All of a frame's drawing goes into the screen texture;
// present copies it onto the back buffer (pixel for pixel when the sizes match, else one textured
// quad: the only draw into the window) and presents. There is no vertical-blank wait here: timing method 1 falls back to sleep pacing
// with one message (again after each window resize); swap-interval vsync is the gpu layer's.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct FramePacing {
  int32_t frameBegun = 0;
  int32_t presentCount = 0;
  int32_t timingMethod = 1;
  int32_t targetFrameRate = 60;
  int32_t syncInterval = 0;
  bool vsyncFallback = false;
  int32_t displayResetCountdown = 0;
  float displayRefreshRate = 60.0f;
  int64_t vsyncWaitTime = 0;
  int64_t lastPacing = -1, previousPacing = -1;
  int64_t pacingOffset = 0;
  // Clock and sleep (microseconds); null: the system's.
  int64_t (*now)() = nullptr;
  void (*sleep)(int64_t micros) = nullptr;
};
FramePacing& Graphics_FramePacing();
// Game end: the timing method, the swap interval and the pacing history as a new game has them.
void Graphics_ResetFramePacing();

void Graphics_BeginFrame();
int Graphics_Present();
// Frame begin opens the debug overlay's frame (when no earlier timing block has).
// End of the drawn frame: draws the debug overlay, flushes, empties the batch, advances the batch
// frame and clears frameBegun. Nothing without a frame begun.
void Graphics_DrawOverlayMenuBar();
uint8_t Graphics_VSyncWait();
// A window resize trusts vblank pacing again.
void Graphics_ClearVSyncFallback();
