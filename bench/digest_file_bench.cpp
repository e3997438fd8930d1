// md5_file and sha1_file of a 64 MiB save-area file against the core MD5 and SHA-1 over the same
// bytes already in memory. Target: each file digest within 1.3x of its in-memory digest (the file
// is in the page cache after the first pass, as a game's saves usually are).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_temp.h"
#include "core/hashes.h"
#include "extension/platform/platform.h"
#include "file/loadsave.h"
#include "vm/builtins.h"

namespace {

// Measures file digests called the way a script calls them, against the hash cores over the same
// bytes. The first call of F builds the fixture: it fills 64 MiB (67,108,864 bytes) with
// pseudo-random data, writes it to a temporary folder, points the file layer there and registers
// the built-ins. The four benchmarks share it, and each pass hashes the whole block.
constexpr size_t kSize = 64u << 20;

struct Fixture {
  std::filesystem::path folder;
  std::vector<uint8_t> bytes;
  Fixture() {
    folder = bench::TempPath("digest_file");
    std::filesystem::create_directories(folder);
    bytes.resize(kSize);
    uint32_t x = 12345;
    // The fixed seed gives the same bytes on each run. The product wraps modulo 2^32, and the top
    // byte is taken because the low bits of such a generator repeat in short cycles.
    for (uint8_t& b : bytes) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a digest can open the file.
    std::ofstream(folder / "save.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    LoadSave_SetSaveArea(folder.string().c_str());
    LoadSave_SetProgramFolder(folder.string().c_str());
    vm::Builtin_Reset();
    PlatformFunctions_Register();
  }
  ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void FileDigest(benchmark::State& state, const char* builtin) {
  // Called for its side effects: the file must exist and the functions be registered before the
  // name is looked up.
  F();
  int32_t id = -1;
  vm::FunctionFind(builtin, &id);
  const vm::BuiltinFunction* fn = vm::Builtin_Get(id);
  for (auto _ : state) {
    RValue arg{}, result{};
    SetValueString(&arg, "save.bin");
    fn->function(result, nullptr, nullptr, 1, &arg);
    benchmark::DoNotOptimize(result);
    RValue_Free(&result);
    RValue_Free(&arg);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void MD5File(benchmark::State& state) { FileDigest(state, "md5_file"); }
void SHA1File(benchmark::State& state) { FileDigest(state, "sha1_file"); }

void MD5Memory(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = F().bytes;
  for (auto _ : state) {
    MD5Context c;
    MD5_Init(&c);
    // The length is cast to 32 bits, so kSize has to stay below 4 GiB.
    MD5_Update(&c, bytes.data(), uint32_t(bytes.size()));
    MD5_Final(&c);
    benchmark::DoNotOptimize(c.digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void SHA1Memory(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = F().bytes;
  for (auto _ : state) {
    SHA1Context c;
    SHA1_Reset(&c);
    SHA1_Input(&c, bytes.data(), uint32_t(bytes.size()));
    SHA1_Result(&c);
    benchmark::DoNotOptimize(c.message_digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

BENCHMARK(MD5Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(MD5File)->Unit(benchmark::kMillisecond);
BENCHMARK(SHA1Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(SHA1File)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
