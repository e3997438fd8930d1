// Compressed and streamed sounds are decoded by the stream decoders, which are not built yet:
// until then such a sound does not start, a decode-on-load asset gets no buffer, and the decoder
// calls of the tick do nothing.
#include "audio/library/library_internal.h"

bool VorbisMemoryStream_DecodeAll(const uint8_t*, uint32_t, void**, uint32_t*, uint32_t*, uint32_t*) {
  return false;
}
bool Audio_StartDecoding(AudioAsset*, AudioNoise*) { return false; }
void Audio_PostDecoderMessage(uint32_t, int32_t, double) {}
void Audio_RunDecoderTasks() {}
void Audio_SuspendDecoders() {}
void Audio_UnsuspendDecoders() {}
void Audio_TakeFailedDecodes(std::vector<std::pair<uint32_t, std::string>>*) {}
void SyncGroup_TickAll() {}
void SyncGroup_PauseAll() {}
void SyncGroup_ResumeAll() {}

// Play queues, streams and sync groups are not built yet: creating one gives nothing (the out id
// stays untouched), the rest answer as for no such object. Finished queue pieces are real: the
// tick already records them.
uint32_t RKAL_QueueCreate(uint32_t, uint32_t, uint32_t, uint8_t, uint32_t*) { return RKAL_RESULT_OK; }
uint32_t RKAL_QueueBuffer(uint32_t, const void*, int32_t, uint32_t, uint32_t, uint32_t*) { return RKAL_RESULT_OK; }
uint32_t RKAL_QueueFree(uint32_t) { return RKAL_RESULT_NOTHING_PENDING; }
uint32_t RKAL_QueueGetNumBuffers(uint32_t, uint32_t*) { return RKAL_RESULT_OK; }
uint32_t RKAL_StreamCreate(const char*, uint32_t*) { return RKAL_RESULT_NOTHING_PENDING; }
uint32_t RKAL_StreamFree(uint32_t) { return RKAL_RESULT_NOTHING_PENDING; }
uint32_t RKAL_SyncGroupCreate(uint8_t, uint32_t*) { return RKAL_RESULT_OK; }
uint32_t RKAL_SyncGroupFree(uint32_t) { return RKAL_RESULT_OK; }
uint32_t RKAL_SyncGroupAddSound(uint32_t, uint32_t, uint32_t*) { return RKAL_RESULT_OK; }
uint32_t RKAL_SyncGroupPlay(uint32_t) { return RKAL_RESULT_OK; }
uint32_t RKAL_SyncGroupPause(uint32_t) { return RKAL_RESULT_OK; }
uint32_t RKAL_SyncGroupResume(uint32_t) { return RKAL_RESULT_OK; }
uint32_t RKAL_SyncGroupStop(uint32_t) { return RKAL_RESULT_OK; }
uint32_t RKAL_SyncGroupGetPlaybackPosition(uint32_t, float*) { return RKAL_RESULT_OK; }
uint32_t RKAL_SyncGroupIsPlaying(uint32_t, uint8_t*) { return RKAL_RESULT_OK; }
uint32_t RKAL_SyncGroupIsPaused(uint32_t, uint8_t*) { return RKAL_RESULT_OK; }

uint32_t RKAL_QueueGetNumEvents(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = uint32_t(Rkal().queueEvents.size());
  return RKAL_RESULT_OK;
}

uint32_t RKAL_QueueGetEvents(RKALQueueEvent* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  auto& q = Rkal().queueEvents;
  for (const QueueEventRecord& r : q) *out++ = RKALQueueEvent{r.queueId, r.engineBufferId, r.shutdown};
  q.clear();
  return RKAL_RESULT_OK;
}
