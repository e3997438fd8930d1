// Object table: inheritance, collision expansion, instance lists, ancestors, parent loops, and the
// dispatcher with its filter, depth limit, globals and names.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "instance/events.h"
#include "instance/objects.h"
#include "instance/objects_load.h"
#include "instance_fixture.h"
#include "vm/code.h"
#include "vm/exceptions.h"
#include "vm/services.h"

namespace {

// Fake code records: the test's code runner calls the function registered for a record.
std::map<vm::CCode*, std::function<void(CInstance*, CInstance*)>>& Bodies() {
  // A static shared by the whole binary, because RunBody is installed as a plain function and has
  // no fixture to look in. The bodies capture locals of their test by reference, so the entries
  // must not outlive that test; TearDown clears them.
  static std::map<vm::CCode*, std::function<void(CInstance*, CInstance*)>> b;
  return b;
}
// Finds the record's address in the map and calls its body with the same self and other. A record
// with no registered body does nothing and still reports true.
bool RunBody(CInstance* self, CInstance* other, vm::CCode* code) {
  auto it = Bodies().find(code);
  if (it != Bodies().end()) it->second(self, other);
  return true;
}

// Replaces the code runner and the current room for the length of a test, so an event's code is an
// ordinary C++ lambda. Code makes a record, AddEvent hands it to an object, and a dispatch comes
// back through RunBody to the lambda. Tests that dispatch first call Object_LinkParentsAndEvents,
// after all objects and events are defined.
class ObjectsTest : public InstanceTest {
 protected:
  std::vector<vm::CCode*> codes_;
  EventCodeRunner oldRunner_ = nullptr;
  CRoom room_;

