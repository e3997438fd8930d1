// Whole-file reads and writes of 64 MB against the plainest libc forms. Targets: LoadSave_ReadFile
// within 1.1x of one read into a malloc'd block; LoadSave_WriteFileRaw within 1.5x of fwrite +
// fclose. The write also makes the bytes durable before replacing the old file (a temporary file,
// fsync, rename); Write/fwrite_fsync shows what that costs on its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_temp.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"

namespace {

// Times the project's file read and write beside plain system and stdio calls on the same 64 MB.
// Folder, Bytes and Source each build their result on first use and share it between benchmarks.
// The readers go over the one file Source wrote, while each writer has its own output file and
// rewrites it on every pass. main removes these files after the run, so it has to know all their
// names.
constexpr size_t kSize = 64u << 20;

const std::string& Folder() {
  static const std::string folder = [] {
    return bench::TempFolder() + "/";
  }();
  return folder;
}

const std::vector<char>& Bytes() {
  static const std::vector<char> bytes = [] {
    std::vector<char> b(kSize);
    // The product is taken before the shift: bytes 1, 2 and 3 are 131 >> 3 = 16, 262 >> 3 = 32 and
    // 393 >> 3 = 49. The pattern repeats every 2,048 bytes.
    for (size_t i = 0; i < kSize; ++i) b[i] = char(i * 131 >> 3);
    return b;
  }();
  return bytes;
}

const std::string& Source() {
  static const std::string path = [] {
    const std::string p = Folder() + "source.bin";
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(Bytes().data(), 1, kSize, f);
    std::fclose(f);
    return p;
  }();
  return path;
}

void ReadLoadSave(benchmark::State& state) {
  const std::string& path = Source();
  for (auto _ : state) {
    uint32_t size = 0;
    uint8_t* block = LoadSave_ReadFile(path.c_str(), &size);
    benchmark::DoNotOptimize(block);
    MemoryManager::Free(block);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void ReadPlain(benchmark::State& state) {
  const std::string& path = Source();
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    auto* block = static_cast<char*>(std::malloc(kSize + 1));
    ssize_t n = read(fd, block, kSize);
    close(fd);
    // Ends the data with a zero byte, for which the block has one byte to spare; a failed or empty
    // read puts it at index 0 instead of before the block.
    block[n > 0 ? n : 0] = 0;
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void WriteLoadSave(benchmark::State& state) {
  const std::string path = Folder() + "out_loadsave.bin";
  for (auto _ : state) benchmark::DoNotOptimize(LoadSave_WriteFileRaw(path.c_str(), Bytes().data(), kSize));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void WritePlain(benchmark::State& state) {
  const std::string path = Folder() + "out_plain.bin";
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(Bytes().data(), 1, kSize, f);
    std::fclose(f);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void WritePlainSynced(benchmark::State& state) {
  const std::string path = Folder() + "out_synced.bin";
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(Bytes().data(), 1, kSize, f);
    // fsync covers only what the kernel already has, so stdio's own buffer must be flushed to it
    // first.
    std::fflush(f);
    fsync(fileno(f));
    std::fclose(f);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// Benchmarks run in the order registered. With the reads first, Source() has already filled
// Bytes() when the writes are timed in a full run.
BENCHMARK(ReadLoadSave)->Name("Read/loadsave")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadPlain)->Name("Read/read")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteLoadSave)->Name("Write/loadsave")->Unit(benchmark::kMillisecond);
BENCHMARK(WritePlain)->Name("Write/fwrite")->Unit(benchmark::kMillisecond);
BENCHMARK(WritePlainSynced)->Name("Write/fwrite_fsync")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string folder = Folder();
  // rmdir removes only an empty folder, so a benchmark that writes a new file must add its name
  // here. Names that a filtered run never created just fail to be removed, with no effect.
  for (const char* name : {"source.bin", "out_loadsave.bin", "out_plain.bin", "out_synced.bin"}) {
    std::remove((folder + name).c_str());
  }
  rmdir(folder.c_str());
  return 0;
}
