// The world, fixture definitions, bodies, contacts and the physics built-ins on a real Box2D world.
#include <cmath>

#include "instance/path.h"
#include "instance/path_follow.h"
#include "physics_fixture.h"
#include "vm/arrays.h"

namespace {

// One text serves several refusals: a wrongly wound polygon, a point added to a circle, and a
// point past the 32nd.
constexpr const char* kBadPoint =
    "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points";

class PhysicsWorldTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    // Objects 0 to 5 exist for each test, but have no instances until a test makes them.
    for (int32_t k = 0; k < 6; ++k) Object_Define(k, ("o" + std::to_string(k)).c_str());
  }
  void TearDown() override {
    // Freed here so that paths do not outlive their test, even when an ASSERT leaves it early.
    Path_FreeAll();
    PhysicsTest::TearDown();
  }
  CPhysicsFixture* Def(int32_t id) { return PhysicsFixture_Find(id); }
  // The position is in metres, so 4 px reads as 0.4 at scale 0.1.
  static b2Vec2 Pos(const CInstance* i) { return i->PhysicsObject()->body->GetPosition(); }
  static const PhysicsBoundFixture* Bound(const CInstance* i, uint32_t id) { return i->PhysicsObject()->FindFixture(id); }
};

TEST_F(PhysicsWorldTest, OneFrameOfFallAtEachUpdateSpeed) {
  struct Case {
    int32_t updateSpeed;
    double y;
  };
  // Box2D updates the velocity before the position, so the sub-step size changes the fall. With
  // gravity 10 and a frame of 1/30 s, one step gives 10/900 m, or 1.1111 px at scale 0.01. Two
  // steps of 1/60 give 0.8333 px. At 100, three steps of 1/100 give 0.6 px and the remaining 1/300
  // s adds 0.1111.
  for (const Case c : {Case{30, 101.1111}, Case{60, 100.8333}, Case{100, 100.7111}}) {
    delete room_.world;
    room_.world = new CPhysicsWorld(30, 0.01f);
    W()->updateSpeed = c.updateSpeed;
    CInstance* ball = Body(0, 50, 100, Circle(5));
    Frame();
    EXPECT_NEAR(ball->y, c.y, 1e-3) << c.updateSpeed;
  }
}

TEST_F(PhysicsWorldTest, PausedWorldStillMovesPathBodiesAndUpdateSpeedZeroWritesBack) {
  CInstance* ball = Body(0, 50, 100, Circle(5));
  // Density 0 makes this body static, so only the path can move it. At speed 4, one update takes
  // the instance to x 4.
  CInstance* mover = Body(1, 0, 0, Box(5, 5, 0));
  const int32_t path = Path_Add();
  Path_Get(path)->AddPoint(0, 0, 100);
  Path_Get(path)->AddPoint(100, 0, 100);
  Instance_StartPath(mover, path, false, 0, 4, 1, 0);
  Call("physics_pause_enable", {N(1)});
  W()->Update(30, true);
  EXPECT_FLOAT_EQ(ball->y, 100) << "paused: not stepped";
  EXPECT_NEAR(mover->x, 4, 1e-4);
  EXPECT_NEAR(Pos(mover).x, 0.4, 1e-5) << "the static body follows its instance";
  Call("physics_pause_enable", {N(0)});
  W()->updateSpeed = 0;
  // The instance's own x is overwritten from the body, which is still at 50 px. Assigning x does
  // not move a dynamic body.
  ball->x = 7;
  Frame();
  EXPECT_FLOAT_EQ(ball->x, 50) << "no step, but the bodies are written back";
  W()->Update(0, false);  // a game speed below 1 does nothing at all
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsWorldTest, GravityZeroWakesNobody) {
  CInstance* ball = Body(0, 50, 100, Circle(5));
  // Put to sleep by hand, because Box2D does not wake bodies when gravity changes. The built-in
  // has to do so, or a sleeper would ignore the new pull.
  ball->PhysicsObject()->body->SetAwake(false);
  Call("physics_world_gravity", {N(0), N(0)});
  EXPECT_FALSE(ball->PhysicsObject()->body->IsAwake());
  Call("physics_world_gravity", {N(0), N(5)});
  EXPECT_TRUE(ball->PhysicsObject()->body->IsAwake());
  Call("physics_world_gravity", {N(std::nan("")), N(5)});
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(W()->world->GetGravity().y, 5);
}

