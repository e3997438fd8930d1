/*
 * Tests the memory manager from single requests down to its pool and page-registry classes.
 * Requests either take a chunk from a pool of fixed-size chunks or become heap blocks with a
 * 32-byte header, and the cases check which path a size takes and read the header words directly.
 * The fixture switches pooling on and puts the earlier setting back afterwards. Further cases
 * cover resizing, alignment, sharing between threads, failure reports and statistics, and the pool
 * and registry classes are also built on their own. Blocks go back through MemoryManager::Free,
 * whichever path made them.
 */
#include "core/memory_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_output.h"
#include "core/memory_manager_internal.h"

namespace {

// Reads a 32-bit word at a byte offset, negative for the header in front of a block. Copying the
// bytes avoids any demand on alignment or type.
uint32_t WordAt(const void* p, ptrdiff_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + offset, 4);
  return v;
}

bool AllBytes(const void* p, size_t n, uint8_t value) {
  const auto* u = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (u[i] != value) return false;
  }
  return true;
}

// Runs with pooling on, also in the sanitizer build where Init leaves it off.
class PooledMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager::Init();
    // The earlier setting is kept because it depends on the build; restoring it in TearDown leaves
    // other tests with the mode they expect.
    previous_ = MemoryManager::SetPoolingForTest(true);
  }
  void TearDown() override { MemoryManager::SetPoolingForTest(previous_); }
  bool previous_ = false;
};

TEST_F(PooledMemory, RequestSizesPickPoolOrGuardedHeapBlock) {
  struct Case {
    uint64_t size;
    uint32_t chunk;  // 0: heap block
  };
  // Sizes up to 512 round up to a power of two of at least 8, so 33 takes a 64-byte chunk. Above
  // that, 16384 is pooled just for an exact match: 16383 and 16385 both become heap blocks.
  const Case cases[] = {{0, 8},       {1, 8},     {8, 8},         {9, 16},    {33, 64}, {512, 512},
                        {16384, 16384}, {513, 0}, {16383, 0}, {16385, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    void* p = MemoryManager::Alloc(c.size);
    ASSERT_NE(p, nullptr);
    // GetSize gives the chunk size for pooled memory and 0 for a heap block, while IsAllocated is
    // true for heap blocks and false for chunks.
    EXPECT_EQ(MemoryManager::GetSize(p), c.chunk);
    EXPECT_EQ(MemoryManager::IsAllocated(p), c.chunk == 0);
    if (c.chunk != 0) {
      EXPECT_EQ(MemoryManager::FindOwner(p), static_cast<CBucketBase*>(MemoryManager::EnginePool(
                                                 MemoryManager::SizeClass(c.size))));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.chunk, 0u) << "chunks are aligned to their size";
    } else {
      EXPECT_EQ(WordAt(p, -32), 0u);
      EXPECT_EQ(WordAt(p, -28), 0u);
      // The size is split over the header: its low half sits here, in front of the two guard
      // words, and its high half in the last word before the block.
      EXPECT_EQ(WordAt(p, -24), static_cast<uint32_t>(c.size));
      EXPECT_EQ(WordAt(p, -20), 0xDEADC0DEu);
      EXPECT_EQ(WordAt(p, -16), 0xBAADB00Bu);
      EXPECT_EQ(WordAt(p, -12), 0u);
      EXPECT_EQ(WordAt(p, -8), 0u);
      EXPECT_EQ(WordAt(p, -4), 0u) << "high half of the size";
    }
    MemoryManager::Free(p);
  }
}

TEST_F(PooledMemory, ZeroByteRequests) {
  // The plain form turns a zero-byte request into the smallest chunk, whereas the other entry
  // points below return null for it.
  void* p = MemoryManager::Alloc(0);
  EXPECT_EQ(MemoryManager::GetSize(p), 8u);
  MemoryManager::Free(p);
  EXPECT_EQ(OperatorNew(0), nullptr);
  EXPECT_EQ(MemoryManager::AllocChecked(0), nullptr);
  EXPECT_EQ(MemoryManager::Malloc(0), nullptr);
  EXPECT_EQ(MemoryManager::AllocArray(0, 16), nullptr);
  EXPECT_EQ(MemoryManager::AllocAligned(0, 64), nullptr);
}

