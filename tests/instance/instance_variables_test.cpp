/*
 * Reads and writes instance built-ins by name through their slots, then checks both the answer and
 * what a write leaves behind: flags, dirty lists, queues and reported errors. InstanceVarTest
 * wraps the get and set calls, and its tests also write fields directly to plant a known state
 * without running a setter. FieldFormsTest assembles short bytecode scripts instead and runs each
 * twice, with the storage descriptions of the built-ins in place and with them dropped, and
 * requires equal outcomes. Skeleton hooks, the current room and the built-in table outlive a
 * single call, so they are restored or set up again.
 */
#include <cmath>

#include "../vm/vm_test_util.h"
#include "geometry_fixture.h"
#include "instance/skeleton_hooks.h"
#include "physics/physics.h"
#include "vm/bytecode.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

class InstanceVarTest : public GeometryTest {
 protected:
  // The cell starts undefined, and a failed lookup or read is recorded without stopping the test.
  // A read that is meant to fail has to call Variable_BuiltIn_Get itself.
  RValue Get(CInstance* i, const char* name, int32_t index = vm::kNoArrayIndex) {
    RValue c;
    RValue_SetUndefined(&c);
    const int32_t slot = vm::Variable_BuiltIn_Find(name);
    EXPECT_GE(slot, 0) << name;
    EXPECT_TRUE(vm::Variable_BuiltIn_Get(i, slot, index, &c)) << name;
    return c;
  }
  double GetN(CInstance* i, const char* name, int32_t index = vm::kNoArrayIndex) {
    RValue c = Get(i, name, index);
    EXPECT_EQ(RValue_GetKind(&c), VALUE_REAL) << name;
    return c.val;
  }
  // Passes on the setter's own verdict unchecked; a write to the read-only id gives false.
  bool Set(CInstance* i, const char* name, double v, int32_t index = vm::kNoArrayIndex) {
    RValue c = Num(v);
    return vm::Variable_BuiltIn_Set(i, vm::Variable_BuiltIn_Find(name), index, &c);
  }
};

}  // namespace

TEST_F(InstanceVarTest, UnchangedPositionIsNoWrite) {
  CInstance* i = MakeQueried(100001, 10, 20);
  Set(i, "x", GetN(i, "x"));
  EXPECT_FALSE(i->iflags & kInstBBoxDirty);
  EXPECT_FALSE(CollisionDirtyList_Contains(i));
  // 0.1 has no exact float, so the field holds 0.1f and reads back as a slightly different double.
  // Writing that double back narrows to the same float and must again count as no change.
  Set(i, "x", 0.1);
  EXPECT_EQ(GetN(i, "x"), double(0.1f));
  EXPECT_TRUE(CollisionDirtyList_Contains(i));
  CollisionDirtyList_Flush();
  i->iflags &= ~kInstBBoxDirty;
  Set(i, "x", GetN(i, "x"));
  EXPECT_FALSE(i->iflags & kInstBBoxDirty);
  EXPECT_FALSE(CollisionDirtyList_Contains(i));
}

// With a skeletal sprite the pose follows the instance: every write of x or y marks the box, also
// one that changes nothing.
TEST_F(InstanceVarTest, SkeletalSpriteRemarksAnUnchangedPosition) {
  static int state;  // stands for the skeleton state; never read
  InstanceSkeletonHooks hooks;
  hooks.get = [](CInstance*) { return reinterpret_cast<CSkeletonInstance*>(&state); };
  // The hooks are global, so the old set is kept and put back at the end. The checks between are
  // EXPECTs, so a failed one still reaches the restore.
  const InstanceSkeletonHooks old = Instance_SkeletonHooks();
  Instance_SetSkeletonHooks(hooks);
  CInstance* i = MakeQueried(100001, 10, 20);
  Set(i, "y", GetN(i, "y"));
  EXPECT_TRUE(i->iflags & kInstBBoxDirty);
  EXPECT_TRUE(CollisionDirtyList_Contains(i));
  Set(i, "x", 4);
  EXPECT_EQ(GetN(i, "x"), 4);
  EXPECT_EQ(GetN(i, "y"), 20);
  Instance_SetSkeletonHooks(old);
}

