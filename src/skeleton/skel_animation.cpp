// Keyed curves, applying an animation's timelines to a skeleton, the mix table and the animation
// state: tracks, mixing from the previous entry, events to the listener.
#include <algorithm>
#include <cmath>

#include "skeleton/skel_runtime.h"

namespace skel {

// --- curves --------------------------------------------------------------------------------------

void CurveFrames::SetBezier(int32_t f, int32_t v, float cx1, float cy1, float cx2, float cy2) {
  const int32_t n = FrameCount();
  if (f < 0 || f + 1 >= n || v < 1 || v >= stride) return;
  const float* k0 = &frames[size_t(f) * size_t(stride)];
  const float* k1 = k0 + stride;
  if (curves[size_t(f)] < kBezier) {
    // Room for every value of the frame; values given no bezier keep straight samples.
    curves[size_t(f)] = kBezier + int32_t(samples.size());
    for (int32_t w = 1; w < stride; ++w)
      for (int32_t k = 1; k <= kSamples; ++k) {
        const float s = float(k) / float(kSamples + 1);
        samples.push_back(k0[0] + (k1[0] - k0[0]) * s);
        samples.push_back(k0[w] + (k1[w] - k0[w]) * s);
      }
  }
  float* p = &samples[size_t(curves[size_t(f)] - kBezier) + size_t(v - 1) * kSamples * 2];
  for (int32_t k = 1; k <= kSamples; ++k) {
    const double s = double(k) / double(kSamples + 1), u = 1 - s;
    const double b0 = u * u * u, b1 = 3 * u * u * s, b2 = 3 * u * s * s, b3 = s * s * s;
    *p++ = float(b0 * k0[0] + b1 * cx1 + b2 * cx2 + b3 * k1[0]);
    *p++ = float(b0 * k0[v] + b1 * cy1 + b2 * cy2 + b3 * k1[v]);
  }
}

void CurveFrames::Finish() {
  ordered = true;
  for (int32_t f = 1; f < FrameCount(); ++f)
    if (Time(f) < Time(f - 1)) ordered = false;
}

int32_t CurveFrames::Search(float time) const {
  const int32_t n = FrameCount();
  if (n == 0 || !(time >= Time(0))) return -1;
  if (!ordered) {
    for (int32_t f = 1; f < n; ++f)
      if (Time(f) > time) return f - 1;
    return n - 1;
  }
  // Ordered keys: the last frame at or before `time`, which is the same frame.
  int32_t lo = 1, hi = n - 1, found = 0;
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
  const float dx = x1 - x0;
  return dx > 0 ? y0 + (time - x0) / dx * (y1 - y0) : y0;
}
}  // namespace

float CurveFrames::Value(int32_t f, int32_t v, float time) const {
  const float* k0 = &frames[size_t(f) * size_t(stride)];
  if (f + 1 >= FrameCount()) return k0[v];
  const int32_t curve = curves[size_t(f)];
  if (curve == kStepped) return k0[v];
  const float* k1 = k0 + stride;
  if (curve == kLinear) return Along(k0[0], k0[v], k1[0], k1[v], time);
  const float* p = &samples[size_t(curve - kBezier) + size_t(v - 1) * kSamples * 2];
  if (p[0] > time) return Along(k0[0], k0[v], p[0], p[1], time);
  for (int32_t k = 1; k < kSamples; ++k)
    if (p[k * 2] >= time) return Along(p[k * 2 - 2], p[k * 2 - 1], p[k * 2], p[k * 2 + 1], time);
  return Along(p[kSamples * 2 - 2], p[kSamples * 2 - 1], k1[0], k1[v], time);
}

// --- apply ----------------------------------------------------------------------------------------

