// The channel cache of parameter tracks: per channel a flat list of (time, value) points baked
// from the keys and their curves, rebuilt only when the keyframe store reports a change (asked at
// most once per SequenceStampCounter() value), read by bisection and one interpolation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/frontend/audio_frontend.h"
#include "core/log_console.h"
#include "sequence/track.h"

namespace {

// The curve a Real, Colour or AudioEffect data uses, or null; *uses tells whether it names one.
CAnimationCurve* CurveOf(const KeyframeCurveRef& ref, bool* uses) {
  *uses = ref.embedded() || ref.index != -1;
  if (ref.embedded()) return ref.curve;
  const AnimationCurveTableState& t = AnimationCurveTable();
  return ref.index >= 0 && size_t(ref.index) < t.slots.size() ? t.slots[size_t(ref.index)] : nullptr;
}

const KeyframeCurveRef* CurveRefOf(const CSequenceKeyframeData* d) {
  if (d->dataType == kKeyframeColour) return &static_cast<const CSequenceColourKeyframeData*>(d)->curve;
  if (d->dataType == kKeyframeReal || d->dataType == kKeyframeAudioEffect)
    return &static_cast<const CSequenceRealKeyframeData*>(d)->curve;
  return nullptr;
}

// Channel c of a packed colour as 0..1: channel 0 the top byte (alpha), 1..3 bytes 0..2.
float ColourByte(uint32_t colour, int32_t c) {
  const int shift = c == 0 ? 24 : (c - 1) * 8;
  return c >= 0 && c <= 3 ? float((colour >> shift) & 0xFF) / 255.0f : 0.0f;
}

uint32_t PackByte(float v) {
  const float scaled = v * 255.0f;
  if (!(scaled > 0)) return 0;  // negatives and NaN
  return scaled >= 255.0f ? 255u : uint32_t(scaled);
}

// Index of the last point whose time is not above t (p[0].time <= t assumed). Written as
// selects, not branches: random times would mispredict every step.
int32_t Bisect(const TrackChannelPoint* p, int32_t n, float t) {
  int32_t lo = 0, hi = n, m = n / 2;
  while (m != lo) {
    const bool above = p[m].time > t;
    hi = above ? m : hi;
    lo = above ? lo : m;
    m = int32_t(uint32_t(lo + hi) / 2);
  }
  return m;
}

// Index of the last point whose time is not above t (p[0].time <= t assumed), as Bisect gives it.
[[gnu::always_inline]] inline int32_t FindPoint(const TrackChannel& ch, float t) {
  const TrackChannelPoint* p = ch.points.data();
  if (!ch.index.Built() || !(t == t)) return Bisect(p, int32_t(ch.points.size()), t);
  return ch.index.LastNotAfter(t, [p](int32_t i) { return p[i].time; });
}

void IndexPoints(TrackChannel& ch) {
  const TrackChannelPoint* p = ch.points.data();
  const int32_t n = int32_t(ch.points.size());
  ch.index.Build(n, [p](int32_t i) { return p[i].time; });
  bool ordered = true;
  for (int32_t i = 0; ordered && i + 1 < n; ++i) ordered = p[i].time <= p[i + 1].time;
  ch.ordered = ordered;
  ch.cursor = -1;
}

void Bake(CSequenceParameterTrack* track, int32_t c, float length, bool colour) {
  if (c < 0) return;
  if (size_t(c) >= track->channels.size()) track->channels.resize(size_t(c) + 1);
  TrackChannel& ch = track->channels[size_t(c)];
  ch.points.clear();
  ch.count = 0;
  ch.cursor = -1;
  ++track->bakes;
  CSequenceKeyframeStore* store = track->GetKeyframeStore();
  if (!store) return;
  const float L = length + 1;
  const float before = colour ? 1.0f : 0.0f;  // colour spans end one frame before
  for (int32_t i = 0; i < store->count; ++i) {
    const CSequenceKeyframe* k = store->keyframes[i];
    if (!k) continue;
    const CSequenceKeyframe* nextKey = i + 1 < store->count ? store->keyframes[i + 1] : nullptr;
    const CSequenceKeyframeData* d = k->FindChannel(c);
    if (!d) {
      d = k->GetFirstChannel();
      if (d && !colour) {
        bool uses = false;
        const KeyframeCurveRef* ref = CurveRefOf(d);
        if (!ref) continue;
        CurveOf(*ref, &uses);
        if (!uses) continue;
      }
    }
    if (!d) continue;
    const KeyframeCurveRef* ref = CurveRefOf(d);
    if (!ref) continue;
    bool uses = false;
    CAnimationCurve* curve = CurveOf(*ref, &uses);
    if (!uses) {
      const float v = colour ? ColourByte(static_cast<const CSequenceColourKeyframeData*>(d)->colour, c)
                             : static_cast<const CSequenceRealKeyframeData*>(d)->value;
      *track->AppendPoint(c) = {k->frame, v};
      if (!k->stretch) {
        if (k->length > 1) *track->AppendPoint(c) = {k->frame + k->length - before, v};
      } else if (!nextKey) {
        if (L - k->frame > 1) *track->AppendPoint(c) = {L, v};
      } else if (nextKey->frame > k->frame + 1) {
        *track->AppendPoint(c) = {nextKey->frame - before, v};
      }
      continue;
    }
    float span = std::trunc(k->length);
    if (k->stretch) {
      if (!nextKey) {
        if (!(L > 0)) continue;
        span = std::trunc(L - k->frame);
      } else if (nextKey->frame > k->frame) {
        span = std::trunc(nextKey->frame - k->frame);
      }
    }
    if (!curve) {
      DebugOutputConsole()->Output("Could not find anim curve.\n");
      continue;
    }
    const int32_t channelIndex = std::min(c, int32_t(curve->channels.size()) - 1);
    if (channelIndex < 0 || !curve->channels[size_t(channelIndex)]) continue;
    int32_t n = 0;
    const CurveSample* samples = curve->channels[size_t(channelIndex)]->GetSamples(&n);
    // Appends may move the point list, never the samples.
    for (int32_t j = 0; j < n; ++j)
      *track->AppendPoint(c) = {k->frame + samples[j].x * span, colour ? samples[j].y / 255.0f : samples[j].y};
  }
}

}  // namespace