TEST_F(InstanceVarTest, DirectionAndSpeed) {
  CInstance* i = Make(100001);
  // Directions wrap into one turn: -90 + 360 = 270, 720 - 720 = 0 and 400 - 360 = 40.
  for (auto [in, out] : {std::pair{-90.0, 270.0}, {720.0, 0.0}, {400.0, 40.0}}) {
    Set(i, "direction", in);
    EXPECT_EQ(GetN(i, "direction"), out) << in;
  }
  Set(i, "direction", 0);
  Set(i, "speed", 4);
  EXPECT_FLOAT_EQ(GetN(i, "hspeed"), 4);
  // A stale hspeed shows whether a write recomputed it.
  i->hspeed = 99;
  // An equal speed leaves the components alone, so the planted 99 stays. An equal direction still
  // recomputes them: speed 4 along direction 0 gives hspeed 4 again.
  Set(i, "speed", 4);
  EXPECT_EQ(i->hspeed, 99);
  Set(i, "direction", 0);
  EXPECT_FLOAT_EQ(i->hspeed, 4);
}

// An index outside 0..11, or none, means alarm 0 both ways.
TEST_F(InstanceVarTest, AlarmsOutOfRange) {
  CInstance* i = Make(100001);
  Set(i, "alarm", 7, 3);
  EXPECT_EQ(GetN(i, "alarm", 3), 7);
  Set(i, "alarm", 2.9, 0);
  EXPECT_EQ(GetN(i, "alarm", -1), 2);
  const struct {
    int32_t index;
    double value;
  } cases[] = {{12, 55}, {-1, 66}, {vm::kNoArrayIndex, 77}, {INT32_MAX, 88}};
  for (const auto& c : cases) {
    Set(i, "alarm", c.value, c.index);
    EXPECT_EQ(i->Alarm(0), c.value) << c.index;
    EXPECT_EQ(GetN(i, "alarm", c.index), c.value) << c.index;
  }
  // Index 12 is not clamped to the last alarm, which would have left 55 here. Alarm 3 keeps its 7
  // as well.
  EXPECT_EQ(i->Alarm(11), -1);
  EXPECT_EQ(i->Alarm(3), 7);
}

TEST_F(InstanceVarTest, ImageVariables) {
  CInstance* i = Make(100001);
  i->image_index = 3;
  // Writing -1 sets image_speed to 1 and leaves the index at 3. Writing 2 picks frame 2 and stops
  // the animation with speed 0.
  Set(i, "image_single", -1);
  EXPECT_EQ(i->image_speed, 1);
  EXPECT_EQ(i->image_index, 3);
  EXPECT_EQ(GetN(i, "image_single"), -1);
  Set(i, "image_single", 2);
  EXPECT_EQ(i->image_index, 2);
  EXPECT_EQ(i->image_speed, 0);
  EXPECT_EQ(GetN(i, "image_single"), 2);

  ASSERT_TRUE(i->iflags & kInstPlainTransform);
  Set(i, "image_alpha", 0.5);
  EXPECT_FALSE(i->iflags & kInstPlainTransform);
  Set(i, "image_alpha", 1);
  EXPECT_TRUE(i->iflags & kInstPlainTransform);
  CInstance* q = MakeQueried(100002);
  Set(q, "image_xscale", 1);
  EXPECT_FALSE(CollisionDirtyList_Contains(q));
  Set(q, "image_xscale", 2);
  EXPECT_TRUE(CollisionDirtyList_Contains(q));

  Set(i, "image_angle", std::nan(""));  // reported, then stored
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Attempting to set image angle to NaN");
  EXPECT_TRUE(std::isnan(i->image_angle));

  for (auto [v, on] : {std::pair{0.4, false}, {0.6, true}, {2.5, true}}) {
    Set(i, "visible", v);
    EXPECT_EQ((i->iflags & kInstVisible) != 0, on) << v;
  }
  // Without a sprite the width is 0. With one it is scaled, 32 * 2 = 64, while the y offset stays
  // 2 because only the x scale was changed.
  EXPECT_EQ(GetN(i, "sprite_width"), 0);
  i->sprite_index = AddSprite(32, 16, 4, 2, kMaskRectangle, 3);
  i->image_xscale = 2;
  EXPECT_EQ(GetN(i, "sprite_width"), 64);
  EXPECT_EQ(GetN(i, "sprite_yoffset"), 2);
  EXPECT_EQ(GetN(i, "image_number"), 3);
}

TEST_F(InstanceVarTest, DepthQueuedOnce) {
  CInstance* i = Make(100001);
  // Three writes leave one queue entry, and the last value wins. Once the queue is applied,
  // writing the depth already held adds nothing.
  Set(i, "depth", 5);
  Set(i, "depth", 6);
  Set(i, "depth", 6);
  EXPECT_EQ(GetN(i, "depth"), 6);
  EXPECT_EQ(Instance_DepthChanged().size(), 1u);
  Instance_ApplyDeferredChanges();
  EXPECT_TRUE(Instance_DepthChanged().empty());
  Set(i, "depth", 6);
  EXPECT_TRUE(Instance_DepthChanged().empty());
}

