#include "instance/collision_tree.h"

#include <algorithm>
#include <cstring>

#include "core/memory_manager.h"
#include "instance/collision_tree_lanes_internal.h"
#include "instance/instance.h"

namespace {

using collision_lanes::Area;
using collision_lanes::OverlapMask;
using collision_lanes::Union;

constexpr int kSplitBuffer = kCollisionTreeMaxBranches + 1;

}  // namespace

// ---- node store

namespace {
constexpr int32_t kFirstCapacity = 64;
}

void CollisionTree::Grow() {
  const int32_t cap = capacity_ ? capacity_ * 2 : kFirstCapacity;
  const uint64_t nodeBytes = sizeof(CollisionTreeNode) * uint64_t(cap);
  // A node's two lines as one aligned pair, which the cache's adjacent-line fetch completes.
  constexpr uintptr_t kAlign = sizeof(CollisionTreeNode);
  void* block = MemoryManager::AllocChecked(nodeBytes + kAlign - 1, __FILE__, __LINE__);
  auto* nodes = reinterpret_cast<CollisionTreeNode*>((reinterpret_cast<uintptr_t>(block) + kAlign - 1) & ~(kAlign - 1));
  auto* data = static_cast<CInstance**>(
      MemoryManager::AllocChecked(sizeof(CInstance*) * uint64_t(cap) * kCollisionTreeMaxBranches, __FILE__, __LINE__));
  if (used_ > 0) {
    std::memcpy(nodes, nodes_, sizeof(CollisionTreeNode) * uint64_t(used_));
    std::memcpy(data, data_, sizeof(CInstance*) * uint64_t(used_) * kCollisionTreeMaxBranches);
  }
  if (nodeBlock_) MemoryManager::Free(nodeBlock_);
  if (data_) MemoryManager::Free(data_);
  nodeBlock_ = block;
  nodes_ = nodes;
  data_ = data;
  capacity_ = cap;
}

int32_t CollisionTree::AllocNode() {
  int32_t n;
  if (freeList_ >= 0) {
    n = freeList_;
    freeList_ = nodes_[n].child[0];
  } else {
    if (used_ >= capacity_) Grow();
    n = used_++;
  }
  CollisionTreeNode& node = nodes_[n];
  std::memset(&node, 0, sizeof node);
  node.level = -1;
  node.parent = -1;
  for (int i = 0; i < kCollisionTreeMaxBranches; ++i) data_[DataSlot(n, i)] = nullptr;
  return n;
}

void CollisionTree::ReleaseNode(int32_t n) {
  nodes_[n].child[0] = freeList_;
  freeList_ = n;
}

CollisionTreeBranch CollisionTree::BranchOf(int32_t n, int slot) const {
  return {nodes_[n].Rect(slot), nodes_[n].child[slot], data_[DataSlot(n, slot)]};
}

void CollisionTree::SetBranch(int32_t n, int slot, const CollisionTreeBranch& b) {
  CollisionTreeNode& node = nodes_[n];
  node.SetRect(slot, b.rect);
  node.child[slot] = b.child;
  data_[DataSlot(n, slot)] = b.data;
}

void CollisionTree::MoveBranch(int32_t n, int to, int from) { SetBranch(n, to, BranchOf(n, from)); }

void CollisionTree::PlaceBranch(int32_t n, int slot, const CollisionTreeBranch& b) {
  SetBranch(n, slot, b);
  if (!Tracked()) return;
  if (b.child >= 0) nodes_[b.child].parent = n;
  else if (b.data) PlaceLeaf(b.data, n);
}

// ---- leaf records

namespace {
// The trees with a leaf hook that are alive, and the last serial handed out: they only tell the
// trees apart (a record naming a tree that is gone is free), so they hold no game state.
CollisionTree* g_LiveTrees = nullptr;
uint32_t g_LastSerial = 0;
}  // namespace

void CollisionTree::PlaceLeaf(CInstance* inst, int32_t node) {
  CollisionTreeLeaf& rec = leafOf_(inst);
  if (rec.tree != serial_ && rec.tree != 0) {
    for (const CollisionTree* t = g_LiveTrees; t; t = t->nextLive_) {
      if (t->serial_ != rec.tree) continue;
      // Another tree's record: leave it to that tree, and search here from now on.
      exact_ = false;
      return;
    }
  }
  rec = {serial_, node};
}