TEST_F(PooledMemory, ClearedRequestsAreZeroAndUnclearedChunksReadFresh) {
  auto* fresh = static_cast<uint8_t*>(MemoryManager::Alloc(100));
  EXPECT_TRUE(AllBytes(fresh, 128, 0x78)) << "a never-used chunk reads 'x', its link word included";
  // The chunk is dirtied over its full 128 bytes before it is freed, so if the next request reuses
  // it, missing clearing would show.
  std::memset(fresh, 0x55, 128);
  MemoryManager::Free(fresh);
  auto* cleared = static_cast<uint8_t*>(OperatorNew(100));
  EXPECT_TRUE(AllBytes(cleared, 128, 0)) << "the whole chunk is cleared";
  OperatorDelete(cleared);
  auto* heap = static_cast<uint8_t*>(MemoryManager::Alloc(2000, nullptr, 0, true));
  EXPECT_TRUE(AllBytes(heap, 2000, 0));
  MemoryManager::Free(heap);
  char* copy = MemoryManager::StrDup("hello");
  EXPECT_STREQ(copy, "hello");
  MemoryManager::Free(copy);
}

TEST_F(PooledMemory, ReAllocMovesUnlessTheSizeIsEqual) {
  auto* p = static_cast<uint8_t*>(MemoryManager::Alloc(20));
  // A 20-byte request owns a whole 32-byte chunk, so writing 32 bytes stays in bounds.
  for (int i = 0; i < 32; ++i) p[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(MemoryManager::ReAlloc(p, 32), p) << "32 is the chunk size of a 20-byte request";
  // The comparison is with the chunk size of 32, not with the 20 first asked for, so 24 counts as
  // a change and the data moves to another 32-byte chunk. The 24 bytes are copied and the rest is
  // zero.
  auto* q = static_cast<uint8_t*>(MemoryManager::ReAlloc(p, 24));
  ASSERT_NE(q, p) << "a smaller size still moves";
  EXPECT_EQ(MemoryManager::GetSize(q), 32u);
  for (int i = 0; i < 24; ++i) ASSERT_EQ(q[i], i + 1);
  EXPECT_EQ(q[24], 0) << "the new block is cleared past the copy";

  auto* big = static_cast<uint8_t*>(MemoryManager::ReAlloc(q, 3000));
  EXPECT_TRUE(MemoryManager::IsAllocated(big));
  for (int i = 0; i < 24; ++i) ASSERT_EQ(big[i], i + 1);
  // For a heap block the comparison uses the size recorded in its header, so 3000 matches exactly.
  EXPECT_EQ(MemoryManager::ReAlloc(big, 3000), big);
  auto* small = static_cast<uint8_t*>(MemoryManager::ReAlloc(big, 10));
  EXPECT_EQ(MemoryManager::GetSize(small), 16u);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(small[i], i + 1);

  EXPECT_EQ(MemoryManager::ReAlloc(small, 0), nullptr);
  EXPECT_EQ(MemoryManager::ReAlloc(nullptr, 0), nullptr);
  // A null block makes this a fresh, cleared request; 40 bytes take a 64-byte chunk, and all of it
  // is zero.
  auto* fresh = static_cast<uint8_t*>(MemoryManager::ReAlloc(nullptr, 40));
  EXPECT_TRUE(AllBytes(fresh, 64, 0));
  // The variable itself is updated through its address, so the old pointer value is not left
  // behind after the move.
  MemoryManager::ReAllocInPlace(&fresh, 700);
  EXPECT_TRUE(MemoryManager::IsAllocated(fresh));
  MemoryManager::Free(fresh);
}

TEST_F(PooledMemory, GrowHeapBlockKeepsBytesAndCountsOnlyPlainHeapBlocks) {
  const uint64_t before = MemoryManager::GetHeapBytes();
  auto* p = static_cast<uint8_t*>(MemoryManager::Alloc(4096));
  // The pattern differs between neighbouring bytes, so shifted data would be noticed. Values wrap
  // at 256: byte 999 holds 6993 modulo 256, which is 81.
  for (int i = 0; i < 4096; ++i) p[i] = static_cast<uint8_t>(i * 7);
  // Large enough for the C heap to move pages: the bytes still come along.
  auto* q = static_cast<uint8_t*>(MemoryManager::GrowHeapBlock(p, uint64_t{8} << 20));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(q[i], static_cast<uint8_t>(i * 7));
  EXPECT_EQ(MemoryManager::UsableSize(q), uint64_t{8} << 20);
  // The counter follows requested sizes: the 4096 bytes of the old block are replaced by 8 MiB,
  // not added to them.
  EXPECT_EQ(MemoryManager::GetHeapBytes(), before + (uint64_t{8} << 20));
  // The same call also shrinks a block and keeps the bytes that still fit.
  auto* r = static_cast<uint8_t*>(MemoryManager::GrowHeapBlock(q, 1000));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[999], static_cast<uint8_t>(999 * 7));
  EXPECT_EQ(MemoryManager::UsableSize(r), 1000u);
  MemoryManager::Free(r);
  EXPECT_EQ(MemoryManager::GetHeapBytes(), before);

  // Pool chunks, aligned blocks and foreign or empty requests are refused and left as they were.
  void* chunk = MemoryManager::Alloc(100);
  EXPECT_EQ(MemoryManager::GrowHeapBlock(chunk, 5000), nullptr);
  MemoryManager::Free(chunk);
  void* aligned = MemoryManager::AllocAligned(3000, 4096);
  // The marker is present just when the address had to be rounded up. A block that happened to
  // start on a 4096 boundary is a plain heap block, for which the refusal does not apply.
  if (WordAt(aligned, -8) == 0x1234ABCD) {
    EXPECT_EQ(MemoryManager::GrowHeapBlock(aligned, 9000), nullptr);
  }
  MemoryManager::Free(aligned);
  void* foreign = std::malloc(64);
  EXPECT_EQ(MemoryManager::GrowHeapBlock(foreign, 9000), nullptr);
  std::free(foreign);
  void* block = MemoryManager::Alloc(2000);
  // A refused call returns null but leaves the block valid, so it still has to be freed by its old
  // pointer.
  EXPECT_EQ(MemoryManager::GrowHeapBlock(block, 0), nullptr);
  EXPECT_EQ(MemoryManager::GrowHeapBlock(nullptr, 100), nullptr);
  MemoryManager::Free(block);
  EXPECT_EQ(MemoryManager::GetHeapBytes(), before);
}

