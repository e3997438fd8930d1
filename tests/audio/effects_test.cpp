// The DSP effects on blocks the test builds itself.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <typeinfo>
#include <vector>

#include "audio/mixer/effects_internal.h"

using namespace audio_fx;

namespace {

constexpr AudioDeviceFormat kStereo48{48000, 2};
constexpr AudioDeviceFormat kMono48{48000, 1};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Lists the defaults in table order, so an index here is the same index that SetParameter takes.
std::vector<double> Defaults(uint32_t type) {
  uint32_t n = 0;
  const AudioEffectParamDesc* rows = GetEffectParamTable(type, &n);
  std::vector<double> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(rows[i].defaultValue);
  return v;
}

// An effect of the type from its defaults with some values replaced.
template <class T>
std::shared_ptr<T> Make(uint32_t type, std::initializer_list<std::pair<uint32_t, double>> changes = {},
                        const AudioDeviceFormat& format = kStereo48) {
  std::vector<double> p = Defaults(type);
  // Indices past the type's table are skipped, so one list of changes can serve types with fewer
  // parameters.
  for (auto [i, v] : changes)
    if (i < p.size()) p[i] = v;
  // The cast gives null when the factory built another class, so this checks the class as well as
  // the creation.
  auto e = std::dynamic_pointer_cast<T>(CreateEffect(type, p.data(), format));
  EXPECT_NE(e, nullptr);
  return e;
}

// ---- Framework ----

TEST(EffectFramework, EveryTypeBuildsItsClassFromTheTableDefaults) {
  // One expected table per effect type; cls is a reference because type_info cannot be copied.
  struct Row {
    uint32_t type;
    const std::type_info& cls;
    uint32_t rows;
    const char* lastName;
    double lastDefault;
  };
  const Row kRows[] = {
      {0, typeid(BitcrusherEffect), 5, "mix", 0.8},   {1, typeid(DelayEffect), 4, "mix", 0.35},
      {2, typeid(GainEffect), 2, "gain", 0.5},        {3, typeid(HPF2Effect), 3, "q", 1.5},
      {4, typeid(LPF2Effect), 3, "q", 1.5},           {5, typeid(Reverb1Effect), 4, "mix", 0.35},
      {6, typeid(TremoloEffect), 5, "shape", 0.0},    {7, typeid(PeakEQEffect), 4, "gain", 0.01},
      {8, typeid(HiShelfEffect), 4, "gain", 0.01},    {9, typeid(LoShelfEffect), 4, "gain", 0.01},
      {10, typeid(EQEffect), 1, "bypass", 0.0},       {11, typeid(CompressorEffect), 7, "outgain", 1.0},
  };
  // Restarts the ids at 0, so the loop can expect them to follow creation order.
  AudioEffect::ResetHandles();
  uint32_t expectedId = 0;
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.type);
    uint32_t n = 0;
    const AudioEffectParamDesc* rows = GetEffectParamTable(r.type, &n);
    ASSERT_EQ(n, r.rows);
    EXPECT_STREQ(rows[0].name, "bypass");
    EXPECT_STREQ(rows[n - 1].name, r.lastName);
    EXPECT_EQ(rows[n - 1].defaultValue, r.lastDefault);
    std::vector<double> p = Defaults(r.type);
    auto e = CreateEffect(r.type, p.data(), kStereo48);
    ASSERT_NE(e, nullptr);
    // typeid on a reference to a polymorphic object gives its real class, not AudioEffect.
    const AudioEffect& made = *e;
    EXPECT_TRUE(typeid(made) == r.cls);
    EXPECT_EQ(e->GetId(), expectedId++);
    EXPECT_FALSE(e->Bypassed());
  }
  // Real storage for the values, so that type 12 is refused for its number and not for a null
  // pointer. Type 2 is then refused for the null alone.
  std::vector<double> p(8, 0.0);
  EXPECT_EQ(CreateEffect(12, p.data(), kStereo48), nullptr);
  EXPECT_EQ(CreateEffect(2, nullptr, kStereo48), nullptr);
  EXPECT_EQ(GetEffectParamTable(12, nullptr), nullptr);
  // The defaults reach the state.
  EXPECT_EQ(Make<LPF2Effect>(4)->freq, 500.0);
  EXPECT_EQ(Make<CompressorEffect>(11)->threshold.load(), 0.125);
  EXPECT_EQ(Make<BitcrusherEffect>(0)->factor, 20);
  EXPECT_EQ(Make<DelayEffect>(1)->time.current, 0.2f);  // no ramp at construction
}

