// Input processing at the start of a frame: the keyboard, mouse and touch input the window's
// events gathered since the last frame becomes the frame's input.
#include "input/gamepad/gamepad.h"
#include "input/input_state.h"
#include "runner/frame_internal.h"

void Run_ProcessIO() {
  IO_SnapshotPointers();
  IO_ClearEdges();
  IO_LatchFrame();
  IO_UpdateMouseDelta();
  Gamepad_Poll();
  IO_UpdateVirtualKeys();
  IO_UpdatePause();
}
