// Physics particles: the built-ins' bookkeeping (indices, slots, counts, bytes, texts) exactly, and
// the solver's behaviour qualitatively over ten seconds at 60 steps a second.
#include <cmath>
#include <cstring>
#include <set>

#include "buffer/buffer_table.h"
#include "ds/ds.h"
#include "physics_fixture.h"

namespace {

// Tests drive the built-ins by name through Call and Num, then look at the particle system itself
// through PS() and W(). The built-ins take pixels and the system holds metres, at 0.1 metre a
// pixel: a radius of 4 pixels shows up as a diameter of 0.8. Messages raised by a call gather in
// errors until a test clears them.
class PhysicsParticleTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    for (int32_t k = 0; k < 4; ++k) Object_Define(k, ("o" + std::to_string(k)).c_str());
  }
  // The lists and buffers made by a test are released here, before the base fixture takes down the
  // rest.
  void TearDown() override {
    for (int32_t id : lists_) DsList_DestroyById(id);
    Buffer_ResetTable();
    PhysicsTest::TearDown();
  }
  // Fetched anew at each use, because a test may replace the world and a kept reference would then
  // dangle.
  ParticleSystem& PS() { return W()->Particles(); }
  // Returns the new particle's index, or -1 when none was made. The parameter order differs from
  // the built-in's, which wants the flags first and the velocity before the colour; here the
  // rarely changed values come last so that they can be left out. Colours carry red in the lowest
  // byte, so 0x0000FF is red.
  int32_t Create(double x, double y, double flags = 0, double colour = 0xFFFFFF, double alpha = 1, double category = 0,
                 double vx = 0, double vy = 0) {
    return int32_t(Num("physics_particle_create", {N(flags), N(x), N(y), N(vx), N(vy), N(colour), N(alpha), N(category)}));
  }
  // A group begun at (x, y) with the given flags, filled as a box of half extents (w, h) pixels.
  int32_t BoxGroup(double x, double y, double w, double h, double flags = 0, double groupFlags = 0,
                   double category = 0, double angle = 0) {
    Call("physics_particle_group_begin", {N(flags), N(groupFlags), N(x), N(y), N(angle), N(0), N(0), N(0),
                                          N(0x00FF00), N(1), N(1), N(category)});
    Call("physics_particle_group_box", {N(w), N(h), N(0)});
    return int32_t(Num("physics_particle_group_end", {}));
  }
  // Makes a list holding the values in order and returns its id, which is also noted in lists_ for
  // TearDown.
  int32_t List(const std::vector<double>& values) {
    const int32_t id = DsList_Create();
    lists_.push_back(id);
    for (double v : values) {
      RValue cell = N(v);
      DS_ListPool().Get(id)->Add(&cell);
    }
    return id;
  }
  // n frames of one 1/60 s step each.
  void Steps(int n) {
    // Set on each call, so that it also holds for a world created in the middle of a test. It
    // matches the 60 passed to Update, which gives one step per call.
    W()->updateSpeed = 60;
    for (int k = 0; k < n; ++k) W()->Update(60, false);
  }
  std::vector<int32_t> lists_;
};

// --- data into buffers ------------------------------------------------------------------------------

TEST_F(PhysicsParticleTest, DataBuiltinsWriteTheSelectedFieldsFromThePositionAndLeaveIt) {
  // An alpha of 0.5 is 127.5 in a byte and is cut to 127, not rounded to 128.
  Create(10, 20, 0, 0x0000FF, 0.5);   // red, alpha 127
  Create(30, 40, 0, 0x00FF00, 1);     // green
  Create(50, 60, 4, 0xFF0000, 0, -7, 15, -25);  // blue, alpha 0, a wall of category -7
  const int32_t buf = CreateBuffer(64, 0, 1);
  IBuffer* b = Buffer_Get(buf);
  // Starting at 4 rather than 0 shows that the data goes to the buffer's current position.
  b->Seek(0, 4);
  // Bits 2 and 8 select position and colour. The -1 is what the call returns on success as well,
  // so it says nothing about whether data was written.
  EXPECT_EQ(Num("physics_particle_get_data", {N(buf), N(2 | 8)}), -1);
  EXPECT_EQ(b->position, 4);
  // The layout of one particle for these two fields: two floats and a packed colour, 12 bytes,
  // with no gap between particles. Three of them fill bytes 4 to 39.
  struct Row {
    float x, y;
    uint32_t colour;
  };
  Row rows[3];
  std::memcpy(rows, b->data + 4, sizeof rows);
  static_assert(sizeof rows == 36);
  EXPECT_EQ(rows[0].x, 10.0f);
  EXPECT_EQ(rows[0].y, 20.0f);
  // The written colour has alpha in the top byte, then red, green and blue, so red moves from the
  // lowest byte of the argument to bits 16 to 23.
  EXPECT_EQ(rows[0].colour, 127u << 24 | 0xFFu << 16);
  EXPECT_EQ(rows[1].colour, 0xFFu << 24 | 0xFFu << 8);
  EXPECT_EQ(rows[2].colour, 0xFFu);
  EXPECT_EQ(rows[2].x, 50.0f);
  for (int k = 40; k < 64; ++k) EXPECT_EQ(b->data[k], 0) << "nothing past the 36 bytes, at " << k;

  // Every other field of one particle: flags, velocity, category.
  b->Seek(0, 0);
  // Fields follow one another in the order of their bits: flags in bytes 0 to 3, velocity in 4 to
  // 11, category in 12 to 15.
  EXPECT_EQ(Num("physics_particle_get_data_particle", {N(2), N(buf), N(1 | 4 | 16)}), -1);
  uint32_t flags;
  float v[2];
  int32_t category;
  std::memcpy(&flags, b->data, 4);
  std::memcpy(v, b->data + 4, 8);
  std::memcpy(&category, b->data + 12, 4);
  EXPECT_EQ(flags, 4u);
  // The velocity is compared with a tolerance because it goes from pixels to metres and back in
  // floating point.
  EXPECT_NEAR(v[0], 15, 1e-4);
  EXPECT_NEAR(v[1], -25, 1e-4);
  EXPECT_EQ(category, -7);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsParticleTest, DataRangesOutsideTheParticlesAndBadBuffersWriteNothing) {
  Create(10, 20);
  Create(30, 40);
  const int32_t buf = CreateBuffer(16, 0, 1);
  IBuffer* b = Buffer_Get(buf);
  const struct {
    int32_t start, end;
  } ranges[] = {{1, 1}, {2, 2}, {5, 6}, {-1, 1}, {1, 0}, {0, 3}};
  for (auto r : ranges) {
    // The mask 31 selects all five fields, so any particle let through would leave bytes that the
    // loop below finds.
    W()->WriteParticleData(b, 31, r.start, r.end);
    for (int k = 0; k < 16; ++k) ASSERT_EQ(b->data[k], 0) << r.start << ".." << r.end;
    EXPECT_EQ(b->position, 0);
  }
  // Index 2 equals the count, the first index that is not a particle.
  Num("physics_particle_get_data_particle", {N(2), N(buf), N(2)});
  Num("physics_particle_group_get_data", {N(0), N(buf), N(2)});  // no such group
  for (int k = 0; k < 16; ++k) ASSERT_EQ(b->data[k], 0);
  EXPECT_TRUE(errors.empty());
  for (double bad : {-1.0, 99.0, double(buf + 1)}) {
    errors.clear();
    EXPECT_EQ(Num("physics_particle_get_data", {N(bad), N(2)}), -1);
    EXPECT_EQ(Num("physics_particle_get_data_particle", {N(0), N(bad), N(2)}), -1);
    EXPECT_EQ(Num("physics_particle_group_get_data", {N(0), N(bad), N(2)}), -1);
    // One message from each of the three calls; the buffer is checked even though group 0 does not
    // exist either.
    EXPECT_EQ(errors, std::vector<std::string>(3, "Illegal Buffer Index")) << bad;
  }
}

