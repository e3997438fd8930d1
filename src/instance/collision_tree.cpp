#include "instance/collision_tree.h"

#include <algorithm>
#include <new>

#include "core/memory_manager.h"
#include "instance/instance.h"

namespace {

inline float Area(const CollisionRect& r) { return (r.maxx - r.minx) * (r.maxy - r.miny); }

inline CollisionRect Union(const CollisionRect& a, const CollisionRect& b) {
  return {std::min(a.minx, b.minx), std::min(a.miny, b.miny), std::max(a.maxx, b.maxx), std::max(a.maxy, b.maxy)};
}

constexpr int kSplitBuffer = kCollisionTreeMaxBranches + 1;

}  // namespace

// ---- node pool

CollisionTreeNodePool::CollisionTreeNodePool() { AddBlock(); }

CollisionTreeNodePool::~CollisionTreeNodePool() {
  for (int32_t i = 0; i < blockCount; ++i) MemoryManager::Free(blocks[i]);
  MemoryManager::Free(blocks);
}

void CollisionTreeNodePool::AddBlock() {
  blocks = static_cast<CollisionTreeNode**>(
      MemoryManager::ReAlloc(blocks, sizeof(CollisionTreeNode*) * uint64_t(blockCount + 1), __FILE__, __LINE__));
  blocks[blockCount++] = static_cast<CollisionTreeNode*>(
      MemoryManager::AllocChecked(sizeof(CollisionTreeNode) * uint64_t(kBlockCapacity), __FILE__, __LINE__));
  nextIndex = 0;
}

CollisionTreeNode* CollisionTreeNodePool::Alloc() {
  if (freeList) {
    CollisionTreeNode* n = freeList;
    freeList = *reinterpret_cast<CollisionTreeNode**>(n);
    return n;
  }
  if (nextIndex >= kBlockCapacity) AddBlock();
  return &blocks[blockCount - 1][nextIndex++];
}

void CollisionTreeNodePool::Release(CollisionTreeNode* node) {
  *reinterpret_cast<CollisionTreeNode**>(node) = freeList;
  freeList = node;
}

// ---- tree

// Nodes eliminated by one removal: at most one per level, and a tree of 2..6 fan-out over 32-bit
// counts is far below this depth.
struct CollisionTree::ReinsertList {
  static constexpr int kMax = 64;
  CollisionTreeNode* nodes[kMax];
  int count = 0;
};

CollisionTree::CollisionTree() {
  root_ = AllocNode();
  root_->level = 0;
}

CollisionTree::~CollisionTree() = default;  // the pool frees every node at once

CollisionTreeNode* CollisionTree::AllocNode() {
  CollisionTreeNode* n = pool_.Alloc();
  n->count = 0;
  n->level = -1;
  return n;
}

CollisionRect CollisionTree::Cover(const CollisionTreeNode* node) {
  CollisionRect r = node->branches[0].rect;
  for (int i = 1; i < node->count; ++i) r = Union(r, node->branches[i].rect);
  return r;
}

void CollisionTree::Insert(const CollisionRect& rect, CInstance* inst) {
  InsertRect(CollisionTreeBranch{rect, nullptr, inst}, 0);
}

void CollisionTree::InsertRect(const CollisionTreeBranch& branch, int32_t level) {
  CollisionTreeNode* split = nullptr;
  if (!InsertRectRec(branch, root_, level, &split)) return;
  CollisionTreeNode* root = AllocNode();
  root->level = root_->level + 1;
  root->branches[0] = {Cover(root_), root_, nullptr};
  root->branches[1] = {Cover(split), split, nullptr};
  root->count = 2;
  root_ = root;
}

bool CollisionTree::InsertRectRec(const CollisionTreeBranch& branch, CollisionTreeNode* node, int32_t level,
                                  CollisionTreeNode** split) {
  if (node->level > level) {
    const int i = PickBranch(branch.rect, node);
    CollisionTreeBranch& b = node->branches[i];
    CollisionTreeNode* childSplit = nullptr;
    if (!InsertRectRec(branch, b.child, level, &childSplit)) {
      b.rect = Union(b.rect, branch.rect);
      return false;
    }
    b.rect = Cover(b.child);
    return AddBranch(CollisionTreeBranch{Cover(childSplit), childSplit, nullptr}, node, split);
  }
  if (node->level == level) return AddBranch(branch, node, split);
  return false;
}

int CollisionTree::PickBranch(const CollisionRect& rect, const CollisionTreeNode* node) {
  int best = 0;
  float bestIncrease = 0, bestArea = 0;
  for (int i = 0; i < node->count; ++i) {
    const CollisionRect& r = node->branches[i].rect;
    const float area = Area(r);
    const float increase = Area(Union(r, rect)) - area;
    if (i == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
      best = i;
      bestIncrease = increase;
      bestArea = area;
    }
  }
  return best;
}

bool CollisionTree::AddBranch(const CollisionTreeBranch& branch, CollisionTreeNode* node, CollisionTreeNode** split) {
  if (node->count < kCollisionTreeMaxBranches) {
    node->branches[node->count++] = branch;
    return false;
  }
  SplitNode(node, branch, split);
  return true;
}

