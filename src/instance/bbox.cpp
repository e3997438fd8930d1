// Bounding boxes: computed lazily from the collision sprite, position, scale and angle, and the
// entry of the instance in its collision tree moved along.
#include <algorithm>
#include <cmath>
#include <utility>

#include "instance/collision_pass.h"
#include "instance/collision_tree.h"
#include "instance/geometry_internal.h"
#include "instance/skeleton_hooks.h"
#include "vm/errors.h"

using namespace geom;

namespace {

inline float RoundF(float v) { return float(Geom_RoundInt(v)); }

// Orders the edges for the tree. Stored boxes can be inverted: in compatibility mode a zero x
// scale gives l == r, and taking 1 off r then puts it left of l.
CollisionRect Normalised(float l, float t, float r, float b) {
  return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

// An instance already in the tree passes the first test even when deleted or deactivated; those
// flags only bar new entries. Unless the tree holds everything, the object must have collision
// events or have been queried, or the instance must be solid.
bool TreeUpdateAllowed(const CInstance* i, const CollisionTree* tree) {
  const uint32_t f = i->iflags;
  if (!(f & kInstInCollisionTree) && (f & (kInstDeleted | kInstDeactivated | kInstTimedDestroy))) return false;
  if (!i->object || tree->Busy()) return false;
  const uint32_t of = i->object->flags;
  if (!(of & kObjCollisionTreeAllowed)) return false;
  const CollisionSettings& cs = Collision_Settings();
  if (!cs.treeHoldsAll && !(of & (kObjHasCollisionEvents | kObjCollisionQueried)) && !(f & kInstSolid)) return false;
  return !((f & kInstManaged) && cs.rollbackActive);
}

}  // namespace

void CInstance::ComputeBoundingBox(bool updateTree) {
  // Taken before the fields are overwritten, because the tree entry is removed by the box it was
  // stored under.
  const CollisionRect old = Normalised(bbox_left, bbox_top, bbox_right, bbox_bottom);
  const CollisionSprite* spr = CollisionSpriteOf(this);
  // Without a collision sprite the box shrinks to the instance's position.
  if (!spr) {
    bbox_left = bbox_right = x;
    bbox_top = bbox_bottom = y;
    iflags &= ~(kInstFrameShape | kInstBBoxDirty);
    return;
  }
  const bool compat = Collision_Settings().compatibility;
  const float xs = image_xscale, ys = image_yscale;
  const float ox = float(spr->xorigin), oy = float(spr->yorigin);
  float l, t, r, b;
  float posed[4];
  const InstanceSkeletonHooks& sk = Instance_SkeletonHooks();
  if (spr->kind == 2 && sk.boundingBox && sk.boundingBox(this, posed)) {
    // The posed skeleton's bounding boxes; without any the sprite's box below.
    l = posed[0];
    t = posed[1];
    r = posed[2];
    b = posed[3];
  } else if (image_angle == 0 && !spr->nineSlice) {
    l = (spr->bboxLeft - ox) * xs + x;
    // The sprite's right edge is an inclusive pixel, hence the + 1. With edges 0 and 31, origin
    // 16, scale 2 and x 100, l is 68 and r is 132. Scale -2 gives 132 and 68, which the swap puts
    // in order.
    r = xs * ((spr->bboxRight - spr->bboxLeft) + 1) + l;
    if (compat) {
      l = RoundF(l);
      r = RoundF(r);
    }
    if (r < l) std::swap(l, r);
    t = (spr->bboxTop - oy) * ys + y;
    b = ys * ((spr->bboxBottom - spr->bboxTop) + 1) + t;
    if (compat) {
      t = RoundF(t);
      b = RoundF(b);
    }
    if (b < t) std::swap(t, b);
    // Back to inclusive edges (132 becomes 131). This has to follow the swaps, or a mirrored box
    // would lose the pixel on its other side.
    if (compat) {
      r -= 1;
      b -= 1;
    }
  } else if (image_angle == 0) {
    float nb[4];
    spr->GetScaledBBox(xs, ys, nb);
    l = nb[0] + x;
    t = nb[1] + y;
    r = nb[2] + x;
    b = nb[3] + y;
  } else {
    float L, T, R, B;
    if (spr->nineSlice) {
      float nb[4];
      spr->GetScaledBBox(xs, ys, nb);
      L = nb[0];
      T = nb[1];
      // Widened here because the compatibility step after the rotation takes 1 off again.
      R = nb[2] + (compat ? 1 : 0);
      B = nb[3] + (compat ? 1 : 0);
    } else {
      L = (std::min(spr->bboxLeft, spr->bboxRight) - ox) * xs;
      R = (std::max(spr->bboxLeft, spr->bboxRight) - ox + 1) * xs;
      T = (std::min(spr->bboxTop, spr->bboxBottom) - oy) * ys;
      B = (std::max(spr->bboxTop, spr->bboxBottom) - oy + 1) * ys;
    }
    const float a = DegToRad(image_angle);
    const float c = std::cos(a), s = std::sin(a);
    // Each corner's x is a sum of one cos and one sin term that vary independently, so the
    // extremes of the terms give the extremes of the box without visiting four corners. At 90
    // degrees with L 0, R 32, T 0, B 10 and the instance at 100, 100, the box is 100 to 110 across
    // and 68 to 100 down.
    l = x + std::min(c * L, c * R) + std::min(s * T, s * B);
    r = x + std::max(c * L, c * R) + std::max(s * T, s * B);
    t = y + std::min(c * T, c * B) - std::max(s * L, s * R);
    b = y + std::max(c * T, c * B) - std::min(s * L, s * R);
    if (compat) {
      l = RoundF(l);
      r = RoundF(r) - 1;
      t = RoundF(t);
      b = RoundF(b) - 1;
    }
  }
  bbox_left = l;
  bbox_top = t;
  bbox_right = r;
  bbox_bottom = b;
  // Marks instances for which the box alone does not describe the shape: precise masks and sprites
  // of kind 2.
  iflags = spr->maskKind == kMaskPrecise || spr->kind == 2 ? (iflags | kInstFrameShape) : (iflags & ~kInstFrameShape);
  iflags &= ~kInstBBoxDirty;

  if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b)) {
    if (object)
      vm::RuntimeError(
          "Attempting to set Instance id %d with Object Index %d (%s) with invalid bound top %f bottom %f left %f "
          "right %f\n",
          id, object_index, ObjectName(object), double(t), double(b), double(l), double(r));
    else
      vm::RuntimeError(
          "Attempting to set Instance id %d with Object Index %d with invalid bound top %f bottom %f left %f right "
          "%f\n",
          id, object_index, double(t), double(b), double(l), double(r));
    // Keeps a box with a NaN or infinite edge from being inserted into the tree.
    return;
  }
  if (!updateTree) return;
  CollisionTree* tree = CollisionTrees_Get(CollisionTrees_IndexOf(iflags));
  if (!TreeUpdateAllowed(this, tree)) return;
  // Remove comes first and uses the old box; the flag tells whether there is an entry to take out.
  if (iflags & kInstInCollisionTree) tree->Remove(old, this);
  tree->Insert(Normalised(l, t, r, b), this);
  iflags |= kInstInCollisionTree;
}

// The lazy entry point: a box that is not marked dirty costs one flag test.
void CInstance::UpdateBoundingBox() {
  if (iflags & kInstBBoxDirty) ComputeBoundingBox(true);
}

// The collision lists are unlinked whether or not the instance has a tree entry. The tree removal
// searches by the current box, so the bbox fields must still be the ones the entry was inserted
// with.
void CInstance::RemoveFromCollisionTree() {
  CollisionLists_Unlink(this);
  if (!(iflags & kInstInCollisionTree)) return;
  CollisionTrees_Get(CollisionTrees_IndexOf(iflags))
      ->Remove(Normalised(bbox_left, bbox_top, bbox_right, bbox_bottom), this);
  iflags &= ~kInstInCollisionTree;
}
