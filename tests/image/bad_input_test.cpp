// Every decoder over every prefix and over bit-flipped copies of a valid file: answers are null or
// a full image, never a crash (the sanitizers watch the reads and writes).
#include "image/image.h"

#include "core/error_hook.h"
#include "packed_encoder.h"
#include "image/encoders.h"
#include "image/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace image_test;

namespace {

// Swallows decoder messages, since the loops below make a very large number of failing calls.
void IgnoreError(const char*) {}

using DecodeFn = std::function<bool(const std::vector<uint8_t>&)>;

// prefixesFail is set for formats where each cut-off file must be refused. For the others a prefix
// may still give pixels, so the run only shows that decoding ends normally.
struct Kind {
  const char* name;
  std::vector<uint8_t> file;
  DecodeFn decode;  // true when pixels came back
  bool prefixesFail;
};

std::vector<Kind> Kinds() {
  const std::vector<uint8_t> px = MixedImage(24, 17, 11);
  JpegSpec jpeg{.width = 24, .height = 17, .components = 3, .quality = 75};
  // Copies three of each four bytes: the JPEG has no alpha.
  for (size_t i = 0; i < 24 * 17; ++i) jpeg.samples.insert(jpeg.samples.end(), px.begin() + i * 4, px.begin() + i * 4 + 3);
  GifSpec gif{.screenWidth = 24, .screenHeight = 17, .globalMap = {0, 0, 0, 255, 0, 0, 0, 255, 0, 9, 9, 9},
              .width = 24, .height = 17, .interlace = true, .gce = true, .gceFlags = 1, .gceTransparent = 3};
  // The colour map has four entries, and the mask keeps each index within 0 to 3.
  for (size_t i = 0; i < 24 * 17; ++i) gif.indices.push_back(px[i * 4] & 3);
  // Wraps a decoder so that it reports only whether pixels came back, and frees them.
  auto pixels = [](auto fn) {
    return [fn](const std::vector<uint8_t>& b) {
      // Both sizes start at -1, so a decoder that returns pixels without setting the size is
      // caught by the check below.
      int w = -1, h = -1;
      uint8_t* p = fn(b, &w, &h);
      const bool ok = p != nullptr;
      if (ok && (w <= 0 || h <= 0)) {
        ADD_FAILURE() << "pixels with a size of " << w << "x" << h;
      }
      Image_Free(p);
      return ok;
    };
  };
  return {
      {"fioq", PackedEncode(px.data(), 24, 17, false),
       pixels([](const auto& b, int* w, int* h) { return Image_DecodeQoi(b.data(), b.size(), w, h); }),
       true},
      {"2zoq", PackedEncode(px.data(), 24, 17, true),
       pixels([](const auto& b, int* w, int* h) { return Image_DecodeQoi(b.data(), b.size(), w, h); }),
       true},
      {"png", EncodePNG({.width = 24, .height = 17, .colourType = 6, .bitDepth = 8, .interlace = true, .rows = px}),
       [](const std::vector<uint8_t>& b) {
         // The result is compared with null while the scope is alive and is not passed to
         // Image_Free, unlike the pixels of the other kinds.
         PNGScope scope;
         int w, h;
         return ReadPNG(b.data(), b.size(), &w, &h, false) != nullptr;
       },
       false},
      {"jpeg", EncodeJPEG(jpeg),
       pixels([](const auto& b, int* w, int* h) { return ReadJPEG(b.data(), b.size(), w, h); }), false},
      {"gif", EncodeGIF(gif),
       pixels([](const auto& b, int* w, int* h) { return ReadGIF(b.data(), b.size(), w, h, nullptr, true); }),
       false},
  };
}

}  // namespace

TEST(BadInput, PrefixesAndBitFlipsOfEveryKind) {
  CaptureOutput quiet;
  CoreErrorHandler prev = Core_SetErrorHandler(&IgnoreError);
  // A fixed seed makes each run flip the same bits, so a failure can be repeated.
  std::mt19937 rng(99);
  for (const Kind& k : Kinds()) {
    // The untouched file has to decode first; otherwise refusing its prefixes would prove nothing.
    ASSERT_TRUE(k.decode(k.file)) << k.name;
    // Starts with an empty input and stops one byte short of the whole file.
    for (size_t n = 0; n < k.file.size(); ++n) {
      const bool ok = k.decode({k.file.begin(), k.file.begin() + n});
      if (k.prefixesFail) {
        EXPECT_FALSE(ok) << k.name << " prefix " << n;
      }
    }
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> b = k.file;
      // One to four flips. Two may hit the same bit and cancel out, leaving the file as it was.
      const int flips = 1 + int(rng() % 4);
      for (int f = 0; f < flips; ++f) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
      // The answer is ignored because a file with flipped bits can still be valid.
      k.decode(b);
    }
  }
  // The handler is global, so the earlier one goes back for the tests that follow.
  Core_SetErrorHandler(prev);
}

TEST(BadInput, HalfTextureInPlaceMatchesACopy) {
  // Odd sizes lose their last column or row: 5 x 3 becomes 2 x 1.
  for (auto [w, h] : {std::pair{5, 3}, std::pair{8, 8}, std::pair{7, 2}, std::pair{2, 9}}) {
    const std::vector<uint8_t> src = MixedImage(w, h, uint32_t(w * 31 + h));
    std::vector<uint8_t> copy(size_t(w / 2) * (h / 2) * 4), inPlace = src;
    HalfTexture(w / 2, h / 2, copy.data(), w, h, src.data());
    // Source and destination are the same memory. Output pixel (x, y) lies at y * (w / 2) + x,
    // never behind its first source pixel at 2y * w + 2x, so writing in row order does not
    // overwrite pixels still to be read.
    HalfTexture(w / 2, h / 2, inPlace.data(), w, h, inPlace.data());
    // The buffer keeps its full source size; only the part holding the halved image is compared.
    EXPECT_EQ(std::vector<uint8_t>(inPlace.begin(), inPlace.begin() + copy.size()), copy)
        << w << "x" << h;
    // Three-byte pixels: each byte the floor of the mean of its 2 x 2 block.
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // Drops alpha, so the RGB result must match the first three bytes of each pixel in the RGBA
    // result.
    for (size_t i = 0; i < size_t(w) * h; ++i) std::copy_n(&src[i * 4], 3, &rgb[i * 3]);
    std::vector<uint8_t> half(size_t(w / 2) * (h / 2) * 3);
    CaptureOutput out;
    HalfTextureRGB(w / 2, h / 2, half.data(), w, h, rgb.data());
    // rfind with position 0 matches only at the start, so this checks that the captured output
    // begins with the function's name.
    EXPECT_EQ(out.str().rfind("HalfTextureRGB( ", 0), 0u);
    for (int y = 0; y < h / 2; ++y) {
      for (int x = 0; x < w / 2; ++x) {
        for (int c = 0; c < 3; ++c) {
          EXPECT_EQ(half[(size_t(y) * (w / 2) + x) * 3 + c], copy[(size_t(y) * (w / 2) + x) * 4 + c]);
        }
      }
    }
  }
}
