// Full flexbox layout of a 1,000-node mixed tree and a 10,000-node flat row, against an anchor in
// the same binary: a block-layout pass over the same nodes and style records (sizes, margins and
// paddings resolved, children stacked on the main axis, no flexing or alignment). Target: the
// flexbox pass within 5x of the anchor; the Paired rows give the ratio measured pair by pair.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ui/flexbox/flexbox.h"

namespace {

using flexbox::Node;

struct Tree {
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<Node*> leaves;
  Node* root = nullptr;
  Node* Add(Node* parent) {
    nodes.push_back(std::make_unique<Node>());
    Node* n = nodes.back().get();
    if (parent) parent->InsertChild(n, parent->ChildCount());
    return n;
  }
};

// A UI-like tree: panels of rows and columns, wrapping grids, fixed and percent sizes, grow,
// margins and paddings; about 1,000 nodes.
std::unique_ptr<Tree> MixedTree() {
  auto t = std::make_unique<Tree>();
  Node* root = t->Add(nullptr);
  root->SetFlexDirection(flexbox::kRow);
  root->SetPadding(flexbox::kEdgeAll, Node::Points(8));
  t->root = root;
  for (int p = 0; p < 10; ++p) {
    Node* panel = t->Add(root);
    panel->SetFlexGrow(1);
    panel->SetMargin(flexbox::kEdgeHorizontal, Node::Points(4));
    panel->SetPadding(flexbox::kEdgeAll, Node::Points(6));
    for (int r = 0; r < 9; ++r) {
      Node* row = t->Add(panel);
      row->SetFlexDirection(r % 3 == 0 ? flexbox::kRow : flexbox::kColumn);
      row->SetFlexWrap(r % 2 ? flexbox::kWrap : flexbox::kNoWrap);
      row->SetGap(flexbox::kGutterAll, 2);
      row->SetAlignItems(r % 4 == 0 ? flexbox::kAlignCenter : flexbox::kAlignStretch);
      for (int i = 0; i < 10; ++i) {
        Node* leaf = t->Add(row);
        if (i % 3 == 0) leaf->SetWidth(Node::Points(20 + i));
        else if (i % 3 == 1) leaf->SetWidth(Node::Percent(15));
        else leaf->SetFlexGrow(1);
        leaf->SetHeight(Node::Points(12));
        leaf->SetMargin(flexbox::kEdgeAll, Node::Points(1));
        leaf->SetPadding(flexbox::kEdgeHorizontal, Node::Points(2));
        t->leaves.push_back(leaf);
      }
    }
  }
  return t;
}

std::unique_ptr<Tree> FlatRow() {
  auto t = std::make_unique<Tree>();
  Node* root = t->Add(nullptr);
  root->SetFlexDirection(flexbox::kRow);
  t->root = root;
  for (int i = 0; i < 10000; ++i) {
    Node* leaf = t->Add(root);
    leaf->SetWidth(Node::Points(float(10 + i % 7)));
    leaf->SetHeight(Node::Points(10));
    leaf->SetMargin(flexbox::kEdgeLeft, Node::Points(1));
    if (i % 5 == 0) leaf->SetFlexShrink(1);
    t->leaves.push_back(leaf);
  }
  return t;
}

// Every node changed: the next layout recomputes the whole tree.
void DirtyAll(Tree& t) {
  for (Node* leaf : t.leaves) leaf->MarkDirty();
}

void RunFlex(benchmark::State& state, Tree& t, float w, float h) {
  for (auto _ : state) {
    DirtyAll(t);
    benchmark::DoNotOptimize(flexbox::CalculateLayout(t.root, w, h, flexbox::kDirectionLTR));
  }
  state.counters["nodes"] = double(t.nodes.size());
}

// The anchor: sizes, margins and paddings resolved from the same style records, children stacked
// along the main axis.
struct Box {
  float x, y, w, h;
};

float Resolve(YGValue v, float ref) {
  if (v.unit == YGUnitPoint) return v.value;
  if (v.unit == YGUnitPercent) return v.value * ref * 0.01f;
  return NAN;
}
float Edge(const YGValue* e, int edge, float ref) {
  YGValue v = e[edge];
  if (v.unit == YGUnitUndefined) v = e[edge == 0 || edge == 2 ? flexbox::kEdgeHorizontal : flexbox::kEdgeVertical];
  if (v.unit == YGUnitUndefined) v = e[flexbox::kEdgeAll];
  const float r = Resolve(v, ref);
  return std::isnan(r) ? 0 : r;
}

void Block(const Node* n, float availW, float availH, float x, float y, std::vector<Box>& out, size_t& next) {
  const flexbox::Style& s = n->GetStyle();
  const float pl = Edge(s.padding, 0, availW), pt = Edge(s.padding, 1, availW), pr = Edge(s.padding, 2, availW),
              pb = Edge(s.padding, 3, availW);
  float w = Resolve(s.dimension[0], availW), h = Resolve(s.dimension[1], availH);
  if (std::isnan(w)) w = availW;
  if (std::isnan(h)) h = 0;
  const bool row = s.flexDirection >= flexbox::kRow;
  float pos = row ? pl : pt, extent = 0;
  const size_t self = next++;
  for (const Node* c : n->Children()) {
    const flexbox::Style& cs = c->GetStyle();
    const float ml = Edge(cs.margin, 0, w), mt = Edge(cs.margin, 1, w), mr = Edge(cs.margin, 2, w),
                mb = Edge(cs.margin, 3, w);
    const size_t at = next;
    Block(c, w - pl - pr - ml - mr, h, row ? x + pos + ml : x + pl + ml, row ? y + pt + mt : y + pos + mt, out, next);
    const Box& b = out[at];
    pos += row ? ml + b.w + mr : mt + b.h + mb;
    extent = std::max(extent, row ? mt + b.h + mb : ml + b.w + mr);
  }
  if (h == 0) h = row ? extent + pt + pb : pos + pb;
  out[self] = Box{x, y, w, h};
}

void RunBlock(benchmark::State& state, Tree& t, float w, float h) {
  std::vector<Box> out(t.nodes.size());
  for (auto _ : state) {
    DirtyAll(t);
    size_t next = 0;
    Block(t.root, w, h, 0, 0, out, next);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["nodes"] = double(t.nodes.size());
}

void BM_FlexMixed1000(benchmark::State& state) {
  auto t = MixedTree();
  RunFlex(state, *t, 1280, 720);
}
void BM_BlockMixed1000(benchmark::State& state) {
  auto t = MixedTree();
  RunBlock(state, *t, 1280, 720);
}
void BM_FlexFlatRow10000(benchmark::State& state) {
  auto t = FlatRow();
  RunFlex(state, *t, 100000, 100);
}
void BM_BlockFlatRow10000(benchmark::State& state) {
  auto t = FlatRow();
  RunBlock(state, *t, 100000, 100);
}

// The ratio itself, robust to a loaded machine: short runs of each side alternate, and the
// median of the per-pair ratios is reported (thread CPU time).
double ThreadNs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

void RunPaired(benchmark::State& state, Tree& t, float w, float h, int chunk) {
  std::vector<Box> out(t.nodes.size());
  std::vector<double> ratios;
  for (auto _ : state) {
    const double t0 = ThreadNs();
    for (int i = 0; i < chunk; ++i) {
      DirtyAll(t);
      benchmark::DoNotOptimize(flexbox::CalculateLayout(t.root, w, h, flexbox::kDirectionLTR));
    }
    const double t1 = ThreadNs();
    for (int i = 0; i < chunk; ++i) {
      DirtyAll(t);
      size_t next = 0;
      Block(t.root, w, h, 0, 0, out, next);
      benchmark::DoNotOptimize(out.data());
    }
    const double t2 = ThreadNs();
    if (t2 > t1) ratios.push_back((t1 - t0) / (t2 - t1));
  }
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    state.counters["flex_over_block"] = ratios[ratios.size() / 2];
  }
}

void BM_PairedMixed1000(benchmark::State& state) {
  auto t = MixedTree();
  RunPaired(state, *t, 1280, 720, 20);
}
void BM_PairedFlatRow10000(benchmark::State& state) {
  auto t = FlatRow();
  RunPaired(state, *t, 100000, 100, 2);
}

BENCHMARK(BM_FlexMixed1000);
BENCHMARK(BM_BlockMixed1000);
BENCHMARK(BM_FlexFlatRow10000);
BENCHMARK(BM_BlockFlatRow10000);
BENCHMARK(BM_PairedMixed1000)->Iterations(200);
BENCHMARK(BM_PairedFlatRow10000)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
