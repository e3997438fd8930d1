// JPEG decoding from hostile bytes.
#include "image/image.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int w = 0, h = 0;
  // Large but valid images only cost time; the size limit itself is unit-tested.
  if (JPEG_GetSize(data, size, &w, &h) && int64_t(w) * h > (1 << 22)) return 0;
  Image_Free(ReadJPEG(data, size, &w, &h));
  return 0;
}
