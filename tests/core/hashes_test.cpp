/*
 * Compares MurmurHash3, CRC-32, MD5 and SHA-1 with known digests and checks that feeding the input
 * in pieces does not change the result. Md5Hex and Sha1Hex run a whole init, update and finish
 * sequence on a fresh context and return lower-case hex, so a digest can be compared as text. The
 * last test covers what a SHA-1 context does when it is used again after its result was taken.
 */
#include "core/hashes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>


namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  // Two hex digits and the terminating zero that snprintf writes.
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

// Feeds the text in chunks of at most piece bytes, the last one shorter if need be. The piece must
// be above 0, or the loop would not advance. An empty text skips the loop, so MD5_Final works on a
// context that received no data.
std::string Md5Hex(const std::string& text, size_t piece) {
  MD5Context context;
  MD5_Init(&context);
  for (size_t at = 0; at < text.size(); at += piece) {
    size_t n = std::min(piece, text.size() - at);
    MD5_Update(&context, reinterpret_cast<const uint8_t*>(text.data() + at), static_cast<uint32_t>(n));
  }
  MD5_Final(&context);
  return Hex(context.digest, 16);
}

std::string Sha1Hex(const std::string& text, size_t piece) {
  SHA1Context context;
  SHA1_Reset(&context);
  for (size_t at = 0; at < text.size(); at += piece) {
    size_t n = std::min(piece, text.size() - at);
    SHA1_Input(&context, reinterpret_cast<const uint8_t*>(text.data() + at), static_cast<uint32_t>(n));
  }
  if (SHA1_Result(&context) != 1) return "corrupted";
  uint8_t digest[20];
  for (int i = 0; i < 5; ++i) {
    // The digest words are written out highest byte first, whatever the machine's byte order:
    // 0xA9993E36 becomes a9 99 3e 36.
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(context.message_digest[i] >> (24 - 8 * j));
  }
  return Hex(digest, 20);
}

TEST(Hashes, MurmurHash3) {
  EXPECT_EQ(MurmurHash3_String(""), 0u);
  EXPECT_EQ(MurmurHash3_String(nullptr), 0u);
  EXPECT_EQ(MurmurHash3_String("abc"), 0xB3DD93FAu);
  // Published reference values, covering every tail length.
  EXPECT_EQ(MurmurHash3("", 0, 1), 0x514E28B7u);
  // The length is passed explicitly because these four zero bytes are data; read as a C string,
  // the same literal would be empty.
  EXPECT_EQ(MurmurHash3("\0\0\0\0", 4, 0), 0x2362F9DEu);
  EXPECT_EQ(MurmurHash3("a", 1, 0x9747B28C), 0x7FA09EA6u);
  EXPECT_EQ(MurmurHash3("ab", 2, 0x9747B28C), 0x74875592u);
  EXPECT_EQ(MurmurHash3("abc", 3, 0x9747B28C), 0xC84A62DDu);
  EXPECT_EQ(MurmurHash3("abcd", 4, 0x9747B28C), 0xF0478627u);
  EXPECT_EQ(MurmurHash3("Hello, world!", 13, 0x9747B28C), 0x24884CBAu);
  EXPECT_EQ(MurmurHash3("The quick brown fox jumps over the lazy dog", 43, 0x9747B28C), 0x2FA826CDu);
}

TEST(Hashes, MurmurHash3OfTextMatchesTheByteForm) {
  std::string text;
  for (size_t length = 0; length < 24; ++length) {
    EXPECT_EQ(MurmurHash3_String(text.c_str()), MurmurHash3(text.data(), length, 0)) << length;
    // The added bytes run from 0x80 to 0xF3, never zero, so c_str() ends exactly at length.
    // Lengths 0 to 23 pair each tail size with zero to five whole 4-byte blocks.
    text += static_cast<char>(0x80 + length * 5);  // high bytes: the tail is read unsigned
  }
}

