/*
 * Checks how sample data changes hands: between a decoder and a source through a two-buffer queue,
 * from a pool that reuses those queues, and from a writer to a reader through a debug capture. The
 * holder count of a queue decides whether buffers are handed out, and the last release gives the
 * queue back to its pool. The final test covers the resizing and bounds rules of the plain sample
 * buffer.
 */
#include "audio/mixer/buffer_queue.h"
#include "audio/mixer/debug_capture.h"
#include "audio_test_util.h"

using namespace audio_test;

namespace {

class Queues : public MixerTest {};

TEST_F(Queues, HandOverBetweenDecoderAndSource) {
  BufferQueuePool pool;
  EXPECT_EQ(pool.Size(), 64u);
  BufferQueue* q = pool.Acquire();
  // Acquiring does not count as holding. The decoder is the first holder and the source becomes
  // the second, which makes the 2 below; with a single holder `PopFree` gives nothing.
  q->AddRef();  // the decoder
  EXPECT_EQ(q->PopFree(), nullptr);  // no source yet

  uint32_t s = Source();
  rkalSourcei(s, RKAL_SOURCE_TYPE, int32_t(RKAL_STREAMING));
  rkalSourcei(s, RKAL_NO_SPATIAL, 1);
  rkalSourcep(s, RKAL_BUFFER_QUEUE, q);
  EXPECT_EQ(q->Holders(), 2u);

  BufferDataDesc* d = q->PopFree();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, &q->Buffer(0));
  const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  // 1000 mono float frames, committed one at a time. They last two blocks and 40 frames of a
  // third, where the source stops and gives up its hold.
  for (int i = 0; i < 1000; ++i) {
    std::memcpy(d->WritePointer(), half, 4);
    d->Commit(4);
  }
  d->SetFormat(48000, 1, 4);
  d->AddPosition(0, 0);
  q->QueueFilled(d);
  rkalSourcePlay(s);
  auto out = Block();  // intake uploads and queues the buffer, and the source starts
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_EQ(Geti(s, RKAL_SOURCE_STATE), int32_t(RKAL_PLAYING));
  Block();
  Block();  // out of data: stops and lets go of the queue
  EXPECT_EQ(Geti(s, RKAL_SOURCE_STATE), int32_t(RKAL_STOPPED));
  EXPECT_EQ(q->Holders(), 1u);
  EXPECT_EQ(q->PopFree(), nullptr);

  BufferDataDesc* late = &q->Buffer(1);
  late->Commit(100);
  // A decoder may finish a buffer after the source has gone. The data is dropped and not queued,
  // so the next user cannot hear it.
  q->QueueFilled(late);  // after the source let go: back to free, emptied
  EXPECT_EQ(late->GetSize(), 0u);
  EXPECT_EQ(q->PopQueued(), nullptr);

  size_t freeBefore = pool.FreeCount();
  q->Release();
  EXPECT_EQ(pool.FreeCount(), freeBefore + 1);
  // The pool still owns the queue, so the pointer stays usable. Two holders open it again, both
  // buffers free, empty and in order.
  q->AddRef();
  q->AddRef();
  EXPECT_EQ(q->PopFree(), &q->Buffer(0));
  EXPECT_EQ(q->PopFree(), &q->Buffer(1));
  EXPECT_EQ(q->Buffer(0).GetSize(), 0u);
  q->ReturnByName(12345);  // neither buffer: nothing
  EXPECT_EQ(q->PopFree(), nullptr);
  q->Release();
  q->Release();
}

TEST_F(Queues, PoolGrowsOnDemandAndShrinksFromTheEnd) {
  BufferQueuePool pool;
  std::vector<BufferQueue*> taken;
  for (int i = 0; i < 65; ++i) taken.push_back(pool.Acquire());
  EXPECT_EQ(pool.Size(), 65u);
  EXPECT_EQ(taken[64], pool.At(64));
  BufferQueue* first = pool.At(0);
  // All 65 are taken and none was released, yet the 32 that remain count as free. They keep their
  // addresses, and handing out starts again from the first.
  pool.Resize(32);
  EXPECT_EQ(pool.Size(), 32u);
  EXPECT_EQ(pool.FreeCount(), 32u);
  EXPECT_EQ(pool.At(0), first);
  EXPECT_EQ(pool.Acquire(), first);
}

TEST(DebugCapture, LentBlockNeverChanges) {
  DebugSignalCapture capture;
  const AudioBuffer& empty = capture.Acquire();
  EXPECT_EQ(empty.GetData(), nullptr);
  capture.Release();

  AudioBuffer block;
  block.Resize(2, 4);
  block.SetSample(0, 0, 1.0f);
  capture.Write(block);
  const AudioBuffer& lent = capture.Acquire();
  EXPECT_EQ(lent.GetSample(0, 0), 1.0f);
  EXPECT_EQ(&capture.Acquire(), &lent);  // twice without a release: the same buffer
  // Three writes in a row would reach the lent block if the writer merely cycled through its
  // buffers.
  for (float v : {2.0f, 3.0f, 4.0f}) {
    block.SetSample(0, 0, v);
    capture.Write(block);
    EXPECT_EQ(lent.GetSample(0, 0), 1.0f);
  }
  capture.Release();
  block.SetSample(0, 0, 5.0f);
  capture.Write(block);
  EXPECT_EQ(capture.Acquire().GetSample(0, 0), 5.0f);
  capture.Release();
}

TEST(AudioBufferTest, ResizeClearsAndGrowsOnlyWhenNeeded) {
  AudioBuffer b;
  ASSERT_TRUE(b.Resize(2, 8));
  const float* storage = b.GetData();
  b.SetSample(1, 7, 3.0f);
  b.SetSample(2, 0, 9.0f);  // outside: ignored
  EXPECT_EQ(b.GetSample(1, 7), 3.0f);
  EXPECT_EQ(b.GetSample(-1, 0), 0.0f);
  // The storage for 2 x 8 samples is large enough for 1 x 4, so the pointer stays the same and
  // only the contents are cleared.
  ASSERT_TRUE(b.Resize(0, 4));  // each dimension at least 1
  EXPECT_EQ(b.GetDim0(), 1);
  EXPECT_EQ(b.GetData(), storage);
  EXPECT_EQ(b.GetSample(0, 3), 0.0f);
}

}  // namespace
