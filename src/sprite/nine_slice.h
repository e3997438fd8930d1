// NineSlice: a sprite's nine-slice setting. The frame is cut into a 3 x 3 grid by the left, top,
// right and bottom slice widths; the corners keep their size, the edges and centre follow their
// tile mode (0 stretch, 1 repeat, 2 mirror, 3 once, 4 hidden; other stored values draw as 3).
//
// It is a script struct (class "NineSlice") whose left, top, right, bottom, enabled and tilemode
// are accessor properties on the shared "NineSlicePrototype". The collector owns it: a sprite keeps
// its setting alive through a keep-alive holder (CSpriteNineSliceRef), scripts through their values.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/script_object.h"

class CSprite;

class NineSlice : public CScriptObject {
 public:
  NineSlice();
  ~NineSlice() override;
  NineSlice(const NineSlice&) = delete;
  NineSlice& operator=(const NineSlice&) = delete;

  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;

  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool enabled = false;
  int32_t tileMode[5] = {0, 0, 0, 0, 0};  // left, top, right, bottom, centre
  bool dirty = true;                      // the cached geometry must be rebuilt

  // Geometry cache of the tiled modes: triangles as (x, y) and (u, v) pairs.
  float* cachePos = nullptr;
  float* cacheUV = nullptr;
  int32_t cacheCount = 0, cacheCapacity = 0;
  float cacheWidth = 0, cacheHeight = 0;
  int32_t cacheSprite = -1, cacheFrame = -1;
  float cacheOriginX = 0, cacheOriginY = 0;
  int32_t cacheBuilds = 0;  // how often the cache was rebuilt

  // Setters as scripts reach them: every change but `enabled` invalidates the cached geometry.
  void SetSlices(int32_t l, int32_t t, int32_t r, int32_t b);
  void SetEnabled(bool on) { enabled = on; }
  void SetTileMode(int32_t index, int32_t mode);  // stored as given; drawing treats unknown modes as 3
  // The whole five-mode list: modes outside 0..4 become 0 with a console line each.
  void SetTileModes(const int32_t modes[5]);

  void CacheAdd(float x, float y, float u, float v);
  void CacheFree();
};

// The keep-alive holder of a sprite's nine-slice setting: sits in the collector's keep-alive map
// while the sprite has a setting and marks it.
struct CSpriteNineSliceRef : CScriptObject {
  CSprite* sprite = nullptr;
  CSpriteNineSliceRef();
  int Mark(uint8_t* bitmap, int32_t bits) override;
  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
};

// The shared prototype, made on first use (null before any NineSlice exists).
CScriptObject* NineSlice_Prototype();
