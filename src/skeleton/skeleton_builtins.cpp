// The skeleton animation built-ins (the calling instance's tracks) and the sprite list built-ins.
#include "skeleton/skeleton_builtins.h"

#include <algorithm>
#include <cmath>

#include "ds/ds.h"
#include "instance/instance.h"
#include "skeleton/skeleton_internal.h"
#include "sprite/sprite.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"

using namespace skeleton_detail;

namespace skeleton_detail {

// Supplies the script-visible name for error messages, with a fixed fallback when no built-in is
// current.
const char* CurrentName() {
  const vm::BuiltinFunction* entry = vm::Builtin_Current();
  return entry && entry->name ? entry->name : "Unknown Function";
}

// Checks the object's kind before the cast, because scripts can also call these functions from
// other kinds of object. RuntimeError may return, so callers must handle a null result.
CInstance* Self(void* self) {
  auto* o = static_cast<CScriptObject*>(self);
  if (o && o->objectKind == OBJECT_KIND_INSTANCE) return static_cast<CInstance*>(o);
  vm::RuntimeError("%s() must be called in an instance context", CurrentName());
  return nullptr;
}

}  // namespace skeleton_detail

namespace {

using vm::SetReal;
using vm::SetBool;

void NumberArray(RValue& r, const std::vector<double>& values) {
  // The old content of the result is released before it is turned into an array, or whatever it
  // held would be lost.
  RValue_Free(&r);
  RValue_SetUndefined(&r);
  vm::Array_MakeEmpty(&r);
  // Runs from the last index down to 0. The test happens before the decrement, so an empty vector
  // writes nothing and the unsigned index is not used after wrapping.
  for (size_t i = values.size(); i-- > 0;) {
    RValue v;
    RValue_SetReal(&v, values[i]);
    vm::Array_SetElement(&r, &v, nullptr, int32_t(i));
  }
}

// The state of the calling instance after the common opening; null means "answer the default".
CSkeletonInstance* StateOf(void* self, CInstance** inst) {
  *inst = Self(self);
  // *inst is set before this test, so the caller has the instance even when it has no skeleton
  // state.
  return *inst ? (*inst)->GetSkeletonInstance() : nullptr;
}

float TrackFrame(CSkeletonInstance* st, int32_t track) { return st->GetTrackFrame(track); }

// Frames of a track's animation at the game rate (the frame time without a sprite).
int32_t TrackLength(CSkeletonInstance* st, int32_t track) {
  const float n = st->GetTrackFrameCount(nullptr, track);
  // Keeps the conversion to int32_t defined: huge values are capped, while zero, negatives and NaN
  // give 0. Fractions are dropped, so 29.7 frames count as 29.
  return n >= 2147483647.0f ? 2147483647 : n > 0 ? int32_t(n) : 0;
}

}  // namespace

