// 10,000 shape particles drawn into the batch per iteration (a rotated shape, colour and alpha)
// against copying the same 1,440,000 vertex bytes. No device is started: the batch is emptied
// without drawing, so only the draw's own work is timed. Target: within 4x of the copy. A second
// run alternates additive and normal types and reports the batches it takes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/random.h"
#include "gfx/device/batch.h"
#include "particle/particle.h"

namespace {

constexpr int kParticles = 10000;

// Argument: 1 when every other particle is additive.
void BM_ParticleSystemDraw(benchmark::State& state) {
  Particle_DeleteAllTypesAndSystems();
  ParticleShapes_CreateTextures();
  Random_SetSeed(1);
  const int32_t normal = ParticleType_Create(), glow = ParticleType_Create();
  for (int32_t t : {normal, glow}) {
    CParticleType* ty = ParticleType_Get(t);
    ty->shape = 1;
    ty->ang_min = 0, ty->ang_max = 360;
    ty->size_xmin = ty->size_ymin = 0.2f;
    ty->size_xmax = ty->size_ymax = 0.5f;
  }
  ParticleType_Get(glow)->additive = state.range(0) != 0;
  const int32_t ps = ParticleSystem_Create(-1, true);
  ParticleSystem_Get(ps)->color = 0x80C0FF;
  for (int i = 0; i < kParticles; ++i) ParticleSystem_CreateParticles(ps, i & 1 ? glow : normal, 1, float(i % 640), float(i / 640));
  static uint64_t s_batches;
  s_batches = 0;
  Graphics_SetBatchCapture([](int, GRTexture*, uint32_t, const void*, int) { ++s_batches; });
  for (auto _ : state) {
    ParticleSystem_Draw(ps, 0xFFFFFF, 0.8f);
    Graphics_FlushBatch();
  }
  Graphics_SetBatchCapture(nullptr);
  state.counters["batches_per_draw"] = double(s_batches) / double(state.iterations() ? state.iterations() : 1);
  state.SetItemsProcessed(state.iterations() * kParticles);
  Particle_DeleteAllTypesAndSystems();
  ParticleShapes_ReleaseTextures();
}
BENCHMARK(BM_ParticleSystemDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CopyVertexBytes(benchmark::State& state) {
  const size_t bytes = size_t(kParticles) * 6 * 24;
  std::vector<uint8_t> source(bytes, 1), target(bytes);
  for (auto _ : state) {
    memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_CopyVertexBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
