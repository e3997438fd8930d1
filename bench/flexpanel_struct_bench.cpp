// NodeToStruct of a 1,000-node tree against the same structs built directly with SetVarById
// (target: within 1.5x), and the memory left after 1e6 create/delete pairs (only the node table,
// about 8 MB, may remain).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <vector>

#include "ui/flexpanel.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "vm/arrays.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"

namespace {

using flexbox::Node;

void Setup() {
  static bool once = [] {
    vm::VariableNames_Resize(0);
    FlexPanel_InitKeySlots();
    return true;
  }();
  (void)once;
}

// Ten panels of ninety-nine children, each with a few non-default styles.
Node* BuildTree() {
  Node* root = FlexPanel_CreateNode(nullptr);
  root->SetFlexDirection(flexbox::kRow);
  for (int p = 0; p < 10; ++p) {
    Node* panel = FlexPanel_CreateNode(nullptr);
    panel->SetFlexGrow(1);
    panel->SetPadding(flexbox::kEdgeAll, Node::Points(4));
    root->InsertChild(panel, root->ChildCount());
    for (int i = 0; i < 99; ++i) {
      Node* leaf = FlexPanel_CreateNode(nullptr);
      leaf->SetWidth(Node::Points(float(10 + i)));
      leaf->SetHeight(Node::Percent(50));
      leaf->SetMargin(flexbox::kEdgeLeft, Node::Points(2));
      leaf->SetAlignSelf(flexbox::kAlignCenter);
      panel->InsertChild(leaf, panel->ChildCount());
    }
  }
  return root;
}

int32_t Slot(const char* name) { return vm::Variable_GetOrAddSlot(name); }

// The anchor: the structs NodeToStruct makes for this tree, built by hand.
void BuildByHand(Node* n, RValue* out, const int32_t* slots) {
  RValue_SetUndefined(out);
  vm::Struct_Init(out);
  CScriptObject* s = out->obj;
  RValue v{};
  const flexbox::Style& st = n->GetStyle();
  if (st.alignSelf != 0) {
    InitValueString(&v, "center");
    s->SetVarById(slots[0], &v);
    RValue_Free(&v);
  }
  if (st.flexDirection != 0) {
    InitValueString(&v, "row");
    s->SetVarById(slots[1], &v);
    RValue_Free(&v);
  }
  if (!std::isnan(st.flexGrow)) RValue_SetReal(&v, st.flexGrow), s->SetVarById(slots[2], &v);
  if (st.margin[0].unit == YGUnitPoint) RValue_SetReal(&v, st.margin[0].value), s->SetVarById(slots[3], &v);
  if (st.padding[8].unit == YGUnitPoint) RValue_SetReal(&v, st.padding[8].value), s->SetVarById(slots[4], &v);
  if (st.dimension[0].unit == YGUnitPoint) RValue_SetReal(&v, st.dimension[0].value), s->SetVarById(slots[5], &v);
  if (st.dimension[1].unit == YGUnitPercent) {
    InitValueString(&v, "50%");
    s->SetVarById(slots[6], &v);
    RValue_Free(&v);
  }
  if (n->ChildCount() > 0) {
    RValue arr{};
    RValue_SetUndefined(&arr);
    vm::Array_MakeEmpty(&arr);
    RValue* cell = s->SetVarById(slots[7], &arr);
    RValue_Free(&arr);
    for (size_t i = 0; i < n->ChildCount(); ++i) {
      RValue child{};
      BuildByHand(n->Child(i), &child, slots);
      vm::Array_SetElementValue(cell, &child, nullptr, int32_t(i));
      RValue_Free(&child);
    }
  }
}

void BM_NodeToStruct1000(benchmark::State& state) {
  Setup();
  Node* root = BuildTree();
  for (auto _ : state) {
    RValue out{};
    RValue_SetUndefined(&out);
    FlexPanel_NodeToStruct(root, &out);
    benchmark::DoNotOptimize(out.obj);
    RValue_Free(&out);
    state.PauseTiming();
    GC_CollectAll();
    state.ResumeTiming();
  }
  FlexPanel_DeleteNode(root, true);
}

void BM_SetVarByIdSame1000(benchmark::State& state) {
  Setup();
  Node* root = BuildTree();
  const int32_t slots[] = {Slot("alignSelf"), Slot("flexDirection"), Slot("flexGrow"), Slot("marginLeft"),
                           Slot("padding"),   Slot("width"),         Slot("height"),   Slot("nodes")};
  for (auto _ : state) {
    RValue out{};
    BuildByHand(root, &out, slots);
    benchmark::DoNotOptimize(out.obj);
    RValue_Free(&out);
    state.PauseTiming();
    GC_CollectAll();
    state.ResumeTiming();
  }
  FlexPanel_DeleteNode(root, true);
}

// Bytes held by malloc, counting large blocks (the grown table among them) that it maps directly.
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Handles are never reused, so the table keeps growing; everything else a node owned must go.
// The check: what remains beyond the table's own growth stays under a megabyte.
void BM_CreateDeleteMillion(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    const size_t before = HeapInUse();
    const double tableBefore = double(FlexPanel_Table().capacity) * sizeof(void*);
    for (int i = 0; i < 1000000; ++i) FlexPanel_DeleteNode(FlexPanel_CreateNode(nullptr), false);
    const double retained = double(HeapInUse()) - double(before);
    const double tableGrowth = double(FlexPanel_Table().capacity) * sizeof(void*) - tableBefore;
    constexpr double kMB = 1024.0 * 1024.0;
    state.counters["retained_MB"] = retained / kMB;
    state.counters["table_growth_MB"] = tableGrowth / kMB;
    state.counters["beyond_table_MB"] = (retained - tableGrowth) / kMB;
    if (retained - tableGrowth > kMB) state.SkipWithError("more than the node table remains after create/delete");
  }
}

BENCHMARK(BM_NodeToStruct1000);
BENCHMARK(BM_SetVarByIdSame1000);
BENCHMARK(BM_CreateDeleteMillion)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
