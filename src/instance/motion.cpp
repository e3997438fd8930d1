// The motion vector: (direction, speed) and (hspeed, vspeed) kept in step, friction and gravity,
// and the position setter. Values within 0.0001 of a whole number snap to it so that axis-aligned
// motion stays exact.
#include <cmath>

#include "instance/geometry_internal.h"

void CInstance::ComputeDirectionAndSpeed() {
  if (hspeed == 0) {
    if (vspeed > 0) direction = 270;
    else if (vspeed < 0) direction = 90;
  } else {
    const float d = std::atan2(vspeed, hspeed) * 180.0f / kGeomPi;
    direction = d > 0 ? 360 - d : -d;
  }
  direction = std::fmod(Geom_Snap(direction), 360.0f);
  speed = Geom_Snap(std::sqrt(hspeed * hspeed + vspeed * vspeed));
  iflags |= kInstBBoxDirty;
  MarkCollisionDirty();
}

void CInstance::ComputeHVSpeed() {
  const float a = DegToRad(direction);
  hspeed = Geom_Snap(std::cos(a) * speed);
  vspeed = Geom_Snap(std::sin(a) * -speed);
  iflags |= kInstBBoxDirty;
  MarkCollisionDirty();
}

void CInstance::SetDirection(float v) {
  float d = std::fmod(v, 360.0f);
  if (d < 0) d += 360.0f;
  direction = d;
  ComputeHVSpeed();
}

void CInstance::AddMotion(float dir, float len) {
  const float a = DegToRad(dir);
  hspeed += std::cos(a) * len;
  vspeed -= std::sin(a) * len;
  ComputeDirectionAndSpeed();
}

void CInstance::ApplyFrictionAndGravity() {
  if (friction != 0 && speed != 0) {
    const float next = speed > 0 ? speed - friction : speed + friction;
    // Friction slows down to a stop; it never turns the motion round.
    if ((speed > 0 && next < 0) || (speed < 0 && next > 0)) {
      speed = 0;
      ComputeHVSpeed();
    } else if (next != speed) {
      speed = next;
      ComputeHVSpeed();
    }
  }
  if (gravity != 0) {
    const float a = DegToRad(gravity_direction);
    hspeed += std::cos(a) * gravity;
    vspeed -= std::sin(a) * gravity;
    ComputeDirectionAndSpeed();
  }
}

void CInstance::SetPosition(float nx, float ny) {
  // An unchanged position is no change (the x and y variables re-mark skeletal sprites themselves).
  if (nx == x && ny == y) return;
  x = nx;
  y = ny;
  iflags |= kInstBBoxDirty;
  MarkCollisionDirty();
}
