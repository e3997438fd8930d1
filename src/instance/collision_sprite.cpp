/*
 * Decides collisions by walking room positions back into sprite pixels and reading the frame's
 * mask bit there. The point, rectangle and mask-against-mask tests share one path: reject a zero
 * scale, undo the placement with ToSprite, then ask MaskPixelSet. The two area tests first clip to
 * the overlap of the boxes and stop at the first hit. Sprites are reached through one replaceable
 * lookup function, the only state kept here.
 */
#include "instance/collision_sprite.h"

#include <algorithm>
#include <cmath>


const uint8_t* CollisionSprite::GetMask(int32_t frame) const {
  if (frames <= 0 || masks.empty()) return nullptr;
  int32_t f = frame % frames;
  // The remainder keeps the sign of frame: with 4 frames, -1 gives -1 and becomes 3.
  if (f < 0) f += frames;
  return size_t(f) < masks.size() ? masks[f] : nullptr;
}

void CollisionSprite::GetScaledBBox(float xscale, float yscale, float out[4]) const {
  out[0] = (bboxLeft - float(xorigin)) * xscale;
  out[1] = (bboxTop - float(yorigin)) * yscale;
  // Right and bottom name the last pixel inside, hence the + 1: left 0, right 15, origin 8 and
  // scale 2 give -16 to 16. A negative scale leaves the edges swapped, since nothing is sorted.
  out[2] = (bboxRight + 1 - float(xorigin)) * xscale;
  out[3] = (bboxBottom + 1 - float(yorigin)) * yscale;
}

bool CollisionSprite::MaskPixelSet(int32_t px, int32_t py, const uint8_t* mask) const {
  if (!mask) return true;
  if (!(bboxLeft <= float(px) && float(px) <= bboxRight && bboxTop <= float(py) && float(py) <= bboxBottom))
    return false;
  const int32_t rowBytes = (int32_t(bboxRight - bboxLeft + 1) + 7) / 8;
  const int32_t col = px - int32_t(bboxLeft), row = py - int32_t(bboxTop);
  // For bboxLeft 2 and bboxRight 11 a row takes 2 bytes; px 11 is column 9, so byte 1 of the row,
  // bit 0x40.
  return (mask[size_t(row) * size_t(rowBytes) + size_t(col >> 3)] & (0x80 >> (col & 7))) != 0;
}

namespace {

// Sprite-space pixel of an offset from the instance position; false when outside the bbox.
bool ToSprite(const CollisionSprite& s, float dx, float dy, float xscale, float yscale, float angle,
              float angleEps, int32_t* u, int32_t* v) {
  float fu, fv;
  if (std::fabs(angle) >= angleEps) {
    // Undoes the placement in reverse: rotate back, divide by the scale, add the origin. Callers
    // must have ruled out a zero scale.
    const float a = DegToRad(-angle), c = std::cos(a), sn = std::sin(a);
    fu = (dy * sn + dx * c) / xscale + float(s.xorigin);
    fv = (dy * c - dx * sn) / yscale + float(s.yorigin);
  } else {
    fu = dx / xscale + float(s.xorigin);
    fv = dy / yscale + float(s.yorigin);
  }
  // The upper bounds are open at + 1 so the whole last pixel counts: with bboxRight 7, 7.9 passes
  // and truncates to 7. NaN fails too, before the integer casts.
  if (!(s.bboxLeft <= fu && fu < s.bboxRight + 1 && s.bboxTop <= fv && fv < s.bboxBottom + 1)) return false;
  *u = int32_t(fu);
  *v = int32_t(fv);
  return true;
}

}  // namespace

bool CollisionSprite::CollisionPoint(int32_t frame, int32_t ix, int32_t iy, float xscale, float yscale, float angle,
                                     float px, float py) const {
  if (xscale == 0 || yscale == 0) return false;
  int32_t u, v;
  if (!ToSprite(*this, px - float(ix), py - float(iy), xscale, yscale, angle, 1e-5f, &u, &v)) return false;
  return MaskPixelSet(u, v, GetMask(frame));
}

