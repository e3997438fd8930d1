// Record pools: batch growth, last-in first-out reuse, fresh values, what a release frees.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "room/layer_pools.h"
#include "room/room_seams.h"

namespace {

// Drives the record pools through allocation and release, then compares their counters, the
// addresses handed out and the field values with what is expected. The fixture destroys the pools
// before and after each test, so every test starts from empty pools and may rely on exact counts.
// Several tests dirty a record, release it and allocate again, which works because a pool hands
// back the record released last.
class LayerPoolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LayerPools_DestroyAll();
    RoomSeam_Reset();
  }
  void TearDown() override {
    LayerPools_DestroyAll();
    RoomSeam_Reset();
  }
};

TEST_F(LayerPoolsTest, FirstFillBuildsEachPoolOnceAndResetsTheMask) {
  LayerPools_Init();
  // Pools are numbered from 1, so entry 0 only pads the array.
  const int32_t want[12] = {0, 32, 32, 256, 32, 64, 32, 32, 1024, 32, 32, 32};
  for (int p = 1; p <= 11; ++p) {
    const LayerPoolStats s = LayerPools_Stats(p);
    EXPECT_EQ(s.freeCount, want[p]) << "pool " << p;
    EXPECT_EQ(s.initialCount, want[p]) << "pool " << p;
    EXPECT_EQ(s.refillCount, want[p]) << "pool " << p;
  }
  // A changed mask tells the two effects of a second call apart: the mask is set again, while the
  // built count stays as it was.
  TilemapGlobalMask() = 0x1234;
  const int64_t built = LayerPools_Stats(8).built;
  LayerPools_Init();
  EXPECT_EQ(LayerPools_Stats(8).built, built);  // nothing built the second time
  EXPECT_EQ(TilemapGlobalMask(), 0x7FFFFFFFu);
}

TEST_F(LayerPoolsTest, RefillDoublesAndReuseIsLastInFirstOut) {
  LayerPools_Init();
  std::vector<CLayerInstanceElement*> taken;
  for (int i = 0; i < 256; ++i) taken.push_back(LayerElement_AllocInstance());
  EXPECT_EQ(LayerPools_Stats(3).freeCount, 0);
  // The first 256 records are used up, so this call builds 256 more: 512 built, one of the new
  // ones taken, 255 left, and a next batch size of 512.
  taken.push_back(LayerElement_AllocInstance());  // the 257th
  LayerPoolStats s = LayerPools_Stats(3);
  EXPECT_EQ(s.built, 512);
  EXPECT_EQ(s.freeCount, 255);
  EXPECT_EQ(s.refillCount, 512);
  for (CLayerInstanceElement* e : taken) {
    EXPECT_EQ(e->type, kElementInstance);
    EXPECT_EQ(e->instanceId, -1);
  }

  CLayerInstanceElement* a = taken[0];
  CLayerInstanceElement* b = taken[1];
  // a goes back first and b second, so b lies on top and comes out first. Both are in use again
  // afterwards, so the loop below releases each record once.
  LayerElement_Release(a);
  LayerElement_Release(b);
  EXPECT_EQ(LayerElement_AllocInstance(), b);
  EXPECT_EQ(LayerElement_AllocInstance(), a);
  for (CLayerInstanceElement* e : taken) LayerElement_Release(e);
  EXPECT_EQ(LayerPools_Stats(3).freeCount, 512);

  // Past 1,024 a refill stops doubling: 11,000 records build 11,264, not 16,384.
  taken.clear();
  // The pool starts with 512 free records. One batch of 512 brings it to 1,024, then ten batches
  // of 1,024 reach 11,264, the first total that covers 11,000.
  for (int i = 0; i < 11000; ++i) taken.push_back(LayerElement_AllocInstance());
  s = LayerPools_Stats(3);
  EXPECT_EQ(s.refillCount, 1024);
  EXPECT_EQ(s.built, 11264);
  for (CLayerInstanceElement* e : taken) LayerElement_Release(e);
}

TEST_F(LayerPoolsTest, ReleasedSpriteComesBackFreshButKeepsItsTileArea) {
  CLayerSpriteElement* s = LayerElement_AllocSprite();
  s->spriteIndex = 7;
  s->xscale = 3;
  s->yscale = 0.5f;
  s->alpha = 0.25f;
  s->blend = 0x123456;
  s->id = 44;
  // The block comes from the memory manager because releasing the element hands it back there.
  s->ownedData = MemoryManager::AllocChecked(64);
  // Any non-null pointer serves here; the test only looks for it being null again after reuse.
  s->layer = reinterpret_cast<CLayer*>(s);
  s->htiled = 1;
  const float area[4] = {1, 2, 30, 40};
  std::memcpy(s->tileArea, area, sizeof area);
  LayerElement_Release(s);  // frees ownedData (LeakSanitizer would see it otherwise)
  CLayerSpriteElement* again = LayerElement_AllocSprite();
  // Getting the same record back is essential, since a different one would pass the checks below
  // without ever having been changed.
  ASSERT_EQ(again, s);
  EXPECT_EQ(again->type, kElementSprite);
  EXPECT_EQ(again->id, -1);
  EXPECT_EQ(again->spriteIndex, -1);
  EXPECT_EQ(again->xscale, 1.0f);
  EXPECT_EQ(again->yscale, 1.0f);
  EXPECT_EQ(again->alpha, 1.0f);
  EXPECT_EQ(again->blend, 0xFFFFFFFFu);
  EXPECT_EQ(again->ownedData, nullptr);
  EXPECT_EQ(again->layer, nullptr);
  EXPECT_EQ(again->htiled, 0);
  // The tile area is the exception to the reset, so code that takes a sprite element must not
  // count on it being zero.
  EXPECT_EQ(std::memcmp(again->tileArea, area, sizeof area), 0);
  LayerElement_Release(again);
}