TEST_F(InstanceVarTest, PathAndTimelineDefaults) {
  CInstance* i = Make(100001);
  // The answer is a reference packed in 64 bits: the index in the lower half, here -1, and the
  // type of reference in the upper half.
  RValue p = Get(i, "path_index");
  EXPECT_EQ(RValue_GetKind(&p), VALUE_REF);
  EXPECT_EQ(int32_t(p.v64), -1);
  EXPECT_EQ(int32_t(uint64_t(p.v64) >> 32), 0x1000004);
  EXPECT_EQ(GetN(i, "timeline_index"), -1);
  // While no path record exists, reads answer with fixed defaults, here 1 and -1. The first write
  // makes the record, and its own start values, 0 and 1, show from then on.
  EXPECT_EQ(GetN(i, "path_scale"), 1);
  EXPECT_EQ(GetN(i, "timeline_speed"), -1);
  Set(i, "path_speed", 2);
  EXPECT_EQ(GetN(i, "path_scale"), 0);
  EXPECT_EQ(GetN(i, "timeline_speed"), 1);
  EXPECT_EQ(GetN(i, "timeline_position"), 0);
}

TEST_F(InstanceVarTest, IdentityAndReadOnly) {
  CInstance* i = Make(100007, 4);
  RValue id = Get(i, "id");
  EXPECT_EQ(RValue_GetKind(&id), VALUE_REF);
  EXPECT_EQ(int32_t(id.v64), 100007);
  RValue o = Get(i, "object_index");
  EXPECT_EQ(int32_t(o.v64), 4);
  EXPECT_FALSE(Set(i, "id", 3));
  EXPECT_EQ(GetN(i, "gravity_direction"), 270);
  EXPECT_EQ(GetN(i, "image_blend"), 16777215);
}

TEST_F(InstanceVarTest, PhysicsWithoutBody) {
  Physics_RegisterVariables();
  Object_Define(2, "ball");
  CInstance* i = Make(100001, 2);
  RValue v = Get(i, "phy_mass");
  EXPECT_EQ(RValue_GetKind(&v), VALUE_UNDEFINED);
  EXPECT_TRUE(Set(i, "phy_position_x", 5));  // no room: ignored
  CRoom room;
  Room_Current() = &room;
  EXPECT_FALSE(Set(i, "phy_position_x", 5));
  EXPECT_FALSE(Set(i, "phy_bullet", 0.5));
  RValue c;
  RValue_SetUndefined(&c);
  // Called directly because Get expects success: this variable needs an array index, and -1 is
  // refused.
  EXPECT_FALSE(vm::Variable_BuiltIn_Get(i, vm::Variable_BuiltIn_Find("phy_collision_x"), -1, &c));
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "Can not set any physics properties as physics has not been in this room.");
  EXPECT_EQ(errors[2], "Invalid index passed to phy_collision_x -1");
  EXPECT_NE(errors[1].find("as physics have not been enabled for this object."), std::string::npos);
  Room_Current() = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Built-ins kept in a plain field are read and written by field on every form of access; the
// answers, the errors and what an instance in each state ends up holding are the getters' and
// setters' own (the same code run again with the storage descriptions dropped).