TrackChannelPoint* CSequenceParameterTrack::AppendPoint(int32_t c) {
  if (c < 0) return nullptr;
  if (size_t(c) >= channels.size()) channels.resize(size_t(c) + 1);
  TrackChannel& ch = channels[size_t(c)];
  if (ch.count < 0) ch.count = 0;
  ch.index.Clear();
  ch.ordered = false;
  ch.cursor = -1;
  ch.points.push_back({0, 0});
  ch.count = int32_t(ch.points.size());
  return &ch.points.back();
}

bool CSequenceParameterTrack::StoreChangedSince(int32_t stamp) {
  CSequenceKeyframeStore* s = GetKeyframeStore();
  return s && s->HasChangedSince(stamp);
}

int32_t CSequenceParameterTrack::GetStoreChangeStamp() {
  CSequenceKeyframeStore* s = GetKeyframeStore();
  return s ? s->changeStamp : -1;
}

void CSequenceParameterTrack::BakeChannel(int32_t c, float length) {
  Bake(this, c, length, false);
  if (c >= 0 && size_t(c) < channels.size()) IndexPoints(channels[size_t(c)]);
}
void CSequenceColourTrack::BakeChannel(int32_t c, float length) {
  Bake(this, c, length, true);
  if (c >= 0 && size_t(c) < channels.size()) IndexPoints(channels[size_t(c)]);
}

bool CSequenceParameterTrack::RefreshChannels(int32_t c, float length) {
  if (c < 0) return false;
  const int32_t count = int32_t(channels.size());
  if (c < count && channels[size_t(c)].count != 0) {
    if (refreshStamp >= SequenceStampCounter()) return true;
    const bool changed = StoreChangedSince(changeStamp);
    refreshStamp = SequenceStampCounter();
    if (!changed) return true;
  }
  const int32_t upTo = std::max(count, c + 1);
  for (int32_t i = 0; i < upTo; ++i)
    if (i >= count || channels[size_t(i)].count != -1) BakeChannel(i, length);
  changeStamp = std::max(changeStamp, GetStoreChangeStamp());
  return true;
}

bool CSequenceParameterTrack::EvaluateChannel(int32_t c, float* out, float t, float length) {
  // Already asked at this counter value and built: the cached points answer.
  if (out && c >= 0 && size_t(c) < channels.size() && channels[size_t(c)].count > 0 &&
      refreshStamp >= SequenceStampCounter())
    return ReadChannel(c, out, t);
  if (!out || !RefreshChannels(c, length)) return false;
  if (channels[size_t(c)].count < 0) BakeChannel(c, length);
  return ReadChannel(c, out, t);
}

