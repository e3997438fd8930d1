// Sequence_UpdateAll over 200 sequence elements whose sequence has 10 instance tracks (one key
// each, with linear position, rotation and scale sub-tracks that change every frame): 2,000
// driven instances per frame. Anchor: a plain loop making the same instance writes (position,
// SetImageAngle, both scales with the plain-transform flag, MarkCollisionDirty) on the same 2,000
// instances. Target: at most 3x the anchor. Counter: allocations per frame once warm (expected 0).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/memory_manager.h"
#include "core/timing.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room.h"
#include "sequence/playback.h"
#include "sequence/track.h"
#include "value/gc.h"
#include "vm/builtin_variables.h"
#include "vm/arrays.h"
#include "vm/struct_runtime.h"

#include "alloc_count.h"

namespace {

// Times sequences moving the instances their tracks created, then times the same field writes made
// by hand. Both benchmarks share one lazily built scene, so whichever runs first pays for its
// construction. The constructor sets up the engine's global state, builds one sequence used by
// every element, runs a few frames so that the instances exist, and then collects them. That
// collected list is the sanity check of the first benchmark and the write target of the second.
constexpr int kElements = 200;
constexpr int kTracks = 10;

// Both channels get the same value in each key, so scale stays uniform and position moves along a
// diagonal. The keys sit at frames 0 and 999, the first and last whole frames of the 1000-frame
// sequence, so the value keeps changing through the loop.
CSequenceTrack* Param(const char* name, float from, float to) {
  auto* t = static_cast<CSequenceParameterTrack*>(Track_Create(kTrackReal));
  t->name = name;
  t->subType = Track_ParameterId(name);
  t->interpolation = 1;
  for (int k = 0; k < 2; ++k) {
    auto* map = new KeyframeChannelMap(1);
    for (int c = 0; c < 2; ++c) {
      auto* d = static_cast<CSequenceRealKeyframeData*>(KeyframeData_Create(kKeyframeReal));
      d->channel = c;
      d->value = k == 0 ? from : to;
      map->Insert(c, d);
    }
    t->GetStore()->AddKeyframe(false, map, k == 0 ? 0 : 999, 1);
  }
  return t;
}

struct Scene {
  CRoom room;
  std::vector<CInstance*> driven;
  Scene() {
    MemoryManager::Init();
    // Generation 4 applies only while the global object is made; it goes back to 0 before the rest
    // of the scene is built.
    GC_State().allocationGeneration = 4;
    vm::Global_Object();
    GC_State().allocationGeneration = 0;
    GC_Enable(false);  // the collector's own frames are not what is measured
    vm::Variable_BuiltIn_Init();
    Timing_SetFixedFrameRate(60);
    Room_Init(&room);
    // Stores the address of a member, so the Scene must outlive all room use; TheScene keeps it in
    // a static for that reason.
    Room_Current() = &room;
    Lifecycle_Reset();
    LifecycleRoomHooks h{};
    h.addInstanceToLayer = &Room_AddInstanceToLayer;
    // Adapts a call that names a layer by id to a room function that takes the layer itself,
    // looking it up on each call.
    h.addInstanceOnLayer = [](CRoom* r, int32_t id, int32_t object, float x, float y) {
      return Room_AddInstanceOnLayer(Room_FindLayer(r, id), object, x, y);
    };
    h.layerExists = [](CRoom* r, int32_t id) { return Room_FindLayer(r, id) != nullptr; };
    Lifecycle_SetRoomHooks(h);
    // Index 0 must match the objectIndex set in the instance keyframes below.
    Object_Define(0, "obj");
    SequencePlayback_Install();
    CSequence* q = Sequence_Create();
    q->length = 1000;
    q->loopmode = 1;
    q->playbackSpeed = 1;
    q->playbackSpeedType = 1;
    std::vector<CSequenceTrack*> tracks;
    for (int i = 0; i < kTracks; ++i) {
      CSequenceTrack* t = Track_Create(kTrackInstance);
      auto* map = new KeyframeChannelMap(1);
      auto* d = static_cast<CSequenceInstanceKeyframeData*>(KeyframeData_Create(kKeyframeInstance));
      d->channel = 0;
      d->objectIndex = 0;
      map->Insert(0, d);
      // One key covering frames 0 to 1000 spans the whole sequence, so no track has a gap without
      // its instance.
      t->GetStore()->AddKeyframe(true, map, 0, 1000);
      // The end position differs per track: track 0 ends at 500 and track 9 at 509.
      t->SetSubTracks({Param("position", 0, float(500 + i)), Param("rotation", 0, 360), Param("scale", 1, 3)});
      tracks.push_back(t);
    }
    q->SetTracks(tracks);
    CLayer* layer = Room_CreateLayer(&room, 0, "Sequences", kLayerKindRoom);
    for (int i = 0; i < kElements; ++i) {
      CLayerSequenceElement* e = LayerElement_AllocSequence();
      e->sequenceIndex = q->index;
      // Lays the elements out 20 to a row, 32 apart: element 45 lands at x = 5 * 32 = 160, y = 2 *
      // 32 = 64.
      e->x = float(i % 20) * 32;
      e->y = float(i / 20) * 32;
      Room_AddElementToLayer(&room, layer, e, true);
    }
    for (int i = 0; i < 4; ++i) Sequence_UpdateAll();  // instances made, nodes and caches built
    // Must follow the warm-up frames, since the instances do not exist before them. The raw
    // pointers are never refreshed, so the instances have to survive every later frame.
    for (CInstance* inst : room.active)
      if (inst->iflags & 0x20000u) driven.push_back(inst);
  }
};

Scene& TheScene() {
  static Scene s;
  return s;
}

void BM_SequenceOwnedUpdate(benchmark::State& state) {
  Scene& s = TheScene();
  // SkipWithError does not return, but it makes the loop below run zero times; frames then stays
  // 0, which is why the division guards against it.
  if (s.driven.size() != size_t(kElements * kTracks)) state.SkipWithError("instances were not made");
  int64_t frames = 0;
  // Read after TheScene returns, so allocations made while building the scene are not counted.
  const int64_t before = g_BenchAllocations.load();
  for (auto _ : state) {
    Sequence_UpdateAll();
    ++frames;
  }
  state.counters["allocs_per_frame"] = double(g_BenchAllocations.load() - before) / double(frames ? frames : 1);
  state.counters["instances"] = double(s.driven.size());
}
BENCHMARK(BM_SequenceOwnedUpdate)->Unit(benchmark::kMicrosecond);

void BM_Anchor(benchmark::State& state) {
  Scene& s = TheScene();
  float t = 0;
  for (auto _ : state) {
    // The head runs 1 to 999, then wraps to 0, so f covers 0 to 1. At 999 the writes reach the end
    // keys: angle 360 and scale 3.
    t = t + 1 >= 1000 ? 0 : t + 1;
    for (size_t k = 0; k < s.driven.size(); ++k) {
      CInstance* i = s.driven[k];
      const float f = t / 999.0f;
      i->x = float(k) + 500 * f;
      i->y = 100 * f;
      i->iflags |= kInstBBoxDirty;
      // The repeated dirty marks follow the separate position and scale writes; merging them would
      // make the anchor do less work than it stands for.
      i->MarkCollisionDirty();
      i->SetImageAngle(360 * f);
      i->image_xscale = 1 + 2 * f;
      i->UpdatePlainTransform();
      i->MarkCollisionDirty();
      i->image_yscale = 1 + 2 * f;
      i->UpdatePlainTransform();
      i->MarkCollisionDirty();
    }
  }
}
BENCHMARK(BM_Anchor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
