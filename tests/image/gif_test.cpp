/*
 * Encodes small GIFs in memory, decodes them with ReadGIF and compares single RGBA pixels. Decode
 * hands the raw pixel pointer to a Result that owns it, and At picks out one pixel once the test
 * has asserted that the pointer is set. Two tests cut the encoder's bytes by hand to get files
 * that GifSpec cannot describe.
 */
#include "image/image.h"

#include "image/encoders.h"
#include "image/test_util.h"

#include <gtest/gtest.h>

using namespace image_test;

namespace {

// The sizes start at -7, which no decode yields, so a test can tell that a failed call left them
// alone.
struct Result {
  Pixels px;
  int w = -7, h = -7;
  // Needs a non-null px and a point inside w x h, since neither is checked here.
  std::vector<uint8_t> At(int x, int y) const {
    const uint8_t* p = px.get() + (size_t(y) * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

Result Decode(const std::vector<uint8_t>& gif, bool fill = false) {
  Result r;
  r.px.reset(ReadGIF(gif.data(), gif.size(), &r.w, &r.h, nullptr, fill));
  return r;
}

// Red and green, then black filling the table to four entries.
const std::vector<uint8_t> kRedGreen = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

TEST(GIF, TransparencyNeedsTheControlFlag) {
  GifSpec s{.screenWidth = 2, .screenHeight = 1, .globalMap = kRedGreen, .width = 2,
            .indices = {0, 1}, .gce = true, .gceFlags = 0, .gceTransparent = 1};
  Result off = Decode(EncodeGIF(s));
  ASSERT_TRUE(off.px);
  EXPECT_EQ(off.At(1, 0), (std::vector<uint8_t>{0, 255, 0, 255}));
  // Only bit 0 of the flags changes; index 1 was named as transparent all along. Its pixel keeps
  // the green of the map and loses just the alpha.
  s.gceFlags = 1;
  Result on = Decode(EncodeGIF(s));
  ASSERT_TRUE(on.px);
  EXPECT_EQ(on.At(0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(on.At(1, 0), (std::vector<uint8_t>{0, 255, 0, 0}));
}

TEST(GIF, ColourTables) {
  // The local map wins over the global one: index 1 gives {4, 5, 6}, not green. The appended
  // second image must not alter the result.
  GifSpec s{.screenWidth = 2, .screenHeight = 1, .globalMap = kRedGreen, .width = 2,
            .localMap = {1, 2, 3, 4, 5, 6}, .indices = {1, 0}, .secondImage = true};
  Result local = Decode(EncodeGIF(s));
  ASSERT_TRUE(local.px);
  EXPECT_EQ(local.At(0, 0), (std::vector<uint8_t>{4, 5, 6, 255}));
  EXPECT_EQ(local.At(1, 0), (std::vector<uint8_t>{1, 2, 3, 255}));

  // Without any table (the global one cut out of the file) every pixel is transparent black.
  s.localMap.clear();
  s.globalMap = {9, 9, 9, 8, 8, 8};
  auto bytes = EncodeGIF(s);
  // Bit 7 of byte 10 announces the global table, which follows the 6-byte signature and the 7-byte
  // screen descriptor, so two entries fill bytes 13 to 18. Flag and table go together, or the
  // colours would be parsed as blocks.
  bytes[10] &= 0x7F;
  bytes.erase(bytes.begin() + 13, bytes.begin() + 19);
  Result none = Decode(bytes);
  ASSERT_TRUE(none.px);
  EXPECT_EQ(none.At(0, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(none.At(1, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(GIF, TransparentFill) {
  // 6 x 3: a transparent pixel at (1,1) ringed by red, and a transparent block on the right
  // whose pixel (5,1) has no opaque neighbour.
  const std::vector<uint8_t> map = {255, 0, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0};
  // Index 1 is both blue and the transparent index, so a pixel the fill cannot reach shows up as
  // {0, 0, 200, 0}.
  GifSpec s{.screenWidth = 6, .screenHeight = 3, .globalMap = map, .width = 6, .height = 3,
            .indices = {0, 0, 0, 1, 1, 1,  //
                        0, 1, 0, 1, 1, 1,  //
                        0, 0, 0, 1, 1, 1},
            .gce = true, .gceFlags = 1, .gceTransparent = 1};
  Result r = Decode(EncodeGIF(s), /*fill=*/true);
  ASSERT_TRUE(r.px);
  EXPECT_EQ(r.At(1, 1), (std::vector<uint8_t>{255, 0, 0, 0}));
  EXPECT_EQ(r.At(3, 1), (std::vector<uint8_t>{255, 0, 0, 0})) << "next to the red column";
  EXPECT_EQ(r.At(5, 1), (std::vector<uint8_t>{0, 0, 200, 0})) << "no opaque neighbour";
  Result plain = Decode(EncodeGIF(s), false);
  EXPECT_EQ(plain.At(1, 1), (std::vector<uint8_t>{0, 0, 200, 0}));
}

TEST(GIF, ImageIsPlacedOnTheScreenAndDeinterlaced) {
  // Interlacing stores the rows as 0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9. Left in that order, row 8
  // would land on row 1 and break the checkerboard.
  GifSpec s{.screenWidth = 4, .screenHeight = 12, .globalMap = kRedGreen, .left = 2, .top = 1,
            .width = 3, .height = 11, .interlace = true};
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 3; ++x) s.indices.push_back(uint8_t((y + x) & 1));
  }
  Result r = Decode(EncodeGIF(s));
  ASSERT_TRUE(r.px);
  EXPECT_EQ(r.w, 4);
  EXPECT_EQ(r.h, 12);
  EXPECT_EQ(r.At(0, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(r.At(1, 5), (std::vector<uint8_t>{0, 0, 0, 0}));
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 2; ++x) {  // the third column falls off the screen
      const std::vector<uint8_t> want =
          (y + x) & 1 ? std::vector<uint8_t>{0, 255, 0, 255} : std::vector<uint8_t>{255, 0, 0, 255};
      ASSERT_EQ(r.At(2 + x, 1 + y), want) << x << "," << y;
    }
  }
  int w = 0, h = 0;
  const auto bytes = EncodeGIF(s);
  // The size is that of the screen, not of the 3 x 11 image on it.
  ASSERT_TRUE(GIF_GetSize(bytes.data(), bytes.size(), &w, &h));
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 12);
}

TEST(GIF, BadInputPrintsItsMessage) {
  GifSpec s{.screenWidth = 20, .screenHeight = 20, .globalMap = kRedGreen, .width = 20,
            .height = 20};
  for (int i = 0; i < 400; ++i) s.indices.push_back(uint8_t((i * 7 / 3) & 1));
  const auto good = EncodeGIF(s);
  // Keeps the 13 header bytes and the table of 4 x 3 bytes.
  auto noImage = std::vector<uint8_t>(good.begin(), good.begin() + 13 + 12);
  noImage.push_back(0x3B);  // trailer right after the colour table
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"garbage", {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3}},
      {"not a GIF", {'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0, 0, 0, 0}},
      {"truncated", {good.begin(), good.begin() + good.size() - 20}},
      {"no image", noImage},
  };
  for (const auto& [name, gif] : cases) {
    CaptureOutput out;
    Result r = Decode(gif);
    EXPECT_FALSE(r.px) << name;
    EXPECT_EQ(r.w, -7) << name;
    EXPECT_EQ(out.str(), "ReadGIF :: a GIF error occured\n") << name;
  }
}
