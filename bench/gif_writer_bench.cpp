// The GIF writer on a 640 x 480 rgba8 surface (surfaceless, llvmpipe), each beside its floor:
// - gif_add_surface at quality 0 against read-back plus the 3-3-2 mapping loop (target ≤ 1.5×);
// - a quantised frame (quality 10) against giflib's GifQuantizeBuffer on the same pixels (≤ 5×);
// - gif_save_buffer of 50 frames against EGifSpew of the same 50 rasters (≤ 1.1×).
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "buffer/buffer_table.h"
#include "builtins/graphics/graphics_builtins.h"
#include "core/memory_manager.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"
#include "vm/builtins.h"

namespace {

// The benchmarks come in pairs, a gif_* builtin and then its floor, all fed from one image that
// Setup uploads and reads back once. The builtins are called through Call, with the gif number
// from gif_open passed on to gif_add_surface and at last to gif_save_buffer. The floors work on
// the same pixels without the builtins. Opening, filling and discarding a gif happen with the
// timer paused, so each pair compares just the step it is named for.
constexpr int kW = 640, kH = 480, kSaveFrames = 50;

// A surface holding gradients and noise, the read-back of it and the gif_* entries.
struct Setup {
  // The ids stay -1 until the constructor fills them in.
  int32_t surface = -1;
  std::vector<uint8_t> pixels;
  int32_t open = -1, add = -1, saveBuffer = -1;
  Setup() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    GraphicsInitOptions options;
    if (!Graphics_InitDevice(options)) abort();
    GraphicBuiltins_Register();
    GifWriter_Register();
    // The names are looked up after both Register calls.
    vm::FunctionFind("gif_open", &open);
    vm::FunctionFind("gif_add_surface", &add);
    vm::FunctionFind("gif_save_buffer", &saveBuffer);
    surface = Surface_Create(kW, kH, -1, 6);
    // The fixed seed gives the same noise, and so the same work, on every run.
    std::mt19937 rng(3);
    std::vector<uint8_t> image(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint8_t* p = &image[(size_t(y) * kW + x) * 4];
        // Red rises from 0 to 254 across the image and green does the same downwards. Blue is a
        // checkerboard of 40-pixel cells: at x = 50, y = 10 the sum 1 + 0 is odd and gives 200,
        // while even cells get noise from 0 to 63.
        p[0] = uint8_t(x * 255 / kW), p[1] = uint8_t(y * 255 / kH), p[2] = uint8_t((x / 40 + y / 40) % 2 ? 200 : rng() % 64);
        p[3] = 255;
      }
    GRTexture* t = Texture_GetDevice(Surface_GetTexture(surface));
    Graphics::CopySurface(t, kW, kH, image.data(), image.size(), 6);
    uint8_t* read = Graphics_ReadPixels(t, 0, 0, kW, kH);
    // The pixels are copied out because the block from the read-back is freed on the next line.
    pixels.assign(read, read + image.size());
    MemoryManager::Free(read);
  }
};

// Built on the first call. Each benchmark calls this before its loop, so the construction is not
// timed.
Setup& S() {
  static Setup setup;
  return setup;
}

// Passes the values as reals, in order, and returns the number field of the result, so it suits
// builtins that answer with a number. There is room for 8 values; the longest call here passes 6.
double Call(int32_t fn, std::initializer_list<double> values) {
  RValue args[8]{};
  int n = 0;
  for (double v : values) RValue_SetReal(&args[n++], v);
  RValue r{};
  RValue_SetUndefined(&r);
  vm::Builtin_Get(fn)->function(r, nullptr, nullptr, n, args);
  return r.val;
}

// Finishes a gif by saving it to a buffer and freeing that buffer. A negative result is taken to
// mean that there is no buffer to free.
void Discard(double gif) {
  const double buffer = Call(S().saveBuffer, {gif});
  if (buffer >= 0) Buffer_Free(int32_t(buffer));
}

