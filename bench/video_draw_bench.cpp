// video_draw over the player on the device (the frame converted to RGBA into the frame buffer,
// then uploaded to the frame surface) against the player alone reading the same frames into
// memory. Target: at most 1.3x the player alone. Runs surfaceless on llvmpipe
// (LIBGL_ALWAYS_SOFTWARE=1 is set here).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_temp.h"
#include "buffer/buffer_table.h"
#include "extension/platform/platform.h"
#include "gfx/device/device.h"
#include "gfx/device/video_player.h"
#include "gfx/surface_buffer.h"
#include "platform/video/make_video.h"
#include "vm/builtins.h"

namespace {

// 25 fps: the container keeps frame times in whole milliseconds, so each frame step of the clock
// takes exactly one frame, as the anchor does. At 30 fps the rounded times leave some frames
// already over when the clock reaches them: the player decodes them without showing them, and the
// comparison would charge it for frames the anchor never counts.
constexpr int kWidth = 1920, kHeight = 1080, kFps = 25, kFrames = 30;

const std::string& File() {
  static const std::string path = [] {
    std::string p = bench::TempPath("video_draw.mkv");
    testvideo::Spec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.frames = kFrames;
    spec.fps = kFps;
    spec.mpeg4 = true;
    spec.pixel = [](int f, int x, int y) { return static_cast<uint32_t>(((x + f * 4) ^ y) & 0xFF) << 8; };
    const std::string err = testvideo::Write(p, spec);
    if (!err.empty()) std::fprintf(stderr, "video_draw_bench: %s\n", err.c_str());
    return p;
  }();
  return path;
}

// The device, the buffer-to-surface hooks and the video built-ins over the real player.
void Setup() {
  static const bool ready = [] {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    GraphicsInitOptions options;
    options.width = kWidth;
    options.height = kHeight;
    if (!Graphics_InitDevice(options)) abort();
    Surface_InstallBufferHooks();
    PlatformFunctions_Register();
    VideoPlayerHooks hooks;
    hooks.open = Video_Open;
    hooks.player = Video_Player;
    hooks.pump = [](uint8_t* rgba, int32_t width, int32_t height, void (*rows)(void*, int32_t, int32_t),
                    void* context) {
      switch (Video_ReadFrame(rgba, width, height, rows, context)) {
        case 1: return VideoFrame::New;
        case 2: return VideoFrame::Same;
        default: return VideoFrame::None;
      }
    };
    Platform_SetVideoHooks(hooks);
    return true;
  }();
  (void)ready;
}

void Report(benchmark::State& state, int64_t frames) {
  state.SetItemsProcessed(frames);
  // Seconds per thousand frames is milliseconds per frame (the figure prints with an "s").
  state.counters["ms_per_frame"] = benchmark::Counter(static_cast<double>(frames) * 1e-3,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ms_at_60fps"] = 16.7;
}

// Frame steps until the next frame is taken (the steps before it find nothing due).
template <typename Step>
void Run(benchmark::State& state, Step step) {
  const std::string& path = File();
  Video_Open(path.c_str());
  int64_t frames = 0;
  for (auto _ : state) {
    const double before = Video_GetPosition();
    for (int i = 0; i < 8 && Video_GetPosition() == before && Video_State() == kVideoPlaying; ++i) {
      Video_Update(1000000 / kFps);
      step();
    }
    if (Video_GetPosition() != before) ++frames;
    if (Video_State() != kVideoPlaying) {
      state.PauseTiming();
      Video_Update(0);
      Video_Open(path.c_str());
      state.ResumeTiming();
    }
  }
  Video_Shutdown();
  Report(state, frames);
}

void BM_VideoDraw(benchmark::State& state) {
  Setup();
  int32_t id = -1;
  if (!vm::FunctionFind("video_draw", &id)) abort();
  Run(state, [id] {
    RValue r{};
    RValue_SetUndefined(&r);
    vm::Builtin_Get(id)->function(r, nullptr, nullptr, 0, nullptr);
    RValue_Free(&r);
  });
  Platform_ResetVideoDraw();
}
BENCHMARK(BM_VideoDraw)->Unit(benchmark::kMillisecond);

// The anchor: the player's frame read into memory the program owns.
void BM_PlayerReadFrame(benchmark::State& state) {
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  Run(state, [&rgba] {
    Video_ReadFrame(rgba.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(rgba.data());
  });
}
BENCHMARK(BM_PlayerReadFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