void CollisionTree::SplitNode(CollisionTreeNode* node, const CollisionTreeBranch& branch, CollisionTreeNode** split) {
  CollisionTreeBranch buf[kSplitBuffer];
  std::copy(node->branches, node->branches + kCollisionTreeMaxBranches, buf);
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

  CollisionTreeNode* other = AllocNode();
  other->level = node->level;
  node->count = 0;
  for (int i = 0; i < kSplitBuffer; ++i) {
    CollisionTreeNode* to = group[i] == 0 ? node : other;
    to->branches[to->count++] = buf[i];
  }
  *split = other;
}

bool CollisionTree::Remove(const CollisionRect& rect, CInstance* inst) {
  if (RemoveRect(rect, inst)) return true;
  return RemoveAnywhere(inst);
}

bool CollisionTree::RemoveAnywhere(CInstance* inst) {
  if (root_->count == 0) return false;
  return RemoveRect(Cover(root_), inst);
}

bool CollisionTree::RemoveRect(const CollisionRect& rect, CInstance* inst) {
  ReinsertList list;
  if (!RemoveRectRec(rect, inst, root_, list)) return false;
  while (list.count > 0) {
    CollisionTreeNode* n = list.nodes[--list.count];
    for (int i = 0; i < n->count; ++i) InsertRect(n->branches[i], n->level);
    pool_.Release(n);
  }
  if (root_->count == 1 && root_->level > 0) {
    CollisionTreeNode* old = root_;
    root_ = old->branches[0].child;
    pool_.Release(old);
  }
  return true;
}

bool CollisionTree::RemoveRectRec(const CollisionRect& rect, CInstance* inst, CollisionTreeNode* node,
                                  ReinsertList& list) {
  if (node->level == 0) {
    for (int i = 0; i < node->count; ++i) {
      if (node->branches[i].data != inst) continue;
      node->branches[i] = node->branches[--node->count];
      return true;
    }
    return false;
  }
  for (int i = 0; i < node->count; ++i) {
    CollisionTreeBranch& b = node->branches[i];
    if (!Overlap(rect, b.rect)) continue;
    if (!RemoveRectRec(rect, inst, b.child, list)) continue;
    if (b.child->count >= kCollisionTreeMinBranches) {
      b.rect = Cover(b.child);
    } else {
      list.nodes[list.count++] = b.child;
      node->branches[i] = node->branches[--node->count];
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
}  // namespace

namespace {
// Asks for the lines of an instance a visitor reads first (its kind, flags, mask and box).
inline void PrefetchEntry(const CInstance* inst) {
  __builtin_prefetch(&inst->objectKind);
  __builtin_prefetch(&inst->mask_index);
  __builtin_prefetch(&inst->bbox_left);
  __builtin_prefetch(&inst->iflags);
}
}  // namespace

int32_t CollisionTree::Search(const CollisionRect& rect, CollisionTreeCallback callback, void* context) {
  BusyScope busy(busy_);
  int32_t count = 0;
  SearchNodes(root_, rect, callback, context, &count);
  return count;
}

// Depth first in branch order, without recursion. The hits of the leaves are gathered a batch at a
// time and their instances fetched ahead before the visitor sees them, in the same order: each is
// a cache miss of its own in a large room, and the tree holds still while busy, so visiting a
// little later changes nothing.
bool CollisionTree::SearchNodes(const CollisionTreeNode* node, const CollisionRect& rect, CollisionTreeCallback cb,
                              void* ctx, int32_t* count) {
  // Each level leaves at most kCollisionTreeMaxBranches - 1 siblings waiting, and a tree whose
  // inner nodes hold two or more is at most 32 levels deep for 2^31 entries.
  constexpr int kStack = 64 * kCollisionTreeMaxBranches;
  const CollisionTreeNode* stack[kStack];
  int top = 0;
  stack[top++] = node;
  constexpr int kBatch = 32;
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
    const CollisionTreeNode* n = stack[--top];
    if (n->level > 0) {
      for (int i = n->count - 1; i >= 0; --i)
        if (Overlap(rect, n->branches[i].rect)) stack[top++] = n->branches[i].child;
      continue;
    }
    for (int i = 0; i < n->count; ++i) {
      if (!Overlap(rect, n->branches[i].rect)) continue;
      CInstance* inst = n->branches[i].data;
      if (cb && inst) PrefetchEntry(inst);
      batch[pending++] = inst;
      if (pending == kBatch && !flush()) return false;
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
  SearchLineRec(root_, sx, sy, w, h, visitor, context, &count);
  return count;
}

bool CollisionTree::SearchLineRec(const CollisionTreeNode* node, float x0, float y0, float w, float h,
                                  CollisionTreeCallback cb, void* ctx, int32_t* count) {
  for (int i = 0; i < node->count; ++i) {
    const CollisionTreeBranch& b = node->branches[i];
    if (!LineCrossesRect(x0, y0, w, h, b.rect)) continue;
    if (node->level > 0) {
      if (!SearchLineRec(b.child, x0, y0, w, h, cb, ctx, count)) return false;
    } else {
      ++*count;
      if (cb && !cb(b.data, ctx)) return false;
    }
  }
  return true;
}

// ---- the three trees

namespace {
CollisionTree* g_Trees[3] = {nullptr, nullptr, nullptr};
}

CollisionTree* CollisionTrees_Get(int32_t index) {
  if (index < 0 || index > 2) index = 0;
  if (!g_Trees[index]) g_Trees[index] = new CollisionTree();
  return g_Trees[index];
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
