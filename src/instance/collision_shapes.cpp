// Collision tests of one instance against a point, rectangle, ellipse, line or another instance.
// Each test brings the box up to date, rejects by boxes (each with its own tolerance), then refines
// by the collision sprite's mask kind: rectangle, precise mask, rotated rectangle.
//
// The per-pixel walks step one pixel over the overlap of the boxes and stop at the first hit. Their
// bounds use floor and ceil in double precision, valid for any finite value, so that rooms far from
// the origin answer as they do near it; a walk whose bounds are not finite does not run.
#include <algorithm>
#include <climits>
#include <cmath>

#include "instance/geometry_internal.h"
#include "instance/skeleton_hooks.h"

using namespace geom;

namespace {

// Truncation to an integer pixel; values that have no int32 form read as a pixel no mask has.
inline int32_t TruncPixel(float v) {
  // Written as a negated range test so that NaN, which fails both comparisons, also ends up as
  // INT32_MIN. Casting a float outside the int32 range is undefined, so nothing may reach the cast
  // unchecked.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  // The cast cuts towards zero: 5.9 gives 5 and -0.5 gives 0, so the whole range above -1 and
  // below 1 reads as pixel 0.
  return int32_t(v);
}

// std::trunc(a) == std::trunc(b). Where both have an int32 form the truncated integers are
// compared: the same answer without the float round trip of std::trunc, which costs more than the
// rest of a box test.
inline bool SameTrunc(float a, float b) {
  const int32_t i = TruncPixel(a), j = TruncPixel(b);
  // INT32_MIN doubles as the "no int32 form" mark, so if either side has it the float comparison
  // decides.
  if (i != INT32_MIN && j != INT32_MIN) return i == j;
  return std::trunc(a) == std::trunc(b);
}

// A mask_index of 0 or more takes precedence over sprite_index. The memo is optional: with null
// the lookup goes through CollisionSpriteOf. The callers run HasFrames on the result before they
// read from it.
inline const CollisionSprite* SpriteOf(const CInstance* i, CollisionSpriteMemo* sprites) {
  return sprites ? sprites->Get(i->mask_index >= 0 ? i->mask_index : i->sprite_index) : CollisionSpriteOf(i);
}

// An image_index of 2.9 gives frame 2. The number is not wrapped to the sprite's frame count here;
// it goes to the mask lookups as it is.
inline int32_t FrameOf(const CInstance* i) { return TruncPixel(std::trunc(i->image_index)); }

inline bool HasFrames(const CollisionSprite* s) { return s && s->frames > 0; }
// Collision kind 3 of a skeleton sprite: the posed skeleton's bounding boxes are the shape.
inline bool SkeletonShape(const CollisionSprite* s) {
  // Without an installed point hook a skeleton sprite goes on to the ordinary box and mask steps.
  // The point hook stands for the whole set: callers go straight on to rectangle, ellipse, line or
  // instances, so the hooks have to be installed together.
  return s->maskKind == kMaskSkeleton && s->kind == 2 && Instance_SkeletonHooks().point != nullptr;
}

// A walk bound beyond this cannot step by one in double precision.
constexpr double kWalkLimit = 4503599627370496.0;  // 2^52
// NaN and infinity fail these comparisons as well. Without this check a walk towards an infinite
// bound would not end, because adding 1 to a large enough double leaves it unchanged.
inline bool Walkable(double a, double b) { return std::fabs(a) < kWalkLimit && std::fabs(b) < kWalkLimit; }

// Pixel centre (px, py) mapped into the instance's sprite space; true when it lands on a set bit
// inside the sprite's bbox. A null mask counts as set.
bool MaskHitAt(const CInstance* i, const CollisionSprite* s, const uint8_t* mask, double px, double py, bool rotated,
               float sn, float cs) {
  // The offset is taken in double so that pixel centres far from the origin stay exact.
  const float dx = float(px - i->x), dy = float(py - i->y);
  float u, v;
  if (rotated) {
    // Undoes the instance's transform in reverse order: turn back, divide by the scale, shift by
    // the origin. With an image_angle of 90, sn is -1 and cs is 0, so a room offset of (0, -10) at
    // scale 1 gives (10, 0): ten pixels up in the room are ten pixels right in the sprite.
    u = (dy * sn + dx * cs) / i->image_xscale + float(s->xorigin);
    v = (dy * cs - dx * sn) / i->image_yscale + float(s->yorigin);
  } else {
    u = dx / i->image_xscale + float(s->xorigin);
    v = dy / i->image_yscale + float(s->yorigin);
  }
  // The right and bottom bbox pixels are inclusive, hence the + 1: with bboxRight 15, u = 15.9
  // passes and u = 16 does not. A zero scale makes u or v infinite or NaN, which fails here too,
  // so the casts below receive only values inside the bbox.
  if (!(s->bboxLeft <= u && u < s->bboxRight + 1 && s->bboxTop <= v && v < s->bboxBottom + 1)) return false;
  return s->MaskPixelSet(int32_t(u), int32_t(v), mask);
}

// Worked out once before a pixel walk, so that MaskHitAt needs no trigonometry per pixel. The sine
// and cosine are those of the negated image_angle.
struct Rotation {
  bool rotated;
  float sn, cs;
};
Rotation RotationOf(const CInstance* i) {
  const float a = DegToRad(-i->image_angle);
  // An angle within 1e-5 degrees of zero counts as unrotated and takes the plain branch of
  // MaskHitAt.
  return {std::fabs(i->image_angle) > 1e-5f, std::sin(a), std::cos(a)};
}

}  // namespace

