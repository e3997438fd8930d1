// Writing 100,000 vertices (position 3-D, colour, texcoord: 24 bytes) element by element through
// the unchecked writer and the checked element lookup, against std::vector<uint8_t>::insert of
// the same values. Targets: unchecked <= 1.5x, checked <= 3x the vector.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gfx/device/vertex_buffer.h"
#include "gfx/device/vertex_format.h"

namespace {

constexpr int kVertices = 100000;

// The static is filled on the first call and the same pointer is returned afterwards, so building
// the format costs the timed loops at most one pass. The elements are added in the order the
// benchmarks write them: 12 bytes of position, 4 of colour, 8 of texcoord.
VertexFormat* Format() {
  static VertexFormat* f = [] {
    bool tooMany;
    VertexFormat_Begin();
    VertexFormat_Add(3, 1, &tooMany);
    VertexFormat_Add(5, 2, &tooMany);
    VertexFormat_Add(2, 4, &tooMany);
    return VertexFormat_Find(VertexFormat_End());
  }();
  return f;
}

struct Values {
  float p[3];
  uint32_t c;
  float t[2];
};
// Called inside the timed loop of all three benchmarks, so its cost sits equally on both sides of
// the ratios.
Values At(int i) { return {{float(i), float(i + 1), 0.5f}, 0xFF00FF00u, {0.25f, 0.75f}}; }

void BM_VectorInsert(benchmark::State& state) {
  std::vector<uint8_t> out;
  for (auto _ : state) {
    // clear() keeps the capacity, so only the first pass pays for the vector's growth.
    out.clear();
    for (int i = 0; i < kVertices; ++i) {
      const Values v = At(i);
      const auto* p = reinterpret_cast<const uint8_t*>(v.p);
      out.insert(out.end(), p, p + 12);
      const auto* c = reinterpret_cast<const uint8_t*>(&v.c);
      out.insert(out.end(), c, c + 4);
      const auto* t = reinterpret_cast<const uint8_t*>(v.t);
      out.insert(out.end(), t, t + 8);
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Items are vertices, not element writes, which makes the reported rates comparable across the
  // three benchmarks.
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_VectorInsert)->Unit(benchmark::kMicrosecond);

void BM_Unchecked(benchmark::State& state) {
  VertexBuffer* b = VertexBuffer_Get(VertexBuffer_Create(32768));
  for (auto _ : state) {
    VertexBuffer_Begin(b, Format());
    for (int i = 0; i < kVertices; ++i) {
      const Values v = At(i);
      // Three writes make one vertex, so order and sizes must follow Format(): 12 + 4 + 8 = 24.
      VertexBuffer_WriteUnchecked(b, v.p, 12);
      VertexBuffer_WriteUnchecked(b, &v.c, 4);
      VertexBuffer_WriteUnchecked(b, v.t, 8);
    }
    VertexBuffer_End(b);
    benchmark::DoNotOptimize(b->data);
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_Unchecked)->Unit(benchmark::kMicrosecond);

void BM_Checked(benchmark::State& state) {
  VertexBuffer* b = VertexBuffer_Get(VertexBuffer_Create(32768));
  for (auto _ : state) {
    VertexBuffer_Begin(b, Format());
    for (int i = 0; i < kVertices; ++i) {
      const Values v = At(i);
      // Asks once for the whole vertex, 24 bytes, ahead of its three lookups.
      VertexBuffer_MakeRoom(b, 24);
      // The number pair is the reverse of the one in Format(): VertexFormat_Add(3, 1) there is 1,
      // 3 here. The returned pointer is the copy's destination.
      memcpy(VertexBuffer_NextElement(b, 1, 3, "vertex_position_3d"), v.p, 12);
      memcpy(VertexBuffer_NextElement(b, 2, 5, "vertex_colour"), &v.c, 4);
      memcpy(VertexBuffer_NextElement(b, 4, 2, "vertex_texcoord"), v.t, 8);
    }
    VertexBuffer_End(b);
    benchmark::DoNotOptimize(b->data);
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_Checked)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