bool CollisionTree::FindTracked(CInstance* inst, int32_t* leaf, int* slot) const {
  if (!Tracked()) return false;
  const CollisionTreeLeaf& rec = leafOf_(inst);
  if (rec.tree != serial_ || rec.node < 0 || rec.node >= used_ || nodes_[rec.node].level != 0) return false;
  // Every slot compared, the first match in use taken: no branch on where the entry lies.
  CInstance* const* data = &data_[DataSlot(rec.node, 0)];
  uint32_t m = 0;
  for (int i = 0; i < kCollisionTreeMaxBranches; ++i) m |= uint32_t(data[i] == inst) << i;
  m &= (1u << nodes_[rec.node].count) - 1;
  if (!m) return false;
  *leaf = rec.node;
  *slot = __builtin_ctz(m);
  return true;
}

void CollisionTree::PrefetchLeaf(const CollisionTreeLeaf& rec) const {
  if (!Tracked() || rec.tree != serial_ || rec.node < 0 || rec.node >= used_) return;
  __builtin_prefetch(&nodes_[rec.node]);
  __builtin_prefetch(reinterpret_cast<const char*>(&nodes_[rec.node]) + 64);
  __builtin_prefetch(&data_[DataSlot(rec.node, 0)]);
  __builtin_prefetch(&data_[DataSlot(rec.node, kCollisionTreeMaxBranches - 1)]);
}

bool CollisionTree::PathOverlaps(int32_t leaf, const CollisionRect& rect, uint8_t* slots) const {
  int k = 0;
  for (int32_t c = leaf, p = nodes_[c].parent; p >= 0; c = p, p = nodes_[p].parent) {
    const CollisionTreeNode& n = nodes_[p];
    const int i = collision_lanes::ChildSlot(n, c);
    if (!Overlap(n.Rect(i), rect)) return false;
    slots[k++] = uint8_t(i);
  }
  return true;
}

// ---- tree

// Nodes eliminated by one removal: at most one per level, and a tree of 2..6 fan-out over 32-bit
// counts is far below this depth.
struct CollisionTree::ReinsertList {
  static constexpr int kMax = kMaxDepth;
  int32_t nodes[kMax];
  int count = 0;
};

CollisionTree::CollisionTree() {
  root_ = AllocNode();
  nodes_[root_].level = 0;
}

CollisionTree::CollisionTree(CollisionTreeLeafOf leafOf) : CollisionTree() {
  leafOf_ = leafOf;
  serial_ = ++g_LastSerial;
  nextLive_ = g_LiveTrees;
  g_LiveTrees = this;
}

CollisionTree::~CollisionTree() {
  if (leafOf_) {
    CollisionTree** link = &g_LiveTrees;
    while (*link != this) link = &(*link)->nextLive_;
    *link = nextLive_;
  }
  MemoryManager::Free(nodeBlock_);
  MemoryManager::Free(data_);
}

CollisionRect CollisionTree::Cover(const CollisionTreeNode& node) {
  CollisionRect r = node.Rect(0);
  for (int i = 1; i < node.count; ++i) r = Union(r, node.Rect(i));
  return r;
}

void CollisionTree::Insert(const CollisionRect& rect, CInstance* inst) {
  InsertRect(CollisionTreeBranch{rect, -1, inst}, 0);
}

void CollisionTree::InsertRect(const CollisionTreeBranch& branch, int32_t level) {
  int32_t leaf, slot;
  // A second entry of an instance: its record can name only one.
  if (branch.child < 0 && branch.data && FindTracked(branch.data, &leaf, &slot)) exact_ = false;
  InsertBranch(branch, level);
}

void CollisionTree::InsertBranch(const CollisionTreeBranch& branch, int32_t level) {
  int32_t split = -1;
  if (!InsertRectRec(branch, root_, level, &split)) return;
  const int32_t root = AllocNode();
  CollisionTreeNode& r = nodes_[root];
  r.level = int16_t(nodes_[root_].level + 1);
  PlaceBranch(root, 0, {Cover(nodes_[root_]), root_, nullptr});
  PlaceBranch(root, 1, {Cover(nodes_[split]), split, nullptr});
  nodes_[root].count = 2;
  root_ = root;
}