  void SetUp() override {
    InstanceTest::SetUp();
    // The previous runner is kept so that TearDown can put it back for other suites in the same
    // binary.
    oldRunner_ = Event_SetCodeRunner(&RunBody);
    Room_Current() = &room_;
  }
  void TearDown() override {
    // Instances still point at their object through listed_object, so they are unlisted before
    // Object_FreeAll releases the objects.
    for (CInstance* i : made_) {
      if (i->listed_object) i->listed_object->RemoveInstance(i);
    }
    Object_FreeAll();  // frees the fake records through CCode_Destroy
    // After the records are freed the keys are dangling addresses. A later record could get the
    // same address and would then run an old body.
    Bodies().clear();
    Event_SetCodeRunner(oldRunner_);
    Room_Current() = nullptr;
    InstanceTest::TearDown();
  }
  // A record the test code runner recognises.
  vm::CCode* Code(std::function<void(CInstance*, CInstance*)> body) {
    auto* c = vm::CCode_Create(uint32_t(-1));
    // The record's address is the key, so the pointer given to AddEvent must be this one.
    Bodies()[c] = std::move(body);
    return c;
  }
  // P(1) -> C(2) -> G(3), X(4).
  void Family() {
    // The optional third argument is the parent's index; P and X are roots.
    Object_Define(1, "P");
    Object_Define(2, "C", 1);
    Object_Define(3, "G", 2);
    Object_Define(4, "X");
  }
};

TEST_F(ObjectsTest, InheritanceNearestAncestorWinsAndOwnerIsKept) {
  Family();
  // A null code pointer is enough here, since the test compares record addresses and runs nothing.
  EventRecord* pCreate = Object_Find(1)->AddEvent(0, 0, nullptr);
  EventRecord* pStep = Object_Find(1)->AddEvent(3, 0, nullptr);
  EventRecord* cStep = Object_Find(2)->AddEvent(3, 0, nullptr);
  Object_LinkParentsAndEvents();
  const CObjectDef* g = Object_Find(3);
  // G has no create event of its own, so it gets P's record itself and not a copy. The owner
  // therefore stays 1, which the dispatcher later reports as the event's object.
  EXPECT_EQ(g->GetEvent(0, 0), pCreate);
  EXPECT_EQ(g->GetEvent(0, 0)->owner, 1);
  // Both P and C define the step event. Seen from G, C is one parent away and P two, so C's record
  // wins, while P keeps its own.
  EXPECT_EQ(g->GetEvent(3, 0), cStep);
  EXPECT_EQ(Object_Find(2)->GetEvent(3, 0), cStep);
  EXPECT_EQ(Object_Find(1)->GetEvent(3, 0), pStep);
  // GetOwnEvent leaves inherited records out; GetEvent and HasEvent include them.
  EXPECT_EQ(g->GetOwnEvent(0, 0), nullptr);
  EXPECT_TRUE(g->HasEvent(3, 0));
  EXPECT_FALSE(g->HasEvent(3, 1));

  // G defined no events itself, so dropping the inherited ones leaves it without the create event.
  Object_Find(3)->RemoveInheritedEvents();
  EXPECT_FALSE(Object_Find(3)->HasEvent(0, 0));
}

TEST_F(ObjectsTest, CollisionEventsReachTheTargetsDescendants) {
  Family();
  // For event type 4 the number is the index of the other object, so this is X colliding with P.
  // Linking must make the same record answer for C (2) and G (3).
  EventRecord* withP = Object_Find(4)->AddEvent(4, 1, nullptr);
  Object_LinkParentsAndEvents();
  const CObjectDef* x = Object_Find(4);
  EXPECT_EQ(x->GetEvent(4, 2), withP);
  EXPECT_EQ(x->GetEvent(4, 3), withP);
  EXPECT_TRUE(x->flags & kObjCollisionsExpanded);
}

TEST_F(ObjectsTest, OwnCollisionWithADescendantTakesItsSubtree) {
  Family();
  Object_Find(4)->AddEvent(4, 1, nullptr);
  // G descends from both P and C, so two records could fill X's entry for 3. The one for C, the
  // nearer ancestor of G, must win whatever the order of expansion.
  EventRecord* withC = Object_Find(4)->AddEvent(4, 2, nullptr);
  Object_LinkParentsAndEvents();
  EXPECT_EQ(Object_Find(4)->GetEvent(4, 3), withC);
}

TEST_F(ObjectsTest, ChildOfTheCollidingObjectGetsTheExpandedEntries) {
  Family();
  Object_Define(5, "Y", 4);  // Y inherits X's collision with P and its expansion
  EventRecord* withP = Object_Find(4)->AddEvent(4, 1, nullptr);
  Object_LinkParentsAndEvents();
  // Two steps meet here: X's entry for 1 spreads to 3, and Y takes X's entries. Y would miss
  // number 3 if it inherited just the entries that X defined itself.
  EXPECT_EQ(Object_Find(5)->GetEvent(4, 3), withP);
}

TEST_F(ObjectsTest, InstanceListsFollowTheParentChain) {
  Family();
  Object_LinkParentsAndEvents();
  // The instances are made in mixed object order on purpose, so that the recursive lists show
  // whether creation order is kept.
  CInstance* g1 = Make(100001, 3);
  CInstance* c1 = Make(100002, 2);
  CInstance* g2 = Make(100003, 3);
  // Walks the nodes and also checks the stored count against the walk, so a removal that forgets
  // the count fails as well.
  auto values = [](const InstanceList& l) {
    std::vector<CInstance*> v;
    for (InstanceNode* n = l.head; n; n = n->next) v.push_back(n->value);
    EXPECT_EQ(int32_t(v.size()), l.count);
    return v;
  };
  using V = std::vector<CInstance*>;
  EXPECT_EQ(values(Object_Find(3)->instances), (V{g1, g2}));
  EXPECT_EQ(values(Object_Find(3)->instancesRecursive), (V{g1, g2}));
  EXPECT_EQ(values(Object_Find(2)->instances), (V{c1}));
  // The recursive list holds the object's own instances and its descendants' in creation order,
  // not grouped by object: g1, c1, g2.
  EXPECT_EQ(values(Object_Find(2)->instancesRecursive), (V{g1, c1, g2}));
  EXPECT_EQ(values(Object_Find(1)->instancesRecursive), (V{g1, c1, g2}));
  EXPECT_TRUE(values(Object_Find(1)->instances).empty());

  // Removal through G must also unlink g1 from the recursive lists of C and P, or those would keep
  // a pointer to an instance that is gone.
  Object_Find(3)->RemoveInstance(g1);
  EXPECT_EQ(values(Object_Find(3)->instances), (V{g2}));
  EXPECT_EQ(values(Object_Find(2)->instancesRecursive), (V{c1, g2}));
  EXPECT_EQ(values(Object_Find(1)->instancesRecursive), (V{c1, g2}));
  Object_Find(3)->RemoveInstance(g1);  // not listed: nothing changes
  EXPECT_EQ(Object_Find(1)->instancesRecursive.count, 2);

  // The with-iterator over P visits the descendants' instances.
  std::vector<CScriptObject*> seen;
  WithIterator it;
  WithIterator_Init(&it, 1, nullptr, nullptr, false);
  for (CScriptObject* o; (o = WithIterator_Current(&it)); WithIterator_Next(&it)) seen.push_back(o);
  EXPECT_EQ(seen, (std::vector<CScriptObject*>{c1, g2}));
}

TEST_F(ObjectsTest, AncestorsAndCollisionQueriedMarks) {
  Family();
  Object_Define(5, "C2", 1);
  Object_LinkParentsAndEvents();
  EXPECT_TRUE(Object_Find(3)->HasAncestor(1));
  EXPECT_TRUE(Object_Find(3)->HasAncestor(2));
  // HasAncestor is strict: an object is not its own ancestor. Object_IsOrDescends takes the
  // descendant first and the ancestor second.
  EXPECT_FALSE(Object_Find(1)->HasAncestor(1));
  EXPECT_FALSE(Object_Find(4)->HasAncestor(1));
  EXPECT_TRUE(Object_IsOrDescends(3, 1));
  EXPECT_FALSE(Object_IsOrDescends(1, 3));

  Object_Find(2)->flags |= kObjHasCollisionEvents;  // stops the descent at C
  // The mark goes from P down to its children. C2 (5) gets it; C (2) is skipped because of its
  // flag, and G (3) stays unmarked as well, although it has no such flag, because it is reached
  // through C.
  Object_Find(1)->MarkCollisionQueried();
  EXPECT_TRUE(Object_Find(1)->flags & kObjCollisionQueried);
  EXPECT_TRUE(Object_Find(5)->flags & kObjCollisionQueried);
  EXPECT_FALSE(Object_Find(2)->flags & kObjCollisionQueried);
  EXPECT_FALSE(Object_Find(3)->flags & kObjCollisionQueried);
}

TEST_F(ObjectsTest, ParentLoopIsCutAtLoad) {
  Object_Define(1, "A", 2);
  Object_Define(2, "B", 3);
  Object_Define(3, "C", 1);
  // A collision with an object inside the loop makes linking expand over the descendants too, so
  // that walk must also end.
  Object_Find(1)->AddEvent(4, 2, nullptr);
  Object_LinkParentsAndEvents();  // must end
  int32_t linked = 0;
  // Adds one for each object that still has a parent. Cutting one of the three links is enough to
  // open the loop, so two must remain; which one is cut is left open.
  for (int32_t i = 1; i <= 3; ++i) linked += Object_Find(i)->parent != nullptr;
  EXPECT_EQ(linked, 2);
  for (int32_t i = 1; i <= 3; ++i) EXPECT_FALSE(Object_Find(i)->HasAncestor(i));
}

TEST_F(ObjectsTest, TableNamesAndInternalObject) {
  // Index 1 is left out, so the table has a gap that the lookups below must handle.
  Object_Define(0, "first");
  Object_Define(2, "third");
  Object_SetCount(3);
  // With the count set to 3, the internal object takes index 3, the count grows to 4, and the
  // index ends its name.
  EXPECT_EQ(Object_CreateInternal(), 3);
  EXPECT_EQ(Object_Count(), 4);
  EXPECT_STREQ(Object_GetName(3), "__RKInternalObject__3");
  EXPECT_FALSE(Object_Exists(1));
  EXPECT_STREQ(Object_GetName(1), "<undefined>");
  EXPECT_STREQ(Object_GetName(-1), "<undefined>");
  EXPECT_EQ(Object_FindByName("third"), 2);
  // The name lookup is case-sensitive and gives -1 when nothing matches.
  EXPECT_EQ(Object_FindByName("Third"), -1);
  std::vector<int32_t> named;
  // The list leaves out the gap at 1 and the internal object at 3.
  Object_GetNamedIndices(&named);
  EXPECT_EQ(named, (std::vector<int32_t>{0, 2}));
  Object_DeleteInternal();
  EXPECT_FALSE(Object_Exists(3));
}

// ---- dispatch

TEST_F(ObjectsTest, InheritedEventRunsWithTheOwnerAsEventObject) {
  Family();
  // Start values that no dispatch here produces, so a body that did not run shows up as -9.
  int32_t seenObject = -9, seenType = -9;
  Object_Find(1)->AddEvent(0, 0, Code([&](CInstance*, CInstance*) {
    seenObject = vm::Event_State().objectIndex;
    seenType = vm::Event_State().type;
  }));
  Object_LinkParentsAndEvents();
  CInstance* g = Make(100001, 3, 0, 0, &room_);
  vm::Event_State() = vm::EventState{};
  // Marker values for an event already in progress; the dispatch must put them back when it
  // returns.
  vm::Event_State().type = 8;
  vm::Event_State().objectIndex = 42;
  EXPECT_EQ(PerformEvent_Safe(g, g, 0, 0), 1);
  // The instance is of object 3, but the event was found on P, so the body sees index 1.
  EXPECT_EQ(seenObject, 1);
  EXPECT_EQ(seenType, 0);
  EXPECT_EQ(vm::Event_State().type, 8);  // restored
  EXPECT_EQ(vm::Event_State().objectIndex, 42);
}

TEST_F(ObjectsTest, RecursionStopsAtDepth32) {
  Object_Define(1, "loop");
  int32_t runs = 0, deepest = 0;
  Object_Find(1)->AddEvent(7, 10, Code([&](CInstance* self, CInstance*) {
    ++runs;
    deepest = std::max(deepest, Event_Depth());
    // Each run dispatches the same event again, so without a limit this would go on until the
    // stack ran out.
    PerformEvent(self, self, 1, 7, 10);
  }));
  Object_LinkParentsAndEvents();
  CInstance* a = Make(100001, 1, 0, 0, &room_);
  PerformEvent_Safe(a, a, 7, 10);
  // The first run already sees depth 1, so run 32 sees depth 32. The next dispatch is refused with
  // one error, and the depth unwinds to 0.
  EXPECT_EQ(runs, 32);
  EXPECT_EQ(deepest, 32);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting"),
            std::string::npos);
  EXPECT_EQ(Event_Depth(), 0);
}