// --- parameters -------------------------------------------------------------------------------------

TEST_F(PhysicsParticleTest, ParametersReadBackAndValuesThatWouldDivideAreRefused) {
  Call("physics_particle_set_radius", {N(4)});
  EXPECT_NEAR(Num("physics_particle_get_radius", {}), 4, 1e-5);
  // 4 pixels are 0.4 metres, hence a diameter of 0.8 and an inverse of 1 / 0.8 = 1.25. The derived
  // values have to follow the setter, as these checks read them directly.
  EXPECT_FLOAT_EQ(PS().diameter, 0.8f);
  EXPECT_FLOAT_EQ(PS().inverseDiameter, 1.25f);
  Call("physics_particle_set_density", {N(2)});
  Call("physics_particle_set_damping", {N(0.5)});
  Call("physics_particle_set_gravity_scale", {N(-1)});
  Call("physics_particle_set_max_count", {N(100)});
  EXPECT_EQ(Num("physics_particle_get_density", {}), 2);
  EXPECT_FLOAT_EQ(PS().inverseDensity, 0.5f);
  EXPECT_EQ(Num("physics_particle_get_damping", {}), 0.5);
  EXPECT_EQ(Num("physics_particle_get_gravity_scale", {}), -1);
  EXPECT_EQ(Num("physics_particle_get_max_count", {}), 100);
  EXPECT_TRUE(errors.empty());
  const char* setters[] = {"physics_particle_set_radius", "physics_particle_set_density",
                           "physics_particle_set_max_count"};
  for (const char* name : setters) {
    // Zero, a negative number and NaN are refused by all three setters; infinity is tried on
    // radius and density and left out for the maximum count.
    for (double bad : {0.0, -3.0, double(NAN), double(INFINITY)}) {
      if (std::string(name) == "physics_particle_set_max_count" && std::isinf(bad)) continue;
      errors.clear();
      Call(name, {N(bad)});
      ASSERT_EQ(errors.size(), 1u) << name << " " << bad;
      // rfind with position 0 tests for a prefix: the message has to begin with the name of the
      // setter that was called.
      EXPECT_EQ(errors[0].rfind(name, 0), 0u) << errors[0];
    }
  }
  // The values set at the start are still there, so a refused call leaves the old setting alone.
  EXPECT_NEAR(Num("physics_particle_get_radius", {}), 4, 1e-5);
  EXPECT_EQ(Num("physics_particle_get_density", {}), 2);
  EXPECT_EQ(Num("physics_particle_get_max_count", {}), 100);
}

TEST_F(PhysicsParticleTest, CreationStopsAtTheMaximumAndRefusesNonFiniteValues) {
  Call("physics_particle_set_max_count", {N(2)});
  EXPECT_EQ(Create(0, 0), 0);
  EXPECT_EQ(Create(5, 0), 1);
  // Reaching the maximum gives -1 without a message; the error count of 2 further down comes from
  // the two non-finite calls alone.
  EXPECT_EQ(Create(10, 0), -1);
  EXPECT_EQ(PS().Count(), 2);
  Call("physics_particle_set_max_count", {N(50)});
  EXPECT_EQ(Create(std::nan(""), 0), -1);
  // Here the position is fine and the horizontal velocity is infinite, so velocities are checked
  // as well as positions.
  EXPECT_EQ(Create(0, 0, 0, 0, 1, 0, INFINITY), -1);
  EXPECT_EQ(errors.size(), 2u);
  // A group fills up to the maximum and no further.
  Call("physics_particle_set_radius", {N(2)});
  // Two particles exist already, so the group gets 48 of the many that its 60 by 60 pixel box
  // could hold.
  BoxGroup(100, 100, 30, 30);
  EXPECT_EQ(PS().Count(), 50);
  // Unknown flag bits are kept.
  EXPECT_EQ(PS().flags[0], 0u);
  // Bit 0 is joined by a bit with no meaning here. Bit 1 is avoided, since it marks a particle for
  // removal and the count after the step would drop.
  Call("physics_particle_set_flags", {N(0), N(double(1u << 30 | 1u))});
  Call("physics_particle_set_flags", {N(50), N(7)});  // the count: nothing
  EXPECT_EQ(PS().flags[0], 1u << 30 | 1u);
  Steps(1);
  EXPECT_EQ(PS().Count(), 50);
}

