// The phy_ instance variables over a real body: units, flags and the reported contact.
#include <cmath>

#include "physics_fixture.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"

namespace {

// Every test reaches the variables by name, as Variable_BuiltIn_Find feeds both Get and Set, while
// bodies are made and checked through the physics layer directly.
class PhysicsVarTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    Timing_SetFixedFrameRate(60);
    Object_Define(2, "ball");
    Object_Define(3, "floor");
  }
  // A 1 m box (10 px half size at scale 0.1 is 1 m wide ... half 0.5 m) of density 1.
  CInstance* Made(float x = 0, float y = 0, double density = 1, int32_t object = 2) {
    // Half sizes of 5 px at scale 0.1 give a side of 1 m. A density of 0 makes the body static.
    return Body(object, x, y, Box(5, 5, density));
  }
  double Get(CInstance* i, const char* name, int32_t index = vm::kNoArrayIndex) {
    RValue c;
    // The odd starting value exposes a getter that returns true without writing: the kind would
    // still be real, but the number would match no expectation.
    RValue_SetReal(&c, -12345);
    EXPECT_TRUE(vm::Variable_BuiltIn_Get(i, vm::Variable_BuiltIn_Find(name), index, &c)) << name;
    EXPECT_EQ(RValue_GetKind(&c), VALUE_REAL) << name;
    return c.val;
  }
  bool Set(CInstance* i, const char* name, double v) {
    RValue c;
    RValue_SetReal(&c, v);
    // The result is returned unchecked, so a test can also pass values that are meant to be
    // refused.
    return vm::Variable_BuiltIn_Set(i, vm::Variable_BuiltIn_Find(name), vm::kNoArrayIndex, &c);
  }
};

TEST_F(PhysicsVarTest, UnitsFollowTheWorldScaleAndFrameRate) {
  CInstance* i = Made();
  EXPECT_TRUE(Set(i, "phy_position_x", 50));
  EXPECT_NEAR(Physics_GetState(i->PhysicsObject()).x, 5.0, 1e-5);
  EXPECT_NEAR(Get(i, "phy_position_x"), 50, 1e-4);
  for (double angle : {90.0, 450.0}) {
    EXPECT_TRUE(Set(i, "phy_rotation", angle));
    EXPECT_NEAR(Get(i, "phy_rotation"), angle, 1e-3);  // not wrapped
  }
  // Set on the body in metres per second: 6 / 0.1 is 60 px per second, and 60 / 60 frames is 1 px
  // per frame.
  i->PhysicsObject()->SetLinearVelocity(6.0f, 0.0f);
  EXPECT_NEAR(Get(i, "phy_linear_velocity_x"), 60, 1e-4);
  EXPECT_NEAR(Get(i, "phy_speed_x"), 1, 1e-6);
  EXPECT_TRUE(Set(i, "phy_speed_y", 2));
  EXPECT_NEAR(Physics_GetState(i->PhysicsObject()).vy, 2 * 60 * 0.1, 1e-4);
  // Setting phy_speed_y must keep the x part from above, so the length is that of (1, 2), about
  // 2.236.
  EXPECT_NEAR(Get(i, "phy_speed"), std::sqrt(1.0 + 4.0), 1e-5);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsVarTest, FlagsCompareTheNumberWithAHalf) {
  CInstance* i = Made();
  EXPECT_TRUE(Set(i, "phy_bullet", 1));
  EXPECT_EQ(Get(i, "phy_bullet"), 1);
  // The comparison is strict: exactly 0.5 clears the flag set just before, and 0.51 below sets
  // one.
  EXPECT_TRUE(Set(i, "phy_bullet", 0.5));
  EXPECT_EQ(Get(i, "phy_bullet"), 0);
  EXPECT_TRUE(Set(i, "phy_fixed_rotation", 0.51));
  EXPECT_EQ(Get(i, "phy_fixed_rotation"), 1);
  EXPECT_EQ(Get(i, "phy_dynamic"), 1);
  EXPECT_EQ(Get(i, "phy_kinematic"), 0);
  EXPECT_TRUE(Set(i, "phy_active", 0));
  EXPECT_EQ(Get(i, "phy_active"), 0);
  EXPECT_NEAR(Get(i, "phy_mass"), 1.0, 1e-6);  // a 1 m box of density 1
}

