// CSkeletonInstance: the per-instance skeleton, its animation state and the pose driven by the
// image index; animation, skin and attachment selection; run-time skins.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/image_index.h"
#include "core/log_console.h"
#include "core/timing.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "skeleton/skeleton_internal.h"
#include "sprite/sprite.h"
#include "value/gc.h"

using namespace skeleton_detail;

namespace skeleton_detail {

// Output is cut to 1023 characters. The finished text goes out through "%s", so a percent sign
// inside a skin or animation name isn't read as a format again.
void Print(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  OutputConsole()->Output("%s", text);
}

// Truncates rather than rounds: 59.94 gives 59 and 0.5 gives 0. The upper bound is tested before
// the cast, because converting a double beyond the int range is undefined. Callers that divide by
// the result must test for values below 1 first.
int32_t FrameRateInt() {
  const double r = Timing_GetFps();
  return r >= 2147483647.0 ? 2147483647 : r > 0 ? int32_t(r) : 0;
}
float FrameRate() { return float(Timing_GetFps()); }

}  // namespace skeleton_detail

namespace {
// Scoped: set around each draw and restored, so it is null between games.
CInstance* g_CurrentDrawInstance = nullptr;
}

CInstance* Skeleton_CurrentDrawInstance() { return g_CurrentDrawInstance; }
void Skeleton_SetCurrentDrawInstance(CInstance* inst) { g_CurrentDrawInstance = inst; }

// Length of the first animation in image frames, truncated: 2 s at a frame time of 0.25 s gives 8.
// A missing skeleton or a quotient that doesn't fit an int gives 1, while a zero-length animation
// gives 0.
int32_t Skeleton_SpriteFrameCount(const CSprite* sprite) {
  const CSkeletonSprite* sk = sprite ? sprite->skeleton : nullptr;
  if (!sk || !sk->data || sk->data->animations.empty() || !sk->data->animations[0]) return 1;
  const double frames = double(sk->data->animations[0]->duration) / double(Skeleton_FrameTime(sprite));
  return std::isfinite(frames) && frames >= 0 && frames < 2147483647.0 ? int32_t(frames) : 1;
}

// Seconds that one image frame lasts. With speedType 1, or without a sprite, that is one game
// frame and the sprite's speed isn't read; otherwise it is the reciprocal of speed, so a speed of
// 4 gives 0.25.
float Skeleton_FrameTime(const CSprite* sprite) {
  if (sprite) {
    if (sprite->speedType == 1) return float(1.0 / Timing_GetFps());
    return 1.0f / sprite->speed;
  }
  return float(1.0 / Timing_GetFps());
}

// --- life ------------------------------------------------------------------------------------------

CSkeletonInstance::CSkeletonInstance(CSkeletonSprite* sprite) {
  if (sprite && sprite->data) Create(sprite->data);
}

CSkeletonInstance::CSkeletonInstance(skel::SkeletonData* d) {
  if (d) Create(d);
}

// Also run by CopyFrom on an instance that may already be in use, so it replaces the skeleton, mix
// table and state. The closing SetSkin(nullptr) selects the default skin and releases a custom
// skin left from before.
void CSkeletonInstance::Create(skel::SkeletonData* d) {
  data = d;
  skel::SetYDown(true);
  skeleton = std::make_unique<skel::Skeleton>(d);
  skeleton->UpdateCache();
  mixTable = std::make_unique<skel::AnimationStateData>(d);
  skel::EmptyAnimation();
  state = std::make_unique<skel::AnimationState>(mixTable.get());
  state->listener = &AnimationStateListener;
  // The listener is one function shared by the states and receives the state, not this object;
  // rendererObject is the link from one to the other.
  state->rendererObject = this;
  if (!d->animations.empty()) {
    SetAnimation(d->animations[0]->name.c_str(), 0, true, nullptr);
  }
  SetSkin(nullptr);
}