// --- groups -----------------------------------------------------------------------------------------

TEST_F(PhysicsParticleTest, GroupSlotsAreReusedAndTheTableGrowsByHalf) {
  EXPECT_EQ(BoxGroup(50, 50, 5, 5), 0);
  EXPECT_EQ(W()->particleGroups.size(), 1u);
  EXPECT_EQ(int32_t(Num("physics_particle_group_end", {})), 1) << "a second end: a second group, same definition";
  EXPECT_EQ(W()->particleGroups.size(), 3u) << "a full table of 1 grows to (1 + 1) * 3 / 2";
  EXPECT_EQ(Num("physics_particle_group_count", {N(1)}), Num("physics_particle_group_count", {N(0)}));
  EXPECT_GT(Num("physics_particle_group_count", {N(0)}), 0);
  EXPECT_EQ(BoxGroup(150, 50, 5, 5), 2);
  Call("physics_particle_group_delete", {N(1)});
  EXPECT_EQ(Num("physics_particle_group_count", {N(1)}), 0) << "a deleted slot counts 0";
  Call("physics_particle_group_delete", {N(1)});  // twice: nothing
  // 3 is the table's size at this point, the first slot number out of range.
  for (double bad : {-1.0, 3.0, 1e9}) EXPECT_EQ(Num("physics_particle_group_count", {N(bad)}), 0);
  EXPECT_EQ(int32_t(Num("physics_particle_group_end", {})), 1) << "the first empty slot";
  EXPECT_EQ(int32_t(Num("physics_particle_group_end", {})), 3);
  // Slots 0 to 2 were taken again, so the group in slot 3 needed a larger table: (3 + 1) * 3 / 2 =
  // 6.
  EXPECT_EQ(W()->particleGroups.size(), 6u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsParticleTest, GroupShapePlacementAndStatistics) {
  // No begin is needed to set a shape. The second extent of 10 pixels is 1 metre, so both the
  // replaced and the normal case can be read off the bounds.
  Call("physics_particle_group_box", {N(0), N(10), N(0)});
  const b2AABB box = W()->parts->groupShape.Bounds();
  EXPECT_FLOAT_EQ(box.upperBound.x, 0.1f) << "a half extent of 0 counts as 1 pixel";
  EXPECT_FLOAT_EQ(box.upperBound.y, 1.0f);
  EXPECT_FLOAT_EQ(box.lowerBound.x, -0.1f);

  Call("physics_particle_set_radius", {N(2)});
  const int32_t g = BoxGroup(100, 50, 20, 10, 0, 0, 3, 30);
  // The angle given was 30. It is negated when the group begins, and the getter converts it to
  // degrees without turning the sign again, so -30 comes back.
  EXPECT_NEAR(Num("physics_particle_group_get_angle", {N(g)}), -30, 1e-4) << "kept as begun, not negated back";
  EXPECT_NEAR(Num("physics_particle_group_get_x", {N(g)}), 100, 1e-4);
  EXPECT_NEAR(Num("physics_particle_group_get_y", {N(g)}), 50, 1e-4);
  const double count = Num("physics_particle_group_count", {N(g)});
  ASSERT_GT(count, 20);
  const double mass = Num("physics_particle_group_get_mass", {N(g)});
  EXPECT_GT(mass, 0);
  // Particles weigh the same, so the group's mass is the particle mass times the count.
  EXPECT_NEAR(mass, count * PS().ParticleMass(), 1e-4);
  // The centre is averaged over separate particles, which need not lie evenly about the middle of
  // the box, hence the 2 pixels of tolerance. The group's own x and y above are the placement and
  // are exact.
  EXPECT_NEAR(Num("physics_particle_group_get_centre_x", {N(g)}), 100, 2);
  EXPECT_NEAR(Num("physics_particle_group_get_centre_y", {N(g)}), 50, 2);
  EXPECT_GT(Num("physics_particle_group_get_inertia", {N(g)}), 0);
  // Every particle took the group's category and colour.
  const ParticleGroup* pg = W()->ParticleGroupAt(g);
  // A group owns the consecutive indices from first up to, but not including, last.
  for (int32_t i = pg->first; i < pg->last; ++i) {
    EXPECT_EQ(PS().category[size_t(i)], 3);
    EXPECT_EQ(PS().colour[size_t(i)].g, 255);
  }
  for (const char* stat : {"physics_particle_group_get_mass", "physics_particle_group_get_vel_x",
                           "physics_particle_group_get_ang_vel", "physics_particle_group_get_angle"})
    EXPECT_EQ(Num(stat, {N(g + 1)}), 0) << stat;
  Call("physics_particle_set_group_flags", {N(g), N(6)});
  EXPECT_EQ(Num("physics_particle_get_group_flags", {N(g)}), 6);
  EXPECT_EQ(Num("physics_particle_get_group_flags", {N(g + 1)}), 0);
}

TEST_F(PhysicsParticleTest, GroupVelocityIsLinearPlusSpin) {
  Call("physics_particle_set_radius", {N(2)});
  // The values after the angle are the linear velocity (10, 0) in pixels a second and the spin of
  // 90 degrees a second.
  Call("physics_particle_group_begin",
       {N(0), N(0), N(100), N(100), N(0), N(10), N(0), N(90), N(0), N(1), N(1), N(0)});
  Call("physics_particle_group_circle", {N(10), N(0)});
  const int32_t g = int32_t(Num("physics_particle_group_end", {}));
  // Both are worked out from the particles' own velocities and positions, which is why they come
  // near the given numbers and not exactly on them. The spin keeps its sign, unlike the angle.
  EXPECT_NEAR(Num("physics_particle_group_get_vel_x", {N(g)}), 10, 0.5);
  EXPECT_NEAR(Num("physics_particle_group_get_ang_vel", {N(g)}), 90, 1);
  // Every particle lies inside the circle.
  const ParticleGroup* pg = W()->ParticleGroupAt(g);
  // Positions are in metres: the centre (100, 100) is (10, 10) and the radius of 10 pixels is 1.
  for (int32_t i = pg->first; i < pg->last; ++i)
    EXPECT_LE(b2Distance(PS().pos[size_t(i)], b2Vec2(10, 10)), 1.0f + 1e-5f);
}

TEST_F(PhysicsParticleTest, PolygonGroupsUpToThirtyTwoPointsAndDegenerateShapes) {
  Call("physics_particle_set_radius", {N(2)});
  Call("physics_particle_group_begin", {N(0), N(0), N(100), N(100), N(0), N(0), N(0), N(0), N(0), N(1), N(1), N(0)});
  Call("physics_particle_group_polygon", {N(0)});
  // A 40-gon of radius 20: only the first 32 points are kept.
  for (int k = 0; k < 40; ++k)
    Call("physics_particle_group_add_point", {N(20 * std::cos(k * 2 * M_PI / 40)), N(20 * std::sin(k * 2 * M_PI / 40)), N(0)});
  // Points 33 to 40 are dropped. The kept ones stand 9 degrees apart and span 31 * 9 = 279
  // degrees; the outline closes straight from the last to the first and still holds plenty of
  // particles.
  EXPECT_EQ(W()->parts->groupShape.points.size(), 32u);
  const int32_t g = int32_t(Num("physics_particle_group_end", {}));
  EXPECT_GT(Num("physics_particle_group_count", {N(g)}), 50);
  // Two points enclose nothing: a group without particles, dropped at the next step.
  Call("physics_particle_group_polygon", {N(0)});
  Call("physics_particle_group_add_point", {N(0), N(0), N(0)});
  Call("physics_particle_group_add_point", {N(10), N(0), N(0)});
  const int32_t empty = int32_t(Num("physics_particle_group_end", {}));
  EXPECT_EQ(Num("physics_particle_group_count", {N(empty)}), 0);
  Steps(1);
  EXPECT_EQ(W()->ParticleGroupAt(empty), nullptr) << "the emptied group's slot is empty, not dangling";
  // A shape too large to fill is refused.
  Call("physics_particle_group_circle", {N(1e9), N(0)});
  EXPECT_EQ(Num("physics_particle_group_end", {}), -1);
  EXPECT_EQ(errors.size(), 1u);
}

// A category of 0 stands for every particle, whatever its own category. The flags are replaced and
// not combined: the second particle goes from 2 to 64, not 66.
TEST_F(PhysicsParticleTest, CategoryFlagsReplaceTheFlagsOfTheCategoryOrOfEveryParticle) {
  Create(0, 0, 1, 0, 1, 5);
  Create(10, 0, 2, 0, 1, 6);
  Create(20, 0, 0, 0, 1, 0);
  Call("physics_particle_set_category_flags", {N(6), N(64)});
  EXPECT_EQ(PS().flags, (std::vector<uint32_t>{1, 64, 0}));
  Call("physics_particle_set_category_flags", {N(0), N(32)});
  EXPECT_EQ(PS().flags, (std::vector<uint32_t>{32, 32, 32}));
}

// --- deletion -----------------------------------------------------------------------------------------

TEST_F(PhysicsParticleTest, DeleteByIndexIncludingTheFirstAtTheNextStep) {
  // Categories 1 to 4 serve as names, since indices shift when particles are removed.
  for (int k = 0; k < 4; ++k) Create(k * 50, 0, 0, 0, 1, k + 1);
  Call("physics_particle_delete", {N(0)});
  // Index 2 still means the third particle, because the first deletion has not moved anything yet.
  Call("physics_particle_delete", {N(2)});
  EXPECT_EQ(Num("physics_particle_count", {}), 4) << "marked, not yet removed";
  for (double bad : {-1.0, 4.0, 1e12}) Call("physics_particle_delete", {N(bad)});
  EXPECT_TRUE(errors.empty()) << "out of range: silent without physics_debug";
  Call("physics_debug", {N(1)});
  // Index 4 is the count. The same call was silent above; the debug switch turns it into a
  // message.
  Call("physics_particle_delete", {N(4)});
  EXPECT_EQ(errors, std::vector<std::string>{"index<m_count && index>0"});
  Call("physics_debug", {N(0)});
  Steps(1);
  // Particles 0 and 2 are gone together and the survivors keep their order.
  EXPECT_EQ(PS().category, (std::vector<int32_t>{2, 4}));
}

// Each region is tried on a fresh lattice, and the categories left after one step are compared
// with the expected ones. Categories identify the particles because the indices close up on
// removal.
TEST_F(PhysicsParticleTest, RegionsDeleteExactlyTheParticlesInside) {
  // A 5 x 5 lattice every 10 pixels from (0, 0), category = 10 * row + column.
  auto fill = [&] {
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) Create(x * 10, y * 10, 0, 0, 1, y * 10 + x);
  };
  struct Case {
    const char* what;
    std::function<void()> region;
    std::set<int32_t> gone;
  };
  // The circle reaches 10.5 pixels, enough for neighbours at 10 but not for diagonals at 14.1. The
  // box is given by centre and half extents: x from -5 to 15 and y from -1 to 11, so two columns
  // and two rows. The triangle's long side is x + y = 24, which takes in lattice points whose
  // coordinates add up to 20 or less; the seventh number has no partner and is ignored.
  const Case cases[] = {
      {"circle", [&] { Call("physics_particle_delete_region_circle", {N(20), N(20), N(10.5)}); }, {12, 21, 22, 23, 32}},
      {"box", [&] { Call("physics_particle_delete_region_box", {N(5), N(5), N(10), N(6)}); }, {0, 1, 10, 11}},
      {"triangle from a list of 7 numbers",
       [&] { Call("physics_particle_delete_region_poly", {N(List({-1, -1, 25, -1, -1, 25, 1000}))}); },
       {0, 1, 2, 10, 11, 20}},
      {"two points: nothing", [&] { Call("physics_particle_delete_region_poly", {N(List({0, 0, 40, 40}))}); }, {}},
      {"empty list: nothing", [&] { Call("physics_particle_delete_region_poly", {N(List({}))}); }, {}},
  };
  for (const Case& c : cases) {
    fill();
    c.region();
    Steps(1);
    std::set<int32_t> left(PS().category.begin(), PS().category.end());
    for (int32_t k = 0; k < 45; ++k) {
      // The last digit is the column, so numbers ending in 5 to 9 name no lattice point.
      if (k % 10 >= 5) continue;
      EXPECT_EQ(left.count(k), c.gone.count(k) ? 0u : 1u) << c.what << " particle " << k;
    }
    // Clears the survivors, so that categories from one case cannot be counted in the next.
    Call("physics_particle_delete_region_box", {N(0), N(0), N(1000), N(1000)});
    Steps(1);
    ASSERT_EQ(PS().Count(), 0);
  }
  EXPECT_TRUE(errors.empty());
  // The last list made has the highest id noted, so the id after it belongs to no list.
  Call("physics_particle_delete_region_poly", {N(lists_.back() + 1)});
  Call("physics_particle_delete_region_poly", {N(-1)});
  EXPECT_EQ(errors, std::vector<std::string>(2, "Data structure with index does not exist."));
}

