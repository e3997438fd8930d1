// The text form of a 100,000-element array of numbers, strings and small arrays against json-c
// writing the same data (target: within 1.5x), and an object literal of four pairs through
// "@@NewObject@@" against a Lua 5.4 table constructor with four fields (target: within 3x).
#include <benchmark/benchmark.h>
#include <json-c/json.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <string>

#include "core/memory_manager.h"
#include "value/script_object.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/struct_runtime.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"

namespace {

constexpr int kElements = 100000;

// Element i: a number (i * 0.5), a string, or a two-element array, in turn.
void BuildArray(RValue* cell) {
  RValue_SetUndefined(cell);
  vm::Array_MakeEmpty(cell);
  // Filling runs from the last index down, so the first store is at 99,999 and no later one goes
  // beyond it. That element is the number 49999.5, as 99,999 % 3 is 0; the next, 99,998, is the
  // array [99998, 2].
  for (int i = kElements - 1; i >= 0; --i) {
    RValue v{};
    RValue_SetUndefined(&v);
    switch (i % 3) {
      case 0: RValue_SetReal(&v, i * 0.5); break;
      case 1: SetValueString(&v, "element text"); break;
      default: {
        vm::Array_MakeEmpty(&v);
        RValue a{}, b{};
        RValue_SetReal(&a, i);
        RValue_SetReal(&b, 2);
        vm::Array_SetElement(&v, &b, nullptr, 1);
        vm::Array_SetElement(&v, &a, nullptr, 0);
        break;
      }
    }
    vm::Array_SetElement(cell, &v, nullptr, i);
    // Drops the temporary's own hold on its string or inner array. The reals in a and b own
    // nothing and need no such call.
    RValue_Free(&v);
  }
}

void BM_ValueToString_MixedArray(benchmark::State& state) {
  vm::Variable_BuiltIn_Init();
  vm::VariableNames_Resize(0);
  RValue arr{};
  BuildArray(&arr);
  size_t bytes = 0;
  for (auto _ : state) {
    // The buffer starts far smaller than the text. ValueToString takes the position, start and
    // capacity by address so that it can move and grow the buffer, which is why the length and the
    // Free below use the updated pointers.
    int32_t cap = 256;
    char* start = static_cast<char*>(MemoryManager::Alloc(uint64_t(cap)));
    start[0] = 0;
    char* pos = start;
    vm::ValueToString(&pos, &start, &cap, &arr);
    bytes = size_t(pos - start);
    benchmark::DoNotOptimize(start);
    MemoryManager::Free(start);
  }
  // Each side counts the length of its own text, so byte rates also reflect differences in
  // formatting; time per iteration compares the same data directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  RValue_Free(&arr);
}
BENCHMARK(BM_ValueToString_MixedArray)->Unit(benchmark::kMillisecond);

// json_object_array_add hands the element over to the array, so the single json_object_put at the
// end frees the whole tree.
void BM_JsonC_MixedArray(benchmark::State& state) {
  json_object* arr = json_object_new_array_ext(kElements);
  for (int i = 0; i < kElements; ++i) {
    switch (i % 3) {
      case 0: json_object_array_add(arr, json_object_new_double(i * 0.5)); break;
      case 1: json_object_array_add(arr, json_object_new_string("element text")); break;
      default: {
        json_object* inner = json_object_new_array_ext(2);
        json_object_array_add(inner, json_object_new_double(i));
        json_object_array_add(inner, json_object_new_double(2));
        json_object_array_add(arr, inner);
        break;
      }
    }
  }
  size_t bytes = 0;
  for (auto _ : state) {
    // The text is cached on the object after a write: each round writes afresh.
    json_object_set_serializer(arr, nullptr, nullptr, nullptr);
    // The text belongs to arr and must not be freed here; it stays valid until the object is
    // written again or released.
    const char* text = json_object_to_json_string_ext(arr, JSON_C_TO_STRING_PLAIN);
    bytes = std::char_traits<char>::length(text);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  json_object_put(arr);
}
BENCHMARK(BM_JsonC_MixedArray)->Unit(benchmark::kMillisecond);

void BM_NewObject_FourPairs(benchmark::State& state) {
  vm::Builtin_Reset();
  vm::StructRuntime_Register();
  vm::Variable_BuiltIn_Init();
  vm::VariableNames_Resize(0);
  int32_t id = -1;
  // The lookup needs the registration above to have run. It is done once, so the loop times the
  // call and release of an object, not the search by name.
  vm::FunctionFind("@@NewObject@@", &id);
  vm::BuiltinFn fn = vm::Builtin_Get(id)->function;
  RValue args[8]{};
  const char* names[4] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; ++i) {
    // Names and values alternate: args[0] is "a" and args[1] is 1, up to args[6] "d" and args[7]
    // 4. The call therefore passes 8 arguments for four pairs.
    RValue_SetUndefined(&args[2 * i]);
    SetValueString(&args[2 * i], names[i]);
    RValue_SetReal(&args[2 * i + 1], i + 1);
  }
  for (auto _ : state) {
    RValue result{};
    RValue_SetUndefined(&result);
    fn(result, nullptr, nullptr, 8, args);
    benchmark::DoNotOptimize(result.obj);
    // Nothing refers to it: released at once, as a collection would.
    ScriptObject_Release(result.obj);
  }
  for (RValue& a : args) RValue_Free(&a);
}
BENCHMARK(BM_NewObject_FourPairs);

void BM_Lua_TableConstructor_FourFields(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // The loop runs inside Lua, so the cost of one lua_call is spread over n tables. Each pass drops
  // the table before it, and any collection work this triggers falls within the timed call.
  luaL_dostring(L, "function make(n) local t for i = 1, n do t = {a = 1, b = 2, c = 3, d = 4} end return t end");
  constexpr int kBatch = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    lua_getglobal(L, "make");
    lua_pushinteger(L, kBatch);
    state.ResumeTiming();
    // Takes the function and its argument off the stack and leaves one result, which the pop
    // removes, so the stack has the same depth at each iteration.
    lua_call(L, 1, 1);
    lua_pop(L, 1);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
  // The reported time covers 1000 tables, so this counter gives the figure for one. The rate is
  // tables per second and kInvert turns it over: 1,000,000 tables in 0.05 s give 5e-8 s, or 50 ns
  // each.
  state.counters["per_table_ns"] = benchmark::Counter(double(state.iterations()) * kBatch,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  lua_close(L);
}
BENCHMARK(BM_Lua_TableConstructor_FourFields);

}  // namespace

BENCHMARK_MAIN();
