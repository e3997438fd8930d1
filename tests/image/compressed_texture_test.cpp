/*
 * Decodes small PVRTC and ETC1 inputs and compares the texels with values worked out by hand, then
 * checks the twiddled texture layout and the header of a PVR texture. PVRTC has two decoders,
 * which are run on the same blocks so that each checks the other. All the decoders are given the
 * data length and the image size and must refuse data that is too short. The PVRTC ones answer
 * with a bool, the ETC1 ones with 0 or -1.
 */
#include "image/compressed_texture.h"

#include "image/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// A block is 8 bytes: the modulation word, then the colour word, each with its lowest byte first.
std::vector<uint8_t> PvrtcBlocks(size_t count, uint32_t modulation, uint32_t colour) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i < count; ++i) {
    for (uint32_t word : {modulation, colour}) {
      for (int k = 0; k < 4; ++k) v.push_back(uint8_t(word >> (8 * k)));
    }
  }
  return v;
}

}  // namespace

TEST(PVRTC, UniformBlocksMixTheirTwoColours) {
  // A opaque black, B opaque white; modulation weight 8 gives B, 0 gives A.
  struct Case {
    const char* name;
    uint32_t modulation, colour;
    std::vector<uint8_t> want;
  };
  // 0xAAAAAAAA gives each texel the modulation value 2. With the colour word's lowest bit clear
  // that means weight 5: 255 x 5 / 8 = 159. With the bit set it means weight 4 and zero alpha: 255
  // x 4 / 8 = 127.
  const Case cases[] = {
      {"all B", 0xFFFFFFFFu, 0xFFFF8000u, {255, 255, 255, 255}},
      {"all A", 0x00000000u, 0xFFFF8000u, {0, 0, 0, 255}},
      {"standard 5/8", 0xAAAAAAAAu, 0xFFFF8000u, {159, 159, 159, 255}},
      {"punch-through", 0xAAAAAAAAu, 0xFFFF8001u, {127, 127, 127, 0}},
  };
  for (const Case& c : cases) {
    // PVRTC stores at least 2 x 2 blocks, so even a 4 x 4 image takes four blocks, 32 bytes.
    const auto blocks = PvrtcBlocks(4, c.modulation, c.colour);
    ASSERT_EQ(blocks.size(), 32u);
    ASSERT_EQ(PVRTC_DataSize(4, 4, false), 32u);
    std::vector<uint8_t> a(64), b(64);
    ASSERT_TRUE(PVRTC_Decompress(blocks.data(), blocks.size(), false, 4, 4, a.data())) << c.name;
    ASSERT_TRUE(PVRTC_DecompressBlocks(blocks.data(), blocks.size(), false, 4, 4, b.data()));
    // Colours are interpolated between neighbouring blocks. All four blocks are equal here, so
    // each texel comes out the same.
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(std::vector<uint8_t>(a.begin() + i * 4, a.begin() + i * 4 + 4), c.want)
          << c.name << " texel " << i;
    }
    EXPECT_EQ(a, b) << c.name;
    EXPECT_FALSE(PVRTC_Decompress(blocks.data(), 31, false, 4, 4, a.data()));
  }
}