namespace {

float Mix(float current, float setup, float target, float alpha, bool fromSetup) {
  const float base = fromSetup ? setup : current;
  return base + (target - base) * alpha;
}

float MixAngle(float current, float setup, float target, float alpha, bool fromSetup) {
  const float base = fromSetup ? setup : current;
  float d = std::fmod(target - base, 360.0f);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return base + d * alpha;
}

void ApplyBone(const Timeline& t, Skeleton& sk, float time, float alpha, bool fromSetup) {
  if (size_t(t.index) >= sk.bones.size()) return;
  Bone& b = *sk.bones[size_t(t.index)];
  if (!b.active) return;
  const BoneData& d = *b.data;
  const int32_t f = t.curve.Search(time);
  if (f < 0) {
    if (!fromSetup) return;
    switch (t.type) {
      case TimelineType::Rotate: b.rotation = d.rotation; break;
      case TimelineType::Translate: b.x = d.x, b.y = d.y; break;
      case TimelineType::TranslateX: b.x = d.x; break;
      case TimelineType::TranslateY: b.y = d.y; break;
      case TimelineType::Scale: b.scaleX = d.scaleX, b.scaleY = d.scaleY; break;
      case TimelineType::ScaleX: b.scaleX = d.scaleX; break;
      case TimelineType::ScaleY: b.scaleY = d.scaleY; break;
      case TimelineType::Shear: b.shearX = d.shearX, b.shearY = d.shearY; break;
      case TimelineType::ShearX: b.shearX = d.shearX; break;
      case TimelineType::ShearY: b.shearY = d.shearY; break;
      default: break;
    }
    return;
  }
  const float v1 = t.curve.Value(f, 1, time);
  const float v2 = t.curve.stride > 2 ? t.curve.Value(f, 2, time) : 0;
  switch (t.type) {
    case TimelineType::Rotate: b.rotation = MixAngle(b.rotation, d.rotation, d.rotation + v1, alpha, fromSetup); break;
    case TimelineType::Translate:
      b.x = Mix(b.x, d.x, d.x + v1, alpha, fromSetup);
      b.y = Mix(b.y, d.y, d.y + v2, alpha, fromSetup);
      break;
    case TimelineType::TranslateX: b.x = Mix(b.x, d.x, d.x + v1, alpha, fromSetup); break;
    case TimelineType::TranslateY: b.y = Mix(b.y, d.y, d.y + v1, alpha, fromSetup); break;
    case TimelineType::Scale:
      b.scaleX = Mix(b.scaleX, d.scaleX, d.scaleX * v1, alpha, fromSetup);
      b.scaleY = Mix(b.scaleY, d.scaleY, d.scaleY * v2, alpha, fromSetup);
      break;
    case TimelineType::ScaleX: b.scaleX = Mix(b.scaleX, d.scaleX, d.scaleX * v1, alpha, fromSetup); break;
    case TimelineType::ScaleY: b.scaleY = Mix(b.scaleY, d.scaleY, d.scaleY * v1, alpha, fromSetup); break;
    case TimelineType::Shear:
      b.shearX = Mix(b.shearX, d.shearX, d.shearX + v1, alpha, fromSetup);
      b.shearY = Mix(b.shearY, d.shearY, d.shearY + v2, alpha, fromSetup);
      break;
    case TimelineType::ShearX: b.shearX = Mix(b.shearX, d.shearX, d.shearX + v1, alpha, fromSetup); break;
    case TimelineType::ShearY: b.shearY = Mix(b.shearY, d.shearY, d.shearY + v1, alpha, fromSetup); break;
    default: break;
  }
}

void ApplyColor(const Timeline& t, Skeleton& sk, float time, float alpha, bool fromSetup) {
  if (size_t(t.index) >= sk.slots.size()) return;
  Slot& s = *sk.slots[size_t(t.index)];
  if (!s.bone->active) return;
  const SlotData& d = *s.data;
  const int32_t f = t.curve.Search(time);
  if (f < 0) {
    if (fromSetup) {
      s.color = d.color;
      s.darkColor = d.darkColor;
    }
    return;
  }
  auto v = [&](int32_t i) { return t.curve.Value(f, i, time); };
  auto set = [&](float& c, float setup, float target) { c = Mix(c, setup, target, alpha, fromSetup); };
  switch (t.type) {
    case TimelineType::Rgba:
      set(s.color.r, d.color.r, v(1)), set(s.color.g, d.color.g, v(2)), set(s.color.b, d.color.b, v(3));
      set(s.color.a, d.color.a, v(4));
      break;
    case TimelineType::Rgb:
      set(s.color.r, d.color.r, v(1)), set(s.color.g, d.color.g, v(2)), set(s.color.b, d.color.b, v(3));
      break;
    case TimelineType::Alpha: set(s.color.a, d.color.a, v(1)); break;
    case TimelineType::Rgba2:
      set(s.color.r, d.color.r, v(1)), set(s.color.g, d.color.g, v(2)), set(s.color.b, d.color.b, v(3));
      set(s.color.a, d.color.a, v(4));
      set(s.darkColor.r, d.darkColor.r, v(5)), set(s.darkColor.g, d.darkColor.g, v(6));
      set(s.darkColor.b, d.darkColor.b, v(7));
      break;
    case TimelineType::Rgb2:
      set(s.color.r, d.color.r, v(1)), set(s.color.g, d.color.g, v(2)), set(s.color.b, d.color.b, v(3));
      set(s.darkColor.r, d.darkColor.r, v(4)), set(s.darkColor.g, d.darkColor.g, v(5));
      set(s.darkColor.b, d.darkColor.b, v(6));
      break;
    default: break;
  }
}

void ApplyDeform(const Timeline& t, Skeleton& sk, float time, float alpha, bool fromSetup) {
  if (size_t(t.index) >= sk.slots.size()) return;
  Slot& s = *sk.slots[size_t(t.index)];
  if (!s.bone->active || !s.attachment) return;
  const AttachmentType ty = s.attachment->type;
  if (ty != AttachmentType::Mesh && ty != AttachmentType::BoundingBox && ty != AttachmentType::Path &&
      ty != AttachmentType::Clipping)
    return;
  auto* va = static_cast<VertexAttachment*>(s.attachment);
  if (va->deformAttachment != t.attachment) return;
  const int32_t f = t.curve.Search(time);
  const bool weighted = !va->bones.empty();
  const size_t n = t.deforms.empty() ? 0 : t.deforms[0].size();
  if (f < 0) {
    if (fromSetup) s.deform.clear();
    return;
  }
  const std::vector<float>& k0 = t.deforms[size_t(f)];
  std::vector<float> target(k0);
  if (f + 1 < t.curve.FrameCount() && t.curve.curves[size_t(f)] != CurveFrames::kStepped) {
    const float pct = t.curve.Value(f, 1, time) - float(f);
    const std::vector<float>& k1 = t.deforms[size_t(f) + 1];
    for (size_t i = 0; i < n; ++i) target[i] = k0[i] + (k1[i] - k0[i]) * pct;
  }
  if (alpha >= 1) {
    s.deform.swap(target);
    return;
  }
  std::vector<float> base;
  if (!fromSetup && s.deform.size() == n) {
    base = s.deform;
  } else if (weighted) {
    base.assign(n, 0.0f);
  } else {
    base = va->vertices;
  }
  if (base.size() != n) return;
  for (size_t i = 0; i < n; ++i) base[i] += (target[i] - base[i]) * alpha;
  s.deform.swap(base);
}

void ApplyEvents(const Timeline& t, float lastTime, float time, std::vector<Event*>* out) {
  if (!out) return;
  const int32_t n = t.curve.FrameCount();
  auto fire = [&](float from, float to) {
    for (int32_t i = 0; i < n; ++i) {
      const float et = t.curve.Time(i);
      if (et > from && et <= to) out->push_back(t.events[size_t(i)].get());
    }
  };
  if (lastTime > time) {
    fire(lastTime, 3.4e38f);
    lastTime = -1;
  }
  fire(lastTime, time);
}

}  // namespace

