// Packed texture blocks: "fioq" chunk streams with a 64-entry colour index, and "2zoq", the same
// block inside a bzip2 stream.
//
// Malformed blocks are refused rather than truncated: a stream that ends before the last pixel,
// a "2zoq" whose inner header disagrees with the outer one or whose announced length could not be
// a stream of that many pixels. Runs that go past the last pixel stop at it.
#include "image/image_internal.h"

#include <bzlib.h>

#include <algorithm>

using namespace image_internal;

namespace {

constexpr size_t kHeader = 12;
// The longest chunk is 5 bytes and every chunk writes at least one pixel.
constexpr uint64_t kMaxBytesPerPixel = 5;

bool IsPlain(const uint8_t* p) { return std::memcmp(p, "fioq", 4) == 0; }
bool IsPacked(const uint8_t* p) { return std::memcmp(p, "2zoq", 4) == 0; }

inline uint32_t IndexOf(uint32_t px) {
  uint32_t x = px ^ (px >> 16);
  x ^= x >> 8;
  return x & 63;
}

// Adds each byte of d to the same byte of px, modulo 256, with no carry between channels.
inline uint32_t AddBytes(uint32_t px, uint32_t d) {
  return ((px & 0x7F7F7F7Fu) + (d & 0x7F7F7F7Fu)) ^ ((px ^ d) & 0x80808080u);
}

constexpr uint32_t S(uint32_t field, uint32_t bits) {  // two's-complement field as a byte delta
  const uint32_t sign = 1u << (bits - 1);
  return uint32_t(int32_t(field ^ sign) - int32_t(sign)) & 0xFF;
}

constexpr uint32_t Delta(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

struct SmallDiffTable {
  uint32_t d[64];
  constexpr SmallDiffTable() : d{} {
    for (uint32_t i = 0; i < 64; ++i) {
      d[i] = Delta(S((i >> 4) & 3, 2), S((i >> 2) & 3, 2), S(i & 3, 2), 0);
    }
  }
};
constexpr SmallDiffTable kSmallDiff;

// Decodes count pixels from the stream [p, end) into out; false when the stream ends early.
bool DecodeStream(const uint8_t* p, const uint8_t* end, uint32_t* out, size_t count) {
  uint32_t index[64] = {};
  uint32_t px = 0xFF000000u;  // (0, 0, 0, 255)
  size_t n = 0;
  while (n < count) {
    if (p >= end) return false;
    const uint32_t b1 = *p++;
    switch (b1 >> 5) {
      case 0:
      case 1:  // 00xxxxxx: index entry
        px = index[b1];
        out[n++] = px;
        continue;
      case 2: {  // 010xxxxx: short run
        const size_t run = std::min<size_t>((b1 & 31) + 1, count - n);
        std::fill_n(out + n, run, px);
        n += run;
        continue;
      }
      case 3: {  // 011xxxxx b2: long run
        if (p >= end) return false;
        const size_t len = ((size_t(b1 & 31) << 8) | *p++) + 33;
        const size_t run = std::min(len, count - n);
        std::fill_n(out + n, run, px);
        n += run;
        continue;
      }
      case 4:
      case 5:  // 10rrggbb
        px = AddBytes(px, kSmallDiff.d[b1 & 63]);
        break;
      case 6: {  // 110rrrrr gggg bbbb
        if (p >= end) return false;
        const uint32_t b2 = *p++;
        px = AddBytes(px, Delta(S(b1 & 31, 5), S(b2 >> 4, 4), S(b2 & 15, 4), 0));
        break;
      }
      default:
        if ((b1 & 0x10) == 0) {  // 1110 + four 5-bit deltas
          if (end - p < 2) return false;
          const uint32_t v = (b1 << 16) | (uint32_t(p[0]) << 8) | p[1];
          p += 2;
          px = AddBytes(px, Delta(S((v >> 15) & 31, 5), S((v >> 10) & 31, 5),
                                  S((v >> 5) & 31, 5), S(v & 31, 5)));
        } else {  // 1111rgba: replaced channels follow
          const int k = ((b1 >> 3) & 1) + ((b1 >> 2) & 1) + ((b1 >> 1) & 1) + (b1 & 1);
          if (end - p < k) return false;
          for (int bit = 3, shift = 0; bit >= 0; --bit, shift += 8) {
            if (b1 & (1u << bit)) px = (px & ~(0xFFu << shift)) | (uint32_t(*p++) << shift);
          }
        }
        break;
    }
    out[n++] = px;
    index[IndexOf(px)] = px;
  }
  return true;
}

}  // namespace

bool Image_GetQoiSize(const void* data, size_t size, int* width, int* height) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || size < kHeader) return false;
  *width = ReadU16(p + 4);
  *height = ReadU16(p + 6);
  return true;
}

uint8_t* Image_DecodeQoi(const void* data, size_t size, int* width, int* height) {
  const auto* block = static_cast<const uint8_t*>(data);
  if (!block || size < kHeader || !(IsPlain(block) || IsPacked(block))) return nullptr;
  const int w = ReadU16(block + 4), h = ReadU16(block + 6);
  if (!SizeAllowed(w, h)) return nullptr;
  const size_t count = size_t(w) * size_t(h);

  const uint8_t* stream = block;  // the plain block holding the chunk stream
  size_t streamSize = size;
  uint8_t* unpacked = nullptr;
  if (IsPacked(block)) {
    const uint32_t announced = ReadU32(block + 8);
    if (announced < kHeader || announced > kHeader + kMaxBytesPerPixel * count) return nullptr;
    if (size - kHeader > 0xFFFFFFFFu) return nullptr;
    unpacked = static_cast<uint8_t*>(Image_Alloc(announced, true));
    unsigned int outLen = announced;
    const int rc = BZ2_bzBuffToBuffDecompress(
        reinterpret_cast<char*>(unpacked), &outLen,
        const_cast<char*>(reinterpret_cast<const char*>(block + kHeader)),
        unsigned(size - kHeader), /*small=*/0, /*verbosity=*/0);
    if (rc != BZ_OK || outLen < kHeader || !IsPlain(unpacked) ||
        ReadU16(unpacked + 4) != w || ReadU16(unpacked + 6) != h) {
      Image_Free(unpacked);
      return nullptr;
    }
    stream = unpacked;
    streamSize = outLen;
  }

  auto* pixels = static_cast<uint8_t*>(Image_Alloc(count * 4, false));
  const bool ok = DecodeStream(stream + kHeader, stream + streamSize,
                               reinterpret_cast<uint32_t*>(pixels), count);
  Image_Free(unpacked);
  if (!ok) {
    Image_Free(pixels);
    return nullptr;
  }
  *width = w;
  *height = h;
  return pixels;
}
