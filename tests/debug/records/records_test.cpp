// Debugger data writers: exact bytes of values, pages, the instance record and the lists.
#include "debug/records/debug_records.h"

#include <string>

#include <cstdio>
#include <cstring>

#include "buffer/buffer.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "instance/instance_fixture.h"
#include "physics/physics_fixture.h"
#include "value/script_object.h"
#include "vm/bytecode.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

std::string Hex(const IBuffer& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (int32_t i = 0; i < b.usedSize; ++i) {
    s += d[b.data[i] >> 4];
    s += d[b.data[i] & 15];
  }
  return s;
}

class DebugSerialise : public InstanceTest {
 protected:
  void TearDown() override {
    DS_FreeAll();
    vm::Global_ClearVariables();
    InstanceTest::TearDown();
  }
  CBuffer b{0, eBuffer_Grow, 1};
};

TEST_F(DebugSerialise, Values) {
  const struct {
    RValue v;
    const char* hex;
  } cases[] = {
      {[] { RValue v; v.v64 = 0; v.v32 = 5; v.flags = 0; v.kind = VALUE_INT32; return v; }(), "0700000005000000"},
      {[] { RValue v; v.v64 = 0; v.flags = 0; v.kind = VALUE_OBJECT; return v; }(), "06000000000000000000000000000000"},
      {[] { RValue v; v.v64 = 0; v.flags = 0; v.kind = VALUE_UNSET; return v; }(), "FFFFFF00"},
      {[] { RValue v; RValue_SetReal(&v, 1.5); return v; }(), "00000000000000000000F83F"},
  };
  for (const auto& c : cases) {
    CBuffer out(0, eBuffer_Grow, 1);
    DebugSerialise_Value(&out, &c.v);
    EXPECT_EQ(Hex(out), c.hex);
  }
  RValue ab;
  RValue_SetUndefined(&ab);
  SetValueString(&ab, "ab");
  DebugSerialise_Value(&b, &ab);
  EXPECT_EQ(Hex(b), "0100000003000000616200");
  RValue_Free(&ab);
}

TEST_F(DebugSerialise, PageHeaders) {
  const struct {
    int32_t total, start, size, corrected;
  } cases[] = {{120, 100, 20, 100}, {120, 130, 0, 130}, {120, -1, 0, 0}, {30, -1, 30, 0}, {30, 0, 30, 0}};
  for (const auto& c : cases) {
    CBuffer out(0, eBuffer_Grow, 1);
    int32_t start = c.start;
    EXPECT_EQ(DebugSerialise_PageHeader(&out, c.total, &start), c.size) << c.total << " " << c.start;
    EXPECT_EQ(start, c.corrected);
    EXPECT_EQ(out.usedSize, 8);
  }
}

TEST_F(DebugSerialise, ContainerPages) {
  DebugSerialise_DsList(&b, 3, 0);
  EXPECT_EQ(Hex(b), "FFFFFFFF");
  const int32_t small = DsGrid_Create(20, 20);
  const int32_t wide = DsGrid_Create(21, 20);
  CBuffer g1(0, eBuffer_Grow, 1), g2(0, eBuffer_Grow, 1), g3(0, eBuffer_Grow, 1);
  DebugSerialise_DsGrid(&g1, small, -1);
  DebugSerialise_DsGrid(&g2, wide, -1);
  DebugSerialise_DsGrid(&g3, wide, 20);
  EXPECT_EQ(Hex(g1).substr(16, 8), "14000000");  // 20 columns
  EXPECT_EQ(Hex(g2), "150000001400000000000000");
  EXPECT_EQ(Hex(g3).substr(16, 8), "01000000");

  const int32_t list = DsList_Create();
  RValue n;
  for (int k = 0; k < 3; ++k) {
    RValue_SetReal(&n, k);
    DS_ListPool().Get(list)->Add(&n);
  }
  RValue_SetReal(&n, 9);
  EXPECT_EQ(Debug_SetListValue(list, 1, &n), 1);
  EXPECT_EQ(Debug_SetListValue(list, 3, &n), 0);
  EXPECT_EQ(Debug_SetListValue(list + 1, 0, &n), 0);
  EXPECT_EQ(DS_ListPool().Get(list)->m_cells[1].val, 9);
  const int32_t map = DsMap_Create();
  DS_MapPool().Get(map)->AddPair("k", nullptr, 1);
  EXPECT_EQ(Debug_SetMapValue(map, 0, &n), 1);
  CBuffer page(0, eBuffer_Grow, 1);
  DebugSerialise_DsMap(&page, map, 0);
  // header 1, 1; key "k"; value 9
  EXPECT_EQ(Hex(page), "01000000010000000100000002000000" "6B00" "00000000" "0000000000002240");
}

