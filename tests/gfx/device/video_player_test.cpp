// The video player and its audio feeder on files the tests encode, with the feeder's audio calls
// going to a recorder.
#include "gfx/device/video_player.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "buffer/buffer_table.h"
#include "core/log_console.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "platform/video/make_video.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"

namespace {

// Gives each pixel a colour that depends on its place and on the frame, so a wrong frame, a
// shifted row or swapped channels all show. Frame 3 at (10,2) has red 70 + 120 = 190, green 26 and
// blue 8 * 5 + 3 = 43, so 0xBE1A2B.
uint32_t Colour(int frame, int x, int y) {
  const uint32_t r = static_cast<uint32_t>(x * 7 + frame * 40) & 0xFF;
  const uint32_t g = static_cast<uint32_t>(y * 13) & 0xFF;
  const uint32_t b = static_cast<uint32_t>((x ^ y) * 5 + frame) & 0xFF;
  return r << 16 | g << 8 | b;
}

// What the fake audio backend has been asked to do, plus two values a test sets to steer it:
// consumed and playing.
struct Recorder {
  std::vector<std::pair<int32_t, int32_t>> creates;  // rate, channels
  std::vector<int32_t> queued;                        // lengths
  std::vector<double> plays, gains;
  // The number of queued buffers reported to the feeder is queued.size() minus this, so raising it
  // acts as if the device had played that many.
  int32_t consumed = 0;
  bool playing = false;
  int32_t stops = 0, frees = 0;
};
// The backend lambdas capture nothing and reach the current test's recorder through this pointer.
// They do not check it, so it must be set whenever the backend can be called.
Recorder* g_Rec = nullptr;

// The entries are matched by position, so their order must follow the fields of VideoAudioBackend.
// The 7 and the 3 are fixed results that stand for a created sound and a started one.
const VideoAudioBackend kRecorder = {
    [] { return true; },
    [](int32_t rate, int32_t channels) {
      g_Rec->creates.push_back({rate, channels});
      // Rates outside 8000 to 48000 are refused with -1. The test with a 96000 Hz track relies on
      // this.
      return rate >= 8000 && rate <= 48000 ? 7 : -1;
    },
    [](int32_t) {
      ++g_Rec->frees;
      return true;
    },
    [](int32_t, int32_t, int32_t, int32_t length) {
      g_Rec->queued.push_back(length);
      return 0;
    },
    [](int32_t) { return static_cast<int32_t>(g_Rec->queued.size()) - g_Rec->consumed; },
    [](int32_t, double gain) {
      g_Rec->plays.push_back(gain);
      g_Rec->playing = true;
      return 3;
    },
    [](int32_t) {
      ++g_Rec->stops;
      g_Rec->playing = false;
    },
    [](int32_t, double gain) { g_Rec->gains.push_back(gain); },
    [](int32_t) { return g_Rec->playing; },
};

struct Delivered {
  int32_t subtype;
  std::string type;
};

class VideoPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the XXXXXX, so it needs a writable string, and dir is
    // copied only afterwards.
    std::string pattern = test_temp::Path("video_player_test_XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    LogConsole_SetMirrorSink(&console);
    g_Rec = &rec;
    VideoAudio_SetBackend(&kRecorder);
  }
  void TearDown() override {
    // The player goes first, while the backend and the recorder are still in place, because
    // shutting it down can stop and free the sound through them. Clearing g_Rec earlier would
    // leave those lambdas with a null pointer.
    Video_Shutdown();
    VideoAudio_SetBackend(nullptr);
    g_Rec = nullptr;
    Async_FreeAll();
    DS_FreeAll();
    Buffer_ResetTable();
    LogConsole_SetMirrorSink(nullptr);
    std::filesystem::remove_all(dir);
  }

  // Writes a test file and returns its path, filling in picture and sound if the spec has none.
  // Each channel has its own level: sample 60 of channel 1 is 1000 * 2 + 10 = 2010. Write returns
  // an error text, empty on success.
  std::string Make(const std::string& name, testvideo::Spec spec) {
    const std::string path = dir + "/" + name;
    if (!spec.pixel) spec.pixel = Colour;
    if (!spec.audio) spec.audio = [](int c, int64_t i) { return static_cast<int16_t>(1000 * (c + 1) + i % 50); };
    EXPECT_EQ(testvideo::Write(path, spec), "");
    return path;
  }
  // Five frames at 10 per second last 100 ms each and 500 ms together; the times in the tests
  // below are worked out from this. The odd size of 33x17 also covers pictures whose sides are not
  // even.
  static testvideo::Spec Small(int audioChannels = 2) {
    testvideo::Spec s;
    s.width = 33;
    s.height = 17;
    s.frames = 5;
    s.fps = 10;
    s.audioChannels = audioChannels;
    s.audioRate = 8000;
    return s;
  }