void Animation_Apply(const Animation& anim, Skeleton& sk, float lastTime, float time, bool loop,
                     std::vector<Event*>* events, float alpha, bool fromSetup, bool mixingOut) {
  if (loop && anim.duration > 0) {
    time = std::fmod(time, anim.duration);
    if (lastTime > 0) lastTime = std::fmod(lastTime, anim.duration);
  }
  for (const auto& tp : anim.timelines) {
    const Timeline& t = *tp;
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
        ApplyBone(t, sk, time, alpha, fromSetup);
        break;
      case TimelineType::Rgba:
      case TimelineType::Rgb:
      case TimelineType::Alpha:
      case TimelineType::Rgba2:
      case TimelineType::Rgb2:
        ApplyColor(t, sk, time, alpha, fromSetup);
        break;
      case TimelineType::Attachment: {
        if (mixingOut || size_t(t.index) >= sk.slots.size()) break;
        Slot& s = *sk.slots[size_t(t.index)];
        if (!s.bone->active) break;
        const int32_t f = t.curve.Search(time);
        if (f < 0) {
          if (fromSetup) {
            const SlotData& d = *s.data;
            s.SetAttachment(d.hasAttachmentName ? sk.GetAttachment(d.index, d.attachmentName.c_str()) : nullptr);
          }
          break;
        }
        s.SetAttachment(t.hasName[size_t(f)] ? sk.GetAttachment(t.index, t.names[size_t(f)].c_str()) : nullptr);
        break;
      }
      case TimelineType::Deform:
        ApplyDeform(t, sk, time, alpha, fromSetup);
        break;
      case TimelineType::Event:
        if (!mixingOut) ApplyEvents(t, lastTime, time, events);
        break;
      case TimelineType::DrawOrder: {
        if (mixingOut) break;
        const int32_t f = t.curve.Search(time);
        if (f < 0) {
          if (fromSetup) {
            sk.drawOrder.clear();
            for (auto& s : sk.slots) sk.drawOrder.push_back(s.get());
          }
          break;
        }
        const std::vector<int32_t>& order = t.drawOrders[size_t(f)];
        sk.drawOrder.clear();
        if (order.empty() || order.size() != sk.slots.size()) {
          for (auto& s : sk.slots) sk.drawOrder.push_back(s.get());
        } else {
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
          if (fromSetup) c = {d.mix, d.softness, d.bendDirection, d.compress, d.stretch};
          break;
        }
        c.mix = Mix(c.mix, d.mix, t.curve.Value(f, 1, time), alpha, fromSetup);
        c.softness = Mix(c.softness, d.softness, t.curve.Value(f, 2, time), alpha, fromSetup);
        // The switches are stepped: the key's own while the animation holds, else the setup's.
        if (!mixingOut && f < int32_t(t.ikBend.size())) {
          const int32_t k = t.ikBend[size_t(f)];
          c.bendDirection = (k & 1) ? 1 : -1;
          c.compress = (k & 2) != 0;
          c.stretch = (k & 4) != 0;
        } else if (fromSetup) {
          c.bendDirection = d.bendDirection, c.compress = d.compress, c.stretch = d.stretch;
        }
        break;
      }
      case TimelineType::Transform: {
        if (size_t(t.index) >= sk.transformStates.size()) break;
        const TransformConstraintData& d = *sk.data->transforms[size_t(t.index)];
        TransformConstraint& c = sk.transformStates[size_t(t.index)];
        const int32_t f = t.curve.Search(time);
        if (f < 0) {
          if (fromSetup) c = {d.mixRotate, d.mixX, d.mixY, d.mixScaleX, d.mixScaleY, d.mixShearY};
          break;
        }
        c.mixRotate = Mix(c.mixRotate, d.mixRotate, t.curve.Value(f, 1, time), alpha, fromSetup);
        c.mixX = Mix(c.mixX, d.mixX, t.curve.Value(f, 2, time), alpha, fromSetup);
        c.mixY = Mix(c.mixY, d.mixY, t.curve.Value(f, 3, time), alpha, fromSetup);
        c.mixScaleX = Mix(c.mixScaleX, d.mixScaleX, t.curve.Value(f, 4, time), alpha, fromSetup);
        c.mixScaleY = Mix(c.mixScaleY, d.mixScaleY, t.curve.Value(f, 5, time), alpha, fromSetup);
        c.mixShearY = Mix(c.mixShearY, d.mixShearY, t.curve.Value(f, 6, time), alpha, fromSetup);
        break;
      }
      case TimelineType::PathPosition:
      case TimelineType::PathSpacing:
      case TimelineType::PathMix: {
        if (size_t(t.index) >= sk.pathStates.size()) break;
        const PathConstraintData& d = *sk.data->paths[size_t(t.index)];
        PathConstraint& c = sk.pathStates[size_t(t.index)];
        const int32_t f = t.curve.Search(time);
        if (f < 0) {
          if (!fromSetup) break;
          if (t.type == TimelineType::PathPosition) c.position = d.position;
          else if (t.type == TimelineType::PathSpacing) c.spacing = d.spacing;
          else c.mixRotate = d.mixRotate, c.mixX = d.mixX, c.mixY = d.mixY;
          break;
        }
        if (t.type == TimelineType::PathPosition) {
          c.position = Mix(c.position, d.position, t.curve.Value(f, 1, time), alpha, fromSetup);
        } else if (t.type == TimelineType::PathSpacing) {
          c.spacing = Mix(c.spacing, d.spacing, t.curve.Value(f, 1, time), alpha, fromSetup);
        } else {
          c.mixRotate = Mix(c.mixRotate, d.mixRotate, t.curve.Value(f, 1, time), alpha, fromSetup);
          c.mixX = Mix(c.mixX, d.mixX, t.curve.Value(f, 2, time), alpha, fromSetup);
          c.mixY = Mix(c.mixY, d.mixY, t.curve.Value(f, 3, time), alpha, fromSetup);
        }
        break;
      }
      default:
        break;
    }
  }
}

