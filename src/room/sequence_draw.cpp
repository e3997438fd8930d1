// Sequence elements: the element's transform and the sequence origin, then the track tree walked
// beside the instance's evaluation nodes, every visual track drawn under its node's transform.
//
// The transforms are carried down the walk as a matrix relative to the world found on entry.
// Graphic tracks fold theirs into the sprite's own position, scale and angle whenever it has no
// shear, so that a room full of sequences stays in one batch instead of a draw call per track;
// text, particles, instances, nine-slice sprites and sheared tracks set the device's world instead.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <xmmintrin.h>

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
// Objects under evaluation: at most a track, a key, its data and a nested sequence per level.
constexpr int kMaxPath = kMaxLevels * 4 + 8;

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

// A transform in the x-y plane: (x, y) goes to (x a + y c + tx, x b + y d + ty). As a matrix:
// m[0], m[1], m[4], m[5], m[12] and m[13], the other entries those of the identity.
struct Flat {
  float a, b, c, d, tx, ty;
};

// The transform carried down the walk: plane transforms (what 2-D node values build) stay in
// six floats and multiply in six products; anything else is a whole matrix.
struct Xform {
  bool flat = true;
  Flat f{1, 0, 0, 1, 0, 0};
  Matrix m;  // when !flat
};

inline uint32_t Bits32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline uint64_t Bits(const float* p) {
  uint64_t u;
  std::memcpy(&u, p, 8);
  return u;
}

// Only x and y mix and move: z and w pass through.
// Compared as bits: float compares cost a NaN test each, and a -0 only takes the general path.
inline bool Is2D(const Matrix& a) {
  return (Bits(a.m + 2) | Bits(a.m + 6) | Bits(a.m + 8)) == 0 && Bits(a.m + 10) == 0x3F800000u &&
         Bits(a.m + 14) == uint64_t(0x3F800000u) << 32;
}

inline Flat FlatOf(const Matrix& m) { return {m.m[0], m.m[1], m.m[4], m.m[5], m.m[12], m.m[13]}; }
Matrix MatrixOf(const Flat& f) {
  Matrix m = Matrix_Identity();
  m.m[0] = f.a, m.m[1] = f.b, m.m[4] = f.c, m.m[5] = f.d, m.m[12] = f.tx, m.m[13] = f.ty;
  return m;
}
const Matrix& MatrixOf(const Xform& x, Matrix* scratch) {
  if (!x.flat) return x.m;
  *scratch = MatrixOf(x.f);
  return *scratch;
}

// x × y (x applied first).
inline Flat Product(const Flat& x, const Flat& y) {
  return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c,
          x.c * y.b + x.d * y.d, x.tx * y.a + x.ty * y.c + y.tx, x.tx * y.b + x.ty * y.d + y.ty};
}

// A whole matrix that is a plane transform after all goes on in six floats.
Xform Settled(const Xform& x) {
  if (x.flat || !Is2D(x.m)) return x;
  Xform out;
  out.f = FlatOf(x.m);
  return out;
}

// out = node × rel. Flat only when both are: a product of whole matrices stays whole.
inline void Combine(Xform* out, const Matrix& node, const Xform& rel) {
  if (rel.flat && Is2D(node)) {
    out->flat = true;
    out->f = Product(FlatOf(node), rel.f);
    return;
  }
  out->flat = false;
  Matrix scratch;
  Matrix_Multiply(&out->m, node, MatrixOf(rel, &scratch));
}

// Back to 0 after each draw; the too-deep warning is shown once per process.
int32_t g_ClipDepth = 0;
bool g_TooDeepReported = false;

struct Walk {
  CLayer* layer = nullptr;
  CSequenceInstance* instance = nullptr;
  uint32_t blend = 0;  // the element's, read once: a Draw event may free the element
  float alpha = 1;
  float clampedAlpha = 1;  // alpha within 0 .. 1 (NaN: 0)
  float lx = 0, ly = 0;    // the layer's offset
  Matrix base;  // the device's world on entry
  bool baseFlat = true;  // Is2D(base), with its plane part in baseF
  Flat baseF{1, 0, 0, 1, 0, 0};
  bool atBase = true;  // the device's world is still `base` (nothing else set it since)
  int level = 0;
  room_draw::DrawEventMemo memo;
  SequenceEvalPath* path = nullptr;
  // The evaluation path of the draw, kept here rather than on the shared evaluation stack: it is
  // only read by the lookups of instance and particle tracks, and a push here costs a store.
  int depth = 0;
  const void* stack[kMaxPath];  // [0, depth) in use
};

