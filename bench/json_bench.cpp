// json_parse of a 10 MB document against json-c's tokener alone (target: within 2.5x), and
// json_stringify of the parsed value against json-c printing its own tree of the same text
// (target: within 2.5x).
#include <benchmark/benchmark.h>

#include <json-c/json.h>

#include <string>

#include "ds/json.h"
#include "value/gc.h"
#include "vm/variable_names.h"

namespace {

// About 10 MB of objects, arrays, numbers and strings.
const std::string& Document() {
  static const std::string doc = [] {
    std::string s = "[";
    for (int i = 0; s.size() < 10u * 1024 * 1024; ++i) {
      if (i) s += ",";
      s += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) +
           "\",\"price\":" + std::to_string(i * 0.25) + ",\"tags\":[\"a\",\"b\",\"c\"],\"ok\":true}";
    }
    return s + "]";
  }();
  return doc;
}

void Setup() {
  static bool once = [] {
    vm::VariableNames_Resize(0);
    return true;
  }();
  (void)once;
}

void BM_JsonParse(benchmark::State& state) {
  Setup();
  const std::string& doc = Document();
  for (auto _ : state) {
    RValue v{};
    RValue_SetUndefined(&v);
    benchmark::DoNotOptimize(Json_ParseToValue(&v, doc.c_str()));
    RValue_Free(&v);
    // The runner collects every frame; without it the structs of every round pile up.
    state.PauseTiming();
    GC_CollectAll();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_JsonCTokener(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    json_tokener* tok = json_tokener_new_ex(kJsonParseDepth);
    json_object* o = json_tokener_parse_ex(tok, doc.c_str(), -1);
    benchmark::DoNotOptimize(o);
    json_object_put(o);
    json_tokener_free(tok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_JsonStringify(benchmark::State& state) {
  Setup();
  RValue v{};
  RValue_SetUndefined(&v);
  Json_ParseToValue(&v, Document().c_str());
  for (auto _ : state) {
    RValue out{};
    RValue_SetUndefined(&out);
    F_JsonStringify(out, nullptr, nullptr, 1, &v);
    benchmark::DoNotOptimize(out.str);
    RValue_Free(&out);
  }
  RValue_Free(&v);
}

void BM_JsonCPrint(benchmark::State& state) {
  json_object* o = json_tokener_parse(Document().c_str());
  for (auto _ : state) {
    // A fresh print each time: json-c keeps the last text on the object.
    const char* text = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
    benchmark::DoNotOptimize(text);
    std::string copy(text);
    benchmark::DoNotOptimize(copy.data());
  }
  json_object_put(o);
}

BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonCTokener)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonStringify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonCPrint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
