// Variable storage: struct member get and set (own hit, prototype hit at depth 1 and 3, miss)
// against std::unordered_map<int, RValue>; appends with Array_SetElementValue against
// std::vector<RValue>::push_back; Variable_FindSlot against std::unordered_map<std::string, int>.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "value/script_object.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/variable_names.h"

namespace {

// Measures member lookup, array appends and name lookup, each beside a standard container doing
// similar work. Chain builds the prototype chains for the read and miss cases, and Names supplies
// the same 10,000 strings to both name benchmarks. Filling happens before the timed loops, except
// for appends, where each iteration starts from an empty container. The member count must be a
// power of two because the loops use it as a mask.
constexpr int kMembers = 16;

// Stores the object to ask in *leaf and returns the one holding ids 100000 to 100015. At depth 0
// they are the same object; at depth 3 a lookup from the leaf has three prototype links to follow.
CScriptObject* Chain(int depth, CScriptObject** leaf) {
  // Members live on the object at the end of the chain; the leaf is asked.
  CScriptObject* holder = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  for (int i = 0; i < kMembers; ++i) holder->AddReal(100000 + i, i);
  CScriptObject* o = holder;
  for (int d = 0; d < depth; ++d) {
    CScriptObject* child = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // Each level gets its own id range, 200000 to 200015 and then 200100 to 200115, so no child
    // hides a member of the holder and a search passes through filled objects.
    for (int i = 0; i < kMembers; ++i) child->AddReal(200000 + d * 100 + i, i);  // other members
    child->prototype = o;
    o = child;
  }
  *leaf = o;
  return holder;
}

void BM_StructGet(benchmark::State& state) {
  CScriptObject* leaf = nullptr;
  Chain(int(state.range(0)), &leaf);
  int i = 0;
  double sum = 0;
  for (auto _ : state) {
    // The result is dereferenced unchecked, which relies on the masked id being one that the
    // holder has.
    sum += leaf->FindVar(100000 + (i++ & (kMembers - 1)))->val;
  }
  benchmark::DoNotOptimize(sum);
}
// The argument is the chain depth: 0 finds the member on the object itself.
BENCHMARK(BM_StructGet)->Arg(0)->Arg(1)->Arg(3);

void BM_StructMiss(benchmark::State& state) {
  CScriptObject* leaf = nullptr;
  Chain(1, &leaf);
  for (auto _ : state) {
    // A miss creates the variable on the asked object; take it out again to keep missing.
    benchmark::DoNotOptimize(leaf->OwnVar(300000));
    // Asks the holder directly, so one iteration covers two lookups. Id 300000 lies outside the
    // ranges that Chain fills.
    benchmark::DoNotOptimize(leaf->prototype->OwnVar(300000));
  }
}
BENCHMARK(BM_StructMiss);

void BM_StructSet(benchmark::State& state) {
  CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  for (int i = 0; i < kMembers; ++i) s->AddReal(100000 + i, i);
  int i = 0;
  for (auto _ : state) {
    s->AddReal(100000 + (i & (kMembers - 1)), i);
    ++i;
  }
}
BENCHMARK(BM_StructSet);

void BM_UnorderedMapFind(benchmark::State& state) {
  std::unordered_map<int, RValue> m;
  for (int i = 0; i < kMembers; ++i) RValue_SetReal(&m[100000 + i], i);
  int i = 0;
  double sum = 0;
  for (auto _ : state) sum += m.find(100000 + (i++ & (kMembers - 1)))->second.val;
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_UnorderedMapFind);

void BM_UnorderedMapSet(benchmark::State& state) {
  std::unordered_map<int, RValue> m;
  for (int i = 0; i < kMembers; ++i) RValue_SetReal(&m[100000 + i], i);
  int i = 0;
  for (auto _ : state) {
    RValue_SetReal(&m[100000 + (i & (kMembers - 1))], i);
    ++i;
  }
  benchmark::DoNotOptimize(m);
}
BENCHMARK(BM_UnorderedMapSet);

void BM_ArrayAppend(benchmark::State& state) {
  const int n = int(state.range(0));
  RValue v{};
  RValue_SetReal(&v, 1);
  for (auto _ : state) {
    RValue a{};
    RValue_SetUndefined(&a);
    // i equals the number of elements stored so far, so each store lands just past the end. The
    // value starts undefined, and the first store has to make it an array.
    for (int i = 0; i < n; ++i) vm::Array_SetElementValue(&a, &v, nullptr, i);
    benchmark::DoNotOptimize(a.arr->items);
    RValue_Free(&a);
    a.arr->object->DeleteThis(1);  // no collector here: drop the array at once
  }
  // Reports a rate per element, so the 1,000 and 100,000 runs can be compared.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ArrayAppend)->Arg(1000)->Arg(100000);

void BM_VectorPushBack(benchmark::State& state) {
  const int n = int(state.range(0));
  RValue v{};
  RValue_SetReal(&v, 1);
  for (auto _ : state) {
    // No reserve, so the cost of regrowing is part of the measurement.
    std::vector<RValue> a;
    for (int i = 0; i < n; ++i) a.push_back(v);
    benchmark::DoNotOptimize(a.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VectorPushBack)->Arg(1000)->Arg(100000);

std::vector<std::string> Names() {
  std::vector<std::string> names;
  // The largest number is 9999 * 7919 = 79182081, which fits an int, and all names differ.
  for (int i = 0; i < 10000; ++i) names.push_back("member_" + std::to_string(i * 7919));
  return names;
}

void BM_FindSlot(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count.
  static const std::vector<std::string> names = Names();
  vm::Variable_BuiltIn_Init();
  vm::VariableNames_Resize(uint32_t(names.size()));
  for (const auto& n : names) vm::VariableNames_Find(n.c_str());
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    sum += vm::Variable_FindSlot(names[i].c_str());
    // 10,000 is not a power of two, so the index wraps by comparison and not by a mask.
    if (++i == names.size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FindSlot);

void BM_UnorderedMapFindName(benchmark::State& state) {
  static const std::vector<std::string> names = Names();
  std::unordered_map<std::string, int> m;
  for (size_t k = 0; k < names.size(); ++k) m.emplace(names[k], int(100000 + k));
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    // Every name was inserted above, so find never returns end(). The key is already a
    // std::string, so no temporary is built.
    sum += m.find(names[i])->second;
    if (++i == names.size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_UnorderedMapFindName);

}  // namespace

BENCHMARK_MAIN();
