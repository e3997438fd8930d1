// 600 frames at game speed 60 through the frame driver with sleep-based timing (what an output that
// cannot count vertical blanks falls back to), drawing nothing. Counters: the mean and largest
// deviation of the frame interval from 16,666 us, the CPU time as a share of one core, and the
// published fps. The anchor sleeps with clock_nanosleep to the same deadlines.
// Targets: deviation below 1 ms, CPU below 15 %.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <cmath>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "core/timing.h"
#include "frame_bench_world.h"
#include "gfx/device/frame.h"
#include "runner/frame.h"
#include "runner/frame_internal.h"
#include "runner/runner_internal.h"

namespace {

constexpr int kFrames = 600;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void Report(benchmark::State& state, const std::vector<int64_t>& starts, double cpu, double wall) {
  double sum = 0, worst = 0;
  for (size_t k = 1; k < starts.size(); ++k) {
    const double d = std::fabs(double(starts[k] - starts[k - 1]) - 1000000.0 / 60);
    sum += d;
    if (d > worst) worst = d;
  }
  state.counters["mean_dev_us"] = sum / double(starts.size() - 1);
  state.counters["max_dev_us"] = worst;
  state.counters["cpu_pct"] = 100.0 * cpu / wall;
}

void BM_FrameDriver60(benchmark::State& state) {
  FrameBenchWorld world(1, 100, {{3, 0}});
  FrameServices s;
  s.frameStart = [] { return true; };
  s.frameFinish = [](bool) { return true; };
  s.applyPendingRoom = [] { return false; };
  Run_SetFrameServices(s);
  // No sound device either: the driver's audio ticks do nothing, as with "-noaudio".
  Audio_SetDisabled(true);
  // The frame step without its draw: the bench sets up no graphics device.
  Run_SetFrameHook([](uint8_t*) {
    Run_FrameBeginMark();
    Run_ProcessIO();
    Run_Update();
  });
  Timing_SetFixedFrameRate(60);
  // The margin the runner runs with once the scheduler period (1 ms) is in force.
  Timing_SetSleepMargin(1);
  Graphics_FramePacing().timingMethod = 1;
  Graphics_FramePacing().vsyncFallback = true;  // the EGL case: counting unsupported
  for (auto _ : state) {
    Run().GameRunning = true;
    Run_FrameLoopEnter();
    std::vector<int64_t> starts;
    const double cpu0 = CpuSeconds();
    const int64_t t0 = Timing_GetTime();
    for (int k = 0; k < kFrames; ++k) {
      Run_FrameDriver();
      starts.push_back(Run_Timing().frameStartTime);
    }
    Report(state, starts, CpuSeconds() - cpu0, double(Timing_GetTime() - t0) * 1e-6);
    state.counters["fps"] = Run_Timing().publishedFps;
  }
  Run_SetFrameHook(nullptr);
  Run_SetFrameServices(FrameServices{});
}
BENCHMARK(BM_FrameDriver60)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NanosleepAnchor(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int64_t> starts;
    const double cpu0 = CpuSeconds();
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const int64_t t0 = Timing_GetTime();
    for (int k = 0; k < kFrames; ++k) {
      next.tv_nsec += 16666667;
      while (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      starts.push_back(Timing_GetTime());
    }
    Report(state, starts, CpuSeconds() - cpu0, double(Timing_GetTime() - t0) * 1e-6);
  }
}
BENCHMARK(BM_NanosleepAnchor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
