/*
 * Checks the buffer, source and listener calls one at a time, without mixing a block. Tests make
 * ids with the helpers Buffer and Source, call a setter or getter, then read rkalGetError or look
 * at the object's own fields through rkalFindBufferForTesting, Src and ctx. Reading the error also
 * clears it, so the order of calls and checks matters: an error left unread would show up in a
 * later check.
 */
#include <cmath>
#include <limits>

#include "audio/mixer/buffer_queue.h"
#include "audio_test_util.h"
#include "wave_image.h"

using namespace audio_test;

namespace {

class BufferSource : public MixerTest {};

TEST_F(BufferSource, UploadChecksSizeAndFormat) {
  static int16_t samples[600];
  uint32_t id = 0;
  rkalGenBuffers(1, &id);
  // A mono 16-bit frame takes 2 bytes, so 1001 bytes is not a whole number of frames and the
  // upload is refused before the buffer changes. 1000 bytes gives 1000 / 2 = 500 frames, and the
  // loop then spans 0 to 500.
  rkalBufferData(id, RKAL_FORMAT_MONO16, samples, 1001, 44100);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_VALUE);
  EXPECT_EQ(rkalFindBufferForTesting(id)->frames, 0u);  // unchanged
  rkalBufferData(id, RKAL_FORMAT_MONO16, samples, 1000, 44100);
  EXPECT_EQ(rkalGetError(), 0u);
  const ALbuffer& b = *rkalFindBufferForTesting(id);
  EXPECT_EQ(b.frames, 500u);
  EXPECT_EQ(b.loopStart, 0u);
  EXPECT_EQ(b.loopEnd, 500u);

  rkalBufferData(id, 0x1204, samples, 1000, 44100);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_ENUM);
  rkalBufferData(0, RKAL_FORMAT_MONO16, samples, 1000, 44100);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_VALUE);
  rkalBufferData(id, RKAL_FORMAT_MONO16, samples, 0, 44100);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_VALUE);

  int32_t bits = 0;
  // The integer array serves as raw bytes here: 400 bytes are 100 float frames. Only the reported
  // bit depth is checked, never the sample values.
  uint32_t f = Buffer(RKAL_FORMAT_MONO_FLOAT32, samples, 400, 48000);
  rkalGetBufferi(f, RKAL_BITS, &bits);
  EXPECT_EQ(bits, 32);
  rkalGetBufferi(f, RKAL_BITS, nullptr);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_VALUE);
  rkalGetBufferi(999, RKAL_BITS, &bits);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_NAME);
  rkalGetBufferi(f, 0x7777, &bits);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_ENUM);
  EXPECT_FALSE(rkalIsBuffer(0));
}

TEST_F(BufferSource, LoopPointsStayInsideTheBuffer) {
  static int16_t samples[1000];
  uint32_t b = Buffer(RKAL_FORMAT_MONO16, samples, 2000, 1000);  // 1000 frames, 1 s
  uint32_t s = Source();
  // The loop calls below go to the source but change the loop points of the buffer attached to it,
  // so without this line buf would not move.
  rkalSourcei(s, RKAL_BUFFER, int32_t(b));
  const ALbuffer& buf = *rkalFindBufferForTesting(b);
  struct Case {
    int32_t code;
    double seconds;
    uint32_t start, end;
  } cases[] = {
      {RKAL_LOOP_START, 0.2, 200, 1000},
      {RKAL_LOOP_END, 0.0, 200, 1000},   // 0 means the end
      {RKAL_LOOP_END, 0.1, 200, 201},    // before the start: start + 1
      {RKAL_LOOP_END, 5.0, 200, 1000},   // past the end
      {RKAL_LOOP_START, 2.0, 999, 1000}, // at most end - 1
      {RKAL_LOOP_START, std::nan(""), 0, 1000},
  };
  // The rows build on one another. At 1000 Hz, 0.2 s puts the start at frame 200, and the next
  // rows move only the end while 200 stays. An end of 0.1 s is frame 100, before the start, so it
  // becomes 201. NaN as a start gives frame 0.
  for (const Case& c : cases) {
    rkalSourced(s, c.code, c.seconds);
    EXPECT_EQ(buf.loopStart, c.start) << c.code << " " << c.seconds;
    EXPECT_EQ(buf.loopEnd, c.end) << c.code << " " << c.seconds;
  }
  // A play offset of 2 s in a 1 s buffer stops at 1000, the frame count itself, while a loop start
  // may go no further than 999.
  rkalSourcef(s, RKAL_SEC_OFFSET, 2.0f);
  EXPECT_EQ(Src(s).sampleOffset, 1000u);
}

