// 1,000 debug references, each three links deep (a variable holding an array, an element of it,
// a member of the struct there), evaluated as a debug view does every overlay frame, against the
// same three reads made directly (Variable_GetValue_Direct, the array element, the member).
// Targets: within 1.5x of the direct reads, and no heap allocation per evaluation (counted).
#include <benchmark/benchmark.h>

#include <vector>

#include "alloc_count.h"
#include "debug/views/debug_refs.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

// Times evaluating a chain of debug references against reading the same values by hand. Build
// makes one static scene on first use: a holder struct whose array variable holds 1,000 structs
// with one number each, plus one reference per number. Both benchmarks walk that scene in the same
// order, so each pass adds up 0 to 999, which is 499,500. The sum goes to DoNotOptimize so the
// reads cannot be dropped.
constexpr int kRefs = 1000;

struct Scene {
  CScriptObject* holder = nullptr;
  int32_t arrSlot = -1, memberSlot = -1;
  std::vector<DbgRef*> refs;
};

Scene& Build() {
  static Scene s;
  if (s.holder) return s;
  vm::Variables_InstallHooks();
  vm::VariableNames_Resize(64);
  s.arrSlot = vm::Variable_GetOrAddSlot("items");
  s.memberSlot = vm::Variable_GetOrAddSlot("hp");
  s.holder = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  // The holder is kept alive for the whole run; the array and its structs are reached through it
  // once the store below has put the array in its variable.
  GC_AddKeepAlive(s.holder);
  RValue arr{};
  arr.arr = vm::Array_New();
  arr.flags = 0;
  arr.kind = VALUE_ARRAY;
  for (int i = 0; i < kRefs; ++i) {
    CScriptObject* e = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    RValue hp{};
    RValue_SetReal(&hp, i);
    vm::Variable_SetValue_Direct(e, s.memberSlot, kDbgRefWhole, &hp);
    RValue cell{};
    cell.obj = e;
    cell.flags = 0;
    cell.kind = VALUE_OBJECT;
    vm::Array_SetElement(&arr, &cell, nullptr, i);
  }
  vm::Variable_SetValue_Direct(s.holder, s.arrSlot, kDbgRefWhole, &arr);
  RValue_Free(&arr);
  const int32_t root = DbgRef_CreateRoot("items", s.holder, s.arrSlot, kDbgRefWhole);
  for (int i = 0; i < kRefs; ++i) {
    // All elements hang off one root, and each gets its own member reference. Ids are turned into
    // pointers here, so the timed loop can hand them straight to DbgRef_Evaluate.
    const int32_t element = DbgRef_CreateElement(root, i);
    s.refs.push_back(DbgRefs_Get(DbgRef_CreateMember(element, s.memberSlot, kDbgRefWhole)));
  }
  return s;
}

void BM_DbgRefEvaluate(benchmark::State& state) {
  Scene& s = Build();
  RValue out{};
  RValue_SetReal(&out, 0);
  double sum = 0;
  int64_t allocations = 0;
  for (auto _ : state) {
    // The counter is read on both sides of the inner loop, so allocations made between passes are
    // not charged. One allocation in a pass of 1,000 would show as 0.001 per evaluation.
    const int64_t before = g_BenchAllocations.load();
    for (DbgRef* r : s.refs) {
      DbgRef_Evaluate(r, &out);
      sum += out.val;
    }
    allocations += g_BenchAllocations.load() - before;
  }
  RValue_Free(&out);
  benchmark::DoNotOptimize(sum);
  state.counters["allocs_per_eval"] = double(allocations) / double(state.iterations() * kRefs);
  state.SetItemsProcessed(state.iterations() * kRefs);
}
BENCHMARK(BM_DbgRefEvaluate);

void BM_DirectReads(benchmark::State& state) {
  Scene& s = Build();
  RValue arr{}, element{}, out{};
  RValue_SetReal(&arr, 0);
  RValue_SetReal(&element, 0);
  RValue_SetReal(&out, 0);
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRefs; ++i) {
      vm::Variable_GetValue_Direct(s.holder, s.arrSlot, kDbgRefWhole, &arr, false, false);
      vm::Array_GetElementValue(&element, &arr, nullptr, i, false, false);
      // The kind of element is not checked, which relies on Build having stored an object in each
      // of the kRefs cells.
      vm::Variable_GetValue_Direct(element.obj, s.memberSlot, kDbgRefWhole, &out, false, false);
      sum += out.val;
    }
  }
  RValue_Free(&arr);
  RValue_Free(&element);
  RValue_Free(&out);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRefs);
}
BENCHMARK(BM_DirectReads);

}  // namespace

BENCHMARK_MAIN();
