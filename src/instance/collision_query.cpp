#include "instance/collision_query.h"
#include "instance/collision_query_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log_console.h"
#include "ds/ds.h"
#include "instance/collision_pass.h"
#include "instance/collision_sprite.h"
#include "instance/collision_tree.h"
#include "instance/geometry.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "value/value.h"
#include "vm/errors.h"

namespace {

constexpr uint32_t kExcluded = kInstDeleted | kInstDeactivated | kInstTimedDestroy;
constexpr uint32_t kWaitingForObjectChange = 0x40000;
static_assert(((kExcluded | kWaitingForObjectChange) & ~kInstCountBits) == 0, "the kept counts follow these flags");
constexpr int32_t kAll = -3;

CInstance* AsInstance(CScriptObject* o) {
  return (o && o->objectKind == OBJECT_KIND_INSTANCE) ? static_cast<CInstance*>(o) : nullptr;
}

bool IsObjectIndex(int32_t target) { return target >= 0 && uint32_t(target) < kObjectIndexLimit; }

uint32_t TreeExclusionMask() {
  uint32_t m = kInstDeleted | kInstDeactivated | kInstInCollisionTree | kInstTimedDestroy;
  if (Collision_Settings().rollbackActive) m |= kInstManaged;
  return m;
}

CollisionRect BoxOf(const CInstance* i) {
  return {std::min(i->bbox_left, i->bbox_right), std::min(i->bbox_top, i->bbox_bottom),
          std::max(i->bbox_left, i->bbox_right), std::max(i->bbox_top, i->bbox_bottom)};
}

// Puts an instance into the tree of its index, once.
void EnterTree(CInstance* i) {
  if (i->iflags & TreeExclusionMask()) return;
  const int32_t spriteIndex = i->mask_index >= 0 ? i->mask_index : i->sprite_index;
  if (!CollisionSprite_Get(spriteIndex)) return;
  if (i->iflags & kInstBBoxDirty) i->ComputeBoundingBox(true);  // may insert it already
  if (i->iflags & kInstInCollisionTree) return;
  CollisionTrees_Get(CollisionTrees_IndexOf(i->iflags))->Insert(BoxOf(i), i);
  i->iflags |= kInstInCollisionTree;
}

// Negative targets other than all name nothing.
bool OddTarget(int32_t target, const char* line) {
  if (target >= 0 || target == kAll) return false;
  DebugOutputConsole()->Output("%s\n", line);
  return true;
}

bool MatchTarget(const CInstance* c, int32_t target) {
  if (!c || (c->iflags & kExcluded) || c->objectKind != OBJECT_KIND_INSTANCE) return false;
  if (target == kAll) return true;
  if (target < 0) return false;
  if (IsObjectIndex(target)) return c->object_index == target || (c->object && c->object->HasAncestor(target));
  return c->id == target;
}

// A query under way: its record, and what the place tests and the search keep beside it.
struct Query : CollisionQuery {
  explicit Query(const CollisionQuery& q) : CollisionQuery(q) {}
  explicit Query(CollisionShape s) { shape = s; }
  bool refresh = false;          // place tests: refresh the candidate's box first
  CInstance* placed = nullptr;   // place tests: the instance being placed
  CInstance* result = nullptr;
  CollisionSpriteMemo sprites{};  // the shape tests' views: no script code runs during a query
};

bool Collides(Query& q, CInstance* c) {
  switch (q.shape) {
    case CollisionShape::Point:
      return c->CollidesWithPoint(q.x1, q.y1, q.precise, &q.sprites);
    case CollisionShape::Rectangle:
      return c->CollidesWithRectangle(q.precise, q.x1, q.y1, q.x2, q.y2, &q.sprites);
    case CollisionShape::Ellipse:
      return c->CollidesWithEllipse(q.precise, q.x1, q.y1, q.x2, q.y2, &q.sprites);
    case CollisionShape::Line:
      return c->CollidesWithLine(q.precise, q.x1, q.y1, q.x2, q.y2, &q.sprites);
    case CollisionShape::PlaceFree:
      if (!(c->iflags & kInstSolid)) return false;
      [[fallthrough]];
    case CollisionShape::Place:
    case CollisionShape::PlaceEmpty:
      if (q.refresh && (c->iflags & kInstBBoxDirty)) c->ComputeBoundingBox(true);
      return CInstance::CollidesWithInstance(c, q.placed, false);
  }
  return false;
}

// Matches and tests one candidate; false stops the walk (first hit found without a list).
bool Visit(CInstance* c, void* ctx) {
  Query& q = *static_cast<Query*>(ctx);
  if (!MatchTarget(c, q.target)) return true;
  if (q.notMe && c == q.notMe) return true;
  if (q.placed && c->id == q.placed->id) return true;
  if (!Collides(q, c)) return true;
  if (q.list) {
    q.list->Append(c);
    return true;
  }
  q.result = c;
  return false;
}

// place_empty's walk: every listed instance of the tree index, deactivated ones still listed too.
bool VisitListed(CInstance* c, Query& q) {
  if (c == q.placed || (c->iflags & kInstDeleted)) return true;
  if (!Collides(q, c)) return true;
  q.result = c;
  return false;
}

// Searches one tree, or all three for -1, until a first-hit query has its hit.
void SearchTree(Query& q, int32_t treeIndex, const CollisionRect& box) {
  for (int32_t t = 0; t < 3 && (q.list || !q.result); ++t) {
    if (treeIndex >= 0 && t != treeIndex) continue;
    CollisionTree* tree = CollisionTrees_Get(t);
    if (q.shape == CollisionShape::Line) tree->SearchLine(q.x1, q.y1, q.x2, q.y2, &Visit, &q);
    else tree->Search(box, &Visit, &q);
  }
}

// Mode 2 and the always-walking queries.
void Walk(Query& q) {
  CRoom* room = Room_Current();
  if (!room) return;
  auto step = [&q](CInstance* c) {
    if (q.treeIndex >= 0 && CollisionTrees_IndexOf(c->iflags) != q.treeIndex) return true;
    return Visit(c, &q);
  };
  if (q.target == kAll) {
    for (size_t k = 0; k < room->active.size(); ++k)
      if (!step(room->active[k])) return;
    return;
  }
  if (IsObjectIndex(q.target)) {
    CObjectDef* o = Object_Find(q.target);
    if (!o) return;
    for (InstanceNode* n = o->instancesRecursive.head; n; n = n->next)
      if (!step(n->value)) return;
    return;
  }
  if (q.target < 0) return;
  CInstance* c = Instance_Find(q.target);
  if (!c) return;
  if (q.notMe) {
    CInstance* me = AsInstance(q.notMe);
    if (me && me->id == q.target) return;
  }
  step(c);
}

CInstance* Finish(Query& q) { return q.list ? nullptr : q.result; }

bool& WalkOnly() {
  // Process-wide: only a test switches it.
  static bool walkOnly = false;
  return walkOnly;
}

// ---- Tree searches answered in the walk's order
//
// The point, ellipse and point-by-tree queries answer in the order of the walked list (the room's
// active list for all, the object's recursive list for an object). They take their candidates from
// the trees by the shape's box, sort them by their place in that list and run the same test on
// each in that order. The place is the active-list index kept in the instance (checked against the
// list, renumbered when stale) or the instance's object-list stamp.

struct Candidate {
  uint64_t rank;
  CInstance* inst;
};

struct OrderedSearch {
  Query* q;
  CRoom* room;
  CObjectDef* object;  // the object target; null for all
  bool renumbered = false;
  std::vector<Candidate>* candidates;
};

// The candidate's place in the walked list; false when the walk would not meet it.
bool WalkRank(OrderedSearch& s, CInstance* c, uint64_t* rank) {
  if (s.object) {
    const CObjectDef* listed = c->listed_object;
    if (!listed || (listed != s.object && !listed->HasAncestor(s.object->index))) return false;
    *rank = c->objectListStamp;
    return true;
  }
  const std::vector<CInstance*>& active = s.room->active;
  if (c->activeRank >= active.size() || active[c->activeRank] != c) {
    if (s.renumbered) return false;
    s.renumbered = true;
    for (size_t k = 0; k < active.size(); ++k) active[k]->activeRank = uint32_t(k);
    if (c->activeRank >= active.size() || active[c->activeRank] != c) return false;
  }
  *rank = c->activeRank;
  return true;
}

// The tree's entries are only collected here and read afterwards, several fetched ahead (in a large
// room each instance is a cache miss of its own); they are tested in the walk's order, so that a
// first-hit query stops where the walk stops.
bool CollectEntry(CInstance* c, void* ctx) {
  static_cast<OrderedSearch*>(ctx)->candidates->push_back({0, c});
  return true;
}

// Keeps the entries the walk would meet, with their place in its list.
void RankCandidates(OrderedSearch& s) {
  std::vector<Candidate>& v = *s.candidates;
  const Query& q = *s.q;
  constexpr size_t kAhead = 6;
  // The match reads the instance's first line, the rank its second (instance.h).
  auto fetch = [](const CInstance* c) {
    __builtin_prefetch(&c->iflags);
    __builtin_prefetch(&c->listed_object);
  };
  for (size_t k = 0; k < kAhead && k < v.size(); ++k) fetch(v[k].inst);
  size_t kept = 0;
  for (size_t k = 0; k < v.size(); ++k) {
    if (k + kAhead < v.size()) fetch(v[k + kAhead].inst);
    CInstance* c = v[k].inst;
    uint64_t rank = 0;
    if (!MatchTarget(c, q.target) || (q.notMe && c == q.notMe) || !WalkRank(s, c, &rank)) continue;
    v[kept++] = {rank, c};
  }
  v.resize(kept);
}

// A margin past every box test's tolerance (at most one pixel), kept above the float step of v.
float Pad(float v) { return 2.0f + std::fabs(v) * (1.0f / 65536.0f); }

// Answers a walking query through the trees when that gives the walk's answer: the target is all or
// an object in tree mode, the rollback layer keeps no instance out of the trees, and the box is
// finite. False leaves it to the walk.
bool TreeInWalkOrder(Query& q, float minx, float miny, float maxx, float maxy) {
  if (WalkOnly() || Collision_Settings().rollbackActive) return false;
  if (!(std::isfinite(minx) && std::isfinite(miny) && std::isfinite(maxx) && std::isfinite(maxy))) return false;
  if (q.target != kAll && !IsObjectIndex(q.target)) return false;
  CObjectDef* object = nullptr;
  const int32_t mode = CollisionQuery_PrepareTrees(q.target, &object);
  if (mode < 0) return true;  // nothing can match
  if (mode != 1) return false;
  CollisionDirtyList_Flush();
  CollisionScratch<std::vector<Candidate>> scratch;
  OrderedSearch s{&q, Room_Current(), object, false, &scratch.v};
  const CollisionRect box{minx - Pad(minx), miny - Pad(miny), maxx + Pad(maxx), maxy + Pad(maxy)};
  for (int32_t t = 0; t < 3; ++t)
    if (q.treeIndex < 0 || q.treeIndex == t) CollisionTrees_Get(t)->Search(box, &CollectEntry, &s);
  RankCandidates(s);
  std::vector<Candidate>& h = scratch.v;
  std::sort(h.begin(), h.end(), [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
  for (size_t k = 0; k < h.size(); ++k) {
    const Candidate& r = h[k];
    if (k + 4 < h.size()) __builtin_prefetch(&h[k + 4].inst->bbox_left);
    if (!Collides(q, r.inst)) continue;
    if (!q.list) {
      q.result = r.inst;
      break;
    }
    q.list->Append(r.inst);
  }
  return true;
}

// A shape query with a tree mode (rectangle, line).
CInstance* TreeOrWalk(Query& q) {
  if (!Room_Current() || OddTarget(q.target, "not sure if this should happen")) return nullptr;
  const int32_t mode = CollisionQuery_PrepareTrees(q.target, nullptr);
  if (mode < 0) return nullptr;
  if (mode == 1) {
    CollisionDirtyList_Flush();
    const CollisionRect box{std::min(q.x1, q.x2), std::min(q.y1, q.y2), std::max(q.x1, q.x2), std::max(q.y1, q.y2)};
    SearchTree(q, q.treeIndex, box);
  } else {
    Walk(q);
  }
  return Finish(q);
}

// Moves an instance for a place test and puts it back with the box it had.
class PlaceScope {
 public:
  PlaceScope(CInstance* inst, float x, float y) : inst_(inst) {
    if (inst->iflags & kInstBBoxDirty) inst->ComputeBoundingBox(true);
    x_ = inst->x;
    y_ = inst->y;
    box_[0] = inst->bbox_left;
    box_[1] = inst->bbox_top;
    box_[2] = inst->bbox_right;
    box_[3] = inst->bbox_bottom;
    dirty_ = inst->iflags & kInstBBoxDirty;
    inst->SetPosition(x, y);
    // The tree keeps the saved box: the entry is not moved for a test.
    if (inst->iflags & kInstBBoxDirty) inst->ComputeBoundingBox(false);
  }
  ~PlaceScope() {
    inst_->SetPosition(x_, y_);
    inst_->bbox_left = box_[0];
    inst_->bbox_top = box_[1];
    inst_->bbox_right = box_[2];
    inst_->bbox_bottom = box_[3];
    inst_->iflags = (inst_->iflags & ~kInstBBoxDirty) | dirty_;
  }
  PlaceScope(const PlaceScope&) = delete;
  PlaceScope& operator=(const PlaceScope&) = delete;

 private:
  CInstance* inst_;
  float x_, y_;
  float box_[4];
  uint32_t dirty_;
};

CInstance* NotAnInstance(CScriptObject* o) {
  CInstance* i = AsInstance(o);
  if (!i) vm::RuntimeError("current self is not an instance");
  return i;
}

// place_empty / place_free core: true when nothing counted is met.
bool PlaceClear(CInstance* inst, float x, float y, bool solidOnly) {
  CRoom* room = Room_Current();
  if (!room) return true;
  const bool useTree =
      solidOnly ? !Collision_Settings().rollbackActive : CollisionQuery_PrepareTrees(kAll, nullptr) == 1;
  Query q(solidOnly ? CollisionShape::PlaceFree : CollisionShape::PlaceEmpty);
  q.target = kAll;
  q.placed = inst;
  const int32_t treeIndex = CollisionTrees_IndexOf(inst->iflags);
  if (useTree) CollisionDirtyList_Flush();
  PlaceScope scope(inst, x, y);
  if (useTree) {
    SearchTree(q, treeIndex, BoxOf(inst));
  } else {
    q.refresh = true;
    for (size_t k = 0; k < room->active.size() && !q.result; ++k) {
      CInstance* c = room->active[k];
      if (CollisionTrees_IndexOf(c->iflags) != treeIndex) continue;
      VisitListed(c, q);
    }
  }
  return q.result == nullptr;
}

TilemapCollisionHooks& TilemapHooks() {
  // The tile maps' side of the collision queries, set at start-up: functions only, the same for
  // every game.
  static TilemapCollisionHooks hooks;
  return hooks;
}

}  // namespace

void CollisionQuery_SetWalkOnly(bool walkOnly) { WalkOnly() = walkOnly; }

void Collision_SetTilemapHooks(const TilemapCollisionHooks& hooks) { TilemapHooks() = hooks; }
const TilemapCollisionHooks& Collision_TilemapHooks() { return TilemapHooks(); }

void DsListCollisionOutput::Append(CInstance* inst) {
  if (!list_) return;
  RValue v;
  v.ptr = inst;
  v.flags = 0;
  v.kind = VALUE_PTR;
  list_->Add(&v);
}

int32_t CollisionQuery_PrepareTrees(int32_t target, CObjectDef** object) {
  if (object) *object = nullptr;
  const CollisionSettings& cs = Collision_Settings();
  if (target >= int32_t(kObjectIndexLimit)) return 2;
  if (target == kAll) {
    if (cs.treeHoldsAll) return 1;
    Collision_Settings().treeHoldsAll = true;
    Object_ForEach([](CObjectDef* o) {
      if (o->flags & (kObjHasCollisionEvents | kObjCollisionQueried)) return;
      o->flags |= kObjCollisionQueried;
      if (o->instances.count < 1 || o->instancesRecursive.count < 1) return;
      for (InstanceNode* n = o->instances.head; n; n = n->next) EnterTree(n->value);
    });
    return 1;
  }
  CObjectDef* o = Object_Find(target);
  if (object) *object = o;
  if (!o) return -1;
  if (cs.rollbackActive && (o->flags & kObjManaged)) return 2;
  const int32_t count = o->instancesRecursive.count;
  if (count == 0) return -1;
  if (count < CollisionTrees_Get(0)->Root()->level || count < CollisionTrees_Get(1)->Root()->level) return 2;
  if ((o->flags & (kObjHasCollisionEvents | kObjCollisionQueried)) || cs.treeHoldsAll) return 1;
  o->MarkCollisionQueried();
  for (InstanceNode* n = o->instancesRecursive.head; n; n = n->next) EnterTree(n->value);
  return 1;
}

CInstance* CollisionQuery_Run(const CollisionQuery& query) {
  Query q(query);
  switch (q.shape) {
    case CollisionShape::Point:
    case CollisionShape::Ellipse: {
      // Answered in the walk's order, through the trees where they give the same answer.
      if (!Room_Current() || OddTarget(q.target, "not sure if this should happen")) return nullptr;
      const bool point = q.shape == CollisionShape::Point;
      const float x2 = point ? q.x1 : q.x2, y2 = point ? q.y1 : q.y2;
      if (!TreeInWalkOrder(q, std::min(q.x1, x2), std::min(q.y1, y2), std::max(q.x1, x2), std::max(q.y1, y2)))
        Walk(q);
      return Finish(q);
    }
    case CollisionShape::Rectangle:
    case CollisionShape::Line:
      return TreeOrWalk(q);
    case CollisionShape::Place:
    case CollisionShape::PlaceEmpty:
    case CollisionShape::PlaceFree:
      break;
  }
  return nullptr;
}

int32_t Instance_Count(int32_t target) {
  CRoom* room = Room_Current();
  if (!room) return 0;
  if (target == kAll) {
    int32_t n = 0;
    for (CInstance* i : room->active)
      if (!(i->iflags & kExcluded)) ++n;
    return n;
  }
  if (target >= int32_t(kObjectIndexLimit)) {
    CInstance* i = Instance_Find(target);
    return (i && !(i->iflags & kExcluded)) ? 1 : 0;
  }
  CObjectDef* o = Object_Find(target);
  if (!o) return 0;
  auto descends = [target](const CInstance* i) {
    return i->object_index == target || (i->object && i->object->HasAncestor(target));
  };
  // The list's count is kept by every change (objects.h); only this frame's queued changes are
  // looked at.
  int32_t n = o->instancesRecursive.counted;
  for (const ObjectChange& c : Object_ChangeQueue()) {
    CObjectDef* to = Object_Find(c.newObject);
    if (!c.instance || (c.instance->iflags & kExcluded) || !to) continue;
    if (c.newObject == target || to->HasAncestor(target)) ++n;
  }
  for (CInstance* i : Instance_ActivationQueue())
    if ((i->iflags & kInstInDeactivatedList) && !(i->iflags & kExcluded) && descends(i)) ++n;
  return n;
}

CInstance* Instance_Place(CScriptObject* self, int32_t target, CollisionOutputList* list, float x, float y) {
  CInstance* inst = NotAnInstance(self);
  if (!inst || !Room_Current()) return nullptr;
  if (OddTarget(target, "Not sure if this should happen")) return nullptr;
  const int32_t mode = CollisionQuery_PrepareTrees(target, nullptr);
  if (mode < 0) return nullptr;
  Query q(CollisionShape::Place);
  q.target = target;
  q.placed = inst;
  q.list = list;
  if (mode == 1) {
    CollisionDirtyList_Flush();
    PlaceScope scope(inst, x, y);
    SearchTree(q, CollisionTrees_IndexOf(inst->iflags), BoxOf(inst));
  } else {
    q.refresh = true;
    q.treeIndex = CollisionTrees_IndexOf(inst->iflags);
    PlaceScope scope(inst, x, y);
    Walk(q);
  }
  return Finish(q);
}

bool Instance_PlaceMeeting(CScriptObject* self, int32_t target, float x, float y) {
  return Instance_Place(self, target, nullptr, x, y) != nullptr;
}

bool Instance_PlaceEmpty(CScriptObject* self, float x, float y) {
  CInstance* inst = NotAnInstance(self);
  return inst ? PlaceClear(inst, x, y, false) : true;
}

bool Instance_PlaceFree(CScriptObject* self, float x, float y) {
  CInstance* inst = NotAnInstance(self);
  return inst ? PlaceClear(inst, x, y, true) : true;
}

void Instance_Bounce(CScriptObject* self, bool advanced, bool all) {
  CInstance* inst = NotAnInstance(self);
  if (!inst) return;
  auto clear = [inst, all](float x, float y) { return PlaceClear(inst, x, y, !all); };
  bool bounced = false;
  if (!clear(inst->x, inst->y)) {
    inst->SetPosition(inst->xprevious, inst->yprevious);
    bounced = true;
  }
  if (advanced) {
    const float base = float(std::nearbyint(double(inst->direction) / 10.0) * 10.0);
    const float sp = inst->speed;
    auto freeAt = [&](float deg) {
      const float r = DegToRad(deg);
      return clear(inst->x + std::cos(r) * sp, inst->y - std::sin(r) * sp);
    };
    float a = base, b = base;
    for (int k = 0; k < 35; ++k) {
      a -= 10;
      if (freeAt(a)) break;
      bounced = true;
    }
    for (int k = 0; k < 35; ++k) {
      b += 10;
      if (freeAt(b)) break;
      bounced = true;
    }
    if (!bounced) return;
    float d = std::fmod(a + b + 180.0f - base, 360.0f);
    if (d < 0) d += 360.0f;
    inst->direction = d;
    inst->ComputeHVSpeed();
    return;
  }
  const bool h = clear(inst->x + inst->hspeed, inst->y);
  const bool v = clear(inst->x, inst->y + inst->vspeed);
  bool flipH = false, flipV = false;
  if (h && v) flipH = flipV = !clear(inst->x + inst->hspeed, inst->y + inst->vspeed);
  else if (h) flipV = true;
  else if (v) flipH = true;
  else flipH = flipV = true;
  if (flipH && inst->hspeed != 0) {
    inst->hspeed = -inst->hspeed;
    inst->ComputeDirectionAndSpeed();
  }
  if (flipV && inst->vspeed != 0) {
    inst->vspeed = -inst->vspeed;
    inst->ComputeDirectionAndSpeed();
  }
}

void Instance_Snap(CScriptObject* self, double hsnap, double vsnap) {
  CInstance* inst = NotAnInstance(self);
  if (!inst) return;
  double x = inst->x, y = inst->y;
  if (hsnap > 0) x = std::nearbyint(x / hsnap) * hsnap;
  if (vsnap > 0) y = std::nearbyint(y / vsnap) * vsnap;
  inst->SetPosition(float(x), float(y));
}

CInstance* Instance_ResolveIdOrObject(int32_t value, CScriptObject* self, CScriptObject* other) {
  if (value == -1) return AsInstance(self);
  if (value == -2) return AsInstance(other);
  if (value >= int32_t(kObjectIndexLimit)) return Instance_Find(value);
  CObjectDef* o = Object_Find(value);
  return (o && o->instancesRecursive.head) ? o->instancesRecursive.head->value : nullptr;
}

bool Instance_PositionMeeting(CScriptObject* self, CScriptObject* other, int32_t target, float x, float y) {
  if (target == -1 || target == -2) {
    CInstance* i = AsInstance(target == -1 ? self : other);
    if (!i) return false;
    target = i->id;
  }
  if (!Room_Current() || OddTarget(target, "not sure if this should happen")) return false;
  CInstance* me = AsInstance(self);
  const int32_t treeIndex = me ? CollisionTrees_IndexOf(me->iflags) : 0;
  const int32_t mode = CollisionQuery_PrepareTrees(target, nullptr);
  if (mode < 0) return false;
  Query q(CollisionShape::Point);
  q.target = target;
  q.precise = true;
  q.treeIndex = treeIndex;
  q.x1 = x;
  q.y1 = y;
  if (mode == 2) {
    Walk(q);
    return q.result != nullptr;
  }
  CollisionDirtyList_Flush();
  float px = x, py = y;
  if (Collision_Settings().compatibility) {
    px = float(Geom_RoundInt(x));
    py = float(Geom_RoundInt(y));
  }
  SearchTree(q, treeIndex, CollisionRect{px, py, px, py});
  return q.result != nullptr;
}

namespace {

template <typename Better>
CInstance* PickByDistance(int32_t target, float x, float y, float start, Better better) {
  CRoom* room = Room_Current();
  if (!room) return nullptr;
  CInstance* best = nullptr;
  float bestD = start;
  auto consider = [&](CInstance* i) {
    if (i->iflags & kExcluded) return;
    const float dx = i->x - x, dy = i->y - y;
    const float d = dx * dx + dy * dy;
    if (better(d, bestD)) {
      bestD = d;
      best = i;
    }
  };
  if (target == kAll) {
    for (CInstance* i : room->active) consider(i);
  } else if (IsObjectIndex(target)) {
    if (CObjectDef* o = Object_Find(target))
      for (InstanceNode* n = o->instancesRecursive.head; n; n = n->next) consider(n->value);
  }
  return best;
}

// A limit past the 32-bit range converts to no steps at all, as the conversion always has here.
int32_t StepLimit(float maxdist) {
  if (!(maxdist > 0)) return 1000;
  return maxdist >= 2147483647.0f ? 0 : int32_t(std::nearbyint(maxdist));
}

// A step that does not change the position, or leaves the numbers, changes nothing later either.
bool StepGoesNowhere(const CInstance* inst, float nx, float ny) {
  return (nx == inst->x && ny == inst->y) || !std::isfinite(nx) || !std::isfinite(ny);
}

}  // namespace

CInstance* Instance_Nearest(int32_t target, float x, float y) {
  return PickByDistance(target, x, y, std::numeric_limits<float>::max(), [](float d, float b) { return d < b; });
}

CInstance* Instance_Furthest(int32_t target, float x, float y) {
  return PickByDistance(target, x, y, -1.0f, [](float d, float b) { return d > b; });
}

void Instance_MoveContact(CScriptObject* self, float direction, float maxdist, bool all) {
  CInstance* inst = NotAnInstance(self);
  if (!inst) return;
  const float r = DegToRad(direction);
  const float sx = std::cos(r), sy = -std::sin(r);
  if (!PlaceClear(inst, inst->x, inst->y, !all)) return;
  const int32_t n = StepLimit(maxdist);
  for (int32_t k = 0; k < n; ++k) {
    const float nx = inst->x + sx, ny = inst->y + sy;
    if (StepGoesNowhere(inst, nx, ny) || !PlaceClear(inst, nx, ny, !all)) break;
    inst->SetPosition(nx, ny);
  }
}

void Instance_MoveOutside(CScriptObject* self, float direction, float maxdist, bool all) {
  CInstance* inst = NotAnInstance(self);
  if (!inst) return;
  const float r = DegToRad(direction);
  const float sx = std::cos(r), sy = -std::sin(r);
  if (PlaceClear(inst, inst->x, inst->y, !all)) return;
  const int32_t n = StepLimit(maxdist);
  for (int32_t k = 0; k < n; ++k) {
    if (StepGoesNowhere(inst, inst->x + sx, inst->y + sy)) break;
    inst->SetPosition(inst->x + sx, inst->y + sy);
    if (PlaceClear(inst, inst->x, inst->y, !all)) break;
  }
}

void Instance_WrapBySprite(CInstance* inst, bool horizontal, bool vertical) {
  CRoom* room = Room_Current();
  if (!inst || !room) return;
  const CollisionSprite* s = CollisionSprite_Get(inst->sprite_index);
  const float w = s ? float(s->width) * inst->image_xscale : 0;
  const float h = s ? float(s->height) * inst->image_yscale : 0;
  if (horizontal) {
    if (inst->hspeed < 0 && inst->x < 0) inst->SetPosition(float(room->width) + inst->x + w, inst->y);
    else if (inst->hspeed > 0 && inst->x >= float(room->width))
      inst->SetPosition(inst->x - float(room->width) - w, inst->y);
  }
  if (vertical) {
    if (inst->vspeed < 0 && inst->y < 0) inst->SetPosition(inst->x, float(room->height) + inst->y + h);
    else if (inst->vspeed > 0 && inst->y >= float(room->height))
      inst->SetPosition(inst->x, inst->y - float(room->height) - h);
  }
}

void Instance_AimAt(CInstance* inst, float x, float y, float speed) {
  if (!inst) return;
  const float h = x - inst->x, v = y - inst->y;
  if (inst->hspeed != h) {
    inst->hspeed = h;
    inst->ComputeDirectionAndSpeed();
  }
  if (inst->vspeed != v) {
    inst->vspeed = v;
    inst->ComputeDirectionAndSpeed();
  }
  if (inst->speed != speed) {
    inst->speed = speed;
    inst->ComputeHVSpeed();
  }
}