TEST_F(BufferSource, WaveImages) {
  uint32_t id = rkalBufferDataFromWave(nullptr, 0);
  EXPECT_EQ(id, 0u);
  // The extra format bytes and the odd-sized chunk both have to be skipped correctly, pad byte
  // included, or the sample data is looked for at the wrong place.
  WaveSpec odd;
  odd.fmtExtra = 2;
  odd.otherChunk = "INFOabc";  // 7 bytes and a pad
  auto image = MakeWave(odd);
  id = rkalBufferDataFromWave(image.data(), image.size());
  ASSERT_NE(id, 0u);
  const ALbuffer& b = *rkalFindBufferForTesting(id);
  EXPECT_EQ(b.format, RKAL_FORMAT_MONO16);
  EXPECT_EQ(b.frames, 4u);
  EXPECT_EQ(b.frequency, 44100u);
  // Four mono 16-bit frames fill the last 8 bytes of the image, and the buffer points straight at
  // them. Nothing is copied, so the image has to outlive the buffer.
  EXPECT_EQ(b.data, image.data() + image.size() - 8);

  WaveSpec floatWave;
  floatWave.tag = 3;
  floatWave.bits = 32;
  WaveSpec overrun;
  overrun.dataSizeField = 9;  // one byte past the image
  WaveSpec badBits;
  badBits.bits = 24;
  badBits.dataBytes = 6;
  // A load that failed after adding its buffer would move the list's tail, so an unchanged tail
  // shows that the failures left nothing behind.
  const ALbuffer* lastBuffer = ctx->buffersTail;
  for (const WaveSpec& s : {floatWave, overrun, badBits}) {
    auto bad = MakeWave(s);
    EXPECT_EQ(rkalBufferDataFromWave(bad.data(), bad.size()), 0u);
  }
  // Cut anywhere, the image gives 0 and leaves no buffer behind.
  for (size_t n = 0; n + 1 < image.size(); ++n) EXPECT_EQ(rkalBufferDataFromWave(image.data(), n), 0u) << n;
  EXPECT_EQ(ctx->buffersTail, lastBuffer);
  // The loader reports failure through its 0 result alone and raises no library error.
  EXPECT_EQ(rkalGetError(), 0u);
}

TEST_F(BufferSource, ParameterErrors) {
  uint32_t s = Source();
  float f = 0;
  rkalGetSourcef(s, RKAL_PITCH, nullptr);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_VALUE);
  rkalGetSourcef(77, RKAL_PITCH, &f);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_NAME);
  rkalSourcef(77, RKAL_PITCH, 2.0f);  // unknown ids are ignored by setters
  EXPECT_EQ(rkalGetError(), 0u);
  struct Case {
    int32_t code;
    float value;
    uint32_t error;
  } cases[] = {
      {RKAL_PITCH, std::nanf(""), RKAL_INVALID_VALUE},
      {RKAL_PITCH, -1.0f, RKAL_INVALID_VALUE},
      {RKAL_GAIN, std::numeric_limits<float>::infinity(), RKAL_INVALID_VALUE},
      {RKAL_REFERENCE_DISTANCE, std::nanf(""), RKAL_INVALID_VALUE},
      {RKAL_MAX_DISTANCE, -2.0f, RKAL_INVALID_VALUE},
      {RKAL_CONE_OUTER_GAIN, 1.5f, RKAL_INVALID_VALUE},
      {RKAL_CONE_INNER_ANGLE, 361.0f, RKAL_INVALID_VALUE},
      {RKAL_DOPPLER_SCALE, 2.0f, RKAL_INVALID_VALUE},
      {0x4444, 1.0f, RKAL_INVALID_ENUM},
      {RKAL_PITCH, 2.0f, 0},
  };
  // Each error is read right after its call, which resets it, so the last row can expect 0
  // although the row before it failed.
  for (const Case& c : cases) {
    rkalSourcef(s, c.code, c.value);
    EXPECT_EQ(rkalGetError(), c.error) << std::hex << c.code;
  }
  EXPECT_EQ(Src(s).pitch, 2.0f);
  EXPECT_EQ(Geti(s, RKAL_LEADER), -1);
  EXPECT_EQ(Geti(s, RKAL_BYTE_OFFSET), 0);
  EXPECT_EQ(Geti(s, RKAL_MAX_DISTANCE), INT32_MAX);
  rkalSourcei(s, RKAL_LEADER, 999);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_VALUE);
  // Unlike rkalSourcef above, the pointer setter and the rewind do report an unknown id.
  rkalSourcep(999, RKAL_OUTPUT_BUS, nullptr);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_NAME);
  rkalSourceRewind(999);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_NAME);
  EXPECT_STREQ(rkalGetErrorString(0xA006), "Unknown error");
  rkalDistanceModel(0xD009);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_VALUE);
  rkalDistanceModel(RKAL_EXPONENT_FADE);
  EXPECT_EQ(rkalGetError(), 0u);
  EXPECT_EQ(ctx->distanceModel, RKAL_EXPONENT_FADE);
}

