/*
 * Checks which world calls PhysicsFixture_Create makes for an instance, in what order and with
 * what numbers. A recording world writes the calls down as text, and the tests compare the whole
 * list or single lines of it. The shape, points and density come from the object, while the sprite
 * and the scale come from the instance. In the runs that create a fixture, it is deleted again at
 * the end, on errors too.
 */
#include "instance/physics_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/debug_output.h"
#include "core/memory_manager.h"
#include "geometry_fixture.h"

namespace {

// Records every call as a line of text.
class RecordingWorld : public PhysicsFixtureWorld {
 public:
  std::vector<std::string> calls;
  // Ten pixels make one metre, so a point at x 10 is recorded as 1.
  float scale = 0.1f;
  // Clearing calls does not reset this, so a second fixture in the same test is 8 and a third is
  // 9.
  int32_t next = 7;
  float PixelToMetreScale() const override { return scale; }
  int32_t CreateFixture() override {
    calls.push_back("create " + std::to_string(next));
    return next++;
  }
  void SetCircleShape(int32_t f, float r) override { calls.push_back("circle " + std::to_string(f) + " " + Num(r)); }
  void BeginPolygonShape(int32_t f) override { calls.push_back("polygon " + std::to_string(f)); }
  void AddPolygonPoint(int32_t, float x, float y) override { calls.push_back("point " + Num(x) + " " + Num(y)); }
  void SetFixtureSettings(int32_t, const PhysicsFixtureSettings& s) override {
    // The suffixes appear just when set, so a plain "settings 0.5" also shows that both flags are
    // off.
    calls.push_back("settings " + Num(s.density) + (s.sensor ? " sensor" : "") + (s.kinematic ? " kinematic" : ""));
  }
  void BindToInstance(int32_t f, float ox, float oy, CInstance*) override {
    calls.push_back("bind " + std::to_string(f) + " " + Num(ox) + " " + Num(oy));
  }
  void DeleteFixture(int32_t f) override { calls.push_back("delete " + std::to_string(f)); }
  void DestroyBody(CInstance*) override { calls.push_back("destroy"); }
  static std::string Num(float v) {
    char b[32];
    // Six significant digits hide float noise, so 0.6f prints as 0.6. The sign of a negative zero
    // is kept and prints as "-0".
    snprintf(b, sizeof b, "%g", double(v));
    return b;
  }
};

class FixtureTest : public GeometryTest {
 protected:
  // Static because the sink is a plain function without access to the fixture; SetUp empties it
  // for each test.
  static inline std::vector<std::string> debug;
  static void Sink(OutputChannel ch, const char* text) {
    if (ch == OutputChannel::Debug) debug.push_back(text);
  }
  OutputSinkFn oldSink_ = nullptr;
  RecordingWorld world;
  std::vector<float> points;
  CObjectDef* obj_ = nullptr;
  int32_t nextId_ = 100001;
  void SetUp() override {
    GeometryTest::SetUp();
    debug.clear();
    oldSink_ = Output_SetSink(&Sink);
  }
  void TearDown() override {
    Output_SetSink(oldSink_);
    GeometryTest::TearDown();
  }
  // The shape belongs to the shared object, so a second call also changes it for instances made
  // earlier in the test. Scale and sprite belong to the new instance.
  CInstance* WithShape(int32_t shape, std::vector<float> pts, float xs = 1, float ys = 1) {
    points = std::move(pts);
    if (!obj_) obj_ = Object_Define(3, "obj_body");
    CObjectDef* o = obj_;
    o->usesPhysics = 1;
    o->physicsShape = shape;
    o->physicsDensity = 0.5f;
    MemoryManager::Free(o->physicsPoints);  // the object owns its points
    o->physicsPoints = static_cast<float*>(MemoryManager::AllocChecked(points.size() * sizeof(float)));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!points.empty()) std::memcpy(o->physicsPoints, points.data(), points.size() * sizeof(float));
    // Two floats make one point: six floats give 3.
    o->physicsPointCount = int32_t(points.size() / 2);
    CInstance* i = Make(nextId_++, 3);
    i->SetSpriteIndex(AddSprite(8, 8));
    i->image_xscale = xs;
    i->image_yscale = ys;
    return i;
  }
};

