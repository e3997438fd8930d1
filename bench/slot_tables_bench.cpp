// The tables whose ids are the lowest free slot (buffers, particle systems and types, texture
// records, surfaces through their textures, vertex buffers), at N, 10N and 100N live entries. One iteration
// frees a live entry at a spread-out id and creates one, which must get that id back: the slot
// search (and, for textures, the unlink from the list of every device texture) at that table size.
// Target: at most 3x per operation from N to 10N.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_device.h"
#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "gfx/device/textures.h"
#include "gfx/device/vertex_buffer.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"
#include "particle/particle.h"

namespace {

// The ids freed and made again, spread over the table so the lowest free slot is anywhere.
int32_t Spread(int64_t step, int32_t live) { return int32_t((step * 7919) % live); }

template <typename Create, typename Free, typename Clear>
void Churn(benchmark::State& state, Create create, Free free, Clear clear) {
  const int32_t live = int32_t(state.range(0));
  for (int32_t i = 0; i < live; ++i)
    if (create() != i) {
      state.SkipWithError("ids not handed out in order");
      clear();
      return;
    }
  int64_t step = 0;
  for (auto _ : state) {
    const int32_t id = Spread(step++, live);
    free(id);
    if (create() != id) {
      state.SkipWithError("the freed id was not the one given back");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  clear();
}

void BM_BufferCreate(benchmark::State& state) {
  Churn(
      state, [] { return CreateBuffer(64, eBuffer_Fixed, 1); }, [](int32_t id) { Buffer_Free(id); },
      [] { Buffer_ResetTable(); });
}
BENCHMARK(BM_BufferCreate)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_ParticleSystemCreate(benchmark::State& state) {
  Churn(
      state, [] { return ParticleSystem_Create(-1, true); }, [](int32_t id) { ParticleSystem_Destroy(id); },
      [] { ParticleSystem_DestroyAll(); });
}
BENCHMARK(BM_ParticleSystemCreate)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_ParticleTypeCreate(benchmark::State& state) {
  Churn(
      state, [] { return ParticleType_Create(); }, [](int32_t id) { ParticleType_Destroy(id); },
      [] { ParticleType_DeleteAll(); });
}
BENCHMARK(BM_ParticleTypeCreate)->Arg(1000)->Arg(10000)->Arg(100000);

// Records of 8 x 8 textures with no device behind them: the table and the texture list alone.
void BM_TextureCreate(benchmark::State& state) {
  Churn(
      state, [] { return Texture_AdoptDevice(Graphics_CreateTexture(8, 8, 1, 0, 6), 8, 8); },
      [](int32_t id) { Texture_Free(id); },
      [] {
        for (int32_t i = 0; i < Texture_Count(); ++i) Texture_Free(i);
        Texture_DeleteAllRecords();
      });
}
BENCHMARK(BM_TextureCreate)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_VertexBufferCreate(benchmark::State& state) {
  Churn(
      state, [] { return VertexBuffer_Create(0); }, [](int32_t id) { VertexBuffer_Delete(id); },
      [] { VertexBuffer_FreeAll(); });
}
BENCHMARK(BM_VertexBufferCreate)->Arg(1000)->Arg(10000)->Arg(100000);

// Surfaces of 8 x 8 on the software device: their ids only grow, their two textures take the
// lowest free texture slots. Timed as a pair, surface_free and surface_create.
void BM_SurfaceCreate(benchmark::State& state) {
  bench_device::StartSmall();
  const int32_t live = int32_t(state.range(0));
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < live; ++i) ids.push_back(Surface_Create(8, 8, -1, 6));
  int64_t step = 0;
  for (auto _ : state) {
    int32_t& id = ids[size_t(Spread(step++, live))];
    Surface_Delete(id, true);
    id = Surface_Create(8, 8, -1, 6);
    if (id < 0) {
      state.SkipWithError("no surface");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  for (int32_t id : ids) Surface_Delete(id, true);
}
BENCHMARK(BM_SurfaceCreate)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
