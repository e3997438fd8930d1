// Change stamps of the sequence-object base and the property conventions every class shares.
#include "sequence_test_util.h"

namespace seqtest {
namespace {

struct CountingObject : CSequenceBaseObject {
  CountingObject() { objectKind = OBJECT_KIND_SEQUENCE_EVAL_NODE; }
  int refreshes = 0;
  void RefreshChangeStamp() override { ++refreshes; }
};

using SequenceBase = SequenceTest;

TEST_F(SequenceBase, StampsAdvanceOncePerConstructionAndChange) {
  auto* a = new CountingObject;
  auto* b = new CountingObject;
  EXPECT_EQ(a->changeStamp, 1);
  EXPECT_EQ(b->changeStamp, a->changeStamp + 1);
  EXPECT_EQ(b->refreshStamp, b->changeStamp);
  EXPECT_EQ(SequenceStampCounter(), 3);

  EXPECT_FALSE(a->HasChangedSince(a->changeStamp));
  EXPECT_TRUE(a->HasChangedSince(a->changeStamp - 1));
  const int32_t before = a->changeStamp;
  a->MarkChanged();
  EXPECT_EQ(a->changeStamp, 3);
  EXPECT_EQ(SequenceStampCounter(), 4);
  for (int32_t s = before; s < a->changeStamp; ++s) EXPECT_TRUE(a->HasChangedSince(s)) << s;
  EXPECT_FALSE(a->HasChangedSince(a->changeStamp));
}

TEST_F(SequenceBase, RefreshRunsAtMostOncePerCounterValue) {
  auto* a = new CountingObject;
  a->HasChangedSince(0);
  EXPECT_EQ(a->refreshes, 1);
  a->HasChangedSince(0);
  a->HasChangedSince(5);
  EXPECT_EQ(a->refreshes, 1) << "nothing took a stamp in between";
  auto* b = new CountingObject;  // takes a stamp: the counter moves
  a->HasChangedSince(0);
  a->HasChangedSince(0);
  EXPECT_EQ(a->refreshes, 2);
  b->MarkChanged();
  a->HasChangedSince(0);
  EXPECT_EQ(a->refreshes, 3);
}

TEST_F(SequenceBase, SequenceObjectsHaveTheirKindsAndSlots) {
  CScriptObject* objects[] = {new CCurvePoint, new CAnimationCurveChannel, new CAnimationCurve,
                              KeyframeStore_Create(kKeyframeReal), Keyframe_Create(kKeyframeReal),
                              KeyframeData_Create(kKeyframeReal)};
  const int32_t kinds[] = {13, 12, 11, 14, 15, 16};
  const char* classes[] = {"CurvePoint",          "AnimationCurveChannel", "AnimationCurve",
                           "SequenceKeyframeStore", "SequenceKeyframe",    "SequenceRealKeyframeData"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(objects[i]->objectKind, kinds[i]);
    EXPECT_STREQ(objects[i]->className, classes[i]);
    EXPECT_GE(objects[i]->slot, 0);
    EXPECT_EQ(GC_SlotObject(objects[i]->slot), objects[i]);
  }
}

// A kind's prototype lives as long as the collector's globals: a collection that moves it to a
// lower slot leaves it the prototype of the next object (not a second one, kept alive for good).
TEST_F(SequenceBase, PrototypeOutlivesCompaction) {
  for (int i = 0; i < 64; ++i) (void)new CountingObject;  // garbage below the prototype's slot
  auto* first = new CCurvePoint;
  vm::Global_Object()->AddObject("pt", first, 0);
  CScriptObject* prototype = first->prototype;
  ASSERT_NE(prototype, nullptr);
  const int32_t slot = prototype->slot;
  GC_CollectAll();
  ASSERT_LT(prototype->slot, slot) << "the collection moved it";
  const int32_t live = GlobalObjectTable_Get().liveCount;
  auto* second = new CCurvePoint;
  EXPECT_EQ(second->prototype, prototype);
  EXPECT_EQ(GlobalObjectTable_Get().liveCount, live + 1);
}

// The shared conventions, met through several classes' tables.
TEST_F(SequenceBase, PropertyConventions) {
  CSequenceKeyframeStore* store = KeyframeStore_Create(kKeyframeGraphic);
  CSequenceKeyframe* k1 = Keyframe_Create(kKeyframeGraphic);
  CSequenceKeyframe* k2 = Keyframe_Create(kKeyframeGraphic);
  Set(store, "keyframes", Objects({k1, k2}));
  ASSERT_EQ(store->count, 2);

  struct Case {
    const char* what;
    CScriptObject* object;
    const char* property;
    int32_t index;
    const char* error;
  } reads[] = {
      {"indexed scalar", k1, "frame", 0, "trying to index a property which is not an array"},
      {"indexed scalar, explicit no-index value", k1, "length", -2147483647, "trying to index a property which is not an array"},
      {"list index -1", store, "keyframes", -1, "trying to access index -1 from an array with 2 elements"},
      {"list index = count", store, "keyframes", 2, "trying to access index 2 from an array with 2 elements"},
  };
  for (const Case& c : reads) {
    RValue v = Get(c.object, c.property, c.index);
    EXPECT_EQ(RValue_GetKind(&v), VALUE_UNDEFINED) << c.what << ": the result is left unset";
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{c.error}) << c.what;
  }
  Set(k1, "frame", Real(3), 1);
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"trying to index a property which is not an array"});
  EXPECT_EQ(k1->frame, 0.0f);

  // The element read is the object itself; the whole read is a copy.
  RValue e = Get(store, "keyframes", 1);
  EXPECT_EQ(e.obj, k2);
  EXPECT_EQ(GetObjects(store, "keyframes"), (std::vector<CScriptObject*>{k1, k2}));

  // A number changes nothing and says nothing; [] empties.
  Set(store, "keyframes", Real(7));
  EXPECT_EQ(store->count, 2);
  EXPECT_TRUE(TakeErrors().empty());
  Set(store, "keyframes", Objects({}));
  EXPECT_EQ(store->count, 0);

  // A bad third entry: position 2, and the old list stays whole.
  CSequenceKeyframeData* d1 = KeyframeData_Create(kKeyframeGraphic);
  CSequenceKeyframeData* d2 = KeyframeData_Create(kKeyframeGraphic);
  d1->channel = 0;
  d2->channel = 1;
  Set(k1, "channels", Objects({d1}));
  Set(k1, "channels", Objects({d1, d2, k2}));
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Entry 2 in array passed to channels property is not an keyframe channel"});
  EXPECT_EQ(GetObjects(k1, "channels"), (std::vector<CScriptObject*>{d1}));
  Set(k1, "channels", Real(1), 0);
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Can't currently set an individual element of the channels property"});
}

}  // namespace
}  // namespace seqtest