namespace {
// A channel's value at t from its points: held before the first and after the last, else the
// point at or before t, interpolated towards the next one when the track is linear.
bool ReadPoints(TrackChannel& ch, int32_t interpolation, float* out, float t) {
  if (TrackChannel_ReadInSpan(ch, interpolation, out, t)) return true;
  const int32_t n = int32_t(ch.points.size());
  if (n == 0) return false;
  const TrackChannelPoint* p = ch.points.data();
  if (p[0].time > t) {
    *out = p[0].value;
    return true;
  }
  if (p[n - 1].time < t) {
    *out = p[n - 1].value;
    return true;
  }
  const int32_t m = FindPoint(ch, t);
  if (ch.ordered && m < n - 1) ch.cursor = m;
  if (interpolation != 0 && m != n - 1) {
    const float d = p[m + 1].time - p[m].time;
    if (!(d > 0)) {
      *out = p[m].value;
    } else {
      const float f = (t - p[m].time) / d;
      *out = p[m].value * (1 - f) + p[m + 1].value * f;
    }
  } else {
    *out = p[m].value;
  }
  return true;
}
}  // namespace

bool CSequenceParameterTrack::ReadChannel(int32_t c, float* out, float t) {
  return ReadPoints(channels[size_t(c)], interpolation, out, t);
}

bool CSequenceAudioEffectTrack::EvaluateChannel(int32_t c, float* out, float t, float length) {
  if (!out || !RefreshChannels(c, length)) return false;
  if (channels[size_t(c)].count < 0) BakeChannel(c, length);
  const TrackChannel& ch = channels[size_t(c)];
  const int32_t n = int32_t(ch.points.size());
  if (n == 0) return false;
  const TrackChannelPoint* p = ch.points.data();
  if (p[n - 1].time < t) {
    *out = p[n - 1].value;
    return true;
  }
  const int32_t m = p[0].time > t ? 0 : FindPoint(ch, t);
  // The parameter's descriptor: the bus's for "audioEffect_bus", else the effect's.
  int32_t rows = 0;
  const AudioParamDesc* table = subType == 34 ? AudioBus_ParamTable(&rows) : effect ? effect->GetParamTable(&rows)
                                                                                   : nullptr;
  const AudioParamDesc desc = table && c < rows ? table[c] : AudioParamDesc{"", 0, 0, 0, false};
  const float def = float(desc.defaultValue);
  if (interpolation == 0 || m == n - 1 || c == 0) {
    *out = p[0].time > t ? def : p[m].value;
    return true;
  }
  TrackChannelPoint a = p[m], b = p[m + 1];
  if (p[0].time > t) {
    a = {0, def};
    b = p[0];
  }
  float v = a.value;
  const float d = b.time - a.time;
  if (d > 0) {
    const float f = (t - a.time) / d;
    v = a.value * (1 - f) + b.value * f;
  }
  *out = desc.integer ? std::floor(v) : v;
  return true;
}

bool CSequenceParameterTrack::Evaluate(int32_t c, float* out, float t, float length) {
  CSequenceKeyframeStore* s = GetKeyframeStore();
  if (!IsEnabled() || !s || s->count == 0) return false;
  return EvaluateChannel(c, out, t, length);
}

bool CSequenceColourTrack::EvaluateColour(uint32_t* out, float t, float length) {
  CSequenceKeyframeStore* s = GetKeyframeStore();
  if (!out || !IsEnabled() || !s || s->count == 0) return false;
  float v[4] = {1, 1, 1, 1};
  for (int32_t c = 0; c < 4; ++c)
    if (!EvaluateChannel(c, &v[c], t, length)) return false;
  *out = PackByte(v[1]) | PackByte(v[2]) << 8 | PackByte(v[3]) << 16 | PackByte(v[0]) << 24;
  return true;
}

bool CSequenceColourTrack::Evaluate(int32_t, float* out, float t, float length) {
  uint32_t packed = 0;
  if (!out || !EvaluateColour(&packed, t, length)) return false;
  std::memcpy(out, &packed, sizeof packed);
  return true;
}

