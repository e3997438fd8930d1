// The instance lifetime built-ins called as the VM calls them: creation results and reports,
// copy, destroy, picking by position, and deactivation and activation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "instance/lifecycle_builtins.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "lifecycle_fixture.h"
#include "value/gc.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/arrays.h"

namespace {

// Fixture with three objects sharing one 10 by 10 sprite, where object 1 is a child of object 0
// and object 2 stands apart. Tests reach the built-ins by name through Call and make instances
// through New. An instance at x covers x to x + 9, which the region and position tests count on.
class LifecycleBuiltinsTest : public LifecycleTest {
 protected:
  int32_t sprite_ = -1;

  void SetUp() override {
    LifecycleTest::SetUp();
    // The snapshot of active instances outlives a test. It is reset here and again before the base
    // class tears down, or it could still name instances of another test.
    InstanceSnapshot_Reset();
    sprite_ = AddSprite(10, 10);
    Object_Define(0, "parent")->spriteIndex = sprite_;
    Object_Define(1, "child", 0)->spriteIndex = sprite_;
    Object_Define(2, "other")->spriteIndex = sprite_;
    Recorded(0, EventType_Destroy, 0);
    Recorded(0, EventType_CleanUp, 0);
    Object_LinkParentsAndEvents();
  }
  void TearDown() override {
    InstanceSnapshot_Reset();
    LifecycleTest::TearDown();
  }

  static RValue Real(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  // An unknown name fails the test and gives undefined instead of calling a null pointer. Strings
  // and arrays passed in stay the caller's to free.
  RValue Call(const char* name, std::vector<RValue> args, void* self = nullptr, void* other = nullptr) {
    vm::BuiltinFn fn = Instance_LifecycleBuiltin(name);
    EXPECT_NE(fn, nullptr) << name;
    RValue result;
    RValue_SetUndefined(&result);
    if (fn) fn(result, self, other, int32_t(args.size()), args.data());
    return result;
  }
  // Unpacks a reference: the id in the lower 32 bits, the reference type in the upper. The failure
  // answers -1 and -4 come as instance references too, so they pass these checks.
  static int32_t RefId(const RValue& v) {
    EXPECT_EQ(v.kind, uint32_t(VALUE_REF));
    EXPECT_EQ(int32_t(uint64_t(v.v64) >> 32), vm::kRefInstance);
    return int32_t(v.v64);
  }
  CInstance* New(int32_t object, float x, float y) {
    return Instance_Find(RefId(Call("instance_create_depth", {Real(x), Real(y), Real(0), Real(object)})));
  }
};

TEST_F(LifecycleBuiltinsTest, CreateResultsAndReports) {
  // A missing object answers -1, while a missing layer below answers -4; both report an error.
  EXPECT_EQ(RefId(Call("instance_create_depth", {Real(0), Real(0), Real(0), Real(9)})), -1);
  EXPECT_EQ(errors.back(), "Creating instance for non-existing object: 9");

  RValue name;
  InitValueString(&name, "nowhere");
  EXPECT_EQ(RefId(Call("instance_create_layer", {Real(0), Real(0), name, Real(0)})), -4);
  EXPECT_EQ(errors.back(), "instance_create_layer :: specified layer \"nowhere\" does not exist");
  RValue_Free(&name);

  // A fifth argument that is not a struct is reported; the instance is still made.
  const int32_t id = RefId(Call("instance_create_depth", {Real(3), Real(4), Real(-5), Real(0), Real(5)}));
  EXPECT_EQ(errors.back(), "argument 5 needs to be a struct");
  CInstance* i = Instance_Find(id);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->x, 3.0f);
  EXPECT_EQ(i->depth, -5.0f);
}

TEST_F(LifecycleBuiltinsTest, DestroyFormsAndIdGetCountsMarked) {
  CInstance* a = New(0, 0, 0);
  CInstance* b = New(0, 0, 0);
  ran_.clear();
  Call("instance_destroy", {Real(b->id), Real(0)});
  EXPECT_TRUE((ran_ == std::vector<std::pair<int32_t, int32_t>>{{b->id, 12000}}));  // CleanUp only
  // With no arguments the caller itself is destroyed. It is only marked, which is why it still
  // takes up index 0 below and b stays at index 1.
  Call("instance_destroy", {}, a);
  EXPECT_TRUE(a->iflags & kInstDeleted);
  // Marked instances still in the active list are counted.
  EXPECT_EQ(RefId(Call("instance_id_get", {Real(1)})), b->id);
  EXPECT_EQ(RefId(Call("instance_id_get", {Real(2)})), -4);
  EXPECT_EQ(RefId(Call("instance_id_get", {Real(-1)})), -4);
}

TEST_F(LifecycleBuiltinsTest, CopyFromStructCopiesNothing) {
  CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  // Only a raw pointer holds the struct, so it is registered with the collector for as long as the
  // test uses it.
  GC_AddKeepAlive(s);
  EXPECT_EQ(RefId(Call("instance_copy", {Real(1)}, s)), -1);
  EXPECT_EQ(errors.back(), "instance_copy : source is not an instance");
  EXPECT_TRUE(room_.active.empty());
  GC_RemoveKeepAlive(s);

  CInstance* a = New(0, 7, 8);
  a->iflags |= kInstOnLayer;
  CInstance* c = Instance_Find(RefId(Call("instance_copy", {Real(1)}, a)));
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, a);
  // CInstance::CopyFrom on its own carries over id and flags. Here the copy must come out with the
  // next id and without the layer flag.
  EXPECT_EQ(c->id, a->id + 1);
  EXPECT_EQ(c->x, 7.0f);
  EXPECT_FALSE(c->iflags & kInstOnLayer);
  EXPECT_TRUE(c->iflags & kInstCreating);
}

