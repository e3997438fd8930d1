// 1,000 sequence elements, each showing a sequence of 10 graphic tracks placed by position
// sub-tracks, drawn through LayerSequence_Draw: 10,000 sprites per frame. Anchor: the same 10,000
// sprites at the same places through CSprite::Draw, the call behind draw_sprite_ext. No device is
// started: the batch is emptied without drawing, so device work stays out of both figures. Target:
// at most 2x the anchor. Counter: allocations per frame once warm (expected 0).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/memory_manager.h"
#include "core/timing.h"
#include "gfx/device/batch.h"
#include "gfx/graphics.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"
#include "instance/world.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_draw.h"
#include "sequence/playback.h"
#include "sequence/track.h"
#include "sprite/sprite.h"
#include "value/gc.h"
#include "vm/builtin_variables.h"
#include "vm/variables.h"

#include "alloc_count.h"

namespace {

// Draws the same sprites by two routes: through sequence elements on a room layer, and by direct
// sprite calls at positions worked out in the loop. A scene built on first use serves both; it
// sets up the runtime, one 16 x 16 sprite, a shared sequence and a grid of elements, each updated
// once before drawing. Every frame ends with a flush of the batch, and allocations are counted
// only after the warm-up.
constexpr int kElements = 1000;
constexpr int kTracks = 10;
constexpr float kRect[4] = {0, 0, 1024, 1024};

CSequenceTrack* Position(float x, float y) {
  auto* t = static_cast<CSequenceParameterTrack*>(Track_Create(kTrackReal));
  t->name = "position";
  t->subType = Track_ParameterId("position");
  auto* map = new KeyframeChannelMap(1);
  for (int c = 0; c < 2; ++c) {
    auto* d = static_cast<CSequenceRealKeyframeData*>(KeyframeData_Create(kKeyframeReal));
    d->channel = c;
    d->value = c == 0 ? x : y;
    map->Insert(c, d);
  }
  // One key holds both channels, x in 0 and y in 1, and lasts 100, the full length of the
  // sequence, so the offset holds throughout.
  t->GetStore()->AddKeyframe(true, map, 0, 100);
  return t;
}

// The constructor's order matters: memory, globals and built-in variables come before the room,
// and the room before its layer. The current room is a pointer to a member, so a Scene must not
// move; living as a function-local static ensures that.
struct Scene {
  CRoom room;
  CLayer* layer = nullptr;
  std::vector<CLayerSequenceElement*> elements;
  int32_t sprite = -1;
  Scene() {
    MemoryManager::Init();
    GC_State().allocationGeneration = 4;
    vm::Global_Object();
    GC_State().allocationGeneration = 0;
    // Tracks and elements are held by plain pointers here, so no collection may run while they are
    // in use.
    GC_Enable(false);
    vm::Variable_BuiltIn_Init();
    Timing_SetFixedFrameRate(60);
    Room_Init(&room);
    Room_Current() = &room;
    SequencePlayback_Install();
    std::vector<uint32_t> pixels(64 * 64, 0xFFFFFFFF);
    const int32_t page = Texture_CreateFromBuffer(64, 64, reinterpret_cast<const uint8_t*>(pixels.data()),
                                                  uint32_t(pixels.size() * 4), 6);
    sprite = Sprite_AddNew();
    CSprite* s = Sprite_Data(sprite);
    s->width = s->height = 16;
    s->xorigin = s->yorigin = 8;
    s->frameCount = 1;
    s->hasPageEntries = true;
    s->ownsEntries = true;
    // With ownsEntries set, the sprite is responsible for the entry made here.
    s->pageEntries.push_back(new TexturePageEntry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(page)});
    s->ComputeBoundingRadius();
    Graphics_SetOrtho2D(1024, 1024);
    Surface_SetNoSpriteCull(true);  // no device, so no view to cull against

    CSequence* q = Sequence_Create();
    q->length = 100;
    q->loopmode = 1;
    q->playbackSpeed = 1;
    q->playbackSpeedType = 1;
    std::vector<CSequenceTrack*> tracks;
    for (int i = 0; i < kTracks; ++i) {
      CSequenceTrack* t = Track_Create(kTrackGraphic);
      auto* map = new KeyframeChannelMap(1);
      auto* d = static_cast<CSequenceGraphicKeyframeData*>(KeyframeData_Create(kKeyframeGraphic));
      d->channel = 0;
      d->spriteIndex = sprite;
      map->Insert(0, d);
      t->GetStore()->AddKeyframe(true, map, 0, 100);
      // Track 4 places its sprite at an offset of (12, 8) from the element.
      t->SetSubTracks({Position(float(i * 3), float(i * 2))});
      tracks.push_back(t);
    }
    q->SetTracks(tracks);
    layer = Room_CreateLayer(&room, 0, "Sequences", kLayerKindRoom);
    for (int i = 0; i < kElements; ++i) {
      CLayerSequenceElement* e = LayerElement_AllocSequence();
      e->sequenceIndex = q->index;
      // Rows of 32 spaced 30 apart: element 33 sits at (50, 50). No coordinate exceeds 950, so the
      // largest track offset of 27 still fits in the 1024 x 1024 view.
      e->x = float(i % 32) * 30 + 20;
      e->y = float(i / 32) * 30 + 20;
      Room_AddElementToLayer(&room, layer, e, true);
      elements.push_back(e);
    }
    for (CLayerSequenceElement* e : elements) SequenceInstance_Update(e, false);  // nodes built
  }
};

Scene& TheScene() {
  static Scene s;
  return s;
}

void BM_SequenceDraw(benchmark::State& state) {
  Scene& s = TheScene();
  for (int k = 0; k < 2; ++k)  // warm: the path buffer and the batch have their memory
    for (CLayerSequenceElement* e : s.elements) LayerSequence_Draw(kRect, s.layer, e);
  // Sprites left from warming up go now, so the first timed frame starts with an empty batch.
  Graphics_FlushBatch();
  int64_t frames = 0;
  const int64_t before = g_BenchAllocations.load();
  for (auto _ : state) {
    for (CLayerSequenceElement* e : s.elements) LayerSequence_Draw(kRect, s.layer, e);
    Graphics_FlushBatch();
    ++frames;
  }
  // The fallback to 1 avoids a division by zero if no frame ran.
  state.counters["allocs_per_frame"] = double(g_BenchAllocations.load() - before) / double(frames ? frames : 1);
  state.SetItemsProcessed(state.iterations() * kElements * kTracks);
}
BENCHMARK(BM_SequenceDraw)->Unit(benchmark::kMicrosecond);

void BM_Anchor(benchmark::State& state) {
  Scene& s = TheScene();
  const CSprite* sprite = Sprite_Data(s.sprite);
  for (auto _ : state) {
    for (int i = 0; i < kElements; ++i) {
      // Repeats the grid from Scene, so the two must be changed together.
      const float x = float(i % 32) * 30 + 20, y = float(i / 32) * 30 + 20;
      // The added 8 equals the sprite's origin: element 33, track 4 is drawn at (70, 66).
      for (int t = 0; t < kTracks; ++t)
        sprite->Draw(0xFFFFFF, 0, x + float(t * 3) + 8, y + float(t * 2) + 8, 1, 1, 0, 1);
    }
    Graphics_FlushBatch();
  }
  state.SetItemsProcessed(state.iterations() * kElements * kTracks);
}
BENCHMARK(BM_Anchor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
