// The per-evaluation half of the objects a sequence owns: audio tracks play through the emitters
// the preparation made, instance tracks drive their instances, particle tracks run a system per
// key. Key paths are copied into one reused buffer, so a steady frame allocates nothing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/frontend/audio_frontend.h"
#include "core/timing.h"
#include "instance/instance.h"
#include "particle/particle.h"
#include "room/layers.h"
#include "sequence/owned_internal.h"
#include "sequence/playback.h"
#include "sequence/sequence_property.h"
#include "sequence/eval_stack_internal.h"
#include "sprite/sprite.h"

namespace {

constexpr uint64_t Bit(int32_t p) { return uint64_t{1} << p; }
constexpr uint32_t kInstHeldBySequence = 0x800000;
constexpr uint32_t kInstOnNonRoomLayer = 0x2000000;
constexpr int32_t kNoInstance = -4;

// The path of the key under evaluation; its storage is kept between frames.
SequenceEvalPath& Scratch() {
  static SequenceEvalPath path;
  return path;
}

void StopSound(SequenceAudioState& s, CSequenceAudioTrack* t) {
  Audio_SoundStop(s.soundInstance);
  s.soundInstance = -1;
  if (t->bus) Audio_BusClearEmitters(t->bus);
}

// Frames into the key as seconds of play: the speed is in frames per second, or per game frame
// (then times the frame rate).
double OffsetSeconds(double frames, const CSequenceInstance* inst, const CSequence* q) {
  double perSecond = std::fabs(double(inst->speedScale) * double(q->playbackSpeed));
  if (q->playbackSpeedType != 0) perSecond *= Timing_GetFps();
  if (!(perSecond > 0) || !std::isfinite(perSecond)) return 0;
  return frames / perSecond;
}

// A colour channel as a byte: truncated, low 8 bits (not-a-number and huge values give 0).
uint32_t ChannelByte(float v) {
  const float scaled = v * 255.0f;
  if (!(std::fabs(scaled) < 9.0e18f)) return 0;
  return uint32_t(int64_t(scaled)) & 0xFFu;
}

// FindKeyframeIndex's answer, read off the key for a store of one key (most tracks have one).
[[gnu::always_inline]] inline int32_t KeyIndexAt(const CSequenceKeyframeStore* store, float head, float end) {
  if (store->count != 1) return store->FindKeyframeIndex(head, end);
  const CSequenceKeyframe* key = store->keyframes[0];
  const float spanEnd = key->frame + key->length;
  if (key->frame <= head && (key->stretch || head < spanEnd)) return 0;
  return head == end && !key->stretch && spanEnd == end ? 0 : -1;  // a key ending at the end holds it
}

CSequenceKeyframeData* FirstChannelOf(const CSequenceKeyframe* key, int32_t kind) {
  CSequenceKeyframeData* d = key ? key->GetFirstChannel() : nullptr;
  return d && d->dataType == kind ? d : nullptr;
}

// The frame shown by the sequence a sprite carries when an instance's image speed is integrated
// by the track, or -1 when its sequence has no frame there.
bool SpriteSequenceFrame(const CSprite* sprite, const CSequence* outer, float integral, float* imageIndex) {
  CSequence* q = sprite ? sprite->sequence : nullptr;
  if (!q || outer->playbackSpeed == 0) return false;
  float ratio;
  if (q->playbackSpeedType == 0) ratio = q->playbackSpeed / outer->playbackSpeed;
  else ratio = float(Timing_GetFps() / double(outer->playbackSpeed) * double(q->playbackSpeed));
  float direction = 1;
  const float p = Sequence_WrapNestedHead(q, integral * ratio, &direction);
  CSequenceTrack* first = q->tracks.head;
  if (!first || first->type != kTrackSpriteFrames) return false;
  CSequenceKeyframeStore* store = first->GetKeyframeStore();
  if (!store) return false;
  CSequenceKeyframe* key = store->FindKeyframe(p, q->length);
  CSequenceKeyframeData* d = FirstChannelOf(key, kKeyframeSpriteFrames);
  *imageIndex = d ? float(static_cast<CSequenceSpriteFramesKeyframeData*>(d)->imageIndex) : -1.0f;
  return true;
}

void DriveInstance(CInstance* I, const CLayerSequenceElement* element, const CSequence* sequence,
                   const CSequenceEvalNode* n, const Matrix& m, float angle, float sx, float sy) {
  const uint64_t written = n->writtenMask;
  const uint64_t changed = element ? element->changedMask : 0;
  const uint64_t either = written | changed;
  auto layerMoved = [element] {
    const CLayer* layer = element ? element->layer : nullptr;
    return layer && (layer->xOffset != 0 || layer->yOffset != 0);
  };
  bool moved = false;
  if ((I->iflags & kInstOnNonRoomLayer) || (either & Bit(kParamPosition)) || layerMoved()) {
    // A skeletal sprite takes the write even unmoved; the sprite is asked only then.
    auto skeletal = [I] {
      const CSprite* sprite = Sprite_Data(I->sprite_index);
      return sprite && sprite->kind == 2;
    };
    if (I->x != m.m[12] || I->y != m.m[13] || skeletal()) {
      I->x = m.m[12];
      I->y = m.m[13];
      moved = true;
    }
  }
  // What SetImageAngle and the scale setters do, their shared bookkeeping once at the end: it
  // depends only on the final fields. A not-a-number angle takes the setter, which reports it.
  bool transformed = false;
  if ((either & Bit(kParamRotation)) && angle != I->image_angle) {
    if (std::isnan(angle)) {
      I->SetImageAngle(angle);
    } else {
      I->image_angle = angle;
      transformed = true;
    }
  }
  if (either & Bit(kParamScale)) {
    auto set = [&transformed](float& field, float v) {
      if (field == v) return;
      field = v;
      transformed = true;
    };
    set(I->image_xscale, sx);
    set(I->image_yscale, sy);
  }
  if (transformed) I->UpdatePlainTransform();
  if (moved || transformed) {
    I->iflags |= kInstBBoxDirty;
    I->MarkCollisionDirty();
  }
  const uint32_t colour = element ? element->blend & 0xFFFFFFu : 0xFFFFFFu;
  const float alpha = element ? element->alpha : 1.0f;
  if ((written & Bit(kParamBlendMultiply)) || colour != 0xFFFFFFu || alpha != 1.0f) {
    float r = n->colorMultiply[0], g = n->colorMultiply[1], b = n->colorMultiply[2];
    if (colour != 0xFFFFFFu) {
      r *= float(colour & 0xFF) / 255.0f;
      g *= float((colour >> 8) & 0xFF) / 255.0f;
      b *= float((colour >> 16) & 0xFF) / 255.0f;
    }
    I->image_blend = ChannelByte(r) | ChannelByte(g) << 8 | ChannelByte(b) << 16;
    I->image_alpha = alpha * n->colorMultiply[3];
    I->UpdatePlainTransform();
  }
  if (written & Bit(kParamImageSpeed)) {
    I->image_speed = n->imagespeed;
    float index;
    if (!(written & Bit(kParamImageIndex)) && n->imageSpeedIntegral >= 0 &&
        SpriteSequenceFrame(Sprite_Data(I->sprite_index), sequence, n->imageSpeedIntegral, &index))
      I->image_index = index;
  }
  if (written & Bit(kParamImageIndex)) I->image_index = n->imageindex;
}

}  // namespace

