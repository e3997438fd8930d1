// Packed texture blocks ("fioq", "2zoq"), DDS payloads and the PVRTC / ETC1 decoders from hostile
// bytes. Every input goes through each decoder; for PVRTC and ETC1 the first three bytes choose
// the format and the size and the rest are the blocks.
#include "image/compressed_texture.h"
#include "image/image.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int w = 0, h = 0;
  // Large but valid images only cost time; the size limit itself is unit-tested.
  if (!Image_GetQoiSize(data, size, &w, &h) || int64_t(w) * h <= (1 << 22)) {
    Image_Free(Image_DecodeQoi(data, size, &w, &h));
  }
  size_t payload = 0;
  Image_Free(DDS_CopyPayload(data, size, &payload));
  int mips = 0, format = 0;
  DDS_GetInfo(data, size, &w, &h, &mips, &format);

  if (size < 3) return 0;
  const uint8_t* blocks = data + 3;
  const size_t blockBytes = size - 3;
  switch (data[0] % 3) {
    case 0:
    case 1: {
      const bool twoBit = data[0] % 3 == 1;
      w = 4 << (data[1] % 5);
      h = 4 << (data[2] % 5);
      std::vector<uint8_t> out(size_t(w) * h * 4);
      PVRTC_Decompress(blocks, blockBytes, twoBit, w, h, out.data());
      PVRTC_DecompressBlocks(blocks, blockBytes, twoBit, w, h, out.data());
      break;
    }
    default: {
      w = 1 + data[1] % 40;
      h = 1 + data[2] % 40;
      std::vector<uint8_t> out(size_t(w) * h * 4);
      ETC1_Decompress(blocks, blockBytes, &w, &h, out.data());
      break;
    }
  }
  return 0;
}
