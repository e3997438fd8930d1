// The final collection of a game (GC_Collect(4) at game end), and the other sweeps, over arrays
// that hold arrays: directly, through structs, in cycles, and a ds_list holding arrays. With
// copy-on-write on, releasing an array cell updates the count in the array's record, so a sweep
// that frees several arrays must release every dead cell before it deletes any record; the
// sanitizer build reports a use after free otherwise. Each case is built in both slot orders
// (inner array made first, as an array literal does, and made last).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ds/ds.h"
#include "value/gc.h"
#include "vm/arrays.h"

namespace {

constexpr int32_t kFieldVar = 195000;

RValue ArrayCell(RefArray* a) {
  RValue v;
  v.arr = a;
  v.flags = 0;
  v.kind = VALUE_ARRAY;
  return v;
}
RValue ObjectCell(CScriptObject* o) {
  RValue v;
  v.obj = o;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  return v;
}
RValue Number(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
RValue Text(const char* s) {
  RValue v;
  InitValueString(&v, s);
  return v;
}

// What a case made: the handles the test holds (released before the sweep).
struct Made {
  std::vector<RValue> handles;
  RValue& NewArray() {
    handles.push_back(ArrayCell(vm::Array_New()));
    return handles.back();
  }
  RValue& NewStruct() {
    handles.push_back(ObjectCell(CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT)));
    return handles.back();
  }
  void Release() {
    for (RValue& h : handles) RValue_Free(&h);
    handles.clear();
  }
};

// Item i of an array cell (the array grows as scripts' writes grow it).
void Put(RValue* array, int32_t i, const RValue& value) { vm::Array_SetElement(array, &value, nullptr, i); }
void Field(RValue* object, int32_t field, const RValue& value) { object->obj->SetVarById(kFieldVar + field, &value, 0); }

struct Case {
  const char* name;
  std::function<void(Made&, bool innerFirst)> build;
};

// [1, "text", [2]] and deeper: arrays in arrays.
void ArraysInArrays(Made& m, bool innerFirst) {
  m.handles.reserve(8);
  RValue* inner = innerFirst ? &m.NewArray() : nullptr;
  RValue& outer = m.NewArray();
  if (!inner) inner = &m.NewArray();
  Put(inner, 0, Number(2));
  Put(&outer, 0, Number(1));
  RValue t = Text("text");
  Put(&outer, 1, t);
  RValue_Free(&t);
  Put(&outer, 2, *inner);
  // Three levels, the same inner record held twice.
  RValue& top = m.NewArray();
  Put(&top, 0, outer);
  Put(&top, 1, *inner);
}

// An array holding a struct that holds an array, and the struct holding its own holder's array.
void ArraysInStructsInArrays(Made& m, bool innerFirst) {
  m.handles.reserve(8);
  RValue* inner = innerFirst ? &m.NewArray() : nullptr;
  RValue& s = m.NewStruct();
  RValue& outer = m.NewArray();
  if (!inner) inner = &m.NewArray();
  Put(inner, 0, Number(3));
  Field(&s, 0, *inner);
  Put(&outer, 0, s);
  Field(&s, 1, outer);
}

// a[0] = b, b[0] = a; and a struct and an array holding each other.
void Cycles(Made& m, bool innerFirst) {
  m.handles.reserve(8);
  RValue& a = m.NewArray();
  RValue& b = m.NewArray();
  Put(innerFirst ? &a : &b, 0, innerFirst ? b : a);
  Put(innerFirst ? &b : &a, 0, innerFirst ? a : b);
  Put(&a, 1, a);  // an array holding itself
  RValue& s = m.NewStruct();
  RValue& c = m.NewArray();
  Field(&s, 0, c);
  Put(&c, 0, s);
  Put(&c, 1, a);
}

const Case kCases[] = {
    {"arrays in arrays", ArraysInArrays},
    {"arrays in structs in arrays", ArraysInStructsInArrays},
    {"cycles through structs and arrays", Cycles},
};

// Param: the release thread on (the incremental sweeps hand arrays to it) or off.
class FinalCollection : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    cow_ = Array_CopyOnWrite();
    Array_CopyOnWrite() = true;  // as games run: array cells update their record's count
    GC_State().allocationGeneration = 4;
    vm::Global_Object();
    GC_CreateKeepAliveRoot();
    GC_State().allocationGeneration = 0;
    GC_Enable(true);
    GC_SetMultithreadRequest(GetParam());
    GC_Collect(4);  // the mode request takes effect with a sweep
    baseline_ = GlobalObjectTable_Get().liveCount;
  }
  void TearDown() override {
    GC_ReleaseGlobals();
    GC_CollectAll();
    GC_ResetGenerations();
    EXPECT_EQ(GlobalObjectTable_Get().liveCount, 0);
    GC_SetMultithreadRequest(true);
    GC_State() = GCState{};
    Array_CopyOnWrite() = cow_;
  }
  int64_t Live() const { return GlobalObjectTable_Get().liveCount; }
  bool cow_ = true;
  int64_t baseline_ = 0;
};

TEST_P(FinalCollection, TheGameEndCollectionFreesNestedArraysSafely) {
  for (const Case& c : kCases) {
    for (const bool innerFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (innerFirst ? ", inner made first" : ", inner made last"));
      Made m;
      c.build(m, innerFirst);
      EXPECT_GT(Live(), baseline_);
      m.Release();
      GC_Collect(4);  // Run_GameEnd's collection
      GC_WaitForRelease();
      EXPECT_EQ(Live(), baseline_);
    }
  }
}

TEST_P(FinalCollection, FrameCollectionsFreeNestedArraysSafely) {
  for (const Case& c : kCases) {
    for (const bool innerFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (innerFirst ? ", inner made first" : ", inner made last"));
      Made m;
      c.build(m, innerFirst);
      m.Release();
      for (int frame = 0; frame < 50 && Live() > baseline_; ++frame) {
        GC_RequestCollect();
        GC_Collect(-1);  // incremental: the release thread takes the arrays when it is on
        GC_WaitForRelease();
      }
      EXPECT_EQ(Live(), baseline_);
    }
  }
}

// A ds_list keeps its arrays alive through the final collection; once cleared, the arrays (one
// holding the other) go in one sweep.
TEST_P(FinalCollection, ADsListHoldingArrays) {
  for (const bool innerFirst : {true, false}) {
    SCOPED_TRACE(innerFirst ? "inner made first" : "inner made last");
    CDS_List list;
    Made m;
    ArraysInArrays(m, innerFirst);
    for (const RValue& h : m.handles) list.Add(&h);
    m.Release();
    GC_Collect(4);
    GC_WaitForRelease();
    EXPECT_GT(Live(), baseline_);  // held by the list
    list.Clear();
    GC_Collect(4);
    GC_WaitForRelease();
    EXPECT_EQ(Live(), baseline_);
  }
  // A list destroyed while it still holds arrays: its cells go with it, the arrays at the sweep.
  {
    auto* list = new CDS_List();
    Made m;
    Cycles(m, true);
    for (const RValue& h : m.handles) list->Add(&h);
    m.Release();
    delete list;
    GC_Collect(4);
    GC_WaitForRelease();
    EXPECT_EQ(Live(), baseline_);
  }
}

INSTANTIATE_TEST_SUITE_P(ReleaseThread, FinalCollection, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

}  // namespace