// Works from the current position, scale and angle and not from the saved bounding box, so it
// needs no box update first. Without a sprite all four corners fall on the instance's position.
void CInstance::GetRotatedBox(RotatedBox* out) const {
  const CollisionSprite* s = CollisionSpriteOf(this);
  float L = 0, T = 0, R = 0, B = 0;
  if (s && s->nineSlice) {
    float nb[4];
    s->GetScaledBBox(image_xscale, image_yscale, nb);
    L = nb[0];
    T = nb[1];
    R = nb[2];
    B = nb[3];
  } else if (s) {
    // The + 1 on the right and bottom takes in the whole last pixel. With a bbox of 0 to 15, an
    // origin of 8 and a scale of 2, L is -16 and R is 16, 32 room pixels for 16 sprite pixels. A
    // negative scale leaves L greater than R.
    L = (std::min(s->bboxLeft, s->bboxRight) - float(s->xorigin)) * image_xscale;
    R = (std::max(s->bboxLeft, s->bboxRight) - float(s->xorigin) + 1) * image_xscale;
    T = (std::min(s->bboxTop, s->bboxBottom) - float(s->yorigin)) * image_yscale;
    B = (std::max(s->bboxTop, s->bboxBottom) - float(s->yorigin) + 1) * image_yscale;
  }
  const float a = DegToRad(-image_angle);
  const float c = std::cos(a), sn = std::sin(a);
  // The forward counterpart of MaskHitAt's mapping: the scaled offset is turned, then moved to the
  // instance's position. The two have to agree on the sign of the angle, or the rotated box and
  // the mask would turn opposite ways.
  auto at = [&](float u, float v) { return GeomPoint{c * u - sn * v + x, sn * u + c * v + y}; };
  // The corners run round the outline, so that neighbours in the array share an edge.
  out->p[0] = at(L, T);
  out->p[1] = at(R, T);
  out->p[2] = at(R, B);
  out->p[3] = at(L, B);
}

// ---- point