// Integer parameters lose their fraction and do not round: a resolution of 16.9 becomes 16.
// Infinities take the nearer limit, while NaN, which has no order, takes the lower one.
TEST(EffectFramework, ValuesAreLimitedThenTruncatedAndNaNTakesTheMinimum) {
  EXPECT_EQ(Make<BitcrusherEffect>(0, {{2, 0.7}})->factor, 1);
  EXPECT_EQ(Make<BitcrusherEffect>(0, {{3, 16.9}})->resolution, 16);
  EXPECT_EQ(Make<BitcrusherEffect>(0, {{2, kNaN}})->factor, 1);
  EXPECT_EQ(Make<BitcrusherEffect>(0, {{2, kInf}})->factor, 100);
  // Oscillator 3 lies beyond the two channels of the format, so this also shows that the shape
  // reaches oscillators not in use.
  EXPECT_EQ(Make<TremoloEffect>(6, {{4, 7}})->lfos[3].shape, 4);
  EXPECT_EQ(Make<TremoloEffect>(6, {{4, -2}})->lfos[3].shape, 0);
  EXPECT_EQ(Make<CompressorEffect>(11, {{2, kNaN}})->threshold.load(), 0.001);
  // Five seconds is cut to the attack's maximum of 0.1.
  EXPECT_EQ(Make<CompressorEffect>(11, {{4, 5.0}})->attack.load(), 0.1);
  auto gain = Make<GainEffect>(2, {{1, kNaN}});
  EXPECT_EQ(gain->Gain(), 0.0);
}

TEST(EffectFramework, BypassAndUnknownIndices) {
  auto g = Make<GainEffect>(2, {{1, 2.0}});
  // Bypass is not truncated like the integer parameters: 0.5 already switches it on, while -1 is
  // limited to 0 and switches it off.
  g->SetParameter(0, 0.5);
  EXPECT_TRUE(g->Bypassed());
  g->SetParameter(0, -1);
  EXPECT_FALSE(g->Bypassed());
  // Switched on first, so that the NaN can be seen to switch it off.
  g->SetParameter(0, 1);
  g->SetParameter(0, kNaN);
  EXPECT_FALSE(g->Bypassed());
  // No such parameter. The gain of 2 must survive, which the frame below shows by going from 0.25
  // to 0.5.
  g->SetParameter(9, 7.0);
  float frame[2] = {0.25f, -0.25f};
  g->Process(frame, 2, 1);
  EXPECT_EQ(frame[0], 0.5f);
  EXPECT_EQ(frame[1], -0.5f);
  // The arguments are samples, channels, frames; a count of zero or less must leave the block as
  // it was.
  g->Process(frame, 2, 0);  // no frames: nothing
  g->Process(frame, 2, -3);
  EXPECT_EQ(frame[0], 0.5f);
}

// ---- Filters ----

struct Coeffs {
  // Biquad coefficients already divided by a0, which is why a0 has no field.
  double b0, b1, b2, a1, a2;
};

