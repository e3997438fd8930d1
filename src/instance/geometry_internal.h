// Private helpers of the instance geometry files: object flag bits and fields as geometry reads
// them, and the instance's collision sprite.
#pragma once

#include <cstdint>

#include "instance/collision_sprite.h"
#include "instance/instance.h"
#include "instance/world.h"

namespace geom {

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
