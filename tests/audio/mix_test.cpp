/*
 * Drives the mixer one block at a time and checks the rendered samples together with each source's
 * state and position. A source that has been told to play is pending until a block picks it up, so
 * what is set before the first block acts differently from what is set after it. Gains glide
 * across a block, and stops and released buffers show once the sources have been advanced. The
 * tests share the fixture's device, which some reopen in another format. The last one compares the
 * output with a slow, frame-by-frame model of the renderer.
 */
#include <cmath>

#include "audio_test_util.h"

using namespace audio_test;

namespace {

class Mixing : public MixerTest {
 protected:
  // A playing source over `buffer`, heard without panning (gain on every channel).
  uint32_t Playing(uint32_t buffer, bool spatial = false) {
    // The buffer and the spatial setting are in place before the play call, so the first block
    // already uses them.
    uint32_t s = Source();
    rkalSourcei(s, RKAL_BUFFER, int32_t(buffer));
    if (!spatial) rkalSourcei(s, RKAL_NO_SPATIAL, 1);
    rkalSourcePlay(s);
    return s;
  }
  // One second of a constant level: wherever the output differs from 0.5, a gain, ramp or silence
  // caused it. A buffer made from it can hold at most these 48000 frames.
  std::vector<float> constant_ = std::vector<float>(48000, 0.5f);
  uint32_t ConstantBuffer(uint32_t frames = 48000) {
    return Buffer(RKAL_FORMAT_MONO_FLOAT32, constant_.data(), int32_t(frames * 4), 48000);
  }
};

TEST_F(Mixing, StepAndPositionAfterOneBlock) {
  static int16_t samples[44100];
  uint32_t b = Buffer(RKAL_FORMAT_MONO16, samples, sizeof samples, 44100);
  uint32_t s = Playing(b);
  EXPECT_EQ(SourceStep(Src(s), *rkalFindBufferForTesting(b), *device), 0u);  // never rendered yet
  Block();
  // Steps are fixed point with 14 fraction bits: 44100 / 48000 x 16384 is 15052.8, cut to 15052.
  // Over 480 frames that makes 7224960, which is 440 whole frames and a fraction of 16000.
  EXPECT_EQ(SourceStep(Src(s), *rkalFindBufferForTesting(b), *device), 15052u);
  EXPECT_EQ(Src(s).sampleOffset, 440u);
  EXPECT_EQ(Src(s).fraction, 16000u);
}

TEST_F(Mixing, LoopWrapsByTheModuloRule) {
  static int16_t samples[1000];
  uint32_t b = Buffer(RKAL_FORMAT_MONO16, samples, sizeof samples, 48000);  // 500 frames
  uint32_t s = Playing(b);
  rkalSourcei(s, RKAL_LOOPING, 1);
  // The loop points are written straight into the buffer before the first block, so the whole run
  // sees them.
  rkalFindBufferForTesting(b)->loopStart = 100;
  rkalFindBufferForTesting(b)->loopEnd = 200;
  Block(150);  // to 150
  EXPECT_EQ(Src(s).sampleOffset, 150u);
  // One block runs past the loop end by several loop lengths. Subtracting the length just once
  // would leave the position at 530, outside the loop.
  Block(480);  // 630: overshoot 430, 430 mod 100 = 30
  EXPECT_EQ(Src(s).sampleOffset, 130u);
  EXPECT_EQ(Geti(s, RKAL_SOURCE_STATE), int32_t(RKAL_PLAYING));
}

TEST_F(Mixing, FirstBlockHasNoRampAndLaterChangesGlide) {
  uint32_t s = Playing(ConstantBuffer());
  auto first = Block();
  // A new source starts at its full gain instead of rising from zero.
  EXPECT_FLOAT_EQ(first[0], 0.5f);
  EXPECT_FLOAT_EQ(first[959], 0.5f);
  rkalSourcef(s, RKAL_GAIN, 0.0f);
  auto ramp = Block();
  EXPECT_FLOAT_EQ(ramp[0], 0.5f);                     // starts at the old gain
  // Output is interleaved stereo, so frame k is at index 2k. The gain falls linearly, 0.5 x (1 - k
  // / 480), and reaches 0 only with the next block.
  EXPECT_NEAR(ramp[240 * 2], 0.25f, 1e-6);             // halfway
  EXPECT_NEAR(ramp[479 * 2], 0.5f / 480.0f, 1e-6);     // last step before 0
  auto after = Block();
  EXPECT_EQ(after[0], 0.0f);
}

TEST_F(Mixing, FadingStopLastsOneBlockAndReachesTheRelease) {
  uint32_t s = Playing(ConstantBuffer());
  Block();
  // 9 is neither answer, so the checks prove that the call wrote the flag: 0 when a fade must
  // still be rendered, 1 when the source has stopped already.
  uint8_t done = 9;
  rkalSourceStopFade(s, &done);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(Geti(s, RKAL_SOURCE_STATE), int32_t(RKAL_STOPPING));
  rkalSourcef(s, RKAL_GAIN, 0.5f);  // ignored while stopping
  EXPECT_EQ(Src(s).gain, 0.0f);
  std::vector<float> out(960);
  // Mixing and advancing are called separately here to look at the state between them: the fade
  // has been rendered, but the stop and the release belong to the advance.
  rkalMixBlock(device, out.data(), 480);
  EXPECT_EQ(Geti(s, RKAL_SOURCE_STATE), int32_t(RKAL_STOPPING));  // to the end of the block
  EXPECT_TRUE(Released().empty());
  rkalAdvanceSources(device, 480);
  EXPECT_EQ(Geti(s, RKAL_SOURCE_STATE), int32_t(RKAL_STOPPED));
  EXPECT_EQ(Released(), std::vector<uint32_t>{s});

  uint32_t p = Playing(ConstantBuffer());
  rkalSourceStopFade(p, &done);  // pending: stops at once
  EXPECT_EQ(done, 1);
  EXPECT_EQ(Geti(p, RKAL_SOURCE_STATE), int32_t(RKAL_STOPPED));
}

TEST_F(Mixing, StaticSourceStopsAfterItsEnd) {
  uint32_t s = Playing(ConstantBuffer(600));
  auto a = Block();
  EXPECT_EQ(Geti(s, RKAL_SOURCE_STATE), int32_t(RKAL_PLAYING));
  auto b = Block();  // renders the last 120 frames, then stops
  // Frame 100 is still among the last 120 frames, frame 200 is past them and must be silent.
  EXPECT_FLOAT_EQ(b[2 * 100], 0.5f);
  EXPECT_EQ(b[2 * 200], 0.0f);
  EXPECT_EQ(Geti(s, RKAL_SOURCE_STATE), int32_t(RKAL_STOPPED));
  EXPECT_EQ(Released(), std::vector<uint32_t>{s});
}

TEST_F(Mixing, UnmixableFormatLogsEachBlock) {
  static double samples[100];
  // The buffer can be created and played; the format is turned down only when a block tries to mix
  // it, once per block.
  uint32_t b = Buffer(RKAL_FORMAT_MONO_DOUBLE, samples, sizeof samples, 48000);
  uint32_t s = Playing(b);
  Block();
  Block();
  auto log = TakeLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "2:no mixing function for 1 source channels 8 source bytes\n");
  EXPECT_EQ(Src(s).sampleOffset, 0u);  // never rendered, so it does not move
  EXPECT_EQ(Geti(s, RKAL_SOURCE_STATE), int32_t(RKAL_PLAYING));
}

