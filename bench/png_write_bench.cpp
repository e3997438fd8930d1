// write_png_file of a 1920 x 1080 image into the save area, against a plain libpng write of the
// same buffer to a file at default compression.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_temp.h"
#include "file/loadsave.h"
#include "gfx/bitmap.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

const std::vector<uint32_t>& Pixels() {
  static const std::vector<uint32_t> pixels = [] {
    std::vector<uint32_t> p(size_t(kWidth) * kHeight);
    // The low 12 bits of the hash are repeated by the 0x1001 factor to fill 24 bits, at most
    // 0xFFFFFF, so nothing carries into the opaque alpha byte. For i = 1 the hash is 0x9E3779,
    // which keeps 0x779 and gives 0xFF779779.
    for (size_t i = 0; i < p.size(); ++i) p[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8) % 0x1000 * 0x1001;
    return p;
  }();
  return pixels;
}

const std::string& Folder() {
  static const std::string folder = [] {
    // The slash is needed because callers append a bare file name.
    std::string f = bench::TempFolder() + "/";
    LoadSave_SetSaveArea(f.c_str());
    return f;
  }();
  return folder;
}

void BM_WritePngFile(benchmark::State& state) {
  // Called for its side effect: the save area must be set before the first write.
  Folder();
  for (auto _ : state)
    if (!write_png_file("bench.png", Pixels().data(), kWidth, kHeight)) state.SkipWithError("write failed");
}
BENCHMARK(BM_WritePngFile)->Unit(benchmark::kMillisecond);

void BM_PlainLibpng(benchmark::State& state) {
  const std::string path = Folder() + "plain.png";
  // libpng takes one pointer per row; row y starts y x 7,680 bytes into the buffer. The const_cast
  // only satisfies the pointer type, as writing reads the pixels.
  std::vector<png_bytep> rows(kHeight);
  for (int y = 0; y < kHeight; ++y)
    rows[size_t(y)] = reinterpret_cast<png_bytep>(const_cast<uint32_t*>(Pixels().data() + size_t(y) * kWidth));
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "wb");
    // A write struct serves one image, so each iteration makes a new one.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing inside the loop counts the flush of buffered output in the time.
    fclose(f);
  }
}
BENCHMARK(BM_PlainLibpng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
