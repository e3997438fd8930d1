// The with-iterator: turns one integer target (self -1, other -2, all -3, noone -4, global -5, an
// object index 0..99999 or an instance id 100000 and up) into the instances it names, one at a
// time. An object index visits the object's own list, then instances changing to it this step
// (object-change queue), then instances being activated this step, then, when asked, the room's
// deactivated instances; each of those counts descendants of the object too.
//
// Instance_InstallHooks routes the VM's with-statements and variable access through it.
//
// Threading: main thread only; the record lives on the caller's stack.
#pragma once

#include <cstdint>

#include "value/script_object.h"

struct CInstance;
struct CObjectDef;

struct WithIterator {
  struct InstanceNode* node = nullptr;  // state 0: current node of the object's recursive list
  size_t roomPos = 0;        // state -2: position in the room's active list
  size_t deactPos = 0;       // state 3: position in the room's deactivated list
  CObjectDef* object = nullptr;
  CScriptObject* single = nullptr;  // state -1
  int32_t target = 0;
  int32_t state = -1;
  int32_t index = 0;         // states 1 and 2
  bool includeDeactivated = false;
};

void WithIterator_Init(WithIterator* it, int32_t target, CScriptObject* self, CScriptObject* other,
                       bool includeDeactivated);
CScriptObject* WithIterator_Current(WithIterator* it);
void WithIterator_Next(WithIterator* it);
// An object target's iterator goes on after the object's instance list (its queued changes and
// activations next), as if it had walked the list.
void WithIterator_SkipList(WithIterator* it);

// Fills the VM's instance hooks (with-targets, id look-up, object lists, flags) and the instance
// built-in variables' routines.
void Instance_InstallHooks();
