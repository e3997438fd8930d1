// The asynchronous request list and the script buffer copies against their plain anchors.
// Targets: 10,000 posts from 4 threads plus one delivering walk within 2x of 10,000 CreateDsMap +
// destroy on one thread (the counter "max_post_us" is the longest single post: its lock hold);
// buffer_copy_stride of 10^6 16-byte blocks within 2x of a memcpy loop; an async group of 1,000
// files of 4 KiB within 2x of fwrite of them (the group's writes are durable, so
// AsyncSave/fwrite_fsync is the like-for-like anchor).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_temp.h"
#include "buffer/buffer.h"
#include "buffer/buffer_group.h"
#include "buffer/buffer_script.h"
#include "buffer/buffer_table.h"
#include "ds/ds.h"
#include "file/loadsave.h"
#include "ds/async.h"
#include "platform/os/fs.h"
#include "vm/errors.h"

namespace {

// Pairs each asynchronous or buffer operation with a plain version of the same work. Posts come
// from four threads and are drained by one walk; the stride copy is set against a memcpy loop, and
// a group of file saves against fwrite with and without fsync. The saving benchmarks share one
// temporary folder, which Folder also sets as the save area on first use.
constexpr int kPosts = 10000;

void AsyncPost(benchmark::State& state) {
  double maxPost = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    std::atomic<int64_t> longest{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        int64_t mine = 0;
        for (int i = 0; i < kPosts / 4; ++i) {
          const DsMapInit pair{"i", double(i), nullptr};
          const int32_t map = CreateDsMap(1, &pair);
          // The clock starts after the map is built, so only the post itself, with any wait for
          // other threads, counts towards the longest time.
          const auto t0 = std::chrono::steady_clock::now();
          Async_PostEvent(map, 72);
          const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
          mine = std::max<int64_t>(mine, ns);
        }
        int64_t seen = longest.load();
        // Raises the shared maximum without a lock. A failed exchange reloads seen with the
        // current value, so the loop ends once this thread has stored its time or another thread's
        // is at least as long.
        while (mine > seen && !longest.compare_exchange_weak(seen, mine)) {}
      });
    }
    // The threads hold references to longest and must end before it is read or goes out of scope;
    // joining first also means the walk starts after the last post.
    for (auto& th : threads) th.join();
    int delivered = 0;
    Async_WalkRequests([](int32_t, void* c) { ++*static_cast<int*>(c); }, &delivered);
    benchmark::DoNotOptimize(delivered);
    maxPost = std::max(maxPost, longest.load() / 1000.0);
  }
  state.counters["max_post_us"] = maxPost;
}
BENCHMARK(AsyncPost)->Unit(benchmark::kMillisecond)->UseRealTime();

void AsyncPost_MapCreateDestroy(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kPosts; ++i) {
      const DsMapInit pair{"i", double(i), nullptr};
      DsMap_DestroyById(CreateDsMap(1, &pair));
    }
  }
}
BENCHMARK(AsyncPost_MapCreateDestroy)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kBlocks = 1000000;
constexpr int kBlock = 16;

void CopyStride(benchmark::State& state) {
  // The comma expression registers the built-ins once, however often the benchmark function is
  // entered.
  static bool registered = (Buffer_RegisterBuiltins(), true);
  (void)registered;
  // Source blocks lie 32 bytes apart and destination blocks 16, so the source needs twice the
  // room: 32,000,000 bytes against 16,000,000.
  const int32_t s = CreateBuffer(kBlocks * 32, eBuffer_Fixed, 1);
  const int32_t d = CreateBuffer(kBlocks * 16, eBuffer_Fixed, 1);
  RValue args[8]{};
  // In order: source, its offset, block size, source stride, block count, destination, its offset,
  // destination stride. Block 3 therefore goes from byte 96 to byte 48, as in the memcpy loop.
  const double values[8] = {double(s), 0, kBlock, 32, kBlocks, double(d), 0, 16};
  for (int i = 0; i < 8; ++i) RValue_SetReal(&args[i], values[i]);
  RValue result{};
  RValue_SetUndefined(&result);
  for (auto _ : state) {
    F_BufferCopyStride(result, nullptr, nullptr, 8, args);
    benchmark::DoNotOptimize(Buffer_Get(d)->data[0]);
  }
  Buffer_Free(s);
  Buffer_Free(d);
}
BENCHMARK(CopyStride)->Unit(benchmark::kMillisecond);

void CopyStride_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> s(size_t(kBlocks) * 32), d(size_t(kBlocks) * 16);
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; ++i) std::memcpy(d.data() + size_t(i) * 16, s.data() + size_t(i) * 32, kBlock);
    benchmark::DoNotOptimize(d.data());
  }
}
BENCHMARK(CopyStride_Memcpy)->Unit(benchmark::kMillisecond);

constexpr int kFiles = 1000;
constexpr int kFileSize = 4096;

const std::string& Folder() {
  static const std::string folder = [] {
    const std::string f = bench::TempFolder() + "/";
    LoadSave_SetSaveArea(f.c_str());
    return f;
  }();
  return folder;
}

void AsyncSave(benchmark::State& state) {
  // Called for its effect: the save area must be set before the first group is saved.
  Folder();
  vm::RuntimeError_SetHandler([](const char*) {});
  const int32_t b = CreateBuffer(kFileSize, eBuffer_Fixed, 1);
  // Nothing was written through the buffer's own calls, so the used size is set by hand to cover
  // the full 4,096 bytes.
  Buffer_Get(b)->usedSize = kFileSize;
  int round = 0;
  for (auto _ : state) {
    // A new group name for each pass, so passes do not share a group.
    const std::string group = "g" + std::to_string(round++);
    RValue r{};
    RValue_SetUndefined(&r);
    RValue args[4]{};
    SetValueString(&args[0], group.c_str());
    F_BufferAsyncGroupBegin(r, nullptr, nullptr, 1, args);
    RValue_Free(&args[0]);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      BufferGroup_QueueSave(b, name.c_str(), 0, -1, 0, true, nullptr);
    }
    F_BufferAsyncGroupEnd(r, nullptr, nullptr, 0, args);
    Async_WalkRequests(nullptr, nullptr);
  }
  Buffer_Free(b);
}
BENCHMARK(AsyncSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void Fwrite(benchmark::State& state, bool sync) {
  const std::string dir = Folder() + (sync ? "fsync/" : "plain/");
  (void)os::CreateDirectories(dir);
  std::vector<char> bytes(kFileSize, 'x');
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      FILE* f = std::fopen((dir + "f" + std::to_string(i)).c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      if (sync) {
        // fsync covers only what the kernel already holds, so the stdio buffer has to be flushed
        // first.
        std::fflush(f);
        fsync(fileno(f));
      }
      std::fclose(f);
    }
  }
}
BENCHMARK_CAPTURE(Fwrite, fwrite, false)->Name("AsyncSave/fwrite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(Fwrite, fwrite_fsync, true)->Name("AsyncSave/fwrite_fsync")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
