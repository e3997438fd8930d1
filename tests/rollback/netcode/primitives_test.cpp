// The checksum, the input records and the input delta coding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rollback/netcode/game_input.h"
#include "rollback/netcode/sync.h"

namespace rbnet {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(uint8_t(b));
  return out;
}

TEST(RollbackChecksum, KnownValues) {
  struct Case {
    std::vector<uint8_t> data;
    uint32_t expected;
  } cases[] = {
      {Bytes({'a', 'b', 'c'}), 0xC52562C4u},
      {Bytes({0xFF, 0xFF}), 0xFFFEFFFEu},  // a signed word -1, not 65535
      {{}, 0xFFFFFFFFu},
      {std::vector<uint8_t>(8, 0), 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(Fletcher32(c.data.data(), c.data.size()), c.expected);
}

TEST(RollbackChecksum, LongInputsFoldEvery360Words) {
  // Words of 0x7FFF push the 32-bit sums past their signed range inside one block: the sums wrap
  // as the checksum always has and the result stays stable.
  std::vector<uint8_t> data(100000);
  for (size_t i = 0; i < data.size(); i += 2) {
    data[i] = 0xFF;
    data[i + 1] = 0x7F;
  }
  const uint32_t a = Fletcher32(data.data(), data.size());
  EXPECT_EQ(a, Fletcher32(data.data(), data.size()));
  data[5000] ^= 1;
  EXPECT_NE(a, Fletcher32(data.data(), data.size()));
}

// The checksum word by word, as peers running older builds compute it.
uint32_t SerialFletcher32(const uint8_t* data, size_t size) {
  auto fold = [](uint32_t x) { return (int32_t(x) & 0xFFFF) + (int32_t(x) >> 16); };
  uint32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
  size_t words = size / 2;
  const uint8_t* p = data;
  while (words) {
    const size_t block = words > 360 ? 360 : words;
    words -= block;
    for (size_t i = 0; i < block; ++i, p += 2) {
      sum1 += uint32_t(int32_t(int16_t(uint16_t(p[0] | p[1] << 8))));
      sum2 += sum1;
    }
    sum1 = uint32_t(fold(sum1));
    sum2 = uint32_t(fold(sum2));
  }
  if (size & 1) {
    sum1 += data[size - 1];
    sum2 += sum1;
  }
  return (uint32_t(fold(sum2)) << 16) | uint32_t(fold(sum1));
}

TEST(RollbackChecksum, BlockedSumsMatchTheWordByWordChecksum) {
  // Sizes around the 8-, 16- and 64-word steps and the 360-word blocks, odd sizes, and a large
  // state; filled with random bytes and with the extreme words, whose products and sums wrap.
  const size_t sizes[] = {0,   1,   2,   3,   14,  15,   16,   17,   18,   30,   32,    34,    126,
                          127, 128, 129, 130, 190, 192,  194,  256,  258,  640,  704,   718,   719,
                          720, 721, 722, 723, 1439, 1440, 1441, 2000, 4095, 65537, 200001};
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return uint8_t(seed >> 24);
  };
  const int fills[] = {0, 0x00, 0x80, 0x7F, 0xFF};  // 0: random
  for (const int fill : fills) {
    for (const size_t size : sizes) {
      std::vector<uint8_t> data(size);
      for (size_t i = 0; i < size; ++i) {
        if (fill == 0) data[i] = next();
        else data[i] = uint8_t(i % 2 ? fill : fill == 0x80 ? 0x00 : fill);  // 0x80: words of 0x8000
      }
      EXPECT_EQ(Fletcher32(data.data(), size), SerialFletcher32(data.data(), size))
          << "size " << size << " fill " << fill;
      if (size > 5) {  // an unaligned start
        EXPECT_EQ(Fletcher32(data.data() + 1, size - 1), SerialFletcher32(data.data() + 1, size - 1))
            << "size " << size << " fill " << fill << " unaligned";
      }
    }
  }
}

TEST(RollbackChecksum, SumsReusedFromAnEarlierBufferGiveTheSameChecksum) {
  // Each buffer is summed against the one before (whose sums it reuses where a block is the same)
  // and must give the checksum of a fresh pass: changes in one block, at block edges, in the odd
  // byte, and sizes that grow, shrink or cut a block short.
  uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return uint8_t(seed >> 24);
  };
  std::vector<uint8_t> base(15001);  // 21 blocks, the last one short
  for (uint8_t& b : base) b = next();
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  const Case cases[] = {
      {"the same bytes", [](std::vector<uint8_t>&) {}},
      {"a byte in the first block", [](std::vector<uint8_t>& b) { b[3] ^= 0x40; }},
      {"the last word of a block", [](std::vector<uint8_t>& b) { b[719] ^= 1; }},
      {"the first word of a block", [](std::vector<uint8_t>& b) { b[1440] ^= 0x80; }},
      {"the odd byte", [](std::vector<uint8_t>& b) { b.back() ^= 7; }},
      {"one byte longer", [](std::vector<uint8_t>& b) { b.push_back(5); }},
      {"one byte shorter", [](std::vector<uint8_t>& b) { b.pop_back(); }},
      {"the last block cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 300); }},
      {"a block shorter", [](std::vector<uint8_t>& b) { b.resize(b.size() - 720); }},
      {"two blocks longer", [&](std::vector<uint8_t>& b) { for (int i = 0; i < 1440; ++i) b.push_back(next()); }},
      {"every byte", [&](std::vector<uint8_t>& b) { for (uint8_t& x : b) x = next(); }},
      {"every block but the ninth", [&](std::vector<uint8_t>& b) {
         for (size_t i = 0; i < b.size(); ++i)
           if (i / 720 != 8) b[i] = next();
       }},
      {"emptied", [](std::vector<uint8_t>& b) { b.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> earlier = base, later = base;
    c.change(later);
    ChecksumBlocks first, second, third;
    EXPECT_EQ(Fletcher32(earlier.data(), earlier.size(), nullptr, &first), Fletcher32(earlier.data(), earlier.size()));
    EXPECT_EQ(Fletcher32(later.data(), later.size(), &first, &second), Fletcher32(later.data(), later.size()));
    // The sums made against an earlier buffer serve the next one as well.
    EXPECT_EQ(Fletcher32(earlier.data(), earlier.size(), &second, &third), Fletcher32(earlier.data(), earlier.size()));
  }
}

GameInput Input(std::vector<uint8_t> bytes) {
  GameInput in;
  in.Init(int32_t(bytes.size()), bytes.data());
  return in;
}

std::string Encoded(const GameInput& current, const GameInput& previous, uint32_t* bits) {
  uint8_t buf[64] = {};
  BitVectorWriter writer(buf, sizeof(buf) * 8);
  EncodeInputDelta(current, previous, writer);
  *bits = writer.offset();
  std::string hex;
  char t[4];
  for (uint32_t i = 0; i < (writer.offset() + 7) / 8; ++i) {
    std::snprintf(t, sizeof(t), i ? " %02x" : "%02x", buf[i]);
    hex += t;
  }
  return hex;
}

TEST(RollbackInputDelta, PicksTheCheapestLayout) {
  struct Case {
    std::vector<uint8_t> previous, current;
    uint32_t bits;
    const char* hex;
  } cases[] = {
      {Bytes({0x00}), Bytes({0x04}), 10, "29 01"},                          // mode 0, 4-bit index
      {Bytes({0x55, 0x66}), Bytes({0x55, 0x66}), 1, "00"},                 // unchanged: one bit
      {Bytes({0, 0, 0, 0}), Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 35, "fd ff ff ff 07"},  // raw
      {Bytes({0, 0, 0, 0}), Bytes({0x01, 0, 0, 0x80}), 24, "09 f0 47"},     // mode 0, 8-bit index
  };
  for (const Case& c : cases) {
    uint32_t bits = 0;
    EXPECT_EQ(Encoded(Input(c.current), Input(c.previous), &bits), c.hex);
    EXPECT_EQ(bits, c.bits);
  }
}

TEST(RollbackInputDelta, RoundTripsAndSkipsWithoutApplying) {
  // Byte mode (two whole bytes of 20), raw, bit mode: each decodes back, and decoding with apply off
  // leaves the record alone but ends at the same position.
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> pairs = {
      {std::vector<uint8_t>(20, 0), [] { std::vector<uint8_t> v(20, 0); v[3] = 0xFF; v[19] = 0x0F; return v; }()},
      {Bytes({1, 2, 3}), Bytes({0xFE, 0xFD, 0xFC})},
      {Bytes({0, 0}), Bytes({0x10, 0})},
  };
  uint8_t buf[128] = {};
  BitVectorWriter writer(buf, sizeof(buf) * 8);
  for (auto& [prev, cur] : pairs) EncodeInputDelta(Input(cur), Input(prev), writer);
  const uint32_t total = writer.offset();

  BitVectorReader applied(buf, total), skipped(buf, total);
  for (auto& [prev, cur] : pairs) {
    GameInput a = Input(prev), s = Input(prev);
    ASSERT_TRUE(DecodeInputDelta(applied, a, true));
    ASSERT_TRUE(DecodeInputDelta(skipped, s, false));
    EXPECT_TRUE(a.Equal(Input(cur)));
    EXPECT_TRUE(s.Equal(Input(prev)));
    EXPECT_EQ(applied.offset(), skipped.offset());
  }
  EXPECT_EQ(applied.offset(), total);
}

TEST(RollbackInputDelta, MalformedStreamsStopWithoutWritingPastTheInput) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    uint32_t bits;
    int size;
  } cases[] = {
      {"empty stream", {}, 0, 1},
      {"mode cut short", Bytes({0x01}), 2, 1},
      {"bit index 9 of a 1-byte input", Bytes({0x99, 0x00}), 10, 1},  // 1, mode 0, 1, index 9
      {"byte index 5 of a 2-byte input", Bytes({0x5B, 0xF8}), 16, 2},
      {"raw input cut short", Bytes({0x05, 0xFF}), 12, 2},
      {"no end bit", Bytes({0x29, 0x01}), 9, 1},
  };
  for (const Case& c : cases) {
    struct {
      GameInput input;
      uint8_t guard[8];
    } rec;
    rec.input.Init(c.size);
    std::memset(rec.guard, 0xAB, sizeof(rec.guard));
    BitVectorReader reader(c.stream.data(), c.bits);
    EXPECT_FALSE(DecodeInputDelta(reader, rec.input, true)) << c.what;
    EXPECT_LE(reader.offset(), c.bits) << c.what;
    for (int i = c.size; i < kInputCapacity; ++i) EXPECT_EQ(rec.input.bits[i], 0) << c.what;
  }
}

TEST(RollbackGameInput, DescribeAndEqual) {
  GameInput in = Input(Bytes({0x01, 0x80}));
  in.generation = 5;
  in.frame = 7;
  char text[1024];
  in.Describe(text);
  EXPECT_STREQ(text, "(gen: 5, frame: 7, size: 2, bits: 10000000 00000001)");

  GameInput other = in;
  other.frame = 9;
  other.generation = 1;
  EXPECT_TRUE(in.Equal(other));
  other.bits[1] = 0;
  EXPECT_FALSE(in.Equal(other));
  EXPECT_FALSE(in.Equal(Input(Bytes({0x01}))));
}

}  // namespace
}  // namespace rbnet
