// texture_prefetch of a 32-texture group (64 x 64 rgba8 each) after a flush, against
// Graphics_PrepareTexture on the same 32 device textures after Graphics_FlushTexture (the floor).
// Target: at most 1.2 x the floor. Runs surfaceless on llvmpipe.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "../tests/gfx/textures/tgin_builder.h"
#include "builtins/resource/resource_builtins.h"
#include "gfx/device/device.h"
#include "gfx/device/state_block.h"
#include "gfx/device/textures.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_table.h"
#include "vm/builtins.h"

namespace {

constexpr int kTextures = 32;

// Runs once per process, and both benchmarks share the resulting textures. The device must exist
// and the builtins be registered before a benchmark uses them; a failure aborts, as there is no
// benchmark state here to report it to.
const std::vector<int32_t>& Setup() {
  static const std::vector<int32_t> ids = [] {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    GraphicsInitOptions options;
    if (!Graphics_InitDevice(options)) abort();
    ResourceBuiltins_Register();
    std::vector<int32_t> made;
    std::vector<uint32_t> pixels(64 * 64, 0xFF336699u);
    gfx_test::TginGroup g{"Group", "", "", 0, {}};
    for (int i = 0; i < kTextures; ++i) {
      made.push_back(Texture_CreateFromBuffer(64, 64, reinterpret_cast<const uint8_t*>(pixels.data()),
                                              uint32_t(pixels.size() * 4), 6));
      // The group lists page numbers, not texture ids. TextureGroups_MapPages later gets the ids
      // in the same order, so page i stands for made[i].
      g.pages.push_back(i);
    }
    const gfx_test::TginImage t = gfx_test::BuildTgin({g});
    static std::vector<uint8_t> bytes = t.bytes;  // the groups read their names from it
    if (TextureGroups_Load(bytes.data(), bytes.size(), bytes.data() + t.body, t.length, nullptr) != TginResult::Read)
      abort();
    TextureGroups_MapPages(made.data(), kTextures);
    return made;
  }();
  return ids;
}

// Calls a builtin through its table entry with one argument, passing null for the two pointers
// after the result. The id must come from a successful FunctionFind; the caller keeps ownership of
// the name.
void CallWithName(int32_t id, RValue* name) {
  RValue r{};
  RValue_SetUndefined(&r);
  vm::Builtin_Get(id)->function(r, nullptr, nullptr, 1, name);
}

void BM_TexturePrefetchGroup(benchmark::State& state) {
  // Has to come before the lookups below, because it registers the resource builtins.
  Setup();
  int32_t prefetch = -1, flush = -1;
  vm::FunctionFind("texture_prefetch", &prefetch);
  vm::FunctionFind("texture_flush", &flush);
  RValue name{};
  RValue_SetUndefined(&name);
  // Must match the name of the group built in Setup, since both builtins are given it.
  InitValueString(&name, "Group");
  for (auto _ : state) {
    state.PauseTiming();
    // The flush is repeated before each prefetch, off the clock. Without it, the iterations after
    // the first would meet textures that are already prepared.
    CallWithName(flush, &name);
    state.ResumeTiming();
    CallWithName(prefetch, &name);
  }
  RValue_Free(&name);
}
BENCHMARK(BM_TexturePrefetchGroup)->Unit(benchmark::kMicrosecond);

void BM_PrepareTextures(benchmark::State& state) {
  std::vector<GRTexture*> devices;
  // Device pointers are gathered before the loop, so the floor holds no name or id lookup.
  for (int32_t id : Setup()) devices.push_back(Texture_GetDevice(id));
  for (auto _ : state) {
    state.PauseTiming();
    for (GRTexture* t : devices) Graphics_FlushTexture(t);
    state.ResumeTiming();
    for (GRTexture* t : devices) Graphics_PrepareTexture(t, true, Graphics_GetStageMipSetting(0), nullptr, 0, 0);
  }
}
BENCHMARK(BM_PrepareTextures)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
