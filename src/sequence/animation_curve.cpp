/*
 * Samples animation curve channels into lists of x and y pairs, evaluates them at a position from
 * 0 to 1, exposes points, channels and curves as script properties, and keeps the table from curve
 * index to object. Setters store a value and stamp the object as changed; the samples are remade
 * when Evaluate or GetSamples calls BringUpToDate, which compares the points' stamps with the
 * channel's. The global stamp counter lets that check skip the points while nothing has been
 * stamped. The Catmull-Rom scratch and the table are shared by all curves.
 */
#include "sequence/animation_curve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/log_console.h"
#include "sequence/sequence_property.h"
#include "value/gc.h"
#include "vm/errors.h"

namespace {

using seqprop::kNoIndex;

seqprop::PrototypeHolder g_PointPrototype, g_ChannelPrototype, g_CurvePrototype;
// Scratch reused between calls; holds no game state.
std::vector<CurveSample> g_CatmullRomScratch;  // grows, never shrinks

// ---- properties of "CurvePoint"

CCurvePoint* AsPoint(CScriptObject* o) {
  // The kind tag, set in each constructor, is what makes the downcast valid. Null or an object of
  // another kind gives null, and the property functions then return without writing a result or a
  // field.
  return o && o->objectKind == OBJECT_KIND_ANIMCURVE_POINT ? static_cast<CCurvePoint*>(o) : nullptr;
}
CAnimationCurveChannel* AsChannel(CScriptObject* o) {
  return o && o->objectKind == OBJECT_KIND_ANIMCURVE_CHANNEL ? static_cast<CAnimationCurveChannel*>(o) : nullptr;
}
CAnimationCurve* AsCurve(CScriptObject* o) {
  return o && o->objectKind == OBJECT_KIND_ANIMCURVE ? static_cast<CAnimationCurve*>(o) : nullptr;
}

template <float CCurvePoint::*Field>
void GetPointField(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CCurvePoint* p = AsPoint(self);
  if (!p || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  seqprop::ReturnReal(result, double(p->*Field));
}

template <float CCurvePoint::*Field>
void SetPointField(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CCurvePoint* p = AsPoint(self);
  if (!p || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  // Stored in single precision: a script that writes 0.1 reads back about 0.10000000149.
  p->*Field = float(seqprop::ToReal(args[0]));
  // Only the point's own stamp moves. A channel holding the point learns of it by comparing stamps
  // in IsDirty.
  p->MarkChanged();
}

// The member pointers in the rows pick the field, so one getter and one setter body serve both.
// The handle offsets that RebuildBezier reads have no row here.
constexpr vm::NativeProperty kPointProperties[] = {
    {"posx", &GetPointField<&CCurvePoint::posx>, &SetPointField<&CCurvePoint::posx>},
    {"value", &GetPointField<&CCurvePoint::value>, &SetPointField<&CCurvePoint::value>},
};

// ---- properties of "AnimationCurveChannel"

void GetChannelName(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CAnimationCurveChannel* c = AsChannel(self);
  if (!c || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  seqprop::ReturnString(result, c->name.c_str());
}

void SetChannelName(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CAnimationCurveChannel* c = AsChannel(self);
  if (!c || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  c->name = seqprop::ToText(args[0]);
  // The name does not affect the samples, but MarkChanged raises the channel's stamp above that of
  // any point changed earlier. IsDirty would then miss that change, so pending point changes are
  // taken in first.
  c->BringUpToDate();
  c->MarkChanged();
}

template <int32_t CAnimationCurveChannel::*Field>
void GetChannelInt(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CAnimationCurveChannel* c = AsChannel(self);
  if (!c || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  seqprop::ReturnReal(result, double(c->*Field));
}

// type and iterations are stored unchecked: unknown types are linear, and the sample count of a
// piece is capped where the samples are made.
template <int32_t CAnimationCurveChannel::*Field>
void SetChannelInt(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CAnimationCurveChannel* c = AsChannel(self);
  if (!c || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  c->*Field = seqprop::ToInt32(args[0]);
  // IsDirty compares only the points' stamps, so a new type or iteration count would not show
  // there. Empty samples force the rebuild.
  c->samples.clear();
  c->MarkChanged();
}

void GetPoints(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CAnimationCurveChannel* c = AsChannel(self);
  if (!c) return;
  // Reading the array through the base pointer type holds only while CScriptObject sits at offset
  // zero in CCurvePoint. A second base class placed in front of it would break this and the same
  // cast in GetChannels.
  seqprop::GetList(result, reinterpret_cast<CScriptObject* const*>(c->points.data()), int32_t(c->points.size()),
                   seqprop::GetterIndex(argc, args), seqprop::ListMessage::Entry);
}

bool IsPoint(const CScriptObject* o, const void*) { return o->objectKind == OBJECT_KIND_ANIMCURVE_POINT; }
bool IsChannel(const CScriptObject* o, const void*) { return o->objectKind == OBJECT_KIND_ANIMCURVE_CHANNEL; }

void SetPoints(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CAnimationCurveChannel* c = AsChannel(self);
  if (!c || argc < 1) return;
  if (seqprop::SetterIndex(argc, args) != kNoIndex) {
    vm::RuntimeError("Can't currently set an individual element of the points property");
    return;
  }
  // Entries are read and checked in a temporary list, so a bad array leaves the channel's old
  // points in place. The IsPoint check also makes the casts below valid.
  std::vector<CScriptObject*> list;
  if (!seqprop::ReadObjectList(args[0], "Invalid array passed to points property",
                               "Entry %d in array passed to points property is not a point", &IsPoint, nullptr, list))
    return;
  std::vector<CCurvePoint*> points;
  points.reserve(list.size());
  for (CScriptObject* o : list) points.push_back(static_cast<CCurvePoint*>(o));
  c->SetPoints(points);
}

constexpr vm::NativeProperty kChannelProperties[] = {
    {"name", &GetChannelName, &SetChannelName},
    {"type", &GetChannelInt<&CAnimationCurveChannel::type>, &SetChannelInt<&CAnimationCurveChannel::type>},
    {"iterations", &GetChannelInt<&CAnimationCurveChannel::iterations>,
     &SetChannelInt<&CAnimationCurveChannel::iterations>},
    {"points", &GetPoints, &SetPoints},
};

// ---- properties of "AnimationCurve"

void GetCurveName(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CAnimationCurve* c = AsCurve(self);
  if (!c || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  seqprop::ReturnString(result, c->name.c_str());
}

void SetCurveName(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CAnimationCurve* c = AsCurve(self);
  if (!c || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return;
  c->name = seqprop::ToText(args[0]);
  // A curve holds no samples of its own, so unlike a channel's name this needs no update before
  // the stamp.
  c->MarkChanged();
}

void GetChannels(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CAnimationCurve* c = AsCurve(self);
  if (!c) return;
  seqprop::GetList(result, reinterpret_cast<CScriptObject* const*>(c->channels.data()),
                   int32_t(c->channels.size()), seqprop::GetterIndex(argc, args), seqprop::ListMessage::Entry);
}

void SetChannels(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CAnimationCurve* c = AsCurve(self);
  if (!c || argc < 1) return;
  if (seqprop::SetterIndex(argc, args) != kNoIndex) {
    vm::RuntimeError("Can't currently set an individual element of the channels property");
    return;
  }
  std::vector<CScriptObject*> list;
  if (!seqprop::ReadObjectList(args[0], "Invalid array passed to channels property",
                               "Entry %d in array passed to channels property is not an animation curve channel",
                               &IsChannel, nullptr, list))
    return;
  std::vector<CAnimationCurveChannel*> channels;
  channels.reserve(list.size());
  for (CScriptObject* o : list) channels.push_back(static_cast<CAnimationCurveChannel*>(o));
  c->SetChannels(channels);
}

constexpr vm::NativeProperty kCurveProperties[] = {
    {"name", &GetCurveName, &SetCurveName},
    {"channels", &GetChannels, &SetChannels},
};

struct F2 {
  float x, y;
};
// a * wa + b * wb, rounded to single precision.
F2 Blend(F2 a, double wa, F2 b, double wb) {
  // Products and sum are made in double and rounded once per coordinate. Callers pass weights that
  // sum to 1.
  return F2{float(double(a.x) * wa + double(b.x) * wb), float(double(a.y) * wa + double(b.y) * wb)};
}

// Samples one piece makes for an iteration count (a Bezier piece makes two per iteration).
int32_t PieceSamples(int64_t perIteration, int32_t iterations) {
  // No iterations means no samples inside a piece: the curve is then just its last point. The
  // product is 64-bit because 2 * 2,000,000,000 would overflow int32 before the cap could apply.
  if (iterations <= 0) return 0;
  return int32_t(std::min<int64_t>(perIteration * iterations, kCurveMaxPieceSamples));
}

}  // namespace

// ---- points, channels and curves

CCurvePoint::CCurvePoint() {
  objectKind = OBJECT_KIND_ANIMCURVE_POINT;
  InitPrototype(this);
}

void CCurvePoint::InitPrototype(CCurvePoint* point) {
  seqprop::BindPrototype(point, g_PointPrototype, "CurvePoint", "CurvePointPrototype", kPointProperties);
}

CAnimationCurveChannel::CAnimationCurveChannel() {
  objectKind = OBJECT_KIND_ANIMCURVE_CHANNEL;
  InitPrototype(this);
}

void CAnimationCurveChannel::InitPrototype(CAnimationCurveChannel* channel) {
  seqprop::BindPrototype(channel, g_ChannelPrototype, "AnimationCurveChannel", "AnimationCurveChannelPrototype",
                         kChannelProperties);
}

// The points are plain pointers, so this walk is what reports them to the collector on the
// channel's behalf.
int CAnimationCurveChannel::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  for (CCurvePoint* p : points)
    if (p) GC_RememberObject(p, false);
  return 1;
}

// Carries a point's change up into the channel's own stamp, which Rebuild raises to the newest
// point's. One newer point is enough to stop at, since Rebuild reads them all.
void CAnimationCurveChannel::RefreshChangeStamp() {
  for (CCurvePoint* p : points) {
    if (p && p->HasChangedSince(changeStamp)) {
      Rebuild();
      return;
    }
  }
}

bool CAnimationCurveChannel::IsDirty() {
  if (samples.empty()) return true;
  // The points were already checked at this counter value, and no object has been stamped since.
  if (refreshStamp >= SequenceStampCounter()) return false;
  bool changed = false;
  for (CCurvePoint* p : points) {
    if (p && p->HasChangedSince(changeStamp)) {
      changed = true;
      break;
    }
  }
  // Recorded even when the answer is true, so a second call at the same counter value returns
  // false unless the samples are empty. A caller that gets true must rebuild at once.
  refreshStamp = SequenceStampCounter();
  return changed;
}

void CAnimationCurveChannel::BringUpToDate() {
  if (!IsDirty()) return;
  Rebuild();
  // A new stamp, not the counter's current value: a point changed right after would take that
  // same value and its change would go unseen. The points were just read, so no refresh is due.
  MarkChanged();
  // Read after MarkChanged, whose new stamp moves the counter; an earlier reading would already be
  // behind and cause another walk over the points.
  refreshStamp = SequenceStampCounter();
}

// The returned pointer is into the vector and lasts only until the samples next grow or are
// rebuilt. The caller fills in the zeroed pair.
CurveSample* CAnimationCurveChannel::AddSample() {
  sampleIndexStale = true;
  samples.push_back(CurveSample{0, 0});
  return &samples.back();
}

// Types other than the two named take one sample per point, in list order. The stamp at the end
// only ever rises, so older points cannot pull it back.
void CAnimationCurveChannel::Rebuild() {
  samples.clear();
  sampleIndexStale = true;
  if (type == kCatmullRom) {
    RebuildCatmullRom();
  } else if (type == kBezier) {
    RebuildBezier();
  } else {
    samples.reserve(points.size());
    for (CCurvePoint* p : points)
      if (p) samples.push_back(CurveSample{p->posx, p->value});
  }
  for (CCurvePoint* p : points)
    if (p) changeStamp = std::max(changeStamp, p->changeStamp);
}

void CAnimationCurveChannel::RebuildCatmullRom() {
  samples.clear();
  sampleIndexStale = true;
  // Null entries cannot come from the points setter; skip them rather than read through them.
  std::vector<CCurvePoint*>& pts = points;
  const int32_t n = int32_t(pts.size());
  // Leaves the samples empty, so Evaluate reads 0. A lone point of the linear type gives its own
  // value instead.
  if (n < 2 || std::find(pts.begin(), pts.end(), nullptr) != pts.end()) {
    DebugOutputConsole()->Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required");
    return;
  }
  // Two extra entries, one at each end, repeat the first and last points so that the outer pieces
  // also have four points to work from. Point i sits at scratch[i + 1]; the buffer may be longer
  // than n + 2.
  AnimationCurve_ReserveScratch(n + 2);
  std::vector<CurveSample>& scratch = g_CatmullRomScratch;
  // Values are normalised into [0, 1]; hi starts at the smallest positive normal float, so an
  // all-negative channel normalises against its magnitude rather than its spread.
  float lo = FLT_MAX, hi = 1.1754944e-38f;
  for (CCurvePoint* p : pts) {
    if (p->value <= lo) lo = p->value;
    if (p->value >= hi) hi = p->value;
  }
  float r = hi - lo;
  // Spreads of 1 or less are not stretched, which also keeps a flat channel from dividing by zero;
  // the negated test catches NaN too. Values 10 and 30 give r = 20 and become 0 and 1; 0.25 and
  // 0.75 keep r = 1 and become 0 and 0.5.
  if (!(r > 1.0f)) r = 1.0f;
  const float inv = 1.0f / r;
  for (int32_t i = 0; i < n; ++i) scratch[size_t(i) + 1] = CurveSample{pts[size_t(i)]->posx, (pts[size_t(i)]->value - lo) * inv};
  scratch[0] = scratch[1];
  scratch[size_t(n) + 1] = scratch[size_t(n)];

  const int32_t count = PieceSamples(1, iterations);
  // Each piece gives count samples and the last point one more: 4 points at 8 iterations make 3 *
  // 8 + 1 = 25.
  samples.reserve(size_t(n - 1) * size_t(count) + 1);
  for (int32_t s = 0; s + 1 < n; ++s) {
    const F2 p0{scratch[size_t(s)].x, scratch[size_t(s)].y}, p1{scratch[size_t(s) + 1].x, scratch[size_t(s) + 1].y};
    const F2 p2{scratch[size_t(s) + 2].x, scratch[size_t(s) + 2].y}, p3{scratch[size_t(s) + 3].x, scratch[size_t(s) + 3].y};
    const double t0 = 0;
    // Exponent 0.5 spaces the knots by the square root of the distance. Because t0 is 0, the
    // blends below divide by t1 and t2 where the general form has t1 - t0 and t2 - t0.
    const double t1 = CatmullRom_KnotStep(t0, p0.x, p0.y, p1.x, p1.y, 0.5);
    const double t2 = CatmullRom_KnotStep(t1, p1.x, p1.y, p2.x, p2.y, 0.5);
    const double t3 = CatmullRom_KnotStep(t2, p2.x, p2.y, p3.x, p3.y, 0.5);
    float m = p1.x;
    for (int32_t j = 0; j < count; ++j) {
      // At j = 0, t equals t1 and the blends reduce to p1, so a piece starts on its own point. Its
      // end is left out, being the next piece's start.
      const double t = t1 + double(j) * (t2 - t1) / double(count);
      const F2 a1 = Blend(p0, (t1 - t) / t1, p1, t / t1);
      const F2 a2 = Blend(p1, (t2 - t) / (t2 - t1), p2, (t - t1) / (t2 - t1));
      const F2 a3 = Blend(p2, (t3 - t) / (t3 - t2), p3, (t - t2) / (t3 - t2));
      const F2 b1 = Blend(a1, (t2 - t) / t2, a2, t / t2);
      const F2 b2 = Blend(a2, (t3 - t) / (t3 - t1), a3, (t - t1) / (t3 - t1));
      const F2 c = Blend(b1, (t2 - t) / (t2 - t1), b2, (t - t1) / (t2 - t1));
      // The spline may swing back or overshoot in x, while Evaluate searches by ascending x. With
      // p2.x = 0.5, computed values 0.40, 0.38, 0.52 are stored as 0.40, 0.40, 0.50.
      float x = std::max(c.x, m);
      x = std::min(x, p2.x);
      m = x;
      samples.push_back(CurveSample{x, c.y * r + lo});
    }
  }
  // Taken from the point itself, so the end value carries no rounding from the normalising.
  samples.push_back(CurveSample{pts.back()->posx, pts.back()->value});
}

void CAnimationCurveChannel::RebuildBezier() {
  samples.clear();
  sampleIndexStale = true;
  std::vector<CCurvePoint*>& pts = points;
  const int32_t n = int32_t(pts.size());
  if (n < 2 || std::find(pts.begin(), pts.end(), nullptr) != pts.end()) {
    DebugOutputConsole()->Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required");
    return;
  }
  const int32_t count = PieceSamples(2, iterations);
  samples.reserve(size_t(n - 1) * size_t(count) + 1);
  const float step = count > 0 ? 1.0f / float(count) : 0.0f;
  for (int32_t s = 0; s + 1 < n; ++s) {
    const CCurvePoint& p = *pts[size_t(s)];
    const CCurvePoint& q = *pts[size_t(s) + 1];
    // Handles are offsets from their own point; adding them gives the two inner control points.
    const float c1x = p.posx + p.outHandleX, c1y = p.value + p.outHandleY;
    const float c2x = q.posx + q.inHandleX, c2y = q.value + q.inHandleY;
    for (int32_t k = 0; k < count; ++k) {
      const float t = float(k) * step;
      const float u = 1.0f - t;
      // The cubic Bezier sum, for x and value alike. With zero handles from (0, 0) to (1, 1), t =
      // 0.25 gives 0.15625 for both: the line stays straight, but samples crowd towards its ends.
      samples.push_back(CurveSample{c1x * 3 * u * u * t + u * u * u * p.posx + c2x * 3 * u * t * t + t * t * t * q.posx,
                                    c1y * 3 * u * u * t + u * u * u * p.value + c2y * 3 * u * t * t + t * t * t * q.value});
    }
  }
  samples.push_back(CurveSample{pts.back()->posx, pts.back()->value});
}

// The pointer belongs to the channel and lasts until its samples next change; count may be null.
const CurveSample* CAnimationCurveChannel::GetSamples(int32_t* count) {
  BringUpToDate();
  if (count) *count = int32_t(samples.size());
  return samples.data();
}

void CAnimationCurveChannel::IndexSamples() {
  const CurveSample* s = samples.data();
  sampleIndex.Build(int32_t(samples.size()), [s](int32_t i) { return s[i].x; });
  sampleIndexStale = false;
}

float CAnimationCurveChannel::Evaluate(float position) {
  if (samples.empty() || refreshStamp < SequenceStampCounter()) BringUpToDate();  // else nothing to ask
  const int32_t n = int32_t(samples.size());
  // Fewer than two samples have no piece: none reads 0, one its own value.
  if (n == 0) return 0.0f;
  if (n == 1) return samples[0].y;
  float p = position;
  if (p < 0.0f) p = 0.0f;
  if (p > 1.0f) p = 1.0f;
  const CurveSample* s = samples.data();
  auto x = [s](int32_t i) { return s[i].x; };
  if (sampleIndexStale) IndexSamples();
  int32_t m;
  if (sampleIndex.Built()) {
    // Ordered samples: the bisection below ends on the last sample not after p, kept below the
    // last one (a NaN p, or one before the first sample, ends on 0).
    m = s[0].x <= p ? std::min(sampleIndex.LastNotAfter(p, x), n - 2) : 0;
  } else {
    // The loop stops when hi is lo + 1, and hi starts at n - 1, so s[m + 1] exists. With x at 0,
    // 0.25, 0.5, 0.75, 1 and p = 0.6, m goes 2, 3, 2 and stops on the piece from 0.5 to 0.75.
    int32_t lo = 0, hi = n - 1;
    m = hi / 2;
    while (m != lo) {
      if (s[m].x <= p) lo = m;
      else hi = m;
      m = (lo + hi) / 2;
    }
  }
  const CurveSample& a = s[m];
  const CurveSample& b = s[m + 1];
  // Clamped or coincident points can share an x; the left value is used rather than dividing by
  // zero.
  if (a.x == b.x) return a.y;
  // From (0.2, 1) to (0.6, 3), p = 0.3 gives 0.1 / 0.4 * 2 + 1 = 1.5. A p outside the sampled
  // range continues the line of the end piece.
  return (p - a.x) / (b.x - a.x) * (b.y - a.y) + a.y;
}

void CAnimationCurveChannel::SetPoints(const std::vector<CCurvePoint*>& list) {
  points = list;
  for (CCurvePoint* p : points) seqprop::WriteBarrier(this, p);
  // Clearing is enough to retire the search index as well: empty samples count as dirty, and
  // Rebuild marks the index stale.
  samples.clear();
  MarkChanged();
}

CAnimationCurve::CAnimationCurve() {
  objectKind = OBJECT_KIND_ANIMCURVE;
  InitPrototype(this);
}

void CAnimationCurve::InitPrototype(CAnimationCurve* curve) {
  seqprop::BindPrototype(curve, g_CurvePrototype, "AnimationCurve", "AnimationCurvePrototype", kCurveProperties);
}

int CAnimationCurve::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  for (CAnimationCurveChannel* c : channels)
    if (c) GC_RememberObject(c, false);
  return 1;
}

// The table holds plain pointers, so the curve must leave it before it is freed. ClearWeakRefs
// does the same; whichever comes second finds no slot and changes nothing.
void CAnimationCurve::Free(bool keepMap) {
  AnimationCurve_RemoveFromTable(this);
  CSequenceBaseObject::Free(keepMap);
}

void CAnimationCurve::ClearWeakRefs() {
  AnimationCurve_RemoveFromTable(this);
  CScriptObject::ClearWeakRefs();
}

// Ends on the newest stamp among the curve and its channels: a curve at 5 with channels at 7 and 6
// becomes 7.
void CAnimationCurve::RefreshChangeStamp() {
  const int32_t s = changeStamp;
  for (CAnimationCurveChannel* c : channels)
    if (c && c->HasChangedSince(s)) changeStamp = std::max(changeStamp, c->changeStamp);
}

void CAnimationCurve::SetChannels(const std::vector<CAnimationCurveChannel*>& list) {
  channels = list;
  for (CAnimationCurveChannel* c : channels) seqprop::WriteBarrier(this, c);
  MarkChanged();
}

// ---- helpers and the table

double CatmullRom_KnotStep(double t, double x1, double y1, double x2, double y2, double alpha) {
  // Returns the next knot: t plus the distance raised to alpha. A distance of 0.25 with alpha 0.5
  // adds 0.5.
  double d2 = (x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1);
  // Coincident points, such as the repeated ends, still get a step (0.1 at alpha 0.5), so
  // neighbouring knots differ and the blends never divide by zero there.
  if (d2 == 0.0) d2 = 0.0001;
  return t + std::pow(std::sqrt(d2), alpha);
}

void AnimationCurve_ReserveScratch(int32_t pairs) {
  if (pairs > 0 && g_CatmullRomScratch.size() < size_t(pairs)) g_CatmullRomScratch.resize(size_t(pairs));
}

int32_t AnimationCurve_ScratchCapacity() { return int32_t(g_CatmullRomScratch.size()); }

AnimationCurveTableState& AnimationCurveTable() {
  static AnimationCurveTableState t;
  return t;
}

CAnimationCurve* AnimationCurve_Create() {
  auto* curve = new CAnimationCurve;
  AnimationCurveTableState& t = AnimationCurveTable();
  // count is the number of filled slots, so a full table doubles (1, 2, 4) and the loop below then
  // finds a hole. The lowest hole wins: with slot 1 of 4 freed, the next curve gets index 1, so an
  // old index can come to name a new curve.
  if (size_t(t.count) >= t.slots.size()) t.slots.resize(t.slots.empty() ? 1 : t.slots.size() * 2, nullptr);
  for (size_t i = 0; i < t.slots.size(); ++i) {
    if (t.slots[i]) continue;
    t.slots[i] = curve;
    curve->index = int32_t(i);
    ++t.count;
    if (GC_KeepAliveRoot()) GC_AddKeepAlive(curve);
    return curve;
  }
  GC_FreeObject(curve, false);
  return nullptr;
}

CAnimationCurve* AnimationCurve_Get(int32_t index) {
  const AnimationCurveTableState& t = AnimationCurveTable();
  return index >= 0 && size_t(index) < t.slots.size() ? t.slots[size_t(index)] : nullptr;
}

// Searches by pointer, not by the stored index, so a curve that is not in the table leaves count
// and the keep-alive entry alone.
void AnimationCurve_RemoveFromTable(CAnimationCurve* curve) {
  AnimationCurveTableState& t = AnimationCurveTable();
  for (size_t i = 0; i < t.slots.size(); ++i) {
    if (t.slots[i] != curve) continue;
    t.slots[i] = nullptr;
    --t.count;
    curve->index = -1;
    GC_RemoveKeepAlive(curve);
    return;
  }
}

void AnimationCurve_ResetTable() {
  AnimationCurveTable() = AnimationCurveTableState{};
  // Swapping with an empty vector gives the memory back, which clear() would not; the scratch
  // grows again at the next Catmull-Rom rebuild.
  std::vector<CurveSample>().swap(g_CatmullRomScratch);
}
