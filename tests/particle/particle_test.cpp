// Types, systems, emitters, particle creation and the update.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/timing.h"
#include "particle_fixture.h"

namespace particle_test {
namespace {

// Exercises the particle core directly, without the built-ins: slots of types and emitters,
// creation, pool growth, and what one update does to age, motion, alpha and spawns. Most tests
// make a type, open a system with one enabled emitter through the fixture, create particles and
// then step ParticleSystem_Update, reading the records in between. The random generator is shared
// and seeded by the fixture, so the number of draws each operation takes counts as behaviour and
// is tested too. Timing is global as well and matters to emitters that count in seconds.
TEST_F(ParticleTest, TypesTakeTheLowestFreeSlotAndKeepTheirKeptFields) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ParticleType_Create(), i);
  ParticleType_Get(1)->additive = true;
  ParticleType_Get(1)->color_params[4] = 9;
  ParticleType_Get(1)->life_min = 3;
  ParticleType_SetDefaults(1);
  EXPECT_TRUE(ParticleType_Get(1)->additive);
  EXPECT_EQ(ParticleType_Get(1)->color_params[4], 9u);
  EXPECT_EQ(ParticleType_Get(1)->life_min, 100);
  ParticleType_Destroy(0);
  EXPECT_EQ(ParticleType_Create(), 0);
  EXPECT_EQ(ParticleTypes().size(), 3u);
  ParticleEffect_TypesMade() = true;
  ParticleType_DeleteAll();
  EXPECT_FALSE(ParticleEffect_TypesMade());
  EXPECT_EQ(ParticleType_Create(), 0);
}

