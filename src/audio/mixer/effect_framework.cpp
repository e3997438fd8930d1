// The effect base, the handle counter, the parameter tables, the factory and the gain effect.
#include <cfloat>
#include <cmath>
#include <iterator>

#include "audio/mixer/effects_internal.h"

namespace {

// Effect ids count on for the process, across games too: two effects never share one
// (AudioEffect::ResetHandles is the tests' way back to 0).
std::atomic<uint32_t> g_nextEffectId{0};

// DBL_MAX stands for "no practical upper limit": LimitEffectParam lets any finite gain through and
// turns positive infinity into this value.
constexpr double kMax = DBL_MAX;
// Shared as row 0 of each table below, so parameter index 0 means bypass whatever the effect type.
constexpr AudioEffectParamDesc kBypass = {"bypass", 0, 1, 0, 1};

constexpr AudioEffectParamDesc kBus[] = {kBypass, {"gain", 0, kMax, 1.0, 0}};
// A row's position is its parameter index, used alike by the params array and SetParameter. Here
// index 2 is "factor" and index 4 is "mix", so moving a row changes what callers' numbers mean.
constexpr AudioEffectParamDesc kBitcrusher[] = {kBypass,
                                                {"gain", 0, kMax, 1.0, 0},
                                                {"factor", 1, 100, 20, 1},
                                                {"resolution", 2, 16, 8, 1},
                                                {"mix", 0, 1, 0.8, 0}};
constexpr AudioEffectParamDesc kDelay[] = {
    kBypass, {"time", 0, 5, 0.2, 0}, {"feedback", 0, 1, 0.5, 0}, {"mix", 0, 1, 0.35, 0}};
constexpr AudioEffectParamDesc kGain[] = {kBypass, {"gain", 0, kMax, 0.5, 0}};
constexpr AudioEffectParamDesc kHpf2[] = {kBypass, {"cutoff", 10, 21600, 1500, 0}, {"q", 1, 100, 1.5, 0}};
constexpr AudioEffectParamDesc kLpf2[] = {kBypass, {"cutoff", 10, 21600, 500, 0}, {"q", 1, 100, 1.5, 0}};
constexpr AudioEffectParamDesc kReverb1[] = {
    kBypass, {"size", 0, 1, 0.7, 0}, {"damp", 0, 1, 0.1, 0}, {"mix", 0, 1, 0.35, 0}};
// "shape" is a whole-number row whose range 0 to 4 matches the five wavetables of the tremolo, so
// the two have to grow together.
constexpr AudioEffectParamDesc kTremolo[] = {kBypass,
                                             {"rate", 0, 20, 5.0, 0},
                                             {"intensity", 0, 1, 1.0, 0},
                                             {"offset", 0, 1, 0.0, 0},
                                             {"shape", 0, 4, 0, 1}};
// Gain here starts at 1e-06 rather than 0, so a limited gain for the peaking and shelf types is
// never zero.
constexpr AudioEffectParamDesc kPeakEq[] = {
    kBypass, {"freq", 10, 21600, 1500, 0}, {"q", 1, 100, 1.0, 0}, {"gain", 1e-06, kMax, 0.01, 0}};
constexpr AudioEffectParamDesc kHiShelf[] = {
    kBypass, {"freq", 10, 21600, 5000, 0}, {"q", 1, 100, 1.0, 0}, {"gain", 1e-06, kMax, 0.01, 0}};
constexpr AudioEffectParamDesc kLoShelf[] = {
    kBypass, {"freq", 10, 21600, 500, 0}, {"q", 1, 100, 1.0, 0}, {"gain", 1e-06, kMax, 0.01, 0}};
constexpr AudioEffectParamDesc kEq[] = {kBypass};
constexpr AudioEffectParamDesc kCompressor[] = {kBypass,
                                                {"ingain", 0, kMax, 1.0, 0},
                                                {"threshold", 0.001, 1, 0.125, 0},
                                                {"ratio", 1, kMax, 4.0, 0},
                                                {"attack", 0.001, 0.1, 0.05, 0},
                                                {"release", 0.01, 1, 0.25, 0},
                                                {"outgain", 0, kMax, 1.0, 0}};

// Carries the length beside the pointer, because the tables differ in size and a bare pointer
// would lose it.
struct Rows {
  const AudioEffectParamDesc* rows;
  uint32_t count;
};
// N is deduced from the array itself, so adding a row updates the count without a second edit:
// kDelay gives 4.
template <size_t N>
constexpr Rows Table(const AudioEffectParamDesc (&t)[N]) {
  return {t, uint32_t(N)};
}
// Indexed directly by the effect type, so the order here must follow the numeric values of the
// kEffect constants.
constexpr Rows kTables[] = {Table(kBitcrusher), Table(kDelay),   Table(kGain),    Table(kHpf2),
                            Table(kLpf2),       Table(kReverb1), Table(kTremolo), Table(kPeakEq),
                            Table(kHiShelf),    Table(kLoShelf), Table(kEq),      Table(kCompressor)};
// Catches a missing or surplus table, but not two tables in swapped places.
static_assert(std::size(kTables) == kEffectTypeCount);

}  // namespace

// The rows are static data that the caller must not free. An unknown type gives null and a count
// of 0, and count itself may be null.
const AudioEffectParamDesc* GetEffectParamTable(uint32_t type, uint32_t* count) {
  const bool known = type < kEffectTypeCount;
  if (count != nullptr) *count = known ? kTables[type].count : 0;
  return known ? kTables[type].rows : nullptr;
}

