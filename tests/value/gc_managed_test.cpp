// Managed objects and deferred release: weak references with their "ref" property, native structs
// sharing one prototype, the release thread with strings and arrays handed back to the main
// thread, the decref list's diagnostics, dispose methods that throw, and a collector switched off
// in the middle of a collection.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "value/gc.h"
#include "value/method_object.h"
#include "value/script_object_internal.h"
#include "vm/bytecode.h"
#include "vm/errors.h"
#include "vm/gc_managed.h"
#include "vm/struct_runtime.h"
#include "vm/variables.h"

namespace {

class Capture : public DebugSink {
 public:
  void Output(const char* format, ...) override {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text += buf;
  }
  std::string text;
};

std::vector<std::string> g_Errors;
void CollectError(const char* text) { g_Errors.emplace_back(text); }

CScriptObject* NewStruct() { return CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT); }

struct GCManaged : ::testing::Test {
  CScriptObject* global = nullptr;
  Capture console;
  vm::RuntimeErrorHandler oldHandler = nullptr;
  uint32_t cellsBefore = 0;
  void SetUp() override {
    cellsBefore = CellPool_InUse();
    // The VM's global object (the struct runtime's shared prototypes register it too).
    GC_State().allocationGeneration = 4;
    global = vm::Global_Object();
    GC_State().allocationGeneration = 0;
    GC_Enable(true);
    GC_SetTargetFrameTime(1000000);
    GC_SetMultithreadRequest(true);
    GC_Collect(0);  // applies the setting
    LogConsole_SetMirrorSink(&console);
    oldHandler = vm::RuntimeError_SetHandler(&CollectError);
    g_Errors.clear();
  }
  void TearDown() override {
    vm::RuntimeError_SetHandler(oldHandler);
    LogConsole_SetMirrorSink(nullptr);
    GC_HoldReleaseThread(false);
    GC_ReleaseGlobals();
    GC_CollectAll();
    vm::StructRuntime_Reset();
    GC_ResetGenerations();
    EXPECT_EQ(GlobalObjectTable_Get().liveCount, 0);
    EXPECT_EQ(CellPool_InUse(), cellsBefore);
    GC_SetMultithreadRequest(true);
    GC_State() = GCState{};
  }
  static bool Alive(CScriptObject* o, int32_t slot) { return GC_SlotObject(slot) == o && o->slot == slot; }
  // The "ref" property read with an index (or none).
  static RValue ReadRef(CWeakRefObject* w, int32_t index) {
    RValue out;
    RValue_SetUndefined(&out);
    RValue* cell = w->OwnVar(ScriptObject_FindSlot("ref"));
    EXPECT_NE(cell, nullptr);
    if (cell) vm::Property_Get(&out, cell, w, index);
    return out;
  }
};

TEST_F(GCManaged, WeakReferenceReadsUndefinedRightAfterTheSweep) {
  CScriptObject* target = NewStruct();
  CWeakRefObject* w = vm::WeakRef_Create(target);
  CWeakRefObject* other = vm::WeakRef_Create(target);
  global->AddObject(900001, w, 0);
  EXPECT_STREQ(w->className, "WeakRef");
  EXPECT_EQ(w->objectKind, OBJECT_KIND_WEAKREF);
  ASSERT_EQ(target->weakRefCount, 2u);
  RValue r = ReadRef(w, vm::kNoArrayIndex);
  EXPECT_EQ(RValue_GetKind(&r), VALUE_OBJECT);
  EXPECT_EQ(r.obj, target);

  // Indexed: an error, no value.
  RValue indexed = ReadRef(w, 0);
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0], "trying to index a property which is not an array");
  RValue_Free(&indexed);

  // While the target lives, its list keeps both weak references alive.
  global->AddObject(900002, target, 0);
  GC_Collect(0);
  EXPECT_EQ(target->weakRefCount, 2u);
  EXPECT_EQ(GC_SlotObject(other->slot), other);
  global->AddReal(900002, 0);

  // The release thread is held: the sweep has cleared the link, the object waits for the thread.
  GC_HoldReleaseThread(true);
  const int32_t posted = GC_PostedBatches();
  GC_State().currentGeneration = 1;  // the target's set-0 entry from the global store goes too
  GC_Collect(-1);
  EXPECT_EQ(GC_PostedBatches(), posted + 1);
  EXPECT_LT(GC_FinishedBatches(), GC_PostedBatches());
  EXPECT_EQ(w->target, nullptr);
  RValue after = ReadRef(w, vm::kNoArrayIndex);
  EXPECT_EQ(RValue_GetKind(&after), VALUE_UNDEFINED);
  GC_HoldReleaseThread(false);
  GC_WaitForRelease();
  EXPECT_EQ(GC_FinishedBatches(), GC_PostedBatches());
  global->AddReal(900001, 0);
}