TEST_F(DebugSerialise, InstanceRecordWithoutExtras) {
  CInstance* i = Make(100001, 4);
  i->iflags &= ~kInstOnLayer;
  DebugSerialise_Instance(&b, i);
  ASSERT_EQ(b.usedSize, 336);
  const std::string hex = Hex(b);
  EXPECT_EQ(hex.substr(hex.size() - 40), "0F000000FFFFFFFF060000080500000000000000");
  // Path items 35-41: 0xFFFFFFFF, 0, 0, 0, 1.0, 0, 0.
  EXPECT_EQ(hex.substr(34 * 8, 7 * 8), "FFFFFFFF" "00000000" "00000000" "00000000" "0000803F" "00000000" "00000000");
  // Timeline items 75-79: 0xFFFFFFFF, 0, -1, -1, 0.
  EXPECT_EQ(hex.substr(74 * 8, 5 * 8), "FFFFFFFF" "00000000" "000080BF" "000080BF" "00000000");
}

TEST_F(DebugSerialise, GlobalsSkipWhatTheDebuggerCannotShow) {
  CScriptObject* g = vm::Global_Object();
  RValue v;
  RValue_SetReal(&v, 3);
  vm::Global_SetVariable(100002, vm::kNoArrayIndex, &v);  // sent as 2
  vm::Global_SetVariable(5, vm::kNoArrayIndex, &v);       // a built-in's slot: skipped
  g->GetOrAddVar(100003);                                  // unset: skipped
  g->AddObject(100004, nullptr, 0);                        // null object: skipped
  DebugSerialise_Globals(&b, true);
  EXPECT_EQ(Hex(b), "01000000" "02000000" "00000000" "0000000000000840");
  CBuffer off(0, eBuffer_Grow, 1);
  DebugSerialise_Globals(&off, false);
  EXPECT_EQ(Hex(off), "00000000");
}

TEST_F(DebugSerialise, StringsAndByteBlocks) {
  const std::string long300(300, 'x');
  const struct {
    const char* text;
    bool capped;
    uint32_t length;  // the length field; the bytes follow with the NUL last
  } cases[] = {{nullptr, false, 7}, {"", false, 1}, {"", true, 1}, {long300.c_str(), true, 256},
               {long300.c_str(), false, 301}};
  for (const auto& c : cases) {
    CBuffer out(0, eBuffer_Grow, 1);
    if (c.capped) DebugSerialise_StringCapped(&out, c.text);
    else DebugSerialise_String(&out, c.text);
    ASSERT_EQ(out.usedSize, int32_t(4 + c.length));
    uint32_t length;
    std::memcpy(&length, out.data, 4);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(out.data[out.usedSize - 1], 0);
    if (c.text == nullptr) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data) + 4), "<null>");
    }
  }
  // Byte arrays pad to a multiple of 4.
  CBuffer arr(0, eBuffer_Grow, 1);
  DebugSerialise_ByteArray(&arr, "abcde", 5);
  EXPECT_EQ(Hex(arr), "05000000" "6162636465" "000000");

  // Byte blocks: N = 0 gives none; an N beyond the request is refused without allocating.
  CBuffer req(0, eBuffer_Grow, 1);
  const uint8_t bytes[] = {3, 0, 0, 0, 'h', 'i', 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1};
  req.WriteRaw(eBuffer_U8, bytes, sizeof bytes);
  req.Seek(0, 0);
  uint32_t n = 0;
  bool bad = false;
  uint8_t* block = DebugDeserialise_Bytes(&req, &n, &bad);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(n, 3u);
  EXPECT_STREQ(reinterpret_cast<char*>(block), "hi");
  MemoryManager::Free(block);
  EXPECT_EQ(DebugDeserialise_Bytes(&req, &n, &bad), nullptr);
  EXPECT_FALSE(bad);
  EXPECT_EQ(DebugDeserialise_Bytes(&req, &n, &bad), nullptr);
  EXPECT_TRUE(bad);
  EXPECT_EQ(n, 0u);
}

