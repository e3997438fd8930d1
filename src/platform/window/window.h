// The main window and the event pump, on SDL2.
//
// With a display (DISPLAY or WAYLAND_DISPLAY named and SDL's video starting) Window_Create opens
// one window; without one no window exists and the runner runs offscreen. The event pump works
// either way (SDL's event queue needs no display), so a quit request (SDL_QUIT, also raised by
// SIGINT and SIGTERM) or a close of the window reaches the runner in both cases.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

// Starts the event queue (idempotent). False only when SDL cannot start at all.
bool Window_InitEvents();
// Stops everything SDL started here (the window must be destroyed first).
void Window_Shutdown();

// True when a display is named in the environment.
bool Window_DisplayNamed();
// Window creation: client size, style bits and placement (centred when x or y is
// kWindowCentred). Without a display (or when SDL refuses) no window exists and it answers false.
inline constexpr int kWindowCentred = -0x7fffffff;
inline constexpr unsigned kWindowBorderless = 1, kWindowResizable = 2, kWindowFullscreen = 4, kWindowHidden = 8;
bool Window_CreateWith(int width, int height, const char* caption, unsigned style, int x, int y);
bool Window_Create(int width, int height, const char* caption);
void Window_Destroy();
bool Window_Exists();
// Whether a window made and shown gets a size event of its own. SDL reports a size only when it
// differs from the one the window has, so its windows get none: their first size event is a real
// change.
bool Window_SendsSizeOnCreate();
// The window for the gpu layer's context (an SDL_Window* made with SDL_WINDOW_OPENGL), null
// without one.
void* Window_Handle();
void Window_SetCaption(const char* caption);
int Window_GetClientWidth();   // 0 without a window
int Window_GetClientHeight();  // 0 without a window
// The usable area of the primary display (without panels); false without video.
bool Window_GetUsableBounds(int* width, int* height);
// Height taken by the border and caption around a client area (0 when the system cannot say).
int Window_FrameHeight();
bool Window_IsMinimised();
// Pixels per inch of the primary display; 0 when the system cannot say.
float Window_GetDpi();
// The keyboard focus of the window (true without a window: nothing else can take it).
bool Window_HasFocus();
// Relative mouse mode (the lock under Wayland, which offers no warps).
void Window_SetRelativeMouse(bool on);
bool Window_WarpsSupported();
// The 16 cursor slots of the main window: 0 arrow, 1 none, 2 cross, 3 I-beam, 4-7 the four size
// arrows, 8 up-arrow, 9 wait, 10 hand, 11 no, 12 app-starting, 13 help, 14 size-all, 15 none.
// Slot -1 or a none slot hides the cursor.
void Window_ShowCursorSlot(int slot);

enum class WindowEventKind {
  Quit, Close, FocusGained, FocusLost, Resize, Minimised, Maximised, Restored,
  KeyDown, KeyUp, Char, MouseMove, MouseDown, MouseUp, Wheel, FingerDown, FingerMove, FingerUp,
  DeviceChange, Other
};
struct WindowEvent {
  WindowEventKind kind;
  // Resize: new client size (a, b). KeyDown/KeyUp: a = virtual-key code (Windows numbering:
  // letters and digits as upper-case ASCII, 0x10 Shift, 0x11 Control, 0x12 Alt for either side),
  // b = 1 for an auto-repeat, c = 1 for the right-hand Shift, Control or Alt; flags bit 0 = Alt
  // held. Char: a = code point (typed text; 8, 9, 13, 27 from their keys). MouseDown/MouseUp: a =
  // button 1 left, 2 right, 3 middle, 4-5 side; b, c = client x, y. MouseMove: a, b = client x, y.
  // Wheel: fx vertical notches (up > 0), fy horizontal. Finger*: a = pointer id (1-65534), fx, fy
  // in 0..1 of the client area.
  int32_t a = 0, b = 0, c = 0;
  float fx = 0, fy = 0;
  uint32_t flags = 0;
};
// The virtual-key code of an SDL scancode (0: none); *rightSide tells the right-hand modifiers.
int32_t Window_VirtualKeyForScancode(int scancode, bool* rightSide);
using WindowEventFn = void (*)(const WindowEvent& event, void* context);

