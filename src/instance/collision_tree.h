// Collision spatial trees: R-trees (quadratic split) of instance bounding boxes, one per coordinate
// space (room layers, UI layers of kind 2, UI layers of kind 4). An instance is in at most one tree.
//
// Storage: one contiguous array of 128-byte nodes addressed by index (children are indices, not
// pointers), each node holding its branches' rects as four arrays so a visit tests all of them
// from one or two cache lines; the leaves' instance pointers sit in a parallel array, read only
// for the branches that overlap. Freed nodes go on an index free list and the array grows by
// doubling, so steady-state inserts and removes allocate nothing; node indices stay valid across
// growth, node addresses do not.
//
// Invariants: every node but the root holds 2..6 branches in slots 0..count-1; the root always
// exists (an empty tree is a leaf root with count 0). Rects are closed: rects that only touch
// overlap. Searches visit depth first in branch order, which is the order the queries answer in.
//
// Trees made with a leaf hook also keep, for each instance, the leaf its entry sits in (in the
// instance, through the hook) and each node's parent, so that removing an entry goes straight up
// from its leaf instead of searching down for it. That takes the same entry, and condenses and
// reinserts exactly as the search would, while every instance has one entry in the tree: a second
// entry of an instance, or an instance whose leaf record another live tree holds, turns the records
// off for the tree's life and removals search again.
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

constexpr int kCollisionTreeMaxBranches = 6;
constexpr int kCollisionTreeMinBranches = 2;

// A branch as the insert steps pass it: its rect and either a child node index (inner levels) or
// an instance (leaves).
struct CollisionTreeBranch {
  CollisionRect rect;
  int32_t child;   // inner nodes; -1 for leaf entries
  CInstance* data;  // leaves
};

struct alignas(64) CollisionTreeNode {
  float minx[kCollisionTreeMaxBranches];
  float miny[kCollisionTreeMaxBranches];
  float maxx[kCollisionTreeMaxBranches];
  float maxy[kCollisionTreeMaxBranches];
  int32_t child[kCollisionTreeMaxBranches];  // inner nodes: node indices; a free node: child[0] links the free list
  int16_t count;  // branches in use
  int16_t level;  // 0 leaf; -1 between allocation and first use
  int32_t parent;  // the node holding this one, -1 for the root (kept only by trees with a leaf hook)

  CollisionRect Rect(int i) const { return {minx[i], miny[i], maxx[i], maxy[i]}; }
  void SetRect(int i, const CollisionRect& r) {
    minx[i] = r.minx;
    miny[i] = r.miny;
    maxx[i] = r.maxx;
    maxy[i] = r.maxy;
  }
};
static_assert(sizeof(CollisionTreeNode) == 128, "two cache lines a node");

// Visitor of Search and SearchLine: false stops the walk.
using CollisionTreeCallback = bool (*)(CInstance* inst, void* context);

// Where an instance's entry sits: the tree (its serial; 0 none) and the leaf node.
struct CollisionTreeLeaf {
  uint32_t tree = 0;
  int32_t node = -1;
};
// The record of an instance, kept by the tree that holds the instance's entry.
using CollisionTreeLeafOf = CollisionTreeLeaf& (*)(CInstance* inst);

class CollisionTree {
 public:
  CollisionTree();  // no leaf records: removals search under the rect
  explicit CollisionTree(CollisionTreeLeafOf leafOf);
  ~CollisionTree();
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
  // True while removals go up from the leaf records (a tree with a leaf hook, none turned off).
  bool Tracked() const { return leafOf_ != nullptr && exact_; }
  // Starts fetching the leaf a record of this tree names (its node and its instance slots).
  void PrefetchLeaf(const CollisionTreeLeaf& record) const;
  // Read access for checks and tests; a node reference is good until the tree next changes.
  int32_t RootIndex() const { return root_; }
  const CollisionTreeNode* Root() const { return &nodes_[root_]; }
  const CollisionTreeNode& Node(int32_t index) const { return nodes_[index]; }
  CInstance* LeafData(int32_t node, int slot) const { return data_[DataSlot(node, slot)]; }
  // Nodes the array has room for; it only grows.
  int32_t Capacity() const { return capacity_; }
  static CollisionRect Cover(const CollisionTreeNode& node);
  static bool Overlap(const CollisionRect& a, const CollisionRect& b) {
    return !(a.minx > b.maxx || b.minx > a.maxx || a.miny > b.maxy || b.miny > a.maxy);
  }
  static bool LineCrossesRect(float x0, float y0, float width, float height, const CollisionRect& r);