TEST_F(DebugSerialise, CapturedOutputGoesOnceAndDropsWhatWouldOverflow) {
  CBuffer none(0, eBuffer_Grow, 1);
  Debugger_SetCapture(false);
  Debugger_CaptureOutput("ignored\n");
  DebugSerialise_CapturedOutput(&none);
  EXPECT_EQ(Hex(none), "0100000000");
  Debugger_SetCapture(true);
  Debugger_CaptureOutput("one\n");
  Debugger_CaptureOutput(std::string(kCaptureCapacity - 5, 'z').c_str());  // 4 + 32,763 reaches 32,767
  Debugger_CaptureOutput("two\n");
  CBuffer first(0, eBuffer_Grow, 1), second(0, eBuffer_Grow, 1);
  DebugSerialise_CapturedOutput(&first);
  Debugger_CaptureOutput("three\n");
  DebugSerialise_CapturedOutput(&second);
  Debugger_SetCapture(false);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first.data) + 4), "one\ntwo\n");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(second.data) + 4), "three\n");
}

TEST_F(DebugSerialise, GlobalsMadeAfterTheDescriptionGoByName) {
  vm::VariableNames_Resize(4);
  const int32_t before = vm::Variable_GetOrAddSlot("early");
  DebugSerialise_SetKnownNamesLimit(before + 1);
  const int32_t after = vm::Variable_GetOrAddSlot("late");
  RValue v;
  RValue_SetReal(&v, 1);
  vm::Global_SetVariable(before, vm::kNoArrayIndex, &v);
  vm::Global_SetVariable(after, vm::kNoArrayIndex, &v);
  DebugSerialise_Globals(&b, true);
  DebugSerialise_SetKnownNamesLimit(0);
  vm::VariableNames_Free();
  const std::string hex = Hex(b);
  EXPECT_EQ(hex.substr(0, 8), "02000000");
  // By index, or -1 and the name (map order decides which comes first).
  const std::string early = "00000000" "000000000000F03F";
  const std::string late = "FFFFFFFF" "05000000" "6C61746500" "00000000" "000000000000F03F";
  const uint32_t index = uint32_t(before - 100000);
  char word[9];
  std::snprintf(word, sizeof word, "%02X%02X%02X%02X", index & 255, (index >> 8) & 255, (index >> 16) & 255, index >> 24);
  const std::string byIndex = word;
  EXPECT_NE(hex.find(byIndex + early), std::string::npos) << hex;
  EXPECT_NE(hex.find(late), std::string::npos) << hex;
}

// The physics block: angular velocity at field 59 and the angle at 66, both in degrees.
class DebugSerialisePhysics : public PhysicsTest {};

TEST_F(DebugSerialisePhysics, SpinningBodyFields) {
  Object_Define(2, "ball");
  CInstance* i = Body(2, 0, 0, Box(5, 5));
  ASSERT_NE(i->PhysicsObject(), nullptr);
  ASSERT_TRUE(i->PhysicsObject()->SetAngle(0.5f));
  ASSERT_TRUE(i->PhysicsObject()->SetAngularVelocity(1.0f));
  CBuffer out(0, eBuffer_Grow, 1);
  DebugSerialise_Instance(&out, i);
  float f59, f66;
  std::memcpy(&f59, out.data + 58 * 4, 4);
  std::memcpy(&f66, out.data + 65 * 4, 4);
  EXPECT_NEAR(f59, 57.29578f, 1e-3);
  EXPECT_NEAR(f66, 28.64789f, 1e-3);
}

}  // namespace
