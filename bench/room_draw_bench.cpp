// Room drawing against its floors (an offscreen device is started; the batch is emptied without
// being drawn, so device work stays out of the figures):
// - tilemap_draw: a 1000 x 1000-cell map of 32 x 32 tiles under a 1920 x 1080 view, against a
//   memcpy of the same vertex bytes (target: at most 3x; only visible cells are visited);
// - layer_walk: the Draw Begin pass with one instance having the event and no layer scripts, with
//   1,000 layers against 10 layers (target: at most 2x: the single-instance path walks no layers);
// - text_layout: the wrapped layout of a 1 KB paragraph against UTF-8 decoding alone (at most 5x).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_device.h"
#include "font/font.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "gfx/texture_table.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "room/layers.h"
#include "room/room_draw.h"
#include "room/room_seams.h"
#include "vm/code.h"

namespace {

// Empties the pending batch without drawing it.
void Discard() {
  Graphics_ReturnVertices(Graphics_GetBatchInfo().vertexCount);
  Graphics_FlushBatch();
}

// ---- tilemap_draw

constexpr int kCells = 1000, kTile = 32;
constexpr float kView[4] = {100, 100, 100 + 1920, 100 + 1080};
constexpr int kVisible = (1920 / kTile + 1) * (1080 / kTile + 1);  // 61 x 34 cells meet the view

TileSetDrawInfo g_Set;
std::vector<uint32_t> g_Frames;

struct Tilemap {
  CLayerTilemapElement element{};
  std::vector<uint32_t> tiles;
  Tilemap() {
    bench_device::StartSmall();
    g_Frames.assign(64, 0);
    for (uint32_t i = 0; i < 64; ++i) g_Frames[i] = i;
    std::vector<uint32_t> pixels(256 * 256, 0xFFFFFFFF);
    g_Set.textureId = Texture_CreateFromBuffer(256, 256, reinterpret_cast<const uint8_t*>(pixels.data()),
                                               uint32_t(pixels.size() * 4), 6);
    g_Set.textureWidth = g_Set.textureHeight = 256;
    g_Set.tileWidth = g_Set.tileHeight = kTile;
    g_Set.columns = 8;
    g_Set.frames = g_Frames.data();
    g_Set.frameCount = 64;
    RoomDraw_Hooks().tileSet = [](int32_t) -> const TileSetDrawInfo* { return &g_Set; };
    tiles.resize(size_t(kCells) * kCells);
    for (size_t i = 0; i < tiles.size(); ++i) tiles[i] = uint32_t(1 + i % 63);
    element.type = kElementTilemap;
    element.width = element.height = kCells;
    element.tiles = tiles.data();
    element.mask = 0xFFFFFFFF;
    element.tileset = 0;
  }
};

void BM_TilemapDraw(benchmark::State& state) {
  static Tilemap map;
  for (auto _ : state) {
    Tilemap_Draw(kView, nullptr, &map.element, 0, 0, 0);
    Discard();
  }
  state.SetItemsProcessed(state.iterations() * kVisible * 6);
}
BENCHMARK(BM_TilemapDraw)->Unit(benchmark::kMicrosecond);

void BM_TilemapDrawFloor(benchmark::State& state) {
  std::vector<VertexTextured> source(size_t(kVisible) * 6), target(source.size());
  for (size_t i = 0; i < source.size(); ++i) source[i] = {float(i), 0, 0xFFFFFFFF, float(i), 1, 0};
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size() * sizeof(VertexTextured));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVisible * 6);
}
BENCHMARK(BM_TilemapDrawFloor)->Unit(benchmark::kMicrosecond);

// ---- layer_walk

bool NoCode(CInstance*, CInstance*, vm::CCode*) { return true; }

// One scene at a time: the single-instance path looks at every object's first instance, whatever
// room it is in.
struct LayerScene {
  CRoom room;
  CInstance* inst = nullptr;
  explicit LayerScene(int layers) {
    static bool once = false;
    if (!once) {
      once = true;
      World_Reset();
      Event_SetCodeRunner(&NoCode);
      LayerPools_Init();
      Object_Define(0, "drawer")->AddEvent(EventType_Draw, kDrawEventBegin, vm::CCode_Create(uint32_t(-1)));
      Object_LinkParentsAndEvents();
      EventObjectLists_Build(0);
    }
    Room_Current() = &room;
    for (int i = 0; i < layers; ++i) Room_CreateLayer(&room, i, nullptr, kLayerKindRoom);
    inst = CInstance::Create(100000 + layers, 0, true, 0, 0);
    inst->iflags |= kInstVisible;
    room.active.push_back(inst);
    CLayer* mid = Room_FindLayerByDepth(&room, layers / 2, false);
    Layer_AddInstance(&room, mid, inst, 0);
  }
  ~LayerScene() {
    if (inst->listed_object) inst->listed_object->RemoveInstance(inst);
    RoomSeam_Forget(&room);
    Room_Current() = nullptr;
  }
};

void BM_LayerWalk(benchmark::State& state) {
  LayerScene scene(int(state.range(0)));
  const float rect[4] = {0, 0, 64, 64};
  for (auto _ : state) Room_PerformDrawEvent(rect, kDrawEventBegin, kLayerKindRoom);
}
BENCHMARK(BM_LayerWalk)->Arg(10)->Arg(1000);

// ---- text_layout

std::string Paragraph() {
  std::string s;
  const char* words[] = {"layer", "tile", "sprite", "camera", "view", "surface", "draw", "room"};
  for (int i = 0; s.size() < 1024; ++i) {
    s += words[(i * 7) % 8];
    s += ' ';
  }
  s.resize(1024);
  return s;
}

void BM_TextLayout(benchmark::State& state) {
  bench_device::StartSmall();
  Font_SetCurrent(-1);
  const std::string text = Paragraph();
  TextLineList lines;
  for (auto _ : state) {
    float w, h;
    TextLayout_Build(text.c_str(), &lines, 300, 1000, 3, true, &w, &h, 0, 0, 0);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_TextLayout)->Unit(benchmark::kMicrosecond);

void BM_TextLayoutFloor(benchmark::State& state) {
  const std::string text = Paragraph();
  for (auto _ : state) {
    int32_t n = 0;
    uint32_t* cps = Text_DecodeUTF8(text.c_str(), &n);
    benchmark::DoNotOptimize(cps);
    delete[] cps;
  }
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_TextLayoutFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
