// The small offscreen device the drawing benchmarks run on (software GL), started once.
#pragma once

#include <cstdlib>

#include "gfx/device/device.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"

namespace bench_device {

inline void StartSmall() {
  static bool started = false;
  if (started) return;
  started = true;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  GraphicsInitOptions options;
  options.width = 64;
  options.height = 64;
  if (!Graphics_InitDevice(options)) abort();
  RenderStateManager::Install();
  Graphics_CreateWhitePixelTexture();
}

}  // namespace bench_device
