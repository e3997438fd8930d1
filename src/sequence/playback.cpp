// The playback driver and the track evaluation: per-element updates of the current room, the root
// transform, the walk over the track tree with its nodes, graphic, nested-sequence and text steps.
#include "sequence/playback.h"

#include <cmath>
#include <emmintrin.h>

#include "core/timing.h"
#include "instance/game_state.h"
#include "instance/world.h"
#include "particle/particle.h"
#include "room/layers.h"
#include "room/room_seams.h"
#include "sequence/sequence_property.h"
#include "sequence/eval_stack_internal.h"
#include "sprite/sprite.h"

namespace {

constexpr uint64_t Bit(int32_t p) { return uint64_t{1} << p; }

bool IsParameterType(int32_t type) {
  return type == kTrackReal || type == kTrackColour || type == kTrackBool || type == kTrackString ||
         type == kTrackAudioEffect;
}

// Whether a sub-track list holds a track with a node of its own (parameter tracks have none).
bool HasNodeTracks(const CSequenceTrack* first) {
  for (const CSequenceTrack* t = first; t; t = t->next)
    if (!IsParameterType(t->type)) return true;
  return false;
}

// The track on the evaluation stack for the walk below it, when asked; popped on every way out.
class TrackScope {
 public:
  TrackScope(const CSequenceTrack* track, bool push) : pushed_(push) {
    if (push) EvalStack_Push(track);
  }
  ~TrackScope() {
    if (pushed_) EvalStack_Pop();
  }
  TrackScope(const TrackScope&) = delete;
  TrackScope& operator=(const TrackScope&) = delete;

 private:
  bool pushed_;
};

CSequenceEvalNode* AsNode(CScriptObject* o) {
  return o && o->objectKind == OBJECT_KIND_SEQUENCE_EVAL_NODE ? static_cast<CSequenceEvalNode*>(o) : nullptr;
}

// Each test is true for a not-a-number value.
bool NotZero(float v) { return !(v == 0); }
bool NotOne(float v) { return !(v == 1); }

Matrix RootMatrix(const CSequence* q, const CLayerSequenceElement* e) {
  Matrix m = Matrix_Identity();
  const float lx = e->layer ? e->layer->xOffset : 0, ly = e->layer ? e->layer->yOffset : 0;
  if (NotZero(q->xorigin) || NotZero(q->yorigin) || NotZero(e->x) || NotZero(e->y) || NotZero(e->angle) ||
      NotOne(e->xscale) || NotOne(e->yscale) || NotZero(lx) || NotZero(ly))
    Sequence_BuildLocalMatrix(&m, e->x + lx, e->y + ly, e->xscale, e->yscale, e->angle, q->xorigin, q->yorigin);
  return m;
}

// The entries of a · b an instance track reads (the plane part and the translation), each
// summed as Matrix_Multiply sums it (the same products added in the same order, so the same
// bits); the others are left as identity. Rows 0 and 1 go four entries at a time.
void PlaneProduct(Matrix* out, const Matrix& a, const Matrix& b) {
  // Two entries from one 8-byte load: a's entries were just stored in pairs, and a wider load
  // over two stores would wait for both to land.
  auto two = [](const float* f) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f))); };
  auto row = [&](int r) { return _mm_movelh_ps(two(&a.m[4 * r]), two(&a.m[4 * r + 2])); };
  // Columns 0 and 1 of row k of b, twice.
  auto pair = [&](int k) {
    const __m128 v = two(&b.m[4 * k]);
    return _mm_movelh_ps(v, v);
  };
  const __m128 b0 = pair(0), b1 = pair(1), b2 = pair(2), b3 = pair(3);
  const __m128 r0 = row(0), r1 = row(1), r3 = row(3);
  // [a(0,k), a(0,k), a(1,k), a(1,k)] times the pair gives the k-th product of m0, m1, m4, m5.
  __m128 s = _mm_mul_ps(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(0, 0, 0, 0)), b0);
  s = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 1, 1, 1)), b1));
  s = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 2, 2, 2)), b2));
  s = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 3, 3, 3)), b3));
  __m128 t = _mm_mul_ps(_mm_shuffle_ps(r3, r3, _MM_SHUFFLE(0, 0, 0, 0)), b0);
  t = _mm_add_ps(t, _mm_mul_ps(_mm_shuffle_ps(r3, r3, _MM_SHUFFLE(1, 1, 1, 1)), b1));
  t = _mm_add_ps(t, _mm_mul_ps(_mm_shuffle_ps(r3, r3, _MM_SHUFFLE(2, 2, 2, 2)), b2));
  t = _mm_add_ps(t, _mm_mul_ps(_mm_shuffle_ps(r3, r3, _MM_SHUFFLE(3, 3, 3, 3)), b3));
  const __m128 zero = _mm_setzero_ps();
  float* m = out->m;
  _mm_storeu_ps(&m[0], _mm_movelh_ps(s, zero));
  _mm_storeu_ps(&m[4], _mm_movehl_ps(zero, s));
  _mm_storeu_ps(&m[8], _mm_setr_ps(0, 0, 1, 0));
  _mm_storeu_ps(&m[12], _mm_movelh_ps(t, _mm_setr_ps(0, 1, 0, 0)));
}

