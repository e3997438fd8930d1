// Input processing at the start of a frame: the keyboard, mouse and touch input the window's
// events gathered since the last frame becomes the frame's input, unless a record file or a
// replay supplies it.
#include "input/gamepad/gamepad.h"
#include "input/input_replay.h"
#include "input/input_state.h"
#include "runner/frame_internal.h"

void Run_ProcessIO() {
  IO_SnapshotPointers();
  IO_ClearEdges();
  if (IO_RecordFilePlaying()) {
    // Live input is ignored; at the end of the file the held state stays.
    IO_ReadRecordFrame();
    IO_UpdatePause();
    return;
  }
  IO_LatchFrame();
  IO_UpdateMouseDelta();
  Gamepad_Poll();
  IO_UpdateVirtualKeys();
  const ReplayState& replay = Replay_State();
  if (replay.recording) Replay_RecordFrame();
  else if (replay.playing) Replay_PlayFrame();
  IO_UpdatePause();
  if (IO_RecordFileRecording()) IO_WriteRecordFrame();
}
