// Keyboard, mouse and touch state. The window's event handlers write only the incoming side; once
// per frame the input pass latches it into the game-visible side and derives the edges (pressed
// and released since the previous pass), so what scripts read cannot change in the middle of a
// frame. Key codes are the virtual-key numbers 0-255 after the key map; mouse buttons are 1 (left)
// to 5; devices 0-9 are the mouse (0) and the first ten touch contacts.
//
// The pointer table (128 entries) is written by the mouse and touch handlers and copied by the
// frame driver into a snapshot that the virtual keys read. The virtual-key table (128 records)
// exists between IO_Init and IO_Quit; only the first 32 keys can respond (the held mask is 32
// bits wide).
//
// Nothing here allocates after IO_Init. Threading: main thread only (the window's events are
// pumped on it).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kInputKeys = 256;
inline constexpr int32_t kInputDevices = 10;
inline constexpr int32_t kInputButtons = 5;  // left, right, middle, side 1, side 2
inline constexpr int32_t kPointerEntries = 128;
inline constexpr int32_t kVirtualKeys = 128;
inline constexpr int32_t kKeyboardStringMax = 1023;  // typed characters kept
inline constexpr int32_t kKeyboardStringStorage = 1025;

inline constexpr int32_t kPointerPressed = int32_t(0x80000003u);
inline constexpr int32_t kPointerHeld = int32_t(0x80000002u);

struct PointerEntry {
  int32_t state = 0;  // negative while down
  int32_t x = 0, y = 0;  // window client pixels
  int32_t reserved = 0;
  int32_t id = -1;  // 0 for the mouse, a touch id otherwise (compared as 16 bits); -1 free
};

struct VirtualKey {
  uint16_t flags = 0;  // bit 0 in use, bit 1 shown
  uint16_t id = 0;
  int32_t x = 0, y = 0, right = 0, bottom = 0, width = 0, height = 0;  // GUI coordinates
  int32_t state[2] = {};
  int32_t keyCode = 0;  // 0: the key is mouse button `button` of device 0
  int32_t button = 0;
};
inline constexpr uint16_t kVirtualKeyInUse = 1, kVirtualKeyShown = 2;

struct KeySide {
  uint8_t down[kInputKeys];
  uint8_t pressed[kInputKeys];
  uint8_t released[kInputKeys];
  int32_t lastKey;   // keyboard_lastkey
  int32_t key;       // keyboard_key
  uint32_t lastChar; // keyboard_lastchar
  uint32_t text[kKeyboardStringStorage];  // keyboard_string, zero-terminated
};

struct IncomingMouse {
  uint8_t down[kInputButtons], pressed[kInputButtons], released[kInputButtons];
  int32_t lastButton, button;
  uint8_t wheelUp, wheelDown;
  float wheel, wheelH;  // notches
  int32_t x, y;
};

struct InputState {
  int32_t keyMap[kInputKeys];
  // Incoming side (window handlers).
  KeySide inKeys;
  int32_t inPreviousKey;  // the key held before the current one
  IncomingMouse inMouse;
  uint8_t physical[kInputKeys];  // raw key state from key events (Shift sides, IO_KeyCheckDirect)
  // Game-visible side.
  KeySide keys;
  int32_t textLength;  // shared by both text buffers
  uint8_t anyReleased, anyDown, anyPressed;  // set only by a playback
  uint8_t down[kInputDevices][kInputButtons];
  uint8_t pressed[kInputDevices][kInputButtons];
  uint8_t released[kInputDevices][kInputButtons];
  int32_t lastButton[kInputDevices], button[kInputDevices];
  uint8_t wheelUp[kInputDevices], wheelDown[kInputDevices];
  float wheel, wheelH;
  int32_t mouseX, mouseY;  // window client pixels
  int32_t deviceX[kInputDevices], deviceY[kInputDevices];
  int32_t screenX, screenY;
  // Touch words: bit 0 = the device's primary contact (or button 1) is down.
  uint32_t touchNow[kInputDevices], touchPrevious[kInputDevices];
  PointerEntry pointers[kPointerEntries];
  PointerEntry snapshot[kPointerEntries];  // the frame's copy, read by the virtual keys
  uint8_t synthesised[kInputKeys];  // keyboard_key_press marks
  uint8_t resync;
  // Mouse lock.
  uint8_t locked;
  int32_t skip;
  int32_t deltaX, deltaY;
  int32_t previousX, previousY;
  // Virtual keys (null outside IO_Init .. IO_Quit).
  int32_t virtualKeyCount;
  VirtualKey* virtualKeys;
  uint32_t virtualMask;  // keys held in the previous pass
  int32_t passCounter;
  uint8_t pauseRequested, paused;
};

InputState& IO_State();

