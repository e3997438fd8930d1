// Play queues (raw PCM appended piece by piece from engine buffers) and streamed assets (Ogg
// Vorbis files decoded while they play).
#include "audio/library/library_internal.h"

namespace {

// Creates and frees the two kinds of asset whose audio arrives while it plays. Each kind has its
// own table, and an id is the table's base plus the slot index, so freed ids come back into use. A
// queue turns each appended block into a buffer sound and queues that sound's device buffer on a
// single voice, which is reserved at the first append. A stream only records its path and format
// here; its decoding is done by the decoder tasks. Freeing either kind stops its voices before the
// record is deleted.
constexpr const char* kSourceFile = "audio/library/play_queues";

uint32_t NoQueue() { return RKAL_SetIndexError("Index did not map to an existing audio queue\n"); }
uint32_t NoStream() { return RKAL_SetIndexError("Index did not map to an existing audio stream\n"); }

// Takes the first empty slot and grows the table only when there is none: with slots A, null, C
// the new record gets index 1. Records never move, since their index is part of their id.
size_t TakeSlot(std::vector<AudioAsset*>& table, AudioAsset* record) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] == nullptr) {
      table[i] = record;
      return i;
    }
  }
  table.push_back(record);
  return table.size() - 1;
}

AudioAsset* FindIn(std::vector<AudioAsset*>& table, uint32_t id, int32_t base) {
  // Without this test the unsigned subtraction would wrap round for ids below the base. A freed
  // slot holds null, so a stale id looks the same as one past the end until the slot is taken
  // again.
  if (id < uint32_t(base)) return nullptr;
  const size_t index = id - uint32_t(base);
  return index < table.size() ? table[index] : nullptr;
}

}  // namespace

void AudioAsset::ReadInfo() {
  // Needs streamed and the matching source, filePath or compressedData, to be set beforehand.
  StreamInfo info;
  if (streamed) StreamInfo_ReadFile(filePath.c_str(), &info);
  else StreamInfo_ReadMemory(compressedData, compressedSize, &info);
  duration = info.duration;
  sampleRate = info.sampleRate;
  channels = info.channels;
}

// ---- Play queues ----

