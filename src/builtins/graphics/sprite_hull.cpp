// sprite_get_convex_hull: a Graham scan over the first and last opaque pixel of every row of a
// sprite's first frame, optionally reduced by merging the shortest edges.
#include <algorithm>
#include <cmath>

#include "builtins/graphics/graphics_internal.h"
#include "gfx/bitmap.h"
#include "sprite/sprite.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/errors.h"

namespace {

constexpr float kAnchorAngle = 8.0f;           // above any atan2: the anchor sorts first
constexpr float kAnchorRowAngle = -6.2831855f;  // below any atan2: the anchor's row sorts last

float EdgeLength(const HullPoint& a, const HullPoint& b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  return dx * dx + dy * dy;
}

void Reduce(std::vector<HullPoint>& hull, size_t limit) {
  std::vector<float> lengths(hull.size());
  for (size_t i = 0; i < hull.size(); ++i) lengths[i] = EdgeLength(hull[i], hull[(i + 1) % hull.size()]);
  while (hull.size() > limit) {
    const size_t n = hull.size();
    const size_t k = size_t(FloatVector_IndexOfMin(lengths));
    const size_t next = k + 1 < n ? k + 1 : 0;
    HullPoint merged = hull[k];
    merged.x = (hull[k].x + hull[next].x) * 0.5f;
    merged.y = (hull[k].y + hull[next].y) * 0.5f;
    size_t at;
    if (k + 1 < n) {
      hull[k] = merged;
      hull.erase(hull.begin() + ptrdiff_t(k + 1));
      lengths.erase(lengths.begin() + ptrdiff_t(k));
      at = k;
    } else {
      // The closing edge: the merged point stays last and the first point goes.
      hull[n - 1] = merged;
      hull.erase(hull.begin());
      lengths.pop_back();
      std::rotate(lengths.begin(), lengths.begin() + 1, lengths.end());
      at = n - 2;
    }
    const size_t m = hull.size();
    const size_t before = (at + m - 1) % m;
    lengths[before] = EdgeLength(hull[before], hull[at]);
    lengths[at] = EdgeLength(hull[at], hull[(at + 1) % m]);
  }
}

}  // namespace

int32_t FloatVector_IndexOfMin(const std::vector<float>& values) {
  int32_t best = 0;
  for (size_t i = 1; i < values.size(); ++i)
    if (values[i] < values[size_t(best)]) best = int32_t(i);
  return best;
}

std::vector<HullPoint> Sprite_ComputeConvexHull(int32_t index, int32_t maxPoints) {
  std::vector<HullPoint> points;
  CSprite* s = Sprite_Data(index);
  if (!s || s->kind != 0) return points;
  if (s->frameBitmaps.empty()) s->BuildFrameBitmaps();
  const CBitmap32* b = s->frameBitmaps.empty() ? nullptr : s->frameBitmaps[0];
  if (!b || !b->pixels || b->width <= 0 || b->height <= 0) return points;

  // Candidates, bottom row first: the last then the first opaque pixel of each row. The box is
  // kept inside the bitmap (a manual box may reach past it).
  if (!(s->bboxBottom >= 0.0f)) return points;
  const float top = std::max(s->bboxTop, 0.0f);
  const float right = std::min(s->bboxRight, float(b->width - 1));
  const int32_t left = s->bboxLeft > 0.0f ? (s->bboxLeft < float(b->width) ? int32_t(s->bboxLeft) : b->width) : 0;
  const int32_t bottom = s->bboxBottom < float(b->height - 1) ? int32_t(s->bboxBottom) : b->height - 1;
  for (int32_t y = bottom; y >= 0 && float(y) >= top; --y) {
    const uint32_t* row = b->pixels + size_t(y) * size_t(b->width);
    int32_t first = -1, last = -1;
    for (int32_t x = left; float(x) <= right; ++x)
      if (row[x] >> 24) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    if (last != first) points.push_back({float(last), float(y), 0.0f});
    points.push_back({float(first), float(y), 0.0f});
  }
  if (points.empty()) return points;

  const HullPoint anchor = points[0];
  points[0].angle = kAnchorAngle;
  for (size_t i = 1; i < points.size(); ++i) {
    const float dy = points[i].y - anchor.y, dx = points[i].x - anchor.x;
    points[i].angle = dy == 0.0f ? kAnchorRowAngle : float(std::atan2(double(dy), double(dx)));
  }
  // Points of one angle keep the scan's order, nearest the anchor first, so the scan below drops
  // the inner ones of a straight run.
  std::stable_sort(points.begin(), points.end(), [](const HullPoint& a, const HullPoint& b) { return a.angle > b.angle; });

  std::vector<HullPoint> hull;
  hull.reserve(points.size());
  for (const HullPoint& p : points) {
    while (hull.size() > 1) {
      const HullPoint& a = hull[hull.size() - 1];
      const HullPoint& c = hull[hull.size() - 2];
      if ((a.x - c.x) * (p.y - a.y) - (a.y - c.y) * (p.x - a.x) < 0.0f) break;
      hull.pop_back();
    }
    hull.push_back(p);
  }
  if (maxPoints > 0 && hull.size() > size_t(maxPoints)) Reduce(hull, size_t(maxPoints));
  return hull;
}

namespace gfxb {

void F_SpriteGetConvexHull(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc != 1 && argc != 2) {
    vm::RuntimeError("sprite_get_convex_hull takes 1 or 2 parameters, called with %d\n", argc);
    if (argc < 1) return;  // no sprite to read; more arguments go on without a limit
  }
  const int32_t sprite = vm::GetArgRef(args, 0, kRefSprite, false);
  const int32_t limit = argc == 2 ? vm::GetArgInt32(args, 1) : -1;
  const std::vector<HullPoint> hull = Sprite_ComputeConvexHull(sprite, limit);
  RValue_Free(&result);
  vm::Array_MakeEmpty(&result);
  for (int32_t i = int32_t(hull.size()) * 2 - 1; i >= 0; --i) {  // the last first: the array grows once
    const HullPoint& p = hull[size_t(i / 2)];
    RValue cell;
    RValue_SetReal(&cell, double(i % 2 ? p.y : p.x));
    vm::Array_SetElement(&result, &cell, nullptr, i);
  }
}

}  // namespace gfxb
