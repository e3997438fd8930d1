// 1,000,000 calls of the layer_sprite_x handler on one element id (argument cells prepared, the
// entry made current as the VM does) against std::unordered_map<int32_t, CLayerSpriteElement*>::find
// plus the same store. Target: the handler at most 2× the anchor. And 100,000 layer_sprite_create /
// layer_sprite_destroy pairs: the sprite pool keeps its size after warm-up ("built" counts records
// built inside the timed loop, "pool" the pool's free count at the end).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>

#include "core/memory_manager.h"
#include "instance/world.h"
#include "room/layer_builtins.h"
#include "room/layers.h"
#include "room/room_seams.h"
#include "vm/builtins.h"

namespace {

const bool kInit = [] {
  MemoryManager::Init();
  return true;
}();

constexpr int kCalls = 1000000;
constexpr int kPairs = 100000;
constexpr int kSpritePool = 5;  // pools: 1 layers, then element types 1..9

// A current room with one layer and one sprite element on it, plus the registered layer built-ins.
// sprite keeps the id that adding the element returned, which both the handler and the map use as
// key.
struct World {
  CRoom room;
  CLayer* layer = nullptr;
  int32_t sprite = -1;
  World() {
    Room_Current() = &room;
    LayerPools_Init();
    // The built-in table is emptied before registering, and again in the destructor, so each
    // benchmark starts from its own registration.
    vm::Builtin_Reset();
    Layer_RegisterBuiltins();
    layer = Room_CreateLayer(&room, 0, "Assets", kLayerKindRoom);
    CLayerElement* e = LayerElement_AllocSprite();
    sprite = Room_AddElementToLayer(&room, layer, e, true);
  }
  ~World() {
    RoomSeam_Reset();
    // room is a member and dies after this body, so the global pointer is cleared first.
    Room_Current() = nullptr;
    vm::Builtin_Reset();
  }
};

const vm::BuiltinFunction* Entry(const char* name) {
  int32_t id = -1;
  vm::FunctionFind(name, &id);
  return vm::Builtin_Get(id);
}

void BM_LayerSpriteX(benchmark::State& state) {
  World w;
  const vm::BuiltinFunction* e = Entry("layer_sprite_x");
  RValue args[2]{};
  RValue result{};
  RValue_SetReal(&args[0], w.sprite);
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      // The value cycles through 0 to 1023, so successive calls store different positions.
      RValue_SetReal(&args[1], double(i & 1023));
      vm::Builtin_SetCurrent(e);
      e->function(result, nullptr, nullptr, 2, args);
      vm::Builtin_SetCurrent(nullptr);
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_LayerSpriteX)->Unit(benchmark::kMillisecond);

void BM_MapFindAndStore(benchmark::State& state) {
  World w;
  std::unordered_map<int32_t, CLayerSpriteElement*> map;
  // Fillers under keys 1000 to 1063 keep the map from holding a single entry. The real sprite goes
  // in afterwards, so its pointer wins if the id falls in that range.
  for (int32_t k = 0; k < 64; ++k) map[k + 1000] = nullptr;
  map[w.sprite] = static_cast<CLayerSpriteElement*>(Room_FindElement(&w.room, w.sprite, nullptr));
  int32_t key = w.sprite;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      // Makes the compiler treat key as changed, so the lookup cannot be moved out of the loop.
      benchmark::DoNotOptimize(key);
      auto it = map.find(key);
      if (it != map.end()) it->second->x = float(i & 1023);
    }
    // Counts as a read of all memory, which keeps the stores to x from being dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_MapFindAndStore)->Unit(benchmark::kMillisecond);

void BM_SpriteCreateDestroy(benchmark::State& state) {
  World w;
  const vm::BuiltinFunction* create = Entry("layer_sprite_create");
  const vm::BuiltinFunction* destroy = Entry("layer_sprite_destroy");
  RValue args[4]{};
  RValue result{};
  Layer_SetRefResult(args[0], kRefLayerType, w.layer->id);
  RValue_SetReal(&args[1], 10);
  RValue_SetReal(&args[2], 20);
  RValue_SetReal(&args[3], 0);
  auto pairs = [&] {
    for (int i = 0; i < kPairs; ++i) {
      vm::Builtin_SetCurrent(create);
      create->function(result, nullptr, nullptr, 4, args);
      // The new sprite's reference is copied because destroy gets result as its output while
      // reading this argument.
      RValue id = result;
      vm::Builtin_SetCurrent(destroy);
      destroy->function(result, nullptr, nullptr, 1, &id);
    }
    vm::Builtin_SetCurrent(nullptr);
  };
  pairs();  // warm-up
  // Both figures are taken after the warm-up, so the counters show only what the timed rounds
  // changed. Each sprite is destroyed before the next is created, so a built count of 0 means the
  // pool's existing records served every pair.
  const int64_t built = LayerPools_Stats(kSpritePool).built;
  const int32_t pool = LayerPools_Stats(kSpritePool).freeCount;
  for (auto _ : state) pairs();
  state.counters["built"] = double(LayerPools_Stats(kSpritePool).built - built);
  state.counters["pool_change"] = double(LayerPools_Stats(kSpritePool).freeCount - pool);
  // One item is a whole pair, a create and a destroy.
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_SpriteCreateDestroy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