// The layout is a's particles, the lone one, then b's. Removing from the first two blocks must
// shift b down and correct the ranges of both groups, with no gap and no change of order between
// blocks.
TEST_F(PhysicsParticleTest, ZombiesGoAtTheNextStepAndGroupRangesStayCompact) {
  Call("physics_particle_set_radius", {N(2)});
  Call("physics_world_gravity", {N(0), N(0)});
  const int32_t a = BoxGroup(50, 50, 6, 6, 0, 0, 1);
  const int32_t lone = Create(500, 500, 0, 0, 1, 9);
  const int32_t b = BoxGroup(200, 50, 6, 6, 0, 0, 2);
  // These pointers stay valid across the step, as the groups are updated in place while they still
  // have particles.
  const ParticleGroup* ga = W()->ParticleGroupAt(a);
  const ParticleGroup* gb = W()->ParticleGroupAt(b);
  const int32_t na = ga->Count(), nb = gb->Count();
  ASSERT_GT(na, 4);
  // Setting the flag by hand and calling the delete built-in lead to the same removal, so a loses
  // two particles in all.
  Call("physics_particle_set_flags", {N(1), N(2)});  // zombie
  Call("physics_particle_delete", {N(3)});
  Call("physics_particle_delete", {N(lone)});
  Steps(1);
  EXPECT_EQ(ga->first, 0);
  EXPECT_EQ(ga->Count(), na - 2);
  EXPECT_EQ(gb->first, ga->last) << "b moved down over the lone particle's place";
  EXPECT_EQ(gb->Count(), nb);
  EXPECT_EQ(PS().Count(), na - 2 + nb);
  for (int32_t i = 0; i < PS().Count(); ++i)
    EXPECT_EQ(PS().category[size_t(i)], i < ga->last ? 1 : 2) << i;
  // Deleting a group empties its slot at once and the group with its last particle.
  Call("physics_particle_group_delete", {N(a)});
  EXPECT_EQ(W()->ParticleGroupAt(a), nullptr);
  Steps(1);
  EXPECT_EQ(PS().Count(), nb);
  EXPECT_EQ(gb->first, 0);
  EXPECT_EQ(PS().Groups().size(), 1u);
}