TEST_F(ParticleTest, BurstCounts) {
  const int32_t t = ParticleType_Create();
  struct Case {
    // A positive fraction is the chance of one more particle: 2.25 gives 2, and in a quarter of
    // the runs 3. A negative number is a one-in-k chance, so -1 gives one particle each time. NaN
    // gives none.
    float number;
    bool relative;
    float w, h;
    int lo, hi;
  } cases[] = {
      {2.25f, false, 10, 10, 2, 3}, {0, false, 10, 10, 0, 0}, {10, true, 100, 100, 3, 3},
      {-0.5f, false, 10, 10, 0, 0},  // no one-in-k chance: nothing, never a fault
      {-1, false, 10, 10, 1, 1},     {NAN, false, 10, 10, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t em = 0;
    const int32_t ps = System(&em);
    Em(ps, em)->relative = c.relative;
    bool sawLo = false, sawHi = false;
    for (int run = 0; run < 200; ++run) {
      // Resetting the count makes n the yield of this burst alone and lets the pool be used again.
      Em(ps, em)->particle_count = 0;
      ParticleEmitter_Burst(ParticleSystem_Get(ps), Em(ps, em), 0, 0, t, 0, 0, c.w, c.h, c.number);
      const int n = Count(ps, em);
      EXPECT_GE(n, c.lo) << c.number;
      EXPECT_LE(n, c.hi) << c.number;
      sawLo |= n == c.lo, sawHi |= n == c.hi;
    }
    // Both ends must turn up, which shows that the fraction has an effect. For 2.25 the chance of
    // never seeing 3 in 200 runs is 0.75 to the power 200. Where both ends are equal, one hit sets
    // both flags.
    EXPECT_TRUE(sawLo && sawHi) << c.number;
    ParticleSystem_Destroy(ps);
  }
  // A burst of 0 makes no draw; the fraction makes one.
  int32_t em = 0;
  const int32_t ps = System(&em);
  EXPECT_EQ(Draws([&] { ParticleEmitter_Burst(ParticleSystem_Get(ps), Em(ps, em), 0, 0, t, 0, 0, 1, 1, 0); }), 0);
  // The draw happens even though -0.5 can never make a particle, so later random values shift by
  // one.
  EXPECT_EQ(Draws([&] { ParticleEmitter_Burst(ParticleSystem_Get(ps), Em(ps, em), 0, 0, t, 0, 0, 1, 1, -0.5f); }), 1);
}

TEST_F(ParticleTest, CreationDrawsInItsFixedOrder) {
  const int32_t t = ParticleType_Create();
  int32_t em = 0;
  const int32_t ps = System(&em);
  auto one = [&] { ParticleEmitter_AddParticles(ParticleSystem_Get(ps), Em(ps, em), t, 1, false, 0, 0, 0); };
  EXPECT_EQ(Draws(one), 2) << "size factor and wiggle seed";
  // Each option that needs a choice adds one draw to the base of two. Ranges whose ends are equal
  // add none, so widening speed and life below gives 2 + 2 = 4.
  ParticleType_Get(t)->random = true;
  EXPECT_EQ(Draws(one), 3);
  ParticleType_Get(t)->random = false;
  ParticleType_Get(t)->speed_max = 2;
  ParticleType_Get(t)->life_max = 200;
  EXPECT_EQ(Draws(one), 4);
  // Equal size ranges: one factor for both axes.
  ParticleType_SetSize(t, 1, 2, 0, 0);
  for (int i = 0; i < 20; ++i) one();
  for (int i = 0; i < Count(ps, em); ++i) EXPECT_EQ(P(ps, em, i).size_x, P(ps, em, i).size_y);
}

TEST_F(ParticleTest, RegionShapes) {
  const int32_t t = ParticleType_Create();
  for (int32_t shape : {1, 3}) {
    int32_t em = 0;
    const int32_t ps = System(&em);
    ParticleEmitter_Burst(ParticleSystem_Get(ps), Em(ps, em), shape, 0, t, 10, 20, 100, 50, 200);
    ASSERT_EQ(Count(ps, em), 200);
    for (int i = 0; i < 200; ++i) {
      // Maps the position back to 0..1 within the region at (10, 20), 100 wide and 50 high; (60,
      // 45) becomes (0.5, 0.5). In these units the ellipse is a circle of radius 0.5, so the
      // squared distance is at most 0.25, plus a little for rounding.
      const float fx = (P(ps, em, i).x - 10) / 100, fy = (P(ps, em, i).y - 20) / 50;
      if (shape == 3) EXPECT_NEAR(fx, fy, 1e-5) << "on the diagonal";
      else EXPECT_LE((fx - 0.5f) * (fx - 0.5f) + (fy - 0.5f) * (fy - 0.5f), 0.2501f) << "inside the ellipse";
    }
  }
}

TEST_F(ParticleTest, DelayCountdownsStayBelowTheirMaximum) {
  int32_t em = 0;
  const int32_t ps = System(&em);
  std::set<double> seen;
  for (int i = 0; i < 300; ++i) {
    ParticleEmitter_SetDelay(ps, em, 2, 5, 1);
    seen.insert(Em(ps, em)->delay_left);
  }
  // The upper end is left out: a range of 2 to 5 gives 2, 3 or 4. With 300 tries each of them is
  // expected to appear, and a 5 would break the comparison.
  EXPECT_EQ(seen, (std::set<double>{2, 3, 4}));
  ParticleEmitter_SetDelay(ps, em, 1, 1.5f, 1);
  EXPECT_EQ(Em(ps, em)->delay_left, 1) << "narrower than a step: the low end, no modulo";
  ParticleEmitter_SetDelay(ps, em, 2, 2, 1);
  EXPECT_EQ(Em(ps, em)->delay_left, 2);
}

TEST_F(ParticleTest, EmittersDrainBeforeTheirSlotIsReused) {
  const int32_t t = ParticleType_Create();
  ParticleType_Get(t)->life_min = ParticleType_Get(t)->life_max = 2;
  int32_t em = 0;
  const int32_t ps = System(&em);
  ParticleSystem_CreateParticles(ps, t, 5, 0, 0);
  EXPECT_EQ(Count(ps, em), 5);
  ParticleEmitter_Destroy(ps, em);
  // The live count drops at the moment of destruction, while the slot stays taken until the last
  // particle dies.
  EXPECT_EQ(ParticleEmitter_LiveCount(), 0);
  EXPECT_EQ(ParticleEmitter_Create(ps), 1) << "draining: not reused";
  ParticleSystem_Update(ps);
  ParticleSystem_Update(ps);
  EXPECT_EQ(Count(ps, em), 0);
  // Two updates use up the life of 2. Once the emitter is empty the draining mark falls and slot 0
  // is free again.
  EXPECT_FALSE(Em(ps, em)->draining);
  EXPECT_EQ(ParticleEmitter_Create(ps), 0);
  ParticleEmitter_SetStream(ps, 2, 1, t);
  EXPECT_NE(console.text.find("part_emitter_stream :: specified emitter does not exist"), std::string::npos);
}

TEST_F(ParticleTest, PoolsGrowToCountPlusNPlus100AndKeepTheirRecords) {
  const int32_t t = ParticleType_Create();
  ParticleType_Get(t)->life_min = ParticleType_Get(t)->life_max = 1;
  int32_t em = 0;
  const int32_t ps = System(&em);
  ParticleSystem_CreateParticles(ps, t, 50, 0, 0);
  // The first creation finds an empty pool: 0 + 50 + 100 = 150.
  EXPECT_EQ(Em(ps, em)->pool_capacity, 150);
  const CParticle* block = Em(ps, em)->particles;
  for (int frame = 0; frame < 100; ++frame) {
    // Updating first removes the 50 old particles before 50 new ones arrive, so the count never
    // passes 50. The unchanged block address below shows there was no reallocation either.
    ParticleSystem_Update(ps);
    ParticleSystem_CreateParticles(ps, t, 50, 0, 0);
  }
  EXPECT_EQ(Em(ps, em)->pool_capacity, 150) << "born and lost every step: no growth";
  EXPECT_EQ(Em(ps, em)->particles, block);
  // Many small creations grow the pool by half at least, not by 100 each time.
  ParticleType_Get(t)->life_min = ParticleType_Get(t)->life_max = 1000;
  int growths = 0;
  for (int k = 0; k < 20000; ++k) {
    const int32_t before = Em(ps, em)->pool_capacity;
    ParticleSystem_CreateParticles(ps, t, 1, 0, 0);
    growths += Em(ps, em)->pool_capacity != before;
  }
  EXPECT_GE(Em(ps, em)->pool_capacity, Count(ps, em));
  // Growing from 150 by half each time passes 20,050 after about a dozen steps; adding about 100
  // each time would take close to 200.
  EXPECT_LE(growths, 20);
}

TEST_F(ParticleTest, GravityTurnsAndSpeedsTheMotion) {
  const int32_t t = ParticleType_Create();
  CParticleType* ty = ParticleType_Get(t);
  ty->speed_min = ty->speed_max = 2;
  ty->grav_amount = 1;
  int32_t em = 0;
  const int32_t ps = System(&em);
  ParticleSystem_CreateParticles(ps, t, 1, 0, 0);
  ParticleSystem_Update(ps);
  // The speed of 2 to the right and the pull of 1 downwards add up to (2, 1): length sqrt(5),
  // direction 360 - 26.57 = 333.43 degrees, since angles run anticlockwise and y points down.
  EXPECT_NEAR(P(ps, em, 0).speed, std::sqrt(5.0f), 1e-5);
  EXPECT_NEAR(P(ps, em, 0).direction, 333.43f, 0.01);
  // No motion left at all keeps the direction.
  EXPECT_EQ(Particle_VectorDirection(0, 0, 123), 123);
  EXPECT_EQ(Particle_VectorDirection(0, 2, 0), 270);
  EXPECT_EQ(Particle_VectorDirection(-1, 0, 0), 180);
}

TEST_F(ParticleTest, AlphaFollowsTheLife) {
  const int32_t t = ParticleType_Create();
  CParticleType* ty = ParticleType_Get(t);
  ty->alpha1 = 1, ty->alpha2 = 0.5f, ty->alpha3 = 0;
  int32_t em = 0;
  const int32_t ps = System(&em);
  ParticleSystem_CreateParticles(ps, t, 1, 0, 0);
  for (int i = 0; i < 50; ++i) ParticleSystem_Update(ps);
  // The default life is 100, so age 50 is the middle of the curve, exactly alpha2. Age 75 lies
  // halfway from 0.5 to 0, which is 0.25.
  EXPECT_FLOAT_EQ(P(ps, em, 0).alpha, 0.5f);
  for (int i = 0; i < 25; ++i) ParticleSystem_Update(ps);
  EXPECT_FLOAT_EQ(P(ps, em, 0).alpha, 0.25f);
}

TEST_F(ParticleTest, ALifeOfOneNeverMoves) {
  const int32_t t = ParticleType_Create();
  ParticleType_Get(t)->life_min = ParticleType_Get(t)->life_max = 1;
  ParticleType_Get(t)->speed_min = ParticleType_Get(t)->speed_max = 5;
  int32_t em = 0;
  const int32_t ps = System(&em);
  ParticleSystem_CreateParticles(ps, t, 1, 3, 4);
  // The age is checked before the motion, so the particle is removed where it was born. The record
  // can still be read because removal lowers the count and leaves the pool in place.
  ParticleSystem_Update(ps);
  EXPECT_EQ(Count(ps, em), 0);
  EXPECT_EQ(P(ps, em, 0).x, 3) << "the kept record was never moved";
}

TEST_F(ParticleTest, SpawningOwnTypeIsAnErrorAndMutualSpawnsStayBounded) {
  const int32_t a = ParticleType_Create(), b = ParticleType_Create();
  ParticleType_Get(a)->step_type = a;
  ParticleType_Get(a)->step_number = 1;
  int32_t em = 0;
  const int32_t ps = System(&em);
  ParticleSystem_CreateParticles(ps, a, 1, 0, 0);
  ParticleSystem_Update(ps);
  // The error is reported once and the spawn is dropped, but the particle itself lives on.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Error: a particle cannot spawn another of the same type"), std::string::npos);
  EXPECT_EQ(Count(ps, em), 1);
  // a and b spawn each other: every step multiplies by two, no more.
  ParticleType_Get(a)->step_type = b;
  ParticleType_Get(b)->step_type = a;
  ParticleType_Get(b)->step_number = 1;
  for (int i = 0; i < 5; ++i) ParticleSystem_Update(ps);
  // Five doublings from one particle: 2, 4, 8, 16, 32. Particles born during an update must not
  // spawn in that same update, or the count would run away.
  EXPECT_EQ(Count(ps, em), 32);
  // Spawn numbers of an absent type make nothing.
  ParticleType_Get(a)->step_type = 999;
  ParticleSystem_Update(ps);
}

TEST_F(ParticleTest, DisabledEmittersFreezeTheirParticles) {
  const int32_t t = ParticleType_Create();
  int32_t em = 0;
  const int32_t ps = System(&em);
  ParticleSystem_CreateParticles(ps, t, 1, 0, 0);
  Em(ps, em)->enabled = false;
  ParticleSystem_Update(ps);
  // A disabled emitter is skipped whole, so even the age stands still and the life goes on from
  // there once it is enabled.
  EXPECT_EQ(P(ps, em, 0).age, 0);
  // Particles of a destroyed type still age, unseen.
  Em(ps, em)->enabled = true;
  ParticleType_Destroy(t);
  ParticleSystem_Update(ps);
  EXPECT_EQ(P(ps, em, 0).age, 1);
}

TEST_F(ParticleTest, StreamsInSecondsCountTheFrameTime) {
  const int32_t t = ParticleType_Create();
  int32_t em = 0;
  const int32_t ps = System(&em);
  ParticleEmitter_SetStream(ps, em, 1, t);
  ParticleEmitter_SetInterval(ps, em, 0.5f, 0.5f, 0);
  const double rate = Timing_GetFixedFrameRate();
  // The rate is chosen so that a frame lasts 16667.4 us, which the timer cuts to a whole 16,667;
  // the assertion in the loop pins that down.
  Timing_SetFixedFrameRate(1000000.0 / 16667.4);  // frames of 16,667 us
  Timing_FrameReset();
  std::vector<int> emitted;
  for (int step = 1; step <= 61; ++step) {
    // The frame time has to be refreshed before the system updates, because the countdown
    // subtracts the last frame's length.
    Timing_FrameUpdate();
    ASSERT_EQ(Timing_GetLastFrameDelta(), 16667);
    const int before = Count(ps, em);
    ParticleSystem_Update(ps);
    // The default life of 100 steps outlasts the 61 steps here, so no particle dies and a higher
    // count means an emission.
    if (Count(ps, em) > before) emitted.push_back(step);
  }
  Timing_SetFixedFrameRate(rate);
  // 29 frames make 483,343 us and 30 make 500,010, so the half second is first passed at step 30;
  // 60 frames make 1,000,020 and pass the second one.
  EXPECT_EQ(emitted, (std::vector<int>{30, 60}));
}

}  // namespace
}  // namespace particle_test