// What the input pass needs of the layers above (the runner fills it; null members do nothing).
struct InputHooks {
  void (*clientSize)(int32_t* width, int32_t* height) = nullptr;
  bool (*hasFocus)() = nullptr;
  void (*warpMouse)(int32_t x, int32_t y) = nullptr;  // window client pixels
  void (*cursorScreen)(int32_t* x, int32_t* y) = nullptr;
  // Window pixel to GUI coordinates (the inverse of the GUI matrices); identity when null.
  void (*windowToGui)(float x, float y, float* gx, float* gy) = nullptr;
  // Runs the window events already queued (the clears do so first).
  void (*pumpEvents)() = nullptr;
  // Hands a typed character to the debug overlay while it takes keyboard input.
  void (*overlayChar)(uint32_t c) = nullptr;
};
void IO_SetHooks(const InputHooks& hooks);
const InputHooks& IO_Hooks();

// --- window side (incoming) ---------------------------------------------------------------------
void IO_OnKeyDown(int32_t key, bool repeat);
void IO_OnKeyUp(int32_t key);
void IO_OnChar(uint32_t c);
void IO_OnMouseDown(int32_t button, int32_t x, int32_t y);
void IO_OnMouseUp(int32_t button, int32_t x, int32_t y);
void IO_OnMouseMove(int32_t x, int32_t y);
// Wheel in notches (the wheel delta / 120): sets the wheel flags by sign; 0 changes nothing.
void IO_OnWheel(float notches, float horizontal);
// Touch contacts by pointer id: false when the id is unknown or (down) no entry is free.
bool IO_OnPointerDown(int32_t id, int32_t x, int32_t y);
bool IO_OnPointerMove(int32_t id, int32_t x, int32_t y);
bool IO_OnPointerUp(int32_t id, int32_t x, int32_t y);
// A key event from the window with its side (the right-hand Shift, Control or Alt): Alt and
// Control also report their side codes (0xA4/0xA5, 0xA2/0xA3); Shift only its generic code, its
// sides come from the physical state at the latch. 0xE5 and 0xF2 are ignored.
void IO_OnWindowKey(int32_t vk, bool down, bool repeat, bool rightSide);
// Focus lost: every touching pointer entry is freed.
void IO_ReleaseTouches();
// The raw state of a key as the keyboard reports it (before the map).
void IO_SetPhysicalKey(int32_t key, bool down);

// --- frame side -----------------------------------------------------------------------------------
// The frame driver's copy of the pointer table.
void IO_SnapshotPointers();
// The whole input pass (Run_ProcessIO's input part): edges cleared, latch, mouse delta, virtual
// keys, pause report. `pollPads` (may be null) runs between the delta and the virtual keys.
void IO_ClearEdges();
void IO_LatchFrame();
void IO_UpdateMouseDelta();
void IO_UpdateVirtualKeys();
// The pause event, reported on the debug console; answers the paused flag.
bool IO_UpdatePause();
void IO_RequestPause();
bool IO_IsPaused();

// Lock and unlock: the next 10 passes report a zero delta.
void IO_SetMouseLock(bool locked);

// --- start, stop, clears ------------------------------------------------------------------------
void IO_Init();
void IO_Quit();
// Start values for everything (the virtual-key table stays as it is; restart of a test).
void IO_Reset();
void IO_Clear();
void IO_ClearKeys();
void IO_ClearMouse();
void IO_ClearMouseButton(int32_t button);
void IO_SetKeyboardString(const char* utf8);
void IO_ClearKeyboardString();
bool IO_KeyCheckDirect(int32_t key);
// keyboard_key_press / release marks: IO_Quit releases what is still marked.
void IO_MarkSynthesised(int32_t key, bool on);
// Key-ups sent at shutdown for keys still marked as synthesised.
void IO_SetSynthesisedRelease(void (*release)(int32_t key));

// keyboard_string as UTF-8 (the game-visible text).
size_t IO_KeyboardStringUtf8(char* out, size_t capacity);

// A shown virtual key's two triangles: six window-pixel corners.
struct VirtualKeyQuad {
  float x[6], y[6];
};
// Corners of every shown key for a window W x H, a GUI size gw x gh (<= 0: the window size) and
// the letterbox offsets; answers how many keys are written (at most `max`).
int32_t IO_VirtualKeyQuads(int32_t windowW, int32_t windowH, int32_t guiW, int32_t guiH, float ox, float oy,
                           VirtualKeyQuad* out, int32_t max);
// The letterbox offsets: keep-aspect with the application surface (a = surface w / h).
void IO_LetterboxOffsets(int32_t windowW, int32_t windowH, int32_t surfaceW, int32_t surfaceH, float* ox,
                         float* oy);
