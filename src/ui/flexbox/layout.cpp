// The layout pass: flex basis, lines, flexible lengths, justification, cross alignment and
// align-content, absolute children, then rounding to whole pixels. Sizes are border-box sizes;
// positions are worked out from each axis's flex-start edge and turned physical at the end.
// Results follow yoga-layout's, its quirks included (games were laid out by it); the fixture of
// tests/ui/flexbox_yoga.mjs checks that.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif
#include <new>
#include <vector>

#include "ui/flexbox/flexbox.h"

namespace flexbox {

namespace {

constexpr int kLeft = 0, kTop = 1, kRight = 2, kBottom = 3;

bool IsRow(uint8_t fd) { return fd == kRow || fd == kRowReverse; }
int DimOf(uint8_t fd) { return IsRow(fd) ? 0 : 1; }
int StartEdge(uint8_t fd) {
  switch (fd) {
    case kColumn: return kTop;
    case kColumnReverse: return kBottom;
    case kRow: return kLeft;
    default: return kRight;
  }
}
int Opposite(int edge) { return (edge + 2) & 3; }

uint8_t ResolveFlexDirection(uint8_t fd, uint8_t dir) {
  if (dir == kDirectionRTL) {
    if (fd == kRow) return kRowReverse;
    if (fd == kRowReverse) return kRow;
  }
  return fd;
}

float Resolve(YGValue v, float ref) {
  if (v.unit == YGUnitPoint) return v.value;
  if (v.unit == YGUnitPercent) return v.value * ref * 0.01f;
  return NAN;
}

bool Defined(float v) { return !std::isnan(v); }
float MaxDefined(float a, float b) { return Defined(a) && Defined(b) ? std::max(a, b) : Defined(a) ? a : b; }

// The style value that applies to a physical edge: start/end by direction, then the edge itself,
// then horizontal/vertical, then all. Most nodes set physical edges only, so that case is first.
inline bool OnlyPhysical(const YGValue* a) {
  return (a[kEdgeStart].unit | a[kEdgeEnd].unit | a[kEdgeHorizontal].unit | a[kEdgeVertical].unit |
          a[kEdgeAll].unit) == YGUnitUndefined;
}
inline YGValue ComputeEdge(const YGValue* a, int edge, uint8_t dir) {
  if (OnlyPhysical(a)) return a[edge];
  const bool rtl = dir == kDirectionRTL;
  if (edge == kLeft && a[rtl ? kEdgeEnd : kEdgeStart].unit != YGUnitUndefined) return a[rtl ? kEdgeEnd : kEdgeStart];
  if (edge == kRight && a[rtl ? kEdgeStart : kEdgeEnd].unit != YGUnitUndefined) return a[rtl ? kEdgeStart : kEdgeEnd];
  if (a[edge].unit != YGUnitUndefined) return a[edge];
  const int axis = (edge == kLeft || edge == kRight) ? kEdgeHorizontal : kEdgeVertical;
  if (a[axis].unit != YGUnitUndefined) return a[axis];
  return a[kEdgeAll];
}

inline bool AllUndefined(const YGValue* a) {
  return (a[kEdgeLeft].unit | a[kEdgeTop].unit | a[kEdgeRight].unit | a[kEdgeBottom].unit) == YGUnitUndefined &&
         OnlyPhysical(a);
}

// The edges in the order of a Layout's, so that they are copied there in one block.
struct Box {
  float margin[4], border[4], padding[4];
  float pb[2], marginSum[2];  // per dimension, summed once when the box is resolved
  bool marginAuto[4];
  bool limits[2];  // whether a min or max size is set, per dimension
  bool offset;     // whether the node is relative with an inset set
  bool autoAxis[2];  // whether either margin across a dimension is auto
  // Per dimension, whether the style's size is definite: 0 never, 1 always (points), 2 given an
  // owner size (a percentage).
  uint8_t sizeKind[2];
  float Pb(int dim) const { return pb[dim]; }
  float PbEdge(int e) const { return padding[e] + border[e]; }
  float Margin(int dim) const { return marginSum[dim]; }
};

// IsDimDefined through the box.
inline bool SizeDefined(const Box& b, int dim, float ownerSize) {
  return b.sizeKind[dim] == 1 || (b.sizeKind[dim] == 2 && Defined(ownerSize));
}

inline void CopyEdges(const Box& b, Layout& l) {
  static_assert(offsetof(Box, border) - offsetof(Box, margin) == offsetof(Layout, border) - offsetof(Layout, margin) &&
                offsetof(Box, padding) - offsetof(Box, margin) == offsetof(Layout, padding) - offsetof(Layout, margin));
  std::memcpy(l.margin, b.margin, 12 * sizeof(float));
}

// The four physical edge values of an edge array; most nodes set physical edges only.
inline void PhysicalEdges(const YGValue* a, uint8_t dir, YGValue* out) {
  if (OnlyPhysical(a)) {
    out[0] = a[0], out[1] = a[1], out[2] = a[2], out[3] = a[3];
    return;
  }
  for (int e = 0; e < 4; ++e) out[e] = ComputeEdge(a, e, dir);
}

// Percentages of margins and paddings resolve against the owner's width on both axes. usesOwner
// says whether any of them did, that is whether the box depends on the owner width at all.
Box ResolveBox(const Style& s, float ownerWidth, uint8_t dir, bool* usesOwner = nullptr) {
  Box b;
  YGValue m[4], p[4], br[4];
  PhysicalEdges(s.margin, dir, m);
  PhysicalEdges(s.padding, dir, p);
  PhysicalEdges(s.border, dir, br);
  bool percent = false;
  for (int e = 0; e < 4; ++e) {
    b.marginAuto[e] = m[e].unit == YGUnitAuto;
    const float mv = Resolve(m[e], ownerWidth);
    b.margin[e] = Defined(mv) ? mv : 0;
    const float pv = Resolve(p[e], ownerWidth);
    b.padding[e] = Defined(pv) && pv > 0 ? pv : 0;
    const float bv = Resolve(br[e], ownerWidth);
    b.border[e] = Defined(bv) && bv > 0 ? bv : 0;
    percent |= m[e].unit == YGUnitPercent || p[e].unit == YGUnitPercent || br[e].unit == YGUnitPercent;
  }
  b.pb[0] = b.padding[kLeft] + b.padding[kRight] + b.border[kLeft] + b.border[kRight];
  b.pb[1] = b.padding[kTop] + b.padding[kBottom] + b.border[kTop] + b.border[kBottom];
  b.offset = s.positionType == kPositionRelative && !AllUndefined(s.position);
  for (int d = 0; d < 2; ++d) {
    const YGValue v = s.dimension[d];
    b.sizeKind[d] = !(v.value >= 0) ? 0 : v.unit == YGUnitPoint ? 1 : v.unit == YGUnitPercent ? 2 : 0;
  }
  b.autoAxis[0] = b.marginAuto[kLeft] || b.marginAuto[kRight];
  b.autoAxis[1] = b.marginAuto[kTop] || b.marginAuto[kBottom];
  for (int d = 0; d < 2; ++d) b.limits[d] = (s.minDimension[d].unit | s.maxDimension[d].unit) != YGUnitUndefined;
  b.marginSum[0] = b.margin[kLeft] + b.margin[kRight];
  b.marginSum[1] = b.margin[kTop] + b.margin[kBottom];
  if (usesOwner) *usesOwner = percent;
  return b;
}

bool IsDimDefined(const Style& s, int dim, float ownerSize) {
  const YGValue v = s.dimension[dim];
  if (v.unit == YGUnitPoint) return v.value >= 0;
  if (v.unit == YGUnitPercent) return v.value >= 0 && Defined(ownerSize);
  return false;
}

float ClampMinMax(const Style& s, int dim, float value, float ownerSize) {
  const float mn = Resolve(s.minDimension[dim], ownerSize);
  const float mx = Resolve(s.maxDimension[dim], ownerSize);
  // Above the max gives the max even when the min is larger; below the min gives the min.
  if (Defined(mx) && mx >= 0 && value > mx) return mx;
  if (Defined(mn) && mn >= 0 && value < mn) return mn;
  return value;
}

// Within min and max (most nodes set neither), and never below the padding and border.
[[gnu::always_inline]] inline float Bound(const Style& s, const Box& b, int dim, float value, float ownerSize) {
  const float v = b.limits[dim] ? ClampMinMax(s, dim, value, ownerSize) : value, pb = b.Pb(dim);
  return Defined(v) ? std::max(v, pb) : pb;
}

void ConstrainMax(const Style& s, int dim, float ownerSize, int* mode, float* size) {
  const float mx = Resolve(s.maxDimension[dim], ownerSize);
  if (!Defined(mx) || mx < 0) return;
  if (*mode == kMeasureUndefined) {
    *mode = kMeasureAtMost;
    *size = mx;
  } else if (!Defined(*size) || *size > mx) {
    *size = mx;
  }
}

// An item's alignment in a parent known to be a row or not, whose alignItems is at hand.
template <bool kRow>
inline uint8_t AlignIn(uint8_t alignItems, const Style& child) {
  const uint8_t a = child.alignSelf == kAlignAuto ? alignItems : child.alignSelf;
  return !kRow && a == kAlignBaseline ? uint8_t(kAlignFlexStart) : a;
}
uint8_t AlignChild(const Style& parent, const Style& child) {
  uint8_t a = child.alignSelf == kAlignAuto ? parent.alignItems : child.alignSelf;
  if (a == kAlignBaseline && !IsRow(parent.flexDirection)) a = kAlignFlexStart;
  return a;
}

float GapOf(const Style& s, int gutter, float ref) {
  YGValue g = s.gap[gutter];
  if (g.unit == YGUnitUndefined) g = s.gap[kGutterAll];
  const float v = Resolve(g, ref);
  return Defined(v) && v > 0 ? v : 0;
}

bool SameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) < 0.0001f; }
bool Identical(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

uint8_t ResolveDir(const Style& s, uint8_t ownerDir) {
  if (s.direction != kDirectionInherit) return s.direction;
  return ownerDir == kDirectionInherit ? uint8_t(kDirectionLTR) : ownerDir;
}

// std::floor is a library call on the baseline target; truncation gives the same value for every
// double that fits an int64 (NaN and huge values take the library path).
inline double Floor(double v) {
  if (v == 0) return v;  // keeps the sign of zero
  if (v > -9.0e15 && v < 9.0e15) {
    const double t = double(int64_t(v));
    return t > v ? t - 1.0 : t;
  }
  return std::floor(v);
}
double Frac(double v) { return v - Floor(v); }

float RoundFraction(double v, bool forceCeil, bool forceFloor) {
  const double frac = Frac(v);
  double out;
  if (std::fabs(frac) < 0.0001) out = v - frac;
  else if (std::fabs(frac - 1.0) < 0.0001) out = v - frac + 1.0;
  else if (forceCeil) out = v - frac + 1.0;
  else if (forceFloor) out = v - frac;
  else out = v - frac + ((frac > 0.5 || std::fabs(frac - 0.5) < 0.0001) ? 1.0 : 0.0);
  return float(out);
}

// Most results are whole already; they round to themselves.
inline float RoundToPixel(double v, bool forceCeil, bool forceFloor) {
  if (v > -9.0e15 && v < 9.0e15 && v == double(int64_t(v))) return float(v);
  return RoundFraction(v, forceCeil, forceFloor);
}

// RoundToPixel without forcing, in one step: a fraction within 0.0001 of 0 or 1 goes to the
// nearer whole, otherwise from just under a half up, which one comparison decides alike.
inline float RoundToPixel(double v) {
#if defined(__x86_64__)
  // The conversion says "out of range" (NaN too) with INT64_MIN, which the slow path takes.
  const int64_t i = _mm_cvttsd_si64(_mm_set_sd(v));
  if (i == INT64_MIN) return RoundFraction(v, false, false);
  const double t = double(i);
#else
  if (!(std::fabs(v) < 9.0e15)) return RoundFraction(v, false, false);  // NaN too
  const double t = double(int64_t(v));
#endif
  if (t == v) return float(v);  // keeps the sign of zero
  const double fl = t > v ? t - 1.0 : t;
  return float(v - fl - 0.5 > -0.0001 ? fl + 1.0 : fl);
}

}  // namespace

