// Script arrays: growth, index errors, copy-on-write and bound properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/script_object.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/bytecode.h"
#include "vm/errors.h"
#include "vm/vm_internal.h"

using namespace vm;

namespace {

std::vector<std::string> g_Errors;
void Collect(const char* text) { g_Errors.emplace_back(text); }

class ArrayTest : public ::testing::Test {
 protected:
  // The copy-on-write option, the current owner and the index error outlive a test, so each test
  // starts from known values: option on, scope 1, no error.
  void SetUp() override {
    old_ = RuntimeError_SetHandler(&Collect);
    g_Errors.clear();
    Array_CopyOnWrite() = true;
    Array_CurrentOwner() = 1;
    Array_IndexError() = ArrayIndexError{};
  }
  void TearDown() override {
    RuntimeError_SetHandler(old_);
    Array_CurrentOwner() = 0;
  }
  static RValue Num(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  // An undefined value, which the first element write turns into an array.
  static RValue Empty() {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
  }
  RuntimeErrorHandler old_ = nullptr;
};

TEST_F(ArrayTest, WritingPastTheEndGrowsWithZeros) {
  RValue a = Empty();
  const RValue seven = Num(7);
  // Index 5 on a value that is no array yet creates one of length 6, with elements 0 to 4 filled
  // with real zeros.
  Array_SetElementValue(&a, &seven, nullptr, 5);
  ASSERT_EQ(RValue_GetKind(&a), uint32_t(VALUE_ARRAY));
  EXPECT_EQ(a.arr->length, 6);
  for (int i = 0; i < 5; ++i) {
    RValue out = Empty();
    EXPECT_TRUE(Array_GetElementValue(&out, &a, nullptr, i, false, false));
    EXPECT_EQ(out.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(out.val, 0.0);
  }
  RValue out = Empty();
  Array_GetElementValue(&out, &a, nullptr, 5, false, false);
  EXPECT_EQ(out.val, 7.0);
  EXPECT_FALSE(Array_IndexError().set);
  RValue_Clear(&a);
}

TEST_F(ArrayTest, BadIndicesLeaveAnIndexError) {
  RValue a = Empty();
  const RValue v = Num(1);
  for (int i = 0; i < 3; ++i) Array_SetElementValue(&a, &v, nullptr, i);
  // A negative index never grows the array. The write is dropped, and the index is recorded with
  // the length at that moment.
  Array_SetElementValue(&a, &v, nullptr, -1);
  EXPECT_EQ(a.arr->length, 3);
  ASSERT_TRUE(Array_IndexError().set);
  EXPECT_EQ(Array_IndexError().index, -1);
  EXPECT_EQ(Array_IndexError().length, 3);

  // Cleared by hand so that the error seen next can only come from the read.
  Array_IndexError() = ArrayIndexError{};
  // Starts at 9 so that the 0.0 below proves a failed read overwrites the output.
  RValue out = Num(9);
  EXPECT_FALSE(Array_GetElementValue(&out, &a, nullptr, 3, false, false));
  EXPECT_EQ(out.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(out.val, 0.0);
  EXPECT_TRUE(Array_IndexError().set);
  EXPECT_EQ(Array_IndexError().index, 3);
  EXPECT_EQ(Array_IndexError().length, 3);
  // Bad indices are left in Array_IndexError for the caller to pick up; the error handler is not
  // called.
  EXPECT_TRUE(g_Errors.empty());
  RValue_Clear(&a);
}

TEST_F(ArrayTest, IndexingANumberReportsAndYieldsTheNumber) {
  RValue n = Num(4.5), out = Empty();
  // Reports an error but still returns true, with the number itself as the element.
  EXPECT_TRUE(Array_GetElementValue(&out, &n, nullptr, 0, false, false));
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0], "trying to index a variable which is not an array");
  EXPECT_EQ(out.val, 4.5);
}

TEST_F(ArrayTest, GrowthThatCannotBeAllocatedIsReportedNotWrapped) {
  RValue a = Empty();
  const RValue v = Num(1);
  Array_SetElementValue(&a, &v, nullptr, 0);
  // Index 2147483647 needs 2147483648 items, one more than an int32 can count. At 16 bytes each
  // that is 34359738368 bytes, the figure in the message. The array must keep its old length.
  Array_SetElementValue(&a, &v, nullptr, INT32_MAX);
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0], "Memory allocation failed: Attempting to allocate 34359738368 bytes\n");
  EXPECT_EQ(a.arr->length, 1);
  RValue_Clear(&a);
}