// The order at first is a, the lone particle, c, b. Particle indices of a group must stay
// consecutive, so joining b to a has to move b's block past c and the lone particle, and the
// ranges of the groups in between must move along.
TEST_F(PhysicsParticleTest, JoinMovesTheSecondGroupNextToTheFirst) {
  Call("physics_particle_set_radius", {N(2)});
  Call("physics_world_gravity", {N(0), N(0)});
  const int32_t a = BoxGroup(50, 50, 6, 6, 0, 0, 1);
  Create(500, 500, 0, 0, 1, 9);
  const int32_t c = BoxGroup(300, 50, 6, 6, 0, 0, 3);
  const int32_t b = BoxGroup(200, 50, 6, 6, 0, 0, 2);
  const int32_t na = int32_t(Num("physics_particle_group_count", {N(a)}));
  const int32_t nb = int32_t(Num("physics_particle_group_count", {N(b)}));
  Call("physics_particle_group_join", {N(a), N(a)});  // itself: nothing
  EXPECT_EQ(Num("physics_particle_group_count", {N(a)}), na);
  Call("physics_particle_group_join", {N(a), N(b)});
  EXPECT_EQ(W()->ParticleGroupAt(b), nullptr);
  EXPECT_EQ(Num("physics_particle_group_count", {N(a)}), na + nb);
  const ParticleGroup* ga = W()->ParticleGroupAt(a);
  const ParticleGroup* gc = W()->ParticleGroupAt(c);
  for (int32_t i = ga->first; i < ga->last; ++i) {
    EXPECT_EQ(PS().groupOf[size_t(i)], ga);
    // a was created first and starts at index 0, so indices below na are its own particles and the
    // rest came from b.
    EXPECT_EQ(PS().category[size_t(i)], i < na ? 1 : 2) << i;
  }
  EXPECT_EQ(PS().category[size_t(ga->last)], 9) << "the lone particle follows the joined group";
  for (int32_t i = gc->first; i < gc->last; ++i) EXPECT_EQ(PS().category[size_t(i)], 3);
  EXPECT_EQ(gc->last, PS().Count());
  // Joining a later group into c the other way round: c's block moves down instead.
  Call("physics_particle_group_join", {N(c), N(a)});
  // The order was a, the lone particle, c. With a's and c's particles side by side, the lone
  // particle is pushed to index 0 and the joined group takes everything after it.
  EXPECT_EQ(gc->first, 1);
  EXPECT_EQ(PS().category[0], 9);
  EXPECT_EQ(Num("physics_particle_group_count", {N(c)}), PS().Count() - 1);
}

