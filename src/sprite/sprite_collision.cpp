// Precise collision tests: a sprite's mask against a point, a rectangle, another sprite's mask or
// a tile's mask. Each narrows the work to the overlap of the two rectangles, inverts the sprite's
// placement to reach mask pixels and stops at the first solid one.
//
// Positions, scales and boxes come from scripts: non-finite or huge values and zero scales answer
// false, and no float is converted to an integer outside the integer's range.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "sprite/sprite.h"

namespace {

constexpr double kPi = 3.1415927;

// Whole-number range of a walk; false when a bound is not finite or not an int32.
bool WalkRange(double lo, double hi, int32_t* a, int32_t* b) {
  // Written so that a NaN fails the test. The strict upper limit keeps b at 2147483646 or less, so
  // a loop that runs while y <= b can step past b without overflowing. An empty range, with lo
  // above hi, still answers true and the loops simply do nothing.
  if (!(lo > -2147483648.0 && lo < 2147483647.0 && hi > -2147483648.0 && hi < 2147483647.0)) return false;
  *a = int32_t(lo);
  *b = int32_t(hi);
  return true;
}

// Truncation or floor of a local coordinate; INT32_MIN (a pixel no box holds) when out of range.
inline int32_t TruncPx(double v) { return (v > -2147483648.0 && v < 2147483647.0) ? int32_t(v) : INT32_MIN; }
// Floor matters left of and above the image: -0.4 becomes pixel -1, where truncation would give 0
// and touch the first column.
inline int32_t FloorPx(double v) { return TruncPx(std::floor(v)); }

// A mask read with whole-number bounds: the same answers as CSprite::MaskPixelSet for whole
// pixels, without float compares in the inner loops.
struct MaskView {
  // Borrowed, and null when the sprite has no mask; Set then answers true for every pixel,
  // whatever the bounds are.
  const uint8_t* bits;
  int32_t l, t, r, b;      // inclusive pixel bounds
  int32_t ol, ot;          // trunc of the box's left and top (the layout's origin)
  int32_t rowBytes;

  MaskView(const CSprite& s, const uint8_t* mask) : bits(mask) {
    // For whole pixels, p >= left is the same as p >= ceil(left). A box from 2.5 to 7.5 gives l =
    // 3 and r = 7, while the stored rows begin at ol = 2, so pixel 3 is column 1.
    l = TruncPx(std::ceil(double(s.bboxLeft)));
    t = TruncPx(std::ceil(double(s.bboxTop)));
    r = TruncPx(std::floor(double(s.bboxRight)));
    b = TruncPx(std::floor(double(s.bboxBottom)));
    ol = TruncPx(double(s.bboxLeft));
    ot = TruncPx(double(s.bboxTop));
    rowBytes = s.MaskRowBytes();
    // A fractional box holds fewer rows and columns than its float bounds reach.
    if (ol != INT32_MIN) r = int32_t(std::min<int64_t>(r, int64_t(ol) + int64_t(rowBytes) * 8 - 1));
    // Summed in 64 bits because the origin plus the row count could pass the int32 range; the
    // minimum then fits again.
    if (ot != INT32_MIN) b = int32_t(std::min<int64_t>(b, int64_t(ot) + s.MaskRows() - 1));
  }
  bool Set(int32_t px, int32_t py) const {
    if (!bits) return true;
    if (px < l || px > r || py < t || py > b) return false;
    // The bounds test comes first because it makes both differences non-negative: l and t are
    // never below ol and ot.
    const uint32_t col = uint32_t(px - ol), row = uint32_t(py - ot);
    // The leftmost pixel is the highest bit of a byte: column 10 is in byte 1, shifted right by 5.
    return (bits[size_t(row) * size_t(rowBytes) + (col >> 3)] >> (7 - (col & 7))) & 1;
  }
};

// Sine and cosine of the negated angle in degrees, for turning a room offset back into the
// sprite's unrotated space. At 90 degrees s is -1 and c about 0, so a point 5 above the position
// (dy = -5) lands 5 to the right of the origin (dy * s = 5).
struct Rotation {
  float s, c;
  explicit Rotation(float angle) {
    const float a = float(-double(angle) * kPi / 180.0);
    s = std::sin(a);
    c = std::cos(a);
  }
};

// Takes five values to suit a whole placement; callers with fewer pass 0 for the rest.
bool Finite(float a, float b, float c, float d, float e) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e);
}

}  // namespace

