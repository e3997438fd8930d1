// The snapshot's value encoding: exact bytes, sharing and cycles surviving a round trip, instance
// references, methods, and the reports on values that cannot be written or read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "game_fixture.h"
#include "value/method_object.h"
#include "vm/arrays.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/methods.h"
#include "vm/struct_runtime.h"

namespace {

// Two lowercase digits per byte with no separators, so {0x0f, 0x00} becomes "0f00" and the tests
// can search for a run of fields as plain text. The buffer needs three characters per byte: two
// digits and the terminator.
std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  char h[4];
  for (uint8_t c : b) {
    std::snprintf(h, sizeof h, "%02x", c);
    s += h;
  }
  return s;
}

// The object pointer, flags and kind are filled in before Struct_Init, which receives the finished
// value rather than the bare object.
RValue NewStruct() {
  RValue v;
  v.obj = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  vm::Struct_Init(&v);
  return v;
}

RValue Object(CScriptObject* o) {
  RValue v;
  v.obj = o;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  return v;
}

// Serves only as a registered function whose index a method can carry. The tests compare that
// index and never call the function, so the 7 is not checked.
void TestFn(RValue& r, void*, void*, int32_t, RValue*) { RValue_SetReal(&r, 7); }

class ValueCodecTest : public GameStateTest {
 protected:
  // The function table is reset after the base fixture is up, then given test_fn, so each test
  // starts from the same registrations. TearDown resets it again before the base fixture goes
  // away.
  void SetUp() override {
    GameStateTest::SetUp();
    vm::Builtin_Reset();
    vm::FunctionAdd("test_fn", TestFn, 0);
  }
  void TearDown() override {
    vm::Builtin_Reset();
    GameStateTest::TearDown();
  }
  // Without a context of its own, each call uses a fresh one, so RefIDs start again at 0 and two
  // encodings of one value do not affect each other. Pass c when the test needs an instance map.
  static std::vector<uint8_t> Encode(const RValue& v, CScriptObject* self = nullptr, StateWriteContext* c = nullptr) {
    StateWriteContext local;
    StateWriter out;
    EXPECT_TRUE(Snapshot_WriteValue(c ? *c : local, out, self, &v));
    return out.Bytes();
  }
  // Returns the reader's verdict instead of asserting it, because some tests feed it input that
  // must fail. The one self argument fills both instance parameters of Snapshot_ReadValue.
  static bool Decode(const std::vector<uint8_t>& b, RValue* out, CScriptObject* self = nullptr,
                     StateReadContext* c = nullptr) {
    StateReadContext local;
    StateReader in(b.data(), b.size());
    out->flags = 0;
    return Snapshot_ReadValue(c ? *c : local, in, self, self, out);
  }
  static RValue* Member(const RValue& s, const char* name) { return s.obj->FindVar(Slot(name)); }
};

TEST_F(ValueCodecTest, WritesTheDocumentedBytes) {
  RValue real;
  RValue_SetReal(&real, 1.5);
  // A four-byte kind, 0 for a real, then the double in little-endian order: 1.5 is
  // 0x3FF8000000000000, hence the trailing f83f.
  EXPECT_EQ(Hex(Encode(real)), "00000000000000000000f83f");
  RValue s = NewStruct();
  SetReal(s.obj, "a", 1.5);
  // In order: kind 6 for an object, a zero word, object kind 0, reference kind 0 for a first
  // occurrence, RefID 0, a variable count of 1, the name "a" with its terminator, then the real
  // 1.5 as kind and double.
  EXPECT_EQ(Hex(Encode(s)), "06000000" "00000000" "00000000" "00" "00000000" "01000000" "6100" "00000000"
                            "000000000000f83f");
  RValue back;
  ASSERT_TRUE(Decode(Encode(s), &back));
  ASSERT_EQ(RValue_GetKind(&back), VALUE_OBJECT);
  EXPECT_EQ(Member(back, "a")->val, 1.5);
  EXPECT_STREQ(back.obj->className, "___struct___");
}

