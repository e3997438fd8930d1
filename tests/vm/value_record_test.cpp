// Value records and the saved-game global block: exact bytes, round trips and hostile streams.
#include "buffer/value_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "value/script_object.h"
#include "vm/arrays.h"
#include "vm/bytecode.h"
#include "vm/errors.h"
#include "vm/variables.h"

namespace {

// The handler installed in SetUp captures nothing, so the messages it receives have to land in a
// variable at namespace scope.
std::vector<std::string> g_Errors;

class ValueRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Errors.clear();
    old_ = vm::RuntimeError_SetHandler([](const char* m) { g_Errors.emplace_back(m); });
  }
  // The globals are shared by the whole process, so values and the declared count are dropped
  // here; otherwise a later test would start with this one's variables.
  void TearDown() override {
    vm::RuntimeError_SetHandler(old_);
    vm::Global_ClearVariables();
    Variable_Global_SetCount(0);
  }
  // Only the used bytes are printed, high nibble first, so spare capacity in a growing buffer
  // never reaches the comparison.
  static std::string Hex(const IBuffer& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (int32_t i = 0; i < b.usedSize; ++i) {
      s += d[b.data[i] >> 4];
      s += d[b.data[i] & 15];
    }
    return s;
  }
  static std::string Record(const RValue& v, int32_t alignment = 1) {
    CBuffer b(0, eBuffer_Grow, alignment);
    EXPECT_TRUE(Value_Serialise(&v, &b));
    return Hex(b);
  }
  // The whole payload is zeroed before the low half is set, which leaves the upper 32 bits
  // defined.
  static RValue Int32(int32_t n) {
    RValue v;
    v.v64 = 0;
    v.v32 = n;
    v.flags = 0;
    v.kind = VALUE_INT32;
    return v;
  }
  // The payload stays zero, so a string or object made here has a null pointer behind its kind.
  static RValue Kind(uint32_t word) {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = word;
    return v;
  }
  // Reads a record back from bytes given as hex.
  static bool Read(const std::string& hex, RValue* out) {
    CBuffer b(int32_t(hex.size() / 2), eBuffer_Fixed, 1);
    for (size_t i = 0; i < hex.size() / 2; ++i) b.data[i] = uint8_t(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    // The bytes went straight into the data, past the buffer's own write calls, so the used size
    // has to be set by hand.
    b.usedSize = b.capacity;
    out->flags = 0;
    return Value_Deserialise(out, &b);
  }
  vm::RuntimeErrorHandler old_ = nullptr;
};

TEST_F(ValueRecord, ExactBytes) {
  RValue real;
  RValue_SetReal(&real, 1.5);
  RValue text;
  RValue_SetUndefined(&text);
  SetValueString(&text, "abc");
  RValue inner;
  RValue_SetUndefined(&inner);
  RValue five = Int32(5);
  vm::Array_SetElementValue(&inner, &five, nullptr, 0);
  RValue outer;
  RValue_SetUndefined(&outer);
  vm::Array_SetElementValue(&outer, &inner, nullptr, 0);
  RValue empty;
  RValue_SetUndefined(&empty);
  vm::Array_MakeEmpty(&empty);

  // Four bytes of kind 0, then 1.5 as a little-endian double: 0x3FF8000000000000 is stored as 00
  // 00 00 00 00 00 F8 3F.
  EXPECT_EQ(Record(real), "00000000000000000000F83F");
  EXPECT_EQ(Record(real, 8).size(), 32u);  // kind, padding, then the double at 8
  // Text carries no length; its terminating zero byte ends the record.
  EXPECT_EQ(Record(text), "0100000061626300");
  // Reads as kind 2, length 1, then the element as a complete record of its own: kind 2, length 1,
  // kind 7, value 5.
  EXPECT_EQ(Record(outer), "020000000100000002000000010000000700000005000000");
  EXPECT_EQ(Record(empty), "0200000000000000");
  EXPECT_EQ(Record(Kind(VALUE_UNDEFINED)), "05000000");
  EXPECT_EQ(Record(Kind(VALUE_UNSET)), "FFFFFF00");
  EXPECT_EQ(Record(Kind(VALUE_OBJECT)), "06000000");
  RValue noText = Kind(VALUE_STRING);  // a string without a record
  // A missing text is written as the one-character string "\x04", and ReadBack shows that it
  // returns as that text, not as a null record.
  EXPECT_EQ(Record(noText), "010000000400");
  RValue_Free(&text);
  RValue_Free(&inner);
  RValue_Free(&outer);
  RValue_Free(&empty);
}

TEST_F(ValueRecord, ReadBack) {
  RValue v;
  ASSERT_TRUE(Read("FFFFFF00", &v));
  EXPECT_EQ(v.kind, uint32_t(VALUE_UNSET));
  ASSERT_TRUE(Read("06000000", &v));
  EXPECT_EQ(RValue_GetKind(&v), VALUE_UNDEFINED);  // nothing stands behind a struct's kind
  ASSERT_TRUE(Read("07000000FFFFFFFF", &v));
  EXPECT_EQ(v.kind, uint32_t(VALUE_INT32));
  // The low half holds -1, but the 64-bit view must be 4294967295: the value is not sign-extended
  // on reading.
  EXPECT_EQ(v.v64, 0xFFFFFFFFll);  // upper half zero
  ASSERT_TRUE(Read("020000000100000002000000010000000700000005000000", &v));
  ASSERT_EQ(RValue_GetKind(&v), VALUE_ARRAY);
  ASSERT_EQ(v.arr->length, 1);
  ASSERT_EQ(RValue_GetKind(&v.arr->items[0]), VALUE_ARRAY);
  EXPECT_EQ(v.arr->items[0].arr->items[0].v32, 5);
  RValue_Free(&v);
  ASSERT_TRUE(Read("010000000400", &v));
  EXPECT_STREQ(RValue_GetStringText(&v), "\x04");
  RValue_Free(&v);
}