TEST(PVRTC, BothDecodersAgreeOnRandomBlocks) {
  std::mt19937 rng(7);
  struct Case { int w, h; bool twoBit; };
  // Wide, tall and square sizes exercise the block order, and 4 x 4 and the two-bit 8 x 8 are
  // below the smallest stored size.
  const Case cases[] = {{16, 16, false}, {32, 8, false}, {8, 32, false}, {4, 4, false},
                        {32, 16, true},  {16, 32, true}, {8, 8, true},   {64, 8, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> blocks(PVRTC_DataSize(c.w, c.h, c.twoBit));
    for (auto& b : blocks) b = uint8_t(rng());
    std::vector<uint8_t> a(size_t(c.w) * c.h * 4), b(a.size());
    ASSERT_TRUE(PVRTC_Decompress(blocks.data(), blocks.size(), c.twoBit, c.w, c.h, a.data()));
    ASSERT_TRUE(
        PVRTC_DecompressBlocks(blocks.data(), blocks.size(), c.twoBit, c.w, c.h, b.data()));
    EXPECT_EQ(a, b) << c.w << "x" << c.h << " twoBit=" << c.twoBit;
  }
  // 1024 bytes are more than enough for this size, so the refusal can only come from the width.
  std::vector<uint8_t> out(12 * 4 * 4), blocks(1024);
  EXPECT_FALSE(PVRTC_Decompress(blocks.data(), blocks.size(), false, 12, 4, out.data()))
      << "three blocks across is not a power of two";
}

TEST(PVRTC, ColourUnpacking) {
  int a[4], b[4];
  // Translucent A: alpha 3 bits 101, red 1001, green 0110, blue 101 (+ mode bit);
  // translucent B: alpha 011, red 1100, green 0011, blue 1010.
  const uint32_t colour = (0x3u << 28) | (0xCu << 24) | (0x3u << 20) | (0xAu << 16) |
                          (0x5u << 12) | (0x9u << 8) | (0x6u << 4) | (0x5u << 1) | 1u;
  uint8_t block[8] = {};
  // The colour word fills the second half of the block, lowest byte first.
  for (int k = 0; k < 4; ++k) block[4 + k] = uint8_t(colour >> (8 * k));
  PVRTC_UnpackColours(block, a, b);
  // Four-bit channels become five bits by repeating the top bit below: red 1001 gives 10011 =
  // 0x13. Three-bit blue 101 gives 10110 = 0x16. Alpha gets a zero bit at the end: 101 gives 1010
  // = 0xA.
  EXPECT_EQ(std::vector<int>(a, a + 4), (std::vector<int>{0x13, 0x0C, 0x16, 0xA}));
  EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int>{0x19, 0x06, 0x15, 0x6}));
}

TEST(ETC1, SmallImageThroughTheScratchPath) {
  // Individual mode, not flipped: left half base (170, 51, 0) with table 0 (2, 8).
  // Texel (0,0) has index 1 (+8); texel (1,2) index 2 (-2); the rest index 0 (+2).
  const uint8_t individual[8] = {0xA5, 0x3C, 0x0F, 0x1C, 0x00, 0x40, 0x00, 0x01};
  // The image is smaller than a 4 x 4 block, so only its 2 x 3 corner is written, in tightly
  // packed rows.
  std::vector<uint8_t> out(2 * 3 * 4);
  int w = 2, h = 3;
  ASSERT_EQ(ETC1_Decompress(individual, 8, &w, &h, out.data()), 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{178, 59, 8, 255, 172, 53, 2, 255,  //
                                       172, 53, 2, 255, 172, 53, 2, 255,  //
                                       172, 53, 2, 255, 168, 49, 0, 255}));

  // Differential and flipped: top half (20, 10, 31) in 5 bits with table 1 (5, 17), bottom half
  // (19, 13, 27) with table 2 (9, 29); texel (1,2) has index 1 (+29).
  const uint8_t differential[8] = {0xA7, 0x53, 0xFC, 0x2B, 0x00, 0x00, 0x00, 0x40};
  ASSERT_EQ(ETC1_Decompress(differential, 8, &w, &h, out.data()), 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{170, 87, 255, 255, 170, 87, 255, 255,  //
                                       170, 87, 255, 255, 170, 87, 255, 255,  //
                                       165, 116, 231, 255, 185, 136, 251, 255}));
  EXPECT_EQ(ETC1_Decompress(differential, 7, &w, &h, out.data()), -1);
}