TEST_F(LifecycleBuiltinsTest, DeactivateAllKeepsCallerAndSeesNewInstances) {
  CInstance* me = New(0, 0, 0);
  // Builds the snapshot while only me exists. The deactivation below must still reach late, which
  // is made after it.
  EXPECT_EQ(InstanceSnapshot_GetActive().size(), 1u);
  // Created after the snapshot was built, with no list-changed flag raised since.
  CInstance* late = New(2, 0, 0);
  Call("instance_deactivate_all", {Real(1)}, me);
  EXPECT_FALSE(me->iflags & kInstDeactivated);
  EXPECT_TRUE(late->iflags & kInstDeactivated);
  Call("instance_activate_all", {});
  EXPECT_FALSE(late->iflags & kInstDeactivated);
}

TEST_F(LifecycleBuiltinsTest, DeactivateRegionOutsideKeepsEdgeTouching) {
  CInstance* inside = New(0, 20, 20);   // box 20..29
  CInstance* touching = New(0, 40, 0);  // box 40..49 touches the right edge at 40
  CInstance* outside = New(0, 100, 100);
  // Region 0..40 x 0..40, inside = false: deactivate what lies wholly outside.
  Call("instance_deactivate_region", {Real(0), Real(0), Real(40), Real(40), Real(0), Real(0)});
  // A box that meets the region is spared: 20..29 lies in it and 40..49 shares the edge at 40.
  // Only 100..109 lies wholly outside.
  EXPECT_FALSE(inside->iflags & kInstDeactivated);
  EXPECT_FALSE(touching->iflags & kInstDeactivated);
  EXPECT_TRUE(outside->iflags & kInstDeactivated);
  // Activating the region's outside brings it back.
  Call("instance_activate_region", {Real(0), Real(0), Real(40), Real(40), Real(0)});
  EXPECT_FALSE(outside->iflags & kInstDeactivated);
}