bool CInstance::CollidesWithPoint(float px, float py, bool precise, CollisionSpriteMemo* sprites) {
  // Has to come first, because the rejection below reads the saved box.
  UpdateBoundingBox();
  const bool compat = Collision_Settings().compatibility;
  const float e = compat ? 1.0f : 0.0f;
  // The right and bottom edges are exclusive, and compatibility mode moves them out by one. For a
  // box from 0 to 16, a point at x = 16 hits only in compatibility mode.
  if (!(bbox_left <= px && px < bbox_right + e && bbox_top <= py && py < bbox_bottom + e)) return false;
  if (Marked(this)) return false;
  const CollisionSprite* s = SpriteOf(this, sprites);
  if (!HasFrames(s)) return false;
  if (SkeletonShape(s)) return Instance_SkeletonHooks().point(this, px, py);
  if (s->maskKind == kMaskRotatedRectangle) {
    RotatedBox rb;
    GetRotatedBox(&rb);
    if (!RotatedBox_ContainsPoint(rb, px, py)) return false;
  }
  // Unless the query is precise and the mask is per pixel, passing the box, and the rotated box if
  // there is one, is already a hit.
  if (!precise || s->maskKind != kMaskPrecise) return true;
  const int32_t frame = FrameOf(this);
  if (!compat)
    return s->CollisionPoint(frame, TruncPixel(x), TruncPixel(y), image_xscale, image_yscale, image_angle, px, py);
  // Compatibility mode works on whole pixels. Both the point and the position are rounded, and the
  // half pixel taken off the position makes the offset a pixel centre: a point at 10 on an
  // instance at 10 gives 0.5, which truncates to the origin's own pixel.
  const float rpx = float(Geom_RoundInt(px)), rpy = float(Geom_RoundInt(py));
  const float ix = float(Geom_RoundInt(x)), iy = float(Geom_RoundInt(y));
  float dx = rpx - (ix - 0.5f), dy = rpy - (iy - 0.5f);
  if (std::fabs(image_angle) >= 0.0001f) {
    const float a = DegToRad(-image_angle), c = std::cos(a), sn = std::sin(a);
    const float rx = dx * c + dy * sn, ry = dy * c - dx * sn;
    dx = rx;
    dy = ry;
  }
  const uint8_t* mask = s->GetMask(frame);
  // No mask means a solid shape, and the box has already been passed.
  if (!mask) return true;
  return s->MaskPixelSet(TruncPixel(dx / image_xscale + float(s->xorigin)),
                         TruncPixel(dy / image_yscale + float(s->yorigin)), mask);
}

// ---- rectangle