TEST(ETC1, DecodeImageWritesBlueFirstWithTheImageStride) {
  std::vector<uint8_t> blocks(ETC1_DataSize(6, 5));  // 2 x 2 blocks, the right and bottom cut
  ASSERT_EQ(blocks.size(), 32u);
  // Byte 2 of a block holds blue, with the high four bits for the first half: 0xF widens to 255.
  blocks[8 * 3 + 2] = 0xF0;  // bottom-right block: blue 255 in its left half (individual mode)
  std::vector<uint8_t> out(6 * 5 * 4, 0xEE);
  ASSERT_EQ(ETC1_DecodeImage(blocks.data(), blocks.size(), 6, 5, out.data()), 0);
  const uint8_t* p = &out[(4 * 6 + 4) * 4];  // texel (4,4): first texel of that block
  EXPECT_EQ(p[0], 255);  // blue first, +2 clamped
  EXPECT_EQ(p[2], 2);
  // An all-zero block has base 0, table 0 and index 0, so each of its colours is 0 + 2.
  EXPECT_EQ(out[0], 2);
  // A width of 3 is refused here, while ETC1_Decompress above accepts a width of 2.
  EXPECT_EQ(ETC1_DecodeImage(blocks.data(), blocks.size(), 3, 5, out.data()), -1);
}

TEST(TextureLayout, TwiddleCopyRepeatsTheSource) {
  const uint32_t src[4] = {10, 11, 12, 13};
  uint32_t linear[16], twiddled[16];
  ASSERT_TRUE(Texture_TwiddleCopy(linear, 4, 4, src, 2, 2, 4, false));
  ASSERT_TRUE(Texture_TwiddleCopy(twiddled, 4, 4, src, 2, 2, 4, true));
  for (int i = 0; i < 16; ++i) {
    // Repeats the 2 x 2 source in both directions: i = 11 is texel (3,2), which takes src[1].
    EXPECT_EQ(linear[i], src[(i % 4) % 2 + ((i / 4) % 2) * 2]) << i;
    // In twiddled order each run of four entries is one 2 x 2 tile, so the source simply repeats.
    EXPECT_EQ(twiddled[i], src[i & 3]) << i;
  }
  EXPECT_FALSE(Texture_TwiddleCopy(twiddled, 4, 4, src, 3, 1, 4, true));
  for (uint32_t a : {0u, 1u, 0x1234u, 0xFFFFu}) {
    uint16_t x, y;
    // The second coordinate is x with some bits inverted, so the two always differ and a swap
    // would be noticed.
    Texture_UntwiddleIndex(Texture_TwiddleIndex(uint16_t(a), uint16_t(a ^ 0x5A5A)), &x, &y);
    EXPECT_EQ(x, a);
    EXPECT_EQ(y, a ^ 0x5A5A);
  }
  // x goes to the odd bits and y to the even ones, so (1,1) would be 3 and (2,0) would be 8.
  EXPECT_EQ(Texture_TwiddleIndex(1, 0), 2u);
  EXPECT_EQ(Texture_TwiddleIndex(0, 1), 1u);
}

TEST(TextureLayout, PvrTextureHeader) {
  uint8_t* buf = PVRTexture_Alloc(8, 8, 8, 8, 4, true);
  ASSERT_NE(buf, nullptr);
  uint32_t header[13];
  std::memcpy(header, buf, sizeof header);
  EXPECT_EQ(header[0], 52u);
  EXPECT_EQ(header[1], 8u);
  EXPECT_EQ(header[2], 8u);
  // An 8 x 8 level at 4 bits per pixel takes 32 bytes, and four of them make 128.
  EXPECT_EQ(header[5], 128u);  // levels 8, 4, 2, 1, each raised to 8 x 8
  EXPECT_EQ(header[6], 4u);
  EXPECT_EQ(header[12], 1u);
  Image_Free(buf);
  buf = PVRTexture_Alloc(8, 4, 1, 1, 32, false);
  ASSERT_NE(buf, nullptr);
  std::memcpy(header, buf, sizeof header);
  // A single level this time: 8 x 4 pixels of 32 bits are also 128 bytes.
  EXPECT_EQ(header[5], 128u);
  Image_Free(buf);
  EXPECT_EQ(PVRTexture_Alloc(0, 8, 1, 1, 4, true), nullptr);
}