// --- without a world -----------------------------------------------------------------------------

TEST_F(PhysicsParticleTest, WithoutAWorldEachBuiltInReportsItsTextAndChangesNothing) {
  struct Case {
    const char* name;
    int argc;
    const char* text;  // null: the bare text
    double result;     // -2: none expected
  };
  // The texts are matched as written, and several do not repeat the built-in's name: both draw
  // functions share one, the getters of the parameters leave out "get", and a null stands for the
  // sentence without any name before it.
  const Case cases[] = {
      {"physics_particle_create", 8, "physics_particle_create", -1},
      {"physics_particle_delete", 1, "physics_particle_delete", -2},
      {"physics_particle_delete_region_circle", 3, "physics_particle_delete_region_circle", -2},
      {"physics_particle_delete_region_box", 4, "physics_particle_delete_region_box", -2},
      {"physics_particle_delete_region_poly", 1, "physics_particle_delete_region_poly", -2},
      {"physics_particle_set_flags", 2, nullptr, -2},
      {"physics_particle_set_category_flags", 2, nullptr, -2},
      {"physics_particle_draw", 4, "physics_particles_draw", -2},
      {"physics_particle_draw_ext", 9, "physics_particles_draw", -2},
      {"physics_particle_count", 0, "physics_particle_count", -1},
      {"physics_particle_get_data", 2, "physics_particle_data", -1},
      {"physics_particle_get_data_particle", 3, "physics_particle_get_data_particle", -1},
      {"physics_particle_group_begin", 12, "physics_particle_group_begin", -2},
      {"physics_particle_group_circle", 2, "physics_particle_group_circle", -2},
      {"physics_particle_group_box", 3, "physics_particle_group_box", -2},
      {"physics_particle_group_polygon", 1, "physics_particle_group_polygon", -2},
      {"physics_particle_group_add_point", 3, "physics_particle_group_add_point", -2},
      {"physics_particle_group_end", 0, "physics_particle_group_end", -1},
      {"physics_particle_group_join", 2, "physics_particle_group_join", -2},
      {"physics_particle_group_delete", 1, "physics_particle_group_delete", -2},
      {"physics_particle_group_count", 1, "physics_particle_group_count", -1},
      {"physics_particle_group_get_data", 3, "physics_particle_group_get_data", -1},
      {"physics_particle_group_get_mass", 1, "physics_particle_group_get_mass", -1},
      {"physics_particle_group_get_inertia", 1, "physics_particle_group_get_inertia", -1},
      {"physics_particle_group_get_centre_x", 1, "physics_particle_group_get_centre_x", -1},
      {"physics_particle_group_get_centre_y", 1, "physics_particle_group_get_centre_y", -1},
      {"physics_particle_group_get_vel_x", 1, "physics_particle_group_get_vel_x", -1},
      {"physics_particle_group_get_vel_y", 1, "physics_particle_group_get_vel_y", -1},
      {"physics_particle_group_get_ang_vel", 1, nullptr, -1},
      {"physics_particle_group_get_x", 1, "physics_particle_group_get_x", -1},
      {"physics_particle_group_get_y", 1, "physics_particle_group_get_y", -1},
      {"physics_particle_group_get_angle", 1, "physics_particle_group_get_angle", -1},
      {"physics_particle_set_group_flags", 2, nullptr, -2},
      {"physics_particle_get_group_flags", 1, nullptr, -1},
      {"physics_particle_get_max_count", 0, "physics_particle_max_count", -1},
      {"physics_particle_get_radius", 0, "physics_particle_radius", -1},
      {"physics_particle_get_density", 0, "physics_particle_density", -1},
      {"physics_particle_get_damping", 0, "physics_particle_damping", -1},
      {"physics_particle_get_gravity_scale", 0, "physics_particle_gravity_scale", -1},
      {"physics_particle_set_max_count", 1, "physics_particle_set_max_count", -2},
      {"physics_particle_set_radius", 1, "physics_particle_set_radius", -2},
      {"physics_particle_set_density", 1, nullptr, -2},
      {"physics_particle_set_damping", 1, "physics_particle_set_damping", -2},
      {"physics_particle_set_gravity_scale", 1, "physics_particle_set_gravity_scale", -2},
  };
  // Adding or removing a row means changing this number too.
  static_assert(sizeof cases / sizeof cases[0] == 44);
  // The world is set aside and not deleted, and put back below, so the last check can look at it
  // and the teardown finds it again.
  CPhysicsWorld* kept = room_.world;
  room_.world = nullptr;
  const std::string bare = "The current room does not have a physics world representation";
  for (const Case& c : cases) {
    errors.clear();
    int32_t id = -1;
    ASSERT_TRUE(vm::FunctionFind(c.name, &id)) << c.name;
    // The declared argument count is checked as well, since the call below passes exactly that
    // many.
    EXPECT_EQ(vm::Builtin_Get(id)->argCount, c.argc) << c.name;
    const RValue r = Call(c.name, std::vector<RValue>(size_t(c.argc), N(1)));
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0], c.text ? std::string(c.text) + "() " + bare : bare) << c.name;
    if (c.result != -2) {
      EXPECT_EQ(RValue_GetKind(&r), uint32_t(VALUE_REAL)) << c.name;
      EXPECT_EQ(r.val, c.result) << c.name;
    }
  }
  room_.world = kept;
  // The create call made with no world in the room did not reach the world that was set aside.
  EXPECT_EQ(PS().Count(), 0);
}

