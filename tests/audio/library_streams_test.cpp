// Ogg Vorbis streams, decode tasks and the decoders, on fixtures made by tools/ogg_writer.
#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "audio/library/stream_decoders.h"
#include "audio/library/vorbis_stream.h"
#include "library_test_util.h"
#include "support/temp_dir.h"

using namespace audio_test;

namespace {

// The directory is joined without a separator, so OGG_FIXTURE_DIR has to end in a slash.
std::string Fixture(const char* name) { return std::string(OGG_FIXTURE_DIR) + name; }

// A file that cannot be opened gives an empty vector and no error, which is why the first test
// asserts a minimum size.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The whole file through a plain Tremor decode: what every read must reproduce.
std::vector<int16_t> Reference(const std::vector<uint8_t>& bytes) {
  // totalLength counts frames, so the buffer holds frames times channels samples of 2 bytes.
  // GetSize is the number of bytes really written, and the result is cut to it.
  VorbisMemoryStream s(bytes.data(), uint32_t(bytes.size()));
  s.Open();
  std::vector<int16_t> out(size_t(s.totalLength) * size_t(s.channels));
  BufferDataDesc d(reinterpret_cast<uint8_t*>(out.data()), out.size() * 2, 0);
  s.Read(&d);
  out.resize(d.GetSize() / 2);
  return out;
}

bool Logged(const std::vector<std::string>& log, const std::string& line) {
  for (const std::string& l : log)
    if (l == line) return true;
  return false;
}

// Drives the stream classes directly, without starting the library. The log callback is installed
// for each test and removed afterwards.
class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the table stays valid after SetUp returns, for as long as the library may call
    // through it.
    static const RKALLoggingFunctions kLog{CollectLog};
    RKAL_SetLoggingFunction(&kLog);
    TakeLog();
  }
  void TearDown() override { RKAL_SetLoggingFunction(nullptr); }

  std::vector<uint8_t> mono = ReadFile(Fixture("tone48_mono.ogg"));
};

TEST_F(Streams, OpenReadsTheHeaderAndDecodesLikeTremor) {
  ASSERT_GT(mono.size(), 100u);
  VorbisMemoryStream s(mono.data(), uint32_t(mono.size()));
  s.Open();
  // State 2 means ready to decode. In this file 3 stands for a stream that has ended and 4 for an
  // error with a text.
  ASSERT_EQ(s.State(), 2u) << s.ErrorText();
  EXPECT_EQ(s.sampleRate, 48000);
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.totalLength, 24000);
  EXPECT_EQ(s.loopEnd, 24000);
  EXPECT_DOUBLE_EQ(s.duration, 0.5);
  const std::vector<int16_t> ref = Reference(mono);
  ASSERT_EQ(ref.size(), 24000u);

  // Loop off: the data plays to the end, then the stream has ended.
  std::vector<int16_t> all;
  // 16384 bytes are 8192 mono frames, so 24000 frames take two full reads and one of 7616. The
  // loop runs on the state and not on a count, so an extra empty read would do no harm.
  std::vector<uint8_t> block(16384);
  while (s.State() == 2) {
    BufferDataDesc d(block.data(), block.size(), 0);
    s.Read(&d);
    EXPECT_EQ(d.format, RKAL_FORMAT_MONO16);
    EXPECT_EQ(d.frequency, 48000u);
    const auto* p = reinterpret_cast<const int16_t*>(block.data());
    all.insert(all.end(), p, p + d.GetSize() / 2);
  }
  EXPECT_EQ(s.State(), 3u);
  // Decoding in blocks must give the same samples as the single large read in Reference.
  EXPECT_EQ(all, ref);
}