TEST_F(PhysicsVarTest, StaticBodyGivenAVelocityBecomesKinematic) {
  CInstance* i = Made(0, 0, 0);
  EXPECT_EQ(Get(i, "phy_kinematic"), 0);
  // Box2D ignores a velocity given to a static body, so the type has to change first for the 10 to
  // be readable afterwards.
  EXPECT_TRUE(Set(i, "phy_linear_velocity_x", 10));
  EXPECT_EQ(Get(i, "phy_kinematic"), 1);
  EXPECT_NEAR(Get(i, "phy_linear_velocity_x"), 10, 1e-4);
}

TEST_F(PhysicsVarTest, HostileValuesAreRefusedOnce) {
  CInstance* i = Made(10, 20);
  for (const char* name : {"phy_position_x", "phy_rotation", "phy_linear_velocity_y", "phy_angular_velocity"}) {
    // Cleared for each name, so that every variable must report its own NaN exactly once.
    errors.clear();
    Set(i, name, std::nan(""));
    EXPECT_EQ(errors.size(), 1u) << name;
  }
  EXPECT_NEAR(Get(i, "phy_position_x"), 10, 1e-4);
  errors.clear();
  // Unlike NaN, a negative damping is accepted as 0: Set returns true, yet one error is still
  // reported.
  EXPECT_TRUE(Set(i, "phy_linear_damping", -3));
  EXPECT_EQ(Get(i, "phy_linear_damping"), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("negative damping"), std::string::npos) << errors[0];
  Frame(3);  // still steps
}

TEST_F(PhysicsVarTest, CollisionVariablesReadTheCurrentRecord) {
  int hits = 0;
  std::vector<double> seen;
  Object_Find(2)->AddEvent(EventType_Collision, 3, Code([&](CInstance* self, CInstance* other) {
                             // The values are copied out here because the collision record can be
                             // read only while the event runs. Each event overwrites the last.
                             ++hits;
                             seen = {Get(self, "phy_collision_points"), Get(self, "phy_col_normal_y", 0),
                                     Get(other, "phy_col_normal_y", 0), Get(self, "phy_collision_y", 0)};
                           }));
  // The opposite direction adds to the same counter, so hits mixes both handlers.
  CollideCounting(3, 2, &hits);
  Link();
  Made(100, 90, 1, 2);          // a 10 px box resting on ...
  // Centres 10 px apart with half heights of 5 touch at y 95, the contact height expected below.
  Made(100, 100, 0, 3);         // ... a static one below
  Timing_SetFixedFrameRate(30);
  Frame(2);
  ASSERT_GE(hits, 2);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], 2);
  // Only the size is checked, since the sign depends on which body asks.
  EXPECT_NEAR(std::fabs(seen[1]), 1, 1e-5);
  EXPECT_EQ(seen[1], -seen[2]) << "seen from the other body the normal is negated";
  EXPECT_NEAR(seen[3], 95, 1.5);
  // Outside the events there is no record.
  CInstance* any = room_.active[0];
  EXPECT_EQ(Get(any, "phy_collision_points"), 0);
  RValue c;
  RValue_SetUndefined(&c);
  // Called directly because Get expects success. Without a record the point count reads as 0, but
  // a normal fails and reports the index, here kNoArrayIndex.
  EXPECT_FALSE(vm::Variable_BuiltIn_Get(any, vm::Variable_BuiltIn_Find("phy_col_normal_x"), vm::kNoArrayIndex, &c));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Invalid index passed to phy_col_normal_x -1");
}

}  // namespace
