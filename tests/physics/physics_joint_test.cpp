// Joints through the joint built-ins on a real Box2D world: ids, quantities, springs, ropes,
// lifetime and refused input.
#include <cmath>

#include "physics_fixture.h"

namespace {

// Runs the joint built-ins on a real Box2D world and checks ids, unit conversions, springs, ropes,
// lifetime and refusals. A creation call returns a joint id, or -1 with nothing made. That id
// leads to a record holding the Box2D joint, and the tests compare what scripts read by property
// number with what the Box2D joint holds. Joint records live in one table shared by all worlds, so
// deleting a joint, a body or a world must take out the right records. Tests read the shared
// errors list, so it is cleared between steps. This text is expected wherever a call is made
// without a world.
constexpr const char* kNoWorld = "The current room does not have a physics world representation";

// The helpers wrap the built-ins in the units scripts use: anchors in room pixels, angles in
// degrees.
class PhysicsJointTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    for (int32_t k = 0; k < 6; ++k) Object_Define(k, ("o" + std::to_string(k)).c_str());
    errors.clear();
  }
  // A dynamic box at (x, y) of object k and a static one.
  CInstance* Dyn(int32_t k, float x, float y) { return Body(k, x, y, Box(5, 5)); }
  // Density 0 makes the body static, so it can serve as a fixed anchor.
  CInstance* Fixed(int32_t k, float x, float y) { return Body(k, x, y, Box(5, 5, 0)); }
  double Distance(CInstance* a, CInstance* b, double x1, double y1, double x2, double y2) {
    return Num("physics_joint_distance_create", {N(a->id), N(b->id), N(x1), N(y1), N(x2), N(y2), N(0)});
  }
  // The anchor is fixed at (100, 100) and the motor is off.
  double Revolute(CInstance* a, CInstance* b, double lower, double upper, bool limit) {
    return Num("physics_joint_revolute_create",
               {N(a->id), N(b->id), N(100), N(100), N(lower), N(upper), N(limit), N(0), N(0), N(0), N(0)});
  }
  double Get(double j, int32_t id) { return Num("physics_joint_get_value", {N(j), N(id)}); }
  void Set(double j, int32_t id, double v) { Call("physics_joint_set_value", {N(j), N(id), N(v)}); }
  // The id must belong to a living joint, since the record is used without a test for null.
  static b2Joint* Kit(double j) { return Physics_FindJoint(int64_t(j))->joint; }
};

