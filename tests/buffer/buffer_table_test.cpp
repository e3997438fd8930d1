/*
 * Exercises the buffer table, which hands out integer ids for buffers, grows by doubling and
 * reuses freed slots. The fixture empties the global table before and after each test, so ids
 * start at 0 and can be compared with exact numbers. Tests create buffers through CreateBuffer or
 * Buffer_CreateFromMemory and look them up with Buffer_Get. They remove them either with
 * Buffer_Free or through the delete built-in, which adds checks on ids and uses.
 */
#include <cstring>
#include <thread>

#include "buffer/buffer_helpers.h"
#include "buffer/buffer_table.h"
#include "core/memory_manager.h"

namespace {

class Table : public ::testing::Test {
 protected:
  void SetUp() override { Buffer_ResetTable(); }
  void TearDown() override { Buffer_ResetTable(); }
  static RValue Ref(int32_t id) {
    RValue v;
    RValue_SetUndefined(&v);
    Buffer_SetReference(&v, id);
    return v;
  }
  static void Delete(int32_t id) {
    RValue arg = Ref(id);
    Cell result;
    // No current built-in is set here, which is why the reports begin with "Unknown Function".
    F_BufferDelete(result.v, nullptr, nullptr, 1, &arg);
  }
};

TEST_F(Table, SlotsGrowAndAreReused) {
  EXPECT_EQ(CreateBuffer(4, eBuffer_Fixed, 1), 0);
  EXPECT_EQ(Buffer_Count(), 32);
  for (int i = 1; i < 32; ++i) ASSERT_EQ(CreateBuffer(1, eBuffer_Grow, 1), i);
  EXPECT_EQ(CreateBuffer(1, eBuffer_Wrap, 1), 32);
  EXPECT_EQ(Buffer_Count(), 64);
  Buffer_Free(3);
  EXPECT_EQ(Buffer_Get(3), nullptr);
  // The lowest free slot is taken: 3, although 33 to 63 are free too.
  EXPECT_EQ(CreateBuffer(1, eBuffer_Fast, 1), 3);
  EXPECT_EQ(Buffer_Get(3)->kind, eBuffer_Fast);
  EXPECT_EQ(Buffer_Get(-1), nullptr);
  EXPECT_EQ(Buffer_Get(64), nullptr);
}

TEST_F(Table, ReferenceValue) {
  RValue v = Ref(-1);
  EXPECT_EQ(RValue_GetKind(&v), VALUE_REF);
  // The low half is -1 in 32 bits; its sign must not spill into the type in the upper half.
  EXPECT_EQ(uint64_t(v.v64), 0x08000001FFFFFFFFull);
}

TEST_F(Table, DeleteChecksIdsAndUses) {
  ErrorCapture errors;
  for (int i = 0; i < 5; ++i) CreateBuffer(8, eBuffer_Fixed, 1);
  Buffer_Get(2)->useCount = 1;
  Delete(2);
  ASSERT_EQ(errors.Messages().size(), 1u);
  EXPECT_EQ(errors.Messages()[0], "Cannot delete buffer, it's in use by 1 others");
  EXPECT_NE(Buffer_Get(2), nullptr);
  Buffer_Get(2)->useCount = 0;
  Delete(2);
  EXPECT_EQ(Buffer_Get(2), nullptr);
  errors.Messages().clear();
  // The maximum in the report is the slot count, 32, so id 32 is already out of range.
  for (int32_t id : {-1, 32, 1000}) Delete(id);
  ASSERT_EQ(errors.Messages().size(), 3u);
  EXPECT_EQ(errors.Messages()[0], "Unknown Function argument 1 invalid reference to (buffer) - requested -1 max is 32");
  EXPECT_EQ(errors.Messages()[2], "Unknown Function argument 1 invalid reference to (buffer) - requested 1000 max is 32");
  errors.Messages().clear();
  Delete(20);  // an empty slot inside the table: nothing
  EXPECT_TRUE(errors.Messages().empty());
}

TEST_F(Table, UnknownKindFreesTheSlot) {
  ErrorCapture errors;
  EXPECT_EQ(CreateBuffer(8, 7, 1), -1);
  ASSERT_EQ(errors.Messages().size(), 1u);
  EXPECT_EQ(errors.Messages()[0],
            "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
  EXPECT_EQ(CreateBuffer(8, eBuffer_Fixed, 1), 0);
}

TEST_F(Table, FromMemory) {
  uint8_t block[4] = {1, 2, 3, 4};
  const int32_t borrowed = Buffer_CreateFromMemory(block, 4, false, eBuffer_Fixed, 4);
  IBuffer* b = Buffer_Get(borrowed);
  EXPECT_EQ(b->data, block);
  EXPECT_EQ(b->usedSize, 4);
  EXPECT_EQ(b->alignment, 4);
  EXPECT_TRUE(b->Resize(8));  // the stack block is never freed: ASan would object
  EXPECT_NE(b->data, block);
  EXPECT_EQ(b->data[3], 4);
  Buffer_Free(borrowed);
  const int32_t fast = Buffer_CreateFromMemory(block, 4, false, eBuffer_Fast, 1);
  // The fast buffer holds its own copy, so this change must not show in it.
  block[0] = 99;
  EXPECT_EQ(Buffer_Get(fast)->data[0], 1);
  EXPECT_EQ(Buffer_Get(fast)->position, 4);
  EXPECT_EQ(Buffer_Get(fast)->usedSize, 4);
  // Passing true hands the block over, so it has to come from the allocator that will free it.
  auto* owned = static_cast<uint8_t*>(MemoryManager::Alloc(16));
  Buffer_CreateFromMemory(owned, 16, true, eBuffer_Grow, 1);  // freed with the table (leak check)
}

TEST_F(Table, LookupsWhileAnotherThreadGrowsTheTable) {
  const int32_t first = CreateBuffer(1, eBuffer_Fixed, 1);
  std::thread maker([] {
    for (int i = 0; i < 500; ++i) CreateBuffer(1, eBuffer_Fixed, 1);
  });
  for (int i = 0; i < 20000; ++i) ASSERT_NE(Buffer_Get(first), nullptr);
  maker.join();
  // The 501 buffers need 512 slots, reached by doubling from 32.
  EXPECT_EQ(Buffer_Count(), 512);
}

}  // namespace
