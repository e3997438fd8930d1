// The shape query built-ins (collision_point, _rectangle, _circle, _ellipse, _line,
// instance_position, instance_place and their _list forms) and the filling of their ds_lists.
//
// The point, circle, ellipse and position queries answer in the order of the room's or the
// object's list (the query engine sorts what the trees find); the others leave the visiting order
// to the query engine.
#include <algorithm>
#include <cstring>

#include "ds/ds.h"
#include "instance/builtins_internal.h"
#include "instance/collision_query.h"
#include "instance/collision_query_internal.h"
#include "instance/collision_tree.h"
#include "instance/instance_prefetch.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "vm/args.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/vm.h"

namespace instb {

int32_t QueryTreeIndex(void* self) {
  if (CInstance* i = AsInstance(self)) return CollisionTrees_IndexOf(i->iflags);
  for (vm::VMExecContext* c = vm::VM_CurrentContext(); c; c = c->parent)
    if (CInstance* i = AsInstance(c->self)) return CollisionTrees_IndexOf(i->iflags);
  return 0;
}

int32_t CollisionList_Fill(CollisionHits& hits, CDS_List* list, bool ordered, float x, float y) {
  std::vector<CollisionHits::Hit>& h = hits.hits;
  if (ordered) {
    const TilemapCollisionHooks& hooks = Collision_TilemapHooks();
    CollisionScratch<std::vector<std::pair<float, size_t>>> keyScratch;
    std::vector<std::pair<float, size_t>>& keys = keyScratch.v;
    keys.resize(h.size());
    for (size_t k = 0; k < h.size(); ++k) {
      float px = 0, py = 0;
      float key = 0;
      if (h[k].inst) {
        px = h[k].inst->x, py = h[k].inst->y;
        key = (px - x) * (px - x) + (py - y) * (py - y);
      } else if (hooks.position && hooks.position(h[k].tilemap, &px, &py)) {
        key = (px - x) * (px - x) + (py - y) * (py - y);
      }
      keys[k] = {key, k};
    }
    // Equal distances keep the visiting order (the index breaks the tie), without a stable sort's buffer.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
      return a.first < b.first || (!(b.first < a.first) && a.second < b.second);
    });
    CollisionScratch<std::vector<CollisionHits::Hit>> sortedScratch;
    std::vector<CollisionHits::Hit>& sorted = sortedScratch.v;
    for (const auto& k : keys) sorted.push_back(h[k.second]);
    h.swap(sorted);
  }
  for (const CollisionHits::Hit& hit : h) {
    RValue v;
    // A script's next step is usually to look each of them up by id: start on the id table now,
    // while the ids are at hand (in a large room each entry is a miss of its own).
    if (hit.inst) Instance_PrefetchFind(hit.inst->id);
    SetRef(v, hit.inst ? InstanceRef(hit.inst->id) : hit.tilemap);
    list->Add(&v);
  }
  return int32_t(h.size());
}