// Each entry in positions pairs a frame index within the buffer with the source frame that starts
// there, so a new entry marks a jump. The playback position can be derived from it across a loop.
TEST_F(Streams, LoopedReadStopsAtTheLoopEndAndMarksTheJump) {
  const std::vector<int16_t> ref = Reference(mono);
  VorbisMemoryStream s(mono.data(), uint32_t(mono.size()));
  s.Open();
  s.SetLoopStart(0.1);  // frame 4800
  s.SetLoopEnd(0.2);    // frame 9600
  s.SetLoop(true);
  std::vector<uint8_t> block(16384);
  BufferDataDesc d(block.data(), block.size(), 0);
  s.Read(&d);
  // The loop end is at 9600 and the first read stops at 8192, so the stream is still ready and the
  // buffer is completely filled.
  ASSERT_EQ(s.State(), 2u);
  ASSERT_EQ(d.GetSize(), 16384u);
  // 8192 frames: 0-8191 straight, no jump yet.
  ASSERT_EQ(d.positions.size(), 1u);
  EXPECT_EQ(d.positions[0], (std::pair<uint64_t, uint64_t>{0, 0}));
  BufferDataDesc e(block.data(), block.size(), 0);
  s.Read(&e);
  // From 8192: 1408 frames up to the loop end exactly, then the region again, and again.
  ASSERT_EQ(e.positions.size(), 3u);
  EXPECT_EQ(e.positions[0], (std::pair<uint64_t, uint64_t>{0, 8192}));
  EXPECT_EQ(e.positions[1], (std::pair<uint64_t, uint64_t>{1408, 4800}));
  EXPECT_EQ(e.positions[2], (std::pair<uint64_t, uint64_t>{6208, 4800}));
  const auto* p = reinterpret_cast<const int16_t*>(block.data());
  for (size_t i = 0; i < 1408; ++i) ASSERT_EQ(p[i], ref[8192 + i]) << i;
  for (size_t i = 1408; i < 6208; ++i) ASSERT_EQ(p[i], ref[4800 + i - 1408]) << i;
  for (size_t i = 6208; i < 8192; ++i) ASSERT_EQ(p[i], ref[4800 + i - 6208]) << i;
}

TEST_F(Streams, ATinyLoopHandsOverPartFilledBuffersInsteadOfSeekingWithoutEnd) {
  const std::vector<int16_t> ref = Reference(mono);
  VorbisMemoryStream s(mono.data(), uint32_t(mono.size()));
  s.Open();
  s.SetLoopEnd(2.0 / 48000);  // frames 0-1
  s.SetLoop(true);
  std::vector<uint8_t> block(16384);
  BufferDataDesc d(block.data(), block.size(), 0);
  s.Read(&d);
  EXPECT_EQ(s.State(), 2u);
  // 64 rounds of 2 frames at 2 bytes each are 256 bytes out of the 16384 offered, so a read gives
  // up after 64 jumps. The stream stays ready and the next read can go on from there.
  ASSERT_EQ(d.GetSize(), 64u * 2 * 2);
  // The starting position plus one entry for each of the 64 jumps.
  EXPECT_EQ(d.positions.size(), 65u);
  const auto* p = reinterpret_cast<const int16_t*>(block.data());
  for (size_t i = 0; i < 128; ++i) ASSERT_EQ(p[i], ref[i % 2]) << i;
}

TEST_F(Streams, LoopPointsAreKeptInsideTheSound) {
  // Times go in as seconds and come out as frames at 48000. In each row the result keeps 0 <=
  // start < end <= 24000, so a loop holds at least one frame. With start 0.2 and end 0.1, the end
  // would be frame 4800, before 9600, and becomes 9601.
  struct Case {
    double start, end;
    int64_t wantStart, wantEnd;
  };
  const Case cases[] = {
      {0.0, 0.0, 0, 24000},        // loop end 0 s is the end
      {0.2, 0.1, 9600, 9601},      // an end before the start: start + 1 frame
      {0.0, 9.0, 0, 24000},        // past the end: the end
      {0.0, -1.0, 0, 1},           // a negative end: frame 1
      {-1.0, 0.3, 0, 14400},       // a negative start: 0
      {9.0, 0.0, 23999, 24000},    // a start past the end: the last frame
      {NAN, NAN, 0, 24000},        // not a number: the whole sound
  };
  for (const Case& c : cases) {
    VorbisMemoryStream s(mono.data(), uint32_t(mono.size()));
    s.Open();
    // The start goes first because the end is checked against it.
    s.SetLoopStart(c.start);
    s.SetLoopEnd(c.end);
    EXPECT_EQ(s.loopStart, c.wantStart) << c.start << " " << c.end;
    EXPECT_EQ(s.loopEnd, c.wantEnd) << c.start << " " << c.end;
  }
}

TEST_F(Streams, AnEndedStreamDecodesAgainOnlyWhenItsPositionIsInTheLoop) {
  VorbisMemoryStream s(mono.data(), uint32_t(mono.size()));
  s.Open();
  s.Seek(0.25);
  ASSERT_EQ(s.position, 12000) << s.State() << s.ErrorText() << s.encodedLength << " " << s.readPosition;
  // The fields are set by hand to get an ended stream at a chosen position. At 12000 with the loop
  // end also at 12000, the position is outside the loop and the stream stays ended. With the end
  // moved to 24000 it lies inside and decoding resumes.
  s.state = CompressedAudioStream::kEnded;  // as a read that met the stream's end reports it
  s.totalLength = 12000;                    // ... with the position at that end
  s.loopEnd = 12000;
  s.SetLoop(true);
  EXPECT_EQ(s.State(), 3u);
  s.totalLength = 24000;
  s.loopEnd = 24000;
  s.state = CompressedAudioStream::kEnded;
  // Looping is already on, but the call looks at the position again, and that is what wakes the
  // stream.
  s.SetLoop(true);
  EXPECT_EQ(s.State(), 2u);
}