TEST_F(ArrayTest, CopyOnWriteGivesTheOtherScopeItsOwnCopy) {
  RValue a = Empty();
  const RValue one = Num(1), two = Num(2);
  Array_SetElementValue(&a, &one, nullptr, 0);
  RefArray* shared = a.arr;
  EXPECT_EQ(shared->refcount, 1);
  EXPECT_EQ(shared->owner, 1);

  RValue b = Empty();
  RValue_Assign(&b, &a);  // b = a
  EXPECT_EQ(shared->refcount, 2);

  Array_CurrentOwner() = 2;  // another scope writes through b
  // Scope 2 is not the owner and the record has two holders, so the write first gives b a copy.
  // The count of 2 splits into 1 and 1, the copy belongs to scope 2, and a still reads 1.0.
  Array_SetElementValue(&b, &two, nullptr, 0);
  EXPECT_NE(b.arr, shared);
  EXPECT_EQ(shared->refcount, 1);
  EXPECT_EQ(b.arr->refcount, 1);
  EXPECT_EQ(b.arr->owner, 2);
  EXPECT_EQ(shared->items[0].val, 1.0);
  EXPECT_EQ(b.arr->items[0].val, 2.0);

  // The owning scope writes in place; so does a holder that is the only one.
  Array_CurrentOwner() = 1;
  Array_SetElementValue(&a, &two, nullptr, 1);
  EXPECT_EQ(a.arr, shared);
  Array_CurrentOwner() = 3;
  // Scope 3 does not own the record, but a is its single holder, so nobody else could see the
  // change and no copy is made.
  Array_SetElementValue(&a, &two, nullptr, 2);
  EXPECT_EQ(a.arr, shared);
  EXPECT_EQ(shared->refcount, 1);
  RValue_Clear(&a);
  RValue_Clear(&b);
}

TEST_F(ArrayTest, CopyOnWriteOffSharesTheRecord) {
  Array_CopyOnWrite() = false;
  RValue a = Empty(), b = Empty();
  const RValue one = Num(1);
  Array_SetElementValue(&a, &one, nullptr, 0);
  RValue_Assign(&b, &a);
  Array_CurrentOwner() = 2;
  Array_SetElementValue(&b, &one, nullptr, 1);
  EXPECT_EQ(a.arr, b.arr);
  // Holders are not counted while the option is off, so the refcount is 0 although a and b share
  // the record.
  EXPECT_EQ(a.arr->refcount, 0);
  Array_CopyOnWrite() = true;
  RValue_Clear(&a);
  RValue_Clear(&b);
}

TEST_F(ArrayTest, ImmutableArraysRefuseWrites) {
  RValue a = Empty();
  const RValue one = Num(1), two = Num(2);
  Array_SetElementValue(&a, &one, nullptr, 0);
  // Bit 0 of the flags marks the array immutable. Both the overwrite and the write that would grow
  // it must fail, one message each.
  a.arr->flags |= 1;
  Array_SetElementValue(&a, &two, nullptr, 0);
  Array_SetElementValue(&a, &two, nullptr, 4);
  ASSERT_EQ(g_Errors.size(), 2u);
  EXPECT_EQ(g_Errors[0], "Unable to write to immutable array");
  EXPECT_EQ(a.arr->length, 1);
  EXPECT_EQ(a.arr->items[0].val, 1.0);
  RValue_Clear(&a);
}

TEST_F(ArrayTest, StoringAnElementOfTheSameArrayPastItsEnd) {
  RValue a = Empty();
  SetValueString(&a, "");  // any old value is released
  RValue s = Empty();
  SetValueString(&s, "first");
  Array_SetElementValue(&a, &s, nullptr, 0);
  // Leaves the array as the string's only holder, so the final count of 2 comes from elements 0
  // and 100 alone.
  RValue_Clear(&s);
  // Guards the premise of the next write: with room for 4 items, index 100 has to reallocate. Were
  // the old items released before the value was taken, the source pointer would dangle.
  ASSERT_EQ(a.arr->capacity, 4);
  // Past the capacity: the items move while the value is read from them.
  Array_SetElementValue(&a, &a.arr->items[0], nullptr, 100);
  EXPECT_STREQ(RValue_GetStringText(&a.arr->items[100]), "first");
  // Both elements point at one string record; storing adds a count and copies no text.
  EXPECT_EQ(a.arr->items[0].str, a.arr->items[100].str);
  EXPECT_EQ(a.arr->items[0].str->count, 2u);
  RValue_Clear(&a);
}

TEST_F(ArrayTest, AppendsKeepSpareCapacity) {
  RValue a = Empty();
  const RValue v = Num(3);
  int moves = 0;
  const RValue* items = nullptr;
  for (int i = 0; i < 10000; ++i) {
    Array_SetElementValue(&a, &v, nullptr, i);
    // Counts changes of the items' address, the first allocation included.
    if (a.arr->items != items) ++moves, items = a.arr->items;
  }
  EXPECT_EQ(a.arr->length, 10000);
  // Needs capacity that grows in proportion to the size. Adding a fixed 4 slots each time could
  // move the items up to 2500 times.
  EXPECT_LT(moves, 30);
  RValue_Clear(&a);
}

