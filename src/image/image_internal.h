// Shared helpers of the image decoders: the debug-channel printer, the runtime-error report, the
// pixel-count limit and little-endian reads.
#pragma once

#include "image/image.h"

#include <cstdint>
#include <cstring>

namespace image_internal {

// printf-style line on the decoders' debug output.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RaiseRuntimeError(const char* message);

// True when a w x h image may be allocated (both sides positive, within kImageMaxPixels).
inline bool SizeAllowed(int64_t w, int64_t h) {
  return w > 0 && h > 0 && uint64_t(w) * uint64_t(h) <= kImageMaxPixels;
}

inline uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Applies the texture global scale to pixels of w x h in place (halving while the factor and
// both sides allow).
void ApplyGlobalScale(uint8_t* pixels, int32_t* width, int32_t* height);

// Decodes a whole PNG with a reader whose data, size (and optionally pixels) are set; on failure
// marks it failed, prints "ReadPNG :: a PNG error occured\n" and destroys the libpng structures
// (row pointers and owned pixels stay for PNGReader_Release).
bool ReaderDecode(PNGReader* r);

// Decoders with the runtime-error report chosen by the caller (jobs never raise).
uint8_t* ReadJPEGImpl(const void* data, size_t size, int* width, int* height, bool raiseError);

}  // namespace image_internal
