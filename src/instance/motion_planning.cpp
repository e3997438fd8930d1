/*
 * Moves an instance one step at a time towards a goal and can run those steps ahead to record a
 * route. The two step functions ask Motion_PlaceFreeFor about a position before they move the
 * instance there, and the potential step tries directions through Motion_PotentialTryDirection
 * under the shared PotentialSettings. The two path functions call the same steps on the real
 * instance, collect its positions in a Route and write that to the path. A PutBack on their stack
 * restores position and direction on return.
 */
#include "instance/motion_planning.h"

#include <cmath>
#include <vector>

#include "instance/collision_query.h"
#include "instance/geometry.h"
#include "instance/instance.h"
#include "instance/path.h"

namespace {

// Into [0, 360) without a loop per turn (hostile angles are huge).
float Wrap360(float d) {
  // fmod keeps the sign, so -30 becomes 330. A tiny negative remainder plus 360 rounds to exactly
  // 360 in a float, which the second test turns into 0.
  float r = std::fmod(d, 360.0f);
  if (r < 0) r += 360.0f;
  if (r >= 360.0f) r -= 360.0f;
  return r;
}

// Puts the instance back where a path recorder found it, however the recording ends.
class PutBack {
 public:
  explicit PutBack(CInstance* inst) : inst_(inst), x_(inst->x), y_(inst->y), direction_(inst->direction) {}
  ~PutBack() {
    inst_->SetPosition(x_, y_);
    inst_->SetDirection(direction_);
  }
  PutBack(const PutBack&) = delete;
  PutBack& operator=(const PutBack&) = delete;
  float x() const { return x_; }
  float y() const { return y_; }

 private:
  CInstance* inst_;
  float x_, y_, direction_;
};

// Route points and the polyline length a path computes for them (same f32 sums).
struct Route {
  std::vector<PathPoint> points;
  float length = 0;
  void Add(float x, float y) {
    if (!points.empty()) {
      const float dx = x - points.back().x, dy = y - points.back().y;
      length += std::sqrt(dx * dx + dy * dy);
    }
    points.push_back(PathPoint{x, y, 100});
  }
  void WriteTo(CPath* path) const { path->SetPoints(points.data(), int32_t(points.size())); }
};

// A step towards a goal that is no number leaves the instance at no number: no later step can end.
bool Lost(const CInstance* inst) { return !std::isfinite(inst->x) || !std::isfinite(inst->y); }

void StartRoute(CPath* path, Route& route, const CInstance* inst) {
  path->Clear();
  path->kind = 0;
  path->closed = 0;
  route.Add(inst->x, inst->y);
}

}  // namespace

PotentialSettings& Motion_PotentialSettings() {
  static PotentialSettings s;
  return s;
}

float Motion_PointDirection(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1, dy = y2 - y1;
  // With dx 0 the answer is exact and free of rounding; two equal points give 0.
  if (dx == 0) return dy > 0 ? 270.0f : (dy < 0 ? 90.0f : 0.0f);
  const float a = std::atan2(dy, dx) * 180.0f / kGeomPi;
  // With y down, atan2 grows clockwise, so the sign is flipped: (0, 0) to (1, 1) gives 45 and
  // returns 315.
  return a <= 0 ? -a : 360.0f - a;
}

bool Motion_PlaceFreeFor(CInstance* inst, int32_t obj, bool checkall, float x, float y) {
  if (obj == -3) return checkall ? Instance_PlaceEmpty(inst, x, y) : Instance_PlaceFree(inst, x, y);
  return !Instance_PlaceMeeting(inst, obj, x, y);
}

bool Motion_LinearStep(CInstance* inst, int32_t obj, bool checkall, float x, float y, float s) {
  if (inst->x == x && inst->y == y) return true;
  const float dx = x - inst->x, dy = y - inst->y;
  const float dist = std::sqrt(dx * dx + dy * dy);
  float tx = x, ty = y;
  bool reached = true;
  // Negated so that a NaN distance takes this branch and does not count as reached. From (0, 0) to
  // (30, 40) with s 5 the distance is 50 and the target (3, 4).
  if (!(dist <= s)) {
    tx = inst->x + dx / dist * s;
    ty = inst->y + dy / dist * s;
    reached = false;
  }
  // A blocked target leaves position and direction alone; the result still tells whether the goal
  // lay within this step.
  if (!Motion_PlaceFreeFor(inst, obj, checkall, tx, ty)) return reached;
  inst->SetDirection(Motion_PointDirection(inst->x, inst->y, tx, ty));
  inst->SetPosition(tx, ty);
  return reached;
}

