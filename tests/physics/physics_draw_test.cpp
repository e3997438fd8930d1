// Debug drawing through the real batch on an offscreen device, captured as written.
#include <functional>
#include <set>
#include <string>

#include "gfx/textures/gfx_fixture.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "physics/physics_internal.h"
#include "sprite/sprite.h"
#include "vm/builtin_variables.h"
#include "vm/errors.h"

namespace {

class PhysicsDrawTest : public gfx_test::GfxTest {
 protected:
  void SetUp() override {
    gfx_test::GfxTest::SetUp();
    World_Reset();
    vm::Variable_BuiltIn_Init();
    Instance_InstallHooks();
    GameState_Reset();
    // The room is a member of the fixture, so TearDown must clear this pointer before the fixture
    // is gone.
    Room_Current() = &room_;
    room_.world = new CPhysicsWorld(30, 0.1f);
  }
  void TearDown() override {
    delete room_.world;
    room_.world = nullptr;
    Room_Current() = nullptr;
    // Box makes its instances directly with CInstance::Create, so they are unregistered and freed
    // here by hand, with the id map entry going before the memory.
    for (CInstance* i : made_) {
      CInstance::RemoveFromIdMap(i);
      i->Free(false);
    }
    Instance_ResetAll();
    World_Reset();
    GameState_Free();
    vm::Variable_BuiltIn_Free();
    gfx_test::GfxTest::TearDown();
  }
  // A static box of half size h pixels at (x, y).
  CInstance* Box(float x, float y, float h) {
    // The count of boxes made so far keeps the ids unique: 100001, 100002 and so on. Object index
    // -1 means the instance belongs to no object.
    CInstance* i = CInstance::Create(100001 + int32_t(made_.size()), -1, false, x, y);
    CInstance::AddToIdMap(i);
    made_.push_back(i);
    CPhysicsFixture* f = PhysicsFixture_Create();
    // This call bypasses the built-ins, so the size is given in metres: h = 10 becomes 1.
    f->SetBoxShape(h * 0.1f, h * 0.1f);
    EXPECT_EQ(room_.world->BindFixture(f, i, false, 0, 0), 0);
    // The definition can go straight away; the body bound from it is still drawn afterwards.
    PhysicsFixture_Delete(f->id);
    return i;
  }
  CRoom room_;
  std::vector<CInstance*> made_;
};

TEST_F(PhysicsDrawTest, FlagsPickWhatIsDrawnAndTheColourComesBack) {
  Box(100, 100, 10);
  // An arbitrary colour, compared again at the end to show that debug drawing puts the drawing
  // colour back.
  Draw_SetColour(0x123456);
  // None of these flag values draws anything for a lone box.
  for (uint32_t flags : {0u, 16u, 64u, 32u}) {
    room_.world->DrawDebug(flags);
    EXPECT_TRUE(Take().empty()) << flags;
  }
  // Flag 1 draws shapes and flag 2 joints. There are no joints here, so a single batch is
  // expected.
  room_.world->DrawDebug(3);
  const std::vector<gfx_test::Captured> shapes = Take();
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].count, 6) << "a box is two filled triangles";
  // A static body's colour, 0.9 x 256 kept in 8 bits.
  EXPECT_EQ(shapes[0].As<VertexTextured>()[0].colour & 0xFFFFFFu, 128u | 230u << 8 | 128u << 16);
  EXPECT_EQ(Draw_Settings().colour & 0xFFFFFFu, 0x123456u);
}

TEST_F(PhysicsDrawTest, TransformLinesStartOnePixelIn) {
  Box(100, 100, 10);  // (10, 10) m at scale 0.1
  room_.world->DrawDebug(4);
  const std::vector<gfx_test::Captured> lines = Take();
  ASSERT_EQ(lines.size(), 1u);
  // Two lines of two vertices each.
  ASSERT_EQ(lines[0].count, 4);
  const VertexColour* v = lines[0].As<VertexColour>();
  EXPECT_FLOAT_EQ(v[0].x, 101);
  EXPECT_FLOAT_EQ(v[0].y, 101);
  // 101 + 0.4 * 10 = 105.
  EXPECT_FLOAT_EQ(v[1].x, 105);  // 0.4 m along the body's x axis
  // Red sits in the lowest byte and alpha in the highest.
  EXPECT_EQ(v[0].colour, 0xFF0000FFu) << "red first";
  EXPECT_EQ(v[2].colour, 0xFFFF0000u) << "then blue";
}

