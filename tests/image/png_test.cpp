/*
 * Checks the PNG entry points against images built by EncodePNG. ReadPNG keeps its image in a
 * shared reader until ReadPNG_Free, so Decode copies the pixels out under a PNGScope, and tests
 * that call ReadPNG directly free it themselves. Texture_SetGlobalScale is shared as well and is
 * set back to 1 before any assertion can leave the test. Failures are recognised by a null result,
 * sizes of -1 and the exact text printed.
 */
#include "image/image.h"

#include "image/encoders.h"
#include "image/test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

using namespace image_test;

namespace {

// Owns a copy of the pixels, because the reader's own memory does not outlast Decode.
struct Result {
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  bool ok = false;
};

// Decodes through the shared reader and copies the pixels out before releasing it.
Result Decode(const std::vector<uint8_t>& png, bool scale = false) {
  // Without the release, the next call would be answered with this image instead of its own.
  PNGScope scope;
  Result r;
  const uint8_t* p = ReadPNG(png.data(), png.size(), &r.w, &r.h, scale);
  r.ok = p != nullptr;
  if (p) r.px.assign(p, p + size_t(r.w) * r.h * 4);
  return r;
}

// Takes ints so that the expected pixels can be written as plain numbers; each must lie in 0 to
// 255.
std::vector<uint8_t> Rgba(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

}  // namespace

TEST(PNG, ColourTypesBecomeRGBA) {
  struct Case {
    const char* name;
    PngSpec spec;
    std::vector<uint8_t> want;
  };
  PngSpec grey{.width = 2, .height = 1, .colourType = 0, .bitDepth = 8, .rows = {10, 200}};
  PngSpec greyTrns = grey;
  // Colour 0 is marked transparent and the first pixel has it, yet its alpha is expected to stay
  // 255.
  greyTrns.trnsColour = true;
  greyTrns.rows = {0, 5};
  // There are two alphas for three entries; the third entry counts as opaque.
  PngSpec palette{.width = 3, .height = 1, .colourType = 3, .bitDepth = 8, .rows = {0, 1, 2},
                  .palette = {255, 0, 0, 0, 255, 0, 0, 0, 255}, .trnsAlpha = {0, 128}};
  PngSpec paletteOpaque = palette;
  paletteOpaque.trnsAlpha.clear();
  PngSpec rgbTrns{.width = 2, .height = 1, .colourType = 2, .bitDepth = 8,
                  .rows = {0, 0, 0, 9, 8, 7}, .trnsColour = true};
  PngSpec greyAlpha{.width = 1, .height = 1, .colourType = 4, .bitDepth = 8, .rows = {33, 44}};
  // Samples are stored high byte first and the high byte is kept: 0x1234 becomes 0x12.
  PngSpec rgba16{.width = 1, .height = 1, .colourType = 6, .bitDepth = 16,
                 .rows = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};
  // 0xA5 is 10100101 and the ninth pixel is the top bit of 0x80, so the row runs into a second
  // byte.
  PngSpec grey1{.width = 9, .height = 1, .colourType = 0, .bitDepth = 1, .rows = {0xA5, 0x80}};
  // 0x1B holds 0, 1, 2, 3 in two bits each. The levels are multiplied by 85, giving 0, 85 and 170,
  // and the last pair is only padding.
  PngSpec grey2{.width = 3, .height = 1, .colourType = 0, .bitDepth = 2, .rows = {0x1B}};
  // Levels 15, 7 and 0 are multiplied by 17, giving 255, 119 and 0.
  PngSpec grey4{.width = 3, .height = 1, .colourType = 0, .bitDepth = 4, .rows = {0xF7, 0x00}};
  PngSpec palette4{.width = 3, .height = 1, .colourType = 3, .bitDepth = 4, .rows = {0x01, 0x20},
                   .palette = {1, 2, 3, 4, 5, 6, 7, 8, 9}};

  const Case cases[] = {
      {"8-bit grey", grey, Rgba({10, 10, 10, 255, 200, 200, 200, 255})},
      {"grey ignores tRNS", greyTrns, Rgba({0, 0, 0, 255, 5, 5, 5, 255})},
      {"palette with tRNS", palette, Rgba({255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255})},
      {"palette without tRNS", paletteOpaque,
       Rgba({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255})},
      {"RGB ignores tRNS", rgbTrns, Rgba({0, 0, 0, 255, 9, 8, 7, 255})},
      {"grey with alpha", greyAlpha, Rgba({33, 33, 33, 44})},
      {"16-bit stripped to 8", rgba16, Rgba({0x12, 0x56, 0x9A, 0xDE})},
      {"1-bit grey", grey1,
       Rgba({255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255,
             255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255})},
      {"2-bit grey", grey2, Rgba({0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255})},
      {"4-bit grey", grey4, Rgba({255, 255, 255, 255, 119, 119, 119, 255, 0, 0, 0, 255})},
      {"4-bit palette", palette4, Rgba({1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255})},
  };
  for (const Case& c : cases) {
    Result r = Decode(EncodePNG(c.spec));
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.w, c.spec.width) << c.name;
    EXPECT_EQ(r.h, c.spec.height) << c.name;
    EXPECT_EQ(r.px, c.want) << c.name;
  }
}

