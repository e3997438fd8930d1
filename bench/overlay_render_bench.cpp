// The overlay renderer's inner loop: a recorded draw list of 100,000 indices in 200 commands (the
// quads ImGui writes: 4 vertices and 6 indices each) expanded into batch vertices at a scale of 2,
// against gathering the same ImDrawVerts by index into an array (target: at most 1.3 times the
// gather). Then the same list through the whole renderer on the software device, every command
// under one clip and texture: one flush for the frame.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <vector>

#include "debug/overlay/overlay_backend.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/render_state.h"

namespace {

constexpr int kCommands = 200, kIndicesPerCommand = 500;  // 100,000 indices
// 500 indices are 83 whole quads (498 indices) and two more, so the extra quad supplies the
// vertices those last two refer to: 84 quads, 336 vertices per command.
constexpr int kQuadsPerCommand = kIndicesPerCommand / 6 + 1;

// The draw list in flat arrays. Offsets count elements, not bytes, and indices are relative to
// their command's vtxOffset: command 2 starts at vertex 672 and index 1,000.
struct Recorded {
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;
  std::vector<unsigned> vtxOffset, idxOffset;
};

// Built once on first use, so all the benchmarks read the same data and none times its
// construction.
const Recorded& List() {
  static const Recorded r = [] {
    Recorded out;
    for (int c = 0; c < kCommands; ++c) {
      out.vtxOffset.push_back(unsigned(out.vertices.size()));
      out.idxOffset.push_back(unsigned(out.indices.size()));
      for (int q = 0; q < kQuadsPerCommand; ++q) {
        for (int k = 0; k < 4; ++k) {
          ImDrawVert v;
          // Bit 0 of k picks the column and bit 1 the row, so k = 3 is the corner 8 right and 8
          // down. Quads wrap after 40 in x: q = 41 starts at x = 8.
          v.pos = ImVec2(float(q % 40) * 8 + float(k & 1) * 8, float(c) + float(k >> 1) * 8);
          v.uv = ImVec2(float(k & 1), float(k >> 1));
          v.col = 0xFF00FF00u | unsigned(q);
          out.vertices.push_back(v);
        }
      }
      for (int i = 0; i < kIndicesPerCommand; ++i) {
        static const int kQuad[6] = {0, 1, 2, 0, 2, 3};
        // Relative indices stay small: i = 499 gives 83 * 4 + 1 = 333. Counted from the start of
        // the list they would pass 65,535, as there are 67,200 vertices, too many for ImGui's
        // default 16-bit index.
        out.indices.push_back(ImDrawIdx((i / 6) * 4 + kQuad[i % 6]));
      }
    }
    return out;
  }();
  return r;
}

void BM_ExpandCommands(benchmark::State& state) {
  const Recorded& r = List();
  std::vector<VertexTextured> out(size_t(kCommands) * kIndicesPerCommand);
  for (auto _ : state) {
    VertexTextured* at = out.data();
    for (int c = 0; c < kCommands; ++c) {
      // Each index yields one output vertex, so the write position moves on by the command's index
      // count and the commands fill the array without gaps.
      DebugOverlay_ExpandCommand(r.vertices.data() + r.vtxOffset[size_t(c)], r.indices.data() + r.idxOffset[size_t(c)],
                                 kIndicesPerCommand, 2.0f, 2.0f, at);
      at += kIndicesPerCommand;
    }
    // Together with ClobberMemory this makes the compiler treat the output as read, so the writes
    // cannot be dropped.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCommands * kIndicesPerCommand);
}
BENCHMARK(BM_ExpandCommands)->Unit(benchmark::kMicrosecond);

// The anchor: the same walk and the same lookups, but each vertex is copied as it is, with no
// scaling or change of format.
void BM_GatherByIndex(benchmark::State& state) {
  const Recorded& r = List();
  std::vector<ImDrawVert> out(size_t(kCommands) * kIndicesPerCommand);
  for (auto _ : state) {
    ImDrawVert* at = out.data();
    for (int c = 0; c < kCommands; ++c) {
      const ImDrawVert* v = r.vertices.data() + r.vtxOffset[size_t(c)];
      const ImDrawIdx* idx = r.indices.data() + r.idxOffset[size_t(c)];
      for (int i = 0; i < kIndicesPerCommand; ++i) at[i] = v[idx[i]];
      at += kIndicesPerCommand;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCommands * kIndicesPerCommand);
}
BENCHMARK(BM_GatherByIndex)->Unit(benchmark::kMicrosecond);

// Starts the device at most once per process. The outcome is remembered, so after a failure later
// calls return false without trying again.
bool Start() {
  static bool started = [] {
    // Mesa reads this variable when it sets up its driver, so it must be in place before the
    // device is created.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    GraphicsInitOptions options;
    options.width = 320;
    options.height = 200;
    if (!Graphics_InitDevice(options)) return false;
    RenderStateManager::Install();
    RenderStateManager::ResetToDefaults();
    RenderStateManager::Flush();
    Graphics_Device().screenWidth = 320;
    Graphics_Device().screenHeight = 200;
    return true;
  }();
  return started;
}

void BM_RenderFrameOneClip(benchmark::State& state) {
  if (!Start()) {
    state.SkipWithError("no device");
    return;
  }
  // The context has to exist before the list, since GetDrawListSharedData returns data belonging
  // to the current context.
  ImGuiContext* context = ImGui::CreateContext();
  const Recorded& r = List();
  ImDrawList list(ImGui::GetDrawListSharedData());
  for (const ImDrawVert& v : r.vertices) list.VtxBuffer.push_back(v);
  for (ImDrawIdx i : r.indices) list.IdxBuffer.push_back(i);
  for (int c = 0; c < kCommands; ++c) {
    ImDrawCmd cmd;
    // The clip is the whole 160 by 100 display, which at the framebuffer scale of 2 is the 320 by
    // 200 screen set in Start.
    cmd.ClipRect = ImVec4(0, 0, 160, 100);
    cmd.TextureId = Graphics_WhiteTexture();
    cmd.VtxOffset = r.vtxOffset[size_t(c)];
    cmd.IdxOffset = r.idxOffset[size_t(c)];
    cmd.ElemCount = kIndicesPerCommand;
    list.CmdBuffer.push_back(cmd);
  }
  ImDrawList* lists[1] = {&list};
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = lists;
  data.CmdListsCount = 1;
  data.DisplaySize = ImVec2(160, 100);
  data.FramebufferScale = ImVec2(2, 2);
  for (auto _ : state) {
    const uint64_t before = Graphics_BatchStats().batches;
    DebugOverlay_RenderDrawData(&data);
    // Counts the batches of the render call alone, before the frame is ended. The counter is
    // overwritten each time, so the last iteration's number is reported.
    state.counters["flushes"] = double(Graphics_BatchStats().batches - before);
    Graphics_EndBatchFrame();
  }
  state.SetItemsProcessed(state.iterations() * kCommands * kIndicesPerCommand);
  ImGui::DestroyContext(context);
}
BENCHMARK(BM_RenderFrameOneClip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