CSkeletonInstance::~CSkeletonInstance() {
  // The skeleton holds a raw pointer to the custom skin, so it is detached before Release lets the
  // collector take the skin.
  if (customSkin) {
    if (skeleton) skeleton->SetSkin(nullptr);
    customSkin->Release();
    customSkin = nullptr;
  }
  // The state was built on a raw pointer to the mix table, so it goes first. The custom
  // attachments go last, once no slot of this skeleton can point at them.
  state.reset();
  mixTable.reset();
  skeleton.reset();
  DisposeCustomAttachments(this);
}

// Rebuilds this instance from the other's data and then replays its choices by name, since
// pointers to slots and tracks belong to one skeleton. Of the animations, the one on track 0 is
// taken over, and it starts looping.
void CSkeletonInstance::CopyFrom(CSkeletonInstance* other) {
  if (!other || !other->data) return;
  Create(other->data);
  if (other->state && other->state->TrackCount() > 0) {
    skel::TrackEntry* e = other->state->GetCurrent(0);
    if (e && e->animation) SetAnimation(e->animation->name.c_str(), 0, true, nullptr);
  }
  if (other->customSkin) {
    SetCustomSkin(other->customSkin);
  } else {
    SetSkin(other->skeleton && other->skeleton->skin ? other->skeleton->skin->name.c_str() : "");
  }
  // Custom attachments come before the slot loop, because SetAttachment looks names up in this
  // instance's own list after the skins.
  for (skel::Attachment* a : other->customAttachments) ReAddCustomAttachment(a);
  for (auto& s : data->slots) {
    skel::Slot* os = other->skeleton->FindSlot(s->name.c_str());
    if (os && os->attachment) SetAttachment(s->name.c_str(), os->attachment->name.c_str(), false);
  }
  for (const auto& e : other->mixTable->entries)
    if (e.from && e.to) SetMix(e.from->name.c_str(), e.to->name.c_str(), e.duration);
  drawCollision = other->drawCollision;
  // Pose returns early when nothing differs from the stored values. With the other at x 5, the
  // stored -5 counts as a change and the full pose runs.
  skeleton->x = -other->skeleton->x;
  Pose(nullptr, nullptr, other->frame, other->skeleton->x, other->skeleton->y, other->skeleton->scaleX,
       other->skeleton->scaleY, other->angle);
  // The jump to the copied frame is no playing direction. Left set, it could make the next Pose
  // take a smaller or larger index for a wrap round the end.
  direction = 0;
  dirty = false;
}

// --- pose ----------------------------------------------------------------------------------------------

namespace {

// Steps an entry and everything it mixes from back by `s` (< 0) seconds.
void StepBack(skel::TrackEntry* e, float s) {
  // The entry moves by the full step, and the entries it mixes from move by the step times their
  // own timeScale, stopping at 0. The mix time still grows, so a crossfade goes on to its end
  // while the animation plays backwards.
  e->trackTime += s;
  for (skel::TrackEntry* to = e; to->mixingFrom; to = to->mixingFrom) {
    skel::TrackEntry* from = to->mixingFrom;
    from->trackTime = std::max(0.0f, from->trackTime + from->timeScale * s);
    to->mixTime += std::fabs(s);
  }
  if (e->trackTime < 0) {
    // A looping entry wraps to the end: with a duration of 2, a time of -0.5 becomes 1.5. Entries
    // that don't loop, or have no length, stop at 0.
    const float d = e->animation ? e->animation->duration : 0;
    if (!e->loop || d <= 0)
      e->trackTime = 0;
    else
      e->trackTime = d - std::fmod(-e->trackTime, d);
  }
}

}  // namespace

