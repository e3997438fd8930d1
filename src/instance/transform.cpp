// Sprite, image and transform state: each setter keeps the plain-transform flag, the dirty box and
// the collision queue in step. A value equal to the stored one is no change at all.
#include <cmath>

#include "instance/geometry_internal.h"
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

float CInstance::GetImageNumber() const {
  const CollisionSprite* s = CollisionSprite_Get(sprite_index);
  return s ? float(s->frames) : 0.0f;
}