TEST_F(GCManaged, AWeakReferenceThatDiesFirstLeavesOnlyItsOwnEntry) {
  CScriptObject* target = NewStruct();
  global->AddObject(900001, target, 0);
  CWeakRefObject* a = vm::WeakRef_Create(target);
  CWeakRefObject* b = vm::WeakRef_Create(target);
  CWeakRefObject* c = vm::WeakRef_Create(target);
  ASSERT_EQ(target->weakRefCount, 3u);
  // a is cleared as its own death would clear it.
  a->ClearWeakRefs();
  ASSERT_EQ(target->weakRefCount, 2u);
  EXPECT_TRUE((target->weakRefs[0] == b && target->weakRefs[1] == c) ||
              (target->weakRefs[0] == c && target->weakRefs[1] == b));
  EXPECT_EQ(a->target, nullptr);
  EXPECT_EQ(b->target, target);
  global->AddReal(900001, 0);
}

// A kind whose Free, like an instance's, does not let its weak references go itself.
struct PlainFreeObject : CScriptObject {
  PlainFreeObject() : CScriptObject(0, VALUE_UNSET) {
    objectKind = OBJECT_KIND_INSTANCE;
    slot = GC_AllocObjectSlot(this);
  }
  void DeleteThis(int flags) override {
    this->~PlainFreeObject();
    if (flags & 1) ::operator delete(this);
  }
  void Free(bool keepMap) override {
    ClearVars(keepMap, nullptr);
    DeleteThis(1);
  }
};

TEST_F(GCManaged, AFreedObjectOfAnyKindLeavesNoWeakReferenceOnIt) {
  CScriptObject* target = new PlainFreeObject();
  CWeakRefObject* w = vm::WeakRef_Create(target);
  global->AddObject(900001, w, 0);
  GC_FreeObject(target, false);
  EXPECT_EQ(w->target, nullptr);
  RValue after = ReadRef(w, vm::kNoArrayIndex);
  EXPECT_EQ(RValue_GetKind(&after), VALUE_UNDEFINED);
  global->AddReal(900001, 0);
}

int32_t g_Getter = 0;
void CountingGetter(CScriptObject*, CScriptObject*, RValue& result, int32_t, RValue**) {
  ++g_Getter;
  result.val = 7;
  result.flags = 0;
  result.kind = VALUE_REAL;
}

TEST_F(GCManaged, InitNativeBuildsOneSharedPrototype) {
  static CScriptObject* holder = nullptr;
  holder = nullptr;
  const vm::NativeProperty props[] = {{"seven", &CountingGetter, nullptr}};
  CScriptObject* a = NewStruct();
  CScriptObject* b = NewStruct();
  global->AddObject(900001, a, 0);
  global->AddObject(900002, b, 0);
  vm::InitNative(a, &holder, "Thing", "ThingPrototype", props, 1);
  CScriptObject* proto = holder;
  ASSERT_NE(proto, nullptr);
  vm::InitNative(b, &holder, "Thing", "ThingPrototype", props, 1);
  EXPECT_EQ(holder, proto);
  EXPECT_EQ(a->prototype, proto);
  EXPECT_EQ(b->prototype, proto);
  EXPECT_STREQ(a->className, "Thing");
  EXPECT_STREQ(proto->className, "ThingPrototype");
  EXPECT_EQ(proto->objectKind, OBJECT_KIND_NATIVE_STRUCT);
  EXPECT_EQ(proto->prototype, vm::JS_ObjectPrototype());
  RValue* cell = proto->OwnVar(ScriptObject_FindSlot("seven"));
  ASSERT_NE(cell, nullptr);
  EXPECT_TRUE(vm::Property_Is(cell));
  // Kept alive by the root, not by its users.
  global->AddReal(900001, 0);
  global->AddReal(900002, 0);
  GC_Collect(3);
  EXPECT_EQ(GC_SlotObject(proto->slot), proto);
}