TEST(PNG, InterlacedEqualsPlainTwin) {
  // Neither side is a multiple of 8, so the interlace passes end in partial blocks.
  PngSpec s{.width = 13, .height = 11, .colourType = 6, .bitDepth = 8};
  s.rows = MixedImage(13, 11, 5);
  Result plain = Decode(EncodePNG(s));
  s.interlace = true;
  Result inter = Decode(EncodePNG(s));
  ASSERT_TRUE(plain.ok);
  ASSERT_TRUE(inter.ok);
  // Comparing with the source as well rules out both decodes being wrong in the same way.
  EXPECT_EQ(plain.px, s.rows);
  EXPECT_EQ(inter.px, plain.px);
}

TEST(PNG, GlobalScaleHalvesInPlace) {
  // Halving 5 x 3 gives 2 x 1: the last column and the last row have no partner and are dropped.
  PngSpec s{.width = 5, .height = 3, .colourType = 6, .bitDepth = 8};
  for (int i = 0; i < 15; ++i) {
    for (int c = 0; c < 4; ++c) s.rows.push_back(uint8_t(i * 16 + c * 3));
  }
  Texture_SetGlobalScale(2);
  Result half = Decode(EncodePNG(s), /*scale=*/true);
  Result asked = Decode(EncodePNG(s), /*scale=*/false);
  // 1 / 4 would round down to nothing; the size is held at 1 x 1 and the pixel stays as it is.
  PngSpec one{.width = 1, .height = 1, .colourType = 6, .bitDepth = 8, .rows = {1, 2, 3, 4}};
  Texture_SetGlobalScale(4);
  Result tiny = Decode(EncodePNG(one), true);
  Texture_SetGlobalScale(1);

  ASSERT_TRUE(half.ok);
  EXPECT_EQ(half.w, 2);
  EXPECT_EQ(half.h, 1);
  // Means of the 2 x 2 blocks at source columns 0 and 2 of rows 0 and 1, rounded down.
  std::vector<uint8_t> want;
  // For column 0 and red the block holds 0, 16, 80 and 96, so the mean is 48; column 2 gives 80.
  for (int col : {0, 2}) {
    for (int c = 0; c < 4; ++c) {
      const int sum = s.rows[(0 * 5 + col) * 4 + c] + s.rows[(0 * 5 + col + 1) * 4 + c] +
                      s.rows[(1 * 5 + col) * 4 + c] + s.rows[(1 * 5 + col + 1) * 4 + c];
      want.push_back(uint8_t(sum / 4));
    }
  }
  EXPECT_EQ(half.px, want);
  EXPECT_EQ(asked.w, 5) << "unscaled when the caller does not ask";
  ASSERT_TRUE(tiny.ok);
  EXPECT_EQ(tiny.w, 1);
  EXPECT_EQ(tiny.h, 1);
  EXPECT_EQ(tiny.px, Rgba({1, 2, 3, 4}));
}

TEST(PNG, SharedReaderAnswersItsImageUntilFreed) {
  PngSpec a{.width = 1, .height = 1, .colourType = 6, .bitDepth = 8, .rows = {1, 2, 3, 4}};
  PngSpec b{.width = 2, .height = 1, .colourType = 6, .bitDepth = 8,
            .rows = {9, 9, 9, 9, 8, 8, 8, 8}};
  const auto pa = EncodePNG(a), pb = EncodePNG(b);
  int w = 0, h = 0;
  const uint8_t* first = ReadPNG(pa.data(), pa.size(), &w, &h, false);
  ASSERT_NE(first, nullptr);
  // The second file is not looked at while the first image is held: same pointer, and still a
  // width of 1.
  const uint8_t* again = ReadPNG(pb.data(), pb.size(), &w, &h, false);
  EXPECT_EQ(again, first);
  EXPECT_EQ(w, 1);
  ReadPNG_Free();
  ReadPNG_Free();  // nothing held: no effect
  const uint8_t* second = ReadPNG(pb.data(), pb.size(), &w, &h, false);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(w, 2);
  ReadPNG_Free();
}

