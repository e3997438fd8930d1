/*
 * Checks a set of slot numbers that gives out its lowest free member, first through a fixed script
 * and then against a std::set. TakeLowest answers -1 when nothing is free, and Grow adds slots
 * that start out free. The random test applies each change to both structures and compares them as
 * it goes.
 */
#include "core/free_slots.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

TEST(FreeSlots, HandsOutTheLowestFreeSlotAcrossGrowthAndReleases) {
  FreeSlots f;
  EXPECT_EQ(f.TakeLowest(), -1) << "no slots";
  f.Grow(3);
  for (int32_t want : {0, 1, 2, -1}) EXPECT_EQ(f.TakeLowest(), want);
  f.Release(1);
  f.Release(1);  // twice: still one free slot
  EXPECT_TRUE(f.IsFree(1));
  EXPECT_EQ(f.TakeLowest(), 1);
  EXPECT_EQ(f.TakeLowest(), -1);
  f.Grow(2);  // smaller: nothing changes
  EXPECT_EQ(f.Size(), 3);
  f.Take(7);  // outside: ignored
  f.Release(-1);
  EXPECT_FALSE(f.IsFree(7));
  f.Clear();
  EXPECT_EQ(f.Size(), 0);
  EXPECT_EQ(f.TakeLowest(), -1);
}

// Random takes, releases and growths against an ordered set of the free slots, at sizes that add
// summary levels (past 64, 4,096 and 262,144 slots).
TEST(FreeSlots, AgreesWithAnOrderedSetAtEverySize) {
  std::mt19937 rng(12345);
  for (int32_t limit : {70, 5000, 300000}) {
    FreeSlots f;
    std::set<int32_t> free;
    int32_t size = 0;
    for (int step = 0; step < 20000; ++step) {
      const uint32_t op = rng() % 8;
      if (op == 0 && size < limit) {
        // Growth is 1 to limit / 8 + 1 slots, cut off at the limit: for 70 that is 1 to 9. Once
        // size reaches the limit, op 0 falls through to TakeLowest.
        const int32_t to = std::min<int32_t>(limit, size + 1 + int32_t(rng() % uint32_t(limit / 8 + 1)));
        f.Grow(to);
        for (int32_t i = size; i < to; ++i) free.insert(i);
        size = to;
      } else if (op <= 4) {
        const int32_t want = free.empty() ? -1 : *free.begin();
        ASSERT_EQ(f.TakeLowest(), want) << "step " << step << " of " << limit;
        // With nothing free, want is -1, which the set never holds, so the erase does nothing.
        free.erase(want);
      } else if (size > 0) {
        const int32_t slot = int32_t(rng() % uint32_t(size));
        if (op == 5) f.Take(slot), free.erase(slot);
        else f.Release(slot), free.insert(slot);
        ASSERT_EQ(f.IsFree(slot), op != 5);
      }
    }
    ASSERT_EQ(f.Size(), size);
    for (int32_t i = 0; i < size; i += 97) ASSERT_EQ(f.IsFree(i), free.count(i) == 1) << i;
  }
}

}  // namespace