bool CSkeletonInstance::Pose(CInstance* inst, const CSprite* sprite, float f, float x, float y, float xscale,
                             float yscale, float ang) {
  // Turns the change in image index since the last pose into a time step for the animation state,
  // applies the state to the skeleton and places it. Returns true if the skeleton was posed anew,
  // false if nothing had changed or there is no skeleton.
  if (!skeleton) return false;
  const bool frameChanged = std::fabs(double(frame) - double(f)) > Sprite_MathEpsilon();
  if (!dirty && !frameChanged && x == skeleton->x && y == skeleton->y && xscale == skeleton->scaleX &&
      yscale == skeleton->scaleY && ang == angle) {
    // An unchanged pose still performs the event and refreshes the bounds for an instance, since
    // the event may move bones itself.
    if (!inst) return false;
    if (inst->objectKind == OBJECT_KIND_INSTANCE) PerformEvent_Safe(inst, inst, EventType_Other, 58);
    UpdateBounds();
    return false;
  }
  if (!sprite && inst) sprite = Sprite_Data(inst->sprite_index);
  // L is the length of track 0 in image frames, the range in which the image index wraps; it is 0
  // without an animation.
  const skel::TrackEntry* t0 = Track(0);
  const float L = t0 && t0->animation ? t0->animation->duration / Skeleton_FrameTime(sprite) : 0.0f;
  // Without a length the index can't be turned into time, so a dirty pose advances the state by a
  // fixed second.
  if (dirty && L == 0) {
    state->Update(1.0f);
  } else if (!frameChanged) {
    // Position, scale or angle changed but the frame didn't, so no time may pass; a dirty state is
    // updated by 0 to take in its changes.
    if (dirty && f == frame) state->Update(0);
  } else {
    // d is the direction of this step, kept for the next call. A jump of half the length or more
    // could be a wrap or a seek, so it counts as no direction.
    float p = frame;
    int32_t d;
    if (std::fabs(f - p) >= L / 2)
      d = 0;
    else
      d = f > p ? 1 : f < p ? -1 : 0;
    // Undoes a wrap by means of the previous direction. With L 8, going forward from frame 7 to 1
    // makes t 9, a step of 2 frames instead of -6; going backward from 1 to 7 makes p 9, a step of
    // -2.
    float t = f;
    if (direction == 1 && f < p)
      t = f + L;
    else if (direction == -1 && f > p)
      p = p + L;
    const float s = Skeleton_FrameTime(sprite) * (t - p);
    // Negative time isn't passed to Update: the tracks are wound back by hand, then an update of 0
    // lets the state follow without moving them on.
    if (s < 0) {
      for (skel::TrackEntry* e : state->tracks)
        if (e) StepBack(e, s);
      state->Update(0);
    } else {
      state->Update(s);
    }
    // The inner fmod keeps the sign of f, so L is added before the second one: with L 8, -1
    // becomes 7 and 9 becomes 1. The stored frame thus stays within the animation.
    if (L > 0 && (f < 0 || f >= L)) f = std::fmod(std::fmod(f, L) + L, L);
    frame = f;
    direction = d;
  }
  state->Apply(*skeleton);
  skeleton->x = x;
  skeleton->y = y;
  skeleton->scaleX = xscale;
  skeleton->scaleY = yscale;
  // Cleared before the event, so that a change made there which sets dirty again is still seen by
  // the next Pose.
  dirty = false;
  angle = ang;
  // The event comes after Apply, which would overwrite bone changes made earlier, and before
  // UpdateBounds, so that the bounds include them.
  if (inst && inst->objectKind == OBJECT_KIND_INSTANCE) PerformEvent_Safe(inst, inst, EventType_Other, 58);
  UpdateBounds();
  return true;
}

// Makes the instance the current draw instance while it is posed and puts the previous one back,
// so nested calls work. Pose gets a null instance, which means that no event is performed on this
// path.
bool CSkeletonInstance::PoseForInstance(CInstance* inst) {
  if (!inst) return false;
  CInstance* previous = g_CurrentDrawInstance;
  g_CurrentDrawInstance = inst;
  // image_wrap adds back what the index lost by wrapping: index 1 with a wrap of 8 gives 9, which
  // Pose reads as 2 frames on from 7. It is consumed here; kept, it would be added again at the
  // next pose.
  const float f = inst->GetImageIndex() + inst->image_wrap;
  inst->image_wrap = 0;
  const bool r = Pose(nullptr, Sprite_Data(inst->sprite_index), f, inst->x, inst->y, inst->image_xscale,
                      inst->image_yscale, inst->image_angle);
  g_CurrentDrawInstance = previous;
  return r;
}

