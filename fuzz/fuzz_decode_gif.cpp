// GIF decoding from hostile bytes, with and without the transparent fill.
#include "core/debug_output.h"
#include "image/image.h"

#include <cstdint>

static void Quiet(OutputChannel, const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Output_SetSink(&Quiet);
  int w = 0, h = 0;
  // Large but valid screens only cost time (the fill visits every pixel's neighbours: a 4 M pixel
  // screen from a 20-byte file held the target near 60 inputs a second); the size limit itself is
  // unit-tested.
  if (GIF_GetSize(data, size, &w, &h) && int64_t(w) * h > (1 << 16)) return 0;
  Image_Free(ReadGIF(data, size, &w, &h, nullptr, true));
  Image_Free(ReadGIF(data, size, &w, &h, nullptr, false));
  return 0;
}