// Undoes the placement in reverse order: subtract the position, turn back, divide by the scale,
// add the origin. The resulting pixel is then looked up in the frame's mask.
bool CSprite::CollisionPoint(int32_t frame, int32_t ix, int32_t iy, float xscale, float yscale, float angle,
                             float px, float py) const {
  // Zero scales must be turned away here, since both branches below divide by them.
  if (frameCount <= 0 || xscale == 0 || yscale == 0 || !Finite(xscale, yscale, angle, px, py)) return false;
  const float dx = px - float(ix), dy = py - float(iy);
  float lx, ly;
  if (std::fabs(angle) < 0.0001f) {
    lx = dx / xscale + float(xorigin);
    ly = dy / yscale + float(yorigin);
  } else {
    const Rotation r(angle);
    lx = (dy * r.s + dx * r.c) / xscale + float(xorigin);
    ly = (dy * r.c - dx * r.s) / yscale + float(yorigin);
  }
  const int32_t u = FloorPx(lx), v = FloorPx(ly);
  if (u == INT32_MIN || v == INT32_MIN) return false;
  return MaskPixelSet(u, v, GetMask(frame));
}

// Both box and rect are left, top, right, bottom in room space. Each whole pixel in their overlap
// is mapped back into the mask until one is solid.
bool CSprite::CollisionRectangle(int32_t frame, const float box[4], int32_t ix, int32_t iy, const float rect[4],
                                 float xscale, float yscale, float angle) const {
  const uint8_t* mask = GetMask(frame);
  // Without a mask the boxes decide, and they are not compared here, so the caller must already
  // know that they overlap.
  if (!mask) return true;
  if (frameCount <= 0 || xscale == 0 || yscale == 0 || !Finite(xscale, yscale, angle, 0, 0)) return false;
  int32_t x0, x1, y0, y1;
  // Both ends are truncated and inclusive: a box from 10.2 to 20.8 against a rect from 15.5 to 30
  // walks x from 15 to 20.
  if (!WalkRange(std::trunc(std::max(box[0], rect[0])), std::trunc(std::min(box[2], rect[2])), &x0, &x1) ||
      !WalkRange(std::trunc(std::max(box[1], rect[1])), std::trunc(std::min(box[3], rect[3])), &y0, &y1))
    return false;
  const MaskView m(*this, mask);
  // Taking half off the position makes x - cx the offset of the pixel's centre. With ix = 100,
  // pixel 100 gives 0.5 and pixel 103 gives 3.5, so rounding noise does not tip a sample over a
  // pixel edge.
  const float cx = float(ix) - 0.5f, cy = float(iy) - 0.5f;
  if (xscale == 1 && yscale == 1 && std::fabs(angle) < 0.0001f) {
    for (int32_t y = y0; y <= y1; ++y) {
      // Without rotation the mask row depends on y alone, so it is found once for the whole inner
      // loop.
      const int32_t v = TruncPx(float(y) - cy + float(yorigin));
      for (int32_t x = x0; x <= x1; ++x) {
        if (m.Set(TruncPx(float(x) - cx + float(xorigin)), v)) return true;
      }
    }
    return false;
  }
  const Rotation r(angle);
  for (int32_t y = y0; y <= y1; ++y) {
    const float dy = float(y) - cy;
    for (int32_t x = x0; x <= x1; ++x) {
      const float dx = float(x) - cx;
      const int32_t u = FloorPx((dy * r.s + dx * r.c) / xscale + float(xorigin));
      const int32_t v = FloorPx((dy * r.c - dx * r.s) / yscale + float(yorigin));
      if (m.Set(u, v)) return true;
    }
  }
  return false;
}

