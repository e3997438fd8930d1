// A headless room of instances for the instance benchmarks: 16 x 16 box sprites, objects defined
// in code, the built-in variables and a current stand-in room.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#include "instance/collision_pass.h"
#include "instance/collision_sprite.h"
#include "instance/collision_tree.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "vm/builtin_variables.h"


namespace bench_scene {

// Prepares the process-wide state that instances need and takes it down again. Scene installs Box
// as the sprite lookup and makes its own room current; its destructor frees the instances, then
// the objects, event lists and trees. Since that state is global, one Scene must end before the
// next begins. Define gives objects sprite 0, the one index Box answers.
inline const CollisionSprite* Box(int32_t index) {
  static CollisionSprite s = [] {
    CollisionSprite c;
    c.frames = 1;
    c.width = c.height = 16;
    c.bboxRight = c.bboxBottom = 15;
    return c;
  }();
  return index == 0 ? &s : nullptr;
}

struct Scene {
  CRoom room;
  Scene() {
    vm::Variable_BuiltIn_Init();
    CollisionSprite_SetLookup(&Box);
    Room_Current() = &room;
    Lifecycle_Reset();
    CollisionTree_Clear();
  }
  ~Scene() {
    for (std::vector<CInstance*>* list : {&room.active, &room.deactivated})
      for (CInstance* i : *list) {
        // Taken out of the id map while the instance still exists, so the map keeps no pointer to
        // freed memory.
        CInstance::RemoveFromIdMap(i);
        i->Free(false);
      }
    room.active.clear();
    room.deactivated.clear();
    Object_FreeAll();
    EventObjectLists_Free();
    CollisionTrees_Free();
    Room_Current() = nullptr;
    Lifecycle_Reset();
  }
  static CObjectDef* Define(int32_t index, const char* name, int32_t parent = -1) {
    CObjectDef* o = Object_Define(index, name, parent);
    o->spriteIndex = 0;
    return o;
  }
};

}  // namespace bench_scene