namespace gfxb {

void F_SkeletonAnimationSet(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  // The default answer is stored first, so an early return leaves a valid result. The other
  // built-ins here that return a number follow the same pattern.
  SetReal(result, 0);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  const char* name = vm::GetArgString(args, 0);
  const bool loop = argc >= 2 ? vm::GetArgBool(args, 1) : true;
  // When SetAnimation returns false, the instance's image_index and the track are rewound together
  // so that they agree on frame 0. The result is 1 in both cases.
  if (!st->SetAnimation(name, 0, loop, inst)) {
    inst->image_index = 0;
    inst->image_wrap = 0;
    st->SetTrackFrame(0, 0);
  }
  SetReal(result, 1);
}

void F_SkeletonAnimationSetExt(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  const char* name = vm::GetArgString(args, 0);
  const int32_t track = vm::GetArgInt32(args, 1);
  const bool loop = argc >= 3 ? vm::GetArgBool(args, 2) : true;
  // SetAnimation stands first in the condition, so it runs for every track. The rewind is limited
  // to track 0, so an animation set on a higher track leaves image_index alone.
  if (!st->SetAnimation(name, track, loop, inst) && track == 0) {
    inst->image_index = 0;
    inst->image_wrap = 0;
    st->SetTrackFrame(0, 0);
  }
  SetReal(result, 1);
}

void F_SkeletonAnimationGet(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  // The result becomes an empty string at once, and that is what a script gets for a negative
  // track or a track without an animation.
  RValue_Free(&result);
  SetValueString(&result, "");
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  int32_t track = 0;
  // Without an argument the query is about track 0.
  if (argc == 1) {
    track = vm::GetArgInt32(args, 0);
    if (track < 0) return;
  }
  const skel::TrackEntry* e = st->Track(track);
  if (e && e->animation) SetValueString(&result, e->animation->name.c_str());
}

void F_SkeletonAnimationClear(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  const int32_t track = vm::GetArgInt32(args, 0);
  // With the track alone, it is cleared with no fade and a duration of 0.
  const bool fade = argc >= 2 ? vm::GetArgBool(args, 1) : false;
  const float duration = argc >= 3 ? vm::GetArgFloat(args, 2) : 0.0f;
  st->ClearTrack(track, fade, duration);
}

void F_SkeletonAnimationMix(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CInstance* inst = Self(self);
  if (!inst) return;
  // The arguments are read before the skeleton state is looked up, so they are converted even for
  // an instance that has none. That case then answers -1.
  const char* from = vm::GetArgString(args, 0);
  const char* to = vm::GetArgString(args, 1);
  const float duration = vm::GetArgFloat(args, 2);
  CSkeletonInstance* st = inst->GetSkeletonInstance();
  if (!st) return;
  st->SetMix(from, to, duration);
  SetReal(result, 1);
}

void F_SkeletonAnimationGetDuration(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  SetReal(result, st->GetAnimationDuration(vm::GetArgString(args, 0)));
}

void F_SkeletonAnimationGetFrames(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  SetReal(result, double(st->GetAnimationFrames(vm::GetArgString(args, 0))));
}

void F_SkeletonAnimationGetFrame(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  // Posing first brings the tracks up to date with the instance, so the frame read below belongs
  // to its present state.
  st->PoseForInstance(inst);
  const int32_t track = vm::GetArgInt32(args, 0);
  SetReal(result, double(TrackFrame(st, track)));
}

void F_SkeletonAnimationSetFrame(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  const float frame = vm::GetArgFloat(args, 1);
  st->SetTrackFrame(vm::GetArgInt32(args, 0), frame);
}

// Answers the track's position as a fraction from 0 to 1, or -1 when there is no state, no valid
// track or no frames.
void F_SkeletonAnimationGetPosition(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CInstance* inst = Self(self);
  if (!inst) return;
  const int32_t track = vm::GetArgInt32(args, 0);
  CSkeletonInstance* st = inst->GetSkeletonInstance();
  if (!st) return;
  st->PoseForInstance(inst);
  if (!st->ValidTrack(track)) return;
  const int32_t n = TrackLength(st, track);
  if (n == 0) return;
  // The frame is cut to a whole number first: frame 15.8 of 30 gives 15 / 30 = 0.5. The clamp
  // covers frames outside the animation's length.
  const double f = std::trunc(double(TrackFrame(st, track)));
  SetReal(result, std::clamp(f / double(n), 0.0, 1.0));
}

void F_SkeletonAnimationSetPosition(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  CInstance* inst = Self(self);
  if (!inst) return;
  const int32_t track = vm::GetArgInt32(args, 0);
  float p = vm::GetArgFloat(args, 1);
  CSkeletonInstance* st = inst->GetSkeletonInstance();
  if (!st) return;
  // Keeps the fraction alone, so positions wrap: 1.25 becomes 0.25, -0.25 becomes 0.75, and
  // exactly 1 goes back to the start.
  p = p - std::trunc(p);
  if (p < 0) p += 1;
  // An infinite input turns into NaN in the subtraction above, so this one check stops both before
  // they reach the track.
  if (!std::isfinite(p) || !st->ValidTrack(track)) return;
  const int32_t n = TrackLength(st, track);
  if (n == 0) return;
  double frame = std::trunc(double(n) * double(p));
  // For 30 frames, 0.25 gives trunc(7.5) = 7. A tiny negative position can round to 1 after the
  // addition above, which would give frame 30; the clamp holds it at 29.
  frame = std::clamp(frame, 0.0, double(n - 1));
  st->SetTrackFrame(track, float(frame));
}

void F_SkeletonAnimationIsLooping(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetBool(result, false);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  const skel::TrackEntry* e = st->Track(vm::GetArgInt32(args, 0));
  SetBool(result, e && e->loop);
}

void F_SkeletonAnimationIsFinished(RValue& result, void* self, void*, int32_t, RValue* args) {
  SetBool(result, false);
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) return;
  // The track time is compared with the duration below, so the pose has to be brought up to date
  // first.
  st->PoseForInstance(inst);
  const skel::TrackEntry* e = st->Track(vm::GetArgInt32(args, 0));
  // A looping track does not count as finished, however long it has run, and neither does a track
  // without an animation.
  SetBool(result, e && e->animation && !e->loop && e->trackTime >= e->animation->duration);
}

