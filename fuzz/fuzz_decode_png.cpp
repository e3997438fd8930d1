// PNG decoding from hostile bytes: the shared reader, a caller's reader and the header query.
#include "core/debug_output.h"
#include "image/image.h"

#include <cstdint>

static void Quiet(OutputChannel, const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Output_SetSink(&Quiet);
  int w = 0, h = 0;
  // Large but valid images only cost time; the size limit itself is unit-tested.
  if (PNG_OpenFromMemory(data, size, &w, &h) && int64_t(w) * h > (1 << 22)) return 0;
  {
    PNGScope scope;
    ReadPNG(data, size, &w, &h, true);
  }
  PNGReader reader{};
  ReadPNGWithReader(&reader, data, size, &w, &h, false);
  PNGReader_Release(&reader, true);
  return 0;
}
