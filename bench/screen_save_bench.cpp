// screen_save of a 1920 x 1080 screen target against Graphics_ReadPixels of the same rectangle
// plus a plain libpng write at default compression (the floor). Target: at most 1.1 x the floor.
// Runs surfaceless on llvmpipe.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_temp.h"
#include "builtins/graphics/graphics_builtins.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "vm/builtins.h"

namespace {

// Compares the screen_save built-in, called through its function pointer, with a hand-written
// read-back and PNG write. The first call to the setup starts the device, fills the screen texture
// with one colour, registers the built-ins and points the save area at a temporary folder; the
// second benchmark then reuses all of it. Each writes its own file, replaced on every pass.
constexpr int kWidth = 1920, kHeight = 1080;

const std::string& Setup() {
  static const std::string folder = [] {
    // Mesa reads this variable when the driver is loaded, so it has to be set before the device
    // starts.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    GraphicsInitOptions options;
    options.width = kWidth;
    options.height = kHeight;
    if (!Graphics_InitDevice(options)) abort();
    Graphics_CreateScreenTexture(kWidth, kHeight);
    Graphics_SetRenderTarget(0, Graphics_ScreenTexture(), nullptr);
    Graphics_SetViewport(0, 0, kWidth, kHeight);
    Graphics_Clear(0xFF336699, 0, kClearColour, 1.0f);
    GraphicBuiltins_Register();
    // The trailing slash lets callers append a bare file name.
    std::string f = bench::TempFolder() + "/";
    LoadSave_SetSaveArea(f.c_str());
    return f;
  }();
  return folder;
}

void BM_ScreenSave(benchmark::State& state) {
  Setup();
  int32_t id = -1;
  vm::FunctionFind("screen_save", &id);
  RValue name{};
  RValue_SetUndefined(&name);
  InitValueString(&name, "shot.png");
  for (auto _ : state) {
    RValue r{};
    RValue_SetUndefined(&r);
    vm::Builtin_Get(id)->function(r, nullptr, nullptr, 1, &name);
  }
  RValue_Free(&name);
}
BENCHMARK(BM_ScreenSave)->Unit(benchmark::kMillisecond);

void BM_ReadBackAndPlainLibpng(benchmark::State& state) {
  const std::string path = Setup() + "plain.png";
  for (auto _ : state) {
    uint8_t* pixels = Graphics_ReadPixels(Graphics_ScreenTexture(), 0, 0, kWidth, kHeight);
    std::vector<png_bytep> rows(kHeight);
    // Rows are packed at 4 bytes a pixel: each takes 7680 bytes, and row 2 starts at byte 15360.
    for (int y = 0; y < kHeight; ++y) rows[size_t(y)] = pixels + size_t(y) * kWidth * 4;
    FILE* f = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing inside the loop counts the flush of buffered file data in the time.
    fclose(f);
    // One read-back is 8,294,400 bytes, which would pile up if not given back on each pass.
    MemoryManager::Free(pixels);
  }
}
BENCHMARK(BM_ReadBackAndPlainLibpng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