TEST_F(PooledMemory, AlignedBlocksCarryTheMarker) {
  // Pool chunks are aligned to their size, so small aligned requests never need the marker.
  void* pooled = MemoryManager::AllocAligned(100, 64);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pooled) % 64, 0u);
  EXPECT_NE(MemoryManager::GetSize(pooled), 0u);
  MemoryManager::Free(pooled);

  // Heap blocks start 16-aligned: keep allocating until one needed rounding.
  uint64_t before = MemoryManager::GetHeapBytes();
  std::vector<void*> blocks;
  bool saw_marker = false;
  // Whether rounding is needed depends on where the heap places a block. Earlier blocks stay
  // allocated so that new ones land at other addresses, and 64 tries bound the search.
  for (int i = 0; i < 64 && !saw_marker; ++i) {
    auto* p = static_cast<uint8_t*>(MemoryManager::AllocAligned(1000, 64));
    blocks.push_back(p);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    EXPECT_TRUE(MemoryManager::IsAllocated(p));
    if (WordAt(p, -8) == 0x1234ABCD) {
      saw_marker = true;
      // The word just before the block holds the distance from the raw start, with the top bit set
      // as a flag that is masked off here.
      uint32_t offset = WordAt(p, -4);
      EXPECT_TRUE(offset & 0x80000000u);
      offset &= 0x7FFFFFFFu;
      // The raw start is a multiple of 16, so the way to the next multiple of 64 is 16, 32 or 48
      // when it is not zero.
      EXPECT_TRUE(offset == 16 || offset == 32 || offset == 48) << offset;
      uint64_t usable = 0;
      EXPECT_TRUE(MemoryManager::HeapBlockSize(p, &usable));
      // The raw request is 1000 plus 63 bytes of slack. With an offset of 16, for example, 1047
      // bytes remain after the rounded address.
      EXPECT_EQ(usable, 1000u + 63u - offset) << "only the bytes after the rounded address";
      auto* moved = static_cast<uint8_t*>(MemoryManager::ReAlloc(p, 2000));
      // The resized block replaces the old entry, so the clean-up loop frees the new pointer and
      // not the one that was given up.
      blocks.back() = moved;
    }
  }
  EXPECT_TRUE(saw_marker);
  for (void* p : blocks) MemoryManager::Free(p);
  EXPECT_EQ(MemoryManager::GetHeapBytes(), before);
}

