/*
 * Builds texture blobs by filling a fixed-size header at byte offsets and appending the payload
 * unchanged, without checking it against the stated dimensions.
 */
#include "texture_blob_builder.h"

#include <cstring>

namespace {
// Overwrites in place and never grows the vector, so at + 4 must lie within it.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) { memcpy(out.data() + at, &v, 4); }
}  // namespace

std::vector<uint8_t> BuildRawBlob(int32_t width, int32_t height, int32_t kind,
                                  const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out(16);
  memcpy(out.data(), "RAW ", 4);
  Put32(out, 4, uint32_t(width));
  Put32(out, 8, uint32_t(height));
  Put32(out, 12, uint32_t(kind));
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

std::vector<uint8_t> BuildDdsBlob(const DdsBlobOptions& o, const std::vector<uint8_t>& payload) {
  const bool dx10 = o.fourCC == "DX10";
  // 4 + 124 bytes, plus 20 for DX10; headerSize changes only the stored word, not this layout.
  std::vector<uint8_t> out(dx10 ? 148 : 128, 0);
  memcpy(out.data(), "DDS ", 4);
  Put32(out, 4, o.headerSize);
  // A mipCount of 5 gives 0x21007; 0 or 1 leaves the mip flag out.
  Put32(out, 8, 0x1007 | (o.mipCount > 1 ? 0x20000 : 0));  // caps, height, width, pixel format
  Put32(out, 12, uint32_t(o.height));
  Put32(out, 16, uint32_t(o.width));
  Put32(out, 28, o.mipCount);
  Put32(out, 76, o.pixelFormatSize);
  Put32(out, 80, o.pixelFormatFlags);
  uint32_t code = 0;
  // Codes under four characters leave the remaining bytes zero.
  memcpy(&code, o.fourCC.data(), o.fourCC.size() < 4 ? o.fourCC.size() : 4);
  Put32(out, 84, code);
  Put32(out, 108, 0x1000);  // texture caps
  if (dx10) {
    Put32(out, 128, o.dxgiFormat);
    Put32(out, 132, 3);  // 2-D
    Put32(out, 140, 1);  // array size
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
