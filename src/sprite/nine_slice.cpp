// The nine-slice record and its attachment to sprites.
#include "sprite/nine_slice.h"

#include <cstdlib>

#include "core/log_console.h"

#include "sprite/sprite.h"
#include "sprite/sprite_internal.h"

NineSlice::~NineSlice() { CacheFree(); }

void NineSlice::CacheAdd(float x, float y, float u, float v) {
  if (cacheCount == cacheCapacity) {
    const int32_t capacity = cacheCapacity == 0 ? 1 : cacheCapacity * 2;
    float* pos = static_cast<float*>(std::realloc(cachePos, sizeof(float) * 2 * size_t(capacity)));
    if (!pos) std::abort();
    cachePos = pos;
    float* uv = static_cast<float*>(std::realloc(cacheUV, sizeof(float) * 2 * size_t(capacity)));
    if (!uv) std::abort();
    cacheUV = uv;
    cacheCapacity = capacity;
  }
  cachePos[2 * cacheCount] = x;
  cachePos[2 * cacheCount + 1] = y;
  cacheUV[2 * cacheCount] = u;
  cacheUV[2 * cacheCount + 1] = v;
  ++cacheCount;
}

void NineSlice::SetSlices(int32_t l, int32_t t, int32_t r, int32_t b) {
  left = l;
  top = t;
  right = r;
  bottom = b;
  dirty = true;
}

void NineSlice::SetTileMode(int32_t index, int32_t mode) {
  if (index < 0 || index > 4) return;
  tileMode[index] = mode;
  dirty = true;
}

void NineSlice::SetTileModes(const int32_t modes[5]) {
  for (int i = 0; i < 5; ++i) {
    int32_t m = modes[i];
    if (m < 0 || m > 4) {
      DebugOutputConsole()->Output(
          "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", m);
      m = 0;
    }
    tileMode[i] = m;
    dirty = true;
  }
}

void NineSlice::CacheFree() {
  std::free(cachePos);
  std::free(cacheUV);
  cachePos = cacheUV = nullptr;
  cacheCount = cacheCapacity = 0;
}

void CSprite::SetNineSlice(NineSlice* slice) {
  if (nineSlice && nineSlice != slice) delete nineSlice;
  nineSlice = slice;
}

void NineSlice_CopyInto(CSprite* dst, const CSprite* src) {
  if (!src->nineSlice) return;
  const NineSlice& s = *src->nineSlice;
  NineSlice* n = new NineSlice();
  n->left = s.left;
  n->top = s.top;
  n->right = s.right;
  n->bottom = s.bottom;
  n->enabled = s.enabled;
  for (int i = 0; i < 5; ++i) n->tileMode[i] = s.tileMode[i];
  n->dirty = true;
  dst->SetNineSlice(n);
}