// The parameters a child takes from its parent node beyond the matrix.
void Inherit(CSequenceEvalNode* n, const CSequenceEvalNode* p) {
  const uint64_t w = n->writtenMask;
  const uint64_t all = w | p->writtenMask;
  n->writtenMask = all;
  auto copy = [&](int32_t id) { return (p->writtenMask & Bit(id)) && !(w & Bit(id)); };
  if (all & Bit(kParamBlendMultiply)) {
    const bool c = copy(kParamBlendMultiply);
    for (int k = 0; k < 4; ++k) n->colorMultiply[k] = c ? p->colorMultiply[k] : n->colorMultiply[k] * p->colorMultiply[k];
  }
  if (all & Bit(kParamBlendAdd)) {
    const bool c = copy(kParamBlendAdd);
    for (int k = 0; k < 4; ++k) n->colorAdd[k] = c ? p->colorAdd[k] : n->colorAdd[k] + p->colorAdd[k];
  }
  auto scalar = [&](int32_t id, float CSequenceEvalNode::*f, bool add) {
    if (!(all & Bit(id))) return;
    if (copy(id)) n->*f = p->*f;
    else n->*f = add ? n->*f + p->*f : n->*f * p->*f;
  };
  scalar(kParamGain, &CSequenceEvalNode::gain, false);
  scalar(kParamPitch, &CSequenceEvalNode::pitch, false);
  scalar(kParamFalloff, &CSequenceEvalNode::falloffRef, false);
  if (all & Bit(kParamFalloff)) {
    // falloffRef above took the copy-or-combine decision; the other two follow it.
    const bool c = copy(kParamFalloff);
    n->falloffMax = c ? p->falloffMax : n->falloffMax * p->falloffMax;
    n->falloffFactor = c ? p->falloffFactor : n->falloffFactor * p->falloffFactor;
  }
  scalar(kParamImageSpeed, &CSequenceEvalNode::imagespeed, false);
  scalar(kParamImageIndex, &CSequenceEvalNode::imageindex, true);
}

// The first channel value of a key, when it is of the kind.
template <int32_t Kind>
typename KeyframeDataOf<Kind>::type* FirstData(const CSequenceKeyframe* key) {
  CSequenceKeyframeData* d = key ? key->GetFirstChannel() : nullptr;
  return d && d->dataType == Kind ? static_cast<typename KeyframeDataOf<Kind>::type*>(d) : nullptr;
}

float Clamp(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }

void GraphicStep(CSequence* sequence, CSequenceInstance* instance, CSequenceEvalNode* n, CSequenceTrack* t,
                 bool changed, float head, float lastHead, float direction) {
  n->spriteIndex = -1;
  CSequenceKeyframeStore* store = t->GetKeyframeStore();
  if (!store) return;
  const int32_t k = store->FindKeyframeIndex(head, sequence->length);
  if (k < 0 || k >= store->count || !store->keyframes[k]) return;
  const CSequenceGraphicKeyframeData* d = FirstData<kKeyframeGraphic>(store->keyframes[k]);
  const CSprite* sprite = d ? Sprite_Data(d->spriteIndex) : nullptr;  // null for an empty or missing slot
  if (!sprite) return;
  n->spriteIndex = d->spriteIndex;
  if (changed) {
    if (!(n->setFlags & kNodeXOriginSet)) n->xorigin += float(sprite->xorigin);
    if (!(n->setFlags & kNodeYOriginSet)) n->yorigin += float(sprite->yorigin);
  }
  CSequence* q = sprite->sequence;
  if (!q || (n->setFlags & kNodeImageIndexSet)) return;
  const int32_t k2 = store->FindKeyframeIndex(head, q->length);
  if (k2 < 0 || sprite->frameCount < 2) return;
  const float t0 = store->keyframes[k]->frame;
  const float len = store->GetKeyframeLength(k2, q->length);
  const float speed = q->playbackSpeed;
  const double fps = Timing_GetFps();
  const float factor = q->playbackSpeedType == 0 ? speed / speed : float(fps / double(speed) * double(speed));
  // The start of the crossing is mapped into the sprite's sequence the same way as its end.
  auto map = [&](float h) { return (Clamp(h, t0, t0 + len) - t0) * factor; };
  float spriteHead = map(head);
  if ((n->setFlags & kNodeImageSpeedSet) && n->imageSpeedIntegral >= 0) spriteHead = n->imageSpeedIntegral * factor;
  float from = map(lastHead);
  float d1 = lastHead > head ? -1.0f : 1.0f, d2 = d1;
  Sequence_WrapHeadPosition(q, &spriteHead, &d1, nullptr, nullptr);
  Sequence_WrapHeadPosition(q, &from, &d2, nullptr, nullptr);
  if (q->tracks.head && q->tracks.head->type == kTrackSpriteFrames)
    Sequence_CollectMessageEvents(q, instance->instanceIndex, double(Game_State().fps), speed, direction, from,
                                  spriteHead);
}

void UpdateTextEffectFlags(CSequenceEvalNode* n, CSequenceTrack* t, float head, float length) {
  CSequenceKeyframeStore* store = t->GetKeyframeStore();
  if (!store) return;
  const int32_t k = store->FindKeyframeIndex(head, length);
  if (k < 0 || k >= store->count || !store->keyframes[k]) return;
  TextEffects* e = n->EnsureTextEffects();
  const uint64_t w = n->writtenMask;
  e->effectsEnabled = 0;
  if (!(w & (((uint64_t{1} << 10) - 1) << 24))) return;
  if ((w & Bit(kParamTextThickness)) && e->thickness != 0) e->effectsEnabled = 1;
  if ((w & Bit(kParamTextCoreColour)) && !((e->coreColour & 0xFFFFFF) == 0xFFFFFF && e->coreAlpha == 1))
    e->effectsEnabled = 1;
  e->glowEnabled = ((w & Bit(kParamTextGlowStart)) && e->glowStart != 0) || ((w & Bit(kParamTextGlowEnd)) && e->glowEnd != 0);
  e->outlineEnabled = (w & Bit(kParamTextOutlineDist)) && e->outlineDist != 0;
  e->dropShadowEnabled = ((w & Bit(kParamTextShadowSoftness)) && e->shadowSoftness != 0) ||
                         ((w & Bit(kParamTextShadowOffset)) && (e->shadowOffsetX != 0 || e->shadowOffsetY != 0));
  if (e->glowEnabled || e->outlineEnabled || e->dropShadowEnabled) e->effectsEnabled = 1;
}