// Takes queued events one by one and hands each to `handler` (may be null; one SDL event may
// give several, a typed text one per character). Stops at once after a
// Quit or Close event, leaving later events queued, and returns true then; false when the queue
// ran empty.
bool Window_PumpEvents(WindowEventFn handler, void* context);
// Queues a quit request (as a window close button or SIGTERM would).
void Window_PostQuit();
// Number of events waiting in the queue.
int Window_PendingEvents();
// True when a quit request (window close, SIGINT, SIGTERM) waits in the queue. Takes pending
// system events into the queue but removes none.
bool Window_QuitRequested();

// --- display, placement and cursor (the display and window built-ins) ----------------------------------
// Without a display these answer false / 0 and change nothing; under Wayland global cursor moves
// and window placement are not offered by the compositor and do nothing.
// The desktop mode of the primary display; false without video.
bool Window_GetDisplayMode(int* width, int* height, int* refreshHz);
// The cursor in screen pixels; false without video.
bool Window_GetGlobalMouse(int* x, int* y);
void Window_WarpGlobalMouse(int x, int y);
void Window_WarpMouseInWindow(int x, int y);
// The client area's top-left on the desktop; false without a window.
bool Window_GetPosition(int* x, int* y);
// The outer rectangle (left, top, right, bottom) including the border; false without a window.
bool Window_GetOuterRect(int rect[4]);
void Window_Move(int x, int y);  // client area's top-left
void Window_SetClientSize(int width, int height);
void Window_Minimise();
void Window_Restore();
void Window_SetBordered(bool bordered);
void Window_SetFullscreenDesktop(bool fullscreen);
void Window_SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight);  // <= 0: none
// The cursor slot of a cursor constant (1, none, while the mouse is locked); -1 for constants
// that leave the cursor as it is (-20, positive ones, anything outside -22..0).
int Window_CursorSlot(int constant, bool locked);
// Shows the slot's system cursor; constants without a slot change nothing.
void Window_ApplyCursor(int constant, bool hidden);
// Pushes events into the queue (tests and test built-ins): a key by scancode, typed text, a mouse
// button (SDL numbering), a wheel turn, a finger (normalised position), a focus change.
void Window_PushKey(int scancode, bool down, bool repeat);
void Window_PushText(const char* utf8);
void Window_PushMouseButton(int sdlButton, bool down, int x, int y);
void Window_PushMouseMove(int x, int y);
void Window_PushWheel(int y);
void Window_PushFinger(int kind, long long fingerId, float x, float y);  // 0 down, 1 move, 2 up
void Window_PushWindowEvent(int kind, int data1, int data2);  // WindowEventKind of a window event
// --- clipboard, density, text input and keys of the platform built-ins ---------------------------
// The clipboard needs SDL's video: without it these answer false / "" and change nothing.
bool Window_ClipboardHasText();
std::string Window_GetClipboardText();
void Window_SetClipboardText(const char* utf8);  // "" empties it
// Logical pixels per inch of the primary display; false when the system cannot say.
bool Window_GetDpiXY(float* x, float* y);
// Stops or restarts text input (the on-screen keyboard built-ins); needs SDL's video.
void Window_SetTextInput(bool on);
bool Window_TextInputActive();
// A key press or release by virtual-key code (1-254) put into our own event queue: it reaches the
// runner as a KeyDown / KeyUp of that code, never other programs.
void Window_PushVirtualKey(int32_t vk, bool down);
// Num Lock as the keyboard state holds it; setting it changes only that state.
bool Window_NumLockOn();
void Window_SetNumLock(bool on);
// The monitors' rectangles (left, top, right, bottom each), at most `max`; the count.
int Window_GetMonitorRects(int* rects, int max);
