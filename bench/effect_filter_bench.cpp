// A full-screen filter layer at 1280x720 on the software device.
//  - FilterHost_Apply: the filter over the target into a pooled surface and the copy back, with
//    the state save and restore, the uniform uploads and the matrix restores around them.
//  - Direct: the same two draws made straight with the draw calls (target, shader, quad, back).
// Both read one pixel back per frame so the device's work is counted. Target: Apply <= 1.2x Direct.
// Counters: allocations (operator new) and heap bytes gained per frame after warm-up: both 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/memory_manager.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/shader.h"
#include "gfx/surface.h"
#include "gfx/texture_draw.h"
#include "gfx/texture_table.h"
#include "room/effects.h"
#include "shader_writer.h"
#include "value/gc.h"
#include "vm/services.h"
#include "vm/variables.h"

namespace {
std::atomic<int64_t> g_BenchAllocations{0};
}  // namespace

// Counting allocations: new and delete are replaced as a pair over malloc/free, which GCC's
// mismatch check cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  g_BenchAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kWidth = 1280, kHeight = 720;

struct Scene {
  bool ok = false;
  std::vector<uint8_t> image;
  int32_t source = -1, second = -1;
  EffectInstance* instance = nullptr;
};

Scene& Get() {
  static Scene s = [] {
    Scene sc;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    GraphicsInitOptions options;
    options.width = kWidth;
    options.height = kHeight;
    if (!Graphics_InitDevice(options)) return sc;
    vm::Variables_InstallHooks();
    GC_CreateKeepAliveRoot();
    tools::DataFileWriter w;
    tools::WriteShdrChunk(w, {tools::FilterShaderEntry("wave_shader", {"amount", "lc_vTime"},
                                                       "out_Colour = vec4(mix(c.rgb, 1.0 - c.rgb, amount), c.a);")});
    w.WriteStringChunk();
    tools::DataFileResult r = w.Finish();
    if (!r) return sc;
    sc.image = r.bytes;
    uint32_t length;
    std::memcpy(&length, sc.image.data() + 12, 4);
    std::string error;
    if (!Shader_LoadChunk(sc.image.data(), sc.image.size(), sc.image.data() + 16, length, &error)) return sc;
    EffectInfo_Register("wave", R"({"name": "wave", "type": "filter", "parameters": [)"
                                R"({"name": "amount", "type": "float", "elements": 1, "default": 0.5}]})");
    sc.instance = EffectInstance_Create(EffectInfo_Map(), "wave");
    if (!sc.instance) return sc;
    GC_AddKeepAlive(sc.instance);
    sc.source = Surface_Create(kWidth, kHeight, -1, 6);
    sc.second = Surface_Create(kWidth, kHeight, -1, 6);
    sc.ok = sc.source >= 0 && sc.second >= 0;
    return sc;
  }();
  return s;
}

// One pixel back: the frame's device work is done.
void Sync(int32_t surface) {
  uint8_t* p = Graphics_ReadPixels(Texture_GetDevice(Surface_GetTexture(surface)), 0, 0, 1, 1);
  benchmark::DoNotOptimize(p);
  MemoryManager::Free(p);
}

void Frame(int32_t source) {
  Surface_SetTarget(0, source, -1);
  Graphics_Clear(0xFF336699u, 0, 1, 1.0f);
  vm::EventState& ev = vm::Event_State();
  ev.type = 8;
  ev.number = 0;
  FilterHost_Apply(static_cast<FilterHost*>(Get().instance->host));
  Surface_ResetTarget();
}

void DirectFrame(int32_t source, int32_t second) {
  Surface_SetTarget(0, source, -1);
  Graphics_Clear(0xFF336699u, 0, 1, 1.0f);
  const Matrix id = Matrix_Identity();
  Surface_SetTarget(0, second, -1);
  Shader_Request(Shader_Get(0));
  if (Shader_Changed()) Shader_SetCurrent();
  Graphics_SetMatrices(id.m, id.m, id.m);
  const float amount = 0.5f;
  Shader_SetUniformFArray(0, 1, &amount);
  Texture_DrawExt(Surface_GetTexture(source), 0xFFFFFF, 0, 0, -1, 1, 2.0f / kWidth, -2.0f / kHeight, 0, 1);
  Graphics_FlushBatch();
  Surface_ResetTarget();
  Shader_Request(nullptr);
  if (Shader_Changed()) Shader_SetCurrent();
  Graphics_SetMatrices(id.m, id.m, id.m);
  Texture_DrawExt(Surface_GetTexture(second), 0xFFFFFF, 0, 0, -1, 1, 2.0f / kWidth, -2.0f / kHeight, 0, 1);
  Graphics_FlushBatch();
  Surface_ResetTarget();
}

void BM_FilterHostApply(benchmark::State& state) {
  Scene& s = Get();
  if (!s.ok) return state.SkipWithError("no device or shader");
  for (int k = 0; k < 3; ++k) Frame(s.source);  // the pool holds its surface from here on
  Sync(s.source);
  const int64_t before = g_BenchAllocations.load();
  const uint64_t heap = MemoryManager::GetHeapBytes();
  int64_t frames = 0;
  for (auto _ : state) {
    Frame(s.source);
    Sync(s.source);
    ++frames;
  }
  state.counters["allocs_per_frame"] = double(g_BenchAllocations.load() - before) / double(frames ? frames : 1);
  state.counters["heap_bytes_gained"] = double(int64_t(MemoryManager::GetHeapBytes()) - int64_t(heap));
}
BENCHMARK(BM_FilterHostApply)->Unit(benchmark::kMillisecond);

void BM_DirectDraws(benchmark::State& state) {
  Scene& s = Get();
  if (!s.ok) return state.SkipWithError("no device or shader");
  DirectFrame(s.source, s.second);
  Sync(s.source);
  for (auto _ : state) {
    DirectFrame(s.source, s.second);
    Sync(s.source);
  }
}
BENCHMARK(BM_DirectDraws)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
