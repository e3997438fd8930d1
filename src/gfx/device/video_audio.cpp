// The video's audio feeder.
#include <algorithm>
#include <cstring>

#include "audio/frontend/audio_frontend.h"
#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "gfx/device/video_player.h"

namespace {

// Feeds a video's decoded sound to an audio queue, reaching the audio system through a replaceable
// table of functions. VideoAudio_Create sets up a ring of buffers; VideoAudio_Feed copies each
// chunk into the next one, queues it and starts the sound if it is not playing. The queue is made
// on the first chunk, which brings the sample rate and channel count. VideoAudio_Free undoes all
// of it.
bool FrontEnabled() { return !Audio_State().disabled && Audio_State().state == 1; }
int32_t FrontQueueCreate(int32_t rate, int32_t channels) {
  return Audio_QueueCreate(eBuffer_S16, rate, channels == 1 ? 0 : 1, true);
}
int32_t FrontSoundPlay(int32_t queue, double gain) {
  AudioPlayDesc d;
  d.kind = 0;
  d.soundId = queue;
  d.priority = 100;
  d.loop = 0;
  d.gain = gain;
  return Audio_SoundPlay(d);
}
void FrontSetGain(int32_t sound, double gain) { Audio_SoundSetGain(sound, static_cast<float>(gain), 0); }

// The entries are matched to the table's fields by position, so their order must follow the
// declaration of VideoAudioBackend.
const VideoAudioBackend kFrontEnd = {FrontEnabled,      FrontQueueCreate, Audio_QueueFree,
                                     Audio_QueueBuffer, Audio_QueueGetNumBuffers, FrontSoundPlay,
                                     Audio_SoundStop,   FrontSetGain,     Audio_SoundIsPlaying};
const VideoAudioBackend* g_Backend = &kFrontEnd;

struct VideoAudio {
  int32_t queue = -1;
  int32_t sound = -1;
  double volume = 1.0;
  int32_t bufferIds[kVideoAudioBuffers] = {};
  IBuffer* buffers[kVideoAudioBuffers] = {};
  int32_t next = 0;
  int32_t free = kVideoAudioBuffers;
  // The queue was refused once: this video stays silent rather than retrying every chunk.
  bool silent = false;
};
VideoAudio* g_VideoAudio = nullptr;

bool Playing(const VideoAudio* a) { return a->sound != -1 && g_Backend->isPlaying(a->sound); }

}  // namespace

void VideoAudio_SetBackend(const VideoAudioBackend* backend) { g_Backend = backend != nullptr ? backend : &kFrontEnd; }

void VideoAudio_Create() {
  if (g_VideoAudio != nullptr) return;
  auto* a = new VideoAudio;
  for (int i = 0; i < kVideoAudioBuffers; ++i) {
    a->bufferIds[i] = Buffer_AllocSlot();
    a->buffers[i] = new CFastBuffer(kVideoAudioBufferSize);
    a->buffers[i]->alignment = 2;
    Buffer_Store(a->bufferIds[i], a->buffers[i]);
  }
  g_VideoAudio = a;
}

void VideoAudio_Feed(const uint8_t* bytes, int32_t count, int32_t channels, int32_t rate) {
  VideoAudio* a = g_VideoAudio;
  if (a == nullptr || a->silent || bytes == nullptr || count <= 0) return;
  if (a->queue != -1) {
    // Buffers still queued are not free to overwrite. A disabled audio system counts as having
    // none queued.
    a->free = kVideoAudioBuffers - (g_Backend->enabled() ? g_Backend->queueGetNumBuffers(a->queue) : 0);
    // With the whole ring queued the chunk is dropped, since the next buffer would still hold
    // unplayed sound.
    if (a->free < 1) return;
  }
  // The excess of an oversized chunk is dropped, which keeps the copy inside the buffer.
  count = std::min(count, kVideoAudioBufferSize);
  if (a->queue == -1) {
    a->queue = g_Backend->queueCreate(rate, channels == 1 ? 1 : 2);
    if (a->queue == -1) {
      a->silent = true;
      return;
    }
  }
  IBuffer* b = a->buffers[a->next];
  std::memcpy(b->data, bytes, static_cast<size_t>(count));
  b->usedSize = count;
  g_Backend->queueBuffer(a->queue, a->bufferIds[a->next], 0, count);
  a->free -= 1;
  a->next = (a->next + 1) % kVideoAudioBuffers;
  // Starts the sound on the first chunk and again whenever it has stopped, at the volume last set.
  if (!Playing(a)) a->sound = g_Backend->soundPlay(a->queue, a->volume);
}

void VideoAudio_SetVolume(double volume) {
  VideoAudio* a = g_VideoAudio;
  if (a == nullptr) return;
  // Kept even while nothing plays, so that the next start uses it.
  a->volume = volume;
  if (Playing(a)) g_Backend->soundSetGain(a->sound, volume);
}

double VideoAudio_GetVolume() {
  const VideoAudio* a = g_VideoAudio;
  // Answers 0 while nothing is playing, whatever volume is stored.
  return a != nullptr && Playing(a) ? a->volume : 0.0;
}

bool VideoAudio_Exists() { return g_VideoAudio != nullptr; }

void VideoAudio_Free() {
  VideoAudio* a = g_VideoAudio;
  if (a == nullptr) return;
  if (Playing(a)) g_Backend->soundStop(a->sound);
  a->sound = -1;
  if (a->queue != -1) g_Backend->queueFree(a->queue);
  a->queue = -1;
  // The buffers go after the sound and the queue, which refer to them by id.
  for (int i = 0; i < kVideoAudioBuffers; ++i) Buffer_Free(a->bufferIds[i]);
  delete a;
  g_VideoAudio = nullptr;
}
