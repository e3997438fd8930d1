// The vector stream reader over hostile bytes, then every frame drawn into the batch (no device is
// started: the batch is emptied without drawing), with and without fringes, plus a point test of
// every shape item.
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
    v.swf = g_AA;
    v.swfLevel = 0.5f;
    return v;
  });
  CSprite s;
  std::string error;
  const bool ok = s.LoadVectorStream(data, uint32_t(size), 3, 4, &error);
  if (!ok && error.empty()) __builtin_trap();
  if (ok) {
    s.kind = 1;
    const int32_t frames = s.frameCount < 64 ? s.frameCount : 64;
    for (int aa = 0; aa < 2; ++aa) {
      g_AA = aa != 0;
      for (int32_t f = -1; f < frames; ++f) s.DrawVectorFrame(f, 0x80FF40, 3, 4, 10, 20, 1.5f, -2, 30, 0.5f);
    }
    for (int32_t id = 0; id < 4; ++id) {
      s.DrawVectorItem(-1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1);
      s.DrawVectorItem(id, 1, 2, 0xFFFFFF, 0, 5, 5, 1, 1, 0, 1);
      s.DrawVectorItem(id, 3, 0, 0xFFFFFF, 0, 5, 5, 1, 1, 0, 1);
      s.DrawVectorItem(-2, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1);
      (void)s.HitTestVectorItem(id, 0, 0, 10, 1, 1, 5, 5);
    }
    Graphics_FlushBatch();
  }
  Sprite_SetVectorAAReader(nullptr);
  return 0;
}
