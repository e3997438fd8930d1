// Gain records (distance, cone, doppler, panning) and the speaker arrangements.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/mixer/mixer_internal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The values double as column indexes into panTable, so SetupSpeakers and ComputeGainRecord must
// keep agreeing on them.
enum Speaker : uint32_t { FL = 0, FR = 1, FC = 2, LFE = 3, BL = 4, BR = 5, BC = 6, SL = 7, SR = 8 };

struct Vec {
  float x = 0, y = 0, z = 0;
};
Vec Make(const float* v) { return {v[0], v[1], v[2]}; }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(Vec a) { return float(std::sqrt(double(Dot(a, a)))); }
Vec Normalise(Vec a) {
  float len = Length(a);
  // The negated test catches a NaN length as well as zero, so the division below sees a positive
  // length and a zero vector stays zero.
  if (!(len > 0.0f)) return {0, 0, 0};
  return {a.x / len, a.y / len, a.z / len};
}

// Picks one attenuation curve by distanceModel; an unknown model gives 1. With ref 1 and roll 1,
// the inverse curve at distance 4 gives 1 / (3 + 1) = 0.25. With ref 1, max 11 and roll 1, the
// linear curve at 6 gives 1 - 5 / 10 = 0.5. A linear result may drop below zero for a steep roll;
// the minGain floor in ComputeGainRecord is applied after it.
float DistanceGain(const ALsource& s, float dist) {
  const float ref = s.referenceDistance, max = s.maxDistance, roll = s.rolloffFactor;
  auto clamp = [&](float x) { return std::min(std::max(x, ref), max); };
  auto inverse = [&](float d) {
    float den = (d - ref) * roll + ref;
    return (ref > 0 && den > 0) ? ref / den : 1.0f;
  };
  auto linear = [&](float d) {
    float x = std::min(d, max);
    return max != ref ? 1 - (x - ref) * roll / (max - ref) : 1.0f;
  };
  auto exponent = [&](float d) {
    return (d > 0 && ref > 0) ? float(std::pow(double(d) / double(ref), -double(roll))) : 1.0f;
  };
  // The factor is 1 at the reference distance and 0 at the maximum. Both fade models reject ref >=
  // max and ref <= 0 before calling it, so neither divisor can be zero.
  auto fade = [&](float c) { return float(std::pow(double(max - c) / double(max - ref), double(c) / double(max))); };
  switch (s.distanceModel) {
    case RKAL_INVERSE_DISTANCE: return inverse(dist);
    // A clamp needs ref <= max to mean a range, so the clamped models fall back to full gain
    // otherwise.
    case RKAL_INVERSE_DISTANCE_CLAMPED: return ref <= max ? inverse(clamp(dist)) : 1.0f;
    case RKAL_LINEAR_DISTANCE: return linear(dist);
    case RKAL_LINEAR_DISTANCE_CLAMPED: return ref <= max ? linear(clamp(dist)) : 1.0f;
    case RKAL_EXPONENT_DISTANCE: return exponent(dist);
    case RKAL_EXPONENT_DISTANCE_CLAMPED: return ref <= max ? exponent(clamp(dist)) : 1.0f;
    case RKAL_INVERSE_FADE: {
      if (!(ref < max)) return 1.0f;
      float c = clamp(dist), den = (c - ref) * roll + ref;
      if (!(ref > 0 && den > 0)) return 1.0f;
      return fade(c) * (ref / den);
    }
    case RKAL_EXPONENT_FADE: {
      if (!(ref < max)) return 1.0f;
      float c = clamp(dist);
      if (!(ref > 0)) return 1.0f;
      return fade(c) * float(std::pow(double(c) / double(ref), -double(roll)));
    }
    default: return 1.0f;
  }
}