// The bus is not an effect type and has no slot in kTables, hence its own accessor.
const AudioEffectParamDesc* GetBusParamTable(uint32_t* count) {
  if (count != nullptr) *count = uint32_t(std::size(kBus));
  return kBus;
}

// Order matters: NaN is replaced first, then the range is applied, then whole-number rows drop
// their fraction. For "factor" (1 to 100), 150.7 becomes 100, 7.9 becomes 7 and 0.5 becomes 1.
double LimitEffectParam(const AudioEffectParamDesc& row, double value) {
  // NaN would otherwise slip through both comparisons into filter memories and smoothers.
  if (std::isnan(value)) value = row.minimum;
  if (value < row.minimum) value = row.minimum;
  if (value > row.maximum) value = row.maximum;
  // Truncating last cannot leave the range, because the integer rows have whole-number bounds.
  return row.integer ? std::trunc(value) : value;
}

// An index outside the table, or an unknown type (n stays 0), returns the value unchanged instead
// of limited; the index test also keeps a null table from being read.
double audio_fx::Limit(uint32_t type, uint32_t index, double value) {
  uint32_t n = 0;
  const AudioEffectParamDesc* rows = GetEffectParamTable(type, &n);
  return index < n ? LimitEffectParam(rows[index], value) : value;
}

// ---- Base ----

AudioEffect::AudioEffect() : id_(g_nextEffectId.fetch_add(1, std::memory_order_relaxed)) {}
AudioEffect::~AudioEffect() = default;

// NaN and negative values compare false and switch bypass off. This differs from the table's
// integer row, which would truncate 0.5 to 0.
void AudioEffect::SetBypass(double value) {
  // Limited but not truncated: any value above 0 switches it on.
  bypass_.store(value > 0.0 ? 1 : 0, std::memory_order_relaxed);
}

// Ids already given to live effects stay as they are, so effects created after a reset can repeat
// them.
void AudioEffect::ResetHandles() { g_nextEffectId.store(0); }

// ---- Gain ----

GainEffect::GainEffect() : smoothingB_(1.0 - audio_fx::kSmoothA), smoothingA_(audio_fx::kSmoothA) {}

// Delegates first so the smoothing weights are set. Expects two readable values, bypass and gain;
// null is ruled out by CreateEffect, not here.
GainEffect::GainEffect(const double* params) : GainEffect() {
  SetBypass(params[0]);
  SetParameter(1, params[1]);
}

void GainEffect::SetParameter(uint32_t index, double value) {
  if (index == 0) {
    SetBypass(value);
  } else if (index == 1) {
    // Setting both fields makes a new gain apply at once instead of gliding, and the first block
    // starts at the requested level. Other indices are ignored.
    gainTarget_ = gainCurrent_ = LimitEffectParam(kGain[1], value);
  }
}

void GainEffect::Process(float* samples, int32_t channels, int32_t frames) {
  if (samples == nullptr || channels < 1 || frames < 1) return;
  // Target and weights are read once, so one block works towards a single target even if the gain
  // is set meanwhile.
  const double target = gainTarget_, a = smoothingA_, b = smoothingB_;
  double current = gainCurrent_;
  if (Bypassed()) {
    // Bypass leaves the samples alone but keeps the smoothing moving, so the gain is where it
    // would have been when bypass ends.
    for (int32_t f = 0; f < frames; ++f) current = b * target + a * current;
  } else if (channels == 2) {
    for (int32_t f = 0; f < frames; ++f) {
      // With a about 0.974, each frame closes some 2.6% of the gap, and after 240 frames about
      // 0.2% of it is left.
      current = b * target + a * current;
      samples[2 * f] = float(double(samples[2 * f]) * current);
      samples[2 * f + 1] = float(double(samples[2 * f + 1]) * current);
    }
  } else {
    for (int32_t f = 0; f < frames; ++f) {
      current = b * target + a * current;
      // Widened before multiplying, so a large block cannot overflow a 32-bit offset.
      float* frame = samples + size_t(f) * size_t(channels);
      for (int32_t c = 0; c < channels; ++c) frame[c] = float(double(frame[c]) * current);
    }
  }
  // A gain set during the block (target and current at once) stands; else the smoothing goes on.
  if (gainTarget_ == target) gainCurrent_ = current;
}

// ---- Factory ----

std::shared_ptr<AudioEffect> CreateEffect(uint32_t type, const double* params, const AudioDeviceFormat& format) {
  using namespace audio_fx;
  // The gain, reverb and tremolo constructors index params without a check, so null has to stop
  // here. The array needs an entry for each index they read, such as 2 for gain and 5 for tremolo.
  if (params == nullptr) return nullptr;
  switch (type) {
    case kEffectBitcrusher: return std::make_shared<BitcrusherEffect>(params, format);
    case kEffectDelay: return std::make_shared<DelayEffect>(params, format);
    case kEffectGain: return std::make_shared<GainEffect>(params);
    case kEffectHPF2: return std::make_shared<HPF2Effect>(params, format);
    case kEffectLPF2: return std::make_shared<LPF2Effect>(params, format);
    case kEffectReverb1: return std::make_shared<Reverb1Effect>(params, format);
    case kEffectTremolo: return std::make_shared<TremoloEffect>(params, format);
    case kEffectPeakEQ: return std::make_shared<PeakEQEffect>(params, format);
    case kEffectHiShelf: return std::make_shared<HiShelfEffect>(params, format);
    case kEffectLoShelf: return std::make_shared<LoShelfEffect>(params, format);
    case kEffectEQ: return std::make_shared<EQEffect>(params);
    case kEffectCompressor: return std::make_shared<CompressorEffect>(params, format);
    // An unknown type yields null, which callers must be ready for.
    default: return nullptr;
  }
}
