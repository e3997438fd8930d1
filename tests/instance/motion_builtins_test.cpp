// The motion, shape-query, motion-grid and step-planning built-ins called as the VM calls them,
// over a stand-in room of 10 x 10 box instances.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ds/ds.h"
#include "instance/collision_query.h"
#include "instance/lifecycle_builtins.h"
#include "instance/motion_grid.h"
#include "instance/motion_planning.h"
#include "instance/path.h"
#include "lifecycle_fixture.h"
#include "value/gc.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/arrays.h"

namespace {

// Looks built-ins up by name, calls them through the VM's function signature and checks the
// result, the changed instance fields and the last error text. Three objects share one 10 x 10
// sprite and only the wall is solid, so an instance put at x covers x to x + 9 and the expected
// gaps can be worked out by hand. Call is the common path; Num adds a check that the result is a
// real, and RefId that it is an instance reference. The grid tests add a 5 x 5 grid of 32 pixel
// cells and a path. Lists, grids and paths sit in global pools, so teardown frees them.
constexpr int32_t kWall = 0, kWalker = 1, kOther = 2;

class MotionBuiltinsTest : public LifecycleTest {
 protected:
  int32_t box_ = -1;
  // Ids of the ds lists and ds grids a test made; TearDown destroys them by id because their pools
  // outlive the fixture.
  std::vector<int32_t> lists_, grids_;
  CScriptObject* struct_ = nullptr;

  void SetUp() override {
    LifecycleTest::SetUp();
    InstanceSnapshot_Reset();
    box_ = AddSprite(10, 10);
    CObjectDef* wall = Object_Define(kWall, "wall");
    wall->spriteIndex = box_;
    wall->flags |= kObjSolid;
    Object_Define(kWalker, "walker")->spriteIndex = box_;
    Object_Define(kOther, "other")->spriteIndex = box_;
    Object_LinkParentsAndEvents();
    // The potential-step settings are global and one test changes them, so each test starts from
    // the defaults.
    Motion_PotentialSettings() = PotentialSettings{};
    struct_ = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    GC_AddKeepAlive(struct_);
  }
  void TearDown() override {
    for (int32_t id : lists_) DsList_DestroyById(id);
    for (int32_t id : grids_) DsGrid_DestroyById(id);
    MotionGrid_FreeAll();
    Path_FreeAll();
    GC_RemoveKeepAlive(struct_);
    // Empty hooks replace those a test installed, so that no later test reaches its tilemap
    // lambda.
    Collision_SetTilemapHooks(TilemapCollisionHooks{});
    InstanceSnapshot_Reset();
    LifecycleTest::TearDown();
  }

