/*
 * Opens audio devices through the rkalc calls and checks what reaches the log, the clock or a
 * file. SDL takes its driver from environment variables, so the tests set these just before the
 * open and unset them afterwards. Output that cannot open turns into a null device, whose pace is
 * checked against a fake clock. The DiskOutput tests let SDL write the mix to a raw file and read
 * the samples back once the device is closed. The mixing runs on another thread, so tests poll
 * atomic counters with a bounded wait instead of expecting results at once.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "audio_test_util.h"
#include "support/temp_dir.h"

using namespace audio_test;

namespace {

// Nanoseconds. Atomic because the test moves it while the mixing thread reads it.
std::atomic<int64_t> g_fakeNow{0};
// Tells the pacing test that the mixing has read the clock, so it knows when the time may be
// moved.
std::atomic<int> g_clockReads{0};
int64_t FakeNow() {
  ++g_clockReads;
  return g_fakeNow.load();
}

TEST(AudioDevice, FormatTable) {
  struct Case {
    bool isFloat;
    uint32_t bits, channels, format;
  } cases[] = {
      {true, 32, 2, 0x10011}, {false, 16, 6, 0x120B}, {true, 32, 3, 0x10010},
      {false, 8, 8, 0x1210},  {false, 24, 2, 0x10011}, {false, 16, 1, 0x1101},
  };
  // The code does not follow the bit depth alone: 24-bit integer stereo gives 0x10011, the same as
  // 32-bit float stereo.
  for (const Case& c : cases) EXPECT_EQ(DeviceFormatFromMix(c.isFloat, c.bits, c.channels), c.format);
}

TEST(AudioDevice, FailedOutputFallsBackToTheNullDevice) {
  // Static, so the registered pointer stays valid for as long as the library may hold it.
  static const RKALLoggingFunctions kLog{CollectLog};
  RKAL_SetLoggingFunction(&kLog);
  // Drops lines from earlier tests; the count of two below depends on it.
  TakeLog();
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);
  ALCdevice_struct* d = rkalcOpenDevice(nullptr);
  // Unset before the first ASSERT, which could leave the test early and pass the bad driver name
  // on to later tests.
  unsetenv("SDL_AUDIODRIVER");
  ASSERT_NE(dynamic_cast<ALCdevice_null*>(d), nullptr);
  EXPECT_EQ(d->frequency, 48000u);
  EXPECT_EQ(d->channels, 2u);
  EXPECT_EQ(d->format, 0x1103u);
  EXPECT_EQ(d->updateSize, 1600u);
  // The fallback counts as a successful open and leaves no error behind.
  EXPECT_EQ(rkalGetError(), 0u);
  rkalcCloseDevice(d);
  auto log = TakeLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "3:Warning: Could not initialize audio output device. Falling back to dummy device.\n");
  EXPECT_EQ(log[1], "3:Note: No audio will be heard.\n");
  RKAL_SetLoggingFunction(nullptr);
}

// An ALSA open that fails on any machine (there is no card 99): stderr gets the runner's fallback
// lines and none of ALSA's own "ALSA lib ..." lines.
TEST(AudioDevice, FailedAlsaOpenPrintsNoAlsaLines) {
  TempDir dir("alsa_quiet");
  const std::string errPath = dir / "stderr";
  // Text still buffered belongs to the real stderr, so it goes out before descriptor 2 is
  // redirected.
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 2);
  close(file);
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  setenv("AUDIODEV", "hw:99", 1);
  ALCdevice_struct* d = rkalcOpenDevice(nullptr);
  unsetenv("AUDIODEV");
  unsetenv("SDL_AUDIODRIVER");
  // Pushes buffered lines into the file while descriptor 2 still points there.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  // Worked out before the close, after which the pointer may no longer be used.
  const bool fellBack = dynamic_cast<ALCdevice_null*>(d) != nullptr;
  rkalcCloseDevice(d);
  EXPECT_TRUE(fellBack);
  std::ifstream in(errPath);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("ALSA lib"), std::string::npos) << text;
}

TEST(AudioDevice, NullDeviceKeepsRealTimePace) {
  g_fakeNow = 0;
  rkalSetClockForTesting(FakeNow);
  auto* d = new ALCdevice_null;
  g_clockReads = 0;
  d->StartMixing();
  for (int i = 0; i < 3000 && g_clockReads.load() == 0; ++i) AudioThread::SleepMs(1);  // t0 taken
  // Waits up to about 3 s for the count, then a little longer, so that a device mixing too many
  // blocks is caught as well as one mixing too few.
  auto waitFor = [&](uint64_t blocks) {
    for (int i = 0; i < 3000 && d->blocksMixed.load() < blocks; ++i) AudioThread::SleepMs(1);
    AudioThread::SleepMs(20);  // and no more than that
    return d->blocksMixed.load();
  };
  // A block of 1600 frames at 48000 Hz lasts 33.3 ms, so 1.010 s holds 30 whole blocks (30.3).
  g_fakeNow = 1'010'000'000;
  EXPECT_EQ(waitFor(30), 30u);
  // 1.034 s is 31.02 blocks, so exactly one more is due.
  g_fakeNow = 1'034'000'000;
  EXPECT_EQ(waitFor(31), 31u);
  rkalcCloseDevice(d);
  rkalSetClockForTesting(nullptr);
}

// Runs a disk-driver output for a moment with the given scene and returns the file's floats.
class DiskOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = test_temp::Path("audio_disk_XXXXXX");
    // mkdtemp writes the final name into the string itself, so dir_ is copied from it afterwards.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    path_ = dir_ + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    // The file goes first because rmdir removes only an empty directory.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }

  // Plays a constant 0.5 mono source at `position` for about 0.2 s.
  std::vector<float> Play(const float position[3], bool turnListener) {
    ALCdevice_struct* device = rkalcOpenDevice(nullptr);
    // EXPECT, not ASSERT: a fatal assertion needs a function returning void.
    EXPECT_EQ(dynamic_cast<ALCdevice_null*>(device), nullptr) << "the disk driver did not open";
    ALCcontext* ctx = rkalcCreateContext(device, nullptr);
    AudioMixer graph;
    rkalSetBusGraph(&graph);
    rkalcMakeContextCurrent(ctx);
    // 4800 samples are 0.1 s at 48000 Hz; looping keeps the level constant for the whole run.
    static std::vector<float> constant(4800, 0.5f);
    uint32_t buffer = 0, source = 0;
    rkalGenBuffers(1, &buffer);
    rkalBufferData(buffer, RKAL_FORMAT_MONO_FLOAT32, constant.data(), int32_t(constant.size() * 4), 48000);
    rkalGenSources(1, &source);
    rkalSourcei(source, RKAL_BUFFER, int32_t(buffer));
    rkalSourcei(source, RKAL_LOOPING, 1);
    rkalSourcef(source, RKAL_GAIN, 1.0f);
    rkalSource3f(source, RKAL_POSITION, position[0], position[1], position[2]);
    if (turnListener) {
      // Facing +z with +y up puts the listener's right at -x, so +x is heard on the left.
      const float orientation[6] = {0, 0, 1, 0, 1, 0};
      rkalListenerfv(RKAL_ORIENTATION, orientation);
      rkalSourcei(source, RKAL_DISTANCE_MODEL, 0);
    }
    rkalSourcePlay(source);
    EXPECT_EQ(rkalGetError(), 0u);
    // Bounded, but generous: a loaded machine may take seconds to start the driver's thread.
    for (int i = 0; i < 10000 && device->blocksMixed.load() < 20; ++i) AudioThread::SleepMs(1);
    // Closed before the file is read, so the output is complete.
    rkalcCloseDevice(device);
    rkalcMakeContextCurrent(nullptr);
    // graph is a local, so the global pointer to it must be cleared before this function returns.
    rkalSetBusGraph(nullptr);
    rkalcDestroyContext(ctx);
    std::ifstream in(path_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Integer division drops an incomplete float at the end of the file.
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
  }

  std::string dir_, path_;
};

// Frames (left, right) that carry sound.
std::vector<std::pair<float, float>> Heard(const std::vector<float>& s) {
  // A frame stays if either side is non-zero, so a hard-panned (0.5, 0) is kept while silence
  // around the playback is dropped.
  std::vector<std::pair<float, float>> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    if (s[i] != 0.0f || s[i + 1] != 0.0f) out.emplace_back(s[i], s[i + 1]);
  return out;
}

TEST_F(DiskOutput, SourceAtTheListenerIsCentred) {
  const float at[3] = {0, 0, 0};
  auto frames = Heard(Play(at, false));
  // Without a minimum count, an empty result would pass the loop below unnoticed.
  ASSERT_GT(frames.size(), 2000u);
  for (auto [l, r] : frames) {
    // Equal-power centre: 0.5 * cos(45°) = 0.35355 on both sides.
    ASSERT_NEAR(l, 0.35355f, 1e-5);
    ASSERT_NEAR(r, 0.35355f, 1e-5);
  }
}

TEST_F(DiskOutput, TurnedListenerHearsPlusXOnTheLeft) {
  for (float x : {10.0f, -10.0f}) {
    const float at[3] = {x, 0, 0};
    auto frames = Heard(Play(at, true));
    ASSERT_GT(frames.size(), 2000u) << x;
    for (auto [l, r] : frames) {
      ASSERT_NEAR(l, x > 0 ? 0.5f : 0.0f, 1e-6) << x;
      ASSERT_NEAR(r, x > 0 ? 0.0f : 0.5f, 1e-6) << x;
    }
  }
}

TEST_F(DiskOutput, StoppedEndpointClearsTheDeviceValidFlag) {
  setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);  // every write fails: SDL stops the device
  ALCdevice_struct* device = rkalcOpenDevice(nullptr);
  ASSERT_EQ(dynamic_cast<ALCdevice_null*>(device), nullptr);
  EXPECT_EQ(device->catchUp, 0);
  for (int i = 0; i < 3000 && DeviceValidByte(); ++i) AudioThread::SleepMs(1);
  EXPECT_FALSE(DeviceValidByte());
  // The exchange returns the old value and sets the flag again, which is why the second call sees
  // true.
  EXPECT_FALSE(rkalExchangeDeviceValid());  // the tick would reopen now
  EXPECT_TRUE(rkalExchangeDeviceValid());
  rkalcCloseDevice(device);
  ALCdevice_null next;
  // A device built after the endpoint stopped starts with catchUp 1, where the one opened before
  // it had 0.
  EXPECT_EQ(next.catchUp, 1);
  // The flag is global state, so it is put back for the tests that follow.
  rkalResetDeviceValidForTesting();
}

}  // namespace
