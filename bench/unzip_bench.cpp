// zip_unzip of 1,000 files of 64 KiB against libzip reads plus write, fsync and rename per file.
// Target: at most 1.2x.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <string>
#include <vector>

#include "bench_temp.h"
#include "core/memory_manager.h"
#include "file/file_builtins.h"
#include "file/loadsave.h"
#include "platform/os/fs.h"
#include "value/value.h"
#include "vm/builtins.h"

namespace {

// Unpacks one archive in two ways: through the zip_unzip builtin, and by hand with libzip and
// POSIX file calls. Both benchmarks share the Area made by the first call of A(), which writes the
// archive and sets up the file builtins outside the timed loops. The outputs go to different
// folders, and later iterations write over the files of earlier ones.
constexpr int kFiles = 1000;
constexpr size_t kSize = 64 * 1024;

struct Area {
  std::string root;
  std::string zipPath;
  Area() {
    MemoryManager::Init();
    root = bench::TempFolder();
    (void)os::CreateDirectories(root + "/save");
    LoadSave_SetProgramFolder((root + "/").c_str());
    LoadSave_SetSaveArea((root + "/save/").c_str());
    zipPath = root + "/save/many.zip";
    int error = 0;
    zip_t* za = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // zip_source_buffer is told not to take ownership and does not copy, and libzip reads the
    // bytes only in zip_close, so the strings must live until then. Growing the vector moves them,
    // which leaves their heap buffers in place.
    static std::vector<std::string> data;
    for (int i = 0; i < kFiles; ++i) {
      std::string d(kSize, '\0');
      // File 3 holds (700 + 3) & 0xFF = 191 at k = 100. The pattern repeats every 256 bytes.
      for (size_t k = 0; k < kSize; ++k) d[k] = char((k * 7 + size_t(i)) & 0xFF);
      data.push_back(std::move(d));
      zip_file_add(za, ("f/" + std::to_string(i) + ".bin").c_str(),
                   zip_source_buffer(za, data.back().data(), data.back().size(), 0), 0);
    }
    zip_close(za);
    vm::Builtin_Reset();
    Files_Init();
  }
  ~Area() { (void)os::DeleteTree(root); }
};

Area& A() {
  static Area area;
  return area;
}

void BM_ZipUnzip(benchmark::State& state) {
  // Builds the area first, so that Files_Init has run before the lookup by name.
  A();
  int32_t id = -1;
  vm::FunctionFind("zip_unzip", &id);
  const vm::BuiltinFunction* entry = vm::Builtin_Get(id);
  for (auto _ : state) {
    RValue args[2]{}, result{};
    RValue_SetUndefined(&args[0]);
    RValue_SetUndefined(&args[1]);
    RValue_SetUndefined(&result);
    SetValueString(&args[0], "many.zip");
    SetValueString(&args[1], "out");
    entry->function(result, nullptr, nullptr, 2, args);
    if (result.val != kFiles) state.SkipWithError("count");
    RValue_Free(&args[0]);
    RValue_Free(&args[1]);
  }
}
BENCHMARK(BM_ZipUnzip)->Unit(benchmark::kMillisecond);

void BM_LibzipWriteFsyncRename(benchmark::State& state) {
  A();
  (void)os::CreateDirectories(A().root + "/plain/f");
  std::vector<char> buffer(kSize);
  for (auto _ : state) {
    int error = 0;
    zip_t* za = zip_open(A().zipPath.c_str(), ZIP_RDONLY, &error);
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
      const zip_int64_t got = zip_fread(f, buffer.data(), buffer.size());
      zip_fclose(f);
      // Entry names carry their folder, so entry 0 lands in plain/f/0.bin; that is why plain/f is
      // created before the loop.
      const std::string path = A().root + "/plain/" + zip_get_name(za, zip_uint64_t(i), 0);
      const std::string temp = path + ".tmp";
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (::write(fd, buffer.data(), size_t(got)) != got) state.SkipWithError("write");
      ::fsync(fd);
      ::close(fd);
      ::rename(temp.c_str(), path.c_str());
    }
    // Closes the archive without writing anything back, so each iteration opens the same file.
    zip_discard(za);
  }
}
BENCHMARK(BM_LibzipWriteFsyncRename)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