// The cookbook, straight from its formulas.
Coeffs Cookbook(uint32_t type, double f, double q, double gain, double rate) {
  // 2π is rounded to float on purpose. It differs from the double value by about 1.7e-7, enough to
  // break the 1e-12 comparisons with the effect's coefficients.
  const double w = f * double(float(2.0 * M_PI)) / rate, cw = std::cos(w), sw = std::sin(w);
  // gain is a linear amplitude and A its square root: a gain of 4 gives A = 2, and the peak filter
  // reaches A * A = 4 at its centre.
  const double al = sw / (2 * q), A = std::sqrt(gain), sA = std::sqrt(A);
  double b0, b1, b2, a0, a1, a2;
  switch (type) {
    case 4: b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2, a0 = 1 + al, a1 = -2 * cw, a2 = 1 - al; break;
    case 3: b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2, a0 = 1 + al, a1 = -2 * cw, a2 = 1 - al; break;
    case 7:
      b0 = 1 + al * A, b1 = -2 * cw, b2 = 1 - al * A, a0 = 1 + al / A, a1 = -2 * cw, a2 = 1 - al / A;
      break;
    case 9:
      b0 = A * ((A + 1) - (A - 1) * cw + 2 * sA * al);
      b1 = 2 * A * ((A - 1) - (A + 1) * cw);
      b2 = A * ((A + 1) - (A - 1) * cw - 2 * sA * al);
      a0 = (A + 1) + (A - 1) * cw + 2 * sA * al;
      a1 = -2 * ((A - 1) + (A + 1) * cw);
      a2 = (A + 1) + (A - 1) * cw - 2 * sA * al;
      break;
    // Type 8, the high shelf: the low shelf with the sign of every cosine term turned and b1 and
    // a1 negated.
    default:
      b0 = A * ((A + 1) + (A - 1) * cw + 2 * sA * al);
      b1 = -2 * A * ((A - 1) + (A + 1) * cw);
      b2 = A * ((A + 1) + (A - 1) * cw - 2 * sA * al);
      a0 = (A + 1) - (A - 1) * cw + 2 * sA * al;
      a1 = 2 * ((A - 1) - (A + 1) * cw);
      a2 = (A + 1) - (A - 1) * cw - 2 * sA * al;
  }
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

TEST(FilterEffects, CoefficientsAreTheCookbooksForEveryType) {
  for (uint32_t type : {3u, 4u, 7u, 8u, 9u}) {
    // One cut and one boost, since the peak and shelf formulas must hold on both sides of 1.
    for (double gain : {0.25, 4.0}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " gain " << gain);
      // Types 3 and 4 have no parameter 3, so Make drops the gain for them. 44100 Hz shows that
      // the device's rate is used and not a fixed 48000.
      auto f = Make<BiquadEffect>(type, {{1, 1234.0}, {2, 2.5}, {3, gain}}, AudioDeviceFormat{44100, 2});
      const Coeffs c = Cookbook(type, 1234.0, 2.5, type == 3 || type == 4 ? 1.0 : gain, 44100);
      EXPECT_NEAR(f->b0, c.b0, 1e-12);
      EXPECT_NEAR(f->b1, c.b1, 1e-12);
      EXPECT_NEAR(f->b2, c.b2, 1e-12);
      EXPECT_NEAR(f->a1, c.a1, 1e-12);
      EXPECT_NEAR(f->a2, c.a2, 1e-12);
    }
  }
}

TEST(FilterEffects, FrequencyAndGainLimits) {
  struct Case {
    uint32_t rate;
    double value, stored;
  };
  // The upper limit is 0.45 of the sample rate: 48000 gives 21600 and 44100 gives 19845. The lower
  // limit is 10 Hz, which negative values and NaN also get.
  const Case kCases[] = {{48000, 30000, 21600}, {44100, 30000, 19845}, {48000, 5, 10},
                         {48000, -100, 10},     {48000, kNaN, 10},     {48000, kInf, 21600},
                         {0, 30000, 21600},  // no device: the table's maximum
                         {0, 800, 800}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.value);
    auto f = Make<LPF2Effect>(4, {{1, c.value}}, AudioDeviceFormat{c.rate, 2});
    EXPECT_EQ(f->freq, c.stored);
    // A rate of 0 must not end in a division that leaves NaN or infinity in the coefficients.
    EXPECT_TRUE(std::isfinite(f->b0) && std::isfinite(f->a1));
  }
  // The gain never reaches zero, because the peak formula divides by its square root.
  EXPECT_EQ(Make<PeakEQEffect>(7, {{3, 0.0}})->gain, 1e-06);
  EXPECT_EQ(Make<PeakEQEffect>(7, {{3, kNaN}})->gain, 1e-06);

  // A device change keeps a frequency above the new limit and recomputes for the new rate.
  auto f = Make<LPF2Effect>(4, {{1, 21000.0}});
  // 21000 lies above the 19845 allowed at 44100 Hz, yet it is kept: the limit applies when a value
  // is set, not when the device changes.
  f->OnDeviceFormat(AudioDeviceFormat{44100, 2});
  EXPECT_EQ(f->freq, 21000.0);
  EXPECT_EQ(f->sampleRate, 44100);
  EXPECT_NEAR(f->b0, Cookbook(4, 21000.0, 1.5, 1.0, 44100).b0, 1e-12);
  // Setting the same number again now meets the new limit.
  f->SetParameter(1, 21000.0);
  EXPECT_EQ(f->freq, 19845.0);
}

