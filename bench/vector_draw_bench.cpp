// Vector frame drawing into the batch (no device is started: the batch is emptied without
// drawing): one SWF frame of a 50,000-triangle fill, without and with anti-aliasing fringes, each
// beside the plain loop it is measured against (transform the same vertices by the same 2 x 3
// matrix and write format-16 vertices for the same triangles, plus the fringe quads).
// Targets: at most 2x the plain loop without fringes, 2.5x with them. Counter: allocations per draw.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "gfx/device/batch.h"
#include "gfx/graphics.h"
#include "gfx/surface.h"
#include "sprite/sprite.h"
#include "vector_writer.h"


// Counting allocations: new and delete are replaced as a pair over malloc/free, which GCC's
// mismatch check cannot see through.
#include "alloc_count.h"

namespace {

constexpr int kGrid = 160;          // vertices a side
constexpr int kTriangles = 50000;

struct Mesh {
  tools::VecSubshape sub;
  std::vector<uint32_t> edges;
};

// A grid of 160 x 160 vertices (20 twips apart) cut into 50,000 triangles, with its outline as
// fringe edges and a unit offset per vertex.
Mesh GridMesh() {
  Mesh m;
  tools::VecSubshape& s = m.sub;
  for (int y = 0; y < kGrid; ++y)
    for (int x = 0; x < kGrid; ++x) {
      s.fill_verts.push_back(float(x * 20));
      s.fill_verts.push_back(float(y * 20));
      s.fill_offsets.push_back(x == 0 ? -1.0f : x == kGrid - 1 ? 1.0f : 0.0f);
      s.fill_offsets.push_back(y == 0 ? -1.0f : y == kGrid - 1 ? 1.0f : 0.0f);
    }
  for (int y = 0; y + 1 < kGrid && int(s.fill_tris.size()) < kTriangles * 3; ++y)
    for (int x = 0; x + 1 < kGrid && int(s.fill_tris.size()) < kTriangles * 3; ++x) {
      const uint32_t a = uint32_t(y * kGrid + x), b = a + 1, c = a + kGrid, d = c + 1;
      s.fill_tris.insert(s.fill_tris.end(), {a, b, d});
      if (int(s.fill_tris.size()) < kTriangles * 3) s.fill_tris.insert(s.fill_tris.end(), {a, d, c});
    }
  for (int i = 0; i + 1 < kGrid; ++i) {
    const uint32_t top = uint32_t(i), bottom = uint32_t((kGrid - 1) * kGrid + i);
    const uint32_t left = uint32_t(i * kGrid), right = uint32_t(i * kGrid + kGrid - 1);
    s.fill_edges.insert(s.fill_edges.end(), {top, top + 1, bottom, bottom + 1, left, left + kGrid, right,
                                             right + kGrid});
  }
  m.edges = s.fill_edges;
  return m;
}

const Mesh& TheMesh() {
  static const Mesh m = GridMesh();
  return m;
}

std::unique_ptr<CSprite> GridSprite() {
  tools::VectorStream st;
  tools::VecItem item;
  item.id = 1;
  tools::VecGroup g;
  g.fills.push_back(tools::VecFill{});
  g.subshapes.push_back(TheMesh().sub);
  item.groups.push_back(g);
  st.items.push_back(item);
  st.bounds = {0, kGrid * 20, 0, kGrid * 20};
  tools::VecFrame f;
  f.objects.push_back(tools::VecObject{});
  st.frames.push_back(f);
  const std::vector<uint8_t> bytes = tools::WriteVectorStream(st);
  auto s = std::make_unique<CSprite>();
  s->LoadVectorStream(bytes.data(), uint32_t(bytes.size()), 0, 0, nullptr);
  s->kind = 1;
  Graphics_SetOrtho2D(1024, 1024);
  return s;
}

bool g_AAOn = false;

void DrawFrame(benchmark::State& state, bool aa) {
  g_AAOn = aa;
  Sprite_SetVectorAAReader([] {
    VectorAASettings v;
    v.swf = g_AAOn;
    return v;
  });
  auto s = GridSprite();
  s->DrawVectorFrame(0, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 15, 1);  // warm the batch
  Graphics_FlushBatch();
  const int64_t before = g_BenchAllocations.load();
  for (auto _ : state) {
    s->DrawVectorFrame(0, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 15, 1);
    Graphics_FlushBatch();
  }
  state.counters["allocs_per_draw"] =
      double(g_BenchAllocations.load() - before) / double(state.iterations() ? state.iterations() : 1);
  state.SetItemsProcessed(state.iterations() * kTriangles);
  Sprite_SetVectorAAReader(nullptr);
}

void BM_VectorFrame(benchmark::State& state) { DrawFrame(state, false); }
BENCHMARK(BM_VectorFrame)->Unit(benchmark::kMicrosecond);

void BM_VectorFrameFringes(benchmark::State& state) { DrawFrame(state, true); }
BENCHMARK(BM_VectorFrameFringes)->Unit(benchmark::kMicrosecond);

// The plain loop: transform, then one format-16 vertex per triangle corner (and the fringe quads).
void PlainLoop(benchmark::State& state, bool fringes) {
  const tools::VecSubshape& s = TheMesh().sub;
  const size_t n = s.fill_verts.size() / 2;
  std::vector<float> xy(n * 2), fxy(n * 2);
  std::vector<uint16_t> tris(s.fill_tris.begin(), s.fill_tris.end());
  std::vector<uint16_t> edges(TheMesh().edges.begin(), TheMesh().edges.end());
  std::vector<VertexColour> out(tris.size() + edges.size() * 3);
  const float a = 0.048f, b = -0.013f, c = 0.013f, d = 0.048f, tx = 10, ty = 10;
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      const float x = s.fill_verts[2 * i], y = s.fill_verts[2 * i + 1];
      xy[2 * i] = x * a + y * c + tx;
      xy[2 * i + 1] = x * b + y * d + ty;
    }
    VertexColour* v = out.data();
    if (fringes) {
      for (size_t i = 0; i < n; ++i) {
        const float ox = s.fill_offsets[2 * i], oy = s.fill_offsets[2 * i + 1];
        fxy[2 * i] = xy[2 * i] + ox * a + oy * c;
        fxy[2 * i + 1] = xy[2 * i + 1] + ox * b + oy * d;
      }
      for (size_t e = 0; e < edges.size(); e += 2) {
        const uint32_t i = edges[e], j = edges[e + 1];
        *v++ = {xy[2 * i], xy[2 * i + 1], 0, 0xFFFFFFFF};
        *v++ = {xy[2 * j], xy[2 * j + 1], 0, 0xFFFFFFFF};
        *v++ = {fxy[2 * i], fxy[2 * i + 1], 0, 0x00FFFFFF};
        *v++ = {fxy[2 * i], fxy[2 * i + 1], 0, 0x00FFFFFF};
        *v++ = {xy[2 * j], xy[2 * j + 1], 0, 0xFFFFFFFF};
        *v++ = {fxy[2 * j], fxy[2 * j + 1], 0, 0x00FFFFFF};
      }
    }
    for (uint16_t k : tris) *v++ = {xy[2 * k], xy[2 * k + 1], 0, 0xFEFEFEFE};
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
}

void BM_PlainTransformAndWrite(benchmark::State& state) { PlainLoop(state, false); }
BENCHMARK(BM_PlainTransformAndWrite)->Unit(benchmark::kMicrosecond);

void BM_PlainTransformAndWriteFringes(benchmark::State& state) { PlainLoop(state, true); }
BENCHMARK(BM_PlainTransformAndWriteFringes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