TEST_F(PhysicsDrawTest, OutlineOfOneBody) {
  CInstance* i = Box(50, 50, 10);
  // The argument is pixels per metre, the inverse of the world's scale of 0.1.
  i->PhysicsObject()->DrawOutline(10);
  const std::vector<gfx_test::Captured> lines = Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].count, 8) << "four edges";
}

TEST_F(PhysicsDrawTest, OutlineDrawsJointLinesByKind) {
  CInstance* a = Box(50, 50, 10);
  CInstance* b = Box(150, 50, 10);
  CPhysicsObject* oa = a->PhysicsObject();
  CPhysicsObject* ob = b->PhysicsObject();
  CPhysicsWorld* w = room_.world;
  struct Case {
    const char* what;
    std::function<int32_t()> make;
    std::vector<float> xy;  // line ends after the box's four edges
  };
  // The ends include the one-pixel shift. The revolute anchor (100, 60) becomes (101, 61), and the
  // X reaches 2 pixels from there to (99, 59) and (103, 63). For the pulley just two lines are
  // expected from body A's outline: from A up to its ground point, then across to the other ground
  // point.
  const Case cases[] = {
      {"revolute: an X around anchor A", [&] { return w->CreateRevoluteJoint(oa, ob, false, false, false, 100, 60, 0, 0, 0, 0); },
       {99, 59, 103, 63, 99, 63, 103, 59}},
      {"distance: A to B", [&] { return w->CreateDistanceJoint(oa, ob, false, 50, 50, 150, 50); }, {51, 51, 151, 51}},
      {"pulley: body to ground, ground to ground",
       [&] { return w->CreatePulleyJoint(oa, ob, false, 50, 0, 150, 0, 0, 0, 0, 0, 1); }, {51, 51, 51, 1, 51, 1, 151, 1}},
      {"rope: nothing", [&] { return w->CreateRopeJoint(oa, ob, false, 50, 50, 150, 50, 200); }, {}},
      {"weld: nothing", [&] { return w->CreateWeldJoint(oa, ob, false, 100, 50, 0, 0, 0); }, {}},
  };
  for (const Case& c : cases) {
    const int32_t joint = c.make();
    ASSERT_GT(joint, 0) << c.what;
    oa->DrawOutline(10);
    const std::vector<gfx_test::Captured> lines = Take();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    // xy holds two floats per vertex, so the revolute row's 8 floats are 4 vertices, 12 in all
    // with the box.
    ASSERT_EQ(size_t(lines[0].count), 8 + c.xy.size() / 2) << c.what;
    const VertexColour* v = lines[0].As<VertexColour>() + 8;
    for (size_t k = 0; k < c.xy.size() / 2; ++k) {
      EXPECT_FLOAT_EQ(v[k].x, c.xy[2 * k]) << c.what << " end " << k;
      EXPECT_FLOAT_EQ(v[k].y, c.xy[2 * k + 1]) << c.what << " end " << k;
    }
    // The joint has to go before the next row, or its lines would be drawn along with the next
    // joint's.
    EXPECT_TRUE(w->DeleteJoint(uint32_t(joint)));
  }
}

// --- particles ---------------------------------------------------------------------------------------