TEST_F(ArrayTest, ElementReferencesMakeNestedArrays) {
  RValue a = Empty(), out = Empty();
  // a[2][...] with write preparation and growth: a grows, element 2 becomes an array.
  EXPECT_TRUE(Array_GetElementValue(&out, &a, nullptr, 2, true, true));
  ASSERT_EQ(RValue_GetKind(&a), uint32_t(VALUE_ARRAY));
  EXPECT_EQ(a.arr->length, 3);
  ASSERT_EQ(out.kind, uint32_t(VALUE_PTR));
  // The reference is a raw pointer into the items, so it holds only until the array grows and
  // moves them.
  EXPECT_EQ(out.ptr, &a.arr->items[2]);
  EXPECT_EQ(RValue_GetKind(&a.arr->items[2]), uint32_t(VALUE_ARRAY));
  EXPECT_EQ(g_LastArrayContainer, a.arr->object);
  RValue_Clear(&a);
}

// ---------------------------------------------------------------------------------------------
// Bound properties.

struct Call {
  CScriptObject* self;
  // Plain copies that take no counts, so they must not be freed. That suits the numbers passed
  // here.
  std::vector<RValue> args;
};
std::vector<Call> g_PropCalls;

// A getter receives the index as its one argument; the fixed 11 shows that the result came from
// here.
void PropGet(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  g_PropCalls.push_back({self, {*args[0]}});
  (void)argc;
  RValue_SetReal(&result, 11);
}
void PropSet(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  (void)result;
  (void)argc;
  // A setter gets the value in args[0] and the index in args[1].
  g_PropCalls.push_back({self, {*args[0], *args[1]}});
}

TEST_F(ArrayTest, PropertyElementsCallTheirRoutines) {
  CScriptObject* owner = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  RValue cell;
  // Created without an object of its own, so the self passed to Property_Get or to the element
  // access is the one its routines receive.
  cell.obj = Property_Create(nullptr, &PropGet, &PropSet);
  cell.flags = 0;
  cell.kind = VALUE_OBJECT;
  g_PropCalls.clear();

  RValue out = Empty();
  Property_Get(&out, &cell, owner, 3);
  EXPECT_EQ(out.val, 11.0);
  ASSERT_EQ(g_PropCalls.size(), 1u);
  EXPECT_EQ(g_PropCalls[0].self, owner);
  // The index arrives as an integer cell, so it is read from v64, not val.
  EXPECT_EQ(g_PropCalls[0].args[0].v64, 3);

  // Element writes: the value first, then the index.
  RValue arr = Empty();
  const RValue zero = Num(0);
  Array_SetElementValue(&arr, &zero, owner, 1);
  // Puts the property into the slot directly. From then on, a write to element 1 calls the setter
  // and leaves the property in place.
  RValue_Assign(&arr.arr->items[1], &cell);
  const RValue v = Num(42);
  Array_SetElementValue(&arr, &v, owner, 1);
  ASSERT_EQ(g_PropCalls.size(), 2u);
  EXPECT_EQ(g_PropCalls[1].args[0].val, 42.0);
  EXPECT_EQ(g_PropCalls[1].args[1].v64, 1);
  // Reading that element goes through the getter.
  EXPECT_TRUE(Array_GetElementValue(&out, &arr, owner, 1, false, false));
  EXPECT_EQ(g_PropCalls.size(), 3u);

  // Bad properties.
  RValue noGet;
  // Has an object but no routines, so reading and writing fail for lack of a getter and a setter.
  noGet.obj = Property_Create(owner, nullptr, nullptr);
  noGet.flags = 0;
  noGet.kind = VALUE_OBJECT;
  Property_Get(&out, &noGet, nullptr, kNoArrayIndex);
  Property_Set(&noGet, &v, nullptr, kNoArrayIndex);
  RValue unbound;
  unbound.obj = Property_Create(nullptr, &PropGet, &PropSet);
  unbound.flags = 0;
  unbound.kind = VALUE_OBJECT;
  // Neither the property nor the caller supplies a self, so the routines must not run at all.
  Property_Get(&out, &unbound, nullptr, kNoArrayIndex);
  Property_Set(&unbound, &v, nullptr, kNoArrayIndex);
  const std::vector<std::string> want = {"Unable to get property", "Unable to set property",
                                         "Dynamically bound property called with NULL self",
                                         "Dynamically bound property called with NULL self"};
  // Compares the whole list, so it also proves that the valid property calls above reported
  // nothing.
  EXPECT_EQ(g_Errors, want);
  RValue_Clear(&arr);
}

}  // namespace