class Pushed {
 public:
  Pushed(Walk& w, const void* object) : w_(w), ok_(w.depth < kMaxPath) {
    if (ok_) w.stack[w.depth++] = object;
  }
  ~Pushed() {
    if (ok_) --w_.depth;
  }
  Pushed(const Pushed&) = delete;
  Pushed& operator=(const Pushed&) = delete;

 private:
  Walk& w_;
  bool ok_;
};

void CopyPath(Walk& w) { w.path->items.assign(w.stack, w.stack + w.depth); }
bool OnPath(const Walk& w, const void* object) { return std::find(w.stack, w.stack + w.depth, object) != w.stack + w.depth; }

void TooDeep() {
  if (g_TooDeepReported) return;
  g_TooDeepReported = true;
  Output_Printf(OutputChannel::Debug, "Sequence nested too deeply (or within itself): not drawn past %d levels\n",
                kMaxLevels);
}

bool IsParameterType(int32_t type) { return (type >= 3 && type <= 6) || type == 19; }
// Most tracks carry no attribute at all: no hidden, disabled or link record to look up.
bool Enabled(const CSequenceTrack* t) { return !t->attributes || t->IsEnabled(); }
bool Visible(const CSequenceTrack* t) { return !t->attributes || t->IsVisible(); }
// Only enabled tracks that are not parameters have an evaluation node.
bool HasNode(const CSequenceTrack* t) { return !IsParameterType(t->type) && Enabled(t); }
CSequenceKeyframeStore* StoreOf(CSequenceTrack* t) { return t->attributes ? t->GetKeyframeStore() : t->GetStore(); }

void UseWorld(const Matrix& m) {
  if (std::memcmp(Graphics_GetMatrices()[kMatrixWorld].m, m.m, sizeof m.m) != 0)
    Graphics_SetMatrix(kMatrixWorld, m.m);
}

void WorldTo(Walk& w, const Matrix& m) {
  UseWorld(m);
  w.atBase = false;
}
void WorldToBase(Walk& w) {
  if (w.atBase) return;
  UseWorld(w.base);
  w.atBase = true;
}

// The device's world for a track: its transform × the world found on entry.
Matrix World(const Walk& w, const Xform& rel) {
  const bool flat = rel.flat || Is2D(rel.m);
  if (flat && w.baseFlat) return MatrixOf(Product(rel.flat ? rel.f : FlatOf(rel.m), w.baseF));
  Matrix out, scratch;
  Matrix_Multiply(&out, MatrixOf(rel, &scratch), w.base);
  return out;
}

float Clamp(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }

template <int32_t Kind>
[[gnu::always_inline]] inline typename KeyframeDataOf<Kind>::type* FirstData(const CSequenceKeyframe* key) {
  CSequenceKeyframeData* d = nullptr;
  if (key) {
    // The first occupied slot (GetFirstChannel's answer, without the call: a key has one or two).
    const KeyframeChannelMap* c = &key->channels;
    for (int i = 0; i < c->capacity(); ++i)
      if (c->slots()[i].hash != 0) {
        d = c->slots()[i].value;
        break;
      }
  }
  return d && d->dataType == Kind ? static_cast<typename KeyframeDataOf<Kind>::type*>(d) : nullptr;
}

// FindKeyframeIndex's answer for a store of one key, read off the key: most tracks have one.
inline bool OnlyKeyHolds(const CSequenceKeyframe* key, float time, float end) {
  const float spanEnd = key->frame + key->length;
  if (key->frame <= time && (key->stretch || time < spanEnd)) return true;
  return time == end && !key->stretch && spanEnd == end;  // a key ending at the sequence end holds it
}

