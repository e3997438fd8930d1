// Sequence elements: the element's transform and the sequence origin, then the track tree walked
// beside the instance's evaluation nodes, every visual track drawn under its node's transform.
//
// The transforms are carried down the walk as a matrix relative to the world found on entry.
// Graphic tracks fold theirs into the sprite's own position, scale and angle whenever it has no
// shear, so that a room full of sequences stays in one batch instead of a draw call per track;
// text, particles, instances, nine-slice sprites and sheared tracks set the device's world instead.
#include <cmath>
#include <cstring>

#include "core/debug_output.h"
#include "core/timing.h"
#include "font/font.h"
#include "gfx/device/device.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "instance/instance.h"
#include "particle/particle.h"
#include "room/layer_types.h"
#include "room/room_draw.h"
#include "room/room_draw_internal.h"
#include "sequence/eval.h"
#include "sequence/playback.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"

namespace {

// Track lists inside track lists, nested sequences included. A data file can nest deeper than
// anything drawn makes sense of; past this the walk draws nothing.
constexpr int kMaxLevels = 64;

// Render states of the clip mask (numbers of the render state manager).
enum : int {
  kRSDepthWrite = 4,
  kRSAlphaTest = 5,
  kRSAlphaRef = 10,
  kRSAlphaFunc = 11,
  kRSColourWrite = 24,
  kRSStencilEnable = 25,
  kRSStencilPass = 28,
  kRSStencilFunc = 29,
  kRSStencilRef = 30,
};
constexpr int kClipStates[9] = {kRSDepthWrite,    kRSAlphaTest,     kRSAlphaRef,   kRSAlphaFunc, kRSColourWrite,
                                kRSStencilEnable, kRSStencilPass,   kRSStencilFunc, kRSStencilRef};

int32_t g_ClipDepth = 0;
bool g_TooDeepReported = false;

struct Walk {
  CLayer* layer;
  CSequenceInstance* instance;
  uint32_t blend;  // the element's, read once: a Draw event may free the element
  float alpha;
  Matrix base;  // the device's world on entry
  int level = 0;
  room_draw::DrawEventMemo memo;
  SequenceEvalPath* path;
};

void TooDeep() {
  if (g_TooDeepReported) return;
  g_TooDeepReported = true;
  Output_Printf(OutputChannel::Debug, "Sequence nested too deeply (or within itself): not drawn past %d levels\n",
                kMaxLevels);
}

bool IsParameterType(int32_t type) { return (type >= 3 && type <= 6) || type == 19; }
// Only enabled tracks that are not parameters have an evaluation node.
bool HasNode(const CSequenceTrack* t) { return !IsParameterType(t->type) && t->IsEnabled(); }

void UseWorld(const Matrix& m) {
  if (std::memcmp(Graphics_GetMatrices()[kMatrixWorld].m, m.m, sizeof m.m) != 0)
    Graphics_SetMatrix(kMatrixWorld, m.m);
}

float Clamp(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }

template <int32_t Kind>
typename KeyframeDataOf<Kind>::type* FirstData(const CSequenceKeyframe* key) {
  CSequenceKeyframeData* d = key ? key->GetFirstChannel() : nullptr;
  return d && d->dataType == Kind ? static_cast<typename KeyframeDataOf<Kind>::type*>(d) : nullptr;
}

// The key of a track covering the head, or null.
CSequenceKeyframe* CoveringKey(CSequenceTrack* t, float head, const CSequence* q, int32_t* index = nullptr) {
  CSequenceKeyframeStore* store = t->GetKeyframeStore();
  const int32_t k = store ? store->FindKeyframeIndex(head, q->length) : -1;
  if (index) *index = k;
  return k >= 0 && k < store->count ? store->keyframes[k] : nullptr;
}

// (colour A + colour B) × the element's colour, each channel clamped; NaN counts as 0.
void TrackColour(const Walk& w, const CSequenceEvalNode* n, uint32_t* colour, float* alpha) {
  uint32_t out = 0;
  for (int k = 0; k < 3; ++k) {
    const float v = (n->colorMultiply[k] + n->colorAdd[k]) * float((w.blend >> (8 * k)) & 0xFF);
    out |= uint32_t(!(v > 0) ? 0.0f : v > 255 ? 255.0f : v) << (8 * k);
  }
  const float a = (n->colorMultiply[3] + n->colorAdd[3]) * w.alpha;
  *colour = out;
  *alpha = !(a > 0) ? 0.0f : a > 1 ? 1.0f : a;
}

// The frame a graphic track shows of a sprite with more than one frame; -1 draws nothing.
double GraphicFrame(const CSprite* s, const CSequenceEvalNode* n, const CSequenceKeyframeStore* store, int32_t k,
                    const CSequence* host, float head, float previousHead) {
  const int32_t frames = s->frameCount;
  if (frames <= 1) return 0;
  if (n->setFlags & kNodeImageIndexSet) {
    const float f = std::trunc(n->imageindex);
    return !(f > 0) ? 0.0 : f > float(frames - 1) ? double(frames - 1) : double(f);
  }
  const CSequenceKeyframe* key = store->keyframes[k];
  const float t = Clamp(head, key->frame, key->frame + store->GetKeyframeLength(k, host->length)) - key->frame;
  const float hostSpeed = host->playbackSpeed;
  const CSequence* own = s->sequence;
  float speed;
  if (own) {
    speed = own->playbackSpeedType == 0 ? own->playbackSpeed / hostSpeed
                                        : own->playbackSpeed * float(Timing_GetFps() / double(hostSpeed));
  } else {
    speed = s->speed == 0 ? 1.0f : s->speedType == 0 ? s->speed / hostSpeed : s->speed;
  }
  float position = t * speed;
  if ((n->setFlags & kNodeImageSpeedSet) && n->imageSpeedIntegral >= 0) position = n->imageSpeedIntegral * speed;
  if (!std::isfinite(position)) return 0;  // a host speed of 0
  if (own) {
    float direction = previousHead <= head ? 1.0f : -1.0f;
    Sequence_WrapHeadPosition(own, &position, &direction, nullptr, nullptr);
    CSequenceTrack* first = own->firstTrack;
    CSequenceKeyframeStore* frameStore = first && first->type == kTrackSpriteFrames ? first->GetKeyframeStore() : nullptr;
    if (!frameStore || frameStore->count == 0) return 0;
    const auto* d = FirstData<kKeyframeSpriteFrames>(frameStore->FindKeyframe(position, own->length));
    return d ? double(d->imageIndex) : -1.0;
  }
  const double f = std::fmod(std::trunc(double(position)), double(frames));
  return f < 0 ? f + frames : f;
}

// Folds a transform without shear into a sprite draw at (x, y): the draw's position, scales and
// angle (degrees, counter-clockwise on screen). The sprite draw turns an offset (dx, dy) into
// (dx c + dy s, -dx s + dy c), so the rows must be a (c, -s) and b (s, c).
bool Fold(const Matrix& m, float x, float y, float out[5]) {
  const float* v = m.m;
  if (v[2] != 0 || v[3] != 0 || v[6] != 0 || v[7] != 0 || v[8] != 0 || v[9] != 0 || v[10] != 1 || v[11] != 0 ||
      v[14] != 0 || v[15] != 1)
    return false;
  const float a = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  if (!(a > 0) || !std::isfinite(a)) return false;
  const float c = v[0] / a, s = -v[1] / a;
  const float b = v[4] * s + v[5] * c;
  if (!(std::fabs(v[4] * c - v[5] * s) <= 1e-5f * (a + std::fabs(b)))) return false;
  out[0] = x * v[0] + y * v[4] + v[12];
  out[1] = x * v[1] + y * v[5] + v[13];
  out[2] = a;
  out[3] = b;
  out[4] = std::atan2(s, c) * 57.29578f;
  return true;
}

void DrawTracks(Walk& w, float head, float previousHead, CSequenceEvalNode* nodes, CSequenceTrack* first,
                CSequence* q, const Matrix& rel);

void DrawOrigin(Walk& w, float head, float previousHead, CSequenceEvalNode* nodes, CSequence* q, bool skipOrigin,
                const Matrix& rel) {
  if (skipOrigin || (q->xorigin == 0 && q->yorigin == 0)) {
    DrawTracks(w, head, previousHead, nodes, q->firstTrack, q, rel);
    return;
  }
  Matrix origin = Matrix_Identity(), r;
  origin.m[12] = -q->xorigin;
  origin.m[13] = -q->yorigin;
  Matrix_Multiply(&r, origin, rel);
  DrawTracks(w, head, previousHead, nodes, q->firstTrack, q, r);
}

void DrawGraphic(Walk& w, CSequenceTrack* t, const CSequenceEvalNode* n, const Matrix& rel, const CSequence* q,
                 float head, float previousHead) {
  int32_t k;
  const auto* d = FirstData<kKeyframeGraphic>(CoveringKey(t, head, q, &k));
  if (!d || !Sprite_Exists(d->spriteIndex)) return;
  const CSprite* s = Sprite_Data(d->spriteIndex);
  if (!s) return;
  const double frame = GraphicFrame(s, n, t->GetKeyframeStore(), k, q, head, previousHead);
  uint32_t colour;
  float alpha;
  TrackColour(w, n, &colour, &alpha);
  // The frame's top-left sits at the layer offset in the track's space.
  const float lx = w.layer ? w.layer->xOffset : 0, ly = w.layer ? w.layer->yOffset : 0;
  const float xo = float(s->xorigin), yo = float(s->yorigin);
  Matrix world;
  if (s->nineSlice && s->nineSlice->enabled) {
    // The node's own scale goes to the draw, so that the slices keep their border size.
    float sx = std::sqrt(n->matrix.m[0] * n->matrix.m[0] + n->matrix.m[1] * n->matrix.m[1]);
    float sy = std::sqrt(n->matrix.m[4] * n->matrix.m[4] + n->matrix.m[5] * n->matrix.m[5]);
    Matrix_Multiply(&world, rel, w.base);
    if (sx < 0.999f || sx > 1.001f || sy < 0.999f || sy > 1.001f) {
      for (int c = 0; c < 4; ++c) world.m[c] /= sx, world.m[4 + c] /= sy;
    } else {
      sx = sy = 1;
    }
    UseWorld(world);
    s->Draw(int32_t(colour), frame, lx + xo * sx, ly + yo * sy, sx, sy, 0, alpha);
    return;
  }
  float placed[5];
  if (Fold(rel, lx + xo, ly + yo, placed)) {
    UseWorld(w.base);
    s->Draw(int32_t(colour), frame, placed[0], placed[1], placed[2], placed[3], placed[4], alpha);
    return;
  }
  Matrix_Multiply(&world, rel, w.base);
  UseWorld(world);
  s->Draw(int32_t(colour), frame, lx + xo, ly + yo, 1, 1, 0, alpha);
}

void DrawNested(Walk& w, CSequenceTrack* t, CSequenceEvalNode* n, const Matrix& rel, const CSequence* host,
                float head, float previousHead) {
  int32_t k;
  CSequenceKeyframe* key = CoveringKey(t, head, host, &k);
  const auto* d = FirstData<kKeyframeSequence>(key);
  CSequence* q = d ? Sequence_Get(d->sequence) : nullptr;
  if (!q) return;
  if (SequenceEvalStack_Contains(q)) {
    TooDeep();
    return;
  }
  SequenceEvalScope keyScope(key), dataScope(d), sequenceScope(q);
  const float start = key->frame;
  float length = key->length;
  if (key->stretch) {
    const CSequenceKeyframeStore* store = t->GetKeyframeStore();
    length = (k + 1 < store->count ? store->keyframes[k + 1]->frame : host->length) - start;
  }
  const float whole = std::trunc(head);
  if (!(start <= whole && whole < start + length)) return;
  const float h = Clamp(head, start, start + length - 1), hp = Clamp(previousHead, start, start + length - 1);
  float ratio = 1;
  if (host->playbackSpeed != 0) {
    ratio = q->playbackSpeed;
    if (host->playbackSpeedType == 0) ratio /= host->playbackSpeed;
    if (n->setFlags & kNodeImageSpeedSet) ratio *= n->imagespeed;
  }
  float direction = previousHead <= head ? 1.0f : -1.0f;
  const float local = Sequence_WrapNestedHead(q, ratio * (h - start), &direction);
  DrawOrigin(w, local, ratio * (hp - start), n->firstChild, q, true, rel);
}

void DrawPart(Walk& w, CSequenceTrack* part, CSequenceEvalNode* node, const Matrix& rel, CSequence* q, float head,
              float previousHead) {
  if (!part) return;
  SequenceEvalScope scope(part);
  DrawTracks(w, head, previousHead, node ? node->firstChild : nullptr, part->firstSub, q, rel);
}

// The mask is drawn into the stencil (raising it by one where it covers), the subject where the
// stencil is one above the enclosing masks' level, and the mask again to lower it back.
void DrawClipMask(Walk& w, CSequenceTrack* t, CSequenceEvalNode* n, const Matrix& rel, CSequence* q, float head,
                  float previousHead) {
  CSequenceTrack *mask = nullptr, *subject = nullptr;
  CSequenceEvalNode *maskNode = nullptr, *subjectNode = nullptr, *cursor = n->firstChild;
  for (CSequenceTrack* c = t->firstSub; c; c = c->next) {
    CSequenceEvalNode* node = HasNode(c) ? cursor : nullptr;
    if (c->type == kTrackClipMaskMask && !mask) mask = c, maskNode = node;
    if (c->type == kTrackClipMaskSubject && !subject) subject = c, subjectNode = node;
    if (node) cursor = cursor->next;
  }
  using namespace RenderStateManager;
  const int32_t depth = g_ClipDepth;
  uint32_t saved[9];
  for (int i = 0; i < 9; ++i) saved[i] = GetRenderState(kClipStates[i]);
  auto maskStates = [] {
    SetRenderState(kRSColourWrite, 0);
    SetRenderState(kRSDepthWrite, 0);
    SetRenderState(kRSAlphaTest, 1);
    SetRenderState(kRSAlphaRef, 0);
    SetRenderState(kRSAlphaFunc, 5);  // greater: only covered pixels mark the stencil
  };
  if (depth == 0) PushState();
  maskStates();
  SetRenderState(kRSStencilEnable, 1);
  SetRenderState(kRSStencilFunc, 3);  // equal
  SetRenderState(kRSStencilRef, uint32_t(depth));
  SetRenderState(kRSStencilPass, 7);  // increment
  g_ClipDepth = depth + 1;
  DrawPart(w, mask, maskNode, rel, q, head, previousHead);
  g_ClipDepth = depth;

  // The outermost mask takes the colour and alpha states back from the stack; an inner one from
  // what it found, which is its enclosing subject's.
  const int restore[5] = {kRSColourWrite, kRSDepthWrite, kRSAlphaTest, kRSAlphaRef, kRSAlphaFunc};
  for (int s : restore) {
    uint32_t v = 0;
    if (depth == 0) {
      v = PeekPrevState(s);
    } else {
      for (int i = 0; i < 9; ++i)
        if (kClipStates[i] == s) v = saved[i];
    }
    SetRenderState(s, v);
  }
  SetRenderState(kRSStencilRef, uint32_t(depth + 1));
  SetRenderState(kRSStencilPass, 1);  // keep
  g_ClipDepth = depth + 1;
  DrawPart(w, subject, subjectNode, rel, q, head, previousHead);
  g_ClipDepth = depth;

  maskStates();
  // Set again: a clip mask inside the subject left its own values.
  SetRenderState(kRSStencilEnable, 1);
  SetRenderState(kRSStencilFunc, 3);
  SetRenderState(kRSStencilRef, uint32_t(depth + 1));
  SetRenderState(kRSStencilPass, 8);  // decrement
  g_ClipDepth = depth + 1;
  DrawPart(w, mask, maskNode, rel, q, head, previousHead);
  g_ClipDepth = depth;
  if (depth == 0) {
    PopState(false);
  } else {
    for (int i = 0; i < 9; ++i) SetRenderState(kClipStates[i], saved[i]);
  }
}

void DrawInstances(Walk& w, CSequenceTrack* t, const CSequence* q, float head) {
  CSequenceKeyframe* key = CoveringKey(t, head, q);
  if (!key || !key->channels || !w.instance) return;
  SequenceEvalScope keyScope(key);
  // Instances carry their own position.
  UseWorld(Matrix_Identity());
  for (int s = 0; key->channels && s < key->channels->capacity(); ++s) {
    const auto& slot = key->channels->slots()[s];
    if (slot.hash == 0 || !slot.value) continue;
    SequenceEvalScope dataScope(slot.value);
    SequenceEvalStack_CopyInto(w.path);
    auto it = w.instance->trackInstances.find(*w.path);
    if (it == w.instance->trackInstances.end() || it->second.instance < 0) continue;
    CInstance* inst = Instance_Find(it->second.instance);
    if (inst && (inst->iflags & kInstDrawnBySequence) && Instance_Drawable(inst))
      room_draw::DrawInstanceBody(inst, w.memo);
  }
}

void DrawParticles(Walk& w, CSequenceTrack* t, const CSequenceEvalNode* n, const Matrix& rel) {
  if (!w.instance) return;
  // The evaluation keys a track's system by its path with the track twice.
  SequenceEvalScope again(t);
  SequenceEvalStack_CopyInto(w.path);
  auto it = w.instance->trackParticleSystems.find(*w.path);
  if (it == w.instance->trackParticleSystems.end() || it->second.particleSystem == -1) return;
  uint32_t colour;
  float alpha;
  TrackColour(w, n, &colour, &alpha);
  Matrix world;
  Matrix_Multiply(&world, rel, w.base);
  UseWorld(world);
  ParticleSystem_Draw(it->second.particleSystem, colour, alpha);
}

void DrawText(Walk& w, CSequenceTrack* t, const CSequenceEvalNode* n, const Matrix& rel, const CSequence* q,
              float head) {
  const auto* d = FirstData<kKeyframeText>(CoveringKey(t, head, q));
  if (!d) return;
  uint32_t colour;
  float alpha;
  TrackColour(w, n, &colour, &alpha);
  const uint64_t bits = n->writtenMask;
  auto has = [bits](int32_t p) { return (bits >> p) & 1; };
  const int32_t frameWidth = has(kParamFrameSize) ? room_draw::ToInt(n->frameSizeX) : -1;
  const int32_t frameHeight = has(kParamFrameSize) ? room_draw::ToInt(n->frameSizeY) : -1;
  FontEffectSettings effect;
  const TextEffects* e = n->textEffects;
  if (e) {
    effect.enabled = e->effectsEnabled;
    effect.thickness = e->thickness;
    effect.coreColour = e->coreColour;
    effect.coreAlpha = e->coreAlpha;
    effect.glowEnable = e->glowEnabled;
    effect.glowStart = e->glowStart;
    effect.glowEnd = e->glowEnd;
    effect.glowColour = e->glowColour;
    effect.glowAlpha = e->glowAlpha;
    effect.outlineEnable = e->outlineEnabled;
    effect.outlineDistance = e->outlineDist;
    effect.outlineColour = e->outlineColour;
    effect.outlineAlpha = e->outlineAlpha;
    effect.dropShadowEnable = e->dropShadowEnabled;
    effect.dropShadowSoftness = e->shadowSoftness;
    effect.dropShadowOffsetX = e->shadowOffsetX;
    effect.dropShadowOffsetY = e->shadowOffsetY;
    effect.dropShadowColour = e->shadowColour;
    effect.dropShadowAlpha = e->shadowAlpha;
  }
  Matrix world;
  Matrix_Multiply(&world, rel, w.base);
  UseWorld(world);
  Text_DrawLayout(d->text.c_str(), d->fontIndex, colour, d->alignment, d->wrap, e ? &effect : nullptr, 1, alpha,
                  frameWidth, frameHeight, has(kParamCharacterSpacing) ? n->characterSpacing : 0,
                  has(kParamLineSpacing) ? n->lineSpacing : 0, has(kParamParagraphSpacing) ? n->paragraphSpacing : 0);
}

void DrawTracks(Walk& w, float head, float previousHead, CSequenceEvalNode* nodes, CSequenceTrack* first,
                CSequence* q, const Matrix& rel) {
  if (w.level >= kMaxLevels) {
    TooDeep();
    return;
  }
  ++w.level;
  CSequenceEvalNode* cursor = nodes;
  for (CSequenceTrack* t = first; t; t = t->next) {
    if (IsParameterType(t->type) || !t->IsVisible() || !t->IsEnabled()) {
      if (cursor && HasNode(t)) cursor = cursor->next;
      continue;
    }
    SequenceEvalScope scope(t);
    CSequenceEvalNode* n = cursor;
    if (n && t->type != kTrackClipMaskMask && t->type != kTrackClipMaskSubject) {
      Matrix r;
      Matrix_Multiply(&r, n->matrix, rel);
      switch (t->type) {
        case kTrackGraphic: DrawGraphic(w, t, n, r, q, head, previousHead); break;
        case kTrackSequence: DrawNested(w, t, n, r, q, head, previousHead); break;
        case kTrackClipMask: DrawClipMask(w, t, n, r, q, head, previousHead); break;
        case kTrackInstance: DrawInstances(w, t, q, head); break;
        case kTrackText: DrawText(w, t, n, r, q, head); break;
        case kTrackParticle: DrawParticles(w, t, n, r); break;
        default: break;
      }
      if (t->firstSub) DrawTracks(w, head, previousHead, n->firstChild, t->firstSub, q, r);
    }
    if (cursor) cursor = cursor->next;
  }
  --w.level;
}

}  // namespace