TEST_F(LayerPoolsTest, FreshValuesOfTheOtherRecords) {
  CLayer* l = Layer_Alloc();
  EXPECT_EQ(l->id, -1);
  EXPECT_EQ(l->kind, kLayerKindRoom);
  EXPECT_EQ(l->visible, 1);
  EXPECT_EQ(l->shader, -1);
  EXPECT_EQ(l->effectEnabled, 1);
  EXPECT_EQ(l->effectEnabledApplied, 1);
  EXPECT_EQ(RValue_GetKind(&l->beginScript), VALUE_REAL);
  // A real -1 is the value for "no script", so a fresh layer has none to run.
  EXPECT_EQ(l->beginScript.val, -1.0);
  EXPECT_EQ(RValue_GetKind(&l->effectValue), VALUE_UNDEFINED);
  EXPECT_EQ(l->elements.mode, 1u);
  l->savedViewport[2] = 640;
  Layer_Release(l);
  CLayer* l2 = Layer_Alloc();
  EXPECT_EQ(l2, l);
  EXPECT_EQ(l2->savedViewport[2], 640);  // kept for the UI view, which sets it before reading
  Layer_Release(l2);

  CLayerTilemapElement* tm = LayerElement_AllocTilemap();
  EXPECT_EQ(tm->tileset, -1);
  EXPECT_EQ(tm->mask, 0x7FFFFFFFu);
  CLayerTextElement* tx = LayerElement_AllocText();
  EXPECT_EQ(tx->blend, 0x00FFFFFFu);
  EXPECT_EQ(tx->framew, -1.0f);
  EXPECT_EQ(tx->font, -1);
  CLayerParticleSystemElement* ps = LayerElement_AllocParticleSystem();
  EXPECT_EQ(ps->colour, 0xFFFFFFu);
  EXPECT_EQ(ps->system, -1);
  CLayerTileElement* t = LayerElement_AllocTile();
  EXPECT_EQ(t->visible, 0);
  EXPECT_EQ(t->sprite, -1);
  EXPECT_EQ(t->xScale, 1.0f);
  CLayerSequenceElement* sq = LayerElement_AllocSequence();
  EXPECT_EQ(sq->instanceIndex, -1);
  EXPECT_EQ(sq->blend, 0xFFFFFFFFu);
  // Releasing through the base pointer is enough, as the record's own type field selects its pool.
  for (CLayerElement* e : std::vector<CLayerElement*>{tm, tx, ps, t, sq}) LayerElement_Release(e);
  // Types without a pool give null instead of a record, and both release functions accept null.
  EXPECT_EQ(LayerElement_Alloc(0), nullptr);
  EXPECT_EQ(LayerElement_Alloc(10), nullptr);
  LayerElement_Release(nullptr);
  Layer_Release(nullptr);
}

TEST_F(LayerPoolsTest, OwnedNamesAreFreedDataFileNamesNever) {
  static char image[] = "....Background....";
  // These two pointers bound the loaded data file. A name that points between them belongs to the
  // file and must not be freed with the layer.
  RoomSeam_Controls().dataBegin = image;
  RoomSeam_Controls().dataEnd = image + sizeof image;
  CLayer* fromFile = Layer_Alloc();
  fromFile->name = image + 4;
  Layer_Release(fromFile);  // freeing a static array would trip AddressSanitizer
  EXPECT_STREQ(image, "....Background....");

  CLayer* owned = Layer_Alloc();
  CLayer_SetName(owned, "Instances");
  ASSERT_NE(owned->name, nullptr);
  CLayer_SetName(owned, "Other");  // the old copy is freed
  EXPECT_STREQ(owned->name, "Other");
  Layer_Release(owned);  // and so is this one (LeakSanitizer)
  // A released record stays in its pool's memory, so its fields can still be read here.
  EXPECT_EQ(owned->name, nullptr);
}

TEST_F(LayerPoolsTest, TileBatchReleaseFreesBlocksStillOnItsList) {
  CLayerTileBatchElement* tb = LayerElement_AllocTileBatch();
  EXPECT_EQ(tb->blocks.mode, 1u);
  for (int i = 0; i < 2; ++i) {
    // Mode 1 makes the list own its blocks, so each one is allocated singly from the memory
    // manager.
    auto* b = static_cast<TileBatchBlock*>(MemoryManager::AllocChecked(sizeof(TileBatchBlock), nullptr, 0, true));
    tb->blocks.AddTail(b);
  }
  LayerElement_Release(tb);  // mode 1: the blocks are freed
  EXPECT_EQ(tb->blocks.count, 0);

  // Blocks from the block pool ride on a mode-0 list: releasing the element leaves them alone.
  CLayerTileBatchElement* tb2 = LayerElement_AllocTileBatch();
  TileBatchBlock* pooled = TileBatchBlock_Alloc();
  pooled->used = 5;
  // The mode must change before the release, or a block that belongs to the pool would be freed as
  // well.
  tb2->blocks.mode = 0;
  tb2->blocks.AddTail(pooled);
  LayerElement_Release(tb2);
  EXPECT_EQ(pooled->used, 5u);
  TileBatchBlock_Release(pooled);
  // Releasing a block clears its use count, so the next taker starts filling at entry 0.
  EXPECT_EQ(pooled->used, 0u);
  EXPECT_EQ(TileBatchBlock_Alloc(), pooled);
  TileBatchBlock_Release(pooled);
}

}  // namespace
