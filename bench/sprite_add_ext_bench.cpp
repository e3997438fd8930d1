// 100 PNGs of 512 x 512 through Sprite_AddExt, frames run (loader pass and event walk) until the
// 100 image events arrived, with the decodes on four workers; against decoding the same files one
// after another on one thread with the same decoder (target ≤ 0.5×). Surfaceless, llvmpipe.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_temp.h"
#include "file/loadsave.h"
#include "gfx/bitmap.h"
#include "gfx/device/device.h"
#include "gfx/image_requests.h"
#include "gfx/texture_loader.h"
#include "ds/async.h"
#include "image/image.h"
#include "sprite/sprite.h"

namespace {

// Times parallel PNG loading from request to completion event, next to a serial decode of the same
// bytes. Setup runs once, through S(), on behalf of whichever benchmark comes first: it starts the
// device, installs Pool as the image job runner, and writes each generated PNG to disk while
// keeping a copy in memory. The parallel benchmark requests the files by name, then alternates
// loader updates with event walks until CountEvent has tallied them. The serial one decodes the
// memory copies, so it reads no files.
constexpr int kFiles = 100, kSide = 512, kWorkers = 4;

// A fixed pool of decode workers.
class Pool {
 public:
  Pool() {
    for (int i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { Run(); });
  }
  bool Add(ImageJobFn fn, void* arg) {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.emplace_back(fn, arg);
    wake_.notify_one();
    return true;
  }

 private:
  // Loops forever, and there is no stop flag or join. Destroying a Pool would therefore destroy
  // joinable threads, which calls std::terminate.
  void Run() {
    for (;;) {
      std::pair<ImageJobFn, void*> job;
      {
        std::unique_lock<std::mutex> hold(lock_);
        // The predicate covers both spurious wake-ups and a job queued before this worker began to
        // wait. The lock ends with this block, so decodes overlap.
        wake_.wait(hold, [this] { return !jobs_.empty(); });
        job = jobs_.front();
        jobs_.pop_front();
      }
      job.first(job.second);
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::pair<ImageJobFn, void*>> jobs_;
  std::vector<std::thread> threads_;
};

Pool& Workers() {
  static Pool* pool = new Pool();  // the workers outlive the benchmark
  return *pool;
}

struct Setup {
  std::vector<std::vector<uint8_t>> files;
  Setup() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    GraphicsInitOptions options;
    if (!Graphics_InitDevice(options)) abort();
    const std::string folder = bench::TempFolder() + "/";
    LoadSave_SetProgramFolder(folder.c_str());
    LoadSave_SetSaveArea(folder.c_str());
    Image_SetJobRunner([](ImageJobFn fn, void* arg, int64_t) { return Workers().Add(fn, arg); });
    std::mt19937 rng(5);
    std::vector<uint8_t> px(size_t(kSide) * kSide * 4);
    for (int f = 0; f < kFiles; ++f) {
      for (size_t i = 0; i < px.size(); i += 4) {
        const size_t p = i / 4;
        // Red and green wrap at 256: for f = 3 and p = 1000, x is 488 and y is 1, giving red 491 -
        // 256 = 235 and green 1. The noise in blue keeps the image from compressing to almost
        // nothing.
        px[i] = uint8_t(p % kSide + f), px[i + 1] = uint8_t(p / kSide), px[i + 2] = uint8_t(rng() & 15), px[i + 3] = 255;
      }
      std::vector<uint8_t> png;
      const char* step = nullptr;
      if (!PNG_EncodeRGBA(px.data(), kSide, kSide, &png, &step)) abort();
      std::ofstream(folder + "img" + std::to_string(f) + ".png", std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
      files.push_back(std::move(png));
    }
  }
};

Setup& S() {
  static Setup setup;
  return setup;
}

void CountEvent(int32_t subtype, void* count) {
  if (subtype == 60) ++*static_cast<int*>(count);
}

void BM_SpriteAddExt100(benchmark::State& state) {
  S();
  for (auto _ : state) {
    std::vector<int32_t> sprites;
    for (int f = 0; f < kFiles; ++f) sprites.push_back(Sprite_AddExt(("img" + std::to_string(f) + ".png").c_str(), 1, 0, 0, true));
    int events = 0;
    // The deadline turns a lost event into a reported error instead of an endless loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (events < kFiles && std::chrono::steady_clock::now() < until) {
      TextureLoader_Update();
      Async_WalkRequests(&CountEvent, &events);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Clean-up stays untimed, and leaves no sprites or finished requests to be counted in the next
    // iteration.
    state.PauseTiming();
    if (events != kFiles) state.SkipWithError("events missing");
    for (int32_t s : sprites) Sprite_Delete(s);
    TextureLoader_Update();
    Async_FreeAll();
    state.ResumeTiming();
  }
}
// Wall time is needed because the decoding happens on other threads, which the main thread's CPU
// time would miss.
BENCHMARK(BM_SpriteAddExt100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeOneAfterAnother(benchmark::State& state) {
  const Setup& s = S();
  for (auto _ : state) {
    for (const auto& png : s.files) {
      int w = 0, h = 0;
      benchmark::DoNotOptimize(ReadPNG(png.data(), png.size(), &w, &h, true));
      ReadPNG_Free();
    }
  }
}
BENCHMARK(BM_DecodeOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