// --- mix table ----------------------------------------------------------------------------------------

void AnimationStateData::SetMix(Animation* from, Animation* to, float duration) {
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
  static Animation* empty = [] {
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
    if (d == 0) return animationStart;
    return std::fmod(trackTime, d) + animationStart;
  }
  return std::min(trackTime + animationStart, animationEnd);
}

AnimationState::AnimationState(AnimationStateData* d) : data(d) {}

AnimationState::~AnimationState() { ClearTracks(); }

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

TrackEntry* AnimationState::SetAnimation(int32_t track, Animation* anim, bool loop) {
  if (track < 0 || track > 1000 || !anim) return nullptr;
  if (tracks.size() <= size_t(track)) tracks.resize(size_t(track) + 1, nullptr);
  TrackEntry* current = tracks[size_t(track)];
  auto* e = new TrackEntry();
  e->trackIndex = track;
  e->animation = anim;
  e->loop = loop;
  e->animationEnd = anim->duration;
  if (current) {
    e->mixDuration = data->GetMix(current->animation, anim);
    e->mixingFrom = current;
    current->mixingTo = e;
  }
  tracks[size_t(track)] = e;
  return e;
}

TrackEntry* AnimationState::SetEmptyAnimation(int32_t track, float mixDuration) {
  TrackEntry* e = SetAnimation(track, EmptyAnimation(), false);
  if (e) {
    e->mixDuration = mixDuration;
    e->trackEnd = mixDuration;
  }
  return e;
}

