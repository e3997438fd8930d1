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