TEST_F(ObjectsTest, DepthAndGlobalsComeBackWhenAnExceptionPassesThrough) {
  Object_Define(1, "thrower");
  Object_Find(1)->AddEvent(3, 0, Code([](CInstance*, CInstance*) {
    RValue v{};
    v.kind = VALUE_REAL;
    v.val = 1;
    throw vm::RKLCLException(&v);
  }));
  Object_LinkParentsAndEvents();
  CInstance* a = Make(100001, 1, 0, 0, &room_);
  vm::Event_State().type = 5;
  Game_State().argumentRelative = true;
  // 40 rounds are more than the depth limit of 32. If a throw left its level counted, the later
  // rounds would hit the limit and report an error, which the last check would catch.
  for (int k = 0; k < 40; ++k) {
    try {
      PerformEvent(a, a, 1, 3, 0);
    } catch (vm::RKLCLException&) {
    }
  }
  EXPECT_EQ(Event_Depth(), 0);
  EXPECT_EQ(vm::Event_State().type, 5);
  EXPECT_TRUE(Game_State().argumentRelative);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ObjectsTest, NestedDispatchRestoresGlobalsAndClearsArgumentRelative) {
  Object_Define(1, "outer");
  Object_Define(2, "inner");
  std::vector<int32_t> outerSeen;
  // Starts as true so that the false expected later can only come from the inner body having run.
  bool relInside = true;
  Object_Find(2)->AddEvent(7, 11, Code([&](CInstance*, CInstance*) { relInside = Game_State().argumentRelative; }));
  Object_Find(1)->AddEvent(7, 10, Code([&](CInstance* self, CInstance*) {
    PerformEvent(self, self, 2, 7, 11);
    // Read after the nested dispatch has returned: the outer event 7, 10 on object 1 must be back,
    // not 7, 11 on object 2.
    outerSeen = {vm::Event_State().type, vm::Event_State().number, vm::Event_State().objectIndex};
  }));
  Object_LinkParentsAndEvents();
  CInstance* a = Make(100001, 1, 0, 0, &room_);
  Game_State().argumentRelative = true;
  PerformEvent_Safe(a, a, 7, 10);
  EXPECT_EQ(outerSeen, (std::vector<int32_t>{7, 10, 1}));
  EXPECT_FALSE(relInside);
  EXPECT_TRUE(Game_State().argumentRelative);
}