TEST_F(LifecycleBuiltinsTest, ActivateObjectRevivesDescendants) {
  CInstance* p = New(0, 0, 0);
  CInstance* c = New(1, 0, 0);
  CInstance* o = New(2, 0, 0);
  Call("instance_deactivate_object", {Real(-3)});
  // The flags are combined with a bitwise and, so the result is nonzero only when all three carry
  // the mark.
  EXPECT_TRUE(p->iflags & c->iflags & o->iflags & kInstDeactivated);
  // Moves the three to the room's deactivated list, so the activations below have to find them
  // there, first by object with its descendants and then by id.
  Instance_ApplyDeferredChanges();
  ASSERT_EQ(room_.deactivated.size(), 3u);
  Call("instance_activate_object", {Real(0)});
  EXPECT_FALSE(p->iflags & kInstDeactivated);
  EXPECT_FALSE(c->iflags & kInstDeactivated);
  EXPECT_TRUE(o->iflags & kInstDeactivated);
  Call("instance_activate_object", {Real(o->id)});
  EXPECT_FALSE(o->iflags & kInstDeactivated);
}

TEST_F(LifecycleBuiltinsTest, PositionQueries) {
  CInstance* a = New(1, 0, 0);
  New(2, 50, 50);
  EXPECT_EQ(Call("position_empty", {Real(5), Real(5)}).val, 0);
  EXPECT_EQ(Call("position_empty", {Real(30), Real(30)}).val, 1);
  // Targets: object with descendants, an id, self, all, and an array of them.
  EXPECT_EQ(Call("position_meeting", {Real(5), Real(5), Real(0)}).val, 1);
  EXPECT_EQ(Call("position_meeting", {Real(5), Real(5), Real(2)}).val, 0);
  EXPECT_EQ(Call("position_meeting", {Real(5), Real(5), Real(a->id)}).val, 1);
  // Here -1 is the caller, -3 all instances and -4 no one: a does not cover (55, 55), but the
  // object 2 instance does.
  EXPECT_EQ(Call("position_meeting", {Real(55), Real(55), Real(-1)}, a).val, 0);
  EXPECT_EQ(Call("position_meeting", {Real(55), Real(55), Real(-3)}).val, 1);
  EXPECT_EQ(Call("position_meeting", {Real(55), Real(55), Real(-4)}).val, 0);
  RValue arr;
  RValue_SetUndefined(&arr);
  vm::Array_MakeEmpty(&arr);
  RValue e0 = Real(2), e1 = Real(0);
  vm::Array_SetElement(&arr, &e0, nullptr, 0);
  vm::Array_SetElement(&arr, &e1, nullptr, 1);
  // One hit among the elements is enough: object 2 has an instance there, object 0 and its child
  // have none.
  EXPECT_EQ(Call("position_meeting", {Real(55), Real(55), arr}).val, 1);
  RValue_Free(&arr);
  // position_change then position_destroy at a's place.
  Call("position_change", {Real(5), Real(5), Real(2), Real(0)});
  EXPECT_EQ(a->object_index, 2);
  Call("position_change", {Real(5), Real(5), Real(42), Real(0)});
  EXPECT_EQ(errors.back(), "Asking to change into non-existing object: 42");
  Call("position_destroy", {Real(5), Real(5)});
  EXPECT_TRUE(a->iflags & kInstDeleted);
  // The mark alone is enough: the place counts as empty before any deferred change is applied.
  EXPECT_EQ(Call("position_empty", {Real(5), Real(5)}).val, 1);
}

}  // namespace

