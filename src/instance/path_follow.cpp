/*
 * Moves an instance along a path by a position that runs from 0 to 1. Starting stores the
 * position, speed, scale, orientation and an anchor point in the instance's path timeline. Each
 * update advances that position, applies the end action if an end was met, and places the instance
 * at the anchor plus the scaled, rotated offset from the path's point at 0.
 */
#include "instance/path_follow.h"

#include <cmath>

#include "instance/geometry.h"
#include "instance/instance.h"
#include "instance/path.h"

namespace {

// Requiring a positive length also keeps the division by length in Instance_UpdatePath off zero.
CPath* UsablePath(int32_t index) {
  CPath* p = index >= 0 ? Path_Get(index) : nullptr;
  return (p && p->length > 0) ? p : nullptr;
}

}  // namespace

void Instance_StartPath(CInstance* inst, int32_t path, bool relative, int32_t endAction, float speed, float scale,
                        float orientation) {
  if (!inst) return;
  inst->SetPathIndex(path);
  InstancePathTimeline* st = inst->path_timeline;
  CPath* p = UsablePath(path);
  if (!st || !p) return;
  st->pathSpeed = speed;
  const float pos = speed < 0 ? 1.0f : 0.0f;
  st->pathPosition = pos;
  st->pathPositionPrevious = pos;
  st->pathScale = scale;
  st->pathOrientation = orientation;
  st->pathEndAction = endAction;
  // The anchor stands for the path's point at 0 even when a negative speed puts the instance at
  // the far end, because updates measure offsets from point 0.
  if (!relative) {
    float x, y, s;
    p->GetPosition(st->pathSpeed < 0 ? 1.0f : 0.0f, &x, &y, &s);
    inst->SetPosition(x, y);
    p->GetPosition(0, &x, &y, &s);
    st->pathStartX = x;
    st->pathStartY = y;
  } else {
    st->pathStartX = inst->x;
    st->pathStartY = inst->y;
  }
}

bool Instance_UpdatePath(CInstance* inst) {
  InstancePathTimeline* st = inst ? inst->path_timeline : nullptr;
  if (!st) return false;
  CPath* p = UsablePath(st->pathIndex);
  if (!p) return false;
  float px, py, ps;
  p->GetPosition(st->pathPosition, &px, &py, &ps);
  // The path's own speed at this point acts as a percentage: speed 4, ps 100, scale 1 and length
  // 200 advance the position by 0.02; scale 2 halves that.
  inst->SetPathPosition(st->pathPosition + (st->pathSpeed * ps / (st->pathScale * 100.0f)) / p->length);

  bool ended = false;
  float pos = st->pathPosition;
  if (!(pos > 0 && pos < 1)) {
    ended = st->pathSpeed != 0;
    const bool atStart = pos < 0 || (pos == 0 && st->pathSpeed < 0);
    const bool atEnd = pos > 1 || (pos == 1 && st->pathSpeed > 0);
    switch (st->pathEndAction) {
      case PathEnd_Stop:
        if (atStart || atEnd) {
          st->pathPosition = atStart ? 0.0f : 1.0f;
          // The local p stays valid for the final placement below; the next update finds index -1
          // and returns false.
          st->pathIndex = -1;
        }
        break;
      case PathEnd_Restart:
        // The overshoot is kept: 1.03 becomes 0.03, and -0.03 becomes 0.97.
        if (atStart) st->pathPosition = pos + 1;
        else if (atEnd) st->pathPosition = pos - 1;
        break;
      case PathEnd_Continue: {
        if (!atStart && !atEnd) break;
        float x0, y0, x1, y1, s;
        p->GetPosition(0, &x0, &y0, &s);
        p->GetPosition(1, &x1, &y1, &s);
        const float dx = x1 - x0, dy = y1 - y0;
        const float o = st->pathOrientation * kGeomPi / 180.0f;
        const float rx = (std::sin(o) * dy + std::cos(o) * dx) * st->pathScale;
        const float ry = (std::cos(o) * dy - std::sin(o) * dx) * st->pathScale;
        const float sign = atStart ? -1.0f : 1.0f;
        // Shifting the anchor by the start-to-end vector makes the next lap begin where this one
        // finished.
        st->pathStartX += sign * rx;
        st->pathStartY += sign * ry;
        st->pathPosition = atStart ? pos + 1 : pos - 1;
        break;
      }
      case PathEnd_Reverse:
        if (atStart) {
          st->pathPosition = -pos;
          st->pathSpeed = std::fabs(st->pathSpeed);
        } else if (atEnd) {
          // Reflects the overshoot, so 1.03 becomes 0.97 with the speed turned negative.
          st->pathPosition = 2 - pos;
          st->pathSpeed = -std::fabs(st->pathSpeed);
        }
        break;
      default:
        st->pathPosition = 1;
        st->pathIndex = -1;
        break;
    }
  }

  float x0, y0, x, y, s;
  p->GetPosition(0, &x0, &y0, &s);
  p->GetPosition(st->pathPosition, &x, &y, &s);
  const float dx = x - x0, dy = y - y0;
  const float o = st->pathOrientation * kGeomPi / 180.0f;
  const float tx = st->pathStartX + st->pathScale * (std::sin(o) * dy + std::cos(o) * dx);
  const float ty = st->pathStartY + st->pathScale * (std::cos(o) * dy - std::sin(o) * dx);
  // Must run before SetPosition, while inst->x and inst->y still hold the old place. The
  // displacement goes through hspeed and vspeed to update the direction, then speed is zeroed
  // because SetPosition makes the whole move.
  if (tx - inst->x != inst->hspeed) {
    inst->hspeed = tx - inst->x;
    inst->ComputeDirectionAndSpeed();
  }
  if (ty - inst->y != inst->vspeed) {
    inst->vspeed = ty - inst->y;
    inst->ComputeDirectionAndSpeed();
  }
  if (inst->speed != 0) {
    inst->speed = 0;
    inst->ComputeHVSpeed();
  }
  inst->SetPosition(tx, ty);
  return ended;
}