// The key of a track covering the head, or null; its store in *storeOut.
[[gnu::always_inline]] inline CSequenceKeyframe* CoveringKey(CSequenceTrack* t, float head, const CSequence* q,
                                                             int32_t* index = nullptr,
                                                             CSequenceKeyframeStore** storeOut = nullptr) {
  CSequenceKeyframeStore* store = StoreOf(t);
  if (storeOut) *storeOut = store;
  int32_t k = -1;
  if (store && store->count == 1) {
    k = OnlyKeyHolds(store->keyframes[0], head, q->length) ? 0 : -1;
  } else if (store) {
    k = store->FindKeyframeIndex(head, q->length);
  }
  if (index) *index = k;
  return k >= 0 && k < store->count ? store->keyframes[k] : nullptr;
}

void MixedColour(const Walk& w, const CSequenceEvalNode* n, uint32_t* colour, float* alpha);

// (colour A + colour B) × the element's colour, each channel clamped; NaN counts as 0.
inline void TrackColour(const Walk& w, const CSequenceEvalNode* n, uint32_t* colour, float* alpha) {
  constexpr uint64_t kOnes = 0x3F8000003F800000u;  // two 1.0f
  const float* m = n->colorMultiply;
  if (Bits(m) == kOnes && Bits(m + 2) == kOnes && (Bits(n->colorAdd) | Bits(n->colorAdd + 2)) == 0) {
    // The node leaves the colour alone.
    *colour = w.blend & 0xFFFFFF;
    *alpha = w.clampedAlpha;
    return;
  }
  MixedColour(w, n, colour, alpha);
}

