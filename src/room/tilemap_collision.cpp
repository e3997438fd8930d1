// The five tilemap collision tests. Each finds the map, its tile set and collision sprite, walks
// only the cells under the shape's extent, takes the whole cell when masks are not precise, and
// steps pixel centres only inside the overlap of a cell and the shape.
//
// Floors and ceilings are the library's, exact for every finite value; loops step doubles so no
// coordinate is converted to an integer outside its range. A frame-table entry past the table
// makes the cell empty.
#include "room/tilemap_collision.h"

#include <algorithm>
#include <cmath>

#include "instance/collision_query.h"
#include "instance/instance.h"
#include "room/layers.h"
#include "room/room_layers.h"
#include "sprite/background/background.h"
#include "sprite/sprite.h"
#include "vm/errors.h"

namespace {

constexpr uint32_t kIndexMask = 0x7FFFF;

// The collision sprite's frame-0 mask read with whole-number bounds: the answers of
// CSprite::MaskPixelSet for whole pixels, without a call and float compares per pixel.
struct MaskBits {
  const uint8_t* bits = nullptr;  // null: every pixel set
  int64_t l = 0, t = 0, r = -1, b = -1;  // inclusive pixel bounds
  int64_t ol = 0, ot = 0;                // trunc of the box's left and top (the rows' origin)
  int64_t rowBytes = 0;

