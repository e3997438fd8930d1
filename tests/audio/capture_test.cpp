// Recording: the converter and ring on their own, then the input API over SDL's dummy and disk
// capture drivers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "audio/library/audio_library.h"
#include "audio/library/audio_result.h"
#include "audio/mixer/capture.h"
#include "audio_test_util.h"

namespace {

using audio_test::TakeLog;

// Convert delivers its output in pieces through a callback. This joins them and checks that no
// piece is longer than kPiece.
std::vector<int16_t> ConvertAll(CaptureConverter& c, const void* raw, uint32_t frames) {
  std::vector<int16_t> out;
  c.Convert(raw, frames, [&](const int16_t* s, uint32_t n) {
    EXPECT_LE(n, CaptureConverter::kPiece);
    out.insert(out.end(), s, s + n);
  });
  return out;
}

TEST(CaptureConverterTest, ConvertsEachStreamFormat) {
  // 48 kHz stereo float, one 10 ms packet: every third frame, left and right averaged.
  std::vector<float> stereo(480 * 2);
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = float(i % 97) / 100.0f - 0.4f;
  // 48000 / 16000 is 3, so 480 frames give 160 samples. Sample i comes from frame 3 * i, whose
  // left and right values sit at 6 * i and 6 * i + 1.
  CaptureConverter c48(48000, 2, 32);
  std::vector<int16_t> out = ConvertAll(c48, stereo.data(), 480);
  ASSERT_EQ(out.size(), 160u);
  for (size_t i = 0; i < out.size(); ++i) {
    const float l = stereo[6 * i], r = stereo[6 * i + 1];
    // The arithmetic follows the converter's order: scale both sides, add, halve, then cut off the
    // fraction. Another order could round differently and miss by one.
    EXPECT_EQ(out[i], int16_t(int32_t((r * 32767.0f + l * 32767.0f) * 0.5f))) << i;
  }
  // The next packet goes on where this one stopped: 16,000 samples a second.
  size_t total = out.size();
  for (int p = 1; p < 100; ++p) total += ConvertAll(c48, stereo.data(), 480).size();
  EXPECT_EQ(total, 16000u);

  // 16-bit mono is copied, whatever the rate.
  std::vector<int16_t> pcm(3000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(i * 37 - 20000);
  CaptureConverter c16(44100, 1, 16);
  EXPECT_EQ(ConvertAll(c16, pcm.data(), uint32_t(pcm.size())), pcm);

  // 12 kHz mono float needs more than one piece of output; none of it is lost.
  std::vector<float> slow(1600, 0.25f);
  // Each output sample moves 12000 / 16000 = 0.75 of an input frame. Positions below 1600 are
  // reached by k from 0 to 2133, which makes 2134 samples.
  CaptureConverter c12(12000, 1, 32);
  out = ConvertAll(c12, slow.data(), 1600);
  EXPECT_EQ(out.size(), 2134u);
  // 0.25 * 32767 is 8191.75, which is cut to 8191 and not rounded up.
  EXPECT_EQ(out.back(), int16_t(0.25f * 32767.0f));

  // Saturation instead of wrapping, four at a time and one by one.
  std::vector<float> loud;
  std::vector<int16_t> clipped;
  for (int i = 0; i < 5; ++i) {
    loud.insert(loud.end(), {1.5f, -1.5f, 1.0f, -1.0f});
    // Full scale is 32767, so -1.0 becomes -32767, and only input beyond -1.0 reaches -32768.
    clipped.insert(clipped.end(), {32767, -32768, 32767, -32767});
  }
  CaptureConverter c16k(16000, 1, 32);
  EXPECT_EQ(ConvertAll(c16k, loud.data(), uint32_t(loud.size())), clipped);

  // Unknown layouts add nothing.
  CaptureConverter odd(48000, 3, 32);
  EXPECT_FALSE(odd.Supported());
  EXPECT_TRUE(ConvertAll(odd, loud.data(), 1).empty());
}

TEST(CaptureRingTest, KeepsOneByteFreeDropsTheNewestAndWraps) {
  // A ring of 10 holds at most 9 bytes. The free byte keeps a full ring distinguishable from an
  // empty one.
  CaptureRing ring(10);
  uint8_t in[16], out[16] = {};
  for (int i = 0; i < 16; ++i) in[i] = uint8_t(i + 1);
  // Bytes 1 to 9 are stored and the other seven are dropped, so old data is never overwritten by
  // new.
  EXPECT_EQ(ring.Write(in, 16), 9u);
  EXPECT_EQ(ring.Available(), 9u);
  EXPECT_EQ(ring.Free(), 0u);
  EXPECT_EQ(ring.Write(in, 1), 0u);
  EXPECT_EQ(ring.Read(out, 4), 4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  // Wraps past the end on both sides.
  EXPECT_EQ(ring.Write(in + 10, 6), 4u);
  // After four bytes were read, 5 to 9 remained and four places were free. Of 11 to 16 only 11 to
  // 14 fitted, and they follow the older bytes although the storage wraps between them.
  EXPECT_EQ(ring.Read(out, 16), 9u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 9), (std::vector<uint8_t>{5, 6, 7, 8, 9, 11, 12, 13, 14}));
  EXPECT_EQ(ring.Read(out, 1), 0u);
}

// ---- The input API ----

std::vector<std::string> g_injected;
// Reads the list afresh at each call, so a test can change the devices between two library calls.
std::vector<std::string> InjectedNames() { return g_injected; }

// Runs the input API on SDL's dummy driver with the library's log collected, and undoes both after
// each test.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so that the table is still valid after SetUp has returned.
    static const RKALLoggingFunctions kLog{audio_test::CollectLog};
    RKAL_SetLoggingFunction(&kLog);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Throws away lines logged earlier, so that a test sees only its own.
    TakeLog();
  }
  void TearDown() override {
    // Quits first, so inputs that a test left open are closed while the driver setting and the log
    // are still in place.
    RKAL_Quit();
    rkalSetCaptureNamesForTesting(nullptr);
    unsetenv("SDL_AUDIODRIVER");
    RKAL_SetLoggingFunction(nullptr);
  }
  static uint32_t Available(uint32_t h) {
    uint32_t n = 0;
    EXPECT_EQ(RKAL_InputGetAvailableBytes(h, &n), 0u);
    return n;
  }
  // Waits (bounded) until the input has more than `than` bytes waiting.
  static uint32_t WaitForMore(uint32_t h, uint32_t than) {
    // Polls at once and then every 10 ms, for about three seconds at most. After a timeout it
    // returns the last count, so the caller still has to check the result.
    uint32_t n = 0;
    for (int i = 0; i < 300 && (n = Available(h)) <= than; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return n;
  }
  static uint32_t NumOpen() {
    uint32_t n = 0;
    RKAL_InputGetNumOpen(&n);
    return n;
  }
};

TEST_F(InputTest, StartStopAndHandlesOnTheDummyDriver) {
  uint32_t count = 0;
  ASSERT_EQ(RKAL_InputGetCount(&count), 0u);
  ASSERT_EQ(count, 1u);
  uint32_t h = 99, again = 99;
  ASSERT_EQ(RKAL_InputStart(0, &h), 0u);
  EXPECT_EQ(h, 0u);
  // A second start of a device that is already recording is refused and leaves the output argument
  // alone, so again keeps its 99.
  EXPECT_EQ(RKAL_InputStart(0, &again), 4u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Audio input device is already active\n");
  EXPECT_EQ(again, 99u);

  // Silence arrives in whole samples while capturing.
  const uint32_t first = WaitForMore(h, 0);
  EXPECT_GT(first, 0u);
  // A sample takes 2 bytes, so an odd count would mean that one had been split.
  EXPECT_EQ(first % 2, 0u);
  const uint32_t later = WaitForMore(h, first);
  EXPECT_GT(later, first);
  EXPECT_EQ(later % 2, 0u);
  // Filled with a value that is not silence, so the zeros found afterwards must have come from the
  // library.
  std::vector<uint8_t> data(later, 0xAB);
  EXPECT_EQ(RKAL_InputGetData(h, data.data(), int32_t(later)), 0u);
  EXPECT_EQ(data, std::vector<uint8_t>(later, 0));
  uint32_t handles[4] = {}, n = 0;
  EXPECT_EQ(RKAL_InputGetCapturingHandles(handles, 4, &n), 0u);
  EXPECT_EQ(n, 1u);

  EXPECT_EQ(RKAL_InputStop(7), 5u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Handle did not map to an active audio input\n");
  EXPECT_EQ(NumOpen(), 1u);
  EXPECT_EQ(RKAL_InputStop(h), 0u);
  EXPECT_EQ(NumOpen(), 0u);
  EXPECT_EQ(RKAL_InputGetAvailableBytes(h, &n), 5u);
  // Stopping frees the place, and a new start of the same device gets handle 0 again.
  EXPECT_EQ(RKAL_InputStart(0, &again), 0u);
  EXPECT_EQ(again, 0u);
}

TEST_F(InputTest, GetDataChecksInOrder) {
  uint32_t h = 0;
  ASSERT_EQ(RKAL_InputStart(0, &h), 0u);
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    uint32_t handle;
    uint8_t* dest;
    int32_t size;
    uint32_t code;
    const char* message;
  } cases[] = {
      {h, nullptr, -2, 3, "A given parameter was nullptr\n"},
      {h + 1, buf, -2, 7, "Requested audio input data size cannot be less than 0\n"},
      {h + 1, buf, 3, 7, "Requested audio input data size must be a multiple of 2\n"},
      {h + 1, buf, 2, 5, "Handle did not map to an active audio input\n"},
      {h, buf, 0, 0, nullptr},
  };
  // Most rows break more than one rule, and the code returned shows which is checked first: the
  // null pointer, then a negative size, then an odd size, and the handle last. A size of 0 is
  // accepted and writes nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(RKAL_InputGetData(c.handle, c.dest, c.size), c.code) << c.size;
    if (c.message != nullptr) {
      EXPECT_STREQ(RKAL_GetLastErrorMessage(), c.message);
    }
  }
  EXPECT_EQ(buf[0], 1);
}

TEST_F(InputTest, PausedInputsAnswerFiveUntilStartedAgain) {
  uint32_t h = 0, h2 = 0;
  ASSERT_EQ(RKAL_InputStart(0, &h), 0u);
  ASSERT_GT(WaitForMore(h, 0), 0u);
  EXPECT_EQ(RKAL_InputPause(), 0u);
  // A paused input still counts as open, but its handle is refused by the read, available and stop
  // calls, and it is missing from the capturing list.
  EXPECT_EQ(NumOpen(), 1u);
  uint8_t buf[2];
  uint32_t n = 0;
  EXPECT_EQ(RKAL_InputGetData(h, buf, 2), 5u);
  EXPECT_EQ(RKAL_InputGetAvailableBytes(h, &n), 5u);
  EXPECT_EQ(RKAL_InputStop(h), 5u);
  EXPECT_EQ(RKAL_InputGetCapturingHandles(nullptr, 0, &n), 0u);
  EXPECT_EQ(n, 0u);

  EXPECT_EQ(RKAL_InputResume(), 0u);
  // Resuming does not make the handle usable again; that takes another start.
  EXPECT_EQ(RKAL_InputGetAvailableBytes(h, &n), 5u);
  EXPECT_EQ(RKAL_InputStop(h), 5u);
  // The start reuses the input and its handle, and the reopened device records again.
  ASSERT_EQ(RKAL_InputStart(0, &h2), 0u);
  EXPECT_EQ(h2, h);
  EXPECT_GT(WaitForMore(h, 0), 0u);

  // A start of a paused input that was never resumed reopens its device too.
  EXPECT_EQ(RKAL_InputPause(), 0u);
  ASSERT_EQ(RKAL_InputStart(0, &h2), 0u);
  EXPECT_EQ(h2, h);
  EXPECT_GT(WaitForMore(h, 0), 0u);
}

TEST_F(InputTest, EnumerationKeepsIndicesAndStopsWhenFull) {
  rkalSetCaptureNamesForTesting(InjectedNames);
  g_injected = {"Mic A", "Mic B", "Mic A", "Line"};
  uint32_t count = 0;
  ASSERT_EQ(RKAL_InputGetCount(&count), 0u);
  EXPECT_EQ(count, 4u);
  g_injected = {"Line", "Mic A", "Mic B", "Mic A"};
  const char* name = nullptr;
  ASSERT_EQ(RKAL_InputGetName(1, &name), 0u);
  // The new list has Mic A at position 1, yet index 1 is still Mic B: known names keep their
  // places when the system reports them in another order. The two devices called Mic A both count.
  EXPECT_STREQ(name, "Mic B");
  EXPECT_EQ(RKAL_InputGetName(4, &name), 5u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Index did not map to an existing audio input device\n");
  g_injected = {"Mic A", "Line"};
  ASSERT_EQ(RKAL_InputGetName(1, &name), 0u);
  // Names that have gone are removed and the rest close up, so Line moves from index 3 to 1.
  EXPECT_STREQ(name, "Line");

  // 1,023 bytes hold ten 100-byte names with their NULs; the eleventh does not fit.
  g_injected.assign(12, std::string(100, 'x'));
  // A different first letter makes the twelve names distinct.
  for (size_t i = 0; i < g_injected.size(); ++i) g_injected[i][0] = char('a' + i);
  TakeLog();
  ASSERT_EQ(RKAL_InputGetCount(&count), 0u);
  EXPECT_EQ(count, 10u);
  // One line only: the listing stops at the first name that does not fit, index 10, and never
  // tries index 11.
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"2:out of space for device string 10\n"});

