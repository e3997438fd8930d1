// The managed-object slot table from a fresh process: growth, the sweep range, reuse of released
// slots and stale free ranges.
#include <gtest/gtest.h>

#include <vector>

#include "value/gc.h"

namespace {

CScriptObject* NewStruct() { return CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT); }

TEST(GCSlots, GrowthSweepRangeAndReuse) {
  GlobalObjectTable& t = GlobalObjectTable_Get();
  ASSERT_EQ(t.capacity, 128);
  ASSERT_EQ(t.liveCount, 0);
  std::vector<CScriptObject*> objs;
  for (int i = 0; i < 128; ++i) objs.push_back(NewStruct());
  EXPECT_EQ(t.capacity, 128);
  objs.push_back(NewStruct());
  EXPECT_EQ(t.capacity, 192);
  EXPECT_EQ(objs.back()->slot, 128);

  // While a sweep covers [100, 400) nothing there is handed out; growth keeps 300 spare entries.
  GC_State().sweepLowest = 100;
  GC_State().sweepHighest = 400;
  GC_ReleaseSlot(objs[120]->slot);  // a free slot inside the range
  objs[120]->slot = -1;
  const int32_t capBefore = t.capacity;
  for (int i = 0; i < 400; ++i) {
    const int32_t before = t.capacity;
    const int32_t live = t.liveCount;
    CScriptObject* o = NewStruct();
    EXPECT_TRUE(o->slot < 100 || o->slot >= 400) << o->slot;
    if (live >= before - 300) {
      EXPECT_GT(t.capacity, before);
    }
    objs.push_back(o);
  }
  EXPECT_GT(t.capacity, capBefore);
  GC_State().sweepLowest = GC_State().sweepHighest = 0;

  // A released slot is the next one handed out.
  const int32_t s = objs[10]->slot;
  GC_ReleaseSlot(s);
  objs[10]->slot = -1;
  CScriptObject* again = NewStruct();
  EXPECT_EQ(again->slot, s);

  // A free range whose first slot is taken again is skipped.
  const int32_t a = objs[20]->slot, b = objs[21]->slot;
  GC_ReleaseSlot(a);
  GC_ReleaseSlot(b);  // [b, b] on top
  t.slots[b] = objs[21];  // taken again behind the allocator's back
  ++t.liveCount;
  CScriptObject* next = NewStruct();
  EXPECT_EQ(next->slot, a);
  objs[20]->slot = -1;
  for (int i : {10, 20, 120}) ScriptObject_Release(objs[size_t(i)]);
}

}  // namespace