  void Init(const CSprite& s, const uint8_t* mask) {
    bits = mask;
    if (!mask) return;
    const double bl = s.bboxLeft, bt = s.bboxTop, br = s.bboxRight, bb = s.bboxBottom;
    if (!(std::fabs(bl) < 1e9 && std::fabs(bt) < 1e9 && std::fabs(br) < 1e9 && std::fabs(bb) < 1e9)) {
      r = l - 1;  // a box no pixel lies in
      return;
    }
    rowBytes = s.MaskRowBytes();
    ol = int64_t(std::trunc(bl)), ot = int64_t(std::trunc(bt));
    l = int64_t(std::ceil(bl)), t = int64_t(std::ceil(bt));
    r = std::min(int64_t(std::floor(br)), ol + rowBytes * 8 - 1);
    b = std::min(int64_t(std::floor(bb)), ot + int64_t(s.MaskRows()) - 1);
  }
  // Whether any of the pixels (u + k × su, v + k × sv), k in [0, n), steps of -1, 0 or 1, lying
  // in [ulo, uhi] × [vlo, vhi] is set. The bounds are settled once for the run.
  bool RunHits(int64_t u, int64_t v, int64_t su, int64_t sv, int64_t n, int64_t ulo, int64_t uhi, int64_t vlo,
               int64_t vhi) const {
    int64_t k0 = 0, k1 = n;  // [k0, k1)
    auto clip = [&k0, &k1](int64_t x, int64_t step, int64_t lo, int64_t hi) {
      if (step == 0) {
        if (x < lo || x > hi) k1 = k0;
      } else if (step > 0) {
        k0 = std::max(k0, lo - x), k1 = std::min(k1, hi - x + 1);
      } else {
        k0 = std::max(k0, x - hi), k1 = std::min(k1, x - lo + 1);
      }
    };
    clip(u, su, ulo, uhi);
    clip(v, sv, vlo, vhi);
    if (!bits) return k0 < k1;
    clip(u, su, l, r);
    clip(v, sv, t, b);
    for (int64_t k = k0; k < k1; ++k) {
      const uint64_t col = uint64_t(u + k * su - ol), row = uint64_t(v + k * sv - ot);
      if ((bits[row * uint64_t(rowBytes) + (col >> 3)] >> (7 - (col & 7))) & 1) return true;
    }
    return false;
  }
  bool Set(int64_t px, int64_t py) const {
    if (!bits) return true;
    if (px < l || px > r || py < t || py > b) return false;
    const uint64_t col = uint64_t(px - ol), row = uint64_t(py - ot);
    return (bits[row * uint64_t(rowBytes) + (col >> 3)] >> (7 - (col & 7))) & 1;
  }
};

// A map ready for testing.
struct Map {
  const CLayerTilemapElement* e;
  const CBackground* set;
  const CSprite* sprite;  // the collision sprite
  const uint8_t* mask;    // its frame-0 mask; null: every pixel set
  MaskBits bits;          // the same mask, read inline
  float left, top;
  int32_t tw, th, columns;
  float rtw, rth;          // reciprocals, formed once
  uint32_t wordMask;       // the map's mask AND the global mask
  int64_t frame;           // the unreduced frame
  int64_t framesPerTile, entries;
  bool preciseSprite;      // the collision sprite's masks are per pixel
};

enum class Opened { kNone, kNoSet, kReady };

Opened Open(int64_t ref, Map* m) {
  CLayerTilemapElement* e = Tilemap_Find(int32_t(uint32_t(uint64_t(ref))), true);
  if (e == nullptr || e->tiles == nullptr) return Opened::kNone;
  Tilemap_Unpack(e);
  if (e->tiles == nullptr || e->width <= 0 || e->height <= 0) return Opened::kNone;
  const CBackground* b = Background_Data(e->tileset);
  if (b == nullptr) return Opened::kNoSet;
  const CSprite* s = Sprite_Data(b->collisionSprite);
  if (s == nullptr || s->frameCount < 1) return Opened::kNone;
  // A tile size of 0 has no cells: every position lies outside.
  if (b->tileWidth <= 0 || b->tileHeight <= 0 || b->tileIds == nullptr) return Opened::kNone;
  m->e = e;
  m->set = b;
  m->sprite = s;
  m->mask = s->GetMask(0);
  m->bits.Init(*s, m->mask);
  m->left = e->x + e->layer->xOffset;
  m->top = e->y + e->layer->yOffset;
  m->tw = b->tileWidth;
  m->th = b->tileHeight;
  m->columns = s->width / b->tileWidth;
  m->rtw = 1.0f / float(b->tileWidth);
  m->rth = 1.0f / float(b->tileHeight);
  m->wordMask = e->mask & TilemapGlobalMask();
  const double f = std::trunc(double(e->frame));
  m->frame = std::isfinite(f) ? int64_t(std::clamp(f, -1e12, 1e12)) : 0;
  m->framesPerTile = std::max(b->frameCount, 0);
  m->entries = int64_t(std::max(b->tileCount, 0)) * m->framesPerTile;
  if (!b->ownTileIds.empty() && b->tileIds == b->ownTileIds.data())
    m->entries = std::min<int64_t>(m->entries, int64_t(b->ownTileIds.size()));
  m->preciseSprite = s->collisionKind == 1;
  return Opened::kReady;
}

// The image tile of a cell, 0 when the cell is empty.
inline uint32_t ImageTile(const Map& m, uint32_t effective) {
  const uint32_t index = effective & kIndexMask;
  if (index == 0) return 0;
  const int64_t at = m.frame + int64_t(index) * m.framesPerTile;
  if (at < 0 || at >= m.entries) return 0;
  return m.set->tileIds[at];
}

inline uint32_t Effective(const Map& m, int32_t cx, int32_t cy) {
  return m.e->tiles[int64_t(cy) * m.e->width + cx] & m.wordMask;
}

inline float CellLeft(const Map& m, int32_t cx) { return m.left + float(int64_t(cx) * m.tw); }
inline float CellTop(const Map& m, int32_t cy) { return m.top + float(int64_t(cy) * m.th); }

// Inclusive cell range of an extent; false when it holds no cell (NaN extents hold none).
struct Cells {
  int32_t c0, c1, r0, r1;
};
bool CellRange(const Map& m, float x1, float y1, float x2, float y2, Cells* out) {
  const float fx1 = (x1 - m.left) * m.rtw, fx2 = (x2 - m.left) * m.rtw;
  const float fy1 = (y1 - m.top) * m.rth, fy2 = (y2 - m.top) * m.rth;
  const float cLo = std::trunc(std::max(std::min(fx1, fx2), 0.0f));
  const float cHi = std::min(std::max(fx1, fx2), float(m.e->width - 1));
  const float rLo = std::trunc(std::max(std::min(fy1, fy2), 0.0f));
  const float rHi = std::min(std::max(fy1, fy2), float(m.e->height - 1));
  if (!(cLo <= cHi) || !(rLo <= rHi)) return false;
  *out = Cells{int32_t(cLo), int32_t(cHi), int32_t(rLo), int32_t(rHi)};
  return true;
}

// A cell's room corners and its mask corners, as the sprite's mask tests take them.
struct CellQuad {
  SpriteTileQuad quad;
  SpriteTileMaskCoords coords;
  TileMaskCorners corners;
};
bool MakeQuad(const Map& m, uint32_t n, uint32_t effective, float L, float T, CellQuad* q) {
  if (m.columns <= 0) return false;  // a collision sprite narrower than a tile
  Tilemap_TileMaskCorners(int32_t(n / uint32_t(m.columns)), int32_t(n % uint32_t(m.columns)), m.tw, m.th, effective,
                          &q->corners);
  const float R = L + float(m.tw), B = T + float(m.th);
  q->quad = SpriteTileQuad{L, T, R, T, R, B, L, B};
  for (int i = 0; i < 4; ++i) {
    q->coords.p[i] = q->corners.x[i];
    q->coords.q[i] = q->corners.y[i];
  }
  return true;
}

// Room points of one cell mapped to its mask: u = c0.x + dx × (c1.x − c0.x) / tw + dy × (c3.x −
// c0.x) / th (v alike), tested only inside the corners' bounds. When every quotient (c1.x − c0.x)
// / tw ... is exact, as for square tiles, multiplying by it rounds as the division would, and the
// walk multiplies.
struct CellMapping {
  double x0, y0, dux, duy, dvx, dvy, tw, th;
  float L, T;
  double umin, umax, vmin, vmax;
  double ax, bx, ay, by;  // the quotients
  bool exact;
  int64_t iumin, iumax, ivmin, ivmax;  // the bounds, whole (corners are whole pixels)