// Converts seconds to the nearest image frame at the game's frame time. With a duration of 2 s and
// L 8, time 0.7 gives 2.8 and so frame 3. Without a current animation of some length it poses
// frame 0.
bool CSkeletonInstance::PoseAtTime(float time, float x, float y, float xscale, float yscale, float ang) {
  const skel::TrackEntry* t0 = Track(0);
  const float L = t0 && t0->animation ? t0->animation->duration / Skeleton_FrameTime(nullptr) : 0.0f;
  const float dur = currentAnimation ? currentAnimation->duration : 0.0f;
  const float f = dur > 0 ? std::floor(time / dur * L + 0.5f) : 0.0f;
  return Pose(nullptr, nullptr, f, x, y, xscale, yscale, ang);
}

// --- tracks ----------------------------------------------------------------------------------------------

bool CSkeletonInstance::ValidTrack(int32_t track) const {
  // The track list can have gaps, so an index within range is still invalid if its entry is null.
  return track >= 0 && state && track < state->TrackCount() && state->tracks[size_t(track)];
}

skel::TrackEntry* CSkeletonInstance::Track(int32_t track) const {
  return ValidTrack(track) ? state->tracks[size_t(track)] : nullptr;
}

// The count keeps its fraction and follows the sprite's speed, unlike GetTrackFrame and
// SetTrackFrame, which count in whole game frames per second.
float CSkeletonInstance::GetTrackFrameCount(const CSprite* sprite, int32_t track) const {
  const skel::TrackEntry* e = Track(track);
  if (!e || !e->animation) return 0;
  return e->animation->duration / Skeleton_FrameTime(sprite);
}

float CSkeletonInstance::GetTrackFrame(int32_t track) const {
  const int32_t F = FrameRateInt();
  const skel::TrackEntry* e = Track(track);
  if (F < 1 || !e || !e->animation) return 0;
  return WrapImageIndex(e->trackTime * float(F), e->animation->duration * float(F));
}

// Counterpart of GetTrackFrame; both must use the same truncated rate for a frame that was set to
// be read back. The image index doesn't change here, so dirty is what makes the next Pose apply
// the new time.
void CSkeletonInstance::SetTrackFrame(int32_t track, float f) {
  const int32_t F = FrameRateInt();
  skel::TrackEntry* e = Track(track);
  if (F < 1 || !e || !e->animation) return;
  e->trackTime = WrapImageIndex(f, e->animation->duration * float(F)) / float(F);
  dirty = true;
}

// --- animation selection ------------------------------------------------------------------------------------

bool CSkeletonInstance::SetAnimation(const char* name, int32_t track, bool loop, CInstance* inst) {
  // True means that track 0 is now mixing into the new animation and the image index was left
  // alone. False covers failure as well as success on another track or without a mix, so it can't
  // serve as an error test.
  if (!data || !state) return false;
  skel::Animation* anim = nullptr;
  if (name) {
    anim = data->FindAnimation(name);
  } else if (track == 0 && !data->animations.empty()) {
    anim = data->FindAnimation(data->animations[0]->name.c_str());
  }
  if (!anim) return false;
  skel::TrackEntry* current = state->GetCurrent(track);
  // With no mix set between the two, an empty animation replaces the old one first, so that
  // nothing of the old one is carried into the new.
  if (current && current->animation && mixTable->GetMix(current->animation, anim) == 0) {
    state->SetEmptyAnimation(track, 0);
    // An instance with image_speed 0 brings no time through its image index, so the state gets a
    // tiny step here to take up the empty animation.
    if (inst && inst->image_speed == 0) state->Update(0.001f);
  }
  skel::TrackEntry* e = state->SetAnimation(track, anim, loop);
  if (!e || track != 0) return false;
  currentAnimation = anim;
  // Without a mix the new animation starts from frame 0, and dirty forces a pose even if the index
  // was already 0.
  if (e->mixDuration == 0) {
    frame = 0;
    dirty = true;
    return false;
  }
  return true;
}

