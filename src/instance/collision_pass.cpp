/*
 * Finds touching instances and fires a Collision event on both sides of each confirmed pair. One
 * process-wide Pass, reached through P(), holds the lists, the pair array and the stamp these
 * functions share. MarkCollisionDirty feeds the lists; Collision_ProcessEvents drains them: boxes
 * first, then tree searches that only gather pairs, then tests and events. With rollback active,
 * object pairs with a managed side are tested by walking instance lists instead.
 */
#include "instance/collision_pass.h"

#include <algorithm>
#include <cstdlib>

#include "core/memory_manager.h"
#include "instance/collision_sprite.h"
#include "instance/collision_tree.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/geometry.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/path_follow.h"
#include "instance/world.h"
#include "vm/errors.h"

namespace {

constexpr uint32_t kExcluded = kInstDeleted | kInstDeactivated | kInstTimedDestroy;
constexpr uint32_t kFrameShape = 0x200;

// An intrusive list threaded through one node member of CInstance.
struct CollisionList {
  CollisionListNode CInstance::*node;
  CInstance* first = nullptr;
  CInstance* last = nullptr;
  int32_t count = 0;

  // The head has no prev, hence the second test; both rely on Unlink resetting the node.
  bool Contains(const CInstance* i) const { return (i->*node).prev || first == i; }
  void Unlink(CInstance* i) {
    if (!Contains(i)) return;
    CollisionListNode& n = i->*node;
    if (n.prev) (n.prev->*node).next = n.next;
    else first = n.next;
    if (n.next) (n.next->*node).prev = n.prev;
    else last = n.prev;
    n = CollisionListNode{};
    --count;
  }
  // An instance already listed moves to the head and is not counted twice: pushing C onto A, B, C
  // gives C, A, B, count still 3.
  void PushHead(CInstance* i) {
    if (first == i) return;
    Unlink(i);
    CollisionListNode& n = i->*node;
    n.prev = nullptr;
    n.next = first;
    if (first) (first->*node).prev = i;
    else last = i;
    first = i;
    ++count;
  }
  // Unlinks one by one so that each instance's own node is reset; dropping only the head would
  // leave them looking listed.
  void Clear() {
    while (first) Unlink(first);
  }
};

struct Pass {
  CollisionList dirty{&CInstance::collisionDirtyNode};
  CollisionList events{&CInstance::collisionEventNode};
  CollisionPair* pairs = nullptr;
  int32_t pairCount = 0;
  int32_t pairCapacity = 0;
  uint32_t stamp = 1;
  uint32_t candidates = 0;
  uint32_t confirmed = 0;
  std::vector<CInstance*> requeue;  // reused between passes
};

Pass& P() {
  static Pass p;
  return p;
}

// The first growth gives 64 entries (max(0, 32) * 2), the next 128. Growth can move the array, so
// a pointer from CollisionPairs_Get must not be kept across a pass.
void PushPair(CInstance* self, CInstance* other) {
  Pass& p = P();
  if (p.pairCount >= p.pairCapacity) {
    const int32_t cap = std::max(p.pairCapacity, 32) * 2;
    const uint64_t bytes = uint64_t(cap) * sizeof(CollisionPair);
    void* mem = MemoryManager::ReAlloc(p.pairs, bytes, __FILE__, __LINE__);
    if (!mem) {
      vm::RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n", (unsigned long long)bytes);
      std::abort();
    }
    p.pairs = static_cast<CollisionPair*>(mem);
    p.pairCapacity = cap;
  }
  p.pairs[p.pairCount++] = {self, other};
}

// Whether two instances' objects are joined by a Collision event, remembered per pass for the four
// values the answer is made of: no code runs while the pass gathers its pairs, so no event table
// changes, and a stream of candidates of a few objects costs a probe each instead of two lookups.
struct LinkMemo {
  const CObjectDef* selfObject;
  const CObjectDef* foundObject;
  int32_t selfIndex, foundIndex;
  uint32_t stamp;  // the pass it was made in; 0 never
  bool linked;
};
constexpr uint32_t kLinkMemoSize = 64;

// Different keys can share a slot, the newer answer replacing the older, so the caller must
// compare the whole key. The mask needs a power-of-two size.
LinkMemo& MemoSlot(const CObjectDef* so, const CObjectDef* fo, int32_t si, int32_t fi) {
  static LinkMemo memo[kLinkMemoSize] = {};  // answers of the running pass only (stamped)
  uint64_t h = reinterpret_cast<uintptr_t>(so) * 0x9e3779b97f4a7c15ull ^ reinterpret_cast<uintptr_t>(fo);
  h = (h ^ (h >> 31)) * 0xbf58476d1ce4e5b9ull ^ (uint64_t(uint32_t(si)) << 32 | uint32_t(fi));
  h ^= h >> 29;
  return memo[h & (kLinkMemoSize - 1)];
}

bool Linked(const CInstance* self, const CInstance* found, uint32_t stamp) {
  const CObjectDef* so = self->object;
  const CObjectDef* fo = found->object;
  const int32_t si = self->object_index, fi = found->object_index;
  LinkMemo& m = MemoSlot(so, fo, si, fi);
  if (m.stamp == stamp && m.selfObject == so && m.foundObject == fo && m.selfIndex == si && m.foundIndex == fi)
    return m.linked;
  const bool linked = (so && so->GetEvent(EventType_Collision, fi)) || (fo && fo->GetEvent(EventType_Collision, si));
  m = {so, fo, si, fi, stamp, linked};
  return linked;
}

// Returns true throughout so that the search around ctx, the searched instance, runs to its end. A
// found instance with this pass's stamp has had its own search: after A pushed (A, B), B's search
// meets A and skips it.
bool PairFilter(CInstance* found, void* ctx) {
  CInstance* self = static_cast<CInstance*>(ctx);
  Pass& p = P();
  ++p.candidates;
  if (found == self || found->collisionStamp == p.stamp) return true;
  if (Linked(self, found, p.stamp)) PushPair(self, found);
  return true;
}

CollisionRect BoxOf(const CInstance* i) {
  return {std::min(i->bbox_left, i->bbox_right), std::min(i->bbox_top, i->bbox_bottom),
          std::max(i->bbox_left, i->bbox_right), std::max(i->bbox_top, i->bbox_bottom)};
}

void MoveBack(CInstance* i) {
  i->SetPosition(i->xprevious, i->yprevious);
  if (InstancePathTimeline* st = i->path_timeline) st->pathPosition = st->pathPositionPrevious;
}

// Steps d, e and f of a confirmed pair.
void ResolvePair(CInstance* a, CInstance* b) {
  const bool solid = ((a->iflags | b->iflags) & kInstSolid) != 0;
  if (solid) {
    MoveBack(a);
    MoveBack(b);
  }
  // Read before the first event, which may change a's object; b's event still gets the index a had
  // before it.
  const int32_t aObj = a->object_index, bObj = b->object_index;
  PerformEvent_Safe(a, b, EventType_Collision, bObj);
  PerformEvent_Safe(b, a, EventType_Collision, aObj);
  // Repeats the step with whatever speed the events left. An instance without a path, put back to
  // x 10, goes to 14 with hspeed 4, or to 6 if its event made that -4. If the two still touch,
  // both go back again.
  if (solid && Collision_Settings().compatibility) {
    for (CInstance* i : {a, b}) {
      Instance_UpdatePath(i);
      i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
      // The re-test must see the moved boxes, not the ones from before the put-back.
      i->UpdateBoundingBox();
    }
    if (CInstance::CollidesWithInstance(a, b, false)) {
      MoveBack(a);
      MoveBack(b);
    }
  }
}

bool UsableForManaged(const CInstance* i) { return !(i->iflags & kExcluded); }

}  // namespace

