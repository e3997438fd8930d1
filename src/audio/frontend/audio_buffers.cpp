// The facade on data the engine owns: buffer sounds and play queues read engine buffers in place
// (their use counts keep the buffers alive), streams open files of the save area or the bundle,
// recording inputs deliver captured samples. Also the sync groups.
#include <cstdint>

#include "audio/frontend/audio_frontend.h"
#include "audio/frontend/frontend_internal.h"
#include "buffer/buffer_table.h"
#include "file/loadsave.h"
#include "vm/errors.h"

using namespace audio_frontend;

namespace {

bool FormatOk(int32_t f) { return f == eBuffer_U8 || f == eBuffer_S16; }
// Both ends are allowed: 8000 and 48000 pass, 7999 and 48001 do not.
bool RateOk(int32_t r) { return r >= 8000 && r <= 48000; }
// Everything that is not U8 becomes 2, so FormatOk must have passed first, or an unsupported
// format would go to the library as 16-bit.
int32_t FormatCode(int32_t f) { return f == eBuffer_U8 ? 1 : 2; }

// The buffer checks both callers share, in their order; null after the error.
IBuffer* CheckedSource(const char* fn, int32_t id) {
  // Callers use the returned buffer at once and take no hold on it here; the use count rises only
  // after the library has accepted the data.
  IBuffer* b = Buffer_Get(id);
  if (b == nullptr) {
    vm::RuntimeError("%s: invalid buffer id: %d\n", fn, id);
    return nullptr;
  }
  // The library is handed the raw b->data pointer, so a kind whose storage can move as it grows is
  // refused.
  if (b->kind == eBuffer_Grow) {
    vm::RuntimeError("%s: unsupported buffer type (buffer_grow)\n", fn);
    return nullptr;
  }
  // With usedSize 0, Fits would refuse every positive length anyway; testing here reports an empty
  // buffer instead of a bad range.
  if (b->usedSize == 0) {
    vm::RuntimeError("%s: buffer with index %d is empty\n", fn, id);
    return nullptr;
  }
  return b;
}

// Added in 64 bits: two large i32s must not wrap into a small sum.
bool Fits(const IBuffer* b, int32_t offset, int32_t length) {
  // With usedSize 100, offset 60 and length 40 fit exactly, and length 41 does not. Signs are not
  // tested here, so callers check offset and length themselves.
  return int64_t(offset) + int64_t(length) <= int64_t(b->usedSize);
}

}  // namespace

// Returns the new sound's id or -1. The checks run in order and stop at the first failure, so an
// input with several faults reports one error. Success adds one use to the buffer, which
// Audio_BufferSoundFree takes back.
int32_t Audio_BufferSoundCreate(int32_t buffer, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels) {
  if (!Guard("Audio_BufferSoundCreate")) return -1;
  const char* fn = "audio_create_buffer_sound";
  IBuffer* b = CheckedSource(fn, buffer);
  if (b == nullptr) return -1;
  if (!FormatOk(format)) {
    vm::RuntimeError("%s: unsupported format (use buffer_u8 or buffer_s16)\n", fn);
    return -1;
  }
  if (!RateOk(rate)) {
    vm::RuntimeError("%s: unsupported sample rate (use a value between 8kHz and 48kHz)\n", fn);
    return -1;
  }
  if (offset < 0) {
    vm::RuntimeError("%s: offset cannot be a negative value\n", fn);
    return -1;
  }
  // A negative length can get through this test: offset 10 with length -5 adds up to 5. The length
  // check further down catches it, so both are needed before length is cast or used.
  if (!Fits(b, offset, length)) {
    vm::RuntimeError("%s: not enough data in buffer to create sound with offset %d length %d", fn, offset, length);
    return -1;
  }
  // The unsigned cast covers negatives with one comparison: -1 becomes 4294967295 and is refused,
  // leaving 0, 1 and 2.
  if (uint32_t(channels) > 2) {
    vm::RuntimeError("%s: channels should be audio_mono, audio_stereo, or audio_3d", fn);
    return -1;
  }
  if (length <= 0) {
    vm::RuntimeError("%s: length must be greater than zero", fn);
    return -1;
  }
  int32_t sound = -1;
  // The buffer's id goes in beside its data because RKAL_BufferSoundFree gives an id back, and
  // that is how the free finds the count to lower.
  Audio_ReportError(
      RKAL_BufferSoundCreate(b->data, uint32_t(buffer), FormatCode(format), rate, offset, length, channels, &sound));
  // A failed create leaves sound at -1 and takes no hold, so uses and live sounds stay paired.
  if (sound != -1) ++b->useCount;
  return sound;
}