TEST_F(BufferSource, UnqueueNeedsProcessedBuffers) {
  static int16_t samples[8];
  uint32_t s = Source();
  uint32_t bufs[2] = {Buffer(RKAL_FORMAT_MONO16, samples, 8, 100), Buffer(RKAL_FORMAT_MONO16, samples, 8, 100)};
  rkalSourceQueueBuffers(s, 2, bufs);
  EXPECT_EQ(Geti(s, RKAL_BUFFERS_QUEUED), 2);
  // No block is mixed here, so the count of finished buffers is set by hand. Asking for two with
  // one finished fails as a whole and removes neither. Asking for one takes the oldest and lowers
  // both counts.
  Src(s).processed = 1;
  uint32_t out[2] = {0, 0};
  rkalSourceUnqueueBuffers(s, 2, out);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_VALUE);
  EXPECT_EQ(Geti(s, RKAL_BUFFERS_QUEUED), 2);
  rkalSourceUnqueueBuffers(s, 1, out);
  EXPECT_EQ(rkalGetError(), 0u);
  EXPECT_EQ(out[0], bufs[0]);
  EXPECT_EQ(Geti(s, RKAL_BUFFERS_QUEUED), 1);
  EXPECT_EQ(Geti(s, RKAL_BUFFERS_PROCESSED), 0);
}

TEST_F(BufferSource, DeletedSourcesComeBackWithTheirSettings) {
  uint32_t a = Source();
  rkalSourcef(a, RKAL_PITCH, 1.5f);
  rkalDeleteSources(1, &a);
  EXPECT_FALSE(rkalIsSource(a));
  uint32_t b = Source();
  // The freed id is handed out again with its old pitch, so a caller that wants defaults has to
  // set them. The next source finds no freed id and gets a new one.
  EXPECT_EQ(b, a);
  EXPECT_EQ(Src(b).pitch, 1.5f);
  EXPECT_EQ(Source(), a + 1);
}

TEST_F(BufferSource, ListenerCalls) {
  rkalListenerf(RKAL_GAIN, -0.5f);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_VALUE);
  EXPECT_EQ(ctx->listenerGain, 1.0f);
  rkalListener3f(RKAL_ORIENTATION, 0, 0, 0);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_ENUM);
  // The first three numbers are the direction the listener faces and the last three its up vector.
  // That takes six values, which is why the three-number call above is refused.
  const float orientation[6] = {0, 0, -1, 0, 1, 0};
  rkalListenerfv(RKAL_ORIENTATION, orientation);
  EXPECT_EQ(ctx->listenerAt[2], -1.0f);
  EXPECT_EQ(ctx->listenerUp[1], 1.0f);
  rkalListenerfv(RKAL_ORIENTATION, nullptr);
  EXPECT_EQ(rkalGetError(), RKAL_INVALID_VALUE);
  EXPECT_STREQ(rkalcGetString(device, 0x1005), "RKOpenAL Device");
  EXPECT_EQ(rkalcGetString(nullptr, 0x1005), nullptr);
}

}  // namespace