  // A listed name SDL cannot open leaves no entry.
  g_injected = {"No Such Microphone"};
  uint32_t h = 0;
  EXPECT_EQ(RKAL_InputStart(0, &h), 1u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Failed to open audio input device\n");
  EXPECT_EQ(NumOpen(), 0u);
  // Searches the collected lines for the expected one, since others may have been logged around
  // it.
  bool unableLogged = false;
  for (const std::string& line : TakeLog())
    unableLogged |= line == "2:Error: Unable to open audio input device 'No Such Microphone'\n";
  EXPECT_TRUE(unableLogged);
  // A name that is not listed at all.
  EXPECT_EQ(rkalcCaptureOpenDevice("Mic Z", 16000, 0x1101, 32000), nullptr);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"2:could not find device Mic Z\n"});
}

TEST_F(InputTest, NoDriverMeansNoDevices) {
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);
  uint32_t count = 9, h = 0;
  ASSERT_EQ(RKAL_InputGetCount(&count), 0u);
  // Having no devices is a count of 0 and not an error. Starting one then fails because index 0
  // does not exist.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(RKAL_InputStart(0, &h), 5u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Index does not map to an existing audio input device\n");
}

TEST_F(InputTest, RecordsTheDiskDriversInput) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("capture_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "in.raw").string();
  // 16 kHz mono float, as the device opens; no zero sample, so the recording is easy to find.
  std::vector<float> samples(1600);
  // The values run from 1 / 500 to 400 / 500 with alternating signs. The smallest becomes 0.002 *
  // 32767, cut to 65, so no sample turns into 0 when converted.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (float(i % 400) + 1.0f) / 500.0f * (i % 2 ? -1.0f : 1.0f);
  FILE* f = std::fopen(in.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(samples.data(), sizeof(float), samples.size(), f);
  std::fclose(f);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
  // Sends any output the driver writes into the same directory, which is removed at the end.
  setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").string().c_str(), 1);

  uint32_t h = 0;
  ASSERT_EQ(RKAL_InputStart(0, &h), 0u);
  std::vector<int16_t> got;
  // Collects well beyond the 1600 samples of the file, leaving room for silence in front of them.
  // Both this loop and the wait inside it are bounded.
  for (int i = 0; i < 300 && got.size() < 4000; ++i) {
    uint32_t n = WaitForMore(h, 0);
    std::vector<int16_t> part(n / 2);
    ASSERT_EQ(RKAL_InputGetData(h, reinterpret_cast<uint8_t*>(part.data()), int32_t(n)), 0u);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(RKAL_InputStop(h), 0u);
  unsetenv("SDL_DISKAUDIOFILEIN");
  unsetenv("SDL_DISKAUDIOFILE");
  std::filesystem::remove_all(dir);

  size_t start = 0;
  while (start < got.size() && got[start] == 0) ++start;
  // Without this check, a recording that lacks part of the file would be read past its end below.
  ASSERT_GE(got.size(), start + samples.size());
  for (size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(got[start + i], int16_t(samples[i] * 32767.0f)) << i;
}

TEST_F(InputTest, StartStopPauseResumeWhileRecording) {
  for (int round = 0; round < 20; ++round) {
    uint32_t h = 0, n = 0;
    ASSERT_EQ(RKAL_InputStart(0, &h), 0u);
    // The pause varies between 0, 5 and 10 ms, so the calls that follow meet the recording at
    // different moments, sometimes before any data has come.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 * 5));
    if (round % 2 == 0) {
      RKAL_InputPause();
      RKAL_InputResume();
      // Needed because resuming alone leaves the handle refused, and the read below would then
      // answer 5.
      ASSERT_EQ(RKAL_InputStart(0, &h), 0u);
    }
    uint8_t buf[64];
    RKAL_InputGetAvailableBytes(h, &n);
    // Asking for 64 bytes succeeds even when fewer are waiting.
    EXPECT_EQ(RKAL_InputGetData(h, buf, 64), 0u);
    if (round == 19) continue;  // left for the quit to close
    ASSERT_EQ(RKAL_InputStop(h), 0u);
  }
  // Closes the input left open by the last round. TearDown quits once more, so a second quit has
  // to be harmless.
  RKAL_Quit();
  EXPECT_EQ(NumOpen(), 0u);
}

}  // namespace
