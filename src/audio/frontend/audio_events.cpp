// Async events made from the library's records: end of playback (80), finished queue pieces (74),
// loaded groups (72), recorded input (73) and the system status at start (75).
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "audio/frontend/frontend_internal.h"
#include "buffer/buffer_table.h"
#include "core/log_console.h"
#include "core/memory_manager.h"

using namespace audio_frontend;

namespace {

// The library no longer reads the buffer.
void DecRef(IBuffer* b) {
  // A count of 1 drops to 0 silently; a count already at 0 becomes -1 and is logged. The buffer
  // itself is not freed here.
  if (--b->useCount < 0) DebugOutputConsole()->Output("Decrementing buffer ref count to less than zero\n");
}

}  // namespace

void Audio_GenerateEndOfPlaybackEvents() {
  if (!Guard("Audio_GenerateEndOfPlaybackEvents")) return;
  EndOfPlaybackRecord r;
  // Each successful poll fills r with one record, so the loop drains the library's records until a
  // non-zero code ends it.
  while (Audio_ReportError(RKAL_PollEndOfPlaybackEvent(&r)) == 0) {
    PostMap(80, {{"sound_id", double(r.voiceId), nullptr},
                 {"asset_id", double(r.assetId), nullptr},
                 {"was_stopped", double(r.stopped), nullptr}});
  }
}

void Audio_GenerateQueueEvents() {
  if (!Guard("Audio_GenerateQueueEvents")) return;
  uint32_t count = 0;
  if (Audio_ReportError(RKAL_QueueGetNumEvents(&count)) != 0 || count == 0) return;
  // RKAL_QueueGetEvents takes only a pointer and no capacity, so the vector must already hold the
  // full count.
  std::vector<RKALQueueEvent> records(count);
  if (Audio_ReportError(RKAL_QueueGetEvents(records.data())) != 0) return;
  for (const RKALQueueEvent& r : records) {
    // The buffer may be gone by now; the event is posted even so, and the count is lowered before
    // that.
    if (IBuffer* b = Buffer_Get(r.bufferId)) DecRef(b);
    PostMap(74, {{"queue_id", double(r.queueId), nullptr},
                 {"buffer_id", double(r.bufferId), nullptr},
                 {"queue_shutdown", double(r.shutdown), nullptr}});
  }
}

void Audio_TickGroups() {
  if (!Guard("Audio_TickGroups")) return;
  Audio_ProcessGroupFiles();
  uint32_t id = uint32_t(-1);
  while (Audio_ReportError(RKAL_GroupPopLoadedId(&id)) == 0) {
    // Group 0 is loaded by the start itself; no script asked for it.
    if (id == 0) continue;
    PostMap(72, {{"type", 0, "audiogroup_load"}, {"group_id", double(id), nullptr}});
  }
  // An unloaded image comes back through this pop. Audio_FreeGroupImage clears the sample pointers
  // into it before releasing the memory.
  void* data = nullptr;
  while (Audio_ReportError(RKAL_GroupPopUnloadedData(&data)) == 0) Audio_FreeGroupImage(data);
}

void Audio_TickInputs() {
  if (!Guard("Audio_TickInputs")) return;
  // Only the inputs capturing now: handles come from a free list and paused inputs have no data.
  uint32_t count = 0;
  if (Audio_ReportError(RKAL_InputGetCapturingHandles(nullptr, 0, &count)) != 0 || count == 0) return;
  std::vector<uint32_t> handles(count);
  if (Audio_ReportError(RKAL_InputGetCapturingHandles(handles.data(), count, &count)) != 0) return;
  // Capture may have stopped on an input between the two calls. With 3 counted and 2 returned, the
  // third slot would still hold 0 and be read as handle 0.
  if (count < handles.size()) handles.resize(count);
  for (uint32_t h : handles) {
    uint32_t bytes = 0;
    // The upper limit keeps the casts to int32_t below from turning negative: 0x80000000 bytes
    // would become -2147483648.
    if (Audio_ReportError(RKAL_InputGetAvailableBytes(h, &bytes)) != 0 || bytes == 0 || bytes > 0x7FFFFFFFu) continue;
    const int32_t id = CreateBuffer(int32_t(bytes), eBuffer_Fast, 0);
    IBuffer* b = Buffer_Get(id);
    // Without a buffer the whole pass ends, not just this input.
    if (b == nullptr) return;
    if (Audio_ReportError(RKAL_InputGetData(h, b->data, int32_t(bytes))) != 0) {
      DebugOutputConsole()->Output("Error: Failed to fetch data for audio input handle %d\n", int(h));
      // No event will carry this id to a script, so the buffer has to be freed here.
      Buffer_Free(id);
      return;
    }
    // The library wrote straight into b->data, so the used size has to be set by hand.
    b->usedSize = int32_t(bytes);
    PostMap(73, {{"buffer_id", double(id), nullptr}, {"channel_index", double(h), nullptr},
                 {"data_len", double(bytes), nullptr}}, id);
  }
}

void Audio_PostSystemStatusEvent() {
  // There is no guard here: the event is posted either way, with the answer in its status.
  const bool available = Audio_EngineIsAvailable();
  PostMap(75, {{"event_type", 0, "audio_system_status"}, {"status", 0, available ? "available" : "unavailable"}});
}