TEST(Hashes, Crc32WithoutFinalInversion) {
  EXPECT_EQ(CRC32_String("abc"), 0xCADBBE3Du);
  // The usual CRC-32 of "abc" is 0x352441C2; this function returns its complement, the running
  // state as it stands. Null and empty text therefore give back the starting value 0xFFFFFFFF.
  EXPECT_EQ(CRC32_String("abc"), ~0x352441C2u);
  EXPECT_EQ(CRC32_String(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(CRC32_String(""), 0xFFFFFFFFu);
  // The byte-table step and the fast path agree over every alignment and tail.
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 37 + 11);
  const uint32_t* table = CRC32_Table();
  // Starts 0 to 8 shift the data through each offset modulo 8. The furthest read ends at 8 + 255 =
  // 263, inside the 300 bytes.
  for (size_t start = 0; start < 9; ++start) {
    for (size_t len : {0u, 1u, 7u, 8u, 31u, 64u, 255u}) {
      uint32_t crc = 0xFFFFFFFF;
      for (size_t i = start; i < start + len; ++i) crc = table[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
      EXPECT_EQ(CRC32_Update(0xFFFFFFFF, data.data() + start, len), crc) << start << " " << len;
    }
  }
  // Since no final inversion is applied, the result of one call can be passed straight in as the
  // starting state of the next.
  uint32_t split = CRC32_Update(CRC32_Update(0xFFFFFFFF, "ab", 2), "c", 1);
  EXPECT_EQ(split, 0xCADBBE3Du);
}

// One text length with its expected digests in lower-case hex. Both hashes work on 64-byte blocks
// and append one marker byte and an 8-byte length, so 55 bytes still fit one block (55 + 9 = 64),
// while 56 need a second.
struct DigestCase {
  size_t length;  // of a text of 'a's
  const char* md5;
  const char* sha1;
};

// Lengths at and just before a block boundary exercise every padding branch.
const DigestCase kDigests[] = {
    {0, "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {55, "ef1772b6dff9a122358552954ad0df65", "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {56, "3b0c8ac703f828b04c6c197006d17218", "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {57, "652b906d60af96844ebd21b674f35e93", "f08f24908d682555111be7ff6f004e78283d989a"},
    {58, "dc2f2f2462a0d72358b2f99389458606", "5ee0f8895f4e1aae6a6661de5c432e34188a5a2d"},
    {59, "762fc2665994b217c52c3c2eb7d9f406", "dbc8b8f59ff85a2b1448ed873484b14bf0507246"},
    {60, "cc7ed669cf88f201c3297c6a91e1d18d", "13d956033d9af449bfe2c4ef78c17c20469c4bf1"},
    {61, "cced11f7bbbffea2f718903216643648", "aeab141db28af3353283b5ccb2a322df0b9b5f56"},
    {62, "24612f0ce2c9d2cf2b022ef1e027a54f", "67b4b3923fa178d788a9611b76446c96431071f2"},
    {63, "b06521f39153d618550606be297466d5", "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
    {64, "014842d480b571495a4a0363793f7367", "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {119, "8a7bd0732ed6a28ce75f6dabc90e1613", "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
    {1000, "cabe45dcc9ae5b66ba86600cca6b8ba8", "291e9a6c66994949b57ba5e650361e98fc36b1ba"},
};

TEST(Hashes, Md5AndSha1DigestsWholeAndInPieces) {
  for (const DigestCase& c : kDigests) {
    std::string text(c.length, 'a');
    // 1000 passes each text whole, 64 hands over exact blocks, and 7 does not divide 64, so its
    // pieces straddle block boundaries.
    for (size_t piece : {size_t{1000}, size_t{1}, size_t{7}, size_t{64}}) {
      SCOPED_TRACE(testing::Message() << c.length << " in pieces of " << piece);
      EXPECT_EQ(Md5Hex(text, piece), c.md5);
      EXPECT_EQ(Sha1Hex(text, piece), c.sha1);
    }
  }
  EXPECT_EQ(Md5Hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Sha1Hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // This text is 56 bytes long, so its padding spills into a second block, here with input
  // arriving ten bytes at a time.
  EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 10),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(Hashes, Sha1InputAfterResultCorrupts) {
  SHA1Context context;
  SHA1_Reset(&context);
  SHA1_Input(&context, reinterpret_cast<const uint8_t*>("abc"), 3);
  ASSERT_EQ(SHA1_Result(&context), 1);
  EXPECT_EQ(SHA1_Result(&context), 1) << "a second result is harmless";
  EXPECT_EQ(context.message_digest[0], 0xA9993E36u);
  // The order matters: the empty input has to come after a result but before the one-byte input,
  // because that one sets the corrupted flag and makes SHA1_Result answer 0.
  SHA1_Input(&context, reinterpret_cast<const uint8_t*>("d"), 0);
  EXPECT_EQ(context.corrupted, 0) << "empty input does nothing";
  SHA1_Input(&context, reinterpret_cast<const uint8_t*>("d"), 1);
  EXPECT_EQ(context.corrupted, 1);
  EXPECT_EQ(SHA1_Result(&context), 0);
}

}  // namespace