struct LayoutPass {
  // The node's resolved box, kept in the node: a flow child's box stays put while its parent is
  // laid out, as every request for it within that pass has the same owner width and direction.
  static const Box& BoxOf(Node* n, float ownerWidth, uint8_t dir) {
    static_assert(sizeof(Box) <= sizeof(n->box_) && alignof(Box) <= 4, "the box fits its cache");
    if (!(n->haveBox_ && n->boxDir_ == dir && (!n->boxUsesOwner_ || SameFloat(n->boxOwnerW_, ownerWidth)))) {
      bool usesOwner = true;
      const Box b = ResolveBox(n->style_, ownerWidth, dir, &usesOwner);
      std::memcpy(n->box_, &b, sizeof b);
      n->boxOwnerW_ = ownerWidth, n->boxDir_ = dir, n->haveBox_ = true, n->boxUsesOwner_ = usesOwner;
    }
    return *std::launder(reinterpret_cast<const Box*>(n->box_));
  }

  struct Item {
    Item() {}  // filled field by field; no zeroing of the whole record
    Node* node;
    const Box* box;  // the child's own, see BoxOf
    uint8_t dir;
    float basis, main, cross, mainPos, crossPos, ascent;
    bool crossRel;  // whether the cross position takes the relative offset
    float hypo, grow, shrink;  // the basis within min and max, resolved grow and shrink
    int line;
  };
  struct Line {
    size_t begin, end;
    float cross, maxAscent, consumed;
    float main;  // the main size the line's items flexed in
  };
  // Item and line lists by recursion level, kept between passes so that a layout of a tree that
  // was laid out before allocates nothing. Each level's lists sit apart, so adding a level moves
  // no outer level's.
  struct Scratch {
    std::vector<Item> items;
    std::vector<Line> lines;
  };
  struct Levels {
    std::vector<std::unique_ptr<Scratch>> list;
    size_t depth = 0;
  };
  // The thread's levels, found once a layout: Current() is a plain pointer, which costs no
  // thread-local set-up check on every container visited.
  static Levels& OwnLevels() {
    // Layout scratch kept per thread (as is the pointer below); holds no game state.
    static thread_local Levels levels;
    return levels;
  }
  static Levels*& Current() {
    static thread_local Levels* current = nullptr;
    return current;
  }
  struct LevelScope {
    Levels& levels;
    Scratch* s;
    LevelScope() : levels(*Current()) {
      const size_t level = levels.depth++;
      if (levels.list.size() <= level) levels.list.push_back(std::make_unique<Scratch>());
      s = levels.list[level].get();
    }
    ~LevelScope() { --levels.depth; }
    Scratch& scratch() const { return *s; }
  };

  static void Zero(Node* n) {
    n->layout_ = Layout{};
    n->layout_.dimension[0] = n->layout_.dimension[1] = 0;
    n->raw_[0] = n->raw_[1] = n->raw_[2] = n->raw_[3] = 0;
    n->measured_[0] = n->measured_[1] = 0;
    n->dirty_ = false;
    n->ClearCache();
    for (Node* c : n->children_) Zero(c);
  }

  // Results are reused within one layout only, so that a layout never depends on an earlier one;
  // there the owner size is not compared, as yoga-layout's cache does not.
  static bool Match(const Node::Cached& c, float w, float h, int wm, int hm, float, float, uint8_t dir) {
    return c.gen == Generation() && c.wMode == wm && c.hMode == hm && c.direction == dir && SameFloat(c.availW, w) &&
           SameFloat(c.availH, h);
  }

  // Whether a result made for another owner size holds for this one: the same size, or a node
  // whose own box, size and limits take nothing from it, nor its items' limits (their
  // hypothetical sizes take percentages of this node's owner).
  static bool SameOwner(const Node* n, const Node::Cached& c, float ow, float oh) {
    if (Identical(c.ownerW, ow) && Identical(c.ownerH, oh)) return true;
    if (!n->haveBox_ || n->boxUsesOwner_ || PercentSizes(n->style_, true)) return false;
    for (const Node* ch : n->children_)
      if (PercentSizes(ch->style_, false)) return false;
    return true;
  }
  static bool PercentSizes(const Style& s, bool withSize) {
    for (int d = 0; d < 2; ++d)
      if ((withSize && s.dimension[d].unit == YGUnitPercent) || s.minDimension[d].unit == YGUnitPercent ||
          s.maxDimension[d].unit == YGUnitPercent)
        return true;
    return false;
  }

  // A measurement that filled an at-most main size answers an exact request of that size: the
  // lines, flexing and items are the same, and the size was checked against the exact rule.
  // Not when the exact request would take the both-sizes-known shortcut instead. Unlike a plain
  // cache hit the request must be identical, not merely close: nothing is carried over approximately.
  static bool FillMatch(Node* n, const Node::Cached& c, float w, float h, int wm, int hm, float ow, float oh, uint8_t dir) {
    if (c.fillDim < 0 || c.gen != Generation()) return false;
    const int d = c.fillDim, o = 1 - d;
    const float req[2] = {w, h}, was[2] = {c.availW, c.availH};
    const int rm[2] = {wm, hm}, cm[2] = {c.wMode, c.hMode};
    if (rm[d] != kMeasureExactly || cm[d] != kMeasureAtMost || !Identical(req[d], was[d])) return false;
    if (rm[o] != cm[o] || !Identical(req[o], was[o])) return false;
    if (rm[o] == kMeasureExactly || (rm[o] == kMeasureAtMost && req[o] <= 0)) return false;
    return c.direction == dir && SameOwner(n, c, ow, oh);
  }

  // A measurement sized by its content, where nothing depended on the inner main size offered,
  // answers an exact request of the main size it measured: the single line then has no free space
  // and the items take the same sizes.
  static bool ContentMatch(Node* n, const Node::Cached& c, float w, float h, int wm, int hm, float ow, float oh,
                           uint8_t dir) {
    if (c.contentDim < 0 || c.gen != Generation()) return false;
    const int d = c.contentDim, o = 1 - d;
    const float req[2] = {w, h}, was[2] = {c.availW, c.availH}, got[2] = {c.width, c.height};
    const int rm[2] = {wm, hm}, cm[2] = {c.wMode, c.hMode};
    if (rm[d] != kMeasureExactly || cm[d] == kMeasureExactly || !Identical(req[d], got[d])) return false;
    if (rm[o] != cm[o] || !Identical(req[o], was[o])) return false;
    return c.direction == dir && SameOwner(n, c, ow, oh);
  }

  // A cached measurement that answers a request asking one axis exactly and the other (`keep`)
  // as before: the kept axis takes the cached size, the exact one the node's bounded size. Not
  // when the request would take the both-sizes-known shortcut.
  static bool KeptAxisMatch(Node* n, const Node::Cached& c, int keep, float w, float h, int wm, int hm, float ow,
                            float oh, uint8_t dir) {
    const int k = keep, e = 1 - keep;
    const float req[2] = {w, h}, was[2] = {c.availW, c.availH};
    const int rm[2] = {wm, hm}, cm[2] = {c.wMode, c.hMode};
    if (rm[e] != kMeasureExactly || rm[k] != cm[k] || !Identical(req[k], was[k])) return false;
    if (rm[k] == kMeasureExactly || (rm[k] == kMeasureAtMost && req[k] <= 0)) return false;
    if (!(c.direction == dir && SameOwner(n, c, ow, oh))) return false;
    const float owner[2] = {ow, oh};
    n->measured_[k] = k == 0 ? c.width : c.height;
    n->measured_[e] = Bound(n->style_, BoxOf(n, ow, dir), e, req[e], owner[e]);
    return true;
  }

