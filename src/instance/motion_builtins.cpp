// The motion built-ins: random placement, snapping, moving until contact or until free, sliding
// collision, wrapping, motion vectors, distances and path start and end; and the target place test
// they share with the query and planning built-ins.
//
// Every one of them reads or writes fields only instances have: with a struct as self they report
// "current self is not an instance" (or their own text) and write nothing.
#include <algorithm>
#include <cmath>

#include "core/random.h"
#include "instance/builtins_internal.h"
#include "instance/collision_query.h"
#include "instance/collision_sprite.h"
#include "instance/path.h"
#include "instance/path_follow.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/vm.h"

namespace instb {

// Hands back null for a struct self after reporting it, so callers test the result before they
// touch instance fields.
CInstance* SelfInstance(void* self) {
  CInstance* i = AsInstance(self);
  if (!i) vm::RuntimeError("current self is not an instance");
  return i;
}

namespace {

constexpr const char* kPlaceWrongType = "Collision test being called with handle that isn't a tilemap, instance or object %d\n";

// A tilemap element tested with self's mask; a struct self meets nothing.
bool TilemapPlace(CScriptObject* self, const RValue& ref, float x, float y) {
  // The hook may be unset; with no tilemap support installed each tilemap counts as not met.
  const TilemapCollisionHooks& h = Collision_TilemapHooks();
  CInstance* inst = SelfInstance(self);
  return inst && h.instancePlace && h.instancePlace(inst, ref.v64, x, y);
}

// Turns the hit instance into a full reference, so that -1 is left free to mean a miss in
// PlaceTestTarget and its callers.
int64_t PlaceNumber(CScriptObject* self, int32_t target, float x, float y, CollisionHits* hits) {
  CInstance* hit = Instance_Place(self, target, hits, x, y);
  return hit ? InstanceRef(hit->id) : -1;
}

}  // namespace

// Tests self's mask at (x, y) against an array, a tilemap, an object or an instance, and answers
// with a reference or -1. With no list the first match is returned. With a list the matches are
// gathered in it, and arrays and tilemaps then answer -1 even when something was met, so such
// callers must look at the list instead.
int64_t PlaceTestTarget(CScriptObject* self, const RValue& target, float x, float y, CollisionHits* hits,
                        const char* wrongType) {
  const uint32_t kind = RValue_GetKind(&target);
  if (kind == VALUE_ARRAY) {
    const RefArray* a = target.arr;
    // The array pointer is taken again from the target after each element and the length is read
    // on each turn, so the loop follows a changed array. A null array tests nothing and gives -1.
    for (int32_t k = 0; a && k < a->length; ++k) {
      // Copied: a test may not run scripts, but the cell must not be read after a change.
      const RValue e = a->items[k];
      int64_t r = -1;
      if (IsRef(e, kRefTilemap)) {
        if (TilemapPlace(self, e, x, y)) {
          if (hits) hits->AppendTilemap(e.v64);
          r = e.v64;
        }
      } else {
        r = PlaceNumber(self, vm::ValueToInt32(&e), x, y, hits);
      }
      // Element order matters without a list: for a tilemap followed by an object, a met tilemap
      // ends the search and the object is never tested.
      if (r != -1 && !hits) return r;
      a = target.arr;
    }
    return -1;
  }
  if (kind == VALUE_REF) {
    const int32_t type = RefType(target);
    if (type == kRefTilemap) {
      if (!TilemapPlace(self, target, x, y)) return -1;
      if (hits) hits->AppendTilemap(target.v64);
      return hits ? -1 : target.v64;
    }
    // Only tilemap, instance and object references can be tested. The type number is passed along
    // to fill the %d of the caller's text.
    if (type != vm::kRefInstance && type != kRefObject) vm::RuntimeError(wrongType, type);
  }
  const int32_t n = kind == VALUE_REF ? target.v32 : vm::ValueToInt32(&target);
  return PlaceNumber(self, n, x, y, hits);
}

namespace {

float F(RValue* args, int n) { return vm::GetArgFloat(args, n); }
bool Undefined(const RValue& v) { return RValue_GetKind(&v) == VALUE_UNDEFINED; }

// Draws up to 100 candidate positions and takes the first free one. When none of them is free the
// instance stays where it was.
void F_MoveRandom(RValue&, void* self, void*, int32_t, RValue* args) {
  const int32_t hsnap = vm::GetArgInt32(args, 0), vsnap = vm::GetArgInt32(args, 1);
  CInstance* inst = SelfInstance(self);
  CRoom* room = Room_Current();
  if (!inst || !room) return;
  double xmin = 0, xmax = room->width, ymin = 0, ymax = room->height;
  // With a sprite or mask the range is that of the origin which keeps the bounding box inside the
  // room. In a room 640 wide, an instance at x 100 with its box from 84 to 116 gets 100 - 84 = 16
  // to 640 + 100 - 116 = 624. Without either, the origin may land anywhere in the room.
  if (CollisionSprite_Get(inst->sprite_index) || CollisionSprite_Get(inst->mask_index)) {
    inst->ComputeBoundingBox(true);
    xmin = std::nearbyint(double(inst->x) - inst->bbox_left);
    xmax = std::nearbyint(double(room->width) + inst->x - inst->bbox_right);
    ymin = std::nearbyint(double(inst->y) - inst->bbox_top);
    ymax = std::nearbyint(double(room->height) + inst->y - inst->bbox_bottom);
  }
  // A range of no width has nothing to reduce the draw by: the candidate is its lower end.
  auto pick = [](uint32_t draw, double lo, double hi) {
    const double span = std::fabs(hi - lo);
    // Written as negated comparisons so that NaN is turned away too. It also keeps the modulo from
    // dividing by zero and the cast within 32 bits. For 16 to 624 the span is 608, so a draw of
    // 1000 gives 16 + 392 = 408, and the upper end itself is never drawn.
    if (!(span >= 1) || !(span < 4294967296.0)) return lo;
    return lo + double(draw % uint32_t(span));
  };
  for (int tries = 0; tries < 100; ++tries) {
    // Both numbers are drawn on each try, in this order and even when an axis has no width, so the
    // random sequence advances by two per try whatever the room looks like.
    const uint32_t dx = Random_Next32();
    const uint32_t dy = Random_Next32();
    double x = pick(dx, xmin, xmax), y = pick(dy, ymin, ymax);
    // Rounds down to the grid: 100 with a snap of 32 becomes 96. A snap of zero or less leaves the
    // axis alone.
    if (hsnap > 0) x = std::floor(x / hsnap) * hsnap;
    if (vsnap > 0) y = std::floor(y / vsnap) * vsnap;
    if (Instance_PlaceFree(inst, float(x), float(y))) {
      inst->SetPosition(float(x), float(y));
      return;
    }
  }
}

void F_PlaceFree(RValue& result, void* self, void*, int32_t, RValue* args) {
  const float x = F(args, 0), y = F(args, 1);
  RValue_SetReal(&result, Instance_PlaceFree(static_cast<CScriptObject*>(self), x, y) ? 1 : 0);
}

void F_PlaceEmpty(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  const float x = F(args, 0), y = F(args, 1);
  auto* me = static_cast<CScriptObject*>(self);
  bool empty;
  // The target is optional, so argc decides, not the padded argument: two arguments run the
  // general emptiness test, three test only the given target.
  if (argc >= 3) empty = PlaceTestTarget(me, args[2], x, y, nullptr, kPlaceWrongType) == -1;
  else empty = Instance_PlaceEmpty(me, x, y);
  RValue_SetReal(&result, empty ? 1 : 0);
}

// -1 and -2 become self's and other's ids in the argument itself, as scripts may read it back.
void ResolveSelfOther(RValue& arg, void* self, void* other) {
  // Only plain numbers are replaced. With an instance of id 100005 as self, -1 becomes 100005;
  // with a struct as self it stays -1.
  if (RValue_GetKind(&arg) != VALUE_REAL) return;
  if (arg.val == -1) {
    if (CInstance* i = AsInstance(self)) RValue_SetReal(&arg, i->id);
  } else if (arg.val == -2) {
    if (CInstance* i = AsInstance(other)) RValue_SetReal(&arg, i->id);
  }
}

void F_PlaceMeeting(RValue& result, void* self, void* other, int32_t, RValue* args) {
  const float x = F(args, 0), y = F(args, 1);
  // Must come before the test, which is given the argument as rewritten here.
  ResolveSelfOther(args[2], self, other);
  const int64_t hit = PlaceTestTarget(static_cast<CScriptObject*>(self), args[2], x, y, nullptr, kPlaceWrongType);
  RValue_SetReal(&result, hit != -1 ? 1 : 0);
}

void F_PlaceSnapped(RValue& result, void* self, void*, int32_t, RValue* args) {
  const double hsnap = vm::GetArgReal(args, 0), vsnap = vm::GetArgReal(args, 1);
  // Set before the self check, so a struct self leaves a defined answer of 0.
  RValue_SetReal(&result, 0);
  CInstance* inst = SelfInstance(self);
  if (!inst) return;
  // Distance to the nearest multiple, with a tolerance of 0.001: 64.0005 on a grid of 32 is 0.0005
  // away from 64 and counts as snapped. An axis with a snap of zero or less always passes.
  auto off = [](double v, double snap) { return snap > 0 && std::fabs(v - std::nearbyint(v / snap) * snap) >= 0.001; };
  RValue_SetReal(&result, (off(inst->x, hsnap) || off(inst->y, vsnap)) ? 0 : 1);
}

void F_MoveSnap(RValue&, void* self, void*, int32_t, RValue* args) {
  const double hsnap = vm::GetArgReal(args, 0), vsnap = vm::GetArgReal(args, 1);
  Instance_Snap(static_cast<CScriptObject*>(self), hsnap, vsnap);
}

void F_MoveTowardsPoint(RValue&, void* self, void*, int32_t, RValue* args) {
  const float x = F(args, 0), y = F(args, 1), sp = F(args, 2);
  if (CInstance* inst = SelfInstance(self)) Instance_AimAt(inst, x, y, sp);
}

// One body serves two script names; the table at the end instantiates it with false for the solid
// variant and true for the all variant. The contact and outside bodies below work the same way.
template <bool kAll>
void F_MoveBounce(RValue&, void* self, void*, int32_t, RValue* args) {
  Instance_Bounce(static_cast<CScriptObject*>(self), vm::GetArgBool(args, 0), kAll);
}

template <bool kAll>
void F_MoveContact(RValue&, void* self, void*, int32_t, RValue* args) {
  const float dir = F(args, 0), maxdist = F(args, 1);
  Instance_MoveContact(static_cast<CScriptObject*>(self), dir, maxdist, kAll);
}

template <bool kAll>
void F_MoveOutside(RValue&, void* self, void*, int32_t, RValue* args) {
  const float dir = F(args, 0), maxdist = F(args, 1);
  Instance_MoveOutside(static_cast<CScriptObject*>(self), dir, maxdist, kAll);
}

// The references move_and_collide met, each once, in the order first met.
class MetList {
 public:
  explicit MetList(RValue& result) : result_(result) {}
  // Keeps the list and the script array in step: a new reference is stored at the index of its
  // place in the list, so the array has no gaps. The result must already be an array when this is
  // called.
  void Add(int64_t ref) {
    for (int64_t r : seen_)
      if (r == ref) return;
    seen_.push_back(ref);
    RValue v;
    SetRef(v, ref);
    vm::Array_SetElement(&result_, &v, nullptr, int32_t(seen_.size() - 1));
  }

