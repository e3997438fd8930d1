// JPEG decoding from hostile bytes.
#include "image/image.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int w = 0, h = 0;
  // Large but valid images only cost time (each row is converted pixel by pixel whatever the
  // file holds: 4 M pixel frames from small files kept the target near 300 inputs a second); the
  // size limit itself is unit-tested.
  if (JPEG_GetSize(data, size, &w, &h) && int64_t(w) * h > (1 << 16)) return 0;
  Image_Free(ReadJPEG(data, size, &w, &h));
  return 0;
}