TEST_F(PhysicsJointTest, IdsCountUpAndAreNotReused) {
  CInstance* a = Fixed(0, 100, 100);
  CInstance* b = Dyn(1, 200, 100);
  const double first = Distance(a, b, 100, 100, 200, 100);
  ASSERT_GT(first, 0);
  EXPECT_EQ(Distance(a, b, 100, 100, 200, 100), first + 1);
  Call("physics_joint_delete", {N(first)});
  EXPECT_EQ(Physics_FindJoint(int64_t(first)), nullptr);
  // The freed id is skipped: with first deleted, the next joint gets first + 2.
  EXPECT_EQ(Distance(a, b, 100, 100, 200, 100), first + 2);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsJointTest, DistanceLengthReadsPixelsButIsWrittenUnscaled) {
  CInstance* a = Fixed(0, 100, 100);
  CInstance* b = Dyn(1, 200, 100);
  const double j = Distance(a, b, 100, 100, 200, 100);
  EXPECT_NEAR(Get(j, 15), 100, 1e-3);
  auto* d = static_cast<b2DistanceJoint*>(Kit(j));
  EXPECT_NEAR(d->GetLength(), 10, 1e-5);
  // The value goes in as metres and comes out divided by the scale: 100 / 0.1 = 1000 pixels.
  Set(j, 15, 100);  // 100 metres: games are tuned to this
  EXPECT_NEAR(Get(j, 15), 1000, 1e-2);
  EXPECT_FLOAT_EQ(d->GetMinLength(), 100) << "a rigid 2.4 distance joint needs min = max = length";
  EXPECT_FLOAT_EQ(d->GetMaxLength(), 100);
  // A property this kind of joint lacks, or an unknown number, reads as 0 without an error.
  EXPECT_EQ(Get(j, 7), 0) << "no motor on a distance joint";
  EXPECT_EQ(Get(j, 25), 0);
  EXPECT_EQ(Get(j, -1), 0);
  // Properties 0 and 2 give the x of the two anchors, in pixels.
  EXPECT_NEAR(Get(j, 0), 100, 1e-3);
  EXPECT_NEAR(Get(j, 2), 200, 1e-3);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsJointTest, RevoluteLimitsAngleAndLimitSwitch) {
  CInstance* a = Dyn(0, 100, 100);
  CInstance* b = Dyn(1, 120, 100);
  const double j = Revolute(a, b, -45, 45, false);
  EXPECT_NEAR(Get(j, 19), -45, 1e-4);
  EXPECT_NEAR(Get(j, 20), 45, 1e-4);
  EXPECT_EQ(Get(j, 8), 0);
  EXPECT_EQ(Get(j, 21), 0);

  b2Body* ba = a->PhysicsObject()->body;
  b2Body* bb = b->PhysicsObject()->body;
  // Both bodies are put to sleep so that waking shows whether the write had an effect.
  ba->SetAwake(false);
  bb->SetAwake(false);
  // 0.7 counts as on and reads back as 1, so the switch is not cut down to a whole number first.
  Set(j, 21, 0.7);
  EXPECT_EQ(Get(j, 21), 1);
  EXPECT_TRUE(ba->IsAwake() && bb->IsAwake());
  ba->SetAwake(false);
  bb->SetAwake(false);
  Set(j, 21, 0.9);
  EXPECT_FALSE(ba->IsAwake() || bb->IsAwake()) << "already on: nothing changes";

  Set(j, 20, 30);
  EXPECT_NEAR(Get(j, 20), 30, 1e-4);
  // Unlike the limits, these two values go in and come out without conversion.
  Set(j, 7, 2.5);
  Set(j, 10, 40);
  EXPECT_FLOAT_EQ(Get(j, 7), 2.5);
  EXPECT_FLOAT_EQ(Get(j, 10), 40);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsJointTest, WeldReferenceAngleAndPrismaticAxisInBodyFrame) {
  CInstance* a = Dyn(0, 100, 100);
  CInstance* b = Dyn(1, 120, 100);
  const double weld = Num("physics_joint_weld_create", {N(a->id), N(b->id), N(110), N(100), N(90), N(0), N(0), N(0)});
  // Degrees become radians and the sign flips: 90 gives -pi / 2. Reading property 8 returns this
  // raw value, not the degrees passed in.
  EXPECT_FLOAT_EQ(static_cast<b2WeldJoint*>(Kit(weld))->GetReferenceAngle(), -1.5707964f);
  EXPECT_FLOAT_EQ(Get(weld, 8), -1.5707964f);

  // Body A turned by 90 degrees on screen (-pi/2 in Box2D): the room's x axis is its local y.
  a->PhysicsObject()->body->SetTransform(a->PhysicsObject()->body->GetPosition(), -kPhysicsPi / 2);
  const double pr = Num("physics_joint_prismatic_create", {N(a->id), N(b->id), N(110), N(100), N(1), N(0), N(-10),
                                                           N(20), N(1), N(0), N(0), N(0), N(0)});
  // Undoing body A's turn of -90 degrees rotates the room axis (1, 0) to (0, 1) in its own frame.
  const b2Vec2 axis = static_cast<b2PrismaticJoint*>(Kit(pr))->GetLocalAxisA();
  EXPECT_NEAR(axis.x, 0, 1e-6);
  EXPECT_NEAR(axis.y, 1, 1e-6);
  const auto* p = static_cast<b2PrismaticJoint*>(Kit(pr));
  // -10 and 20 pixels become -1 and 2 m.
  EXPECT_NEAR(p->GetLowerLimit(), -1, 1e-6) << "translations are scaled";
  EXPECT_NEAR(p->GetUpperLimit(), 2, 1e-6);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsJointTest, ReactionForceUsesOneOverUpdateSpeed) {
  W()->SetGravity(0, 10);
  CInstance* top = Fixed(0, 100, 100);
  CInstance* bob = Dyn(1, 100, 200);
  // SetFixedRotation recomputes the mass from the fixtures, so the mass set by hand has to come
  // after it.
  bob->PhysicsObject()->body->SetFixedRotation(true);
  b2MassData m{1, b2Vec2(0, 0), 0};
  bob->PhysicsObject()->body->SetMassData(&m);
  const double j = Distance(top, bob, 100, 100, 100, 200);
  // The bob already hangs straight below its anchor, so a second of steps is enough to settle the
  // joint force.
  Frame(30);
  // The impulse per step is m g dt = 1/3; games read it times 1/30, not divided by the step.
  EXPECT_NEAR(std::fabs(Get(j, 5)), 10.0 / 900.0, 1e-3);
}

