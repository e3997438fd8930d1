// The Update pass: animation, then the event phases in their fixed order, with the deferred
// changes applied after each phase and the pass ended by a pending room change; and the two
// per-instance steps it runs on every active instance, sprite animation and motion.
#include <cmath>

#include "profile/profiler.h"
#include "core/timing.h"
#include "profile/overlay_timing.h"
#include "input/gesture.h"
#include "instance/collision_pass.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/instance_prefetch.h"
#include "instance/path_follow.h"
#include "instance/world.h"
#include "net/net.h"
#include "physics/physics.h"
#include "room/effects.h"
#include "room/room.h"
#include "runner/dispatch_internal.h"
#include "runner/frame_internal.h"
#include "runner/time_source.h"
#include "sequence/eval.h"
#include "sequence/playback.h"
#include "sprite/sprite.h"

namespace {

// How far ahead the walks over the active list fetch instances: a step of theirs is short next to
// a fetch from memory.
constexpr size_t kAhead = 4;

// After each phase: the deferred changes, then whether a room change ends the pass.
bool PhaseEnds() {
  Run_ApplyDeferredChanges();
  return Room_PendingIndex() != -1;
}

UpdateHooks& Hooks() {
  // The frame loop fills these phases at start-up: functions only, the same for every game.
  static UpdateHooks hooks;
  return hooks;
}

}  // namespace

UpdateHooks Run_SetUpdateHooks(const UpdateHooks& hooks) {
  UpdateHooks old = Hooks();
  Hooks() = hooks;
  return old;
}

namespace {

// The head of a sprite's own sequence lives in anim_timing: position, previous position, direction.
void SetSequencePosition(CInstance* inst, CSequence* q, CSequenceTrack* frames, float position, bool jump) {
  const double fps = Timing_GetFps();
  float& head = inst->anim_timing[0];
  inst->anim_timing[1] = head;
  head = position;
  float direction = inst->image_speed * inst->anim_timing[2];
  const float previous = inst->anim_timing[1];
  uint8_t ended = 0;
  const float L = q->length;
  switch (q->loopmode) {
    case 0:
      if (position <= 0) {
        head = 0;
        ended = direction < 0;
      } else if (position >= L) {
        head = L;
        ended = direction > 0;
      }
      break;
    case 1:
    case 2: {
      // The playback-mode wrap; the instance's own direction is not changed.
      float d = direction;
      Sequence_WrapHeadPosition(q, &head, &d, nullptr, &ended);
      break;
    }
    default:
      break;
  }
  if (frames) inst->image_index = frames->EvaluateSpriteFrames(head);
  if (!jump && q->playbackSpeed != 0)
    Sequence_CollectMessageEvents(q, inst->id, fps, inst->image_speed, inst->anim_timing[2], previous, head);
  if (ended) PerformEvent_Safe(inst, inst, EventType_Other, 7);
}

void AnimateSequenceSprite(CInstance* inst, const CSprite* sprite, CSequence* q) {
  CSequenceTrack* frames = q->tracks.head && q->tracks.head->type == kTrackSpriteFrames ? q->tracks.head : nullptr;
  if (frames && frames->GetKeyframeCount() > 0) {
    const float shown = frames->EvaluateSpriteFrames(inst->anim_timing[0]);
    if (std::fabs(shown - inst->image_index) > 0.00001f) {
      // The game set image_index itself: the head jumps to the matching key.
      CSequenceKeyframeStore* store = frames->GetKeyframeStore();
      const int32_t keys = store ? store->count : 0;
      const int32_t n = sprite->frameCount;
      if (keys > 0 && n > 0) {
        double f = double(inst->image_index) / n;
        f -= std::trunc(f);
        if (f < 0) f += 1;
        const double t = keys * f;
        int32_t key = int32_t(t);
        double rem = t - key;
        if (rem + 0.00001 >= 1) {
          ++key;
          rem = 0;
        }
        key = key < 0 ? 0 : key >= keys ? keys - 1 : key;
        const CSequenceKeyframe* k = store->keyframes[key];
        SetSequencePosition(inst, q, frames, k ? float(k->frame + k->length * rem) : 0.0f, true);
      }
    }
  }
  float rate = q->playbackSpeed;
  if (q->playbackSpeedType == 0) {
    const double fps = Timing_GetFps();
    rate = fps != 0 ? float(rate / fps) : 0.0f;
  }
  SetSequencePosition(inst, q, frames, inst->image_speed * inst->anim_timing[2] * rate + inst->anim_timing[0], false);
}

}  // namespace

