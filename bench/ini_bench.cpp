// IniFile parsing 1 MB (1,000 sections x 50 keys) against inih filling nested std::maps.
// Target: at most 1.5x inih's time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>

#include "core/ini_file.h"
#include "core/memory_manager.h"

#ifdef RUNNER_BENCH_INIH
#include <ini.h>
#endif

namespace {

std::string Text() {
  std::string text;
  for (int s = 0; s < 1000; ++s) {
    text += "[section_" + std::to_string(s) + "]\n";
    for (int k = 0; k < 50; ++k) {
      // Values are numbered across the whole text, so no two are alike: section 2, key 3 gets 2 *
      // 50 + 3 = 103.
      text += "key_" + std::to_string(k) + " = value " + std::to_string(s * 50 + k) + "\n";
    }
  }
  return text;
}

void BM_IniFile_Parse(benchmark::State& state) {
  MemoryManager::Init();
  const std::string text = Text();
  for (auto _ : state) {
    // A fresh object per iteration, so building and destroying the parsed sections is timed too,
    // as it is for the maps in BM_Inih_Parse.
    IniFile ini;
    ini.SetText(text.data(), text.size());
    if (ini.sections().size() != 1000) state.SkipWithError("parse");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IniFile_Parse)->Unit(benchmark::kMillisecond);

#ifdef RUNNER_BENCH_INIH
using Nested = std::map<std::string, std::map<std::string, std::string>>;

int Handler(void* user, const char* section, const char* name, const char* value) {
  // The section's map is made when its first key arrives, so a section without keys would not
  // count in out.size().
  auto& sec = (*static_cast<Nested*>(user))[section];
  sec.try_emplace(name, value);  // first value wins, as in IniFile
  // Nonzero tells inih that the pair was accepted; 0 would be reported as an error.
  return 1;
}

void BM_Inih_Parse(benchmark::State& state) {
  const std::string text = Text();
  for (auto _ : state) {
    Nested out;
    ini_parse_string(text.c_str(), Handler, &out);
    if (out.size() != 1000) state.SkipWithError("parse");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Inih_Parse)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