// Picks one of three walks over the overlap of the two boxes: whole-pixel offsets when nothing is
// scaled or turned, a full inverse transform when either sprite is rotated, and plain division
// when there is only scaling.
bool CSprite::CollisionSprite(const CSprite* a, int32_t frameA, const float boxA[4], const CSprite* b,
                              int32_t frameB, const float boxB[4], const SpritePlacement& pa,
                              const SpritePlacement& pb) {
  if (!a || !b || a->frameCount <= 0 || b->frameCount <= 0) return false;
  if (pa.xscale == 0 || pa.yscale == 0 || pb.xscale == 0 || pb.yscale == 0) return false;
  if (!Finite(pa.x, pa.y, pa.xscale, pa.yscale, pa.angle) || !Finite(pb.x, pb.y, pb.xscale, pb.yscale, pb.angle))
    return false;
  int32_t x0, x1, y0, y1;
  if (!WalkRange(std::trunc(std::max(boxA[0], boxB[0])), std::trunc(std::min(boxA[2], boxB[2])), &x0, &x1) ||
      !WalkRange(std::trunc(std::max(boxA[1], boxB[1])), std::trunc(std::min(boxA[3], boxB[3])), &y0, &y1))
    return false;
  if (x0 > x1 || y0 > y1) return false;
  const MaskView ma(*a, a->GetMask(frameA)), mb(*b, b->GetMask(frameB));
  const double eps = Sprite_MathEpsilon();
  auto unit = [eps](float s) { return s >= 1 - eps && s <= 1 + eps; };
  // All four scales must be within eps of 1; a mirrored sprite, with scale -1, therefore takes one
  // of the later paths.
  const bool unitScale = unit(pa.xscale) && unit(pa.yscale) && unit(pb.xscale) && unit(pb.yscale);
  const bool rotated = std::fabs(pa.angle) > eps || std::fabs(pb.angle) > eps;

  if (unitScale && !rotated) {
    // Whole-pixel offsets: no division and no trigonometry.
    const int32_t ax = TruncPx(std::nearbyint(pa.x)), ay = TruncPx(std::nearbyint(pa.y));
    // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes
    // 4.
    const int32_t bx = TruncPx(std::nearbyint(pb.x)), by = TruncPx(std::nearbyint(pb.y));
    if (ax == INT32_MIN || ay == INT32_MIN || bx == INT32_MIN || by == INT32_MIN) return false;
    // Adding this offset to a room x gives a mask x. With origin 8 and position 100 it is -92, so
    // room x 95 reads mask pixel 3. The 64-bit type keeps the subtraction from overflowing.
    const int64_t oax = int64_t(a->xorigin) - ax, oay = int64_t(a->yorigin) - ay;
    const int64_t obx = int64_t(b->xorigin) - bx, oby = int64_t(b->yorigin) - by;
    // Clip the walk to the pixels both boxes hold, so that the inner loop only reads bits.
    int64_t xs = x0, xe = x1, ys = y0, ye = y1;
    for (const auto& [m, ox, oy] : {std::tuple{&ma, oax, oay}, std::tuple{&mb, obx, oby}}) {
      // A sprite without a mask is solid everywhere, so it sets no limit on the walk.
      if (!m->bits) continue;
      // The mask's bounds are moved back into room space: l = 2 with an offset of -92 is room x
      // 94.
      xs = std::max<int64_t>(xs, m->l - ox);
      xe = std::min<int64_t>(xe, m->r - ox);
      ys = std::max<int64_t>(ys, m->t - oy);
      ye = std::min<int64_t>(ye, m->b - oy);
    }
    if (ma.bits && mb.bits) {
      // Both masks hold every pixel of the clipped walk: read their bits directly.
      for (int64_t y = ys; y <= ye; ++y) {
        const uint8_t* ra = ma.bits + size_t(y + oay - ma.ot) * size_t(ma.rowBytes);
        const uint8_t* rb = mb.bits + size_t(y + oby - mb.ot) * size_t(mb.rowBytes);
        uint32_t ca = uint32_t(xs + oax - ma.ol), cb = uint32_t(xs + obx - mb.ol);
        // True when both columns sit at the same bit within their bytes, as columns 3 and 11 do,
        // so the bytes can be combined with no shifting.
        if (((ca ^ cb) & 7) == 0) {
          // Bits line up: a byte of each mask at a time.
          const uint32_t n = uint32_t(xe - xs + 1);
          for (uint32_t i = 0; i < n;) {
            const uint32_t bit = (ca + i) & 7, take = std::min<uint32_t>(8 - bit, n - i);
            // Selects take bits starting at bit, counted from the high end. Bit 3 with take 5
            // gives 0x1F; bit 0 with take 3 gives 0xE0 in the low byte.
            const uint32_t sel = (0xFFu >> bit) & (0xFFu << (8 - bit - take));
            if (ra[(ca + i) >> 3] & rb[(cb + i) >> 3] & sel) return true;
            i += take;
          }
          continue;
        }
        for (int64_t x = xs; x <= xe; ++x, ++ca, ++cb) {
          if ((ra[ca >> 3] >> (7 - (ca & 7))) & (rb[cb >> 3] >> (7 - (cb & 7))) & 1) return true;
        }
      }
      return false;
    }
    // Reached when at least one sprite has no mask: Set answers true for that one and the other
    // mask, if there is one, decides.
    for (int64_t y = ys; y <= ye; ++y) {
      const int32_t va = int32_t(y + oay), vb = int32_t(y + oby);
      for (int64_t x = xs; x <= xe; ++x) {
        if (ma.Set(int32_t(x + oax), va) && mb.Set(int32_t(x + obx), vb)) return true;
      }
    }
    return false;
  }

  // Mirrored sprites sit one pixel over, so that they collide where they are drawn.
  const float ax = 1 / pa.xscale < 0 ? pa.x - 1 : pa.x, ay = 1 / pa.yscale < 0 ? pa.y - 1 : pa.y;
  // With x 100, xscale -1 and xorigin 0, bx is 99, so room pixel 99 reads mask column 0 and pixel
  // 92 reads column 7.
  const float bx = 1 / pb.xscale < 0 ? pb.x - 1 : pb.x, by = 1 / pb.yscale < 0 ? pb.y - 1 : pb.y;
  if (rotated) {
    const Rotation ra(pa.angle), rb(pb.angle);
    const float ixa = 1 / pa.xscale, iya = 1 / pa.yscale, ixb = 1 / pb.xscale, iyb = 1 / pb.yscale;
    for (int32_t y = y0; y <= y1; ++y) {
      const float dya = float(y) - ay, dyb = float(y) - by;
      for (int32_t x = x0; x <= x1; ++x) {
        const float dxa = float(x) - ax;
        const float ua = (dya * ra.s + dxa * ra.c) * ixa + float(a->xorigin);
        const float va = (dya * ra.c - dxa * ra.s) * iya + float(a->yorigin);
        // Has to precede the integer casts: it drops NaN and values too large for an int32, and
        // stops -0.3 from truncating to column 0.
        if (!(ua >= 0 && ua < float(a->width) && va >= 0 && va < float(a->height))) continue;
        if (!ma.Set(int32_t(ua), int32_t(va))) continue;
        // The second sprite's position is worked out only after the first has a solid pixel here,
        // which saves work on mostly empty masks.
        const float dxb = float(x) - bx;
        const float ub = (dyb * rb.s + dxb * rb.c) * ixb + float(b->xorigin);
        const float vb = (dyb * rb.c - dxb * rb.s) * iyb + float(b->yorigin);
        if (!(ub >= 0 && ub < float(b->width) && vb >= 0 && vb < float(b->height))) continue;
        if (mb.Set(int32_t(ub), int32_t(vb))) return true;
      }
    }
    return false;
  }
  for (int32_t y = y0; y <= y1; ++y) {
    const int32_t va = TruncPx((float(y) - ay) / pa.yscale + float(a->yorigin));
    const int32_t vb = TruncPx((float(y) - by) / pb.yscale + float(b->yorigin));
    for (int32_t x = x0; x <= x1; ++x) {
      // At xscale 2 and ax 100, room pixels 102 and 103 give 1 and 1.5, both column 1 when xorigin
      // is 0.
      if (ma.Set(TruncPx((float(x) - ax) / pa.xscale + float(a->xorigin)), va) &&
          mb.Set(TruncPx((float(x) - bx) / pb.xscale + float(b->xorigin)), vb))
        return true;
    }
  }
  return false;
}

