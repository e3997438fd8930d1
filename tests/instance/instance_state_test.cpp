// The instance state record: round trip, layout details, flags on load, refusal of bad records,
// and the text dump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "instance/instance_state.h"
#include "instance/objects.h"
#include "instance_fixture.h"
#include "sprite/sprite_instance.h"
#include "vm/builtin_variables.h"
#include "vm/text_buffer_sink.h"
#include "vm/variable_names.h"

namespace {

// Defines two linked objects, so that loading a record can move an instance from one object's list
// to the other's.
class InstanceStateTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    Object_Define(0, "obj");
    Object_Define(1, "other");
    Object_LinkParentsAndEvents();
  }
  // Gives a spread of fields recognisable values, so that a field lost or misplaced in the record
  // shows up in the byte comparisons and in the dump.
  CInstance* Sample(int32_t id) {
    CInstance* i = Make(id, 0, 12.5f, -3);
    i->image_blend = 0x123456;
    i->hspeed = 2;
    i->SetAlarm(3, 40);
    i->layer_id = 7;
    i->depth = -10;
    return i;
  }
  static std::vector<uint8_t> Bytes(CInstance* i) {
    CBuffer b(64, eBuffer_Grow, 1);
    CInstance_SaveState(i, &b);
    // Copies just the used part, since the growing buffer may hold more room than the record
    // fills.
    return std::vector<uint8_t>(b.data, b.data + b.usedSize);
  }
  // The index counts 4-byte words, so word 45 starts at byte 180. Copying the bytes avoids an
  // unaligned read.
  static int32_t WordAt(const std::vector<uint8_t>& bytes, size_t index) {
    int32_t v;
    std::memcpy(&v, bytes.data() + index * 4, 4);
    return v;
  }
  // A fixed buffer holding the bytes, read from the start.
  static bool Load(CInstance* into, const std::vector<uint8_t>& bytes, bool join) {
    CBuffer b(int32_t(bytes.size()), eBuffer_Fixed, 1);
    // An empty vector may return a null pointer, which memcpy does not accept even for zero bytes.
    if (!bytes.empty()) std::memcpy(b.data, bytes.data(), bytes.size());
    b.usedSize = int32_t(bytes.size());
    return CInstance_LoadState(into, &b, join);
  }
};

TEST_F(InstanceStateTest, RoundTripIsByteIdentical) {
  CInstance* a = Sample(100001);
  a->SetPathPosition(0.25f);
  a->SetPathSpeed(3);
  a->AddReal(vm::kFirstNameSlot + 1, 3.5);
  a->AddString(vm::kFirstNameSlot + 2, "hi");
  const std::vector<uint8_t> first = Bytes(a);
  // The reader starts with id 0 and no path state or variables set by the test, so what is checked
  // below has to come from the record. Saving it again must give the same bytes.
  CInstance* b = Make(0);
  ASSERT_TRUE(Load(b, first, true));
  EXPECT_EQ(b->id, 100001);
  EXPECT_EQ(b->object_index, 0);
  EXPECT_EQ(b->x, 12.5f);
  EXPECT_EQ(b->image_blend, 0x123456u);
  ASSERT_NE(b->path_timeline, nullptr);
  EXPECT_EQ(b->path_timeline->pathPosition, 0.25f);
  EXPECT_EQ(Bytes(b), first);
}

TEST_F(InstanceStateTest, NoPathWritesOneZeroThenLayerAndNoVariablesCountZero) {
  CInstance* a = Sample(100001);
  const std::vector<uint8_t> bytes = Bytes(a);
  // 47 words are 188 bytes. Without path state or variables, the last three words are the path
  // marker, the layer id and the variable count.
  ASSERT_EQ(bytes.size(), 47u * 4);
  EXPECT_EQ(WordAt(bytes, 44), 0);  // no path state
  EXPECT_EQ(WordAt(bytes, 45), 7);  // layer id
  EXPECT_EQ(WordAt(bytes, 46), 0);  // no variable table
  // Loading it leaves the reader's path state alone.
  CInstance* b = Make(0);
  b->SetPathSpeed(9);
  ASSERT_TRUE(Load(b, bytes, true));
  EXPECT_EQ(b->path_timeline->pathSpeed, 9.0f);
}

TEST_F(InstanceStateTest, OnLayerFlagIsKeptAndDeactivatedStaysOutOfTheObjectList) {
  CInstance* a = Sample(100001);
  a->iflags |= kInstDeactivated;
  const std::vector<uint8_t> bytes = Bytes(a);
  // The reader begins as object 1, with the on-layer flag that the saved instance was not given.
  // Loading takes the object index and the deactivated flag from the record but leaves the
  // on-layer flag as the reader had it.
  CInstance* b = Make(0, 1);
  b->iflags |= kInstOnLayer;
  ASSERT_TRUE(Load(b, bytes, true));
  EXPECT_TRUE(b->iflags & kInstOnLayer);
  EXPECT_TRUE(b->iflags & kInstDeactivated);
  EXPECT_EQ(b->object_index, 0);
  // Setting the flag by hand did not take a off the list, so it is still counted; b left object 1
  // and joined nothing.
  EXPECT_EQ(Object_Find(0)->instances.count, 1);  // a only
  EXPECT_EQ(Object_Find(1)->instances.count, 0);

  // With the flag cleared, the next record describes an active instance, so c does join and the
  // count becomes 2.
  a->iflags &= ~kInstDeactivated;
  CInstance* c = Make(0);
  ASSERT_TRUE(Load(c, Bytes(a), true));
  EXPECT_FALSE(c->iflags & kInstOnLayer);
  EXPECT_EQ(Object_Find(0)->instances.count, 2);
}