TEST_F(PooledMemory, BlocksFromBeforePoolingFreeThroughTheirHeader) {
  MemoryManager::SetPoolingForTest(false);
  // With pooling off even a 16-byte request is a heap block and adds to the heap byte count.
  uint64_t before = MemoryManager::GetHeapBytes();
  void* early = MemoryManager::Alloc(16);
  EXPECT_EQ(MemoryManager::GetHeapBytes(), before + 16);
  MemoryManager::SetPoolingForTest(true);
  EXPECT_EQ(MemoryManager::GetSize(early), 0u);
  EXPECT_TRUE(MemoryManager::IsAllocated(early));
  // Free must go by the header and not by the current mode or the size; otherwise this small block
  // would be handed to a pool it did not come from.
  MemoryManager::Free(early);
  EXPECT_EQ(MemoryManager::GetHeapBytes(), before);
  EXPECT_FALSE(MemoryManager::IsAllocated(nullptr));
}

TEST_F(PooledMemory, RequestSizeIsStoredIn64Bits) {
  // A header as a block of 2^32 + 24 bytes would carry it: the high half in the last 4 bytes.
  alignas(16) uint32_t header[8 + 2] = {0, 0, 24, 0xDEADC0DE, 0xBAADB00B, 0, 0, 1};
  uint64_t recorded = 0;
  EXPECT_TRUE(MemoryManager::HeapBlockSize(&header[8], &recorded));
  EXPECT_EQ(recorded, (uint64_t{1} << 32) + 24);
  EXPECT_TRUE(MemoryManager::IsAllocated(&header[8]));

#if !defined(RUNNER_SANITIZE)  // the sanitizer would write shadow memory for the whole block
  const uint64_t size = (uint64_t{1} << 32) + 24;  // never touched, so its pages stay unmapped
  uint64_t before = MemoryManager::GetHeapBytes();
  void* p = MemoryManager::Alloc(size);
  ASSERT_NE(p, nullptr);
  // The real block must carry the same split; a 32-bit size would have recorded just 24.
  EXPECT_EQ(WordAt(p, -24), 24u);
  EXPECT_EQ(WordAt(p, -4), 1u);
  EXPECT_TRUE(MemoryManager::HeapBlockSize(p, &recorded));
  EXPECT_EQ(recorded, size);
  EXPECT_EQ(MemoryManager::GetHeapBytes(), before + size);
  MemoryManager::Free(p);
  EXPECT_EQ(MemoryManager::GetHeapBytes(), before);
#endif
}

