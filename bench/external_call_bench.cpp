// External_Call into a shared library against a built-in of the same shape called through
// vm::Builtin_Get(id)->function, both doing the same work:
//   (4 numbers) -> number: four GetArgReal and a number result;
//   (text, number) -> text: the text formatted with the number, returned through SetValueString.
// Targets: each External_Call <= 2x its built-in; counter "allocs_per_call" 0 on the number path
// (every malloc, calloc and realloc of the process is counted, the engine's allocator included).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extension/extension.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/builtins.h"

// The glibc entry points behind the public names. The replacements below must forward to these,
// since calling malloc from malloc would recurse without end.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
// Constant-initialized, so it is ready for allocations made before dynamic initialization runs.
// Relaxed increments suffice because only the total matters, not its order against other memory.
std::atomic<int64_t> g_Mallocs{0};
}

// free needs no replacement, because the blocks still come from the glibc allocator.
extern "C" void* malloc(size_t n) {
  g_Mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
  g_Mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
// Each call adds one, even when the block is resized in place.
extern "C" void* realloc(void* p, size_t n) {
  g_Mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}

namespace {

// The weights differ per argument, so mixing up two of the benchmark's arguments changes the sum.
void Sum4(RValue& result, void*, void*, int32_t, RValue* args) {
  const double a = vm::GetArgReal(args, 0), b = vm::GetArgReal(args, 1), c = vm::GetArgReal(args, 2),
               d = vm::GetArgReal(args, 3);
  RValue_SetReal(&result, a + 2 * b + 3 * c + 4 * d);
}

// One buffer shared by all calls of Text: each call overwrites the previous text, and output is
// cut at 63 characters plus the terminator.
char g_text[64];
void Text(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* s = vm::GetArgString(args, 0);
  std::snprintf(g_text, sizeof g_text, "%s:%g", s ? s : "", vm::GetArgReal(args, 1));
  SetValueString(&result, g_text);
}

// Loads the library and registers both pairs of functions. The library is never closed, because
// the defined indices call into it until the process ends.
struct Setup {
  int32_t sum4 = -1, text = -1;          // External_Define indices
  int32_t builtinSum4 = -1, builtinText = -1;  // built-in ids
  Setup() {
    void* m = dlopen(EXTERNAL_CALL_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!m) {
      std::fprintf(stderr, "cannot load %s: %s\n", EXTERNAL_CALL_LIB, dlerror());
      std::exit(1);
    }
    // One entry per parameter, 0 for a number and 1 for text, so {1, 0} matches bx_text(const
    // char*, double). The last argument of External_Define describes the result with the same
    // codes.
    const uint32_t numbers[] = {0, 0, 0, 0}, textNumber[] = {1, 0};
    sum4 = External_Define(m, EXTERNAL_CALL_LIB, "bx_sum4", 0, 4, numbers, 0);
    text = External_Define(m, EXTERNAL_CALL_LIB, "bx_text", 0, 2, textNumber, 1);
    vm::FunctionAdd("bench_sum4", Sum4, 4);
    vm::FunctionAdd("bench_text", Text, 2);
    vm::FunctionFind("bench_sum4", &builtinSum4);
    vm::FunctionFind("bench_text", &builtinText);
    // The ids start at -1, so a built-in that was not found shows up here as a negative id, just
    // like a failed definition.
    if (sum4 < 0 || text < 0 || builtinSum4 < 0 || builtinText < 0) {
      std::fprintf(stderr, "setup failed\n");
      std::exit(1);
    }
  }
};
// Built on the first call and then shared by the benchmarks.
const Setup& S() {
  static Setup s;
  return s;
}

// Holds 1.5, 2.5, 3.5 and 4.5, which binary floating point represents exactly.
struct NumberArgs {
  RValue v[4]{};
  NumberArgs() {
    for (int i = 0; i < 4; ++i) RValue_SetReal(&v[i], 1.5 + i);
  }
};

// Owns the string in v[0] and releases it in the destructor, so it must not be copied; the number
// in v[1] needs no release.
struct TextArgs {
  RValue v[2]{};
  TextArgs() {
    RValue_SetUndefined(&v[0]);
    SetValueString(&v[0], "frame");
    RValue_SetReal(&v[1], 42);
  }
  ~TextArgs() { RValue_Free(&v[0]); }
};

void BM_ExternalCall_Numbers(benchmark::State& state) {
  const int32_t index = S().sum4;
  NumberArgs args;
  RValue r{};
  RValue_SetReal(&r, 0);
  // Read after S() and the arguments are set up, so that their allocations stay out of the count.
  const int64_t before = g_Mallocs.load();
  for (auto _ : state) {
    External_Call(nullptr, nullptr, index, 4, args.v, &r);
    benchmark::DoNotOptimize(r);
  }
  state.counters["allocs_per_call"] = double(g_Mallocs.load() - before) / double(state.iterations());
  // 1.5 + 5 + 10.5 + 18 = 35 with no rounding, which makes the exact comparison valid.
  if (r.val != 1.5 + 2 * 2.5 + 3 * 3.5 + 4 * 4.5) state.SkipWithError("wrong result");
}
BENCHMARK(BM_ExternalCall_Numbers);

void BM_Builtin_Numbers(benchmark::State& state) {
  NumberArgs args;
  RValue r{};
  RValue_SetReal(&r, 0);
  for (auto _ : state) {
    // The lookup by id is part of the timed work, as External_Call also starts from an index.
    vm::Builtin_Get(S().builtinSum4)->function(r, nullptr, nullptr, 4, args.v);
    benchmark::DoNotOptimize(r);
  }
  if (r.val != 1.5 + 2 * 2.5 + 3 * 3.5 + 4 * 4.5) state.SkipWithError("wrong result");
}
BENCHMARK(BM_Builtin_Numbers);

void BM_ExternalCall_Text(benchmark::State& state) {
  const int32_t index = S().text;
  TextArgs args;
  RValue r{};
  RValue_SetUndefined(&r);
  for (auto _ : state) {
    // r is reused, so each call replaces the string of the one before; only the last is left to
    // check and free after the loop.
    External_Call(nullptr, nullptr, index, 2, args.v, &r);
    benchmark::DoNotOptimize(r);
  }
  if (std::strcmp(RValue_GetStringText(&r), "frame:42") != 0) state.SkipWithError("wrong result");
  RValue_Free(&r);
}
BENCHMARK(BM_ExternalCall_Text);

void BM_Builtin_Text(benchmark::State& state) {
  TextArgs args;
  RValue r{};
  RValue_SetUndefined(&r);
  for (auto _ : state) {
    vm::Builtin_Get(S().builtinText)->function(r, nullptr, nullptr, 2, args.v);
    benchmark::DoNotOptimize(r);
  }
  // The text is compared before RValue_Free, which ends the string's life.
  if (std::strcmp(RValue_GetStringText(&r), "frame:42") != 0) state.SkipWithError("wrong result");
  RValue_Free(&r);
}
BENCHMARK(BM_Builtin_Text);

}  // namespace

BENCHMARK_MAIN();
