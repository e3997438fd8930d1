// A room start and end over 100,000 legacy tiles and a 1024 × 1024 tilemap: copy from the
// resource (unpacking the tilemap), bind, teardown and clear. Anchor, same run: 100,000
// std::unordered_map<int32_t, void*> inserts plus a memcpy of the same bytes (tile records and
// tilemap words). Target ≤ 2×. The "built" counter shows pool records built inside the timed loop
// (0 from the second start: allocations do not grow with the element count).
#include <benchmark/benchmark.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/memory_manager.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "room_writer.h"

namespace {

constexpr int kTiles = 100000;
constexpr int kSide = 1024;

struct Fixture {
  CRoom resource;
  CRoom running;
  std::vector<uint8_t> packed;
  Fixture() {
    MemoryManager::Init();
    Room_Init(&resource);
    Room_Init(&running);
    CLayer* tiles = Room_CreateLayer(&resource, 100, "Tiles", kLayerKindRoom);
    for (int i = 0; i < kTiles; ++i) {
      CLayerTileElement* t = LayerElement_AllocTile();
      t->x = float(i % 1000) * 16;
      t->y = float(i / 1000) * 16;
      t->sprite = 1;
      Room_AddElementToLayer(&resource, tiles, t, false);
    }
    std::vector<uint32_t> words(size_t(kSide) * kSide);
    for (size_t i = 0; i < words.size(); ++i) words[i] = (i / 37) % 5 == 0 ? uint32_t(i) : 3;
    packed = tools::EncodeTilesRLE(words);
    RoomSeam_Controls().dataBegin = packed.data();
    RoomSeam_Controls().dataEnd = packed.data() + packed.size();
    CLayer* mapLayer = Room_CreateLayer(&resource, 200, "Map", kLayerKindRoom);
    CLayerTilemapElement* map = LayerElement_AllocTilemap();
    map->tileset = 0;
    map->width = map->height = kSide;
    map->tiles = reinterpret_cast<uint32_t*>(packed.data());
    Room_AddElementToLayer(&resource, mapLayer, map, false);
  }
};

Fixture& F() {
  static Fixture* f = new Fixture;
  return *f;
}

int64_t Built() {
  int64_t n = 0;
  for (int p = 1; p <= 11; ++p) n += LayerPools_Stats(p).built;
  return n;
}

void StartAndEnd(Fixture& f) {
  Room_Current() = &f.running;
  Room_CopyLayers(&f.running, &f.resource);
  Room_BindLayerElements();
  Room_TeardownLayerElements();
  Room_ClearLayers(&f.running);
  Room_Current() = nullptr;
}

void BM_RoomLayersStartEnd(benchmark::State& state) {
  Fixture& f = F();
  StartAndEnd(f);  // the first start grows the pools
  const int64_t before = Built();
  for (auto _ : state) StartAndEnd(f);
  state.counters["built"] = double(Built() - before);
  state.SetItemsProcessed(state.iterations() * kTiles);
}
BENCHMARK(BM_RoomLayersStartEnd)->Unit(benchmark::kMillisecond);

void BM_Anchor_MapInsertsAndCopy(benchmark::State& state) {
  Fixture& f = F();
  (void)f;
  const size_t tileBytes = size_t(kTiles) * sizeof(CLayerTileElement);
  const size_t mapBytes = size_t(kSide) * kSide * 4;
  std::vector<uint8_t> src(tileBytes + mapBytes, 1), dst(tileBytes + mapBytes);
  std::vector<uint8_t> fake(kTiles);
  for (auto _ : state) {
    std::unordered_map<int32_t, void*> m;
    for (int i = 0; i < kTiles; ++i) m[i] = &fake[size_t(i)];
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kTiles);
}
BENCHMARK(BM_Anchor_MapInsertsAndCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