  static void Record(int32_t subtype, void* context) {
    std::string type = "<none>";
    // The lock is taken before the map is looked up and held until the string has been copied out.
    DSLockGuard ds;
    if (CDS_Map* m = DS_MapPool().Get(Async_LoadMapId())) {
      RValue k;
      RValue_SetUndefined(&k);
      SetValueString(&k, "type");
      if (DsMapPair* p = m->Find(&k); p != nullptr && RValue_GetKind(&p->value) == VALUE_STRING)
        type = RValue_GetStringText(&p->value);
      RValue_Free(&k);
    }
    static_cast<std::vector<Delivered>*>(context)->push_back({subtype, type});
  }
  // Walking the requests also takes them off the queue, so a second call returns only what was
  // posted since. Some tests call it just to drop the events so far.
  std::vector<std::string> Events() {
    std::vector<Delivered> out;
    Async_WalkRequests(Record, &out);
    std::vector<std::string> types;
    for (const Delivered& d : out) {
      EXPECT_EQ(d.subtype, kVideoAsyncSubtype);
      types.push_back(d.type);
    }
    return types;
  }
  // One frame: the draw step, then a draw of the video.
  int32_t Step(int64_t micros) {
    // The clock moves before the frame is read. The result is 1 when a new frame was written, 2
    // when the shown one still stands and 0 when there is no video to read.
    Video_Update(micros);
    return Video_ReadFrame(frame.data(), 33, 17);
  }
  void ExpectFrame(int n) {
    for (int y = 0; y < 17; ++y) {
      for (int x = 0; x < 33; ++x) {
        const uint8_t* p = frame.data() + (y * 33 + x) * 4;
        const uint32_t c = Colour(n, x, y);
        ASSERT_EQ(p[0], c >> 16 & 0xFF) << n << " " << x << "," << y;
        ASSERT_EQ(p[1], c >> 8 & 0xFF) << n << " " << x << "," << y;
        ASSERT_EQ(p[2], c & 0xFF) << n << " " << x << "," << y;
        ASSERT_EQ(p[3], 255);
      }
    }
    // The picture takes 33 * 17 * 4 = 2244 bytes. The 64 bytes behind it were set to 0xEE and must
    // still hold that.
    for (size_t i = 33 * 17 * 4; i < frame.size(); ++i) ASSERT_EQ(frame[i], 0xEE) << "written past the frame";
  }

  std::string dir;
  CapturedConsole console;
  Recorder rec;
  std::vector<uint8_t> frame = std::vector<uint8_t>(33 * 17 * 4 + 64, 0xEE);
};

TEST_F(VideoPlayerTest, PlaysFramesByTheClockPausesAndEndsOnce) {
  Video_Open(Make("a.mkv", Small()).c_str());
  EXPECT_EQ(console.lines, "");
  EXPECT_EQ(Events(), std::vector<std::string>{"video_start"});
  EXPECT_EQ(Video_GetStatus(), 2);
  // The position is the end of the shown frame, not its start: 0 before a frame is read, then 100
  // once frame 0 is up.
  EXPECT_EQ(Video_GetPosition(), 0);
  EXPECT_EQ(Video_GetWidth(), 33);
  EXPECT_EQ(Video_GetHeight(), 17);
  EXPECT_NEAR(Video_GetDuration(), 500, 10);

  // The clock stands until the first sample is read.
  Video_Update(50000);
  EXPECT_EQ(Video_Clock(), 0);
  ASSERT_EQ(Video_ReadFrame(frame.data(), 33, 17), 1);
  ExpectFrame(0);
  EXPECT_EQ(Video_GetPosition(), 100);
  EXPECT_EQ(Step(50000), 2);  // half a frame on
  // The clock counts in units of 100 ns while steps are given in microseconds, so 50000 becomes
  // 500000.
  EXPECT_EQ(Video_Clock(), 500000);
  ASSERT_EQ(Step(50000), 1);
  ExpectFrame(1);

  Video_Pause();
  EXPECT_EQ(Video_GetStatus(), 3);
  // A whole second passes while paused. The clock stays at 0.1 s and the shown frame stands.
  EXPECT_EQ(Step(1000000), 2);
  EXPECT_EQ(Video_Clock(), 1000000);
  Video_Resume();
  // Late frames are skipped: 0.25 s on shows frame 3 (0.3 s - 0.4 s) straight away.
  ASSERT_EQ(Step(250000), 1);
  // The clock is now at 0.1 + 0.25 = 0.35 s. Frame 2 ended at 0.3 s and is never shown.
  ExpectFrame(3);
  EXPECT_EQ(Video_GetPosition(), 400);
  EXPECT_FALSE(rec.queued.empty());  // the sound before it went to the feeder

  // The guard bounds the loop, so a player that never ends fails the check below and does not hang
  // the test.
  int guard = 0;
  while (Video_State() == kVideoPlaying && ++guard < 50) Step(100000);
  // Running out of frames only moves the player to closing. The next Video_Update completes the
  // close and posts video_end, so the event list is still empty here.
  EXPECT_EQ(Video_State(), kVideoClosing);
  EXPECT_EQ(Events(), std::vector<std::string>{});
  Video_Update(100000);
  EXPECT_EQ(Video_State(), kVideoClosed);
  EXPECT_EQ(Video_IsClosed(), -1);
  EXPECT_EQ(Events(), std::vector<std::string>{"video_end"});
  EXPECT_EQ(Step(100000), 0);
  EXPECT_EQ(Events(), std::vector<std::string>{});
  EXPECT_EQ(rec.frees, 1);
  EXPECT_EQ(console.lines, "");
}