TEST_F(Streams, SeeksAndTheirFailures) {
  VorbisMemoryStream s(mono.data(), uint32_t(mono.size()));
  s.Open();
  s.Seek(0.0);  // the current frame: nothing to do
  EXPECT_EQ(s.State(), 2u);
  s.Seek(0.25);
  EXPECT_EQ(s.position, 12000);
  // 64 bytes are 32 mono frames, compared with the reference from frame 12000 on.
  std::vector<uint8_t> block(64);
  BufferDataDesc d(block.data(), block.size(), 0);
  s.Read(&d);
  EXPECT_EQ(std::memcmp(block.data(), Reference(mono).data() + 12000, 64), 0);
  // The sound lasts 0.5 s, so 1.0 is past its end. A bad seek puts the stream into the error
  // state, so each value gets a fresh stream.
  for (double bad : {1.0, -0.5, double(NAN)}) {
    VorbisMemoryStream t(mono.data(), uint32_t(mono.size()));
    t.Open();
    t.Seek(bad);
    EXPECT_EQ(t.State(), 4u) << bad;
    EXPECT_EQ(t.ErrorText(), "Invalid argument value.\n") << bad;
  }
}

TEST_F(Streams, BadDataAndMissingFilesEndInTheErrorState) {
  // 4 KB that start like another container and hold no Ogg page.
  std::vector<uint8_t> junk(4096, 0x5A);
  std::memcpy(junk.data(), "RIFF", 4);
  OggVorbis_File vf;
  struct Cursor {
    const std::vector<uint8_t>* b;
    size_t at = 0;
  } cur{&junk};
  // Copies what is left when more is asked for, and returns 0 at the end. It returns bytes, which
  // equals fread's item count as long as sz is 1. The null seek callback makes the source
  // unseekable.
  ov_callbacks cb{[](void* p, size_t sz, size_t n, void* ds) -> size_t {
                    auto* c = static_cast<Cursor*>(ds);
                    const size_t k = std::min(sz * n, c->b->size() - c->at);
                    std::memcpy(p, c->b->data() + c->at, k);
                    c->at += k;
                    return k;
                  },
                  nullptr, nullptr, nullptr};
  // The library's own answer for this data is taken first, so the comparison below checks how the
  // code becomes text without fixing which code it is.
  const int code = ov_open_callbacks(&cur, &vf, nullptr, 0, cb);
  ASSERT_LT(code, 0);
  VorbisMemoryStream s(junk.data(), uint32_t(junk.size()));
  s.Open();
  EXPECT_EQ(s.State(), 4u);
  EXPECT_EQ(s.ErrorText(), VorbisStream::GetErrorText(code));

  VorbisFileStream f("/nonexistent/dir/x.ogg");
  f.Open();
  EXPECT_EQ(f.State(), 4u);
  // The stream's own text has no newline, while the logged form below has one.
  EXPECT_EQ(f.ErrorText(), "Failed to open file stream");

  StreamInfo info;
  StreamInfo_ReadFile("/nonexistent/dir/x.ogg", &info);
  EXPECT_TRUE(Logged(TakeLog(), "2:Error: Failed to open file stream\n"));
  // A duration of -1 marks a file that could not be read. The same struct is then filled again by
  // a successful read.
  EXPECT_EQ(info.duration, -1.0);
  StreamInfo_ReadFile(Fixture("tone44_stereo.ogg").c_str(), &info);
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_DOUBLE_EQ(info.duration, 0.5);
}

TEST_F(Streams, MemorySeekCallback) {
  std::vector<uint8_t> bytes(100);
  VorbisMemoryStream s(bytes.data(), 100);
  // Each row starts at one position, seeks, and states the result and where the cursor ends up.
  // Origins 0, 1 and 2 count from the start, the current place and the end.
  struct Case {
    int64_t start, offset;
    int origin, result;
    int64_t position;
  };
  // Exactly 100, the end, is allowed. A target outside 0 to 100 returns -1 but still moves the
  // cursor to the nearer limit: from 10, an offset of -11 leaves it at 0. The unknown origin 7
  // returns -1 and leaves it at 10.
  const Case cases[] = {
      {10, 0, 2, 0, 100},  {10, 5, 0, 0, 5},     {10, 5, 1, 0, 15},  {10, 1, 2, -1, 100},
      {10, -11, 1, -1, 0}, {10, 3, 7, -1, 10},   {0, INT64_MAX, 1, -1, 100}, {50, INT64_MIN, 1, -1, 0},
  };
  for (const Case& c : cases) {
    s.readPosition = c.start;
    EXPECT_EQ(VorbisMemory_Seek(&s, c.offset, c.origin), c.result) << c.offset << " " << c.origin;
    EXPECT_EQ(s.readPosition, c.position) << c.offset << " " << c.origin;
  }
}