// The mix holds for the change from the first to the second animation, not for the way back.
// Unknown names are ignored without a message.
void CSkeletonInstance::SetMix(const char* from, const char* to, float duration) {
  if (!data || !mixTable) return;
  skel::Animation* a = data->FindAnimation(from);
  skel::Animation* b = data->FindAnimation(to);
  if (a && b) mixTable->SetMix(a, b, duration);
}

// Fading mixes the track into an empty animation over the given time, so the track stays occupied
// meanwhile; otherwise it is emptied at once.
void CSkeletonInstance::ClearTrack(int32_t track, bool fade, float duration) {
  if (!state || track < 0 || track >= state->TrackCount()) return;
  if (fade)
    state->SetEmptyAnimation(track, duration);
  else
    state->ClearTrack(track);
}

double CSkeletonInstance::GetAnimationDuration(const char* name) const {
  skel::Animation* a = data ? data->FindAnimation(name) : nullptr;
  if (!a) {
    Print("WARNING: Could not find animation \"%s\"\n", name);
    return 0;
  }
  return double(a->duration);
}

int32_t CSkeletonInstance::GetAnimationFrames(const char* name) const {
  skel::Animation* a = data ? data->FindAnimation(name) : nullptr;
  if (!a) {
    Print("WARNING: Could not find animation \"%s\"\n", name);
    return 0;
  }
  // Adding 0.5 rounds to the nearest frame: 1.26 s at 30 frames per second is 37.8 and gives 38.
  // The limit is tested before the cast, as an out-of-range conversion is undefined.
  const float v = a->duration * float(FrameRateInt()) + 0.5f;
  return v >= 2147483647.0f ? 2147483647 : int32_t(v);
}

std::vector<float> CSkeletonInstance::GetEventFrames(const char* animation, const char* event, bool* found) const {
  std::vector<float> out;
  *found = false;
  skel::Animation* a = data ? data->FindAnimation(animation) : nullptr;
  if (!a) {
    Print("WARNING: Could not find animation \"%s\"\n", animation);
    return out;
  }
  if (!a->hasTimelines) {
    Print("WARNING: Animation \"%s\" has no timelines\n", animation);
    return out;
  }
  // Events are taken from the first event timeline, and the search stops there.
  const skel::Timeline* events = nullptr;
  for (auto& t : a->timelines)
    if (t->type == skel::TimelineType::Event) {
      events = t.get();
      break;
    }
  if (!events) {
    Print("WARNING: Could not find any events in animation \"%s\"\n", animation);
    return out;
  }
  // The rate isn't truncated here, and times aren't rounded: an event at 0.51 s at 50 frames per
  // second is reported near 25.5.
  const float R = FrameRate();
  for (auto& e : events->events)
    if (e->data && e->data->name == event) out.push_back(e->time * R);
  // An empty result never comes with found set, so callers can tell a missing event from a list.
  if (out.empty()) {
    Print("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", event, animation);
    return out;
  }
  *found = true;
  return out;
}

// --- skins -----------------------------------------------------------------------------------------------------

void CSkeletonInstance::ResetSlots() {
  // Puts draw order, colours and attachments back to the setup data; the bones aren't touched.
  // Attachment names are resolved through the current skin, so the skin must be set first, and
  // callers make sure that the skeleton exists.
  skel::Skeleton& sk = *skeleton;
  sk.drawOrder.clear();
  for (auto& s : sk.slots) sk.drawOrder.push_back(s.get());
  for (auto& s : sk.slots) {
    const skel::SlotData& d = *s->data;
    s->color = d.color;
    s->darkColor = d.darkColor;
    s->hasDarkColor = d.hasDarkColor;
    skel::Attachment* a = d.hasAttachmentName ? sk.GetAttachment(d.index, d.attachmentName.c_str()) : nullptr;
    s->SetAttachment(a);
    s->attachmentTime = sk.time;
  }
}