  CellMapping(const Map& m, const TileMaskCorners& c, float left, float top)
      : x0(c.x[0]),
        y0(c.y[0]),
        dux(double(c.x[1]) - c.x[0]),
        duy(double(c.x[3]) - c.x[0]),
        dvx(double(c.y[1]) - c.y[0]),
        dvy(double(c.y[3]) - c.y[0]),
        tw(m.tw),
        th(m.th),
        L(left),
        T(top) {
    umin = std::min({c.x[0], c.x[1], c.x[2]}), umax = std::max({c.x[0], c.x[1], c.x[2]});
    vmin = std::min({c.y[0], c.y[1], c.y[2]}), vmax = std::max({c.y[0], c.y[1], c.y[2]});
    ax = dux / tw, bx = duy / th, ay = dvx / tw, by = dvy / th;
    exact = std::fma(ax, tw, -dux) == 0 && std::fma(bx, th, -duy) == 0 && std::fma(ay, tw, -dvx) == 0 &&
            std::fma(by, th, -dvy) == 0;
    iumin = int64_t(umin), iumax = int64_t(umax), ivmin = int64_t(vmin), ivmax = int64_t(vmax);
  }
  // Quotients of -1, 0 or 1 and a cell on whole pixels: a pixel centre maps to a pixel centre.
  bool UnitSteps() const {
    auto unit = [](double a) { return a == 0 || a == 1 || a == -1; };
    return exact && unit(ax) && unit(bx) && unit(ay) && unit(by) && L == std::floor(L) && T == std::floor(T) &&
           std::fabs(L) < 1e9f && std::fabs(T) < 1e9f;
  }
  bool Hits(const MaskBits& bits, double px, double py) const {
    const double dx = px - L, dy = py - T;
    const double u = exact ? x0 + dx * ax + dy * bx : x0 + dx * dux / tw + dy * duy / th;
    const double v = exact ? y0 + dx * ay + dy * by : y0 + dx * dvx / tw + dy * dvy / th;
    if (!(umin <= u && u < umax && vmin <= v && v < vmax)) return false;
    return bits.Set(int64_t(u), int64_t(v));
  }
};

// Overlap of an extent with a cell [L, R) x [T, B).
inline bool Overlaps(double minX, double maxX, double minY, double maxY, float L, float T, float R, float B) {
  return minX < R && maxX >= L && minY < B && maxY >= T;
}

bool NoSet(const char* test) {
  vm::RuntimeError("%s() - could not find tileset for this map", test);
  return false;
}

// Opens the map for a shape test; false (after the error for a missing set) when there is nothing
// to test against.
bool OpenForShape(int64_t ref, Map* m, const char* test) {
  const Opened o = Open(ref, m);
  if (o == Opened::kNoSet) return NoSet(test);
  return o == Opened::kReady;
}

// The turns of `for (v = from; v < to; ++v)` (`<=` when inclusive), at most `limit`: far from the
// origin ++v leaves v as it is, and a walk that counted by its value never ended.
int64_t StepCount(double from, double to, bool inclusive, int64_t limit) {
  const double span = to - from;
  if (!(span >= 0)) return 0;  // NaN too
  const double n = inclusive ? std::floor(span) + 1 : std::ceil(span);
  return n < double(limit) ? int64_t(n) : limit;
}

bool PreciseRectCell(const Map& m, const CellQuad& q, float L, float T, double x1, double y1, double x2,
                     double y2) {
  const float R = L + float(m.tw), B = T + float(m.th);
  const double px0 = std::floor(std::max(std::min(x1, x2), double(L))) + 0.5;
  const double pxEnd = std::ceil(std::min(std::max(x1, x2), double(R)));
  const double py0 = std::floor(std::max(std::min(y1, y2), double(T))) + 0.5;
  const double pyEnd = std::ceil(std::min(std::max(y1, y2), double(B)));
  const CellMapping map(m, q.corners, L, T);
  if (map.UnitSteps()) {
    // Square tiles on whole-pixel cells: pixel centres map to pixel centres, so the mask pixel
    // steps by whole numbers down a column.
    const int64_t rows = StepCount(py0, pyEnd, false, m.th + 2);
    const int64_t su = int64_t(map.bx), sv = int64_t(map.by);
    for (int64_t i = 0, n = StepCount(px0, pxEnd, false, m.tw + 2); i < n; ++i) {
      const double px = px0 + double(i);
      const int64_t u = int64_t(std::floor(map.x0 + (px - L) * map.ax + (py0 - T) * map.bx));
      const int64_t v = int64_t(std::floor(map.y0 + (px - L) * map.ay + (py0 - T) * map.by));
      if (m.bits.RunHits(u, v, su, sv, rows, map.iumin, map.iumax - 1, map.ivmin, map.ivmax - 1)) return true;
    }
    return false;
  }
  const int64_t columns = StepCount(px0, pxEnd, false, m.tw + 2), rows = StepCount(py0, pyEnd, false, m.th + 2);
  for (int64_t i = 0; i < columns; ++i)
    for (int64_t j = 0; j < rows; ++j)
      if (map.Hits(m.bits, px0 + double(i), py0 + double(j))) return true;
  return false;
}

// The ellipse over a cell; with `precise`, corners normalised and each pixel read from the mask.
bool EllipseCell(const Map& m, const CellQuad* q, float L, float T, double x1, double y1, double x2, double y2) {
  const float R = L + float(m.tw), B = T + float(m.th);
  if (q == nullptr) {
    // x1, y1 are taken as the low corner as given: a reversed ellipse meets no pixel.
    const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
    const double pxEnd = std::ceil(std::min(x2, double(R))), pyEnd = std::ceil(std::min(y2, double(B)));
    const double px0 = std::trunc(std::floor(std::max(x1, double(L))) + 0.5);
    const double py0 = std::trunc(std::floor(std::max(y1, double(T))) + 0.5);
    const int64_t columns = StepCount(px0, pxEnd, true, m.tw + 2), rows = StepCount(py0, pyEnd, true, m.th + 2);
    for (int64_t i = 0; i < columns; ++i)
      for (int64_t j = 0; j < rows; ++j) {
        const double a = (px0 + double(i) - cx) / rx, b = (py0 + double(j) - cy) / ry;
        if (a * a + b * b <= 1) return true;
      }
    return false;
  }
  const double minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
  const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2, rx = (maxX - minX) / 2, ry = (maxY - minY) / 2;
  const double pxEnd = std::ceil(std::min(maxX, double(R))), pyEnd = std::ceil(std::min(maxY, double(B)));
  const CellMapping map(m, q->corners, L, T);
  const double px0 = std::floor(std::max(minX, double(L))) + 0.5, py0 = std::floor(std::max(minY, double(T))) + 0.5;
  const int64_t columns = StepCount(px0, pxEnd, true, m.tw + 2), rows = StepCount(py0, pyEnd, true, m.th + 2);
  for (int64_t i = 0; i < columns; ++i)
    for (int64_t j = 0; j < rows; ++j) {
      const double px = px0 + double(i), py = py0 + double(j);
      const double a = (px - cx) / rx, b = (py - cy) / ry;
      if (a * a + b * b <= 1 && map.Hits(m.bits, px, py)) return true;
    }
  return false;
}

// The line over a cell without masks; the walk's own coordinate stays where it starts.
bool LineCellLoose(const Map& m, float L, float T, double xa, double ya, double xb, double yb) {
  const float R = L + float(m.tw), B = T + float(m.th);
  const double dx = xb - xa, dy = yb - ya;
  if (dx == 0 && dy == 0) return L <= xa && xa < R && T <= ya && ya < B;
  if (std::fabs(dx) >= std::fabs(dy)) {
    const double x0 = std::trunc(std::max(double(L), xa));
    const double kEnd = std::trunc(std::min(double(R), xb));
    double y = ya + (x0 - xa) / dx * dy;
    const double step = (ya - yb) / (xa - xb);
    for (int64_t k = 0, n = StepCount(x0, kEnd, true, m.tw + 2); k < n; ++k, y += step)
      if (L <= x0 && x0 <= R && T <= y && y <= B) return true;
    return false;
  }
  const bool up = ya <= yb;
  const double xl = up ? xa : xb, yl = up ? ya : yb, xh = up ? xb : xa, yh = up ? yb : ya;
  const double y0 = std::trunc(std::max(double(T), yl));
  const double kEnd = std::trunc(std::min(double(B), yh));
  double x = xl + (y0 - yl) / (yh - yl) * (xh - xl);
  const double step = (xh - xl) / (yh - yl);
  for (int64_t k = 0, n = StepCount(y0, kEnd, true, m.th + 2); k < n; ++k, x += step)
    if (L <= x && x <= R && T <= y0 && y0 <= B) return true;
  return false;
}

bool LineCellPrecise(const Map& m, const CellQuad& q, float L, float T, double xa, double ya, double xb,
                     double yb) {
  const float R = L + float(m.tw), B = T + float(m.th);
  if (!Overlaps(std::min(xa, xb), std::max(xa, xb), std::min(ya, yb), std::max(ya, yb), L, T, R, B)) return false;
  if (xa != xb) {
    const double slope = (yb - ya) / (xb - xa);
    if (xa < L) {
      ya += (L - xa) * slope;
      xa = L;
    }
    if (xb > R) {
      yb += (R - xb) * slope;
      xb = R;
    }
  }
  if ((ya < T && yb < T) || (ya >= B && yb >= B)) return false;
  return CSprite::MaskLineTest(m.sprite, m.mask, q.quad, q.coords, float(xa), float(ya), float(xb), float(yb));
}

// ---- the instance test

// Moves an instance for the test and puts back its position and box on every path.
class PlacedInstance {
 public:
  PlacedInstance(CInstance* inst, float x, float y) : inst_(inst) {
    if (inst->iflags & kInstBBoxDirty) inst->ComputeBoundingBox(true);
    x_ = inst->x, y_ = inst->y;
    box_[0] = inst->bbox_left, box_[1] = inst->bbox_top, box_[2] = inst->bbox_right, box_[3] = inst->bbox_bottom;
    dirty_ = inst->iflags & kInstBBoxDirty;
    inst->SetPosition(x, y);
    // The collision tree keeps the saved box: a test never moves the entry.
    if (inst->iflags & kInstBBoxDirty) inst->ComputeBoundingBox(false);
  }
  ~PlacedInstance() { Restore(); }
  PlacedInstance(const PlacedInstance&) = delete;
  PlacedInstance& operator=(const PlacedInstance&) = delete;