// Skips an instance that is not solid and whose object has neither Collision events nor an earlier
// query. A solid or queried one without such events goes on the dirty list alone.
void CInstance::MarkCollisionDirty() {
  if (!object) return;
  if (!(object->flags & (kObjHasCollisionEvents | kObjCollisionQueried)) && !(iflags & kInstSolid)) return;
  P().dirty.PushHead(this);
  LinkCollisionEventList();
}

void CInstance::LinkCollisionEventList() {
  if (object && (object->flags & kObjHasCollisionEvents)) P().events.PushHead(this);
}

void CollisionLists_Unlink(CInstance* inst) {
  P().dirty.Unlink(inst);
  P().events.Unlink(inst);
}

bool CollisionDirtyList_Contains(const CInstance* inst) { return P().dirty.Contains(inst); }
bool CollisionEventList_Contains(const CInstance* inst) { return P().events.Contains(inst); }
int32_t CollisionEventList_Count() { return P().events.count; }
int32_t CollisionPairs_Count() { return P().pairCount; }
const CollisionPair* CollisionPairs_Get() { return P().pairs; }
uint32_t Collision_PassStamp() { return P().stamp; }
uint32_t Collision_ConfirmedCount() { return P().confirmed; }

void CollisionDirtyList_Flush() {
  CollisionList& d = P().dirty;
  while (CInstance* i = d.first) {
    d.Unlink(i);
    // The next one's leaf comes in while this box is made and moved (the unlink touched the line
    // its record is on); each is a miss of its own in a large room.
    if (d.first) CollisionTrees_PrefetchLeaf(d.first->collisionLeaf);
    if (!(i->iflags & kExcluded)) i->ComputeBoundingBox(true);
  }
}

