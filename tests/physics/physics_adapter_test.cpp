// What Box2D 2.4 lacks, made up here: polygons past 8 points, chains solid from both sides,
// 32-bit categories, and every value that would trip one of its aborting checks refused.
#include <cmath>
#include <map>

#include "core/memory_manager.h"
#include "physics_fixture.h"

namespace {

// Feeds the physics built-ins shapes, materials, placements and object settings at or past the
// limits of Box2D, then looks at what was bound. A definition is built by Box, Circle, Polygon or
// Chain, bound to an instance by Body or by a direct call, and read back through PhysicsObject()
// and the pieces of its fixture, or stepped with Frame. A refusal shows as -1, no physics object
// and an entry in the shared errors list, so tests clear that list before the call they count.
// Collision events have to be added before Link, which builds the event lists.
class PhysicsAdapterTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    // The category test needs objects 0 to 19; the names go into error texts, such as the one
    // ending in o0.
    for (int32_t k = 0; k < 24; ++k) Object_Define(k, ("o" + std::to_string(k)).c_str());
  }
  // A regular n-gon of radius r pixels, clockwise on screen.
  static std::vector<std::pair<double, double>> Ngon(int n, double r) {
    std::vector<std::pair<double, double>> p;
    // With y pointing down, a growing angle runs clockwise. For n = 12 and r = 20 the points start
    // (20, 0), (17.3, 10), (10, 17.3), and k = 6 gives the leftmost corner (-20, 0).
    for (int k = 0; k < n; ++k) p.push_back({r * std::cos(k * 2 * M_PI / n), r * std::sin(k * 2 * M_PI / n)});
    return p;
  }
  int32_t Chain(const std::vector<std::pair<double, double>>& points, bool loop) {
    const int32_t f = int32_t(Num("physics_fixture_create", {}));
    // The loop flag goes in with the shape, before the points. No density is set, and the
    // definition stays unbound until its id is handed to Body.
    Call("physics_fixture_set_chain_shape", {N(f), N(loop)});
    for (auto [x, y] : points) Call("physics_fixture_add_point", {N(f), N(x), N(y)});
    return f;
  }
};

TEST_F(PhysicsAdapterTest, ATwelvePointPolygonIsOneFixture) {
  int hits = 0, back = 0;
  // Both directions are counted so that the two totals can be compared at the end.
  CollideCounting(0, 1, &hits);
  CollideCounting(1, 0, &back);
  Link();
  CInstance* wheel = Body(0, 100, 70, Polygon(Ngon(12, 20), 2));
  ASSERT_NE(wheel->PhysicsObject(), nullptr);
  const PhysicsBoundFixture* f = wheel->PhysicsObject()->FindFixture(0);
  // Twelve corners exceed b2_maxPolygonVertices, so the outline has to be split, yet scripts still
  // address it as fixture 0.
  ASSERT_GT(f->pieces.size(), 1u);
  for (b2Fixture* p : f->pieces)
    EXPECT_LE(static_cast<b2PolygonShape*>(p->GetShape())->m_count, b2_maxPolygonVertices);
  // A radius of 20 pixels is 2 m at scale 0.1. The area is 0.5 * 12 * 4 * sin(30 degrees) = 12
  // square metres, so density 2 gives a mass of 24. Overlapping pieces or gaps between them would
  // change that sum.
  const double r = 2.0, area = 0.5 * 12 * r * r * std::sin(2 * M_PI / 12);
  EXPECT_NEAR(wheel->PhysicsObject()->body->GetMass(), area * 2, 1e-4);
  // One write through fixture index 0 has to reach all the pieces, or the wheel would grip
  // differently from side to side.
  EXPECT_EQ(Num("physics_set_friction", {N(0), N(0.7)}, wheel), 0);
  for (b2Fixture* p : f->pieces) EXPECT_FLOAT_EQ(p->GetFriction(), 0.7f);
  EXPECT_FLOAT_EQ(float(Num("physics_get_friction", {N(0)}, wheel)), 0.7f);
  // The nearest piece is the one hit.
  RValue hit = Call("physics_raycast", {N(0), N(70), N(200), N(70), N(wheel->id)});
  // The ray runs along y = 70 through the wheel's centre at x = 100 and meets its leftmost corner
  // first, at 100 - 20 = 80.
  ASSERT_EQ(RValue_GetKind(&hit), uint32_t(VALUE_ARRAY));
  RValue* x = static_cast<CScriptObject*>(hit.arr->items[0].obj)->FindVarByName("hitpointX");
  EXPECT_NEAR(x->val, 80, 1e-3);
  // Resting on the floor: one event per pair per frame, however many pieces touch.
  Body(1, 100, 100, Box(60, 5, 0));
  for (int k = 0; k < 40; ++k) {
    const int before = hits;
    Frame();
    if (hits != before) {
      EXPECT_EQ(hits - before, 1) << k;
    }
  }
  EXPECT_GT(hits, 0);
  EXPECT_EQ(hits, back);
  // The floor's top is at 100 - 5 = 95 and a flat side lies 20 * cos(15 degrees) = 19.3 from the
  // centre, so y settles near 75.7.
  EXPECT_NEAR(wheel->y, 95 - 20 * std::cos(M_PI / 12), 1.0) << "resting on a flat side";
}

