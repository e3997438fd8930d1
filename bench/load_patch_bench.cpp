// Both walks of a synthetic 64 MB data file with 50,000 code entries and 1,000,000 variable and
// function uses linked into occurrence chains, in the new and the old code format: reading the
// file, checking every table and chain, patching every use and (old format) rewriting every
// opcode. Anchor: read(2) of the same file into one block plus one memcpy of it. Target: within
// 3x of the anchor. Counters: names resolved per code entry's names (one per VARI/FUNC entry,
// never per use) and uses patched.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bench_temp.h"
#include "chunk_writers.h"
#include "core/memory_manager.h"
#include "runner/datafile.h"
#include "runner/game_data.h"
#include "runner/runner_internal.h"
#include "vm/builtins.h"
#include "vm/variable_names.h"

namespace {

// Times loading a generated game file in both code formats against a plain read and copy.
// BenchFile has MakeFile build each format's file once and keeps it on disk; both benchmarks read
// it back through the same ReadFile, so the read costs both sides the same. PrepareTables
// registers the very names MakeFile writes into FUNC, so the two must stay in step. The loader
// works on process-wide state, which BM_LoadAndPatch resets before each pass and once at the end.
constexpr uint32_t kEntries = 50000;
constexpr uint32_t kVarUses = 10, kCallUses = 10;  // per entry: 1,000,000 uses in all
constexpr uint32_t kWords = 330;                    // per entry: 66 MB of bytecode
constexpr uint32_t kVarNames = 5000, kFunctionNames = 2000;

// push_back on a deque never moves the strings already in it, and the deque is static, so the
// c_str() pointers given to FunctionAdd stay valid after later additions.
std::deque<std::string>& FunctionNames() {
  static std::deque<std::string> names;
  if (names.empty()) {
    for (uint32_t i = 0; i < kFunctionNames; ++i) names.push_back("bench_fn_" + std::to_string(i));
  }
  return names;
}

void Nothing(RValue&, void*, void*, int32_t, RValue*) {}

void PrepareTables() {
  vm::Builtin_Reset();
  vm::VariableNames_Free();
  for (const std::string& n : FunctionNames()) vm::FunctionAdd(n.c_str(), Nothing, -1);
}

std::vector<uint8_t> MakeFile(bool newFormat) {
  tools::DataFileWriter w;
  w.Reserve(70u << 20);
  tools::Gen8Fields g;
  g.format_version = newFormat ? 15 : 14;
  tools::WriteGen8Versioned(w, g);
  std::vector<std::vector<uint32_t>> code(kEntries, std::vector<uint32_t>(kWords, newFormat ? 0x07000000u : 0x03000000u));
  w.BeginChunk("CODE");
  std::vector<tools::Label> labels = w.OffsetList(kEntries);
  std::vector<uint64_t> blob(kEntries);
  // Addresses are worked out before any entry is written, because the chains need them. New
  // format: all the 20-byte records, then the bytecode back to back, 1,320 bytes an entry. Old
  // format: 8 bytes of name and length precede each entry's bytecode, so entries lie 1,328 bytes
  // apart.
  uint64_t pos = w.Offset() + (newFormat ? 20ull * kEntries : 0);
  for (uint32_t i = 0; i < kEntries; ++i) {
    blob[i] = pos + (newFormat ? 0 : 8);
    pos += 4ull * kWords + (newFormat ? 0 : 8);
  }
  // Uses: a variable use is two words (push.v and its operand); a call is call.i and its operand.
  struct Last {
    int64_t word = -1;  // index of the last use's operand word, entry * kWords + word
    uint64_t address = 0;
    uint32_t count = 0;
    uint64_t first = 0;
  };
  std::vector<Last> vars(kVarNames), fns(kFunctionNames);
  // Appends a use to a chain: the previous use's operand gets the byte distance to this one, while
  // the first use sets the address the table will give. A variable operand keeps its top three
  // bits. Example, new format: variable 0 is used in entry 0 at word 0 and next in entry 705 at
  // word 80, 705 * 1320 + 320 = 930,920 bytes on, so 0x80000000 becomes 0x800E3468.
  auto link = [&](Last& l, uint32_t entry, uint32_t operandWord, uint64_t address, bool variable) {
    if (l.word >= 0) {
      uint32_t& prev = code[size_t(l.word / kWords)][size_t(l.word % kWords)];
      const int64_t d = int64_t(address) - int64_t(l.address);
      prev = variable ? (prev & 0xE0000000u) | (uint32_t(d) & 0x0FFFFFFFu) : uint32_t(d);
    } else {
      l.first = address;
    }
    l.word = int64_t(entry) * kWords + operandWord;
    l.address = address;
    ++l.count;
  };
  for (uint32_t i = 0; i < kEntries; ++i) {
    std::vector<uint32_t>& c = code[i];
    for (uint32_t k = 0; k < kVarUses + kCallUses; ++k) {
      // The last use takes words 304 and 305 of the entry's 330; more uses or a wider step need a
      // larger kWords.
      const uint32_t word = k * 16;  // spread over the entry
      const uint64_t instruction = blob[i] + 4ull * word;
      if (k < kVarUses) {
        c[word] = 0xC0050000u;
        c[word + 1] = 0x80000000u;
        // 7 shares no factor with 5,000, nor 3 with 2,000, so uses spread evenly: 100 per
        // variable, 250 per function. No chain is empty, which the indexing by l.word below relies
        // on, since an unused name would leave it at -1.
        link(vars[(i * 7 + k * 13) % kVarNames], i, word + 1, instruction, true);
      } else {
        c[word] = newFormat ? 0xD9020001u : 0xDA020001u;
        c[word + 1] = 0;
        // Calls are chained by the operand's address in the new format and by the instruction's in
        // the old; variables use the instruction's in both.
        link(fns[(i * 3 + k) % kFunctionNames], i, word + 1, newFormat ? instruction + 4 : instruction, false);
      }
    }
  }
  for (Last& l : vars) {
    uint32_t& last = code[size_t(l.word / kWords)][size_t(l.word % kWords)];
    last &= 0xE0000000u;
  }
  for (Last& l : fns) code[size_t(l.word / kWords)][size_t(l.word % kWords)] = 0;
  if (newFormat) {
    for (uint32_t i = 0; i < kEntries; ++i) {
      w.Bind(labels[i]);
      w.StringRef("e");
      w.U32(4 * kWords);
      w.U32(0);
      // The offset counts from this field's own position, taken before the field is written. For
      // entry 0 the field lies 12 bytes into the records: 1,000,000 - 12 = 999,988.
      w.I32(int32_t(int64_t(blob[i]) - int64_t(w.Offset())));
      w.U32(0);
    }
    for (uint32_t i = 0; i < kEntries; ++i) w.Bytes(code[i].data(), 4 * kWords);
  } else {
    for (uint32_t i = 0; i < kEntries; ++i) {
      w.Bind(labels[i]);
      w.StringRef("e");
      w.U32(4 * kWords);
      w.Bytes(code[i].data(), 4 * kWords);
    }
  }
  w.EndChunk();
  w.BeginChunk("VARI");
  if (newFormat) w.Fill(12);
  for (uint32_t v = 0; v < kVarNames; ++v) {
    w.StringRef("bench_var_" + std::to_string(v));
    if (newFormat) w.Fill(8);
    w.U32(vars[v].count);
    w.U32(uint32_t(vars[v].first));
  }
  w.EndChunk();
  w.BeginChunk("FUNC");
  if (newFormat) w.U32(kFunctionNames);
  for (uint32_t f = 0; f < kFunctionNames; ++f) {
    w.StringRef(FunctionNames()[f]);
    w.U32(fns[f].count);
    w.U32(uint32_t(fns[f].first));
  }
  w.EndChunk();
  w.WriteStringChunk();
  tools::DataFileResult r = w.Finish();
  if (!r) std::fprintf(stderr, "load_patch: %s\n", r.error.c_str());
  return std::move(r.bytes);
}

// The library may call a benchmark function several times to settle its iteration count; the
// static path keeps the file from being built again.
const std::string& BenchFile(bool newFormat) {
  static std::string paths[2];
  std::string& p = paths[newFormat];
  if (p.empty()) {
    p = bench::TempPath(newFormat ? "new.win" : "old.win");
    const std::vector<uint8_t> bytes = MakeFile(newFormat);
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return p;
}

uint8_t* ReadFile(const std::string& path, uint32_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  const off_t n = ::lseek(fd, 0, SEEK_END);
  ::lseek(fd, 0, SEEK_SET);
  uint8_t* block = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(n) + 1));
  size_t got = 0;
  while (got < size_t(n)) {
    const ssize_t r = ::read(fd, block + got, size_t(n) - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  ::close(fd);
  *size = uint32_t(n);
  return block;
}

void BM_Anchor_ReadAndCopy(benchmark::State& state) {
  const std::string& path = BenchFile(state.range(0) != 0);
  uint32_t size = 0;
  for (auto _ : state) {
    uint8_t* block = ReadFile(path, &size);
    uint8_t* copy = static_cast<uint8_t*>(MemoryManager::Alloc(size));
    std::memcpy(copy, block, size);
    benchmark::DoNotOptimize(copy);
    MemoryManager::Free(copy);
    MemoryManager::Free(block);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_Anchor_ReadAndCopy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_LoadAndPatch(benchmark::State& state) {
  const bool newFormat = state.range(0) != 0;
  const std::string& path = BenchFile(newFormat);
  uint32_t size = 0;
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    Runner_ResetProcessState();
    PrepareTables();
    state.ResumeTiming();
    uint8_t* image = ReadFile(path, &size);
    Loader_SetImage(image, size);
    // ok stands last so that a failed pass does not keep later passes from loading, yet still
    // marks the run as failed.
    ok = Code_Load() && LoadGameData() && ok;
  }
  if (!ok) state.SkipWithError("the file did not load");
  const CodeTables& c = Code();
  state.counters["names_per_entry"] = double(c.nameLookups) / double(kVarNames + kFunctionNames);
  state.counters["uses_patched"] = double(c.patchedUses);
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
  Runner_ResetProcessState();
}
BENCHMARK(BM_LoadAndPatch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