void AnimationState::ClearTrack(int32_t track) {
  if (track < 0 || size_t(track) >= tracks.size()) return;
  DisposeChain(tracks[size_t(track)]);
  tracks[size_t(track)] = nullptr;
}

void AnimationState::ClearTracks() {
  for (size_t i = 0; i < tracks.size(); ++i) ClearTrack(int32_t(i));
  tracks.clear();
}

void AnimationState::Update(float delta) {
  delta *= timeScale;
  for (size_t i = 0; i < tracks.size(); ++i) {
    TrackEntry* e = tracks[i];
    if (!e) continue;
    e->trackTime += delta * e->timeScale;
    if (e->mixingFrom) {
      e->mixTime += delta;
      // A finished mix that was applied at its end drops the entries it mixed from.
      if (e->mixTime >= e->mixDuration && e->nextTrackLast >= 0) {
        for (TrackEntry* f = e->mixingFrom; f; f = f->mixingFrom) f->trackTime += delta * f->timeScale;
        DisposeChain(e->mixingFrom);
        e->mixingFrom = nullptr;
      } else {
        for (TrackEntry* f = e->mixingFrom; f; f = f->mixingFrom) f->trackTime += delta * f->timeScale;
      }
    }
    if (!e->mixingFrom && e->trackTime >= e->trackEnd) {
      ClearTrack(int32_t(i));
    }
  }
}

float AnimationState::ApplyMixingFrom(TrackEntry* to, Skeleton& sk) {
  TrackEntry* from = to->mixingFrom;
  if (from->mixingFrom) ApplyMixingFrom(from, sk);
  const float mix = to->mixDuration <= 0 ? 1.0f : std::min(1.0f, to->mixTime / to->mixDuration);
  const float time = from->AnimationTime();
  Animation_Apply(*from->animation, sk, from->animationLast, time, from->loop, nullptr, from->alpha * (1 - mix),
                  to->trackIndex == 0, true);
  from->animationLast = time;
  from->trackLast = from->trackTime;
  return mix;
}

bool AnimationState::Apply(Skeleton& sk) {
  bool applied = false;
  events_.clear();
  std::vector<std::pair<TrackEntry*, size_t>> owners;
  for (size_t i = 0; i < tracks.size(); ++i) {
    TrackEntry* e = tracks[i];
    if (!e) continue;
    applied = true;
    float mix = e->alpha;
    bool fromSetup = i == 0;
    if (e->mixingFrom) {
      mix *= ApplyMixingFrom(e, sk);
      fromSetup = false;
    }
    const float time = e->AnimationTime();
    const size_t before = events_.size();
    Animation_Apply(*e->animation, sk, e->animationLast, time, e->loop, &events_, mix, fromSetup, false);
    if (events_.size() > before) owners.push_back({e, events_.size()});
    e->animationLast = time;
    e->trackLast = e->trackTime;
    e->nextTrackLast = e->trackTime;
  }
  // Events go out after every track was applied; a listener may change the state.
  if (listener && !events_.empty()) {
    std::vector<Event*> evs;
    evs.swap(events_);
    std::vector<int32_t> trackOf(evs.size(), 0);
    size_t start = 0;
    for (auto& o : owners) {
      for (size_t k = start; k < o.second; ++k) trackOf[k] = o.first->trackIndex;
      start = o.second;
    }
    for (size_t k = 0; k < evs.size(); ++k) {
      TrackEntry* e = GetCurrent(trackOf[k]);
      if (!e) continue;
      listener(this, EventType::Event, e, evs[k]);
    }
  }
  return applied;
}

}  // namespace skel
