// CPhysicsWorld::Update on a pile of 1,000 boxes (about 2,000 touching pairs, every pair with a
// Collision event) against b2World::Step on the same scene with the same sub-steps and iterations
// (target: at most 1.25x); and binding 2,000 bodies against b2World::CreateBody + CreateFixture
// (target: at most 2x). Sleeping is off in both so the pile keeps every contact.
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>

#include "frame_bench_world.h"
#include "physics/physics_internal.h"

namespace {

constexpr int kColumns = 20, kRows = 50;
constexpr float kScale = 0.1f;  // boxes of 10 px are 1 m

// Box centres in pixels: a pile resting on a floor at y = 1000.
b2Vec2 PileCentre(int k) { return b2Vec2(100 + 10.2f * float(k % kColumns), 995 - 10.0f * float(k / kColumns)); }

struct PhysicsBenchScene {
  FrameBenchWorld world{1, 0, {{4, 0}}};  // one object colliding with itself
  CPhysicsWorld* physics = nullptr;
  PhysicsBenchScene() {
    EventObjectLists_Build(1ull << 57);  // the collision pair set, so the boxes get a category
    physics = new CPhysicsWorld(60, kScale);
    world.room.world = physics;
    physics->world->SetAllowSleeping(false);
    CPhysicsFixture* floor = PhysicsFixture_Create();
    floor->SetBoxShape(200 * kScale, 5 * kScale);
    CInstance* ground = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 200, 1005);
    physics->BindFixture(floor, ground, false, 0, 0);
    CPhysicsFixture* box = PhysicsFixture_Create();
    box->SetBoxShape(5 * kScale, 5 * kScale);
    box->density = 1;
    for (int k = 0; k < kColumns * kRows; ++k) {
      const b2Vec2 c = PileCentre(k);
      physics->BindFixture(box, Instance_CreateAtDepth(0, 0, nullptr, nullptr, c.x, c.y), false, 0, 0);
    }
    PhysicsFixture_Delete(floor->id);
    PhysicsFixture_Delete(box->id);
    for (int k = 0; k < 60; ++k) physics->Update(30, false);  // settle
  }
  ~PhysicsBenchScene() {
    delete physics;
    world.room.world = nullptr;
  }
};

void BM_WorldUpdate(benchmark::State& state) {
  PhysicsBenchScene scene;
  for (auto _ : state) scene.physics->Update(30, false);
  state.counters["contacts"] = double(scene.physics->world->GetContactCount());
}
BENCHMARK(BM_WorldUpdate)->Unit(benchmark::kMillisecond);

void BM_Box2DStep(benchmark::State& state) {
  b2World world(b2Vec2(0, 10));
  world.SetAllowSleeping(false);
  b2PolygonShape shape;
  b2BodyDef bd;
  bd.position.Set(200 * kScale, 1005 * kScale);
  shape.SetAsBox(200 * kScale, 5 * kScale);
  world.CreateBody(&bd)->CreateFixture(&shape, 0);
  shape.SetAsBox(5 * kScale, 5 * kScale);
  bd.type = b2_dynamicBody;
  for (int k = 0; k < kColumns * kRows; ++k) {
    bd.position = kScale * PileCentre(k);
    world.CreateBody(&bd)->CreateFixture(&shape, 1);
  }
  auto frame = [&] {
    world.Step(1.0f / 60, 10, 10);
    world.Step(1.0f / 60, 10, 10);
    world.ClearForces();
  };
  for (int k = 0; k < 60; ++k) frame();
  for (auto _ : state) frame();
  state.counters["contacts"] = double(world.GetContactCount());
}
BENCHMARK(BM_Box2DStep)->Unit(benchmark::kMillisecond);

constexpr int kMade = 2000;

void BM_BindBodies(benchmark::State& state) {
  FrameBenchWorld world(1, kMade, {{4, 0}});
  EventObjectLists_Build(1ull << 57);
  CPhysicsWorld* physics = new CPhysicsWorld(60, kScale);
  world.room.world = physics;
  CPhysicsFixture* box = PhysicsFixture_Create();
  box->SetBoxShape(5 * kScale, 5 * kScale);
  box->density = 1;
  for (auto _ : state) {
    for (CInstance* i : world.instances) physics->BindFixture(box, i, false, 0, 0);
    for (CInstance* i : world.instances) physics->DestroyBody(i);
  }
  PhysicsFixture_Delete(box->id);
  delete physics;
  world.room.world = nullptr;
  state.SetItemsProcessed(state.iterations() * kMade);
}
BENCHMARK(BM_BindBodies)->Unit(benchmark::kMicrosecond);

void BM_Box2DCreateBodies(benchmark::State& state) {
  b2World world(b2Vec2(0, 10));
  b2PolygonShape shape;
  shape.SetAsBox(5 * kScale, 5 * kScale);
  b2BodyDef bd;
  bd.type = b2_dynamicBody;
  std::vector<b2Body*> bodies(kMade);
  for (auto _ : state) {
    for (int k = 0; k < kMade; ++k) {
      bd.position.Set(float(k % 640) * kScale, float(k % 480) * kScale);
      bodies[size_t(k)] = world.CreateBody(&bd);
      bodies[size_t(k)]->CreateFixture(&shape, 1);
    }
    for (b2Body* b : bodies) world.DestroyBody(b);
  }
  state.SetItemsProcessed(state.iterations() * kMade);
}
BENCHMARK(BM_Box2DCreateBodies)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