// The filter's difference equation run offline over one channel.
std::vector<float> Offline(const Coeffs& c, const std::vector<float>& in) {
  std::vector<float> out;
  // The history is float while the sum is double. The results are compared for exact equality, so
  // both the rounding and the order of the terms below matter.
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (float x : in) {
    const double y = c.b1 * x1 + c.b0 * x + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = float(y);
    out.push_back(y1);
  }
  return out;
}

// Repeatable noise: equal seeds give equal samples. The top 24 bits of the state, less 2^23 and
// divided by 2^24, give values from -0.5 up to but not including 0.5, each exact in a float.
std::vector<float> Noise(size_t n, uint32_t seed = 1) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 24);
  }
  return v;
}

TEST(FilterEffects, BypassKeepsTheMemoryRunningAndChannelsStaySeparate) {
  auto f = Make<LPF2Effect>(4, {{1, 2000.0}});
  // Taken from the effect itself, so that a small difference in coefficients cannot disturb the
  // exact comparison.
  const Coeffs c{f->b0, f->b1, f->b2, f->a1, f->a2};
  const std::vector<float> left = Noise(300, 1), right = Noise(300, 2);
  std::vector<float> block(600);
  for (size_t i = 0; i < 300; ++i) block[2 * i] = left[i], block[2 * i + 1] = right[i];
  std::vector<float> in = block;
  // Three runs of 100 frames: active, bypassed, active. Offsets count samples, so frame 100 starts
  // at 200.
  f->Process(block.data(), 2, 100);
  f->SetParameter(0, 1);
  f->Process(block.data() + 200, 2, 100);
  f->SetParameter(0, 0);
  f->Process(block.data() + 400, 2, 100);
  // The reference runs through all 300 frames without a break. The last 100 can match it only if
  // the filter's history went on advancing while bypassed, and a mix-up between channels would
  // show because the two noises differ.
  const std::vector<float> l = Offline(c, left), r = Offline(c, right);
  for (size_t i = 0; i < 300; ++i) {
    const bool bypassed = i >= 100 && i < 200;
    ASSERT_EQ(block[2 * i], bypassed ? in[2 * i] : l[i]) << i;
    ASSERT_EQ(block[2 * i + 1], bypassed ? in[2 * i + 1] : r[i]) << i;
  }
}

TEST(FilterEffects, NonFiniteInputDoesNotPoisonTheMemory) {
  auto f = Make<PeakEQEffect>(7, {{3, 1e300}});
  float block[4] = {std::numeric_limits<float>::infinity(), 1.0f, 0.5f, 0.5f};
  f->Process(block, 1, 4);
  f->SetParameter(3, 1.0);
  // The filter feeds its output back, so one NaN or infinity kept in its history would spoil every
  // later frame; silence in must give exact silence out.
  float quiet[8] = {};
  f->Process(quiet, 1, 8);
  for (float v : quiet) EXPECT_EQ(v, 0.0f);
}

TEST(FilterEffects, EqualiserRunsItsBandsInSeriesAndBypassPutsTheBlockBack) {
  auto eq = Make<EQEffect>(10);
  std::vector<float> block = Noise(200), in = block;
  eq->Process(block.data(), 2, 100);
  // An equaliser without bands hands the block through unchanged.
  EXPECT_EQ(block, in);  // no bands

  auto lpf = Make<LPF2Effect>(4, {{1, 3000.0}});
  auto gain = Make<GainEffect>(2, {{1, 0.5}});
  eq->SetSubEffect(0, lpf);
  eq->SetSubEffect(7, gain);
  // Bands are numbered 0 to 7. Were 8 accepted, the gain would apply twice and the block would
  // come out at a quarter instead of half.
  eq->SetSubEffect(8, gain);  // ignored
  // Twins with the same settings build the expected block. The filter in the band cannot be
  // shared, because each run changes its history.
  auto lpf2 = Make<LPF2Effect>(4, {{1, 3000.0}});
  auto gain2 = Make<GainEffect>(2, {{1, 0.5}});
  std::vector<float> expect = in;
  lpf2->Process(expect.data(), 2, 100);
  gain2->Process(expect.data(), 2, 100);
  eq->Process(block.data(), 2, 100);
  EXPECT_EQ(block, expect);

  eq->SetParameter(0, 1);
  block = in;
  eq->Process(block.data(), 2, 100);
  EXPECT_EQ(block, in);
  // The band's filter has now seen two blocks and its twin one, so their histories differ.
  EXPECT_NE(lpf->y1[0], lpf2->y1[0]);  // the band ran although the block was put back

  // The equaliser does not keep its bands alive. Dropping the last owner empties band 0, and the
  // gain in band 7 is what remains.
  lpf.reset();  // freed and held nowhere else: skipped
  eq->SetParameter(0, 0);
  block = in;
  eq->Process(block.data(), 2, 100);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(block[i], float(double(in[i]) * 0.5)) << i;

  eq->SetSubEffect(1, eq);  // itself as a band: runs once, no recursion
  eq->Process(block.data(), 2, 100);
}

