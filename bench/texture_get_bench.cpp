// Texture_Get of resident textures (the inline path, no lock) against indexing a plain vector of
// pointers with a null check.
#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/device/textures.h"
#include "gfx/texture_table.h"

namespace {

constexpr int kTextures = 256;

void BM_TextureGetResident(benchmark::State& state) {
  static bool made = [] {
    for (int i = 0; i < kTextures; ++i) {
      const int32_t id = Texture_AllocSlot();
      TextureEntry* e = Texture_Entry(id);
      e->inUse = 1;
      e->device = Graphics_CreateTexture(1, 1, 1, 0, 6);  // a record only; no device is needed
    }
    return true;
  }();
  (void)made;
  int32_t id = 0;
  for (auto _ : state) {
    TextureEntry* e = Texture_Get(id);
    benchmark::DoNotOptimize(e);
    id = (id + 1) & (kTextures - 1);
  }
}
BENCHMARK(BM_TextureGetResident);

void BM_VectorIndex(benchmark::State& state) {
  std::vector<TextureEntry*> table(kTextures);
  std::vector<TextureEntry> records(kTextures);
  for (int i = 0; i < kTextures; ++i) table[size_t(i)] = &records[size_t(i)];
  int32_t id = 0;
  for (auto _ : state) {
    TextureEntry* e = size_t(id) < table.size() ? table[size_t(id)] : nullptr;
    if (e && !e->inUse) e = nullptr;
    benchmark::DoNotOptimize(e);
    id = (id + 1) & (kTextures - 1);
  }
}
BENCHMARK(BM_VectorIndex);

}  // namespace

BENCHMARK_MAIN();