TEST_F(VideoPlayerTest, LoopRewindsClockAndPositionWithoutAnEnd) {
  Video_Open(Make("a.mkv", Small()).c_str());
  Video_SetLoop(1);
  EXPECT_TRUE(Video_IsLooping());
  // Drops the video_start event so that the check at the end sees only what the loop might have
  // posted.
  Events();
  ASSERT_EQ(Video_ReadFrame(frame.data(), 33, 17), 1);
  // Shows frames 1 to 4. The next step reaches 0.5 s, the end of the file, and must give frame 0
  // in that same step with the clock back at 0.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Step(100000), 1);
  ExpectFrame(4);
  ASSERT_EQ(Step(100000), 1);  // past the end: back to the start
  ExpectFrame(0);
  EXPECT_EQ(Video_Clock(), 0);
  EXPECT_EQ(Video_GetPosition(), 100);
  EXPECT_EQ(Video_State(), kVideoPlaying);
  // Ends are posted by the frame step, so one more is made, with no time passing, before checking
  // that none came.
  Video_Update(0);
  EXPECT_EQ(Events(), std::vector<std::string>{});
}

TEST_F(VideoPlayerTest, OneVideoAtATimeAndCloseRequests) {
  const std::string path = Make("a.mkv", Small());
  Video_Open(path.c_str());
  Video_Open(path.c_str());
  EXPECT_EQ(console.lines, "Please close video player before attempting to play a new one\n");
  EXPECT_EQ(Video_State(), kVideoPlaying);
  EXPECT_EQ(Events(), std::vector<std::string>{"video_start"});

  // Closed and opened within one frame: the close only completes at the frame step.
  console.lines.clear();
  // This only asks for the close. The player still counts as open, so the Video_Open that follows
  // is refused, and the step of zero length does the closing.
  Video_RequestClose();
  Video_Open(path.c_str());
  EXPECT_EQ(console.lines, "Please close video player before attempting to play a new one\n");
  Video_Update(0);
  EXPECT_EQ(Events(), std::vector<std::string>{"video_end"});
  // A close request on a closed player ends it again.
  Video_RequestClose();
  Video_Update(0);
  EXPECT_EQ(Events(), std::vector<std::string>{"video_end"});
  Video_Open(path.c_str());
  EXPECT_EQ(Events(), std::vector<std::string>{"video_start"});
}

TEST_F(VideoPlayerTest, SeekingForwardShowsTheNewPositionOnceTheShownFrameIsOver) {
  testvideo::Spec spec = Small();
  // Ten frames make the video one second long, so 600 ms lies inside it.
  spec.frames = 10;
  Video_Open(Make("a.mkv", spec).c_str());
  ASSERT_EQ(Video_ReadFrame(frame.data(), 33, 17), 1);
  Video_SeekTo(600);
  // The seek does not cut the shown frame short: frame 0 stays until its end at 0.1 s, and only
  // then does frame 6 appear, with its end at 700 ms as the position.
  EXPECT_EQ(Video_GetPosition(), 100);
  EXPECT_EQ(Step(50000), 2);
  ASSERT_EQ(Step(50000), 1);
  ExpectFrame(6);
  EXPECT_EQ(Video_GetPosition(), 700);
  // The clock reads 0.2 s and frame 6 lasts until 0.7 s, so it stands. Seeking does not move the
  // clock.
  EXPECT_EQ(Step(100000), 2);  // the clock is far behind the new frame
  EXPECT_EQ(console.lines, "");
}

