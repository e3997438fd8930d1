// Constraints of a posed skeleton: IK (one and two bones, softness, compress, stretch, uniform),
// transform constraints (world or local, absolute or relative) and path constraints (bones placed
// along a path attachment's cubic Béziers), applied in the data's order after the bones' own
// world transforms; the bones below a constrained bone follow it.
#include <algorithm>
#include <cmath>

#include "skeleton/skel_runtime.h"

namespace skel {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kPi2 = kPi * 2;
constexpr float kDegRad = kPi / 180.0f;
constexpr float kRadDeg = 180.0f / kPi;
// Bones whose setup length is below this count as having no length in ApplyPath, which keeps its
// divisions by the setup length away from zero.
constexpr float kEpsilon = 0.00001f;

// One turn is added or taken off, so the result lies in [-pi, pi] for inputs within three pi of
// zero; the difference of two atan2 results is at most two pi and fits. For example 4 becomes 4 -
// 6.283 = -2.283.
float WrapPi(float r) {
  if (r > kPi) return r - kPi2;
  if (r < -kPi) return r + kPi2;
  return r;
}

// Takes any number of turns, since fmod drops the whole ones and keeps the sign: 540 gives 180,
// -190 gives 170. Both 180 and -180 stay as they are. A NaN or infinite angle becomes 0, so it
// doesn't spread into the bone's matrix.
float Wrap180Deg(float r) {
  if (!std::isfinite(r)) return 0;
  r = std::fmod(r, 360.0f);
  if (r > 180) r -= 360;
  else if (r < -180) r += 360;
  return r;
}

// The matrix a bone's local values are taken in: its parent's, or the skeleton's for a root.
struct Frame {
  float a, b, c, d, x, y;
};

// Returns a copy, which lets ApplyIk1 rebuild p.b and p.d without touching the parent bone. For a
// root the skeleton's scale sits on the diagonal, with the y scale negated when YDown() holds.
Frame ParentFrame(const Bone& bone) {
  if (bone.parent) return {bone.parent->a, bone.parent->b, bone.parent->c, bone.parent->d, bone.parent->worldX, bone.parent->worldY};
  const Skeleton& s = *bone.skeleton;
  return {s.scaleX, 0, 0, YDown() ? -s.scaleY : s.scaleY, s.x, s.y};
}

// Turns both matrix columns by r radians in world space, so their lengths and the angle between
// them stay. The old values are copied first because each result mixes two of them. The world
// position and the applied local values are untouched; the callers here follow up with
// UpdateAppliedTransform.
void Rotate(Bone& bone, float r) {
  const float cs = std::cos(r), sn = std::sin(r);
  const float a = bone.a, b = bone.b, c = bone.c, d = bone.d;
  bone.a = cs * a - sn * c;
  bone.b = cs * b - sn * d;
  bone.c = sn * a + cs * c;
  bone.d = sn * b + cs * d;
}

// --- IK -------------------------------------------------------------------------------------------

void ApplyIk1(Bone& bone, float targetX, float targetY, bool compress, bool stretch, bool uniform, float alpha) {
  // Aims one bone: the target is expressed relative to the bone's origin, its angle becomes a turn
  // on top of the current rotation, and compress or stretch may then change the scale. The bone is
  // finally rebuilt from its applied local values.
  Frame p = ParentFrame(bone);
  // Starting from minus the current angle leaves just the turn still needed once the target's
  // angle is added. A bone at 30 degrees without shear and a target at 90 give 60; with alpha 0.5
  // the bone ends at 60.
  float rotationIk = -bone.ashearX - bone.arotation;
  float tx, ty;
  switch (bone.data->transformMode) {
    case TransformMode::OnlyTranslation:
      // In this mode the offset to the target stays in world axes instead of going through the
      // inverse of the parent's matrix.
      tx = targetX - bone.worldX;
      ty = targetY - bone.worldY;
      break;
    case TransformMode::NoRotationOrReflection: {
      const Skeleton& s = *bone.skeleton;
      const float sy = YDown() ? -s.scaleY : s.scaleY;
      const float len = p.a * p.a + p.c * p.c;
      // With a skeleton scale of 1 the second column becomes (-c, a) * k, at right angles to the
      // first, and the determinant becomes its own absolute value. Shear and reflection are gone
      // while the area is kept. A parent with a zero first column gets k = 0 instead of a division
      // by zero.
      const float k = len > 0 ? std::fabs(p.a * p.d - p.b * p.c) / len : 0;
      const float sa = s.scaleX != 0 ? p.a / s.scaleX : 0, sc = sy != 0 ? p.c / sy : 0;
      p.b = -sc * k * s.scaleX;
      p.d = sa * k * sy;
      // The parent's own angle is added here, then the default case below finishes the work with
      // the rebuilt p.
      rotationIk += std::atan2(sc, sa) * kRadDeg;
      [[fallthrough]];
    }
    default: {
      const float x = targetX - p.x, y = targetY - p.y;
      const float det = p.a * p.d - p.b * p.c;
      // A flattened parent matrix has no inverse. The zero offset makes atan2 return 0, so the
      // bone settles at a defined angle.
      if (std::fabs(det) <= 0.0001f) {
        tx = 0, ty = 0;
      } else {
        // The inverse of the parent's matrix takes the target into parent space; subtracting the
        // bone's own position leaves the vector from the bone to the target.
        tx = (x * p.d - y * p.b) / det - bone.ax;
        ty = (y * p.a - x * p.c) / det - bone.ay;
      }
    }
  }
  rotationIk += std::atan2(ty, tx) * kRadDeg;
  // With a negative x scale the bone's tip lies on the far side of its origin, so half a turn is
  // added to make the tip face the target.
  if (bone.ascaleX < 0) rotationIk += 180;
  // The wrap must come before the mix: a turn of 350 becomes -10, so a partial alpha goes the
  // short way round.
  rotationIk = Wrap180Deg(rotationIk);
  float sx = bone.ascaleX, sy = bone.ascaleY;
  if (compress || stretch) {
    // For these two modes the distance compared with the bone's length is measured in world units,
    // so tx and ty are replaced after the angle has been taken from them.
    if (bone.data->transformMode == TransformMode::NoScale || bone.data->transformMode == TransformMode::NoScaleOrReflection) {
      tx = targetX - bone.worldX;
      ty = targetY - bone.worldY;
    }
    const float b = bone.data->length * sx, dd = std::sqrt(tx * tx + ty * ty);
    // Dividing by b is sound in both cases: compress needs dd < b, and dd is not negative, so b is
    // above zero, while stretch tests b itself.
    if ((compress && dd < b) || (stretch && dd > b && b > 0.0001f)) {
      // Alpha blends between no change and an exact fit: length 100, target at 150 and alpha 0.5
      // give (1.5 - 1) * 0.5 + 1 = 1.25.
      const float s = (dd / b - 1) * alpha + 1;
      sx *= s;
      if (uniform) sy *= s;
    }
  }
  bone.UpdateWorldTransformWith(bone.ax, bone.ay, bone.arotation + rotationIk * alpha, sx, sy, bone.ashearX, bone.ashearY);
}

// Solves a triangle in the space of the parent's parent: l1 runs from the parent's origin to the
// child's, l2 is the child's length and the third side reaches to the target. a1 and a2 are the
// angles found for parent and child, and bendDir, 1 or -1, picks the side the joint bends to. The
// child must be a direct child of the parent, because its local position is multiplied by the
// parent's matrix.
void ApplyIk2(Bone& parent, Bone& child, float targetX, float targetY, int32_t bendDir, bool stretch, bool uniform,
              float softness, float alpha) {
  const float px = parent.ax, py = parent.ay;
  float psx = parent.ascaleX, psy = parent.ascaleY, sx = psx, sy = psy, csx = child.ascaleX;
  float os1, os2, s2;
  // The triangle is solved with positive scales. Signs come back at the end as half turns (os1,
  // os2) and as the mirror sign s2, which is -1 when exactly one of the parent's two scales is
  // negative.
  if (psx < 0) {
    psx = -psx, os1 = 180, s2 = -1;
  } else {
    os1 = 0, s2 = 1;
  }
  if (psy < 0) psy = -psy, s2 = -s2;
  if (csx < 0) {
    csx = -csx, os2 = 180;
  } else {
    os2 = 0;
  }
  float cx = child.ax, cy, cwx, cwy;
  float a = parent.a, b = parent.b, c = parent.c, d = parent.d;
  // With equal parent scales the child's tip travels on a circle and the law of cosines applies;
  // with unequal ones the path is an ellipse and takes the longer branch.
  const bool u = std::fabs(psx - psy) <= 0.0001f;
  // In these cases the child's y offset is taken as 0, and the child is later written with that
  // cy, so it moves onto the parent's x axis.
  if (!u || stretch) {
    cy = 0;
    cwx = a * cx + parent.worldX;
    cwy = c * cx + parent.worldY;
  } else {
    cy = child.ay;
    cwx = a * cx + b * cy + parent.worldX;
    cwy = c * cx + d * cy + parent.worldY;
  }
  const Frame pp = ParentFrame(parent);
  a = pp.a, b = pp.b, c = pp.c, d = pp.d;
  float id = a * d - b * c, x = cwx - pp.x, y = cwy - pp.y;
  // Without an inverse, id is 0 and the offsets below become plain -px and -py instead of growing
  // without bound.
  id = std::fabs(id) <= 0.0001f ? 0 : 1 / id;
  const float dx = (x * d - y * b) * id - px, dy = (y * a - x * c) * id - py;
  const float l1 = std::sqrt(dx * dx + dy * dy);
  float l2 = child.data->length * csx, a1, a2;
  // When the child sits on the parent's origin there is no triangle. The parent alone aims at the
  // target and the child's rotation is set to 0.
  if (l1 < 0.0001f) {
    ApplyIk1(parent, targetX, targetY, false, stretch, false, alpha);
    child.UpdateWorldTransformWith(cx, cy, 0, child.ascaleX, child.ascaleY, child.ashearX, child.ashearY);
    return;
  }
  x = targetX - pp.x;
  y = targetY - pp.y;
  float tx = (x * d - y * b) * id - px, ty = (y * a - x * c) * id - py;
  float dd = tx * tx + ty * ty;
  if (softness != 0) {
    // Softness is brought into the same units as l1 and the scaled l2, so that sd below can add
    // them up.
    softness *= psx * (csx + 1) * 0.5f;
    // sd tells how far the target has entered the soft zone, which begins one softness short of
    // full reach. Inside it the target is pulled toward the parent, so the limbs straighten
    // gradually. With a reach of 100, softness 20 and scales of 1, a target at 100 gives sd 20,
    // then p 0.05, and is treated as if at 95; from 120 on it is treated as at 100.
    const float td = std::sqrt(dd), sd = td - l1 - l2 * psx + softness;
    if (sd > 0 && td > 0) {
      float p = std::min(1.0f, sd / (softness * 2)) - 1;
      p = (sd - softness * (1 - p * p)) / td;
      tx -= p * tx;
      ty -= p * ty;
      dd = tx * tx + ty * ty;
    }
  }
  if (u) {
    l2 *= psx;
    // Law of cosines for the child's bend, measured from the straight line: l1 = 3, l2 = 4 and dd
    // = 25 give 0, a right angle. A child without length takes 0 too, which avoids dividing by
    // zero.
    float cs = l2 != 0 ? (dd - l1 * l1 - l2 * l2) / (2 * l1 * l2) : 0;
    if (cs < -1) {
      // The target is closer than the two lengths allow, so the child folds straight back.
      cs = -1;
      a2 = kPi * float(bendDir);
    } else if (cs > 1) {
      // The target is out of reach, so the child lies in line with the parent. Stretch then scales
      // the parent by distance over reach: a reach of 7 and a distance of 14 at alpha 1 give 2.
      cs = 1;
      a2 = 0;
      if (stretch && l1 + l2 > 0) {
        const float s = (std::sqrt(dd) / (l1 + l2) - 1) * alpha + 1;
        sx *= s;
        if (uniform) sy *= s;
      }
    } else {
      a2 = std::acos(cs) * float(bendDir);
    }
    // (a, b) is where the tip would be with the parent lying along the x axis. The atan2 of cross
    // and dot product below is the turn from that point to the target.
    a = l1 + l2 * cs;
    b = l2 * std::sin(a2);
    a1 = std::atan2(ty * a - tx * b, tx * a + ty * b);
  } else {
    // Unequal parent scale: the child's tip lies on an ellipse; take the closest reachable point.
    a = psx * l2;
    b = psy * l2;
    const float aa = a * a, bb = b * b, ta = std::atan2(ty, tx);
    // Coefficients of c2 * x^2 + c1 * x + c = 0, where x is the place at which the circle of the
    // target's distance crosses the ellipse centred at (l1, 0) with half axes a and b.
    c = bb * l1 * l1 + aa * dd - aa * bb;
    const float c1 = -2 * bb * l1, c2 = bb - aa;
    d = c1 * c1 - 4 * c2 * c;
    bool solved = false;
    if (d >= 0 && c2 != 0) {
      float q = std::sqrt(d);
      // Giving q the sign of c1 keeps the sum below from cancelling two nearly equal numbers. The
      // two roots are then q / c2 and c / q, and the one nearer to zero is taken.
      if (c1 < 0) q = -q;
      q = -(c1 + q) * 0.5f;
      const float r0 = q / c2, r1 = q != 0 ? c / q : r0;
      const float r = std::fabs(r0) < std::fabs(r1) ? r0 : r1;
      // The root is an x coordinate at distance sqrt(dd), so a larger one would put a negative
      // number under the square root for y.
      if (r * r <= dd) {
        y = std::sqrt(dd - r * r) * float(bendDir);
        a1 = ta - std::atan2(y, r);
        // Dividing by the parent's scales undoes the squash, which turns the point on the ellipse
        // back into the child's angle in the parent's own space.
        a2 = std::atan2(y / psy, (r - l1) / psx);
        solved = true;
      }
    }
    if (!solved) {
      // No crossing: find the points of the ellipse nearest to and farthest from the parent's
      // origin. The search starts with the two ends on the x axis, at angle pi and angle 0.
      float minAngle = kPi, minX = l1 - a, minDist = minX * minX, minY = 0;
      float maxAngle = 0, maxX = l1 + a, maxDist = maxX * maxX, maxY = 0;
      // Cosine of the angle where the distance has another extreme. For equal axes there is none,
      // and 2 falls outside the range tested below.
      c = aa != bb ? -a * l1 / (aa - bb) : 2;
      if (c >= -1 && c <= 1) {
        c = std::acos(c);
        x = a * std::cos(c) + l1;
        y = b * std::sin(c);
        d = x * x + y * y;
        if (d < minDist) minAngle = c, minDist = d, minX = x, minY = y;
        if (d > maxDist) maxAngle = c, maxDist = d, maxX = x, maxY = y;
      }
      // Squared distances are compared: a target below the middle of the two extremes takes the
      // nearest point, others the farthest.
      if (dd <= (minDist + maxDist) * 0.5f) {
        a1 = ta - std::atan2(minY * float(bendDir), minX);
        a2 = minAngle * float(bendDir);
      } else {
        a1 = ta - std::atan2(maxY * float(bendDir), maxX);
        a2 = maxAngle * float(bendDir);
      }
    }
  }
  // l1 points at the child's origin, which may lie off the parent's x axis. The parent gives up
  // that angle and the child takes it back below, so the tip stays where it was solved.
  const float os = std::atan2(cy, cx) * s2;
  float rotation = parent.arotation;
  a1 = Wrap180Deg((a1 - os) * kRadDeg + os1 - rotation);
  // The parent is written before the child, whose world transform builds on it. The parent's shear
  // is set to 0.
  parent.UpdateWorldTransformWith(px, py, rotation + a1 * alpha, sx, sy, 0, 0);
  rotation = child.arotation;
  // The child's own shear is taken out of the angle, s2 mirrors it when one parent scale is
  // negative, and os2 adds the half turn for a child with negative x scale.
  a2 = Wrap180Deg(((a2 + os) * kRadDeg - child.ashearX) * s2 + os2 - rotation);
  child.UpdateWorldTransformWith(cx, cy, rotation + a2 * alpha, child.ascaleX, child.ascaleY, child.ashearX, child.ashearY);
}

void ApplyIk(const IkConstraintData& c, const IkConstraint& state, Skeleton& s) {
  if (state.mix == 0) return;
  // The target's world position is read at this moment, so it includes the effect of constraints
  // that ran earlier in the order.
  const Bone& target = *s.bones[size_t(c.target->index)];
  // Anything but one bone is treated as two. ReadData admits one or two bones and checks that the
  // second is a child of the first.
  if (c.bones.size() == 1) {
    ApplyIk1(*s.bones[size_t(c.bones[0]->index)], target.worldX, target.worldY, state.compress, state.stretch, c.uniform,
             state.mix);
  } else {
    ApplyIk2(*s.bones[size_t(c.bones[0]->index)], *s.bones[size_t(c.bones[1]->index)], target.worldX, target.worldY,
             state.bendDirection, state.stretch, c.uniform, state.softness, state.mix);
  }
}

// --- transform constraints -----------------------------------------------------------------------------

// World mode: absolute moves the bones toward the target's world values, relative adds them.
void TransformWorld(const TransformConstraintData& c, const TransformConstraint& m, Skeleton& s, bool relative) {
  const Bone& t = *s.bones[size_t(c.target->index)];
  const float ta = t.a, tb = t.b, tc = t.c, td = t.d;
  // A target matrix with a negative determinant is mirrored, so the offsets in degrees have to
  // turn the other way.
  const float degRadReflect = ta * td - tb * tc > 0 ? kDegRad : -kDegRad;
  const float offsetRotation = c.offsetRotation * degRadReflect, offsetShearY = c.offsetShearY * degRadReflect;
  const float targetScaleX = std::sqrt(ta * ta + tc * tc), targetScaleY = std::sqrt(tb * tb + td * td);
  for (BoneData* bd : c.bones) {
    Bone& b = *s.bones[size_t(bd->index)];
    if (m.mixRotate != 0) {
      // The steps run in the order rotate, move, scale, shear on the same matrix, so the later
      // ones see the columns the earlier ones left. Absolute mode subtracts the bone's current
      // angle: target 90, bone 30 and mix 0.5 turn it by 15 plus 15, that is 30 degrees.
      const float r = std::atan2(tc, ta) + offsetRotation - (relative ? 0 : std::atan2(b.c, b.a));
      Rotate(b, WrapPi(r) * m.mixRotate);
    }
    if (m.mixX != 0 || m.mixY != 0) {
      float wx, wy;
      // The offset lies in the target's own space and therefore swings round with the target's
      // rotation and grows with its scale.
      t.LocalToWorld(c.offsetX, c.offsetY, &wx, &wy);
      b.worldX += (relative ? wx : wx - b.worldX) * m.mixX;
      b.worldY += (relative ? wy : wy - b.worldY) * m.mixY;
    }
    for (int axis = 0; axis < 2; ++axis) {
      const float mix = axis == 0 ? m.mixScaleX : m.mixScaleY;
      if (mix == 0) continue;
      // p and q are references to one matrix column, (a, c) for x and (b, d) for y, so the
      // products below write straight into the bone.
      float& p = axis == 0 ? b.a : b.b;
      float& q = axis == 0 ? b.c : b.d;
      const float target = axis == 0 ? targetScaleX : targetScaleY;
      const float offset = axis == 0 ? c.offsetScaleX : c.offsetScaleY;
      float k;
      if (relative) {
        // Relative mode multiplies by the target's departure from 1: a target scale of 1.5 at mix
        // 0.5 gives 1.25.
        k = (target - 1 + offset) * mix + 1;
      } else {
        k = std::sqrt(p * p + q * q);
        // Absolute mode turns the mixed length into a factor: length 2, target 4 and mix 0.5 give
        // 3 / 2 = 1.5. A column of zero length has no direction to grow in and stays zero.
        if (k != 0) k = (k + (target - k + offset) * mix) / k;
      }
      p *= k;
      q *= k;
    }
    if (m.mixShearY > 0) {
      const float bb = b.b, bd2 = b.d, by = std::atan2(bd2, bb);
      // Shear is the angle between the two columns. Absolute mode takes the difference between the
      // target's angle and the bone's, wrapped to go the short way.
      float r = WrapPi(std::atan2(td, tb) - std::atan2(tc, ta) - (relative ? 0 : by - std::atan2(b.c, b.a)));
      // In relative mode a right angle is subtracted, since unsheared axes stand 90 degrees apart
      // and should add nothing. The column's length k is kept, so this step changes the direction
      // alone.
      r = relative ? by + (r - kPi / 2 + offsetShearY) * m.mixShearY : by + (r + offsetShearY) * m.mixShearY;
      const float k = std::sqrt(bb * bb + bd2 * bd2);
      b.b = std::cos(r) * k;
      b.d = std::sin(r) * k;
    }
    // The world matrix was changed directly, while later constraints and the subtree pass in
    // UpdateWorldTransform start from the applied local values, so those are brought in line here.
    b.UpdateAppliedTransform();
  }
}

// Mixes the applied local values of bone and target; the offset counts as part of the target and
// is mixed with it. With x 10, target 30, offset 4 and mix 0.5 the result is 10 + 24 * 0.5 = 22. A
// mix of 0 leaves its value as it was.
void TransformAbsoluteLocal(const TransformConstraintData& c, const TransformConstraint& m, Skeleton& s) {
  const Bone& t = *s.bones[size_t(c.target->index)];
  for (BoneData* bd : c.bones) {
    Bone& b = *s.bones[size_t(bd->index)];
    float rotation = b.arotation;
    // The wrap makes the rotation take the short way to the target; the shear below is treated
    // alike.
    if (m.mixRotate != 0) rotation += Wrap180Deg(t.arotation - rotation + c.offsetRotation) * m.mixRotate;
    const float x = b.ax + (t.ax - b.ax + c.offsetX) * m.mixX;
    const float y = b.ay + (t.ay - b.ay + c.offsetY) * m.mixY;
    float scaleX = b.ascaleX, scaleY = b.ascaleY;
    // A bone scaled to exactly 0 stays at 0, whatever the target's scale.
    if (m.mixScaleX != 0 && scaleX != 0) scaleX += (t.ascaleX - scaleX + c.offsetScaleX) * m.mixScaleX;
    if (m.mixScaleY != 0 && scaleY != 0) scaleY += (t.ascaleY - scaleY + c.offsetScaleY) * m.mixScaleY;
    float shearY = b.ashearY;
    if (m.mixShearY != 0) shearY += Wrap180Deg(t.ashearY - shearY + c.offsetShearY) * m.mixShearY;
    b.UpdateWorldTransformWith(x, y, rotation, scaleX, scaleY, b.ashearX, shearY);
  }
}

// Adds the target's applied local values to the bone's, weighted by the mixes, without subtracting
// the bone's own. Angles are not wrapped here, so a target turned by 270 degrees adds 270 at full
// mix.
void TransformRelativeLocal(const TransformConstraintData& c, const TransformConstraint& m, Skeleton& s) {
  const Bone& t = *s.bones[size_t(c.target->index)];
  for (BoneData* bd : c.bones) {
    Bone& b = *s.bones[size_t(bd->index)];
    const float rotation = b.arotation + (t.arotation + c.offsetRotation) * m.mixRotate;
    const float x = b.ax + (t.ax + c.offsetX) * m.mixX;
    const float y = b.ay + (t.ay + c.offsetY) * m.mixY;
    // Scale is multiplied rather than added: bone 2, target 1.5 and mix 1 give 2 * 1.5 = 3, and a
    // target at scale 1 with no offset changes nothing.
    const float scaleX = b.ascaleX * ((t.ascaleX - 1 + c.offsetScaleX) * m.mixScaleX + 1);
    const float scaleY = b.ascaleY * ((t.ascaleY - 1 + c.offsetScaleY) * m.mixScaleY + 1);
    const float shearY = b.ashearY + (t.ashearY + c.offsetShearY) * m.mixShearY;
    b.UpdateWorldTransformWith(x, y, rotation, scaleX, scaleY, b.ashearX, shearY);
  }
}

void ApplyTransform(const TransformConstraintData& c, const TransformConstraint& m, Skeleton& s) {
  if (m.mixRotate == 0 && m.mixX == 0 && m.mixY == 0 && m.mixScaleX == 0 && m.mixScaleY == 0 && m.mixShearY == 0) return;
  if (c.local) {
    if (c.relative) TransformRelativeLocal(c, m, s);
    else TransformAbsoluteLocal(c, m, s);
  } else {
    TransformWorld(c, m, s, c.relative);
  }
}

// --- path constraints -------------------------------------------------------------------------------

void AddBeforePosition(float p, const float* temp, int32_t i, float* out, int32_t o) {
  // p is negative here, so the point lies before the path's start, on the straight line through
  // the start and its handle. Start (0, 0), handle (10, 0) and p = -5 give (-5, 0) with rotation
  // 0.
  const float x1 = temp[i], y1 = temp[i + 1], dx = temp[i + 2] - x1, dy = temp[i + 3] - y1, r = std::atan2(dy, dx);
  out[o] = x1 + p * std::cos(r);
  out[o + 1] = y1 + p * std::sin(r);
  out[o + 2] = r;
}

// The counterpart for the far end: p is the distance past the last point, measured on along the
// line from the last handle to that point.
void AddAfterPosition(float p, const float* temp, int32_t i, float* out, int32_t o) {
  const float x1 = temp[i + 2], y1 = temp[i + 3], dx = x1 - temp[i], dy = y1 - temp[i + 1], r = std::atan2(dy, dx);
  out[o] = x1 + p * std::cos(r);
  out[o + 1] = y1 + p * std::sin(r);
  out[o + 2] = r;
}

void AddCurvePosition(float p, float x1, float y1, float cx1, float cy1, float cx2, float cy2, float x2, float y2,
                      float* out, int32_t o, bool tangents) {
  // At the start of the curve, or for a NaN position, the start point is used with the direction
  // toward its handle. The rotation is written even when no tangents were asked for.
  if (p == 0 || std::isnan(p)) {
    out[o] = x1;
    out[o + 1] = y1;
    out[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
    return;
  }
  const float tt = p * p, ttt = tt * p, u = 1 - p, uu = u * u, uuu = uu * u;
  // These are the cubic Bernstein weights; at p = 0.5 the four points weigh 1/8, 3/8, 3/8 and 1/8.
  const float ut = u * p, ut3 = ut * 3, uut3 = u * ut3, utt3 = ut3 * p;
  const float x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt, y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt;
  out[o] = x;
  out[o + 1] = y;
  if (tangents) {
    // The direction is the curve point minus the point of the quadratic through the first three
    // controls. Close to the start the two nearly coincide, so the handle gives the direction
    // instead.
    if (p < 0.001f) out[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
    else out[o + 2] = std::atan2(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt), x - (x1 * uu + cx1 * ut * 2 + cx2 * tt));
  }
}

// The first index in [from, count) whose cumulative length reaches p (count - 1 when none does, so
// hostile lengths can't walk past the array), and p made a fraction of that piece.
int32_t FindPiece(const float* lengths, int32_t from, int32_t count, float* p) {
  // The search starts at the index found for the previous bone, which saves walking the array
  // again. With lengths 10 and 30 and p = 15 it stops at index 1, and p becomes (15 - 10) / 20 =
  // 0.25. A piece without length gives the fraction 0.
  int32_t i = std::max(from, 0);
  while (i < count - 1 && !(*p <= lengths[i])) ++i;
  const float length = lengths[i], prev = i == 0 ? 0 : lengths[i - 1];
  const float span = length - prev;
  *p = span != 0 ? (*p - prev) / span : 0;
  return i;
}

// Moves the position on by one space; a closed path wraps it into [0, length).
float Advance(float* position, float space, bool closed, float pathLength) {
  *position += space;
  // The running position keeps its unwrapped sum and just the returned copy is wrapped. fmod keeps
  // the sign, so on a closed path of length 100 a position of -30 comes back as 70.
  float p = *position;
  if (closed) {
    p = std::fmod(p, pathLength);
    if (p < 0) p += pathLength;
  }
  return p;
}

// Positions (x, y, rotation) along the path for each space; false when the path can't be used.
bool ComputeWorldPositions(const PathConstraintData& data, PathConstraint& st, const PathAttachment& path,
                           const Slot& target, int32_t spacesCount, bool tangents) {
  // A local copy, so the constraint's own position isn't moved on by the spaces added below.
  float position = st.position;
  const float* spaces = st.spaces.data();
  // Three floats for each point plus two spare ones. ApplyPath reads the x and y of the point
  // after each bone, and in tangent mode there is no point after the last one, so that read lands
  // on the two zeros.
  st.positions.assign(size_t(spacesCount) * 3 + 2, 0);
  float* out = st.positions.data();
  std::vector<float>& world = st.world;
  const bool closed = path.closed;
  int32_t verticesLength = path.worldVerticesLength;
  int32_t curveCount = verticesLength / 6;
  // Negative marks can't be mistaken for a curve index. prevCurve records which points are loaded,
  // so neighbouring bones on the same curve share one load.
  constexpr int32_t kNone = -1, kBefore = -2, kAfter = -3;
  int32_t prevCurve = kNone;

  if (!path.constantSpeed) {
    const std::vector<float>& lengths = path.lengths;
    // From here on curveCount is the index of the last curve. A knot takes six floats with its two
    // handles; an open path has one curve fewer than knots, so 18 floats make two curves and the
    // last index is 1.
    curveCount -= closed ? 1 : 2;
    if (curveCount < 0 || size_t(curveCount) >= lengths.size() || verticesLength < 8) return false;
    const float pathLength = lengths[size_t(curveCount)];
    // Written as a negation so that a NaN length is refused along with zero and negative ones.
    if (!(pathLength > 0)) return false;
    if (data.positionMode == 1) position *= pathLength;
    // Turns the spaces into path lengths: percent is a share of the whole path, proportional is
    // divided by the number of spaces too, and the other two modes are lengths already.
    const float multiplier = data.spacingMode == 2 ? pathLength : data.spacingMode == 3 ? pathLength / float(spacesCount) : 1;
    world.assign(8, 0);
    for (int32_t i = 0, o = 0, curve = 0; i < spacesCount; ++i, o += 3) {
      const float space = spaces[i] * multiplier;
      float p = Advance(&position, space, closed, pathLength);
      if (closed) {
        // Wrapping can bring the position back to an earlier curve, so a closed path searches from
        // the first curve each time.
        curve = 0;
      } else if (p < 0) {
        if (prevCurve != kBefore) {
          prevCurve = kBefore;
          // The first two floats are a handle that an open path doesn't use. Reading starts after
          // it, at the first knot and its outgoing handle.
          path.ComputeWorldVertices(target, 2, 4, world.data(), 0, 2);
        }
        AddBeforePosition(p, world.data(), 0, out, o);
        continue;
      } else if (p > pathLength) {
        if (prevCurve != kAfter) {
          prevCurve = kAfter;
          // Loads the last knot's incoming handle and the knot itself, leaving out the final
          // handle.
          path.ComputeWorldVertices(target, verticesLength - 6, 4, world.data(), 0, 2);
        }
        AddAfterPosition(p - pathLength, world.data(), 0, out, o);
        continue;
      }
      curve = FindPiece(lengths.data(), curve, curveCount + 1, &p);
      if (curve != prevCurve) {
        prevCurve = curve;
        // The closing curve runs from the last knot to the first, so its four points come from
        // both ends of the vertex list.
        if (closed && curve == curveCount) {
          path.ComputeWorldVertices(target, verticesLength - 4, 4, world.data(), 0, 2);
          path.ComputeWorldVertices(target, 0, 4, world.data(), 4, 2);
        } else {
          path.ComputeWorldVertices(target, curve * 6 + 2, 8, world.data(), 0, 2);
        }
      }
      const float* w = world.data();
      // Two points with no space between them give no direction, so the curve's tangent is worked
      // out there; ApplyPath then uses it in place of the angle between the points.
      AddCurvePosition(p, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], out, o, tangents || (i > 0 && space == 0));
    }
    return true;
  }

  // Constant speed: the curves' lengths measured here, in world space.
  if (closed) {
    if (verticesLength < 6) return false;
    // The points are laid out from the first knot on, followed by that knot's incoming handle and
    // a copy of the knot. The closing curve can then be read from consecutive floats like the
    // others.
    verticesLength += 2;
    world.assign(size_t(verticesLength), 0);
    path.ComputeWorldVertices(target, 2, verticesLength - 4, world.data(), 0, 2);
    path.ComputeWorldVertices(target, 0, 2, world.data(), verticesLength - 4, 2);
    world[size_t(verticesLength) - 2] = world[0];
    world[size_t(verticesLength) - 1] = world[1];
  } else {
    --curveCount;
    // Drops the unused handle at either end of an open path, two floats each.
    verticesLength -= 4;
    if (curveCount < 1 || verticesLength < 8) return false;
    world.assign(size_t(verticesLength), 0);
    path.ComputeWorldVertices(target, 2, verticesLength, world.data(), 0, 2);
  }
  st.curves.assign(size_t(curveCount), 0);
  float pathLength = 0;
  const float* w = world.data();
  float x1 = w[0], y1 = w[1], cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0, x2 = 0, y2 = 0;
  for (int32_t i = 0, k = 2; i < curveCount; ++i, k += 6) {
    cx1 = w[k], cy1 = w[k + 1], cx2 = w[k + 2], cy2 = w[k + 3], x2 = w[k + 4], y2 = w[k + 5];
    // Forward differences for a step of 1/4: the curve's first, second and third differences are
    // set up once, and additions then give the four chords whose lengths are summed. An evenly
    // spaced straight curve of length 12 has a first chord of 4 * 0.75 = 3, and four of them make
    // 12.
    const float tmpx = (x1 - cx1 * 2 + cx2) * 0.1875f, tmpy = (y1 - cy1 * 2 + cy2) * 0.1875f;
    const float dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.09375f, dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.09375f;
    float ddfx = tmpx * 2 + dddfx, ddfy = tmpy * 2 + dddfy;
    float dfx = (cx1 - x1) * 0.75f + tmpx + dddfx * 0.16666667f, dfy = (cy1 - y1) * 0.75f + tmpy + dddfy * 0.16666667f;
    pathLength += std::sqrt(dfx * dfx + dfy * dfy);
    dfx += ddfx, dfy += ddfy, ddfx += dddfx, ddfy += dddfy;
    pathLength += std::sqrt(dfx * dfx + dfy * dfy);
    dfx += ddfx, dfy += ddfy;
    pathLength += std::sqrt(dfx * dfx + dfy * dfy);
    dfx += ddfx + dddfx, dfy += ddfy + dddfy;
    pathLength += std::sqrt(dfx * dfx + dfy * dfy);
    // The lengths are cumulative over the path, as FindPiece expects.
    st.curves[size_t(i)] = pathLength;
    x1 = x2, y1 = y2;
  }
  if (!(pathLength > 0) || !std::isfinite(pathLength)) return false;
  if (data.positionMode == 1) position *= pathLength;
  const float multiplier = data.spacingMode == 2 ? pathLength : data.spacingMode == 3 ? pathLength / float(spacesCount) : 1;
  float segments[10] = {};
  float curveLength = 0;
  for (int32_t i = 0, o = 0, curve = 0, segment = 0; i < spacesCount; ++i, o += 3) {
    const float space = spaces[i] * multiplier;
    float p = Advance(&position, space, closed, pathLength);
    if (closed) {
      curve = 0;
    } else if (p < 0) {
      AddBeforePosition(p, w, 0, out, o);
      continue;
    } else if (p > pathLength) {
      AddAfterPosition(p - pathLength, w, verticesLength - 4, out, o);
      continue;
    }
    curve = FindPiece(st.curves.data(), curve, curveCount, &p);
    // The finer measurement is made when a different curve is entered, and bones that follow on
    // the same curve reuse it.
    if (curve != prevCurve) {
      prevCurve = curve;
      const int32_t k = curve * 6;
      x1 = w[k], y1 = w[k + 1], cx1 = w[k + 2], cy1 = w[k + 3], cx2 = w[k + 4], cy2 = w[k + 5], x2 = w[k + 6], y2 = w[k + 7];
      // The same differencing with a step of 1/10, giving ten cumulative chord lengths in
      // segments.
      const float tmpx = (x1 - cx1 * 2 + cx2) * 0.03f, tmpy = (y1 - cy1 * 2 + cy2) * 0.03f;
      const float dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.006f, dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.006f;
      float ddfx = tmpx * 2 + dddfx, ddfy = tmpy * 2 + dddfy;
      float dfx = (cx1 - x1) * 0.3f + tmpx + dddfx * 0.16666667f, dfy = (cy1 - y1) * 0.3f + tmpy + dddfy * 0.16666667f;
      curveLength = std::sqrt(dfx * dfx + dfy * dfy);
      segments[0] = curveLength;
      for (int32_t j = 1; j < 8; ++j) {
        dfx += ddfx, dfy += ddfy, ddfx += dddfx, ddfy += dddfy;
        curveLength += std::sqrt(dfx * dfx + dfy * dfy);
        segments[j] = curveLength;
      }
      dfx += ddfx, dfy += ddfy;
      curveLength += std::sqrt(dfx * dfx + dfy * dfy);
      segments[8] = curveLength;
      dfx += ddfx + dddfx, dfy += ddfy + dddfy;
      curveLength += std::sqrt(dfx * dfx + dfy * dfy);
      segments[9] = curveLength;
      segment = 0;
    }
    // Weighted by segment length, so bones move along the curve at constant speed.
    p *= curveLength;
    segment = FindPiece(segments, segment, 10, &p);
    // Index plus fraction, times 0.1 below, is the curve's parameter: halfway through segment 3
    // gives 0.35.
    p += float(segment);
    AddCurvePosition(p * 0.1f, x1, y1, cx1, cy1, cx2, cy2, x2, y2, out, o, tangents || (i > 0 && space == 0));
  }
  return true;
}

void ApplyPath(const PathConstraintData& data, PathConstraint& st, Skeleton& s) {
  const Slot& target = *s.slots[size_t(data.target->index)];
  // The slot's attachment can change while animating, so its type is tested on each call before
  // the cast.
  if (!target.attachment || target.attachment->type != AttachmentType::Path) return;
  const auto& path = *static_cast<const PathAttachment*>(target.attachment);
  const float mixRotate = st.mixRotate, mixX = st.mixX, mixY = st.mixY;
  if (mixRotate == 0 && mixX == 0 && mixY == 0) return;
  const bool tangents = data.rotateMode == 0, scale = data.rotateMode == 2;
  const int32_t boneCount = int32_t(data.bones.size());
  if (boneCount == 0) return;
  // The chain modes aim a bone at the point after it, so the last bone needs one point more;
  // tangent mode does not.
  const int32_t spacesCount = tangents ? boneCount : boneCount + 1;
  st.spaces.assign(size_t(spacesCount), 0);
  if (scale) st.lengths.assign(size_t(boneCount), 0);
  float* spaces = st.spaces.data();
  const float spacing = st.spacing;
  auto boneLength = [&](int32_t i) {
    // The bone's length in world space: its setup length along the matrix's x column, so it
    // follows the scale of its parents.
    const Bone& b = *s.bones[size_t(data.bones[size_t(i)]->index)];
    const float setup = b.data->length, x = setup * b.a, y = setup * b.c;
    return std::sqrt(x * x + y * y);
  };
  switch (data.spacingMode) {
    case 2:  // percent
      if (scale)
        for (int32_t i = 0; i < spacesCount - 1; ++i)
          st.lengths[size_t(i)] = data.bones[size_t(i)]->length < kEpsilon ? 0 : boneLength(i);
      // The first space stays 0, which places the first bone exactly at the constraint's position.
      std::fill(spaces + 1, spaces + spacesCount, spacing);
      break;
    case 3: {  // proportional
      float sum = 0;
      for (int32_t i = 0; i < spacesCount - 1; ++i) {
        if (data.bones[size_t(i)]->length < kEpsilon) {
          if (scale) st.lengths[size_t(i)] = 0;
          spaces[i + 1] = spacing;
        } else {
          const float length = boneLength(i);
          if (scale) st.lengths[size_t(i)] = length;
          spaces[i + 1] = length;
          sum += length;
        }
      }
      if (sum > 0) {
        // Together with the multiplier in ComputeWorldPositions this shares out spacing * path
        // length by bone length. Lengths 10 and 30, spacing 1, three spaces and a path of 200 give
        // gaps of 10 * 3/40 * 200/3 = 50 and 150.
        sum = float(spacesCount) / sum * spacing;
        for (int32_t i = 1; i < spacesCount; ++i) spaces[i] *= sum;
      }
      break;
    }
    default: {  // length or fixed
      const bool lengthSpacing = data.spacingMode == 0;
      for (int32_t i = 0; i < spacesCount - 1; ++i) {
        const float setup = data.bones[size_t(i)]->length;
        if (setup < kEpsilon) {
          if (scale) st.lengths[size_t(i)] = 0;
          spaces[i + 1] = spacing;
        } else {
          const float length = boneLength(i);
          if (scale) st.lengths[size_t(i)] = length;
          // The spacing is scaled like the bone. Setup length 100, world length 200 and spacing 10
          // give 220 in length mode and 20 in fixed mode.
          spaces[i + 1] = (lengthSpacing ? setup + spacing : spacing) * length / setup;
        }
      }
    }
  }
  if (!ComputeWorldPositions(data, st, path, target, spacesCount, tangents)) return;
  const float* positions = st.positions.data();
  float boneX = positions[0], boneY = positions[1], offsetRotation = data.offsetRotation;
  bool tip;
  // With tip set, the next bone starts from where this bone's tip ends up. That holds in plain
  // chain mode without a rotation offset, since an offset turns the tip away from the path.
  if (offsetRotation == 0) {
    tip = data.rotateMode == 1;
  } else {
    tip = false;
    const Bone& p = *target.bone;
    // The offset turns the other way when the target slot's bone is mirrored.
    offsetRotation *= p.a * p.d - p.b * p.c > 0 ? kDegRad : -kDegRad;
  }
  for (int32_t i = 0, p = 3; i < boneCount; ++i, p += 3) {
    Bone& bone = *s.bones[size_t(data.bones[size_t(i)]->index)];
    bone.worldX += (boneX - bone.worldX) * mixX;
    bone.worldY += (boneY - bone.worldY) * mixY;
    const float x = positions[p], y = positions[p + 1], dx = x - boneX, dy = y - boneY;
    if (scale) {
      const float length = st.lengths[size_t(i)];
      if (length != 0) {
        // Stretches the bone's x axis until its tip reaches the next point: a gap of 30 and a
        // length of 20 at full mixRotate give 1.5.
        const float k = (std::sqrt(dx * dx + dy * dy) / length - 1) * mixRotate + 1;
        bone.a *= k;
        bone.c *= k;
      }
    }
    // Moves on to the next point before the tip correction, which adjusts the start of the
    // following bone.
    boneX = x, boneY = y;
    if (mixRotate > 0) {
      const float a = bone.a, c = bone.c;
      float r;
      // p already points at the next entry, so p - 1 is this bone's own rotation. In the chain
      // modes a zero space takes the tangent stored with the next point instead, because dx and dy
      // have no direction.
      if (tangents) r = positions[p - 1];
      else if (spaces[i + 1] == 0) r = positions[p + 2];
      else r = std::atan2(dy, dx);
      r -= std::atan2(c, a);
      if (tip) {
        const float cs = std::cos(r), sn = std::sin(r), length = bone.data->length;
        // At full mixRotate the path point cancels out and the next start is this bone's start
        // plus its rotated length; at a lower mix it lies between that and the point on the path.
        boneX += (length * (cs * a - sn * c) - dx) * mixRotate;
        boneY += (length * (sn * a + cs * c) - dy) * mixRotate;
      } else {
        r += offsetRotation;
      }
      Rotate(bone, WrapPi(r) * mixRotate);
    }
    // Runs even at mixRotate 0, because the position or scale may have changed.
    bone.UpdateAppliedTransform();
  }
}

}  // namespace