TEST_F(ValueRecord, HostileStreamsFailCleanly) {
  // Every cut of a valid record fails; so do forged counts and nesting past the limit.
  const std::string whole = "02000000020000000100000061620000000000000000000000F83F";
  // Two hex digits make one byte, so the cuts fall on byte boundaries, including inside the
  // length, the text and the double.
  for (size_t cut = 0; cut < whole.size(); cut += 2) {
    RValue v;
    EXPECT_FALSE(Read(whole.substr(0, cut), &v)) << cut;
    // A failed read must leave undefined behind, even when some elements were already read; the
    // loop relies on this and frees nothing.
    EXPECT_EQ(RValue_GetKind(&v), VALUE_UNDEFINED);
  }
  RValue v;
  EXPECT_TRUE(Read(whole, &v));
  RValue_Free(&v);
  // The header claims 2147483647 elements and no data follows.
  EXPECT_FALSE(Read("02000000FFFFFF7F", &v));
  std::string deep;
  // Each pass opens another one-element array inside the previous one, 100000 levels in 800000
  // bytes. Refusal has to arrive as a return value before recursion uses up the stack.
  for (int i = 0; i < 100000; ++i) deep += "0200000001000000";
  EXPECT_FALSE(Read(deep, &v));
  EXPECT_EQ(RValue_GetKind(&v), VALUE_UNDEFINED);
}

TEST_F(ValueRecord, SelfContainingArrayAndFullBufferRefused) {
  RValue a;
  RValue_SetUndefined(&a);
  RValue zero = Int32(0);
  vm::Array_SetElementValue(&a, &zero, nullptr, 0);
  RValue saved = a.arr->items[0];
  a.arr->items[0] = a;  // the array holds itself (no reference taken)
  CBuffer grow(0, eBuffer_Grow, 1);
  EXPECT_FALSE(Value_Serialise(&a, &grow));
  // The original element goes back before the free, because releasing an array that still contains
  // itself would walk into memory being released.
  a.arr->items[0] = saved;
  RValue_Free(&a);

  RValue real;
  RValue_SetReal(&real, 1.5);
  // Six bytes hold the 4-byte kind but leave only two for the 8-byte double, and a fixed buffer
  // cannot grow.
  CBuffer small(6, eBuffer_Fixed, 1);
  EXPECT_FALSE(Value_Serialise(&real, &small));
}

TEST_F(ValueRecord, GlobalBlockRoundTrips) {
  Variable_Global_SetCount(2);
  CScriptObject* g = vm::Global_Object();
  RValue v;
  RValue_SetReal(&v, 7);
  vm::Global_SetVariable(0, vm::kNoArrayIndex, &v);
  RValue_SetUndefined(&v);
  SetValueString(&v, "hello");
  vm::Global_SetVariable(100005, vm::kNoArrayIndex, &v);
  RValue_Free(&v);
  vm::Global_DeclarationsResize(3);
  vm::Global_Declarations()[1] = 1;

  CBuffer b(0, eBuffer_Grow, 1);
  ASSERT_TRUE(Variable_Global_Save(&b));
  const int32_t size = b.usedSize;

  // The text is overwritten and the declarations are emptied after saving, so the checks below can
  // pass only if the load puts them back.
  RValue_SetReal(&v, 99);
  vm::Global_SetVariable(100005, vm::kNoArrayIndex, &v);
  vm::Global_DeclarationsResize(0);
  b.Seek(0, 0);
  ASSERT_TRUE(Variable_Global_Load(&b));
  EXPECT_TRUE(g_Errors.empty());
  EXPECT_EQ(b.position, size);
  // The object pointer was fetched before the load, so these reads also depend on the load filling
  // the existing global object in place.
  EXPECT_STREQ(RValue_GetStringText(g->OwnVar(100005)), "hello");
  EXPECT_EQ(g->OwnVar(0)->val, 7);
  ASSERT_EQ(vm::Global_DeclarationCount(), 3u);
  EXPECT_EQ(vm::Global_Declarations()[1], 1);

  // Another count, or a block cut short, is refused.
  for (int32_t cut = 0; cut < size; cut += 5) {
    CBuffer part(cut, eBuffer_Fixed, 1);
    std::copy(b.data, b.data + cut, part.data);
    EXPECT_FALSE(Variable_Global_Load(&part)) << cut << " of " << size << " at " << part.position;
  }
  Variable_Global_SetCount(3);
  b.Seek(0, 0);
  // The truncated loads above may have reported errors of their own; clearing them lets the next
  // check demand exactly one message.
  g_Errors.clear();
  EXPECT_FALSE(Variable_Global_Load(&b));
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0], "Save game format has changed");
}

}  // namespace