void MixedColour(const Walk& w, const CSequenceEvalNode* n, uint32_t* colour, float* alpha) {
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
double MovingFrame(const CSprite* s, const CSequenceEvalNode* n, const CSequenceKeyframeStore* store, int32_t k,
                   const CSequence* host, float head, float previousHead);
inline double GraphicFrame(const CSprite* s, const CSequenceEvalNode* n, const CSequenceKeyframeStore* store,
                           int32_t k, const CSequence* host, float head, float previousHead) {
  if (s->frameCount <= 1) return 0;
  return MovingFrame(s, n, store, k, host, head, previousHead);
}
double MovingFrame(const CSprite* s, const CSequenceEvalNode* n, const CSequenceKeyframeStore* store, int32_t k,
                   const CSequence* host, float head, float previousHead) {
  const int32_t frames = s->frameCount;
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
    CSequenceTrack* first = own->tracks.head;
    CSequenceKeyframeStore* frameStore = first && first->type == kTrackSpriteFrames ? StoreOf(first) : nullptr;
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
bool FoldTurned(const Flat& v, float out[5]);
inline bool Fold(const Flat& v, float x, float y, float out[5]) {
  out[0] = x * v.a + y * v.c + v.tx;
  out[1] = x * v.b + y * v.d + v.ty;
  if (((Bits32(v.b) | Bits32(v.c)) << 1) == 0 && v.a > 0) {  // not turned (b and c are ±0)
    out[2] = v.a, out[3] = v.d, out[4] = 0;
    return true;
  }
  return FoldTurned(v, out);
}
bool FoldTurned(const Flat& v, float out[5]) {
  const float a = std::sqrt(v.a * v.a + v.b * v.b);
  if (!(a > 0) || !std::isfinite(a)) return false;
  const float c = v.a / a, s = -v.b / a;
  const float b = v.c * s + v.d * c;
  if (!(std::fabs(v.c * c - v.d * s) <= 1e-5f * (a + std::fabs(b)))) return false;
  out[2] = a;
  out[3] = b;
  out[4] = std::atan2(s, c) * 57.29578f;
  return true;
}

void DrawTracks(Walk& w, float head, float previousHead, CSequenceEvalNode* nodes, CSequenceTrack* first,
                CSequence* q, const Xform& rel);

void DrawOrigin(Walk& w, float head, float previousHead, CSequenceEvalNode* nodes, CSequence* q, bool skipOrigin,
                const Xform& given) {
  Xform whole;
  const Xform& settled = given.flat ? given : (whole = Settled(given));
  if (skipOrigin || (q->xorigin == 0 && q->yorigin == 0)) {
    DrawTracks(w, head, previousHead, nodes, q->tracks.head, q, settled);
    return;
  }
  const Flat origin{1, 0, 0, 1, -q->xorigin, -q->yorigin};
  Xform r;
  if (settled.flat) {
    r.f = Product(origin, settled.f);
  } else {
    r.flat = false;
    Matrix_Multiply(&r.m, MatrixOf(origin), settled.m);
  }
  Xform moved;
  DrawTracks(w, head, previousHead, nodes, q->tracks.head, q, r.flat ? r : (moved = Settled(r)));
}

// A graphic track whose sprite is nine-sliced or whose transform does not fold: the draw under
// its own world.
void DrawGraphicWorld(Walk& w, const CSprite* s, const CSequenceEvalNode* n, const Xform& rel, double frame,
                      uint32_t colour, float alpha) {
  const float lx = w.lx, ly = w.ly;
  const float xo = float(s->xorigin), yo = float(s->yorigin);
  if (s->nineSlice && s->nineSlice->enabled) {
    // The node's own scale goes to the draw, so that the slices keep their border size.
    float sx = std::sqrt(n->matrix.m[0] * n->matrix.m[0] + n->matrix.m[1] * n->matrix.m[1]);
    float sy = std::sqrt(n->matrix.m[4] * n->matrix.m[4] + n->matrix.m[5] * n->matrix.m[5]);
    Matrix world = World(w, rel);
    if (sx < 0.999f || sx > 1.001f || sy < 0.999f || sy > 1.001f) {
      for (int c = 0; c < 4; ++c) world.m[c] /= sx, world.m[4 + c] /= sy;
    } else {
      sx = sy = 1;
    }
    WorldTo(w, world);
    s->Draw(int32_t(colour), frame, lx + xo * sx, ly + yo * sy, sx, sy, 0, alpha);
    return;
  }
  WorldTo(w, World(w, rel));
  s->Draw(int32_t(colour), frame, lx + xo, ly + yo, 1, 1, 0, alpha);
}

// What a graphic track shows at the head; false for nothing (no key, no sprite).
struct Shown {
  const CSprite* s;
  double frame;
  uint32_t colour;
  float alpha;
};
[[gnu::always_inline]] inline bool GraphicShown(const Walk& w, CSequenceTrack* t, const CSequenceEvalNode* n,
                                                const CSequence* q, float head, float previousHead, Shown* out) {
  int32_t k;
  CSequenceKeyframeStore* store;
  const auto* d = FirstData<kKeyframeGraphic>(CoveringKey(t, head, q, &k, &store));
  const CSprite* s = d ? Sprite_Data(d->spriteIndex) : nullptr;  // null for an empty or missing slot
  if (!s) return false;
  out->s = s;
  out->frame = GraphicFrame(s, n, store, k, q, head, previousHead);
  TrackColour(w, n, &out->colour, &out->alpha);
  return true;
}

// A shown graphic under plane transform f: folded into the sprite's own placement when it can be.
[[gnu::always_inline]] inline void DrawFolding(Walk& w, const CSequenceEvalNode* n, const Shown& g, const Flat& f) {
  const CSprite* s = g.s;
  // The frame's top-left sits at the layer offset in the track's space.
  float placed[5];
  if (!(s->nineSlice && s->nineSlice->enabled) &&
      Fold(f, w.lx + float(s->xorigin), w.ly + float(s->yorigin), placed)) {
    WorldToBase(w);
    s->Draw(int32_t(g.colour), g.frame, placed[0], placed[1], placed[2], placed[3], placed[4], g.alpha);
    return;
  }
  Xform r;
  r.f = f;
  DrawGraphicWorld(w, s, n, r, g.frame, g.colour, g.alpha);
}

// A graphic track whose node and transform are plane ones, inlined into the walk: most tracks are
// these. Product and Fold in the same operations, two rows at a time, taken after the lookups so
// that no call comes between the product and its use.
[[gnu::always_inline]] inline void DrawFlatGraphic(Walk& w, CSequenceTrack* t, const CSequenceEvalNode* n,
                                                   const Flat& rel, const CSequence* q, float head,
                                                   float previousHead) {
  Shown g;
  if (!GraphicShown(w, t, n, q, head, previousHead, &g)) return;
  const CSprite* s = g.s;
  const float* m = n->matrix.m;
  const __m128 r = _mm_loadu_ps(&rel.a);  // (a, b, c, d)
  const __m128 row0 = _mm_loadu_ps(m), row1 = _mm_loadu_ps(m + 4), row3 = _mm_loadu_ps(m + 12);
  // (m0 a + m1 c, m0 b + m1 d, m4 a + m5 c, m4 b + m5 d)
  const __m128 abcd = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(row0, row1, 0x00), _mm_movelh_ps(r, r)),
                                 _mm_mul_ps(_mm_shuffle_ps(row0, row1, 0x55), _mm_movehl_ps(r, r)));
  // (m12 a + m13 c + tx, m12 b + m13 d + ty) in the low half
  const __m128 t3 = _mm_mul_ps(_mm_shuffle_ps(row3, row3, 0x50), r);
  const __m128 txy = _mm_add_ps(_mm_add_ps(t3, _mm_movehl_ps(t3, t3)), _mm_loadl_pi(_mm_setzero_ps(),
                                                                                      reinterpret_cast<const __m64*>(&rel.tx)));
  // The frame's top-left sits at the layer offset in the track's space.
  const float x = w.lx + float(s->xorigin), y = w.ly + float(s->yorigin);
  const __m128 xy = _mm_mul_ps(_mm_setr_ps(x, x, y, y), abcd);
  const __m128 at = _mm_add_ps(_mm_add_ps(xy, _mm_movehl_ps(xy, xy)), txy);
  const bool sliced = s->nineSlice && s->nineSlice->enabled;
  // Not turned: b and c are ±0 and a is above 0.
  const __m128 zero = _mm_setzero_ps();
  if (!sliced && (_mm_movemask_ps(_mm_cmpeq_ps(abcd, zero)) & 6) == 6 && (_mm_movemask_ps(_mm_cmpgt_ps(abcd, zero)) & 1)) {
    WorldToBase(w);
    alignas(16) float v[4], p[4];
    _mm_store_ps(v, abcd);
    _mm_store_ps(p, at);
    s->Draw(int32_t(g.colour), g.frame, p[0], p[1], v[0], v[3], 0, g.alpha);
    return;
  }
  alignas(16) float v[4], p[4];
  _mm_store_ps(v, abcd);
  _mm_store_ps(p, txy);
  const Flat f{v[0], v[1], v[2], v[3], p[0], p[1]};
  float placed[5];
  _mm_store_ps(p, at);
  placed[0] = p[0], placed[1] = p[1];
  if (!sliced && FoldTurned(f, placed)) {
    WorldToBase(w);
    s->Draw(int32_t(g.colour), g.frame, placed[0], placed[1], placed[2], placed[3], placed[4], g.alpha);
    return;
  }
  Xform world;
  world.f = f;
  DrawGraphicWorld(w, s, n, world, g.frame, g.colour, g.alpha);
}