void EvaluateSequenceTrack(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                           CSequenceEvalNode* n, CSequenceTrack* t, int phase, bool changed, float head,
                           float lastHead, float direction, Matrix* world) {
  n->sequenceID = -1;
  n->sequence = nullptr;
  CSequenceKeyframeStore* store = t->GetKeyframeStore();
  if (!store) return;
  const float speed = sequence->playbackSpeed;
  const float dir = speed < 0 ? -direction : direction;
  int32_t first[2] = {-1, -1}, last[2] = {-1, -1};
  if (!store->GetKeyframesCrossed(sequence->loopmode, first, last, false, false, std::fabs(speed), sequence->length,
                                  lastHead, head, dir))
    return;
  const float truncated = float(std::trunc(head));
  for (int r = 0; r < 2; ++r) {
    if (first[r] < 0) continue;
    const int32_t hi = last[r] < store->count ? last[r] : store->count - 1;
    for (int32_t i = first[r]; i <= hi; ++i) {
      CSequenceKeyframe* key = store->keyframes[i];
      const CSequenceSequenceKeyframeData* d = FirstData<kKeyframeSequence>(key);
      CSequence* q = d ? Sequence_Get(d->sequence) : nullptr;
      // A sequence already under evaluation is not entered again: nesting is a tree, never a loop.
      if (!q || SequenceEvalStack_Contains(q)) continue;
      EvalScope keyScope(key), dataScope(d), sequenceScope(q);
      const float t0 = key->frame;
      float len = key->length;
      if (key->stretch) len = (i + 1 < store->GetKeyframeCount() ? store->keyframes[i + 1]->frame : sequence->length) - t0;
      if (!(t0 <= truncated && truncated < t0 + len)) continue;
      if (phase == 0) {
        if (changed) {
          if (!(n->setFlags & kNodeXOriginSet)) n->xorigin += q->xorigin;
          if (!(n->setFlags & kNodeYOriginSet)) n->yorigin += q->yorigin;
        }
        continue;
      }
      n->sequenceID = q->index;
      n->sequence = q;
      seqprop::WriteBarrier(n, q);
      const float hc = Clamp(head, t0, t0 + len) - t0;
      const float lc = Clamp(lastHead, t0, t0 + len) - t0;
      float ratio = 1;
      if (speed != 0) {
        ratio = q->playbackSpeed;
        if (sequence->playbackSpeedType == 0) ratio /= speed;
      }
      float d2 = lastHead > head ? -1.0f : 1.0f;
      const float p = Sequence_WrapNestedHead(q, ratio * hc, &d2);
      Sequence_EvaluateTracks(element, q, instance, &n->firstChild, n, world, t, q->tracks.head, changed, p,
                              ratio * lc, d2);
    }
  }
}

}  // namespace

float Sequence_WrapNestedHead(const CSequence* q, float p, float* d) {
  const float L = q->length;
  switch (q->loopmode) {
    case 0:
      return p > 0 ? std::fmin(p, L) : 0;
    case 1:
      if (!(p >= 0 && p < L) && L > 0 && std::isfinite(p)) p = fmodf(fmodf(p, L) + L, L);
      return p;
    case 2:
      if (p < 0) p = -p;
      if (!(p >= 0 && p < L) && L > 0 && std::isfinite(p)) {
        const double n = std::trunc(double(p) / double(L));
        p = fmodf(fmodf(p, L) + L, L);
        if (std::fmod(n, 2.0) != 0) {
          p = L - p;
          *d = -1;
        } else {
          *d = 1;
        }
      }
      return p;
    default:
      return p;
  }
}

