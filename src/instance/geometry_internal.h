// Private helpers of the instance geometry files: object flag bits and fields as geometry reads
// them, and the instance's collision sprite.
#pragma once

#include <cstdint>

#include "instance/collision_sprite.h"
#include "instance/instance.h"
#include "instance/world.h"

namespace geom {

// Object flag bits read by bounding boxes, motion and collision.
constexpr uint32_t kObjSolid = 0x1;
constexpr uint32_t kObjVisible = 0x2;
constexpr uint32_t kObjPersistent = 0x4;
constexpr uint32_t kObjHasCollisionEvents = 0x8;
constexpr uint32_t kObjCollisionTreeAllowed = 0x10;
constexpr uint32_t kObjCollisionQueried = 0x20;
constexpr uint32_t kObjManaged = 0x80;

inline const char* ObjectName(const CObjectDef* o) { return o->name.c_str(); }

// The collision sprite: mask_index when >= 0, else sprite_index; null when none.
inline const CollisionSprite* CollisionSpriteOf(const CInstance* i) {
  return CollisionSprite_Get(i->mask_index >= 0 ? i->mask_index : i->sprite_index);
}

inline bool Marked(const CInstance* i) { return (i->iflags & (kInstDeleted | kInstTimedDestroy)) != 0; }

}  // namespace geom

namespace geom {
// Instance flag: the collision shape depends on the frame (precise masks, skeleton bounds).
constexpr uint32_t kInstFrameShape = 0x200;
}  // namespace geom