  // A measurement whose items' bases did not depend on the cross size answers a request with the
  // same main size and an exact cross size: the lines and flexing are the same, and an exact cross
  // size is the node's bounded size.
  static bool CrossFreeMatch(Node* n, const Node::Cached& c, float w, float h, int wm, int hm, float ow, float oh,
                             uint8_t dir) {
    if (c.crossFreeDim < 0 || c.gen != Generation()) return false;
    return KeptAxisMatch(n, c, c.crossFreeDim, w, h, wm, hm, ow, oh, dir);
  }

  // A measured leaf's earlier result that also answers this request on one axis, by the rules
  // yoga-layout applies to its measure-function nodes: the same request (compared in whole
  // pixels, margins included), an exact size equal to the result, an at-most size the unbounded
  // result fits, or a tighter at-most size the result still fits. The tighter rule compares the
  // earlier size with its margins against the new one without them, as yoga does.
  static bool FitsAxis(int mode, float size, int lastMode, float lastSize, float lastResult, float margin) {
    if (mode == lastMode && SameFloat(RoundToPixel(double(lastSize + margin)), RoundToPixel(double(size + margin))))
      return true;
    if (mode == kMeasureExactly) return SameFloat(size, lastResult);
    if (mode != kMeasureAtMost) return false;
    if (lastMode == kMeasureUndefined) return size >= lastResult || SameFloat(size, lastResult);
    return lastMode == kMeasureAtMost && Defined(lastSize) && Defined(size) && Defined(lastResult) &&
           lastSize + margin > size && (lastResult <= size || SameFloat(size, lastResult));
  }
  static bool MeasureFits(Node* n, const Node::Cached& c, float w, float h, int wm, int hm, uint8_t dir) {
    if (c.gen != Generation() || c.direction != dir || !(c.width >= 0) || !(c.height >= 0)) return false;
    const Box& b = *std::launder(reinterpret_cast<const Box*>(n->box_));
    return FitsAxis(wm, w, c.wMode, c.availW, c.width, b.Margin(0)) &&
           FitsAxis(hm, h, c.hMode, c.availH, c.height, b.Margin(1));
  }

  // A measurement of one line of plain leaves answers a request with an exact main size and the
  // same cross request: the items' cross sizes do not depend on their main sizes, and an exact
  // main size is the node's bounded size.
  static bool CrossOnlyMatch(Node* n, const Node::Cached& c, float w, float h, int wm, int hm, float ow, float oh,
                             uint8_t dir) {
    if (c.crossOnlyDim < 0 || c.gen != Generation()) return false;
    return KeptAxisMatch(n, c, 1 - c.crossOnlyDim, w, h, wm, hm, ow, oh, dir);
  }

  // Lays n out (perform) or only measures it, through its cache.
  static void Run(Node* n, float w, float h, uint8_t ownerDir, int wm, int hm, float ow, float oh, bool perform) {
    if (wm == kMeasureUndefined) w = NAN;
    if (hm == kMeasureUndefined) h = NAN;
    const uint8_t dir = ResolveDir(n->style_, ownerDir);
    if (n->children_.empty() && !n->measure_) {
      // A plain leaf costs less to size than to look up.
      Impl(n, w, h, dir, wm, hm, ow, oh, perform);
      if (perform) {
        n->dirty_ = false;
        n->raw_[2] = n->measured_[0], n->raw_[3] = n->measured_[1];
      }
      return;
    }
    if (n->haveLayoutCache_ && Match(n->layoutCache_, w, h, wm, hm, ow, oh, dir)) {
      n->measured_[0] = n->layoutCache_.width, n->measured_[1] = n->layoutCache_.height;
      return;
    }
    // Within one layout a measured leaf reuses a result by yoga's looser rules, whatever the
    // owner size (so results never depend on an earlier layout).
    if (n->measure_ && n->children_.empty() && n->haveBox_) {
      const Node::Cached* hit = nullptr;
      if (n->haveLayoutCache_ && MeasureFits(n, n->layoutCache_, w, h, wm, hm, dir)) hit = &n->layoutCache_;
      for (int i = 0; !hit && i < n->cacheCount_; ++i)
        if (MeasureFits(n, n->cache_[i], w, h, wm, hm, dir)) hit = &n->cache_[i];
      if (hit) {
        n->measured_[0] = hit->width, n->measured_[1] = hit->height;
        if (perform) {
          CopyEdges(*std::launder(reinterpret_cast<const Box*>(n->box_)), n->layout_);
          n->layout_.direction = dir;
          n->layout_.hadOverflow = false;
          n->dirty_ = false;
          n->raw_[2] = n->measured_[0], n->raw_[3] = n->measured_[1];
        }
        return;
      }
    }
    if (!perform) {
      for (int i = 0; i < n->cacheCount_; ++i) {
        if (Match(n->cache_[i], w, h, wm, hm, ow, oh, dir)) {
          n->measured_[0] = n->cache_[i].width, n->measured_[1] = n->cache_[i].height;
          return;
        }
      }
      if (n->haveLayoutCache_ && (FillMatch(n, n->layoutCache_, w, h, wm, hm, ow, oh, dir) ||
                                  ContentMatch(n, n->layoutCache_, w, h, wm, hm, ow, oh, dir))) {
        n->measured_[0] = n->layoutCache_.width, n->measured_[1] = n->layoutCache_.height;
        return;
      }
      for (int i = 0; i < n->cacheCount_; ++i) {
        if (FillMatch(n, n->cache_[i], w, h, wm, hm, ow, oh, dir) || ContentMatch(n, n->cache_[i], w, h, wm, hm, ow, oh, dir)) {
          n->measured_[0] = n->cache_[i].width, n->measured_[1] = n->cache_[i].height;
          return;
        }
      }
      if (n->haveLayoutCache_ && CrossFreeMatch(n, n->layoutCache_, w, h, wm, hm, ow, oh, dir)) return;
      for (int i = 0; i < n->cacheCount_; ++i)
        if (CrossFreeMatch(n, n->cache_[i], w, h, wm, hm, ow, oh, dir)) return;
      for (int i = 0; i < n->cacheCount_; ++i)
        if (CrossOnlyMatch(n, n->cache_[i], w, h, wm, hm, ow, oh, dir)) return;
    }
    Impl(n, w, h, dir, wm, hm, ow, oh, perform);
    const Node::Cached c{w, h, ow, oh, wm, hm, dir, n->fillDim_, n->crossFreeDim_, n->contentDim_, n->crossOnlyDim_,
                            n->measured_[0], n->measured_[1], Generation()};
    if (perform) {
      n->layoutCache_ = c;
      n->haveLayoutCache_ = true;
      n->dirty_ = false;
      n->raw_[2] = n->measured_[0], n->raw_[3] = n->measured_[1];
    } else {
      n->cache_[n->cacheNext_] = c;
      n->cacheNext_ = (n->cacheNext_ + 1) % 8;
      n->cacheCount_ = std::min(n->cacheCount_ + 1, 8);
    }
  }

  // Runs a flow child whose box its parent resolved already (for the same inner width and
  // direction). A plain leaf is sized here as Impl would size it, without the call chain.
  static void RunChild(Node* c, const Box& box, uint8_t cdir, float w, float h, uint8_t dir, int wm, int hm, float ow,
                       float oh, bool perform) {
    if (!c->children_.empty() || c->measure_) {
      Run(c, w, h, dir, wm, hm, ow, oh, perform);
      return;
    }
    const Style& s = c->style_;
    c->measured_[0] = Bound(s, box, 0, wm == kMeasureExactly ? w : box.Pb(0), ow);
    c->measured_[1] = Bound(s, box, 1, hm == kMeasureExactly ? h : box.Pb(1), oh);
    c->fillDim_ = -1, c->contentDim_ = -1;
    if (perform) {
      Layout& l = c->layout_;
      CopyEdges(box, l);
      l.direction = cdir;
      l.hadOverflow = false;
      c->dirty_ = false;
      c->raw_[2] = c->measured_[0], c->raw_[3] = c->measured_[1];
    }
  }

  // The first line's baseline-aligned child, else its first child, gives a node's baseline. A
  // hidden child counts too and gives none (NaN): the item then adds to neither the ascent nor
  // the descent of its line, as in yoga.
  static float Baseline(Node* n) {
    float total = 0;
    for (;;) {
      Node* pick = nullptr;
      for (Node* c : n->children_) {
        if (c->style_.positionType == kPositionAbsolute) continue;
        if (c->lineIndex_ > 0) break;
        if (AlignChild(n->style_, c->style_) == kAlignBaseline) {
          pick = c;
          break;
        }
        if (!pick) pick = c;
      }
      if (!pick) return total + n->measured_[1];
      if (pick->style_.display == kDisplayNone) return NAN;
      total += pick->raw_[1];
      n = pick;
    }
  }

