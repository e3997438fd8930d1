// Keyboard and mouse state: the pending copy the window's events write between frames, and the
// current copy that the frame's scripts and event dispatch read. Input processing clears the
// one-frame flags (pressed, released, wheel) and then carries the pending state over, so a key
// pressed and released between two frames arrives as pressed and released but not down.
//
// Only the system mouse (device 0) is fed; the other nine devices stay at rest.
//
// Threading: main thread only (the window's events are pumped on it).
#pragma once

#include <cstdint>

inline constexpr int32_t kInputKeys = 256;
inline constexpr int32_t kInputDevices = 10;
inline constexpr int32_t kInputButtons = 5;  // left, right, middle, side 1, side 2

struct InputDevice {
  int32_t x = 0, y = 0;  // window position
  int32_t button = 0, lastButton = 0;  // mouse_button, mouse_lastbutton (1 left, 2 right, 3 middle)
  uint8_t down[kInputButtons] = {};
  uint8_t pressed[kInputButtons] = {};
  uint8_t released[kInputButtons] = {};
  uint8_t wheelUp = 0, wheelDown = 0;
};

struct InputKeys {
  uint8_t down[kInputKeys] = {};
  uint8_t pressed[kInputKeys] = {};
  uint8_t released[kInputKeys] = {};
  int32_t key = 0;      // keyboard_key
  int32_t lastKey = 0;  // keyboard_lastkey
};

struct InputState {
  InputKeys keys;
  // Set only by a playback of recorded input; the keyboard phase reads them.
  uint8_t anyKeyPressed = 0, anyKeyReleased = 0, anyKeyDown = 0;
  InputDevice devices[kInputDevices];
};

struct PendingInput {
  InputKeys keys;
  InputDevice mouse;  // the system mouse
};

InputState& Input_Current();
PendingInput& Input_Pending();

// Window events (and tests): key codes outside 0-255 and buttons outside 1-5 are ignored.
void Input_KeyDown(int32_t key);
void Input_KeyUp(int32_t key);
void Input_MouseMove(int32_t x, int32_t y);
void Input_MouseDown(int32_t button);
void Input_MouseUp(int32_t button);
void Input_Wheel(int32_t direction);  // > 0 up, < 0 down

// Input processing: clear the current one-frame flags, then carry the pending input over and
// clear its one-frame flags.
void Input_ClearFrameFlags();
void Input_Transfer();
// Releases every key and button in both copies (io_clear, restart, tests).
void Input_Reset();