namespace {

TEST_F(LifecycleBuiltinsTest, InstanceQueries) {
  CInstance* a = New(0, 0, 0);
  CInstance* b = New(1, 10, 0);  // a child of object 0
  New(2, 100, 0);
  EXPECT_EQ(Call("instance_number", {Real(0)}).val, 2) << "children count";
  EXPECT_EQ(Call("instance_number", {Real(2)}).val, 1);
  EXPECT_EQ(Call("instance_number", {Real(-3)}).val, 3);
  EXPECT_EQ(Call("instance_number", {Real(b->id)}).val, 1);
  EXPECT_EQ(Call("instance_number", {Real(-1)}, a).val, 1);

  EXPECT_EQ(RefId(Call("instance_find", {Real(0), Real(0)})), a->id);
  EXPECT_EQ(RefId(Call("instance_find", {Real(0), Real(1)})), b->id);
  EXPECT_EQ(RefId(Call("instance_find", {Real(0), Real(2)})), -4) << "past the count: no one";
  EXPECT_EQ(RefId(Call("instance_find", {Real(0), Real(-1)})), -4);

  RValue undefined;
  RValue_SetUndefined(&undefined);
  EXPECT_EQ(Call("instance_exists", {undefined}).val, 0);
  EXPECT_EQ(Call("instance_exists", {Real(2)}).val, 1);
  EXPECT_EQ(Call("instance_exists", {Real(7)}).val, 0);

  // Distance goes to the instance's position, not its box: a's box reaches x 9 but its position is
  // 9 away, while b's is 1 away.
  EXPECT_EQ(RefId(Call("instance_nearest", {Real(9), Real(0), Real(0)})), b->id);
  EXPECT_EQ(RefId(Call("instance_furthest", {Real(9), Real(0), Real(-3)})), Instance_Find(b->id + 1)->id);
  EXPECT_EQ(RefId(Call("instance_nearest", {Real(0), Real(0), Real(a->id)})), -4) << "an id finds nothing";

  Call("instance_deactivate_object", {Real(1)});
  EXPECT_EQ(Call("instance_number", {Real(0)}).val, 1) << "deactivated instances do not count";
  EXPECT_EQ(Call("instance_exists", {Real(b->id)}).val, 0);
}

// instance_find keeps its walk of an object's list between calls: every change of the list or of
// an instance's flags must show in the next answer, as a fresh walk of the with-targets gives it.
TEST_F(LifecycleBuiltinsTest, InstanceFindAnswersAsAFreshWalkAfterEveryChange) {
  // k = 2 and k = 5 give object 1 and the other six object 0, so a walk of object 0 has to take in
  // its child's instances too.
  std::vector<CInstance*> made;
  for (int k = 0; k < 8; ++k) made.push_back(New(k % 3 == 2 ? 1 : 0, float(k), 0));
  auto fresh = [](int32_t target, int32_t n) -> int32_t {
    WithIterator it;
    WithIterator_Init(&it, target, nullptr, nullptr, false);
    for (CScriptObject* o = WithIterator_Current(&it); o; WithIterator_Next(&it), o = WithIterator_Current(&it)) {
      const auto* i = static_cast<const CInstance*>(o);
      // n-- stands last in the condition so that only live instances count down. With n = 1 the
      // first live one is passed over and the second returned.
      if (o->objectKind == OBJECT_KIND_INSTANCE && !(i->iflags & (kInstDeleted | kInstDeactivated | kInstTimedDestroy)) &&
          n-- == 0)
        return i->id;
    }
    return -4;
  };
  auto check = [&](const char* after) {
    // At most nine instances exist, so asking up to n = 11 also goes past the end and compares the
    // answer -4.
    for (int32_t target : {0, 1, 2})
      for (int32_t n = 0; n < 12; ++n)  // in order, as the common loop asks, then once more out of order
        EXPECT_EQ(RefId(Call("instance_find", {Real(target), Real(n)})), fresh(target, n)) << after << " " << target << "/" << n;
    EXPECT_EQ(RefId(Call("instance_find", {Real(0), Real(3)})), fresh(0, 3)) << after;
  };
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"nothing", [] {}},
      {"destroyed", [&] { Instance_Destroy(made[1], false, false); }},
      {"deactivated", [&] { CInstance::Deactivate(made[4]); }},
      {"created", [&] { made.push_back(New(1, 50, 0)); }},
      {"changed, queued", [&] { Instance_ChangeObject(made[0], 2, false); }},
      {"deactivation applied", [&] { Instance_ApplyDeferredChanges(); }},
      {"moved to its new object's list", [&] {
         // Carries out the queued object changes by hand: each instance joins its new object's
         // list, and the queue is emptied so that no entry stays pending.
         for (const ObjectChange& c : Object_ChangeQueue()) {
           c.instance->object->AddInstance(c.instance);
           c.instance->iflags &= ~0x40000u;
         }
         Object_ChangeQueue().clear();
       }},
      {"unlisted", [&] { made[2]->listed_object->RemoveInstance(made[2]); }},
  };
  // The changes pile up in this order. The first does nothing, so its check only leaves a walk
  // behind for the later changes to make stale.
  for (const auto& [what, change] : changes) {
    change();
    check(what);
  }
}

}  // namespace