  static void Impl(Node* n, float w, float h, uint8_t dir, int wm, int hm, float ow, float oh, bool perform) {
    const Style& s = n->style_;
    const Box& box = BoxOf(n, ow, dir);
    n->fillDim_ = -1, n->crossFreeDim_ = -1, n->contentDim_ = -1, n->crossOnlyDim_ = -1;
    if (perform) {
      CopyEdges(box, n->layout_);
      n->layout_.direction = dir;
      n->layout_.hadOverflow = false;
    }
    const float pbRow = box.Pb(0), pbCol = box.Pb(1);

    if (n->measure_ && n->children_.empty()) {
      float mw, mh;
      if (wm == kMeasureExactly && hm == kMeasureExactly) {
        mw = w, mh = h;
      } else {
        const float iw = Defined(w) ? std::max(0.0f, w - pbRow) : NAN;
        const float ih = Defined(h) ? std::max(0.0f, h - pbCol) : NAN;
        Size m = n->measure_(n, iw, MeasureMode(wm), ih, MeasureMode(hm));
        if (!std::isfinite(m.width) || m.width < 0) m.width = 0;
        if (!std::isfinite(m.height) || m.height < 0) m.height = 0;
        mw = wm == kMeasureExactly ? w : m.width + pbRow;
        mh = hm == kMeasureExactly ? h : m.height + pbCol;
      }
      n->measured_[0] = Bound(s, box, 0, mw, ow);
      n->measured_[1] = Bound(s, box, 1, mh, oh);
      return;
    }
    if (n->children_.empty()) {
      n->measured_[0] = Bound(s, box, 0, wm == kMeasureExactly ? w : pbRow, ow);
      n->measured_[1] = Bound(s, box, 1, hm == kMeasureExactly ? h : pbCol, oh);
      return;
    }
    // A measurement with both sizes fixed, or with no room on either axis, takes the sizes offered.
    if (!perform && ((wm == kMeasureExactly && hm == kMeasureExactly) || (wm == kMeasureAtMost && w <= 0) ||
                     (hm == kMeasureAtMost && h <= 0))) {
      n->measured_[0] = Bound(s, box, 0, Defined(w) && w > 0 ? w : 0, ow);
      n->measured_[1] = Bound(s, box, 1, Defined(h) && h > 0 ? h : 0, oh);
      return;
    }

    const bool row = IsRow(ResolveFlexDirection(s.flexDirection, dir));
    if (perform) row ? Flow<0, true>(n, w, h, dir, wm, hm, ow, oh, box) : Flow<1, true>(n, w, h, dir, wm, hm, ow, oh, box);
    else row ? Flow<0, false>(n, w, h, dir, wm, hm, ow, oh, box) : Flow<1, false>(n, w, h, dir, wm, hm, ow, oh, box);
  }