TEST_F(PooledMemory, ThreadsShareThePools) {
  constexpr int kThreads = 4;
  std::vector<void*> handed[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &handed] {
      std::vector<uint8_t*> live;
      for (int i = 0; i < 20000; ++i) {
        // The sizes run from 8 to 512 by doubling, so these requests stay in the pools that the
        // threads share.
        uint64_t size = 8u << (i % 7);
        auto* p = static_cast<uint8_t*>(MemoryManager::Alloc(size));
        // Each thread fills its chunks with its own number plus one. A different byte at the time
        // of freeing would mean that two owners had the same chunk.
        std::memset(p, t + 1, size);
        live.push_back(p);
        if (live.size() > 300) {
          // Beyond 300 live chunks, one from a moving position is freed and the last entry fills
          // its slot. Chunks thus go back in another order than they were taken.
          uint8_t* old = live[i % 300];
          live[i % 300] = live.back();
          live.pop_back();
          ASSERT_EQ(old[0], t + 1);
          MemoryManager::Free(old);
        }
      }
      // Half are freed here, half by another thread.
      for (size_t i = 0; i < live.size(); ++i) {
        if (i % 2 == 0) {
          MemoryManager::Free(live[i]);
        } else {
          handed[t].push_back(live[i]);
        }
      }
    });
  }
  // All threads must end before the second round, because the lists they filled are then read by
  // other threads without a lock.
  for (auto& th : threads) th.join();
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &handed] {
      // Each thread frees the chunks of its neighbour, thread 0 those of thread 1 and thread 3
      // those of thread 0. The expected byte is therefore the neighbour's number plus one.
      for (void* p : handed[(t + 1) % kThreads]) {
        ASSERT_EQ(*static_cast<uint8_t*>(p), (t + 1) % kThreads + 1);
        MemoryManager::Free(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Chunks cached by this thread go back to the pools before the pools are validated.
  MemoryManager::FlushThreadCache();
  MemoryManager::ValidateBuckets();
}

TEST_F(PooledMemory, AnEndingThreadGivesItsCachedChunksBack) {
  CBucketPool* pool = MemoryManager::EnginePool(MemoryManager::SizeClass(200));
  // Chunks in a thread's cache still count as used in the pool, so the cache is emptied before the
  // baseline is taken.
  MemoryManager::FlushThreadCache();
  uint32_t used_before = pool->GetUsedCount();
  std::thread worker([] {
    void* chunks[40];
    for (void*& p : chunks) p = MemoryManager::Alloc(200);
    for (void* p : chunks) MemoryManager::Free(p);  // now cached by this thread
  });
  worker.join();
  EXPECT_EQ(pool->GetUsedCount(), used_before);

  // A thread that only frees (chunks made elsewhere) also gives them back.
  void* made_here = MemoryManager::Alloc(200);
  // Flushing again leaves the one live chunk in the count without the extras this thread may have
  // cached while getting it. The other thread's free must then lower the count by exactly one.
  MemoryManager::FlushThreadCache();
  used_before = pool->GetUsedCount();
  std::thread freer([made_here] { MemoryManager::Free(made_here); });
  freer.join();
  EXPECT_EQ(pool->GetUsedCount(), used_before - 1);
}

// ---- Failure paths ---------------------------------------------------------------------------------

std::string g_failure_text;
// Standing in for the default handler, which ends the process, this one records the text and
// returns, so the failing call can go on to return null.
void RecordFailure(const char* text) { g_failure_text = text; }

TEST_F(PooledMemory, FailedRequestIsReported) {
  EXPECT_EQ(MemoryManager::Alloc(SIZE_MAX), nullptr) << "the plain form never reports";
  EXPECT_EQ(MemoryManager::AllocAligned(SIZE_MAX - 8, 64), nullptr);

  auto previous = MemoryManager::SetFailureHandler(&RecordFailure);
  EXPECT_EQ(MemoryManager::AllocChecked(SIZE_MAX), nullptr);
  EXPECT_EQ(g_failure_text, "Memory allocation failed: Attempting to allocate 18446744073709551615 bytes\n");
  g_failure_text.clear();
  // The product would be 2^80 and does not fit in 64 bits. It must be reported as a failure
  // instead of wrapping to a small request that succeeds.
  EXPECT_EQ(MemoryManager::AllocArray(uint64_t{1} << 40, uint64_t{1} << 40), nullptr) << "overflowing product";
  EXPECT_FALSE(g_failure_text.empty());
  void* keep = MemoryManager::Alloc(40);
  EXPECT_EQ(MemoryManager::ReAlloc(keep, SIZE_MAX), nullptr);
  EXPECT_EQ(MemoryManager::GetSize(keep), 64u) << "a failed move leaves the block alone";
  MemoryManager::Free(keep);
  MemoryManager::SetFailureHandler(previous);
}

TEST_F(PooledMemory, DeathOnFailedRequestAndForeignReAlloc) {
  // This style runs the death test in a freshly started process, which matters because earlier
  // tests in this program create threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(MemoryManager::AllocChecked(SIZE_MAX),
               "Memory allocation failed: Attempting to allocate 18446744073709551615 bytes");
  EXPECT_DEATH(OperatorNew(SIZE_MAX), "Memory allocation failed");
  // The pointer passed below lies 64 bytes into the array, so a look at the 32 header bytes in
  // front of it stays inside the array and finds zeros instead of guard words.
  static uint64_t foreign[16] = {};
  EXPECT_DEATH(MemoryManager::ReAlloc(&foreign[8], 10), "Why are we reallocing a block that we didn't alloc\\?!");
}

std::vector<std::string> g_lines;
void CaptureSink(OutputChannel channel, const char* text) {
  if (channel == OutputChannel::Log) g_lines.emplace_back(text);
}
void FakeStats(uint64_t* total, uint64_t* free, uint64_t* peak) {
  *total = 3 * 1024 * 1024;
  *free = 0;
  *peak = 5;
}

TEST(MemoryStatistics, DumpReportsNonZeroValuesInOrder) {
  // Fixed numbers replace the real statistics, so the printed lines can be compared exactly.
  MemoryManager::SetStatsQuery(&FakeStats);
  OutputSinkFn previous = Output_SetSink(&CaptureSink);
  std::vector<std::pair<std::string, int64_t>> seen;
  MemoryManager::DumpMemory(
      [](void* context, const char* key, int64_t value) {
        static_cast<std::vector<std::pair<std::string, int64_t>>*>(context)->emplace_back(key, value);
      },
      &seen, false);
  Output_SetSink(previous);
  MemoryManager::SetStatsQuery(nullptr);
  // The free value is 0 and is left out of both the callbacks and the log, so two entries remain,
  // in the order total, then peak.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<std::string, int64_t>{"totalUsed", 3 * 1024 * 1024}));
  EXPECT_EQ(seen[1], (std::pair<std::string, int64_t>{"peakUsage", 5}));
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], "Total memory used = 3145728 (0x00300000) bytes 3.00MB\n");
  EXPECT_EQ(g_lines[1], "Peak memory used = 5 (0x00000005) bytes 0.00MB\n");
}

