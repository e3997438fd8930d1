// Fuzzes the RIFF/WAVE reader: a buffer it makes must lie wholly inside the image, a failure must
// leave no buffer behind, and mixing what it made must stay inside the samples.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/mixer/audio_mixer.h"
#include "audio/mixer/mixer_internal.h"

namespace {

struct Scene {
  Scene() {
    device.format = RKAL_FORMAT_STEREO_FLOAT32;
    SetupSpeakers(&device);
    ctx = rkalcCreateContext(&device, nullptr);
    rkalcMakeContextCurrent(ctx);
    rkalSetBusGraph(&graph);
  }
  ALCdevice_struct device;
  ALCcontext* ctx;
  AudioMixer graph;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scene scene;
  // A copy of exactly `size` bytes, so a read past the end is caught.
  std::vector<uint8_t> image(data, data + size);
  const uint8_t* begin = image.data();
  const ALbuffer* tail = scene.ctx->buffersTail;
  uint32_t id = rkalBufferDataFromWave(begin, image.size());
  if (id == 0) {
    if (scene.ctx->buffersTail != tail) std::abort();
    return 0;
  }
  const ALbuffer* b = rkalFindBufferForTesting(id);
  if (b == nullptr || b->data < begin || b->data + b->size > begin + image.size()) std::abort();
  uint32_t source = 0;
  rkalGenSources(1, &source);
  rkalSourcei(source, RKAL_BUFFER, int32_t(id));
  rkalSourcei(source, RKAL_LOOPING, 1);
  rkalSourcef(source, RKAL_PITCH, 3.7f);
  rkalSourcePlay(source);
  std::vector<float> out(2 * 256);
  for (int i = 0; i < 3; ++i) {
    rkalMixBlock(&scene.device, out.data(), 256);
    rkalAdvanceSources(&scene.device, 256);
  }
  rkalSourceStop(source);
  rkalDeleteSources(1, &source);
  rkalDeleteBuffers(1, &id);
  rkalGetError();
  return 0;
}
