// What the collision code needs of a sprite: frame count, its own bbox, origin, mask kind, the
// per-frame collision masks and the sprite-side precise tests. A small seam so that bounding boxes
// and collision tests do not depend on the sprite records: the sprite subsystem installs a lookup
// that hands out its sprites through this view (sprite/sprite_instance.cpp, at the sprite chunk);
// until then no index names a sprite.
//
// Masks: one bit per pixel of the sprite's bbox, rows of (trunc(right - left + 1) + 7) / 8 bytes,
// most significant bit first.
//
// Threading: main thread only. Pointers from a lookup stay valid until the sprite table changes.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "instance/geometry.h"

struct CollisionSpritePlacement;

struct CollisionSprite {
  virtual ~CollisionSprite() = default;

  int32_t frames = 0;
  int32_t width = 0, height = 0;
  float bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
  int32_t xorigin = 0, yorigin = 0;
  int32_t kind = 0;  // 2: skeletal
  int32_t maskKind = kMaskRectangle;
  bool nineSlice = false;
  std::vector<const uint8_t*> masks;  // per frame; null entries and a short list mean "no mask"

  // The mask of a frame (frames beyond the count wrap), null when there is none.
  virtual const uint8_t* GetMask(int32_t frame) const;
  // The nine-slice box under a scale, relative to the instance position: left, top, right, bottom.
  virtual void GetScaledBBox(float xscale, float yscale, float out[4]) const;
  // True for a null mask; false outside the bbox (inclusive); otherwise the pixel's bit.
  bool MaskPixelSet(int32_t px, int32_t py, const uint8_t* mask) const;

  // Normal-mode precise point test: the point against the frame placed at the (truncated)
  // instance position with the transform.
  virtual bool CollisionPoint(int32_t frame, int32_t ix, int32_t iy, float xscale, float yscale, float angle,
                              float px, float py) const;
  // Compatibility-mode precise rectangle test on integer coordinates. box: the instance's box
  // (left, top, right, bottom); rect: x1, y1, x2, y2.
  virtual bool CollisionRectangle(float xscale, float yscale, float angle, int32_t frame, const float box[4],
                                  int32_t ix, int32_t iy, const int32_t rect[4]) const;
  // Compatibility-mode mask-against-mask test, `self` being this sprite's placement.
  virtual bool Collide(const CollisionSpritePlacement& self, const CollisionSpritePlacement& other) const;
};

// One side of a compatibility-mode mask-against-mask test.
struct CollisionSpritePlacement {
  const CollisionSprite* sprite;
  int32_t frame;
  float x, y, xscale, yscale, angle;
  const float* box;  // left, top, right, bottom
};
// Compatibility-mode precise test of two placed masks on whole pixels.
bool CollisionSprite_Collide(const CollisionSpritePlacement& a, const CollisionSpritePlacement& b);

// Maps a sprite index to its view; null when the index names no sprite.
using CollisionSpriteLookup = const CollisionSprite* (*)(int32_t index);
// Installs a lookup (null: no sprites). Returns the previous one.
CollisionSpriteLookup CollisionSprite_SetLookup(CollisionSpriteLookup lookup);
const CollisionSprite* CollisionSprite_Get(int32_t index);

// The views a run of collision tests has looked up, by sprite index. A query's tests run no script
// code, so the sprite table holds still through it: each sprite's view is looked up once a query
// rather than once a candidate (the lookup refreshes the view from the sprite record).
class CollisionSpriteMemo {
 public:
  const CollisionSprite* Get(int32_t index) {
    if (index != index_) {
      view_ = CollisionSprite_Get(index);
      index_ = index;
    }
    return view_;
  }

 private:
  int32_t index_ = INT32_MIN;
  const CollisionSprite* view_ = nullptr;
};