namespace {

class FieldFormsTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    vm::VariableNames_Resize(0);
    Room_Current() = &room_;
    Object_Define(1, "o_self");
    Object_Define(2, "o_target");
  }
  void TearDown() override {
    Room_Current() = nullptr;
    vm::VariableNames_Free();
    InstanceTest::TearDown();
  }
  // Routines set again as they are: the storage descriptions go, every access takes the routines.
  static void DropFields() {
    for (int32_t s = 0; s < vm::Variable_BuiltinInstanceBound(); ++s) {
      const vm::BuiltinVariable* e = vm::Variable_BuiltIn_Entry(s);
      vm::Variable_BuiltIn_SetRoutines(e->name, e->getter, e->setter);
    }
  }
  // Values are copied out of the run because the target is freed before it ends. The comparison is
  // exact, floats and error texts included.
  struct Outcome {
    uint32_t kind;
    double value;
    std::vector<std::string> errors;
    float x, xprevious, hspeed, direction;
    bool operator==(const Outcome&) const = default;
  };
  Outcome Run(const std::string& text, uint32_t targetFlags, bool withFields) {
    // The run before may have dropped the storage descriptions, and the table outlives it, so each
    // run installs the hooks again before deciding whether to drop them.
    Instance_InstallHooks();
    if (!withFields) DropFields();
    CInstance* self = Make(100001, 1, 1, 2, &room_);
    CInstance* target = Make(100002, 2, 30, 40, &room_);
    // Differs from the target's x of 30, so a read that took the wrong field would show.
    target->xprevious = 5;
    RValue hp;
    RValue_SetReal(&hp, 9);
    target->SetVarById(vm::Variable_GetOrAddSlot("hp"), &hp);
    target->iflags |= targetFlags;
    errors.clear();
    // Adds a slot even for a name no instance holds, such as mp, so the script still assembles and
    // the read is settled only when it runs.
    tools::NameResolver names = [](tools::NameKind k, std::string_view n) -> std::optional<int32_t> {
      if (k != tools::NameKind::Variable) return std::nullopt;
      return vm::Variable_GetOrAddSlot(std::string(n).c_str());
    };
    tools::Assembly a = tools::Assemble(text, names);
    EXPECT_TRUE(a.ok) << a.error.ToString();
    vmtest::Script s(a.Words());
    RValue result;
    RValue_SetUndefined(&result);
    // The VM's own errors end the run when the handler returns: the first error ends it here.
    vm::RuntimeErrorHandler collect = vm::RuntimeError_SetHandler(&vmtest::ThrowingHandler);
    try {
      vm::VMExec(&s.code, self, target, &result, nullptr, 0, nullptr);
    } catch (const vmtest::VMTestError& e) {
      errors.push_back(e.what());
    }
    // Reached after a script error as well, since the catch above ends the throw. The handler is
    // global and must not outlast the run.
    vm::RuntimeError_SetHandler(collect);
    Outcome o{RValue_GetKind(&result), RValue_GetKind(&result) == VALUE_REAL ? result.val : 0, errors,
              target->x,           target->xprevious, target->hspeed, target->direction};
    RValue_Free(&result);
    // Unregister before freeing, or the id map would keep a pointer to a freed instance. The next
    // run makes 100001 and 100002 anew, so made_ and the room's list are emptied too.
    for (CInstance* i : made_) {
      CInstance::RemoveFromIdMap(i);
      i->Free(false);
    }
    made_.clear();
    room_.active.clear();
    return o;
  }
  CRoom room_;
};

}  // namespace

TEST_F(FieldFormsTest, EveryFormAnswersAsTheRoutines) {
  const char* forms[] = {
      // reads: other, an id on the stack, an object index, a missing id and object, a user variable
      "push.v other.x\npush.v other.direction\nadd.v.v\nret.v",
      "push.d 100002\nconv.d.v\npush.v stacktop.x\nret.v",
      "push.d 100009\nconv.d.v\npush.v stacktop.x\nret.v",
      "push.d 100002\nconv.d.v\npush.v stacktop.hp\nret.v",
      "push.d 100002\nconv.d.v\npush.v stacktop.mp\nret.v",
      "push.v 2.xprevious\nret.v",
      "push.v 7.x\nret.v",
      "push.v self.y\npush.v builtin.x\nadd.v.v\nret.v",
      "push.v self.x\npush.v self.y\nadd.v.v\nret.v",
      // writes: a plain store, a store with side effects, a number that is not a real, a read-only one
      "push.d 8\nconv.d.v\npop.v.v other.xprevious\npush.v other.xprevious\nret.v",
      "push.d 8\nconv.d.v\npush.d 100002\nconv.d.v\npop.v.v stacktop.hspeed\npush.v other.direction\nret.v",
      "push.i 3\npop.v.i 2.xprevious\npush.v 2.xprevious\nret.v",
      "push.d 3\nconv.d.v\npop.v.v 2.x\npush.v 2.x\nret.v",
      "push.d 3\nconv.d.v\npop.v.v other.x\npush.d 2\nconv.d.v\npop.v.v other.speed\npush.v other.x\nret.v",
      "push.d 3\nconv.d.v\npop.v.v other.hp\npush.d 100002\nconv.d.v\npush.v stacktop.hp\nret.v",
      "push.d 3\nconv.d.v\npop.v.v other.bbox_left\nexit.i",
      "push.d 4\nconv.d.b\npop.v.b other.xprevious\npush.v other.xprevious\nret.v",
  };
  // Each form also runs on a target that is deactivated, deleted or in a timed destroy, where an
  // access may be answered differently: 17 forms, 4 states and 2 ways make 136 runs.
  const uint32_t states[] = {0, kInstDeactivated, kInstDeleted, kInstTimedDestroy};
  for (const char* code : forms) {
    for (uint32_t flags : states) {
      const Outcome byField = Run(code, flags, true);
      const Outcome byRoutine = Run(code, flags, false);
      EXPECT_EQ(byField, byRoutine) << code << " flags " << flags;
    }
  }
  // The fields are in use at all: x reads as the instance holds it.
  EXPECT_EQ(Run("push.v other.x\nret.v", 0, true).value, 30.0);
  EXPECT_EQ(Run("push.v 2.xprevious\nret.v", 0, true).value, 5.0);
}
