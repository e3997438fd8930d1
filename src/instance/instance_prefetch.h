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

// Starts fetching the id table's slot for an id (instance.cpp).
void Instance_PrefetchIdSlot(int32_t id);
// Starts fetching what Instance_Find(id) reads (the window's entry or the table's slot), for a walk
// that knows the ids it will look up next: a list of ids, a query's results.
void Instance_PrefetchFind(int32_t id);

// What detaching an instance from the room's tables reads besides its flags' line: the keep-alive
// links, the collision-list links, the object-list nodes and queue marks, and its id's slot (the id
// sits on the flags' line, so fetch that first).
inline void Instance_PrefetchForRemoval(const CInstance* inst) {
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->iflags), 1);
  __builtin_prefetch(reinterpret_cast<const char*>(inst), 1);
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->collisionDirtyNode), 1);
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->object_nodes), 1);
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->inActivationQueue), 1);
  __builtin_prefetch(reinterpret_cast<const char*>(&inst->own_nodes[1]), 1);
  Instance_PrefetchIdSlot(inst->id);
}

// The object-list nodes of an instance whose node pointer is already fetched.
inline void Instance_PrefetchNodes(const CInstance* inst) {
  const char* nodes = reinterpret_cast<const char*>(inst->object_nodes);
  if (!nodes || inst->object_nodes == inst->own_nodes) return;
  for (int32_t i = 0; i < inst->object_node_count; i += 2) __builtin_prefetch(nodes + i * sizeof(InstanceNode), 1);
}
