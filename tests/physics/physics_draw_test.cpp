// Debug drawing through the real batch on an offscreen device, captured as written.
#include <functional>

#include "gfx/textures/gfx_fixture.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "physics/physics_internal.h"
#include "vm/builtin_variables.h"

namespace {

class PhysicsDrawTest : public gfx_test::GfxTest {
 protected:
  void SetUp() override {
    gfx_test::GfxTest::SetUp();
    World_Reset();
    vm::Variable_BuiltIn_Init();
    Instance_InstallHooks();
    GameState_Reset();
    Room_Current() = &room_;
    room_.world = new CPhysicsWorld(30, 0.1f);
  }
  void TearDown() override {
    delete room_.world;
    room_.world = nullptr;
    Room_Current() = nullptr;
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
    CInstance* i = CInstance::Create(100001 + int32_t(made_.size()), -1, false, x, y);
    CInstance::AddToIdMap(i);
    made_.push_back(i);
    CPhysicsFixture* f = PhysicsFixture_Create();
    f->SetBoxShape(h * 0.1f, h * 0.1f);
    EXPECT_EQ(room_.world->BindFixture(f, i, false, 0, 0), 0);
    PhysicsFixture_Delete(f->id);
    return i;
  }
  CRoom room_;
  std::vector<CInstance*> made_;
};

TEST_F(PhysicsDrawTest, FlagsPickWhatIsDrawnAndTheColourComesBack) {
  Box(100, 100, 10);
  Draw_SetColour(0x123456);
  for (uint32_t flags : {0u, 16u, 64u, 32u}) {
    room_.world->DrawDebug(flags);
    EXPECT_TRUE(Take().empty()) << flags;
  }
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
  ASSERT_EQ(lines[0].count, 4);
  const VertexColour* v = lines[0].As<VertexColour>();
  EXPECT_FLOAT_EQ(v[0].x, 101);
  EXPECT_FLOAT_EQ(v[0].y, 101);
  EXPECT_FLOAT_EQ(v[1].x, 105);  // 0.4 m along the body's x axis
  EXPECT_EQ(v[0].colour, 0xFF0000FFu) << "red first";
  EXPECT_EQ(v[2].colour, 0xFFFF0000u) << "then blue";
}

TEST_F(PhysicsDrawTest, OutlineOfOneBody) {
  CInstance* i = Box(50, 50, 10);
  i->physics_object->DrawOutline(10);
  const std::vector<gfx_test::Captured> lines = Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].count, 8) << "four edges";
}

TEST_F(PhysicsDrawTest, OutlineDrawsJointLinesByKind) {
  CInstance* a = Box(50, 50, 10);
  CInstance* b = Box(150, 50, 10);
  CPhysicsObject* oa = a->physics_object;
  CPhysicsObject* ob = b->physics_object;
  CPhysicsWorld* w = room_.world;
  struct Case {
    const char* what;
    std::function<int32_t()> make;
    std::vector<float> xy;  // line ends after the box's four edges
  };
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
    ASSERT_EQ(size_t(lines[0].count), 8 + c.xy.size() / 2) << c.what;
    const VertexColour* v = lines[0].As<VertexColour>() + 8;
    for (size_t k = 0; k < c.xy.size() / 2; ++k) {
      EXPECT_FLOAT_EQ(v[k].x, c.xy[2 * k]) << c.what << " end " << k;
      EXPECT_FLOAT_EQ(v[k].y, c.xy[2 * k + 1]) << c.what << " end " << k;
    }
    EXPECT_TRUE(w->DeleteJoint(uint32_t(joint)));
  }
}

}  // namespace
