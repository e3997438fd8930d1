// Sprite, image and transform state: each setter keeps the plain-transform flag, the dirty box and
// the collision queue in step. A value equal to the stored one is no change at all.
#include <cmath>

#include "instance/geometry_internal.h"
#include "instance/skeleton_hooks.h"
#include "vm/errors.h"

using namespace geom;

void CInstance::UpdatePlainTransform() {
  const bool plain = image_xscale == 1.0f && image_yscale == 1.0f && image_angle == 0.0f &&
                     image_blend == 0xFFFFFF && image_alpha == 1.0f;
  iflags = plain ? (iflags | kInstPlainTransform) : (iflags & ~kInstPlainTransform);
}

namespace {
void TransformChanged(CInstance* i) {
  i->UpdatePlainTransform();
  i->iflags |= kInstBBoxDirty;
  i->MarkCollisionDirty();
}
}  // namespace

void CInstance::SetImageXScale(float v) {
  if (v == image_xscale) return;
  image_xscale = v;
  TransformChanged(this);
}

void CInstance::SetImageYScale(float v) {
  if (v == image_yscale) return;
  image_yscale = v;
  TransformChanged(this);
}

void CInstance::SetImageAngle(float v) {
  if (v == image_angle) return;
  // Reported, then stored all the same: the box computation reports the bounds it gives.
  if (std::isnan(v)) vm::RuntimeError("Attempting to set image angle to NaN");
  image_angle = v;
  TransformChanged(this);
}

void CInstance::SetSpriteIndex(int32_t sprite) {
  if (sprite == sprite_index) return;
  skeleton_frame_count = -1;
  sprite_index = sprite;
  const CollisionSprite* s = CollisionSprite_Get(sprite);
  const float n = s ? float(s->frames) : 0.0f;
  if (n <= std::trunc(image_index)) image_index = 0;
  iflags |= kInstBBoxDirty;
  MarkCollisionDirty();
}

void CInstance::SetImageIndex(float v) { image_index = v; }

namespace {
// The skeleton runtime's side of instance transforms, set at start-up: functions only, the same for
// every game.
InstanceSkeletonHooks g_SkeletonHooks;
}

void Instance_SetSkeletonHooks(const InstanceSkeletonHooks& hooks) { g_SkeletonHooks = hooks; }
const InstanceSkeletonHooks& Instance_SkeletonHooks() { return g_SkeletonHooks; }

float CInstance::GetImageNumber() const {
  const CollisionSprite* s = CollisionSprite_Get(sprite_index);
  if (s && s->kind == 2 && g_SkeletonHooks.imageNumber) return g_SkeletonHooks.imageNumber(const_cast<CInstance*>(this));
  return s ? float(s->frames) : 0.0f;
}

CSkeletonInstance* CInstance::GetSkeletonInstance() {
  return g_SkeletonHooks.get ? g_SkeletonHooks.get(this) : nullptr;
}

void CInstance::RescaleSkeletonFrames() {
  if (!g_SkeletonHooks.imageNumber) return;
  const float n = g_SkeletonHooks.imageNumber(this);
  if (n == skeleton_frame_count) return;
  if (skeleton_frame_count > 0 && n > 0) {
    const float ratio = n / skeleton_frame_count;
    image_index *= ratio;
    if (CSkeletonInstance* state = Skeleton(); state && g_SkeletonHooks.rescale) g_SkeletonHooks.rescale(state, ratio);
  }
  skeleton_frame_count = n;
}
