// surface_getpixel of a 64 x 64 rgba8 surface against Graphics_ReadPixels of the same 1 x 1
// rectangle (the floor). Target: at most 1.2 x the floor. Runs surfaceless on llvmpipe.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "builtins/graphics/graphics_builtins.h"
#include "core/memory_manager.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"
#include "vm/builtins.h"

namespace {

// One 64 x 64 surface, made on the first call to Setup and kept for the whole run, serves both
// benchmarks, so device start-up stays out of the timed loops. The first benchmark goes through
// the builtin table with arguments prepared in advance; the second calls the read-back directly at
// the same position, (10, 20).
int32_t Setup() {
  static const int32_t surface = [] {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    GraphicsInitOptions options;
    if (!Graphics_InitDevice(options)) abort();
    GraphicBuiltins_Register();
    const int32_t s = Surface_Create(64, 64, -1, 6);
    Surface_SetTarget(0, s, -1);
    Graphics_Clear(0xFF0000FF, 0, kClearColour, 1.0f);
    Surface_ResetTarget();
    return s;
  }();
  return surface;
}

void BM_SurfaceGetPixel(benchmark::State& state) {
  const int32_t s = Setup();
  int32_t id = -1;
  // The lookup by name is done once here; the loop pays only for Builtin_Get and the call.
  vm::FunctionFind("surface_getpixel", &id);
  RValue args[3]{};
  RValue_SetReal(&args[0], s);
  RValue_SetReal(&args[1], 10);
  RValue_SetReal(&args[2], 20);
  for (auto _ : state) {
    RValue r{};
    RValue_SetUndefined(&r);
    vm::Builtin_Get(id)->function(r, nullptr, nullptr, 3, args);
    benchmark::DoNotOptimize(r.val);
  }
}
BENCHMARK(BM_SurfaceGetPixel)->Unit(benchmark::kMicrosecond);

void BM_ReadPixels1x1(benchmark::State& state) {
  GRTexture* t = Texture_GetDevice(Surface_GetTexture(Setup()));
  for (auto _ : state) {
    uint8_t* p = Graphics_ReadPixels(t, 10, 20, 1, 1);
    benchmark::DoNotOptimize(p);
    // Each read hands over a new block, so its release is part of the floor's time.
    MemoryManager::Free(p);
  }
}
BENCHMARK(BM_ReadPixels1x1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