bool CInstance::CollidesWithRectangle(bool precise, float x1, float y1, float x2, float y2,
                                      CollisionSpriteMemo* sprites) {
  UpdateBoundingBox();
  // Corners may come in any order; the overlap tests and walk bounds below rely on x1 <= x2 and y1
  // <= y2.
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  const bool compat = Collision_Settings().compatibility;
  const float e = compat ? 1.0f : 0.0f;
  // The box's right and bottom edges are exclusive, while a rectangle that ends exactly on the
  // left or top edge still gets through. Outside compatibility mode the later steps turn such an
  // empty overlap into a miss.
  if (bbox_right + e <= x1 || x2 < bbox_left || bbox_bottom + e <= y1 || y2 < bbox_top) return false;
  if (Marked(this)) return false;
  const CollisionSprite* s = SpriteOf(this, sprites);
  if (!HasFrames(s)) return false;
  if (SkeletonShape(s)) return Instance_SkeletonHooks().rectangle(this, x1, y1, x2, y2);
  if (s->maskKind == kMaskRotatedRectangle) {
    RotatedBox rb;
    GetRotatedBox(&rb);
    if (!RotatedBox_OverlapsBox(rb, RotatedBox_FromRect(x1, y1, x2, y2))) return false;
  }
  if (!precise || !(iflags & kInstFrameShape)) {
    if (compat) return true;
    // The overlap has to span a rounding step on both axes. From 3.2 to 4.4 the sums truncate to 3
    // and 4, a hit; from 3.6 to 4.4 both give 4, so a sliver that covers no pixel centre is a
    // miss.
    const float ox1 = std::max(x1, bbox_left), ox2 = std::min(x2, bbox_right);
    const float oy1 = std::max(y1, bbox_top), oy2 = std::min(y2, bbox_bottom);
    return !(SameTrunc(ox1 + 0.5f, ox2 + 0.5f) || SameTrunc(oy1 + 0.5f, oy2 + 0.5f));
  }
  const int32_t frame = FrameOf(this);
  if (compat) {
    const int32_t rect[4] = {Geom_RoundInt(x1), Geom_RoundInt(y1), Geom_RoundInt(x2), Geom_RoundInt(y2)};
    const float box[4] = {bbox_left, bbox_top, bbox_right, bbox_bottom};
    return s->CollisionRectangle(image_xscale, image_yscale, image_angle, frame, box, Geom_RoundInt(x),
                                 Geom_RoundInt(y), rect);
  }
  const uint8_t* mask = s->GetMask(frame);
  if (!mask) return true;
  // The walk visits pixel centres. An overlap from 3.2 to 6.4 starts at 3.5 and stops before 7, so
  // it tries 3.5, 4.5, 5.5 and 6.5.
  const double cx0 = std::floor(double(std::max(bbox_left, x1))) + 0.5, cx1 = std::ceil(double(std::min(bbox_right, x2)));
  const double cy0 = std::floor(double(std::max(bbox_top, y1))) + 0.5, cy1 = std::ceil(double(std::min(bbox_bottom, y2)));
  if (!Walkable(cx0, cx1) || !Walkable(cy0, cy1)) return false;
  const Rotation r = RotationOf(this);
  for (double py = cy0; py < cy1; ++py) {
    // Rounding outwards can put the first or last centre outside the rectangle, as x1 = 3.7 starts
    // the walk at 3.5. Such centres are skipped; those outside the sprite's bbox are refused by
    // MaskHitAt.
    if (!(y1 <= py && py <= y2)) continue;
    for (double px = cx0; px < cx1; ++px) {
      if (!(x1 <= px && px <= x2)) continue;
      if (MaskHitAt(this, s, mask, px, py, r.rotated, r.sn, r.cs)) return true;
    }
  }
  return false;
}

// ---- ellipse

