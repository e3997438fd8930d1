// Graphics_ReadPixels of a 1920 x 1080 RGBA8 render target against a bare glReadPixels of the same
// framebuffer object into a buffer allocated once (the floor). Target: at most 1.2 x the floor.
// Runs surfaceless on llvmpipe (LIBGL_ALWAYS_SOFTWARE=1 is set here).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <vector>

#include "core/memory_manager.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

GRTexture* Setup() {
  static GRTexture* target = [] {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    GraphicsInitOptions options;
    options.width = kWidth;
    options.height = kHeight;
    if (!Graphics_InitDevice(options)) abort();
    GRTexture* t = Graphics_CreateTexture(kWidth, kHeight, 1, kCreateRenderTarget, 6);
    Graphics_SetRenderTarget(0, t, nullptr);
    Graphics_SetViewport(0, 0, kWidth, kHeight);
    Graphics_Clear(0xFF336699, 0, kClearColour, 1.0f);
    MemoryManager::Free(Graphics_ReadPixels(t, 0, 0, kWidth, kHeight));  // makes the read framebuffer
    return t;
  }();
  return target;
}

void BM_GraphicsReadPixels(benchmark::State& state) {
  GRTexture* t = Setup();
  for (auto _ : state) {
    uint8_t* p = Graphics_ReadPixels(t, 0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(p);
    MemoryManager::Free(p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_GraphicsReadPixels)->Unit(benchmark::kMillisecond);

void BM_BareGlReadPixels(benchmark::State& state) {
  Setup();
  GLint fbo = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &fbo);  // the target's framebuffer, left bound
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(fbo));
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_BareGlReadPixels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