void CSkeletonInstance::SetSkin(const char* name) {
  if (!skeleton) return;
  // The custom skin is dropped before the name is looked at, even if no other skin is then found.
  // Detaching comes first, because Release may leave the skin to the collector.
  if (customSkin) {
    skeleton->SetSkin(nullptr);
    customSkin->Release();
    customSkin = nullptr;
  }
  std::string wanted;
  if (name) {
    wanted = name;
  } else {
    if (!data->defaultSkin) return;
    wanted = data->defaultSkin->name;
  }
  // Choosing the current skin again returns before ResetSlots, which keeps attachments and slot
  // colours set at run time.
  if (skeleton->skin && skeleton->skin->name == wanted) return;
  if (skel::Skin* s = data->FindSkin(wanted.c_str())) skeleton->SetSkin(s);
  ResetSlots();
}

void CSkeletonInstance::SetCustomSkin(CSkeletonSkin* obj) {
  // Setting the same skin twice must stop here: going on would reset the slots for nothing.
  if (!skeleton || !obj || !obj->skin || skeleton->skin == obj->skin) return;
  if (customSkin) {
    skeleton->SetSkin(nullptr);
    customSkin->Release();
    customSkin = nullptr;
  }
  // The use count keeps the collector from taking the object while the skeleton holds a raw
  // pointer to its skin.
  obj->AddUse();
  customSkin = obj;
  skeleton->SetSkin(obj->skin);
  ResetSlots();
}

// --- attachments and slots ----------------------------------------------------------------------------------------

void CSkeletonInstance::SetAttachment(const char* slotName, const char* attName, bool customOnly) {
  if (!skeleton) {
    Print("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n", attName ? attName : "",
          slotName ? slotName : "");
    return;
  }
  if (!skeleton->skin) {
    Print("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
          attName ? attName : "", slotName ? slotName : "");
    return;
  }
  skel::Slot* slot = slotName ? skeleton->FindSlot(slotName) : nullptr;
  if (!slot) return;
  // A null name empties the slot. The deform values belong to the attachment being removed, so
  // they go with it.
  if (!attName) {
    if (slot->attachment) {
      slot->deform.clear();
      slot->attachment = nullptr;
      slot->attachmentTime = skeleton->time;
    }
    return;
  }
  const int32_t index = slot->data->index;
  // Search order is the current skin, the other skins in data order, then the custom attachments;
  // the first hit wins. customOnly goes straight to the last. If nothing is found, the slot keeps
  // what it shows.
  skel::Attachment* found = nullptr;
  if (!customOnly) {
    found = skeleton->skin->GetAttachment(index, attName);
    if (!found)
      for (auto& s : data->skins) {
        if (s.get() == skeleton->skin) continue;
        if ((found = s->GetAttachment(index, attName))) break;
      }
  }
  if (!found)
    for (skel::Attachment* a : customAttachments)
      if (a->name == attName) {
        found = a;
        break;
      }
  if (found) slot->SetAttachment(found);
}

// The returned text belongs to the skin entry or attachment and lives as long as that does. Custom
// attachments aren't bound to a slot, so they are found even when the slot name is unknown.
const char* CSkeletonInstance::FindAttachment(const char* slotName, const char* attName, bool customOnly) const {
  const skel::Slot* slot = skeleton && slotName ? skeleton->FindSlot(slotName) : nullptr;
  if (!customOnly && slot) {
    for (auto& s : data->skins) {
      const skel::Skin::Entry* e = s->FindEntry(slot->data->index, attName);
      if (e && e->attachment) return e->name.c_str();
    }
  }
  for (skel::Attachment* a : customAttachments)
    if (a->name == attName) return a->name.c_str();
  return nullptr;
}

const char* CSkeletonInstance::GetAttachment(const char* slotName) const {
  const skel::Slot* slot = skeleton ? skeleton->FindSlot(slotName) : nullptr;
  return slot && slot->attachment ? slot->attachment->name.c_str() : "";
}

