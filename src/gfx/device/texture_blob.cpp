// Kinds and headers of texture image blobs.
#include "gfx/device/texture_blob.h"

#include <cstring>

namespace {

// Tells image blobs apart by their first bytes and reads the two headers, RAW and DDS, whose
// pixels need no decoder. Both readers ask TextureBlob_Kind first, check the size before reading
// at fixed offsets, and return a header with valid false when something does not fit. Nothing is
// copied or kept: the result holds an offset into the caller's blob, to be used only when
// payloadComplete is set.
int32_t ReadI32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Puts the first character in the lowest byte, as ReadU32 sees it on a little-endian machine:
// "DXT5" is 0x35545844.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

}  // namespace

TextureBlobKind TextureBlob_Kind(const uint8_t* blob, uint64_t size) {
  if (!blob || size < 3) return TextureBlobKind::Unknown;
  // Needs only three bytes, so it comes before the four-byte size check.
  if (blob[0] == 0xFF && blob[1] == 0xD8 && blob[2] == 0xFF) return TextureBlobKind::Jpeg;
  if (size < 4) return TextureBlobKind::Unknown;
  if (memcmp(blob, "RAW ", 4) == 0) return TextureBlobKind::Raw;
  if (memcmp(blob, "\x89PNG", 4) == 0) return TextureBlobKind::Png;
  if (memcmp(blob, "fioq", 4) == 0) return TextureBlobKind::Qoi;
  if (memcmp(blob, "2zoq", 4) == 0) return TextureBlobKind::PackedQoi;
  if (memcmp(blob, "GIF8", 4) == 0) return TextureBlobKind::Gif;
  if (memcmp(blob, "DDS ", 4) == 0) return TextureBlobKind::Dds;
  return TextureBlobKind::Unknown;
}

uint64_t TextureBlob_LevelBytes(int format, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  // Rounds up to whole blocks: 5 x 3 pixels take 2 x 1 blocks, 16 bytes in format 1.
  const uint64_t blocks = uint64_t((width + 3) / 4) * uint64_t((height + 3) / 4);
  switch (format) {
    case 1: case 2: return blocks * 8;
    case 3: case 4: case 5: case 16: return blocks * 16;
    case 6: case 8: case 10: return uint64_t(width) * uint64_t(height) * 4;
    case 9: case 11: case 13: return uint64_t(width) * uint64_t(height) * 2;
    case 14: return uint64_t(width) * uint64_t(height) * 8;
    case 15: return uint64_t(width) * uint64_t(height) * 16;
    default: return uint64_t(width) * uint64_t(height);
  }
}

TextureBlobHeader TextureBlob_ReadRaw(const uint8_t* blob, uint64_t size) {
  TextureBlobHeader h;
  if (TextureBlob_Kind(blob, size) != TextureBlobKind::Raw || size < 16) return h;
  const int32_t width = ReadI32(blob + 4), height = ReadI32(blob + 8), kind = ReadI32(blob + 12);
  if (width < 0 || height < 0) return h;
  h.valid = true;
  h.width = width;
  h.height = height;
  h.format = kind == 1 ? 11 : 6;
  h.payloadOffset = 16;
  // Even the largest i32 sides at 4 bytes a pixel stay below 2^64, so this cannot wrap.
  h.payloadBytes = uint64_t(width) * uint64_t(height) * (kind == 1 ? 2u : 4u);
  h.payloadComplete = size - 16 >= h.payloadBytes;
  return h;
}

TextureBlobHeader TextureBlob_ReadDds(const uint8_t* blob, uint64_t size) {
  TextureBlobHeader h;
  if (TextureBlob_Kind(blob, size) != TextureBlobKind::Dds || size < 128) return h;
  if (ReadU32(blob + 4) != 124 || ReadU32(blob + 76) != 32 || ReadU32(blob + 80) != 4) return h;
  const uint32_t fourCC = ReadU32(blob + 84);
  int format = 0;
  uint64_t offset = 128;
  if (fourCC == FourCC("DXT5")) {
    format = 5;
  } else if (fourCC == 0xFFFFFFFFu) {
    format = 17;
  } else if (fourCC == FourCC("DX10")) {
    if (size < 148) return h;
    format = ReadU32(blob + 128) == 98 ? 16 : 6;
    offset = 148;
  } else {
    return h;
  }
  const int32_t height = ReadI32(blob + 12), width = ReadI32(blob + 16);
  const uint32_t mips = ReadU32(blob + 28);
  if (width <= 0 || height <= 0) return h;
  h.valid = true;
  h.width = width;
  h.height = height;
  h.format = format;
  // Counts of 0 and 1 both become 0; the cap of 32 also bounds the loop below.
  h.mipCount = mips > 1 ? int32_t(mips > 32 ? 32 : mips) : 0;
  h.payloadOffset = offset;
  // The levels the header promises, each halving down to 1 x 1 and staying there.
  int64_t w = width, hh = height;
  const int levels = h.mipCount > 1 ? h.mipCount : 1;
  for (int level = 0; level < levels; ++level) {
    // 8 x 4 in format 5 with three levels needs 32 + 16 + 16 = 64 bytes.
    h.payloadBytes += TextureBlob_LevelBytes(format, w, hh);
    w = w > 1 ? w / 2 : 1;
    hh = hh > 1 ? hh / 2 : 1;
  }
  // Format 17 is reported incomplete whatever the size, so its payload is not used.
  h.payloadComplete = format != 17 && size - offset >= h.payloadBytes;
  return h;
}