TEST_F(PhysicsWorldTest, FixtureIdsAndDefinitionSetters) {
  const int32_t a = int32_t(Num("physics_fixture_create", {}));
  const int32_t b = int32_t(Num("physics_fixture_create", {}));
  EXPECT_EQ(b, a + 1);
  Call("physics_fixture_delete", {N(a)});
  Call("physics_fixture_delete", {N(a)});  // twice: nothing
  // Deleting a does not free its number: the counter goes on from b.
  EXPECT_EQ(Num("physics_fixture_create", {}), b + 1) << "ids are never reused";
  Call("physics_fixture_set_friction", {N(b), N(-0.5)});
  Call("physics_fixture_set_density", {N(b), N(-1)});
  // The group is kept in 16 bits: 70000 - 65536 is 4464. Of the other two setters, friction is
  // raised to 0 while a negative density is stored as given. None of the three reports anything.
  Call("physics_fixture_set_collision_group", {N(b), N(70000)});
  EXPECT_EQ(Def(b)->friction, 0);
  EXPECT_EQ(Def(b)->density, -1);
  EXPECT_EQ(Def(b)->group, 4464);
  EXPECT_TRUE(errors.empty());
  // A setter on a deleted id reports an error, whereas deleting it a second time was silent.
  Call("physics_fixture_set_density", {N(a), N(1)});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "The physics fixture does not exist");
}

TEST_F(PhysicsWorldTest, PolygonPointsAreCheckedAsTheyCome) {
  const int32_t ok = Polygon({{0, 0}, {10, 0}, {10, 10}});
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Def(ok)->points.size(), 3u);
  // With y pointing down, these points turn the other way from the first set. The winding can be
  // judged only from the third point on, so both messages come from that one call.
  const int32_t bad = Polygon({{0, 0}, {0, 10}, {10, 10}});
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "ERROR: The polygon shape for fixture " + std::to_string(bad) +
                           " is concave or ordered anti-clockwise");
  EXPECT_EQ(errors[1], kBadPoint);
  errors.clear();
  const int32_t circle = Circle(5);
  Call("physics_fixture_add_point", {N(circle), N(1), N(1)});
  EXPECT_EQ(errors, std::vector<std::string>{kBadPoint});
  errors.clear();
  std::vector<std::pair<double, double>> ring;
  // Rising angles run clockwise on a y-down screen and the ring is convex, so the count is the
  // only reason left for a refusal.
  for (int k = 0; k < 33; ++k) ring.push_back({100 * std::cos(k * 2 * M_PI / 33), 100 * std::sin(k * 2 * M_PI / 33)});
  const int32_t big = Polygon(ring);
  EXPECT_EQ(errors, std::vector<std::string>{kBadPoint}) << "only the 33rd point is refused";
  EXPECT_EQ(Def(big)->points.size(), 32u);
}

TEST_F(PhysicsWorldTest, ChainsGrowByHalves) {
  const int32_t f = int32_t(Num("physics_fixture_create", {}));
  Call("physics_fixture_set_chain_shape", {N(f), N(0)});
  std::vector<int32_t> capacities;
  for (int k = 0; k < 60; ++k) {
    Call("physics_fixture_add_point", {N(f), N(k * 10), N(0)});
    // Records a capacity only when it changes. Growth adds half: 32 + 16 is 48, 48 + 24 is 72, and
    // that holds all 60 points.
    if (capacities.empty() || capacities.back() != Def(f)->capacity) capacities.push_back(Def(f)->capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{32, 48, 72}));
}

TEST_F(PhysicsWorldTest, BindingWithoutAWorld) {
  const int32_t f = Box(5, 5);
  CInstance* i = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
  // The fixture and the instance are made first, while there is a world, so that the only error is
  // the one from binding.
  delete room_.world;
  room_.world = nullptr;
  EXPECT_EQ(Num("physics_fixture_bind", {N(f), N(i->id)}, i), -1);
  EXPECT_EQ(errors, std::vector<std::string>{"Cannot bind a fixture if no physics world exists for the current room"});
  errors.clear();
  Call("physics_fixture_set_polygon_shape", {N(f)});
  Call("physics_fixture_add_point", {N(f), N(0), N(0)});
  // The two calls together must give just one report.
  EXPECT_EQ(errors, std::vector<std::string>{"The current room does not have a physics world representation"});
}