TEST_F(Streams, DecodeAllGivesTheWholeSoundOrARefusal) {
  void* samples = nullptr;
  uint32_t bytes = 0, format = 0, rate = 0;
  ASSERT_TRUE(VorbisMemoryStream_DecodeAll(mono.data(), uint32_t(mono.size()), &samples, &bytes, &format, &rate));
  // 24000 frames of 2 bytes each.
  EXPECT_EQ(bytes, 48000u);
  EXPECT_EQ(format, RKAL_FORMAT_MONO16);
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(std::memcmp(samples, Reference(mono).data(), bytes), 0);
  // The caller owns the decoded block and gives it back through the library's allocator, not
  // through free or delete.
  RkalAllocator().Free(samples);
  EXPECT_TRUE(TakeLog().empty());

  const std::vector<uint8_t> three = ReadFile(Fixture("tone48_3ch.ogg"));
  EXPECT_FALSE(VorbisMemoryStream_DecodeAll(three.data(), uint32_t(three.size()), &samples, &bytes, &format, &rate));
  EXPECT_TRUE(Logged(TakeLog(), "2:Error: Failed to set buffer format\n"));

  // A last page claiming 2^40 frames: refused before anything that size is allocated.
  std::vector<uint8_t> huge = mono;
  // Finds the last page by its capture pattern. That page runs to the end of the file, so the
  // checksum below can cover everything from here on.
  size_t last = 0;
  for (size_t i = 0; i + 4 <= huge.size(); ++i)
    if (std::memcmp(huge.data() + i, "OggS", 4) == 0) last = i;
  const uint64_t granule = uint64_t(1) << 40;
  // The granule position sits at byte 6 of an Ogg page header and takes 8 bytes. On the last page
  // it gives the length of the sound.
  std::memcpy(huge.data() + last + 6, &granule, 8);
  // The checksum field at byte 22 has to be zero while the sum is computed. With a wrong sum the
  // decoder would drop the page and never see the huge length.
  std::memset(huge.data() + last + 22, 0, 4);
  uint32_t crc = 0;
  for (size_t i = last; i < huge.size(); ++i) {
    // Ogg's CRC works from the top bit down with an initial value of 0 and no final inversion, so
    // the common reflected CRC-32 would not match.
    crc ^= uint32_t(huge[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  std::memcpy(huge.data() + last + 22, &crc, 4);
  EXPECT_FALSE(VorbisMemoryStream_DecodeAll(huge.data(), uint32_t(huge.size()), &samples, &bytes, &format, &rate));
  // 2^40 is 1099511627776, and the message carries the claimed size.
  EXPECT_TRUE(Logged(TakeLog(), "2:Error: Decoded size of the stream is too large (1099511627776 frames of 1 channels)\n"));

  std::vector<uint8_t> cut(mono.begin(), mono.begin() + 200);
  EXPECT_FALSE(VorbisMemoryStream_DecodeAll(cut.data(), uint32_t(cut.size()), &samples, &bytes, &format, &rate));
  // 200 bytes cannot hold the complete headers. Some error has to be logged, but its text is left
  // open.
  EXPECT_FALSE(TakeLog().empty());
}

// ---- In the library: decode tasks on the decoders, stepped by the sub-tick ----

class Decoding : public LibraryTest {
 protected:
  void SetUp() override {
    // Mode 0 has the decoders stepped by RKAL_SubTick and not by worker threads, which makes these
    // tests repeatable. It has to be set before the base SetUp starts the library, and goes back
    // to 1 after the library has shut down.
    AudioServices_SetDecodingModeForTesting(0);
    LibraryTest::SetUp();
    mono = ReadFile(Fixture("tone48_mono.ogg"));
  }
  void TearDown() override {
    LibraryTest::TearDown();
    AudioServices_SetDecodingModeForTesting(1);
  }

  // Builds an asset whose image is a 4-byte length and the Ogg data. Kind 103 is decoded as a
  // whole on load, kind 102 during playback through a task. Group 0 is prepared right here, while
  // a sound in another group waits for its group to load.
  int32_t AddOgg(const char* name, int32_t kind, const std::vector<uint8_t>& ogg, int32_t group = 0) {
    // The library gets a raw pointer into this image. A list never moves its elements when more
    // are added, and the fixture keeps them until after TearDown.
    std::vector<uint8_t>& image = images.emplace_back(4 + ogg.size());
    const uint32_t n = uint32_t(ogg.size());
    std::memcpy(image.data(), &n, 4);
    std::memcpy(image.data() + 4, ogg.data(), ogg.size());
    AudioAssetDesc d;
    d.name = name;
    d.kind = kind;
    // The image is already in the list, so the first index is 101 and later ones cannot collide.
    d.groupIndex = 100 + int32_t(images.size());
    d.groupId = group;
    int32_t index = -1;
    EXPECT_EQ(RKAL_AudioAssetAdd(&d, &index), 0u);
    EXPECT_EQ(RKAL_AudioSetData(group, d.groupIndex, image.data()), 0u);
    if (group == 0) Rkal().assets[size_t(index)]->Prepare();
    return index;
  }
  AudioDecoderManager& Manager() { return *Rkal().services->decoders; }
  // Decoder passes, blocks mixed, and the tick, as frames of a game do them.
  void Frame(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // The decoders run first, so the block mixed next finds data queued. The tick then handles
      // what the mix has finished.
      RKAL_SubTick();
      Mix();
      RKAL_Tick();
    }
  }

  std::vector<uint8_t> mono;
  std::list<std::vector<uint8_t>> images;
};

TEST_F(Decoding, DecodedOnLoadPlaysFromOneOwnedBuffer) {
  const int32_t sound = AddOgg("boom", 103, mono);
  EXPECT_TRUE(Logged(TakeLog(), "4:Decoding boom...\n"));
  AudioAsset* a = Rkal().assets[size_t(sound)];
  ASSERT_TRUE(a->HasBuffer());
  int32_t size = 0;
  rkalGetBufferi(a->deviceBuffer, RKAL_SIZE, &size);
  // The whole sound, 24000 frames of 2 bytes, in a single device buffer.
  EXPECT_EQ(size, 48000);
  const int32_t v = Play(sound);
  ASSERT_GT(v, 0);
  // No decoding task is involved, unlike kind 102 below.
  EXPECT_FALSE(Voice(v)->compressed);
  Mix();
  EXPECT_EQ(SourceFor(v)->state, RKAL_PLAYING);
}

TEST_F(Decoding, CompressedSoundPlaysThroughATask) {
  const int32_t sound = AddOgg("music", 102, mono);
  const int32_t v = Play(sound);
  ASSERT_GT(v, 0);
  EXPECT_TRUE(Voice(v)->compressed);
  // A new task waits in the decoder's list of new ones until that decoder's next pass, when it
  // becomes active.
  EXPECT_EQ(Manager().Decoder(0).NumNew(), 1u);
  Frame();
  EXPECT_EQ(Manager().Decoder(0).NumActive(), 1u);
  EXPECT_EQ(SourceFor(v)->state, RKAL_PLAYING);
  bool playing = false;
  RKAL_AudioIsPlaying(v, &playing);
  EXPECT_TRUE(playing);
  // It runs to its end: 0.5 s in 480-frame blocks, then the task ends as done.
  Frame(60);
  RKAL_AudioIsPlaying(v, &playing);
  // 24000 frames are 50 blocks of 480, and 61 have been mixed by now, so the voice has ended by
  // itself. The extra frame that follows lets the decoder drop the finished task.
  EXPECT_FALSE(playing);
  Frame();
  EXPECT_EQ(Manager().Decoder(0).NumActive(), 0u);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].stopped, 0);
  // Playing out must not send a message to a task that is already gone.
  EXPECT_FALSE(Logged(TakeLog(), "2:Error: Could not find decoding task for sound with id 400001\n"));
}