TEST_F(GCManaged, StringsAndArraysComeBackToTheMainThread) {
  CScriptObject* s = NewStruct();
  s->AddString(900003, "a string the release thread must not release");
  RValue arr;
  RValue_SetUndefined(&arr);
  vm::Array_MakeEmpty(&arr);
  RValue text;
  RValue_SetUndefined(&text);
  SetValueString(&text, "an item");
  vm::Array_SetElementValue(&arr, &text, nullptr, 0);
  RValue_Free(&text);
  s->SetVarById(900004, &arr, 0);
  RValue_Free(&arr);
  GC_HoldReleaseThread(true);
  GC_State().currentGeneration = 0;
  GC_Collect(-1);
  GC_HoldReleaseThread(false);
  while (!GC_ReleaseIdle()) {
  }
  // The batch is done: the string and array cells wait on the decref list, the array object too.
  const DecRefList* l = GC_DecRefList();
  EXPECT_EQ(l->count, 3);  // the struct's string and array, the array's string item
  EXPECT_EQ(l->arrayCount, 1);
  GC_WaitForRelease();
  EXPECT_EQ(l->count, 0);
  EXPECT_EQ(l->arrayCount, 0);
}

TEST_F(GCManaged, ReleaseAtOnceWhenSingleThreadedOrComplete) {
  // Multithreaded off: nothing posted, everything released before GC_Collect returns.
  GC_SetMultithreadRequest(false);
  GC_Collect(0);
  EXPECT_FALSE(GC_Multithreaded());
  const int32_t posted = GC_PostedBatches();
  CScriptObject* a = NewStruct();
  a->AddString(900003, "x");
  GC_State().currentGeneration = 0;
  GC_Collect(-1);
  EXPECT_EQ(GC_PostedBatches(), posted);
  EXPECT_EQ(GlobalObjectTable_Get().liveCount, 1);  // the global object
  // Multithreaded on, complete collection: at once as well.
  GC_SetMultithreadRequest(true);
  GC_Collect(0);
  CScriptObject* b = NewStruct();
  b->AddString(900003, "y");
  GC_RequestCollect();
  GC_Collect(-1);
  EXPECT_EQ(GC_PostedBatches(), posted);
  EXPECT_EQ(GlobalObjectTable_Get().liveCount, 1);
}

TEST_F(GCManaged, DecRefListReportsCellsOfAnotherKind) {
  RValue* cell = CellPool_Take();
  cell->val = 3;
  cell->flags = 0;
  cell->kind = VALUE_REAL;
  DecRefList_AddValue(GC_DecRefList(), cell, true);
  DecRefList_Process();
  EXPECT_NE(console.text.find("Invalid rval found in decref list\n"), std::string::npos);
  EXPECT_EQ(GC_DecRefList()->count, 0);
}

TEST_F(GCManaged, MissingArrayRecordIsNotRead) {
  RValue arr;
  RValue_SetUndefined(&arr);
  vm::Array_MakeEmpty(&arr);
  auto* o = static_cast<vm::CArrayObject*>(arr.arr->object);
  RefArray* record = o->array;
  o->array = nullptr;  // as a damaged entry would arrive
  GC_UntrackObject(o);
  GC_FreeObject(o, false);
  MemoryManager::Free(record);  // the record was detached by hand
}