TEST_F(VideoPlayerTest, AnUnseekableSourceSaysSo) {
  const std::string path = Make("a.mkv", Small());
  // A pipe can only be read forwards, which makes it a source that cannot seek.
  const std::string fifo = dir + "/pipe.mkv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Opening a pipe for writing waits until someone opens it for reading, so the writer needs its
  // own thread; Video_Open on the main thread is the reader.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    size_t at = 0;
    while (at < bytes.size()) {
      // write may take only part of the data, and it waits while the pipe is full, so it is
      // repeated until all bytes are gone.
      const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    close(fd);
  });
  Video_Open(fifo.c_str());
  ASSERT_EQ(Video_State(), kVideoPlaying) << console.lines;
  EXPECT_FALSE(Video_CanSeek());
  Video_SeekTo(200);
  EXPECT_EQ(console.lines, "Error seeking video (No capability)\n");
  // Playing to the end drains the pipe. With data left in it the writer could stay blocked, and
  // the join below would wait for it.
  int guard = 0;
  while (Video_State() == kVideoPlaying && ++guard < 50) Step(100000);
  Video_Update(0);
  writer.join();
}

TEST_F(VideoPlayerTest, FailedOpensChangeNothingAndPostNothing) {
  const std::string good = Make("good.mkv", Small());
  std::ifstream in(good, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string text = dir + "/text.mkv", cut = dir + "/cut.mkv";
  std::ofstream(text) << "just some words, no video here\n";
  std::ofstream(cut, std::ios::binary).write(bytes.data(), 200);
  // This file is valid and has sound but no picture, so it passes the source step and fails at the
  // next one, with error 02 instead of 01.
  testvideo::Spec audioOnly;
  audioOnly.audioChannels = 2;
  const std::string sound = Make("sound.mkv", audioOnly);
  struct Case {
    std::string path, line;
  };
  for (const Case& c : {Case{dir + "/missing.mkv", "Failed to get file video source. Error: 01.\n"},
                        Case{text, "Failed to get file video source. Error: 01.\n"},
                        Case{cut, "Failed to get file video source. Error: 01.\n"},
                        Case{sound, "Error retrieving current media type from first video stream. Error: 02.\n"}}) {
    SCOPED_TRACE(c.path);
    // A player whose open failed refuses the next open, so each case starts from a fresh one.
    Video_Shutdown();
    console.lines.clear();
    Video_Open(c.path.c_str());
    EXPECT_EQ(console.lines, c.line);
    EXPECT_EQ(Video_State(), kVideoIdle);
    EXPECT_EQ(Async_RequestCount(), 0);
    EXPECT_FALSE(VideoAudio_Exists());
  }
  // The new player whose open failed refuses opens until closed by a frame step.
  console.lines.clear();
  // The state reads idle after the failure, yet the open is refused. A close request and a frame
  // step clear this, and they post video_end although no video ever started.
  Video_Open(good.c_str());
  EXPECT_EQ(console.lines, "Please close video player before attempting to play a new one\n");
  Video_RequestClose();
  Video_Update(0);
  EXPECT_EQ(Events(), std::vector<std::string>{"video_end"});
  Video_Open(good.c_str());
  EXPECT_EQ(Video_State(), kVideoPlaying);
  // A failure after a finished video leaves it closed.
  Video_RequestClose();
  Video_Update(0);
  Events();
  console.lines.clear();
  Video_Open(cut.c_str());
  EXPECT_EQ(console.lines, "Failed to get file video source. Error: 01.\n");
  // Here an earlier video had been closed properly before the failed open, so the state stays
  // closed and does not go back to idle.
  EXPECT_EQ(Video_State(), kVideoClosed);
  EXPECT_EQ(Async_RequestCount(), 0);
}

TEST_F(VideoPlayerTest, VolumeWithoutAndWithSound) {
  testvideo::Spec silent = Small(0);
  Video_Open(Make("silent.mkv", silent).c_str());
  // A video without a sound track reports full volume. One with a track whose sound has not
  // started yet reports 0.
  EXPECT_EQ(Video_GetVolume(), 1.0);
  Video_RequestClose();
  Video_Update(0);

  Video_Open(Make("a.mkv", Small()).c_str());
  EXPECT_EQ(Video_GetVolume(), 0.0);  // no sound started yet
  Video_SetVolume(0.25);
  // A volume set before the sound starts is kept and not sent to the backend. It arrives later as
  // the gain of the first play call; once the sound runs, a change goes through the gain call at
  // once.
  EXPECT_TRUE(rec.gains.empty());
  ASSERT_EQ(Video_ReadFrame(frame.data(), 33, 17), 1);
  Step(100000);
  ASSERT_FALSE(rec.plays.empty());
  EXPECT_EQ(rec.plays.front(), 0.25);
  EXPECT_EQ(Video_GetVolume(), 0.25);
  rec.gains.clear();
  Video_SetVolume(0.5);
  ASSERT_FALSE(rec.gains.empty());
  EXPECT_EQ(rec.gains.front(), 0.5);
}

TEST_F(VideoPlayerTest, FeederRingCutsDropsAndKeepsTheChannelCount) {
  VideoAudio_Create();
  std::vector<uint8_t> chunk(6000, 1);
  // The first chunk creates the sound, since only now are rate and channels known. Of its 6000
  // bytes 4096 are queued and the rest is dropped, and playback starts straight away.
  VideoAudio_Feed(chunk.data(), 6000, 1, 44100);
  ASSERT_EQ(rec.creates.size(), 1u);
  EXPECT_EQ(rec.creates[0], std::make_pair(44100, 1));
  EXPECT_EQ(rec.queued, std::vector<int32_t>{4096});
  EXPECT_EQ(rec.plays.size(), 1u);
  // One buffer is already queued, so 15 of these 16 chunks fill the ring of 16 and the last is
  // dropped. After one buffer counts as consumed the next chunk fits again.
  for (int i = 0; i < 16; ++i) VideoAudio_Feed(chunk.data(), 100, 1, 44100);
  EXPECT_EQ(rec.queued.size(), 16u);  // the 17th chunk found every buffer queued
  rec.consumed = 1;
  VideoAudio_Feed(chunk.data(), 100, 1, 44100);
  EXPECT_EQ(rec.queued.size(), 17u);
  // A stopped sound is started again by the next chunk.
  rec.playing = false;
  // All 17 buffers count as played and the sound as stopped, as after a gap in the input. The next
  // chunk must both queue and start it again.
  rec.consumed = 17;
  VideoAudio_Feed(chunk.data(), 100, 1, 44100);
  EXPECT_EQ(rec.plays.size(), 2u);
  VideoAudio_Free();
  EXPECT_EQ(rec.stops, 1);
  EXPECT_EQ(rec.frees, 1);
  // The feeder's buffers are gone from the buffer table too.
  EXPECT_EQ(Buffer_Get(0), nullptr);
}

TEST_F(VideoPlayerTest, SixChannelsQueueStereoAndAnUnsupportedRateStaysSilent) {
  Video_Open(Make("six.mkv", Small(6)).c_str());
  ASSERT_EQ(Video_ReadFrame(frame.data(), 33, 17), 1);
  Step(100000);
  ASSERT_EQ(rec.creates.size(), 1u);
  EXPECT_EQ(rec.creates[0], std::make_pair(8000, 2));
  // Six channels are mixed down to two of 16-bit samples, so a whole sample frame takes 4 bytes
  // and no queued length may split one.
  for (int32_t n : rec.queued) EXPECT_EQ(n % 4, 0);
  Video_RequestClose();
  Video_Update(0);

  // The recorder is reset in place, so g_Rec still points to it.
  rec = Recorder{};
  testvideo::Spec high = Small();
  high.audioRate = 96000;
  Video_Open(Make("high.mkv", high).c_str());
  // Counts the new frames, beginning with the first read, which returns 1. All five must be shown
  // although the backend refused the sound, so the picture does not wait for audio.
  int guard = 0, shown = Video_ReadFrame(frame.data(), 33, 17);
  while (Video_State() == kVideoPlaying && ++guard < 50) shown += Step(100000) == 1;
  EXPECT_EQ(rec.creates.size(), 1u);  // refused once, then silent
  EXPECT_TRUE(rec.queued.empty());
  EXPECT_GE(shown, 5);
}

}  // namespace