bool CSequenceParameterTrack::IntegrateChannel(float* out, float from, float to) {
  CSequenceKeyframeStore* s = GetKeyframeStore();
  if (!out || !IsEnabled() || !s || s->count == 0 || channels.empty() || channels[0].points.empty()) return false;
  const std::vector<TrackChannelPoint>& p = channels[0].points;
  if (!(to - from > 0)) {
    *out = 0;
    return true;
  }
  const size_t n = p.size();
  if (n == 1) {
    *out = p[0].value * (to - from);
    return true;
  }
  float sum = 0;
  TrackChannelPoint a = p[0];
  if (std::min(a.time, to) - from > 0) sum += a.value * (std::min(a.time, to) - from);
  for (size_t i = 1; i < n && a.time < to; ++i) {
    const TrackChannelPoint b = p[i];
    if (b.time > from) {
      float d = std::min(b.time, to) - a.time;
      if (d > 0) {
        if (interpolation == 1) {
          const float slope = (b.value - a.value) / (b.time - a.time);
          float v = a.value;
          if (from > a.time) {
            d -= from - a.time;
            v += slope * (from - a.time);
          }
          sum += slope * 0.5f * d * d + v * d;
        } else {
          if (from > a.time) d -= from - a.time;
          sum += a.value * d;
        }
      }
    }
    a = b;
  }
  if (to - a.time > 0) sum += a.value * (to - a.time);
  *out = std::max(sum, 0.0f);
  return true;
}

namespace {
// The parameter track a link chain ends at; null when the chain loops (the same bounded walk as
// the store lookup) or ends at another kind.
CSequenceParameterTrack* LinkedParameterTrack(CSequenceTrack* track) {
  if (!track) return nullptr;
  // No attributes, so no link: the usual case, without the walk.
  if (!track->attributes)
    return track->IsParameterTrack() ? static_cast<CSequenceParameterTrack*>(track) : nullptr;
  CSequenceTrack* slow = track;
  CSequenceTrack* fast = track;
  for (;;) {
    CSequenceTrack* n = fast->GetLinkedTrack();
    if (!n) break;
    fast = n;
    n = fast->GetLinkedTrack();
    if (!n) break;
    fast = n;
    slow = slow->GetLinkedTrack();
    if (slow == fast) return nullptr;
  }
  return fast->IsParameterTrack() ? static_cast<CSequenceParameterTrack*>(fast) : nullptr;
}
}  // namespace

bool Track_EvaluateLinked(CSequenceTrack* track, int32_t channel, float* out, float time, float length) {
  CSequenceParameterTrack* p = LinkedParameterTrack(track);
  return p && p->Evaluate(channel, out, time, length);
}

uint32_t Track_EvaluateLinkedChannels(CSequenceTrack* track, int32_t count, float* out, float time, float length) {
  // The usual case: a real track with no link.
  if (track && !track->attributes && track->type == kTrackReal)
    return static_cast<CSequenceParameterTrack*>(track)->EvaluateChannels(count, out, time, length);
  CSequenceParameterTrack* p = LinkedParameterTrack(track);
  return p ? p->EvaluateChannels(count, out, time, length) : 0;
}

uint32_t CSequenceParameterTrack::EvaluateChannels(int32_t count, float* out, float t, float length) {
  uint32_t got = 0;
  if (type != kTrackReal) {  // colours pack their channels, effects read theirs their own way
    for (int32_t c = 0; c < count; ++c)
      if (Evaluate(c, &out[c], t, length)) got |= 1u << c;
    return got;
  }
  // Without attributes a track has no link and is enabled: its own store, no look-ups.
  CSequenceKeyframeStore* s = attributes ? GetKeyframeStore() : GetStore();
  if ((attributes && !IsEnabled()) || !s || s->count == 0) return 0;
  // The refresh test passes for every channel at once when each was built and the counter has
  // not moved since the last test; otherwise each channel takes it as EvaluateChannel does.
  bool fresh = refreshStamp >= SequenceStampCounter() && int32_t(channels.size()) >= count;
  for (int32_t c = 0; fresh && c < count; ++c) fresh = channels[size_t(c)].count > 0;
  for (int32_t c = 0; c < count; ++c) {
    if (!fresh) {
      if (!RefreshChannels(c, length)) continue;
      if (channels[size_t(c)].count < 0) BakeChannel(c, length);
    }
    if (ReadPoints(channels[size_t(c)], interpolation, &out[c], t)) got |= 1u << c;
  }
  return got;
}