// ---- Pool classes on their own (both builds) -------------------------------------------------------

TEST(CBucket, FreshPageHandsOutChunksDownward) {
  // The page holds 131072 / 8 = 16384 chunk sizes, but one less is handed out, hence the 16383 in
  // the counts below.
  CBucket<8, 131072, 0> pool;
  auto* a = static_cast<uint8_t*>(pool.Alloc(false));
  auto* b = static_cast<uint8_t*>(pool.Alloc(false));
  EXPECT_EQ(b, a - 8) << "second chunk 8 bytes lower";
  EXPECT_TRUE(AllBytes(a, 8, 0x78));
  EXPECT_EQ(pool.GetUsedCount(), 2u);
  EXPECT_EQ(pool.GetFreeCount(), 16383u - 2);
  EXPECT_EQ(pool.GetFreeBytes(), (16383u - 2) * 8);
  EXPECT_EQ(pool.Validate(), 16383u - 2);
  // The block behind a page is the page size plus one chunk plus 16 bytes: 131072 + 8 + 16. The
  // other classes follow the same sum.
  EXPECT_EQ(pool.GetPageBlockBytes(), 131096u);
  EXPECT_TRUE(pool.Free(a));
  EXPECT_EQ(pool.Alloc(false), a) << "last freed, first reused";
}

TEST(CBucket, PageGeometryPerClass) {
  CBucket<16384, 262144, 0> big;
  EXPECT_EQ(big.GetChunksPerPage(), 15u);
  EXPECT_EQ(big.GetPageBlockBytes(), 278544u);
  std::vector<void*> chunks;
  for (int i = 0; i < 16; ++i) chunks.push_back(big.Alloc(false));  // the 16th needs a second page
  for (void* p : chunks) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16384, 0u);
  // Two pages of 15 chunks give 30, and 16 of them are in use.
  EXPECT_EQ(big.GetFreeCount(), 14u);
  CBucket<512, 2097152, 0> mid;
  EXPECT_EQ(mid.GetChunksPerPage(), 4095u);
  EXPECT_EQ(mid.GetPageBlockBytes(), 2097680u);
}