 private:
  // Levels a tree can have: far more than 2..6 fan-out over 32-bit counts reaches.
  static constexpr int kMaxDepth = 64;
  struct ReinsertList;
  static uint32_t DataSlot(int32_t node, int slot) {
    return uint32_t(node) * kCollisionTreeMaxBranches + uint32_t(slot);
  }
  CollisionTreeBranch BranchOf(int32_t node, int slot) const;
  void SetBranch(int32_t node, int slot, const CollisionTreeBranch& b);
  // SetBranch for a branch that comes to this node from elsewhere: its parent link or its
  // instance's leaf record follows.
  void PlaceBranch(int32_t node, int slot, const CollisionTreeBranch& b);
  void MoveBranch(int32_t node, int to, int from);
  void InsertBranch(const CollisionTreeBranch& branch, int32_t level);
  void PlaceLeaf(CInstance* inst, int32_t node);
  // The leaf and slot of inst's entry from its record; false when the tree keeps none for it.
  bool FindTracked(CInstance* inst, int32_t* leaf, int* slot) const;
  // Whether a search under rect reaches the leaf: every branch on its path overlaps rect. `slots`
  // receives each node's slot in its parent, from the leaf up.
  bool PathOverlaps(int32_t leaf, const CollisionRect& rect, uint8_t* slots) const;
  void RemoveTracked(CInstance* inst, int32_t leaf, int slot, const uint8_t* path);
  void Condense(ReinsertList& list);
  int32_t AllocNode();
  void ReleaseNode(int32_t node);
  void Grow();
  bool InsertRectRec(const CollisionTreeBranch& branch, int32_t node, int32_t level, int32_t* split);
  int PickBranch(const CollisionRect& rect, int32_t node) const;
  bool AddBranch(const CollisionTreeBranch& branch, int32_t node, int32_t* split);
  void SplitNode(int32_t node, const CollisionTreeBranch& branch, int32_t* split);
  bool RemoveRectRec(const CollisionRect& rect, CInstance* inst, int32_t node, ReinsertList& list);
  bool SearchNodes(const CollisionRect& rect, CollisionTreeCallback cb, void* ctx, int32_t* count);
  bool SearchLineNodes(float x0, float y0, float w, float h, CollisionTreeCallback cb, void* ctx, int32_t* count);

  uint8_t busy_ = 0;
  bool exact_ = true;  // every instance has one entry here, and its record names it
  CollisionTreeLeafOf leafOf_ = nullptr;
  uint32_t serial_ = 0;  // unique among the trees of a process
  CollisionTree* nextLive_ = nullptr;  // the live trees with a leaf hook
  CollisionTreeNode* nodes_ = nullptr;
  CInstance** data_ = nullptr;  // DataSlot(node, slot): the leaves' instances
  void* nodeBlock_ = nullptr;   // the allocation nodes_ is aligned inside
  int32_t capacity_ = 0;
  int32_t used_ = 0;        // nodes handed out from the array's end
  int32_t freeList_ = -1;   // released nodes, linked through child[0]
  int32_t root_ = -1;
};

// The three trees; a slot is created empty on first use. index outside 0..2 reads tree 0.
CollisionTree* CollisionTrees_Get(int32_t index);
// Deletes the three trees.
void CollisionTrees_Free();
// Starts fetching the leaf an instance's entry sits in, when one of the three trees keeps its record:
// for a caller about to move the instance, with other work to do first.
void CollisionTrees_PrefetchLeaf(const CollisionTreeLeaf& record);
// Tree index of an instance from its flags word: 2 with 0x4000000, else 1 with 0x2000000, else 0.
int32_t CollisionTrees_IndexOf(uint32_t instanceFlags);
