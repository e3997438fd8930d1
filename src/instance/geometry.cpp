/*
 * Tests shapes against each other by projecting them onto edge normals: a RotatedBox test answers
 * false at the first axis where the two intervals leave a gap, and true when no tried axis shows
 * one. Two normals per box are enough, because opposite edges of a rectangle are parallel. The
 * rounding helpers and the tests keep no state; the collision settings are one shared object.
 */
#include "instance/geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

CollisionSettings& Collision_Settings() {
  static CollisionSettings s;
  return s;
}

// The upper bound is exclusive because 2147483648 is a float one above the largest int32_t.
int32_t Geom_RoundInt(float v) {
  // The range test also sends NaN to the sentinel, as the hardware conversion does.
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  return int32_t(std::nearbyint(v));
}

float Geom_Round(float v) { return std::nearbyint(v); }

float Geom_Snap(float v) {
  const float r = Geom_Round(v);
  return std::fabs(v - r) < 0.0001f ? r : v;
}

GeomPoint RotatedBox_EdgeNormal(GeomPoint a, GeomPoint b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  // A collapsed edge (zero scale) gives no axis: every projection meets on it.
  if (!(len > 0)) return {0, 0};
  // Unit length matters to the ellipse test, which adds a radius to projections. An edge from (0,
  // 0) to (3, 4) has length 5 and gives (-0.8, 0.6).
  return {-dy / len, dx / len};
}

void RotatedBox_EdgeNormals(const RotatedBox& box, GeomPoint out[2]) {
  out[0] = RotatedBox_EdgeNormal(box.p[0], box.p[1]);
  out[1] = RotatedBox_EdgeNormal(box.p[1], box.p[2]);
}

namespace {

inline float Dot(GeomPoint a, GeomPoint b) { return a.x * b.x + a.y * b.y; }

// Needs at least one point, since the interval starts from pts[0].
void Project(const GeomPoint* pts, int n, GeomPoint axis, float* lo, float* hi) {
  *lo = *hi = Dot(pts[0], axis);
  for (int i = 1; i < n; ++i) {
    const float d = Dot(pts[i], axis);
    *lo = std::min(*lo, d);
    *hi = std::max(*hi, d);
  }
}

bool Separated(const GeomPoint* a, int na, const GeomPoint* b, int nb, GeomPoint axis) {
  float alo, ahi, blo, bhi;
  Project(a, na, axis, &alo, &ahi);
  Project(b, nb, axis, &blo, &bhi);
  // Strict comparisons let touching intervals meet: [0, 2] and [2, 5] are not separated.
  return ahi < blo || bhi < alo;
}

}  // namespace

bool RotatedBox_OverlapsBox(const RotatedBox& a, const RotatedBox& b) {
  GeomPoint axes[4];
  RotatedBox_EdgeNormals(a, axes);
  RotatedBox_EdgeNormals(b, axes + 2);
  for (const GeomPoint& ax : axes)
    if (Separated(a.p, 4, b.p, 4, ax)) return false;
  return true;
}

bool RotatedBox_ContainsPoint(const RotatedBox& box, float x, float y) {
  GeomPoint axes[2];
  RotatedBox_EdgeNormals(box, axes);
  const GeomPoint pt{x, y};
  for (const GeomPoint& ax : axes) {
    float lo, hi;
    Project(box.p, 4, ax, &lo, &hi);
    const float d = Dot(pt, ax);
    if (d < lo || d > hi) return false;
  }
  return true;
}

bool RotatedBox_OverlapsLine(const RotatedBox& box, float x1, float y1, float x2, float y2) {
  const GeomPoint line[2] = {{x1, y1}, {x2, y2}};
  GeomPoint axes[3];
  RotatedBox_EdgeNormals(box, axes);
  axes[2] = RotatedBox_EdgeNormal(line[0], line[1]);
  for (const GeomPoint& ax : axes)
    if (Separated(box.p, 4, line, 2, ax)) return false;
  return true;
}

bool RotatedBox_OverlapsEllipse(const RotatedBox& box, float cx, float cy, float rx, float ry) {
  // An ellipse without width or height is tested as the line between its corners, which also
  // avoids dividing by zero below.
  if (!(rx > 0) || !(ry > 0)) return RotatedBox_OverlapsLine(box, cx - rx, cy - ry, cx + rx, cy + ry);
  // Squash x so that the ellipse becomes a circle of radius ry.
  const float k = ry / rx;
  RotatedBox s;
  for (int i = 0; i < 4; ++i) s.p[i] = {box.p[i].x * k, box.p[i].y};
  const GeomPoint c{cx * k, cy};
  GeomPoint axes[2];
  RotatedBox_EdgeNormals(s, axes);
  for (const GeomPoint& ax : axes) {
    float lo, hi;
    Project(s.p, 4, ax, &lo, &hi);
    const float d = Dot(c, ax);
    if (d + ry < lo || d - ry > hi) return false;
  }
  return true;
}

RotatedBox RotatedBox_FromRect(float x1, float y1, float x2, float y2) {
  return RotatedBox{{{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}};
}

bool Ellipse_ContainsPoint(float x1, float y1, float x2, float y2, float x, float y) {
  const double cx = (double(x1) + x2) / 2, cy = (double(y1) + y2) / 2;
  const double hx = std::fabs(double(x2) - x1) / 2, hy = std::fabs(double(y2) - y1) / 2;
  // A rect of zero width or height contains no point: the division gives infinity or NaN, and the
  // comparison below then fails.
  const double dx = (x - cx) / hx, dy = (y - cy) / hy;
  return dx * dx + dy * dy <= 1;
}