TEST(CBucket, PrivatePoolOnlyTakesItsOwnChunksBack) {
  CBucket<32, 262144, 0> pool;
  // The argument asks for a cleared chunk; with false, a fresh one reads 0x78 bytes.
  auto* p = static_cast<uint8_t*>(pool.Alloc(true));
  EXPECT_TRUE(AllBytes(p, 32, 0));
  std::memset(p, 0x33, 32);
  uint64_t outside[8];
  // A pool with 0 as its last template argument checks that a chunk lies in its own pages and
  // refuses others with false.
  EXPECT_FALSE(pool.Free(outside));
  EXPECT_FALSE(pool.Owns(outside));
  EXPECT_TRUE(pool.Owns(p));
  EXPECT_TRUE(pool.Free(p));
  // The first 8 bytes now hold the link to the next free chunk, so the comparison starts after
  // them.
  EXPECT_TRUE(AllBytes(p + 8, 24, 0x33)) << "a freed chunk keeps all but its link word";
  EXPECT_EQ(MemoryManager::FindOwner(p), nullptr) << "private pools stay out of the registry";
}

void FreeForeignChunkThenValidate() {
  CBucket<64, 524288, 1> pool;  // registered pools take chunks back unchecked
  alignas(64) static uint8_t outside[64];
  // The free list now holds an address outside the pool's pages. Validate walks the list and stops
  // the process there, so this function is meant to run inside a death test.
  pool.Free(outside);
  pool.Validate();
}

TEST(CBucket, ValidateStopsOnAForeignFreeChunk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(FreeForeignChunkThenValidate(), "outside its pool");
}

// ---- Page registry ---------------------------------------------------------------------------------

TEST(PageRegistry, GrowsByHalfWhenFull) {
  PageRegistry registry;
  EXPECT_EQ(registry.capacity(), 0u);
  for (uint64_t i = 1; i <= 24; ++i) {
    registry.Register(i * 0x1000, i * 0x1000 + 0xFFF);
    // Growth comes as soon as the last slot fills: the 16th entry raises 16 to 24, and the 24th
    // raises 24 to 36. The first entry sets up the initial 16.
    if (i == 1 || i == 15) {
      EXPECT_EQ(registry.capacity(), 16u) << i;
    }
    if (i == 16 || i == 23) {
      EXPECT_EQ(registry.capacity(), 24u) << i;
    }
  }
  EXPECT_EQ(registry.capacity(), 36u);
  EXPECT_EQ(registry.count(), 24u);
}

TEST(PageRegistry, FindsTheRangeHoldingAnAddress) {
  PageRegistry registry;
  // Zero is the answer for "no range", here because the registry is still empty.
  EXPECT_EQ(registry.FindRangeStart(0x5000), 0u);
  // Out of order on purpose: the array stays sorted by start.
  registry.Register(0x30000, 0x3FFFF);
  registry.Register(0x10000, 0x1FFFF);
  registry.Register(0x50000, 0x5FFFF);
  struct Case {
    uint64_t p, start;
  };
  // The start of a range is excluded and its end included, so 0x10001 and 0x1FFFF are found but
  // 0x10000 is not. An address in a gap, such as 0x20000, must not be credited to the range below
  // it.
  const Case cases[] = {{0x0FFFF, 0},       {0x10000, 0} /* the page header itself */,
                        {0x10001, 0x10000}, {0x1FFFF, 0x10000},
                        {0x20000, 0},       {0x30010, 0x30000},
                        {0x5FFFF, 0x50000}, {0x60000, 0}};
  for (const Case& c : cases) EXPECT_EQ(registry.FindRangeStart(c.p), c.start) << std::hex << c.p;
}

}  // namespace