  static RValue N(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  static RValue Ref(int32_t type, int32_t id) {
    RValue v;
    // The type goes into the high 32 bits and the id into the low 32. Casting through uint32_t
    // keeps a negative id from spreading its sign over the type: type 0x100000C with id 7 gives
    // 0x0100000C00000007.
    v.v64 = int64_t(uint64_t(uint32_t(id)) | uint64_t(uint32_t(type)) << 32);
    v.flags = 0;
    v.kind = VALUE_REF;
    return v;
  }
  // The arguments arrive by value, so anything a built-in writes into them is lost to the caller.
  // The result starts as undefined, which is what comes back if the built-in sets nothing or the
  // name is unknown. A caller that gets an array frees it with RValue_Free.
  RValue Call(const char* name, std::vector<RValue> args, void* self = nullptr, void* other = nullptr) {
    vm::BuiltinFn fn = Instance_LifecycleBuiltin(name);
    EXPECT_NE(fn, nullptr) << name;
    RValue result;
    RValue_SetUndefined(&result);
    if (fn) fn(result, self, other, int32_t(args.size()), args.data());
    return result;
  }
  double Num(const char* name, std::vector<RValue> args, void* self = nullptr) {
    RValue r = Call(name, std::move(args), self);
    EXPECT_EQ(RValue_GetKind(&r), uint32_t(VALUE_REAL)) << name;
    return r.val;
  }
  // The instance id a reference names (-4 for no one).
  static int32_t RefId(const RValue& v) {
    EXPECT_EQ(v.kind, uint32_t(VALUE_REF));
    EXPECT_EQ(int32_t(uint64_t(v.v64) >> 32), vm::kRefInstance);
    // Reading the low half as signed turns the stored bits back into -4 for no one.
    return int32_t(v.v64);
  }
  CInstance* Put(int32_t object, float x, float y) { return Instance_CreateAtDepth(object, 0, nullptr, nullptr, x, y); }
  int32_t NewList() {
    lists_.push_back(DsList_Create());
    return lists_.back();
  }
  // Keeps the list's order, which the ordered queries rely on, and returns an empty vector when
  // the list does not exist.
  std::vector<int32_t> ListIds(int32_t id) {
    std::vector<int32_t> out;
    CDS_List* l = DS_ListPool().Get(id);
    for (int32_t k = 0; l && k < l->m_count; ++k) out.push_back(int32_t(l->m_cells[k].v64));
    return out;
  }
  std::string LastError() const { return errors.empty() ? "" : errors.back(); }
};

// Needs no room or instances, as the names are only looked up and nothing is called.
TEST(MotionBuiltinsTable, EveryEntryHasABody) {
  for (const char* name :
       {"move_random", "place_free", "place_empty", "place_meeting", "place_snapped", "move_snap", "move_towards_point",
        "move_contact_solid", "move_contact_all", "move_outside_solid", "move_outside_all", "move_and_collide",
        "move_bounce_solid", "move_bounce_all", "move_wrap", "motion_set", "motion_add", "distance_to_point",
        "distance_to_object", "path_start", "path_end", "mp_linear_step", "mp_linear_path", "mp_linear_step_object",
        "mp_linear_path_object", "mp_potential_settings", "mp_potential_step", "mp_potential_path",
        "mp_potential_step_object", "mp_potential_path_object", "mp_grid_create", "mp_grid_destroy",
        "mp_grid_clear_all", "mp_grid_clear_cell", "mp_grid_clear_rectangle", "mp_grid_add_cell", "mp_grid_get_cell",
        "mp_grid_add_rectangle", "mp_grid_add_instances", "mp_grid_path", "mp_grid_draw", "mp_grid_to_ds_grid",
        "collision_point", "collision_point_list", "collision_rectangle", "collision_rectangle_list",
        "collision_circle", "collision_circle_list", "collision_ellipse", "collision_ellipse_list", "collision_line",
        "collision_line_list", "instance_position", "instance_position_list", "instance_place",
        "instance_place_list"})
    EXPECT_NE(Instance_LifecycleBuiltin(name), nullptr) << name;
}

// ---- motion

TEST_F(MotionBuiltinsTest, MotionTable) {
  room_.width = 640;
  CInstance* w = Put(kWalker, -1, 50);
  // With margin 0, x = -1 lies just outside the left edge, so the room width is added: -1 + 640 =
  // 639.
  Call("move_wrap", {N(1), N(0), N(0)}, w);
  EXPECT_EQ(w->x, 639.0f);

  // No instance of the target exists yet, and the distance is then a fixed 1000000, not an error.
  EXPECT_EQ(Num("distance_to_object", {N(kOther)}, w), 1000000);
  CInstance* o = Put(kOther, 639 + 40, 50 + 30);
  // The distance runs between the facing edges of the two boxes, not between positions, so the
  // expected value is taken from the bounding boxes.
  const double gx = o->bbox_left - w->bbox_right, gy = o->bbox_top - w->bbox_bottom;
  EXPECT_DOUBLE_EQ(Num("distance_to_object", {N(kOther)}, w), std::sqrt(gx * gx + gy * gy));

  // A snap size of 0 leaves that axis out of the test. In the next check, 33 is not a multiple of
  // 16, so the answer is 0.
  EXPECT_EQ(Num("place_snapped", {N(0), N(0)}, w), 1);
  w->SetPosition(33, 50);
  EXPECT_EQ(Num("place_snapped", {N(16), N(0)}, w), 0);

  // No solid anywhere: at most 1000 unit steps to the right.
  w->SetPosition(0, 300);
  Call("move_contact_solid", {N(0), N(-1)}, w);
  EXPECT_EQ(w->x, 1000.0f);
  EXPECT_EQ(w->y, 300.0f);

  // Nothing overlaps the walker here, so it is already outside and must not take even one step.
  Call("move_outside_all", {N(90), N(50)}, w);
  EXPECT_EQ(w->x, 1000.0f);
  EXPECT_EQ(w->y, 300.0f);

  CInstance* s = Put(kWalker, 0, 0);
  Call("motion_set", {N(90), N(4)}, s);
  EXPECT_EQ(s->direction, 90.0f);
  // Direction 90 points up the screen, where y decreases, so the vertical speed is negative.
  // Adding 4 towards direction 0 then gives the vector (4, -4), which points to 45.
  EXPECT_NEAR(s->vspeed, -4.0f, 1e-5);
  Call("motion_add", {N(0), N(4)}, s);
  EXPECT_NEAR(s->direction, 45.0f, 1e-4);
  // The point's y of 5 lies within the box's height, so only the horizontal gap counts.
  EXPECT_DOUBLE_EQ(Num("distance_to_point", {N(20), N(5)}, s), 20.0 - s->bbox_right);
}

TEST_F(MotionBuiltinsTest, MoveContactStopsFlushAtAWall) {
  Put(kWall, 100, 0);  // box 100..109
  CInstance* w = Put(kWalker, 0, 0);
  // A maximum distance of 0 does not mean standing still: the walker goes as far as it can. At x =
  // 90 it covers 90 to 99, right against the wall, and one pixel more would overlap column 100.
  Call("move_contact_solid", {N(0), N(0)}, w);
  EXPECT_EQ(w->x, 90.0f);
  EXPECT_EQ(Num("place_free", {N(91), N(0)}, w), 0);
  EXPECT_EQ(Num("place_meeting", {N(91), N(0), N(kWall)}, w), 1);
}

TEST_F(MotionBuiltinsTest, MoveAndCollide) {
  CInstance* wall = Put(kWall, 50, 0);
  CInstance* w = Put(kWalker, 0, 0);
  // With no one (-4) as the target the call does nothing at all: the array is empty and x stays 0,
  // although the way is clear.
  RValue r = Call("move_and_collide", {N(10), N(0), N(-4)}, w);
  ASSERT_EQ(RValue_GetKind(&r), uint32_t(VALUE_ARRAY));
  EXPECT_EQ(r.arr->length, 0);
  EXPECT_EQ(w->x, 0.0f);
  RValue_Free(&r);

  // Head on: the straight step and every sideways try meet the same wall; it is listed once.
  w->SetPosition(39, 0);
  r = Call("move_and_collide", {N(8), N(0), N(kWall)}, w);
  ASSERT_EQ(RValue_GetKind(&r), uint32_t(VALUE_ARRAY));
  ASSERT_EQ(r.arr->length, 1);
  EXPECT_EQ(RefId(r.arr->items[0]), wall->id);
  // At x = 41 the walker would cover 41 to 50 and touch the wall's first column.
  EXPECT_LT(w->x, 41.0f);  // never through the wall
  RValue_Free(&r);

  // -1 in the argument becomes self's id there.
  std::vector<RValue> args = {N(1), N(0), N(-1)};
  // Called directly, since Call works on its own copy of the arguments and the value written back
  // would not be visible here.
  vm::BuiltinFn fn = Instance_LifecycleBuiltin("move_and_collide");
  RValue res;
  RValue_SetUndefined(&res);
  fn(res, w, nullptr, 3, args.data());
  EXPECT_EQ(args[2].val, double(w->id));
  RValue_Free(&res);

  Call("move_and_collide", {N(1), N(0), N(kWall)}, struct_);
  EXPECT_EQ(LastError(), "Error:: move_and_collide::current self is not an instance");
}

TEST_F(MotionBuiltinsTest, MoveRandomKeepsTheBoxInTheRoom) {
  room_.width = 100;
  room_.height = 100;
  const int32_t right = AddSprite(10, 10, -20, 0);  // box 20..29 right of the origin
  CInstance* w = Put(kWalker, 0, 0);
  w->SetSpriteIndex(right);
  for (int k = 0; k < 50; ++k) {
    Call("move_random", {N(0), N(0)}, w);
    // The box is brought up to date with the new position before its edges are read.
    w->ComputeBoundingBox(true);
    ASSERT_GE(w->bbox_left, 0.0f);
    ASSERT_LE(w->bbox_right, 100.0f);
  }
  // A room exactly as wide and high as the box: the only place is the lower end of the range.
  room_.width = 10;
  room_.height = 10;
  Call("move_random", {N(0), N(0)}, w);
  // The box starts 20 pixels right of the origin, so a left edge at 0 needs x = -20.
  EXPECT_EQ(w->x, -20.0f);
  EXPECT_EQ(w->y, 0.0f);
}

TEST_F(MotionBuiltinsTest, StructSelfWritesNothing) {
  const std::vector<std::pair<const char*, std::vector<RValue>>> calls = {
      {"motion_set", {N(1), N(2)}},       {"motion_add", {N(1), N(2)}},
      {"move_wrap", {N(1), N(1), N(0)}},  {"move_towards_point", {N(1), N(2), N(3)}},
      {"move_random", {N(0), N(0)}},      {"place_snapped", {N(4), N(4)}},
      {"distance_to_point", {N(1), N(1)}}, {"mp_linear_step", {N(1), N(1), N(1), N(0)}},
      {"mp_potential_step", {N(1), N(1), N(1), N(0)}},
  };
  for (const auto& [name, args] : calls) {
    // Cleared on each round, because the expected text is the same and an earlier error would
    // otherwise satisfy the check.
    errors.clear();
    Call(name, args, struct_);
    EXPECT_EQ(LastError(), "current self is not an instance") << name;
  }
  Call("path_start", {N(0), N(1), N(0), N(0)}, struct_);
  EXPECT_EQ(LastError(), "path_start :: function cannot be called from outside the scope of an instance");
  Call("path_end", {}, struct_);
  EXPECT_EQ(LastError(), "path_end :: function cannot be called from outside the scope of an instance");
}

TEST_F(MotionBuiltinsTest, PathStartAndEnd) {
  const int32_t p = Path_Add();
  Path_Get(p)->AddPoint(100, 100, 100);
  Path_Get(p)->AddPoint(200, 100, 100);
  CInstance* w = Put(kWalker, 0, 0);
  // The path is passed as a typed reference instead of a plain number, and the index stored on the
  // instance must still be p.
  Call("path_start", {Ref(0x1000004, p), N(2), N(0), N(1)}, w);
  EXPECT_EQ(w->path_timeline->pathIndex, p);
  EXPECT_EQ(w->x, 100.0f);  // absolute: moved to the start
  Call("path_end", {}, w);
  EXPECT_EQ(w->path_timeline->pathIndex, -1);
}

// ---- queries

TEST_F(MotionBuiltinsTest, RectangleListOrderedAndInvalidList) {
  // Created as far, near, mid, so neither creation order nor its reverse equals the expected near,
  // far, mid.
  CInstance* far = Put(kOther, 90, 0);
  CInstance* near = Put(kOther, 50, 0);
  CInstance* mid = Put(kOther, 10, 0);
  const int32_t list = NewList();
  // Centre (55, 5): near, then mid (45 away), then far (35 + ...): far is 35 away, mid 45.
  EXPECT_EQ(Num("collision_rectangle_list", {N(0), N(0), N(110), N(10), N(kOther), N(0), N(0), N(list), N(1)}), 3);
  EXPECT_EQ(ListIds(list), (std::vector<int32_t>{near->id, far->id, mid->id}));

  errors.clear();
  // An unknown list id raises an error and leaves the result undefined, not 0, and the hits must
  // not end up in the list that does exist.
  RValue r = Call("collision_rectangle_list", {N(0), N(0), N(110), N(10), N(kOther), N(0), N(0), N(999), N(1)});
  EXPECT_EQ(LastError(), "Data structure with index does not exist.");
  EXPECT_EQ(RValue_GetKind(&r), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(ListIds(list).size(), 3u);
}

TEST_F(MotionBuiltinsTest, FirstHitFormsAndNotMe) {
  // Both instances cover the same spot, so the answer depends only on list order, the target and
  // notme.
  CInstance* a = Put(kOther, 0, 0);
  CInstance* b = Put(kWalker, 0, 0);
  // From a struct, notme has no effect: every instance counts, first in list order.
  EXPECT_EQ(RefId(Call("collision_point", {N(5), N(5), N(-3), N(0), N(1)}, struct_)), a->id);
  // From an instance, notme skips it by identity and by id.
  EXPECT_EQ(RefId(Call("collision_point", {N(5), N(5), N(-3), N(0), N(1)}, a)), b->id);
  // The target is the caller itself and notme leaves it out, so no candidate remains.
  EXPECT_EQ(RefId(Call("collision_circle", {N(5), N(5), N(2), N(a->id), N(0), N(1)}, a)), -4);
  EXPECT_EQ(RefId(Call("collision_ellipse", {N(0), N(0), N(4), N(4), N(kWalker), N(0), N(0)}, a)), b->id);
  EXPECT_EQ(RefId(Call("instance_position", {N(5), N(5), N(-3)}, a)), a->id);  // self not skipped
  EXPECT_EQ(RefId(Call("collision_line", {N(-5), N(5), N(20), N(5), N(kOther), N(0), N(0)})), a->id);
  // The test is made as if a stood at (3, 3). That place overlaps b at (0, 0), and a's own box
  // never counts.
  EXPECT_EQ(RefId(Call("instance_place", {N(3), N(3), N(kWalker)}, a)), b->id);
  EXPECT_EQ(RefId(Call("collision_point", {N(50), N(50), N(-3), N(0), N(0)})), -4);

  const int32_t list = NewList();
  EXPECT_EQ(Num("instance_place_list", {N(3), N(3), N(-3), N(list), N(0)}, a), 1);
  EXPECT_EQ(ListIds(list), std::vector<int32_t>{b->id});
}

TEST_F(MotionBuiltinsTest, TilemapTargetsAndWrongTypes) {
  static int ellipseCalls = 0;
  // A static keeps its value if the test is repeated in the same process, so it is zeroed on
  // entry.
  ellipseCalls = 0;
  TilemapCollisionHooks hooks;
  hooks.ellipse = [](int64_t, bool, float, float, float, float) {
    ++ellipseCalls;
    return true;
  };
  Collision_SetTilemapHooks(hooks);
  Put(kOther, 0, 0);

  RValue arr;
  arr.arr = vm::Array_New();
  arr.flags = 0;
  arr.kind = VALUE_ARRAY;
  RValue tm = Ref(0x100000C, 7), obj = N(kOther);
  vm::Array_SetElement(&arr, &tm, nullptr, 0);
  vm::Array_SetElement(&arr, &obj, nullptr, 1);
  // The instance at (0, 0) would be hit too, but the tilemap comes first in the array, so its
  // reference is returned unchanged.
  RValue r = Call("collision_circle", {N(5), N(5), N(3), arr, N(0), N(0)});
  EXPECT_EQ(r.kind, uint32_t(VALUE_REF));
  EXPECT_EQ(r.v64, tm.v64);
  EXPECT_EQ(ellipseCalls, 1);
  // The list form collects the tilemap and the instance, in array order.
  const int32_t list = NewList();
  EXPECT_EQ(Num("collision_circle_list", {N(5), N(5), N(3), arr, N(0), N(0), N(list), N(0)}), 2);
  RValue_Free(&arr);

  errors.clear();
  Call("collision_line", {N(0), N(0), N(1), N(1), Ref(0x1000001, 3), N(0), N(0)});
  // The number in the message is the reference's type in decimal: 0x1000001 is 16777217. The line
  // test has its own wording, while the circle test reports the shared one.
  EXPECT_EQ(LastError(), "collision_line being called with handle that isn't a tilemap, instance or object 16777217\n");
  Call("collision_circle", {N(0), N(0), N(1), Ref(0x1000001, 3), N(0), N(0)});
  EXPECT_EQ(LastError(), "Collision test being called with handle that isn't a tilemap, instance or object 16777217\n");
}

TEST_F(MotionBuiltinsTest, InstanceQueries) {
  CInstance* a = Put(kOther, 0, 0);
  CInstance* b = Put(kOther, 30, 0);
  // An instance id finds no one here even though that instance exists; the calls below pass an
  // object index instead.
  EXPECT_EQ(RefId(Call("instance_nearest", {N(0), N(0), N(a->id)})), -4);
  // From x = 25, b at 30 is 5 away and a at 0 is 25 away.
  EXPECT_EQ(RefId(Call("instance_nearest", {N(25), N(0), N(kOther)})), b->id);
  EXPECT_EQ(RefId(Call("instance_furthest", {N(25), N(0), N(kOther)})), a->id);
  const double n = Num("instance_number", {N(kOther)});
  EXPECT_EQ(n, 2);
  EXPECT_EQ(RefId(Call("instance_find", {N(kOther), N(0)})), a->id);
  // Indices start at 0, so the count itself is one past the last instance.
  EXPECT_EQ(RefId(Call("instance_find", {N(kOther), N(n)})), -4);
  RValue undef;
  RValue_SetUndefined(&undef);
  EXPECT_EQ(Num("instance_exists", {undef}), 0);
  // A timed destroy pending makes an instance inactive for every query.
  b->iflags |= kInstTimedDestroy;
  EXPECT_EQ(Num("instance_exists", {N(b->id)}), 0);
  EXPECT_EQ(RefId(Call("instance_find", {N(kOther), N(1)})), -4);
  // The bit was set by hand without a real timed destroy, so it is taken off by hand as well.
  b->iflags &= ~kInstTimedDestroy;
}

// ---- motion-planning grids

class MotionGridTest : public MotionBuiltinsTest {
 protected:
  int32_t grid_ = -1, path_ = -1;
  void SetUp() override {
    MotionBuiltinsTest::SetUp();
    // The grid covers 0 to 160 on both axes, and the centre of cell (h, v) is at (16 + 32h, 16 +
    // 32v).
    grid_ = int32_t(Num("mp_grid_create", {N(0), N(0), N(5), N(5), N(32), N(32)}));
    path_ = Path_Add();
  }
  bool Route(float xs, float ys, float xg, float yg, bool diag) {
    return Num("mp_grid_path", {N(grid_), N(path_), N(xs), N(ys), N(xg), N(yg), N(diag)}) == 1;
  }
  // Copies the points out, so that a path can be compared with its state before a later search.
  std::vector<std::pair<float, float>> Points() {
    std::vector<std::pair<float, float>> out;
    CPath* p = Path_Get(path_);
    for (int32_t k = 0; k < p->pointCount; ++k) out.push_back({p->points[k].x, p->points[k].y});
    return out;
  }
  void Block(int h, int v) { Call("mp_grid_add_cell", {N(grid_), N(h), N(v)}); }
  // Run after searches: a mark that a search left behind in a cell would show up as a value other
  // than 0 or -1.
  void ExpectOnlyFreeOrBlocked() {
    for (int h = 0; h < 5; ++h)
      for (int v = 0; v < 5; ++v) {
        const double c = Num("mp_grid_get_cell", {N(grid_), N(h), N(v)});
        ASSERT_TRUE(c == 0 || c == -1) << h << "," << v << " = " << c;
      }
  }
};

TEST_F(MotionGridTest, BreadthFirstRoutes) {
  // A wall across column 2 with a gap at the bottom.
  for (int v = 0; v < 4; ++v) Block(2, v);
  ASSERT_TRUE(Route(16, 16, 150, 10, false));
  using P = std::vector<std::pair<float, float>>;
  // Fewest moves: down column 0 or 1 to row 4, across, up column 3 or 4 (walk-back priorities).
  const P route = Points();
  EXPECT_EQ(route.front(), (std::pair<float, float>{16, 16}));
  EXPECT_EQ(route.back(), (std::pair<float, float>{150, 10}));
  // The goal (150, 10) lies in cell (4, 0). The way is 4 down, 4 across through the gap at (2, 4)
  // and 4 up, so 12 moves over 13 cells, with the exact start and goal points in place of the
  // outer two centres.
  EXPECT_EQ(route.size(), 13u);  // start + 11 cell centres + goal: 12 moves
  // Skips both ends, which are the given points and not cell centres.
  for (size_t k = 1; k + 1 < route.size(); ++k) {
    EXPECT_EQ(std::fmod(route[k].first, 32.0f), 16.0f);
    EXPECT_EQ(std::fmod(route[k].second, 32.0f), 16.0f);
  }
  EXPECT_TRUE((route[1] == std::pair<float, float>{16, 48} || route[1] == std::pair<float, float>{48, 16}));
  EXPECT_EQ(Path_Get(path_)->kind, 0);
  EXPECT_EQ(Path_Get(path_)->closed, 0);
  ExpectOnlyFreeOrBlocked();

  // Start and goal in one cell: the two points.
  ASSERT_TRUE(Route(3, 4, 20, 21, false));
  EXPECT_EQ(Points(), (P{{3, 4}, {20, 21}}));

  // 10 px left of the grid maps to column 0 (truncation); 40 px is outside.
  EXPECT_TRUE(Route(-10, 16, 16, 16, false));
  EXPECT_FALSE(Route(-40, 16, 16, 16, false));
  ExpectOnlyFreeOrBlocked();

  // A blocked goal: false, the path untouched.
  ASSERT_TRUE(Route(16, 16, 48, 16, false));
  const P kept = Points();
  // (80, 16) is cell (2, 0), part of the wall. The route found just before gives the path contents
  // that must survive this failure.
  EXPECT_FALSE(Route(16, 16, 80, 16, false));
  EXPECT_EQ(Points(), kept);
}

TEST_F(MotionGridTest, DiagonalsCutOnlyFreeCorners) {
  // Only the diagonal from (0, 0) to (1, 1) connects them.
  Block(1, 0);
  Block(0, 1);
  EXPECT_FALSE(Route(16, 16, 48, 48, false));
  EXPECT_FALSE(Route(16, 16, 48, 48, true));  // both side cells blocked: no corner cutting
  // One side free: still no diagonal, the route goes round through (0, 1).
  Call("mp_grid_clear_cell", {N(grid_), N(0), N(1)});
  ASSERT_TRUE(Route(16, 16, 48, 48, true));
  EXPECT_EQ(Points().size(), 3u);
  // Both sides free: one diagonal move.
  Call("mp_grid_clear_cell", {N(grid_), N(1), N(0)});
  ASSERT_TRUE(Route(16, 16, 48, 48, true));
  EXPECT_EQ(Points().size(), 2u);
  // With diagonals switched off, the same open corner again takes two moves and so three points.
  ASSERT_TRUE(Route(16, 16, 48, 48, false));
  EXPECT_EQ(Points().size(), 3u);
  ExpectOnlyFreeOrBlocked();
}

TEST_F(MotionGridTest, RectanglesInstancesAndErrors) {
  const int32_t g2 = int32_t(Num("mp_grid_create", {N(0), N(0), N(5), N(5), N(32), N(32)}));
  // The corners are given in reverse and must mark the same cells as the ordered call on g2. Since
  // 100 / 32 truncates to 3, columns and rows 0 to 3 are blocked.
  Call("mp_grid_add_rectangle", {N(grid_), N(100), N(100), N(0), N(0)});
  Call("mp_grid_add_rectangle", {N(g2), N(0), N(0), N(100), N(100)});
  for (int h = 0; h < 5; ++h)
    for (int v = 0; v < 5; ++v) {
      EXPECT_EQ(Num("mp_grid_get_cell", {N(grid_), N(h), N(v)}), Num("mp_grid_get_cell", {N(g2), N(h), N(v)}));
      EXPECT_EQ(Num("mp_grid_get_cell", {N(grid_), N(h), N(v)}), (h < 4 && v < 4) ? -1 : 0);
    }
  // A cell outside the grid and a grid that does not exist both read as -1, the same as a blocked
  // cell.
  EXPECT_EQ(Num("mp_grid_get_cell", {N(grid_), N(5), N(0)}), -1);
  EXPECT_EQ(Num("mp_grid_get_cell", {N(77), N(0), N(0)}), -1);

  Call("mp_grid_clear_all", {N(g2)});
  Put(kWall, 40, 40);  // box 40..49: cell (1, 1) only
  Call("mp_grid_add_instances", {N(g2), N(kWall), N(0)});
  EXPECT_EQ(Num("mp_grid_get_cell", {N(g2), N(1), N(1)}), -1);
  EXPECT_EQ(Num("mp_grid_get_cell", {N(g2), N(2), N(1)}), 0);

  errors.clear();
  RValue r = Call("mp_grid_path", {N(grid_), N(999), N(0), N(0), N(1), N(1), N(0)});
  EXPECT_EQ(LastError(), "Trying to assign to a non-existing path.");
  EXPECT_EQ(RValue_GetKind(&r), uint32_t(VALUE_UNDEFINED));

  // The ds grid must match in both directions: 4 x 5 against 5 x 5 is refused. The second one fits
  // and takes over the cell values, -1 at (3, 3) and 0 at (4, 3).
  grids_.push_back(DsGrid_Create(4, 5));
  Call("mp_grid_to_ds_grid", {N(grid_), N(grids_.back())});
  EXPECT_EQ(LastError(), "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
  grids_.push_back(DsGrid_Create(5, 5));
  Call("mp_grid_to_ds_grid", {N(grid_), N(grids_.back())});
  EXPECT_EQ(DS_GridPool().Get(grids_.back())->Cell(3, 3)->val, -1);
  EXPECT_EQ(DS_GridPool().Get(grids_.back())->Cell(4, 3)->val, 0);
}

TEST_F(MotionGridTest, BadSizesAndCellSizeZero) {
  // Two pairs defeat a check on the product alone: 65536 * 65536 is 2^32, which becomes 0 in 32
  // bits, and -1 * -1 is a positive 1.
  for (auto [h, v] : std::vector<std::pair<double, double>>{{0, 5}, {5, -1}, {65536, 65536}, {-1, -1}}) {
    errors.clear();
    EXPECT_EQ(Num("mp_grid_create", {N(0), N(0), N(h), N(v), N(8), N(8)}), -1);
    EXPECT_EQ(LastError().rfind("mp_grid_create :: ", 0), 0u) << LastError();
  }
  // A refused creation must not use up a slot, so the one after grid_ is still empty.
  EXPECT_EQ(MotionGrid_Get(grid_ + 1), nullptr);
  const int32_t flat = int32_t(Num("mp_grid_create", {N(0), N(0), N(4), N(4), N(0), N(8)}));
  ASSERT_NE(MotionGrid_Get(flat), nullptr);
  // A cell width of 0 gives no column to map a pixel to, so the rectangle marks nothing and the
  // path search below returns 0.
  Call("mp_grid_add_rectangle", {N(flat), N(0), N(0), N(100), N(100)});
  EXPECT_EQ(Num("mp_grid_get_cell", {N(flat), N(0), N(0)}), 0);
  EXPECT_EQ(Num("mp_grid_path", {N(flat), N(path_), N(0), N(0), N(1), N(1), N(1)}), 0);
  // Destroyed slots are reused.
  Call("mp_grid_destroy", {N(flat)});
  EXPECT_EQ(Num("mp_grid_create", {N(0), N(0), N(1), N(1), N(1), N(1)}), flat);
}

TEST_F(MotionGridTest, DrawColoursWithDrawAlpha) {
  static std::vector<PathVertex> drawn;
  static std::vector<int32_t> primitives;
  drawn.clear();
  primitives.clear();
  static PathVertex block[6];
  PathDrawSink sink;
  sink.reserve = [](int32_t prim, int32_t count) -> PathVertex* {
    primitives.push_back(prim);
    // Only a request for 6 vertices gets storage. The same block is handed out each time, so after
    // drawing it holds the last cell.
    return count == 6 ? block : nullptr;
  };
  sink.depth = [] {
    // Reserve hands out one block: keep what the previous cell wrote.
    return 0.0f;
  };
  sink.colour = [] { return 0x80FFFFFFu; };
  // The sink is global, so the previous one is saved here and put back right after drawing.
  const PathDrawSink old = Path_GetDrawSink();
  Path_SetDrawSink(sink);
  const int32_t g = int32_t(Num("mp_grid_create", {N(10), N(20), N(1), N(2), N(8), N(4)}));
  Call("mp_grid_add_cell", {N(g), N(0), N(1)});
  Call("mp_grid_draw", {N(g)});
  Path_SetDrawSink(old);
  ASSERT_EQ(primitives, (std::vector<int32_t>{4, 4}));
  // The last cell drawn is (0, 1), blocked.
  EXPECT_EQ(block[0].colour, 0x800000FFu);
  EXPECT_EQ(block[0].x, 10.0f);
  EXPECT_EQ(block[0].y, 24.0f);
  // Cell (0, 1) spans x 10 to 18 and y 24 to 28, and the far corner is pushed out by 1.01 on each
  // axis.
  EXPECT_FLOAT_EQ(block[2].x, 19.01f);
  EXPECT_FLOAT_EQ(block[2].y, 29.01f);
}

// ---- step-wise planning

TEST_F(MotionBuiltinsTest, PointDirectionsAndSettings) {
  // Angles run counterclockwise while y grows downwards, so a target below and to the right is at
  // 315, not 45.
  EXPECT_EQ(Motion_PointDirection(0, 0, 10, 10), 315.0f);
  EXPECT_EQ(Motion_PointDirection(0, 0, 10, -10), 45.0f);
  EXPECT_EQ(Motion_PointDirection(0, 0, 0, 5), 270.0f);
  Call("mp_potential_settings", {N(0), N(0), N(0), N(0)});
  const PotentialSettings& s = Motion_PotentialSettings();
  // Zero is raised to 1 for the three numeric settings; only onspot takes it as off.
  EXPECT_EQ(s.maxrot, 1.0f);
  EXPECT_EQ(s.rotstep, 1.0f);
  EXPECT_EQ(s.ahead, 1.0f);
  EXPECT_FALSE(s.onspot);
}

TEST_F(MotionBuiltinsTest, LinearStepAndPath) {
  Put(kWall, 40, 0);  // box 40..49
  CInstance* w = Put(kWalker, 0, 0);
  // An arbitrary heading, checked again after planning to show that the walker gets its own
  // direction back.
  w->direction = 123;
  // The goal lies within one step but is blocked: reached, not moved.
  w->SetPosition(35, 0);
  EXPECT_EQ(Num("mp_linear_step", {N(38), N(0), N(5), N(0)}, w), 1);
  EXPECT_EQ(w->x, 35.0f);
  w->SetPosition(0, 0);

  const int32_t p = Path_Add();
  // Returns 0 because the wall stops the way, yet the part that was found stays in the path. At x
  // = 30 the walker covers 30 to 39, flush with the wall, and the next step to 40 would overlap
  // it.
  EXPECT_EQ(Num("mp_linear_path", {N(p), N(80), N(0), N(10), N(0)}, w), 0);
  CPath* path = Path_Get(p);
  std::vector<float> xs;
  for (int32_t k = 0; k < path->pointCount; ++k) xs.push_back(path->points[k].x);
  EXPECT_EQ(xs, (std::vector<float>{0, 10, 20, 30}));
  EXPECT_EQ(w->x, 0.0f);
  EXPECT_EQ(w->direction, 123.0f);

  // Already at the goal: start and goal, the same point twice.
  EXPECT_EQ(Num("mp_linear_path", {N(p), N(0), N(0), N(10), N(0)}, w), 1);
  EXPECT_EQ(path->pointCount, 2);
  errors.clear();
  Call("mp_potential_path", {N(99), N(0), N(0), N(1), N(2), N(0)}, w);
  EXPECT_EQ(LastError(), "Trying to assign to a non-existing path.");
  Path_Delete(p);
}

TEST_F(MotionBuiltinsTest, PotentialStepBoxedInTurnsOnTheSpot) {
  // Eight walls 10 pixels apart form a closed ring whose boxes touch the walker's without
  // overlapping it.
  for (auto [x, y] : std::vector<std::pair<float, float>>{{-10, -10}, {0, -10}, {10, -10}, {-10, 0},
                                                          {10, 0},     {-10, 10}, {0, 10},  {10, 10}})
    Put(kWall, x, y);
  CInstance* w = Put(kWalker, 0, 0);
  w->direction = 10;
  EXPECT_EQ(Num("mp_potential_step", {N(200), N(0), N(15), N(0)}, w), 0);
  // No direction is free, so each call only turns the walker by 30 degrees, 10 to 40 to 70, even
  // though the goal lies at direction 0.
  EXPECT_EQ(w->direction, 40.0f);
  EXPECT_EQ(Num("mp_potential_step", {N(200), N(0), N(15), N(0)}, w), 0);
  EXPECT_EQ(w->direction, 70.0f);
  EXPECT_EQ(w->x, 0.0f);

  // In the open it heads for the goal.
  CInstance* free = Put(kWalker, 300, 300);
  free->direction = 0;
  // The goal is 100 pixels away, so a 4 pixel step does not reach it and the result is 0 although
  // the walker moved.
  EXPECT_EQ(Num("mp_potential_step", {N(400), N(300), N(4), N(1)}, free), 0);
  EXPECT_EQ(free->x, 304.0f);
}

}  // namespace
