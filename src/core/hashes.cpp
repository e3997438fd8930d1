/*
 * Hashes byte ranges four ways, two in a single call and two as streams. For the streams, a
 * context is initialised, fed in pieces of varying size and then finished; bytes that do not fill
 * a 64-byte block wait in the context until later input or the padding completes it. MD5 derives
 * the fill of that buffer from its bit count, while SHA-1 keeps an explicit index, plus flags that
 * turn input after the result into an error. The CRC update runs through zlib, so the lookup table
 * here serves callers that ask for the entries themselves.
 */
#include "core/hashes.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// r must lie in 1..31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t Rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Builds the word from single bytes, so p needs no alignment and the result does not depend on the
// host's byte order.
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// ---- MurmurHash3 ---------------------------------------------------------------------------------

uint32_t MurmurHash3(const void* data, size_t length, uint32_t seed) {
  // With seed 0 the result must match the inline MurmurHash3_String in the header, so constants
  // and rotations have to change in both places together.
  constexpr uint32_t c1 = 0xCC9E2D51;
  constexpr uint32_t c2 = 0x1B873593;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const size_t blocks = length / 4;
  uint32_t h = seed;
  for (size_t i = 0; i < blocks; ++i) {
    uint32_t k = LoadLE32(bytes + 4 * i);
    k *= c1;
    k = Rotl(k, 15);
    k *= c2;
    h ^= k;
    h = Rotl(h, 13);
    h = h * 5 + 0xE6546B64;
  }
  const uint8_t* tail = bytes + 4 * blocks;
  uint32_t k = 0;
  // The 1 to 3 bytes after the last whole block. The cases fall through to gather them, and case 1
  // does the mixing for all three. Length 7 gives one block and a tail of 3 bytes; length 8
  // matches no case and leaves h alone.
  switch (length & 3) {
    case 3:
      k ^= uint32_t{tail[2]} << 16;
      [[fallthrough]];
    case 2:
      k ^= uint32_t{tail[1]} << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = Rotl(k, 15);
      k *= c2;
      h ^= k;
  }
  // Mixing in the length separates inputs that differ merely in trailing zero bytes, whose tail
  // word would otherwise be the same. Lengths above 32 bits are cut to their low word.
  h ^= static_cast<uint32_t>(length);
  h ^= h >> 16;
  h *= 0x85EBCA6B;
  h ^= h >> 13;
  h *= 0xC2B2AE35;
  h ^= h >> 16;
  return h;
}


// ---- MD5 (RFC 1321) ------------------------------------------------------------------------------

void MD5_Init(MD5Context* context) {
  // Zeroing the count also empties the buffer, since MD5_Update works out the fill from these
  // bits.
  context->bits[0] = context->bits[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xEFCDAB89;
  context->state[2] = 0x98BADCFE;
  context->state[3] = 0x10325476;
}

void MD5_Transform(uint32_t state[4], const uint8_t block[64]) {
  static constexpr uint32_t kK[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
  };
  static constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  uint32_t x[16];
  // Decoding into x first lets block point straight into caller data at an odd address.
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        // Each round visits all 16 words in its own order. Here i = 16 gives 81 & 15 = 1 and i =
        // 17 gives 86 & 15 = 6.
        g = (5 * i + 1) & 15;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) & 15;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) & 15;
        break;
    }
    uint32_t next = b + Rotl(a + f + kK[i] + x[g], kShift[i / 16][i & 3]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added to the previous state, not stored over it; this chains each block
  // to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void MD5_Update(MD5Context* context, const uint8_t* bytes, uint32_t length) {
  // Taken from the old count, so it must be read before the count is advanced below.
  uint32_t used = (context->bits[0] >> 3) & 63;
  uint32_t low = context->bits[0] + (length << 3);
  // The low word wrapped, so carry one into the high word. The shift by 3 also loses the top three
  // bits of length, which length >> 29 adds back: a length of 0x20000000 adds 0 to the low word
  // and 1 to the high one.
  if (low < context->bits[0]) ++context->bits[1];
  context->bits[0] = low;
  context->bits[1] += length >> 29;
  if (used != 0) {
    uint32_t room = 64 - used;
    // Still short of a full block: the bytes are just stored. With exactly room bytes the block is
    // complete and is transformed at once, so the buffer holds at most 63 bytes between calls.
    if (length < room) {
      std::memcpy(context->buffer + used, bytes, length);
      return;
    }
    std::memcpy(context->buffer + used, bytes, room);
    MD5_Transform(context->state, context->buffer);
    bytes += room;
    length -= room;
  }
  while (length >= 64) {
    MD5_Transform(context->state, bytes);
    bytes += 64;
    length -= 64;
  }
  // The buffer is empty at this point, so the remaining 0 to 63 bytes go to its start.
  std::memcpy(context->buffer, bytes, length);
}