bool Audio_BufferSoundFree(int32_t sound) {
  if (!Guard("Audio_BufferSoundFree")) return false;
  // This preset tells whether the library named a buffer; if it is unchanged after the call, there
  // is nothing to release and the result is false.
  uint32_t buffer = uint32_t(-1);
  Audio_ReportError(RKAL_BufferSoundFree(sound, &buffer));
  if (buffer == uint32_t(-1)) return false;
  // The buffer may no longer be in the table. The sound is still gone then, so the result stays
  // true and no count is touched.
  if (IBuffer* b = Buffer_Get(int32_t(buffer))) {
    // The decrement happens inside the condition, so the release depends on this line even though
    // it looks like mere logging.
    if (--b->useCount < 0) DebugOutputConsole()->Output("Decrementing buffer ref count to less than zero\n");
  }
  return true;
}

// A queue starts without any buffer; Audio_QueueBuffer adds them later. The format, rate and
// channels fixed here are not passed again with each piece.
int32_t Audio_QueueCreate(int32_t format, int32_t rate, int32_t channels, bool flag) {
  if (!Guard("Audio_QueueCreate")) return -1;
  if (uint32_t(channels) > 2) {
    vm::RuntimeError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
    return -1;
  }
  if (!RateOk(rate)) {
    vm::RuntimeError("audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
    return -1;
  }
  if (!FormatOk(format)) {
    vm::RuntimeError("audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)");
    return -1;
  }
  uint32_t id = uint32_t(-1);
  Audio_ReportError(RKAL_QueueCreate(uint32_t(FormatCode(format)), uint32_t(rate), uint32_t(channels), flag ? 1 : 0, &id));
  // On failure id is still the unsigned -1, and the cast turns it into the -1 that callers test
  // for.
  return int32_t(id);
}

bool Audio_QueueFree(int32_t queue) {
  if (!Guard("Audio_QueueFree")) return false;
  // When the library refuses the free, the function stops before generating events.
  if (Audio_ReportError(RKAL_QueueFree(uint32_t(queue))) != 0) return false;
  // The queue's last pieces are reported now, and their buffers released with them.
  Audio_GenerateQueueEvents();
  return true;
}

// Returns the id of the queued piece or -1. Each success adds one use, so a buffer queued twice is
// held twice and needs two releases.
int32_t Audio_QueueBuffer(int32_t queue, int32_t buffer, int32_t offset, int32_t length) {
  if (!Guard("Audio_QueueBuffer")) return -1;
  const char* fn = "audio_queue_sound";
  IBuffer* b = CheckedSource(fn, buffer);
  if (b == nullptr) return -1;
  if (offset < 0) {
    vm::RuntimeError("%s: offset cannot be a negative value\n", fn);
    return -1;
  }
  // As with buffer sounds, a negative length may pass here and is stopped by the length test
  // below, before the cast to unsigned.
  if (!Fits(b, offset, length)) {
    vm::RuntimeError("%s: not enough data in buffer to queue sound with offset %d and length %d", fn, offset, length);
    return -1;
  }
  if (length <= 0) {
    vm::RuntimeError("%s: length must be greater than zero", fn);
    return -1;
  }
  uint32_t id = uint32_t(-1);
  Audio_ReportError(
      RKAL_QueueBuffer(uint32_t(queue), b->data, buffer, uint32_t(offset), uint32_t(length), &id));
  if (id != uint32_t(-1)) ++b->useCount;
  return int32_t(id);
}

int32_t Audio_QueueGetNumBuffers(int32_t queue) {
  return int32_t(
      Query<uint32_t>("Audio_QueueGetNumBuffers", 0, [&](uint32_t* o) { return RKAL_QueueGetNumBuffers(uint32_t(queue), o); }));
}

int32_t Audio_StreamCreate(const char* fileName) {
  if (!Guard("Audio_StreamCreate")) return -1;
  // The save area first: a game may download or write its music there.
  char path[kLoadSavePathMax] = {};
  // A lookup that reports success but writes an empty path counts as not found, and the disk is
  // asked only about a non-empty path.
  bool found = LoadSave_GetSaveFileName(path, sizeof path, fileName) == 0 && path[0] != '\0' &&
               LoadSave_FileExists(path);
  if (!found) {
    // Drops whatever the first lookup left, so only a path written by the bundle lookup can pass
    // the non-empty test.
    path[0] = '\0';
    found = LoadSave_GetBundleFileName(path, sizeof path, fileName) == 0 && path[0] != '\0' &&
            LoadSave_FileExists(path);
  }
  if (!found) {
    // A null name is printed as an empty text, since %s must not be given a null pointer.
    vm::RuntimeError("audio_create_stream: could not find file '%s'\n", fileName != nullptr ? fileName : "");
    return -1;
  }
  uint32_t id = uint32_t(-1);
  // Only ids the library accepted are recorded as streamed; Audio_StreamFree removes them again.
  if (Audio_ReportError(RKAL_StreamCreate(path, &id)) == 0) Audio_State().streamedSounds.insert(int32_t(id));
  return int32_t(id);
}

int32_t Audio_StreamFree(int32_t stream) {
  if (!Guard("Audio_StreamFree")) return -1;
  // If the library refuses, the id stays in streamedSounds, because the stream was not freed.
  // Success returns 1, not 0.
  if (Audio_ReportError(RKAL_StreamFree(uint32_t(stream))) != 0) return -1;
  Audio_State().streamedSounds.erase(stream);
  return 1;
}

int32_t Audio_InputStart(int32_t device) {
  return int32_t(Query<uint32_t>("Audio_InputStart", uint32_t(-1), [&](uint32_t* o) { return RKAL_InputStart(device, o); }));
}
// Success is 0 here, unlike Audio_StreamFree, which answers 1; -1 means failure in both.
int32_t Audio_InputStop(int32_t input) {
  if (!Guard("Audio_InputStop")) return -1;
  return Audio_ReportError(RKAL_InputStop(uint32_t(input))) == 0 ? 0 : -1;
}
// The input number is ignored: the library's pause and resume take no argument, so the request
// cannot name a single input.
void Audio_InputPause(int32_t) { Act("Audio_InputPause", [] { return RKAL_InputPause(); }); }
void Audio_InputResume(int32_t) { Act("Audio_InputResume", [] { return RKAL_InputResume(); }); }
int32_t Audio_InputGetCount() {
  return int32_t(Query<uint32_t>("Audio_InputGetCount", 0, [](uint32_t* o) { return RKAL_InputGetCount(o); }));
}

// Each successful call makes a new map. It returns -1, with no map made, when the library cannot
// name the device.
int32_t Audio_InputGetInfo(int32_t device) {
  if (!Guard("Audio_InputGetInfo")) return -1;
  const char* name = nullptr;
  if (Audio_ReportError(RKAL_InputGetName(device, &name)) != 0) return -1;
  // The capture path's one format: 16-bit mono at 16 kHz.
  const DsMapInit pairs[5] = {{"name", 0, name != nullptr ? name : ""},
                              {"index", double(device), nullptr},
                              {"data_format", double(eBuffer_S16), nullptr},
                              {"sample_rate", 16000, nullptr},
                              {"channels", 0, nullptr}};
  // The count must match the rows above. The channels entry is 0 for mono, in the same 0 to 2
  // numbering the create calls check, not a number of channels.
  return CreateDsMap(5, pairs);
}

// ---- sync groups

int32_t Audio_SyncGroupCreate(bool loop) {
  return int32_t(
      Query<uint32_t>("Audio_SyncGroupCreate", uint32_t(-1), [&](uint32_t* o) { return RKAL_SyncGroupCreate(loop, o); }));
}
void Audio_SyncGroupFree(int32_t g) { Act("Audio_SyncGroupFree", [&] { return RKAL_SyncGroupFree(uint32_t(g)); }); }
int32_t Audio_SyncGroupAddSound(int32_t g, int32_t sound) {
  return int32_t(Query<uint32_t>("Audio_SyncGroupAddSound", uint32_t(-1),
                                 [&](uint32_t* o) { return RKAL_SyncGroupAddSound(uint32_t(g), uint32_t(sound), o); }));
}
void Audio_SyncGroupPlay(int32_t g) { Act("Audio_SyncGroupPlay", [&] { return RKAL_SyncGroupPlay(uint32_t(g)); }); }
void Audio_SyncGroupStop(int32_t g) { Act("Audio_SyncGroupStop", [&] { return RKAL_SyncGroupStop(uint32_t(g)); }); }
void Audio_SyncGroupPause(int32_t g) { Act("Audio_SyncGroupPause", [&] { return RKAL_SyncGroupPause(uint32_t(g)); }); }
void Audio_SyncGroupResume(int32_t g) { Act("Audio_SyncGroupResume", [&] { return RKAL_SyncGroupResume(uint32_t(g)); }); }
float Audio_SyncGroupGetPlaybackPosition(int32_t g) {
  return Query<float>("Audio_SyncGroupGetPlaybackPosition", 0.0f,
                      [&](float* o) { return RKAL_SyncGroupGetPlaybackPosition(uint32_t(g), o); });
}
bool Audio_SyncGroupIsPlaying(int32_t g) {
  return Query<uint8_t>("Audio_SyncGroupIsPlaying", 0, [&](uint8_t* o) { return RKAL_SyncGroupIsPlaying(uint32_t(g), o); }) != 0;
}
bool Audio_SyncGroupIsPaused(int32_t g) {
  return Query<uint8_t>("Audio_SyncGroupIsPaused", 0, [&](uint8_t* o) { return RKAL_SyncGroupIsPaused(uint32_t(g), o); }) != 0;
}