void Sequence_EvaluateAudioTrack(CSequenceTrack* track, CSequenceEvalNode* n, const Matrix& m, CSequence* sequence,
                                 CSequenceInstance* inst, float head, float lastHead, float direction) {
  n->emitterIndex = -1;
  n->soundIndex = -1;
  if (track->type != kTrackAudio) return;
  auto* t = static_cast<CSequenceAudioTrack*>(track);
  CSequenceKeyframeStore* store = t->GetKeyframeStore();
  if (!store) return;
  const float gain = inst->volume * n->gain * sequence->volume;
  const float x = m.m[12], y = m.m[13];
  int32_t k = KeyIndexAt(store, head, sequence->length);
  // Paused, finished or hidden: every sound of the track stops.
  if (inst->finished || inst->paused || !t->IsVisible()) k = -1;
  SequenceEvalPath& path = Scratch();
  const int32_t count = store->count;
  for (int32_t i = 0; i < count && i < store->count; ++i) {
    CSequenceKeyframe* key = store->keyframes[i];
    if (!key) continue;
    EvalScope keyScope(key);
    seqowned::ForEachChannel(key, [&](CSequenceKeyframeData* raw) {
      if (raw->dataType != kKeyframeAudio) return;
      auto* d = static_cast<CSequenceAudioKeyframeData*>(raw);
      EvalScope dataScope(d);
      SequenceEvalStack_CopyInto(&path);
      auto it = inst->audioStates.find(path);
      if (it == inst->audioStates.end()) return;
      SequenceAudioState& s = it->second;
      if (i != k) {
        if (s.soundInstance != -1) StopSound(s, t);
        return;
      }
      // Running against the direction it was started in: it starts again from the other end.
      if (s.soundInstance != -1 &&
          (float(s.playDirection) * direction < 0 || (head - lastHead) * float(s.playDirection) < 0))
        StopSound(s, t);
      bool playing = true;
      if (s.soundInstance == -1 && !seqowned::EmitterGone(s.emitter)) {
        s.playDirection = int32_t(direction);
        if (t->bus) Audio_EmitterSetBus(s.emitter, t->bus);
        double frames = s.playDirection > 0 ? double(head) - double(key->frame)
                                            : std::fmax(0.0, double(key->frame + key->length - 1) - double(head));
        AudioPlayDesc play;
        play.kind = 2;
        play.soundId = d->soundIndex;
        play.priority = 1.0;
        play.loop = d->playbackMode == 1 ? 1 : 0;
        play.gain = 1.0;
        play.offset = OffsetSeconds(frames, inst, sequence);
        play.pitch = 1.0;
        play.listenerMask = 1;
        play.falloffRef = 0;
        play.falloffMax = 0;
        play.falloffFactor = 1.0f;
        play.emitter = s.emitter;
        Audio_EmitterSetPosition(s.emitter, x, y, 0);
        s.soundInstance = Audio_SoundPlay(play);
        playing = s.soundInstance != -1;  // a failure is tried again next evaluation
      }
      if (playing && Audio_EmitterExists(s.emitter)) {
        Audio_EmitterSetGain(s.emitter, gain);
        Audio_EmitterSetPitch(s.emitter, n->pitch);
        Audio_EmitterSetFalloff(s.emitter, n->falloffRef, n->falloffMax, n->falloffFactor);
        Audio_EmitterSetPosition(s.emitter, x, y, 0);
        t->AssignEffectsToBus();
        if (t->bus && Audio_EmitterGetBus(s.emitter) != t->bus) Audio_EmitterSetBus(s.emitter, t->bus);
      }
      n->emitterIndex = s.emitter;
      n->soundIndex = s.soundInstance;
    });
  }
}

