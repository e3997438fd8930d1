// Instance lifecycle: creation at a depth and on a layer, the initial-variables struct, destroy,
// timed destroy and object change.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "instance/world.h"
#include "lifecycle_fixture.h"
#include "value/gc.h"
#include "value/method_object.h"
#include "value/value.h"
#include "vm/variables.h"

namespace {

// Builds a parent and child object whose event bodies append to ran_, then drives creation,
// destruction and object change and compares the exact order of events that ran. SetUp also
// prepares a struct holding 42 in kVarSlot. A test hands it to a create call, and Seen reads the
// slot back from the instance to tell whether the struct had been applied by then. Room behaviour
// is supplied through LifecycleRoomHooks. A test that sets the pending room index or the rollback
// flag puts it back itself, because both outlive the test.
constexpr int32_t kVarSlot = 10001;

class LifecycleCreateTest : public LifecycleTest {
 protected:
  // Held only by a raw pointer, so SetUp registers it with the collector's keep-alive list and
  // TearDown takes it off again.
  CScriptObject* vars_ = nullptr;
  // What the struct variable read as in PreCreate and in Create (-1: unset).
  double seenPre_ = -2, seenCreate_ = -2;

  void SetUp() override {
    LifecycleTest::SetUp();
    Object_Define(0, "obj");
    Object_Define(1, "child", 0);
    // Written out instead of using Recorded because this body must also sample the struct variable
    // at that moment; 14000 and 0 keep Recorded's type * 1000 + subtype encoding.
    Object_Find(0)->AddEvent(EventType_PreCreate, 0, Code([this](CInstance* self, CInstance*) {
                               seenPre_ = Seen(self);
                               ran_.push_back({self->id, 14000});
                             }));
    Object_Find(0)->AddEvent(EventType_Create, 0, Code([this](CInstance* self, CInstance*) {
                               seenCreate_ = Seen(self);
                               ran_.push_back({self->id, 0});
                             }));
    Recorded(0, EventType_Destroy, 0);
    Recorded(0, EventType_CleanUp, 0);
    // Linking follows both definitions and all the AddEvent calls: object 1 has no events of its
    // own, and the tests expect it to run the ones given to object 0.
    Object_LinkParentsAndEvents();
    vars_ = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    GC_AddKeepAlive(vars_);
    vars_->AddReal(kVarSlot, 42.0);
  }
  void TearDown() override {
    GC_RemoveKeepAlive(vars_);
    LifecycleTest::TearDown();
  }
  // Returns -1 both for a missing slot and for a value that is not a real. The seen fields start
  // at -2, so an event that never ran differs from one that ran and found nothing.
  static double Seen(CInstance* self) {
    RValue* v = self->OwnVar(kVarSlot);
    return (v && v->kind == VALUE_REAL) ? v->val : -1;
  }
  // Stands in for a room with a single layer, id 7, named "Instances" in any letter case; -1 means
  // the name was not found.
  static void Layers(LifecycleRoomHooks* h) {
    h->layerExists = [](CRoom*, int32_t id) { return id == 7; };
    h->findLayerByName = [](CRoom*, const char* name) { return strcasecmp(name, "Instances") == 0 ? 7 : -1; };
  }
};

TEST_F(LifecycleCreateTest, AtDepthRunsPreCreateStructFlagCreateInOrder) {
  CInstance* i = Instance_CreateAtDepth(1, -30, nullptr, vars_, 10, 20);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->id, 100001);
  EXPECT_EQ(i->depth, -30.0f);
  EXPECT_EQ(i->x, 10.0f);
  // The flag is still set after the call returns, which lets the pending-room test use it to tell
  // whether the creation step was reached.
  EXPECT_TRUE(i->iflags & kInstCreating);
  EXPECT_EQ(seenPre_, -1);  // PreCreate does not see the struct
  EXPECT_EQ(seenCreate_, 42);
  EXPECT_EQ(Instance_Find(i->id), i);
  ASSERT_EQ(room_.active.size(), 1u);
  EXPECT_EQ(room_.active[0], i);
  // The instance belongs to object 1, so the parent's recursive count shows that descendants are
  // counted too.
  EXPECT_EQ(Object_Find(0)->instancesRecursive.count, 1);
  EXPECT_TRUE((ran_ == std::vector<std::pair<int32_t, int32_t>>{{i->id, 14000}, {i->id, 0}}));
}

