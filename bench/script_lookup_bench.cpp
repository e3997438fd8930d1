// Script_FindByName over 10,000 scripts (every tenth stored with the "lcl_Script_" prefix),
// looking up names in a shuffled order. Anchor: std::unordered_map<std::string, int>::find on
// the same names. Target: within 3x of the anchor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "chunk_writers.h"
#include "core/memory_manager.h"
#include "datafile_writer.h"
#include "runner/datafile.h"
#include "runner/runner_internal.h"
#include "runner/script_table.h"

namespace {

// Builds a game file in memory, hands it to the ordinary loader and times finding scripts by name
// in the resulting table. The load happens once, and its outcome is remembered. The anchor keeps
// the stored names in a hash map; both sides walk the same shuffled list of plain names in a
// circle, prepared before the clock starts.
constexpr int kScripts = 10000;

std::vector<std::string> StoredNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kScripts; ++i) {
    std::string n = "scr_enemy_behaviour_" + std::to_string(i);
    // Script 20 is stored as lcl_Script_scr_enemy_behaviour_20, script 21 without the prefix.
    names.push_back(i % 10 == 0 ? "lcl_Script_" + n : n);
  }
  return names;
}

// Plain names to look up, shuffled.
std::vector<std::string> Queries() {
  std::vector<std::string> q;
  for (int i = 0; i < kScripts; ++i) q.push_back("scr_enemy_behaviour_" + std::to_string(i));
  // The fixed seed gives both benchmarks the same order.
  std::shuffle(q.begin(), q.end(), std::mt19937(7));
  return q;
}

bool LoadTable() {
  static bool loaded = [] {
    tools::DataFileWriter w;
    tools::Gen8Fields g;
    g.format_version = 15;
    tools::WriteGen8Versioned(w, g);
    std::vector<tools::ScriptDesc> scripts;
    for (const std::string& n : StoredNames()) {
      tools::ScriptDesc d;
      d.name = n;
      d.textForm = true;
      scripts.push_back(d);
    }
    tools::WriteScptChunk(w, scripts);
    w.WriteStringChunk();
    tools::DataFileResult r = w.Finish();
    if (!r) return false;
    // The loader is given its own copy, since r and its bytes are gone when the lambda ends; the
    // block is therefore not freed here.
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(r.bytes.size() + 1));
    std::memcpy(block, r.bytes.data(), r.bytes.size());
    Loader_SetImage(block, uint32_t(r.bytes.size()));
    // Evaluated left to right and stopped at the first failure; the count check catches a table
    // that loaded only in part.
    return Code_Load() && LoadGameData() && Script_Count() == kScripts;
  }();
  return loaded;
}

void BM_Script_FindByName(benchmark::State& state) {
  if (!LoadTable()) {
    state.SkipWithError("load failed");
    return;
  }
  const std::vector<std::string> q = Queries();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Script_FindByName(q[i].c_str()));
    if (++i == q.size()) i = 0;
  }
}
BENCHMARK(BM_Script_FindByName);

void BM_Anchor_UnorderedMapFind(benchmark::State& state) {
  std::unordered_map<std::string, int> map;
  const std::vector<std::string> stored = StoredNames();
  for (int k = 0; k < kScripts; ++k) map[stored[size_t(k)]] = k;
  const std::vector<std::string> q = Queries();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(q[i]));
    if (++i == q.size()) i = 0;
  }
}
BENCHMARK(BM_Anchor_UnorderedMapFind);

}  // namespace

BENCHMARK_MAIN();