// Copies the setup values into the states the constraints run with. The states are indexed like
// the data's lists, and ConstraintRef.index relies on that.
void Skeleton::SetConstraintsToSetupPose() {
  const SkeletonData& d = *data;
  ikStates.resize(d.ik.size());
  for (size_t i = 0; i < d.ik.size(); ++i) {
    const IkConstraintData& c = *d.ik[i];
    // The values go in by position, so this list has to follow the declaration order of
    // IkConstraint's members.
    ikStates[i] = {c.mix, c.softness, c.bendDirection, c.compress, c.stretch};
  }
  transformStates.resize(d.transforms.size());
  for (size_t i = 0; i < d.transforms.size(); ++i) {
    const TransformConstraintData& c = *d.transforms[i];
    transformStates[i] = {c.mixRotate, c.mixX, c.mixY, c.mixScaleX, c.mixScaleY, c.mixShearY};
  }
  pathStates.resize(d.paths.size());
  for (size_t i = 0; i < d.paths.size(); ++i) {
    const PathConstraintData& c = *d.paths[i];
    PathConstraint& p = pathStates[i];
    // Assigned one by one: the path state's working vectors are left alone and keep their memory.
    p.position = c.position, p.spacing = c.spacing, p.mixRotate = c.mixRotate, p.mixX = c.mixX, p.mixY = c.mixY;
  }
}