TEST_F(Decoding, StreamLoopsAndReadsItsPositionAcrossTheWrap) {
  uint32_t stream = 0;
  ASSERT_EQ(RKAL_StreamCreate(Fixture("tone48_mono.ogg").c_str(), &stream), 0u);
  // Stream ids start at 300000 and are played through the same call as sounds.
  EXPECT_EQ(stream, 300000u);
  float duration = 0;
  RKAL_AudioGetDuration(int32_t(stream), &duration);
  EXPECT_FLOAT_EQ(duration, 0.5f);
  const int32_t v = Play(int32_t(stream), 0.0, true);
  ASSERT_GT(v, 0);
  ASSERT_EQ(RKAL_LoopSetEnd(v, 0.2), 0u);
  Frame(2);
  ALsource* s = SourceFor(v);
  ASSERT_EQ(s->state, RKAL_PLAYING);
  // 0.2 s = 20 blocks: past the loop end the position starts again from 0.
  Frame(21);
  float pos = -1;
  ASSERT_EQ(RKAL_AudioGetPlaybackPosition(v, &pos), 0u);
  // 2 + 21 = 23 blocks are 11040 frames, or 0.23 s. Less one loop of 0.2 s that leaves 0.03 s.
  EXPECT_NEAR(pos, 23 * 480 / 48000.0 - 0.2, 1e-4);
  // A seek: flushed, decoded from the new place.
  ASSERT_EQ(RKAL_AudioSetPlaybackPosition(v, 0.1f), 0u);
  Frame();
  RKAL_AudioGetPlaybackPosition(v, &pos);
  // The one block mixed after the seek adds 0.01 s to 0.1.
  EXPECT_NEAR(pos, 0.11, 1e-4);
  EXPECT_TRUE(TakeLog().size() < 3);
  ASSERT_EQ(RKAL_StreamFree(stream), 0u);
  bool playing = true;
  RKAL_AudioIsPlaying(v, &playing);
  // Freeing the stream also ends the voice that plays it, and the id is unknown from then on.
  EXPECT_FALSE(playing);
  EXPECT_EQ(RKAL_StreamFree(stream), 5u);
}

