// The draw built-ins as scripts call them (argument cells read by the getters), 10,000 calls per
// iteration, against copying the vertex bytes those calls write. No device is started: flushes
// empty the batch without drawing, so only the built-ins' and cores' own work is timed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "builtins/graphics/graphics_builtins.h"
#include "font/font.h"
#include "gfx/device/batch.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"
#include "sprite/sprite.h"
#include "vm/builtins.h"

namespace {

constexpr int kCalls = 10000;

vm::BuiltinFn Find(const char* name) {
  if (vm::Builtin_Count() == 0) GraphicBuiltins_Register();
  int32_t id = -1;
  return vm::FunctionFind(name, &id) ? vm::Builtin_Get(id)->function : nullptr;
}

RValue Num(double d) {
  RValue v{};
  RValue_SetReal(&v, d);
  return v;
}

int32_t SpriteIndex() {
  static const int32_t index = [] {
    std::vector<uint32_t> pixels(256 * 256, 0xFFFFFFFF);
    const int32_t page = Texture_CreateFromBuffer(256, 256, reinterpret_cast<const uint8_t*>(pixels.data()),
                                                  uint32_t(pixels.size() * 4), 6);
    static TexturePageEntry entry{16, 16, 32, 32, 2, 2, 28, 28, 32, 32, int16_t(page)};
    const int32_t i = Sprite_AddNew();
    CSprite* s = Sprite_Data(i);
    s->frameCount = 1;
    s->width = s->height = 32;
    s->xorigin = s->yorigin = 16;
    s->hasPageEntries = true;
    s->pageEntries.push_back(&entry);
    Surface_SetNoSpriteCull(true);  // no device, so no view to cull against
    return i;
  }();
  return index;
}

// Runs `calls` calls of one built-in with the argument cells; the vertex bytes they wrote per call.
size_t CaptureBytes(vm::BuiltinFn fn, RValue* args, int argc) {
  static size_t bytes = 0;
  bytes = 0;
  Graphics_SetBatchCapture([](int, GRTexture*, uint32_t format, const void*, int count) {
    bytes += size_t(count) * format;
  });
  RValue r{};
  RValue_SetUndefined(&r);
  fn(r, nullptr, nullptr, argc, args);
  Graphics_FlushBatch();
  Graphics_SetBatchCapture(nullptr);
  return bytes;
}

struct Case {
  const char* name;
  std::vector<RValue> args;
};

std::vector<Case>& Cases() {
  static std::vector<Case> cases = [] {
    std::vector<Case> c;
    c.push_back({"draw_sprite_ext", {Num(SpriteIndex()), Num(0), Num(100), Num(100), Num(1), Num(1), Num(30),
                                      Num(0xFFFFFF), Num(1)}});
    c.push_back({"draw_circle", {Num(100), Num(100), Num(20), Num(0)}});
    RValue text{};
    RValue_SetUndefined(&text);
    InitValueString(&text, "Twenty characters ok");
    c.push_back({"draw_text", {Num(10), Num(10), text}});
    Font_CreateDefault();
    return c;
  }();
  return cases;
}

void BM_DrawBuiltin(benchmark::State& state) {
  Case& c = Cases()[size_t(state.range(0))];
  vm::BuiltinFn fn = Find(c.name);
  state.SetLabel(c.name);
  for (auto _ : state) {
    RValue r{};
    RValue_SetUndefined(&r);
    for (int i = 0; i < kCalls; ++i) fn(r, nullptr, nullptr, int32_t(c.args.size()), c.args.data());
    Graphics_FlushBatch();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_DrawBuiltin)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_CopyVertexBytes(benchmark::State& state) {
  Case& c = Cases()[size_t(state.range(0))];
  const size_t bytes = CaptureBytes(Find(c.name), c.args.data(), int(c.args.size())) * kCalls;
  state.SetLabel(c.name);
  std::vector<uint8_t> source(bytes, 1), target(bytes);
  for (auto _ : state) {
    memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_CopyVertexBytes)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