// ---- Gain, bitcrusher, compressor, delay ----

TEST(GainEffectTest, ChangesApplyFromTheNextFrame) {
  auto g = Make<GainEffect>(2, {{1, 1.0}});
  float a[2] = {0.3f, 0.3f};
  g->Process(a, 1, 2);
  // The new gain applies in full from the first frame of the next block, with no ramp.
  g->SetParameter(1, 2.0);
  float b[9];
  for (float& x : b) x = 0.3f;
  g->Process(b, 9, 1);  // every channel, not only eight
  for (float x : b) EXPECT_EQ(x, 0.6f);
  // A negative gain is limited to 0 and does not invert the signal.
  g->SetParameter(1, -1.0);
  EXPECT_EQ(g->Gain(), 0.0);
  g->Process(b, 9, 1);
  EXPECT_EQ(b[8], 0.0f);
}

TEST(BitcrusherEffectTest, QuantisesAsymmetricallyAfterTheGain) {
  // Parameter 2 at 1 samples every frame, 3 sets two bits of resolution, and 4 at 1.0 leaves none
  // of the dry signal.
  auto b = Make<BitcrusherEffect>(0, {{2, 1}, {3, 2}, {4, 1.0}});
  struct Case {
    float in, out;
  };
  // Two bits give steps of 1 above zero and 0.5 below. So 0.6 rounds to 1, while -0.7 becomes -1.4
  // half-steps, rounds to -1 and comes out as -0.5. Input beyond the range stops at -1.
  const Case kCases[] = {{0.3f, 0.0f},   {0.6f, 1.0f},   {1.0f, 1.0f},  {-0.2f, 0.0f},
                         {-0.3f, -0.5f}, {-0.7f, -0.5f}, {-0.8f, -1.0f}, {-3.0f, -1.0f}};
  for (const Case& c : kCases) {
    float x = c.in;
    b->Process(&x, 1, 1);
    EXPECT_EQ(x, c.out) << c.in;
  }
  auto loud = Make<BitcrusherEffect>(0, {{1, 4.0}, {2, 1}, {4, 1.0}});
  float x = 0.5f;
  loud->Process(&x, 1, 1);
  // 0.5 * 4 = 2 is limited to 1 before it is held.
  EXPECT_EQ(loud->held[0], 1.0);
  EXPECT_EQ(x, 1.0f);
}

TEST(BitcrusherEffectTest, BypassedTheHoldStillSamples) {
  // A factor of 4 takes a new sample every fourth frame and repeats it in between.
  auto b = Make<BitcrusherEffect>(0, {{0, 1}, {2, 4}, {3, 16}, {4, 1.0}});
  float in[2] = {0.25f, 0.1f};
  b->Process(in, 1, 2);
  EXPECT_EQ(in[0], 0.25f);
  EXPECT_EQ(in[1], 0.1f);
  // Frames 0 and 1 passed while bypassed, so the next two are frames 2 and 3 of the same hold, and
  // the third starts a new one.
  b->SetParameter(0, 0);
  float more[3] = {0.7f, 0.7f, 0.7f};
  b->Process(more, 1, 3);
  EXPECT_NEAR(more[0], 0.25f, 1e-4);  // still the value held in the bypassed first frame
  EXPECT_NEAR(more[1], 0.25f, 1e-4);
  EXPECT_NEAR(more[2], 0.7f, 1e-4);  // the counter wrapped: a new sample
}

