// The SVG block reader over hostile bytes, then the shape drawn into the batch (no device is
// started) with and without fringes.
#include <cstdint>
#include <string>

#include "gfx/device/batch.h"
#include "sprite/sprite.h"

namespace {
bool g_AA = false;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 24) return 0;
  Sprite_SetVectorAAReader([] {
    VectorAASettings v;
    v.svg = g_AA;
    return v;
  });
  CSprite s;
  std::string error;
  const bool ok = s.LoadSvgShape(data, uint32_t(size), 1, 2, &error);
  if (!ok && error.empty()) __builtin_trap();
  if (ok) {
    s.kind = 3;
    for (int aa = 0; aa < 2; ++aa) {
      g_AA = aa != 0;
      s.DrawSvg(0xFFFFFF, 1, 2, 30, 40, 2, 0.5f, 45, 1);
    }
    Graphics_FlushBatch();
  }
  Sprite_SetVectorAAReader(nullptr);
  return 0;
}
