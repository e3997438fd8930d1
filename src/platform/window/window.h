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

enum class WindowEventKind { Quit, Close, Focus, Blur, Resize, Other };
struct WindowEvent {
  WindowEventKind kind;
  int32_t a = 0, b = 0;  // Resize: new client size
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