namespace {

// Maps a room point into a tile's mask space; false for a degenerate quad.
bool TileMaskPoint(const SpriteTileQuad& q, const SpriteTileMaskCoords& c, double X, double Y, double* p,
                   double* qq) {
  // Corner 0 is the base, corner 1 gives the change along x and corner 3 the change along y. A
  // tile 32 wide at x0 = 64 whose p runs from 16 to 48 maps X = 80 to 32. If p falls from corner 0
  // to 1, the mapping runs backwards, which handles flipped tiles.
  const double w = double(q.x1) - q.x0, h = double(q.y3) - q.y0;
  if (w == 0 || h == 0) return false;
  *p = c.p[0] + (X - q.x0) * (double(c.p[1]) - c.p[0]) / w + (Y - q.y0) * (double(c.p[3]) - c.p[0]) / h;
  *qq = c.q[0] + (X - q.x0) * (double(c.q[1]) - c.q[0]) / w + (Y - q.y0) * (double(c.q[3]) - c.q[0]) / h;
  return std::isfinite(*p) && std::isfinite(*qq);
}

// Looks at all four corners, so the order does not matter and flipped tiles still give lo <= hi.
void Range(const float v[4], double* lo, double* hi) {
  *lo = std::min(std::min(v[0], v[1]), std::min(v[2], v[3]));
  *hi = std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
}

bool QuadFinite(const SpriteTileQuad& q, const SpriteTileMaskCoords& c) {
  // Reads eight floats in a row from x0, so the quad's corner coordinates must stay contiguous
  // with x0 first.
  const float* f = &q.x0;
  for (int i = 0; i < 8; ++i)
    if (!std::isfinite(f[i])) return false;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(c.p[i]) || !std::isfinite(c.q[i])) return false;
  return true;
}

