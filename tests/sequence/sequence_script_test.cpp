// Sequence structs through the real VM: assembled code reads and writes the properties of a store,
// a keyframe and a curve held in globals, and what the code stored survives collections.
#include "script_env.h"
#include "sequence_test_util.h"
#include "vm/variables.h"

namespace seqtest {
namespace {

class SequenceScript : public vmtest::ScriptEnv {
 protected:
  void SetUp() override {
    GC_State().allocationGeneration = 4;
    vm::Global_Object();
    GC_State().allocationGeneration = 0;
    GC_Enable(true);
    GC_SetMultithreadRequest(false);
    GC_Collect(0);
    SequenceStampCounter() = 1;
    AnimationCurve_ResetTable();
    ScriptEnv::SetUp();
  }
  void TearDown() override {
    ScriptEnv::TearDown();
    GC_ReleaseGlobals();
    GC_CollectAll();
    vm::StructRuntime_Reset();
    GC_ResetGenerations();
    EXPECT_EQ(GlobalObjectTable_Get().liveCount, 0);
    GC_SetMultithreadRequest(true);
    GC_State() = GCState{};
    AnimationCurve_ResetTable();
  }
  static void Global(const char* name, CScriptObject* o) {
    vm::Global_Object()->AddObject(vm::Variable_GetOrAddSlot(name), o, 0);
  }
};

TEST_F(SequenceScript, PropertiesThroughAssembledCode) {
  CSequenceKeyframeStore* store = KeyframeStore_Create(kKeyframeReal);
  CSequenceKeyframe* k10 = Keyframe_Create(kKeyframeReal);
  CSequenceKeyframe* k20 = Keyframe_Create(kKeyframeReal);
  auto* curve = new CAnimationCurve;
  auto* channel = new CAnimationCurveChannel;
  auto* a = new CCurvePoint;
  auto* b = new CCurvePoint;
  channel->SetPoints({a, b});
  curve->SetChannels({channel});
  Global("st", store);
  Global("ka", k10);
  Global("kb", k20);
  Global("cv", curve);
  Global("pb", b);

  // Keyframe scalars, then the store's list from an array held in a global.
  RValue keys = Objects({k10, k20});
  vm::Global_Object()->SetVarById(vm::Variable_GetOrAddSlot("arr"), &keys);
  RValue_Free(&keys);
  Run(R"(
    push.d 20
    push.v global.kb
    pop.v.d stacktop.frame
    push.d 0.6
    push.v global.kb
    pop.v.d stacktop.stretch
    push.v global.arr
    push.v global.st
    pop.v.v stacktop.keyframes
    exit)");
  EXPECT_EQ(k20->frame, 20.0f);
  EXPECT_TRUE(k20->stretch);
  ASSERT_EQ(store->count, 2);
  EXPECT_EQ(store->keyframes[0], k10);
  EXPECT_EQ(store->keyframes[1], k20);
  RValue r = Run("push.v global.st\npush.v stacktop.keyframes\nret.v");
  ASSERT_EQ(RValue_GetKind(&r), VALUE_ARRAY);
  EXPECT_EQ(r.arr->length, 2);
  EXPECT_EQ(r.arr->items[1].obj, k20);
  RValue_Free(&r);

  // The curve: a name, and a point moved by the code is seen by the next evaluation.
  Run(R"(
    push.s "wave"
    push.v global.cv
    pop.v.s stacktop.name
    push.d 1
    push.v global.pb
    pop.v.d stacktop.posx
    push.d 10
    push.v global.pb
    pop.v.d stacktop.value
    exit)");
  EXPECT_EQ(curve->name, "wave");
  EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 5);
  r = Run("push.v global.cv\npush.v stacktop.name\nret.v");
  EXPECT_EQ(Text(r), "wave");
  RValue_Free(&r);
  r = Run("push.v global.pb\npush.v stacktop.value\nret.v");
  EXPECT_EQ(r.val, 10);

  // Only the store holds the keys now; the collector keeps them and their data.
  auto* data = static_cast<CSequenceRealKeyframeData*>(KeyframeData_Create(kKeyframeReal));
  data->channel = 0;
  k10->SetChannel(data);
  Run("push.d 0\npop.v.d global.ka\npush.d 0\npop.v.d global.kb\npush.d 0\npop.v.d global.arr\nexit");
  GC_CollectAll();
  // Compaction may move slots; a released object would fail under ASan here.
  EXPECT_EQ(GC_SlotObject(k10->slot), k10);
  EXPECT_EQ(GC_SlotObject(data->slot), data);
  EXPECT_EQ(k10->FindChannel(0), data);
  r = Run("push.v global.st\npush.v stacktop.keyframes\nret.v");
  EXPECT_EQ(r.arr->items[0].obj, k10);
  RValue_Free(&r);
}

}  // namespace
}  // namespace seqtest
