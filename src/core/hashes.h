// Hashes and checksums: MurmurHash3 (names in hash maps), MD5 and SHA-1 (digest built-ins, buffers,
// the WebSocket handshake) and CRC-32 (value hashing, map keys, buffer checksums, network data).
//
// All follow their published definitions. Our own choices: MurmurHash3 x86 32-bit with seed 0 over
// NUL-terminated text; CRC-32 (reflected, polynomial 0xEDB88320) starts at 0xFFFFFFFF and is NOT
// inverted at the end, so CRC32_String("abc") is the complement of the usual CRC-32. The MD5 and
// SHA-1 contexts keep the field order other code reads.
//
// Threading: the functions are pure apart from the CRC table, which is built once (thread-safe).
// A context belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// MurmurHash3 x86 32-bit of length bytes.
uint32_t MurmurHash3(const void* data, size_t length, uint32_t seed);
// MurmurHash3 of a NUL-terminated text, seed 0; null hashes like the empty text (0). Inline: it is
// the hash of every name lookup.
inline uint32_t MurmurHash3_String(const char* text);

struct MD5Context {
  uint32_t bits[2];     // message length in bits, low word first
  uint32_t state[4];    // A, B, C, D
  uint8_t buffer[64];   // the partial input block
  uint8_t digest[16];   // filled by MD5_Final: the state words, each little-endian
};

void MD5_Init(MD5Context* context);
void MD5_Update(MD5Context* context, const uint8_t* bytes, uint32_t length);
void MD5_Final(MD5Context* context);
// The 64 steps of one block.
void MD5_Transform(uint32_t state[4], const uint8_t block[64]);

struct SHA1Context {
  uint32_t message_digest[5];  // H0 ... H4; the result is read from here
  uint32_t length_low;         // message length in bits
  uint32_t length_high;
  uint8_t message_block[64];
  int32_t message_block_index;
  int32_t computed;   // the padding was applied; more input corrupts
  int32_t corrupted;  // input after the result, or a message over 2^64 bits
};

void SHA1_Reset(SHA1Context* context);
// Appends bytes. After SHA1_Result, or once corrupted, marks the context corrupted instead.
void SHA1_Input(SHA1Context* context, const uint8_t* bytes, uint32_t length);
// 0 when corrupted; otherwise pads once and returns 1. The digest is message_digest[0..4].
int SHA1_Result(SHA1Context* context);

// Builds the CRC-32 table (once; later calls do nothing).
void CRC32_InitTable();
// The 256-entry table of the reflected CRC-32, built on first use.
const uint32_t* CRC32_Table();
// crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8) for each byte; no inversion in or out.
uint32_t CRC32_Update(uint32_t crc, const void* data, size_t length);
// 0xFFFFFFFF for null or the empty text; otherwise CRC32_Update(0xFFFFFFFF, text, strlen(text)).
uint32_t CRC32_String(const char* text);

// ---- inline definitions --------------------------------------------------------------------------

namespace hashes_detail {

inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t MixBlock(uint32_t h, uint32_t k) {
  k *= 0xCC9E2D51u;
  k = Rotl32(k, 15);
  k *= 0x1B873593u;
  h ^= k;
  h = Rotl32(h, 13);
  return h * 5 + 0xE6546B64u;
}

inline uint32_t Finish(uint32_t h, uint32_t tail, size_t tail_length, size_t length) {
  if (tail_length != 0) {
    tail *= 0xCC9E2D51u;
    tail = Rotl32(tail, 15);
    tail *= 0x1B873593u;
    h ^= tail;
  }
  h ^= static_cast<uint32_t>(length);
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

}  // namespace hashes_detail

inline uint32_t MurmurHash3_String(const char* text) {
  using namespace hashes_detail;
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  uint32_t h = 0;
  for (size_t n = length / 4; n != 0; --n, p += 4) {
    uint32_t word;
    std::memcpy(&word, p, 4);  // little-endian, as the reference reads blocks
    h = MixBlock(h, word);
  }
  uint32_t tail = 0;
  switch (length & 3) {
    case 3:
      tail |= uint32_t{p[2]} << 16;
      [[fallthrough]];
    case 2:
      tail |= uint32_t{p[1]} << 8;
      [[fallthrough]];
    case 1:
      tail |= p[0];
  }
  return Finish(h, tail, length & 3, length);
}