bool Motion_PotentialTryDirection(CInstance* inst, int32_t obj, bool checkall, float d, float s) {
  const PotentialSettings& ps = Motion_PotentialSettings();
  float diff = std::fabs(Wrap360(inst->direction) - Wrap360(d));
  // The shorter way round: directions 350 and 10 differ by 340, which becomes 20.
  if (diff > 180) diff = 360 - diff;
  if (diff > ps.maxrot) return false;
  const float r = DegToRad(d);
  const float c = std::cos(r), sn = std::sin(r);
  // Probes the far point first: with ahead 3 and s 4 that is 12 pixels away, then the real target
  // at 4. Sine is subtracted because y grows downwards.
  if (!Motion_PlaceFreeFor(inst, obj, checkall, inst->x + c * ps.ahead * s, inst->y - sn * ps.ahead * s)) return false;
  const float nx = inst->x + c * s, ny = inst->y - sn * s;
  if (!Motion_PlaceFreeFor(inst, obj, checkall, nx, ny)) return false;
  inst->SetDirection(d);
  inst->SetPosition(nx, ny);
  return true;
}

bool Motion_PotentialStep(CInstance* inst, int32_t obj, bool checkall, float x, float y, float s) {
  if (inst->x == x && inst->y == y) return true;
  const float dx = x - inst->x, dy = y - inst->y;
  if (std::sqrt(dx * dx + dy * dy) <= s) {
    // The last step ignores the rotation limit, and a blocked goal within reach also ends the walk
    // with true.
    if (!Motion_PlaceFreeFor(inst, obj, checkall, x, y)) return true;
    inst->SetDirection(Motion_PointDirection(inst->x, inst->y, x, y));
    inst->SetPosition(x, y);
    return true;
  }
  const PotentialSettings& ps = Motion_PotentialSettings();
  const float g = Motion_PointDirection(inst->x, inst->y, x, y);
  // Fans out from the goal direction g: with rotstep 10 it tries g, g - 10, g + 10, up to 170
  // either side. A successful move returns false because the goal is still ahead.
  for (float k = 0; k < 180; k += ps.rotstep) {
    if (Motion_PotentialTryDirection(inst, obj, checkall, g - k, s)) return false;
    if (Motion_PotentialTryDirection(inst, obj, checkall, g + k, s)) return false;
  }
  if (ps.onspot) inst->SetDirection(inst->direction + ps.maxrot);
  return false;
}

bool Motion_LinearPath(CInstance* inst, CPath* path, int32_t obj, bool checkall, float x, float y, float s) {
  if (!path || !(s > 0)) return false;
  PutBack back(inst);
  Route route;
  StartRoute(path, route, inst);
  bool result = false;
  for (;;) {
    if (Motion_LinearStep(inst, obj, checkall, x, y, s)) {
      route.Add(x, y);
      result = true;
      break;
    }
    const PathPoint& last = route.points.back();
    // A blocked linear step does not move, and repeating it would give the same answer, so an
    // unchanged position ends the search. The part walked so far is still written.
    if ((inst->x == last.x && inst->y == last.y) || Lost(inst)) break;
    route.Add(inst->x, inst->y);
  }
  route.WriteTo(path);
  return result;
}

bool Motion_PotentialPath(CInstance* inst, CPath* path, int32_t obj, bool checkall, float x, float y, float s,
                          float factor) {
  if (!path || !(factor >= 1) || !(s > 0)) return false;
  PutBack back(inst);
  Route route;
  StartRoute(path, route, inst);
  const float sx = x - back.x(), sy = y - back.y();
  const float limit = factor * std::sqrt(sx * sx + sy * sy);
  bool result = false;
  int32_t stalled = 0;
  for (;;) {
    if (Motion_PotentialStep(inst, obj, checkall, x, y, s)) {
      route.Add(x, y);
      result = true;
      break;
    }
    const float before = route.length;
    route.Add(inst->x, inst->y);
    if (route.length > limit || Lost(inst)) break;
    // A step that only turned on the spot adds no length but may open new directions for the next
    // one, so it is tolerated; the 101st in a row gives up.
    if (route.length == before) {
      if (++stalled > 100) break;
    } else {
      stalled = 0;
    }
  }
  route.WriteTo(path);
  return result;
}