TEST_F(Decoding, FailedTasksStopOnlyTheirVoice) {
  std::vector<uint8_t> junk(2048, 0x33);
  const int32_t bad = AddOgg("bad", 102, junk);
  const int32_t good = AddOgg("good", 102, mono);
  const int32_t vb = Play(bad), vg = Play(good);
  uint32_t missing = 0;
  // Creating a stream from a missing file succeeds and just logs the error. The failure of
  // playback comes later, from the task.
  ASSERT_EQ(RKAL_StreamCreate("/nonexistent/x.ogg", &missing), 0u);
  EXPECT_TRUE(Logged(TakeLog(), "2:Error: Failed to open file stream\n"));
  const int32_t vm = Play(int32_t(missing));
  Frame();
  const auto log = TakeLog();
  // The task's line has no newline, which tells it apart from the one logged at creation.
  EXPECT_TRUE(Logged(log, "2:Error: Failed to open file stream"));
  size_t notVorbis = 0;
  // Counts the error lines other than the missing file's. There must be exactly one, for the junk
  // data, whatever its wording.
  for (const std::string& l : log) notVorbis += l.rfind("2:Error: ", 0) == 0 && l != "2:Error: Failed to open file stream";
  EXPECT_EQ(notVorbis, 1u);
  bool playing = true;
  RKAL_AudioIsPlaying(vb, &playing);
  EXPECT_FALSE(playing);
  RKAL_AudioIsPlaying(vm, &playing);
  EXPECT_FALSE(playing);
  RKAL_AudioIsPlaying(vg, &playing);
  EXPECT_TRUE(playing);
  Frame();
  EXPECT_TRUE(TakeLog().empty());  // logged once
  size_t stopped = 0;
  for (const auto& r : Records()) stopped += r.stopped;
  // The two failed voices are recorded as stopped and not as played out.
  EXPECT_EQ(stopped, 2u);
}

TEST_F(Decoding, AnUnloadedGroupKeepsItsDataWhileATaskStillReadsIt) {
  uint32_t music = 0;
  ASSERT_EQ(RKAL_GroupCreate("music", &music), 0u);
  const int32_t sound = AddOgg("theme", 102, mono, int32_t(music));
  int data = 0;
  // The address of a local stands in for the group's data. The library has to hand back this very
  // pointer when it lets go of it.
  ASSERT_EQ(RKAL_GroupLoad(music, &data), 0u);
  // Loading finishes in the background and is noticed by the tick. The bound is 2000 waits of 1
  // ms.
  for (int i = 0; i < 2000 && !Rkal().groups.IsLoaded(int32_t(music)); ++i) {
    RKAL_Tick();
    AudioThread::SleepMs(1);
  }
  ASSERT_TRUE(Rkal().groups.IsLoaded(int32_t(music)));
  const int32_t v = Play(sound, 0.0, true);
  Frame(2);
  ASSERT_EQ(RKAL_GroupUnload(music), 0u);
  // No decoder pass: the voice fades and ends, but its task has not seen the stop yet.
  for (int i = 0; i < 20; ++i) {
    // Mix and tick without RKAL_SubTick: the voice can finish its fade while the decoder still
    // holds its task.
    Mix();
    RKAL_Tick();
  }
  EXPECT_EQ(Voice(v)->active, 0);
  void* back = nullptr;
  // 8 means there is nothing to take back. Returning the data now would let the owner free memory
  // that the task still reads.
  EXPECT_EQ(RKAL_GroupPopUnloadedData(&back), 8u);
  Frame(2);  // the task ends and is destroyed; then the data goes back
  RKAL_Tick();
  ASSERT_EQ(RKAL_GroupPopUnloadedData(&back), 0u);
  EXPECT_EQ(back, &data);
}