// A is the angle in degrees between the source's direction and the line to the listener: 0 when
// facing the listener, 180 when facing away. Between the two cone angles the gain is interpolated:
// with inner 60, outer 120 and outer gain 0.2, an angle of 90 gives 1 + 0.5 * -0.8 = 0.6.
float ConeGain(const ALsource& s, Vec D, Vec L) {
  bool hasDirection = D.x != 0 || D.y != 0 || D.z != 0;
  // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN,
  // hence the clamp. A source without a direction is judged at 90 degrees.
  float A = hasDirection ? float(std::acos(std::clamp(double(Dot(D, L)), -1.0, 1.0))) * 180.0f / 3.1415927f
                         : 90.0f;
  const float inner = s.coneInnerAngle, outer = s.coneOuterAngle, og = s.coneOuterGain;
  if (A < inner) return A <= outer ? 1.0f : og;
  if (A > outer) return og;
  return 1 + (A - inner) / (outer - inner) * (og - 1);
}

}  // namespace

// Maps a direction (forward, right) to one of 512 steps around the listener without trigonometry:
// 0 ahead, 128 right, 256 behind, 384 left. Forward 1 and right 1 give 128 / 2 + 0.5, cut to 64.
// SetupSpeakers inverts this same formula to fill panTable, so the two must change together.
uint32_t DiamondAngle(float f, float r) {
  float af = std::fabs(f), ar = std::fabs(r);
  int32_t t = 0;
  if (af + ar > 0) {
    float q = ar * 128.0f / (af + ar) + 0.5f;
    t = std::isfinite(q) ? int32_t(q) : 0;
  }
  if (f < 0) t = 256 - t;
  if (r < 0) t = 512 - t;
  // The mask folds 512 back to 0, which occurs when a direction lies a hair to the left of
  // straight ahead.
  return uint32_t(t) & 511u;
}