// Nodes are named by index throughout: a split may grow the array and move every node.
bool CollisionTree::InsertRectRec(const CollisionTreeBranch& branch, int32_t node, int32_t level, int32_t* split) {
  if (nodes_[node].level > level) {
    const int i = PickBranch(branch.rect, node);
    const int32_t child = nodes_[node].child[i];
    int32_t childSplit = -1;
    if (!InsertRectRec(branch, child, level, &childSplit)) {
      nodes_[node].SetRect(i, Union(nodes_[node].Rect(i), branch.rect));
      return false;
    }
    nodes_[node].SetRect(i, Cover(nodes_[child]));
    return AddBranch(CollisionTreeBranch{Cover(nodes_[childSplit]), childSplit, nullptr}, node, split);
  }
  if (nodes_[node].level == level) return AddBranch(branch, node, split);
  return false;
}


// The branch whose rect grows least to take rect, the smaller one on a tie: the plain walk over the
// branches or its four-lane form, with the same choice.
int CollisionTree::PickBranch(const CollisionRect& rect, int32_t node) const {
  return collision_lanes::Pick(nodes_[node], rect);
}

bool CollisionTree::AddBranch(const CollisionTreeBranch& branch, int32_t node, int32_t* split) {
  if (nodes_[node].count < kCollisionTreeMaxBranches) {
    PlaceBranch(node, nodes_[node].count++, branch);
    return false;
  }
  SplitNode(node, branch, split);
  return true;
}

void CollisionTree::SplitNode(int32_t node, const CollisionTreeBranch& branch, int32_t* split) {
  CollisionTreeBranch buf[kSplitBuffer];
  for (int i = 0; i < kCollisionTreeMaxBranches; ++i) buf[i] = BranchOf(node, i);
  buf[kCollisionTreeMaxBranches] = branch;
  CollisionRect cover = buf[0].rect;
  for (int i = 1; i < kSplitBuffer; ++i) cover = Union(cover, buf[i].rect);

  // Seeds: the pair that wastes the most area together.
  float area[kSplitBuffer];
  for (int i = 0; i < kSplitBuffer; ++i) area[i] = Area(buf[i].rect);
  float worst = -Area(cover) - 1;
  int seed0 = 0, seed1 = 1;
  bool taken = false;
  for (int a = 0; a < kSplitBuffer - 1; ++a) {
    for (int b = a + 1; b < kSplitBuffer; ++b) {
      const float waste = Area(Union(buf[a].rect, buf[b].rect)) - area[a] - area[b];
      if (waste > worst || (waste == worst && !taken)) {
        worst = waste;
        seed0 = a;
        seed1 = b;
        taken = true;
      }
    }
  }

  int group[kSplitBuffer];
  std::fill(group, group + kSplitBuffer, -1);
  CollisionRect gcover[2];
  float garea[2];
  int gcount[2] = {0, 0};
  auto assign = [&](int i, int g) {
    group[i] = g;
    gcover[g] = gcount[g] == 0 ? buf[i].rect : Union(gcover[g], buf[i].rect);
    garea[g] = Area(gcover[g]);
    ++gcount[g];
  };
  assign(seed0, 0);
  assign(seed1, 1);
  constexpr int kMaxFill = kSplitBuffer - kCollisionTreeMinBranches;
  while (gcount[0] + gcount[1] < kSplitBuffer && gcount[0] < kMaxFill && gcount[1] < kMaxFill) {
    float biggest = -1;
    int choice = -1, choiceGroup = 0;
    for (int i = 0; i < kSplitBuffer; ++i) {
      if (group[i] >= 0) continue;
      const float g0 = Area(Union(buf[i].rect, gcover[0])) - garea[0];
      const float g1 = Area(Union(buf[i].rect, gcover[1])) - garea[1];
      float diff = g1 - g0;
      int g = 0;
      if (diff < 0) {
        g = 1;
        diff = -diff;
      }
      if (diff > biggest || (diff == biggest && choice >= 0 && gcount[g] < gcount[choiceGroup])) {
        biggest = diff;
        choice = i;
        choiceGroup = g;
      }
    }
    if (choice < 0) {  // NaN growths compare false everywhere: take the first unassigned
      for (choice = 0; group[choice] >= 0; ++choice) {
      }
      choiceGroup = gcount[0] <= gcount[1] ? 0 : 1;
    }
    assign(choice, choiceGroup);
  }
  if (gcount[0] + gcount[1] < kSplitBuffer) {
    const int rest = gcount[0] >= kMaxFill ? 1 : 0;
    for (int i = 0; i < kSplitBuffer; ++i)
      if (group[i] < 0) assign(i, rest);
  }

  const int32_t other = AllocNode();
  nodes_[other].level = nodes_[node].level;
  nodes_[node].count = 0;
  for (int i = 0; i < kSplitBuffer; ++i) {
    const int32_t to = group[i] == 0 ? node : other;
    // The branches that stay need no new links; the one coming in does.
    if (to == other || i == kCollisionTreeMaxBranches) PlaceBranch(to, nodes_[to].count++, buf[i]);
    else SetBranch(to, nodes_[to].count++, buf[i]);
  }
  *split = other;
}