TEST_F(LifecycleCreateTest, MissingObjectAndLayerReported) {
  EXPECT_EQ(Instance_CreateAtDepth(9, 0, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(Instance_CreateOnLayerName(0, "nowhere", nullptr, 0, 0), nullptr);
  EXPECT_EQ(Instance_CreateOnLayerId(0, 3, nullptr, nullptr, 0, 0), nullptr);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("Creating instance for non-existing object: 9"), std::string::npos);
  EXPECT_NE(errors[1].find("instance_create_layer :: specified layer \"nowhere\" does not exist"), std::string::npos);
  EXPECT_NE(errors[2].find("instance_create_layer :: specified layer (3) does not exist"), std::string::npos);
  EXPECT_TRUE(room_.active.empty());
  // Object 0 exists, so with no current room the null result can only come from the missing room.
  Room_Current() = nullptr;
  EXPECT_EQ(Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0), nullptr);
  Room_Current() = &room_;
}

TEST_F(LifecycleCreateTest, OnLayerByNameIgnoresCase) {
  LifecycleRoomHooks h{};
  Layers(&h);
  Lifecycle_SetRoomHooks(h);
  CInstance* i = Instance_CreateOnLayerName(0, "iNSTANCES", vars_, 1, 2);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->layer_id, 7);
  EXPECT_TRUE(i->iflags & kInstOnLayer);
  EXPECT_EQ(seenCreate_, 42);
}

TEST_F(LifecycleCreateTest, PendingRoomChangeSkipsCreateOnLayerButNotAtDepth) {
  LifecycleRoomHooks h{};
  Layers(&h);
  Lifecycle_SetRoomHooks(h);
  Room_PendingIndex() = 3;
  // The layer form returns an instance but leaves the creation step out: no creating flag, and the
  // slot reads -1 because the struct was not applied. The depth form below still does both and
  // leaves out only the events.
  CInstance* onLayer = Instance_CreateOnLayerId(0, 7, nullptr, vars_, 0, 0);
  ASSERT_NE(onLayer, nullptr);
  EXPECT_FALSE(onLayer->iflags & kInstCreating);
  EXPECT_EQ(Seen(onLayer), -1);
  CInstance* atDepth = Instance_CreateAtDepth(0, 0, nullptr, vars_, 0, 0);
  ASSERT_NE(atDepth, nullptr);
  EXPECT_TRUE(atDepth->iflags & kInstCreating);
  EXPECT_EQ(Seen(atDepth), 42);
  EXPECT_TRUE(ran_.empty());  // neither ran an event
  Room_PendingIndex() = -1;
}

TEST_F(LifecycleCreateTest, DestroyRunsOnceAndWithoutEventsOnlyCleanUp) {
  CInstance* a = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
  CInstance* b = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
  // Drops the events recorded during creation, so that only those of the destroy calls are
  // compared.
  ran_.clear();
  // Three destroy requests for one instance yield one Destroy (1000) and one CleanUp (12000),
  // since the later two find it already destroyed.
  Command_Destroy(a);
  Command_Destroy(a);
  Instance_Destroy(a, true, false);
  EXPECT_TRUE((ran_ == std::vector<std::pair<int32_t, int32_t>>{{a->id, 1000}, {a->id, 12000}}));
  EXPECT_TRUE(a->iflags & kInstDeleted);
  ran_.clear();
  Instance_Destroy(b, false, false);
  EXPECT_TRUE((ran_ == std::vector<std::pair<int32_t, int32_t>>{{b->id, 12000}}));
  EXPECT_TRUE(b->iflags & kInstDeleted);
  EXPECT_FALSE(b->iflags & kInstDestroying);
  // Counts instances, not calls: a was asked for three times and b once, which gives 2.
  EXPECT_EQ(Instance_MarkedCount(), 2);
  EXPECT_EQ(room_.active.size(), 2u);  // the room's removal pass takes them out
  Command_Destroy(vars_);
  EXPECT_EQ(errors.back(), "not an instance");
}

