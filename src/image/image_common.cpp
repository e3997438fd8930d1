// Allocation, hooks, the texture global scale, the box reductions and DDS payloads.
#include "image/image_internal.h"

#include "core/debug_output.h"
#include "core/error_hook.h"
#include "core/memory_manager.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

using namespace image_internal;

namespace {

std::atomic<int> g_textureGlobalScale{1};

}  // namespace

void* Image_Alloc(size_t size, bool clear) {
  void* p = MemoryManager::AllocChecked(size ? size : 1, __FILE__, __LINE__, clear);
  // The decoders rely on a block: a failure handler that returns does not make them go on.
  if (!p) std::abort();
  return p;
}

void Image_Free(void* block) { MemoryManager::Free(block); }

int Texture_GetGlobalScale() { return g_textureGlobalScale.load(std::memory_order_relaxed); }
void Texture_SetGlobalScale(int scale) {
  g_textureGlobalScale.store(scale > 0 ? scale : 1, std::memory_order_relaxed);
}

namespace image_internal {

void DebugPrint(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Output_VPrintf(OutputChannel::Debug, format, ap);
  va_end(ap);
}

void RaiseRuntimeError(const char* message) { Core_RuntimeError("%s", message); }

void ApplyGlobalScale(uint8_t* pixels, int32_t* width, int32_t* height) {
  int factor = Texture_GetGlobalScale();
  while (factor > 1 && *width >= 2 && *height >= 2) {
    HalfTexture(*width / 2, *height / 2, pixels, *width, *height, pixels);
    *width /= 2;
    *height /= 2;
    factor /= 2;
  }
}

}  // namespace image_internal

namespace {

// Shared by both reductions: bpp bytes per pixel, each byte the floor of the mean of the 2 x 2
// block. Rows and columns advance in 16.16 steps, so every source pixel read lies at or after the
// destination pixel written, which makes dst == src safe.
template <int Bpp>
void Halve(int dw, int dh, uint8_t* dst, int sw, int sh, const uint8_t* src) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const uint32_t xstep = (uint32_t(sw) << 16) / uint32_t(dw);
  const uint32_t ystep = (uint32_t(sh) << 16) / uint32_t(dh);
  const size_t srcPitch = size_t(sw) * Bpp;
  for (int r = 0; r < dh; ++r) {
    const int sy = int((uint64_t(r) * ystep) >> 16);
    const int sy1 = sy + 1 < sh ? sy + 1 : sy;  // stay inside the source on odd heights
    const uint8_t* row0 = src + size_t(sy) * srcPitch;
    const uint8_t* row1 = src + size_t(sy1) * srcPitch;
    uint8_t* out = dst + size_t(r) * dw * Bpp;
    for (int c = 0; c < dw; ++c) {
      const int sx = int((uint64_t(c) * xstep) >> 16);
      const int sx1 = sx + 1 < sw ? sx + 1 : sx;
      const uint8_t* a = row0 + size_t(sx) * Bpp;
      const uint8_t* b = row0 + size_t(sx1) * Bpp;
      const uint8_t* d = row1 + size_t(sx) * Bpp;
      const uint8_t* e = row1 + size_t(sx1) * Bpp;
      uint8_t px[Bpp];
      for (int k = 0; k < Bpp; ++k) px[k] = uint8_t((a[k] + b[k] + d[k] + e[k]) >> 2);
      std::memcpy(out + size_t(c) * Bpp, px, Bpp);
    }
  }
}

}  // namespace

void HalfTexture(int dstWidth, int dstHeight, uint8_t* dst, int srcWidth, int srcHeight,
                 const uint8_t* src) {
  Halve<4>(dstWidth, dstHeight, dst, srcWidth, srcHeight, src);
}

void HalfTextureRGB(int dstWidth, int dstHeight, uint8_t* dst, int srcWidth, int srcHeight,
                    const uint8_t* src) {
  DebugPrint("HalfTextureRGB( %d, %d, 0x%llX, %d,%d, 0x%llX\n", dstWidth, dstHeight,
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(dst)), srcWidth, srcHeight,
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(src)));
  Halve<3>(dstWidth, dstHeight, dst, srcWidth, srcHeight, src);
}

namespace {
constexpr size_t kDdsHeader = 128;
constexpr size_t kDdsDx10Header = 148;

bool DdsIsDx10(const uint8_t* p, size_t size) {
  return size >= 88 && std::memcmp(p + 84, "DX10", 4) == 0;
}
}  // namespace

uint8_t* DDS_CopyPayload(const void* data, size_t size, size_t* payloadSize) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p) return nullptr;
  const size_t header = DdsIsDx10(p, size) ? kDdsDx10Header : kDdsHeader;
  if (size <= header) return nullptr;  // nothing after the header (or not even a header)
  const size_t n = size - header;
  auto* out = static_cast<uint8_t*>(Image_Alloc(n, true));
  std::memcpy(out, p + header, n);
  if (payloadSize) *payloadSize = n;
  return out;
}

bool DDS_GetInfo(const void* data, size_t size, int* width, int* height, int* mipCount,
                 int* format) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || size < kDdsHeader) return false;
  if (ReadU32(p + 4) != 124 || ReadU32(p + 76) != 32 || ReadU32(p + 80) != 4) return false;
  const uint32_t fourcc = ReadU32(p + 84);
  int fmt = -1;
  if (std::memcmp(p + 84, "DXT5", 4) == 0) {
    fmt = 5;
  } else if (fourcc == 0xFFFFFFFFu) {
    fmt = 17;
  } else if (std::memcmp(p + 84, "DX10", 4) == 0) {
    if (size < kDdsDx10Header) return false;
    if (ReadU32(p + 128) == 98) fmt = 16;
  } else {
    return false;
  }
  *height = int(ReadU32(p + 12));
  *width = int(ReadU32(p + 16));
  *mipCount = int(ReadU32(p + 28));
  if (fmt >= 0) *format = fmt;
  return true;
}