// With no owner there is no layout to read the mask by, and the pixel counts as solid.
bool TilePixel(const CSprite* owner, const uint8_t* mask, double p, double q) {
  if (!owner) return true;
  return owner->MaskPixelSet(TruncPx(p), TruncPx(q), mask);
}

}  // namespace

// Samples the centre of each room pixel shared by the sprite's box and the tile. A sample must
// pass the sprite's box, then its mask, then the tile's mask, and the first one to pass all three
// ends the walk.
bool CSprite::MaskQuadOverlap(int32_t frame, const float box[4], const SpriteTileQuad& quad,
                               const SpriteTileMaskCoords& coords, const uint8_t* tileMask,
                               const CSprite* tileMaskOwner, const SpritePlacement& p) const {
  if (frameCount <= 0 || p.xscale == 0 || p.yscale == 0 || !Finite(p.x, p.y, p.xscale, p.yscale, p.angle) ||
      !QuadFinite(quad, coords))
    return false;
  // An overlap from 10.3 to 12.2 starts at 10.5 and ends before 13, so the samples are 10.5, 11.5
  // and 12.5.
  const double sx0 = std::floor(double(std::max(box[0], quad.x0))) + 0.5;
  const double sx1 = std::ceil(double(std::min(box[2], quad.x2)));
  const double sy0 = std::floor(double(std::max(box[1], quad.y0))) + 0.5;
  const double sy1 = std::ceil(double(std::min(box[3], quad.y2)));
  // A walk beyond 2^31 steps is no real tile.
  if (!(sx1 - sx0 < 2147483647.0 && sy1 - sy0 < 2147483647.0)) return false;
  // The box names its last pixel, so one is added to get an exclusive edge: a right side of 31
  // admits local x up to just under 32.
  double rl = bboxLeft, rt = bboxTop, rr = double(bboxRight) + 1, rb = double(bboxBottom) + 1;
  if (collisionKind == 1) {
    rl = std::clamp(rl, 0.0, double(width));
    rr = std::clamp(rr, 0.0, double(width));
    rt = std::clamp(rt, 0.0, double(height));
    rb = std::clamp(rb, 0.0, double(height));
  }
  const uint8_t* mask = GetMask(frame);
  const bool rotated = std::fabs(p.angle) > Sprite_MathEpsilon();
  const Rotation r(p.angle);
  double pl, ph, ql, qh;
  Range(coords.p, &pl, &ph);
  Range(coords.q, &ql, &qh);
  for (double Y = sy0; Y < sy1; ++Y) {
    for (double X = sx0; X < sx1; ++X) {
      const float dx = float(X - p.x), dy = float(Y - p.y);
      float lx, ly;
      if (rotated) {
        lx = (dy * r.s + dx * r.c) / p.xscale + float(xorigin);
        ly = (dy * r.c - dx * r.s) / p.yscale + float(yorigin);
      } else {
        lx = dx / p.xscale + float(xorigin);
        ly = dy / p.yscale + float(yorigin);
      }
      if (!(lx >= rl && lx < rr && ly >= rt && ly < rb)) continue;
      if (mask && !MaskPixelSet(TruncPx(lx), TruncPx(ly), mask)) continue;
      // A tile without a mask is solid over its whole quad, so a solid sprite pixel is enough.
      if (!tileMask) return true;
      double mp, mq;
      // A quad of zero width or height fails alike for every sample, so the walk ends instead of
      // trying the next one.
      if (!TileMaskPoint(quad, coords, X, Y, &mp, &mq)) return false;
      if (!(mp >= pl && mp < ph && mq >= ql && mq < qh)) continue;
      if (TilePixel(tileMaskOwner, tileMask, mp, mq)) return true;
    }
  }
  return false;
}