TEST_F(Mixing, ShortOutputSaturates) {
  Reopen(RKAL_FORMAT_STEREO16);
  static const float samples[4] = {1.0f, -1.0f, 2.0f, -2.0f};
  uint32_t b = Buffer(RKAL_FORMAT_STEREO_FLOAT32, samples, sizeof samples, 48000);
  uint32_t s = Playing(b);
  rkalSourcei(s, RKAL_LOOPING, 1);
  rkalSourcef(s, RKAL_PITCH, 0.0f);  // hold the first frame
  int16_t out[8];
  rkalMixBlock(device, out, 4);
  // Full scale is 32768, so 1.0 would overflow a 16-bit sample and is held to 32767, while -1.0
  // fits exactly. With pitch 0 the position never leaves the first frame.
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
}

TEST_F(Mixing, PendingSourceStartsTheBlockAfterItsBuffer) {
  uint32_t s = Source();
  rkalSourcei(s, RKAL_NO_SPATIAL, 1);
  rkalSourcei(s, RKAL_SOURCE_TYPE, int32_t(RKAL_STREAMING));
  // A streaming source may be played before it has data. It waits as pending and loses nothing:
  // its first frame is heard once a buffer is queued.
  rkalSourcePlay(s);
  EXPECT_EQ(Geti(s, RKAL_SOURCE_STATE), int32_t(RKAL_PENDING));
  auto silent = Block();
  EXPECT_EQ(silent[0], 0.0f);
  EXPECT_EQ(Geti(s, RKAL_SOURCE_STATE), int32_t(RKAL_PENDING));
  uint32_t b = ConstantBuffer(1000);
  rkalSourceQueueBuffers(s, 1, &b);
  auto heard = Block();
  EXPECT_FLOAT_EQ(heard[0], 0.5f);
  EXPECT_EQ(Geti(s, RKAL_SOURCE_STATE), int32_t(RKAL_PLAYING));
  // The streamed source runs out of its only buffer and stops.
  Block();
  Block();
  EXPECT_EQ(Geti(s, RKAL_SOURCE_STATE), int32_t(RKAL_STOPPED));
}

