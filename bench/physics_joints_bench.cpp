// A 200-link revolute chain hanging from a static anchor, stepped for 600 frames through
// CPhysicsWorld::Update against the same chain stepped with b2World::Step (target: at most 1.15x);
// and deleting the 2,000 joints of a world through their records against 2,000
// b2World::DestroyJoint calls on the Box2D world of an identical runner world (target: at most 2x).
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>

#include <vector>

#include "frame_bench_world.h"
#include "physics/physics_internal.h"

namespace {

constexpr float kScale = 0.1f;
constexpr int kFrames = 600;

// Link k's centre in pixels: a horizontal chain that swings down from the anchor at (100, 100).
b2Vec2 Link(int k) { return b2Vec2(100 + 10.0f * float(k), 100); }

// Our world with `links` dynamic boxes after a static anchor, each joined to the one before.
struct Chain {
  FrameBenchWorld world{1, 0, {}};
  CPhysicsWorld* physics = nullptr;
  explicit Chain(int links) {
    physics = new CPhysicsWorld(60, kScale);
    world.room.world = physics;
    CPhysicsFixture* box = PhysicsFixture_Create();
    box->SetBoxShape(4 * kScale, 1 * kScale);
    box->group = -1;  // links never collide with each other
    CPhysicsFixture* dyn = PhysicsFixture_Create();
    *dyn = *box;
    dyn->density = 1;
    CInstance* prev = Instance_CreateAtDepth(0, 0, nullptr, nullptr, Link(0).x, Link(0).y);
    physics->BindFixture(box, prev, false, 0, 0);
    for (int k = 1; k <= links; ++k) {
      CInstance* cur = Instance_CreateAtDepth(0, 0, nullptr, nullptr, Link(k).x, Link(k).y);
      physics->BindFixture(dyn, cur, false, 0, 0);
      physics->CreateRevoluteJoint(prev->PhysicsObject(), cur->PhysicsObject(), false, false, false,
                                   Link(k).x - 5, Link(k).y, 0, 0, 0, 0);
      prev = cur;
    }
    PhysicsFixture_Delete(box->id);
    PhysicsFixture_Delete(dyn->id);
  }
  ~Chain() {
    delete physics;
    world.room.world = nullptr;
  }
};

// The same chain straight on Box2D.
struct KitChain {
  b2World world{b2Vec2(0, 10)};
  explicit KitChain(int links) {
    b2PolygonShape shape;
    shape.SetAsBox(4 * kScale, 1 * kScale);
    b2FixtureDef fd;
    fd.shape = &shape;
    fd.filter.groupIndex = -1;
    b2BodyDef bd;
    bd.position = kScale * Link(0);
    b2Body* prev = world.CreateBody(&bd);
    prev->CreateFixture(&fd);
    bd.type = b2_dynamicBody;
    fd.density = 1;
    for (int k = 1; k <= links; ++k) {
      bd.position = kScale * Link(k);
      b2Body* cur = world.CreateBody(&bd);
      cur->CreateFixture(&fd);
      b2RevoluteJointDef jd;
      jd.Initialize(prev, cur, kScale * (Link(k) - b2Vec2(5, 0)));
      world.CreateJoint(&jd);
      prev = cur;
    }
  }
};

void BM_ChainUpdate(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Chain chain(200);
      state.ResumeTiming();
      for (int f = 0; f < kFrames; ++f) chain.physics->Update(30, false);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ChainUpdate)->Unit(benchmark::kMillisecond);

void BM_Box2DChainStep(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      KitChain chain(200);
      state.ResumeTiming();
      for (int f = 0; f < kFrames; ++f) {
        chain.world.Step(1.0f / 60, 10, 10);
        chain.world.Step(1.0f / 60, 10, 10);
        chain.world.ClearForces();
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Box2DChainStep)->Unit(benchmark::kMillisecond);

constexpr int kJoints = 2000;
constexpr int kTeardowns = 200;  // each needs a fresh world of 2,000 bodies, built untimed

void BM_DeleteAllJoints(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Chain chain(kJoints);
      state.ResumeTiming();
      chain.physics->DeleteAllJoints();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kJoints);
}
BENCHMARK(BM_DeleteAllJoints)->Unit(benchmark::kMicrosecond)->Iterations(kTeardowns);

// Box2D alone on the same world as above (same bodies, joints, order, memory and cache state):
// what is left between the two is the runner's bookkeeping. The records go afterwards, untimed.
void BM_Box2DDestroyJoints(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Chain chain(kJoints);
      b2World* w = chain.physics->world;
      state.ResumeTiming();
      while (b2Joint* j = w->GetJointList()) w->DestroyJoint(j);
      state.PauseTiming();
      Physics_ForgetJointRecords(chain.physics);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kJoints);
}
BENCHMARK(BM_Box2DDestroyJoints)->Unit(benchmark::kMicrosecond)->Iterations(kTeardowns);

}  // namespace

BENCHMARK_MAIN();