void F_SkeletonAnimationGetEventFrames(RValue& result, void* self, void*, int32_t, RValue* args) {
  CInstance* inst;
  CSkeletonInstance* st = StateOf(self, &inst);
  if (!st) {
    // Failure is an array holding the single value -1, so scripts get an array in every case.
    NumberArray(result, {-1});
    return;
  }
  const char* event = vm::GetArgString(args, 1);
  const char* animation = vm::GetArgString(args, 0);
  bool found = false;
  const std::vector<float> frames = st->GetEventFrames(animation, event, &found);
  // The flag, not the length of the list, decides failure, so an empty list with found set would
  // be passed on as an empty array.
  if (!found) {
    NumberArray(result, {-1});
    return;
  }
  std::vector<double> values(frames.begin(), frames.end());
  NumberArray(result, values);
}

// --- sprite lists -------------------------------------------------------------------------------------

namespace {

// The sprite and list of a list built-in; null after its errors.
const CSkeletonSprite* ListArgs(RValue* args, const char* notSkeleton, CDS_List** list) {
  // Checks the sprite first and the list second, so a call with both wrong reports the sprite. The
  // returned pointer still belongs to the sprite.
  const int32_t index = vm::GetArgRef(args, 0, vm::kRefSprite, false);
  if (!Sprite_Exists(index))
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), 1, "sprite",
                     index, Sprite_Count());
  const CSprite* s = Sprite_Exists(index) ? Sprite_Data(index) : nullptr;
  // If the report above returns, s is null here, so a bad index also ends with a null result and
  // is not followed further.
  if (!s || s->kind != 2 || !s->skeleton) {
    vm::RuntimeError("%s", notSkeleton);
    return nullptr;
  }
  *list = DS_ListPool().Get(vm::GetArgInt32(args, 1));
  if (!*list) {
    vm::RuntimeError("Data structure with index does not exist.");
    return nullptr;
  }
  return s->skeleton;
}

}  // namespace

// The names go into the list; the result stays -1 whether or not the call succeeded, as in the
// skin, bone and slot variants below.
void F_SkeletonAnimationList(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CDS_List* list = nullptr;
  if (const CSkeletonSprite* s = ListArgs(args, "skeleton_animation_list: Sprite is not a Skeleton", &list))
    s->ListAnimations(list);
}

void F_SkeletonSkinList(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CDS_List* list = nullptr;
  if (const CSkeletonSprite* s = ListArgs(args, "skeleton_skin_list: Sprite is not a Skeleton", &list))
    s->ListSkins(list);
}

void F_SkeletonBoneList(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CDS_List* list = nullptr;
  if (const CSkeletonSprite* s = ListArgs(args, "skeleton_bone_list: Sprite is not a Skeleton", &list))
    s->ListBones(list);
}

void F_SkeletonSlotList(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CDS_List* list = nullptr;
  if (const CSkeletonSprite* s = ListArgs(args, "skeleton_slot_list: Sprite is not a Skeleton", &list))
    s->ListSlots(list);
}

void F_SkeletonSlotData(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CDS_List* list = nullptr;
  const CSkeletonSprite* s = ListArgs(args, "skeleton_slot_map: Sprite is not a Skeleton", &list);
  // After a failed lookup the result stays -1. Unlike the plain lists, this built-in answers 1
  // once the list is filled, so scripts can tell the two apart.
  if (!s) return;
  s->GetSlotData(list);
  SetReal(result, 1);
}

}  // namespace gfxb