TEST(CompressorEffectTest, SettlesAtTheRatiosReduction) {
  // In order: threshold, ratio, attack and release, the last two in seconds.
  auto c = Make<CompressorEffect>(11, {{2, 0.1}, {3, 4.0}, {4, 0.001}, {5, 0.01}});
  std::vector<float> block(2 * 4800, 1.0f);  // 20 dB over the threshold
  for (int i = 0; i < 10; ++i) {
    std::fill(block.begin(), block.end(), 1.0f);
    c->Process(block.data(), 2, 4800);
  }
  // The envelope is in decibels over the threshold: 1.0 against 0.1 is 20 dB. A 4:1 ratio lets a
  // quarter through, so 15 dB are taken off and the output settles near 0.178.
  EXPECT_NEAR(c->envelope, 20.0, 1e-6);
  EXPECT_NEAR(block.back(), std::pow(10.0, -15.0 / 20.0), 1e-6);
  EXPECT_EQ(block[block.size() - 2], block.back());  // one gain for both channels

  // One second is 100 release times, long enough for the reduction to fade almost completely.
  std::vector<float> quiet(2 * 48000, 0.05f);  // below: the envelope decays, output tends to the input
  c->Process(quiet.data(), 2, 48000);
  EXPECT_NEAR(quiet.back(), 0.05f, 1e-5);

  auto bypassed = Make<CompressorEffect>(11, {{0, 1}, {2, 0.1}});
  std::vector<float> loud(2 * 480, 1.0f);
  bypassed->Process(loud.data(), 2, 480);
  EXPECT_EQ(loud.back(), 1.0f);
  // The envelope follows the input during bypass, so switching back on does not start from zero.
  EXPECT_GT(bypassed->envelope, 0.0);  // the detector ran
}