TEST_F(Mixing, StreamMovesIntoTheNextQueuedBuffer) {
  uint32_t s = Source();
  rkalSourcei(s, RKAL_SOURCE_TYPE, int32_t(RKAL_STREAMING));
  uint32_t bufs[2] = {ConstantBuffer(300), ConstantBuffer(1000)};
  rkalSourceQueueBuffers(s, 2, bufs);
  // Set before playing so that the finished buffer is reported by `rkalTakeProcessedBufferEvents`
  // below.
  rkalSourcei(s, RKAL_NOTIFY_PROCESSED, 1);
  rkalSourcePlay(s);
  auto out = Block();
  // 300 frames come from the first buffer and 180 from the second, with no gap between. This
  // source is spatial, so each stereo channel gets the square root of one half.
  EXPECT_FLOAT_EQ(out[2 * 400], 0.5 * std::sqrt(0.5));  // crossed into the second buffer
  EXPECT_EQ(Src(s).currentBuffer, rkalFindBufferForTesting(bufs[1]));
  EXPECT_EQ(Src(s).sampleOffset, 180u);
  std::vector<uint32_t> released;
  rkalTakeProcessedBufferEvents(s, &released);
  EXPECT_EQ(released, std::vector<uint32_t>{bufs[0]});
  EXPECT_EQ(Geti(s, RKAL_BUFFERS_QUEUED), 1);
}

TEST_F(Mixing, LeaderAndFollowersStartInOneBlock) {
  uint32_t leader = Source();
  uint32_t followers[3] = {Source(), Source(), Source()};
  uint32_t b = ConstantBuffer();
  for (uint32_t f : followers) rkalSourcei(f, RKAL_LEADER, int32_t(leader));
  uint32_t all[4] = {leader, followers[0], followers[1], followers[2]};
  // The last follower gets no buffer on purpose. One source that is not ready holds the whole
  // group in pending, the leader included.
  for (int i = 0; i < 3; ++i) rkalSourcei(all[i], RKAL_BUFFER, int32_t(b));
  rkalSourcePlayv(4, all);
  Block();
  for (uint32_t id : all) EXPECT_EQ(Geti(id, RKAL_SOURCE_STATE), int32_t(RKAL_PENDING));
  rkalSourcei(all[3], RKAL_BUFFER, int32_t(b));  // refused while pending
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_VALUE);
  // Queueing is the way to supply data to a pending source, as setting its buffer is refused. It
  // completes the group, and all four start together.
  rkalSourceQueueBuffers(all[3], 1, &b);
  Block();
  for (uint32_t id : all) EXPECT_EQ(Geti(id, RKAL_SOURCE_STATE), int32_t(RKAL_PLAYING)) << id;
  // Every one advanced by the same block.
  for (uint32_t id : all) EXPECT_EQ(Src(id).sampleOffset, 480u) << id;
}

TEST_F(Mixing, StereoOnFivePointOne) {
  Reopen(0x120C);
  static const float lr[2] = {1.0f, 0.25f};
  uint32_t s = Playing(Buffer(RKAL_FORMAT_STEREO_FLOAT32, lr, sizeof lr, 48000));
  // The buffer holds a single frame, so looping is what fills all four output frames.
  rkalSourcei(s, RKAL_LOOPING, 1);
  std::vector<float> out(6 * 4);
  rkalMixBlock(device, out.data(), 4);
  // FL FR FC LFE BL BR
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 0.25f);
  // The centre takes both sides at 0.707, here 0.88375. The back pair repeats the front pair at
  // full level, and the low-frequency channel stays empty.
  EXPECT_FLOAT_EQ(out[2], 0.707f * 1.25f);
  EXPECT_FLOAT_EQ(out[3], 0.0f);
  EXPECT_FLOAT_EQ(out[4], 1.0f);
  EXPECT_FLOAT_EQ(out[5], 0.25f);
}

TEST_F(Mixing, UnheardSourceKeepsItsLastDopplerRatio) {
  uint32_t s = Playing(ConstantBuffer());
  Block();
  EXPECT_EQ(Src(s).sampleOffset, 480u);
  rkalSourceSetListenerMask(s, 2);  // the device's mask is 1
  auto out = Block();
  EXPECT_EQ(out[0], 0.0f);
  // Masks 2 and 1 share no bit, so nothing is heard, yet the source moves on by 480 frames as
  // before. Made audible again, it would be at the right place.
  EXPECT_EQ(Src(s).sampleOffset, 960u);
}