  void Restore() {
    if (restored_) return;
    restored_ = true;
    inst_->SetPosition(x_, y_);
    inst_->bbox_left = box_[0], inst_->bbox_top = box_[1], inst_->bbox_right = box_[2], inst_->bbox_bottom = box_[3];
    inst_->iflags = (inst_->iflags & ~kInstBBoxDirty) | dirty_;
  }

 private:
  CInstance* inst_;
  float x_, y_;
  float box_[4];
  uint32_t dirty_;
  bool restored_ = false;
};

inline int32_t FrameOf(float imageIndex) {
  const double f = std::trunc(double(imageIndex));
  return std::isfinite(f) ? int32_t(std::clamp(f, -2147483648.0, 2147483647.0)) : 0;
}

bool InstanceHits(const Map& m, CInstance* inst, const CSprite* maskSprite) {
  const float bl = inst->bbox_left, bt = inst->bbox_top, br = inst->bbox_right, bb = inst->bbox_bottom;
  const int32_t W = m.e->width, H = m.e->height;
  const float cLo = std::trunc(std::max((std::max(bl, m.left) - m.left) * m.rtw, 0.0f));
  const float cHi = std::min((std::min(br, m.left + float(int64_t(W) * m.tw)) - m.left) * m.rtw, float(W - 1));
  const float rLo = std::trunc(std::max((std::max(bt, m.top) - m.top) * m.rth, 0.0f));
  const float rHi = std::min((std::min(bb, m.top + float(int64_t(H) * m.th)) - m.top) * m.rth, float(H - 1));
  if (!(cLo <= cHi) || !(rLo <= rHi)) return false;
  const bool precise = m.preciseSprite || maskSprite->collisionKind == 1;
  const float box[4] = {bl, bt, br, bb};
  const SpritePlacement place{inst->x, inst->y, inst->image_xscale, inst->image_yscale, inst->image_angle};
  const int32_t frame = FrameOf(inst->image_index);
  for (int32_t cx = int32_t(cLo); cx <= int32_t(cHi); ++cx)
    for (int32_t cy = int32_t(rLo); cy <= int32_t(rHi); ++cy) {
      const uint32_t w = Effective(m, cx, cy), n = ImageTile(m, w);
      if (n == 0) continue;
      const float L = CellLeft(m, cx), T = CellTop(m, cy);
      if (precise) {
        CellQuad q;
        if (MakeQuad(m, n, w, L, T, &q) &&
            maskSprite->MaskQuadOverlap(frame, box, q.quad, q.coords, m.mask, m.sprite, place))
          return true;
        continue;
      }
      // A whole pixel of overlap after rounding.
      if (std::floor(std::max(bl, L) + 0.49999f) != std::floor(std::min(br, L + float(m.tw)) + 0.5f) &&
          std::floor(std::max(bt, T) + 0.49999f) != std::floor(std::min(bb, T + float(m.th)) + 0.5f))
        return true;
    }
  return false;
}

bool MapPosition(int64_t ref, float* x, float* y) {
  const CLayerTilemapElement* e = Tilemap_Find(int32_t(uint32_t(uint64_t(ref))), false);
  if (e == nullptr) return false;
  *x = e->x + (e->layer != nullptr ? e->layer->xOffset : 0.0f);
  *y = e->y + (e->layer != nullptr ? e->layer->yOffset : 0.0f);
  return true;
}

}  // namespace