TEST_F(LifecycleCreateTest, DestroyTargetCoversDescendants) {
  CInstance* p = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
  CInstance* c = Instance_CreateAtDepth(1, 0, nullptr, nullptr, 0, 0);
  // The target 0 is an object index, so it matches p directly and c through its parent.
  Instance_DestroyTarget(p, p, 0, true, false);
  EXPECT_TRUE(p->iflags & kInstDeleted);
  EXPECT_TRUE(c->iflags & kInstDeleted);
}

TEST_F(LifecycleCreateTest, ManagedInstanceUnderRollbackGetsATimedDestroy) {
  CInstance* i = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
  i->iflags |= kInstManaged;
  // This rule is global, so it is switched on just around the destroy calls and off again before
  // any check can fail.
  ManagedObject_Rules().rollbackPlayActive = true;
  ran_.clear();
  Instance_Destroy(i, true, false);
  Instance_Destroy(i, false, false);  // already pending: unchanged
  ManagedObject_Rules().rollbackPlayActive = false;
  EXPECT_TRUE(ran_.empty());
  // Masks three bits and expects two of them: the timed-destroy pair is set while the deleted bit
  // stays clear.
  EXPECT_EQ(i->iflags & (kInstTimedDestroy | 0x400000u | kInstDeleted), kInstTimedDestroy | 0x400000u);
  EXPECT_EQ(Instance_TimedDestroyCount(), 1);
}

TEST_F(LifecycleCreateTest, ChangeObjectSwapsAtOnceAndQueuesTheMove) {
  // Only the new object is solid, so the instance's solid flag checked below must have been taken
  // over during the change.
  Object_Find(1)->flags |= kObjSolid;
  CInstance* i = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
  ran_.clear();
  Instance_ChangeObject(i, 0, true);  // own object: nothing
  EXPECT_TRUE(ran_.empty());
  Instance_ChangeObject(i, 1, true);
  EXPECT_EQ(i->object_index, 1);
  EXPECT_EQ(i->object, Object_Find(1));
  EXPECT_TRUE(i->iflags & kInstSolid);
  EXPECT_TRUE(i->iflags & 0x40000u);
  ASSERT_EQ(Object_ChangeQueue().size(), 1u);
  EXPECT_EQ(Object_ChangeQueue()[0].newObject, 1);
  // Destroy and CleanUp of the old object, then PreCreate and Create of the new one (inherited).
  EXPECT_TRUE((ran_ == std::vector<std::pair<int32_t, int32_t>>{
                   {i->id, 1000}, {i->id, 12000}, {i->id, 14000}, {i->id, 0}}));
  Instance_ChangeObject(i, 55, false);
  EXPECT_NE(errors.back().find("Asking to change into non-existing object: 55"), std::string::npos);
  // The queue is global and holds raw instance pointers, which TearDown is about to hand over for
  // freeing.
  Object_ChangeQueue().clear();
}