TEST_F(PhysicsJointTest, RopeHoldsItsMaximumLengthAndGearsRefuseIt) {
  W()->SetGravity(0, 10);
  CInstance* top = Fixed(0, 100, 100);
  CInstance* bob = Dyn(1, 180, 100);
  const double rope = Num("physics_joint_rope_create",
                          {N(top->id), N(bob->id), N(100), N(100), N(180), N(100), N(100), N(0)});
  ASSERT_GT(rope, 0);
  EXPECT_NEAR(Get(rope, 22), 100, 1e-3);
  EXPECT_EQ(Get(rope, 15), 0) << "a rope is not a distance joint to scripts";
  b2Joint* k = Kit(rope);
  float worst = 0;
  for (int f = 0; f < 300; ++f) {
    Frame();
    // Taken after each frame for 10 seconds, in metres, so a brief overshoot counts too. The bound
    // allows 0.005 m, Box2D's linear slop.
    worst = std::max(worst, (k->GetAnchorB() - k->GetAnchorA()).Length());
  }
  EXPECT_LE(worst, 10.0f + 0.005f);
  EXPECT_GT(worst, 9.5f) << "the body did fall onto the rope";

  const double rev = Revolute(top, bob, 0, 0, false);
  // Refused with -1 alone: no runtime error is expected.
  EXPECT_EQ(Num("physics_joint_gear_create", {N(top->id), N(bob->id), N(rev), N(rope), N(1)}), -1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsJointTest, SpringsReadBackAndSwingAtTheirFrequency) {
  CInstance* a = Dyn(0, 100, 100);
  CInstance* b = Dyn(1, 140, 100);
  const double wheel = Num("physics_joint_wheel_create", {N(a->id), N(b->id), N(140), N(100), N(0), N(1), N(0), N(0),
                                                          N(0), N(3), N(0.4), N(0)});
  const double weld = Num("physics_joint_weld_create", {N(a->id), N(b->id), N(120), N(100), N(0), N(5), N(0.7), N(0)});
  EXPECT_FLOAT_EQ(Get(wheel, 18), 3);
  EXPECT_FLOAT_EQ(Get(wheel, 17), 0.4f);
  EXPECT_FLOAT_EQ(Get(weld, 18), 5);
  EXPECT_FLOAT_EQ(Get(weld, 17), 0.7f);
  // Box2D 2.4 joints take stiffness and not a frequency, so the frequency that scripts read back
  // must also have been turned into a stiffness.
  EXPECT_GT(static_cast<b2WheelJoint*>(Kit(wheel))->GetStiffness(), 0);
  EXPECT_GT(static_cast<b2WeldJoint*>(Kit(weld))->GetStiffness(), 0);

  // A 1 kg bob on a 2 Hz spring under gravity: a period of 0.5 s.
  W()->SetGravity(0, 10);
  // The simulation runs at 60 steps a second while Frame still advances 1/30 s, so a period of 0.5
  // s is 15 frames.
  W()->updateSpeed = 60;
  CInstance* top = Fixed(2, 300, 100);
  CInstance* bob = Dyn(3, 300, 200);
  bob->PhysicsObject()->body->SetFixedRotation(true);
  b2MassData m{1, b2Vec2(0, 0), 0};
  bob->PhysicsObject()->body->SetMassData(&m);
  const double j = Distance(top, bob, 300, 100, 300, 200);
  // The spring starts at its rest length, so the bob swings about a point 10 / (2 * pi * 2)^2 =
  // 0.063 m lower.
  Set(j, 18, 2);
  Set(j, 17, 0);
  EXPECT_FLOAT_EQ(Get(j, 18), 2);
  EXPECT_FLOAT_EQ(Get(j, 17), 0);
  std::vector<double> ys;
  for (int f = 0; f < 120; ++f) {
    Frame();
    ys.push_back(bob->PhysicsObject()->body->GetPosition().y);
  }
  // The mean height stands for the centre of the swing, so the rest point need not be known.
  double mean = 0;
  for (double y : ys) mean += y;
  mean /= double(ys.size());
  std::vector<double> crossings;  // in frames, interpolated
  // Upward crossings alone are taken, so neighbours lie one full period apart. The crossing is
  // interpolated: heights 1 and 3 at frames 4 and 5 with a mean of 2 give 4.5.
  for (size_t k = 1; k < ys.size(); ++k)
    if (ys[k - 1] < mean && ys[k] >= mean) crossings.push_back(double(k - 1) + (mean - ys[k - 1]) / (ys[k] - ys[k - 1]));
  ASSERT_GE(crossings.size(), 4u);
  // n crossings span n - 1 periods, and dividing by 30 turns frames into seconds. The 120 frames
  // hold about eight periods.
  const double period = (crossings.back() - crossings.front()) / double(crossings.size() - 1) / 30.0;
  EXPECT_NEAR(period, 0.5, 0.05);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsJointTest, JointsGoWithTheirBodiesGearsFirstAndWithTheWorld) {
  CInstance* a = Fixed(0, 100, 100);
  CInstance* b = Dyn(1, 140, 100);
  CInstance* c = Dyn(2, 180, 100);
  const double r1 = Revolute(a, b, 0, 0, false);
  const double r2 = Revolute(a, c, 0, 0, false);
  const double gear = Num("physics_joint_gear_create", {N(b->id), N(c->id), N(r1), N(r2), N(2)});
  ASSERT_GT(gear, 0);
  // A Box2D gear joint keeps pointers to the two joints it connects, so it has to be destroyed
  // before either of them.
  Call("physics_joint_delete", {N(r1)});
  EXPECT_EQ(Physics_FindJoint(int64_t(gear)), nullptr) << "the gear went first";
  EXPECT_NE(Physics_FindJoint(int64_t(r2)), nullptr);
  // The surviving joint must forget the gear as well, or deleting it later would go after a gear
  // that is gone.
  EXPECT_TRUE(Physics_FindJoint(int64_t(r2))->gears.empty());
  // Stepping shows that nothing in the world still refers to the deleted joints.
  Frame(3);

  const double g2 = Num("physics_joint_gear_create", {N(b->id), N(c->id), N(Revolute(a, b, 0, 0, false)), N(r2), N(1)});
  ASSERT_GT(g2, 0);
  // Body c carries r2 and the second gear, so both have to go with it, the gear first.
  Instance_Destroy(c, false, false);
  Frame();
  EXPECT_EQ(Physics_FindJoint(int64_t(r2)), nullptr) << "destroying an instance deletes its joints";
  EXPECT_EQ(Physics_FindJoint(int64_t(g2)), nullptr);
  EXPECT_EQ(Get(r2, 0), 0);
  EXPECT_EQ(errors, std::vector<std::string>{"A joint does not exist"});
  errors.clear();

  // Leaves at least one joint alive for the world's own teardown to remove.
  Distance(a, b, 100, 100, 140, 100);
  EXPECT_GT(Physics_JointCount(), 0u);
  delete room_.world;
  room_.world = nullptr;
  EXPECT_EQ(Physics_JointCount(), 0u);
  // The missing world is reported before the joint id is looked up.
  Call("physics_joint_delete", {N(1)});
  EXPECT_EQ(errors, std::vector<std::string>{kNoWorld});
}

// A world's teardown takes its own joints only (a copied room's world lives beside the room's), and
// the records it frees come back clean.
TEST_F(PhysicsJointTest, AWorldsTeardownTakesOnlyItsJointsAndFreedRecordsComeBackClean) {
  auto* other = new CPhysicsWorld(30, 0.1f);
  // Body binds into the current room's world, so the bodies of the second world are bound directly
  // from this definition.
  CPhysicsFixture* box = PhysicsFixture_Find(Box(5, 5));
  auto Beside = [&](float x) {
    CInstance* i = Instance_CreateAtDepth(4, 0, nullptr, nullptr, x, 300);
    EXPECT_GE(other->BindFixture(box, i, false, 0, 0), 0);
    return i->PhysicsObject();
  };
  CPhysicsObject* o[3] = {Beside(100), Beside(140), Beside(180)};
  CInstance* a = Dyn(0, 100, 100);
  CInstance* b = Dyn(1, 140, 100);
  CInstance* c = Dyn(2, 180, 100);
  // Made alternately, so that both worlds' records share the table.
  const double r1 = Revolute(a, b, 0, 0, false);
  const int32_t o1 = other->CreateRevoluteJoint(o[0], o[1], false, false, false, 120, 300, 0, 0, 0, 0);
  const double r2 = Revolute(a, c, 0, 0, false);
  const int32_t o2 = other->CreateRevoluteJoint(o[0], o[2], false, false, false, 160, 300, 0, 0, 0, 0);
  const double gear = Num("physics_joint_gear_create", {N(b->id), N(c->id), N(r1), N(r2), N(2)});
  const int32_t og = other->CreateGearJoint(o[1], o[2], Physics_FindJoint(o1), Physics_FindJoint(o2), 1);
  const double weld = Num("physics_joint_weld_create", {N(a->id), N(b->id), N(120), N(100), N(0), N(4), N(0.5), N(0)});
  ASSERT_GT(og, 0);
  ASSERT_GT(weld, 0);
  // Four records belong to the room's world, r1, r2, gear and weld, and three to the other.
  ASSERT_EQ(Physics_JointCount(), 7u);

  delete other;
  for (int32_t id : {o1, o2, og}) EXPECT_EQ(Physics_FindJoint(id), nullptr) << id;
  EXPECT_EQ(Physics_JointCount(), 4u);
  // Box2D's own count has to agree with the number of records left.
  EXPECT_EQ(W()->world->GetJointCount(), 4);
  ASSERT_NE(Physics_FindJoint(int64_t(r1)), nullptr);
  // The room's gear must still be listed under its joint; clearing records by position and not by
  // world would lose it.
  EXPECT_EQ(Physics_FindJoint(int64_t(r1))->gears, std::vector<uint32_t>{uint32_t(gear)});
  EXPECT_EQ(Physics_FindJoint(int64_t(gear))->joint->GetType(), e_gearJoint);
  EXPECT_FLOAT_EQ(Get(weld, 18), 4);
  Frame(3);

  // The room's world goes too; new joints in a new world take the freed records.
  delete room_.world;
  // The old bodies went with their world, so the new joints need fresh instances.
  room_.world = new CPhysicsWorld(30, 0.1f);
  EXPECT_EQ(Physics_JointCount(), 0u);
  CInstance* d = Dyn(0, 100, 100);
  CInstance* e = Dyn(1, 140, 100);
  // Seven new joints match the seven freed records, so reused ones are seen and not just new ones.
  for (int k = 1; k <= 7; ++k) {
    const double j = Distance(d, e, 100, 100, 140, 100);
    // The weld was the last joint made, so its id is the highest so far and counting goes on from
    // there.
    EXPECT_EQ(j, weld + k) << "ids are never reused";
    const CPhysicsJoint* rec = Physics_FindJoint(int64_t(j));
    ASSERT_NE(rec, nullptr);
    // A gear id left over from the earlier use would tie this joint to a gear it has nothing to do
    // with.
    EXPECT_TRUE(rec->gears.empty()) << k;
    EXPECT_EQ(rec->gearOf[0], 0u) << k;
    // The weld's 4 Hz and 0.5 damping would show up here if a record kept its old spring values.
    EXPECT_EQ(Get(j, 18), 0) << k;
    EXPECT_EQ(Get(j, 17), 0) << k;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsJointTest, MissingInstancesBodiesJointsAndWorld) {
  CInstance* a = Dyn(0, 100, 100);
  // Has no fixture bound, so it exists as an instance but has no body.
  CInstance* bare = Instance_CreateAtDepth(1, 0, nullptr, nullptr, 0, 0);
  // Stands in for an argument that should not be read.
  RValue text;
  RValue_SetUndefined(&text);
  struct Case {
    const char* name;
    std::vector<RValue> args;
    std::string error;
  };
  // Small numbers name objects: 0 finds a and 1 finds bare, so the weld row gets as far as the
  // missing body, while 3 has no instance at all. The gear row has valid bodies and fails on its
  // joint ids.
  const std::vector<Case> cases = {
      // The second instance is never read when the first is missing.
      {"physics_joint_distance_create", {N(3), text, N(0), N(0), N(0), N(0), N(0)}, "Unable to find instance: 3"},
      {"physics_joint_distance_create", {N(a->id), N(123456), N(0), N(0), N(0), N(0), N(0)},
       "Unable to find instance: 123456"},
      {"physics_joint_rope_create", {N(a->id), N(bare->id), N(0), N(0), N(0), N(0), N(10), N(0)},
       "physics_rope_distance_create: An instance does not have an associated physics representation"},
      {"physics_joint_weld_create", {N(0), N(1), N(0), N(0), N(0), N(0), N(0), N(0)},
       "physics_joint_weld_create: An instance does not have an associated physics representation"},
      {"physics_joint_gear_create", {N(a->id), N(0), N(98), N(99), N(1)}, "A joint does not exist"},
  };
  for (const Case& c : cases) {
    errors.clear();
    EXPECT_EQ(Num(c.name, c.args), -1) << c.error;
    EXPECT_EQ(errors, std::vector<std::string>{c.error});
  }
  errors.clear();
  EXPECT_EQ(Num("physics_joint_get_value", {N(99), N(0)}), 0);
  Call("physics_joint_set_value", {N(99), N(0), N(1)});
  Call("physics_joint_enable_motor", {N(99), N(1)});
  // The read, the write and the motor switch each report once, and the read also returns 0.
  EXPECT_EQ(errors, std::vector<std::string>(3, "A joint does not exist"));

  errors.clear();
  delete room_.world;
  room_.world = nullptr;
  EXPECT_EQ(Num("physics_joint_rope_create", {N(a->id), N(bare->id), N(0), N(0), N(0), N(0), N(10), N(0)}), -1);
  EXPECT_EQ(errors, std::vector<std::string>{kNoWorld}) << "no world: the world's message, not the body's";
  EXPECT_EQ(Physics_JointCount(), 0u);
}

TEST_F(PhysicsJointTest, HostileValuesAreRefusedAndMakeNothing) {
  CInstance* a = Dyn(0, 100, 100);
  CInstance* b = Dyn(1, 140, 100);
  const double nan = std::nan("");
  const RValue A = N(a->id), B = N(b->id);
  // In order: a body joined to itself, a NaN anchor, lower limits above upper ones for revolute
  // and prismatic, a pulley ratio of 0, a negative friction force, a NaN friction torque and an
  // infinite spring frequency.
  const std::vector<std::pair<const char*, std::vector<RValue>>> creations = {
      {"physics_joint_distance_create", {A, A, N(0), N(0), N(10), N(0), N(0)}},
      {"physics_joint_distance_create", {A, B, N(nan), N(0), N(10), N(0), N(0)}},
      {"physics_joint_revolute_create", {A, B, N(0), N(0), N(10), N(-10), N(1), N(0), N(0), N(0), N(0)}},
      {"physics_joint_prismatic_create",
       {A, B, N(0), N(0), N(1), N(0), N(5), N(1), N(1), N(0), N(0), N(0), N(0)}},
      {"physics_joint_pulley_create",
       {A, B, N(100), N(0), N(140), N(0), N(0), N(0), N(0), N(0), N(0), N(0)}},
      {"physics_joint_friction_create", {A, B, N(0), N(0), N(-1), N(1), N(0)}},
      {"physics_joint_friction_create", {A, B, N(0), N(0), N(1), N(nan), N(0)}},
      {"physics_joint_weld_create", {A, B, N(0), N(0), N(0), N(INFINITY), N(0), N(0)}},
  };
  for (const auto& [name, args] : creations) {
    errors.clear();
    EXPECT_EQ(Num(name, args), -1) << name;
    EXPECT_EQ(errors.size(), 1u) << name;
  }
  // A refused creation must not leave a record behind.
  EXPECT_EQ(Physics_JointCount(), 0u);

  const double rev = Revolute(a, b, -10, 10, true);
  const double fr = Num("physics_joint_friction_create", {A, B, N(0), N(0), N(1), N(2), N(0)});
  // Each limit is tested against the one already stored: a lower limit of 20 lies above the upper
  // 10, and an upper one of -20 below the lower -10.
  const std::vector<std::tuple<double, int32_t, double>> writes = {
      {rev, 19, 20}, {rev, 20, -20}, {rev, 7, nan}, {fr, 23, -1}, {fr, 24, nan}};
  for (const auto& [j, id, v] : writes) {
    errors.clear();
    Set(j, id, v);
    EXPECT_EQ(errors.size(), 1u) << id;
  }
  // The refused writes left the creation values alone. Property 23 reads the torque of 2 and 24
  // the force of 1.
  EXPECT_NEAR(Get(rev, 19), -10, 1e-4);
  EXPECT_NEAR(Get(rev, 20), 10, 1e-4);
  EXPECT_FLOAT_EQ(Get(fr, 23), 2);
  EXPECT_FLOAT_EQ(Get(fr, 24), 1);

  // With the checks on, the pulley reports Box2D's own text.
  errors.clear();
  Physics_SetDebugChecks(true);
  EXPECT_EQ(Num("physics_joint_pulley_create",
                {A, B, N(100), N(0), N(140), N(0), N(0), N(0), N(0), N(0), N(0), N(0)}),
            -1);
  EXPECT_EQ(errors, std::vector<std::string>{"ratio > b2_epsilon"});
  // Stepping on with both joints shows that no refused value reached them.
  Frame(5);
}

TEST_F(PhysicsJointTest, ALockedWorldMakesNoJointAndNoRecord) {
  int hits = 0;
  CollideCounting(1, 0, &hits);  // the two objects collide only with an event between them
  Link();
  // The floor's top is at y = 195 and the ball's underside at 185, so contact begins during a
  // step, after a fall of 10 pixels.
  CInstance* floor = Fixed(0, 100, 200);
  CInstance* ball = Dyn(1, 100, 180);
  // Box2D calls BeginContact in the middle of a step, when the world is locked and cannot create
  // joints, which is the moment this listener tries it.
  struct Maker : b2ContactListener {
    CPhysicsWorld* w;
    CPhysicsObject *a, *b;
    int32_t made = 0;
    void BeginContact(b2Contact*) override {
      // The attempt is made once: its result, an id or -1, replaces the 0.
      if (made == 0) made = w->CreateRevoluteJoint(a, b, false, false, false, 100, 190, 0, 0, 0, 0);
    }
  } maker;
  maker.w = W();
  maker.a = floor->PhysicsObject();
  maker.b = ball->PhysicsObject();
  W()->world->SetContactListener(&maker);
  for (int f = 0; f < 30 && maker.made == 0; ++f) Frame();
  // The world outlives the local listener, so the adapter's own one goes back in before the test
  // returns.
  W()->world->SetContactListener(&W()->parts->listener);
  EXPECT_EQ(maker.made, -1);
  // The record must be dropped when Box2D makes no joint, or the table would hold an entry without
  // one.
  EXPECT_EQ(Physics_JointCount(), 0u);
  EXPECT_EQ(W()->world->GetJointCount(), 0);
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