TEST_F(ValueCodecTest, SharingAndCyclesSurviveARoundTrip) {
  RValue s = NewStruct();
  RValue arr;
  arr.flags = 0;
  vm::Array_MakeEmpty(&arr);
  RValue n;
  RValue_SetReal(&n, 4);
  vm::Array_SetElement(&arr, &n, nullptr, 0);
  s.obj->SetVarById(Slot("x"), &arr);
  s.obj->SetVarById(Slot("y"), &arr);
  // The struct now contains itself. Writing ends only because the second visit emits a RefID
  // instead of descending again.
  s.obj->SetVarById(Slot("me"), &s);
  RValue_Free(&arr);
  const std::vector<uint8_t> bytes = Encode(s);
  // The struct is RefID 0, the array RefID 1: written once, then named by its number.
  EXPECT_NE(Hex(bytes).find("7900" "02000000" "01" "01000000"), std::string::npos) << Hex(bytes);
  RValue back;
  ASSERT_TRUE(Decode(bytes, &back));
  RValue* x = Member(back, "x");
  RValue* y = Member(back, "y");
  ASSERT_EQ(RValue_GetKind(x), VALUE_ARRAY);
  // Pointer equality is the point here: two equal but separate arrays would mean the sharing was
  // lost.
  EXPECT_EQ(x->arr, y->arr);
  EXPECT_EQ(x->arr->length, 1);
  EXPECT_EQ(x->arr->items[0].val, 4);
  EXPECT_EQ(Member(back, "me")->obj, back.obj);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ValueCodecTest, TheOwningInstanceIsMinusOneAndOthersGoByMapping) {
  CInstance* owner = Ball();
  CInstance* other = Ball();
  RValue s = NewStruct();
  RValue self = Object(owner);
  s.obj->SetVarById(Slot("o"), &self);
  std::vector<uint8_t> bytes = Encode(s, owner);
  EXPECT_NE(Hex(bytes).find("01000000" "ffffffff" "00000000"), std::string::npos) << Hex(bytes);
  RValue back;
  // Decoded with a different instance as self, so the stored -1 must resolve to the reader's owner
  // and not to the one that was written.
  ASSERT_TRUE(Decode(bytes, &back, other));
  EXPECT_EQ(Member(back, "o")->obj, other);

  // Reference values: positions while mapping is on; a foreign one becomes undefined.
  StateWriteContext w;
  // Maps instance ids to positions. The reference to other is therefore written as kind 0x0f and
  // position 1, while id 123456 has no entry and is written as undefined, kind 5.
  w.instanceMap = {{owner->id, 0}, {other->id, 1}};
  RValue ref;
  RValue_SetRef(&ref, vm::kRefInstance, other->id);
  EXPECT_EQ(Hex(Encode(ref, nullptr, &w)), "0f000000" "01000000");
  RValue foreign;
  RValue_SetRef(&foreign, vm::kRefInstance, 123456);
  EXPECT_EQ(Hex(Encode(foreign, nullptr, &w)), "05000000");
  StateReadContext r;
  r.instanceIds = {555, 777};
  ASSERT_TRUE(Decode(Encode(ref, nullptr, &w), &back, nullptr, &r));
  // Position 1 picks 777 from the reader's list. The reference type sits in the upper 32 bits and
  // the id in the lower 32.
  EXPECT_EQ(back.v64, (int64_t(vm::kRefInstance) << 32) | 777);
  ASSERT_TRUE(Decode(Encode(foreign, nullptr, &w), &back, nullptr, &r));
  EXPECT_EQ(RValue_GetKind(&back), VALUE_UNDEFINED);
  // Position 9 lies outside the two-entry list. The read still succeeds and keeps the raw number
  // 9, with one error reported.
  ASSERT_TRUE(Decode({0x0f, 0, 0, 0, 9, 0, 0, 0}, &back, nullptr, &r));
  EXPECT_EQ(back.v32, 9);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Instance mapping is enabled but we tried to deserialise an out of range index. 9 is not "
                           "in [0, 2]."),
            std::string::npos);
}

TEST_F(ValueCodecTest, MethodsKeepTheirFunctionAndBoundSelf) {
  int32_t index = -1;
  ASSERT_TRUE(vm::FunctionFind("test_fn", &index));
  RValue target = NewStruct();
  SetReal(target.obj, "hp", 3);
  // Runs once with an undefined self and once with a struct, since the two cases differ in what
  // the method must carry through the round trip.
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound);
    RValue args[2];
    args[0] = bound ? target : RValue{};
    if (!bound) RValue_SetUndefined(&args[0]);
    RValue_SetReal(&args[1], index);
    RValue m;
    RValue_SetUndefined(&m);
    F_Method(m, nullptr, nullptr, 2, args);
    ASSERT_EQ(RValue_GetKind(&m), VALUE_OBJECT);
    RValue holder = NewStruct();
    holder.obj->SetVarById(Slot("f"), &m);
    RValue back;
    ASSERT_TRUE(Decode(Encode(holder), &back));
    RValue* f = Member(back, "f");
    ASSERT_EQ(RValue_GetKind(f), VALUE_OBJECT);
    ASSERT_EQ(f->obj->objectKind, OBJECT_KIND_METHOD);
    EXPECT_EQ(vm::Method_GetFunctionIndex(f), index);
    auto* method = static_cast<CMethodObject*>(f->obj);
    if (bound) {
      ASSERT_TRUE(method->IsBound());
      EXPECT_NE(method->boundSelf.obj, target.obj);  // a copy of the struct, not the struct
      EXPECT_EQ(method->boundSelf.obj->FindVar(Slot("hp"))->val, 3);
    } else {
      EXPECT_FALSE(method->IsBound());
    }
  }
}

