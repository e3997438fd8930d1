// Removal of marked instances: 10,000 instances in the collision tree with 250 (removed one by
// one from the tree), 251 and 5,000 (trees dropped and rebuilt) marked, against rebuilding the
// tree from scratch for the same survivors. Target: 5,000 marked within 1.5x the rebuild.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "instance/collision_sprite.h"
#include "instance/collision_tree.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "room/room.h"

namespace {

constexpr int kInstances = 10000;

// Every sprite index gets the same 16 x 16 single-frame sprite, whose box ends at the inclusive
// pixel 15. It is static, so the returned pointer stays valid.
const CollisionSprite* Sprite(int32_t) {
  static CollisionSprite s = [] {
    CollisionSprite c;
    c.frames = 1;
    c.width = c.height = 16;
    c.bboxRight = c.bboxBottom = 15;
    return c;
  }();
  return &s;
}

// Instances the room has let go of. The hook only notes them here, which keeps freeing them out of
// the timed removal; ~Scene frees them.
std::vector<CInstance*> g_Gone;

struct Scene {
  CRoom room;
  Scene() {
    CollisionSprite_SetLookup(Sprite);
    CObjectDef* def = Object_Define(0, "obj");
    def->flags |= kObjHasCollisionEvents | kObjCollisionTreeAllowed;
    def->spriteIndex = 0;
    Room_Init(&room);
    Room_Current() = &room;
    Room_Globals().onDetached = [](CInstance* i) { g_Gone.push_back(i); };
    // The fixed seed gives every scene the same positions, so both benchmarks work on the same
    // layout.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(0, 4000);
    for (int i = 0; i < kInstances; ++i) {
      CInstance* inst = CInstance::Create(100001 + i, 0, true, pos(rng), pos(rng));
      inst->sprite_index = 0;
      CInstance::AddToIdMap(inst);
      room.active.push_back(inst);
      inst->ComputeBoundingBox(true);
    }
  }
  ~Scene() {
    // Clearing comes before the loop so that instances detached by it are freed along with those
    // removed earlier.
    Room_Clear(&room);
    Room_Current() = nullptr;
    for (CInstance* i : g_Gone) i->Free(false);
    g_Gone.clear();
    CollisionTrees_Free();
  }
  void Mark(int marked) {
    // Spreads the marks evenly: 250 gives a stride of 40, 251 one of 39 and 5000 one of 2. Above
    // kInstances the stride would be 0 and every mark would land on the first instance.
    for (int i = 0; i < marked; ++i) room.active[size_t(i) * (kInstances / marked)]->iflags |= kInstDeleted;
    Room_Globals().markedInstanceCount = marked;
  }
};

void BM_RemoveMarked(benchmark::State& state) {
  const int marked = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto* scene = new Scene;
    scene->Mark(marked);
    state.ResumeTiming();
    Room_RemoveMarkedInstances(&scene->room, false);
    state.PauseTiming();
    if (scene->room.active.size() != size_t(kInstances - marked)) state.SkipWithError("wrong survivors");
    delete scene;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveMarked)->Arg(250)->Arg(251)->Arg(5000)->Unit(benchmark::kMillisecond);

// The anchor: the survivors put into fresh trees.
void BM_RebuildSurvivors(benchmark::State& state) {
  const int marked = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto* scene = new Scene;
    scene->Mark(marked);
    std::vector<CInstance*> survivors;
    for (CInstance* i : scene->room.active)
      if (!(i->iflags & kInstDeleted)) survivors.push_back(i);
    state.ResumeTiming();
    // The trees are dropped whole, so the flag goes from marked instances too; none may still
    // claim a place in a freed tree.
    for (CInstance* i : scene->room.active) i->iflags &= ~uint32_t(kInstInCollisionTree);
    CollisionTrees_Free();
    for (CInstance* i : survivors) i->ComputeBoundingBox(true);
    state.PauseTiming();
    // Nothing was removed here, so the marks and their count are undone together before the scene
    // is torn down.
    Room_Globals().markedInstanceCount = 0;
    for (CInstance* i : scene->room.active) i->iflags &= ~uint32_t(kInstDeleted);
    delete scene;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RebuildSurvivors)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
