/*
 * Feeds hand-written chunk bytes and PackedEncode output to Image_DecodeQoi. Block puts a 12-byte
 * header before the chunks, Decode wraps the result, and Words turns the pixels into integers that
 * compare directly with Rgba values. The expected values assume that decoding starts from the
 * pixel (0, 0, 0, 255) with an index of 64 zero entries. The "2zoq" form wraps a whole "fioq"
 * block in a bzip2 stream.
 */
#include "image/image.h"

#include "packed_encoder.h"
#include "image/test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace image_test;

namespace {

// Width and height are 16-bit little-endian: 300 is stored as 0x2C 0x01. Bytes 8 to 11, the
// unpacked length in "2zoq" blocks, stay zero.
std::vector<uint8_t> Block(const char* magic, int w, int h, std::vector<uint8_t> chunks) {
  std::vector<uint8_t> b(12 + chunks.size(), 0);
  std::memcpy(b.data(), magic, 4);
  b[4] = uint8_t(w);
  b[5] = uint8_t(w >> 8);
  b[6] = uint8_t(h);
  b[7] = uint8_t(h >> 8);
  std::copy(chunks.begin(), chunks.end(), b.begin() + 12);
  return b;
}

struct Decoded {
  Pixels px;
  int w = -7, h = -7;
  // Call only after px has been checked, as it reads w x h pixels from it. Red ends up in the low
  // byte on a little-endian host, matching Rgba.
  std::vector<uint32_t> Words() const {
    std::vector<uint32_t> v(size_t(w) * h);
    std::memcpy(v.data(), px.get(), v.size() * 4);
    return v;
  }
};

Decoded Decode(const std::vector<uint8_t>& b) {
  Decoded d;
  d.px.reset(Image_DecodeQoi(b.data(), b.size(), &d.w, &d.h));
  return d;
}

// Each part must be at most 255, or it spills into the next one.
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}
// The slot is the XOR of the four bytes, cut to six bits: (1, 1, 1, 255) gives 254 & 63 = 62.
constexpr uint8_t IndexOf(uint32_t px) {
  return uint8_t(((px & 0xFF) ^ ((px >> 8) & 0xFF) ^ ((px >> 16) & 0xFF) ^ (px >> 24)) & 63);
}

}  // namespace

TEST(PackedBlock, ChunkExamples) {
  {
    // 0xF1 sets only alpha, to 0x80 = 128; 0x40 then repeats the pixel once.
    Decoded d = Decode(Block("fioq", 2, 1, {0xF1, 0x80, 0x40}));
    ASSERT_TRUE(d.px);
    EXPECT_EQ(d.w, 2);
    EXPECT_EQ(d.h, 1);
    EXPECT_EQ(d.Words(), (std::vector<uint32_t>{Rgba(0, 0, 0, 128), Rgba(0, 0, 0, 128)}));
  }
  {
    Decoded d = Decode(Block("fioq", 1, 1, {0x00}));
    ASSERT_TRUE(d.px);
    EXPECT_EQ(d.Words()[0], 0u) << "the index starts empty";
  }
  {  // red = 16 is stored at (16 ^ 255) & 63 = 47 and read back by an index chunk
    Decoded d = Decode(Block("fioq", 2, 1, {0xF8, 0x10, 0x2F}));
    ASSERT_TRUE(d.px);
    EXPECT_EQ(d.Words(), (std::vector<uint32_t>{Rgba(16, 0, 0, 255), Rgba(16, 0, 0, 255)}));
  }
}

// The low six bits hold three 2-bit signed steps, where 0, 1, 2 and 3 mean 0, +1, -2 and -1: 0xAA
// takes 0 to 254 by wrapping. The middle pixel differs in alpha and so uses another slot, which
// means the last one can only come from the index.
TEST(PackedBlock, SmallDifferencesAreStoredInTheIndex) {
  struct Case { uint8_t chunk; uint32_t px; };
  const Case cases[] = {
      {0x95, Rgba(1, 1, 1, 255)},
      {0xAA, Rgba(254, 254, 254, 255)},
      {0xBF, Rgba(255, 255, 255, 255)},
      {0x80, Rgba(0, 0, 0, 255)},
  };
  for (const Case& c : cases) {
    // The chunk, then a 1x1 image (0,0,0,255) is overwritten by an index chunk reading it back.
    Decoded d = Decode(Block("fioq", 3, 1, {c.chunk, 0xF1, 0x07, IndexOf(c.px)}));
    ASSERT_TRUE(d.px) << int(c.chunk);
    const auto w = d.Words();
    EXPECT_EQ(w[0], c.px) << int(c.chunk);
    EXPECT_EQ(w[2], c.px) << int(c.chunk);
  }
}

TEST(PackedBlock, MidAndLargeDifferences) {
  // 110rrrrr gggg bbbb: r += -16, g += 7, b += -8
  Decoded a = Decode(Block("fioq", 1, 1, {0xD0, 0x78}));
  ASSERT_TRUE(a.px);
  EXPECT_EQ(a.Words()[0], Rgba(240, 7, 248, 255));
  // 1110 + r=15, g=-16, b=1, a=-1: v = 0xE << 20 | 15 << 15 | 16 << 10 | 1 << 5 | 31
  const uint32_t v = (0xEu << 20) | (15u << 15) | (16u << 10) | (1u << 5) | 31u;
  // Sent high byte first, here 0xE7 0xC0 0x3F. The 5-bit fields are signed, so 16 is -16 and 31 is
  // -1.
  Decoded b = Decode(Block("fioq", 1, 1, {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}));
  ASSERT_TRUE(b.px);
  EXPECT_EQ(b.Words()[0], Rgba(15, 240, 1, 254));
}