namespace {

// How a built-in's arguments give its shape: a point; the point of instance_position (always
// precise, no notme, its caller's collision tree); a centre and radius; a box or segment.
enum class Form { Point, Position, Circle, Box };

struct Spec {
  CollisionShape shape;
  Form form;
  bool list;
  const char* wrongType;
};

constexpr const char* kGeneric = "Collision test being called with handle that isn't a tilemap, instance or object %d\n";

// One call read from its arguments: the engine's query, and where a list form collects its hits
// (tile maps included).
struct Call {
  const Spec* spec;
  CScriptObject* self;
  CollisionQuery query{};
  CollisionHits* hits = nullptr;
};

bool TilemapHit(const Call& c, int64_t ref) {
  const TilemapCollisionHooks& h = Collision_TilemapHooks();
  const CollisionQuery& q = c.query;
  switch (q.shape) {
    case CollisionShape::Point:
      return h.point && h.point(ref, q.x1, q.y1);
    case CollisionShape::Rectangle:
      return h.rect && h.rect(ref, q.precise, q.x1, q.y1, q.x2, q.y2);
    case CollisionShape::Ellipse:
      return h.ellipse && h.ellipse(ref, q.precise, q.x1, q.y1, q.x2, q.y2);
    case CollisionShape::Line:
      return h.line && h.line(ref, q.precise, q.x1, q.y1, q.x2, q.y2);
    case CollisionShape::Place:
    case CollisionShape::PlaceEmpty:
    case CollisionShape::PlaceFree:
      break;
  }
  return false;
}

// A number target: the first hit, or with a list every hit collected and null.
CInstance* NumberHit(const Call& c, int32_t n) {
  // The first-hit forms of the walking shapes name nothing for a negative target but all, silently.
  const bool walking = c.query.shape == CollisionShape::Point || c.query.shape == CollisionShape::Ellipse;
  if (!c.hits && walking && n < 0 && n != -3) return nullptr;
  CollisionQuery q = c.query;
  q.target = n;
  return CollisionQuery_Run(q);
}

// The first hit's reference, or -1; with a list every hit is collected and the answer is -1.
int64_t Resolve(const Call& c, const RValue& target) {
  if (c.spec->shape == CollisionShape::Place)
    return PlaceTestTarget(c.self, target, c.query.x1, c.query.y1, c.hits, c.spec->wrongType);
  auto number = [&c](int32_t n) -> int64_t {
    CInstance* hit = NumberHit(c, n);
    return hit ? InstanceRef(hit->id) : -1;
  };
  auto tilemap = [&c](int64_t ref) -> int64_t {
    if (!TilemapHit(c, ref)) return -1;
    if (c.hits) {
      c.hits->AppendTilemap(ref);
      return -1;
    }
    return ref;
  };
  const uint32_t kind = RValue_GetKind(&target);
  if (kind == VALUE_ARRAY) {
    for (int32_t k = 0; target.arr && k < target.arr->length; ++k) {
      const RValue e = target.arr->items[k];
      const int64_t r = IsRef(e, kRefTilemap) ? tilemap(e.v64) : number(vm::ValueToInt32(&e));
      if (r != -1) return r;
    }
    return -1;
  }
  if (kind == VALUE_REF) {
    const int32_t type = RefType(target);
    if (type == kRefTilemap) return tilemap(target.v64);
    if (type != vm::kRefInstance && type != kRefObject) vm::RuntimeError(c.spec->wrongType, type);
    return number(target.v32);
  }
  return number(vm::ValueToInt32(&target));
}

template <const Spec& S>
void F_Shape(RValue& result, void* self, void*, int32_t, RValue* args) {
  Call c{&S, static_cast<CScriptObject*>(self)};
  CollisionQuery& q = c.query;
  q.shape = S.shape;
  int a = 0;
  auto f = [&]() { return vm::GetArgFloat(args, a++); };
  float rx = 0, ry = 0;  // the reference point of ordered lists
  switch (S.form) {
    case Form::Point:
    case Form::Position:
      q.x1 = f(), q.y1 = f();
      rx = q.x1, ry = q.y1;
      break;
    case Form::Circle: {
      const float x = f(), y = f(), r = f();
      q.x1 = x - r, q.y1 = y - r, q.x2 = x + r, q.y2 = y + r;
      rx = x, ry = y;
      break;
    }
    case Form::Box:
      q.x1 = f(), q.y1 = f(), q.x2 = f(), q.y2 = f();
      if (S.shape == CollisionShape::Line) rx = q.x1, ry = q.y1;
      else rx = (q.x1 + q.x2) / 2, ry = (q.y1 + q.y2) / 2;
      break;
  }
  const int objArg = a++;
  if (S.form == Form::Position) {
    q.precise = true;
  } else if (S.shape != CollisionShape::Place) {
    q.precise = vm::GetArgBool(args, a++);
    if (vm::GetArgBool(args, a++) && AsInstance(self)) q.notMe = c.self;
  }
  if (S.shape == CollisionShape::Rectangle || S.shape == CollisionShape::Line || S.form == Form::Position)
    q.treeIndex = QueryTreeIndex(self);
  if (!S.list) {
    const int64_t r = Resolve(c, args[objArg]);
    SetRef(result, r == -1 ? InstanceRef(kNoOne) : r);
    return;
  }
  const int32_t listId = vm::GetArgRef(args, a++, kRefDsList, false);
  const bool ordered = vm::GetArgBool(args, a++);
  CDS_List* list = DS_ListPool().Get(listId);
  if (!list) {
    vm::RuntimeError("Data structure with index does not exist.");
    return;
  }
  CollisionScratch<CollisionHits> scratch;
  CollisionHits& hits = scratch.v;
  c.hits = &hits;
  q.list = &hits;
  Resolve(c, args[objArg]);
  // The collection runs no script, but look the list up again rather than trust it.
  list = DS_ListPool().Get(listId);
  if (!list) return;
  RValue_SetReal(&result, CollisionList_Fill(hits, list, ordered, rx, ry));
}

#define SHAPE_SPEC(var, shape, form, list, message) constexpr Spec var{CollisionShape::shape, Form::form, list, message};
SHAPE_SPEC(kPoint, Point, Point, false,
           "collision_point being called with handle that isn't a tilemap, instance or object %d\n")
SHAPE_SPEC(kPointList, Point, Point, true,
           "collision_point_list being called with handle that isn't a tilemap, instance or object %d\n")
SHAPE_SPEC(kRect, Rectangle, Box, false,
           "collision_rectangle being called with handle that isn't a tilemap, instance or object %d\n")
SHAPE_SPEC(kRectList, Rectangle, Box, true,
           "collision_rectangle_list being called with handle that isn't a tilemap, instance or object %d\n")
SHAPE_SPEC(kCircle, Ellipse, Circle, false, kGeneric)
SHAPE_SPEC(kCircleList, Ellipse, Circle, true, kGeneric)
SHAPE_SPEC(kEllipse, Ellipse, Box, false, kGeneric)
SHAPE_SPEC(kEllipseList, Ellipse, Box, true, kGeneric)
SHAPE_SPEC(kLine, Line, Box, false,
           "collision_line being called with handle that isn't a tilemap, instance or object %d\n")
SHAPE_SPEC(kLineList, Line, Box, true,
           "collision_line_list being called with handle that isn't a tilemap, instance or object %d\n")
SHAPE_SPEC(kPosition, Point, Position, false,
           "instance_position being called with handle that isn't a tilemap, instance or object %d\n")
SHAPE_SPEC(kPositionList, Point, Position, true,
           "instance_position_list being called with handle that isn't a tilemap, instance or object %d\n")
SHAPE_SPEC(kPlace, Place, Point, false, kGeneric)
SHAPE_SPEC(kPlaceList, Place, Point, true,
           "instance_place_list being called with handle that isn't a tilemap, instance or object %d\n")
#undef SHAPE_SPEC

constexpr Entry kEntries[] = {
    {"collision_point", Padded<F_Shape<kPoint>, 5>},
    {"collision_point_list", Padded<F_Shape<kPointList>, 7>},
    {"collision_rectangle", Padded<F_Shape<kRect>, 7>},
    {"collision_rectangle_list", Padded<F_Shape<kRectList>, 9>},
    {"collision_circle", Padded<F_Shape<kCircle>, 6>},
    {"collision_circle_list", Padded<F_Shape<kCircleList>, 8>},
    {"collision_ellipse", Padded<F_Shape<kEllipse>, 7>},
    {"collision_ellipse_list", Padded<F_Shape<kEllipseList>, 9>},
    {"collision_line", Padded<F_Shape<kLine>, 7>},
    {"collision_line_list", Padded<F_Shape<kLineList>, 9>},
    {"instance_position", Padded<F_Shape<kPosition>, 3>},
    {"instance_position_list", Padded<F_Shape<kPositionList>, 5>},
    {"instance_place", Padded<F_Shape<kPlace>, 3>},
    {"instance_place_list", Padded<F_Shape<kPlaceList>, 5>},
};

}  // namespace

EntryTable QueryBuiltins() { return {kEntries, sizeof(kEntries) / sizeof(kEntries[0])}; }

}  // namespace instb