TEST_F(InstanceStateTest, BadRecordsAreRefusedAndChangeNothing) {
  CInstance* a = Sample(100001);
  a->AddReal(vm::kFirstNameSlot + 1, 1.0);
  const std::vector<uint8_t> good = Bytes(a);
  // A different id makes the target's bytes differ from the good record, so even a partly applied
  // load would be noticed.
  CInstance* b = Sample(100002);
  const std::vector<uint8_t> before = Bytes(b);
  testing::internal::CaptureStdout();
  // Tries each shorter length, from an empty record to one byte missing, so a cut in the middle of
  // a field is covered too.
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_FALSE(Load(b, std::vector<uint8_t>(good.begin(), good.begin() + long(cut)), true)) << cut;
  std::vector<uint8_t> huge = good;
  const int32_t big = 0x7FFFFFFF;
  // The sample has no path state, so the count sits at word 46 and the first variable's slot at
  // word 47. A count of 0x7FFFFFFF cannot be met by the bytes that follow.
  std::memcpy(huge.data() + 46 * 4, &big, 4);  // variable count
  EXPECT_FALSE(Load(b, huge, true));
  std::vector<uint8_t> badSlot = good;
  const int32_t slot = 5;  // a built-in variable's slot is never an own variable
  std::memcpy(badSlot.data() + 47 * 4, &slot, 4);
  EXPECT_FALSE(Load(b, badSlot, true));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Instance state record is damaged or cut short"), std::string::npos);
  EXPECT_EQ(Bytes(b), before);
  // The untouched record loads into the same instance, which shows that the refusals came from the
  // damage and left the target usable.
  EXPECT_TRUE(Load(b, good, true));
}

// Every slot an own variable can take loads back, byte for byte: a game-wide built-in's (a self
// access to `score` makes one), the first above the instance built-ins, unused low slots, and a
// variable reference's highest. The instance built-ins' own slots stay refused (above).
TEST_F(InstanceStateTest, OwnVariablesAtAnySlotAVariableCanTakeRoundTrip) {
  const int32_t slots[] = {vm::Variable_BuiltIn_Find("score"), vm::Variable_BuiltinInstanceBound(), 9999, 10000,
                           99998, vm::kFirstNameSlot + (1 << 24), 0x7FFFFFF};
  for (const int32_t slot : slots) {
    // Guards the table itself: a slot below this bound belongs to an instance built-in and would
    // be refused on load.
    ASSERT_GE(slot, vm::Variable_BuiltinInstanceBound());
    CInstance* a = Sample(100001);
    a->AddReal(slot, 21.5);
    // A second variable makes the loader step past the first entry and keep both.
    a->AddReal(vm::kFirstNameSlot + 1, 3);
    const std::vector<uint8_t> bytes = Bytes(a);
    CInstance* b = Make(0);
    ASSERT_TRUE(Load(b, bytes, true)) << slot;
    ASSERT_NE(b->OwnVar(slot), nullptr) << slot;
    EXPECT_EQ(b->OwnVar(slot)->val, 21.5) << slot;
    EXPECT_EQ(Bytes(b), bytes) << slot;
  }
}

TEST_F(InstanceStateTest, DumpMatchesTheGoldenText) {
  CInstance* a = Sample(100001);
  // The slot is looked up by name because the dump prints the variable as "score", not as a
  // number.
  const int32_t slot = vm::Variable_GetOrAddSlot("score");
  a->AddReal(slot, 12);
  vm::TextBufferSink sink;
  CInstance_DumpState(a, &sink);
  // The whole text is compared, so spacing and number formats count as well. The blend colour
  // 0x123456 appears in decimal as 1193046, and the box edges print without decimals.
  std::string expected =
      "i_id                   = 100001\n"
      "i_spriteindex          = -1(<undefined>)\n"
      "i_imageindex           = 0.000000\n"
      "i_imagespeed           = 1.000000\n"
      "i_imagescalex          = 1.000000\n"
      "i_imagescaley          = 1.000000\n"
      "i_imageangle           = 0.000000\n"
      "i_imagealpha           = 1.000000\n"
      "i_imageblend           = 1193046\n"
      "i_maskindex            = -1\n"
      "i_depth                = -10.000000\n"
      "i_x                    = 12.500000\n"
      "i_y                    = -3.000000\n"
      "i_xstart               = 12.500000\n"
      "i_ystart               = -3.000000\n"
      "i_xprevious            = 12.500000\n"
      "i_yprevious            = -3.000000\n"
      "i_direction            = 0.000000\n"
      "i_speed                = 0.000000\n"
      "i_friction             = 0.000000\n"
      "i_gravitydir           = 270.000000\n"
      "i_gravity              = 0.000000\n"
      "i_hspeed               = 2.000000\n"
      "i_vspeed               = 0.000000\n"
      "i_bbox.left            = 0\n"
      "i_bbox.right           = 0\n"
      "i_bbox.top             = 0\n"
      "i_bbox.bottom          = 0\n"
      "i_objindex             = 0\n";
  // Alarm 3 was set to 40 by Sample; the other alarms show -1. The index is not padded, so the
  // lines for 10 and 11 are one character longer.
  for (int k = 0; k < 12; ++k)
    expected += "i_timer[" + std::to_string(k) + "]           = " + (k == 3 ? "40" : "-1") + "\n";
  expected += "score = 12\n";
  EXPECT_EQ(std::string(sink.GetText()), expected);
}

}  // namespace