void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                             CSequenceEvalNode** slot, CScriptObject* owner, Matrix* world,
                             CSequenceTrack* parentTrack, CSequenceTrack* first, bool force, float head,
                             float lastHead, float direction) {
  if (!sequence || !instance || !slot || !world) return;
  CSequenceEvalNode* parentNode = AsNode(owner);
  for (CSequenceTrack* t = first; t; t = t->next) {
    // No attributes: enabled, without the look-up.
    if (IsParameterType(t->type) || (t->attributes && !t->IsEnabled())) continue;
    // The steps that reach other subsystems key their objects by the evaluation path, and
    // sub-track lists extend it: only those need the world product and the track on the stack.
    const bool usesWorld = t->type == kTrackAudio || t->type == kTrackInstance || t->type == kTrackParticle ||
                           t->type == kTrackSequence;
    // Those tracks are pushed anyway: their sub-tracks are looked at below, in the parameter walk
    // when it runs.
    int8_t hasChildren = usesWorld ? -1 : int8_t(HasNodeTracks(t->subTracks.head));
    TrackScope trackScope(t, usesWorld || hasChildren);
    CSequenceEvalNode* n = *slot;
    if (!n) {
      n = new CSequenceEvalNode(parentNode);
      *slot = n;
      seqprop::WriteBarrier(owner, n);
    }
    // Nodes are scattered objects: the next one is brought in while this one is evaluated.
    if (CSequenceEvalNode* ahead = n->next) {
      __builtin_prefetch(&ahead->track);
      __builtin_prefetch(&ahead->matrix);
      __builtin_prefetch(&ahead->matrix.m[15]);
      // Instance tracks come in runs: the next node is likely one too.
      if (t->type == kTrackInstance) __builtin_prefetch(&ahead->owned);
    }
    // An instance track's map entry (its line came with the look-ahead above, one node ago) is
    // read after the parameters and the matrix: it is on its way meanwhile.
    if (t->type == kTrackInstance)
      if (const SequenceNodeOwnedCache::Entry* e = n->owned.first) __builtin_prefetch(&e->second);
    if (n->track != t) {
      n->track = t;
      seqprop::WriteBarrier(n, t);
    }
    const bool changed = force || !(n->evaluatedAt == head);
    if (changed) {
      const uint64_t mask = parentNode ? (parentNode->appliedMask | ~parentNode->writtenMask) : ~uint64_t{0};
      const bool nodeTracks = Track_ApplyParameterTracks(t, n, mask, head, sequence->length);
      if (hasChildren < 0) hasChildren = nodeTracks;
      n->evaluatedAt = head;
    }
    if (t->type == kTrackGraphic) GraphicStep(sequence, instance, n, t, changed, head, lastHead, direction);
    else if (t->type == kTrackSequence)
      EvaluateSequenceTrack(element, sequence, instance, n, t, 0, changed, head, lastHead, direction, world);
    if (changed) {
      n->RebuildMatrix();
      if (parentNode) {
        if (!(parentTrack && (parentTrack->traits & 1))) {
          // local · T(parent origin): the local matrix is affine, so only its translation moves.
          n->matrix.m[12] += parentNode->xorigin;
          n->matrix.m[13] += parentNode->yorigin;
        }
        Inherit(n, parentNode);
      }
    }
    if (hasChildren < 0) hasChildren = HasNodeTracks(t->subTracks.head);
    // The node's world is a matrix of its own: the caller's stays as it was.
    Matrix nodeWorld;
    if (t->type == kTrackInstance && !hasChildren) PlaneProduct(&nodeWorld, n->matrix, *world);
    else if (usesWorld || hasChildren) Matrix_Multiply(&nodeWorld, n->matrix, *world);
    switch (t->type) {
      case kTrackAudio:
        Sequence_EvaluateAudioTrack(t, n, nodeWorld, sequence, instance, head, lastHead, direction);
        break;
      case kTrackInstance:
        Sequence_EvaluateInstanceTrack(element, sequence, instance, n, nodeWorld, t, head);
        break;
      case kTrackParticle:
        Sequence_EvaluateParticleTrack(t, n, nodeWorld, sequence, instance, head);
        break;
      case kTrackSequence:
        EvaluateSequenceTrack(element, sequence, instance, n, t, 1, changed, head, lastHead, direction, &nodeWorld);
        break;
      case kTrackText:
        UpdateTextEffectFlags(n, t, head, sequence->length);
        break;
      default:
        break;
    }
    // Parameter sub-tracks were applied above: only tracks with nodes need the walk.
    if (hasChildren)
      Sequence_EvaluateTracks(element, sequence, instance, &n->firstChild, n, &nodeWorld, t, t->subTracks.head, changed,
                              head, lastHead, direction);
    slot = &n->next;
  }
}