TEST_F(Mixing, NonFiniteGainSilencesOnlyThatSource) {
  uint32_t good = Playing(ConstantBuffer());
  uint32_t bad = Playing(ConstantBuffer(), true);
  // A NaN position spoils the computed gain of this source. Since all sources add into the same
  // output, one bad value let through would ruin the good source too.
  rkalSource3f(bad, RKAL_POSITION, std::nanf(""), 0, 0);
  auto out = Block();
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], 0.5f);
  (void)good;
}

TEST_F(Mixing, BlockWithoutGraphOrContextIsSilent) {
  rkalSetBusGraph(nullptr);
  // Filled with 3.0 to prove that the mixer writes silence and does not just leave the buffer
  // alone.
  std::vector<float> out(960, 3.0f);
  rkalMixBlock(device, out.data(), 480);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[959], 0.0f);
}

TEST_F(Mixing, StartDelayPlacesTheSoundInsideTheBlock) {
  Block();  // sets the last mix time
  const int64_t lastMix = rkalGetLastMixTime();
  // The tick time must be set around the play call, as it tells how far after the last mix the
  // sound was started. The 124.8 frames are cut to 124, which leaves 480 - 124 = 356 frames of the
  // block to play.
  rkalSetTickTime(lastMix + 2600000);  // 124.8 frames at 48 kHz
  uint32_t s = Playing(ConstantBuffer());
  rkalSetTickTime(0);
  auto out = Block();
  EXPECT_EQ(out[2 * 123], 0.0f);
  EXPECT_FLOAT_EQ(out[2 * 124], 0.5f);
  EXPECT_EQ(Src(s).sampleOffset, 356u);
}

}  // namespace

namespace {

// The renderer's rule, one frame at a time, for a mono 16-bit looping buffer.
std::vector<float> ReferenceRender(const std::vector<int16_t>& data, uint32_t loopStart, uint32_t loopEnd,
                                   uint32_t p, uint32_t f, uint32_t step, uint32_t n) {
  std::vector<float> out;
  const uint32_t frames = uint32_t(data.size());
  for (uint32_t k = 0; k < n; ++k) {
    // The frame to blend towards: the last one of the loop blends into the loop start, so with a
    // loop of 100 to 200 frame 199 is followed by 100. The last frame of the data blends with
    // itself.
    uint32_t next = (p < loopEnd && loopEnd <= p + 1) ? loopStart : p + 1 < frames ? p + 1 : p;
    const float w = float(f) / 16384.0f;
    out.push_back((1.0f - w) * (float(data[p]) / 32768.0f) + w * (float(data[next]) / 32768.0f));
    // Position and fraction advance together in 1/16384 of a frame. A fraction of 16000 plus a
    // step of 15052 is 31052: one whole frame, and 14668 remains.
    const uint32_t a = f + step, old = p;
    p += a >> 14;
    f = a & 0x3FFF;
    // Wraps only when the end is crossed from inside the loop. One subtraction is enough as a step
    // here is under two frames and the loop is 100 long.
    if (p >= loopEnd && old < loopEnd) p -= loopEnd - loopStart;
  }
  return out;
}

TEST_F(Mixing, RenderedSamplesFollowThePerFrameRule) {
  std::vector<int16_t> ramp(300);
  // Neighbouring samples differ by 97 and the values run from -14000 to 15003, so they fit in 16
  // bits and reading a wrong frame shows in the result.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(i * 97 - 14000);
  uint32_t b = Buffer(RKAL_FORMAT_MONO16, ramp.data(), int32_t(ramp.size() * 2), 44100);
  uint32_t s = Playing(b);
  rkalSourcei(s, RKAL_LOOPING, 1);
  rkalSourcef(s, RKAL_PITCH, 1.37f);
  rkalFindBufferForTesting(b)->loopStart = 100;
  rkalFindBufferForTesting(b)->loopEnd = 200;
  Block(1);  // sets the doppler ratio, so the step is known
  const uint32_t step = SourceStep(Src(s), *rkalFindBufferForTesting(b), *device);
  for (int block = 0; block < 4; ++block) {
    // The expected samples are computed first, because `Block` moves the position and fraction
    // they start from. Each block covers about 604 source frames, so it crosses the loop end
    // several times.
    auto expected = ReferenceRender(ramp, 100, 200, Src(s).sampleOffset, Src(s).fraction, step, 480);
    auto out = Block();
    for (size_t k = 0; k < 480; ++k) ASSERT_FLOAT_EQ(out[2 * k], expected[k]) << block << " " << k;
  }
}

}  // namespace
