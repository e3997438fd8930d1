// Run-time sprite loads of a 2048 x 512 PNG strip of 8 frames (surfaceless, llvmpipe):
// - Sprite_AddFromFile with masks built against ReadPNG of the same bytes alone (target ≤ 2×);
// - Sprite_AddExt with prefetch, main-thread part only (the call, then the loader update that
//   applies the decoded request), against that ReadPNG (target ≤ 0.3×). The worker's read and
//   decode are waited for outside the timing.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_temp.h"
#include "file/loadsave.h"
#include "gfx/device/device.h"
#include "gfx/image_requests.h"
#include "gfx/texture_loader.h"
#include "ds/async.h"
#include "image/image.h"
#include "sprite/sprite.h"

namespace {

constexpr int kW = 2048, kH = 512, kFrames = 8;

struct Setup {
  std::string folder;
  std::vector<uint8_t> png;
  Setup() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    GraphicsInitOptions options;
    if (!Graphics_InitDevice(options)) abort();
    folder = bench::TempFolder() + "/";
    LoadSave_SetProgramFolder(folder.c_str());
    LoadSave_SetSaveArea((folder + "save/").c_str());
    // Frames of shapes on transparent ground, with some noise so the file is not trivial.
    std::mt19937 rng(7);
    std::vector<uint8_t> px(size_t(kW) * kH * 4, 0);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int fx = x % 256, dx = fx - 128, dy = y - 256;
        if (dx * dx + dy * dy > 200 * 200) continue;
        uint8_t* p = &px[(size_t(y) * kW + x) * 4];
        p[0] = uint8_t(fx), p[1] = uint8_t(y / 2), p[2] = uint8_t(rng() & 31), p[3] = 255;
      }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kW, image.height = kH, image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
    png.resize(size);
    png_image_write_to_memory(&image, png.data(), &size, 0, px.data(), 0, nullptr);
    png.resize(size);
    std::ofstream(folder + "strip.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
};

Setup& S() {
  static Setup setup;
  return setup;
}

void BM_ReadPNG(benchmark::State& state) {
  const Setup& s = S();
  for (auto _ : state) {
    int w = 0, h = 0;
    benchmark::DoNotOptimize(ReadPNG(s.png.data(), s.png.size(), &w, &h, false));
    ReadPNG_Free();
  }
}
BENCHMARK(BM_ReadPNG)->Unit(benchmark::kMillisecond);

void BM_SpriteAddWithMasks(benchmark::State& state) {
  S();
  for (auto _ : state) {
    const int32_t index = Sprite_AddFromFile("strip.png", kFrames, 1, 0, 0);
    state.PauseTiming();
    if (index < 0) state.SkipWithError("load failed");
    Sprite_Delete(index);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SpriteAddWithMasks)->Unit(benchmark::kMillisecond);

void BM_SpriteAddExtMainThread(benchmark::State& state) {
  S();
  for (auto _ : state) {
    const int32_t index = Sprite_AddExt("strip.png", kFrames, 0, 0, true);
    state.PauseTiming();
    // The worker reads and decodes; wait (10 s at most) until the request is decoded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TextureLoader_DecodedImageRequests() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.ResumeTiming();
    TextureLoader_Update();
    state.PauseTiming();
    if (!Sprite_Data(index) || Sprite_Data(index)->frameCount != kFrames) state.SkipWithError("not applied");
    TextureLoader_Update();  // the request ends
    Async_FreeAll();
    Sprite_Delete(index);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SpriteAddExtMainThread)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