TEST_F(PhysicsAdapterTest, ALoopedChainStopsBodiesFromEitherSide) {
  int hits = 0;
  // Both boxes are of object 0 and share one event, so counts are kept by instance id. A single
  // counter could not tell one box hit twice from two boxes hit once.
  std::map<int32_t, int> perFrame;
  Object_Find(0)->AddEvent(EventType_Collision, 1, Code([&](CInstance* self, CInstance*) { ++perFrame[self->id]; }));
  CollideCounting(1, 0, &hits);
  Link();
  // Placed at (0, 100), this outline puts its top edge at y = 100 and its bottom edge at y = 110.
  const int32_t ring = Chain({{0, 0}, {200, 0}, {200, 10}, {0, 10}}, true);
  CInstance* c = Body(1, 0, 100, ring);
  ASSERT_NE(c->PhysicsObject(), nullptr);
  // A Box2D 2.4 chain collides from one side, so the single fixture is backed by two pieces.
  EXPECT_EQ(c->PhysicsObject()->FindFixture(0)->pieces.size(), 2u);
  CInstance* above = Body(0, 50, 80, Box(5, 5));
  CInstance* below = Body(0, 150, 130, Box(5, 5));
  // Reversed gravity makes this box rise, so it meets the ring from underneath.
  below->PhysicsObject()->body->SetGravityScale(-1);
  int touched = 0;
  for (int k = 0; k < 60; ++k) {
    // Cleared before the step, so a second event caused by the second piece would show up as a
    // count of 2.
    perFrame.clear();
    Frame();
    for (auto [id, n] : perFrame) EXPECT_EQ(n, 1) << "one event per pair per frame, frame " << k;
    touched += int(perFrame.size());
  }
  // Without this the loop above would also pass if nothing had touched at all.
  EXPECT_GT(touched, 0);
  EXPECT_NEAR(above->y, 95, 1.0) << "stopped on the top edge";
  EXPECT_NEAR(below->y, 115, 1.0) << "stopped under the bottom edge";
  EXPECT_TRUE(errors.empty());
}