uint32_t RKAL_QueueCreate(uint32_t format, uint32_t sampleRate, uint32_t channels, uint8_t events, uint32_t* outId) {
  if (outId == nullptr) return RKAL_SetNullParameterError();
  RkalState& st = Rkal();
  auto* q = new AudioAsset;
  q->deviceBuffer = 0xFFFFFFFFu;
  // The record keeps 1 here whatever the caller passes; the real channel count goes to
  // queueChannels, which is what the pieces are created with.
  q->channels = 1;
  q->sampleRate = int32_t(sampleRate);
  q->queueFormat = format;
  q->queueChannels = channels;
  q->isQueue = 1;
  q->queueEvents = events;
  const uint32_t id = uint32_t(kQueueBase) + uint32_t(TakeSlot(st.queues, q));
  RkalLog(5, "create queue %d\n", int(id));
  *outId = id;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_QueueBuffer(uint32_t queueId, const void* data, int32_t engineBufferId, uint32_t offset,
                          uint32_t length, uint32_t* outVoiceId) {
  if (outVoiceId == nullptr) return RKAL_SetNullParameterError();
  RkalState& st = Rkal();
  AudioAsset* q = FindIn(st.queues, queueId, kQueueBase);
  if (q == nullptr) return NoQueue();
  // The result of the create call is not looked at. Instead the id starts at -1 and must come back
  // inside the buffer sound range with a record behind it. This is settled before any voice is
  // touched, so a bad block leaves the queue as it was.
  int32_t pieceId = -1;
  RKAL_BufferSoundCreate(data, uint32_t(engineBufferId), int32_t(q->queueFormat), q->sampleRate, int32_t(offset),
                         int32_t(length), int32_t(q->queueChannels), &pieceId);
  AudioAsset* piece = Audio_GetSound(pieceId);
  if (pieceId < kBufferSoundBase || pieceId >= kQueueBase || piece == nullptr)
    return RKAL_SetError(RKAL_RESULT_FAILED, "Failed to create a buffer sound from a given buffer\n");

  // The queue's voice is the one still carrying its id and not fading out. One whose source has
  // since stopped has lost its set-up, and is set up again.
  AudioNoise* v = Audio_FindQueueNoise(int32_t(queueId));
  int32_t type = 0;
  if (v != nullptr) rkalGetSourcei(SourceOf(*v), RKAL_SOURCE_TYPE, &type);
  // A source that already has buffers queued reports the streaming type and is used again as it
  // is. Any other type, or no voice at all, leads to a new reservation.
  if (v == nullptr || uint32_t(type) != RKAL_STREAMING) {
    AudioPlayConfig c;
    c.soundId = int32_t(queueId);
    c.sound = q;
    c.loop = 0;
    c.priority = 10.0f;
    v = Audio_GetSoundSourceToPlay(c);
    if (v == nullptr) {
      // The piece would stay behind with nothing to play or free it.
      uint32_t released = 0;
      RKAL_BufferSoundFree(pieceId, &released);
      return RKAL_SetError(RKAL_RESULT_FAILED, "Failed to reserve a voice for an audio queue\n");
    }
    AudioNoise_Init(v, c);
    // Recorded only when a voice has just been set up; later appends find it through its sound id.
    q->queueVoice = v;
  }
  const uint32_t s = SourceOf(*v);
  const uint32_t buffer = piece->deviceBuffer;
  // The piece goes behind those already queued. Nothing here starts playback, so the caller has to
  // play the voice whose id is returned.
  rkalSourceQueueBuffers(s, 1, &buffer);
  RKAL_CHECK("Queueing source buffer", "RKAL_QueueBuffer");
  rkalSourcei(s, RKAL_LOOPING, 0);
  RKAL_CHECK("Setting source loop state", "RKAL_QueueBuffer");
  *outVoiceId = v->id;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_QueueFree(uint32_t queueId) {
  RkalState& st = Rkal();
  AudioAsset* q = FindIn(st.queues, queueId, kQueueBase);
  if (q == nullptr) return NoQueue();
  if (AudioNoise* v = Audio_FindQueueNoise(int32_t(queueId))) {
    // Playing first lets the stop hand back every piece still queued, played or not.
    const uint32_t s = SourceOf(*v);
    rkalSourcePlay(s);
    RKAL_CHECK("Playing source", "RKAL_QueueFree");
    rkalSourceStop(s);
    RKAL_CHECK("Stopping source", "RKAL_QueueFree");
    // The pieces are handed back while the queue's record is still in the table, so the id passed
    // here can still be looked up. Doing this after the slot is cleared would leave the id without
    // a record.
    Audio_ProcessQueueBuffers(v, int32_t(queueId), 1);
    Audio_StopSoundNoise(v, true);
    v->soundId = -1;  // a later queue with this id must not take the voice as its own
  }
  // The slot is emptied before the delete, so the table does not hold a dangling pointer. From
  // then on the next RKAL_QueueCreate may hand out the same id.
  st.queues[queueId - uint32_t(kQueueBase)] = nullptr;
  delete q;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_QueueGetNumBuffers(uint32_t queueId, uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  // An id outside the queue range and a freed queue both give an error, while an existing queue
  // without a voice succeeds with a count of 0.
  if (!Audio_IsQueueSoundId(int32_t(queueId)) || Audio_GetSound(int32_t(queueId)) == nullptr) return NoQueue();
  AudioNoise* v = Audio_FindQueueNoise(int32_t(queueId));
  if (v == nullptr) {
    *out = 0;
    return RKAL_RESULT_OK;
  }
  // The zero start value is what gets reported if the query writes nothing.
  int32_t queued = 0;
  rkalGetSourcei(SourceOf(*v), RKAL_BUFFERS_QUEUED, &queued);
  RKAL_CHECK("Getting source buffers queued", "RKAL_QueueGetNumBuffers");
  *out = uint32_t(queued > 0 ? queued : 0);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_QueueGetNumEvents(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = uint32_t(Rkal().queueEvents.size());
  return RKAL_RESULT_OK;
}

uint32_t RKAL_QueueGetEvents(RKALQueueEvent* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  auto& q = Rkal().queueEvents;
  // No capacity is passed, so out must have room for as many entries as RKAL_QueueGetNumEvents
  // reports. Clearing the list afterwards means an event is delivered once.
  for (const QueueEventRecord& r : q) *out++ = RKALQueueEvent{r.queueId, r.engineBufferId, r.shutdown};
  q.clear();
  return RKAL_RESULT_OK;
}

// ---- Streamed assets ----

uint32_t RKAL_StreamCreate(const char* path, uint32_t* outId) {
  if (outId == nullptr) return RKAL_SetNullParameterError();
  RkalState& st = Rkal();
  auto* a = new AudioAsset;
  a->deviceBuffer = 0;
  a->channels = 1;
  a->streamed = 1;
  // Set together with streamed, so code that tests either flag sends seeks to the decoder.
  a->compressed = 1;
  a->name = path != nullptr ? path : "";
  a->filePath = a->name;
  const uint32_t id = uint32_t(kStreamBase) + uint32_t(TakeSlot(st.streams, a));
  // Has to follow the lines that set streamed and filePath, because it reads both. It also
  // replaces the placeholder channel count.
  a->ReadInfo();
  *outId = id;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_StreamFree(uint32_t streamId) {
  RkalState& st = Rkal();
  AudioAsset* a = FindIn(st.streams, streamId, kStreamBase);
  if (a == nullptr) return NoStream();
  // Several voices may play the same stream, so all are searched and stopped before the record
  // they refer to is deleted.
  for (auto& v : st.voices)
    if (v->soundId == int32_t(streamId)) Audio_StopSoundNoise(v.get(), true);
  st.streams[streamId - uint32_t(kStreamBase)] = nullptr;
  delete a;
  return RKAL_RESULT_OK;
}
