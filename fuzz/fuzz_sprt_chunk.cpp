// The SPRT reader over hostile bytes: the input is a whole data-file image whose first word names
// where the chunk's body starts (modulo the size). Every sprite read has its masks looked up and
// read over its box; a run-time sprite made from the input's bytes then builds its masks in every
// shape and is read the same way.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "gfx/bitmap.h"
#include "sprite/sprite.h"

namespace {

volatile uint32_t g_sink;

uint32_t ReadMasks(const CSprite* s) {
  uint32_t sum = 0;
  const int32_t frames = std::min(s->frameCount, 4);
  const int32_t l = int32_t(std::max(-2.0f, std::min(s->bboxLeft, 1e6f))) - 1;
  const int32_t t = int32_t(std::max(-2.0f, std::min(s->bboxTop, 1e6f))) - 1;
  for (int32_t f = -1; f < frames; ++f) {
    const uint8_t* m = s->GetMask(f);
    for (int32_t y = t; y < t + 40; ++y)
      for (int32_t x = l; x < l + 40; ++x) sum += s->MaskPixelSet(x, y, m);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 0xFFFFFFF0u) return 0;
  uint32_t at = 0;
  std::memcpy(&at, data, 4);
  at %= uint32_t(size);
  Sprite_Init();
  std::string error;
  const bool ok = Sprite_LoadChunk(data + at, uint32_t(size - at), data, uint32_t(size), &error);
  if (!ok && error.empty()) __builtin_trap();
  uint32_t sum = 0;
  for (int32_t i = 0; i < Sprite_Count(); ++i) {
    if (const CSprite* s = Sprite_Data(i)) sum += ReadMasks(s);
  }

  // A small run-time sprite whose pixels and box come from the input.
  CSprite s;
  s.width = 1 + data[4] % 24;
  s.height = 1 + data[5] % 24;
  s.xorigin = int8_t(data[6]);
  s.yorigin = int8_t(data[7]);
  const int32_t frames = 1 + data[4] % 3;
  for (int32_t f = 0; f < frames; ++f) {
    CBitmap32* b = CBitmap32::CreateFilled(s.width, s.height, 0);
    for (int32_t k = 0; k < s.width * s.height; ++k) {
      const size_t src = (size_t(f) * 977 + size_t(k)) % size;
      b->pixels[k] = uint32_t(data[src]) << 24;
    }
    s.frameBitmaps.push_back(b);
  }
  s.frameCount = frames;
  s.ComputeBoundingBox();
  s.BuildMasks();
  sum += ReadMasks(&s);
  const float box[4] = {float(int8_t(data[5])), float(int8_t(data[6])), float(int8_t(data[7])),
                        float(int8_t(data[4]))};
  for (int32_t shape = 0; shape < 4; ++shape) {
    s.SetCollisionMask(data[6] & 1, data[7] % 3, box[0], box[1], box[2], box[3], shape, data[5]);
    sum += ReadMasks(&s);
  }
  g_sink = sum;
  Sprite_Init();
  return 0;
}