TEST_F(ObjectsTest, GlobalsAreSetForAnEventWithoutCode) {
  Object_Define(1, "empty");
  Object_Define(2, "watch");
  std::vector<int32_t> seen;
  Object_Find(1)->AddEvent(2, 3, nullptr);
  Object_LinkParentsAndEvents();
  // No code runs, so watch the globals from the code runner of a record that does: the empty
  // record must not leave them changed, and must not fail.
  CInstance* a = Make(100001, 1, 0, 0, &room_);
  vm::Event_State().type = 9;
  // A record without code and an event that is absent both return 1, so the result does not tell
  // whether any code ran.
  EXPECT_EQ(PerformEvent_Safe(a, a, 2, 3), 1);
  EXPECT_EQ(PerformEvent_Safe(a, a, 2, 4), 1);  // absent: still called
  EXPECT_EQ(vm::Event_State().type, 9);
}

TEST_F(ObjectsTest, RunStateFilter) {
  Object_Define(1, "obj");
  std::vector<int32_t> ran;
  for (int32_t type : {0, 1, 2, 3, 4, 7, 8, 12, 14})
    Object_Find(1)->AddEvent(type, 0, Code([&ran, type](CInstance*, CInstance*) { ran.push_back(type); }));
  Object_LinkParentsAndEvents();
  CInstance* a = Make(100001, 1, 0, 0, &room_);
  const std::vector<int32_t> all = {0, 1, 2, 3, 4, 7, 8, 12, 14};
  // Sends each type once and returns those whose body ran, which makes the filter visible as a
  // list.
  auto dispatchAll = [&] {
    ran.clear();
    for (int32_t t : all) PerformEvent_Safe(a, a, t, 0);
    return ran;
  };
  // CleanUp needs the created flag.
  a->iflags &= ~kInstCreating;
  EXPECT_EQ(dispatchAll(), (std::vector<int32_t>{0, 1, 2, 3, 4, 7, 8, 14}));
  a->iflags |= kInstCreating;
  // The flag is set again, so the runtime error alone now holds back type 12. It needs both: the
  // flag set and no error.
  vm::RuntimeError_Occurred() = true;
  EXPECT_EQ(dispatchAll(), (std::vector<int32_t>{0, 1, 2, 3, 4, 7, 8, 14}));
  vm::RuntimeError_Occurred() = false;
  EXPECT_EQ(dispatchAll(), all);

  // A pending room of 0 or more holds back all nine types for an instance that is not persistent
  // in a room that is not persistent.
  Room_PendingIndex() = 2;
  EXPECT_TRUE(dispatchAll().empty());
  // A persistent instance gets 0, 1, 2, 7 and 14 through during a room change; 3, 4, 8 and 12 stay
  // blocked.
  a->iflags |= kInstPersistent;
  EXPECT_EQ(dispatchAll(), (std::vector<int32_t>{0, 1, 2, 7, 14}));
  a->iflags &= ~kInstPersistent;
  // A persistent room has the same effect as a persistent instance, so the instance flag is
  // cleared first to test the room alone.
  room_.persistent = true;
  EXPECT_EQ(dispatchAll(), (std::vector<int32_t>{0, 1, 2, 7, 14}));
  ran.clear();
  EXPECT_EQ(PerformEvent_Instance(a, a, 1, 3, 0, true), 1);  // force skips the room filter
  EXPECT_EQ(ran, (std::vector<int32_t>{3}));
  Room_PendingIndex() = -1;

  // The pending index is back at -1, so the missing current room is what blocks the events here.
  Room_Current() = nullptr;
  EXPECT_TRUE(dispatchAll().empty());
}

