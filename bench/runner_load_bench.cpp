// Loading a game: RunnerLoadGame (the whole file read into one block, side files looked for) and
// both chunk walks with stub readers, over a synthetic 64 MB file of 10,000 chunks.
// Anchor: read(2) of the same file into one malloc'd block. Target: within 1.2x of the anchor;
// heap growth while the game is loaded at most the file size + 1 MB ("heap_growth" counter).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "runner/datafile.h"
#include "runner/runner_internal.h"

namespace {

constexpr uint32_t kChunks = 10000;
constexpr uint32_t kFileSize = 64u << 20;

const std::string& BenchFile() {
  static const std::string path = [] {
    char dir[] = "/tmp/runner_load_bench.XXXXXX";
    std::string p = std::string(::mkdtemp(dir)) + "/data.win";
    // Chunks whose readers are still stubs: the real readers would refuse these filler bodies.
    static const char* const kTags[] = {"OBJT", "ROOM", "SPRT", "SHDR", "PATH", "BGND", "SCPT", "FONT"};
    const uint32_t body = (kFileSize - 8) / kChunks - 8;
    std::vector<uint8_t> bytes;
    bytes.reserve(kFileSize);
    auto u32 = [&](uint32_t v) { bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
    bytes.insert(bytes.end(), {'F', 'O', 'R', 'M'});
    u32(0);
    for (uint32_t i = 0; i < kChunks; ++i) {
      bytes.insert(bytes.end(), kTags[i % 8], kTags[i % 8] + 4);
      u32(body);
      bytes.resize(bytes.size() + body, uint8_t(i));
    }
    const uint32_t outer = uint32_t(bytes.size() - 8);
    std::memcpy(bytes.data() + 4, &outer, 4);
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

size_t HeapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

void ReadAnchor(benchmark::State& state) {
  const std::string& path = BenchFile();
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size_t(size)));
    ssize_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, block + got, size_t(size - got));
      if (n <= 0) break;
      got += n;
    }
    ::close(fd);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}
BENCHMARK(ReadAnchor)->Unit(benchmark::kMillisecond);

void LoadAndWalk(benchmark::State& state) {
  const std::string& path = BenchFile();
  Runner_ResetProcessState();
  size_t growth = 0;
  for (auto _ : state) {
    Run().DataFilePath = path;
    const size_t before = HeapInUse();
    if (RunnerLoadGame() != 0 || !Code_Load() || !LoadGameData()) state.SkipWithError("load failed");
    growth = HeapInUse() - before;
    FreeGameData();
  }
  state.counters["heap_growth_MB"] = double(growth) / (1 << 20);
  state.counters["file_MB"] = double(kFileSize) / (1 << 20);
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}
BENCHMARK(LoadAndWalk)->Unit(benchmark::kMillisecond);

void WalksOnly(benchmark::State& state) {
  Runner_ResetProcessState();
  Run().DataFilePath = BenchFile();
  if (RunnerLoadGame() != 0) state.SkipWithError("load failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(Code_Load());
    benchmark::DoNotOptimize(LoadGameData());
  }
  FreeGameData();
}
BENCHMARK(WalksOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