namespace {

// The instance an entry drives: the one found for it last, while the id map has lost nothing
// since and the id is the same; otherwise looked up (and kept when there is one).
CInstance* DrivenInstance(SequenceTrackInstance& e) {
  const uint32_t generation = Instance_IdMapGeneration();
  if (e.found && e.foundId == e.instance && e.foundGeneration == generation) return e.found;
  CInstance* i = Instance_Find(e.instance);
  e.found = i;
  e.foundId = e.instance;
  e.foundGeneration = generation;
  return i;
}

// Whether a key path is the evaluation stack followed by a key and one of its values.
bool PathIs(const SequenceEvalPath& path, const void* key, const void* data) {
  const size_t count = size_t(EvalStack_Count());
  const std::vector<const void*>& items = path.items;
  if (!(items.size() == count + 2 && items[count] == key && items[count + 1] == data)) return false;
  // A few entries: compared in place, not through a library call.
  const void* const* stack = EvalStack_Items();
  for (size_t i = 0; i < count; ++i)
    if (items[i] != stack[i]) return false;
  return true;
}

// Angle, then scales, of an affine matrix; a mirrored one takes its flip where the node's own
// rotation says.
void Decompose(const Matrix& m, float rotation, float* angleOut, float* sxOut, float* syOut) {
  const float a = m.m[0], b = m.m[1], c = m.m[4], e = m.m[5];
  float angle = float(std::atan2(b, a)) * -57.295776f;
  float sx = std::sqrt(a * a + b * b), sy = std::sqrt(c * c + e * e);
  if (e * a - c * b < 0) {
    if (std::fabs(angle - rotation) <= 0.0001f) {
      sy = -sy;
    } else {
      sx = -sx;
      angle -= 180.0f;
    }
  }
  *angleOut = angle;
  *sxOut = sx;
  *syOut = sy;
}

}  // namespace

