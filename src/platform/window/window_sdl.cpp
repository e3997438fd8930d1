#include <SDL2/SDL.h>

#include <cstdlib>

#include "platform/window/window.h"

namespace {

bool g_eventsUp = false;
bool g_videoUp = false;
SDL_Window* g_window = nullptr;

// SDL key codes to the runner's key codes (0: not mapped).
int32_t KeyCode(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return int32_t('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return int32_t('0' + (k - SDLK_0));
  struct Entry {
    SDL_Keycode sdl;
    int32_t code;
  };
  static const Entry kTable[] = {
      {SDLK_BACKSPACE, 8}, {SDLK_TAB, 9},     {SDLK_RETURN, 13},  {SDLK_KP_ENTER, 13}, {SDLK_ESCAPE, 27},
      {SDLK_SPACE, 32},    {SDLK_LEFT, 37},   {SDLK_UP, 38},      {SDLK_RIGHT, 39},    {SDLK_DOWN, 40},
      {SDLK_LSHIFT, 16},   {SDLK_RSHIFT, 16}, {SDLK_LCTRL, 17},   {SDLK_RCTRL, 17},    {SDLK_LALT, 18},
      {SDLK_RALT, 18},
  };
  for (const Entry& e : kTable)
    if (e.sdl == k) return e.code;
  return 0;
}

// SDL buttons 1-5 (left, middle, right, X1, X2) to the runner's order (left, right, middle, ...).
int32_t ButtonCode(uint8_t b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 3;
    case SDL_BUTTON_X1: return 4;
    case SDL_BUTTON_X2: return 5;
    default: return 0;
  }
}

WindowEvent Translate(const SDL_Event& e) {
  WindowEvent out{WindowEventKind::Other};
  if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
    out.a = KeyCode(e.key.keysym.sym);
    if (out.a != 0) out.kind = e.type == SDL_KEYDOWN ? WindowEventKind::KeyDown : WindowEventKind::KeyUp;
    out.b = e.key.repeat;
  } else if (e.type == SDL_MOUSEMOTION) {
    out.kind = WindowEventKind::MouseMove;
    out.a = e.motion.x;
    out.b = e.motion.y;
  } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
    out.a = ButtonCode(e.button.button);
    if (out.a != 0) out.kind = e.type == SDL_MOUSEBUTTONDOWN ? WindowEventKind::MouseDown : WindowEventKind::MouseUp;
  } else if (e.type == SDL_MOUSEWHEEL) {
    if (e.wheel.y != 0) {
      out.kind = WindowEventKind::Wheel;
      out.a = e.wheel.y > 0 ? 1 : -1;
    }
  } else if (e.type == SDL_QUIT) {
    out.kind = WindowEventKind::Quit;
  } else if (e.type == SDL_WINDOWEVENT) {
    switch (e.window.event) {
      case SDL_WINDOWEVENT_CLOSE: out.kind = WindowEventKind::Close; break;
      case SDL_WINDOWEVENT_FOCUS_GAINED: out.kind = WindowEventKind::Focus; break;
      case SDL_WINDOWEVENT_FOCUS_LOST: out.kind = WindowEventKind::Blur; break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        out.kind = WindowEventKind::Resize;
        out.a = e.window.data1;
        out.b = e.window.data2;
        break;
      default: break;
    }
  }
  return out;
}

}  // namespace

bool Window_InitEvents() {
  if (g_eventsUp) return true;
  g_eventsUp = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
  return g_eventsUp;
}

void Window_Shutdown() {
  Window_Destroy();
  if (g_videoUp) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (g_eventsUp) SDL_QuitSubSystem(SDL_INIT_EVENTS);
  g_videoUp = g_eventsUp = false;
  SDL_Quit();
}

bool Window_DisplayNamed() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

bool Window_Create(int width, int height, const char* caption) {
  if (g_window != nullptr) return true;
  if (!Window_DisplayNamed()) return false;
  if (!g_videoUp) {
    g_videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!g_videoUp) return false;
  }
  if (width <= 0) width = 640;
  if (height <= 0) height = 480;
  g_window = SDL_CreateWindow(caption ? caption : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              width, height, SDL_WINDOW_SHOWN | SDL_WINDOW_OPENGL);
  return g_window != nullptr;
}

void Window_Destroy() {
  if (g_window != nullptr) SDL_DestroyWindow(g_window);
  g_window = nullptr;
}

bool Window_Exists() { return g_window != nullptr; }
void* Window_Handle() { return g_window; }

void Window_SetCaption(const char* caption) {
  if (g_window != nullptr) SDL_SetWindowTitle(g_window, caption ? caption : "");
}

int Window_GetClientWidth() {
  int w = 0, h = 0;
  if (g_window != nullptr) SDL_GetWindowSize(g_window, &w, &h);
  return w;
}

int Window_GetClientHeight() {
  int w = 0, h = 0;
  if (g_window != nullptr) SDL_GetWindowSize(g_window, &w, &h);
  return h;
}

bool Window_PumpEvents(WindowEventFn handler, void* context) {
  if (!g_eventsUp) return false;
  SDL_PumpEvents();
  SDL_Event e;
  // One event at a time, so that whatever follows a quit stays queued.
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
    const WindowEvent ev = Translate(e);
    if (handler != nullptr) handler(ev, context);
    if (ev.kind == WindowEventKind::Quit || ev.kind == WindowEventKind::Close) return true;
  }
  return false;
}

void Window_PostQuit() {
  if (!g_eventsUp) return;
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

int Window_PendingEvents() {
  if (!g_eventsUp) return 0;
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
}
