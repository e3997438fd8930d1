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

// Starts the event queue (idempotent). False only when SDL cannot start at all.
bool Window_InitEvents();
// Stops everything SDL started here (the window must be destroyed first).
void Window_Shutdown();

// True when a display is named in the environment.
bool Window_DisplayNamed();
// Opens the window; false (and no window) without a display or when SDL refuses.
bool Window_Create(int width, int height, const char* caption);
void Window_Destroy();
bool Window_Exists();
// The window for the gpu layer's context (an SDL_Window* made with SDL_WINDOW_OPENGL), null
// without one.
void* Window_Handle();
void Window_SetCaption(const char* caption);
int Window_GetClientWidth();   // 0 without a window
int Window_GetClientHeight();  // 0 without a window

enum class WindowEventKind { Quit, Close, Focus, Blur, Resize, KeyDown, KeyUp, MouseMove, MouseDown, MouseUp, Wheel, Other };
struct WindowEvent {
  WindowEventKind kind;
  // Resize: new client size. KeyDown/KeyUp: the runner's key code (letters and digits as their
  // upper-case ASCII, 8 backspace, 9 tab, 13 enter, 27 escape, 32 space, 37-40 arrows, 16 shift,
  // 17 control, 18 alt), b 1 for an auto-repeat. MouseMove: client x, y. MouseDown/MouseUp:
  // button 1 left, 2 right, 3 middle, 4-5 side. Wheel: 1 up, -1 down.
  int32_t a = 0, b = 0;
};
using WindowEventFn = void (*)(const WindowEvent& event, void* context);

// Takes queued events one by one and hands each to `handler` (may be null). Stops at once after a
// Quit or Close event, leaving later events queued, and returns true then; false when the queue
// ran empty.
bool Window_PumpEvents(WindowEventFn handler, void* context);
// Queues a quit request (as a window close button or SIGTERM would).
void Window_PostQuit();
// Number of events waiting in the queue.
int Window_PendingEvents();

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
// A system cursor for a cursor constant (-22..0; unknown ones take the arrow); hidden when asked.
void Window_ApplyCursor(int constant, bool hidden);
// The monitors' rectangles (left, top, right, bottom each), at most `max`; the count.
int Window_GetMonitorRects(int* rects, int max);
