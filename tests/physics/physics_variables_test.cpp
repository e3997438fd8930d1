// The phy_ instance variables over a real body: units, flags and the reported contact.
#include <box2d/box2d.h>

#include "core/timing.h"
#include "instance/instance_fixture.h"
#include "physics/physics.h"
#include "vm/bytecode.h"

namespace {

class PhysicsVarTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    room.world = &world;
    Room_Current() = &room;
    Timing_SetFixedFrameRate(60);
    Object_Define(2, "ball");
  }
  void TearDown() override {
    Timing_SetFixedFrameRate(0);
    Room_Current() = nullptr;
    InstanceTest::TearDown();
  }
  CInstance* Body(int32_t type = kBodyDynamic, float x = 0, float y = 0) {
    CInstance* i = Make(100001 + int32_t(made_.size()), 2);
    i->physics_object = Physics_CreateObject(&world, type, x, y, i);
    return i;
  }
  double Get(CInstance* i, const char* name, int32_t index = vm::kNoArrayIndex) {
    RValue c;
    RValue_SetReal(&c, -12345);
    EXPECT_TRUE(vm::Variable_BuiltIn_Get(i, vm::Variable_BuiltIn_Find(name), index, &c)) << name;
    EXPECT_EQ(RValue_GetKind(&c), VALUE_REAL) << name;
    return c.val;
  }
  bool Set(CInstance* i, const char* name, double v) {
    RValue c;
    RValue_SetReal(&c, v);
    return vm::Variable_BuiltIn_Set(i, vm::Variable_BuiltIn_Find(name), vm::kNoArrayIndex, &c);
  }
  CPhysicsWorld world{0.1f};
  CRoom room;
};

TEST_F(PhysicsVarTest, UnitsFollowTheWorldScaleAndFrameRate) {
  CInstance* i = Body();
  EXPECT_TRUE(Set(i, "phy_position_x", 50));
  EXPECT_NEAR(Physics_GetState(i->physics_object).x, 5.0, 1e-5);
  EXPECT_NEAR(Get(i, "phy_position_x"), 50, 1e-4);
  for (double angle : {90.0, 450.0}) {
    EXPECT_TRUE(Set(i, "phy_rotation", angle));
    EXPECT_NEAR(Get(i, "phy_rotation"), angle, 1e-3);  // not wrapped
  }
  i->physics_object->SetLinearVelocity(6.0f, 0.0f);
  EXPECT_NEAR(Get(i, "phy_linear_velocity_x"), 60, 1e-4);
  EXPECT_NEAR(Get(i, "phy_speed_x"), 1, 1e-6);
  EXPECT_TRUE(Set(i, "phy_speed_y", 2));
  EXPECT_NEAR(Physics_GetState(i->physics_object).vy, 2 * 60 * 0.1, 1e-4);
  EXPECT_NEAR(Get(i, "phy_speed"), std::sqrt(1.0 + 4.0), 1e-5);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsVarTest, FlagsCompareTheNumberWithAHalf) {
  CInstance* i = Body();
  EXPECT_TRUE(Set(i, "phy_bullet", 1));
  EXPECT_EQ(Get(i, "phy_bullet"), 1);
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
  CInstance* i = Body(kBodyStatic);
  EXPECT_TRUE(Set(i, "phy_linear_velocity_x", 10));
  EXPECT_EQ(Get(i, "phy_kinematic"), 1);
  EXPECT_NEAR(Get(i, "phy_linear_velocity_x"), 10, 1e-4);
}

TEST_F(PhysicsVarTest, ReportedContactPoints) {
  CInstance* a = Body(kBodyDynamic, 0, 0);
  CInstance* b = Body(kBodyStatic, 0, 0.9f);
  CInstance* outsider = Body(kBodyStatic, 50, 50);
  Physics_Step(&world, 1.0f / 60);
  b2Contact* touching = nullptr;
  for (b2Contact* c = world.world->GetContactList(); c != nullptr; c = c->GetNext()) {
    if (c->IsTouching()) touching = c;
  }
  ASSERT_NE(touching, nullptr);
  world.contact = touching;
  const double points = Get(a, "phy_collision_points");
  EXPECT_GT(points, 0);
  EXPECT_EQ(Get(b, "phy_collision_points"), points);
  EXPECT_EQ(Get(outsider, "phy_collision_points"), 0);
  Get(a, "phy_collision_x", 0);
  // Past the last point the getter leaves its cell alone.
  RValue c;
  RValue_SetUndefined(&c);
  EXPECT_TRUE(vm::Variable_BuiltIn_Get(a, vm::Variable_BuiltIn_Find("phy_collision_y"), 7, &c));
  EXPECT_NE(RValue_GetKind(&c), VALUE_REAL);
  EXPECT_FALSE(vm::Variable_BuiltIn_Get(a, vm::Variable_BuiltIn_Find("phy_col_normal_x"), vm::kNoArrayIndex, &c));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Invalid index passed to phy_col_normal_x -1");
  world.contact = nullptr;
}

}  // namespace