TEST_F(PhysicsAdapterTest, CategoriesPastSixteenBits) {
  std::vector<int> hits(20, 0);
  // The events keep pointers into hits, so the vector has its full size from the start and must
  // not grow.
  for (int32_t k = 0; k < 20; ++k) CollideCounting(k, k, &hits[size_t(k)]);
  Link();
  // Creation order matters: the check on index 18 expects the nineteenth object to get the
  // nineteenth category. The boxes stand 40 pixels apart from x = 1000 on, clear of the ones
  // dropped below.
  for (int32_t k = 0; k < 20; ++k) Body(k, 1000 + 40 * k, 0, Box(2, 2, 0));  // one category each
  // Box2D's own category field has 16 bits, so bit 18 would be lost there. Object 18 has an event
  // with itself alone, hence a mask equal to its own bit.
  EXPECT_EQ(W()->categories[18].bits, 1u << 18);
  EXPECT_EQ(W()->categories[18].mask, 1u << 18);
  // Two of object 18 collide; one of object 17 passes through them.
  Body(18, 100, 100, Box(50, 5, 0));
  CInstance* same = Body(18, 100, 80, Box(5, 5));
  // The floor spans x = 50 to 150, so this box starts above it too and passes y = 100 just because
  // no event links objects 17 and 18.
  CInstance* other = Body(17, 120, 80, Box(5, 5));
  Frame(30);
  EXPECT_NEAR(same->y, 90, 1.0);
  EXPECT_GT(other->y, 100);
  EXPECT_GT(hits[18], 0);
  EXPECT_EQ(hits[17], 0);
}

TEST_F(PhysicsAdapterTest, HostileShapesAreRefusedAndReportedOnce) {
  struct Case {
    const char* name;
    std::function<int32_t()> make;
    const char* problem;  // part of the runtime error
    const char* check;    // the kit's check text with physics_debug on
  };
  const double nan = std::nan("");
  // Each row pairs an outline with the text expected in either mode. In the second, points 0.01
  // pixels apart are 0.001 m apart, below b2_linearSlop of 0.005 m.
  const Case cases[] = {
      {"collinear", [&] { return Polygon({{0, 0}, {10, 0}, {20, 0}}); }, "collinear", "area > b2_epsilon"},
      {"close", [&] { return Polygon({{0, 0}, {0.01, 0}, {10, 10}}); }, "0.005", "b2_linearSlop"},
      {"nan point", [&] { return Polygon({{0, 0}, {10, 0}, {10, nan}}); }, "finite", "b2IsValid"},
      {"short chain", [&] { return Chain({{0, 0}}, false); }, "at least 2", "count >= 2"},
      {"short loop", [&] { return Chain({{0, 0}, {10, 0}}, true); }, "at least 3", "count >= 3"},
      {"repeated", [&] { return Chain({{0, 0}, {0, 0}, {10, 0}}, false); }, "repeats", "b2_linearSlop"},
      {"edge", [&] {
         const int32_t f = int32_t(Num("physics_fixture_create", {}));
         Call("physics_fixture_set_edge_shape", {N(f), N(5), N(5), N(5), N(5)});
         return f;
       }, "no length", "b2_linearSlop"},
      {"nan radius", [&] { return Circle(nan); }, "finite", "b2IsValid"},
  };
  for (bool debug : {false, true}) {
    Physics_SetDebugChecks(debug);
    for (const Case& c : cases) {
      errors.clear();
      // make runs inside the loop, so each mode gets a definition of its own.
      const int32_t f = c.make();
      CInstance* i = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
      Body(0, 0, 0, f);  // a second instance: the refusal is reported once for the call
      EXPECT_EQ(Num("physics_fixture_bind", {N(f), N(-3)}, i), -1) << c.name;
      EXPECT_EQ(i->PhysicsObject(), nullptr) << c.name;
      // The binds above have reported too; only the next call is to be counted.
      errors.clear();
      Num("physics_fixture_bind", {N(f), N(-3)}, i);
      ASSERT_EQ(errors.size(), 1u) << c.name;
      const char* want = debug ? c.check : c.problem;
      EXPECT_NE(errors[0].find(want), std::string::npos) << c.name << ": " << errors[0];
      // A search from position 0 that returns 0 means the text starts with the built-in's name.
      // The check text used in debug mode carries no such prefix.
      if (!debug) {
        EXPECT_EQ(errors[0].rfind("physics_fixture_bind: ", 0), 0u) << errors[0];
      }
      Instance_Destroy(i, false, false);
    }
  }
  // The loop ends with the checks on, so they are switched off before the next message is compared
  // in full.
  Physics_SetDebugChecks(false);
  // Too few polygon points: the Parts' own message, once.
  errors.clear();
  CInstance* i = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
  Num("physics_fixture_bind", {N(Polygon({{0, 0}, {10, 0}})), N(i->id)}, i);
  EXPECT_EQ(errors, std::vector<std::string>{"Too few vertices in polygon shape fixture for o0"});
  // The world must still step after all the refusals.
  Frame(2);
}

