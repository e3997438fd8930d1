// Input processing at the start of a frame: the keyboard and mouse state the window's events
// gathered since the last frame becomes the frame's input.
#include "input/input_state.h"
#include "instance/game_state.h"
#include "runner/frame_internal.h"

void Run_ProcessIO() {
  Input_ClearFrameFlags();
  Input_Transfer();
  const InputState& in = Input_Current();
  GameState& g = Game_State();
  g.key = in.keys.key;
  g.lastKey[0] = in.keys.lastKey;
  const InputDevice& mouse = in.devices[0];
  g.mouseButton = mouse.button;
  g.mouseLastButton = mouse.lastButton;
  // Without views the room position is the window position.
  g.mouseX = mouse.x;
  g.mouseY = mouse.y;
}
