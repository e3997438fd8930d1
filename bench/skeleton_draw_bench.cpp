// 200 posed skeleton instances sharing one atlas page drawn into the batch per iteration (20
// region slots each, so 24,000 vertices), against writing the same vertex count through
// Graphics_AllocVertices from precomputed vertices, one reservation per attachment (the skeleton
// draw shares one among consecutive regions on a page). No device is started: the batch is emptied without drawing. Target: within
// 2.5x of the anchor per vertex. Counters: batches per iteration (one page: only the batch
// capacity ends a batch) and heap allocations per iteration once the scratch has grown (0).
// The two-page variant alternates pages slot by slot and counts batches per page change (1); the
// clipped variant puts every slot under one clipping polygon.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "gfx/device/batch.h"
#include "gfx/texture_table.h"
#include "skeleton/skeleton.h"

namespace {

constexpr int kInstances = 200;
constexpr int kSlots = 20;

// With two pages the slots alternate between them.
std::string Atlas(int pages) {
  std::string a;
  for (int p = 0; p < pages; ++p) {
    a += (p ? "\npage" : "page") + std::to_string(p) + ".png\nsize:1024,1024\n";
    for (int i = p; i < kSlots; i += pages)
      a += "r" + std::to_string(i) + "\nbounds:" + std::to_string(i * 32) + ",0,30,30\n";
  }
  return a;
}

// Slots over a small bone chain; with `clip` a first slot clips every later one.
std::string Json(bool clip) {
  std::string j = R"({"skeleton":{"spine":"4.1.20"},"bones":[{"name":"b0"})";
  for (int i = 1; i < 8; ++i)
    j += R"(,{"name":"b)" + std::to_string(i) + R"(","parent":"b)" + std::to_string(i - 1) +
         R"(","x":6,"rotation":15,"length":6})";
  j += R"(],"slots":[)";
  if (clip) j += R"({"name":"clip","bone":"b0","attachment":"clip"},)";
  for (int i = 0; i < kSlots; ++i)
    j += std::string(i ? "," : "") + R"({"name":"s)" + std::to_string(i) + R"(","bone":"b)" + std::to_string(i % 8) +
         R"(","attachment":"r)" + std::to_string(i) + R"("})";
  j += R"(],"skins":[{"name":"default","attachments":{)";
  if (clip)
    j += R"("clip":{"clip":{"type":"clipping","end":"s)" + std::to_string(kSlots - 1) +
         R"(","vertexCount":5,"vertices":[-40,-40,60,-30,80,40,10,30,-30,50]}},)";
  for (int i = 0; i < kSlots; ++i)
    j += std::string(i ? "," : "") + R"("s)" + std::to_string(i) + R"(":{"r)" + std::to_string(i) +
         R"(":{"x":4,"width":30,"height":30}})";
  return j + "}}]}";
}

struct Scene {
  std::unique_ptr<CSkeletonSprite> sprite;
  std::vector<std::unique_ptr<CSkeletonInstance>> states;
};

// Device-less textures for the pages: the batch only keys on the pointer.
alignas(64) unsigned char g_FakeTexture[2][256];

Scene MakeScene(bool clip, int pages) {
  Skeleton_Install();
  Scene s;
  s.sprite = std::make_unique<CSkeletonSprite>();
  std::string error;
  const std::string atlas = Atlas(pages), json = Json(clip);
  s.sprite->atlas = skel::Atlas::Read(atlas.data(), atlas.size(), "", nullptr, &error);
  s.sprite->hasReader = true;
  s.sprite->data = skel::ReadSkeletonJson(json.data(), json.size(), s.sprite->atlas, 1, &error);
  if (!s.sprite->data) return s;
  for (auto& p : s.sprite->atlas->pages) {
    auto* rec = new SpinePageTexture();
    rec->textureId = Texture_AdoptDevice(reinterpret_cast<GRTexture*>(g_FakeTexture[p->index & 1]), 1024, 1024);
    rec->notOwned = true;
    p->rendererObject = rec;
  }
  for (int i = 0; i < kInstances; ++i) {
    auto st = std::make_unique<CSkeletonInstance>(s.sprite.get());
    st->Pose(nullptr, nullptr, 0, float(i % 20 * 30), float(i / 20 * 40), 1, 1, 0);
    s.states.push_back(std::move(st));
  }
  return s;
}

uint64_t g_Batches = 0;

void Draw(benchmark::State& state, bool clip, int pages) {
  Scene s = MakeScene(clip, pages);
  if (s.states.empty()) {
    state.SkipWithError("skeleton did not load");
    return;
  }
  Graphics_SetBatchCapture([](int, GRTexture*, uint32_t, const void*, int) { ++g_Batches; });
  auto drawAll = [&] {
    for (auto& st : s.states) s.sprite->DrawSkeleton(st->skeleton.get(), 0xFFFFFF, 1, 30, st->skeleton->x, st->skeleton->y);
    Graphics_FlushBatch();
  };
  drawAll();  // grows the scratch, the clipper and the batch
  g_Batches = 0;
  const int64_t allocsBefore = g_BenchAllocations.load();
  for (auto _ : state) drawAll();
  const double n = double(state.iterations() ? state.iterations() : 1);
  state.counters["batches_per_iteration"] = double(g_Batches) / n;
  state.counters["allocations_per_iteration"] = double(g_BenchAllocations.load() - allocsBefore) / n;
  if (pages > 1)  // every slot changes page: one batch per change (and one for the last run)
    state.counters["batches_per_page_change"] = double(g_Batches) / n / double(kInstances * kSlots);
  Graphics_SetBatchCapture(nullptr);
  if (!clip) state.SetItemsProcessed(state.iterations() * kInstances * kSlots * 6);
  for (auto& p : s.sprite->atlas->pages) {
    delete static_cast<SpinePageTexture*>(p->rendererObject);
    p->rendererObject = nullptr;
  }
}

void BM_SkeletonDraw(benchmark::State& state) { Draw(state, false, 1); }
BENCHMARK(BM_SkeletonDraw)->Unit(benchmark::kMicrosecond);

void BM_SkeletonDrawTwoPages(benchmark::State& state) { Draw(state, false, 2); }
BENCHMARK(BM_SkeletonDrawTwoPages)->Unit(benchmark::kMicrosecond);

void BM_SkeletonDrawClipped(benchmark::State& state) { Draw(state, true, 1); }
BENCHMARK(BM_SkeletonDrawClipped)->Unit(benchmark::kMicrosecond);

// The anchor: the same vertices, precomputed, one six-vertex reservation per attachment as a
// sprite draw makes it.
void BM_AllocVerticesAnchor(benchmark::State& state) {
  std::vector<VertexTextured> pre(size_t(kInstances) * kSlots * 6);
  for (size_t i = 0; i < pre.size(); ++i) pre[i] = {0.5f, 0.5f, 0xFFFFFFFFu, float(i % 640), float(i / 640), 0};
  auto* tex = reinterpret_cast<GRTexture*>(g_FakeTexture[0]);
  for (auto _ : state) {
    const VertexTextured* src = pre.data();
    for (int a = 0; a < kInstances * kSlots; ++a, src += 6)
      std::memcpy(Graphics_AllocVertices(4, tex, kFormatTextured, 6), src, 6 * sizeof(VertexTextured));
    Graphics_FlushBatch();
  }
  state.SetItemsProcessed(state.iterations() * kInstances * kSlots * 6);
}
BENCHMARK(BM_AllocVerticesAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
