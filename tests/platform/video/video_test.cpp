/*
 * Checks the video layer against files whose content is known by formula. Make writes a clip
 * through testvideo::Write into a fresh temporary directory, with Colour and Tone as the default
 * picture and sound. The tests open it by path or through callbacks over memory, read samples
 * until the end, and recompute what each pixel or sample has to be. Times are in units of 100 ns,
 * so a frame at 10 fps lasts 1000000. The later tests join, cut or forge files to see sizes change
 * and opens fail.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/video/make_video.h"
#include "platform/video/video.h"
#include "support/temp_dir.h"

namespace {

// Gives a colour that depends on position and frame, so a shifted row, swapped channel or wrong
// frame shows up. Each part wraps at 8 bits. Frame 2 at (1, 1) has red 7 + 80 = 87, green 13 and
// blue 2, which is 0x570D02.
uint32_t Colour(int frame, int x, int y) {
  const uint32_t r = static_cast<uint32_t>(x * 7 + frame * 40) & 0xFF;
  const uint32_t g = static_cast<uint32_t>(y * 13) & 0xFF;
  const uint32_t b = static_cast<uint32_t>((x ^ y) * 5 + frame) & 0xFF;
  return r << 16 | g << 8 | b;
}

// Each channel has its own band: 1000 to 1049 for channel 0, 2000 to 2049 for channel 1. Swapped
// channels therefore differ, and since no value is zero or negative the down-mix check can ask for
// positive results.
int16_t Tone(int channel, int64_t i) { return static_cast<int16_t>((channel + 1) * 1000 + (i % 50)); }

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = test_temp::Path("video_test_XXXXXX");
    // mkdtemp replaces the X's in the string itself, hence the mutable data(). dir takes the name
    // only once the directory exists.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Takes the spec by value so that the defaults can be filled in without touching the caller's
  // copy. A failed write is reported but does not stop the test, and the path is returned all the
  // same.
  std::string Make(const std::string& name, testvideo::Spec spec) {
    const std::string path = dir + "/" + name;
    if (!spec.pixel) spec.pixel = Colour;
    if (!spec.audio) spec.audio = Tone;
    const std::string err = testvideo::Write(path, spec);
    EXPECT_EQ(err, "") << path;
    return path;
  }
  // Half a second of video and stereo sound: 5 frames at 10 fps and 4000 samples per channel. The
  // odd sizes 33 and 17 are not a multiple of any block size, which exercises row padding and
  // edges.
  static testvideo::Spec Small() {
    testvideo::Spec s;
    s.width = 33;
    s.height = 17;
    s.frames = 5;
    s.fps = 10;
    s.audioChannels = 2;
    s.audioRate = 8000;
    return s;
  }

  std::string dir;
};

// A file held in memory, with the two callbacks a video::Reader needs; u is the Memory itself. The
// position must stay at or below bytes.size(), because Read subtracts the two as unsigned numbers.
struct Memory {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  static int32_t Read(void* u, uint8_t* buf, int32_t size) {
    auto* m = static_cast<Memory*>(u);
    // Near the end the read comes up short, and at the end it returns 0.
    const size_t n = std::min(static_cast<size_t>(size), m->bytes.size() - m->at);
    memcpy(buf, m->bytes.data() + m->at, n);
    m->at += n;
    return static_cast<int32_t>(n);
  }
  static int64_t Seek(void* u, int64_t offset, int32_t whence) {
    auto* m = static_cast<Memory*>(u);
    // This request only asks for the length and leaves the position alone. Other whence values are
    // taken as an offset from the start.
    if (whence == video::kReaderSize) return static_cast<int64_t>(m->bytes.size());
    // An offset equal to the size is allowed and puts the next read at the end.
    if (offset < 0 || static_cast<size_t>(offset) > m->bytes.size()) return -1;
    m->at = static_cast<size_t>(offset);
    return offset;
  }
};

std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every frame's pixels equal the encoded colours, alpha 255, padding never part of a row.
void ExpectFrame(const video::Sample& s, int frame) {
  ASSERT_EQ(s.kind, video::SampleKind::Video);
  ASSERT_EQ(s.width, 33);
  ASSERT_EQ(s.height, 17);
  ASSERT_GE(s.stride, 33 * 4);
  // The last row need not carry padding, so 16 full strides plus 33 * 4 = 132 bytes of pixels are
  // enough.
  ASSERT_GE(s.size, static_cast<size_t>(s.stride) * 16 + 33 * 4);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const uint8_t* p = s.data + y * s.stride + x * 4;
      const uint32_t c = Colour(frame, x, y);
      ASSERT_EQ(p[0], c >> 16 & 0xFF) << frame << " " << x << "," << y;
      ASSERT_EQ(p[1], c >> 8 & 0xFF) << frame << " " << x << "," << y;
      ASSERT_EQ(p[2], c & 0xFF) << frame << " " << x << "," << y;
      ASSERT_EQ(p[3], 255);
    }
  }
}

TEST_F(VideoTest, ScansAndDecodesEveryFrameAndAllTheSoundInOrder) {
  const std::string path = Make("a.mkv", Small());
  // Starts as an error, so the check for None below proves that a successful Open writes it.
  video::Error err = video::Error::OpenFailed;
  video::Source* src = video::Open(path.c_str(), &err);
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(err, video::Error::None);
  const video::StreamInfo& info = video::Info(src);
  EXPECT_TRUE(info.hasVideo);
  EXPECT_TRUE(info.hasAudio);
  EXPECT_TRUE(info.seekable);
  EXPECT_EQ(info.width, 33);
  EXPECT_EQ(info.height, 17);
  EXPECT_NEAR(info.frameRate, 10.0, 0.01);
  EXPECT_EQ(info.sampleRate, 8000);
  EXPECT_EQ(info.channels, 2);
  // 5 frames at 10 fps last 0.5 s, or 5e6 units; the tolerance is 10 ms.
  EXPECT_NEAR(static_cast<double>(info.duration), 5e6, 1e5);

  int frames = 0;
  size_t audioBytes = 0;
  int64_t lastAudioEnd = 0;
  video::Sample s;
  video::ReadResult r;
  while ((r = video::ReadSample(src, &s, &err)) == video::ReadResult::Sample) {
    if (s.kind == video::SampleKind::Video) {
      EXPECT_EQ(s.time, frames * 1000000LL);
      EXPECT_EQ(s.duration, 1000000);
      EXPECT_FALSE(s.formatChanged);
      ExpectFrame(s, frames);
      ++frames;
    } else {
      EXPECT_EQ(s.channels, 2);
      EXPECT_EQ(s.sampleRate, 8000);
      // Each block has to begin where the one before ended, give or take 200 units, which is 20
      // microseconds.
      EXPECT_NEAR(static_cast<double>(s.time), static_cast<double>(lastAudioEnd), 200);
      lastAudioEnd = s.time + s.duration;
      auto* pcm = reinterpret_cast<const int16_t*>(s.data);
      // A stereo 16-bit sample takes 4 bytes, so the bytes read so far give the index of this
      // block's first sample. A lost or repeated sample would shift all the Tone values after it.
      const int64_t first = static_cast<int64_t>(audioBytes / 4);
      for (size_t i = 0; i < s.size / 4; ++i) {
        ASSERT_EQ(pcm[i * 2], Tone(0, first + static_cast<int64_t>(i)));
        ASSERT_EQ(pcm[i * 2 + 1], Tone(1, first + static_cast<int64_t>(i)));
      }
      audioBytes += s.size;
    }
  }
  EXPECT_EQ(r, video::ReadResult::End);
  EXPECT_EQ(frames, 5);
  // 4000 samples in 2 channels of 2 bytes make 16000 bytes.
  EXPECT_EQ(audioBytes, 4000u * 2 * 2);
  // Reading again after the end must report the end again.
  EXPECT_EQ(video::ReadSample(src, &s, &err), video::ReadResult::End);
  video::Close(src);
}

// Deferred frames: skipped ones are never converted, and the one asked for comes out the same
// whether written straight into tight rows (a width of whole 16-pixel groups) or copied out of
// the padded buffer.
TEST_F(VideoTest, DeferredFramesConvertOnlyWhenAskedFor) {
  for (int width : {32, 33}) {
    SCOPED_TRACE(width);
    testvideo::Spec spec = Small();
    spec.width = width;
    const std::string path = Make("d" + std::to_string(width) + ".mkv", spec);
    video::Error err;
    video::Source* src = video::Open(path.c_str(), &err);
    ASSERT_NE(src, nullptr);
    video::SetDeferredFrames(src, true);
    // The 16 extra bytes behind the picture are a guard: they must still be 0xEE after the copy,
    // or a vector write ran over the last row.
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * 17 * 4 + 16, 0xEE);
    // Nothing has been read yet, so there is no frame to copy.
    EXPECT_FALSE(video::CopyFrame(src, rgba.data(), width, 17));
    video::Sample s;
    // Starting at -1 makes this the index of the last frame read, so the loop stops with frame 2
    // current and frames 0 and 1 skipped.
    int frame = -1;
    while (frame < 2 && video::ReadSample(src, &s, &err) == video::ReadResult::Sample) {
      if (s.kind != video::SampleKind::Video) continue;
      EXPECT_EQ(s.data, nullptr);
      ++frame;
    }
    ASSERT_EQ(frame, 2);
    ASSERT_TRUE(video::CopyFrame(src, rgba.data(), width, 17));
    // A size other than the frame's own is refused.
    EXPECT_FALSE(video::CopyFrame(src, rgba.data(), width + 1, 17));
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = rgba.data() + (y * width + x) * 4;
        const uint32_t c = Colour(2, x, y);
        ASSERT_EQ((uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]), c) << x << "," << y;
        ASSERT_EQ(p[3], 255);
      }
    for (size_t i = static_cast<size_t>(width) * 17 * 4; i < rgba.size(); ++i) ASSERT_EQ(rgba[i], 0xEE);
    // LastFrame hands out pixels even in deferred mode, where ReadSample left data null.
    ASSERT_TRUE(video::LastFrame(src, &s));
    EXPECT_EQ(s.time, 2000000);
    ASSERT_NE(s.data, nullptr);
    // Row 5 is compared by itself because the stored frame may have a wider stride than the tight
    // copy.
    EXPECT_EQ(memcmp(s.data + s.stride * 5, rgba.data() + width * 4 * 5, width * 4), 0);
    video::Close(src);
  }
}

// Strip by strip (a frame taller than one strip, rows of whole 16-pixel groups): the strips come
// top to bottom, cover the frame once, and the bytes equal the whole frame's conversion.
TEST_F(VideoTest, StripsCoverTheFrameAndMatchTheWholeConversion) {
  for (bool mpeg4 : {false, true}) {
    SCOPED_TRACE(mpeg4);
    testvideo::Spec spec = Small();
    spec.width = 48, spec.height = 90, spec.mpeg4 = mpeg4, spec.audioChannels = 0;
    const std::string path = Make(mpeg4 ? "s4.mkv" : "s.mkv", spec);
    video::Error err;
    video::Source* src = video::Open(path.c_str(), &err);
    ASSERT_NE(src, nullptr);
    video::SetDeferredFrames(src, true);
    video::Sample s;
    int frame = -1;
    while (frame < 1 && video::ReadSample(src, &s, &err) == video::ReadResult::Sample)
      if (s.kind == video::SampleKind::Video) ++frame;
    ASSERT_EQ(frame, 1);
    // Records the first row and row count of each strip. Add is static to fit a plain callback,
    // and the context pointer brings the object back.
    struct Strips {
      std::vector<std::pair<int32_t, int32_t>> seen;
      static void Add(void* c, int32_t y, int32_t n) { static_cast<Strips*>(c)->seen.emplace_back(y, n); }
    } strips;
    std::vector<uint8_t> rgba(size_t(spec.width) * spec.height * 4, 0xEE);
    ASSERT_TRUE(video::CopyFrame(src, rgba.data(), spec.width, spec.height, &Strips::Add, &strips));
    ASSERT_GT(strips.seen.size(), 1u);
    // Each strip must start where the last one ended. Together with the final check against the
    // height, this rules out gaps, overlaps and a wrong order.
    int32_t next = 0;
    for (const auto& [y, n] : strips.seen) {
      EXPECT_EQ(y, next);
      EXPECT_GT(n, 0);
      next = y + n;
    }
    EXPECT_EQ(next, spec.height);
    ASSERT_TRUE(video::LastFrame(src, &s));  // converted whole into the layer's own store
    // Goes row by row, since s.stride may exceed the tight 48 * 4 bytes of the copy.
    for (int y = 0; y < spec.height; ++y)
      ASSERT_EQ(memcmp(s.data + size_t(s.stride) * y, rgba.data() + size_t(spec.width) * 4 * y, spec.width * 4), 0) << y;
    // Copied out of the store: strips too.
    strips.seen.clear();
    ASSERT_TRUE(video::CopyFrame(src, rgba.data(), spec.width, spec.height, &Strips::Add, &strips));
    EXPECT_GT(strips.seen.size(), 1u);
    EXPECT_EQ(strips.seen.back().first + strips.seen.back().second, spec.height);
    video::Close(src);
  }
}

// Mono stays mono, stereo stays stereo and six channels are mixed to two. Only the first two can
// be compared exactly with Tone.
TEST_F(VideoTest, SoundIsSixteenBitMonoOrStereo) {
  struct Case {
    int channels, expected;
    bool exact;
  };
  for (const Case c : {Case{1, 1, true}, Case{2, 2, true}, Case{6, 2, false}}) {
    SCOPED_TRACE(c.channels);
    // With the width left at 0 the file has sound only, and Write then makes one second of it:
    // 22050 samples per channel.
    testvideo::Spec spec;
    spec.audioChannels = c.channels;
    spec.audioRate = 22050;
    const std::string path = Make("s" + std::to_string(c.channels) + ".mkv", spec);
    video::Error err;
    video::Source* src = video::Open(path.c_str(), &err);
    ASSERT_NE(src, nullptr) << static_cast<int>(err);
    EXPECT_FALSE(video::Info(src).hasVideo);
    EXPECT_EQ(video::Info(src).sourceChannels, c.channels);
    EXPECT_EQ(video::Info(src).channels, c.expected);
    size_t bytes = 0;
    video::Sample s;
    while (video::ReadSample(src, &s, &err) == video::ReadResult::Sample) {
      ASSERT_EQ(s.kind, video::SampleKind::Audio);
      ASSERT_EQ(s.channels, c.expected);
      auto* pcm = reinterpret_cast<const int16_t*>(s.data);
      // Index of the block's first sample, from 2 bytes per value and c.expected values per
      // sample.
      const int64_t first = static_cast<int64_t>(bytes / (2 * c.expected));
      for (size_t i = 0; i < s.size / (2 * c.expected); ++i) {
        for (int ch = 0; ch < c.expected; ++ch) {
          const int16_t v = pcm[i * c.expected + ch];
          if (c.exact) ASSERT_EQ(v, Tone(ch, first + static_cast<int64_t>(i)));
          else ASSERT_GT(v, 0);  // a down-mix of positive channels, not raw interleaved data
        }
      }
      bytes += s.size;
    }
    // Reaching the end is no error, so err has to be None after the loop.
    EXPECT_EQ(err, video::Error::None);
    EXPECT_EQ(bytes, 22050u * 2 * c.expected);
    video::Close(src);
  }
}

TEST_F(VideoTest, SeekShowsTheFrameOfTheNewPosition) {
  testvideo::Spec spec = Small();
  spec.frames = 10;
  const std::string path = Make("seek.mkv", spec);
  video::Error err;
  video::Source* src = video::Open(path.c_str(), &err);
  ASSERT_NE(src, nullptr);
  video::Sample s;
  // One sample is read first, so the seeks start from a decoder already at work.
  ASSERT_EQ(video::ReadSample(src, &s, &err), video::ReadResult::Sample);
  // One jump forward, then two back, the last to the very start.
  for (int target : {6, 2, 0}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(video::Seek(src, target * 1000000LL, &err)) << static_cast<int>(err);
    // Sound may come first after a seek. The first video sample has to be the target frame itself,
    // not an earlier one the decoder passed on its way.
    do ASSERT_EQ(video::ReadSample(src, &s, &err), video::ReadResult::Sample);
    while (s.kind != video::SampleKind::Video);
    EXPECT_EQ(s.time, target * 1000000LL);
    ExpectFrame(s, target);
  }
  video::Close(src);
}

TEST_F(VideoTest, ReaderSourcesAndTheirSeekCapability) {
  const std::string path = Make("r.mkv", Small());
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable);
    // A new Memory for each pass, because the last one ended with its position moved.
    Memory mem{Slurp(path)};
    // Without a seek callback the source has to report itself as not seekable.
    video::Reader reader{&mem, Memory::Read, seekable ? Memory::Seek : nullptr};
    video::Error err;
    video::Source* src = video::OpenReader(reader, &err);
    ASSERT_NE(src, nullptr) << static_cast<int>(err);
    EXPECT_EQ(video::Info(src).seekable, seekable);
    // A refused seek must leave the source readable from where it was, which the frame counts
    // below confirm.
    EXPECT_EQ(video::Seek(src, 2000000, &err), seekable);
    EXPECT_EQ(err, seekable ? video::Error::None : video::Error::NotSeekable);
    int frames = 0;
    video::Sample s;
    // After the seek, frames 2, 3 and 4 remain, so counting starts at 2 and ends at 3 frames.
    // Without it all 5 arrive from frame 0.
    while (video::ReadSample(src, &s, &err) == video::ReadResult::Sample)
      if (s.kind == video::SampleKind::Video) ExpectFrame(s, (seekable ? 2 : 0) + frames++);
    EXPECT_EQ(err, video::Error::None);
    EXPECT_EQ(frames, seekable ? 3 : 5);
    video::Close(src);
  }
}

// Two streams of different sizes back to back: the frames of the second say so and carry the
// new stride.
TEST_F(VideoTest, ASizeChangeMidStreamRecomputesTheStride) {
  testvideo::Spec a;
  a.width = 32;
  a.height = 16;
  a.frames = 3;
  a.mpeg4 = true;
  // MPEG transport streams can be joined by appending their bytes, so two of them make one file
  // that changes size halfway.
  a.format = "mpegts";
  testvideo::Spec b = a;
  b.width = 48;
  b.height = 24;
  std::vector<uint8_t> both = Slurp(Make("a.ts", a));
  const std::vector<uint8_t> second = Slurp(Make("b.ts", b));
  both.insert(both.end(), second.begin(), second.end());
  const std::string path = dir + "/both.ts";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(both.data()), static_cast<std::streamsize>(both.size()));

  video::Error err;
  video::Source* src = video::Open(path.c_str(), &err);
  ASSERT_NE(src, nullptr) << static_cast<int>(err);
  std::vector<std::pair<int, bool>> seen;  // width, formatChanged
  video::Sample s;
  while (video::ReadSample(src, &s, &err) == video::ReadResult::Sample) {
    ASSERT_EQ(s.kind, video::SampleKind::Video);
    ASSERT_GE(s.stride, s.width * 4);
    ASSERT_GE(s.size, static_cast<size_t>(s.stride) * (s.height - 1) + s.width * 4);
    seen.push_back({s.width, s.formatChanged});
  }
  // Only the first frame of the new size carries the flag. The opening frame does not, though no
  // frame came before it.
  EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{
                      {32, false}, {32, false}, {32, false}, {48, true}, {48, false}, {48, false}}));
  video::Close(src);
}

// Bad files fail with an error number; a truncated one may open, but then ends or fails early.
TEST_F(VideoTest, BadFilesFailCleanly) {
  const std::string good = Make("good.mkv", Small());
  const std::vector<uint8_t> bytes = Slurp(good);
  // The temporary stream closes at the end of its statement, so the data is on disk before the
  // path is returned. A name used twice is overwritten, as cut.mkv is below.
  auto writeFile = [&](const std::string& name, const void* data, size_t n) {
    const std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    return p;
  };
  const char text[] = "This is not a video, only some text that ends up named like one.\n";
  const std::string textPath = writeFile("text.mkv", text, sizeof text - 1);
  const std::string emptyPath = writeFile("empty.mkv", "", 0);
  // The concat entry names a good file twice, so it can fail only because Open does not honour the
  // prefix as a libav protocol.
  for (const std::string& path : {dir + "/missing.mkv", textPath, emptyPath, std::string(""),
                                   std::string("http://127.0.0.1:9/x.mkv"), "concat:" + good + "|" + good}) {
    SCOPED_TRACE(path);
    video::Error err = video::Error::None;
    EXPECT_EQ(video::Open(path.c_str(), &err), nullptr);
    EXPECT_NE(err, video::Error::None);
  }
  // The cuts fall in the middle, 30 bytes before the end and within the first 200 bytes.
  for (size_t cut : {bytes.size() / 2, bytes.size() - 30, size_t{200}}) {
    SCOPED_TRACE(cut);
    const std::string p = writeFile("cut.mkv", bytes.data(), cut);
    video::Error err = video::Error::None;
    video::Source* src = video::Open(p.c_str(), &err);
    if (src == nullptr) {
      EXPECT_NE(err, video::Error::None);
      continue;
    }
    int frames = 0;
    video::Sample s;
    video::ReadResult r;
    // The limit of 1000 keeps a reader that never ends from hanging the test; the check after the
    // loop then fails, as r is still Sample.
    for (int i = 0; i < 1000 && (r = video::ReadSample(src, &s, &err)) == video::ReadResult::Sample; ++i)
      frames += s.kind == video::SampleKind::Video;
    EXPECT_NE(r, video::ReadResult::Sample);
    EXPECT_LE(frames, 5);
    video::Close(src);
  }
  // A file that holds no audio or video stream.
  Memory none{std::vector<uint8_t>(text, text + sizeof text - 1)};
  video::Error err = video::Error::None;
  EXPECT_EQ(video::OpenReader({&none, Memory::Read, nullptr}, &err), nullptr);
  EXPECT_NE(err, video::Error::None);
  // A reader without a read callback is a wrong argument, reported apart from data that cannot be
  // opened.
  EXPECT_EQ(video::OpenReader({}, &err), nullptr);
  EXPECT_EQ(err, video::Error::BadArgument);
}

// A WAV of a few dozen bytes whose LIST chunk claims 4 GB and whose tag claims 1.5 GB: libav would
// take the tag's whole claimed size at once. The open ends in an error number, with no block near
// that size asked of the allocator (the test runs with a 512 MB allocation limit), from a file and
// from a reader.
TEST_F(VideoTest, AHeaderThatClaimsGigabytesFailsWithoutTakingThem) {
  std::vector<uint8_t> wav;
  // Byte by byte: gcc 12 at -O2 misreads a ranged insert of four bytes as an overflow.
  auto text = [&](const char* s) {
    // Writes exactly four characters, the length of a chunk name, without the terminating zero.
    for (int i = 0; i < 4; ++i) wav.push_back(uint8_t(s[i]));
  };
  auto u32 = [&](uint32_t v) {
    // Lowest byte first, as RIFF wants it: 8000 is written as 40 1F 00 00.
    for (int i = 0; i < 4; ++i) wav.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) { wav.push_back(uint8_t(v)), wav.push_back(uint8_t(v >> 8)); };
  text("RIFF"), u32(0xFFFFFFF0u), text("WAVE");
  // This chunk is consistent: PCM, one channel, 8000 Hz, 16000 bytes a second, 2 bytes per sample,
  // 16 bits. Only the sizes around it lie.
  text("fmt "), u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
  text("LIST"), u32(0xFFFFFFE4u), text("INFO");
  // 0x60000000 is 1.5 GB, yet just four bytes of tag text follow before the data chunk.
  text("ISFT"), u32(0x60000000u);
  text("Lavf"), text("data"), u32(8), u32(0), u32(0);
  const std::string path = dir + "/claims.wav";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
  video::Error err = video::Error::None;
  EXPECT_EQ(video::Open(path.c_str(), &err), nullptr);
  EXPECT_EQ(err, video::Error::OpenFailed);
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable);
    Memory mem{wav};
    err = video::Error::None;
    EXPECT_EQ(video::OpenReader({&mem, Memory::Read, seekable ? Memory::Seek : nullptr}, &err), nullptr);
    EXPECT_EQ(err, video::Error::OpenFailed);
  }
}

}  // namespace
