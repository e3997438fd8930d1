// The particle solver: one 1/60 s sub-step of 5,000 or 20,000 water particles resting in a box of
// 20 static fixtures, against a reference pass in the same run over the same position array that
// buckets the particles into a std::vector grid and sums a pressure weight over each particle's
// neighbours (target: at most 3x); the step's allocations once counts are steady (target: none).
// Drawing 20,000 particles with a sprite frame against a memcpy of their 20,000 x 6 x 24 vertex
// bytes (target: at most 3x). No device is started: the batch is emptied without drawing.
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "alloc_count.h"
#include "gfx/device/batch.h"
#include "gfx/texture_table.h"
#include "physics/physics_internal.h"
#include "sprite/sprite.h"

namespace {

constexpr float kRadius = 0.05f;  // metres

// A static body of 20 box fixtures: a floor of 10 pieces and two walls of 5 each, around a
// 10 x 20 m inside; then water filling it to the particle count, settled for two seconds.
struct Scene {
  b2World world{b2Vec2(0, 10)};
  ParticleSystem ps{&world};
  explicit Scene(int count) {
    b2BodyDef bd;
    b2Body* box = world.CreateBody(&bd);
    b2PolygonShape s;
    for (int k = 0; k < 10; ++k) {
      s.SetAsBox(0.5f, 0.5f, b2Vec2(0.5f + float(k), 20.5f), 0);
      box->CreateFixture(&s, 0);
    }
    for (int k = 0; k < 5; ++k) {
      s.SetAsBox(0.5f, 2, b2Vec2(-0.5f, 2 + 4 * float(k)), 0);
      box->CreateFixture(&s, 0);
      s.SetAsBox(0.5f, 2, b2Vec2(10.5f, 2 + 4 * float(k)), 0);
      box->CreateFixture(&s, 0);
    }
    ps.SetRadius(kRadius);
    ps.maxCount = count;
    ParticleGroupDef def;
    ParticleShape shape;
    const float height = float(count) * ps.Stride() * ps.Stride() / 9.8f;
    def.position.Set(5, 20 - height / 2 - 0.1f);
    shape.SetBox(4.9f, height / 2 + 0.5f);
    ps.CreateGroup(def, shape);
    for (int k = 0; k < 120; ++k) ps.Step(1.0f / 60.0f);
  }
};

// The reference: bucket into a dense std::vector grid of one-diameter cells, then sum the weight
// 1 - d / diameter over each particle's neighbours in the nine cells around it.
struct Reference {
  std::vector<int32_t> cellStart, cellOf, sorted;
  std::vector<float> weight;
  float Run(const std::vector<b2Vec2>& pos, float diameter) {
    const size_t n = pos.size();
    float x0 = pos[0].x, y0 = pos[0].y, x1 = x0, y1 = y0;
    for (const b2Vec2& p : pos) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    const float inv = 1 / diameter;
    const int w = int((x1 - x0) * inv) + 1, h = int((y1 - y0) * inv) + 1;
    cellStart.assign(size_t(w) * size_t(h) + 1, 0);
    cellOf.resize(n), sorted.resize(n), weight.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const int c = int((pos[i].y - y0) * inv) * w + int((pos[i].x - x0) * inv);
      cellOf[i] = c;
      ++cellStart[size_t(c) + 1];
    }
    for (size_t c = 0; c + 1 < cellStart.size(); ++c) cellStart[c + 1] += cellStart[c];
    for (size_t i = 0; i < n; ++i) sorted[size_t(cellStart[size_t(cellOf[i])]++)] = int32_t(i);
    for (size_t c = cellStart.size() - 1; c > 0; --c) cellStart[c] = cellStart[c - 1];
    cellStart[0] = 0;
    const float d2 = diameter * diameter;
    float total = 0;
    for (size_t i = 0; i < n; ++i) {
      const int cx = int((pos[i].x - x0) * inv), cy = int((pos[i].y - y0) * inv);
      float sum = 0;
      for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, h - 1); ++y)
        for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, w - 1); ++x) {
          const size_t c = size_t(y) * size_t(w) + size_t(x);
          for (int32_t k = cellStart[c]; k < cellStart[c + 1]; ++k) {
            const int32_t j = sorted[size_t(k)];
            if (size_t(j) == i) continue;
            const float dd = (pos[size_t(j)] - pos[i]).LengthSquared();
            if (dd < d2) sum += 1 - std::sqrt(dd) * inv;
          }
        }
      weight[i] = sum;
      total += sum;
    }
    return total;
  }
};

void BM_ParticleStep(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  const std::vector<b2Vec2> start = scene.ps.pos, startVel = scene.ps.vel;
  for (int k = 0; k < 4; ++k) scene.ps.Step(1.0f / 60.0f);  // scratch at size
  const int64_t before = g_BenchAllocations.load();
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    scene.ps.pos = start;  // the same arrays every time (copies into the existing storage)
    scene.ps.vel = startVel;
    state.ResumeTiming();
    scene.ps.Step(1.0f / 60.0f);
    ++steps;
  }
  state.counters["allocs_per_step"] = double(g_BenchAllocations.load() - before) / double(steps ? steps : 1);
  state.counters["particles"] = double(scene.ps.Count());
}
BENCHMARK(BM_ParticleStep)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_ReferenceWeights(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  Reference ref;
  for (auto _ : state) benchmark::DoNotOptimize(ref.Run(scene.ps.pos, scene.ps.diameter));
  state.counters["particles"] = double(scene.ps.Count());
}
BENCHMARK(BM_ReferenceWeights)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// --- drawing -----------------------------------------------------------------------------------------

constexpr int kDrawn = 20000;

void BM_ParticleDraw(benchmark::State& state) {
  // A texture record whose device is a stand-in: the batch only keys on the pointer.
  alignas(64) static char device[256];
  const int32_t texture = Texture_AllocSlot();
  TextureEntry* te = Texture_Entry(texture);
  te->device = reinterpret_cast<GRTexture*>(device);
  te->width = te->height = te->deviceWidth = te->deviceHeight = 16;
  te->texelWidth = te->texelHeight = 1.0f / 16;
  te->inUse = 1;
  static TexturePageEntry entry{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0};
  entry.texture = int16_t(texture);
  const int32_t index = Sprite_AddNew();
  CSprite* sprite = Sprite_Data(index);
  sprite->width = sprite->height = 8, sprite->xorigin = sprite->yorigin = 4, sprite->frameCount = 1;
  sprite->hasPageEntries = true;
  sprite->pageEntries = {&entry};
  CPhysicsWorld world(60, 0.1f);
  for (int k = 0; k < kDrawn; ++k)
    world.CreateParticle(0, 0x80C0FF, 0, float(k % 400), float(k / 400), 0, 0, 0.8f);
  Graphics_SetBatchCapture([](int, GRTexture*, uint32_t, const void*, int) {});
  for (auto _ : state) {
    world.DrawParticles(1, 0, sprite, 0);
    Graphics_FlushBatch();
  }
  Graphics_SetBatchCapture(nullptr);
  state.SetItemsProcessed(state.iterations() * kDrawn);
  Sprite_FreeAll();
}
BENCHMARK(BM_ParticleDraw)->Unit(benchmark::kMicrosecond);

void BM_CopyVertexBytes(benchmark::State& state) {
  const size_t bytes = size_t(kDrawn) * 6 * 24;
  std::vector<uint8_t> source(bytes, 1), target(bytes);
  for (auto _ : state) {
    memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kDrawn);
}
BENCHMARK(BM_CopyVertexBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
