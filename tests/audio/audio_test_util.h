// A context on a thread-less device, mixed block by block by the test itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "audio/mixer/audio_mixer.h"
#include "audio/mixer/mixer_internal.h"

namespace audio_test {

// Log lines the layer wrote, collected through the logging table.
inline std::mutex& LogLock() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void CollectLog(int level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(LogLock());
  LogLines().push_back(std::to_string(level) + ":" + text);
}
inline std::vector<std::string> TakeLog() {
  std::lock_guard<std::mutex> hold(LogLock());
  std::vector<std::string> out;
  out.swap(LogLines());
  return out;
}

// Stopped ids handed up by the advance.
inline std::vector<uint32_t>& Released() {
  static std::vector<uint32_t> ids;
  return ids;
}
inline void CollectReleased(const uint32_t* ids, uint32_t n) { Released().insert(Released().end(), ids, ids + n); }

// A device that never mixes by itself.
struct ManualDevice : ALCdevice_struct {};

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(RKAL_FORMAT_STEREO_FLOAT32, 48000); }
  void TearDown() override { Close(); }

  void Open(uint32_t format, uint32_t frequency) {
    static const RKALLoggingFunctions kLog{CollectLog};
    RKAL_SetLoggingFunction(&kLog);
    TakeLog();
    Released().clear();
    device = new ManualDevice;
    device->format = format;
    device->frequency = frequency;
    SetupSpeakers(device);
    ctx = rkalcCreateContext(device, nullptr);
    rkalcMakeContextCurrent(ctx);
    rkalSetBusGraph(&graph);
    rkalSetReleaseSourcesHook(CollectReleased);
    rkalGetError();
  }
  void Close() {
    rkalSetBusGraph(nullptr);
    rkalSetReleaseSourcesHook(nullptr);
    rkalcMakeContextCurrent(nullptr);
    rkalcDestroyContext(ctx);
    delete device;
    ctx = nullptr;
    device = nullptr;
    RKAL_SetLoggingFunction(nullptr);
  }
  void Reopen(uint32_t format, uint32_t frequency = 48000) {
    Close();
    Open(format, frequency);
  }

  uint32_t Source() {
    uint32_t id = 0;
    rkalGenSources(1, &id);
    return id;
  }
  // A buffer over `data`, which the test keeps alive.
  uint32_t Buffer(uint32_t format, const void* data, int32_t bytes, uint32_t frequency) {
    uint32_t id = 0;
    rkalGenBuffers(1, &id);
    rkalBufferData(id, format, data, bytes, frequency);
    return id;
  }
  // Mixes one block (float output) and advances the sources by it.
  std::vector<float> Block(uint32_t frames = 480) {
    std::vector<float> out(size_t(frames) * device->channels, -9.0f);
    rkalMixBlock(device, out.data(), frames);
    rkalAdvanceSources(device, frames);
    return out;
  }
  int32_t Geti(uint32_t id, int32_t code) {
    int32_t v = -12345;
    rkalGetSourcei(id, code, &v);
    return v;
  }
  ALsource& Src(uint32_t id) { return *rkalFindSourceForTesting(id); }

  ManualDevice* device = nullptr;
  ALCcontext* ctx = nullptr;
  AudioMixer graph;
};

}  // namespace audio_test