void Tilemap_TileMaskCorners(int32_t row, int32_t column, int32_t tw, int32_t th, uint32_t word,
                             TileMaskCorners* out) {
  const float x0 = float(int64_t(column) * tw), y0 = float(int64_t(row) * th);
  const float x1 = x0 + float(tw), y1 = y0 + float(th);
  float cx[4] = {x0, x1, x1, x0}, cy[4] = {y0, y0, y1, y1};
  if (word & (7u << 28)) {
    if (word & (1u << 28)) {  // mirror
      std::swap(cx[0], cx[1]);
      std::swap(cx[2], cx[3]);
    }
    if (word & (1u << 29)) {  // flip: (c0, c1, c2, c3) become (c3, c2, c1, c0)
      std::swap(cx[0], cx[3]), std::swap(cy[0], cy[3]);
      std::swap(cx[1], cx[2]), std::swap(cy[1], cy[2]);
    }
    // Quarter turns: bits 30 and 31 together. Turn q takes its corners from q places before.
    const uint32_t q = word >> 30;
    if (q != 0) {
      const float ox[4] = {cx[0], cx[1], cx[2], cx[3]}, oy[4] = {cy[0], cy[1], cy[2], cy[3]};
      for (uint32_t i = 0; i < 4; ++i) {
        cx[i] = ox[(i + 4 - q) % 4];
        cy[i] = oy[(i + 4 - q) % 4];
      }
    }
  }
  for (int i = 0; i < 4; ++i) out->x[i] = cx[i], out->y[i] = cy[i];
}