// With a record, the entry is the instance's only one: the searches under rect and under the
// root's cover would find it exactly when its path overlaps them.
bool CollisionTree::Remove(const CollisionRect& rect, CInstance* inst) {
  int32_t leaf, slot;
  uint8_t path[kMaxDepth];
  if (FindTracked(inst, &leaf, &slot)) {
    if (!PathOverlaps(leaf, rect, path) && !PathOverlaps(leaf, Cover(nodes_[root_]), path)) return false;
    RemoveTracked(inst, leaf, slot, path);
    return true;
  }
  if (RemoveRect(rect, inst)) return true;
  return RemoveAnywhere(inst);
}

bool CollisionTree::RemoveAnywhere(CInstance* inst) {
  if (nodes_[root_].count == 0) return false;
  return RemoveRect(Cover(nodes_[root_]), inst);
}

bool CollisionTree::RemoveRect(const CollisionRect& rect, CInstance* inst) {
  int32_t leaf, slot;
  uint8_t path[kMaxDepth];
  if (FindTracked(inst, &leaf, &slot)) {
    if (!PathOverlaps(leaf, rect, path)) return false;
    RemoveTracked(inst, leaf, slot, path);
    return true;
  }
  ReinsertList list;
  if (!RemoveRectRec(rect, inst, root_, list)) return false;
  Condense(list);
  return true;
}

// The search's steps on the way back up, from the leaf: each parent's rect shrinks to its child's
// cover, or an underfull child is taken out for reinsertion (deepest first, as the search pushes).
void CollisionTree::RemoveTracked(CInstance* inst, int32_t leaf, int slot, const uint8_t* path) {
  MoveBranch(leaf, slot, --nodes_[leaf].count);
  leafOf_(inst) = {};
  ReinsertList list;
  int k = 0;
  for (int32_t c = leaf, p = nodes_[c].parent; p >= 0; c = p, p = nodes_[p].parent) {
    CollisionTreeNode& n = nodes_[p];
    const int i = path[k++];
    if (nodes_[c].count >= kCollisionTreeMinBranches) {
      n.SetRect(i, Cover(nodes_[c]));
    } else {
      list.nodes[list.count++] = c;
      MoveBranch(p, i, --n.count);
    }
  }
  Condense(list);
}

void CollisionTree::Condense(ReinsertList& list) {
  while (list.count > 0) {
    const int32_t n = list.nodes[--list.count];
    for (int i = 0; i < nodes_[n].count; ++i) InsertBranch(BranchOf(n, i), nodes_[n].level);
    ReleaseNode(n);
  }
  if (nodes_[root_].count == 1 && nodes_[root_].level > 0) {
    const int32_t old = root_;
    root_ = nodes_[old].child[0];
    nodes_[root_].parent = -1;
    ReleaseNode(old);
  }
}

bool CollisionTree::RemoveRectRec(const CollisionRect& rect, CInstance* inst, int32_t node, ReinsertList& list) {
  CollisionTreeNode& n = nodes_[node];  // nothing here allocates
  if (n.level == 0) {
    for (int i = 0; i < n.count; ++i) {
      if (data_[DataSlot(node, i)] != inst) continue;
      MoveBranch(node, i, --n.count);
      return true;
    }
    return false;
  }
  // Branches in slot order, as the search tries them; OverlapMask is the same test as Overlap.
  for (uint32_t m = OverlapMask(n, rect); m; m &= m - 1) {
    const int i = __builtin_ctz(m);
    const int32_t child = n.child[i];
    if (!RemoveRectRec(rect, inst, child, list)) continue;
    if (nodes_[child].count >= kCollisionTreeMinBranches) {
      n.SetRect(i, Cover(nodes_[child]));
    } else {
      list.nodes[list.count++] = child;
      MoveBranch(node, i, --n.count);
    }
    return true;
  }
  return false;
}