TEST_F(FixtureTest, NoPointsPrintsAndMakesNoBody) {
  CInstance* i = WithShape(2, {});
  // With no points the function stops before it creates a fixture, so the world sees no call at
  // all.
  PhysicsFixture_Create(i, &world);
  EXPECT_EQ(debug, std::vector<std::string>{"Physics data with no vertices found, ignoring\n"});
  EXPECT_TRUE(world.calls.empty());
}

TEST_F(FixtureTest, CircleShapesAndTheirErrors) {
  // A circle needs two points, a centre and one that holds the radius. With one point the error
  // comes after the fixture was created, so it must be deleted again.
  CInstance* one = WithShape(0, {4, 4});
  PhysicsFixture_Create(one, &world);
  EXPECT_EQ(errors, std::vector<std::string>{"Corrupt shape data for obj_body\n"});
  EXPECT_EQ(world.calls, (std::vector<std::string>{"create 7", "delete 7"}));

  errors.clear();
  world.calls.clear();
  // Scales of 2 and 1 would turn the circle into an ellipse, so the shape is refused.
  CInstance* skew = WithShape(0, {4, 4, 3, 0}, 2, 1);
  PhysicsFixture_Create(skew, &world);
  EXPECT_EQ(errors, std::vector<std::string>{
                        "Image scale for physics object using circle collision should not vary across axes: obj_body\n"});
  EXPECT_EQ(world.calls, (std::vector<std::string>{"create 8", "delete 8"}));

  errors.clear();
  world.calls.clear();
  // Now both scales are 2. The radius is 3 * 2 * 0.1 = 0.6 metres, and the centre 4, 4 becomes a
  // bind offset of -8, -8, which stays in pixels.
  skew->image_yscale = 2;
  PhysicsFixture_Create(skew, &world);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(world.calls, (std::vector<std::string>{"create 9", "circle 9 0.6", "settings 0.5", "bind 9 -8 -8",
                                                   "delete 9"}));
}

TEST_F(FixtureTest, MirroredPolygonKeepsItsWinding) {
  // Mirroring in x turns the winding round, so the points are added last to first to restore it:
  // 10, 20 comes first as -1, 2, and 0, 0 last as -0, 0.
  CInstance* i = WithShape(2, {0, 0, 10, 0, 10, 20}, -1, 1);
  PhysicsFixture_Create(i, &world);
  EXPECT_EQ(world.calls, (std::vector<std::string>{"create 7", "polygon 7", "point -1 2", "point -1 0", "point -0 0",
                                                   "settings 0.5", "bind 7 0 0", "delete 7"}));
  world.calls.clear();
  i->image_xscale = 1;
  PhysicsFixture_Create(i, &world);
  // Entries 0 and 1 are the create and polygon calls, so entry 2 is the first point. Without a
  // mirror the order stays as given.
  EXPECT_EQ(world.calls[2], "point 0 0");
  EXPECT_EQ(world.calls[4], "point 1 2");
}

TEST_F(FixtureTest, NothingWithoutPhysicsSpriteOrWorld) {
  CInstance* i = WithShape(1, {0, 0, 1, 1});
  i->object->usesPhysics = 0;
  PhysicsFixture_Create(i, &world);
  i->object->usesPhysics = 1;
  // Physics is on again here, so the missing sprite alone must stop the fixture.
  i->SetSpriteIndex(-1);
  PhysicsFixture_Create(i, &world);
  EXPECT_TRUE(world.calls.empty());
  CRoom room;
  i->CreatePhysicsFixture(&room);  // no world lookup installed
  EXPECT_TRUE(world.calls.empty());
}

}  // namespace