  // Lines, flexing and placing of a container's items, for a main axis along dimension MD (0: a
  // row), laid out or only measured. One body per axis and kind, so that the axis indices and
  // the kind are constants.
  template <int MD, bool kPerform>
  static void Flow(Node* n, float w, float h, uint8_t dir, int wm, int hm, float ow, float oh, const Box& box) {
    constexpr bool perform = kPerform;
    const Style& s = n->style_;
    const float owner[2] = {ow, oh};
    const uint8_t mainAxis = ResolveFlexDirection(s.flexDirection, dir);
    const uint8_t crossAxis = MD == 0 ? uint8_t(kColumn) : ResolveFlexDirection(kRow, dir);
    constexpr bool isRow = MD == 0;
    constexpr int md = MD, cd = 1 - MD;
    const bool isWrap = s.flexWrap != kNoWrap;
    const int mainStart = StartEdge(mainAxis);
    // Where absolute children without insets start on the cross axis: wrap-reverse turns it round.
    const int crossStart = s.flexWrap == kWrapReverse ? Opposite(StartEdge(crossAxis)) : StartEdge(crossAxis);
    int mainMode = isRow ? wm : hm;
    const int crossMode = isRow ? hm : wm;
    const int givenMainMode = mainMode;

    // Inner space, clamped to the node's own min and max.
    float inner[2];
    const float avail[2] = {w, h};
    for (int d = 0; d < 2; ++d) {
      const float pb = box.Pb(d);
      inner[d] = Defined(avail[d]) ? avail[d] - pb : NAN;
      if (Defined(inner[d]) && box.limits[d]) {
        const float mn = Resolve(s.minDimension[d], owner[d]) - pb;
        const float mx = Resolve(s.maxDimension[d], owner[d]) - pb;
        if (Defined(mx)) inner[d] = std::min(inner[d], mx);
        if (Defined(mn)) inner[d] = std::max(inner[d], mn);
      }
      if (Defined(inner[d])) inner[d] = std::max(0.0f, inner[d]);
    }
    const float innerMain = inner[md], innerCross = inner[cd];
    const float mainGap = GapOf(s, isRow ? kGutterColumn : kGutterRow, innerMain);
    const float crossGap = GapOf(s, isRow ? kGutterRow : kGutterColumn, innerCross);

    const LevelScope scope;
    std::vector<Item>& items = scope.scratch().items;
    items.clear();
    // The shortcut flags below serve later measurements; a layout's own result needs none.
    bool crossFree = !perform;
    // Whether no item's size depends on the inner main size (see ContentMatch); only asked when
    // the main size is not given.
    bool mainFree = !perform && givenMainMode != kMeasureExactly;
    float totalOuter = 0;
    bool anyAbsolute = false;  // shown ones only
    // Whether this measurement is one line of plain leaves whose cross margins do not follow the
    // inner main size (see CrossOnlyMatch).
    bool crossOnly = !perform && !isWrap;
    // In a fixed main size, the one item that grows and shrinks, when no other item flexes, starts
    // from a basis of 0: it takes what the others leave either way.
    Node* singleFlex = nullptr;
    if (mainMode == kMeasureExactly) {
      for (Node* c : n->children_) {
        const Style& cs = c->style_;
        if (singleFlex) {
          if (cs.positionType != kPositionAbsolute && (c->grow_ != 0 || c->shrink_ != 0)) {
            singleFlex = nullptr;
            break;
          }
        } else if (c->grow_ > 0 && c->shrink_ > 0) {
          singleFlex = c;
        }
      }
    }
    for (Node* c : n->children_) {
      if (c->style_.display == kDisplayNone) {
        Zero(c);
        continue;
      }
      c->lineIndex_ = 0;
      if (c->style_.positionType == kPositionAbsolute) {
        anyAbsolute = true;
        continue;
      }
      Item& it = items.emplace_back();
      it.node = c;
      it.dir = ResolveDir(c->style_, dir);
      it.box = &BoxOf(c, inner[0], it.dir);
      // Sizes, positions and the line are all set by the passes below before they are read.
      if (c == singleFlex) {
        it.basis = c->basis_ = 0, c->basisGen_ = Generation();
      } else {
        it.basis = Basis(n, c, *it.box, it.dir, dir, inner, wm, hm, isRow, &crossFree);
      }
      // A percentage margin or padding resolves against the inner width, the cross size of a column.
      crossFree = crossFree && (isRow || !c->boxUsesOwner_);
      // The hypothetical size takes percentage limits of this node's owner size, as yoga does.
      it.hypo = it.box->limits[md] ? ClampMinMax(c->style_, md, it.basis, owner[md]) : it.basis;
      it.grow = c->grow_;
      it.shrink = c->shrink_;
      if (!perform)
        crossOnly = crossOnly && c->children_.empty() && !c->measure_ && !c->hasRatio_ && !(md == 0 && c->boxUsesOwner_);
      totalOuter += it.basis + it.box->Margin(md);
      if (mainFree) {
        const bool measured = !Defined(Resolve(c->basisValue_, inner[md])) && !SizeDefined(*it.box, md, inner[md]);
        mainFree = it.basis == it.hypo && !(measured && (!c->children_.empty() || c->measure_)) &&
                   !(c->percentDims_ & (1 << md)) && !(md == 0 && c->boxUsesOwner_);
      }
    }
    // Wrapped content wider than the space offered at most takes all of it.
    const bool mainOverflows = mainMode != kMeasureUndefined && totalOuter > innerMain;
    const bool wrapFills = isWrap && mainMode == kMeasureAtMost && mainOverflows;
    if (wrapFills) mainMode = kMeasureExactly;
    // Sized by its content, a node flexes its items only to reach its own min or max.
    const float ownGrow = n->parent_ ? n->grow_ : 0;

    // Lines and flexible lengths.
    std::vector<Line>& lines = scope.scratch().lines;
    lines.clear();
    float maxLineMain = 0;
    const bool baselineLayout = isRow && [&] {
      if (s.alignItems == kAlignBaseline) return true;
      for (const Item& it : items)
        if (it.node->style_.alignSelf == kAlignBaseline) return true;
      return false;
    }();
    // A measurement in an exact cross size needs only the main size, which is then the items'
    // bases as they are: neither flexed nor clamped.
    const bool flexOnly = !perform && crossMode == kMeasureExactly;
    // Whether an exact request of the inner main size would give the same lines and items: this
    // one filled it, or every line's content was exactly that long.
    bool linesFillMain = givenMainMode == kMeasureAtMost && Defined(innerMain);
    size_t start = 0;
    int lineCount = 0;
    bool allByContent = true;
    while (start < items.size()) {
      float consumed = 0, totalGrow = 0, totalShrink = 0;
      size_t end = start;
      for (; end < items.size(); ++end) {
        Item& it = items[end];
        const float outer = it.hypo + it.box->Margin(md);
        const float gap = end > start ? mainGap : 0;
        if (isWrap && end > start && Defined(innerMain) && consumed + outer + gap > innerMain) break;
        consumed += outer + gap;
        it.line = int(lines.size());
        it.node->lineIndex_ = it.line;
        totalGrow += it.grow;
        totalShrink += it.shrink * it.basis;
      }
      float lineMain = innerMain;
      bool byContent = false;
      ++lineCount;
      if (mainMode != kMeasureExactly) {
        const bool limits = box.limits[md];
        const float mn = limits ? Resolve(s.minDimension[md], owner[md]) - box.Pb(md) : NAN;
        const float mx = limits ? Resolve(s.maxDimension[md], owner[md]) - box.Pb(md) : NAN;
        if (Defined(mn) && consumed < mn) {
          lineMain = mn;
        } else if (Defined(mx) && consumed > mx) {
          lineMain = mx;
        } else {
          if (totalGrow == 0 || ownGrow == 0) lineMain = consumed;
          byContent = true;
        }
      }
      linesFillMain = linesFillMain && (wrapFills || consumed == innerMain);
      const float remaining =
          !byContent && Defined(lineMain) ? lineMain - consumed : (consumed < 0 ? -consumed : 0);
      allByContent = allByContent && byContent && consumed >= 0;
      if (!flexOnly) Flex(items, start, end, md, inner, lineMain, remaining, totalGrow, totalShrink);

      // Lay each item out at its main size; stretched items wait for their line's cross size.
      float lineCross = 0, maxAscent = 0, maxDescent = 0, used = 0;
      for (size_t i = start; i < end; ++i) {
        Item& it = items[i];
        if (flexOnly) {
          used += it.basis + it.box->Margin(md) + (i > start ? mainGap : 0);
          continue;
        }
        Node* c = it.node;
        const Style& cs = c->style_;
        const uint8_t align = AlignIn<isRow>(s.alignItems, cs);
        const bool autoCross = it.box->autoAxis[cd];  // crossStart and its opposite
        const bool crossDefined = SizeDefined(*it.box, cd, inner[cd]);
        float size[2];
        int mode[2];
        bool exactStretch = false;
        size[md] = it.main;
        mode[md] = kMeasureExactly;
        if (Defined(cs.aspectRatio) && cs.aspectRatio > 0) {
          size[cd] = isRow ? it.main / cs.aspectRatio : it.main * cs.aspectRatio;
          mode[cd] = kMeasureExactly;
        } else if (Defined(innerCross) && !crossDefined && crossMode == kMeasureExactly && !(isWrap && mainOverflows) &&
                   align == kAlignStretch && !autoCross) {
          size[cd] = innerCross - it.box->Margin(cd);
          mode[cd] = kMeasureExactly;
          exactStretch = true;
        } else if (!crossDefined) {
          size[cd] = Defined(innerCross) ? innerCross - it.box->Margin(cd) : NAN;
          mode[cd] = Defined(innerCross) ? kMeasureAtMost : kMeasureUndefined;
        } else {
          size[cd] = Resolve(cs.dimension[cd], inner[cd]);
          // A percentage of a cross size that is not fixed yet sizes the item by its content.
          mode[cd] = cs.dimension[cd].unit == YGUnitPercent && crossMode != kMeasureExactly ? kMeasureUndefined
                                                                                             : kMeasureExactly;
        }
        // A percentage max on the main axis is of the line's main size, as for flexing.
        if (it.box->limits[md]) ConstrainMax(cs, md, lineMain, &mode[md], &size[md]);
        if (it.box->limits[cd]) ConstrainMax(cs, cd, inner[cd], &mode[cd], &size[cd]);
        // Stretched items are laid out once their line's cross size is known, unless it is known
        // already (one line in an exact cross size); the second run then hits the cache.
        const bool stretchLater = !crossDefined && align == kAlignStretch && !autoCross && !exactStretch;
        // A baseline reads the positions inside the item, so such items are always laid out fully.
        const bool baseline = baselineLayout && align == kAlignBaseline;
        RunChild(c, *it.box, it.dir, size[0], size[1], dir, mode[0], mode[1], inner[0], inner[1],
                 (perform || baseline) && !stretchLater);
        if (perform && !stretchLater) n->layout_.hadOverflow |= c->layout_.hadOverflow;
        it.main = c->measured_[md];
        it.cross = c->measured_[cd];
        // An exact-cross measurement sums the bases as they are, so this result answers one only
        // when every item kept its basis.
        crossFree = crossFree && it.main == it.basis;
        used += it.main + it.box->Margin(md) + (i > start ? mainGap : 0);
        if (baseline) {
          it.ascent = Baseline(c) + it.box->margin[kTop];
          maxAscent = std::max(maxAscent, it.ascent);
          maxDescent = std::max(maxDescent, it.cross + it.box->Margin(cd) - it.ascent);
        } else {
          lineCross = std::max(lineCross, it.cross + it.box->Margin(cd));
        }
      }
      lineCross = std::max(lineCross, maxAscent + maxDescent);
      if (perform && Defined(lineMain) && lineMain - used < 0) n->layout_.hadOverflow = true;
      if (perform) Justify(s, items, start, end, md, mainStart, box, lineMain, used, mainMode, owner, mainGap);
      maxLineMain = std::max(maxLineMain, used);
      linesFillMain = linesFillMain && (wrapFills || used == innerMain);
      lines.push_back(Line{start, end, lineCross, maxAscent, used, lineMain});
      start = end;
    }

    // The node's own size.
    float totalCross = 0;
    for (size_t i = 0; i < lines.size(); ++i) totalCross += lines[i].cross + (i ? crossGap : 0);
    const float content[2] = {md == 0 ? maxLineMain : totalCross, md == 0 ? totalCross : maxLineMain};
    const int modes[2] = {md == 0 ? mainMode : wm, md == 1 ? mainMode : hm};
    for (int d = 0; d < 2; ++d) {
      const float pb = box.Pb(d);
      if (modes[d] == kMeasureExactly) {
        n->measured_[d] = Bound(s, box, d, avail[d], owner[d]);
      } else {
        // Also at most: content beyond the space offered overflows it.
        n->measured_[d] = Bound(s, box, d, content[d] + pb, owner[d]);
      }
    }
    if (linesFillMain && n->measured_[md] == Bound(s, box, md, avail[md], owner[md])) n->fillDim_ = int8_t(md);
    if (crossFree && !baselineLayout) n->crossFreeDim_ = int8_t(md);
    if (crossOnly && !baselineLayout) n->crossOnlyDim_ = int8_t(md);
    if (mainFree && allByContent && lineCount <= 1 && givenMainMode != kMeasureExactly && !wrapFills)
      n->contentDim_ = int8_t(md);
    if (!perform) return;

    // Each item within its line (a single line spans the inner cross size). Positions run from the
    // cross axis's start edge; wrap-reverse mirrors them at the end.
    const int flowCross = StartEdge(crossAxis), flowCrossEnd = Opposite(flowCross);
    const float innerCrossFinal = n->measured_[cd] - box.Pb(cd);
    if (!isWrap && !lines.empty()) lines[0].cross = innerCrossFinal;
    // Stretched items of wrapped lines that do not stretch take their content size first.
    const bool crossDoesNotGrow = isWrap && s.alignContent != kAlignStretch;
    float linePos = box.PbEdge(flowCross);
    for (Line& line : lines) {
      for (size_t i = line.begin; i < line.end; ++i) {
        Item& it = items[i];
        Node* c = it.node;
        const Style& cs = c->style_;
        const uint8_t align = AlignIn<isRow>(s.alignItems, cs);
        const bool leadAuto = it.box->marginAuto[flowCross], trailAuto = it.box->marginAuto[flowCrossEnd];
        float off = 0;
        if (align == kAlignStretch && !leadAuto && !trailAuto) {
          if (!SizeDefined(*it.box, cd, inner[cd])) {
            float size[2];
            int mode[2];
            size[md] = it.main;
            size[cd] = Defined(cs.aspectRatio) && cs.aspectRatio > 0
                           ? (isRow ? it.main / cs.aspectRatio : it.main * cs.aspectRatio)
                           : line.cross - it.box->Margin(cd);
            mode[md] = Defined(size[md]) ? kMeasureExactly : kMeasureUndefined;
            // Where lines do not grow, the size across is only offered: a container lays its
            // content out within it, a measured leaf is measured without it.
            if (crossDoesNotGrow && c->measure_ && c->children_.empty()) size[cd] = NAN;
            mode[cd] = !Defined(size[cd]) ? kMeasureUndefined : crossDoesNotGrow ? kMeasureAtMost : kMeasureExactly;
            if (it.box->limits[md]) ConstrainMax(cs, md, line.main, &mode[md], &size[md]);
            if (it.box->limits[cd]) ConstrainMax(cs, cd, inner[cd], &mode[cd], &size[cd]);
            RunChild(c, *it.box, it.dir, size[0], size[1], dir, mode[0], mode[1], inner[0], inner[1], true);
            n->layout_.hadOverflow |= c->layout_.hadOverflow;
            it.main = c->measured_[md];
            it.cross = c->measured_[cd];
          }
        } else {
          const float free = line.cross - (it.cross + it.box->Margin(cd));
          if (leadAuto && trailAuto) off = std::max(0.0f, free / 2);
          else if (trailAuto) off = 0;
          else if (leadAuto) off = std::max(0.0f, free);
          else if (align == kAlignFlexStart) off = 0;
          else if (align == kAlignCenter) off = free / 2;
          else off = free;
        }
        it.crossPos = linePos + off + it.box->margin[flowCross];
        it.crossRel = true;
      }
      linePos += line.cross + crossGap;
    }
    if (isWrap || baselineLayout) PlaceLines(n, s, box, items, lines, inner, innerCross, crossMode, owner, md, dir,
                                             flowCross, crossGap, baselineLayout);
    for (const Item& it : items) Place(n, it, md, mainStart, flowCross, inner);

    if (anyAbsolute) Absolutes(n, box, dir, mainAxis, crossAxis, crossStart);
  }