TEST_F(Decoding, TasksSpreadOverDecodersAndMessagesWaitForAdoption) {
  const int32_t sound = AddOgg("music", 102, mono);
  const int32_t a = Play(sound, 0.0, true), b = Play(sound, 0.0, true);
  // The second play goes to the next decoder and not behind the first one.
  EXPECT_EQ(Manager().Decoder(0).NumNew(), 1u);
  EXPECT_EQ(Manager().Decoder(1).NumNew(), 1u);
  // Posted before any pass: waits in the inbox, reaches the task at the next pass.
  ASSERT_EQ(RKAL_AudioStop(a), 0u);
  // The task has not been adopted yet, so the stop waits in the inbox. The next pass takes in the
  // new task and its message together.
  EXPECT_EQ(Manager().Decoder(0).NumInbox(), 1u);
  RKAL_SubTick();
  EXPECT_EQ(Manager().Decoder(0).NumInbox(), 0u);
  EXPECT_EQ(Manager().Decoder(0).NumActive(), 0u);  // done at once, not failed
  EXPECT_EQ(Manager().Decoder(1).NumActive(), 1u);
  RKAL_Tick();
  EXPECT_TRUE(TakeLog().empty());
  // A message for a task already gone, and one for a finished task waiting for the tick.
  Audio_PostDecoderMessage(uint32_t(a), 3, 0.1);
  // The tick above has destroyed the task, so the message finds no receiver and is logged as an
  // error.
  EXPECT_TRUE(Logged(TakeLog(), "2:Error: Could not find decoding task for sound with id " + std::to_string(a) + "\n"));
  ASSERT_EQ(RKAL_AudioStop(b), 0u);
  RKAL_SubTick();
  // After the sub-tick the task has finished, but no tick has removed it yet. A message in this
  // gap is turned down with a warning and not an error.
  Audio_PostDecoderMessage(uint32_t(b), 0, 1.0);
  EXPECT_TRUE(Logged(TakeLog(), "3:Warning: Message for sound with id " + std::to_string(b) +
                                    " was rejected as it has finished and is waiting to deinitialise\n"));
}

TEST_F(Decoding, InitialSeekComesAfterTheLoopSettings) {
  const int32_t sound = AddOgg("music", 102, mono);
  Rkal().assets[size_t(sound)]->startOffset = 0.25f;
  const int32_t v = Play(sound);
  Frame();
  float pos = 0;
  RKAL_AudioGetPlaybackPosition(v, &pos);
  // The asset's start offset of 0.25 s plus one mixed block of 0.01 s. Without an offset, the
  // second voice stands at 0.01 after its block.
  EXPECT_NEAR(pos, 0.26, 1e-4);
  AudioPlayDesc d;
  d.soundId = sound;
  d.offset = 0.0;
  Rkal().assets[size_t(sound)]->startOffset = 0.0f;
  int32_t w = -1;
  RKAL_AudioPlay(&d, &w);
  Frame();
  RKAL_AudioGetPlaybackPosition(w, &pos);
  EXPECT_NEAR(pos, 0.01, 1e-4);
}

TEST_F(Decoding, VoiceCountSizesTheQueuePool) {
  // These sizes fit half the voice count, but at least 32 and no more than the count itself: 48
  // would give 24 and gets 32, while 20 stays 20.
  for (auto [n, pool] : {std::pair{20, 20u}, {48, 32u}, {64, 32u}, {200, 100u}}) {
    ASSERT_EQ(RKAL_EngineSetNumVoices(n), 0u);
    EXPECT_EQ(Rkal().services->queuePool->Size(), pool) << n;
  }
  // Queues past those made come when taken: a huge count allocates nothing up front.
  AudioServices_SetNumVoices(100000);
  EXPECT_EQ(Rkal().services->queuePool->Size(), 50000u);
  // The pool's size is a limit and not a stock: at most 64 queues are ready although 50000 are
  // allowed.
  EXPECT_LE(Rkal().services->queuePool->FreeCount(), 64u);
  AudioServices_SetNumVoices(200);  // back to the sources that exist
}

// Suspension with the real worker threads.
TEST(DecoderWorkers, SuspendReturnsOnlyWhenAllFourParked) {
  // Mode 1 uses the real worker threads and has to be chosen before RKAL_Init creates them.
  AudioServices_SetDecodingModeForTesting(1);
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);
  RKAL_ResetProcessState();
  RKAL_Init();
  AudioDecoderManager& m = *Rkal().services->decoders;
  ASSERT_EQ(m.Mode(), 1u);
  RKAL_Unsuspend();  // while running: nothing
  EXPECT_FALSE(AudioServices_IsSuspended());
  RKAL_Suspend();
  // Read straight after the call with no wait, so Suspend itself has to block until the four
  // workers have parked.
  EXPECT_EQ(m.Parked(), 4u);
  EXPECT_TRUE(AudioServices_IsSuspended());
  RKAL_Suspend();  // a second call: nothing
  EXPECT_EQ(m.Parked(), 4u);
  RKAL_Unsuspend();
  EXPECT_EQ(m.Parked(), 0u);
  // A second round shows that the count of parked workers starts from zero after a resume.
  RKAL_Suspend();
  EXPECT_EQ(m.Parked(), 4u);
  // A quit that did not wake the parked workers would wait for them forever.
  RKAL_Quit();  // joins workers that are parked
  RKAL_ResetProcessState();
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace

namespace {

// Heard through SDL's disk driver at its own pace, decoded by the four workers.
TEST(StreamDisk, AMonoToneComesOutAsTremorDecodedItOnBothChannelsAcrossALoop) {
  AudioServices_SetDecodingModeForTesting(1);
  std::string dir = test_temp::Path("audio_stream_XXXXXX");
  // mkdtemp replaces the X characters inside dir, so the output path can be put together only
  // after this call.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = std::string(dir) + "/out.raw";
  // Both variables have to be set before RKAL_Init, which opens the device.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  RKAL_ResetProcessState();
  uint32_t g0 = 0;
  RKAL_GroupCreate("audiogroup_default", &g0);
  RKAL_Init();
  ALCdevice_struct* device = rkalcGetContextsDevice(rkalcGetCurrentContext());
  // If the library fell back to its null device, no file would be written and the checks below
  // would fail for a misleading reason.
  EXPECT_EQ(dynamic_cast<ALCdevice_null*>(device), nullptr) << "the disk driver did not open";
  uint32_t rate = 0;
  RKAL_EngineGetSampleRate(&rate);
  uint32_t stream = 0;
  ASSERT_EQ(RKAL_StreamCreate(Fixture("tone48_mono.ogg").c_str(), &stream), 0u);
  AudioPlayDesc d;
  d.soundId = int32_t(stream);
  d.loop = 1;
  int32_t voice = -1;
  ASSERT_EQ(RKAL_AudioPlay(&d, &voice), 0u);
  ASSERT_GT(voice, 0);
  // 0.5 s of sound, heard for about 0.8 s: one jump back to the start.
  const uint64_t start = device->blocksMixed.load();
  // 80 blocks of 480 frames are 38400 frames, or 0.8 s, so the jump at frame 24000 is included.
  // The loop gives up after 4000 waits of 1 ms if the device stalls.
  for (int i = 0; i < 4000 && device->blocksMixed.load() < start + 80; ++i) {
    RKAL_Tick();
    AudioThread::SleepMs(1);
  }
  // The library is shut down before the file is read, so the device has finished writing to it.
  RKAL_Quit();
  RKAL_ResetProcessState();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // File and directory are removed before the remaining assertions, so a failed comparison leaves
  // nothing on disk.
  std::remove(path.c_str());
  rmdir(dir.c_str());
  ASSERT_EQ(rate, 48000u) << "the comparison needs equal rates";
  // The file holds 4-byte floats, left and right in turn, so a frame takes 8 bytes.
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  const std::vector<int16_t> ref = Reference(ReadFile(Fixture("tone48_mono.ogg")));
  ASSERT_EQ(ref.size(), 24000u);
  // Align on the first sample heard.
  size_t j = 0, k = 0;
  while (j < ref.size() && std::abs(ref[j]) < 64) ++j;
  while (k + 1 < out.size() && std::fabs(out[k]) < 0.70711f * 64 / 32768) k += 2;
  ASSERT_LT(k, out.size());
  // The device queue may run dry on a busy machine, and SDL then writes silence: such gaps are
  // stepped over, everything else must follow the decoded samples, through the loop jump.
  size_t at = k / 2, n = j, compared = 0;
  const size_t frames = out.size() / 2;
  // at walks the recording and n the decoded sound. The limit of 36000 frames is one and a half
  // loops.
  for (; at < frames && n < j + 36000; ++at) {
    // The modulo carries the comparison over the loop jump. A mono sound reaches each channel at
    // 0.70711 of its level, half the power per side.
    const float want = float(ref[n % 24000]) / 32768.0f * 0.70711f;
    // Steps over a gap by moving at and leaving n in place. A frame whose wanted value is itself
    // zero is compared as usual, so n keeps up.
    if (out[2 * at] == 0.0f && out[2 * at + 1] == 0.0f && want != 0.0f) continue;
    ASSERT_NEAR(out[2 * at], want, 1e-5) << "frame " << n;
    ASSERT_NEAR(out[2 * at + 1], want, 1e-5) << "frame " << n;
    ++n;
    ++compared;
  }
  // More than 30000 matched frames out of a loop of 24000 means that the jump back to the start
  // was among them.
  EXPECT_GT(compared, 30000u) << "less than one loop was heard";
}

}  // namespace