// Materials and placements whose mass data would fail Box2D's inertia check (or carry NaN into
// it): each refused at the binding or the setter, so the process is still here to count them.
TEST_F(PhysicsAdapterTest, HostileMaterialsAreRefusedBeforeTheKitSeesThem) {
  struct Case {
    const char* name;
    std::function<int32_t()> make;
    double offset;        // pixels, through physics_fixture_bind_ext
    const char* problem;  // part of the runtime error
  };
  // Returns the id it was given, so a setter call can be nested inside a table row.
  auto with = [&](int32_t f, const char* setter, double v) {
    Call(setter, {N(f), N(v)});
    return f;
  };
  // The far-out rows lose their inertia to rounding. A circle of 0.5 pixels is 0.05 m, so r * r /
  // 2 is 0.00125, while an offset of 10000 pixels is 1000 m and squares to 1e6. A float near 1e6
  // moves in steps of 0.0625, so nothing is left once the offset is subtracted.
  const Case cases[] = {
      {"density +inf", [&] { return Box(5, 5, INFINITY); }, 0, "not a finite number"},
      {"density nan", [&] { return Circle(5, std::nan("")); }, 0, "not a finite number"},
      {"density denormal", [&] { return Box(5, 5, 1e-42); }, 0, "out of range"},
      {"density tiny", [&] { return Circle(5, 1e-30); }, 0, "out of range"},
      {"density huge", [&] { return Box(50, 50, 1e38); }, 0, "out of range"},
      {"mass past the float range", [&] { return Circle(1e20, 1); }, 0, "out of range"},
      {"friction nan", [&] { return with(Box(5, 5), "physics_fixture_set_friction", std::nan("")); }, 0,
       "not a finite number"},
      {"restitution +inf", [&] { return with(Box(5, 5), "physics_fixture_set_restitution", INFINITY); }, 0,
       "not a finite number"},
      {"small circle far out", [&] { return Circle(0.5); }, 1e4, "out of range"},
      {"small box far out", [&] { return Box(0.5, 0.5); }, 1e5, "out of range"},
  };
  for (const Case& c : cases) {
    errors.clear();
    CInstance* i = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
    EXPECT_EQ(Num("physics_fixture_bind_ext", {N(c.make()), N(i->id), N(c.offset), N(0)}, i), -1) << c.name;
    EXPECT_EQ(i->PhysicsObject(), nullptr) << c.name;
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_NE(errors[0].find(c.problem), std::string::npos) << c.name << ": " << errors[0];
    Instance_Destroy(i, false, false);
  }
  // The same sizes nearer the origin, and a negative density (taken as 0), bind.
  errors.clear();
  // At 50 pixels the offset squares to 25, and 0.00125 beside it still fits a float's precision.
  for (auto [f, offset] : std::vector<std::pair<int32_t, double>>{{Circle(0.5), 50}, {Box(0.5, 0.5), 100}, {Box(5, 5, -1), 0}}) {
    CInstance* i = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
    EXPECT_GE(Num("physics_fixture_bind_ext", {N(f), N(i->id), N(offset), N(0)}, i), 0);
  }
  EXPECT_TRUE(errors.empty()) << errors[0];
  // physics_set_density on a bound fixture: the mass is checked before the kit resets it.
  CInstance* d = Body(0, 0, 0, Box(50, 50));
  // A refused write must leave the old density of 1 in place.
  for (double v : {1e38, 1e-42, double(INFINITY)}) {
    errors.clear();
    Call("physics_set_density", {N(0), N(v)}, d);
    EXPECT_EQ(errors.size(), 1u) << v;
    EXPECT_EQ(d->PhysicsObject()->FindFixture(0)->pieces[0]->GetDensity(), 1) << v;
  }
  Frame(3);
  EXPECT_TRUE(std::isfinite(d->y));
}