// Each instance has one queued change, the last object it changed to, in the order of first
// change, whether the queue was erased from meanwhile or not.
TEST_F(LifecycleCreateTest, RepeatedChangesKeepOneQueuedChangePerInstance) {
  Object_Define(2, "third");
  Object_LinkParentsAndEvents();
  std::vector<CInstance*> made;
  for (int k = 0; k < 6; ++k) made.push_back(Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0));
  for (CInstance* i : made) Instance_ChangeObject(i, 1, false);
  Instance_ChangeObject(made[3], 2, false);
  // An erasure from elsewhere (the instance's removal) moves the later entries up.
  auto& q = Object_ChangeQueue();
  // Removes the entry of made[1]. The entry of made[4] moves from index 4 to 3, so a position
  // remembered from before the erasure would now hit its neighbour, made[5].
  q.erase(q.begin() + 1);
  // Changing back to the original object does not cancel the queued change; the entry stays in
  // place and now names object 0.
  Instance_ChangeObject(made[4], 0, false);
  Instance_ChangeObject(made[5], 2, false);
  Instance_ChangeObject(made[1], 2, false);  // its entry is gone: queued anew, last
  std::vector<std::pair<CInstance*, int32_t>> seen;
  for (const ObjectChange& c : q) seen.emplace_back(c.instance, c.newObject);
  EXPECT_EQ(seen, (std::vector<std::pair<CInstance*, int32_t>>{
                      {made[0], 1}, {made[2], 1}, {made[3], 2}, {made[4], 0}, {made[5], 2}, {made[1], 2}}));
  q.clear();
  Instance_ChangeObject(made[0], 2, false);  // a cleared queue starts again
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].instance, made[0]);
  q.clear();
}

}  // namespace

namespace {

// Rooms own the id counter and the counts their removal pass reads; the lifecycle uses theirs.
TEST_F(LifecycleCreateTest, CountersComeFromTheRoomWhenItSharesThem) {
  // Static so that the hooks, which capture nothing, can return their addresses.
  static int32_t ids = 200000, marked = 0, timed = 0;
  LifecycleRoomHooks h{};
  h.idCounter = [] { return &ids; };
  h.markedCounter = [] { return &marked; };
  h.timedDestroyCounter = [] { return &timed; };
  Lifecycle_SetRoomHooks(h);
  CInstance* i = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
  ASSERT_NE(i, nullptr);
  // The counter is raised before use: it starts at 200000 and the first id is 200001, which is
  // also the value left in it.
  EXPECT_EQ(i->id, 200001);
  EXPECT_EQ(ids, 200001);
  Instance_Destroy(i, false, false);
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(Instance_MarkedCount(), 1);
  ManagedObject_Rules().rollbackPlayActive = true;
  CInstance* m = Instance_CreateAtDepth(0, 0, nullptr, nullptr, 0, 0);
  m->iflags |= kInstManaged;
  Instance_Destroy(m, true, false);
  ManagedObject_Rules().rollbackPlayActive = false;
  EXPECT_EQ(timed, 1);
}

}  // namespace

namespace {

// A method of the initial struct bound to the struct ends up bound to the new instance, in both.
TEST_F(LifecycleCreateTest, StructMethodsAreRebound) {
  constexpr int32_t kMethodSlot = 10002;
  CMethodObject* m = CMethodObject::New();
  // Binds the method to the struct by hand, the state in which creation is expected to rebind it.
  m->boundSelf.obj = vars_;
  m->boundSelf.flags = 0;
  m->boundSelf.kind = VALUE_OBJECT;
  vars_->AddObject(kMethodSlot, m, 0);
  CInstance* i = Instance_CreateAtDepth(0, 0, nullptr, vars_, 0, 0);
  ASSERT_NE(i, nullptr);
  RValue* cell = i->OwnVar(kMethodSlot);
  ASSERT_NE(cell, nullptr);
  ASSERT_EQ(RValue_GetKind(cell), uint32_t(VALUE_OBJECT));
  auto* mine = static_cast<CMethodObject*>(cell->obj);
  // The instance holds a method object of its own, not a second reference to m, so the binding has
  // to be checked on both objects.
  EXPECT_NE(mine, m);
  EXPECT_EQ(mine->objectKind, OBJECT_KIND_METHOD);
  EXPECT_EQ(mine->boundSelf.obj, i);
  EXPECT_EQ(m->boundSelf.obj, i);
  EXPECT_EQ(seenCreate_, 42);  // plain values still arrive
}

}  // namespace