namespace {
// Restores the busy flag a nested search found, so the outermost walk keeps the tree pinned.
struct BusyScope {
  uint8_t& flag;
  uint8_t saved;
  explicit BusyScope(uint8_t& f) : flag(f), saved(f) { flag = 1; }
  ~BusyScope() { flag = saved; }
};

// Asks for the line of an instance a visitor reads first: its kind, flags, box, mask and sprite
// share one (instance.h).
inline void PrefetchEntry(const CInstance* inst) { __builtin_prefetch(&inst->iflags); }

// Asks for both lines of a node, and for a leaf's instance slots (which may straddle two lines).
inline void PrefetchNode(const CollisionTreeNode* node) {
  __builtin_prefetch(node);
  __builtin_prefetch(reinterpret_cast<const char*>(node) + 64);
}

// Each level leaves at most kCollisionTreeMaxBranches - 1 siblings waiting, and a tree whose inner
// nodes hold two or more is at most 32 levels deep for 2^31 entries.
constexpr int kSearchStack = 64 * kCollisionTreeMaxBranches;
constexpr int kBatch = 32;
}  // namespace

int32_t CollisionTree::Search(const CollisionRect& rect, CollisionTreeCallback callback, void* context) {
  BusyScope busy(busy_);
  int32_t count = 0;
  SearchNodes(rect, callback, context, &count);
  return count;
}

// Depth first in branch order, without recursion. The hits of the leaves are gathered a batch at a
// time and their instances fetched ahead before the visitor sees them, in the same order: each is
// a cache miss of its own in a large room, and the tree holds still while busy, so visiting a
// little later changes nothing. Nodes are named by index across visitor calls.
bool CollisionTree::SearchNodes(const CollisionRect& rect, CollisionTreeCallback cb, void* ctx, int32_t* count) {
  int32_t stack[kSearchStack];
  int top = 0;
  stack[top++] = root_;
  CInstance* batch[kBatch];
  int pending = 0;
  auto flush = [&]() {
    for (int k = 0; k < pending; ++k) {
      ++*count;
      if (cb && !cb(batch[k], ctx)) return false;
    }
    pending = 0;
    return true;
  };
  while (top > 0) {
    const int32_t index = stack[--top];
    const CollisionTreeNode& n = nodes_[index];
    uint32_t m = OverlapMask(n, rect);
    if (n.level > 0) {
      // Children are fetched as they are stacked; a leaf's instance slots too, which lie apart.
      const bool leaves = n.level == 1;
      while (m) {
        const int i = 31 - __builtin_clz(m);
        m &= ~(1u << i);
        const int32_t c = n.child[i];
        PrefetchNode(&nodes_[c]);
        if (leaves && cb) {
          __builtin_prefetch(&data_[DataSlot(c, 0)]);
          __builtin_prefetch(&data_[DataSlot(c, kCollisionTreeMaxBranches - 1)]);
        }
        stack[top++] = c;
      }
      continue;
    }
    CInstance* const* data = &data_[DataSlot(index, 0)];
    while (m) {
      const int i = __builtin_ctz(m);
      m &= m - 1;
      CInstance* inst = data[i];
      if (cb && inst) PrefetchEntry(inst);
      batch[pending++] = inst;
      if (pending == kBatch) {
        if (!flush()) return false;
        data = &data_[DataSlot(index, 0)];  // named again after visitor code ran
      }
    }
  }
  return flush();
}

