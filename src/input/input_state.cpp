#include "input/input_state.h"

#include <cstring>

namespace {

struct Input {
  InputState current;
  PendingInput pending;
};

Input& I() {
  static Input input;
  return input;
}

bool KeyInRange(int32_t key) { return key >= 0 && key < kInputKeys; }
bool ButtonInRange(int32_t button) { return button >= 1 && button <= kInputButtons; }

}  // namespace

InputState& Input_Current() { return I().current; }
PendingInput& Input_Pending() { return I().pending; }

void Input_KeyDown(int32_t key) {
  if (!KeyInRange(key)) return;
  InputKeys& k = I().pending.keys;
  // An auto-repeat of a held key is no new press.
  if (!k.down[key]) k.pressed[key] = 1;
  k.down[key] = 1;
  k.key = key;
  k.lastKey = key;
}

void Input_KeyUp(int32_t key) {
  if (!KeyInRange(key)) return;
  InputKeys& k = I().pending.keys;
  k.down[key] = 0;
  k.released[key] = 1;
  k.key = 0;
}

void Input_MouseMove(int32_t x, int32_t y) {
  I().pending.mouse.x = x;
  I().pending.mouse.y = y;
}

void Input_MouseDown(int32_t button) {
  if (!ButtonInRange(button)) return;
  InputDevice& m = I().pending.mouse;
  m.down[button - 1] = 1;
  m.pressed[button - 1] = 1;
  m.button = button;
  m.lastButton = button;
}

void Input_MouseUp(int32_t button) {
  if (!ButtonInRange(button)) return;
  InputDevice& m = I().pending.mouse;
  m.down[button - 1] = 0;
  m.released[button - 1] = 1;
  m.button = 0;
}

void Input_Wheel(int32_t direction) {
  if (direction > 0) I().pending.mouse.wheelUp = 1;
  if (direction < 0) I().pending.mouse.wheelDown = 1;
}

void Input_ClearFrameFlags() {
  InputState& c = I().current;
  std::memset(c.keys.pressed, 0, sizeof c.keys.pressed);
  std::memset(c.keys.released, 0, sizeof c.keys.released);
  for (InputDevice& d : c.devices) {
    d.wheelUp = d.wheelDown = 0;
    std::memset(d.pressed, 0, sizeof d.pressed);
    std::memset(d.released, 0, sizeof d.released);
  }
}

void Input_Transfer() {
  InputState& c = I().current;
  PendingInput& p = I().pending;
  c.keys.key = p.keys.key;
  c.keys.lastKey = p.keys.lastKey;
  for (int32_t k = 0; k < kInputKeys; ++k) {
    c.keys.down[k] = p.keys.down[k];
    if (p.keys.pressed[k]) c.keys.pressed[k] = 1;
    if (p.keys.released[k]) c.keys.released[k] = 1;
  }
  InputDevice& m = c.devices[0];
  m.x = p.mouse.x;
  m.y = p.mouse.y;
  m.button = p.mouse.button;
  m.lastButton = p.mouse.lastButton;
  m.wheelUp = p.mouse.wheelUp;
  m.wheelDown = p.mouse.wheelDown;
  for (int32_t b = 0; b < kInputButtons; ++b) {
    m.down[b] = p.mouse.down[b];
    if (p.mouse.pressed[b]) m.pressed[b] = 1;
    if (p.mouse.released[b]) m.released[b] = 1;
  }
  std::memset(p.keys.pressed, 0, sizeof p.keys.pressed);
  std::memset(p.keys.released, 0, sizeof p.keys.released);
  std::memset(p.mouse.pressed, 0, sizeof p.mouse.pressed);
  std::memset(p.mouse.released, 0, sizeof p.mouse.released);
  p.mouse.wheelUp = p.mouse.wheelDown = 0;
}

void Input_Reset() {
  const int32_t x = I().pending.mouse.x, y = I().pending.mouse.y;
  I() = Input{};
  // The pointer stays where it is.
  I().pending.mouse.x = I().current.devices[0].x = x;
  I().pending.mouse.y = I().current.devices[0].y = y;
}
