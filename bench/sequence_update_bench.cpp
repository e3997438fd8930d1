// Sequence_UpdateAll over 1,000 sequence elements of a 20-track sequence (graphic tracks, each
// with a real "position" sub-track; keys unchanged, the head moving every frame). Anchor: a plain
// loop making the same count of Matrix_Multiply calls (two per track: the local transform and
// the world product) and one std::upper_bound per track. Target: at most 3x the anchor. Counter:
// allocations per frame once warm (expected 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/matrix.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "instance/world.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room.h"
#include "sequence/playback.h"
#include "sequence/track.h"
#include "value/gc.h"
#include "vm/arrays.h"
#include "vm/struct_runtime.h"

// mismatch check cannot see through.
#include "alloc_count.h"

namespace {

constexpr int kElements = 1000;
constexpr int kTracks = 20;

void RealKey(CSequenceTrack* t, float frame, float x, float y) {
  auto* map = new KeyframeChannelMap(1);
  for (int c = 0; c < 2; ++c) {
    auto* d = static_cast<CSequenceRealKeyframeData*>(KeyframeData_Create(kKeyframeReal));
    d->channel = c;
    d->value = c == 0 ? x : y;
    map->Insert(c, d);
  }
  t->GetStore()->AddKeyframe(false, map, frame, 1);
}

struct Scene {
  CRoom room;
  Scene() {
    MemoryManager::Init();
    GC_State().allocationGeneration = 4;
    vm::Global_Object();
    GC_State().allocationGeneration = 0;
    GC_Enable(false);  // the collector's own frames are not what is measured
    Timing_SetFixedFrameRate(60);
    Room_Init(&room);
    Room_Current() = &room;
    SequencePlayback_Install();
    CSequence* q = Sequence_Create();
    q->length = 1000;
    q->loopmode = 1;
    q->playbackSpeed = 1;
    q->playbackSpeedType = 1;
    std::vector<CSequenceTrack*> tracks;
    for (int i = 0; i < kTracks; ++i) {
      CSequenceTrack* g = Track_Create(kTrackGraphic);
      auto* map = new KeyframeChannelMap(1);
      auto* d = static_cast<CSequenceGraphicKeyframeData*>(KeyframeData_Create(kKeyframeGraphic));
      d->channel = 0;
      map->Insert(0, d);
      g->GetStore()->AddKeyframe(true, map, 0, 1000);
      auto* pos = static_cast<CSequenceParameterTrack*>(Track_Create(kTrackReal));
      pos->name = "position";
      pos->subType = Track_ParameterId("position");
      pos->interpolation = 1;
      RealKey(pos, 0, 0, 0);
      RealKey(pos, 500, float(i), 100);
      RealKey(pos, 999, 0, 0);
      g->SetSubTracks({pos});
      tracks.push_back(g);
    }
    q->SetTracks(tracks);
    CLayer* layer = Room_CreateLayer(&room, 0, "Sequences", kLayerKindRoom);
    for (int i = 0; i < kElements; ++i) {
      CLayerSequenceElement* e = LayerElement_AllocSequence();
      e->sequenceIndex = q->index;
      e->x = float(i % 40) * 16;
      e->y = float(i / 40) * 16;
      Room_AddElementToLayer(&room, layer, e, true);
    }
    for (int i = 0; i < 4; ++i) Sequence_UpdateAll();  // nodes made, caches built
  }
};

Scene& TheScene() {
  static Scene s;
  return s;
}

void BM_SequenceUpdateAll(benchmark::State& state) {
  TheScene();
  int64_t frames = 0;
  const int64_t before = g_BenchAllocations.load();
  for (auto _ : state) {
    Sequence_UpdateAll();
    ++frames;
  }
  state.counters["allocs_per_frame"] = double(g_BenchAllocations.load() - before) / double(frames ? frames : 1);
  state.counters["tracks"] = double(kElements * kTracks);
}
BENCHMARK(BM_SequenceUpdateAll)->Unit(benchmark::kMicrosecond);

void BM_Anchor(benchmark::State& state) {
  std::vector<float> keys = {0, 500, 999, 1000};
  Matrix world = Matrix_Identity(), local = Matrix_Identity(), out;
  float head = 0;
  float sink = 0;
  for (auto _ : state) {
    head = head + 1 >= 1000 ? 0 : head + 1;
    for (int e = 0; e < kElements; ++e) {
      for (int t = 0; t < kTracks; ++t) {
        const auto it = std::upper_bound(keys.begin(), keys.end(), head + float(t));
        local.m[12] = float(it - keys.begin());
        Matrix_Multiply(&out, local, world);
        Matrix_Multiply(&world, out, local);
        sink += world.m[12];
      }
      world = Matrix_Identity();
    }
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_Anchor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