bool Tilemap_CollisionRect(int64_t tilemap, bool precise, float x1, float y1, float x2, float y2) {
  Map m;
  if (!OpenForShape(tilemap, &m, "Tilemap_CollisionRect")) return false;
  Cells r;
  if (!CellRange(m, x1, y1, x2, y2, &r)) return false;
  const bool perPixel = precise && m.preciseSprite;
  for (int32_t cx = r.c0; cx <= r.c1; ++cx)
    for (int32_t cy = r.r0; cy <= r.r1; ++cy) {
      const uint32_t w = Effective(m, cx, cy), n = ImageTile(m, w);
      if (n == 0) continue;
      if (!perPixel) return true;
      const float L = CellLeft(m, cx), T = CellTop(m, cy);
      if (!Overlaps(std::min(x1, x2), std::max(x1, x2), std::min(y1, y2), std::max(y1, y2), L, T, L + float(m.tw),
                    T + float(m.th)))
        continue;
      CellQuad q;
      if (MakeQuad(m, n, w, L, T, &q) && PreciseRectCell(m, q, L, T, x1, y1, x2, y2)) return true;
    }
  return false;
}

bool Tilemap_CollisionEllipse(int64_t tilemap, bool precise, float x1, float y1, float x2, float y2) {
  Map m;
  if (!OpenForShape(tilemap, &m, "Tilemap_CollisionRect")) return false;
  Cells r;
  if (!CellRange(m, x1, y1, x2, y2, &r)) return false;
  const bool perPixel = precise && m.preciseSprite;
  for (int32_t cx = r.c0; cx <= r.c1; ++cx)
    for (int32_t cy = r.r0; cy <= r.r1; ++cy) {
      const uint32_t w = Effective(m, cx, cy), n = ImageTile(m, w);
      if (n == 0) continue;
      const float L = CellLeft(m, cx), T = CellTop(m, cy);
      if (!perPixel) {
        if (EllipseCell(m, nullptr, L, T, x1, y1, x2, y2)) return true;
        continue;
      }
      if (!Overlaps(std::min(x1, x2), std::max(x1, x2), std::min(y1, y2), std::max(y1, y2), L, T, L + float(m.tw),
                    T + float(m.th)))
        continue;
      CellQuad q;
      if (MakeQuad(m, n, w, L, T, &q) && EllipseCell(m, &q, L, T, x1, y1, x2, y2)) return true;
    }
  return false;
}