// A short run covers the low five bits plus 1, so 0x5F is 32 pixels. A long run covers 13 bits
// plus 33, from 33 up to 8191 + 33 = 8224.
TEST(PackedBlock, RunsFillAndStopAtTheLastPixel) {
  struct Case { int w; std::vector<uint8_t> chunks; };
  const Case cases[] = {
      {33, {0x60, 0x00}},
      {8224, {0x7F, 0xFF}},
      {10, {0x7F, 0xFF}},  // announces 8224, stops at the 10th pixel
      {32, {0x5F}},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(Block("fioq", c.w, 1, c.chunks));
    ASSERT_TRUE(d.px) << c.w;
    EXPECT_EQ(d.w, c.w);
    for (uint32_t px : d.Words()) ASSERT_EQ(px, Rgba(0, 0, 0, 255));
  }
}

TEST(PackedBlock, MalformedBlocksAreRefusedLeavingTheSizes) {
  std::vector<uint8_t> inner = Block("fioq", 4, 4, {0x7F, 0xFF});
  std::vector<uint8_t> packed = PackedEncode(std::vector<uint8_t>(64, 9).data(), 4, 4, true);
  std::vector<uint8_t> tooLittle = packed;
  tooLittle[8] = 12;  // announced unpacked length below the real one
  tooLittle[9] = tooLittle[10] = tooLittle[11] = 0;
  std::vector<uint8_t> tooMuch = packed;
  // This makes the little-endian length at least 65535, against a limit of 92: the header plus,
  // for each of 16 pixels, a tag byte and four components.
  tooMuch[8] = tooMuch[9] = 0xFF;  // far above 12 + 5 x 16
  std::vector<uint8_t> cut(packed.begin(), packed.end() - 6);
  std::vector<uint8_t> otherSize = packed;
  otherSize[4] = 2;  // outer header says 2 x 4, inner 4 x 4

  // Each block breaks one rule. 0x44, for example, covers 5 of the 16 pixels, and 0xFF promises
  // four components but only three follow.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"size 11", std::vector<uint8_t>(inner.begin(), inner.begin() + 11)},
      {"width 0", Block("fioq", 0, 4, {0x7F, 0xFF})},
      {"height 0", Block("fioq", 4, 0, {0x7F, 0xFF})},
      {"bad magic", Block("fioQ", 4, 4, {0x7F, 0xFF})},
      {"early end", Block("fioq", 4, 4, {0x44})},
      {"cut chunk", Block("fioq", 1, 1, {0xFF, 1, 2, 3})},
      {"cut long run", Block("fioq", 40, 1, {0x60})},
      {"2zoq announcing too little", tooLittle},
      {"2zoq announcing too much", tooMuch},
      {"cut bzip2 stream", cut},
      {"inner size differs", otherSize},
      {"2zoq of garbage", Block("2zoq", 4, 4, {1, 2, 3, 4, 5, 6, 7, 8})},
  };
  for (const auto& [name, block] : cases) {
    int w = -7, h = -7;
    uint8_t* px = Image_DecodeQoi(block.data(), block.size(), &w, &h);
    EXPECT_EQ(px, nullptr) << name;
    Image_Free(px);
    EXPECT_EQ(w, -7) << name;
    EXPECT_EQ(h, -7) << name;
  }
  // Shows that the altered copies fail because of their changes, not because of the block they
  // came from.
  ASSERT_TRUE(Decode(packed).px) << "the unmodified block decodes";
}

TEST(PackedBlock, EncoderRoundTripsUsingEveryChunkKind) {
  struct Case { int w, h; uint32_t seed; };
  // A width of 9000 needs both header bytes and leaves room for the longest run of 8224.
  const Case cases[] = {{1, 1, 1}, {37, 11, 2}, {256, 96, 3}, {9000, 2, 4}};
  PackedEncodeStats total;
  for (const Case& c : cases) {
    const std::vector<uint8_t> src = MixedImage(c.w, c.h, c.seed);
    for (bool bz : {false, true}) {
      PackedEncodeStats stats;
      const std::vector<uint8_t> block = PackedEncode(src.data(), c.w, c.h, bz, &stats);
      EXPECT_EQ(std::memcmp(block.data(), bz ? "2zoq" : "fioq", 4), 0);
      Decoded d = Decode(block);
      ASSERT_TRUE(d.px) << c.w << "x" << c.h << " bz=" << bz;
      ASSERT_EQ(d.w, c.w);
      ASSERT_EQ(d.h, c.h);
      EXPECT_EQ(std::memcmp(d.px.get(), src.data(), src.size()), 0)
          << c.w << "x" << c.h << " bz=" << bz;
      // Counts are summed over all images, since a single one, such as 1 x 1, cannot use every
      // chunk kind.
      for (int k = 0; k < kPackedOpCount; ++k) total.ops[k] += stats.ops[k];
    }
  }
  for (int k = 0; k < kPackedOpCount; ++k) EXPECT_GT(total.ops[k], 0u) << "chunk kind " << k;
}

TEST(PackedBlock, SizeQueryReadsTheHeader) {
  // No chunks are needed: the 12 header bytes are enough, and 11 are refused.
  const std::vector<uint8_t> b = Block("2zoq", 300, 7, {});
  int w = 0, h = 0;
  ASSERT_TRUE(Image_GetQoiSize(b.data(), b.size(), &w, &h));
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 7);
  EXPECT_FALSE(Image_GetQoiSize(b.data(), 11, &w, &h));
}
