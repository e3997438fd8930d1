// Replay data over hostile decompressed bytes: loaded, then played frame by frame to its end. The
// first byte picks the pass: even bytes play the replay, odd ones read the same bytes as raw
// record-file frames and as a saved virtual-key section.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "input/input_replay.h"
#include "input/input_state.h"

namespace {

void Pass() {
  IO_SnapshotPointers();
  IO_ClearEdges();
  IO_LatchFrame();
  IO_UpdateVirtualKeys();
  if (Replay_State().playing) Replay_PlayFrame();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static bool ready = [] {
    IO_Init();
    return true;
  }();
  (void)ready;
  IO_Reset();
  if ((data[0] & 1) == 0) {
    if (Replay_LoadPlaybackData(data + 1, size - 1)) {
      Replay_StartPlayback();
      // Every played frame consumes at least 4 bytes, or the playback ends. The first frames go
      // through the frame's whole input pass; later ones are only read: the pass is the same work
      // over fixed tables each frame, and ran thousands of times an input.
      for (size_t frame = 0; Replay_State().playing && frame <= size; ++frame) {
        if (frame < 8) Pass();
        else Replay_PlayFrame();
      }
    }
    Replay_Reset();
    Async_FreeAll();
    DS_FreeAll();
  } else {
    if (FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb")) {
      while (IO_ReadRecordFrameFrom(f, IO_State())) IO_LatchFrame();
      std::fclose(f);
    }
    CBuffer buffer(int32_t(size - 1), eBuffer_Fixed, 1);
    if (size > 1) std::memcpy(buffer.data, data + 1, size - 1);
    buffer.usedSize = int32_t(size - 1);
    IO_LoadVirtualKeys(&buffer);
  }
  return 0;
}