bool CInstance::CollidesWithEllipse(bool precise, float x1, float y1, float x2, float y2,
                                    CollisionSpriteMemo* sprites) {
  UpdateBoundingBox();
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  const bool compat = Collision_Settings().compatibility;
  // The small negative tolerance makes shapes that barely touch on the right or bottom miss. It
  // only has an effect near the origin: a float of 1000 absorbs it.
  const float e = compat ? 1.0f : -0.00001f;
  if (bbox_right + e <= x1 || x2 < bbox_left || bbox_bottom + e <= y1 || y2 < bbox_top) return false;
  if (Marked(this)) return false;
  const int32_t rx1 = Geom_RoundInt(x1), rx2 = Geom_RoundInt(x2), ry1 = Geom_RoundInt(y1), ry2 = Geom_RoundInt(y2);
  // An ellipse that rounds to no width or height would make hx or hy zero and divide by zero in
  // the inside test, so it is answered as a rectangle with the unrounded corners.
  if (rx1 == rx2 || ry1 == ry2) return CollidesWithRectangle(precise, x1, y1, x2, y2, sprites);

  // Converted to double before adding, so that the sum of two large pixel coordinates cannot
  // overflow int32.
  const double cx = (double(rx1) + rx2) / 2, cy = (double(ry1) + ry2) / 2;
  const double hx = (double(rx2) - rx1) / 2, hy = (double(ry2) - ry1) / 2;
  auto inside = [&](double px, double py) {
    const double dx = (px - cx) / hx, dy = (py - cy) / hy;
    return dx * dx + dy * dy <= 1;
  };
  const float ucx = (x1 + x2) / 2, ucy = (y1 + y2) / 2;
  // When the centre lies within the box's range on either axis, the overlap of the boxes is
  // enough. Otherwise the nearest point of the box is a corner, so one has to be inside. For an
  // ellipse from 0 to 10 on both axes, a box starting at (9, 9) gives 0.64 + 0.64 = 1.28, a miss;
  // one at (8, 8) gives 0.72 and goes on.
  if ((ucx < bbox_left || ucx > bbox_right) && (ucy < bbox_top || ucy > bbox_bottom) &&
      !inside(bbox_left, bbox_top) && !inside(bbox_right, bbox_top) && !inside(bbox_right, bbox_bottom) &&
      !inside(bbox_left, bbox_bottom))
    return false;

  const CollisionSprite* s = SpriteOf(this, sprites);
  if (!HasFrames(s)) return false;
  if (SkeletonShape(s)) return Instance_SkeletonHooks().ellipse(this, x1, y1, x2, y2);
  if (s->maskKind == kMaskRotatedRectangle) {
    RotatedBox rb;
    GetRotatedBox(&rb);
    if (!RotatedBox_OverlapsEllipse(rb, ucx, ucy, std::fabs(x1 - x2) / 2, std::fabs(y2 - y1) / 2)) return false;
  }
  if (!precise || !(iflags & kInstFrameShape)) return true;

  // On the integer grid: rounded rect and position, both ends of each range included.
  const uint8_t* mask = s->GetMask(FrameOf(this));
  const double ix = Geom_RoundInt(x), iy = Geom_RoundInt(y);
  const double wx0 = std::trunc(std::max<double>(bbox_left, rx1)), wx1 = std::trunc(std::min<double>(bbox_right, rx2));
  const double wy0 = std::trunc(std::max<double>(bbox_top, ry1)), wy1 = std::trunc(std::min<double>(bbox_bottom, ry2));
  if (!Walkable(wx0, wx1) || !Walkable(wy0, wy1)) return false;
  // Without scale or rotation the sprite pixel is a plain difference of whole numbers. The other
  // branch needs the half pixel offset to land on the same pixel: px equal to ix gives the
  // origin's pixel in both.
  const bool plain = image_xscale == 1 && image_yscale == 1 && std::fabs(image_angle) < 0.0001f;
  const float a = DegToRad(-image_angle), c = std::cos(a), sn = std::sin(a);
  for (double py = wy0; py <= wy1; ++py) {
    for (double px = wx0; px <= wx1; ++px) {
      if (!inside(px, py)) continue;
      int32_t u, v;
      if (plain) {
        u = TruncPixel(float(s->xorigin + px - ix));
        v = TruncPixel(float(s->yorigin + py - iy));
      } else {
        const float dx = float(px - (ix - 0.5)), dy = float(py - (iy - 0.5));
        u = TruncPixel((dx * c + dy * sn) / image_xscale + float(s->xorigin));
        v = TruncPixel((dy * c - dx * sn) / image_yscale + float(s->yorigin));
      }
      if (s->MaskPixelSet(u, v, mask)) return true;
    }
  }
  return false;
}

// ---- line

