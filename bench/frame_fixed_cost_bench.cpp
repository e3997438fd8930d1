// What a frame costs when it draws next to nothing. The runner plays an empty room (one background
// colour) unthrottled and offscreen, with the application surface on and off; its time per frame
// is the difference between a run of 2,200 frames and one of 200 (start-up and shutdown cancel
// out). Anchor: the least a frame can be on the same gpu layer, a clear of the back buffer and a
// present, 2,000 times. Target: the empty room within 1.5x the anchor.
//
// The demo's bench scene (1,000 balls, bench/demo_vs_love) is played counting the runner's heap
// allocations per steady frame: operator new (every thread), and every malloc made on the main
// thread, the GL driver's included. Target: no operator new.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "bench_temp.h"
#include "game_builder.h"
#include "game_files.h"
#include "platform/gpu/gpu.h"
#include "runner/draw_pass.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"

extern "C" void* __libc_malloc(size_t size);

namespace {

std::atomic<bool> g_CountMallocs{false};
std::atomic<int64_t> g_MainMallocs{0};
pthread_t g_MainThread;

}  // namespace

// Main-thread mallocs while counting; everything else goes straight to the C library.
extern "C" void* malloc(size_t size) {
  if (g_CountMallocs.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), g_MainThread))
    g_MainMallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