void Collision_ProcessEvents() {
  Pass& p = P();
  p.pairCount = 0;
  p.requeue.clear();
  // The searches below read both the instances' boxes and the trees, so pending changes go in
  // first.
  CollisionDirtyList_Flush();

  while (CInstance* self = p.events.first) {
    if (self->iflags & kExcluded) {
      p.events.Unlink(self);
      continue;
    }
    CollisionTree* tree = CollisionTrees_Get(CollisionTrees_IndexOf(self->iflags));
    tree->Search(BoxOf(self), &PairFilter, self);
    p.events.Unlink(self);
    if (self->iflags & kFrameShape) {
      const int32_t spr = self->mask_index >= 0 ? self->mask_index : self->sprite_index;
      const CollisionSprite* cs = CollisionSprite_Get(spr);
      // Stays due for the next pass without being marked again. It waits in requeue because
      // pushing it onto the event list now would keep this loop from ending.
      if (cs && cs->frames >= 2) p.requeue.push_back(self);
    }
    self->collisionStamp = p.stamp;
  }
  // Retires the stamps set above and the remembered links in one step, before an event of this
  // pass runs.
  ++p.stamp;
  p.candidates = 0;
  p.confirmed = 0;
  // Head insertion in reverse keeps the requeued instances in search order.
  for (auto it = p.requeue.rbegin(); it != p.requeue.rend(); ++it) p.events.PushHead(*it);

  const int32_t n = p.pairCount;
  for (int32_t k = 0; k < n; ++k) {
    CInstance* self = p.pairs[k].self;
    CInstance* other = p.pairs[k].other;
    if (!CInstance::CollidesWithInstance(self, other, false)) continue;
    if ((self->iflags | other->iflags) & kInstDeactivated) continue;
    ++p.confirmed;
    // The search unlinked it; this gets it searched next pass even if it stays still, provided its
    // object has Collision events.
    other->LinkCollisionEventList();
    ResolvePair(self, other);
  }

  if (!Collision_Settings().rollbackActive) return;
  // Each key packs two object indices: 0x0000000500000003 gives object 3 as a and object 5 as b.
  for (uint64_t key : ObjectCollisionPairSet()) {
    CObjectDef* a = Object_Find(int32_t(uint32_t(key)));
    CObjectDef* b = Object_Find(int32_t(uint32_t(key >> 32)));
    if (!a || !b || !((a->flags | b->flags) & kObjManaged)) continue;
    for (InstanceNode* na = a->instances.head; na; na = na->next) {
      if (!UsableForManaged(na->value)) continue;
      for (InstanceNode* nb = b->instances.head; nb; nb = nb->next) {
        // na is checked again because an event fired for an earlier nb may have retired it.
        if (!UsableForManaged(nb->value) || !UsableForManaged(na->value)) continue;
        if (CInstance::CollidesWithInstance(na->value, nb->value, true)) ResolvePair(na->value, nb->value);
      }
    }
  }
}

void CollisionTree_Clear() {
  CollisionTrees_Free();
  for (int32_t t = 0; t < 3; ++t) CollisionTrees_Get(t);
  P().dirty.Clear();
  P().events.Clear();
}

void Collision_Reset() {
  CollisionTrees_Free();
  P().dirty.Clear();
  P().events.Clear();
  Collision_Settings() = CollisionSettings{};
}

void CollisionTree_Rebuild(bool clearQueryMarks) {
  CollisionTrees_Free();
  for (int32_t t = 0; t < 3; ++t) CollisionTrees_Get(t);
  CRoom* room = Room_Current();
  if (!room) return;
  if (clearQueryMarks) Object_ForEach([](CObjectDef* o) { o->flags &= ~kObjCollisionQueried; });
  uint32_t exclude = 0x108003u;
  // Managed instances stay out of the trees during rollback; the object-pair walk in
  // Collision_ProcessEvents tests them.
  if (Collision_Settings().rollbackActive) exclude |= kInstManaged;
  for (CInstance* i : room->active) {
    // The flag refers to the freed trees; left set, it would keep EnterTree from inserting the
    // instance.
    i->iflags &= ~kInstInCollisionTree;
    i->iflags |= kInstBBoxDirty;
    i->MarkCollisionDirty();
    if (!(i->iflags & exclude) && i->object && (i->object->flags & kObjCollisionTreeAllowed))
      i->ComputeBoundingBox(true);
  }
  for (CInstance* i : room->deactivated) i->iflags &= ~kInstInCollisionTree;
}
