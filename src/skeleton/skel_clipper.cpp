// The clipper and the clip-polygon triangulator.
#include "skeleton/skel_clipper.h"

#include <cmath>
#include <numeric>

namespace skel {

namespace {

// Twice the signed area of triangle a, b, c: positive when c lies left of the line from a to b
// with y up. (0,0), (1,0), (0,1) gives 1.
inline double Cross(double ax, double ay, double bx, double by, double cx, double cy) {
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Beyond this many points the ear test (quadratic per ear) is skipped: hostile polygons get a fan.
constexpr int32_t kEarTestLimit = 2048;

// `s` is the polygon's winding sign, so one test serves both directions. Points on an edge count
// as inside.
bool InTriangle(double px, double py, double ax, double ay, double bx, double by, double cx, double cy, double s) {
  return Cross(ax, ay, bx, by, px, py) * s >= 0 && Cross(bx, by, cx, cy, px, py) * s >= 0 &&
         Cross(cx, cy, ax, ay, px, py) * s >= 0;
}

}  // namespace

// Cuts off one convex corner at a time whose triangle holds no other point, until three points
// remain. Fewer than three points leave `out` empty.
void Triangulate(const float* xy, int32_t count, std::vector<uint16_t>* out) {
  out->clear();
  if (count < 3) return;
  // The largest index is then 65535, which still fits uint16_t.
  if (count > 65536) count = 65536;
  double area = 0;
  // Shoelace sum; only its sign is used, to tell the winding.
  for (int32_t i = 0, j = count - 1; i < count; j = i++)
    area += double(xy[j * 2]) * xy[i * 2 + 1] - double(xy[i * 2]) * xy[j * 2 + 1];
  const double s = area < 0 ? -1 : 1;
  static thread_local std::vector<int32_t> idx;  // reused: clipping allocates nothing once grown
  idx.resize(static_cast<size_t>(count));
  std::iota(idx.begin(), idx.end(), 0);
  // Without the test each pass cuts at position 0, which gives (count-1, 0, 1), (count-1, 1, 2)
  // and so on: a fan around the last point.
  const bool testEars = count <= kEarTestLimit;
  size_t start = 0;
  while (idx.size() > 3) {
    const size_t m = idx.size();
    size_t ear = m;
    for (size_t k = 0; k < m && testEars; ++k) {
      const size_t i = (start + k) % m;
      const int32_t p = idx[(i + m - 1) % m], c = idx[i], n = idx[(i + 1) % m];
      const double ax = xy[p * 2], ay = xy[p * 2 + 1], bx = xy[c * 2], by = xy[c * 2 + 1], cx = xy[n * 2],
                   cy = xy[n * 2 + 1];
      if (Cross(ax, ay, bx, by, cx, cy) * s <= 0) continue;  // reflex or flat corner
      bool blocked = false;
      for (size_t j = 0; j < m && !blocked; ++j) {
        const int32_t q = idx[j];
        // Corners are skipped by index, not by position, so another point with the same
        // coordinates as a corner still blocks the ear.
        if (q == p || q == c || q == n) continue;
        blocked = InTriangle(xy[q * 2], xy[q * 2 + 1], ax, ay, bx, by, cx, cy, s);
      }
      if (!blocked) {
        ear = i;
        break;
      }
    }
    if (ear == m) ear = start % m;  // no clean ear (crossing or flat polygon): cut one anyway
    out->push_back(uint16_t(idx[(ear + m - 1) % m]));
    out->push_back(uint16_t(idx[ear]));
    out->push_back(uint16_t(idx[(ear + 1) % m]));
    // Each pass removes exactly one point, so the loop ends whatever the shape. A quad takes one
    // pass plus the final triangle.
    idx.erase(idx.begin() + std::ptrdiff_t(ear));
    // Resumes at the corner before the cut, whose angle has just changed.
    start = ear == 0 ? 0 : ear - 1;
  }
  out->push_back(uint16_t(idx[0]));
  out->push_back(uint16_t(idx[1]));
  out->push_back(uint16_t(idx[2]));
}

bool SkeletonClipper::ClipStart(const Slot& slot, const ClippingAttachment* clip) {
  if (clipAttachment || !clip) return false;
  const int32_t n = clip->worldVerticesLength;
  // The length counts floats, so 6 means three points.
  if (n < 6) return false;
  polygon_.assign(size_t(n), 0.0f);
  clip->ComputeWorldVertices(slot, 0, n, polygon_.data(), 0, 2);
  std::vector<uint16_t>& tris = triangles_;
  Triangulate(polygon_.data(), n / 2, &tris);
  pieces_.clear();
  for (size_t t = 0; t + 2 < tris.size(); t += 3) {
    float p[6];
    for (int k = 0; k < 3; ++k) p[k * 2] = polygon_[tris[t + k] * 2u], p[k * 2 + 1] = polygon_[tris[t + k] * 2u + 1];
    const double a = Cross(p[0], p[1], p[2], p[3], p[4], p[5]);
    // Written as a negated comparison so that NaN areas are dropped as well.
    if (!(std::fabs(a) > 1e-12)) continue;  // flat pieces clip nothing in
    // Swapping the last two corners makes the piece counter-clockwise, which the `>= 0` inside
    // test in ClipTriangles depends on.
    if (a < 0) std::swap(p[2], p[4]), std::swap(p[3], p[5]);
    pieces_.insert(pieces_.end(), p, p + 6);
  }
  // Set even when no piece survived; the clip is then active and ClipTriangles gives empty output.
  clipAttachment = clip;
  return true;
}

void SkeletonClipper::ClipEndWithSlot(const Slot& slot) {
  if (clipAttachment && clipAttachment->endSlot == slot.data) ClipEnd();
}

void SkeletonClipper::ClipEnd() {
  clipAttachment = nullptr;
  pieces_.clear();
}

// Cuts each source triangle against each piece and replaces the previous output. With no clip
// running there are no pieces and the output is empty, so callers need to check IsClipping first.
void SkeletonClipper::ClipTriangles(const float* v, const uint16_t* triangles, int32_t indexCount, const float* uvs) {
  clippedVertices.clear();
  clippedUVs.clear();
  clippedTriangles.clear();
  for (int32_t t = 0; t + 2 < indexCount; t += 3) {
    const uint16_t i0 = triangles[t], i1 = triangles[t + 1], i2 = triangles[t + 2];
    const double x1 = v[i0 * 2], y1 = v[i0 * 2 + 1], x2 = v[i1 * 2], y2 = v[i1 * 2 + 1], x3 = v[i2 * 2],
                 y3 = v[i2 * 2 + 1];
    // Twice the signed area, and the divisor for the corner weights below.
    const double d = (y2 - y3) * (x1 - x3) + (x3 - x2) * (y1 - y3);
    if (!(std::fabs(d) > 1e-12)) continue;  // a flat triangle covers nothing
    for (size_t pc = 0; pc + 5 < pieces_.size(); pc += 6) {
      const float* c = &pieces_[pc];
      // Sutherland-Hodgman against the three edges of the convex piece.
      polygon_.assign({float(x1), float(y1), float(x2), float(y2), float(x3), float(y3)});
      for (int e = 0; e < 3 && polygon_.size() >= 6; ++e) {
        // The modulo wraps the third edge back to the first corner.
        const double ax = c[e * 2], ay = c[e * 2 + 1], bx = c[(e * 2 + 2) % 6], by = c[(e * 2 + 3) % 6];
        scratch_.clear();
        const size_t m = polygon_.size() / 2;
        for (size_t k = 0; k < m; ++k) {
          const double px = polygon_[k * 2], py = polygon_[k * 2 + 1];
          const double qx = polygon_[((k + 1) % m) * 2], qy = polygon_[((k + 1) % m) * 2 + 1];
          const double sp = Cross(ax, ay, bx, by, px, py), sq = Cross(ax, ay, bx, by, qx, qy);
          if (sp >= 0) scratch_.push_back(float(px)), scratch_.push_back(float(py));
          if ((sp >= 0) != (sq >= 0)) {
            // Share of the way from p to q where the edge is crossed: sp 3 and sq -1 give 0.75.
            // The differing signs keep the divisor from being zero.
            const double f = sp / (sp - sq);
            scratch_.push_back(float(px + (qx - px) * f));
            scratch_.push_back(float(py + (qy - py) * f));
          }
        }
        // This edge's result becomes the next edge's input without a copy.
        polygon_.swap(scratch_);
      }
      const size_t m = polygon_.size() / 2;
      if (m < 3) continue;
      const size_t base = clippedVertices.size() / 2;
      // Polygons already written stay complete; the remaining ones are left out.
      if (base + m > 65536) return;  // 16-bit indices are full
      for (size_t k = 0; k < m; ++k) {
        const double px = polygon_[k * 2], py = polygon_[k * 2 + 1];
        // Weights of the three source corners, adding up to 1. At the first corner a is 1 and the
        // others 0, so the point takes that corner's u, v.
        const double a = ((y2 - y3) * (px - x3) + (x3 - x2) * (py - y3)) / d;
        const double b = ((y3 - y1) * (px - x3) + (x1 - x3) * (py - y3)) / d;
        const double g = 1 - a - b;
        clippedVertices.push_back(float(px));
        clippedVertices.push_back(float(py));
        clippedUVs.push_back(float(a * uvs[i0 * 2] + b * uvs[i1 * 2] + g * uvs[i2 * 2]));
        clippedUVs.push_back(float(a * uvs[i0 * 2 + 1] + b * uvs[i1 * 2 + 1] + g * uvs[i2 * 2 + 1]));
      }
      // Cutting a triangle by a convex piece leaves a convex polygon, so a fan from its first
      // point covers it: 5 points give 3 triangles.
      for (size_t k = 1; k + 1 < m; ++k) {
        clippedTriangles.push_back(uint16_t(base));
        clippedTriangles.push_back(uint16_t(base + k));
        clippedTriangles.push_back(uint16_t(base + k + 1));
      }
    }
  }
}

}  // namespace skel