  // Lines across the cross axis (align-content) and the items within them, for wrapped and
  // baseline layouts. These place items from the line's start by their alignment alone: margins
  // count only for stretched and end-aligned items, and of the insets only the start one for
  // start-aligned items and the top one for baseline-aligned items.
  static void PlaceLines(Node* n, const Style& s, const Box& box, std::vector<Item>& items, std::vector<Line>& lines,
                         const float* inner, float innerCross, int crossMode, const float* owner, int md, uint8_t dir,
                         int flowCross, float crossGap, bool baselineLayout) {
    const int cd = 1 - md;
    const int flowCrossEnd = Opposite(flowCross);
    const float pb = box.Pb(cd);
    float totalLine = 0;
    for (size_t i = 0; i < lines.size(); ++i) totalLine += lines[i].cross + (i ? crossGap : 0);
    const float unclamped = crossMode == kMeasureExactly     ? innerCross + pb
                            : IsDimDefined(s, cd, owner[cd]) ? Resolve(s.dimension[cd], owner[cd])
                                                             : totalLine + pb;
    const float free = Bound(s, box, cd, unclamped, owner[cd]) - pb - totalLine;
    // An item's percentage size across is definite against the node's own definite size too,
    // even where the node was sized by its content.
    const float definiteCross =
        crossMode != kMeasureExactly && IsDimDefined(s, cd, owner[cd]) ? unclamped - pb : inner[cd];
    uint8_t alignContent = s.alignContent;
    if (free < 0 && (alignContent == kAlignStretch || alignContent >= kAlignSpaceBetween)) alignContent = kAlignFlexStart;
    const float nl = float(lines.size());
    float lead = box.PbEdge(flowCross), perLine = 0, extra = 0;
    switch (alignContent) {
      case kAlignFlexEnd: lead += free; break;
      case kAlignCenter: lead += free / 2; break;
      case kAlignStretch: extra = free / nl; break;
      case kAlignSpaceAround: lead += free / (2 * nl), perLine = free / nl; break;
      case kAlignSpaceEvenly: lead += free / (nl + 1), perLine = free / (nl + 1); break;
      case kAlignSpaceBetween: if (nl > 1) perLine = free / (nl - 1); break;
      default: break;
    }
    for (size_t li = 0; li < lines.size(); ++li) {
      const Line& line = lines[li];
      float lineHeight = 0, maxAscent = 0, maxDescent = 0;
      for (size_t i = line.begin; i < line.end; ++i) {
        Item& it = items[i];
        lineHeight = std::max(lineHeight, it.cross + it.box->Margin(cd));
        if (baselineLayout && AlignChild(s, it.node->style_) == kAlignBaseline) {
          it.ascent = Baseline(it.node) + it.box->margin[kTop];
          maxAscent = std::max(maxAscent, it.ascent);
          maxDescent = std::max(maxDescent, it.node->measured_[1] + it.box->Margin(1) - it.ascent);
          lineHeight = std::max(lineHeight, maxAscent + maxDescent);
        }
      }
      if (li) lead += crossGap;
      lineHeight += extra;
      for (size_t i = line.begin; i < line.end; ++i) {
        Item& it = items[i];
        Node* c = it.node;
        const Style& cs = c->style_;
        switch (AlignChild(s, cs)) {
          case kAlignFlexStart: {
            // A percentage inset here is of the inner width on either axis.
            const float inset = Resolve(ComputeEdge(cs.position, flowCross, dir), inner[0]);
            it.crossPos = lead + (Defined(inset) ? inset : 0);
            break;
          }
          case kAlignFlexEnd: it.crossPos = lead + lineHeight - it.box->margin[flowCrossEnd] - it.cross; break;
          case kAlignCenter: it.crossPos = lead + (lineHeight - it.cross) / 2; break;
          case kAlignStretch:
            it.crossPos = lead + it.box->margin[flowCross];
            if (!SizeDefined(*it.box, cd, definiteCross)) {
              float size[2];
              // In a column the main size given is the measured one plus the item's horizontal
              // margins less its vertical ones, as yoga gives it.
              size[md] = c->measured_[md] + (md == 1 ? it.box->Margin(0) - it.box->Margin(1) : 0);
              size[cd] = perLine + lineHeight - it.box->Margin(cd);
              // Not again when the sizes with margins match the measured ones (margins make them
              // differ): the item then keeps the layout it has, as in yoga.
              if (SameFloat(size[0] + it.box->Margin(0), c->measured_[0]) &&
                  SameFloat(size[1] + it.box->Margin(1), c->measured_[1]))
                break;
              RunChild(c, *it.box, it.dir, size[0], size[1], dir, kMeasureExactly, kMeasureExactly, inner[0], inner[1],
                       true);
              n->layout_.hadOverflow |= c->layout_.hadOverflow;
              it.main = c->measured_[md];
              it.cross = c->measured_[cd];
            }
            break;
          case kAlignBaseline: {
            const float inset = Resolve(ComputeEdge(cs.position, kTop, dir), inner[1]);
            const float base = Baseline(c);
            it.crossPos = lead + (Defined(base) ? maxAscent - base : 0) + (Defined(inset) ? inset : 0);
            break;
          }
          default: continue;  // keeps its place within the line
        }
        it.crossRel = false;
      }
      lead += perLine + lineHeight;
    }
  }

  // A relative item's offset along physical dimension d, added to its distance from the parent's
  // start edge on that axis: the item's own start inset (left, or right right-to-left; top), else
  // minus its end inset.
  static float RelativeOffset(const Style& cs, int d, uint8_t childDir, float ref) {
    if (cs.positionType != kPositionRelative || AllUndefined(cs.position)) return 0;
    // A start inset that is set counts even when it resolves to nothing (a percentage of an
    // unknown size): the offset is then 0.
    const int first = d == 0 ? (childDir == kDirectionRTL ? kRight : kLeft) : kTop;
    const YGValue start = ComputeEdge(cs.position, first, childDir);
    const bool useStart = start.unit == YGUnitPoint || start.unit == YGUnitPercent;
    const float v = Resolve(useStart ? start : ComputeEdge(cs.position, Opposite(first), childDir), ref);
    return !Defined(v) ? 0 : useStart ? v : -v;
  }

  // Sets the item's raw position from its flow offsets, plus its relative offsets.
  [[gnu::always_inline]] static void Place(Node* n, const Item& it, int md, int mainStart, int crossStart,
                                           const float* inner) {
    Node* c = it.node;
    const int cd = 1 - md;
    // Adding 0 when there is no offset keeps the sum's sign of zero as with one.
    const bool offset = it.box->offset;
    const float mainPos = it.mainPos + (offset ? RelativeOffset(c->style_, md, it.dir, inner[md]) : 0.0f);
    const float crossPos =
        it.crossPos + (offset && it.crossRel ? RelativeOffset(c->style_, cd, it.dir, inner[cd]) : 0.0f);
    float pos[2];
    pos[md] = (mainStart == kRight || mainStart == kBottom) ? n->measured_[md] - mainPos - it.main : mainPos;
    pos[cd] = (crossStart == kRight || crossStart == kBottom) ? n->measured_[cd] - crossPos - it.cross : crossPos;
    if (n->style_.flexWrap == kWrapReverse) pos[cd] = n->measured_[cd] - pos[cd] - it.cross;
    c->raw_[0] = pos[0], c->raw_[1] = pos[1];
  }

  // crossFree is cleared when the basis may depend on the inner cross size.
  [[gnu::always_inline]] static float Basis(Node* n, Node* c, const Box& cb, uint8_t cdir, uint8_t dir,
                                            const float* inner, int wm, int hm, bool isRow, bool* crossFree) {
    const Style& cs = c->style_;
    const int md = isRow ? 0 : 1;
    const float mainOwner = inner[md];
    const float resolvedBasis = Resolve(c->basisValue_, mainOwner);
    float b;
    if (Defined(resolvedBasis) && Defined(mainOwner)) {
      if (c->basisGen_ == Generation()) return c->basis_;
      b = std::max(resolvedBasis, cb.Pb(md));
    } else if (isRow && SizeDefined(cb, 0, inner[0])) {
      b = std::max(Resolve(cs.dimension[0], inner[0]), cb.Pb(0));
    } else if (!isRow && SizeDefined(cb, 1, inner[1])) {
      b = std::max(Resolve(cs.dimension[1], inner[1]), cb.Pb(1));
    } else if (c->children_.empty() && !c->measure_ && !(cs.aspectRatio > 0)) {
      // A plain leaf measured without a main size takes its padding and border, within its limits.
      b = std::max(Bound(cs, cb, md, cb.Pb(md), inner[md]), cb.Pb(md));
    } else {
      b = isRow ? MeasuredBasis<0>(n, c, cb, cdir, dir, inner, wm, hm, crossFree)
                : MeasuredBasis<1>(n, c, cb, cdir, dir, inner, wm, hm, crossFree);
    }
    c->basis_ = b, c->basisGen_ = Generation();
    return b;
  }

  // Counts layouts, for the flex bases found within one.
  static uint32_t& Generation() {
    // Only compared within one layout, so it goes on across games.
    static thread_local uint32_t generation = 0;
    return generation;
  }