int32_t SequenceClipMask_Depth() { return g_ClipDepth; }

void LayerSequence_Draw(const float*, CLayer* layer, CLayerElement* e) {
  auto* se = static_cast<CLayerSequenceElement*>(e);
  SequenceInstance_Update(se, true);
  CSequenceInstance* inst = SequenceInstance_Get(se->instanceIndex);
  CSequence* q = inst ? Sequence_Get(inst->sequence) : nullptr;
  if (!q || !inst->activeTracks) return;
  // Lookups copy the evaluation stack into one buffer that keeps its memory between frames.
  static SequenceEvalPath path;
  Walk w{layer, inst, se->blend, se->alpha, Graphics_GetMatrices()[kMatrixWorld], 0, {}, &path};
  Matrix rel = Matrix_Identity();
  if (se->x != 0 || se->y != 0 || se->angle != 0 || se->xscale != 1 || se->yscale != 1) {
    const float a = se->angle * 0.017453292f, c = std::cos(a), s = std::sin(a);
    rel.m[0] = se->xscale * c, rel.m[1] = -se->xscale * s;
    rel.m[4] = se->yscale * s, rel.m[5] = se->yscale * c;
    rel.m[12] = se->x, rel.m[13] = se->y;
  }
  {
    SequenceEvalScope scope(q);
    DrawOrigin(w, inst->headPosition, inst->lastHeadPosition, inst->activeTracks, q, false, rel);
  }
  UseWorld(w.base);
}