bool CollisionSprite::CollisionRectangle(float xscale, float yscale, float angle, int32_t frame, const float box[4],
                                         int32_t ix, int32_t iy, const int32_t rect[4]) const {
  if (xscale == 0 || yscale == 0) return false;
  const double x0 = std::max<double>(box[0], rect[0]), x1 = std::min<double>(box[2], rect[2]);
  const double y0 = std::max<double>(box[1], rect[1]), y1 = std::min<double>(box[3], rect[3]);
  if (!(x0 <= x1 && y0 <= y1)) return false;
  const uint8_t* mask = GetMask(frame);
  // Without a mask, overlapping boxes are enough, even for a rotated sprite.
  if (!mask) return true;
  for (double py = std::floor(y0); py <= y1; ++py) {
    for (double px = std::floor(x0); px <= x1; ++px) {
      int32_t u, v;
      // Subtracting ix - 0.5 samples the pixel's centre: px 103 with ix 100 gives 3.5.
      if (ToSprite(*this, float(px - (ix - 0.5)), float(py - (iy - 0.5)), xscale, yscale, angle, 0.0001f, &u, &v) &&
          MaskPixelSet(u, v, mask))
        return true;
    }
  }
  return false;
}

bool CollisionSprite_Collide(const CollisionSpritePlacement& a, const CollisionSpritePlacement& b) {
  return a.sprite->Collide(a, b);
}

bool CollisionSprite::Collide(const CollisionSpritePlacement& a, const CollisionSpritePlacement& b) const {
  if (a.xscale == 0 || a.yscale == 0 || b.xscale == 0 || b.yscale == 0) return false;
  const double x0 = std::max<double>(a.box[0], b.box[0]), x1 = std::min<double>(a.box[2], b.box[2]);
  const double y0 = std::max<double>(a.box[1], b.box[1]), y1 = std::min<double>(a.box[3], b.box[3]);
  if (!(x0 <= x1 && y0 <= y1)) return false;
  const uint8_t* ma = a.sprite->GetMask(a.frame);
  const uint8_t* mb = b.sprite->GetMask(b.frame);
  for (double py = std::floor(y0); py <= y1; ++py) {
    for (double px = std::floor(x0); px <= x1; ++px) {
      int32_t u, v;
      // Only pixels set in a are tried against b, so u and v can be reused. A null mask counts as
      // solid within that sprite's bbox.
      if (!ToSprite(*a.sprite, float(px + 0.5 - a.x), float(py + 0.5 - a.y), a.xscale, a.yscale, a.angle, 0.0001f,
                    &u, &v) ||
          !a.sprite->MaskPixelSet(u, v, ma))
        continue;
      if (ToSprite(*b.sprite, float(px + 0.5 - b.x), float(py + 0.5 - b.y), b.xscale, b.yscale, b.angle, 0.0001f,
                   &u, &v) &&
          b.sprite->MaskPixelSet(u, v, mb))
        return true;
    }
  }
  return false;
}

namespace {

// Before the sprite table installs its lookup there are no sprites.
const CollisionSprite* NoSprites(int32_t) { return nullptr; }

// The sprite table's look-up, set at start-up: a function that reads whatever game is loaded, so it
// serves every game.
CollisionSpriteLookup g_Lookup = &NoSprites;

}  // namespace

CollisionSpriteLookup CollisionSprite_SetLookup(CollisionSpriteLookup lookup) {
  CollisionSpriteLookup old = g_Lookup;
  // Null becomes NoSprites, so CollisionSprite_Get can call g_Lookup unchecked.
  g_Lookup = lookup ? lookup : &NoSprites;
  return old;
}

const CollisionSprite* CollisionSprite_Get(int32_t index) { return g_Lookup(index); }
