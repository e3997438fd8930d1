// Tag queries: GetAssetIds with three tag names over 100,000 tagged assets (each with two or
// three of 50 tags, four asset kinds). Anchor: a linear scan of a std::vector of (key, tags)
// pairs comparing the same interned tags. Target: within 2x of the anchor.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "core/memory_manager.h"
#include "runner/tags.h"

namespace {

constexpr int32_t kAssets = 100000;
constexpr int kTags = 50;

std::vector<std::string>& TagNames() {
  static std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 0; i < kTags; ++i) n.push_back("tag_" + std::to_string(i));
    return n;
  }();
  return names;
}

// (key, tags) pairs, built with the manager so both sides hold the same interned tags.
std::vector<std::pair<int32_t, std::vector<const char*>>>& Setup() {
  static std::vector<std::pair<int32_t, std::vector<const char*>>> pairs = [] {
    TagManager::Reset();
    std::vector<std::pair<int32_t, std::vector<const char*>>> p;
    p.reserve(kAssets);
    for (int32_t i = 0; i < kAssets; ++i) {
      const int n = 2 + i % 2;
      std::vector<const char*> names;
      for (int t = 0; t < n; ++t) names.push_back(TagNames()[size_t((i * 7 + t * 11) % kTags)].c_str());
      TagManager::AddTags(i, i % 4, names.data(), n);
      const TagList* list = TagManager::FindAssetTags(TagManager::AssetKey(i, i % 4));
      p.emplace_back(TagManager::AssetKey(i, i % 4), std::vector<const char*>(list->Data(), list->Data() + list->count));
    }
    return p;
  }();
  return pairs;
}

const char* kQuery[3] = {"tag_3", "tag_17", "tag_42"};

void BM_Anchor_VectorScan(benchmark::State& state) {
  auto& pairs = Setup();
  std::vector<const char*> want(kQuery, kQuery + 3);
  TagManager::GetTagIds(want.data(), 3, false);
  size_t found = 0;
  for (auto _ : state) {
    std::vector<int32_t> out;
    out.reserve(256);
    for (const auto& [key, tags] : pairs) {
      bool hit = false;
      for (const char* t : tags) {
        if (t == want[0] || t == want[1] || t == want[2]) {
          hit = true;
          break;
        }
      }
      if (hit) out.push_back(key & 0xFFFFFF);
    }
    found = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["found"] = double(found);
}
BENCHMARK(BM_Anchor_VectorScan)->Unit(benchmark::kMicrosecond);

void BM_GetAssetIds(benchmark::State& state) {
  Setup();
  int32_t found = 0;
  for (auto _ : state) {
    const char* names[3] = {kQuery[0], kQuery[1], kQuery[2]};
    int32_t* ids = TagManager::GetAssetIds(names, 3, -1, &found);
    benchmark::DoNotOptimize(ids);
    MemoryManager::Free(ids);
  }
  state.counters["found"] = double(found);
}
BENCHMARK(BM_GetAssetIds)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