TEST_F(PhysicsWorldTest, BodiesFromBindings) {
  CInstance* i = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 100, 100);
  // Bound fixture ids count from 0 on each body. The first binding creates the body, static
  // because of density 0, and the second joins it despite its density of 2.
  EXPECT_EQ(Num("physics_fixture_bind", {N(Box(5, 5, 0)), N(i->id)}, i), 0);
  EXPECT_EQ(Num("physics_fixture_bind", {N(Box(5, 5, 2)), N(i->id)}, i), 1);
  EXPECT_EQ(i->PhysicsObject()->body->GetType(), b2_staticBody) << "the first binding's type stays";
  const int32_t kin = Box(5, 5, 0);
  Call("physics_fixture_set_kinematic", {N(kin)});
  CInstance* k = Body(0, 0, 0, kin);
  EXPECT_EQ(k->PhysicsObject()->body->GetType(), b2_kinematicBody);
  // Target -3 means all instances. Here i already holds ids 0 and 1, while k holds only 0, so the
  // 1 returned is k's new id.
  EXPECT_EQ(Num("physics_fixture_bind", {N(kin), N(-3)}, i), 1) << "every instance; the last one's id";
  // No instance at all: -1 and no report.
  EXPECT_EQ(Num("physics_fixture_bind", {N(kin), N(5)}, i), -1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsWorldTest, BindExtRotatesTheOffsetAndLeavesTheDefinition) {
  CInstance* i = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 100, 100);
  i->image_angle = 90;
  const int32_t f = Circle(2);
  // The offset (10, 0) turned by 90 degrees becomes (0, -10), as angles run counter-clockwise
  // while y points down. At scale 0.1 that is (0, -1) m.
  Num("physics_fixture_bind_ext", {N(f), N(i->id), N(10), N(0)}, i);
  const auto* circle = static_cast<const b2CircleShape*>(Bound(i, 0)->pieces[0]->GetShape());
  EXPECT_NEAR(circle->m_p.x, 0, 1e-6);
  EXPECT_NEAR(circle->m_p.y, -1.0, 1e-6);
  EXPECT_EQ(Def(f)->kind, ShapeKind::Circle);
  // Still 2 px times 0.1: the offset goes into the bound shape, so the same definition can be
  // bound again elsewhere.
  EXPECT_FLOAT_EQ(Def(f)->radius, 0.2f);
  // A polygon's centroid moves with it.
  CInstance* j = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
  Num("physics_fixture_bind_ext", {N(Box(5, 5)), N(j->id), N(20), N(0)}, j);
  EXPECT_NEAR(static_cast<const b2PolygonShape*>(Bound(j, 0)->pieces[0]->GetShape())->m_centroid.x, 2, 1e-5);
  // The body's centre of mass must follow the moved shape: 20 px is 2 m.
  EXPECT_NEAR(j->PhysicsObject()->body->GetLocalCenter().x, 2, 1e-5);
}

TEST_F(PhysicsWorldTest, BodyBuiltins) {
  CInstance* s = Body(0, 0, 0, Box(5, 5, 0));
  // Unlike assigning phy_linear_velocity_x, a force does not turn a static body kinematic.
  Call("physics_apply_force", {N(0), N(0), N(10), N(0)}, s);  // static: nothing
  EXPECT_EQ(s->PhysicsObject()->body->GetType(), b2_staticBody);
  CInstance* d = Body(0, 100, 0, Box(5, 5));
  // Box2D replaces a mass of 0 by 1 on a dynamic body.
  Call("physics_mass_properties", {N(0), N(0), N(0), N(0)}, d);
  EXPECT_FLOAT_EQ(d->PhysicsObject()->body->GetMass(), 1);
  EXPECT_EQ(Num("physics_set_friction", {N(0), N(-1)}, d), 0);
  EXPECT_EQ(Num("physics_get_friction", {N(0)}, d), 0);
  EXPECT_EQ(Num("physics_get_friction", {N(9)}, d), 0) << "an id never bound";
  // A new density recomputes the mass from the fixtures, replacing the one set by hand: 1 m by 1 m
  // at density 2 gives 2.
  Call("physics_set_density", {N(0), N(2)}, d);
  EXPECT_NEAR(d->PhysicsObject()->body->GetMass(), 2, 1e-5);
  EXPECT_TRUE(errors.empty());
  CInstance* none = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
  EXPECT_EQ(Num("physics_get_density", {N(0)}, none), -1);
  EXPECT_EQ(errors, std::vector<std::string>{"The instance does not have an associated physics representation"});
  errors.clear();
  // Overlap at a new place, then removal by target.
  EXPECT_EQ(Num("physics_test_overlap", {N(100), N(0), N(0), N(s->id)}, d), 0);
  // The overlap is tried with d placed at the given point and angle. At x 100 the boxes are far
  // apart; at x 5 they intersect.
  EXPECT_EQ(Num("physics_test_overlap", {N(5), N(0), N(45), N(s->id)}, d), 1);
  // The result tells whether a fixture was removed, so the second call gives 0. With its shape
  // gone, s no longer overlaps anything.
  EXPECT_EQ(Num("physics_remove_fixture", {N(s->id), N(0)}, d), 1);
  EXPECT_EQ(Num("physics_remove_fixture", {N(s->id), N(0)}, d), 0);
  EXPECT_EQ(Num("physics_test_overlap", {N(5), N(0), N(0), N(s->id)}, d), 0);
  // The inertia must exceed mass times the centre's squared distance.
  Call("physics_mass_properties", {N(1), N(10), N(0), N(0.5)}, d);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("physics_mass_properties: the inertia"), std::string::npos) << errors[0];
}

