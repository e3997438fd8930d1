// Collision spatial trees: R-trees (quadratic split) of instance bounding boxes, one per coordinate
// space (room layers, UI layers of kind 2, UI layers of kind 4). An instance is in at most one tree.
//
// Invariants: every node but the root holds 2..6 branches in slots 0..count-1; the root always
// exists (an empty tree is a leaf root with count 0). Nodes come from 1024-node blocks with a free
// list and go back to the heap only with the tree, so steady-state inserts and removes allocate
// nothing. Rects are closed: rects that only touch overlap.
//
// The busy flag is set while a search walks the tree (nested searches keep it set until the
// outermost one ends); bounding-box updates leave a busy tree alone, so an entry may keep a stale
// rect, which removal's second look under the root's cover still finds.
//
// Threading: main thread only; no locks.
#pragma once

#include <cstdint>

struct CInstance;

struct CollisionRect {
  float minx, miny, maxx, maxy;
};

struct CollisionTreeNode;

struct CollisionTreeBranch {
  CollisionRect rect;
  CollisionTreeNode* child;  // inner nodes
  CInstance* data;           // leaves
};

constexpr int kCollisionTreeMaxBranches = 6;
constexpr int kCollisionTreeMinBranches = 2;

struct CollisionTreeNode {
  int32_t count;  // branches in use
  int32_t level;  // 0 leaf; -1 between allocation and first use
  CollisionTreeBranch branches[kCollisionTreeMaxBranches];
};

struct CollisionTreeNodePool {
  static constexpr int32_t kBlockCapacity = 1024;
  CollisionTreeNode** blocks = nullptr;
  int32_t blockCount = 0;
  int32_t nextIndex = 0;  // next unused node of the newest block
  CollisionTreeNode* freeList = nullptr;

  CollisionTreeNodePool();
  ~CollisionTreeNodePool();
  CollisionTreeNodePool(const CollisionTreeNodePool&) = delete;
  CollisionTreeNodePool& operator=(const CollisionTreeNodePool&) = delete;
  CollisionTreeNode* Alloc();
  void Release(CollisionTreeNode* node);
  void AddBlock();
};

// Visitor of Search and SearchLine: false stops the walk.
using CollisionTreeCallback = bool (*)(CInstance* inst, void* context);

class CollisionTree {
 public:
  CollisionTree();
  virtual ~CollisionTree();
  CollisionTree(const CollisionTree&) = delete;
  CollisionTree& operator=(const CollisionTree&) = delete;

  void Insert(const CollisionRect& rect, CInstance* inst);
  // Looks under rect first, then under the root's cover. True when an entry was removed.
  bool Remove(const CollisionRect& rect, CInstance* inst);
  bool RemoveAnywhere(CInstance* inst);
  // Calls back for every leaf entry overlapping rect; returns the entries visited. Null callback
  // only counts.
  int32_t Search(const CollisionRect& rect, CollisionTreeCallback callback, void* context);
  // Visits the leaf entries whose (pixel-inclusive) rect the line crosses.
  int32_t SearchLine(float x1, float y1, float x2, float y2, CollisionTreeCallback visitor, void* context);

  // Inner steps for callers that keep their own bookkeeping.
  void InsertRect(const CollisionTreeBranch& branch, int32_t level);
  // Removes inst's entry under rect and then reinserts the eliminated nodes and collapses the root.
  bool RemoveRect(const CollisionRect& rect, CInstance* inst);

  bool Busy() const { return busy_ != 0; }
  const CollisionTreeNode* Root() const { return root_; }
  const CollisionTreeNodePool& Pool() const { return pool_; }
  static CollisionRect Cover(const CollisionTreeNode* node);
  static bool Overlap(const CollisionRect& a, const CollisionRect& b) {
    return !(a.minx > b.maxx || b.minx > a.maxx || a.miny > b.maxy || b.miny > a.maxy);
  }
  static bool LineCrossesRect(float x0, float y0, float width, float height, const CollisionRect& r);

 private:
  struct ReinsertList;
  CollisionTreeNode* AllocNode();
  bool InsertRectRec(const CollisionTreeBranch& branch, CollisionTreeNode* node, int32_t level,
                     CollisionTreeNode** split);
  static int PickBranch(const CollisionRect& rect, const CollisionTreeNode* node);
  bool AddBranch(const CollisionTreeBranch& branch, CollisionTreeNode* node, CollisionTreeNode** split);
  void SplitNode(CollisionTreeNode* node, const CollisionTreeBranch& branch, CollisionTreeNode** split);
  bool RemoveRectRec(const CollisionRect& rect, CInstance* inst, CollisionTreeNode* node, ReinsertList& list);
  bool SearchNodes(const CollisionTreeNode* node, const CollisionRect& rect, CollisionTreeCallback cb, void* ctx,
                 int32_t* count);
  bool SearchLineRec(const CollisionTreeNode* node, float x0, float y0, float w, float h, CollisionTreeCallback cb,
                     void* ctx, int32_t* count);

  uint8_t busy_ = 0;
  CollisionTreeNodePool pool_;
  CollisionTreeNode* root_ = nullptr;
};

// The three trees; a slot is created empty on first use. index outside 0..2 reads tree 0.
CollisionTree* CollisionTrees_Get(int32_t index);
// Deletes the three trees.
void CollisionTrees_Free();
// Tree index of an instance from its flags word: 2 with 0x4000000, else 1 with 0x2000000, else 0.
int32_t CollisionTrees_IndexOf(uint32_t instanceFlags);
