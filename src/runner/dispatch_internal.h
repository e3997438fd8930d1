// The dispatch pass shared by the frame's event phases.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "instance/event_lists.h"
#include "instance/instance.h"
#include "instance/instance_prefetch.h"
#include "instance/objects.h"

// Marked for deletion, deactivated, or destruction pending.
inline constexpr uint32_t kDispatchSkipMask = 0x100003;
// ... and on a UI layer.
inline constexpr uint32_t kDispatchSkipMaskUI = 0x2100003;

int64_t Event_NextStamp();

// Every instance of the objects listed for (type, subtype), oldest first, the next node taken
// before `visit` runs; the list count is read again for every object. No filter.
template <typename Fn>
void Dispatch_Walk(int32_t type, int32_t subtype, Fn&& visit) {
  for (uint32_t i = 0; i < EventObjectLists_Count(type, subtype); ++i) {
    CObjectDef* def = Object_Find(EventObjectLists_Objects(type, subtype)[i]);
    if (def == nullptr) continue;
    for (InstanceNode *node = def->instances.head, *next; node != nullptr; node = next) {
      next = node->next;
      if (next) {  // fetched while this one runs
        __builtin_prefetch(next->next);
        if (next->value) Instance_Prefetch(next->value);
      }
      visit(node->value);
    }
  }
}

// The dispatch pass: a new stamp; instances with a flag of `skip` or made after the stamp are
// passed over; `run` gets the others.
template <typename Fn>
void Dispatch_Pass(int32_t type, int32_t subtype, uint32_t skip, Fn&& run) {
  if (EventObjectLists_Count(type, subtype) == 0) {
    Event_NextStamp();
    return;
  }
  const int64_t stamp = Event_NextStamp();
  Dispatch_Walk(type, subtype, [&](CInstance* inst) {
    if ((inst->iflags & skip) || inst->created_pass > stamp) return;
    run(inst);
  });
}

struct MousePositions {
  int32_t wx = 0, wy = 0;  // window
  float rx = 0, ry = 0;    // room
  float gx = 0, gy = 0;    // GUI (the window position through the GUI mouse matrix)
};