TEST_F(PhysicsWorldTest, ContactsGiveOneEventPerFrameEachWay) {
  int ab = 0, ba = 0;
  CollideCounting(0, 1, &ab);
  CollideCounting(1, 0, &ba);
  // Link comes after the events and before the bodies. The categories checked below follow from
  // the events: object 0 has bit 1 and masks bit 2, object 1 the reverse.
  Link();
  CInstance* a = Body(0, 100, 90, Box(5, 5));
  Body(1, 100, 100, Box(20, 5, 0));
  CInstance* falling = Body(2, 105, 60, Box(2, 2));
  EXPECT_EQ(W()->categories[0].bits, 1u);
  EXPECT_EQ(W()->categories[1].bits, 2u);
  EXPECT_EQ(W()->categories[0].mask, 2u);
  EXPECT_EQ(W()->categories[1].mask, 1u);
  int frames = 0;
  // A resting contact keeps giving one event each way per frame while A is awake. The limit of 200
  // stops the loop if A never sleeps.
  for (; frames < 200 && a->PhysicsObject()->body->IsAwake(); ++frames) {
    const int before = ab;
    Frame();
    ASSERT_EQ(ab - before, 1) << "frame " << frames;
    ASSERT_EQ(ab, ba);
  }
  EXPECT_LT(frames, 200) << "A goes to sleep";
  Frame(30);
  EXPECT_GT(falling->y, 120) << "no collision events: it falls through";
  // Two sub-steps a frame still give one event each way.
  W()->updateSpeed = 60;
  // A was left asleep by the loop above and has to be awake for its contact to be reported again.
  a->PhysicsObject()->body->SetAwake(true);
  ab = ba = 0;
  Frame();
  EXPECT_EQ(ab, 1);
  EXPECT_EQ(ba, 1);
}

TEST_F(PhysicsWorldTest, SensorsReportOnlyAsTheTouchBegins) {
  int hits = 0;
  CollideCounting(0, 1, &hits);
  Link();
  const int32_t sensor = Box(20, 20, 0);
  Call("physics_fixture_set_sensor", {N(sensor), N(1)});
  Body(1, 100, 100, sensor);
  Body(0, 100, 70, Box(2, 2));
  // The small box stays inside the sensor for many frames, but only its entry counts. A solid
  // contact would give an event every frame.
  Frame(30);
  EXPECT_EQ(hits, 1);
}

TEST_F(PhysicsWorldTest, TooManyManifoldsWarnPerExtraManifold) {
  int hits = 0;
  CollideCounting(0, 1, &hits);
  Link();
  Body(0, 100, 90, Box(5, 5));
  Body(1, 100, 100, Box(20, 5, 0));
  // At game speed 30, an update speed of 330 makes 11 sub-steps, each adding a manifold. Three
  // warnings mean that 8 are kept for the pair, which still gets a single event.
  W()->updateSpeed = 30 * 11;  // 11 sub-steps touching
  Frame();
  int warnings = 0;
  for (const std::string& l : debugLines) warnings += l == "WARNING: Too many manifolds in collision\n";
  EXPECT_EQ(warnings, 3);
  EXPECT_EQ(hits, 1);
}

