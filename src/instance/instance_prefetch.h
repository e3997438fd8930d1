// Starts fetching the parts of an instance that the per-frame passes read (flags, object, sprite
// and image values, position and motion, bounding box, path record), so that a walk over many
// instances can fetch the next one while it works on this one. Only a hint: nothing is read.
//
// Threading: any.
#pragma once

#include "instance/instance.h"

inline void Instance_Prefetch(const CInstance* inst) {
  const char* p = reinterpret_cast<const char*>(inst);
  __builtin_prefetch(p);
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->object));
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->image_index));
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->x));
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->bbox_left));
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->path_timeline));
}

// What the update pass's first walk reads: flags, sprite and image, position, path record.
inline void Instance_PrefetchForAnimation(const CInstance* inst) {
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->image_index));
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->x));
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->path_timeline));
}

// What the motion step reads and writes: the creation pass, flags, position and motion, bounding
// box, path record and collision list links.
inline void Instance_PrefetchForMotion(const CInstance* inst) {
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->created_pass));
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->image_index));
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->x), 1);
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->bbox_left), 1);
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->path_timeline));
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->collisionDirtyNode), 1);
}