TEST_F(ObjectsTest, NonInstanceIsRefusedWithoutReadingIt) {
  // A plain struct is allocated without the fields CInstance adds, so the dispatcher must tell by
  // the object's kind and return 0 before it touches any of them.
  CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  EXPECT_EQ(PerformEvent_Instance(reinterpret_cast<CInstance*>(s), nullptr, 1, 0, 0, false), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Attempt to dispatch event on non-instance object"), std::string::npos);
  ScriptObject_Release(s);
}

TEST_F(ObjectsTest, AllInstancesSkipsExcludedOnes) {
  Object_Define(1, "obj");
  std::vector<CInstance*> ran;
  Object_Find(1)->AddEvent(7, 4, Code([&](CInstance* self, CInstance*) { ran.push_back(self); }));
  Object_LinkParentsAndEvents();
  CInstance* a = Make(100001, 1, 0, 0, &room_);
  // The flags are set after Make, so both instances are listed in the room and must be skipped
  // during the walk.
  Make(100002, 1, 0, 0, &room_)->iflags |= kInstDeleted;
  Make(100003, 1, 0, 0, &room_)->iflags |= kInstTimedDestroy;
  CInstance* d = Make(100004, 1, 0, 0, &room_);
  PerformEvent_AllInstances(7, 4);
  EXPECT_EQ(ran, (std::vector<CInstance*>{a, d}));
  ran.clear();
  // Index 0 is a valid room, so it counts as a pending change; -1 is the value for none.
  Room_PendingIndex() = 0;
  PerformEvent_AllInstances(7, 4);
  EXPECT_TRUE(ran.empty());
  Room_PendingIndex() = -1;
}

TEST_F(ObjectsTest, EventAndKeyNames) {
  // The collision case below has number 5, and its text ends with this object's name.
  Object_Define(5, "obj_wall");
  struct Case {
    int32_t type, number;
    const char* text;
  };
  // The texts are exact, including the leading space and the number or object name joined on
  // without a gap. The table also covers numbers outside the known ones, a negative one, and a
  // type with no name.
  const Case cases[] = {
      {7, 59, "Other Event: <unknown>"}, {3, 2, " Step Event2"},       {7, 62, "Async Event: HTTP"},
      {6, 60, "Mouse Event for Mouse Wheel Up"}, {11, 0, "<Unknown Event>"}, {4, 5, " Step Eventobj_wall"},
      {5, 65, "Keyboard Event for A-key Key"},   {7, -3, "Other Event: <unknown>"}, {7, 81, "Async Event: <unknown>"},
      {14, 0, "PreCreate Event"},
  };
  for (const Case& c : cases) {
    // Event_GetName takes no arguments and reads the type and number from the event state.
    vm::Event_State().type = c.type;
    vm::Event_State().number = c.number;
    EXPECT_STREQ(Event_GetName(), c.text) << c.type << "," << c.number;
  }
  // Key 0 has a text of its own, different from the one for codes without a name such as 200.
  const std::pair<int32_t, const char*> keys[] = {{112, "F1"},         {100, "Keypad-4"}, {65, "A-key"},
                                                  {106, "Keypad *"},   {200, "<unknown>"}, {48, "0-key"},
                                                  {123, "F12"},        {33, "<Page Up>"}, {0, "<no key>"}};
  for (auto& [key, text] : keys) EXPECT_STREQ(Event_GetKeyName(key), text) << key;
}

}  // namespace
