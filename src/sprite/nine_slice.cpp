// The nine-slice record and its attachment to sprites.
#include "sprite/nine_slice.h"

#include <cstdlib>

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