namespace {

constexpr int kShortRun = 200, kLongRun = 2200;
constexpr int kFrames = kLongRun - kShortRun;
constexpr uint32_t kBackground = 0xFF3A6B2Eu;  // red in the low byte

// A fresh folder for a benchmark's data files; the benchmark removes it when it ends.
std::string NewFolder() { return bench::NewTempFolder("frame_fixed_cost"); }
struct FolderGuard {
  std::string path;
  ~FolderGuard() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// One room of the background colour; one object ends the game after `frames` frames and, without
// the application surface, switches it off first.
std::string EmptyRoomGame(const std::string& folder, int frames, bool appSurface) {
  const std::string path =
      folder + "/empty_" + std::to_string(frames) + (appSurface ? "_app" : "_noapp") + ".win";
  tools::GameSpec spec;
  spec.name = "framecost";
  spec.speed = 100000.0f;  // a rate no machine reaches: the frame loop never waits
  tools::GameObject obj;
  obj.name = "obj";
  tools::GameEvent create = *tools::EventFromName("create");
  create.code = tools::GameCode{std::string(appSurface ? "" : "push.d 0\nconv.d.v\ncall.i application_surface_enable, 1\npopz.v\n") +
                                    "push.d " + std::to_string(frames) + "\npush.i 0\npop.v.d self.alarm[]\nexit.i\n",
                                "frame_fixed_cost"};
  tools::GameEvent alarm = *tools::EventFromName("alarm0");
  alarm.code = tools::GameCode{"call.i game_end, 0\npopz.v\nexit.i\n", "frame_fixed_cost"};
  obj.events = {create, alarm};
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm_empty";
  room.speed = 100000;
  room.background_colour = kBackground;
  room.instances.push_back(tools::GameInstance{"obj", 0, 0, {}});
  spec.rooms.push_back(room);
  const tools::GameBuild build = tools::BuildGame(spec);
  if (!build || !tools::WriteFileBytes(path, build.bytes)) return {};
  return path;
}

// The demo's bench scene through the demo builder of this build.
std::string DemoGame(const std::string& folder, int frames, int balls) {
  const std::string path = folder + "/demo_" + std::to_string(frames) + ".win";
  const std::string command = std::string(DEMO_BUILDER) + " --bench --instances " + std::to_string(balls) +
                              " --speed 0 --frames " + std::to_string(frames) + " " + path + " >/dev/null";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// Seconds one offscreen run of the game takes; negative when it failed.
double Play(const std::string& file) {
  Runner_ResetProcessState();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const std::string line = "runner -noaudio -game " + file;
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const int code = WinMain(line.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  Runner_ResetProcessState();
  return code == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

void BM_EmptyRoom(benchmark::State& state) {
  const bool app = state.range(0) != 0;
  const FolderGuard folder{NewFolder()};
  if (folder.path.empty()) return state.SkipWithError("no temporary folder");
  const std::string shortRun = EmptyRoomGame(folder.path, kShortRun, app), longRun = EmptyRoomGame(folder.path, kLongRun, app);
  if (shortRun.empty() || longRun.empty()) return state.SkipWithError("game did not build");
  for (auto _ : state) {
    const double a = Play(shortRun), b = Play(longRun);
    if (a < 0 || b < 0) return state.SkipWithError("the runner failed");
    state.SetIterationTime((b - a) / kFrames);
  }
  state.SetLabel(app ? "application surface on" : "application surface off");
}
BENCHMARK(BM_EmptyRoom)->Arg(1)->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

// Anchor: clear and present, nothing else, on a surfaceless device of the window's size.
void BM_ClearAndPresent(benchmark::State& state) {
  Runner_ResetProcessState();
  ::unsetenv("DISPLAY");
  std::string message;
  gpu::StartOptions options;
  options.width = 640;
  options.height = 480;
  if (!gpu::Start(options, &message)) return state.SkipWithError(message.c_str());
  const gpu::TextureId none[4] = {0, 0, 0, 0};
  gpu::SetRenderTargets(none, 0);
  const float colour[4] = {0x2E / 255.0f, 0x6B / 255.0f, 0x3A / 255.0f, 1.0f};
  uint8_t pixel[4];
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
      gpu::ClearColour(0, colour);
      gpu::Present(0);
    }
    gpu::ReadPixels(0, 0, 0, 1, 1, pixel, 0);  // waits for the last frame
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count() / kFrames);
  }
  gpu::Shutdown();
}
BENCHMARK(BM_ClearAndPresent)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

// Heap allocations per steady frame of the demo's bench scene: counted between frames 500 and 1,500
// of one run (start-up, the first frames' shader builds and shutdown stay outside), read by a
// watcher thread off the draw pass's frame counter.
void BM_DemoSceneAllocations(benchmark::State& state) {
  const int balls = int(state.range(0));
  const FolderGuard folder{NewFolder()};
  if (folder.path.empty()) return state.SkipWithError("no temporary folder");
  const std::string file = DemoGame(folder.path, kLongRun, balls);
  if (file.empty()) return state.SkipWithError("demo builder failed");
  g_MainThread = pthread_self();
  constexpr int kFrom = 500, kTo = 1500;
  double perFrameNew = -1, perFrameMalloc = -1;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    int64_t news[2] = {}, mallocs[2] = {};
    std::chrono::steady_clock::time_point at[2];
    bool seen[2] = {false, false};
    Draw_FrameCounter() = 0;  // an earlier run in this process left its count
    std::thread watcher([&] {
      int32_t* frame = &Draw_FrameCounter();
      while (!done.load() && !seen[1]) {
        const int32_t f = __atomic_load_n(frame, __ATOMIC_RELAXED);
        for (int k = 0; k < 2; ++k)
          if (!seen[k] && f >= (k == 0 ? kFrom : kTo)) {
            news[k] = g_BenchAllocations.load(), mallocs[k] = g_MainMallocs.load();
            at[k] = std::chrono::steady_clock::now();
            seen[k] = true;
          }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    g_CountMallocs = true;
    const double t = Play(file);
    g_CountMallocs = false;
    done = true;
    watcher.join();
    if (t < 0 || !seen[1]) return state.SkipWithError("the runner failed");
    state.SetIterationTime(std::chrono::duration<double>(at[1] - at[0]).count() / (kTo - kFrom));
    perFrameNew = double(news[1] - news[0]) / (kTo - kFrom);
    perFrameMalloc = double(mallocs[1] - mallocs[0]) / (kTo - kFrom);
  }
  state.counters["new_per_frame"] = perFrameNew;
  state.counters["main_malloc_per_frame"] = perFrameMalloc;
}
BENCHMARK(BM_DemoSceneAllocations)->Arg(1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