 private:
  RValue& result_;
  std::vector<int64_t> seen_;
};

// Moves by (dx, dy) in equal steps and slides round what blocks a step. Each step is tested before
// it is taken; a blocked one tries ever wider sidesteps, and when none is free the move ends. The
// result is the array of references met on the way, while the position is changed directly on
// self.
void F_MoveAndCollide(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  CInstance* inst = AsInstance(self);
  if (!inst) {
    vm::RuntimeError("Error:: move_and_collide::current self is not an instance");
    return;
  }
  // Made first, so that the early returns below all answer with an empty array.
  vm::Array_MakeEmpty(&result);
  const float dx = F(args, 0), dy = F(args, 1);
  int32_t iterations = 4;
  float xoff = 0, yoff = 0, maxX = -1, maxY = -1;
  // An undefined argument keeps its default, which lets a script skip it and still pass later
  // ones. The offsets and the limits are read in pairs: a fifth argument without a sixth is
  // ignored, as is a seventh without an eighth.
  if (argc >= 4 && !Undefined(args[3])) iterations = vm::GetArgInt32(args, 3);
  if (argc >= 6) {
    if (!Undefined(args[4])) xoff = F(args, 4);
    if (!Undefined(args[5])) yoff = F(args, 5);
  }
  if (argc >= 8) {
    if (!Undefined(args[6])) maxX = F(args, 6);
    if (!Undefined(args[7])) maxY = F(args, 7);
  }
  RValue& target = args[2];
  // Leaves before any movement: a plain -4 as target gives an empty array and does not move the
  // instance at all.
  if (RValue_GetKind(&target) == VALUE_REAL && target.val == -4) return;
  ResolveSelfOther(target, self, other);

  auto test = [&](float x, float y) {
    return PlaceTestTarget(inst, target, x, y, nullptr, kPlaceWrongType);
  };
  // An instance that already overlaps the target where it stands is not moved, and the overlap is
  // not listed.
  if (test(inst->x, inst->y) != -1) return;
  const float x0 = inst->x, y0 = inst->y;
  const double eps = vm::Compare_Epsilon();
  // Keeps the division by the length below from meeting a zero move.
  if (std::fabs(dx) < eps && std::fabs(dy) < eps) return;
  if (!(std::isfinite(dx) && std::isfinite(dy))) return;
  const float len = std::sqrt(dx * dx + dy * dy);
  const float ux = dx / len, uy = dy / len;
  const float s = len / float(iterations);
  float remaining = len;
  const bool offset = xoff != 0 || yoff != 0;
  float ox = 0, oy = 0;
  if (offset) {
    // Only the direction of the offset counts: (3, 4) and (6, 8) both become (0.6, 0.8).
    const float ol = std::sqrt(xoff * xoff + yoff * yoff);
    ox = xoff / ol;
    oy = yoff / ol;
  }
  // The limits are measured from the position at the start of the call, not from step to step:
  // from x 100 with a limit of 5 the instance stays within 95 to 105. A limit of 0 pins the axis
  // and a negative one means no limit.
  auto clampX = [&](float x) { return maxX >= 0 ? std::clamp(x, x0 - maxX, x0 + maxX) : x; };
  auto clampY = [&](float y) { return maxY >= 0 ? std::clamp(y, y0 - maxY, y0 + maxY) : y; };
  MetList met(result);
  int32_t tries = iterations + 1;
  // The step length above is not usable for a count below one, so the call ends before anything
  // reads it.
  if (iterations < 1) return;
  // The number of sidestep widths shrinks as the steps are used up. With 4 iterations tries starts
  // at 5, so the first step may try widths 1 to 4, and the last one, with tries at 2, only width
  // 1.
  for (int32_t it = 0; it < iterations; ++it, --tries) {
    const float step = s > remaining ? remaining : s;
    // Ends the loop once the length is spent; a wide sidestep may have taken the remainder to zero
    // or below.
    if (!(step > 0)) break;
    const float cx = clampX(inst->x + ux * step), cy = clampY(inst->y + uy * step);
    const int64_t hit = test(cx, cy);
    if (hit == -1) {
      // A step too small to move the instance leaves every later step where it is.
      if (cx == inst->x && cy == inst->y) break;
      inst->SetPosition(cx, cy);
      // The whole step is charged even when a limit shortened it, so a clamped move still runs
      // out.
      remaining -= step;
      continue;
    }
    met.Add(hit);
    if (tries <= 1) break;
    const float start = remaining;
    bool moved = false;
    auto tryAt = [&](float wx, float wy, int32_t k) {
      // The factor is one over the square root of two. Moving along (1, 0), width 1 gives (1, -1),
      // which is 1.414 long, and the factor brings it back to exactly one step; greater widths
      // reach further than a step.
      const float px = clampX(inst->x + wx * 0.70710677f * step), py = clampY(inst->y + wy * 0.70710677f * step);
      const int64_t h = test(px, py);
      if (h != -1) {
        met.Add(h);
        return false;
      }
      inst->SetPosition(px, py);
      // A sidestep of width k costs k steps: of a length of 12 in steps of 3, width 2 leaves 12 -
      // 6 = 6.
      remaining = start - float(k) * step;
      return true;
    };
    for (int32_t k = 1; k < tries && !moved; ++k) {
      const float fk = float(k);
      if (offset) {
        moved = tryAt(fk * ox + ux, fk * oy + uy, k);
      } else {
        // With no offset given both perpendiculars are tried at each width before going wider. For
        // a move along (1, 0) that is (1, -k) and then (1, k); the second is tested only when the
        // first is blocked, which also fixes the order of the references met.
        moved = tryAt(ux + fk * uy, uy - fk * ux, k) || tryAt(ux - fk * uy, uy + fk * ux, k);
      }
    }
    if (!moved) break;
  }
}

void F_MoveWrap(RValue&, void* self, void*, int32_t, RValue* args) {
  const bool hor = vm::GetArgBool(args, 0), vert = vm::GetArgBool(args, 1);
  const float margin = F(args, 2);
  CInstance* inst = SelfInstance(self);
  CRoom* room = Room_Current();
  if (!inst || !room) return;
  const float w = float(room->width), h = float(room->height);
  if (hor) {
    float x = inst->x;
    // In a room 640 wide with a margin of 10, x -15 becomes 640 - 15 + 20 = 645. A position
    // wrapped here always ends below the right limit, so the next test cannot send it back.
    if (x < -margin) x = w + x + 2 * margin;
    if (x > w + margin) x = x - w - 2 * margin;
    inst->SetPosition(x, inst->y);
  }
  if (vert) {
    float y = inst->y;
    if (y < -margin) y = h + y + 2 * margin;
    if (y > h + margin) y = y - h - 2 * margin;
    // Reads x from the instance again, so a horizontal wrap made just above is kept.
    inst->SetPosition(inst->x, y);
  }
}

void F_MotionSet(RValue&, void* self, void*, int32_t, RValue* args) {
  const float dir = F(args, 0), sp = F(args, 1);
  CInstance* inst = SelfInstance(self);
  if (!inst) return;
  inst->SetDirection(dir);
  // SetDirection has already worked out hspeed and vspeed with the old speed, so they are computed
  // again only when the speed differs.
  if (inst->speed != sp) {
    inst->speed = sp;
    inst->ComputeHVSpeed();
  }
}

void F_MotionAdd(RValue&, void* self, void*, int32_t, RValue* args) {
  const float dir = F(args, 0), sp = F(args, 1);
  if (CInstance* inst = SelfInstance(self)) inst->AddMotion(dir, sp);
}

// Must run before bbox fields are read, since movement only marks the box dirty and leaves its old
// edges in place.
void UpToDate(CInstance* i) {
  if (i->iflags & kInstBBoxDirty) i->ComputeBoundingBox(true);
}

void F_DistanceToPoint(RValue& result, void* self, void*, int32_t, RValue* args) {
  const double x = vm::GetArgReal(args, 0), y = vm::GetArgReal(args, 1);
  RValue_SetReal(&result, 0);
  CInstance* inst = SelfInstance(self);
  if (!inst) return;
  UpToDate(inst);
  // Zero between the edges, otherwise the gap to the nearer one. For a box from 10 to 20 on both
  // axes the point (23, 24) gives 3 and 4, so a distance of 5.
  const double dx = x < inst->bbox_left ? x - inst->bbox_left : (x > inst->bbox_right ? x - inst->bbox_right : 0);
  const double dy = y < inst->bbox_top ? y - inst->bbox_top : (y > inst->bbox_bottom ? y - inst->bbox_bottom : 0);
  RValue_SetReal(&result, std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(RValue& result, void* self, void* other, int32_t, RValue* args) {
  const int32_t target = vm::GetArgInt32(args, 0);
  // Doubles as the answer when nothing is found and as an upper bound, since the loop only ever
  // lowers it.
  double best = 1000000;
  RValue_SetReal(&result, best);
  CInstance* me = SelfInstance(self);
  if (!me) return;
  UpToDate(me);
  WithIterator it;
  WithIterator_Init(&it, target, me, static_cast<CScriptObject*>(other), false);
  for (CScriptObject* o = WithIterator_Current(&it); o; WithIterator_Next(&it), o = WithIterator_Current(&it)) {
    CInstance* i = AsInstance(o);
    // Self is passed over, or a search that includes its own object would always give 0.
    if (!i || i == me || (i->iflags & kExcluded)) continue;
    UpToDate(i);
    double dx = 0, dy = 0;
    // The gap between facing edges, or 0 where the boxes overlap on that axis. Boxes that overlap
    // on both axes are therefore at distance 0, whatever their masks look like.
    if (i->bbox_right < me->bbox_left) dx = double(i->bbox_right) - me->bbox_left;
    else if (i->bbox_left > me->bbox_right) dx = double(i->bbox_left) - me->bbox_right;
    if (i->bbox_bottom < me->bbox_top) dy = double(i->bbox_bottom) - me->bbox_top;
    else if (i->bbox_top > me->bbox_bottom) dy = double(i->bbox_top) - me->bbox_bottom;
    best = std::min(best, std::sqrt(dx * dx + dy * dy));
  }
  RValue_SetReal(&result, best);
}

void F_PathStart(RValue&, void* self, void*, int32_t, RValue* args) {
  CInstance* inst = AsInstance(self);
  if (!inst) {
    vm::RuntimeError("path_start :: function cannot be called from outside the scope of an instance");
    return;
  }
  const int32_t path = vm::GetArgRefChecked(args, 0, kRefPath, Path_Count(), nullptr, false, false);
  const float speed = F(args, 1);
  const int32_t endAction = vm::GetArgInt32(args, 2);
  const bool absolute = vm::GetArgBool(args, 3);
  // The script argument says absolute while the callee takes the opposite sense, hence the
  // negation.
  Instance_StartPath(inst, path, !absolute, endAction, speed, 1.0f, 0.0f);
}

void F_PathEnd(RValue&, void* self, void*, int32_t, RValue*) {
  CInstance* inst = AsInstance(self);
  if (!inst) {
    vm::RuntimeError("path_end :: function cannot be called from outside the scope of an instance");
    return;
  }
  inst->SetPathIndex(-1);
}

// The number beside a body must cover the arguments it reads without looking at argc; raise it
// when a body starts to read one more.
constexpr Entry kEntries[] = {
    {"move_random", Padded<F_MoveRandom, 2>},
    {"place_free", Padded<F_PlaceFree, 2>},
    {"place_empty", Padded<F_PlaceEmpty, 3>},
    {"place_meeting", Padded<F_PlaceMeeting, 3>},
    {"place_snapped", Padded<F_PlaceSnapped, 2>},
    {"move_snap", Padded<F_MoveSnap, 2>},
    {"move_towards_point", Padded<F_MoveTowardsPoint, 3>},
    {"move_bounce_solid", Padded<F_MoveBounce<false>, 1>},
    {"move_bounce_all", Padded<F_MoveBounce<true>, 1>},
    {"move_contact_solid", Padded<F_MoveContact<false>, 2>},
    {"move_contact_all", Padded<F_MoveContact<true>, 2>},
    {"move_outside_solid", Padded<F_MoveOutside<false>, 2>},
    {"move_outside_all", Padded<F_MoveOutside<true>, 2>},
    {"move_and_collide", Padded<F_MoveAndCollide, 3>},  // the rest by argc
    {"move_wrap", Padded<F_MoveWrap, 3>},
    {"motion_set", Padded<F_MotionSet, 2>},
    {"motion_add", Padded<F_MotionAdd, 2>},
    {"distance_to_point", Padded<F_DistanceToPoint, 2>},
    {"distance_to_object", Padded<F_DistanceToObject, 1>},
    {"path_start", Padded<F_PathStart, 4>},
    {"path_end", F_PathEnd},
};

}  // namespace

EntryTable MotionBuiltins() { return {kEntries, sizeof(kEntries) / sizeof(kEntries[0])}; }

}  // namespace instb

// The same test for callers outside this namespace, without a hit list, so the first match comes
// back as a reference and -1 means none. The target pointer must not be null.
int64_t Collision_PlaceTest(CScriptObject* self, const RValue* target, float x, float y) {
  return instb::PlaceTestTarget(self, *target, x, y, nullptr, instb::kPlaceWrongType);
}
