// Writing a 64 MB data file of many chunks with DataFileWriter, against memcpy of the same bytes
// into a buffer of the same size. Target: the writer within 3x of the copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "datafile_writer.h"

namespace {

constexpr size_t kFileBytes = 64u << 20;

const std::vector<uint8_t>& Source() {
  static const std::vector<uint8_t> src = [] {
    std::vector<uint8_t> v(kFileBytes);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 131 + (i >> 12));
    return v;
  }();
  return src;
}

const char* Tag(size_t i) {
  static const char* kTags[] = {"SPRT", "BGND", "PATH", "SCPT", "FONT", "OBJT", "ROOM", "TXTR"};
  return kTags[i % 8];
}

// Chunk bodies of `chunk` bytes (the arg) up to 64 MB, each with two references into the file.
void BM_DataFileWriter(benchmark::State& state) {
  const size_t chunk = size_t(state.range(0));
  const size_t chunks = kFileBytes / chunk;
  const auto& src = Source();
  for (auto _ : state) {
    tools::DataFileWriter w;
    w.Reserve(kFileBytes + chunks * 16 + 64);
    tools::Label first = w.NewLabel();
    for (size_t i = 0; i < chunks; ++i) {
      w.BeginChunk(Tag(i));
      if (i == 0) w.Bind(first);
      w.Ref(first);
      w.Null();
      w.Bytes(src.data() + i * chunk, chunk - 8);
    }
    tools::DataFileResult r = w.Finish();
    if (!r) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.bytes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_DataFileWriter)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The floor: the same bytes copied into a fresh buffer of the file's size.
void BM_Memcpy(benchmark::State& state) {
  const auto& src = Source();
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> dst(new uint8_t[kFileBytes]);  // uninitialised, like reserved storage
    std::memcpy(dst.get(), src.data(), kFileBytes);
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
