// file_text_readln over 10 MB against std::getline on an ifstream (target: at most 2x), and
// load_csv of 100,000 x 10 against a plain splitter making std::string cells (at most 2x).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench_temp.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "file/file_builtins.h"
#include "file/loadsave.h"
#include "platform/os/fs.h"
#include "value/value.h"
#include "vm/builtins.h"

namespace {

// Writes the input files into a temporary folder and prepares the engine to read them; the
// destructor removes the folder. The memory manager is started before the other engine calls.
struct Area {
  std::string root;
  Area() {
    MemoryManager::Init();
    root = bench::TempFolder();
    (void)os::CreateDirectories(root + "/save");
    LoadSave_SetProgramFolder((root + "/").c_str());
    LoadSave_SetSaveArea((root + "/save/").c_str());
    std::string text;
    while (text.size() < 10u << 20) text += "a line of text in a file of lines, " + std::to_string(text.size()) + "\r\n";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anything reads it. Binary mode keeps the \r\n endings as written.
    std::ofstream(root + "/save/lines.txt", std::ios::binary) << text;
    std::string csv;
    for (int y = 0; y < 100000; ++y) {
      // Cells count upward through the table: row 0 holds 0 to 9, row 1 holds 10 to 19, and the
      // last cell is 999999.
      for (int x = 0; x < 10; ++x) csv += (x ? "," : "") + std::to_string(y * 10 + x);
      csv += "\n";
    }
    std::ofstream(root + "/save/table.csv", std::ios::binary) << csv;
    vm::Builtin_Reset();
    Files_Init();
  }
  ~Area() { (void)os::DeleteTree(root); }
};

// The first call creates the files, so each benchmark calls this before its loop to keep that work
// untimed. The static object is destroyed at normal exit, which deletes the folder.
Area& A() {
  static Area area;
  return area;
}

// Scripts call built-ins by id: the name is looked up once.
vm::BuiltinFn Fn(const char* name) {
  // The name must already be registered, so A() has to run first: the looked-up entry is used
  // directly.
  int32_t id = -1;
  vm::FunctionFind(name, &id);
  return vm::Builtin_Get(id)->function;
}

// Looks the name up on every call, which is fine for opening and closing once per file but would
// distort a per-line loop.
void Call(const char* name, RValue* args, int argc, RValue& result) { Fn(name)(result, nullptr, nullptr, argc, args); }

void BM_FileTextReadln(benchmark::State& state) {
  A();
  for (auto _ : state) {
    RValue name{}, result{}, id{};
    RValue_SetUndefined(&name);
    RValue_SetUndefined(&result);
    SetValueString(&name, "lines.txt");
    Call("file_text_open_read", &name, 1, result);
    // The handle is copied out of result because the next eof call overwrites it.
    RValue_SetReal(&id, result.val);
    int64_t lines = 0;
    // Looked up once, after A() has registered the built-ins, so the loop below pays only for the
    // calls themselves.
    static const vm::BuiltinFn eof = Fn("file_text_eof"), readln = Fn("file_text_readln");
    for (;;) {
      eof(result, nullptr, nullptr, 1, &id);
      if (result.val != 0) break;
      readln(result, nullptr, nullptr, 1, &id);
      ++lines;
    }
    Call("file_text_close", &id, 1, result);
    RValue_Free(&result);
    RValue_Free(&name);
    benchmark::DoNotOptimize(lines);
  }
  // A nominal 10 MiB: the file exceeds it by less than one line, and BM_Getline uses the same
  // figure.
  state.SetBytesProcessed(state.iterations() * (10 << 20));
}
BENCHMARK(BM_FileTextReadln)->Unit(benchmark::kMillisecond);

void BM_Getline(benchmark::State& state) {
  A();
  for (auto _ : state) {
    // Opened anew in each iteration, to match the open and close in the script version.
    std::ifstream in(A().root + "/save/lines.txt", std::ios::binary);
    std::string line;
    int64_t lines = 0;
    while (std::getline(in, line)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * (10 << 20));
}
BENCHMARK(BM_Getline)->Unit(benchmark::kMillisecond);

void BM_LoadCsv(benchmark::State& state) {
  A();
  for (auto _ : state) {
    const int32_t id = Csv_Load("table.csv");
    if (id < 0) state.SkipWithError("load");
    // Destroying the grid is left out of the time, as is clearing the rows in BM_PlainSplitter.
    state.PauseTiming();
    DsGrid_DestroyById(id);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadCsv)->Unit(benchmark::kMillisecond);

void BM_PlainSplitter(benchmark::State& state) {
  A();
  for (auto _ : state) {
    std::ifstream in(A().root + "/save/table.csv", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::string>> rows;
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find('\n', at);
      // A last line without a newline ends at the end of the text.
      if (end == std::string::npos) end = all.size();
      std::vector<std::string> cells;
      size_t c = at;
      // c may equal end, so a trailing comma gives an empty last cell: "1," has end 2 and yields
      // "1" and then "" at c = 2.
      while (c <= end) {
        size_t comma = all.find(',', c);
        // A comma found beyond this line belongs to a later row, so the cell stops at the line's
        // end.
        if (comma == std::string::npos || comma > end) comma = end;
        cells.emplace_back(all.data() + c, comma - c);
        c = comma + 1;
      }
      rows.push_back(std::move(cells));
      at = end + 1;
    }
    benchmark::DoNotOptimize(rows.data());
    state.PauseTiming();
    rows.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainSplitter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
