// Texture image blobs from hostile bytes, without a device: kind detection, the "RAW " and DDS
// headers, and their payloads (every byte a complete header promises is read; RGBA8 payloads also
// go through the CPU mip chain).
#include "gfx/device/mips.h"
#include "gfx/device/texture_blob.h"

#include <cstdint>
#include <cstddef>

namespace {
volatile uint32_t g_sink;

void Touch(const uint8_t* p, uint64_t n) {
  uint32_t sum = 0;
  for (uint64_t i = 0; i < n; ++i) sum += p[i];
  g_sink = sum;
}
void Level(void*, int, const uint8_t* pixels, int width, int height) { Touch(pixels, uint64_t(width) * height * 4); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  switch (TextureBlob_Kind(data, size)) {
    case TextureBlobKind::Raw: {
      const TextureBlobHeader h = TextureBlob_ReadRaw(data, size);
      if (!h.valid || !h.payloadComplete) break;
      if (h.payloadOffset + h.payloadBytes > size) __builtin_trap();
      Touch(data + h.payloadOffset, h.payloadBytes);
      if (h.format == 6 && uint64_t(h.width) * uint64_t(h.height) <= (1u << 20))
        Mips_Build(data + h.payloadOffset, h.width, h.height, Mips_LevelCount(h.width, h.height), Level, nullptr);
      break;
    }
    case TextureBlobKind::Dds: {
      const TextureBlobHeader h = TextureBlob_ReadDds(data, size);
      if (!h.valid || !h.payloadComplete) break;
      if (h.payloadOffset + h.payloadBytes > size) __builtin_trap();
      // Level by level, as the upload walks them.
      uint64_t at = h.payloadOffset;
      int64_t w = h.width, hh = h.height;
      for (int level = 0; level < (h.mipCount > 1 ? h.mipCount : 1); ++level) {
        const uint64_t bytes = TextureBlob_LevelBytes(h.format, w, hh);
        if (at + bytes > size) __builtin_trap();
        Touch(data + at, bytes);
        at += bytes;
        w = w > 1 ? w / 2 : 1;
        hh = hh > 1 ? hh / 2 : 1;
      }
      break;
    }
    default:
      break;
  }
  return 0;
}