TEST_F(PhysicsWorldTest, InstancesDestroyedOrChangedInsideCollisionEvents) {
  int hits = 0;
  Object_Find(0)->AddEvent(EventType_Collision, 1, Code([&](CInstance* self, CInstance* other) {
                             ++hits;
                             // Both object 0 boxes rest on the same floor, so its body disappears
                             // while the other box's collision may still be waiting. The dispatch
                             // has to cope with a body or an instance that has gone since the
                             // contact was gathered.
                             W()->DestroyBody(other);  // instance_change's immediate half
                             Instance_Destroy(self, true, false);
                           }));
  CollideCounting(1, 0, &hits);
  Link();
  Body(0, 100, 90, Box(5, 5));
  Body(0, 130, 90, Box(5, 5));
  Body(1, 100, 100, Box(40, 5, 0));
  Frame(3);
  // Only a lower bound, as the handlers remove the very things that would cause further events.
  EXPECT_GE(hits, 1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsWorldTest, RayCastReturnsTheNearestHitAsAStruct) {
  delete room_.world;
  room_.world = new CPhysicsWorld(30, 0.1f);
  CInstance* box = Body(0, 50, 0, Box(10, 10, 0));
  CInstance* far = Body(1, 90, 0, Box(10, 10, 0));
  // The near face of the first box is at 50 - 10 = 40, so the fraction along the 100 px ray is 0.4
  // and the normal points back to the start.
  RValue r = Call("physics_raycast", {N(0), N(0), N(100), N(0), N(-3)});
  ASSERT_EQ(RValue_GetKind(&r), uint32_t(VALUE_ARRAY));
  ASSERT_EQ(r.arr->length, 1);
  auto* hit = static_cast<CScriptObject*>(r.arr->items[0].obj);
  const char* names[] = {"normalX", "normalY", "hitpointX", "hitpointY", "fraction", "instance"};
  const double want[] = {-1, 0, 40, 0, 0.4, double(box->id)};
  for (int k = 0; k < 6; ++k) {
    RValue* v = hit->FindVarByName(names[k]);
    ASSERT_NE(v, nullptr) << names[k];
    EXPECT_NEAR(v->val, want[k], 1e-5) << names[k];
  }
  // The sixth argument asks for every hit instead of the nearest. Without any hit the result is
  // undefined, not an empty array.
  RValue all = Call("physics_raycast", {N(0), N(0), N(100), N(0), N(-3), N(1)});
  ASSERT_EQ(RValue_GetKind(&all), uint32_t(VALUE_ARRAY));
  EXPECT_EQ(all.arr->length, 2);
  RValue miss = Call("physics_raycast", {N(0), N(50), N(100), N(50), N(-3)});
  EXPECT_EQ(RValue_GetKind(&miss), uint32_t(VALUE_UNDEFINED));
  // The seventh argument limits the fraction: the far box's face is at 80, beyond the 0.5 allowed.
  RValue cut = Call("physics_raycast", {N(0), N(0), N(100), N(0), N(far->id), N(0), N(0.5)});
  EXPECT_EQ(RValue_GetKind(&cut), uint32_t(VALUE_UNDEFINED)) << "the far box is reached only at 0.8";
  // Box2D asserts that a ray has some length, so this one must be answered without casting it.
  RValue same = Call("physics_raycast", {N(0), N(0), N(0), N(0), N(-3)});
  EXPECT_EQ(RValue_GetKind(&same), uint32_t(VALUE_UNDEFINED)) << "a ray of no length";
  EXPECT_TRUE(errors.empty());
  Call("physics_raycast", {N(0), N(0), N(100), N(0)});
  EXPECT_EQ(errors, std::vector<std::string>{"physics_raycast() :: must have at least 5 parameters"});
}

TEST_F(PhysicsWorldTest, WorldCreateRefusesBadScales) {
  delete room_.world;
  room_.world = nullptr;
  // NaN needs its own case: a plain test for a scale of 0 or less is false for it.
  for (double s : {0.0, -1.0, std::nan("")}) Call("physics_world_create", {N(s)});
  EXPECT_EQ(room_.world, nullptr);
  EXPECT_EQ(errors.size(), 3u);
  errors.clear();
  Call("physics_world_create", {N(0.05)});
  ASSERT_NE(room_.world, nullptr);
  EXPECT_EQ(W()->updateSpeed, 30);
  CPhysicsWorld* w = W();
  // Keeping the same world object matters because existing bodies belong to it.
  Call("physics_world_create", {N(0.2)});
  EXPECT_EQ(W(), w) << "re-tuned, not replaced";
  EXPECT_FLOAT_EQ(W()->scale, 0.2f);
  // This refusal goes to the debug output as a warning, so the error list stays empty.
  EXPECT_EQ(Physics_CreateRoomWorld(0, 0, 10), nullptr);
  ASSERT_FALSE(debugLines.empty());
  EXPECT_NE(debugLines.back().find("WARNING"), std::string::npos);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