void BM_GifAddSurfaceQuality0(benchmark::State& state) {
  Setup& s = S();
  for (auto _ : state) {
    state.PauseTiming();
    // A new gif for each iteration keeps frames from piling up, so every timed call adds the first
    // frame.
    const double gif = Call(s.open, {kW, kH});
    state.ResumeTiming();
    benchmark::DoNotOptimize(Call(s.add, {gif, double(s.surface), 10, 0, 0, 0}));
    state.PauseTiming();
    Discard(gif);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GifAddSurfaceQuality0)->Unit(benchmark::kMillisecond);

void BM_ReadBackAndMap332(benchmark::State& state) {
  Setup& s = S();
  GRTexture* t = Texture_GetDevice(Surface_GetTexture(s.surface));
  std::vector<uint8_t> raster(size_t(kW) * kH);
  for (auto _ : state) {
    Graphics_FlushBatch();
    uint8_t* p = Graphics_ReadPixels(t, 0, 0, kW, kH);
    for (size_t i = 0; i < raster.size(); ++i) {
      const uint8_t* q = p + i * 4;
      // Keeps the top 3 bits of red and green and the top 2 of blue. For example (255, 128, 64)
      // gives 7 * 32 + 4 * 4 + 1 = 241.
      raster[i] = uint8_t((q[0] >> 5) * 32 + (q[1] >> 5) * 4 + (q[2] >> 6));
    }
    MemoryManager::Free(p);
    benchmark::DoNotOptimize(raster.data());
  }
}
BENCHMARK(BM_ReadBackAndMap332)->Unit(benchmark::kMillisecond);

void BM_GifAddSurfaceQuantised(benchmark::State& state) {
  Setup& s = S();
  for (auto _ : state) {
    state.PauseTiming();
    const double gif = Call(s.open, {kW, kH});
    state.ResumeTiming();
    // Differs from the quality 0 benchmark only in the last argument, the quality.
    benchmark::DoNotOptimize(Call(s.add, {gif, double(s.surface), 10, 0, 0, 10}));
    state.PauseTiming();
    Discard(gif);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GifAddSurfaceQuantised)->Unit(benchmark::kMillisecond);

void BM_GiflibQuantizeBuffer(benchmark::State& state) {
  Setup& s = S();
  const size_t n = size_t(kW) * kH;
  std::vector<GifByteType> r(n), g(n), b(n), out(n);
  // giflib takes separate colour planes, so the interleaved pixels are split once, outside the
  // timing.
  for (size_t i = 0; i < n; ++i) r[i] = s.pixels[i * 4], g[i] = s.pixels[i * 4 + 1], b[i] = s.pixels[i * 4 + 2];
  GifColorType map[256];
  for (auto _ : state) {
    // GifQuantizeBuffer overwrites size with the number of colours it used, so it must be set back
    // to 256 each time.
    int size = 256;
    benchmark::DoNotOptimize(GifQuantizeBuffer(kW, kH, &size, r.data(), g.data(), b.data(), out.data(), map));
  }
}
BENCHMARK(BM_GiflibQuantizeBuffer)->Unit(benchmark::kMillisecond);

void BM_GifSave50(benchmark::State& state) {
  Setup& s = S();
  for (auto _ : state) {
    state.PauseTiming();
    const double gif = Call(s.open, {kW, kH});
    // The frames are added at quality 0 with the timer paused; only the save below is measured.
    for (int i = 0; i < kSaveFrames; ++i) Call(s.add, {gif, double(s.surface), 10, 0, 0, 0});
    state.ResumeTiming();
    const double buffer = Call(s.saveBuffer, {gif});
    state.PauseTiming();
    Buffer_Free(int32_t(buffer));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GifSave50)->Unit(benchmark::kMillisecond);

// Output callback for giflib, which treats a returned count other than the one it asked for as a
// failed write. UserData is the vector given to EGifOpen.
int WriteToVector(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + count);
  return count;
}

void BM_GiflibSpew50(benchmark::State& state) {
  Setup& s = S();
  std::vector<GifByteType> raster(size_t(kW) * kH);
  for (size_t i = 0; i < raster.size(); ++i) {
    const uint8_t* q = &s.pixels[i * 4];
    raster[i] = GifByteType((q[0] >> 5) * 32 + (q[1] >> 5) * 4 + (q[2] >> 6));
  }
  GifColorType colours[256];
  // The palette that undoes the 3-3-2 mapping, roughly: index 241 splits into 7, 4 and 1 and
  // becomes (252, 144, 85).
  for (int k = 0; k < 256; ++k) colours[k] = {GifByteType((k >> 5) * 36), GifByteType(((k >> 2) & 7) * 36), GifByteType((k & 3) * 85)};
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint8_t> out;
    // Output up to 1 MiB is appended without the vector reallocating in the timed part.
    out.reserve(1 << 20);
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToVector, &error);
    gif->SWidth = kW, gif->SHeight = kH, gif->SColorResolution = 8, gif->SBackGroundColor = 0;
    gif->SColorMap = GifMakeMapObject(256, colours);
    for (int i = 0; i < kSaveFrames; ++i) {
      // Appends an empty image to gif. The next call may move the array, so the pointer is used
      // only within this turn.
      SavedImage* image = GifMakeSavedImage(gif, nullptr);
      image->ImageDesc = {0, 0, kW, kH, false, nullptr};
      image->RasterBits = static_cast<GifByteType*>(malloc(raster.size()));
      std::memcpy(image->RasterBits, raster.data(), raster.size());
      const GifByteType loop[3] = {1, 0, 0};
      const GifByteType control[4] = {0, 10, 0, 0xFF};
      GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                           reinterpret_cast<unsigned char*>(const_cast<char*>("NETSCAPE2.0")));
      // A continuation block is written as further data of the extension before it, so it must
      // come straight after the NETSCAPE2.0 block.
      GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3,
                           const_cast<GifByteType*>(loop));
      GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE, 4,
                           const_cast<GifByteType*>(control));
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(EGifSpew(gif));  // writes and closes
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GiflibSpew50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
