#include "room/layer_order_internal.h"

#include "room/layers_internal.h"

namespace {

constexpr uint8_t kHasRoom = 1, kHasDynamic = 2;

LayerOrderNode& O(CLayer* l) { return l->order; }
const LayerOrderNode& O(const CLayer* l) { return l->order; }

// Treap priorities from the record's address: nothing to store, and the order's answers never
// depend on the tree's shape.
uint32_t Priority(const CLayer* l) {
  uint64_t x = reinterpret_cast<uintptr_t>(l);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

void Absorb(LayerOrderNode& o, const LayerOrderNode& c) {
  if (c.minDepth < o.minDepth) o.minDepth = c.minDepth;
  if (c.maxDepth > o.maxDepth) o.maxDepth = c.maxDepth;
  if (c.has & kHasRoom) o.maxRoomDepth = (o.has & kHasRoom) && o.maxRoomDepth >= c.maxRoomDepth ? o.maxRoomDepth : c.maxRoomDepth;
  if (c.has & kHasDynamic) {
    const bool had = (o.has & kHasDynamic) != 0;
    o.minDynamicDepth = had && o.minDynamicDepth <= c.minDynamicDepth ? o.minDynamicDepth : c.minDynamicDepth;
    o.maxDynamicDepth = had && o.maxDynamicDepth >= c.maxDynamicDepth ? o.maxDynamicDepth : c.maxDynamicDepth;
  }
  o.has |= c.has;
}

// Reads the layer's own fields: every change of its depth, kind or dynamic flag comes here.
void Pull(CLayer* x) {
  LayerOrderNode& o = O(x);
  o.depth = o.minDepth = o.maxDepth = x->depth;
  o.self = static_cast<uint8_t>((x->kind == kLayerKindRoom ? kHasRoom : 0) | (x->dynamic ? kHasDynamic : 0));
  o.has = o.self;
  if (o.self & kHasRoom) o.maxRoomDepth = x->depth;
  if (o.self & kHasDynamic) o.minDynamicDepth = o.maxDynamicDepth = x->depth;
  if (o.left != nullptr) Absorb(o, O(o.left));
  if (o.right != nullptr) Absorb(o, O(o.right));
}

bool SameAggregates(const LayerOrderNode& a, const LayerOrderNode& b) {
  return a.minDepth == b.minDepth && a.maxDepth == b.maxDepth && a.maxRoomDepth == b.maxRoomDepth &&
         a.minDynamicDepth == b.minDynamicDepth && a.maxDynamicDepth == b.maxDynamicDepth && a.has == b.has;
}

// x's subtree or fields changed: its aggregates and its ancestors' are made again, up to the first
// that comes out the same (those above it are then the same too).
void PullUp(CLayer* x) {
  for (; x != nullptr; x = O(x).parent) {
    const LayerOrderNode before = O(x);
    Pull(x);
    if (SameAggregates(before, O(x))) return;
  }
}

// x takes its parent's place; both subtrees' aggregates are made again.
void RotateUp(RoomLayers* rl, CLayer* x) {
  CLayer* p = O(x).parent;
  CLayer* g = O(p).parent;
  if (O(p).left == x) {
    O(p).left = O(x).right;
    if (O(x).right != nullptr) O(O(x).right).parent = p;
    O(x).right = p;
  } else {
    O(p).right = O(x).left;
    if (O(x).left != nullptr) O(O(x).left).parent = p;
    O(x).left = p;
  }
  O(p).parent = x;
  O(x).parent = g;
  if (g == nullptr) rl->orderRoot = x;
  else if (O(g).left == p) O(g).left = x;
  else O(g).right = x;
  Pull(p);
  Pull(x);
}

// n goes into the tree as the in-order predecessor of `before` (null: last).
void TreeInsertBefore(RoomLayers* rl, CLayer* before, CLayer* n) {
  O(n) = LayerOrderNode{};
  CLayer* root = rl->orderRoot;
  if (root == nullptr) {
    rl->orderRoot = n;
    Pull(n);
    return;
  }
  CLayer* parent;
  bool left = false;
  if (before == nullptr) {
    parent = root;
    while (O(parent).right != nullptr) parent = O(parent).right;
  } else if (O(before).left == nullptr) {
    parent = before;
    left = true;
  } else {
    parent = O(before).left;
    while (O(parent).right != nullptr) parent = O(parent).right;
  }
  (left ? O(parent).left : O(parent).right) = n;
  O(n).parent = parent;
  Pull(n);
  PullUp(parent);
  const uint32_t pn = Priority(n);
  while (O(n).parent != nullptr && pn > Priority(O(n).parent)) RotateUp(rl, n);
}

void TreeRemove(RoomLayers* rl, CLayer* n) {
  while (O(n).left != nullptr && O(n).right != nullptr)
    RotateUp(rl, Priority(O(n).left) > Priority(O(n).right) ? O(n).left : O(n).right);
  CLayer* child = O(n).left != nullptr ? O(n).left : O(n).right;
  CLayer* p = O(n).parent;
  if (child != nullptr) O(child).parent = p;
  if (p == nullptr) rl->orderRoot = child;
  else if (O(p).left == n) O(p).left = child;
  else O(p).right = child;
  PullUp(p);
  O(n) = LayerOrderNode{};
}

// ---- searches: a test on one layer (Self) and the exact test of whether a subtree holds one (Sub)

// Both children are fetched before the left one is read: a descent through a large list misses
// the cache at every level, and the step after the test reads one of them.
inline void FetchChildren(const CLayer* t) {
  if (O(t).left != nullptr) __builtin_prefetch(&O(O(t).left));
  if (O(t).right != nullptr) __builtin_prefetch(&O(O(t).right));
}

template <typename Test>
CLayer* FirstIn(CLayer* t, const Test& test) {
  if (t == nullptr || !test.Sub(O(t))) return nullptr;
  for (;;) {
    FetchChildren(t);
    CLayer* l = O(t).left;
    if (l != nullptr && test.Sub(O(l))) t = l;
    else if (test.Self(t)) return t;
    else t = O(t).right;
  }
}

template <typename Test>
CLayer* LastIn(CLayer* t, const Test& test) {
  if (t == nullptr || !test.Sub(O(t))) return nullptr;
  for (;;) {
    FetchChildren(t);
    CLayer* r = O(t).right;
    if (r != nullptr && test.Sub(O(r))) t = r;
    else if (test.Self(t)) return t;
    else t = O(t).left;
  }
}

// The first layer after x in list order that passes.
template <typename Test>
CLayer* FirstAfter(const CLayer* x, const Test& test) {
  if (CLayer* r = FirstIn(O(x).right, test)) return r;
  for (CLayer* p = O(x).parent; p != nullptr; x = p, p = O(p).parent) {
    if (O(p).left != x) continue;
    if (test.Self(p)) return p;
    if (CLayer* r = FirstIn(O(p).right, test)) return r;
  }
  return nullptr;
}

template <typename Test>
CLayer* LastBefore(const CLayer* x, const Test& test) {
  if (CLayer* r = LastIn(O(x).left, test)) return r;
  for (CLayer* p = O(x).parent; p != nullptr; x = p, p = O(p).parent) {
    if (O(p).right != x) continue;
    if (test.Self(p)) return p;
    if (CLayer* r = LastIn(O(p).left, test)) return r;
  }
  return nullptr;
}

bool HasRoomAbove(const LayerOrderNode& o, int32_t d) { return (o.has & kHasRoom) && o.maxRoomDepth > d; }
bool HasDynamicFrom(const LayerOrderNode& o, int32_t d) { return (o.has & kHasDynamic) && o.maxDynamicDepth >= d; }
bool HasDynamicTo(const LayerOrderNode& o, int32_t d) { return (o.has & kHasDynamic) && o.minDynamicDepth <= d; }
// The searches read the copies in the node (the same as the layer's fields once pulled).
bool IsRoom(const CLayer* l) { return (O(l).self & kHasRoom) != 0; }
bool IsDynamic(const CLayer* l) { return (O(l).self & kHasDynamic) != 0; }
int32_t DepthOf(const CLayer* l) { return O(l).depth; }

// A kind-1 layer deeper than d.
struct RoomAbove {
  int32_t d;
  bool Self(const CLayer* l) const { return IsRoom(l) && DepthOf(l) > d; }
  bool Sub(const LayerOrderNode& o) const { return HasRoomAbove(o, d); }
};
// A kind-1 layer, or any deeper than d.
struct RoomOrAbove {
  int32_t d;
  bool Self(const CLayer* l) const { return IsRoom(l) || DepthOf(l) > d; }
  bool Sub(const LayerOrderNode& o) const { return (o.has & kHasRoom) || o.maxDepth > d; }
};
// A kind-1 layer deeper than d, or a candidate at d: a dynamic layer at or above it, or (not only
// dynamic ones) a kind-1 layer at or above it.
struct ByDepth {
  int32_t d;
  bool dynamicOnly;
  bool Self(const CLayer* l) const {
    const int32_t depth = DepthOf(l);
    return (IsRoom(l) && depth > d) || (dynamicOnly ? IsDynamic(l) && depth >= d : IsRoom(l) && depth >= d);
  }
  bool Sub(const LayerOrderNode& o) const {
    if (dynamicOnly) return HasRoomAbove(o, d) || HasDynamicFrom(o, d);
    return (o.has & kHasRoom) && o.maxRoomDepth >= d;
  }
};
// Backwards: a layer shallower than d, or (merging) a dynamic one at d or shallower.
struct Below {
  int32_t d;
  bool merge;
  bool Self(const CLayer* l) const { return DepthOf(l) < d || (merge && IsDynamic(l) && DepthOf(l) <= d); }
  bool Sub(const LayerOrderNode& o) const { return o.minDepth < d || (merge && HasDynamicTo(o, d)); }
};
// Forwards: a layer deeper than d, or (merging) a dynamic one at d or deeper.
struct Above {
  int32_t d;
  bool merge;
  bool Self(const CLayer* l) const { return DepthOf(l) > d || (merge && IsDynamic(l) && DepthOf(l) >= d); }
  bool Sub(const LayerOrderNode& o) const { return o.maxDepth > d || (merge && HasDynamicFrom(o, d)); }
};

// Whether a comes before b in list order (both in the same tree).
bool Precedes(const CLayer* a, const CLayer* b) {
  if (a == b) return false;
  int ha = 0, hb = 0;
  for (const CLayer* x = a; O(x).parent != nullptr; x = O(x).parent) ++ha;
  for (const CLayer* x = b; O(x).parent != nullptr; x = O(x).parent) ++hb;
  const CLayer* ca = nullptr;
  const CLayer* cb = nullptr;
  for (; ha > hb; --ha) ca = a, a = O(a).parent;
  for (; hb > ha; --hb) cb = b, b = O(b).parent;
  if (a == b) return ca != nullptr ? ca == O(a).left : cb == O(a).right;
  while (O(a).parent != O(b).parent) a = O(a).parent, b = O(b).parent;
  return O(O(a).parent).left == a;
}

}  // namespace

uint32_t LayerNameKey::Hash(const char* name) {
  uint32_t h = 2166136261u;
  for (; *name != 0; ++name) {
    unsigned char c = static_cast<unsigned char>(*name);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    h = (h ^ c) * 16777619u;
  }
  return h;
}

bool LayerNameKey::Equal(const char* a, const char* b) { return a == b || Layer_NameEquals(a, b); }

void LayerList_Name(RoomLayers* rl, CLayer* n) {
  n->nameNext = nullptr;
  if (n->name == nullptr) return;
  if (LayerNameMap::Slot* s = rl->nameMap.Find(n->name)) {
    n->nameNext = s->value;
    s->value = n;
    s->key = n->name;
    return;
  }
  rl->nameMap.Insert(n->name, n);
}

void LayerList_Unname(RoomLayers* rl, CLayer* n) {
  if (n->name == nullptr) return;
  const int i = rl->nameMap.FindIndex(n->name);
  if (i < 0) return;
  LayerNameMap::Slot& s = rl->nameMap.slots()[i];
  CLayer** link = &s.value;
  while (*link != nullptr && *link != n) link = &(*link)->nameNext;
  if (*link == nullptr) return;
  *link = n->nameNext;
  n->nameNext = nullptr;
  if (s.value == nullptr) rl->nameMap.RemoveAt(i);
  else s.key = s.value->name;  // the key must stay a live name
}

void LayerList_LinkBefore(RoomLayers* rl, CLayer* before, CLayer* n) {
  if (before != nullptr) rl->layers.InsertBefore(before, n);
  else rl->layers.AddTail(n);
  TreeInsertBefore(rl, before, n);
  LayerList_Name(rl, n);
}

void LayerList_Unlink(RoomLayers* rl, CLayer* n) {
  LayerList_Unname(rl, n);
  TreeRemove(rl, n);
  rl->layers.Remove(n);
}

void LayerList_MoveAfter(RoomLayers* rl, CLayer* n, CLayer* after) {
  rl->layers.Remove(n);
  TreeRemove(rl, n);
  if (after != nullptr) rl->layers.InsertAfter(after, n);
  else rl->layers.AddHead(n);
  TreeInsertBefore(rl, n->next, n);
}

void LayerList_MoveBefore(RoomLayers* rl, CLayer* n, CLayer* before) {
  rl->layers.Remove(n);
  TreeRemove(rl, n);
  if (before != nullptr) rl->layers.InsertBefore(before, n);
  else rl->layers.AddTail(n);
  TreeInsertBefore(rl, before, n);
}

void LayerList_ForgetIndexes(RoomLayers* rl) {
  rl->orderRoot = nullptr;
  if (rl->nameMap.count() > 0) rl->nameMap.Clear();
}

void LayerList_Refresh(CLayer* n) { PullUp(n); }

CLayer* LayerList_InsertionPoint(const RoomLayers* rl, const CLayer* n) {
  if (n->kind == kLayerKindRoom) return FirstIn(rl->orderRoot, RoomAbove{n->depth});
  return FirstIn(rl->orderRoot, RoomOrAbove{n->depth});
}

CLayer* LayerList_FindByDepth(const RoomLayers* rl, int32_t depth, bool dynamicOnly) {
  const ByDepth test{depth, dynamicOnly};
  for (CLayer* l = FirstIn(rl->orderRoot, test); l != nullptr; l = FirstAfter(l, test)) {
    if (!IsRoom(l)) continue;  // a dynamic layer of another kind: no stop, no answer
    return l->depth == depth ? l : nullptr;
  }
  return nullptr;
}

CLayer* LayerList_WalkBack(const CLayer* n, bool merge) { return LastBefore(n, Below{n->depth, merge}); }

CLayer* LayerList_WalkForward(const CLayer* n, bool merge) { return FirstAfter(n, Above{n->depth, merge}); }

CLayer* LayerList_FindByName(RoomLayers* rl, const char* name) {
  const LayerNameMap::Slot* s = rl->nameMap.Find(name);
  if (s == nullptr) return nullptr;
  CLayer* first = s->value;
  for (CLayer* l = first->nameNext; l != nullptr; l = l->nameNext)
    if (Precedes(l, first)) first = l;
  return first;
}