TEST_F(ValueCodecTest, ValuesThatCannotBeWrittenOrReadAreReportedAndUndefined) {
  RValue vec;
  vec.v64 = 0;
  vec.flags = 0;
  vec.kind = VALUE_VEC3;
  const std::vector<uint8_t> bytes = Encode(vec);
  // Only the kind is written, with no payload, and Encode still expects success. Reading it back
  // reports a second error and yields undefined, so one unsupported value does not stop the rest.
  EXPECT_EQ(Hex(bytes), "04000000");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Can't serialize RValue with kind=4 ("), std::string::npos);
  RValue back;
  EXPECT_TRUE(Decode(bytes, &back));
  EXPECT_EQ(RValue_GetKind(&back), VALUE_UNDEFINED);
  EXPECT_NE(errors.back().find("Invalid RValue in deserialisation."), std::string::npos);

  // An array value without an array record: header 3, length 0, read back as a new empty array.
  RValue none;
  none.arr = nullptr;
  none.flags = 0;
  none.kind = VALUE_ARRAY;
  EXPECT_EQ(Hex(Encode(none)), "02000000" "03" "00000000");
  ASSERT_TRUE(Decode(Encode(none), &back));
  ASSERT_EQ(RValue_GetKind(&back), VALUE_ARRAY);
  ASSERT_NE(back.arr, nullptr);
  EXPECT_EQ(back.arr->length, 0);
}

TEST_F(ValueCodecTest, MalformedInputIsReportedWithoutHarm) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;  // null: none expected
  };
  const std::vector<Case> cases = {
      {"reference kind above 3", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, "Invalid ReferenceKind 9 (malformed input?)."},
      {"unknown RefID", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7, 0, 0, 0}, "RefID 7 has no object (malformed input?)."},
      {"array with unknown RefID", {2, 0, 0, 0, 1, 7, 0, 0, 0}, "RefID 7 has no object (malformed input?)."},
      {"object kind that cannot be made",
       {6, 0, 0, 0, 0, 0, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "No idea how to create OBJECT_KIND=42."},
      {"truncated real", {0, 0, 0, 0, 1, 2}, nullptr},
      {"string without end", {1, 0, 0, 0, 'a', 'b'}, nullptr},
      {"huge array length", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f}, nullptr},
      {"huge variable count", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f}, nullptr},
  };
  // The result of Decode is ignored, as cases may differ in it. What counts is that the call
  // returns, that a named error comes first in the list, and that whatever was built can be freed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    RValue back;
    Decode(c.bytes, &back);
    if (c.error) {
      ASSERT_FALSE(errors.empty());
      EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    }
    RValue_Free(&back);
  }
}

TEST_F(ValueCodecTest, DeepNestingIsRefusedNotRecursedInto) {
  // 100,000 arrays, each the only element of the one before.
  std::vector<uint8_t> bytes;
  // Each record is 13 bytes: kind 2, reference kind 0, a four-byte RefID and a length of 1. The
  // element is simply the next record.
  for (int i = 0; i < 100000; ++i)
    for (uint8_t b : {2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}) bytes.push_back(b);
  for (int i = 0; i < 100000; ++i) {
    const int32_t id = i;
    // The RefID starts at offset 5 of its record, after the kind and the reference byte, so array
    // 2 has its number at byte 31. Every array gets a distinct one.
    std::memcpy(&bytes[size_t(i) * 13 + 5], &id, 4);
  }
  // An undefined value closes the innermost array, so the input is complete and depth is the only
  // reason to refuse it.
  bytes.insert(bytes.end(), {5, 0, 0, 0});
  RValue back;
  EXPECT_FALSE(Decode(bytes, &back));
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].find("nested too deeply"), std::string::npos);
  RValue_Free(&back);
  // Skipping walks the same nesting without building values, so it needs its own depth limit and
  // is tried from the first byte with a new reader.
  StateReader in(bytes.data(), bytes.size());
  EXPECT_FALSE(Snapshot_SkipValue(in));
}

}  // namespace
