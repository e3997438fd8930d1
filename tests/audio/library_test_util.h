// The audio library on a device the test mixes itself, with an injected clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "audio/library/library_internal.h"
#include "audio_test_util.h"
#include "wave_image.h"

namespace audio_test {

// Being a static inside an inline function, the clock is one object shared by every file that
// includes this header. It counts nanoseconds and starts at one second.
inline std::atomic<int64_t>& FakeClock() {
  static std::atomic<int64_t> now{1'000'000'000};
  return now;
}
inline int64_t FakeClockNow() { return FakeClock().load(); }

class LibraryTest : public ::testing::Test {
 protected:
  // The order matters: clock and process state are reset before the first group is created, so
  // that group gets id 0, which `AddWave` uses by default. `RKAL_Init` runs while the driver
  // variable names a driver that does not exist, and the manual device then takes over.
  void SetUp() override {
    static const RKALLoggingFunctions kLog{CollectLog};
    RKAL_SetLoggingFunction(&kLog);
    FakeClock() = 1'000'000'000;
    rkalSetClockForTesting(FakeClockNow);
    rkalResetDeviceValidForTesting();
    RKAL_ResetProcessState();
    uint32_t g0 = 99;
    ASSERT_EQ(RKAL_GroupCreate("audiogroup_default", &g0), 0u);
    ASSERT_EQ(g0, 0u);
    setenv("SDL_AUDIODRIVER", "nonexistent", 1);
    RKAL_Init();
    unsetenv("SDL_AUDIODRIVER");
    UseManualDevice(48000);
    uint32_t zero = 0;
    // Drains the load notices and, below, the log, so a test sees just what it caused itself.
    while (RKAL_GroupPopLoadedId(&zero) == 0) {
    }
    TakeLog();
  }
  void TearDown() override {
    RKAL_Quit();
    RKAL_ResetProcessState();
    rkalSetClockForTesting(nullptr);
    RKAL_SetLoggingFunction(nullptr);
    RKAL_SetThreadFunctions(nullptr);
  }

  // Replaces the context's device by one that only mixes when the test says so.
  void UseManualDevice(uint32_t frequency) {
    ALCcontext* ctx = rkalcGetCurrentContext();
    rkalcCloseDevice(rkalcGetContextsDevice(ctx));
    device = new ManualDevice;
    device->format = RKAL_FORMAT_STEREO_FLOAT32;
    device->frequency = frequency;
    SetupSpeakers(device);
    rkalcSetContextsDevice(ctx, device);
  }

  // A mono 16-bit 48 kHz WAVE asset of `frames` frames in `group`, prepared when its group is
  // loaded. The image lives as long as the test.
  int32_t AddWave(const char* name, uint32_t frames, int32_t group = 0, float duration = -1.0f,
                  int32_t kind = 0) {
    WaveSpec spec;
    spec.rate = 48000;
    spec.dataBytes = frames * 2;
    std::vector<uint8_t> wave = MakeWave(spec);
    // The image is a 4-byte length followed by the WAVE bytes. `RKAL_AudioSetData` gets a bare
    // pointer into it, so the images sit in a list: adding another never moves the earlier ones.
    std::vector<uint8_t>& image = images_.emplace_back(4 + wave.size());
    const uint32_t n = uint32_t(wave.size());
    std::memcpy(image.data(), &n, 4);
    std::memcpy(image.data() + 4, wave.data(), wave.size());
    AudioAssetDesc d;
    d.name = name;
    d.kind = kind;
    d.groupId = group;
    d.groupIndex = nextGroupIndex_++;
    d.duration = duration;
    int32_t index = -1;
    EXPECT_EQ(RKAL_AudioAssetAdd(&d, &index), 0u);
    EXPECT_EQ(RKAL_AudioSetData(group, d.groupIndex, image.data()), 0u);
    if (Rkal().groups.IsLoaded(group)) Rkal().assets[size_t(index)]->Prepare();
    return index;
  }

  int32_t Play(int32_t sound, double priority = 0.0, bool loop = false, uint32_t kind = 0, int32_t emitter = -1) {
    AudioPlayDesc d;
    d.soundId = sound;
    d.priority = priority;
    d.loop = loop ? 1 : 0;
    d.kind = kind;
    d.emitter = emitter;
    // -2 can only survive if the call wrote nothing, which keeps that case apart from -1, the id
    // of a refused play. A refusal still returns code 0.
    int32_t id = -2;
    EXPECT_EQ(RKAL_AudioPlay(&d, &id), 0u);
    return id;
  }

  // Mixes and advances `blocks` blocks of 480 frames.
  void Mix(int blocks = 1) {
    // Stereo floats, 10 ms per block at 48 kHz. Positions and stops settle in the advance step, so
    // it follows each mix.
    std::vector<float> out(480 * 2);
    for (int i = 0; i < blocks; ++i) {
      rkalMixBlock(device, out.data(), 480);
      rkalAdvanceSources(device, 480);
    }
  }

  std::vector<EndOfPlaybackRecord> Records() {
    std::vector<EndOfPlaybackRecord> out;
    EndOfPlaybackRecord r;
    while (RKAL_PollEndOfPlaybackEvent(&r) == 0) out.push_back(r);
    return out;
  }

  // Returns null for an unknown id, and `SourceFor` dereferences the result, so pass it only ids
  // that still have a voice.
  AudioNoise* Voice(int32_t id) {
    for (auto& v : Rkal().voices)
      if (v->id == uint32_t(id)) return v.get();
    return nullptr;
  }
  ALsource* SourceFor(int32_t voiceId) { return rkalFindSourceForTesting(SourceOf(*Voice(voiceId))); }

  ManualDevice* device = nullptr;

 private:
  std::list<std::vector<uint8_t>> images_;
  int32_t nextGroupIndex_ = 0;
};

}  // namespace audio_test
