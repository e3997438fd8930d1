// Event object lists and the collision pair set.
#include <gtest/gtest.h>

#include "lifecycle_fixture.h"

namespace {

class EventListsTest : public LifecycleTest {
 protected:
  std::string Build(uint64_t features = 0) {
    // Parents are linked before the build so that C, a child of P, is listed for the draw code it
    // inherits.
    Object_LinkParentsAndEvents();
    testing::internal::CaptureStdout();
    EventObjectLists_Build(features);
    return testing::internal::GetCapturedStdout();
  }
  // Copies the list out by value, so it can be compared whole, including its order by object
  // index.
  std::vector<int32_t> Listed(int32_t type, int32_t subtype) {
    const int32_t* a = EventObjectLists_Objects(type, subtype);
    return std::vector<int32_t>(a, a + EventObjectLists_Count(type, subtype));
  }
};

TEST_F(EventListsTest, ListsHoldObjectsWithCodeAlarmsEvenWithout) {
  Object_Define(0, "A");
  Object_Define(1, "P");
  Object_Define(2, "C", 1);
  Object_Define(4, "D");
  Object_Find(0)->AddEvent(EventType_Step, 0, nullptr);        // no code: not listed
  Object_Find(0)->AddEvent(EventType_Alarm, 0, nullptr);       // alarms listed anyway
  Recorded(1, EventType_Draw, 0);                              // C inherits it
  Recorded(4, EventType_Step, 0);
  Recorded(4, EventType_Draw, 78);                             // outside the built range
  Recorded(4, EventType_Step, 17);
  Build();
  // Object 0 also has this step event, but without code, so object 4 stands alone.
  EXPECT_TRUE(Listed(EventType_Step, 0) == std::vector<int32_t>({4}));
  EXPECT_TRUE(Listed(EventType_Alarm, 0) == std::vector<int32_t>({0}));
  EXPECT_TRUE(Listed(EventType_Draw, 0) == std::vector<int32_t>({1, 2}));
  EXPECT_EQ(EventObjectLists_Count(EventType_Draw, 78), 0u);
  EXPECT_EQ(EventObjectLists_Count(EventType_Step, 17), 0u);
  // A second build reuses the arrays and gives the same lists.
  const EventObjectList& before = EventObjectLists_List(EventType_Draw, 0);
  // The pointer is copied before the rebuild, to be compared with the one the list holds
  // afterwards.
  const int32_t* array = before.objects;
  EventObjectLists_Build(0);
  EXPECT_EQ(EventObjectLists_List(EventType_Draw, 0).objects, array);
  EXPECT_EQ(EventObjectLists_Count(EventType_Draw, 0), 2u);
}

TEST_F(EventListsTest, ArraysGrowInStepsOfFive) {
  for (int32_t o = 0; o < 7; ++o) {
    Object_Define(o, nullptr);
    Recorded(o, EventType_Step, 1);
  }
  Build();
  EXPECT_EQ(EventObjectLists_Count(EventType_Step, 1), 7u);
  // Seven entries overflow the first five places, so the array grows once more to ten.
  EXPECT_EQ(EventObjectLists_List(EventType_Step, 1).capacity, 10);
}

TEST_F(EventListsTest, PairsOnlyWithFeatureBitManagedOrPhysics) {
  for (bool withPairs : {false, true}) {
    // Both rounds start without objects or lists, so the flags and pairs checked below come from
    // that round's own build.
    Object_FreeAll();
    EventObjectLists_Free();
    Object_Define(2, "B");
    Object_Define(5, "A");
    Object_Define(7, "Z");
    // The two objects name each other, which makes two collision events but a single unordered
    // pair. That is why the count below is 2 while the set holds one entry.
    Object_Find(5)->AddEvent(EventType_Collision, 2, nullptr);
    Object_Find(2)->AddEvent(EventType_Collision, 5, nullptr);
    // Bit 57 of the feature mask is what turns the pair set on here, as neither object uses
    // physics.
    const std::string out = Build(withPairs ? (uint64_t(1) << 57) : 0);
    // The collision flags are set in both rounds; they do not depend on the pair set being built.
    EXPECT_TRUE(Object_Find(2)->flags & kObjHasCollisionEvents);
    EXPECT_TRUE(Object_Find(5)->flags & kObjHasCollisionEvents);
    EXPECT_FALSE(Object_Find(7)->flags & kObjHasCollisionEvents);
    if (withPairs) {
      ASSERT_EQ(ObjectCollisionPairSet().size(), 1u);
      // A pair is one 64-bit key with the lower index in the low half: 2 and 5 give 2 + 5 * 2^32 =
      // 21474836482.
      EXPECT_EQ(*ObjectCollisionPairSet().begin(), uint64_t(2) | (uint64_t(5) << 32));
      EXPECT_EQ(CreateColPairs_LastCount(), 2);
      EXPECT_NE(out.find("for 8 object types obj_col_numb=0 physobjcount=2 resizes 0 final size 1\n"),
                std::string::npos)
          << out;
    } else {
      EXPECT_TRUE(ObjectCollisionPairSet().empty());
      EXPECT_NE(out.find("obj_col_numb=0 physobjcount=0 resizes 0 final size 0\n"), std::string::npos) << out;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(out.rfind("CreateColPairs took ", 0), 0u) << out;
  }
}

TEST_F(EventListsTest, PhysicsObjectTurnsPairsOn) {
  Object_Define(0, "A")->usesPhysics = 1;
  Object_Define(1, "B");
  Object_Find(0)->AddEvent(EventType_Collision, 0, nullptr);  // with itself
  // No feature bits are passed, so the pair can come only from the physics object.
  Build();
  EXPECT_TRUE(ObjectCollisionPair_Contains(0, 0));
  EXPECT_EQ(ObjectCollisionPairSet().size(), 1u);
}

}  // namespace