TEST(DelayEffectTest, ZeroTimeIsOneFrameLateAndEchoesOnce) {
  // Fully wet, so the output is what the delay line returns and nothing of the input itself.
  auto d = Make<DelayEffect>(1, {{1, 0.0}, {2, 0.0}, {3, 1.0}}, kMono48);
  float x[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  d->Process(x, 1, 5);
  EXPECT_EQ(x[0], 0.0f);
  EXPECT_EQ(x[1], 0.1f);
  EXPECT_EQ(x[4], 0.4f);

  auto echo = Make<DelayEffect>(1, {{1, 0.01}, {2, 0.0}, {3, 1.0}}, kMono48);
  std::vector<float> s(2000, 0.0f);
  s[0] = 1.0f;
  echo->Process(s.data(), 1, 2000);
  // 0.01f lies slightly below 0.01, so the product is just under 480 and truncates to 479; at is
  // then 480. Interpolation splits the impulse between frames 480 and 481, hence the sum of both.
  const int at = int(48000 * double(0.01f)) + 1;  // d + 1 frames late, split over two frames
  EXPECT_NEAR(s[size_t(at)] + s[size_t(at) + 1], 1.0f, 1e-6);
  float rest = 0;
  for (float v : s) rest += std::fabs(v);
  // The absolute values add up to the one impulse, so there is no second echo and no dry copy.
  EXPECT_NEAR(rest, 1.0f, 1e-6);
}

TEST(DelayEffectTest, TimeGlidesOver720FramesAndADeviceChangeSilencesTheLine) {
  auto d = Make<DelayEffect>(1, {{1, 0.2}}, kStereo48);
  // The target moves at once, but time.current glides to it over 720 frames, 15 ms at 48000 Hz.
  // Halfway it stands near 0.2 + 0.8 / 2 = 0.6.
  d->SetParameter(1, 1.0);
  std::vector<float> block(2 * 720, 0.5f);
  d->Process(block.data(), 2, 360);
  EXPECT_GT(d->time.current, 0.55f);
  EXPECT_LT(d->time.current, 0.65f);
  d->Process(block.data(), 2, 360);
  EXPECT_NEAR(d->time.current, 1.0f, 1e-5);
  d->Process(block.data(), 2, 1);
  EXPECT_EQ(d->time.current, 1.0f);  // exact from the 721st frame

  d->OnDeviceFormat(AudioDeviceFormat{44100, 2});
  // Five seconds of frames at the new rate, plus one.
  EXPECT_EQ(d->line.GetDim1(), 44100 * 5 + 1);
  d->SetParameter(3, 1.0);
  // Two seconds of silence are longer than the one-second delay, so any 0.5 left over from before
  // the change would come out in this block.
  std::vector<float> zeros(2 * 44100 * 2, 0.0f);
  d->Process(zeros.data(), 2, 44100 * 2);
  for (float v : zeros) ASSERT_EQ(v, 0.0f);
}

// ---- Reverb and tremolo ----

TEST(ReverbEffectTest, SizeAndDampMapToFreeverbsScaling) {
  auto r = Make<Reverb1Effect>(5, {{1, 1.0}, {2, 1.0}});
  // Size 0 to 1 maps to a feedback of 0.7 to 0.98. The expected value is 0.98 as a float, written
  // out.
  EXPECT_EQ(r->combs[0].feedback, float(0.9800000190734863));
  // Each channel has eight combs, so 15 is the last of the second channel. Full damp gives damp1 =
  // 0.4, and damp2 is 1 - damp1.
  EXPECT_FLOAT_EQ(r->combs[15].damp1, 0.4f);
  EXPECT_FLOAT_EQ(r->combs[15].damp2, 0.6f);
  r->SetParameter(1, 0.0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r->combs[i].feedback, 0.7f);
  EXPECT_EQ(r->combs[16].buffer, nullptr);  // only two channels configured
}

TEST(ReverbEffectTest, ChannelsFollowTheDeviceAndKeepTheirTails) {
  auto r = Make<Reverb1Effect>(5, {{3, 1.0}}, kMono48);
  EXPECT_EQ(r->configuredChannels, 1u);
  // The delay lengths are sample counts. The second channel's combs start at index 8 and its
  // allpasses at index 4, each 23 samples longer than the first channel's.
  EXPECT_EQ(r->combs[0].size, 1116u);
  EXPECT_EQ(r->allpasses[3].size, 225u);
  std::vector<float> s(1000, 0.0f);
  s[0] = 1.0f;
  r->Process(s.data(), 1, 1000);
  // Remembers the first channel's buffer and position; adding or removing the second must neither
  // reallocate nor rewind it.
  const float* tail = r->combs[0].buffer;
  const uint32_t index = r->combs[0].index;

  r->OnDeviceFormat(kStereo48);
  EXPECT_EQ(r->configuredChannels, 2u);
  EXPECT_EQ(r->combs[8].size, 1116u + 23u);
  EXPECT_EQ(r->allpasses[4].size, 556u + 23u);
  // A channel added later takes over the current settings.
  EXPECT_EQ(r->combs[8].feedback, r->combs[0].feedback);
  r->OnDeviceFormat(kMono48);
  EXPECT_EQ(r->configuredChannels, 1u);
  EXPECT_EQ(r->combs[8].buffer, nullptr);
  EXPECT_EQ(r->allpasses[4].buffer, nullptr);
  EXPECT_EQ(r->combs[0].buffer, tail);
  EXPECT_EQ(r->combs[0].index, index);

  // With silent input, any output can come only from what the combs still hold.
  std::vector<float> after(2000, 0.0f);
  r->Process(after.data(), 1, 2000);
  float energy = 0;
  for (float v : after) energy += std::fabs(v);
  EXPECT_GT(energy, 0.0f);  // the tail rings on
}

TEST(ReverbEffectTest, DryOrBypassedPassesTheInputAndFillsTheCombs) {
  for (bool bypass : {false, true}) {
    // Two ways to leave the block untouched: a mix of 0, or bypass with a mix that would otherwise
    // be heard.
    auto r = Make<Reverb1Effect>(5, {{0, bypass ? 1.0 : 0.0}, {3, bypass ? 0.5 : 0.0}});
    std::vector<float> s = Noise(2 * 600), in = s;
    r->Process(s.data(), 2, 600);
    EXPECT_EQ(s, in);
    float stored = 0;
    // The 600 frames do not fill this comb of the second channel once round, so what went in is
    // still in the buffer.
    for (uint32_t i = 0; i < r->combs[9].size; ++i) stored += std::fabs(r->combs[9].buffer[i]);
    EXPECT_GT(stored, 0.0f);
  }
}

// One oscillator step per frame: 512 frames a cycle.
constexpr AudioDeviceFormat kTable512{512, 2};

TEST(TremoloEffectTest, SquareWaveGatesTheInput) {
  ReleaseSharedEffectTables();  // as at the library's quit: the next tremolo builds them again
  // One cycle per second at full depth, shape 3.
  auto t = Make<TremoloEffect>(6, {{1, 1.0}, {2, 1.0}, {4, 3}}, kTable512);
  std::vector<float> s(2 * 512, 0.5f);
  t->Process(s.data(), 2, 512);
  for (int f = 0; f < 512; ++f) {
    // At 512 frames a second each frame is 1/512 of a cycle: the first half is shut, the second
    // passes the input unchanged.
    const float want = f <= 255 ? 0.0f : 0.5f;
    ASSERT_NEAR(s[2 * size_t(f)], want, 1e-6) << f;
  }
  // At depth 0 the rate and shape make no difference, and the samples stay exactly equal.
  auto none = Make<TremoloEffect>(6, {{1, 7.0}, {2, 0.0}, {4, 2}}, kTable512);
  std::vector<float> n = Noise(2 * 512), in = n;
  none->Process(n.data(), 2, 512);
  EXPECT_EQ(n, in);
}

TEST(TremoloEffectTest, OffsetMovesOddChannelsAndADeviceChangeRealigns) {
  auto t = Make<TremoloEffect>(6, {{1, 1.0}, {3, 0.5}, {4, 1}}, kTable512);
  std::vector<float> s(2 * 128, 1.0f);
  t->Process(s.data(), 2, 128);
  EXPECT_NEAR(s[0], 0.0f, 1e-6);  // rising ramp at 0
  EXPECT_NEAR(s[1], 0.5f, 1e-6);  // half a cycle on
  // Frame 64 is 64/512 = 0.125 of a cycle; the odd channel runs half a cycle ahead at 0.625.
  EXPECT_NEAR(s[2 * 64], 0.125f, 1e-6);
  EXPECT_NEAR(s[2 * 64 + 1], 0.625f, 1e-6);

  // Pushes two phases out of line on purpose, to see the device change rebuild them from channel
  // 0.
  t->lfos[2].phase = 0.9;
  t->lfos[1].phase = 0.1;
  t->OnDeviceFormat(AudioDeviceFormat{1024, 8});
  const double p0 = t->lfos[0].phase;
  // 128 frames of 512 are a quarter of a cycle, and the change of rate keeps that position.
  EXPECT_NEAR(p0, 0.25, 1e-12);
  for (int i = 0; i < 8; ++i) {
    // Even channels share channel 0's phase and odd ones add the offset of 0.5, wrapped at 1.
    EXPECT_NEAR(t->lfos[i].phase, std::fmod(p0 + (i % 2 ? 0.5 : 0.0), 1.0), 1e-12) << i;
    EXPECT_NEAR(t->lfos[i].increment, 1.0 / 1024, 1e-15);
  }
}

// ---- Hostile use ----

// Every type, built without a device and with a mono one, given non-finite values and blocks
// wider than it was sized for: no crash, no overrun, finite output from finite input.
TEST(EffectHostile, NonFiniteValuesWideBlocksAndNoDevice) {
  for (uint32_t type = 0; type < kEffectTypeCount; ++type) {
    // A rate and channel count of 0 stand for having no device.
    for (AudioDeviceFormat format : {AudioDeviceFormat{0, 0}, kMono48}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " rate " << format.sampleRate);
      std::vector<double> p = Defaults(type);
      for (double& v : p) v = kNaN;
      auto e = CreateEffect(type, p.data(), format);
      ASSERT_NE(e, nullptr);
      // Runs past the end of the shorter parameter tables, so unknown indices are covered too.
      for (uint32_t i = 0; i < 8; ++i) e->SetParameter(i, kNaN);
      std::vector<float> block = Noise(9 * 256);
      e->Process(block.data(), 9, 256);
      for (float v : block) ASSERT_TRUE(std::isfinite(v));
      // Starts at 1 to leave bypass off, so the extreme values are really used in the processing.
      for (uint32_t i = 1; i < 8; ++i) e->SetParameter(i, (i & 1) ? kInf : -kInf);
      e->Process(block.data(), 9, 256);
      // The format changes while the extreme values are set, so buffers and coefficients are
      // rebuilt from them.
      e->OnDeviceFormat(kStereo48);
      e->Process(block.data(), 9, 256);
      // A null block or zero channels must return without touching memory.
      e->Process(nullptr, 2, 256);
      e->Process(block.data(), 0, 256);
    }
  }
}

}  // namespace