void CSkeletonInstance::SetSlotColour(const char* slotName, int32_t colour) {
  skel::Slot* slot = skeleton ? skeleton->FindSlot(slotName) : nullptr;
  if (!slot) return;
  // Red is the lowest byte: 0x0080FF gives red 1, green 128/255 and blue 0. Alpha is left to
  // SetSlotAlpha.
  slot->color.r = std::clamp(float(colour & 0xFF) / 255.0f, 0.0f, 1.0f);
  slot->color.g = std::clamp(float((colour >> 8) & 0xFF) / 255.0f, 0.0f, 1.0f);
  slot->color.b = std::clamp(float((colour >> 16) & 0xFF) / 255.0f, 0.0f, 1.0f);
}

void CSkeletonInstance::SetSlotAlpha(const char* slotName, float alpha) {
  skel::Slot* slot = skeleton ? skeleton->FindSlot(slotName) : nullptr;
  if (slot) slot->color.a = std::clamp(alpha, 0.0f, 1.0f);
}

uint32_t CSkeletonInstance::GetSlotColour(const char* slotName) const {
  const skel::Slot* slot = skeleton ? skeleton->FindSlot(slotName) : nullptr;
  if (!slot) return 0xFFFFFFFFu;
  // Channels are truncated, so 0.5 becomes 127. The top byte is a constant 255; the slot's real
  // alpha comes from GetSlotAlpha.
  auto ch = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  return ch(slot->color.r) | ch(slot->color.g) << 8 | ch(slot->color.b) << 16 | 255u << 24;
}

float CSkeletonInstance::GetSlotAlpha(const char* slotName) const {
  const skel::Slot* slot = skeleton ? skeleton->FindSlot(slotName) : nullptr;
  return slot ? slot->color.a : 1.0f;
}

// --- run-time skins -------------------------------------------------------------------------------------------------

CSkeletonSkin::CSkeletonSkin(skel::Skin* s) : CScriptObject(0, VALUE_UNSET), skin(s) {
  objectKind = OBJECT_KIND_SKELETON_SKIN;
  slot = GC_AllocObjectSlot(this);
}

CSkeletonSkin::~CSkeletonSkin() {
  if (ownsSkin) delete skin;
  skin = nullptr;
}

// The destructor is called by hand, and bit 0 of the flags decides whether the memory is released
// too. Nothing may use the object after that.
void CSkeletonSkin::DeleteThis(int flags) {
  this->~CSkeletonSkin();
  if (flags & 1) ::operator delete(this);
}

void CSkeletonSkin::ClearWeakRefs() {
  CScriptObject::ClearWeakRefs();
  if (ownsSkin) delete skin;
  // The null keeps the destructor, which runs later in Free, from deleting the skin a second time.
  skin = nullptr;
}

void CSkeletonSkin::Free(bool keepMap) {
  ClearWeakRefs();
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

void CSkeletonSkin::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

void CSkeletonSkin::AddUse() {
  // The first use registers the object with the collector and the last Release removes it. Two
  // skeletons sharing a skin make a count of 2 but one registration.
  if (useCount++ == 0) GC_AddKeepAlive(this);
}

void CSkeletonSkin::Release() {
  if (useCount > 0 && --useCount == 0) GC_RemoveKeepAlive(this);
}

// Merges the named skins into a new one; unknown names are reported and skipped, so the result may
// be empty. The object comes back with no use counted, so it isn't kept alive until SetCustomSkin
// adds one.
CSkeletonSkin* CSkeletonSkin_Create(CSkeletonInstance* st, const char* name, const std::vector<std::string>& names) {
  auto* skin = new skel::Skin(name ? name : "");
  for (const std::string& n : names) {
    skel::Skin* src = st && st->data ? st->data->FindSkin(n.c_str()) : nullptr;
    if (!src) {
      Print("Skin %s not found in skeleton\n", n.c_str());
      continue;
    }
    skin->CopySkin(*src);
  }
  return new CSkeletonSkin(skin);
}