void Instance_AnimateSprite(CInstance* inst) {
  const CSprite* sprite = Sprite_Exists(inst->sprite_index) ? Sprite_Data(inst->sprite_index) : nullptr;
  if (sprite != nullptr && sprite->sequence != nullptr) {
    AnimateSequenceSprite(inst, sprite, sprite->sequence);
    return;
  }
  if (sprite == nullptr) {
    inst->image_index += inst->image_speed;
  } else if (sprite->speedType == 1) {
    inst->image_index += inst->image_speed * sprite->speed;
  } else {
    const double fps = Timing_GetFps();
    if (fps != 0) inst->image_index += float(double(sprite->speed) / fps) * inst->image_speed;
  }
  // A skeleton's frames are its track-0 animation's.
  const float n = !sprite ? 0.0f : sprite->kind == 2 ? inst->GetImageNumber() : float(sprite->frameCount);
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
  CRoom* room = Room_Current();
  if (room == nullptr) return false;
  if (room->world != nullptr) {
    // The world moves bodies and path followers in place of the ordinary motion step.
    room->world->Update(int32_t(Timing_GetFps()), anyOnPath);
    return true;
  }
  const int64_t stamp = Event_NextStamp();
  // By position: events may append to the list while it is walked.
  for (size_t k = 0; k < room->active.size(); ++k) {
    CInstance* inst = room->active[k];
    if (k + kAhead < room->active.size()) Instance_PrefetchForMotion(room->active[k + kAhead]);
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
      if (k + kAhead < room->active.size()) Instance_PrefetchForAnimation(room->active[k + kAhead]);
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

  SequenceInstances_DispatchEvent(EventType_Step, 1);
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
  {
    ProfilerScope section(kProfileKindEngine, ePS_HandleAlarm);
    Event_DispatchAlarms();
  }
  if (PhaseEnds()) return;
  // The shown overlay keeps what ImGui takes; the input state itself stays for it to read.
  if (!DebugOverlay_WantsKeyboard()) Event_DispatchKeys();
  Gesture_Update();
  if (PhaseEnds()) return;
  Event_DispatchJoystickEvents();
  if (PhaseEnds()) return;
  if (!DebugOverlay_WantsMouse()) {
    ProfilerScope section(kProfileKindEngine, ePS_HandleMouse);
    Event_DispatchMouseEvents();
  }
  if (PhaseEnds()) return;
  EffectLayers_Step();
  Sequence_UpdateAll();
  {
    ProfilerScope section(kProfileKindEngine, ePS_HandleStep);
    SequenceInstances_DispatchEvent(EventType_Step, 0);
    Event_DispatchStep(0);
  }
  if (PhaseEnds()) return;
  Sequence_PostSpriteEvents();
  bool physics;
  {
    ProfilerScope section(kProfileKindEngine, ePS_HandleInstanceMovement);
    physics = Run_UpdateMotion(anyPath);
  }
  if (PhaseEnds()) return;
  Event_DispatchBoundaryEvents();
  if (PhaseEnds()) return;
  Async_ProcessEvents();
  if (PhaseEnds()) return;
  if (!physics) {
    ProfilerScope section(kProfileKindEngine, ePS_HandleCollision);
    Collision_ProcessEvents();
  }
  if (PhaseEnds()) return;
  SequenceInstances_DispatchEvent(EventType_Step, 2);
  Event_DispatchStep(2);
  if (PhaseEnds()) return;
  if (hooks.particles) {
    ProfilerScope section(kProfileKindEngine, ePS_ParticleSystem_UpdateAll);
    hooks.particles();
  }
  if (hooks.wallpaper) hooks.wallpaper();
}
