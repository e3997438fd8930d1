// With no usable driver the device does not start: one line names the cause and start-up stops.
// A program of its own: a process that once made a display keeps it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/debug_output.h"
#include "gfx/device/device.h"

namespace {

std::string g_output;

TEST(NoDeviceTest, StartFailsWithOneMessageNamingTheCause) {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("LIBGL_DRIVERS_PATH", "/nonexistent-driver-folder", 1);
  OutputSinkFn previous = Output_SetSink([](OutputChannel, const char* text) { g_output += text; });
  GraphicsInitOptions options;
  EXPECT_FALSE(Graphics_InitDevice(options));
  Output_SetSink(previous);
  EXPECT_FALSE(Graphics_HasDevice());
  EXPECT_EQ(g_output.find("DirectX11:"), std::string::npos);
  EXPECT_NE(g_output.find("Graphics: no device could be created: no OpenGL context could be made (eglInitialize failed"),
            std::string::npos)
      << g_output;
  // Nothing else works without a device, and nothing crashes.
  Graphics_Clear(0, 0, kClearColour, 1.0f);
  EXPECT_EQ(Graphics_ReadPixels(nullptr, 0, 0, 1, 1), nullptr);
  Graphics_Shutdown();
}

}  // namespace