bool CollisionTree::LineCrossesRect(float x0, float y0, float width, float height, const CollisionRect& r) {
  float x1 = x0 + width, y1 = y0 + height;
  if (x0 >= r.maxx + 1) return false;
  if (x1 < r.minx) return false;
  if (std::min(y0, y1) >= r.maxy + 1) return false;
  if (std::max(y0, y1) < r.miny) return false;
  if (x0 < r.minx) {
    y0 = y0 + (r.minx - x0) * (y1 - y0) / (x1 - x0);
    x0 = r.minx;
  }
  // A vertical line has nothing to clip (and the slope would divide by zero).
  if (x1 > r.maxx && x1 != x0) y1 = y1 + (r.maxx - x1) * (y1 - y0) / (x1 - x0);
  if (y0 < r.miny && y1 < r.miny) return false;
  if (y0 >= r.maxy + 1 && y1 >= r.maxy + 1) return false;
  return true;
}

int32_t CollisionTree::SearchLine(float x1, float y1, float x2, float y2, CollisionTreeCallback visitor,
                                  void* context) {
  float sx = x2, sy = y2, ey = y1;
  if (x1 < x2) {
    sx = x1;
    sy = y1;
    ey = y2;
  }
  const float w = x1 < x2 ? x2 - x1 : x1 - x2;
  const float h = ey - sy;
  BusyScope busy(busy_);
  int32_t count = 0;
  SearchLineNodes(sx, sy, w, h, visitor, context, &count);
  return count;
}

namespace {
// The branches that LineCrossesRect's first four tests (its cheap rejections by the line's extent)
// let through; the rest it rejects.
uint32_t LineExtentMask(const CollisionTreeNode& n, float x0, float y0, float w, float h) {
  const float x1 = x0 + w, y1 = y0 + h;
  const float ylo = std::min(y0, y1), yhi = std::max(y0, y1);
  uint32_t out = 0;
  for (int i = 0; i < kCollisionTreeMaxBranches; ++i) {
    const bool o = x0 >= n.maxx[i] + 1 || x1 < n.minx[i] || ylo >= n.maxy[i] + 1 || yhi < n.miny[i];
    out |= uint32_t(o) << i;
  }
  return ~out & ((1u << n.count) - 1);
}
}  // namespace

// Depth first in branch order like SearchNodes, but a branch's full line test (which divides) is
// made only when the walk reaches it, as a recursive walk would: a first-hit query stops before
// testing the branches it never needs. The stack holds each level's branches still to try.
bool CollisionTree::SearchLineNodes(float x0, float y0, float w, float h, CollisionTreeCallback cb, void* ctx,
                                    int32_t* count) {
  struct Level {
    int32_t node;
    uint32_t left;  // branches not yet tried that pass the extent tests
  };
  Level stack[64];  // one per level; far more than 2..6 fan-out reaches
  int top = 0;
  stack[top++] = {root_, LineExtentMask(nodes_[root_], x0, y0, w, h)};
  while (top > 0) {
    Level& at = stack[top - 1];
    if (!at.left) {
      --top;
      continue;
    }
    const int i = __builtin_ctz(at.left);
    at.left &= at.left - 1;
    const CollisionTreeNode& n = nodes_[at.node];
    if (!LineCrossesRect(x0, y0, w, h, n.Rect(i))) continue;
    if (n.level > 0) {
      const int32_t c = n.child[i];
      stack[top++] = {c, LineExtentMask(nodes_[c], x0, y0, w, h)};
      continue;
    }
    ++*count;
    if (cb && !cb(data_[DataSlot(at.node, i)], ctx)) return false;
  }
  return true;
}

// ---- the three trees

namespace {
CollisionTree* g_Trees[3] = {nullptr, nullptr, nullptr};
CollisionTreeLeaf& LeafOfInstance(CInstance* inst) { return inst->collisionLeaf; }
}

CollisionTree* CollisionTrees_Get(int32_t index) {
  if (index < 0 || index > 2) index = 0;
  if (!g_Trees[index]) g_Trees[index] = new CollisionTree(&LeafOfInstance);
  return g_Trees[index];
}

void CollisionTrees_PrefetchLeaf(const CollisionTreeLeaf& record) {
  if (record.tree == 0) return;
  for (const CollisionTree* t : g_Trees)
    if (t) t->PrefetchLeaf(record);
}

void CollisionTrees_Free() {
  for (CollisionTree*& t : g_Trees) {
    delete t;
    t = nullptr;
  }
}

int32_t CollisionTrees_IndexOf(uint32_t flags) {
  if (flags & 0x4000000u) return 2;
  if (flags & 0x2000000u) return 1;
  return 0;
}