void DrawGraphic(Walk& w, CSequenceTrack* t, const CSequenceEvalNode* n, const Xform& rel, const CSequence* q,
                 float head, float previousHead) {
  Shown g;
  if (!GraphicShown(w, t, n, q, head, previousHead, &g)) return;
  if (rel.flat) {
    DrawFolding(w, n, g, rel.f);
  } else {
    DrawGraphicWorld(w, g.s, n, rel, g.frame, g.colour, g.alpha);
  }
}

void DrawNested(Walk& w, CSequenceTrack* t, CSequenceEvalNode* n, const Xform& rel, const CSequence* host,
                float head, float previousHead) {
  int32_t k;
  CSequenceKeyframe* key = CoveringKey(t, head, host, &k);
  const auto* d = FirstData<kKeyframeSequence>(key);
  CSequence* q = d ? Sequence_Get(d->sequence) : nullptr;
  if (!q) return;
  if (OnPath(w, q)) {
    TooDeep();
    return;
  }
  Pushed keyScope(w, key), dataScope(w, d), sequenceScope(w, q);
  const float start = key->frame;
  float length = key->length;
  if (key->stretch) {
    const CSequenceKeyframeStore* store = StoreOf(t);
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

void DrawPart(Walk& w, CSequenceTrack* part, CSequenceEvalNode* node, const Xform& rel, CSequence* q, float head,
              float previousHead) {
  if (!part) return;
  Pushed scope(w, part);
  DrawTracks(w, head, previousHead, node ? node->firstChild : nullptr, part->subTracks.head, q, Settled(rel));
}

// The mask is drawn into the stencil (raising it by one where it covers), the subject where the
// stencil is one above the enclosing masks' level, and the mask again to lower it back.
void DrawClipMask(Walk& w, CSequenceTrack* t, CSequenceEvalNode* n, const Xform& rel, CSequence* q, float head,
                  float previousHead) {
  CSequenceTrack *mask = nullptr, *subject = nullptr;
  CSequenceEvalNode *maskNode = nullptr, *subjectNode = nullptr, *cursor = n->firstChild;
  for (CSequenceTrack* c = t->subTracks.head; c; c = c->next) {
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
  if (!key || !w.instance) return;
  Pushed keyScope(w, key);
  // Instances carry their own position.
  WorldTo(w, Matrix_Identity());
  for (int s = 0; s < key->channels.capacity(); ++s) {
    const auto& slot = key->channels.slots()[s];
    if (slot.hash == 0 || !slot.value) continue;
    Pushed dataScope(w, slot.value);
    CopyPath(w);
    auto it = w.instance->trackInstances.find(*w.path);
    if (it == w.instance->trackInstances.end() || it->second.instance < 0) continue;
    CInstance* inst = Instance_Find(it->second.instance);
    if (inst && (inst->iflags & kInstDrawnBySequence) && Instance_Drawable(inst))
      room_draw::DrawInstanceBody(inst, w.memo);
  }
}

void DrawParticles(Walk& w, CSequenceTrack* t, const CSequenceEvalNode* n, const Xform& rel) {
  if (!w.instance) return;
  // The evaluation keys a track's system by its path with the track twice.
  Pushed again(w, t);
  CopyPath(w);
  auto it = w.instance->trackParticleSystems.find(*w.path);
  if (it == w.instance->trackParticleSystems.end() || it->second.particleSystem == -1) return;
  uint32_t colour;
  float alpha;
  TrackColour(w, n, &colour, &alpha);
  WorldTo(w, World(w, rel));
  ParticleSystem_Draw(it->second.particleSystem, colour, alpha);
}

void DrawText(Walk& w, CSequenceTrack* t, const CSequenceEvalNode* n, const Xform& rel, const CSequence* q,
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
  WorldTo(w, World(w, rel));
  Text_DrawLayout(d->text.c_str(), d->fontIndex, colour, d->alignment, d->wrap, e ? &effect : nullptr, 1, alpha,
                  frameWidth, frameHeight, has(kParamCharacterSpacing) ? n->characterSpacing : 0,
                  has(kParamLineSpacing) ? n->lineSpacing : 0, has(kParamParagraphSpacing) ? n->paragraphSpacing : 0);
}

// The lines of a node the walk reads.
inline void Ask(const CSequenceEvalNode* n) {
  __builtin_prefetch(&n->next);
  __builtin_prefetch(&n->matrix);
  __builtin_prefetch(&n->colorMultiply);
}

// Any track but a plane graphic one with nothing under it: kept out of the walk's loop, which
// stays small.
[[gnu::noinline]] void DrawTrack(Walk& w, CSequenceTrack* t, CSequenceEvalNode* n, const Xform& rel, bool children,
                                 CSequence* q, float head, float previousHead) {
  Xform r;
  Combine(&r, n->matrix, rel);
  if (t->type == kTrackGraphic && !children) {
    DrawGraphic(w, t, n, r, q, head, previousHead);
    return;
  }
  Pushed scope(w, t);
  switch (t->type) {
    case kTrackGraphic: DrawGraphic(w, t, n, r, q, head, previousHead); break;
    case kTrackSequence: DrawNested(w, t, n, r, q, head, previousHead); break;
    case kTrackClipMask: DrawClipMask(w, t, n, r, q, head, previousHead); break;
    case kTrackInstance: DrawInstances(w, t, q, head); break;
    case kTrackText: DrawText(w, t, n, r, q, head); break;
    case kTrackParticle: DrawParticles(w, t, n, r); break;
    default: break;
  }
  if (children) DrawTracks(w, head, previousHead, n->firstChild, t->subTracks.head, q, r);
}

void DrawTracks(Walk& w, float head, float previousHead, CSequenceEvalNode* nodes, CSequenceTrack* first,
                CSequence* q, const Xform& rel) {
  if (w.level >= kMaxLevels) {
    TooDeep();
    return;
  }
  ++w.level;
  CSequenceEvalNode* cursor = nodes;
  if (cursor && cursor->next) Ask(cursor->next);
  for (CSequenceTrack* t = first; t; t = t->next) {
    // Nodes are scattered objects: the one after next is asked for while this one is drawn (its
    // link is in the next one, asked for a track ago).
    if (cursor && cursor->next && cursor->next->next) Ask(cursor->next->next);
    if (IsParameterType(t->type) || !Visible(t) || !Enabled(t)) {
      if (cursor && HasNode(t)) cursor = cursor->next;
      continue;
    }
    CSequenceEvalNode* n = cursor;
    if (n && t->type != kTrackClipMaskMask && t->type != kTrackClipMaskSubject) {
      // Sub-tracks draw only through nodes of their own: parameter tracks have none, so the walk
      // goes down where the evaluation made child nodes (or to report the depth).
      const bool children = t->subTracks.head && (n->firstChild || w.level >= kMaxLevels);
      // A graphic track with no sub-tracks to draw reads no path: nothing to push.
      if (t->type == kTrackGraphic && !children && rel.flat && Is2D(n->matrix)) {
        DrawFlatGraphic(w, t, n, rel.f, q, head, previousHead);
        if (cursor) cursor = cursor->next;
        continue;
      }
      DrawTrack(w, t, n, rel, children, q, head, previousHead);
    }
    if (cursor) cursor = cursor->next;
  }
  --w.level;
}

}  // namespace

int32_t SequenceClipMask_Depth() { return g_ClipDepth; }

void LayerSequence_Draw(const float*, CLayer* layer, CLayerElement* e) {
  auto* se = static_cast<CLayerSequenceElement*>(e);
  // Only changes made since the update are applied; with none there is nothing to bring up to date.
  if (se->changedMask != 0) SequenceInstance_Update(se, true);
  CSequenceInstance* inst = SequenceInstance_Get(se->instanceIndex);
  // The first node is asked for now: the walk starts with it and asks only for those after it.
  if (inst && inst->activeTracks) Ask(inst->activeTracks);
  CSequence* q = inst ? Sequence_Get(inst->sequence) : nullptr;
  if (!q || !inst->activeTracks) return;
  // Lookups copy the evaluation stack into one buffer that keeps its memory between frames.
  static SequenceEvalPath path;
  Walk w;  // its path stack is left unset: only [0, depth) is read
  w.layer = layer;
  w.instance = inst;
  w.blend = se->blend;
  w.alpha = se->alpha;
  w.clampedAlpha = !(w.alpha > 0) ? 0.0f : w.alpha > 1 ? 1.0f : w.alpha;
  if (layer) w.lx = layer->xOffset, w.ly = layer->yOffset;
  w.base = Graphics_GetMatrices()[kMatrixWorld];
  w.baseFlat = Is2D(w.base);
  if (w.baseFlat) w.baseF = FlatOf(w.base);
  w.atBase = true;
  w.path = &path;
  Xform rel;
  if (se->x != 0 || se->y != 0 || se->angle != 0 || se->xscale != 1 || se->yscale != 1) {
    // Not turned (the usual case): cos and sin of ±0 are 1 and ±0.
    const float a = se->angle * 0.017453292f, c = a == 0 ? 1.0f : std::cos(a), s = a == 0 ? a : std::sin(a);
    rel.f = {se->xscale * c, -se->xscale * s, se->yscale * s, se->yscale * c, se->x, se->y};
  }
  {
    Pushed scope(w, q);
    DrawOrigin(w, inst->headPosition, inst->lastHeadPosition, inst->activeTracks, q, false, rel);
  }
  if (!w.atBase) UseWorld(w.base);
}
