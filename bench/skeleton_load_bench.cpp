// A ~200 KB skeleton JSON (60 bones, 10 animations) read into skeleton data, against json-c's
// tokener alone on the same text (target: within 3x).
#include <benchmark/benchmark.h>

#include <json-c/json.h>

#include <memory>
#include <string>

#include "skeleton/skel_runtime.h"
#include "skeleton_bench_data.h"

namespace {

// Times building skeleton data from JSON against json-c parsing the same text, with throughput
// reported in bytes so the two compare directly. The text and the atlas are function-local
// statics, each made on first use and shared by later iterations.
const std::string& Text() {
  static const std::string t = skeleton_bench::Json(60, 40, 10, 4);
  return t;
}

skel::Atlas* TheAtlas() {
  static skel::Atlas* a = [] {
    // 40 regions match the 40 slots in Text, so each region attachment finds its name.
    const std::string text = skeleton_bench::Atlas(40);
    std::string error;
    return skel::Atlas::Read(text.data(), text.size(), "", nullptr, &error);
  }();
  return a;
}

void BM_SkeletonJsonRead(benchmark::State& state) {
  const std::string& t = Text();
  for (auto _ : state) {
    std::string error;
    // The owner ends with the iteration, so freeing the skeleton data is timed too.
    std::unique_ptr<skel::SkeletonData> d(skel::ReadSkeletonJson(t.data(), t.size(), TheAtlas(), 1, &error));
    if (!d) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(d.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_SkeletonJsonRead)->Unit(benchmark::kMicrosecond);

void BM_JsonTokenerAnchor(benchmark::State& state) {
  const std::string& t = Text();
  for (auto _ : state) {
    json_object* o = json_tokener_parse(t.c_str());
    benchmark::DoNotOptimize(o);
    // Drops the only reference and frees the tree inside the timed loop, as the skeleton benchmark
    // does with its data.
    json_object_put(o);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_JsonTokenerAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