// Every particle built-in with hostile numbers in every argument, on a world with particles and
// groups, then stepped: each call ends, and the step keeps every particle finite.
TEST_F(PhysicsParticleTest, HostileArgumentsEndEveryCallAndTheStepStaysFinite) {
  Call("physics_particle_set_radius", {N(2)});
  BoxGroup(100, 100, 10, 10, kParticleSpring | kParticleElastic);
  BoxGroup(200, 100, 10, 10, 0, kGroupRigid | kGroupSolid);
  // One particle for each of the lowest five flag bits, among them the removal flag and the wall
  // flag.
  for (int k = 0; k < 5; ++k) Create(300 + 3 * k, 100, 1u << k);
  // Besides the non-finite and huge values, 2147483648 is one more than a signed 32-bit integer
  // can hold, and 3e9 would fit an unsigned one but not a signed one.
  const double values[] = {NAN, INFINITY, -INFINITY, -1e300, 1e300, 1e30, -1, 0, 1, 3e9, 2147483648.0};
  size_t count = 0;
  // The names and argument counts come from the module's own table, so a built-in added there is
  // covered without a change here.
  const PhysicsBuiltinEntry* entries = Physics_ParticleBuiltins(&count);
  for (double v : values) {
    for (size_t e = 0; e < count; ++e) {
      if (std::string(entries[e].name).find("draw") != std::string::npos) continue;  // drawn in the draw tests
      // Of these values 1 alone passes as a radius. Written as a negated range, the test also
      // skips NaN, for which both comparisons are false.
      if (std::string(entries[e].name).find("set_radius") != std::string::npos && !(v > 0 && v < 1e6)) continue;
      Call(entries[e].name, std::vector<RValue>(size_t(entries[e].argc), N(v)));
    }
    // The calls above may have left a radius or maximum that would spoil later rounds, for
    // instance a maximum of 1, so both are put back before stepping.
    Call("physics_particle_set_radius", {N(2)});
    Call("physics_particle_set_max_count", {N(100000)});
    Steps(2);
    for (int32_t i = 0; i < PS().Count(); ++i)
      ASSERT_TRUE(std::isfinite(PS().vel[size_t(i)].x) && std::isfinite(PS().vel[size_t(i)].y)) << v << " " << i;
  }
}

// --- the solver ---------------------------------------------------------------------------------------

class ParticleSolverTest : public PhysicsParticleTest {
 protected:
  void SetUp() override {
    PhysicsParticleTest::SetUp();
    Call("physics_particle_set_radius", {N(2)});
  }
  // A static box fixture of half size (w, h) pixels centred at (x, y).
  CInstance* Wall(float x, float y, float w, float h) { return Body(0, x, y, Box(w, h, 0)); }
  // An open box from (x0, y0) to (x1, y1) (inside), walls 10 pixels thick.
  void OpenBox(float x0, float y0, float x1, float y1) {
    Wall((x0 + x1) / 2, y1 + 10, (x1 - x0) / 2 + 20, 10);
    Wall(x0 - 10, (y0 + y1) / 2, 10, (y1 - y0) / 2 + 20);
    Wall(x1 + 10, (y0 + y1) / 2, 10, (y1 - y0) / 2 + 20);
  }
  static constexpr int kTenSeconds = 600;
};

TEST_F(ParticleSolverTest, WaterPouredIntoABoxStaysInsideAndWallsNeverMove) {
  OpenBox(0, 0, 200, 200);
  const int32_t water = BoxGroup(100, 60, 40, 40);
  const int32_t count = int32_t(Num("physics_particle_group_count", {N(water)}));
  ASSERT_GT(count, 300);
  // A pouring stream, and a row of wall particles across the box.
  for (int k = 0; k < 20; ++k) Create(30, 10 + 3 * k, 0, 0, 1, 0, 0, 200);
  // The indices can be kept over the whole run because nothing is deleted or joined, so no
  // particle changes its place.
  std::vector<int32_t> walls;
  for (int k = 0; k < 10; ++k) walls.push_back(Create(40 + 12 * k, 150, kParticleWall));
  std::vector<b2Vec2> wallAt;
  for (int32_t i : walls) wallAt.push_back(PS().pos[size_t(i)]);
  Steps(kTenSeconds);
  EXPECT_EQ(PS().Count(), count + 30);
  for (size_t k = 0; k < walls.size(); ++k) {
    // Compared exactly and without tolerance: a wall particle must not drift even by rounding.
    EXPECT_EQ(PS().pos[size_t(walls[k])].x, wallAt[k].x);
    EXPECT_EQ(PS().pos[size_t(walls[k])].y, wallAt[k].y);
  }
  int32_t resting = 0;
  for (int32_t i = 0; i < PS().Count(); ++i) {
    // Dividing by the scale brings metres back to pixels. There is no lower limit for y, since the
    // box is open and water may splash above it.
    const b2Vec2 p = (1 / W()->scale) * PS().pos[size_t(i)];
    EXPECT_TRUE(p.x > 0 && p.x < 200 && p.y < 200) << i << " at " << p.x << ", " << p.y;
    // Slow means under 30 pixels a second. The ten wall particles count as resting too.
    resting += PS().vel[size_t(i)].Length() / W()->scale < 30 ? 1 : 0;
  }
  EXPECT_GT(resting, PS().Count() * 9 / 10) << "the water has settled";
}

TEST_F(ParticleSolverTest, ParticlesComeToRestOnAStaticEdge) {
  const int32_t f = int32_t(Num("physics_fixture_create", {}));
  // The edge is relative to the body at (100, 100), so it runs from x = -100 to 300 at y = 100.
  // The particles start 9 pixels apart, too far to touch, so each one has to be held by the edge
  // itself.
  Call("physics_fixture_set_edge_shape", {N(f), N(-200), N(0), N(200), N(0)});
  Body(0, 100, 100, f);
  for (int k = 0; k < 10; ++k) Create(60 + 9 * k, 40 + k);
  Steps(kTenSeconds);
  for (int32_t i = 0; i < PS().Count(); ++i) {
    const b2Vec2 p = (1 / W()->scale) * PS().pos[size_t(i)];
    EXPECT_LT(p.y, 100) << "above the edge";
    EXPECT_GT(p.y, 90) << "and on it";
    EXPECT_LT(PS().vel[size_t(i)].Length() / W()->scale, 5) << "at rest";
  }
}

