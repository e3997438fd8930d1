// The Update pass: animation, then the event phases in their fixed order, with the deferred
// changes applied after each phase and the pass ended by a pending room change; and the two
// per-instance steps it runs on every active instance, sprite animation and motion.
#include "core/timing.h"
#include "input/gesture.h"
#include "instance/collision_pass.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/path_follow.h"
#include "instance/world.h"
#include "net/net.h"
#include "physics/physics.h"
#include "room/room.h"
#include "runner/dispatch_internal.h"
#include "runner/frame_internal.h"
#include "runner/time_source.h"
#include "sprite/sprite.h"

namespace {

// After each phase: the deferred changes, then whether a room change ends the pass.
bool PhaseEnds() {
  Run_ApplyDeferredChanges();
  return Room_PendingIndex() != -1;
}

UpdateHooks& Hooks() {
  static UpdateHooks hooks;
  return hooks;
}

}  // namespace

UpdateHooks Run_SetUpdateHooks(const UpdateHooks& hooks) {
  UpdateHooks old = Hooks();
  Hooks() = hooks;
  return old;
}

void Instance_AnimateSprite(CInstance* inst) {
  const CSprite* sprite = Sprite_Exists(inst->sprite_index) ? Sprite_Data(inst->sprite_index) : nullptr;
  if (sprite == nullptr) {
    inst->image_index += inst->image_speed;
  } else if (sprite->speedType == 1) {
    inst->image_index += inst->image_speed * sprite->speed;
  } else {
    const double fps = Timing_GetFps();
    if (fps != 0) inst->image_index += float(double(sprite->speed) / fps) * inst->image_speed;
  }
  const float n = sprite ? float(sprite->frameCount) : 0.0f;
  if (inst->image_index >= n) {
    inst->image_wrap += n;
    inst->image_index -= n;
  } else if (inst->image_index < 0) {
    inst->image_wrap -= n;
    inst->image_index += n;
  } else {
    return;  // also NaN: no wrap
  }
  PerformEvent_Safe(inst, inst, EventType_Other, 7);
}

bool Run_UpdateMotion(bool anyOnPath) {
  (void)anyOnPath;
  CRoom* room = Room_Current();
  if (room == nullptr) return false;
  if (room->world != nullptr) {
    const double fps = Timing_GetFps();
    if (fps > 0) Physics_Step(room->world, float(1.0 / double(int32_t(fps) > 0 ? int32_t(fps) : 1)));
    return true;
  }
  const int64_t stamp = Event_NextStamp();
  // By position: events may append to the list while it is walked.
  for (size_t k = 0; k < room->active.size(); ++k) {
    CInstance* inst = room->active[k];
    inst->ApplyFrictionAndGravity();
    if (Instance_UpdatePath(inst) && inst->created_pass <= stamp) {
      PerformEvent_Safe(inst, inst, EventType_Other, 8);
      if (k >= room->active.size() || room->active[k] != inst) continue;  // the list changed under it
    }
    inst->SetPosition(inst->x + inst->hspeed, inst->y + inst->vspeed);
  }
  return false;
}

void Run_Update() {
  CRoom* room = Room_Current();
  bool anyTimeline = false, anyPath = false;
  if (room != nullptr) {
    for (size_t k = 0; k < room->active.size(); ++k) {
      CInstance* inst = room->active[k];
      inst->xprevious = inst->x;
      inst->yprevious = inst->y;
      if (InstancePathTimeline* pt = inst->path_timeline) {
        pt->pathPositionPrevious = pt->pathPosition;
        if (pt->pathIndex >= 0) anyPath = true;
      }
      if (inst->iflags & kInstTimelineRunning) anyTimeline = true;
      Instance_AnimateSprite(inst);
    }
  }
  Room_UpdateLayerAnimation();
  const UpdateHooks& hooks = Hooks();

  Event_DispatchStep(1);
  if (PhaseEnds()) return;
  Network_ProcessSockets();
  if (PhaseEnds()) return;
  if (anyTimeline) {
    Timeline_StepAll();
    if (PhaseEnds()) return;
  }
  TimeSources_Update();
  if (PhaseEnds()) return;
  Event_DispatchAlarms();
  if (PhaseEnds()) return;
  Event_DispatchKeys();
  Gesture_Update();
  if (PhaseEnds()) return;
  Event_DispatchJoystickEvents();
  if (PhaseEnds()) return;
  Event_DispatchMouseEvents();
  if (PhaseEnds()) return;
  Event_DispatchStep(0);
  if (PhaseEnds()) return;
  const bool physics = Run_UpdateMotion(anyPath);
  if (PhaseEnds()) return;
  Event_DispatchBoundaryEvents();
  if (PhaseEnds()) return;
  Async_ProcessEvents();
  if (PhaseEnds()) return;
  if (!physics) Collision_ProcessEvents();
  if (PhaseEnds()) return;
  Event_DispatchStep(2);
  if (PhaseEnds()) return;
  if (hooks.particles) hooks.particles();
}