void SequenceInstance_Update(CLayerSequenceElement* element, bool applyChangesOnly) {
  if (!element) return;
  CSequenceInstance* inst = SequenceInstance_Get(element->instanceIndex);
  if (!inst) return;
  if (element->changedMask == 0 && (applyChangesOnly || (inst->paused && inst->prepared) || inst->finished)) return;
  const double fps = Timing_GetFps();
  inst->endReached = 0;
  inst->elementID = element->id;
  if (!inst->prepared) {
    if (CSequence* q = Sequence_Get(inst->sequence)) {
      EvalScope scope(q);
      SequenceInstance_PrepareTrackInstances(inst, q->tracks.head, -1, -1, element->layer ? element->layer->id : -1);
      SequenceInstance_CreateAudioEmitters(inst, q->tracks.head);
    }
    inst->prepared = 1;
  }
  CSequence* q = Sequence_Get(inst->sequence);
  if (!q) return;
  EvalScope scope(q);
  inst->lastHeadPosition = inst->headPosition;
  const bool moving = !applyChangesOnly && !inst->paused && !inst->finished;
  if (moving) {
    float step = q->playbackSpeed;
    if (q->playbackSpeedType == 0) step = fps > 0 ? float(double(step) / fps) : 0.0f;
    inst->headPosition = inst->headPosition + (inst->speedScale * inst->headDirection) * step;
  }
  uint8_t finishedNow = 0;
  Sequence_WrapHeadPosition(q, &inst->headPosition, &inst->headDirection, &finishedNow, &inst->endReached);
  Matrix root = RootMatrix(q, element);
  Sequence_EvaluateTracks(element, q, inst, &inst->activeTracks, inst, &root, nullptr, q->tracks.head, false,
                          inst->headPosition, inst->lastHeadPosition, inst->headDirection);
  if (moving) {
    SequenceInstance_CollectMessageEvents(inst, q, element->id, fps);
    SequenceInstance_CollectMoments(inst, q, fps);
  }
  if (finishedNow) {
    SequenceInstance_ReleaseInstanceControl(inst);
    SequenceInstance_StopSounds(inst);
  }
  inst->finished = finishedNow;
  element->changedMask = 0;
}

void Sequence_UpdateAll() {
  CRoom* room = Room_Current();
  if (!room) return;
  SequenceEvents_ClearUpdateLists();
  // By position, the count read again each pass: updates may add or remove elements.
  for (size_t i = 0; i < room->sequenceElementIds.size(); ++i) {
    CLayerElement* e = Room_FindElement(room, room->sequenceElementIds[i], nullptr);
    if (e && e->type == kElementSequence) SequenceInstance_Update(static_cast<CLayerSequenceElement*>(e), false);
    if (Room_Current() != room) return;
  }
  Sequence_PostSequenceEvents();
  Sequence_DispatchMoments();
}

namespace {

int32_t ElementIdOf(CSequenceInstance* inst) {
  CRoom* room = Room_Current();
  if (!room || !inst) return -1;
  if (inst->elementID != -1) {
    CLayerElement* e = Room_FindElement(room, inst->elementID, nullptr);
    if (e && e->type == kElementSequence && static_cast<CLayerSequenceElement*>(e)->instanceIndex == inst->instanceIndex)
      return inst->elementID;
  }
  RoomLayers* rl = Room_Layers(room);
  if (!rl) return -1;
  for (CLayer* layer = rl->layers.head; layer; layer = layer->next)
    for (CLayerElement* e = layer->elements.head; e; e = e->next)
      if (e->type == kElementSequence && static_cast<CLayerSequenceElement*>(e)->instanceIndex == inst->instanceIndex)
        return e->id;
  return -1;
}

}  // namespace

void SequencePlayback_Install() {
  Sequence_RoomHooks().elementIdOf = &ElementIdOf;
  Sequence_RoomHooks().destroyParticleSystem = &ParticleSystem_Destroy;
}

void Room_CreateSequenceLayer(CRoom* room, const int32_t* list) {
  if (!room || !list || list[0] <= 0) return;
  CLayer* layer = Room_CreateLayer(room, 0, "Sequence", kLayerKindRoom);
  if (!layer) return;
  const SequenceTableState& table = SequenceTable();
  for (int32_t k = 0; k < list[0]; ++k) {
    const int32_t index = list[1 + k];
    if (index < 0 || index >= int32_t(table.slots.size()) || !table.slots[size_t(index)]) continue;
    CLayerSequenceElement* e = LayerElement_AllocSequence();
    if (!e) continue;
    e->sequenceIndex = index;
    e->instanceIndex = -1;
    e->x = e->y = 0;
    Room_AddElementToLayer(room, layer, e, false);
  }
}