GainRecord ComputeGainRecord(const ALsource& s, const ALCcontext& ctx, const ALCdevice_struct& device,
                             float gain) {
  GainRecord rec;
  const Vec F = Normalise(Make(ctx.listenerAt)), U = Normalise(Make(ctx.listenerUp));
  const Vec R = Normalise(Cross(F, U));
  Vec p, v, d, w;
  // A relative source is already in listener coordinates, and w stays zero, so the listener's own
  // motion adds no Doppler shift.
  if (s.relative) {
    p = Make(s.position);
    v = Make(s.velocity);
    d = Make(s.direction);
  } else {
    // Rotates a world vector into listener axes: x to the right, y up and z backwards, which is
    // why the forward part is negated.
    auto frame = [&](Vec q) { return Vec{Dot(R, q), Dot(U, q), -Dot(F, q)}; };
    p = frame(Sub(Make(s.position), Make(ctx.listenerPosition)));
    v = frame(Make(s.velocity));
    d = frame(Make(s.direction));
    w = frame(Make(ctx.listenerVelocity));
  }
  const float dist = Length(p);
  // With the listener at the origin, L points from the source to the listener. The cone and
  // Doppler terms both depend on that sense.
  const Vec L = Normalise({-p.x, -p.y, -p.z});
  const Vec D = Normalise(d);
  const float G = DistanceGain(s, dist);
  const float K = ConeGain(s, D, L);
  const float overall = std::max(s.minGain, K * G * gain) * ctx.listenerGain;
  const uint32_t N = std::min<uint32_t>(device.channels, 9);
  if (!std::isfinite(overall)) {
    rec.doppler = 1.0f;  // silent for this block rather than poisoning the mix
    return rec;
  }
  // Distance and cone gain are already in overall, so a non-spatial source loses just panning and
  // Doppler.
  if (s.noSpatial) {
    rec.doppler = 1.0f;
    for (uint32_t j = 0; j < N; ++j) rec.gains[j] = overall;
    return rec;
  }
  const float DF = s.dopplerScale * ctx.dopplerFactor;
  if (DF == 0.0f) {
    rec.doppler = 1.0f;
  } else {
    const float SS = ctx.speedOfSound * ctx.dopplerVelocity, lim = SS / DF;
    // Holds both speeds one unit inside the limit, so for a positive DF the denominator below
    // cannot reach zero or change sign.
    auto limit = [&](float x) { return x >= lim ? lim - 1 : x <= -lim ? 1 - lim : x; };
    const float vs = limit(Dot(v, L)), vl = limit(Dot(w, L));
    // Positive vs means the source approaches and raises the pitch; positive vl means the listener
    // recedes and lowers it. With SS 343, DF 1, a still listener and vs 34.3, the ratio is 343 /
    // 308.7, about 1.11.
    rec.doppler = (SS - vl * DF) / (SS - vs * DF);
    if (!std::isfinite(rec.doppler)) rec.doppler = 1.0f;
  }
  // Dividing by at least the reference distance makes h fall below 1 for near sources, so sound
  // spreads over the speakers instead of jumping sides as a source passes through the listener.
  const float M = std::max(s.referenceDistance, dist);
  float x = p.x, z = p.z;
  if (M != 0) {
    x /= M;
    z /= M;
  }
  const float h = std::min(float(std::sqrt(double(x * x + z * z))), 1.0f);
  const uint32_t a = DiamondAngle(-z, x);
  // What h takes from the panned part is shared evenly over the channels. In stereo with reference
  // distance 2 and a source 1 to the right, h is 0.5 and spread 0.354, so the right gets 0.854 and
  // the left 0.354.
  const float spread = (1 - h) / float(std::sqrt(double(N > 0 ? N : 1)));
  for (uint32_t j = 0; j < N; ++j) {
    const uint32_t sp = device.channelOrder[j];
    rec.gains[j] = sp == LFE ? overall : overall * (device.panTable[a][sp < 9 ? sp : 0] * h + spread);
  }
  // A NaN position can still leave overall finite, because the inverse curve answers 1 for it, so
  // the finished gains need their own check.
  for (uint32_t j = 0; j < N; ++j) {
    if (!std::isfinite(rec.gains[j])) {  // a NaN position: silent this block
      std::fill(std::begin(rec.gains), std::end(rec.gains), 0.0f);
      break;
    }
  }
  return rec;
}

const char* GetConfigValue(const char*, const char*, const char* fallback) { return fallback; }

namespace {

// One speaker layout and the format values that select it. The degrees must ascend, since
// SetupSpeakers searches neighbouring pairs; negative is left. The count leaves out the LFE
// channel, which has no angle, so channels is count plus one when lfe is set.
struct Arrangement {
  uint32_t formats[3];
  uint32_t channels;
  uint32_t count;           // panned speakers
  uint32_t speakers[8];     // in angle order
  float degrees[8];
  bool lfe;
};

constexpr Arrangement kArrangements[] = {
    {{0x1100, 0x1101, 0x10010}, 1, 1, {FC}, {0}, false},
    {{0x1102, 0x1103, 0x10011}, 2, 2, {FL, FR}, {-90, 90}, false},
    {{0x1204, 0x1205, 0x1206}, 4, 4, {BL, FL, FR, BR}, {-135, -45, 45, 135}, false},
    {{0x120A, 0x120B, 0x120C}, 6, 5, {BL, FL, FC, FR, BR}, {-110, -30, 0, 30, 110}, true},
    {{0x120D, 0x120E, 0x120F}, 7, 6, {SL, FL, FC, FR, SR, BC}, {-90, -30, 0, 30, 90, 180}, true},
    {{0x1210, 0x1211, 0x1212}, 8, 7, {BL, SL, FL, FC, FR, SR, BR}, {-150, -90, -30, 0, 30, 90, 150}, true},
};

const Arrangement* ArrangementOf(uint32_t format) {
  for (const Arrangement& a : kArrangements)
    for (uint32_t f : a.formats)
      if (f == format) return &a;
  return nullptr;
}

}  // namespace