// A 4-frame sprite on one 32 x 8 texture (frame k at source x 8k), origin (4, 4), and particles.
class ParticleDrawTest : public PhysicsDrawTest {
 protected:
  // Static because the observer and the error handler are lambdas without captures and cannot
  // reach the test object. They outlive a test, so SetUp clears them.
  static inline std::vector<int32_t> reservations;
  static inline std::vector<std::string> errors;
  void SetUp() override {
    PhysicsDrawTest::SetUp();
    reservations.clear();
    errors.clear();
    Physics_SetParticleReserveObserver([](int32_t n) { reservations.push_back(n); });
    oldHandler_ = vm::RuntimeError_SetHandler([](const char* m) { errors.push_back(m); });
    const int32_t texture = Solid(32, 8);
    // Each frame is an 8 x 8 cell cropped to 6 x 5 pixels at offset (1, 2). Frame k starts at
    // source x 8k, so frame 3 starts at 24.
    for (int k = 0; k < 4; ++k) entries_[k] = TexturePageEntry{int16_t(8 * k), 0, 8, 8, 1, 2, 6, 5, 8, 8, int16_t(texture)};
    sprite_ = Sprite_AddNew();
    CSprite* s = Sprite_Data(sprite_);
    s->width = 8, s->height = 8, s->xorigin = 4, s->yorigin = 4, s->frameCount = 4;
    s->hasPageEntries = true;
    // The sprite holds pointers into entries_, which must therefore stay in place while the sprite
    // is in use.
    for (TexturePageEntry& e : entries_) s->pageEntries.push_back(&e);
  }
  void TearDown() override {
    Sprite_FreeAll();
    // The handler writes to this fixture's list, so the previous one is put back for later tests.
    vm::RuntimeError_SetHandler(oldHandler_);
    Physics_SetParticleReserveObserver(nullptr);
    PhysicsDrawTest::TearDown();
  }
  ParticleSystem& PS() { return room_.world->Particles(); }
  // A particle at (x, y) pixels.
  void Add(float x, float y, uint32_t flags = 0, uint32_t colour = 0xFFFFFF, float alpha = 1, int32_t category = 0) {
    // A failed ASSERT in a helper leaves just the helper; the test itself goes on.
    ASSERT_GE(room_.world->CreateParticle(flags, colour, category, x, y, 0, 0, alpha), 0);
  }
  static RValue N(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  void Call(const char* name, std::vector<RValue> args) {
    size_t count = 0;
    // Searches the particle table directly, so nothing has to be registered first. A misspelt name
    // is recorded as a test failure.
    const PhysicsBuiltinEntry* e = Physics_ParticleBuiltins(&count);
    for (size_t k = 0; k < count; ++k) {
      if (std::string(e[k].name) != name) continue;
      RValue result;
      RValue_SetUndefined(&result);
      e[k].fn(result, nullptr, nullptr, int32_t(args.size()), args.data());
      return;
    }
    ADD_FAILURE() << name;
  }
  vm::RuntimeErrorHandler oldHandler_ = nullptr;
  TexturePageEntry entries_[4];
  int32_t sprite_ = -1;
};

TEST_F(ParticleDrawTest, ManyParticlesAreReservedInChunksEachDrawnOnceInOrder) {
  // Rows of 100 give each particle a place of its own, so order can be checked: k = 250 stands at
  // (50, 2).
  for (int k = 0; k < 3000; ++k) Add(float(k % 100), float(k / 100), 0, 0x0000FF);
  room_.world->DrawParticles(1, 0, Sprite_Data(sprite_), 0);
  // 3000 particles need 18000 vertices at six each. The first chunk takes 2730 whole quads, 16380
  // vertices, and the second the other 270. A chunk that is no multiple of six would split a quad.
  EXPECT_EQ(reservations, (std::vector<int32_t>{16380, 1620}));
  std::vector<VertexTextured> all;
  for (const gfx_test::Captured& c : Take()) {
    EXPECT_EQ(c.primitive, 4);
    all.insert(all.end(), c.As<VertexTextured>(), c.As<VertexTextured>() + c.count);
  }
  ASSERT_EQ(all.size(), 18000u);
  for (int k = 0; k < 3000; ++k) {
    // Top-left: the particle + (entry offset - origin) = (1 - 4, 2 - 4).
    ASSERT_FLOAT_EQ(all[size_t(k) * 6].x, float(k % 100) - 3) << k;
    ASSERT_FLOAT_EQ(all[size_t(k) * 6].y, float(k / 100) - 2) << k;
  }
  // Vertex 0 is the top-left corner and 2 the opposite one. The second triangle shares its right
  // side with vertex 2 and its left side with vertex 0.
  const VertexTextured* q = &all[0];
  EXPECT_FLOAT_EQ(q[2].x - q[0].x, 6) << "crop width";
  EXPECT_FLOAT_EQ(q[2].y - q[0].y, 5) << "crop height";
  EXPECT_EQ(q[0].colour, 0xFF0000FFu) << "the particle's own colour";
  EXPECT_FLOAT_EQ(q[3].x, q[2].x);
  EXPECT_FLOAT_EQ(q[5].x, q[0].x);
  // A few fit in one reservation.
  reservations.clear();
  room_.world->Particles().maxCount = 0;
  // The region covers the whole grid. After it and a step one particle is added, so a reservation
  // of 6 shows that none of the 3000 is left.
  Call("physics_particle_delete_region_box", {N(0), N(0), N(1000), N(1000)});
  room_.world->Particles().Step(1.0f / 60);
  Add(10, 10);
  room_.world->DrawParticles(1, 0, Sprite_Data(sprite_), 0);
  EXPECT_EQ(reservations, (std::vector<int32_t>{6}));
}

TEST_F(ParticleDrawTest, SelectionByTypeMaskAndCategoryAndTheFrame) {
  Add(10, 0, 0, 0xFFFFFF, 0.5f, 1);  // flags 0: drawn whatever the mask
  Add(20, 0, 8, 0xFFFFFF, 1, 2);
  Add(30, 0, 16, 0xFFFFFF, 1, 1);
  struct Case {
    uint32_t mask;
    int32_t category;
    std::vector<float> xs;  // left edges drawn
  };
  // A left edge is x - 3, so the particles show as 7, 17 and 27. Mask 24 is 8 | 16 and admits both
  // flagged ones, after which category 1 keeps 7 and 27. Category 0 takes all categories, and
  // category 3 matches none.
  const Case cases[] = {{0, 0, {7}}, {8, 0, {7, 17}}, {24, 1, {7, 27}}, {24, 2, {17}}, {0, 3, {}}};
  for (const Case& c : cases) {
    room_.world->DrawParticles(c.mask, c.category, Sprite_Data(sprite_), -1);
    const std::vector<gfx_test::Captured> got = Take();
    std::vector<float> xs;
    for (const gfx_test::Captured& b : got)
      for (int k = 0; k < b.count; k += 6) {
        // Every sixth vertex is the top-left corner of the next particle.
        xs.push_back(b.As<VertexTextured>()[k].x);
        // Frame -1 of 4 is frame 3: source x 24 of 32.
        EXPECT_FLOAT_EQ(b.As<VertexTextured>()[k].u, 24.0f / 32.0f);
      }
    EXPECT_EQ(xs, c.xs) << c.mask << " " << c.category;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(ParticleDrawTest, ExtDrawsOneReservationInOneColourRotatedOnlyPastTheThreshold) {
  Add(100, 100, 0, 0x0000FF);
  Add(200, 100, 0, 0x00FF00);
  // 0.0009 degrees is still drawn unrotated; 90 is well past the threshold.
  for (float angle : {0.0f, 0.0009f, 90.0f}) {
    reservations.clear();
    Call("physics_particle_draw_ext",
         {N(0), N(0), N(sprite_), N(0), N(2), N(1), N(angle), N(0xFF0000), N(1)});
    // Two particles of six vertices, reserved together.
    EXPECT_EQ(reservations, (std::vector<int32_t>{12}));
    const std::vector<gfx_test::Captured> got = Take();
    ASSERT_EQ(got.size(), 1u);
    const VertexTextured* v = got[0].As<VertexTextured>();
    for (int k = 0; k < 12; ++k) EXPECT_EQ(v[k].colour, 0xFFFF0000u) << "one colour for all";
    if (angle < 1) {
      // Left at -(origin - offset) * scale: -(4 - 1) * 2, top -(4 - 2).
      EXPECT_FLOAT_EQ(v[0].x, 94);
      EXPECT_FLOAT_EQ(v[0].y, 98);
      // The crop width of 6 times the x scale of 2.
      EXPECT_FLOAT_EQ(v[1].x, 94 + 12);
    } else {
      // A quarter turn counter-clockwise on screen: the top-left corner (-6, -2) goes to (-2, 6).
      EXPECT_NEAR(v[0].x, 98, 1e-4);
      EXPECT_NEAR(v[0].y, 106, 1e-4);
    }
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(ParticleDrawTest, AnUnknownSpriteIsReportedForArgumentThreeAndNothingIsDrawn) {
  Add(10, 10);
  // A negative index, the one just after the sprite made in SetUp, and one far beyond.
  for (double bad : {-1.0, double(sprite_ + 1), 1e6}) {
    errors.clear();
    Call("physics_particle_draw", {N(1), N(0), N(bad), N(0)});
    Call("physics_particle_draw_ext", {N(1), N(0), N(bad), N(0), N(1), N(1), N(0), N(0), N(1)});
    ASSERT_EQ(errors.size(), 2u) << bad;
    EXPECT_NE(errors[0].find("argument 3 invalid reference to (sprite) - requested"), std::string::npos) << errors[0];
  }
  // The sprite is checked before any vertices are reserved.
  EXPECT_TRUE(reservations.empty());
  EXPECT_TRUE(Take().empty());
}

TEST_F(ParticleDrawTest, DebugDrawShowsEveryParticleInItsOwnColour) {
  Add(10, 10, 0, 0x0000FF);
  Add(50, 10, 0, 0x00FF00);
  room_.world->DrawDebug(2);
  EXPECT_TRUE(Take().empty()) << "joints only: no particles";
  room_.world->DrawDebug(1);
  const std::vector<gfx_test::Captured> got = Take();
  // A set, because the number of vertices a particle takes does not matter here, just that both
  // colours appear and no third one does.
  std::set<uint32_t> colours;
  for (const gfx_test::Captured& b : got)
    for (int k = 0; k < b.count; ++k) colours.insert(b.As<VertexColour>()[k].colour & 0xFFFFFFu);
  EXPECT_EQ(colours, (std::set<uint32_t>{0x0000FF, 0x00FF00}));
}

}  // namespace