TEST(PNG, OtherEntryPoints) {
  PngSpec s{.width = 3, .height = 2, .colourType = 2, .bitDepth = 8,
            .rows = std::vector<uint8_t>(18, 7)};
  const auto png = EncodePNG(s);
  int w = 0, h = 0;
  ASSERT_TRUE(PNG_OpenFromMemory(png.data(), png.size(), &w, &h));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);

  // Room for 3 x 2 pixels of four bytes, filled with 0xEE so that bytes left unwritten would show.
  std::vector<uint8_t> buf(24, 0xEE);
  {
    PNGScope scope;
    EXPECT_EQ(ReadPNGInto(png.data(), png.size(), &w, &h, buf.data(), false), buf.data());
  }  // releasing the reader leaves the caller's buffer alone
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(buf[3], 255);

  // A reader owned by the caller keeps its image apart from the shared one and needs its own
  // release, which also clears the pointer.
  PNGReader reader{};
  uint8_t* px = ReadPNGWithReader(&reader, png.data(), png.size(), &w, &h, false);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[4], 7);
  PNGReader_Release(&reader, true);
  EXPECT_EQ(reader.pixels, nullptr);
  EXPECT_EQ(ReadPNGWithReader(nullptr, png.data(), png.size(), &w, &h, false), nullptr);

  int format = 0;
  // Zeroed so that the sizes checked next must come from getTextureInfo and not from the calls
  // before it.
  w = h = 0;
  EXPECT_TRUE(getTextureInfo(png.data(), png.size(), &format, &w, &h));
  EXPECT_EQ(format, 6);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(PNG_DecodeTexture(png.data(), png.size(), &format, &w, &h), 0);
  // Declared only now, to collect just the output of the two failing calls, in order.
  CaptureOutput out;
  format = w = h = 5;
  // 20 bytes end inside the header chunk; format and sizes must keep their 5.
  EXPECT_FALSE(getTextureInfo(png.data(), 20, &format, &w, &h));
  EXPECT_EQ(format, 5);
  EXPECT_EQ(w, 5);
  // The end chunk takes 12 bytes, so cutting 30 reaches into the chunk before it. This call prints
  // the last two lines expected below.
  EXPECT_EQ(PNG_DecodeTexture(png.data(), png.size() - 30, &format, &w, &h), -1);
  EXPECT_EQ(out.str(),
            "getTextureInfo :: a PNG error occured\nReadPNG :: a PNG error occured\n"
            "a PNG error occured\n");
}

TEST(PNG, BadInputIsRefusedWithItsMessage) {
  PngSpec s{.width = 16, .height = 16, .colourType = 6, .bitDepth = 8};
  s.rows = MixedImage(16, 16, 9);
  const auto good = EncodePNG(s);
  // An IHDR just over the largest texture, with a valid CRC.
  auto huge = good;
  huge[16] = 0; huge[17] = 0; huge[18] = 0x40; huge[19] = 0x01;  // width 16385
  huge[20] = 0; huge[21] = 0; huge[22] = 0x40; huge[23] = 0x00;  // height 16384
  // The checksum covers the 4-byte type at offset 12 and the 13 data bytes after it, and is stored
  // high byte first at 29. With a stale one the file would be refused for its checksum, not its
  // size.
  const uint32_t crc = uint32_t(crc32(0, huge.data() + 12, 17));
  for (int i = 0; i < 4; ++i) huge[29 + i] = uint8_t(crc >> (24 - 8 * i));
  auto flipped = good;
  flipped[good.size() / 2] ^= 0x5A;

  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"truncated in the image data", {good.begin(), good.begin() + good.size() / 2}},
      {"truncated in the header", {good.begin(), good.begin() + 20}},
      {"over the size limit", huge},
      {"bit flip in the image data", flipped},
  };
  for (const auto& [name, png] : cases) {
    CaptureOutput out;
    int w = 0, h = 0;
    EXPECT_EQ(ReadPNG(png.data(), png.size(), &w, &h, false), nullptr) << name;
    // Unlike ReadGIF and ReadJPEG in their tests, a failed ReadPNG overwrites both sizes with -1.
    EXPECT_EQ(w, -1) << name;
    EXPECT_EQ(h, -1) << name;
    EXPECT_EQ(out.str(), "ReadPNG :: a PNG error occured\n") << name;
    // Released after a failure too, so each case starts with nothing held by the shared reader.
    ReadPNG_Free();
  }
  CaptureOutput out;
  const char text[] = "GIF89a not a png at all";
  int w = 0, h = 0;
  EXPECT_EQ(ReadPNG(text, sizeof text, &w, &h, false), nullptr);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(out.str(), "Not a PNG\nReadPNG :: a PNG error occured\n");
  // Four bytes are fewer than the 8-byte signature.
  EXPECT_FALSE(PNG_OpenFromMemory(text, 4, &w, &h));
}