// Replaces the angle order with the order of the output channels for 4, 6, 7 and 8 channels. Mono
// and stereo keep what SetupSpeakers stored, and an unknown format changes nothing.
void ALCdevice_struct::SetChannelOrder() {
  static constexpr uint32_t kQuad[] = {FL, FR, BL, BR};
  static constexpr uint32_t k51[] = {FL, FR, FC, LFE, BL, BR};
  static constexpr uint32_t k61[] = {FL, FR, FC, LFE, BC, SL, SR};
  static constexpr uint32_t k71[] = {FL, FR, FC, LFE, BL, BR, SL, SR};
  const Arrangement* a = ArrangementOf(format);
  if (a == nullptr) return;
  const uint32_t* order = a->channels == 4 ? kQuad : a->channels == 6 ? k51 : a->channels == 7 ? k61
                          : a->channels == 8 ? k71 : nullptr;
  if (order != nullptr) std::memcpy(channelOrder, order, a->channels * sizeof(uint32_t));
}

// Fills panTable with the speaker gains for all 512 angle steps. An unknown format leaves the
// table zero and the channel count as it was.
void SetupSpeakers(ALCdevice_struct* device) {
  std::memset(device->panTable, 0, sizeof device->panTable);
  const Arrangement* a = ArrangementOf(device->format);
  uint32_t count = 0;
  uint32_t speakers[8];
  double angles[8];
  if (a != nullptr) {
    device->channels = a->channels;
    count = a->count;
    for (uint32_t i = 0; i < count; ++i) {
      speakers[i] = a->speakers[i];
      angles[i] = a->degrees[i] * kPi / 180.0;
      device->channelOrder[i] = speakers[i];
    }
    if (a->lfe) device->channelOrder[count] = LFE;
    // The layout text would move angles here; this system's configuration never supplies one.
    (void)GetConfigValue(nullptr, "layout", "");
  }
  for (uint32_t step = 0; step < 512 && count > 0; ++step) {
    float* row = device->panTable[step];
    if (count == 1) {
      row[FC] = 1.0f;
      continue;
    }
    const float s = float(step);
    double theta;
    // Undoes DiamondAngle one quadrant at a time, giving theta from -pi up to but not including
    // pi: step 64 is 45 degrees, step 256 is -180.
    if (step < 128) theta = std::atan(double(s / (128 - s)));
    else if (step < 256) theta = std::atan(double((s - 128) / (256 - s))) + kPi / 2;
    else if (step < 384) theta = std::atan(double((s - 256) / (384 - s))) - kPi;
    else theta = std::atan(double((s - 384) / (512 - s))) - kPi / 2;
    bool placed = false;
    for (uint32_t k = 0; k + 1 < count && !placed; ++k) {
      if (angles[k] <= theta && theta < angles[k + 1]) {
        // The cosine and sine pair keeps the summed power at 1 across the gap. Halfway between
        // speakers at 0 and 30 degrees, u is 45 degrees and both get 0.707.
        double u = (theta - angles[k]) * (kPi / 2) / (angles[k + 1] - angles[k]);
        row[speakers[k]] = float(std::cos(u));
        row[speakers[k + 1]] = float(std::sin(u));
        placed = true;
      }
    }
    if (!placed) {
      // The remaining gap runs behind the listener from the last speaker to the first. With
      // speakers at 110 and -110, theta -180 becomes 180, halfway through a 140 degree gap, so
      // both get 0.707.
      if (theta < angles[0]) theta += 2 * kPi;
      double u = (theta - angles[count - 1]) * (kPi / 2) / (angles[0] + 2 * kPi - angles[count - 1]);
      row[speakers[count - 1]] = float(std::cos(u));
      row[speakers[0]] = float(std::sin(u));
    }
  }
  // Must come last, because it overwrites the angle order stored above.
  device->SetChannelOrder();
}
