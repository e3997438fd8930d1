// Buffer <-> surface pixel transfers.
#include "gfx/surface_buffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "buffer/buffer.h"
#include "core/memory_manager.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"
#include "platform/gpu/gpu.h"

namespace {

constexpr float kDepthMax = 16777215.0f;  // 24-bit unsigned normalised depth

struct Target {
  GRTexture* texture = nullptr;
  int32_t width = 0, height = 0;  // the surface's size (the application surface's current one)
};

// The surface's colour or depth texture with the surface's size; no texture when either is missing.
Target Find(int32_t surface, bool depth) {
  Target t;
  const SurfaceEntry* e = Surface_Get(surface);
  if (!e) return t;
  const int32_t id = depth ? e->depthTexture : e->colourTexture;
  if (id < 0) return t;
  const TextureEntry* entry = Texture_Get(id);
  if (!entry || !entry->device) return t;
  t.texture = entry->device;
  t.width = Surface_GetWidth(surface);
  t.height = Surface_GetHeight(surface);
  if (t.width <= 0 || t.height <= 0) t.texture = nullptr;
  return t;
}

// Flushes what is queued for the texture and makes its resources current (resolved when
// multisampled); the gpu texture, 0 when it has none.
uint32_t Prepare(GRTexture* texture) {
  Graphics_FlushBatch();
  return Graphics_TextureHandle(texture);
}

// Whole rows one after another at the position; a row that does not fit a buffer that cannot grow
// is not written.
void WriteRows(IBuffer* buffer, const uint8_t* rows, int32_t rowBytes, int32_t count) {
  for (int32_t r = 0; r < count; ++r) buffer->WriteRaw(eBuffer_U8, rows + size_t(r) * size_t(rowBytes), rowBytes);
}

// True when [offset, offset + bytes) lies inside the buffer.
bool Holds(const IBuffer* buffer, int32_t offset, int64_t bytes) {
  return offset >= 0 && int64_t(offset) + bytes <= int64_t(buffer->capacity);
}

}  // namespace

void Surface_CopyToBuffer(IBuffer* buffer, int32_t surface) {
  const Target t = Find(surface, false);
  if (!t.texture) return;
  uint8_t* pixels = Graphics_ReadPixels(t.texture, 0, 0, t.width, t.height);
  if (!pixels) return;
  WriteRows(buffer, pixels, t.width * Graphics_FormatBytesPerPixel(t.texture->format), t.height);
  MemoryManager::Free(pixels);
}

bool Surface_CopyDepthToBuffer(IBuffer* buffer, int32_t surface) {
  const Target t = Find(surface, true);
  if (!t.texture || t.texture->sampleCount > 1) return false;
  if (!Prepare(t.texture)) return false;
  uint8_t* words = Graphics_ReadPixels(t.texture, 0, 0, t.width, t.height);
  if (!words) return false;
  const size_t count = size_t(t.width) * size_t(t.height);
  std::vector<float> depths(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t w;
    memcpy(&w, words + 4 * i, 4);
    depths[i] = float(w & 0xFFFFFF) / kDepthMax;
  }
  MemoryManager::Free(words);
  WriteRows(buffer, reinterpret_cast<const uint8_t*>(depths.data()), 4 * t.width, t.height);
  return true;
}

void Surface_CopyFromBuffer(IBuffer* buffer, int32_t surface, int32_t offset) {
  const Target t = Find(surface, false);
  if (!t.texture) return;
  const int32_t bpp = Graphics_FormatBytesPerPixel(t.texture->format);
  if (!Holds(buffer, offset, int64_t(bpp) * t.width * t.height)) return;
  const uint32_t handle = Prepare(t.texture);
  if (!handle) return;
  const int cw = std::min(t.texture->width, t.width), ch = std::min(t.height, t.texture->height);
  if (cw < 1 || ch < 1) return;
  // A texture smaller than the surface takes the top-left part of each row.
  if (!gpu::UploadTexture(handle, 0, 0, 0, cw, ch, buffer->data + offset, size_t(bpp) * size_t(t.width)))
    GRAPHICS_GPU_FAILED("GR_D3D_Context->UpdateSubresource");
}

void Surface_CopyRowsFromBuffer(IBuffer* buffer, int32_t surface, int32_t offset, int32_t first, int32_t count) {
  const Target t = Find(surface, false);
  if (!t.texture || first < 0 || count < 1) return;
  const int32_t bpp = Graphics_FormatBytesPerPixel(t.texture->format);
  if (!Holds(buffer, offset, int64_t(bpp) * t.width * t.height)) return;
  const int cw = std::min(t.texture->width, t.width), ch = std::min(t.height, t.texture->height);
  const int rows = std::min(count, ch - first);
  if (cw < 1 || rows < 1) return;
  const uint32_t handle = Prepare(t.texture);
  if (!handle) return;
  const size_t pitch = size_t(bpp) * size_t(t.width);
  if (!gpu::UploadTexture(handle, 0, 0, first, cw, rows, buffer->data + offset + pitch * size_t(first), pitch))
    GRAPHICS_GPU_FAILED("GR_D3D_Context->UpdateSubresource");
}

bool Surface_CopyDepthFromBuffer(IBuffer* buffer, int32_t surface, int32_t offset) {
  const Target t = Find(surface, true);
  if (!t.texture) return false;
  if (!Holds(buffer, offset, 4 * int64_t(t.width) * t.height) || t.texture->sampleCount > 1) return false;
  const uint32_t handle = Prepare(t.texture);
  if (!handle) return false;
  const int cw = std::min(t.texture->width, t.width), ch = std::min(t.height, t.texture->height);
  if (cw < 1 || ch < 1) return false;
  std::vector<uint32_t> words(size_t(cw) * size_t(ch));
  const uint8_t* source = buffer->data + offset;
  for (int r = 0; r < ch; ++r)
    for (int i = 0; i < cw; ++i) {
      float d;
      memcpy(&d, source + 4 * (size_t(r) * size_t(t.width) + size_t(i)), 4);
      d = std::clamp(d, 0.0f, 1.0f);  // NaN stays NaN through clamp: treat it as 0
      words[size_t(r) * size_t(cw) + size_t(i)] = d == d ? uint32_t(d * kDepthMax) : 0;
    }
  if (!gpu::UploadTexture(handle, 0, 0, 0, cw, ch, words.data(), 0)) {
    GRAPHICS_GPU_FAILED("GR_D3D_Context->Map");
    return false;
  }
  return true;
}

void Surface_InstallBufferHooks() {
  BufferSurfaceHooks hooks{};
  hooks.getSurface = &Surface_CopyToBuffer;
  hooks.getSurfaceDepth = &Surface_CopyDepthToBuffer;
  hooks.setSurface = &Surface_CopyFromBuffer;
  hooks.setSurfaceDepth = &Surface_CopyDepthFromBuffer;
  hooks.surfaceExists = &Surface_Exists;
  Buffer_SetSurfaceHooks(hooks);
}