TEST_F(PhysicsAdapterTest, HostileBodiesAndObjectSettings) {
  CInstance* lost = Instance_CreateAtDepth(0, 0, nullptr, nullptr, std::nanf(""), 0);
  EXPECT_EQ(Num("physics_fixture_bind", {N(Box(5, 5)), N(lost->id)}, lost), -1);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(lost->PhysicsObject(), nullptr);
  errors.clear();
  const int32_t damp = Box(5, 5);
  Call("physics_fixture_set_linear_damping", {N(damp), N(-1)});
  Call("physics_fixture_set_angular_damping", {N(damp), N(-1)});
  CInstance* damped = Body(0, 0, 0, damp);
  ASSERT_NE(damped->PhysicsObject(), nullptr);
  EXPECT_EQ(damped->PhysicsObject()->body->GetLinearDamping(), 0);
  // Both negative dampings are taken as 0.
  EXPECT_EQ(errors.size(), 1u) << "one report for both";
  errors.clear();
  CInstance* d = Body(0, 0, 0, Box(5, 5));
  for (auto&& call : std::vector<std::vector<RValue>>{{N(std::nan("")), N(0), N(1), N(0)}, {N(0), N(0), N(INFINITY), N(0)}})
    Call("physics_apply_force", call, d);
  Call("physics_apply_torque", {N(std::nan(""))}, d);
  Call("physics_mass_properties", {N(1), N(0), N(0), N(std::nan(""))}, d);
  Call("physics_set_density", {N(0), N(std::nan(""))}, d);
  Call("physics_set_density", {N(0), N(-3)}, d);
  // Two forces, the torque, the mass properties and the NaN density make five. The density of -3
  // adds none.
  EXPECT_EQ(errors.size(), 5u);
  EXPECT_EQ(d->PhysicsObject()->FindFixture(0)->pieces[0]->GetDensity(), 0) << "a negative density goes in as 0";
  Frame(3);
  EXPECT_TRUE(std::isfinite(d->y));
  // The object's own settings: a collinear outline is refused at instance creation.
  errors.clear();
  CObjectDef* o = Object_Find(5);
  o->spriteIndex = AddSprite(10, 10);
  o->usesPhysics = 1;
  o->physicsShape = 2;
  o->physicsDensity = 1;
  o->physicsPointCount = 3;
  o->physicsPoints = static_cast<float*>(MemoryManager::Alloc(6 * sizeof(float)));
  // Read as x, y pairs these are (0, 0), (5, 0) and (10, 0), all on one line, so the outline has
  // no area.
  const float flat[6] = {0, 0, 5, 0, 10, 0};
  std::copy(flat, flat + 6, o->physicsPoints);
  CInstance* made = Instance_CreateAtDepth(5, 0, nullptr, nullptr, 50, 50);
  EXPECT_EQ(made->PhysicsObject(), nullptr);
  EXPECT_EQ(errors.size(), 1u);
  // Ids are handed out in order, so the one just below a new definition belonged to the temporary
  // one made during instance creation.
  EXPECT_EQ(PhysicsFixture_Find(int32_t(Num("physics_fixture_create", {})) - 1), nullptr)
      << "the temporary definition is deleted";
}

}  // namespace
