// Fuzzes the run-time sprite image path that needs no device: format sniffing, the engine blob's
// header checks and cutting a strip of the input's pixels into frames with options drawn from it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/bitmap.h"
#include "sprite/sprite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  (void)SpriteImage_Sniff(data, uint32_t(size));
  int32_t w = 0, h = 0;
  if (SpriteImage_BlobSize(data, uint32_t(size), &w, &h) && uint64_t(w) * uint64_t(h) * 4 > size) std::abort();
  if (size < 4) return 0;
  SpriteLoadOptions o;
  o.frameCount = int8_t(data[0]);
  o.removeBack = data[1] & 1;
  o.smooth = data[1] & 2;
  o.keepAlpha = data[1] & 4;
  const int32_t width = 1 + data[2] % 64;
  const size_t pixelCount = (size - 4) / 4;
  const int32_t height = int32_t(pixelCount / size_t(width));
  std::vector<uint32_t> pixels(pixelCount ? pixelCount : 1);
  if (pixelCount) std::memcpy(pixels.data(), data + 4, pixelCount * 4);
  CSprite sprite;
  if (sprite.CutStrip(pixels.data(), width, height, o) && height > 0) {
    if (sprite.frameCount < 1 || size_t(sprite.frameCount) != sprite.frameBitmaps.size()) std::abort();
    for (const CBitmap32* b : sprite.frameBitmaps)
      if (b->valid && (b->width != sprite.width || b->height != height)) std::abort();
  }
  return 0;
}
