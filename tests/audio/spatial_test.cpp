/*
 * Places sources around a listener and compares the computed channel gains and Doppler factor with
 * values worked out by hand. Record takes the source, context and device as they stand, so
 * properties must be set before it is called, and a device format is chosen with Reopen before the
 * source is made.
 */
#include <cmath>

#include "audio_test_util.h"

using namespace audio_test;

namespace {

class Spatial : public MixerTest {
 protected:
  GainRecord Record(uint32_t s, float gain = 1.0f) { return ComputeGainRecord(Src(s), *ctx, *device, gain); }
};

TEST_F(Spatial, StereoPanning) {
  uint32_t s = Source();
  struct Case {
    float x, z, left, right;
  } cases[] = {
      {0, -10, 0.70710677f, 0.70710677f},  // ahead (the listener looks down -z)
      {0, 10, 0.70710677f, 0.70710677f},   // behind
      {10, 0, 0.0f, 1.0f},                 // right
      {-10, 0, 1.0f, 0.0f},                // left
  };
  // Model 0 switches distance attenuation off, so at 10 units only the panning shows.
  rkalSourcei(s, RKAL_DISTANCE_MODEL, 0);
  for (const Case& c : cases) {
    rkalSource3f(s, RKAL_POSITION, c.x, 0, c.z);
    GainRecord r = Record(s);
    EXPECT_NEAR(r.gains[0], c.left, 1e-6) << c.x << "," << c.z;
    EXPECT_NEAR(r.gains[1], c.right, 1e-6) << c.x << "," << c.z;
    EXPECT_FLOAT_EQ(r.doppler, 1.0f);
  }
}

TEST_F(Spatial, AtTheListenerOnFivePointOne) {
  Reopen(0x120B);
  uint32_t s = Source();
  GainRecord r = Record(s, 0.6f);
  // A source at the listener has no direction, so its gain is spread with equal power over six
  // channels: 0.6 / sqrt(6) = 0.245. The LFE gets the full 0.6.
  for (int j : {0, 1, 2, 4, 5}) EXPECT_NEAR(r.gains[j], 0.6f / std::sqrt(6.0f), 1e-6) << j;
  EXPECT_FLOAT_EQ(r.gains[3], 0.6f);  // LFE
  EXPECT_EQ(device->channels, 6u);
}

TEST_F(Spatial, DistanceModels) {
  uint32_t s = Source();
  rkalSourcef(s, RKAL_MAX_DISTANCE, 100.0f);
  // Without panning, the first channel carries the distance gain alone.
  rkalSourcei(s, RKAL_NO_SPATIAL, 1);
  struct Case {
    uint32_t model;
    // Inverse: 1 / (1 + 1 * (10 - 1)) = 0.1, and 1000 is clamped to 100, giving 0.01. Linear: 1 -
    // 2 * 10 / 10 = -1. Exponent: (4 / 2)^-2 = 0.25. The fade models reach 0 at the maximum
    // distance.
    float ref, max, roll, dist, gain;
  } cases[] = {
      {RKAL_INVERSE_DISTANCE_CLAMPED, 1, 100, 1, 10, 0.1f},
      {RKAL_INVERSE_DISTANCE_CLAMPED, 1, 100, 1, 1000, 0.01f},
      {RKAL_LINEAR_DISTANCE, 0, 10, 2, 10, 0.0f},  // -1, lifted by the minimum gain 0
      {RKAL_INVERSE_FADE, 1, 100, 1, 100, 0.0f},
      {RKAL_EXPONENT_FADE, 1, 100, 1, 100, 0.0f},
      {RKAL_INVERSE_FADE, 1, 100, 0, 1, 1.0f},
      {RKAL_EXPONENT_FADE, 1, 100, 0, 1, 1.0f},
      {RKAL_EXPONENT_DISTANCE, 2, 100, 2, 4, 0.25f},
      {0, 1, 100, 1, 50, 1.0f},
  };
  for (const Case& c : cases) {
    rkalSourcei(s, RKAL_DISTANCE_MODEL, int32_t(c.model));
    rkalSourcef(s, RKAL_REFERENCE_DISTANCE, c.ref);
    rkalSourcef(s, RKAL_MAX_DISTANCE, c.max);
    rkalSourcef(s, RKAL_ROLLOFF_FACTOR, c.roll);
    rkalSource3f(s, RKAL_POSITION, 0, 0, -c.dist);
    EXPECT_NEAR(Record(s).gains[0], c.gain, 1e-6) << std::hex << c.model << std::dec << " d=" << c.dist;
  }
}

TEST_F(Spatial, Doppler) {
  uint32_t s = Source();
  rkalSource3f(s, RKAL_POSITION, 0, 0, -100);
  rkalSource3f(s, RKAL_VELOCITY, 0, 0, 100);  // towards the listener
  // Approaching at 100 raises the pitch by c / (c - v) = 343.3 / (343.3 - 100).
  EXPECT_NEAR(Record(s).doppler, 343.3f / 243.3f, 1e-5);
  rkalSourcef(s, RKAL_DOPPLER_SCALE, 0.0f);
  EXPECT_FLOAT_EQ(Record(s).doppler, 1.0f);
}

TEST_F(Spatial, DiamondAngle) {
  // A full turn is 512 steps, so a quadrant is 128 and the diagonal 64.
  EXPECT_EQ(DiamondAngle(1, 1), 64u);
  EXPECT_EQ(DiamondAngle(0, -1), 384u);
  EXPECT_EQ(DiamondAngle(0, 0), 0u);
  EXPECT_EQ(DiamondAngle(-1, 0), 256u);
  EXPECT_EQ(DiamondAngle(std::nanf(""), INFINITY), 0u);  // no crash, no direction
}

TEST_F(Spatial, UnknownFormatLeavesThePanTableEmpty) {
  Reopen(0x10005);
  EXPECT_EQ(device->channels, 2u);
  for (float g : device->panTable[100]) EXPECT_EQ(g, 0.0f);
}

}  // namespace