bool CInstance::CollidesWithLine(bool precise, float x1, float y1, float x2, float y2,
                                 CollisionSpriteMemo* sprites) {
  UpdateBoundingBox();
  const bool compat = Collision_Settings().compatibility;
  const float minx = std::min(x1, x2), maxx = std::max(x1, x2);
  const float miny = std::min(y1, y2), maxy = std::max(y1, y2);
  if (compat) {
    if (maxx < bbox_left || minx >= bbox_right + 1 || miny >= bbox_bottom + 1 || maxy < bbox_top) return false;
  } else {
    if (maxx < bbox_left || minx >= bbox_right || miny >= bbox_bottom || maxy < bbox_top) return false;
  }
  if (Marked(this)) return false;

  // Ends ordered by x, clipped to the box's x range.
  float ax = x1, ay = y1, bx = x2, by = y2;
  // The y values move with their x values, so afterwards ay may be above or below by.
  if (bx < ax) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  const float e = compat ? 1.0f : -0.00001f;
  // Taken before clipping, so that both cuts use the slope of the whole segment.
  const float dxl = bx - ax, dyl = by - ay;
  // A segment from (0, 0) to (20, 10) against a left edge of 10 is cut to start at (10, 5). A
  // vertical segment has no slope to divide by and is left whole; the rejection above has already
  // placed it within the x range.
  if (ax < bbox_left && dxl != 0) {
    ay += (bbox_left - ax) * dyl / dxl;
    ax = bbox_left;
  }
  if (bx > bbox_right + e && dxl != 0) {
    by += (bbox_right + e - bx) * dyl / dxl;
    bx = bbox_right + e;
  }
  if (ay < bbox_top && by < bbox_top) return false;
  // Clipping in x can show a miss that the first rejection let through. The segment from (0, 0) to
  // (20, 10) against a box of x 10 to 20 and y 0 to 4 keeps only y from about 5 to 10, all below
  // the box.
  if (!compat && ay > bbox_bottom && by > bbox_bottom) return false;
  if (compat && ay >= bbox_bottom + 1 && by >= bbox_bottom + 1) return false;

  const CollisionSprite* s = SpriteOf(this, sprites);
  if (!HasFrames(s)) return false;
  if (SkeletonShape(s)) return Instance_SkeletonHooks().line(this, x1, y1, x2, y2);
  if (s->maskKind == kMaskRotatedRectangle) {
    RotatedBox rb;
    GetRotatedBox(&rb);
    if (!RotatedBox_OverlapsLine(rb, ax, ay, bx, by)) return false;
  }
  if (!precise || !(iflags & kInstFrameShape)) return true;

  const int32_t frame = FrameOf(this);
  const uint8_t* mask = s->GetMask(frame);
  if (!mask) return true;
  const float a = DegToRad(-image_angle), c = std::cos(a), sn = std::sin(a);
  // Takes an offset from the instance, not a room position. Each walk subtracts its own reference:
  // the exact position in normal mode, the half pixel one in compatibility mode.
  auto hit = [&](float lx, float ly) {
    return s->MaskPixelSet(TruncPixel((lx * c + ly * sn) / image_xscale + float(s->xorigin)),
                           TruncPixel((ly * c - lx * sn) / image_yscale + float(s->yorigin)), mask);
  };

  if (!compat) {
    // A segment of no length would divide zero by zero in the walk below, so it is tested as a
    // point.
    if (ax == bx && ay == by)
      return s->CollisionPoint(frame, TruncPixel(x), TruncPixel(y), image_xscale, image_yscale, image_angle, ax, ay);
    const float dx = bx - ax, dy = by - ay;
    // Stepping along the longer axis keeps the other coordinate's change at one pixel or less per
    // step, so the walk leaves no gaps.
    if (std::fabs(dx) >= std::fabs(dy)) {
      // The steps start at the clipped end itself, which may be fractional: 3.2, 4.2, 5.2 and so
      // on, up to and including the bound.
      const double t0 = std::max(bbox_left, ax), t1 = std::min(bbox_right, bx);
      if (!Walkable(t0, t1)) return false;
      for (double t = t0; t <= t1; ++t) {
        const float ly = ay + (float(t) - ax) * dy / dx;
        if (hit(float(t) - x, ly - y)) return true;
      }
    } else {
      // The steeper walk goes downwards from the end with the smaller y. Only the start needs its
      // x, since the slope gives the rest.
      float p0x = ax, p0y = ay, p1y = by;
      if (p1y < p0y) {
        p0x = bx;
        p0y = by;
        p1y = ay;
      }
      const double t0 = std::max(bbox_top, p0y), t1 = std::min(bbox_bottom, p1y);
      if (!Walkable(t0, t1)) return false;
      const float slope = dx / dy;  // dx and dy keep the x order; the step only needs their ratio
      for (double t = t0; t <= t1; ++t) {
        const float lx = p0x + (float(t) - p0y) * slope;
        if (hit(lx - x, float(t) - y)) return true;
      }
    }
    return false;
  }

  // Compatibility mode: whole pixels, positions relative to the pixel centre of the instance.
  const float rax = float(Geom_RoundInt(ax)), ray = float(Geom_RoundInt(ay));
  const float rbx = float(Geom_RoundInt(bx)), rby = float(Geom_RoundInt(by));
  const int32_t ix = Geom_RoundInt(x), iy = Geom_RoundInt(y);
  // A segment that rounds to one row or column is tested as a rectangle. This also catches a
  // segment rounded to a single pixel, so the divisions by dx and dy below never meet zero.
  if (rax == rbx || ray == rby) {
    const int32_t rect[4] = {int32_t(std::min(rax, rbx)), int32_t(std::min(ray, rby)), int32_t(std::max(rax, rbx)),
                             int32_t(std::max(ray, rby))};
    const float box[4] = {bbox_left, bbox_top, bbox_right, bbox_bottom};
    return s->CollisionRectangle(image_xscale, image_yscale, image_angle, frame, box, ix, iy, rect);
  }
  const float cxp = float(ix) - 0.5f, cyp = float(iy) - 0.5f;
  const float dx = rbx - rax, dy = rby - ray;
  if (std::fabs(dx) >= std::fabs(dy)) {
    // Box edges can be fractional, so the bounds are truncated to keep the walk on whole pixels.
    const double t0 = std::trunc(std::max(bbox_left, rax)), t1 = std::trunc(std::min(bbox_right, rbx));
    if (!Walkable(t0, t1)) return false;
    for (double t = t0; t <= t1; ++t) {
      const float sy = ray + (float(t) - rax) * dy / dx;
      if (hit(float(t) - cxp, sy - cyp)) return true;
    }
  } else {
    float p0x = rax, p0y = ray, p1y = rby;
    if (p1y < p0y) {
      p0x = rbx;
      p0y = rby;
      p1y = ray;
    }
    const double t0 = std::trunc(std::max(bbox_top, p0y)), t1 = std::trunc(std::min(bbox_bottom, p1y));
    if (!Walkable(t0, t1)) return false;
    for (double t = t0; t <= t1; ++t) {
      const float sx = p0x + (float(t) - p0y) * dx / dy;
      if (hit(sx - cxp, float(t) - cyp)) return true;
    }
  }
  return false;
}

