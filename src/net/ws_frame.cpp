/*
 * Converts between frame header bytes and a Header, applies the XOR mask, and derives the
 * handshake's accept value. ReadHeader yields the key and the header length, so a reader can find
 * the payload and hand it to Unmask, which goes through the same loop as MaskCopy. No state is
 * kept between calls, so a caller with a partial payload must carry its position itself.
 */
#include "net/ws_frame.h"

#include <cstring>

#include "core/hashes.h"
#include "core/text_utils.h"

namespace wsframe {

// Leaves *out untouched on false, so a caller can retry with more bytes; the payload itself need
// not have arrived. For example, 82 FE 01 00 gives fin, opcode 2, masked and len7 126, so the
// length is 256 and the header takes 4 + 4 = 8 bytes.
bool ReadHeader(const uint8_t* data, size_t available, Header* out) {
  if (available < 2) return false;
  Header h;
  h.first = data[0];
  h.fin = (data[0] & 0x80) != 0;
  h.opcode = data[0] & 0x0F;
  h.masked = (data[1] & 0x80) != 0;
  const uint8_t len7 = data[1] & 0x7F;
  size_t at = 2;
  if (len7 == 126) {
    if (available < 4) return false;
    h.payloadLength = uint64_t(data[2]) << 8 | data[3];
    at = 4;
  } else if (len7 == 127) {
    if (available < 10) return false;
    for (int i = 0; i < 8; ++i) h.payloadLength = h.payloadLength << 8 | data[2 + i];
    at = 10;
  } else {
    h.payloadLength = len7;
  }
  if (h.masked) {
    if (available < at + 4) return false;
    std::memcpy(h.key, data + at, 4);
    at += 4;
  }
  h.headerLength = at;
  *out = h;
  return true;
}

size_t HeaderLengthFor(uint64_t payloadLength) {
  if (payloadLength <= 125) return 2;
  return payloadLength < 65536 ? 4 : 10;
}

// Picks the length form at the same limits as HeaderLengthFor, so space reserved by that function
// fits exactly. A payload of 300 is written as 126, 1, 44.
size_t WriteHeader(uint8_t* out, uint8_t first, uint64_t payloadLength) {
  out[0] = first;
  if (payloadLength <= 125) {
    out[1] = uint8_t(payloadLength);
    return 2;
  }
  if (payloadLength < 65536) {
    out[1] = 126;
    out[2] = uint8_t(payloadLength >> 8);
    out[3] = uint8_t(payloadLength);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; ++i) out[2 + i] = uint8_t(payloadLength >> (56 - 8 * i));
  return 10;
}

void Unmask(uint8_t* data, size_t length, const uint8_t key[4], size_t offset) {
  uint8_t rotated[4];
  // MaskCopy starts at key[0], so the key is turned to match the offset: offset 5 gives key bytes
  // 1, 2, 3, 0.
  for (int i = 0; i < 4; ++i) rotated[i] = key[(offset + i) & 3];
  MaskCopy(data, data, length, rotated);
}

void MaskCopy(uint8_t* dst, const uint8_t* src, size_t length, const uint8_t key[4]) {
  // 64 bytes a turn in four 16-byte vectors (plain SSE2 on x86-64): the key repeats every four
  // bytes, so one vector of it covers every lane. dst may be src (unmasking in place).
  using Vec = uint8_t __attribute__((vector_size(16)));
  Vec k;
  for (int b = 0; b < 16; ++b) k[b] = key[b & 3];
  size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    Vec a, b, c, d;
    std::memcpy(&a, src + i, 16);
    std::memcpy(&b, src + i + 16, 16);
    std::memcpy(&c, src + i + 32, 16);
    std::memcpy(&d, src + i + 48, 16);
    a ^= k;
    b ^= k;
    c ^= k;
    d ^= k;
    std::memcpy(dst + i, &a, 16);
    std::memcpy(dst + i + 16, &b, 16);
    std::memcpy(dst + i + 32, &c, 16);
    std::memcpy(dst + i + 48, &d, 16);
  }
  for (; i + 16 <= length; i += 16) {
    Vec a;
    std::memcpy(&a, src + i, 16);
    a ^= k;
    std::memcpy(dst + i, &a, 16);
  }
  // Both vector loops advance by multiples of 4, so i & 3 still names the right key byte here.
  for (; i < length; ++i) dst[i] = uint8_t(src[i] ^ key[i & 3]);
}

std::string AcceptKey(const uint8_t* key, size_t length) {
  static constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  SHA1Context ctx;
  SHA1_Reset(&ctx);
  SHA1_Input(&ctx, key, uint32_t(length));
  SHA1_Input(&ctx, reinterpret_cast<const uint8_t*>(kGuid), uint32_t(sizeof(kGuid) - 1));
  SHA1_Result(&ctx);
  uint8_t digest[20];
  for (int w = 0; w < 5; ++w)
    for (int b = 0; b < 4; ++b) digest[w * 4 + b] = uint8_t(ctx.message_digest[w] >> (24 - 8 * b));
  // 20 digest bytes encode to 28 characters, which leaves room for the terminator.
  char text[32];
  base64_encode(digest, sizeof(digest), text, sizeof(text));
  return text;
}

}  // namespace wsframe
