// A layer's script values as the collector sees them: the proxy keeps a method alive while its
// layer lives and lets go of it when the layer is destroyed.
#include <gtest/gtest.h>

#include "room/layer_pools.h"
#include "instance/world.h"
#include "room/layers.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "value/gc.h"
#include "value/method_object.h"
#include "vm/errors.h"
#include "vm/variables.h"
#include "vm/gc_managed.h"
#include "vm/struct_runtime.h"

namespace {

// Shows through weak references that a method stored as a layer's begin or end script survives
// collection while the layer holds it, and is collected once the script is replaced or the layer
// destroyed. The fixture switches the collector on for the test and puts its state back
// afterwards.
void NoOp(RValue&, void*, void*, int32_t, RValue*) {}

struct LayerGC : ::testing::Test {
  CScriptObject* global = nullptr;
  vm::RuntimeErrorHandler oldHandler = nullptr;
  void SetUp() override {
    // The global object is requested under allocation generation 4, then the setting returns to 0,
    // so the objects a test makes fall under generation 0.
    GC_State().allocationGeneration = 4;
    global = vm::Global_Object();
    GC_State().allocationGeneration = 0;
    GC_Enable(true);
    GC_SetMultithreadRequest(false);
    GC_Collect(0);
    oldHandler = vm::RuntimeError_SetHandler([](const char*) {});
  }
  void TearDown() override {
    vm::RuntimeError_SetHandler(oldHandler);
    RoomSeam_Reset();
    // Globals must be released before the full collection, and the live count read before the
    // state is overwritten, or the zero check would mean nothing.
    GC_ReleaseGlobals();
    GC_CollectAll();
    vm::StructRuntime_Reset();
    GC_ResetGenerations();
    EXPECT_EQ(GlobalObjectTable_Get().liveCount, 0);
    GC_SetMultithreadRequest(true);
    GC_State() = GCState{};
  }
};

TEST_F(LayerGC, AMethodScriptLivesAsLongAsItsLayer) {
  CRoom room;
  CLayer* layer = Room_CreateLayer(&room, 0, "L", kLayerKindRoom);
  ASSERT_NE(layer, nullptr);
  CMethodObject* method = JS_NewFunctionObject(&NoOp, 0);
  CWeakRefObject* watch = vm::WeakRef_Create(method);
  // The global object holds the watcher, not the method, so the layer alone can keep the method
  // alive.
  global->AddObject(900001, watch, 0);
  RValue v;
  v.obj = method;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  Layer_SetBeginScript(layer, &v);
  ASSERT_NE(layer->gcProxy, nullptr);
  EXPECT_EQ(LayerGCProxy_Owner(layer->gcProxy), layer);
  EXPECT_TRUE(Layer_HasBeginScript(layer));
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_EQ(watch->target, method) << "the layer keeps its method alive";

  // Setting -1 keeps the proxy and releases the method.
  RValue none;
  RValue_SetReal(&none, -1);
  LayerGCProxy* proxy = layer->gcProxy;
  Layer_SetBeginScript(layer, &none);
  EXPECT_EQ(layer->gcProxy, proxy);
  GC_CollectAll();
  GC_CollectAll();
  // v still carries the raw pointer here, so a local value does not count as a reference.
  EXPECT_EQ(watch->target, nullptr);

  // A method stored again, then the layer destroyed: collected.
  CMethodObject* second = JS_NewFunctionObject(&NoOp, 0);
  CWeakRefObject* watch2 = vm::WeakRef_Create(second);
  global->AddObject(900002, watch2, 0);
  v.obj = second;
  Layer_SetEndScript(layer, &v);
  GC_CollectAll();
  EXPECT_EQ(watch2->target, second);
  Room_DestroyLayer(&room, layer->id);
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_EQ(watch2->target, nullptr);
  RoomSeam_Forget(&room);
  // Overwriting both members drops the watchers, letting TearDown reach a live count of 0.
  global->AddReal(900001, 0);
  global->AddReal(900002, 0);
}

}  // namespace