// Builds the sorted list that UpdateWorldTransform walks. The kind numbers 0, 1 and 2 are the
// cases of its switch, and index points into the matching list of the data and of the states.
void Skeleton::BuildConstraintOrder() {
  const SkeletonData& d = *data;
  constraintOrder.clear();
  for (size_t i = 0; i < d.ik.size(); ++i) constraintOrder.push_back({d.ik[i]->order, 0, int32_t(i)});
  for (size_t i = 0; i < d.transforms.size(); ++i) constraintOrder.push_back({d.transforms[i]->order, 1, int32_t(i)});
  for (size_t i = 0; i < d.paths.size(); ++i) constraintOrder.push_back({d.paths[i]->order, 2, int32_t(i)});
  // The stable sort keeps constraints with equal order in the sequence they were added: IK, then
  // transform, then path, each in data order.
  std::stable_sort(constraintOrder.begin(), constraintOrder.end(),
                   [](const ConstraintRef& x, const ConstraintRef& y) { return x.order < y.order; });
  // UpdateWorldTransform indexes this by bone, so it needs one entry per bone before the first
  // update with constraints.
  changedBones.assign(bones.size(), 0);
}

void Skeleton::UpdateWorldTransform() {
  for (auto& b : bones)
    if (b->active) b->UpdateWorldTransform();
  if (constraintOrder.empty()) return;
  const SkeletonData& d = *data;
  // A constraint is skipped as a whole when one of its bones is inactive, and the subtree pass is
  // skipped with it.
  auto allActive = [&](const std::vector<BoneData*>& list) {
    for (BoneData* bd : list)
      if (!bones[size_t(bd->index)]->active) return false;
    return true;
  };
  for (const ConstraintRef& ref : constraintOrder) {
    const std::vector<BoneData*>* constrained = nullptr;
    switch (ref.kind) {
      case 0: {
        const IkConstraintData& c = *d.ik[size_t(ref.index)];
        if (!allActive(c.bones)) continue;
        ApplyIk(c, ikStates[size_t(ref.index)], *this);
        constrained = &c.bones;
        break;
      }
      case 1: {
        const TransformConstraintData& c = *d.transforms[size_t(ref.index)];
        if (!allActive(c.bones)) continue;
        ApplyTransform(c, transformStates[size_t(ref.index)], *this);
        constrained = &c.bones;
        break;
      }
      default: {
        const PathConstraintData& c = *d.paths[size_t(ref.index)];
        if (!allActive(c.bones)) continue;
        ApplyPath(c, pathStates[size_t(ref.index)], *this);
        constrained = &c.bones;
        break;
      }
    }
    // Bones come parents first, so one pass carries the change down every subtree.
    std::fill(changedBones.begin(), changedBones.end(), 0);
    for (BoneData* bd : *constrained) changedBones[size_t(bd->index)] = 1;
    for (auto& b : bones) {
      const size_t i = size_t(b->data->index);
      // Skips the constrained bones themselves, whose result would be overwritten, then the roots
      // and the bones whose parent didn't change.
      if (changedBones[i] || !b->parent || !changedBones[size_t(b->parent->data->index)]) continue;
      // Rebuilds from the applied values rather than the animated pose, so what earlier
      // constraints did to this bone is kept.
      if (b->active) b->UpdateWorldTransformWith(b->ax, b->ay, b->arotation, b->ascaleX, b->ascaleY, b->ashearX, b->ashearY);
      // Inactive bones are marked as well, so the change passes through them to their children.
      changedBones[i] = 1;
    }
  }
}

}  // namespace skel
