// A started device (surfaceless llvmpipe) with the runner's output, message boxes and runtime
// errors captured, plus small drawing helpers over the built-in shaders.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/debug_output.h"
#include "core/error_hook.h"
#include "core/memory_manager.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/state_block.h"
#include "gfx/device/textures.h"
#include "platform/gpu/gpu.h"
#include "support/image_check.h"

namespace device_test {

inline std::string& Output() {
  static std::string text;
  return text;
}
inline std::string& Boxes() {
  static std::string text;
  return text;
}
inline std::string& Errors() {
  static std::string text;
  return text;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    Output().clear();
    Boxes().clear();
    Errors().clear();
    previousSink_ = Output_SetSink([](OutputChannel, const char* text) { Output() += text; });
    previousBox_ = Graphics_SetMessageBoxHandler([](const char* text) { Boxes() += text; });
    previousError_ = Core_SetErrorHandler([](const char* text) { Errors() += text; });
    GraphicsInitOptions options;
    options.width = 8;
    options.height = 8;
    // With a display (xvfb-run) the same tests run on SDL's context and the window's framebuffer.
    if (getenv("DISPLAY") || getenv("WAYLAND_DISPLAY")) {
      ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
      window_ = SDL_CreateWindow("device", 0, 0, 8, 8, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
      ASSERT_NE(window_, nullptr) << SDL_GetError();
      options.window = window_;
    }
    ASSERT_TRUE(Graphics_InitDevice(options)) << Output();
    const Matrix identity = Matrix_Identity();
    Graphics_SetMatrices(identity.m, identity.m, identity.m);  // earlier tests may have moved them
    ASSERT_EQ(gpu::PollGLError(), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(gpu::PollGLError(), 0u);
    if (HasFailure()) fprintf(stderr, "--- output:\n%s--- boxes:\n%s\n", Output().c_str(), Boxes().c_str());
    while (Graphics_RenderTargetIndex() > 0) Graphics_PopRenderTarget();
    RenderTargetEntry& base = Graphics_RenderTargetEntry(0);
    base = RenderTargetEntry{};
    Graphics_Shutdown();
    if (window_) {
      SDL_DestroyWindow(window_);  // SDL's video stays up: quitting it unloads the GL driver
      window_ = nullptr;
    }
    // Records made by the test go with it.
    while (GRTexture* t = Graphics_FirstTexture()) Graphics_FreeTexture(t);
    Graphics_Device() = GraphicsDeviceGlobals{};
    Graphics_StateBlock() = DeviceStateBlock{};
    for (int stage = 0; stage < 8; ++stage) Graphics_SetSamplerState(stage, kSamplerMipEnable, 1);
    Graphics_SetMessageBoxHandler(previousBox_);
    Output_SetSink(previousSink_);
    Core_SetErrorHandler(previousError_);
  }

  // A render target of the format made current as colour target 0 (no depth).
  static GRTexture* Target(int width, int height, int format = 6) {
    GRTexture* t = Graphics_CreateTexture(width, height, 1, kCreateRenderTarget, format);
    Graphics_SetRenderTarget(0, t, nullptr);
    Graphics_SetViewport(0, 0, width, height);
    return t;
  }

  // The target's pixels through the read-back (4 bytes a pixel).
  static test_support::Image Read(GRTexture* t) {
    test_support::Image image{t->width, t->height, std::vector<uint8_t>(size_t(t->width) * t->height * 4)};
    uint8_t* p = Graphics_ReadPixels(t, 0, 0, t->width, t->height);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(gpu::PollGLError(), 0u);
    if (p) {
      memcpy(image.pixels.data(), p, image.pixels.size());
      MemoryManager::Free(p);
    }
    return image;
  }
  static uint32_t Pixel(GRTexture* t, int x = 0, int y = 0) {
    uint32_t v = 0;
    uint8_t* p = Graphics_ReadPixels(t, x, y, 1, 1);
    EXPECT_EQ(gpu::PollGLError(), 0u);
    if (p) {
      memcpy(&v, p, 4);
      MemoryManager::Free(p);
    }
    return v;
  }

  // A quad over the whole viewport (identity matrices) in one colour at depth z.
  static void Quad(uint32_t colour, float z = 0.5f) {
    auto* v = static_cast<VertexColour*>(Graphics_AllocVertices(5, nullptr, kFormatColour, 4));
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (int k = 0; k < 4; ++k) v[k] = {corners[k][0], corners[k][1], z, colour};
    Graphics_FlushBatch();
    EXPECT_EQ(gpu::PollGLError(), 0u);
  }
  static void TexturedQuad(GRTexture* texture, uint32_t colour = 0xFFFFFFFF) {
    auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(5, texture, kFormatTextured, 4));
    const float corners[4][4] = {{-1, -1, 0, 1}, {-1, 1, 0, 0}, {1, -1, 1, 1}, {1, 1, 1, 0}};
    for (int k = 0; k < 4; ++k) v[k] = {corners[k][2], corners[k][3], colour, corners[k][0], corners[k][1], 0.5f};
    Graphics_FlushBatch();
    EXPECT_EQ(gpu::PollGLError(), 0u);
  }

 private:
  SDL_Window* window_ = nullptr;
  OutputSinkFn previousSink_ = nullptr;
  GraphicsMessageBoxFn previousBox_ = nullptr;
  CoreErrorHandler previousError_ = nullptr;
};

}  // namespace device_test
