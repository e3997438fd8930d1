// Display queries, window placement and cursors on SDL2.
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "platform/window/window.h"

namespace {

SDL_Window* W() { return static_cast<SDL_Window*>(Window_Handle()); }
bool Video() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }
bool Wayland() {
  const char* driver = Video() ? SDL_GetCurrentVideoDriver() : nullptr;
  return driver && std::strcmp(driver, "wayland") == 0;
}

SDL_Cursor* g_cursor = nullptr;

// Cursor constants -22..0 to SDL's system cursors; those SDL lacks take the nearest shape.
SDL_SystemCursor CursorFor(int constant) {
  switch (constant) {
    case -1: return SDL_SYSTEM_CURSOR_ARROW;     // none is handled by hiding
    case -3: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case -4: return SDL_SYSTEM_CURSOR_IBEAM;
    case -6: return SDL_SYSTEM_CURSOR_SIZENESW;
    case -7: return SDL_SYSTEM_CURSOR_SIZENS;
    case -8: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case -9: return SDL_SYSTEM_CURSOR_SIZEWE;
    case -11: return SDL_SYSTEM_CURSOR_WAIT;
    case -12: case -13: return SDL_SYSTEM_CURSOR_SIZEALL;
    case -19: return SDL_SYSTEM_CURSOR_WAITARROW;
    case -21: return SDL_SYSTEM_CURSOR_HAND;
    case -22: return SDL_SYSTEM_CURSOR_SIZEALL;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

}  // namespace

bool Window_GetDisplayMode(int* width, int* height, int* refreshHz) {
  if (!Video()) return false;
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return false;
  *width = mode.w, *height = mode.h, *refreshHz = mode.refresh_rate;
  return true;
}

bool Window_GetGlobalMouse(int* x, int* y) {
  if (!Video()) return false;
  SDL_GetGlobalMouseState(x, y);
  return true;
}

void Window_WarpGlobalMouse(int x, int y) {
  if (Video() && !Wayland()) SDL_WarpMouseGlobal(x, y);
}

void Window_WarpMouseInWindow(int x, int y) {
  if (W()) SDL_WarpMouseInWindow(W(), x, y);
}

bool Window_GetPosition(int* x, int* y) {
  if (!W()) return false;
  SDL_GetWindowPosition(W(), x, y);
  return true;
}

bool Window_GetOuterRect(int rect[4]) {
  int x = 0, y = 0, w = 0, h = 0, top = 0, left = 0, bottom = 0, right = 0;
  if (!Window_GetPosition(&x, &y)) return false;
  SDL_GetWindowSize(W(), &w, &h);
  SDL_GetWindowBordersSize(W(), &top, &left, &bottom, &right);
  rect[0] = x - left, rect[1] = y - top, rect[2] = x + w + right, rect[3] = y + h + bottom;
  return true;
}

void Window_Move(int x, int y) {
  if (W() && !Wayland()) SDL_SetWindowPosition(W(), x, y);
}

void Window_SetClientSize(int width, int height) {
  if (W() && width > 0 && height > 0) SDL_SetWindowSize(W(), width, height);
}

void Window_Minimise() {
  if (W()) SDL_MinimizeWindow(W());
}

void Window_Restore() {
  if (W()) SDL_RestoreWindow(W());
}

void Window_SetBordered(bool bordered) {
  if (W()) SDL_SetWindowBordered(W(), bordered ? SDL_TRUE : SDL_FALSE);
}

void Window_SetFullscreenDesktop(bool fullscreen) {
  if (W()) SDL_SetWindowFullscreen(W(), fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void Window_SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  if (!W()) return;
  SDL_SetWindowMinimumSize(W(), minWidth > 0 ? minWidth : 1, minHeight > 0 ? minHeight : 1);
  SDL_SetWindowMaximumSize(W(), maxWidth > 0 ? maxWidth : 16384, maxHeight > 0 ? maxHeight : 16384);
}

void Window_ApplyCursor(int constant, bool hidden) {
  if (!Video()) return;
  if (hidden || constant == -1) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  SDL_Cursor* next = SDL_CreateSystemCursor(CursorFor(constant));
  if (next) {
    SDL_SetCursor(next);
    if (g_cursor) SDL_FreeCursor(g_cursor);
    g_cursor = next;
  }
  SDL_ShowCursor(SDL_ENABLE);
}

int Window_GetMonitorRects(int* rects, int max) {
  if (!Video()) return 0;
  const int n = SDL_GetNumVideoDisplays();
  int count = 0;
  for (int i = 0; i < n && count < max; ++i) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(i, &r) != 0) continue;
    int* o = rects + count * 4;
    o[0] = r.x, o[1] = r.y, o[2] = r.x + r.w, o[3] = r.y + r.h;
    ++count;
  }
  return count;
}
