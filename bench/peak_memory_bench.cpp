// Peak resident size of one call each, in MB above the resident size before the call (the
// process's high-water mark is reset first); run one benchmark per process (--benchmark_filter),
// as memory freed by an earlier case may stay resident and hide a later case's peak.
//   string_join_ext of 65,537 x 64 KiB (2^32 bytes asked: refused)            (target: no text built)
//   string_replace_all of 64 KiB "a" by 64 KiB of "b" (2^32 bytes asked: refused) (target: no text built)
//   string_repeat of 2^30 bytes                                                (target: one copy, ~1,024 MB)
//   json_parse of 100 MB: objects, and an array of small numbers               (target: under 1,000 MB)
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "ds/json.h"
#include "value/gc.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/variable_names.h"

namespace {

double ResidentMB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::stod(line.substr(n + 1)) / 1024.0;
  return 0;
}
void ResetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return;
  std::fputs("5", f);
  std::fclose(f);
}

std::string g_LastError;
void KeepError(const char* message) { g_LastError = message; }

const vm::BuiltinFunction* Builtin(const char* name) {
  static const bool once = [] {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Function_Math_Init();
    vm::VariableNames_Resize(0);
    vm::RuntimeError_SetHandler(&KeepError);
    return true;
  }();
  (void)once;
  int32_t id = -1;
  vm::FunctionFind(name, &id);
  return vm::Builtin_Get(id);
}

RValue Text(const std::string& s) {
  RValue v{};
  RValue_SetUndefined(&v);
  SetValueString(&v, s.c_str());
  return v;
}

// Runs call() once per iteration and reports its peak above the resident size before it.
template <typename Call>
void Measure(benchmark::State& state, Call call) {
  double peak = 0;
  for (auto _ : state) {
    const double before = ResidentMB("VmRSS:");
    ResetPeak();
    call();
    peak = std::max(peak, ResidentMB("VmHWM:") - before);
  }
  state.counters["peak_MB"] = peak;
}

void CallBuiltin(const char* name, std::vector<RValue>& args, RValue* result) {
  const vm::BuiltinFunction* b = Builtin(name);
  vm::Builtin_SetCurrent(b);
  b->function(*result, nullptr, nullptr, int32_t(args.size()), args.data());
  vm::Builtin_SetCurrent(nullptr);
}

void BM_Peak_JoinExtPastTheLimit(benchmark::State& state) {
  std::vector<RValue> args{Text(""), RValue{}};
  vm::Array_MakeEmpty(&args[1]);
  RValue piece = Text(std::string(65536, 'a'));
  for (int32_t i = 65536; i >= 0; --i) vm::Array_SetElementValue(&args[1], &piece, nullptr, i);
  Measure(state, [&] {
    RValue r{};
    RValue_SetUndefined(&r);
    CallBuiltin("string_join_ext", args, &r);
    RValue_Free(&r);
  });
  if (g_LastError.find("would be longer") == std::string::npos) state.SkipWithError("not refused");
  RValue_Free(&piece);
  for (RValue& v : args) RValue_Free(&v);
}
BENCHMARK(BM_Peak_JoinExtPastTheLimit)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Peak_ReplaceAllPastTheLimit(benchmark::State& state) {
  std::vector<RValue> args{Text(std::string(65536, 'a')), Text("a"), Text(std::string(65536, 'b'))};
  Measure(state, [&] {
    RValue r{};
    RValue_SetUndefined(&r);
    CallBuiltin("string_replace_all", args, &r);
    RValue_Free(&r);
  });
  if (g_LastError.find("would be longer") == std::string::npos) state.SkipWithError("not refused");
  for (RValue& v : args) RValue_Free(&v);
}
BENCHMARK(BM_Peak_ReplaceAllPastTheLimit)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Peak_Repeat1GB(benchmark::State& state) {
  std::vector<RValue> args{Text("ab"), RValue{}};
  RValue_SetReal(&args[1], double(1 << 29));
  Measure(state, [&] {
    RValue r{};
    RValue_SetUndefined(&r);
    CallBuiltin("string_repeat", args, &r);
    if (RefString_Length(r.str) != 1u << 30) std::abort();
    RValue_Free(&r);
  });
  for (RValue& v : args) RValue_Free(&v);
}
BENCHMARK(BM_Peak_Repeat1GB)->Iterations(1)->Unit(benchmark::kMillisecond);

std::string Objects100MB() {
  std::string s = "[";
  for (int i = 0; s.size() < 100u * 1024 * 1024; ++i) {
    if (i) s += ",";
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) +
         "\",\"price\":" + std::to_string(i * 0.25) + ",\"tags\":[\"a\",\"b\",\"c\"],\"ok\":true}";
  }
  return s + "]";
}
std::string Numbers100MB() {
  std::string s = "[";
  for (int i = 0; s.size() < 100u * 1024 * 1024; ++i) s += i ? ",7" : "7";
  return s + "]";
}

void ParsePeak(benchmark::State& state, const std::string& doc) {
  Builtin("string_repeat");  // the set-up
  std::vector<RValue> args{Text(doc)};
  Measure(state, [&] {
    RValue r{};
    RValue_SetUndefined(&r);
    F_JsonParse(r, nullptr, nullptr, 1, args.data());
    if (RValue_GetKind(&r) != VALUE_ARRAY) std::abort();
    RValue_Free(&r);
    GC_CollectAll();
  });
  state.counters["bytes_per_input_byte"] = state.counters["peak_MB"] * 1024 * 1024 / double(doc.size());
  for (RValue& v : args) RValue_Free(&v);
}
void BM_Peak_JsonParseObjects100MB(benchmark::State& state) { ParsePeak(state, Objects100MB()); }
void BM_Peak_JsonParseNumbers100MB(benchmark::State& state) { ParsePeak(state, Numbers100MB()); }
BENCHMARK(BM_Peak_JsonParseObjects100MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peak_JsonParseNumbers100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