// Call once per message: the padding passes through MD5_Update and changes both the state and the
// bit count.
void MD5_Final(MD5Context* context) {
  // The length must be saved before padding, because the padding updates below add to the same
  // counter.
  uint8_t length_bytes[8];
  for (int i = 0; i < 4; ++i) {
    length_bytes[i] = static_cast<uint8_t>(context->bits[0] >> (8 * i));
    length_bytes[4 + i] = static_cast<uint8_t>(context->bits[1] >> (8 * i));
  }
  uint32_t used = (context->bits[0] >> 3) & 63;
  // Pads up to byte 56 of a block, leaving 8 for the length. With 55 bytes used the pad is 1; with
  // 56 there is no room left, so it is 64 and runs into another block. It is at least 1, so the
  // 0x80 marker is always written.
  uint32_t pad = used < 56 ? 56 - used : 120 - used;
  static const uint8_t kPadding[64] = {0x80};
  MD5_Update(context, kPadding, pad);
  MD5_Update(context, length_bytes, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) context->digest[4 * i + j] = static_cast<uint8_t>(context->state[i] >> (8 * j));
  }
}

// ---- SHA-1 (FIPS 180-1) --------------------------------------------------------------------------

namespace {

// Mixes one block into the digest. The block may be the context's own buffer or lie directly in
// the caller's input.
void SHA1_ProcessBlock(SHA1Context* context, const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    const uint8_t* p = block + 4 * t;
    // SHA-1 reads its words big-endian, so LoadLE32 cannot be used here.
    w[t] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = context->message_digest[0], b = context->message_digest[1], c = context->message_digest[2],
           d = context->message_digest[3], e = context->message_digest[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t temp = Rotl(a, 5) + f + e + w[t] + k;
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  context->message_digest[0] += a;
  context->message_digest[1] += b;
  context->message_digest[2] += c;
  context->message_digest[3] += d;
  context->message_digest[4] += e;
  // Marks the buffer as empty; SHA1_PadMessage relies on this when its padding spills into a
  // second block.
  context->message_block_index = 0;
}
void SHA1_ProcessBlock(SHA1Context* context) { SHA1_ProcessBlock(context, context->message_block); }

// Needs an index below 64, which SHA1_Input ensures by processing a block as soon as it is full.
void SHA1_PadMessage(SHA1Context* context) {
  context->message_block[context->message_block_index++] = 0x80;
  // The length needs bytes 56 to 63. An index of 55 becomes 56 after the marker and fits in this
  // block; 56 becomes 57, so this block is filled with zeros and processed, and the length goes
  // into a second one.
  if (context->message_block_index > 56) {
    while (context->message_block_index < 64) context->message_block[context->message_block_index++] = 0;
    SHA1_ProcessBlock(context);
  }
  while (context->message_block_index < 56) context->message_block[context->message_block_index++] = 0;
  // High word first and each word big-endian, the reverse of the MD5 length.
  for (int i = 0; i < 4; ++i) {
    context->message_block[56 + i] = static_cast<uint8_t>(context->length_high >> (24 - 8 * i));
    context->message_block[60 + i] = static_cast<uint8_t>(context->length_low >> (24 - 8 * i));
  }
  SHA1_ProcessBlock(context);
}

}  // namespace

void SHA1_Reset(SHA1Context* context) {
  context->length_low = 0;
  context->length_high = 0;
  context->message_block_index = 0;
  context->message_digest[0] = 0x67452301;
  context->message_digest[1] = 0xEFCDAB89;
  context->message_digest[2] = 0x98BADCFE;
  context->message_digest[3] = 0x10325476;
  context->message_digest[4] = 0xC3D2E1F0;
  context->computed = 0;
  context->corrupted = 0;
}

void SHA1_Input(SHA1Context* context, const uint8_t* bytes, uint32_t length) {
  // Empty input returns before the flags are checked, so it leaves a finished context intact.
  if (length == 0) return;
  if (context->computed != 0 || context->corrupted != 0) {
    context->corrupted = 1;
    return;
  }
  // The bit count first: a message over 2^64 bits corrupts the context, as adding byte by byte would.
  const uint64_t bits = uint64_t(context->length_high) << 32 | context->length_low;
  const uint64_t added = uint64_t(length) * 8;
  // Unsigned 64-bit addition wraps, so a sum below the old count means overflow. Neither the count
  // nor the digest has been touched yet.
  if (bits + added < bits) {
    context->corrupted = 1;
    return;
  }
  context->length_low = uint32_t(bits + added);
  context->length_high = uint32_t((bits + added) >> 32);
  uint32_t i = 0;
  if (context->message_block_index != 0) {
    // Tops up a partly filled block. With 60 bytes waiting and 10 arriving, take is 4; the block
    // is processed and the other 6 are handled below.
    const uint32_t take = std::min<uint32_t>(length, uint32_t(64 - context->message_block_index));
    std::memcpy(context->message_block + context->message_block_index, bytes, take);
    context->message_block_index += int32_t(take);
    i = take;
    if (context->message_block_index < 64) return;
    SHA1_ProcessBlock(context);
  }
  // Whole blocks straight from the input.
  for (; length - i >= 64; i += 64) SHA1_ProcessBlock(context, bytes + i);
  std::memcpy(context->message_block, bytes + i, length - i);
  context->message_block_index = int32_t(length - i);
}

// The computed flag makes repeated calls harmless: the padding is applied the first time, and
// later calls find the digest as it was left.
int SHA1_Result(SHA1Context* context) {
  if (context->corrupted != 0) return 0;
  if (context->computed == 0) {
    SHA1_PadMessage(context);
    context->computed = 1;
  }
  return 1;
}

// ---- CRC-32 --------------------------------------------------------------------------------------

namespace {

// Process-wide: built once, constant afterwards.
uint32_t g_crc_table[256];
std::once_flag g_crc_once;

void BuildCrcTable() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // One step for each bit of the index, lowest first. For n = 128 seven plain shifts leave 1,
    // and the eighth gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    g_crc_table[n] = c;
  }
}

}  // namespace

// Concurrent first callers wait until the table is complete, so none of them reads a half-filled
// one.
void CRC32_InitTable() { std::call_once(g_crc_once, BuildCrcTable); }

const uint32_t* CRC32_Table() {
  CRC32_InitTable();
  return g_crc_table;
}

// The return value is the raw register, so it can be passed back as crc to continue over the next
// piece of data.
uint32_t CRC32_Update(uint32_t crc, const void* data, size_t length) {
  // zlib runs the same register update with an inversion on entry and exit; undo both. Its
  // word-at-a-time loop is several times faster than the byte table.
  if (length == 0) return crc;
  // zlib inverts ~crc back to crc on entry, and the outer ~ cancels its inversion on exit. crc32_z
  // takes a size_t, so long lengths are not cut to 32 bits.
  return ~static_cast<uint32_t>(crc32_z(~crc & 0xFFFFFFFFul, static_cast<const Bytef*>(data), length));
}

uint32_t CRC32_String(const char* text) {
  if (text == nullptr) return 0xFFFFFFFF;
  return CRC32_Update(0xFFFFFFFF, text, std::strlen(text));
}
