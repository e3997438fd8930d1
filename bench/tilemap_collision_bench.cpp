// Tilemap collision as a game meets it: a 64 x 64 map of 16-pixel tiles whose cells hold tiles
// that do not collide, so a test visits every cell (loose) or every pixel (precise) under the
// shape. Anchors do the same work on the raw arrays: the word, mask, index and frame-table test
// per cell; the same mask bits per pixel.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gfx/bitmap.h"
#include "instance/world.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "room/tilemap_collision.h"
#include "sprite/background/background.h"
#include "sprite/sprite.h"

#include "alloc_count.h"

namespace {

constexpr int kCells = 64, kTile = 16;

void Put(std::vector<uint8_t>& b, uint32_t v) {
  b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
}

// Tile 1 shows image tile 1 in frame 0, tile 2 shows nothing. The collision sprite's image tile 1
// is empty, so nothing ever hits.
struct Map {
  CRoom room;
  int64_t ref = 0;
  CLayerTilemapElement* e = nullptr;
  int32_t sprite = -1;

  explicit Map(uint32_t word) {
    LayerPools_Init();
    sprite = Sprite_AddNew();
    CSprite* s = Sprite_Data(sprite);
    s->width = 2 * kTile, s->height = kTile;
    CBitmap32* bm = CBitmap32::CreateFilled(2 * kTile, kTile, 0xFFFFFF);
    for (int y = 0; y < kTile; ++y)
      for (int x = kTile; x < 2 * kTile; ++x) bm->pixels[size_t(y) * 2 * kTile + size_t(x)] = 0;
    s->frameBitmaps.push_back(bm);
    s->frameCount = 1;
    s->bboxMode = 1;
    s->ComputeBoundingBox();
    s->BuildMasks();
    std::vector<uint8_t> b;
    Put(b, 1);
    Put(b, 8);
    for (uint32_t v : {0u, 0u, 0u, 1u, 0u, 2u}) Put(b, v);
    for (int32_t v : {kTile, kTile, 0, 0, 2, 1, 3, sprite}) Put(b, uint32_t(v));
    Put(b, 0), Put(b, 0);
    for (uint32_t id : {0u, 1u, 0u}) Put(b, id);
    const uint32_t nameAt = uint32_t(b.size());
    std::memcpy(&b[8], &nameAt, 4);
    b.push_back('t'), b.push_back(0);
    std::string error;
    Background_Load(b.data(), uint32_t(b.size()), b.data(), uint32_t(b.size()), &error);
    Room_Current() = &room;
    CLayer* l = Room_CreateLayer(&room, 0, "Tiles", kLayerKindRoom);
    e = LayerElement_AllocTilemap();
    e->tileset = 0;
    e->width = e->height = kCells;
    e->tiles = static_cast<uint32_t*>(MemoryManager::AllocChecked(kCells * kCells * 4, nullptr, 0, true));
    for (int i = 0; i < kCells * kCells; ++i) e->tiles[i] = word;
    ref = (int64_t(0x100000C) << 32) | uint32_t(Room_AddElementToLayer(&room, l, e, true));
  }
  ~Map() {
    RoomSeam_Forget(&room);
    Room_Current() = nullptr;
    Background_FreeAll();
    Sprite_FreeAll();
  }
};

constexpr float kEdge = float(kCells * kTile) - 0.5f;

void BM_RectLoose(benchmark::State& state) {
  Map m(2);  // tile 2: frame entry 0
  const int64_t before = g_BenchAllocations.load();
  int64_t hits = 0;
  for (auto _ : state) hits += Tilemap_CollisionRect(m.ref, false, 0, 0, kEdge, kEdge);
  benchmark::DoNotOptimize(hits);
  state.counters["allocs"] = double(g_BenchAllocations.load() - before);
}
BENCHMARK(BM_RectLoose);

void BM_RectLooseAnchor(benchmark::State& state) {
  Map m(2);
  const CBackground* set = Background_Data(0);
  int64_t hits = 0;
  for (auto _ : state) {
    const uint32_t mask = m.e->mask & TilemapGlobalMask();
    const int64_t frame = int64_t(m.e->frame), fpt = set->frameCount, entries = int64_t(set->tileCount) * fpt;
    bool hit = false;
    for (int32_t cx = 0; cx < kCells && !hit; ++cx)
      for (int32_t cy = 0; cy < kCells; ++cy) {
        const uint32_t index = m.e->tiles[cy * kCells + cx] & mask & 0x7FFFF;
        const int64_t at = frame + int64_t(index) * fpt;
        if (index != 0 && at < entries && set->tileIds[at] != 0) {
          hit = true;
          break;
        }
      }
    benchmark::DoNotOptimize(hits += hit);
  }
}
BENCHMARK(BM_RectLooseAnchor);

// 8 x 8 cells under the rectangle: 16,384 pixels, all read from the empty mask.
constexpr float kPreciseEdge = 8 * kTile - 0.5f;

void BM_RectPrecise(benchmark::State& state) {
  Map m(1);
  const int64_t before = g_BenchAllocations.load();
  int64_t hits = 0;
  for (auto _ : state) hits += Tilemap_CollisionRect(m.ref, true, 0, 0, kPreciseEdge, kPreciseEdge);
  benchmark::DoNotOptimize(hits);
  state.counters["allocs"] = double(g_BenchAllocations.load() - before);
}
BENCHMARK(BM_RectPrecise);

void BM_RectPreciseAnchor(benchmark::State& state) {
  Map m(1);
  const CSprite* s = Sprite_Data(m.sprite);
  const uint8_t* mask = s->GetMask(0);
  const int32_t rowBytes = s->MaskRowBytes();
  int64_t hits = 0;
  for (auto _ : state) {
    bool hit = false;
    for (int32_t cx = 0; cx < 8 && !hit; ++cx)
      for (int32_t cy = 0; cy < 8 && !hit; ++cy)
        for (int32_t px = 0; px < kTile && !hit; ++px)
          for (int32_t py = 0; py < kTile; ++py) {
            const int32_t u = kTile + px, v = py;  // image tile 1
            if ((mask[v * rowBytes + (u >> 3)] >> (7 - (u & 7))) & 1) {
              hit = true;
              break;
            }
          }
    benchmark::DoNotOptimize(hits += hit);
  }
}
BENCHMARK(BM_RectPreciseAnchor);

}  // namespace

BENCHMARK_MAIN();