bool Tilemap_CollisionLine(int64_t tilemap, bool precise, float x1, float y1, float x2, float y2) {
  Map m;
  if (!OpenForShape(tilemap, &m, "Tilemap_CollisionLine")) return false;
  const bool swap = x2 < x1;
  const float xa = swap ? x2 : x1, ya = swap ? y2 : y1, xb = swap ? x1 : x2, yb = swap ? y1 : y2;
  Cells r;
  if (!CellRange(m, xa, ya, xb, yb, &r)) return false;
  const bool perPixel = precise && m.preciseSprite;
  for (int32_t cx = r.c0; cx <= r.c1; ++cx)
    for (int32_t cy = r.r0; cy <= r.r1; ++cy) {
      const uint32_t w = Effective(m, cx, cy), n = ImageTile(m, w);
      if (n == 0) continue;
      const float L = CellLeft(m, cx), T = CellTop(m, cy);
      if (!perPixel) {
        if (LineCellLoose(m, L, T, xa, ya, xb, yb)) return true;
        continue;
      }
      CellQuad q;
      if (MakeQuad(m, n, w, L, T, &q) && LineCellPrecise(m, q, L, T, xa, ya, xb, yb)) return true;
    }
  return false;
}

bool Tilemap_PointPlace(int64_t tilemap, float x, float y) {
  Map m;
  if (!OpenForShape(tilemap, &m, "Tilemap_PointPlace")) return false;
  const float u = (x - m.left) * m.rtw, v = (y - m.top) * m.rth;
  if (!(u >= 0) || !(v >= 0) || u >= float(m.e->width) || v >= float(m.e->height)) return false;
  const int32_t cx = int32_t(u), cy = int32_t(v);
  const uint32_t w = Effective(m, cx, cy), n = ImageTile(m, w);
  if (n == 0) return false;
  if (!m.preciseSprite) return true;
  if (m.columns <= 0) return false;
  TileMaskCorners c;
  const int32_t row = int32_t(n / uint32_t(m.columns)), column = int32_t(n % uint32_t(m.columns));
  Tilemap_TileMaskCorners(row, column, m.tw, m.th, w, &c);
  const double fx = (double(x) - (double(int64_t(cx) * m.tw) + m.left)) / m.tw;
  const double fy = (double(y) - (double(int64_t(cy) * m.th) + m.top)) / m.th;
  const double mx = std::nearbyint(c.x[0] + fx * (double(c.x[1]) - c.x[0]) + fy * (double(c.x[3]) - c.x[0]));
  const double my = std::nearbyint(c.y[0] + fx * (double(c.y[1]) - c.y[0]) + fy * (double(c.y[3]) - c.y[0]));
  const double lx = double(int64_t(column) * m.tw), ly = double(int64_t(row) * m.th);
  const double px = std::clamp(mx, lx, lx + m.tw - 1), py = std::clamp(my, ly, ly + m.th - 1);
  if (!(std::fabs(px) < 2147483647.0 && std::fabs(py) < 2147483647.0)) return false;
  return m.sprite->MaskPixelSet(int32_t(px), int32_t(py), m.mask);
}

bool Tilemap_InstancePlace(CInstance* inst, int64_t tilemap, float x, float y) {
  if (inst == nullptr) return false;
  PlacedInstance placed(inst, x, y);
  const CSprite* maskSprite = Sprite_Data(inst->mask_index >= 0 ? inst->mask_index : inst->sprite_index);
  if (maskSprite == nullptr || maskSprite->frameCount < 1) return false;
  Map m;
  const Opened o = Open(tilemap, &m);
  if (o == Opened::kNoSet) {
    placed.Restore();
    return NoSet("Tilemap_InstancePlace");
  }
  return o == Opened::kReady && InstanceHits(m, inst, maskSprite);
}

void TilemapCollision_Install() {
  TilemapCollisionHooks h;
  h.rect = &Tilemap_CollisionRect;
  h.ellipse = &Tilemap_CollisionEllipse;
  h.line = &Tilemap_CollisionLine;
  h.point = &Tilemap_PointPlace;
  h.instancePlace = &Tilemap_InstancePlace;
  h.position = &MapPosition;
  Collision_SetTilemapHooks(h);
}