// Steps one unit at a time along the line's longer axis, within the tile, and tests the mask at
// each step.
bool CSprite::MaskLineTest(const CSprite* owner, const uint8_t* tileMask, const SpriteTileQuad& quad,
                           const SpriteTileMaskCoords& coords, float x1, float y1, float x2, float y2) {
  if (!QuadFinite(quad, coords) || !Finite(x1, y1, x2, y2, 0)) return false;
  double pl, ph, ql, qh;
  Range(coords.p, &pl, &ph);
  Range(coords.q, &ql, &qh);
  auto test = [&](double X, double Y) {
    double mp, mq;
    if (!TileMaskPoint(quad, coords, X, Y, &mp, &mq)) return false;
    // Both ends are included, unlike in MaskQuadOverlap, so a line that just touches the tile's
    // far edge can still hit.
    if (!(mp >= pl && mp <= ph && mq >= ql && mq <= qh)) return false;
    // The far edge belongs to the last pixel.
    if (mp == std::trunc(ph)) mp = ph - 1;
    // With a range of 0 to 32, 32 itself becomes 31, the last row that exists.
    if (mq == std::trunc(qh)) mq = qh - 1;
    return TilePixel(owner, tileMask, mp, mq);
  };
  const double dx = double(x2) - x1, dy = double(y2) - y1;
  // A line of no length is one point; handling it here also keeps the slopes below from dividing
  // zero by zero.
  if (dx == 0 && dy == 0) return test(x2, y2);
  // Walking the longer axis keeps neighbouring samples within one unit on the other. From (0,0) to
  // (2,10) Y takes the steps and X moves by 0.2 each time.
  if (std::fabs(dy) > std::fabs(dx)) {
    // Clipping to the tile leaves lo above hi when the line passes entirely above or below it, and
    // the loop does not run.
    const double lo = std::max(double(quad.y0), std::min(double(y1), double(y2)));
    const double hi = std::min(double(quad.y2), std::max(double(y1), double(y2)));
    if (!(hi - lo < 2147483647.0)) return false;
    for (double Y = lo; Y <= hi; ++Y) {
      if (test(x1 + (Y - y1) * dx / dy, Y)) return true;
    }
    return false;
  }
  int32_t a, b;
  if (!WalkRange(std::trunc(std::max(double(quad.x0), std::min(double(x1), double(x2)))),
                 std::trunc(std::min(double(quad.x1), std::max(double(x1), double(x2)))), &a, &b))
    return false;
  // dx cannot be zero here: it is at least as large as dy in magnitude, and the case where both
  // are zero has returned.
  for (int64_t X = a; X <= b; ++X) {
    if (test(double(X), y1 + (double(X) - x1) * dy / dx)) return true;
  }
  return false;
}