TEST_F(ParticleSolverTest, ARigidGroupKeepsItsShape) {
  OpenBox(0, 0, 300, 200);
  BoxGroup(150, 150, 100, 30);  // water below
  const int32_t rigid = BoxGroup(120, 60, 15, 10, 0, kGroupRigid, 0, 20);
  const ParticleGroup* g = W()->ParticleGroupAt(rigid);
  ASSERT_NE(g, nullptr);
  // Distances between all pairs do not change when a body moves or turns, so comparing them tests
  // the shape alone. The pairs come in the same order both times because the indices within the
  // group stay the same.
  auto distances = [&] {
    std::vector<float> d;
    for (int32_t i = g->first; i < g->last; ++i)
      for (int32_t j = i + 1; j < g->last; ++j) d.push_back(b2Distance(PS().pos[size_t(i)], PS().pos[size_t(j)]));
    return d;
  };
  const std::vector<float> before = distances();
  // The group's first particle serves as the measure of how far the group has moved.
  const b2Vec2 startCentre = PS().pos[size_t(g->first)];
  Steps(kTenSeconds);
  const std::vector<float> after = distances();
  ASSERT_EQ(after.size(), before.size());
  for (size_t k = 0; k < before.size(); ++k) ASSERT_NEAR(after[k], before[k], before[k] * 0.01f) << k;
  EXPECT_GT(PS().pos[size_t(g->first)].y, startCentre.y) << "it fell";
}

TEST_F(ParticleSolverTest, ADynamicBoxDroppedIntoWaterIsSlowedAndPushedUp) {
  int hits = 0;
  CollideCounting(1, 0, &hits);
  Link();
  // Runs the same drop with or without water and returns the box's final height in pixels and its
  // speed after 2 seconds. Each run gets a new world so that nothing is carried over, and the
  // radius must be set again because the one from SetUp went with the old world.
  auto dropped = [&](bool water) {
    delete room_.world;
    room_.world = new CPhysicsWorld(30, 0.1f);
    Call("physics_particle_set_radius", {N(2)});
    OpenBox(0, 0, 300, 300);
    // The water fills y from 170 to 290, below the box, which starts at y = 40.
    if (water) BoxGroup(150, 230, 140, 60);
    CInstance* box = Body(1, 150, 40, Box(15, 15, 0.5));
    Steps(120);  // 2 s: into the water, not yet on the floor
    const float speed = box->PhysicsObject()->body->GetLinearVelocity().y;
    Steps(kTenSeconds - 120);
    return std::pair<float, float>(box->PhysicsObject()->body->GetPosition().y / W()->scale, speed);
  };
  const auto [dryY, drySpeed] = dropped(false);
  const auto [wetY, wetSpeed] = dropped(true);
  // Lying on the floor at 300, a box of half height 15 has its centre at 285. As y grows
  // downwards, a smaller wet value means that the box is higher.
  EXPECT_NEAR(dryY, 300 - 15, 3) << "without water it lies on the floor";
  EXPECT_LT(wetY, dryY - 20) << "the water holds it up";
  EXPECT_LT(wetSpeed, drySpeed) << "and slows its fall";
}

TEST_F(ParticleSolverTest, SpringAndElasticGroupsHoldTogetherWhereWaterSpreads) {
  OpenBox(0, 0, 400, 200);
  // The width of a group after it has fallen onto the floor, against its width at the start.
  auto spread = [&](double flags) {
    const int32_t slot = BoxGroup(200, 150, 20, 20, flags);
    const ParticleGroup* g = W()->ParticleGroupAt(slot);
    auto width = [&] {
      // The limits start far outside the box on the wrong sides, so the first particle sets both.
      float lo = 1e9f, hi = -1e9f;
      for (int32_t i = g->first; i < g->last; ++i) lo = std::min(lo, PS().pos[size_t(i)].x), hi = std::max(hi, PS().pos[size_t(i)].x);
      return hi - lo;
    };
    const float before = width();
    Steps(180);
    const float after = width();
    Call("physics_particle_group_delete", {N(slot)});
    Steps(1);
    return after / before;
  };
  // The bounds of 1.5 and 1.3 leave a gap between them, so a group with a flag that does nothing
  // would fail.
  EXPECT_GT(spread(0), 1.5) << "water spreads over the floor";
  EXPECT_LT(spread(kParticleSpring), 1.3);
  EXPECT_LT(spread(kParticleElastic), 1.3);
}

TEST_F(ParticleSolverTest, ColourMixingBlendsTouchingParticlesThatBothMix) {
  // Without gravity the pairs stay where they were put: 2 pixels apart within a pair, so touching,
  // and 100 pixels from the other pair.
  Call("physics_world_gravity", {N(0), N(0)});
  Create(100, 100, kParticleColourMixing, 0x0000FF);
  Create(102, 100, kParticleColourMixing, 0xFF0000);
  Create(200, 100, kParticleColourMixing, 0x0000FF);
  Create(202, 100, 0, 0xFF0000);
  Steps(1);
  for (const ParticleColour& c : {PS().colour[0], PS().colour[1]}) {
    // Red 255 and 0 meet at 127.5, and so does blue. Whole-number channels cannot hold that, hence
    // the tolerance of 1.
    EXPECT_NEAR(c.r, 127.5, 1) << "half way";
    EXPECT_NEAR(c.b, 127.5, 1);
  }
  // Particle 2 has the mixing flag itself, yet keeps its full red: one willing particle in a pair
  // is not enough.
  EXPECT_EQ(PS().colour[2].r, 255) << "its neighbour does not mix";
  EXPECT_EQ(PS().colour[3].b, 255);
}

}  // namespace