void Sequence_EvaluateInstanceTrack(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* inst,
                                    CSequenceEvalNode* n, const Matrix& m, CSequenceTrack* t, float head) {
  n->instanceID = kNoInstance;
  CSequenceKeyframeStore* store = t->attributes ? t->GetKeyframeStore() : t->keyframeStore;  // no link to follow
  if (!store) return;
  SequenceNodeOwnedCache& cache = n->owned;
  if (cache.epoch != SequenceOwned_Epoch() || cache.instanceIndex != inst->instanceIndex) {
    cache.Clear();
    cache.epoch = SequenceOwned_Epoch();
    cache.instanceIndex = inst->instanceIndex;
  }
  // The first value's instance is looked up, and its fields asked for, before the trigonometry,
  // whose work then hides those reads. No script runs between here and its use.
  SequenceNodeOwnedCache::Entry* early = cache.first;
  CInstance* earlyInstance = early && early->second.instance >= 0 ? DrivenInstance(early->second) : nullptr;
  if (earlyInstance) {
    __builtin_prefetch(&earlyInstance->object);
    __builtin_prefetch(&earlyInstance->y);
  }
  // And the entry's path, compared below.
  if (early) __builtin_prefetch(early->first.items.data());
  // The same matrix and rotation decompose the same way: the trigonometry runs on change only.
  // Compared bit for bit: -0 and 0 decompose differently.
  const float from[5] = {m.m[0], m.m[1], m.m[4], m.m[5], n->rotation};
  if (std::memcmp(from, cache.from, sizeof from) != 0) {
    Decompose(m, n->rotation, &cache.angle, &cache.sx, &cache.sy);
    std::memcpy(cache.from, from, sizeof from);
  }
  const float angle = cache.angle, sx = cache.sx, sy = cache.sy;
  const int32_t k = KeyIndexAt(store, head, sequence->length);
  size_t visit = 0;
  const int32_t count = store->count;
  for (int32_t i = 0; i < count && i < store->count; ++i) {
    CSequenceKeyframe* key = store->keyframes[i];
    if (!key) continue;
    seqowned::ForEachChannel(key, [&](CSequenceKeyframeData* d) {
      const size_t j = visit++;
      // A script run below may change the map: the epoch tells, and the cache starts again.
      if (cache.epoch != SequenceOwned_Epoch()) {
        cache.Clear();
        cache.epoch = SequenceOwned_Epoch();
      }
      SequenceNodeOwnedCache::Entry* entry = cache.At(j);
      if (!entry || !PathIs(entry->first, key, d)) {
        // The key and its value are pushed only to copy the path.
        EvalScope keyScope(key), dataScope(d);
        SequenceEvalPath& path = Scratch();
        SequenceEvalStack_CopyInto(&path);
        auto it = inst->trackInstances.find(path);
        entry = it != inst->trackInstances.end() ? &*it : nullptr;
        cache.At(j) = entry;
      }
      if (!entry || entry->second.instance < 0) return;
      CInstance* I = j == 0 && entry == early ? earlyInstance : DrivenInstance(entry->second);
      if (!I) return;
      // Taken back every evaluation, also after control was handed back.
      if (I->SequenceInstance() != inst) {
        I->SetSequenceInstance(inst);
        seqprop::WriteBarrier(I, inst);
      }
      I->iflags |= kInstInSequence | kInstHeldBySequence;
      if (i != k) {
        I->iflags &= ~uint32_t(kInstVisible);
        return;
      }
      n->instanceID = I->id;
      I->iflags |= kInstVisible;
      DriveInstance(I, element, sequence, n, m, angle, sx, sy);
    });
  }
}

void Sequence_EvaluateParticleTrack(CSequenceTrack* t, CSequenceEvalNode* n, const Matrix& m, CSequence* sequence,
                                    CSequenceInstance* inst, float head) {
  n->particleSystemID = -1;
  CSequenceParticleKeyframeData* d = nullptr;
  if (CSequenceKeyframeStore* store = t->GetKeyframeStore()) {
    const int32_t k = KeyIndexAt(store, head, sequence->length);
    if (k >= 0 && k < store->count)
      d = static_cast<CSequenceParticleKeyframeData*>(FirstChannelOf(store->keyframes[k], kKeyframeParticle));
  }
  // A particle track's path ends with the track twice: one system per place in the tree.
  EvalScope again(t);
  SequenceEvalPath& path = Scratch();
  SequenceEvalStack_CopyInto(&path);
  auto& map = inst->trackParticleSystems;
  auto it = map.find(path);
  SequenceParticleState* r = it != map.end() ? &it->second : nullptr;
  if (r && r->particleSystem != -1 && r->data != d) {
    ParticleSystem_Destroy(r->particleSystem);
    r->particleSystem = -1;
  }
  if (!d || d->particleSystemIndex == -1) return;
  if (!r) r = &map.emplace(path, SequenceParticleState{}).first->second;
  if (r->particleSystem == -1) {
    CParticleSystemAsset* asset = ParticleSystemAsset_Get(d->particleSystemIndex);
    const int32_t ps = asset ? ParticleSystem_CreateFromAsset(asset, -1, true, nullptr) : -1;
    if (CParticleSystem* sys = ParticleSystem_Get(ps)) {
      // The sequence updates it, and the sequence's drawing draws it.
      sys->automatic_draw = false;
      sys->automatic_update = false;
    }
    r->particleSystem = ps;
  }
  r->data = d;
  if (r->particleSystem == -1) return;
  n->particleSystemID = r->particleSystem;
  CParticleSystem* sys = ParticleSystem_Get(r->particleSystem);
  if (!sys) return;
  sys->matrix = m;
  if (inst->endReached) {
    for (CParticleEmitter* e : sys->emitters) {
      ParticleEmitter_RollDelay(e);
      if (e->exists && e->enabled && e->mode == 1 && e->delay_left <= 0)
        ParticleEmitter_Burst(sys, e, e->shape, e->distribution, e->parttype, e->xmin, e->ymin, e->xmax - e->xmin,
                              e->ymax - e->ymin, e->number);
    }
  }
  ParticleSystem_Update(r->particleSystem);
}