  // The basis of an item without a definite one: the item measured in what the parent offers.
  template <int MD>
  [[gnu::noinline]] static float MeasuredBasis(Node* n, Node* c, const Box& cb, uint8_t cdir, uint8_t dir,
                                               const float* inner, int wm, int hm, bool* crossFree) {
    const Style& cs = c->style_;
    constexpr bool isRow = MD == 0;
    constexpr int md = MD;
    const bool rowDef = SizeDefined(cb, 0, inner[0]), colDef = SizeDefined(cb, 1, inner[1]);
    float size[2] = {NAN, NAN};
    int mode[2] = {kMeasureUndefined, kMeasureUndefined};
    const bool defined[2] = {rowDef, colDef};
    for (int d = 0; d < 2; ++d) {
      if (defined[d]) {
        size[d] = Resolve(cs.dimension[d], inner[d]);
        mode[d] = kMeasureExactly;
      } else if (Defined(inner[d])) {
        size[d] = inner[d] - cb.Margin(d);
        mode[d] = kMeasureAtMost;
      }
    }
    const float ratio = cs.aspectRatio;
    const bool hasRatio = Defined(ratio) && ratio > 0;
    if (hasRatio) {
      if (!isRow && mode[0] == kMeasureExactly) size[1] = size[0] / ratio, mode[1] = kMeasureExactly;
      else if (isRow && mode[1] == kMeasureExactly) size[0] = size[1] * ratio, mode[0] = kMeasureExactly;
    }
    const bool stretch = AlignChild(n->style_, cs) == kAlignStretch;
    // A stretched cross size with a ratio gives the main size less the item's main margins.
    if (!isRow && !rowDef && Defined(inner[0]) && wm == kMeasureExactly && stretch && mode[0] != kMeasureExactly) {
      size[0] = inner[0] - cb.Margin(0);
      mode[0] = kMeasureExactly;
      if (hasRatio) size[1] = size[0] / ratio - cb.Margin(1), mode[1] = kMeasureExactly;
    }
    if (isRow && !colDef && Defined(inner[1]) && hm == kMeasureExactly && stretch && mode[1] != kMeasureExactly) {
      size[1] = inner[1] - cb.Margin(1);
      mode[1] = kMeasureExactly;
      if (hasRatio) size[0] = size[1] * ratio - cb.Margin(0), mode[0] = kMeasureExactly;
    }
    if (cb.limits[0]) ConstrainMax(cs, 0, inner[0], &mode[0], &size[0]);
    if (cb.limits[1]) ConstrainMax(cs, 1, inner[1], &mode[1], &size[1]);
    // A plain leaf's main size follows its main request alone.
    if (hasRatio || !c->children_.empty() || c->measure_) *crossFree = false;
    RunChild(c, cb, cdir, size[0], size[1], dir, mode[0], mode[1], inner[0], inner[1], false);
    return std::max(c->measured_[md], cb.Pb(md));
  }

  // Grow or shrink the items of one line: a first pass takes out the items their min or max
  // clamps, a second shares what is left among the rest. Shares are scaled by the bases within
  // min and max, the totals by the bare bases; percentage limits are of the line's main size. An item clamped at its max after all growers were
  // taken out still takes its share of an infinite amount: its max.
  [[gnu::always_inline]] static void Flex(std::vector<Item>& items, size_t b, size_t e, int md, const float* inner, float lineMain,
                   float remaining, float totalGrow, float totalShrink) {
    if (remaining == 0) {  // nothing to share: each item keeps its bounded basis
      for (size_t i = b; i < e; ++i) items[i].main = MaxDefined(items[i].hypo, items[i].box->Pb(md));
      return;
    }
    float delta = 0;
    for (size_t i = b; i < e; ++i) {
      Item& it = items[i];
      const Style& cs = it.node->style_;
      const float basis = it.hypo;
      if (remaining < 0) {
        const float scaled = it.shrink * basis;
        if (scaled != 0) {
          const float base = basis + remaining / totalShrink * scaled;
          const float bound = Bound(cs, *it.box, md, base, lineMain);
          if (!std::isnan(base) && base != bound) delta += bound - basis, totalShrink -= it.shrink * it.basis;
        }
      } else if (remaining > 0) {
        const float grow = it.grow;
        if (grow != 0) {
          const float base = basis + remaining / totalGrow * grow;
          const float bound = Bound(cs, *it.box, md, base, lineMain);
          if (!std::isnan(base) && base != bound) delta += bound - basis, totalGrow -= grow;
        }
      }
    }
    remaining -= delta;
    for (size_t i = b; i < e; ++i) {
      Item& it = items[i];
      const Style& cs = it.node->style_;
      const float basis = it.hypo;
      float size = basis;
      if (remaining < 0) {
        const float scaled = it.shrink * basis;
        if (scaled != 0) {
          const float child = totalShrink == 0 ? basis - scaled : basis + remaining / totalShrink * scaled;
          size = Bound(cs, *it.box, md, child, lineMain);
        }
      } else if (remaining > 0) {
        const float grow = it.grow;
        if (grow != 0) size = Bound(cs, *it.box, md, basis + remaining / totalGrow * grow, lineMain);
      }
      it.main = MaxDefined(size, it.box->Pb(md));
    }
  }

  [[gnu::always_inline]] static void Justify(const Style& s, std::vector<Item>& items, size_t b, size_t e, int md, int mainStart,
                      const Box& box, float lineMain, float used, int mainMode, const float* owner, float gap) {
    float remaining = Defined(lineMain) ? lineMain - used : 0;
    if (mainMode == kMeasureAtMost && remaining > 0) {
      const float mn = Resolve(s.minDimension[md], owner[md]);
      remaining = Defined(mn) && mn >= 0 ? std::max(0.0f, mn - box.Pb(md) - used) : 0;
    }
    int autos = 0;
    for (size_t i = b; i < e; ++i)
      autos += int(items[i].box->marginAuto[mainStart]) + int(items[i].box->marginAuto[Opposite(mainStart)]);
    float lead = 0, between = 0;
    const float count = float(e - b);
    // Spacing out content that does not fit falls back to the start.
    const uint8_t justify = remaining >= 0 || s.justifyContent < kJustifySpaceBetween ? s.justifyContent
                                                                                       : uint8_t(kJustifyFlexStart);
    if (autos == 0) {
      switch (justify) {
        case kJustifyCenter: lead = remaining / 2; break;
        case kJustifyFlexEnd: lead = remaining; break;
        case kJustifySpaceBetween: if (count > 1) between = std::max(remaining, 0.0f) / (count - 1); break;
        case kJustifySpaceEvenly: lead = between = remaining / (count + 1); break;
        case kJustifySpaceAround: between = remaining / count, lead = between / 2; break;
        default: break;
      }
    }
    const float perAuto = autos > 0 ? std::max(remaining, 0.0f) / float(autos) : 0;
    float pos = box.PbEdge(mainStart) + lead;
    for (size_t i = b; i < e; ++i) {
      Item& it = items[i];
      if (it.box->marginAuto[mainStart]) pos += perAuto;
      it.mainPos = pos + it.box->margin[mainStart];
      pos += it.box->Margin(md) + it.main;
      if (it.box->marginAuto[Opposite(mainStart)]) pos += perAuto;
      if (i + 1 < e) pos += between + gap;
    }
  }

  static float InsetMargin(const Style& cs, const Box& cbox, int edge, uint8_t cdir, float ref) {
    if (edge == kLeft || edge == kRight || cbox.marginAuto[edge]) return cbox.margin[edge];
    const float v = Resolve(ComputeEdge(cs.margin, edge, cdir), ref);
    return Defined(v) ? v : 0;
  }

  static void Absolutes(Node* n, const Box& box, uint8_t dir, uint8_t mainAxis, uint8_t crossAxis, int crossStart) {
    const Style& s = n->style_;
    const float cb[2] = {n->measured_[0] - box.border[kLeft] - box.border[kRight],
                         n->measured_[1] - box.border[kTop] - box.border[kBottom]};
    const int md = DimOf(mainAxis);
    for (Node* c : n->children_) {
      const Style& cs = c->style_;
      if (cs.positionType != kPositionAbsolute || cs.display == kDisplayNone) continue;
      const uint8_t cdir = ResolveDir(cs, dir);
      const Box cbox = BoxOf(c, cb[0], cdir);
      float lead[2], trail[2], size[2];
      for (int d = 0; d < 2; ++d) {
        // Insets resolve by the parent's direction.
        lead[d] = Resolve(ComputeEdge(cs.position, d == 0 ? kLeft : kTop, dir), cb[d]);
        trail[d] = Resolve(ComputeEdge(cs.position, d == 0 ? kRight : kBottom, dir), cb[d]);
        size[d] = IsDimDefined(cs, d, cb[d]) ? Resolve(cs.dimension[d], cb[d]) : NAN;
        if (!Defined(size[d]) && Defined(lead[d]) && Defined(trail[d]))
          size[d] = Bound(cs, cbox, d, std::max(0.0f, cb[d] - lead[d] - trail[d] - cbox.Margin(d)), cb[d]);
      }
      const float ratio = cs.aspectRatio;
      if (Defined(ratio) && ratio > 0 && Defined(size[0]) != Defined(size[1])) {
        if (Defined(size[0])) size[1] = size[0] / ratio;
        else size[0] = size[1] * ratio;
      }
      if (!Defined(size[0]) || !Defined(size[1])) {
        int mode[2] = {Defined(size[0]) ? kMeasureExactly : kMeasureUndefined,
                       Defined(size[1]) ? kMeasureExactly : kMeasureUndefined};
        if (!Defined(size[0]) && !IsRow(mainAxis) && cb[0] > 0) {
          size[0] = std::max(0.0f, cb[0] - cbox.Margin(0));  // the padding box
          mode[0] = kMeasureAtMost;
        }
        Run(c, size[0], size[1], dir, mode[0], mode[1], cb[0], cb[1], false);
        size[0] = c->measured_[0], size[1] = c->measured_[1];
      }
      // Only sizes from insets were bounded; the exact run bounds every size once more.
      Run(c, size[0], size[1], dir, kMeasureExactly, kMeasureExactly, cb[0], cb[1], true);
      n->layout_.hadOverflow |= c->layout_.hadOverflow;
      float pos[2];
      for (int d = 0; d < 2; ++d) {
        const int le = d == 0 ? kLeft : kTop, te = d == 0 ? kRight : kBottom;
        const float childSize = c->measured_[d];
        // Right-to-left, the right inset wins. Beside an inset, a percentage margin is of the
        // containing block's size on that axis (elsewhere of its width).
        if (Defined(lead[d]) && !(d == 0 && dir == kDirectionRTL && Defined(trail[d]))) {
          pos[d] = box.border[le] + lead[d] + InsetMargin(cs, cbox, le, cdir, cb[d]);
          continue;
        }
        if (Defined(trail[d])) {
          pos[d] = n->measured_[d] - box.border[te] - trail[d] - InsetMargin(cs, cbox, te, cdir, cb[d]) - childSize;
          continue;
        }
        // No insets: placed as justify-content (main axis) or the item's alignment (cross axis)
        // would place a lone item.
        const int startEdge = d == md ? StartEdge(mainAxis) : crossStart;
        const int endEdge = Opposite(startEdge);
        int where = 0;  // 0 start, 1 centre, 2 end
        if (d == md) {
          where = s.justifyContent == kJustifyCenter || s.justifyContent == kJustifySpaceAround ||
                          s.justifyContent == kJustifySpaceEvenly
                      ? 1
                      : s.justifyContent == kJustifyFlexEnd ? 2 : 0;
        } else {
          const uint8_t a = AlignChild(s, cs);
          where = a == kAlignCenter ? 1 : a == kAlignFlexEnd ? 2 : 0;
          (void)crossAxis;
        }
        float fromStart;
        const float outer = childSize + cbox.margin[startEdge] + cbox.margin[endEdge];
        if (where == 1) fromStart = (n->measured_[d] - outer) / 2 + cbox.margin[startEdge];
        else if (where == 2) fromStart = n->measured_[d] - box.PbEdge(endEdge) - outer + cbox.margin[startEdge];
        else fromStart = box.PbEdge(startEdge) + cbox.margin[startEdge];
        pos[d] = (startEdge == kRight || startEdge == kBottom) ? n->measured_[d] - fromStart - childSize : fromStart;
      }
      c->raw_[0] = pos[0], c->raw_[1] = pos[1];
    }
  }

