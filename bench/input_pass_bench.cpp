// The frame's input pass with 10 devices and all 128 pointers down and 32 active virtual keys;
// anchor: a memcpy of the bytes the latch copies plus a plain loop of the 128 x 32 rectangle
// tests. Target: the pass within 2x the anchor. Counter: allocations per pass (expected 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "input/input_state.h"

#include "alloc_count.h"

namespace {

void Setup() {
  IO_Init();
  IO_Reset();
  for (int32_t i = 0; i < kPointerEntries; ++i) IO_OnPointerDown(100 + i, (i * 37) % 640, (i * 53) % 480);
  VirtualKey* keys = IO_State().virtualKeys;
  for (int32_t i = 0; i < 32; ++i) {
    const int32_t x = (i % 8) * 80, y = (i / 8) * 120;
    keys[i] = VirtualKey{kVirtualKeyInUse, uint16_t(i), x, y, x + 80, y + 120, 80, 120, {}, i % 2 ? 65 + i : 0, 1};
  }
}

void BM_InputPass(benchmark::State& state) {
  Setup();
  const long before = g_BenchAllocations.load();
  int64_t passes = 0;
  for (auto _ : state) {
    // The window keeps the contacts moving and a key typed between frames.
    IO_OnPointerMove(100 + int32_t(passes % 128), int32_t(passes % 640), 7);
    IO_OnKeyDown(65 + int32_t(passes % 26), false);
    IO_OnKeyUp(65 + int32_t(passes % 26));
    IO_SnapshotPointers();
    IO_ClearEdges();
    IO_LatchFrame();
    IO_UpdateMouseDelta();
    IO_UpdateVirtualKeys();
    IO_UpdatePause();
    benchmark::DoNotOptimize(IO_State().keys.down[65]);
    ++passes;
  }
  state.counters["allocs_per_pass"] = double(g_BenchAllocations.load() - before) / double(passes ? passes : 1);
  IO_Quit();
}
BENCHMARK(BM_InputPass);

struct AnchorRect {
  int32_t x, y, right, bottom;
};

void BM_Anchor(benchmark::State& state) {
  // The bytes the latch moves: both key sides with their text, the mouse and the pointer table.
  static uint8_t from[sizeof(KeySide) * 2 + sizeof(PointerEntry) * kPointerEntries + 512];
  static uint8_t to[sizeof from];
  std::memset(from, 1, sizeof from);
  AnchorRect rects[32];
  for (int32_t i = 0; i < 32; ++i) rects[i] = {(i % 8) * 80, (i / 8) * 120, (i % 8) * 80 + 80, (i / 8) * 120 + 120};
  int32_t px[kPointerEntries], py[kPointerEntries];
  for (int32_t i = 0; i < kPointerEntries; ++i) px[i] = (i * 37) % 640, py[i] = (i * 53) % 480;
  for (auto _ : state) {
    std::memcpy(to, from, sizeof from);
    benchmark::ClobberMemory();
    uint32_t mask = 0;
    for (int32_t p = 0; p < kPointerEntries; ++p)
      for (int32_t i = 0; i < 32; ++i)
        if (rects[i].x <= px[p] && px[p] < rects[i].right && rects[i].y <= py[p] && py[p] < rects[i].bottom)
          mask |= 1u << i;
    benchmark::DoNotOptimize(mask);
    benchmark::DoNotOptimize(px);
  }
}
BENCHMARK(BM_Anchor);

}  // namespace

BENCHMARK_MAIN();