// ---- instance against instance

bool CInstance::CollidesWithInstance(CInstance* a, CInstance* b, bool refresh) {
  // An instance never meets itself, so callers need not leave it out of their candidates.
  if (a == b || Marked(a) || Marked(b)) return false;
  // With refresh false the saved boxes are used as they stand, so the caller has to have brought
  // both up to date.
  if (refresh) {
    if (b->iflags & kInstBBoxDirty) b->ComputeBoundingBox(true);
    if (a->iflags & kInstBBoxDirty) a->ComputeBoundingBox(true);
  }
  const bool compat = Collision_Settings().compatibility;
  const float e = compat ? 1.0f : 0.0f;
  // Strict on all sides: boxes from 0 to 16 and from 16 to 32 only share an edge and do not meet,
  // except in compatibility mode, where 16 < 17 lets them through.
  if (!(b->bbox_left < a->bbox_right + e && a->bbox_left < b->bbox_right + e && b->bbox_top < a->bbox_bottom + e &&
        a->bbox_top < b->bbox_bottom + e))
    return false;
  const CollisionSprite* sa = CollisionSpriteOf(a);
  const CollisionSprite* sb = CollisionSpriteOf(b);
  if (!HasFrames(sa) || !HasFrames(sb)) return false;
  // The hook takes the skeleton instance first, so the arguments swap when only b is one.
  if (SkeletonShape(sa)) return Instance_SkeletonHooks().instances(a, b);
  if (SkeletonShape(sb)) return Instance_SkeletonHooks().instances(b, a);
  const bool precise = sa->maskKind == kMaskPrecise || sb->maskKind == kMaskPrecise;
  const bool rotatedRect = sa->maskKind == kMaskRotatedRectangle || sb->maskKind == kMaskRotatedRectangle;
  // For a precise pair this is an early way out before the pixel walk, needed only when one is
  // turned; otherwise the box test above has already answered it.
  if (rotatedRect || (precise && (a->image_angle != 0 || b->image_angle != 0))) {
    RotatedBox ra, rb;
    a->GetRotatedBox(&ra);
    b->GetRotatedBox(&rb);
    if (!RotatedBox_OverlapsBox(ra, rb)) return false;
  }
  if (!precise) {
    if (compat) return true;
    const float ox1 = std::max(a->bbox_left, b->bbox_left), ox2 = std::min(a->bbox_right, b->bbox_right);
    const float oy1 = std::max(a->bbox_top, b->bbox_top), oy2 = std::min(a->bbox_bottom, b->bbox_bottom);
    // The slightly smaller offset on the low edge lets an overlap that starts exactly on a pixel
    // centre count. From 3.5 to 4.4 the sums truncate to 3 and 4, a hit, where an offset of 0.5
    // would give 4 and 4.
    return !(SameTrunc(ox1 + 0.49999f, ox2 + 0.5f) || SameTrunc(oy1 + 0.49999f, oy2 + 0.5f));
  }
  const int32_t fa = FrameOf(a), fb = FrameOf(b);
  if (compat) {
    const float boxA[4] = {a->bbox_left, a->bbox_top, a->bbox_right, a->bbox_bottom};
    const float boxB[4] = {b->bbox_left, b->bbox_top, b->bbox_right, b->bbox_bottom};
    return CollisionSprite_Collide({sa, fa, a->x, a->y, a->image_xscale, a->image_yscale, a->image_angle, boxA},
                                   {sb, fb, b->x, b->y, b->image_xscale, b->image_yscale, b->image_angle, boxB});
  }
  // MaskHitAt divides by the scale, and an instance scaled to nothing has no pixels to meet.
  if (a->image_xscale == 0 || a->image_yscale == 0 || b->image_xscale == 0 || b->image_yscale == 0) return false;
  const double cx0 = std::floor(double(std::max(a->bbox_left, b->bbox_left))) + 0.5;
  const double cx1 = std::ceil(double(std::min(a->bbox_right, b->bbox_right)));
  const double cy0 = std::floor(double(std::max(a->bbox_top, b->bbox_top))) + 0.5;
  const double cy1 = std::ceil(double(std::min(a->bbox_bottom, b->bbox_bottom)));
  if (!Walkable(cx0, cx1) || !Walkable(cy0, cy1)) return false;
  const uint8_t* ma = sa->GetMask(fa);
  const uint8_t* mb = sb->GetMask(fb);
  const Rotation rta = RotationOf(a), rtb = RotationOf(b);
  for (double py = cy0; py < cy1; ++py) {
    for (double px = cx0; px < cx1; ++px) {
      // Both masks have to be set under the same room pixel centre. The second mapping runs only
      // when the first hits, and a null mask leaves that sprite's bbox as its shape.
      if (MaskHitAt(a, sa, ma, px, py, rta.rotated, rta.sn, rta.cs) &&
          MaskHitAt(b, sb, mb, px, py, rtb.rotated, rtb.sn, rtb.cs))
        return true;
    }
  }
  return false;
}
