// Sprites built in memory for the mask and collision tests: frame bitmaps from pixel predicates.
#pragma once

#include <functional>
#include <memory>

#include "gfx/bitmap.h"
#include "sprite/sprite.h"

namespace sprite_test {

using Solid = std::function<bool(int x, int y)>;

inline CBitmap32* Frame(int w, int h, const Solid& solid) {
  CBitmap32* b = CBitmap32::CreateFilled(w, h, 0xFFFFFF);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (!solid(x, y)) b->pixels[size_t(y) * size_t(w) + size_t(x)] = 0;
  return b;
}

// A run-time style sprite: own frame bitmaps, automatic box, per-pixel masks built.
inline std::unique_ptr<CSprite> Make(int w, int h, std::initializer_list<Solid> frames, int xo = 0, int yo = 0) {
  auto s = std::make_unique<CSprite>();
  s->width = w;
  s->height = h;
  s->xorigin = xo;
  s->yorigin = yo;
  for (const Solid& f : frames) s->frameBitmaps.push_back(Frame(w, h, f));
  s->frameCount = int32_t(s->frameBitmaps.size());
  s->ComputeBoundingBox();
  s->BuildMasks();
  return s;
}

inline Solid All() {
  return [](int, int) { return true; };
}

}  // namespace sprite_test
