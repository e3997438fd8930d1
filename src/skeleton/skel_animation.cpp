// Keyed curves, applying an animation's timelines to a skeleton, the mix table and the animation
// state: tracks, mixing from the previous entry, events to the listener.
#include <algorithm>
#include <cmath>

#include "skeleton/skel_runtime.h"

namespace skel {

// --- curves --------------------------------------------------------------------------------------

void CurveFrames::SetBezier(int32_t f, int32_t v, float cx1, float cy1, float cx2, float cy2) {
  const int32_t n = FrameCount();
  // The last frame has no segment after it, and v counts from 1 because column 0 of a frame holds
  // its time. Out-of-range requests change nothing.
  if (f < 0 || f + 1 >= n || v < 1 || v >= stride) return;
  const float* k0 = &frames[size_t(f) * size_t(stride)];
  const float* k1 = k0 + stride;
  // An entry below kBezier is a plain mode. From kBezier up it is kBezier plus an offset into
  // samples, so one frame reserves its block once, however many of its values get a bezier.
  if (curves[size_t(f)] < kBezier) {
    // Room for every value of the frame; values given no bezier keep straight samples.
    curves[size_t(f)] = kBezier + int32_t(samples.size());
    for (int32_t w = 1; w < stride; ++w)
      for (int32_t k = 1; k <= kSamples; ++k) {
        // The steps leave out both end points, since Value joins the first and last sample to the
        // keys themselves.
        const float s = float(k) / float(kSamples + 1);
        samples.push_back(k0[0] + (k1[0] - k0[0]) * s);
        samples.push_back(k0[w] + (k1[w] - k0[w]) * s);
      }
  }
  // Each value owns kSamples (time, value) pairs, so value v starts (v - 1) * kSamples * 2 floats
  // into the frame's block. The pointer must be taken after the appends above, which may move the
  // storage.
  float* p = &samples[size_t(curves[size_t(f)] - kBezier) + size_t(v - 1) * kSamples * 2];
  for (int32_t k = 1; k <= kSamples; ++k) {
    const double s = double(k) / double(kSamples + 1), u = 1 - s;
    // Cubic Bernstein weights, which sum to 1: at s = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
    const double b0 = u * u * u, b1 = 3 * u * u * s, b2 = 3 * u * s * s, b3 = s * s * s;
    *p++ = float(b0 * k0[0] + b1 * cx1 + b2 * cx2 + b3 * k1[0]);
    *p++ = float(b0 * k0[v] + b1 * cy1 + b2 * cy2 + b3 * k1[v]);
  }
}

// Has to run after the key times are set or changed, because Search chooses its method by this
// flag. Equal neighbouring times still count as ordered.
void CurveFrames::Finish() {
  ordered = true;
  for (int32_t f = 1; f < FrameCount(); ++f)
    if (Time(f) < Time(f - 1)) ordered = false;
}

// Gives the frame whose segment holds `time`, or -1 when there are no frames or `time` lies before
// the first. The negated test sends NaN to -1 as well.
int32_t CurveFrames::Search(float time) const {
  const int32_t n = FrameCount();
  if (n == 0 || !(time >= Time(0))) return -1;
  // Unordered keys are scanned for the first later one: with times 0, 5, 3, 8 and time 4, frame 1
  // is already later, so the answer is 0, although frame 2 also lies before 4. Bisection could not
  // promise that.
  if (!ordered) {
    for (int32_t f = 1; f < n; ++f)
      if (Time(f) > time) return f - 1;
    return n - 1;
  }
  // Ordered keys: the last frame at or before `time`, which is the same frame.
  int32_t lo = 1, hi = n - 1, found = 0;
  // With times 0, 10, 20, 30 and time 20, mid 2 is taken as found, then mid 3 is too late and the
  // loop ends with 2. Among keys of equal time the last one wins.
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    if (Time(mid) <= time) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

namespace {
// The value at `time` on the line from (x0, y0) to (x1, y1); a line of no length answers its start.
float Along(float x0, float y0, float x1, float y1, float time) {
  // Two keys at the same time would divide by zero, hence the test. From (0, 10) to (4, 30), time
  // 1 gives 10 + 0.25 * 20 = 15.
  const float dx = x1 - x0;
  return dx > 0 ? y0 + (time - x0) / dx * (y1 - y0) : y0;
}
}  // namespace

// Takes a frame that Search answered, so never -1, and a column v from 1 up.
float CurveFrames::Value(int32_t f, int32_t v, float time) const {
  const float* k0 = &frames[size_t(f) * size_t(stride)];
  // After the last key its value holds. This must come before k1 is used, since there is no next
  // frame to read.
  if (f + 1 >= FrameCount()) return k0[v];
  const int32_t curve = curves[size_t(f)];
  if (curve == kStepped) return k0[v];
  const float* k1 = k0 + stride;
  if (curve == kLinear) return Along(k0[0], k0[v], k1[0], k1[v], time);
  const float* p = &samples[size_t(curve - kBezier) + size_t(v - 1) * kSamples * 2];
  // The curve is read as a chain of straight pieces: key to first sample, sample to sample, last
  // sample to next key. This is the first piece.
  if (p[0] > time) return Along(k0[0], k0[v], p[0], p[1], time);
  // Finds the first sample at or after `time` and interpolates from the one before it. When none
  // qualifies, the last piece below applies.
  for (int32_t k = 1; k < kSamples; ++k)
    if (p[k * 2] >= time) return Along(p[k * 2 - 2], p[k * 2 - 1], p[k * 2], p[k * 2 + 1], time);
  return Along(p[kSamples * 2 - 2], p[kSamples * 2 - 1], k1[0], k1[v], time);
}

// --- apply ----------------------------------------------------------------------------------------

namespace {

// The blended value: from the setup or the current value toward the keyed one.
float Mix(float current, float setup, float target, float alpha, MixBlend blend) {
  // With current 10, setup 0, target 20 and alpha 0.25, Setup gives 5 and the other blends give
  // 12.5. Setup therefore discards what was applied before.
  const float base = blend == MixBlend::Setup ? setup : current;
  return base + (target - base) * alpha;
}

// Before a timeline's first key: the setup value, part of the way to it, or nothing.
void BeforeFirst(float& v, float setup, float alpha, MixBlend blend) {
  // Setup ignores alpha and restores fully, while First at alpha 0.5 moves 10 to 5 for a setup of
  // 0. Replace leaves the value that lower tracks produced.
  if (blend == MixBlend::Setup) v = setup;
  else if (blend == MixBlend::First) v += (setup - v) * alpha;
}

// Turns from `from` toward `to` by the shorter way round.
float MixAngle(float from, float to, float alpha) {
  // From 350 to 10 the difference is -340, which becomes 20, so alpha 0.5 gives 360. The result is
  // not wrapped back into one turn.
  float d = std::fmod(to - from, 360.0f);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return from + d * alpha;
}

// Zero answers 0 and not a side. ApplyRotateMixed depends on this when no turn has been made yet.
float Sign(float v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

// A scale keeps the sign of the pose it mixes from (mixing in) or to (mixing out).
float MixScale(float current, float setup, float target, float alpha, MixBlend blend, bool mixingOut) {
  // At full weight the keyed sign counts too. With base -1, target 2 and alpha 0.5, mixing in
  // starts from +1 and gives 1.5, while mixing out keeps the minus and gives -1.5, so the scale
  // never passes through zero on the way.
  if (alpha >= 1) return target;
  const float base = blend == MixBlend::Setup ? setup : current;
  if (mixingOut) return base + (std::fabs(target) * Sign(base) - base) * alpha;
  const float b = std::fabs(base) * Sign(target);
  return b + (target - b) * alpha;
}

void ApplyBone(const Timeline& t, Skeleton& sk, float time, float alpha, MixBlend blend, bool mixingOut) {
  // The cast turns a negative index into a huge one, so this single comparison rejects both ends.
  if (size_t(t.index) >= sk.bones.size()) return;
  Bone& b = *sk.bones[size_t(t.index)];
  if (!b.active) return;
  const BoneData& d = *b.data;
  const int32_t f = t.curve.Search(time);
  if (f < 0) {
    switch (t.type) {
      case TimelineType::Rotate:
        // Only a partial First blend really travels between two angles and needs the shorter way.
        // The other cases set the setup angle outright or leave the rotation alone.
        if (alpha >= 1 || blend != MixBlend::First) BeforeFirst(b.rotation, d.rotation, alpha, blend);
        else b.rotation = MixAngle(b.rotation, d.rotation, alpha);
        break;
      case TimelineType::Translate: BeforeFirst(b.x, d.x, alpha, blend), BeforeFirst(b.y, d.y, alpha, blend); break;
      case TimelineType::TranslateX: BeforeFirst(b.x, d.x, alpha, blend); break;
      case TimelineType::TranslateY: BeforeFirst(b.y, d.y, alpha, blend); break;
      case TimelineType::Scale:
        BeforeFirst(b.scaleX, d.scaleX, alpha, blend), BeforeFirst(b.scaleY, d.scaleY, alpha, blend);
        break;
      case TimelineType::ScaleX: BeforeFirst(b.scaleX, d.scaleX, alpha, blend); break;
      case TimelineType::ScaleY: BeforeFirst(b.scaleY, d.scaleY, alpha, blend); break;
      case TimelineType::Shear:
        BeforeFirst(b.shearX, d.shearX, alpha, blend), BeforeFirst(b.shearY, d.shearY, alpha, blend);
        break;
      case TimelineType::ShearX: BeforeFirst(b.shearX, d.shearX, alpha, blend); break;
      case TimelineType::ShearY: BeforeFirst(b.shearY, d.shearY, alpha, blend); break;
      default: break;
    }
    return;
  }
  const float v1 = t.curve.Value(f, 1, time);
  // Timelines with a single value have only columns 0 and 1, so column 2 may be read only when the
  // stride allows it.
  const float v2 = t.curve.stride > 2 ? t.curve.Value(f, 2, time) : 0;
  // Keyed rotations, translations and shears are offsets added to the bone's setup, and scales are
  // factors of it: setup x 10 with key 5 gives 15, setup scale 2 with key 1.5 gives 3.
  switch (t.type) {
    case TimelineType::Rotate:
      // Whole: the keyed angle as it stands; in part: the shorter way from where the pose is.
      if (alpha >= 1) b.rotation = d.rotation + v1;
      else b.rotation = MixAngle(blend == MixBlend::Setup ? d.rotation : b.rotation, d.rotation + v1, alpha);
      break;
    case TimelineType::Translate:
      b.x = Mix(b.x, d.x, d.x + v1, alpha, blend);
      b.y = Mix(b.y, d.y, d.y + v2, alpha, blend);
      break;
    case TimelineType::TranslateX: b.x = Mix(b.x, d.x, d.x + v1, alpha, blend); break;
    case TimelineType::TranslateY: b.y = Mix(b.y, d.y, d.y + v1, alpha, blend); break;
    case TimelineType::Scale:
      b.scaleX = MixScale(b.scaleX, d.scaleX, d.scaleX * v1, alpha, blend, mixingOut);
      b.scaleY = MixScale(b.scaleY, d.scaleY, d.scaleY * v2, alpha, blend, mixingOut);
      break;
    case TimelineType::ScaleX: b.scaleX = MixScale(b.scaleX, d.scaleX, d.scaleX * v1, alpha, blend, mixingOut); break;
    case TimelineType::ScaleY: b.scaleY = MixScale(b.scaleY, d.scaleY, d.scaleY * v1, alpha, blend, mixingOut); break;
    case TimelineType::Shear:
      b.shearX = Mix(b.shearX, d.shearX, d.shearX + v1, alpha, blend);
      b.shearY = Mix(b.shearY, d.shearY, d.shearY + v2, alpha, blend);
      break;
    case TimelineType::ShearX: b.shearX = Mix(b.shearX, d.shearX, d.shearX + v1, alpha, blend); break;
    case TimelineType::ShearY: b.shearY = Mix(b.shearY, d.shearY, d.shearY + v1, alpha, blend); break;
    default: break;
  }
}

float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Collects pointers to the keyed channels and their setup values in column order, so that one loop
// can blend every kind of colour timeline.
void ApplyColor(const Timeline& t, Skeleton& sk, float time, float alpha, MixBlend blend) {
  if (size_t(t.index) >= sk.slots.size()) return;
  Slot& s = *sk.slots[size_t(t.index)];
  if (!s.bone->active) return;
  const SlotData& d = *s.data;
  // The channels each kind keys, in the order of its values.
  float* light[4] = {&s.color.r, &s.color.g, &s.color.b, &s.color.a};
  float* dark[3] = {&s.darkColor.r, &s.darkColor.g, &s.darkColor.b};
  const float lightSetup[4] = {d.color.r, d.color.g, d.color.b, d.color.a};
  const float darkSetup[3] = {d.darkColor.r, d.darkColor.g, d.darkColor.b};
  // Seven is the largest case: Rgba2 with four light and three dark channels.
  float* ch[7];
  float setup[7];
  int32_t n = 0;
  const bool alphaOnly = t.type == TimelineType::Alpha;
  // Rgb and Rgb2 key three light channels and leave the slot's alpha alone, so that a separate
  // Alpha timeline can drive it.
  const int32_t lights = alphaOnly ? 0 : t.type == TimelineType::Rgba || t.type == TimelineType::Rgba2 ? 4 : 3;
  if (alphaOnly) ch[n] = light[3], setup[n++] = lightSetup[3];
  for (int32_t i = 0; i < lights; ++i) ch[n] = light[i], setup[n++] = lightSetup[i];
  if (t.type == TimelineType::Rgba2 || t.type == TimelineType::Rgb2)
    for (int32_t i = 0; i < 3; ++i) ch[n] = dark[i], setup[n++] = darkSetup[i];
  const int32_t f = t.curve.Search(time);
  for (int32_t i = 0; i < n; ++i) {
    // Channel i sits in column i + 1, after the time. The order in which ch was filled must
    // therefore match the key layout.
    if (f < 0) BeforeFirst(*ch[i], setup[i], alpha, blend);
    else *ch[i] = Mix(*ch[i], setup[i], t.curve.Value(f, i + 1, time), alpha, blend);
    // Colours stay within 0..1; an alpha timeline's alpha is left as keyed.
    if (!alphaOnly) *ch[i] = Clamp01(*ch[i]);
  }
}

void ApplyDeform(const Timeline& t, Skeleton& sk, float time, float alpha, MixBlend blend) {
  if (size_t(t.index) >= sk.slots.size()) return;
  Slot& s = *sk.slots[size_t(t.index)];
  // Deform offsets mean nothing without a shown attachment, so an Attachment timeline that runs
  // earlier in the same apply decides whether this one has an effect.
  if (!s.bone->active || !s.attachment) return;
  const AttachmentType ty = s.attachment->type;
  if (ty != AttachmentType::Mesh && ty != AttachmentType::BoundingBox && ty != AttachmentType::Path &&
      ty != AttachmentType::Clipping)
    return;
  // The cast is unchecked, so it relies on the type test above having let through only kinds that
  // carry vertices.
  auto* va = static_cast<VertexAttachment*>(s.attachment);
  // Compares the attachment's deform source and not the attachment itself, so several attachments
  // naming the same source follow one timeline. A slot that shows anything else keeps its deform.
  if (va->deformAttachment != t.attachment) return;
  const int32_t f = t.curve.Search(time);
  const bool weighted = !va->bones.empty();
  const size_t n = t.deforms.empty() ? 0 : t.deforms[0].size();
  if (f < 0) {
    // An empty deform stands for the undeformed shape. Replace, and First in part, leave the
    // slot's current deform as it is.
    if (blend == MixBlend::Setup || (blend == MixBlend::First && alpha >= 1)) s.deform.clear();
    return;
  }
  const std::vector<float>& k0 = t.deforms[size_t(f)];
  std::vector<float> target(k0);
  if (f + 1 < t.curve.FrameCount() && t.curve.curves[size_t(f)] != CurveFrames::kStepped) {
    // The curve's value counts in frames, so subtracting the frame number leaves the share of the
    // way to the next key: 2.25 in frame 2 gives 0.25.
    const float pct = t.curve.Value(f, 1, time) - float(f);
    const std::vector<float>& k1 = t.deforms[size_t(f) + 1];
    for (size_t i = 0; i < n; ++i) target[i] = k0[i] + (k1[i] - k0[i]) * pct;
  }
  // At full weight the old deform doesn't matter, and the swap hands over the list without a copy.
  if (alpha >= 1) {
    s.deform.swap(target);
    return;
  }
  std::vector<float> base;
  // A partial blend starts from the current deform if it has the right length, else from the
  // undeformed state. That is all zeros for weighted vertices, whose deform holds offsets, and the
  // attachment's own vertices for the others.
  if (blend != MixBlend::Setup && s.deform.size() == n) {
    base = s.deform;
  } else if (weighted) {
    base.assign(n, 0.0f);
  } else {
    base = va->vertices;
  }
  // Keeps the loop below inside both lists. On a mismatch the slot's deform stays untouched.
  if (base.size() != n) return;
  for (size_t i = 0; i < n; ++i) base[i] += (target[i] - base[i]) * alpha;
  s.deform.swap(base);
}

// Appends plain pointers to events the timeline owns, so the list must not outlive the animation.
void ApplyEvents(const Timeline& t, float lastTime, float time, std::vector<Event*>* out) {
  if (!out) return;
  const int32_t n = t.curve.FrameCount();
  auto fire = [&](float from, float to) {
    for (int32_t i = 0; i < n; ++i) {
      const float et = t.curve.Time(i);
      // The start is excluded and the end included, so consecutive calls that pass on their last
      // time fire an event once: 0.5 to 1 fires an event at 1, and the next call from 1 does not.
      if (et > from && et <= to) out->push_back(t.events[size_t(i)].get());
    }
  };
  // A last time later than the current one means playback wrapped. In a loop of 2, going from 1.8
  // to 0.2 fires the events after 1.8 first, then those up to 0.2. Restarting from -1 lets an
  // event at time 0 take part.
  if (lastTime > time) {
    fire(lastTime, 3.4e38f);
    lastTime = -1;
  }
  fire(lastTime, time);
}

void SetupDrawOrder(Skeleton& sk) {
  sk.drawOrder.clear();
  for (auto& s : sk.slots) sk.drawOrder.push_back(s.get());
}

void SetSetupAttachment(Skeleton& sk, Slot& s) {
  const SlotData& d = *s.data;
  // A slot without a setup attachment name is given null, which empties it.
  s.SetAttachment(d.hasAttachmentName ? sk.GetAttachment(d.index, d.attachmentName.c_str()) : nullptr);
}

// One timeline (attachments apart when a state applies them) at `time`.
void ApplyTimeline(const Timeline& t, Skeleton& sk, float lastTime, float time, std::vector<Event*>* events,
                   float alpha, MixBlend blend, bool mixingOut) {
  switch (t.type) {
    case TimelineType::Rotate:
    case TimelineType::Translate:
    case TimelineType::TranslateX:
    case TimelineType::TranslateY:
    case TimelineType::Scale:
    case TimelineType::ScaleX:
    case TimelineType::ScaleY:
    case TimelineType::Shear:
    case TimelineType::ShearX:
    case TimelineType::ShearY:
      ApplyBone(t, sk, time, alpha, blend, mixingOut);
      break;
    case TimelineType::Rgba:
    case TimelineType::Rgb:
    case TimelineType::Alpha:
    case TimelineType::Rgba2:
    case TimelineType::Rgb2:
      ApplyColor(t, sk, time, alpha, blend);
      break;
    case TimelineType::Attachment: {
      // Attachments can't be faded, so an animation on its way out doesn't touch them here. The
      // animation state handles them in ApplyAttachments instead.
      if (mixingOut || size_t(t.index) >= sk.slots.size()) break;
      Slot& s = *sk.slots[size_t(t.index)];
      if (!s.bone->active) break;
      const int32_t f = t.curve.Search(time);
      if (f < 0) {
        // Before the first key, Replace leaves whatever a lower track has shown.
        if (blend != MixBlend::Replace) SetSetupAttachment(sk, s);
        break;
      }
      s.SetAttachment(t.hasName[size_t(f)] ? sk.GetAttachment(t.index, t.names[size_t(f)].c_str()) : nullptr);
      break;
    }
    case TimelineType::Deform:
      ApplyDeform(t, sk, time, alpha, blend);
      break;
    case TimelineType::Event:
      if (!mixingOut) ApplyEvents(t, lastTime, time, events);
      break;
    case TimelineType::DrawOrder: {
      // Left: back to the slots' order when blending from the setup pose.
      if (mixingOut) {
        if (blend == MixBlend::Setup) SetupDrawOrder(sk);
        break;
      }
      const int32_t f = t.curve.Search(time);
      if (f < 0) {
        if (blend != MixBlend::Replace) SetupDrawOrder(sk);
        break;
      }
      const std::vector<int32_t>& order = t.drawOrders[size_t(f)];
      // An empty order means the setup order. A list of another length is treated the same way,
      // because it would drop or repeat slots. The entries index sk.slots directly, so the data
      // must hold valid slot numbers.
      if (order.empty() || order.size() != sk.slots.size()) {
        SetupDrawOrder(sk);
      } else {
        sk.drawOrder.clear();
        for (int32_t i : order) sk.drawOrder.push_back(sk.slots[size_t(i)].get());
      }
      break;
    }
    case TimelineType::Ik: {
      if (size_t(t.index) >= sk.ikStates.size()) break;
      const IkConstraintData& d = *sk.data->ik[size_t(t.index)];
      IkConstraint& c = sk.ikStates[size_t(t.index)];
      const int32_t f = t.curve.Search(time);
      if (f < 0) {
        // Leaves before the switches below, which are assigned without looking at the blend and
        // would overwrite a lower track's.
        if (blend == MixBlend::Replace) break;
        BeforeFirst(c.mix, d.mix, alpha, blend);
        BeforeFirst(c.softness, d.softness, alpha, blend);
        c.bendDirection = d.bendDirection, c.compress = d.compress, c.stretch = d.stretch;
        break;
      }
      c.mix = Mix(c.mix, d.mix, t.curve.Value(f, 1, time), alpha, blend);
      c.softness = Mix(c.softness, d.softness, t.curve.Value(f, 2, time), alpha, blend);
      // The switches are stepped: the key's own while the animation holds, else the setup's.
      if (!mixingOut && f < int32_t(t.ikBend.size())) {
        // Bit 1 picks the bend direction, bit 2 compress and bit 4 stretch: 5 means bend +1, no
        // compress, stretch.
        const int32_t k = t.ikBend[size_t(f)];
        c.bendDirection = (k & 1) ? 1 : -1;
        c.compress = (k & 2) != 0;
        c.stretch = (k & 4) != 0;
      } else if (blend == MixBlend::Setup) {
        c.bendDirection = d.bendDirection, c.compress = d.compress, c.stretch = d.stretch;
      }
      break;
    }
    case TimelineType::Transform: {
      if (size_t(t.index) >= sk.transformStates.size()) break;
      const TransformConstraintData& d = *sk.data->transforms[size_t(t.index)];
      TransformConstraint& c = sk.transformStates[size_t(t.index)];
      // This order must match setup[] below and key columns 1 to 6, since the loop pairs them by
      // position.
      float* mixes[6] = {&c.mixRotate, &c.mixX, &c.mixY, &c.mixScaleX, &c.mixScaleY, &c.mixShearY};
      const float setup[6] = {d.mixRotate, d.mixX, d.mixY, d.mixScaleX, d.mixScaleY, d.mixShearY};
      const int32_t f = t.curve.Search(time);
      for (int32_t i = 0; i < 6; ++i) {
        if (f < 0) BeforeFirst(*mixes[i], setup[i], alpha, blend);
        else *mixes[i] = Mix(*mixes[i], setup[i], t.curve.Value(f, i + 1, time), alpha, blend);
      }
      break;
    }
    case TimelineType::PathPosition:
    case TimelineType::PathSpacing:
    case TimelineType::PathMix: {
      if (size_t(t.index) >= sk.pathStates.size()) break;
      const PathConstraintData& d = *sk.data->paths[size_t(t.index)];
      PathConstraint& c = sk.pathStates[size_t(t.index)];
      float* values[3];
      float setup[3];
      // Position and spacing key one value each. Only PathMix raises this to three, and the loop
      // must not go past the pointers filled in.
      int32_t n = 1;
      if (t.type == TimelineType::PathPosition) {
        values[0] = &c.position, setup[0] = d.position;
      } else if (t.type == TimelineType::PathSpacing) {
        values[0] = &c.spacing, setup[0] = d.spacing;
      } else {
        values[0] = &c.mixRotate, values[1] = &c.mixX, values[2] = &c.mixY;
        setup[0] = d.mixRotate, setup[1] = d.mixX, setup[2] = d.mixY;
        n = 3;
      }
      const int32_t f = t.curve.Search(time);
      for (int32_t i = 0; i < n; ++i) {
        if (f < 0) BeforeFirst(*values[i], setup[i], alpha, blend);
        else *values[i] = Mix(*values[i], setup[i], t.curve.Value(f, i + 1, time), alpha, blend);
      }
      break;
    }
    default:
      break;
  }
}

// A rotate timeline mixed in part inside an animation state: from where the pose is (or the
// setup pose) toward the keyed angle, the shorter way on the first frame of the mix and then on
// the same way round, even when the difference passes half a turn, unless it swings back
// through no difference. `turn` holds the turn so far and the last difference.
void ApplyRotateMixed(const Timeline& t, Skeleton& sk, float time, float alpha, MixBlend blend, float* turn,
                      bool firstFrame) {
  if (size_t(t.index) >= sk.bones.size()) return;
  Bone& b = *sk.bones[size_t(t.index)];
  if (!b.active) return;
  float r1, r2;
  const int32_t f = t.curve.Search(time);
  // Before the first key there is no angle to reach. Setup restores the bone, First goes on and
  // turns toward the setup angle, and the others leave the pose alone.
  if (f < 0) {
    if (blend == MixBlend::Setup) b.rotation = b.data->rotation;
    if (blend != MixBlend::First) return;
    r1 = b.rotation, r2 = b.data->rotation;
  } else {
    r1 = blend == MixBlend::Setup ? b.data->rotation : b.rotation;
    r2 = b.data->rotation + t.curve.Value(f, 1, time);
  }
  if (firstFrame) turn[0] = 0;
  float diff = r2 - r1;
  // For example 270 becomes -90, and exactly 180 becomes -180.
  diff -= 360 * std::floor(diff / 360 + 0.5f);  // into [-180, 180)
  float total;
  if (diff == 0) {
    total = turn[0];
  } else {
    // On the first frame the last difference equals the current one, so no swing is seen, and the
    // zero total makes the 360-degree correction below come out as zero. The shorter way is taken
    // as it is.
    float lastTotal = firstFrame ? 0 : turn[0], lastDiff = firstFrame ? diff : turn[1];
    const bool positive = diff > 0;
    bool way = lastTotal >= 0;  // the way turned so far
    // Swinging back through no difference takes the new way; a full turn already made is kept.
    if (Sign(lastDiff) != Sign(diff) && std::fabs(lastDiff) <= 90) {
      if (std::fabs(lastTotal) > 180) lastTotal += 360 * Sign(lastTotal);
      way = positive;
    }
    total = diff + lastTotal - std::fmod(lastTotal, 360.0f);
    // With 170 turned so far and a target that moves on to 190, diff becomes -170. The last
    // difference is above 90, so the way is kept, and -170 + 360 gives 190 instead of a jump back
    // the other way.
    if (way != positive) total += 360 * Sign(lastTotal);
    turn[0] = total;
  }
  // Stored even when it is zero, because the next call compares signs with it.
  turn[1] = diff;
  b.rotation = r1 + total * alpha;
}

// Finer than the timeline types, so that a Translate and a TranslateX on one bone are seen to key
// the same property.
enum class Property : uint64_t {
  Rotate, X, Y, ScaleX, ScaleY, ShearX, ShearY, Rgb, Alpha, Rgb2, Attachment, Deform, Event, DrawOrder, Ik,
  Transform, PathPosition, PathSpacing, PathMix,
};

// Packs the property into the top 8 bits, the index into the next 24 and the attachment id into
// the low 32. Y of bone 3 is 0x0200000300000000. The mask stops an index from spilling into the
// property.
uint64_t Id(Property p, int32_t index = 0, int32_t attachment = 0) {
  return uint64_t(p) << 56 | uint64_t(uint32_t(index) & 0xFFFFFFu) << 32 | uint32_t(attachment);
}

}  // namespace

// Writes at most three ids, the Rgba2 case, which is why callers pass arrays of three. Two
// timelines compete for the same value exactly when they share an id.
int32_t Timeline_PropertyIds(const Timeline& t, uint64_t out[3]) {
  const int32_t i = t.index;
  int32_t n = 0;
  auto add = [&](Property p) { out[n++] = Id(p, i); };
  switch (t.type) {
    case TimelineType::Rotate: add(Property::Rotate); break;
    case TimelineType::Translate: add(Property::X), add(Property::Y); break;
    case TimelineType::TranslateX: add(Property::X); break;
    case TimelineType::TranslateY: add(Property::Y); break;
    case TimelineType::Scale: add(Property::ScaleX), add(Property::ScaleY); break;
    case TimelineType::ScaleX: add(Property::ScaleX); break;
    case TimelineType::ScaleY: add(Property::ScaleY); break;
    case TimelineType::Shear: add(Property::ShearX), add(Property::ShearY); break;
    case TimelineType::ShearX: add(Property::ShearX); break;
    case TimelineType::ShearY: add(Property::ShearY); break;
    case TimelineType::Rgba: add(Property::Rgb), add(Property::Alpha); break;
    case TimelineType::Rgb: add(Property::Rgb); break;
    case TimelineType::Alpha: add(Property::Alpha); break;
    case TimelineType::Rgba2: add(Property::Rgb), add(Property::Alpha), add(Property::Rgb2); break;
    case TimelineType::Rgb2: add(Property::Rgb), add(Property::Rgb2); break;
    case TimelineType::Attachment: add(Property::Attachment); break;
    // Deforms of different attachments in one slot don't compete, so the attachment's id is part
    // of the key.
    case TimelineType::Deform: out[n++] = Id(Property::Deform, i, t.attachment ? t.attachment->id : 0); break;
    // Events and the draw order belong to the whole skeleton, so their ids carry no index.
    case TimelineType::Event: out[n++] = Id(Property::Event); break;
    case TimelineType::DrawOrder: out[n++] = Id(Property::DrawOrder); break;
    case TimelineType::Ik: add(Property::Ik); break;
    case TimelineType::Transform: add(Property::Transform); break;
    case TimelineType::PathPosition: add(Property::PathPosition); break;
    case TimelineType::PathSpacing: add(Property::PathSpacing); break;
    case TimelineType::PathMix: add(Property::PathMix); break;
  }
  return n;
}

// Has to run again after the timelines change, since HasAnyProperty reads only this list.
void Animation::BuildPropertyIds() {
  propertyIds.clear();
  uint64_t ids[3];
  for (const auto& t : timelines) {
    const int32_t n = Timeline_PropertyIds(*t, ids);
    propertyIds.insert(propertyIds.end(), ids, ids + n);
  }
  // The sort serves twice: unique drops only neighbouring duplicates, and the later lookups are
  // binary searches.
  std::sort(propertyIds.begin(), propertyIds.end());
  propertyIds.erase(std::unique(propertyIds.begin(), propertyIds.end()), propertyIds.end());
}

bool Animation::HasAnyProperty(const uint64_t* ids, int32_t count) const {
  for (int32_t i = 0; i < count; ++i)
    if (std::binary_search(propertyIds.begin(), propertyIds.end(), ids[i])) return true;
  return false;
}

void Animation_Apply(const Animation& anim, Skeleton& sk, float lastTime, float time, bool loop,
                     std::vector<Event*>* events, float alpha, MixBlend blend, bool mixingOut) {
  // A zero duration is left out because fmod by zero gives NaN.
  if (loop && anim.duration > 0) {
    time = std::fmod(time, anim.duration);
    // A negative last time stays as it is, so a start from -1 still fires events at 0. After
    // wrapping, lastTime may exceed time, which ApplyEvents takes as a passed loop end.
    if (lastTime > 0) lastTime = std::fmod(lastTime, anim.duration);
  }
  for (const auto& t : anim.timelines) ApplyTimeline(*t, sk, lastTime, time, events, alpha, blend, mixingOut);
}

// --- mix table ----------------------------------------------------------------------------------------

void AnimationStateData::SetMix(Animation* from, Animation* to, float duration) {
  // Pairs are matched by pointer and by direction: a time set from one animation to another says
  // nothing about the way back. Setting a pair again replaces its time.
  for (Entry& e : entries)
    if (e.from == from && e.to == to) {
      e.duration = duration;
      return;
    }
  entries.push_back({from, to, duration});
}

float AnimationStateData::GetMix(const Animation* from, const Animation* to) const {
  for (const Entry& e : entries)
    if (e.from == from && e.to == to) return e.duration;
  return defaultMix;
}

// --- state --------------------------------------------------------------------------------------------

Animation* EmptyAnimation() {
  // Process-wide: made once, constant afterwards.
  static Animation* empty = [] {
    // Never deleted, so entries may point to it until the program ends. Having no timelines, it
    // lets a mix fade the previous animation away.
    auto* a = new Animation();
    a->name = "<empty>";
    a->duration = 0;
    return a;
  }();
  return empty;
}

float TrackEntry::AnimationTime() const {
  if (loop) {
    const float d = animationEnd - animationStart;
    // Avoids an fmod by zero for an animation of no length, such as the empty one.
    if (d == 0) return animationStart;
    // With start 1, end 3 and track time 5 this is fmod(5, 2) + 1 = 2.
    return std::fmod(trackTime, d) + animationStart;
  }
  return std::min(trackTime + animationStart, animationEnd);
}

// The mix table is borrowed and not deleted here, so it has to outlive the state.
AnimationState::AnimationState(AnimationStateData* d) : data(d) {}

AnimationState::~AnimationState() { ClearTracks(); }

// Deletes an entry and everything it mixes from. Entries that should survive must be unlinked by
// the caller first. The listener gets each entry while it still exists, and null is accepted.
void AnimationState::DisposeChain(TrackEntry* e) {
  while (e) {
    TrackEntry* from = e->mixingFrom;
    if (listener) listener(this, EventType::Dispose, e, nullptr);
    delete e;
    e = from;
  }
}

TrackEntry* AnimationState::GetCurrent(int32_t track) const {
  return track >= 0 && size_t(track) < tracks.size() ? tracks[size_t(track)] : nullptr;
}

// The returned entry belongs to the state and stays valid only until it is disposed of. Bad track
// numbers and a null animation answer null.
TrackEntry* AnimationState::SetAnimation(int32_t track, Animation* anim, bool loop) {
  if (track < 0 || track > 1000 || !anim) return nullptr;
  if (tracks.size() <= size_t(track)) tracks.resize(size_t(track) + 1, nullptr);
  TrackEntry* current = tracks[size_t(track)];
  // Stays true when the current entry has already been applied. Only then does its unfinished mix
  // scale the new entry: 0.1 of a 0.4 mix gives a factor of 0.25.
  bool interrupt = true;
  if (current && current->nextTrackLast == -1) {
    // Never applied: nothing to mix from; the entry it mixed from is current again.
    TrackEntry* back = current->mixingFrom;
    // Cut before DisposeChain, which would otherwise delete the entry that is about to become
    // current again.
    current->mixingFrom = nullptr;
    if (back) back->mixingTo = nullptr;
    DisposeChain(current);
    tracks[size_t(track)] = back;
    current = back;
    interrupt = false;
  }
  auto* e = new TrackEntry();
  e->trackIndex = track;
  e->animation = anim;
  e->loop = loop;
  e->animationEnd = anim->duration;
  if (current) {
    e->mixDuration = data->GetMix(current->animation, anim);
    // The chain is linked both ways. mixingFrom leads to older entries and carries their
    // ownership, mixingTo leads back toward the current one.
    e->mixingFrom = current;
    current->mixingTo = e;
    // An empty list makes the next ApplyMixingFrom treat its pass as a first frame, so turns are
    // measured afresh for the new mix.
    current->timelinesRotation.clear();
    // Interrupting a mix carries how far it had come.
    if (interrupt && current->mixingFrom && current->mixDuration > 0)
      e->interruptAlpha *= std::min(1.0f, current->mixTime / current->mixDuration);
  }
  tracks[size_t(track)] = e;
  animationsChanged_ = true;
  return e;
}

TrackEntry* AnimationState::SetEmptyAnimation(int32_t track, float mixDuration) {
  TrackEntry* e = SetAnimation(track, EmptyAnimation(), false);
  if (e) {
    e->mixDuration = mixDuration;
    // Ends the track with the mix, so a later Update clears it once the previous animation has
    // faded out.
    e->trackEnd = mixDuration;
  }
  return e;
}

void AnimationState::ClearTrack(int32_t track) {
  if (track < 0 || size_t(track) >= tracks.size()) return;
  DisposeChain(tracks[size_t(track)]);
  // The place in the list stays, so the numbers of the other tracks don't shift.
  tracks[size_t(track)] = nullptr;
  animationsChanged_ = true;
}

void AnimationState::ClearTracks() {
  for (size_t i = 0; i < tracks.size(); ++i) ClearTrack(int32_t(i));
  tracks.clear();
}

// Steps the entries `to` mixes from; answers whether none is left. An entry is left behind once
// its successor's mix has run its time and was applied at its end.
bool AnimationState::UpdateMixingFrom(TrackEntry* to, float delta) {
  TrackEntry* from = to->mixingFrom;
  if (!from) return true;
  // Older entries step first, so by the time `from` may be unlinked its own chain is up to date.
  const bool finished = UpdateMixingFrom(from, delta);
  from->trackLast = from->nextTrackLast;
  // The test for more than 0 matters when the mix duration is 0: the old entry then stays until
  // some mix time has passed, which gives Apply the chance to undo its pose.
  if (to->mixTime > 0 && to->mixTime >= to->mixDuration) {
    // Takes `from` out of the middle of the chain by joining its neighbours. Its own link is
    // cleared before disposal so that only this one entry is deleted.
    to->mixingFrom = from->mixingFrom;
    if (from->mixingFrom) from->mixingFrom->mixingTo = to;
    to->interruptAlpha = from->interruptAlpha;
    from->mixingFrom = nullptr;
    DisposeChain(from);
    animationsChanged_ = true;
    return finished;
  }
  from->trackTime += delta * from->timeScale;
  // The mix runs on the state's time and ignores the entry's own timeScale, unlike the track time
  // above.
  to->mixTime += delta;
  return false;
}

void AnimationState::Update(float delta) {
  delta *= timeScale;
  for (size_t i = 0; i < tracks.size(); ++i) {
    TrackEntry* e = tracks[i];
    if (!e) continue;
    // This is the time last applied, not the time reached. The end test below can therefore pass
    // only after an Apply has seen the entry at or past its end.
    e->trackLast = e->nextTrackLast;
    float entryDelta = delta * e->timeScale;
    // The part of the step left after the delay goes to the entry: with 0.1 to wait and a step of
    // 0.25, it starts at 0.15. While it still waits, its mix stands still too.
    if (e->delay > 0) {
      e->delay -= entryDelta;
      if (e->delay > 0) continue;
      entryDelta = -e->delay;
      e->delay = 0;
    }
    // A track whose entry ran past its end, mixing from nothing, is cleared.
    if (e->trackLast >= e->trackEnd && !e->mixingFrom) {
      ClearTrack(int32_t(i));
      continue;
    }
    if (e->mixingFrom && UpdateMixingFrom(e, delta)) {
      TrackEntry* from = e->mixingFrom;
      e->mixingFrom = nullptr;
      if (from) from->mixingTo = nullptr;
      DisposeChain(from);
    }
    e->trackTime += entryDelta;
  }
}

namespace {
// The First modes blend from the setup pose and the Subsequent ones from what is already applied.
// The Hold modes skip the fade of the mix, and kHoldMix fades with a later entry's mix instead.
constexpr uint8_t kSubsequent = 0, kFirst = 1, kHoldSubsequent = 2, kHoldFirst = 3, kHoldMix = 4;
// The base grows by 2 with each Apply, so old marks expire without a reset: with base 4 the marks
// are 5 and 6, and in the next round, with base 6, both count as unmarked.
constexpr int32_t kSetupMark = 1, kCurrentMark = 2;  // slot attachment marks above the unkeyed state

bool IsAttachment(const Timeline& t) { return t.type == TimelineType::Attachment; }
}  // namespace

// Per timeline of an entry, how it blends while mixing: the first entry (oldest first, track by
// track) to key a property blends it from the setup pose; a property the next entry keys too is
// held at full weight under it, until an entry further on that does not key it has mixed in.
void AnimationState::ComputeHold(TrackEntry* entry) {
  // Adds to propertySeen_ as it goes, so the result depends on the order in which entries are
  // visited.
  TrackEntry* to = entry->mixingTo;
  const auto& timelines = entry->animation->timelines;
  entry->timelineMode.assign(timelines.size(), kSubsequent);
  entry->timelineHoldMix.assign(timelines.size(), nullptr);
  uint64_t ids[3];
  for (size_t i = 0; i < timelines.size(); ++i) {
    const Timeline& t = *timelines[i];
    const int32_t n = Timeline_PropertyIds(t, ids);
    bool added = false;
    for (int32_t k = 0; k < n; ++k) {
      // The list is kept sorted, so the search gives both the answer and the place to insert.
      auto at = std::lower_bound(propertySeen_.begin(), propertySeen_.end(), ids[k]);
      if (at == propertySeen_.end() || *at != ids[k]) {
        propertySeen_.insert(at, ids[k]);
        // One unseen property is enough: after a TranslateX, a Translate on the same bone still
        // counts as first because of its y.
        added = true;
      }
    }
    if (!added) continue;  // subsequent
    // Attachments, draw order and events switch and don't blend, so holding them has no use. The
    // same mode fits when there is no next entry or it keys none of these properties.
    if (!to || IsAttachment(t) || t.type == TimelineType::DrawOrder || t.type == TimelineType::Event ||
        !to->animation->HasAnyProperty(ids, n)) {
      entry->timelineMode[i] = kFirst;
      continue;
    }
    entry->timelineMode[i] = kHoldFirst;
    // If A and B key a rotation and the later C does not, A holds it and fades by C's mix. When
    // every later entry keys it, or this entry has no mix duration, it stays at kHoldFirst.
    for (TrackEntry* next = to->mixingTo; next; next = next->mixingTo) {
      if (next->animation->HasAnyProperty(ids, n)) continue;
      if (entry->mixDuration > 0) {
        entry->timelineMode[i] = kHoldMix;
        entry->timelineHoldMix[i] = next;
      }
      break;
    }
  }
}

void AnimationState::AnimationsChanged() {
  animationsChanged_ = false;
  propertySeen_.clear();
  for (TrackEntry* e : tracks) {
    if (!e) continue;
    while (e->mixingFrom) e = e->mixingFrom;
    // Runs from the oldest entry to the current one, tracks from low to high, which is the order
    // Apply uses. The first to key a property is thus also the first to write it.
    for (; e; e = e->mixingTo) ComputeHold(e);
  }
}

// An attachment timeline: the keyed attachment is shown; unless `keyed`, the slot is marked to go
// back to its setup attachment after the apply when no entry that holds keys it.
void AnimationState::ApplyAttachments(const Timeline& t, Skeleton& sk, float time, MixBlend blend, bool keyed) {
  if (size_t(t.index) >= sk.slots.size()) return;
  Slot& s = *sk.slots[size_t(t.index)];
  if (!s.bone->active) return;
  const int32_t f = t.curve.Search(time);
  // Replace before the first key shows nothing of its own, so it must not claim the slot for the
  // current entry.
  bool set = true;
  if (f < 0) {
    if (blend == MixBlend::Replace) set = false;
    else SetSetupAttachment(sk, s);
  } else {
    s.SetAttachment(t.hasName[size_t(f)] ? sk.GetAttachment(t.index, t.names[size_t(f)].c_str()) : nullptr);
  }
  if (set && keyed) s.attachmentState = unkeyedState_ + kCurrentMark;
  // Only an unmarked slot gets the setup mark, so a slot already claimed by a current entry keeps
  // its claim when a higher track's outgoing entry touches it.
  if (s.attachmentState <= unkeyedState_) s.attachmentState = unkeyedState_ + kSetupMark;
}

float AnimationState::ApplyMixingFrom(TrackEntry* to, Skeleton& sk, MixBlend blend) {
  TrackEntry* from = to->mixingFrom;
  // Older entries are applied first, so newer ones blend on top of them.
  if (from->mixingFrom) ApplyMixingFrom(from, sk, blend);
  float mix;
  if (to->mixDuration <= 0) {
    // No mix time: applied once more, to undo what only it keyed.
    mix = 1;
    // With mix at 1 the fading weight is 0, and a Setup blend at weight 0 gives the setup pose
    // itself. First would leave the old values in place.
    if (blend == MixBlend::First) blend = MixBlend::Setup;
  } else {
    mix = std::min(1.0f, to->mixTime / to->mixDuration);
    if (blend != MixBlend::First) blend = MixBlend::Replace;
  }
  // With alpha 1, interruptAlpha 0.5 and mix 0.25, held timelines weigh 0.5 and fading ones 0.375.
  const float alphaHold = from->alpha * to->interruptAlpha, alphaMix = alphaHold * (1 - mix);
  const float time = from->AnimationTime();
  const auto& timelines = from->animation->timelines;
  if (from->timelineMode.size() != timelines.size()) ComputeHold(from);
  // Each timeline has two floats, the turn so far and the last difference. A list of the wrong
  // size marks the first frame of a mix.
  const bool firstFrame = from->timelinesRotation.size() != timelines.size() * 2;
  if (firstFrame) from->timelinesRotation.assign(timelines.size() * 2, 0.0f);
  from->totalAlpha = 0;
  for (size_t i = 0; i < timelines.size(); ++i) {
    const Timeline& t = *timelines[i];
    MixBlend tb = MixBlend::Setup;
    float alpha = alphaMix;
    switch (from->timelineMode[i]) {
      case kSubsequent:
        // An earlier entry in the chain or on a lower track already keys the draw order, so the
        // one leaving must not reset it.
        if (t.type == TimelineType::DrawOrder) continue;
        tb = blend;
        break;
      case kFirst: break;
      case kHoldSubsequent:
        tb = blend;
        alpha = alphaHold;
        break;
      case kHoldFirst: alpha = alphaHold; break;
      default: {
        const TrackEntry* hold = from->timelineHoldMix[i];
        // The held weight fades with the later entry's own mix: 0.1 of 0.4 leaves 0.75 of it. A
        // later entry without mix time leaves 0 at once.
        alpha = hold && hold->mixDuration > 0 ? alphaHold * std::max(0.0f, 1 - hold->mixTime / hold->mixDuration) : 0;
        break;
      }
    }
    from->totalAlpha += alpha;
    if (IsAttachment(t))
      ApplyAttachments(t, sk, time, tb, false);
    else if (t.type == TimelineType::Rotate && alpha < 1)
      ApplyRotateMixed(t, sk, time, alpha, tb, &from->timelinesRotation[i * 2], firstFrame);
    else
      ApplyTimeline(t, sk, from->animationLast, time, nullptr, alpha, tb, true);
  }
  from->animationLast = time;
  // The next Update copies this to trackLast, so it must be written even though the pose is
  // already done.
  from->nextTrackLast = from->trackTime;
  return mix;
}

bool AnimationState::Apply(Skeleton& sk) {
  // Modes must match the current chains before any timeline is applied, and adding or dropping
  // entries only sets this flag.
  if (animationsChanged_) AnimationsChanged();
  bool applied = false;
  events_.clear();
  std::vector<std::pair<TrackEntry*, size_t>> owners;
  for (size_t i = 0; i < tracks.size(); ++i) {
    TrackEntry* e = tracks[i];
    if (!e || e->delay > 0) continue;
    applied = true;
    // Track 0 lays the base and may fall back to the setup pose. Higher tracks leave what lies
    // under them wherever they have no key yet.
    const MixBlend blend = i == 0 ? MixBlend::First : MixBlend::Replace;
    float mix = e->alpha;
    if (e->mixingFrom)
      mix *= ApplyMixingFrom(e, sk, blend);
    else if (e->trackTime >= e->trackEnd)
      mix = 0;
    const float time = e->AnimationTime();
    const size_t before = events_.size();
    const auto& timelines = e->animation->timelines;
    if (e->timelineMode.size() != timelines.size()) ComputeHold(e);
    // At full weight on track 0 the keyed values replace the pose, so neither the modes nor the
    // remembered turns are needed.
    const bool whole = i == 0 && mix == 1;
    const bool firstFrame = !whole && e->timelinesRotation.size() != timelines.size() * 2;
    if (firstFrame) e->timelinesRotation.assign(timelines.size() * 2, 0.0f);
    for (size_t k = 0; k < timelines.size(); ++k) {
      const Timeline& t = *timelines[k];
      if (IsAttachment(t)) {
        ApplyAttachments(t, sk, time, blend, true);
        continue;
      }
      const MixBlend tb = whole || e->timelineMode[k] == kSubsequent ? blend : MixBlend::Setup;
      if (!whole && t.type == TimelineType::Rotate && mix < 1)
        ApplyRotateMixed(t, sk, time, mix, tb, &e->timelinesRotation[k * 2], firstFrame);
      else
        ApplyTimeline(t, sk, e->animationLast, time, &events_, mix, tb, false);
    }
    // Stores where this entry's events end. The next owner's events start there, so one index for
    // each is enough.
    if (events_.size() > before) owners.push_back({e, events_.size()});
    e->animationLast = time;
    e->nextTrackLast = e->trackTime;
  }
  // Slots that only entries being left keyed go back to their setup attachments.
  const int32_t setupMark = unkeyedState_ + kSetupMark;
  // Runs after all tracks, because only then is it certain that no current entry claimed the slot.
  for (auto& s : sk.slots)
    if (s->attachmentState == setupMark) SetSetupAttachment(sk, *s);
  unkeyedState_ += 2;
  if (unkeyedState_ > (1 << 30)) {
    // Start the marks again long before they could overflow.
    for (auto& s : sk.slots) s->attachmentState = 0;
    unkeyedState_ = 0;
  }
  // Events go out after every track was applied; a listener may change the state.
  if (listener && !events_.empty()) {
    std::vector<Event*> evs;
    // Moves the events out of the member, since a listener could call Apply again, and that clears
    // the list.
    evs.swap(events_);
    std::vector<int32_t> trackOf(evs.size(), 0);
    size_t start = 0;
    for (auto& o : owners) {
      // With ends 2 and 5, events 0 and 1 belong to the first owner and 2 to 4 to the second.
      // Track numbers are kept instead of entries, because a listener may cause an entry to be
      // deleted.
      for (size_t k = start; k < o.second; ++k) trackOf[k] = o.first->trackIndex;
      start = o.second;
    }
    for (size_t k = 0; k < evs.size(); ++k) {
      // Looked up anew for each event: if a listener cleared the track, its remaining events are
      // dropped, and if it set another animation, they are reported with the new entry.
      TrackEntry* e = GetCurrent(trackOf[k]);
      if (!e) continue;
      listener(this, EventType::Event, e, evs[k]);
    }
  }
  return applied;
}

}  // namespace skel
