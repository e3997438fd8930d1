/*
 * Checks which script objects a with-iterator visits for special negative targets, object indices
 * and instance ids. Walk collects one iteration into a vector, so an expectation compares order as
 * well as membership. The tests set the current room before walking, since target -3 yields
 * nothing once the room is null, and then change instance state between walks.
 */
#include "instance_fixture.h"

#include "vm/variables.h"

namespace {
std::vector<CScriptObject*> Walk(int32_t target, CScriptObject* self = nullptr, CScriptObject* other = nullptr,
                                 bool deact = false) {
  std::vector<CScriptObject*> out;
  WithIterator it;
  WithIterator_Init(&it, target, self, other, deact);
  // The cap of 100 turns an iteration that never ends into a failed comparison instead of a hang.
  for (CScriptObject* o; (o = WithIterator_Current(&it)) && out.size() < 100; WithIterator_Next(&it)) out.push_back(o);
  return out;
}
}  // namespace

TEST_F(InstanceTest, WithTargets) {
  CRoom room;
  Room_Current() = &room;
  Object_Define(1, "parent");
  Object_Define(2, "child", 1);
  CInstance* a = Make(100001, 1, 0, 0, &room);
  CInstance* b = Make(100002, 2, 0, 0, &room);
  using V = std::vector<CScriptObject*>;
  EXPECT_EQ(Walk(-4), V{});
  EXPECT_EQ(Walk(77), V{});
  EXPECT_EQ(Walk(-7), V{});
  EXPECT_EQ(Walk(-1, a, b), V{a});
  EXPECT_EQ(Walk(-2, a, b), V{b});
  EXPECT_EQ(Walk(-5), V{vm::Global_Object()});
  EXPECT_EQ(Walk(100002), V{b});
  EXPECT_EQ(Walk(100009), V{});
  EXPECT_EQ(Walk(-3), (V{a, b}));
  EXPECT_EQ(Walk(2), V{b});
  Room_Current() = nullptr;
  EXPECT_EQ(Walk(-3), V{});
}

TEST_F(InstanceTest, WithVisitsChangeQueueAndDeactivatedOnlyWhenAsked) {
  CRoom room;
  Room_Current() = &room;
  Object_Define(1, "one");
  Object_Define(2, "two");
  CInstance* a = Make(100001, 1, 0, 0, &room);
  CInstance* b = Make(100002, 2, 0, 0, &room);
  // b is an instance of object 2, but its queued change to 1 already makes target 1 visit it.
  Object_ChangeQueue().push_back({b, 1});
  using V = std::vector<CScriptObject*>;
  EXPECT_EQ(Walk(1), (V{a, b}));
  Object_ChangeQueue().clear();
  CInstance::Deactivate(a);
  Instance_ApplyDeferredChanges();
  EXPECT_EQ(Walk(1), V{a});  // still on the object's list
  Object_Find(1)->RemoveInstance(a);
  EXPECT_EQ(Walk(1), V{});
  EXPECT_EQ(Walk(1, nullptr, nullptr, true), V{a});
  // Being activated this step: found through the activation queue.
  CInstance::Activate(a);
  EXPECT_EQ(Walk(1), V{a});
  Room_Current() = nullptr;
}