TEST_F(GCManaged, EntryInWrongSlotIsReportedAndSwept) {
  CScriptObject* a = NewStruct();
  const int32_t s = a->slot;
  a->slot = s + 1000;
  GC_Collect(0);
  char expected[96];
  std::snprintf(expected, sizeof expected, "Entry in wrong slot - entry = %d, actual = %d\n", s + 1000, s);
  EXPECT_NE(console.text.find(expected), std::string::npos);
  EXPECT_EQ(GC_SlotObject(s), nullptr);
}

int g_Throws = 0;
void ThrowingDispose(RValue&, void*, void*, int32_t, RValue*) {
  ++g_Throws;
  throw std::runtime_error("dispose failed");
}
void AllocatingDispose(RValue&, void*, void* otherPtr, int32_t, RValue*) {
  // Allocates and stores into the dying object while the collector runs.
  CScriptObject* fresh = NewStruct();
  static_cast<CScriptObject*>(otherPtr)->AddObject(900010, fresh, 0);
}

TEST_F(GCManaged, DisposeMethodsThatThrowOrAllocate) {
  g_GameRunning = true;
  const int32_t id = ScriptObject_GetOrAddSlot("@@Dispose@@");
  g_DisposeVarId = -1;
  CMethodObject* thrower = JS_NewFunctionObject(&ThrowingDispose, 0);
  CMethodObject* allocator = JS_NewFunctionObject(&AllocatingDispose, 0);
  global->AddObject(900005, thrower, 0);
  global->AddObject(900006, allocator, 0);
  CScriptObject* a = NewStruct();
  a->AddObject(id, thrower, 0);
  CScriptObject* b = NewStruct();
  b->AddObject(id, allocator, 0);
  const int32_t as = a->slot, bs = b->slot;
  const int32_t frame = GC_State().frameCounter;
  g_Throws = 0;
  EXPECT_THROW(GC_Collect(0), std::runtime_error);
  EXPECT_EQ(g_Throws, 1);
  // The pass was finished before the error went on: both were asked, nothing swept, the state is
  // consistent and the next collection releases both (and what the method made).
  EXPECT_EQ(GC_State().collectionState, kGCIdle);
  EXPECT_EQ(GC_State().frameCounter, frame + 1);
  EXPECT_TRUE(Alive(a, as));
  EXPECT_TRUE(Alive(b, bs));
  ASSERT_NE(b->OwnVar(900010), nullptr);
  GC_Collect(0);
  EXPECT_EQ(g_Throws, 1);
  EXPECT_EQ(GC_SlotObject(as), nullptr);
  EXPECT_EQ(GC_SlotObject(bs), nullptr);
  GC_Collect(0);  // the allocated struct, dead now with its own first pass done
  global->AddReal(900005, 0);
  global->AddReal(900006, 0);
  g_GameRunning = false;
  g_DisposeVarId = -1;
}

TEST_F(GCManaged, DisablingInTheMiddleOfACollectionSuspendsIt) {
  // A chain long enough for several slices at a zero budget.
  CScriptObject* head = NewStruct();
  global->AddObject(900001, head, 0);
  CScriptObject* at = head;
  for (int i = 0; i < 2000; ++i) {
    CScriptObject* n = NewStruct();
    at->AddObject(900002, n, 0);
    at = n;
  }
  GC_SetTargetFrameTime(0);
  GC_State().currentGeneration = 0;
  GC_Collect(-1);
  ASSERT_EQ(GC_State().collectionState, kGCMarking);
  const int32_t frame = GC_State().frameCounter;
  GC_Enable(false);
  for (int i = 0; i < 3; ++i) GC_Collect(-1);
  EXPECT_EQ(GC_State().collectionState, kGCMarking);
  EXPECT_EQ(GC_State().frameCounter, frame);
  GC_Enable(true);
  for (int i = 0; i < 10000 && GC_State().collectionState == kGCMarking; ++i) GC_Collect(-1);
  EXPECT_EQ(GC_State().collectionState, kGCIdle);
  EXPECT_EQ(GC_State().frameCounter, frame + 1);
  EXPECT_EQ(GC_SlotObject(at->slot), at);
  global->AddReal(900001, 0);
}

}  // namespace
