// The geometry tests and the scheduler-resolution pair of the "Game.." built-ins.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runner/geometry.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "vm/args.h"

namespace {

using vm::GetArgFloat;
using vm::GetArgReal;
using vm::SetReal;

// All four edges count as inside. The corners must already be ordered: with l greater than r no x
// can pass both tests, so the answer is false.
bool InRect(float x, float y, float l, float t, float r, float b) { return l <= x && x <= r && t <= y && y <= b; }

void F_SchedulerResolutionSet(RValue&, void*, void*, int32_t, RValue* a) {
  Timing_SetSchedulerResolution(vm::GetArgInt32(a, 0));
}

void F_SchedulerResolutionGet(RValue& result, void*, void*, int32_t, RValue*) {
  const SchedulerState& s = Scheduler();
  SetReal(result, s.InForce ? s.Period : -1);
}

// No swapping takes place here, so reversed corners hold nothing: (5,5) against (10,10)-(0,0)
// fails at 10 <= 5 and gives 0.
void F_PointInRectangle(RValue& result, void*, void*, int32_t, RValue* a) {
  const float px = GetArgFloat(a, 0), py = GetArgFloat(a, 1);
  const float x1 = GetArgFloat(a, 2), y1 = GetArgFloat(a, 3), x2 = GetArgFloat(a, 4), y2 = GetArgFloat(a, 5);
  SetReal(result, InRect(px, py, x1, y1, x2, y2) ? 1 : 0);
}

void F_PointInTriangle(RValue& result, void*, void*, int32_t, RValue* a) {
  double v[8];
  for (int i = 0; i < 8; ++i) v[i] = GetArgReal(a, i);
  SetReal(result, PointInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) ? 1 : 0);
}

void F_PointInCircle(RValue& result, void*, void*, int32_t, RValue* a) {
  const float px = GetArgFloat(a, 0), py = GetArgFloat(a, 1);
  const float cx = GetArgFloat(a, 2), cy = GetArgFloat(a, 3), radius = GetArgFloat(a, 4);
  // The distance itself is compared, not its square, so a negative radius contains no point. An
  // offset of (3,4) gives 5, which a radius of 5 still accepts.
  const float d = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
  SetReal(result, d <= radius ? 1 : 0);
}

void F_RectangleInRectangle(RValue& result, void*, void*, int32_t, RValue* a) {
  float s[4], d[4];
  for (int i = 0; i < 4; ++i) s[i] = GetArgFloat(a, i), d[i] = GetArgFloat(a, 4 + i);
  SetReal(result, RectangleInRectangle(s[0], s[1], s[2], s[3], d[0], d[1], d[2], d[3]));
}

void F_RectangleInTriangle(RValue& result, void*, void*, int32_t, RValue* a) {
  double v[10];
  for (int i = 0; i < 10; ++i) v[i] = GetArgReal(a, i);
  SetReal(result, RectangleInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]));
}

void F_RectangleInCircle(RValue& result, void*, void*, int32_t, RValue* a) {
  float v[7];
  for (int i = 0; i < 7; ++i) v[i] = GetArgFloat(a, i);
  SetReal(result, RectangleInCircle(v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
}

struct Entry {
  const char* name;
  vm::BuiltinFn fn;
};
constexpr Entry kEntries[] = {
    {"scheduler_resolution_set", F_SchedulerResolutionSet}, {"scheduler_resolution_get", F_SchedulerResolutionGet},
    {"point_in_rectangle", F_PointInRectangle},             {"point_in_triangle", F_PointInTriangle},
    {"point_in_circle", F_PointInCircle},                   {"rectangle_in_rectangle", F_RectangleInRectangle},
    {"rectangle_in_triangle", F_RectangleInTriangle},       {"rectangle_in_circle", F_RectangleInCircle},
};

// Closest point of the rectangle to the centre, squared distance; the rectangle is taken as given.
float ClosestDistanceSquared(float sx1, float sy1, float sx2, float sy2, float cx, float cy) {
  // Clamps the centre to the rectangle, one axis at a time. For a rectangle from 0 to 10 and a
  // centre at 12, the larger of 0 and 12 is cut back to 10, leaving a gap of 2 that adds 4 to the
  // result. A centre within the range gives no gap.
  const float qx = std::min(sx2, sx1 > cx ? sx1 : cx);
  const float qy = std::min(sy2, sy1 > cy ? sy1 : cy);
  return (qx - cx) * (qx - cx) + (qy - cy) * (qy - cy);
}

}  // namespace

// Solves for the point as vertex 1 plus u times the edge to vertex 3 plus w times the edge to
// vertex 2. For (0,0), (4,0), (0,4) and the point (1,1), u and w are both 64/256 = 0.25, so it is
// inside. At (2,2) both are 0.5 and their sum of 1 fails the strict test.
bool PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3) {
  const double ex = x3 - x1, ey = y3 - y1, fx = x2 - x1, fy = y2 - y1, gx = px - x1, gy = py - y1;
  const double ee = ex * ex + ey * ey, ef = ex * fx + ey * fy, eg = ex * gx + ey * gy;
  const double ff = fx * fx + fy * fy, fg = fx * gx + fy * gy;
  // If the vertices lie on one line and the determinant comes out as exactly zero, inv is
  // infinite. Then u and w are infinite or NaN and the last test fails, so such a triangle holds
  // no point.
  const double inv = 1.0 / (ee * ff - ef * ef);
  const double u = (ff * eg - ef * fg) * inv;
  const double w = (ee * fg - ef * eg) * inv;
  return u >= 0 && w >= 0 && u + w < 1;
}

int RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2, float dy2) {
  if (sx1 > sx2) std::swap(sx1, sx2);
  if (sy1 > sy2) std::swap(sy1, sy2);
  if (dx1 > dx2) std::swap(dx1, dx2);
  if (dy1 > dy2) std::swap(dy1, dy2);
  const float L1 = sx1, T1 = sy1, R1 = sx2, B1 = sy2, L2 = dx1, T2 = dy1, R2 = dx2, B2 = dy2;
  auto inDest = [&](float x, float y) { return InRect(x, y, L2, T2, R2, B2); };
  auto inSource = [&](float x, float y) { return InRect(x, y, L1, T1, R1, B1); };
  auto inBoth = [&](float x, float y) { return inDest(x, y) && inSource(x, y); };
  // One bit for each source corner inside the destination. A rectangle is convex, so all four bits
  // (15) prove that the whole source is inside.
  const int mask = (inDest(L1, T1) ? 1 : 0) | (inDest(R1, T1) ? 2 : 0) | (inDest(R1, B1) ? 4 : 0) |
                   (inDest(L1, B1) ? 8 : 0);
  if (mask == 15) return 1;
  if (mask != 0) return 2;
  // Reached only when no source corner is in the destination. This catches a destination lying
  // within the source, which is an overlap and not containment.
  if (inSource(L2, T2) || inSource(R2, T2) || inSource(R2, B2) || inSource(L2, B2)) return 2;
  // Two bars can cross with no corner of either inside the other, so the points where their edge
  // lines meet are tried too. Source (0,4)-(10,6) and destination (4,0)-(6,10) meet at (4,4),
  // which lies in both.
  if (inBoth(L2, T1) || inBoth(R2, T1) || inBoth(R2, B1) || inBoth(L2, B1)) return 2;
  if (inBoth(L1, T2) || inBoth(R1, T2) || inBoth(R1, B2) || inBoth(L1, B2)) return 2;
  return 0;
}

int RectangleInTriangle(double sx1, double sy1, double sx2, double sy2, double x1, double y1, double x2, double y2,
                        double x3, double y3) {
  const double cx[4] = {sx1, sx2, sx2, sx1}, cy[4] = {sy1, sy1, sy2, sy2};
  int inside = 0;
  for (int i = 0; i < 4; ++i) inside += PointInTriangle(cx[i], cy[i], x1, y1, x2, y2, x3, y3) ? 1 : 0;
  if (inside == 4) return 1;
  if (inside > 0) return 2;
  const float tx[3] = {float(x1), float(x2), float(x3)}, ty[3] = {float(y1), float(y2), float(y3)};
  float rx[4], ry[4];
  for (int i = 0; i < 4; ++i) rx[i] = float(cx[i]), ry[i] = float(cy[i]);
  // Separating-axis test on coordinates narrowed to float: the two rectangle normals, then the
  // normal of each triangle edge. Two convex shapes are apart exactly when their projections on
  // one of these axes are apart.
  const float axes[5][2] = {{0, 1},
                            {1, 0},
                            {-(ty[1] - ty[0]), tx[1] - tx[0]},
                            {-(ty[2] - ty[1]), tx[2] - tx[1]},
                            {-(ty[0] - ty[2]), tx[0] - tx[2]}};
  for (const auto& axis : axes) {
    float triMin = INFINITY, triMax = -INFINITY, rectMin = INFINITY, rectMax = -INFINITY;
    bool nan = false;
    for (int i = 0; i < 3; ++i) {
      const float p = tx[i] * axis[0] + ty[i] * axis[1];
      // std::min and std::max with the running value first drop a NaN argument, so it has to be
      // noted separately.
      nan |= std::isnan(p);
      triMin = std::min(triMin, p), triMax = std::max(triMax, p);
    }
    for (int i = 0; i < 4; ++i) {
      const float p = rx[i] * axis[0] + ry[i] * axis[1];
      nan |= std::isnan(p);
      rectMin = std::min(rectMin, p), rectMax = std::max(rectMax, p);
    }
    // One separating axis settles it. Projections that merely share an end point count as
    // separated here.
    if (nan || rectMax <= triMin || triMax <= rectMin) return 0;
  }
  return 2;
}

int RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float radius) {
  const float r2 = radius * radius;
  // A NaN anywhere is no overlap.
  if (!(ClosestDistanceSquared(sx1, sy1, sx2, sy2, cx, cy) <= r2)) return 0;
  // Corners are compared by squared distance. A circle is convex, so four corners within it put
  // the whole rectangle within it: for (0,0)-(10,10) and centre (5,5) each corner is at 50, so
  // radius 8 (64) gives 1 and radius 6 (36) gives 2.
  auto within = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2; };
  return within(sx1, sy1) && within(sx2, sy1) && within(sx2, sy2) && within(sx1, sy2) ? 1 : 2;
}

int CircleInRectangle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float radius) {
  // This has to come first: a circle far outside is also further than its radius from all four
  // edge lines and would pass the test below.
  if (!(ClosestDistanceSquared(sx1, sy1, sx2, sy2, cx, cy) <= radius * radius)) return 0;
  const double r = radius;
  // The comparison is strict, so a circle touching an edge from within gives 2. In (0,0)-(10,10)
  // with centre (5,5), radius 4 gives 1 and radius 5 gives 2.
  const bool clear = std::fabs(double(cx) - sx1) > r && std::fabs(double(cx) - sx2) > r &&
                     std::fabs(double(cy) - sy1) > r && std::fabs(double(cy) - sy2) > r;
  return clear ? 1 : 2;
}

// The name goes straight to strcmp, so it must not be null, and it has to match in case as well.
vm::BuiltinFn Geometry_Builtin(const char* name) {
  for (const Entry& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.fn;
  return nullptr;
}