  static bool Unchanged(Node* root, float w, float h, uint8_t ownerDir, int wm, int hm, float ow, float oh) {
    if (root->dirty_ || !root->haveLayoutCache_ || root->children_.empty()) return false;
    const Node::Cached& c = root->layoutCache_;
    if (wm == kMeasureUndefined) w = NAN;
    if (hm == kMeasureUndefined) h = NAN;
    return c.wMode == wm && c.hMode == hm && c.direction == ResolveDir(root->style_, ownerDir) &&
           Identical(c.availW, w) && Identical(c.availH, h) && Identical(c.ownerW, ow) && Identical(c.ownerH, oh);
  }

  static void Finish(Node* root, const float* pos, float ownerW, float ownerH) {
    root->raw_[0] = pos[0], root->raw_[1] = pos[1];
    Round(root, 0, 0, ownerW, ownerH, true);
  }

  static bool Whole(float v) { return std::fabs(v) < 2147483648.0f && v == float(int32_t(v)); }
  static bool Whole(double v) { return v > -9.0e15 && v < 9.0e15 && v == double(int64_t(v)); }

  // absWhole: the absolute origin is in whole pixels. A whole value rounds to itself whatever
  // the node type, so a node whose results are all whole needs no rounding arithmetic.
  static void Round(Node* n, double absLeft, double absTop, float parentW, float parentH, bool absWhole) {
    double nodeLeft, nodeTop;
    const bool whole = RoundOne(n, absLeft, absTop, parentW, parentH, absWhole, &nodeLeft, &nodeTop);
    if (n->children_.empty()) return;
    const bool childWhole = whole || (Whole(nodeLeft) && Whole(nodeTop));
    const float w = n->layout_.dimension[0], h = n->layout_.dimension[1];
    // Leaves, most of a tree, are rounded in place rather than by a call each.
    for (Node* c : n->children_) {
      if (!c->children_.empty()) {
        Round(c, nodeLeft, nodeTop, w, h, childWhole);
      } else {
        double cl, ct;
        RoundOne(c, nodeLeft, nodeTop, w, h, childWhole, &cl, &ct);
      }
    }
  }

  // Rounds one node's results; says whether they were all whole, and gives its absolute origin.
  [[gnu::always_inline]] static bool RoundOne(Node* n, double absLeft, double absTop, float parentW, float parentH,
                                              bool absWhole, double* originLeft, double* originTop) {
    const double left = n->raw_[0], top = n->raw_[1], w = n->raw_[2], h = n->raw_[3];
    const double nodeLeft = absLeft + left, nodeTop = absTop + top;
    const double right = nodeLeft + w, bottom = nodeTop + h;
    Layout& l = n->layout_;
    const bool whole = absWhole && Whole(n->raw_[0]) && Whole(n->raw_[1]) && Whole(n->raw_[2]) && Whole(n->raw_[3]);
    if (whole) {
      l.position[kLeft] = float(left);
      l.position[kTop] = float(top);
      l.dimension[0] = float(right) - float(nodeLeft);
      l.dimension[1] = float(bottom) - float(nodeTop);
    } else if (n->nodeType_ != kNodeTypeText) {
      l.position[kLeft] = RoundToPixel(left);
      l.position[kTop] = RoundToPixel(top);
      l.dimension[0] = RoundToPixel(right) - RoundToPixel(nodeLeft);
      l.dimension[1] = RoundToPixel(bottom) - RoundToPixel(nodeTop);
    } else {
      const bool text = true;
      l.position[kLeft] = RoundToPixel(left, false, text);
      l.position[kTop] = RoundToPixel(top, false, text);
      const bool fracW = text && !SameFloat(float(Frac(w)), 0) && !SameFloat(float(Frac(w)), 1);
      const bool fracH = text && !SameFloat(float(Frac(h)), 0) && !SameFloat(float(Frac(h)), 1);
      l.dimension[0] = RoundToPixel(right, fracW, text && !fracW) - RoundToPixel(nodeLeft, false, text);
      l.dimension[1] = RoundToPixel(bottom, fracH, text && !fracH) - RoundToPixel(nodeTop, false, text);
    }
    l.position[kRight] = Defined(parentW) ? parentW - l.position[kLeft] - l.dimension[0] : 0;
    l.position[kBottom] = Defined(parentH) ? parentH - l.position[kTop] - l.dimension[1] : 0;
    *originLeft = nodeLeft, *originTop = nodeTop;
    return whole;
  }
};

bool CalculateLayout(Node* root, float ownerWidth, float ownerHeight, uint8_t direction) {
  if (!root) return false;
  // Depth first, without recursion: refuse trees the recursive pass could not survive.
  {
    // Scratch reused by each layout; holds no game state.
    static thread_local std::vector<std::pair<const Node*, int>> stack;
    stack.clear();
    stack.push_back({root, 1});
    while (!stack.empty()) {
      auto [n, depth] = stack.back();
      stack.pop_back();
      if (depth > kMaxLayoutDepth) return false;
      if (n->Children().empty()) continue;
      // Leaves are judged by their parent's depth, so only containers go on the stack.
      if (depth + 1 > kMaxLayoutDepth) return false;
      for (const Node* c : n->Children())
        if (!c->Children().empty()) stack.push_back({c, depth + 1});
    }
  }
  if (direction > kMaxDirection) direction = kDirectionInherit;
  // An infinite owner constrains nothing.
  if (!std::isfinite(ownerWidth)) ownerWidth = NAN;
  if (!std::isfinite(ownerHeight)) ownerHeight = NAN;
  const Style& s = root->GetStyle();
  const uint8_t dir = ResolveDir(s, direction);
  const Box box = ResolveBox(s, ownerWidth, dir);
  const float owner[2] = {ownerWidth, ownerHeight};
  float size[2];
  int mode[2];
  for (int d = 0; d < 2; ++d) {
    const float mx = Resolve(s.maxDimension[d], owner[d]);
    if (IsDimDefined(s, d, owner[d])) {
      size[d] = Resolve(s.dimension[d], owner[d]);
      mode[d] = kMeasureExactly;
    } else if (Defined(mx) && mx >= 0) {
      size[d] = mx - box.Margin(d);
      mode[d] = kMeasureAtMost;
    } else if (Defined(owner[d])) {
      size[d] = std::max(0.0f, owner[d] - box.Margin(d));
      mode[d] = kMeasureExactly;
    } else {
      size[d] = NAN;
      mode[d] = kMeasureUndefined;
    }
  }
  // A clean tree asked for the same layout again keeps it; anything else is laid out afresh.
  if (LayoutPass::Unchanged(root, size[0], size[1], direction, mode[0], mode[1], ownerWidth, ownerHeight)) return true;
  if (++LayoutPass::Generation() == 0) ++LayoutPass::Generation();  // 0 marks nodes never given a basis
  LayoutPass::Current() = &LayoutPass::OwnLevels();
  LayoutPass::Run(root, size[0], size[1], direction, mode[0], mode[1], ownerWidth, ownerHeight, true);
  float pos[2] = {box.margin[0], box.margin[1]};
  if (s.positionType == kPositionRelative) {
    for (int d = 0; d < 2; ++d) {
      const float lead = Resolve(ComputeEdge(s.position, d == 0 ? kLeft : kTop, dir), owner[d]);
      const float trail = Resolve(ComputeEdge(s.position, d == 0 ? kRight : kBottom, dir), owner[d]);
      if (Defined(lead)) pos[d] += lead;
      else if (Defined(trail)) pos[d] -= trail;
    }
  }
  LayoutPass::Finish(root, pos, ownerWidth, ownerHeight);
  return true;
}

}  // namespace flexbox
