// Image decoding speed: the packed-block decoder against the reference QOI decoder on the same
// 2048 x 2048 page, the bzip2-wrapped form against bzip2 plus the plain decode, and ReadPNG
// against libpng's simplified API on the same file. Each decode makes one output allocation.
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "packed_encoder.h"
#include "image/image.h"

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <png.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// The side is a whole number of 256-pixel tiles, so the page is 8 x 8 tiles and takes 2048 * 2048
// * 4 = 16,777,216 bytes.
constexpr int kSide = 2048;

// A texture page: flat areas, gradients, noise and soft alpha edges in tiles.
std::vector<uint8_t> MakePage() {
  std::mt19937 rng(1);
  std::vector<uint8_t> px(size_t(kSide) * kSide * 4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      uint8_t* p = &px[(size_t(y) * kSide + x) * 4];
      // One tile to the right adds 1 and one tile down adds 3, so the four kinds run along
      // diagonals and each fills 16 of the 64 tiles. Pixel (300, 600) lies in tile (1, 2): (1 + 6)
      // % 4 = 3, the sprite-like area.
      switch (((x / 256) + (y / 256) * 3) % 4) {
        case 0:  // flat, with transparent borders
          p[0] = 40; p[1] = 120; p[2] = 200;
          p[3] = (x % 256 < 8 || y % 256 < 8) ? 0 : 255;
          break;
        case 1:  // gradient
          p[0] = uint8_t(x); p[1] = uint8_t(y); p[2] = uint8_t((x + y) / 2); p[3] = 255;
          break;
        case 2:  // noise
          for (int c = 0; c < 4; ++c) p[c] = uint8_t(rng());
          break;
        default:  // shaded sprite-like area with alpha ramps
          p[0] = uint8_t(128 + (x % 64)); p[1] = uint8_t(64 + (y % 32)); p[2] = uint8_t(rng() % 4);
          // Alpha climbs by 4 per pixel and is clamped before the cast: column 63 gives 252, while
          // column 64 gives 256, which would wrap to 0 without the min.
          p[3] = uint8_t(std::min(255, (x % 256) * 4));
          break;
      }
    }
  }
  return px;
}

struct Fixtures {
  std::vector<uint8_t> page, fioq, zoq, qoi, png;
  Fixtures() {
    page = MakePage();
    fioq = PackedEncode(page.data(), kSide, kSide, false);
    zoq = PackedEncode(page.data(), kSide, kSide, true);
    qoi_desc desc{kSide, kSide, 4, QOI_SRGB};
    int len = 0;
    void* q = qoi_encode(page.data(), &desc, &len);
    qoi.assign(static_cast<uint8_t*>(q), static_cast<uint8_t*>(q) + len);
    std::free(q);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = kSide;
    img.height = kSide;
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer this call only reports in size how much memory is needed. The second call
    // writes the file and sets size to the bytes used, to which the vector is then cut.
    png_image_write_to_memory(&img, nullptr, &size, 0, page.data(), 0, nullptr);
    png.resize(size);
    png_image_write_to_memory(&img, png.data(), &size, 0, page.data(), 0, nullptr);
    png.resize(size);
  }
};

const Fixtures& F() {
  // Built at the first call and shared afterwards. The benchmarks call F() before their loops, so
  // the encoding is not timed.
  static const Fixtures f;
  return f;
}

void SetBytes(benchmark::State& state) {
  // Counts decoded RGBA bytes, not compressed input, so the rates of the different formats compare
  // directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

void BM_FioqDecode(benchmark::State& state) {
  const auto& f = F();
  for (auto _ : state) {
    int w = 0, h = 0;
    uint8_t* px = Image_DecodeQoi(f.fioq.data(), f.fioq.size(), &w, &h);
    if (!px) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(px);
    // The release is inside the timed loop, as in the other decode benchmarks, so each one pays
    // for both its allocation and its free.
    Image_Free(px);
  }
  SetBytes(state);
}
BENCHMARK(BM_FioqDecode)->Unit(benchmark::kMillisecond);

void BM_QoiReferenceDecode(benchmark::State& state) {
  const auto& f = F();
  for (auto _ : state) {
    qoi_desc desc;
    void* px = qoi_decode(f.qoi.data(), int(f.qoi.size()), &desc, 4);
    benchmark::DoNotOptimize(px);
    std::free(px);
  }
  SetBytes(state);
}
BENCHMARK(BM_QoiReferenceDecode)->Unit(benchmark::kMillisecond);

void BM_2zoqDecode(benchmark::State& state) {
  const auto& f = F();
  for (auto _ : state) {
    int w = 0, h = 0;
    uint8_t* px = Image_DecodeQoi(f.zoq.data(), f.zoq.size(), &w, &h);
    if (!px) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(px);
    Image_Free(px);
  }
  SetBytes(state);
}
BENCHMARK(BM_2zoqDecode)->Unit(benchmark::kMillisecond);

void BM_Bzip2ThenFioq(benchmark::State& state) {
  const auto& f = F();
  for (auto _ : state) {
    // Made inside the loop, so its allocation and zero fill count towards the two-step route. len
    // goes in as the capacity and comes back as the bytes written, which the decoder then gets as
    // its input size.
    std::vector<char> plain(f.fioq.size());
    unsigned int len = unsigned(plain.size());
    // The bzip2 data starts 12 bytes into the wrapped form, so pointer and length both shift by
    // 12. The const_cast is needed because bzip2 takes its source as non-const.
    BZ2_bzBuffToBuffDecompress(plain.data(), &len,
                               const_cast<char*>(reinterpret_cast<const char*>(f.zoq.data() + 12)),
                               unsigned(f.zoq.size() - 12), 0, 0);
    int w = 0, h = 0;
    uint8_t* px = Image_DecodeQoi(plain.data(), len, &w, &h);
    benchmark::DoNotOptimize(px);
    Image_Free(px);
  }
  SetBytes(state);
}
BENCHMARK(BM_Bzip2ThenFioq)->Unit(benchmark::kMillisecond);

void BM_ReadPNG(benchmark::State& state) {
  const auto& f = F();
  for (auto _ : state) {
    int w = 0, h = 0;
    const uint8_t* px = ReadPNG(f.png.data(), f.png.size(), &w, &h, false);
    if (!px) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(px);
    ReadPNG_Free();
  }
  SetBytes(state);
}
BENCHMARK(BM_ReadPNG)->Unit(benchmark::kMillisecond);

void BM_LibpngSimplified(benchmark::State& state) {
  const auto& f = F();
  for (auto _ : state) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&img, f.png.data(), f.png.size());
    // Set after the begin call, which stores the file's own format here, and before
    // PNG_IMAGE_SIZE, which works out the buffer size from it.
    img.format = PNG_FORMAT_RGBA;
    void* px = std::malloc(PNG_IMAGE_SIZE(img));
    png_image_finish_read(&img, nullptr, px, 0, nullptr);
    benchmark::DoNotOptimize(px);
    std::free(px);
  }
  SetBytes(state);
}
BENCHMARK(BM_LibpngSimplified)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
