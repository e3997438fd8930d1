#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include "platform/window/window.h"

namespace {

// Process-wide: the subsystems stay up; the window is destroyed and made again with each game.
bool g_eventsUp = false;
bool g_videoUp = false;
SDL_Window* g_window = nullptr;

// Scancodes (US positions) to virtual-key codes; modifiers are handled by the caller.
constexpr uint8_t kScancodeKeys[] = {
    0, 0, 0, 0,
    // 4-29: A-Z
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U',
    'V', 'W', 'X', 'Y', 'Z',
    // 30-39: 1-9, 0
    '1', '2', '3', '4', '5', '6', '7', '8', '9', '0',
    // 40-56: return, escape, backspace, tab, space, - = [ ] \ #(non-US) ; ' ` , . /
    0x0D, 0x1B, 0x08, 0x09, 0x20, 0xBD, 0xBB, 0xDB, 0xDD, 0xDC, 0xDE, 0xBA, 0xDE, 0xC0, 0xBC, 0xBE, 0xBF,
    // 57: caps lock; 58-69: F1-F12
    0x14, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B,
    // 70-82: print screen, scroll lock, pause, insert, home, page up, delete, end, page down,
    // right, left, down, up
    0x2C, 0x91, 0x13, 0x2D, 0x24, 0x21, 0x2E, 0x23, 0x22, 0x27, 0x25, 0x28, 0x26,
    // 83-99: num lock, keypad / * - + enter 1-9 0 .
    0x90, 0x6F, 0x6A, 0x6D, 0x6B, 0x0D, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x60, 0x6E,
    // 100: non-US backslash, 101: application, 102: power, 103: keypad =
    0xE2, 0x5D, 0, 0,
    // 104-115: F13-F24
    0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    // 116 execute, 117 help, 118 menu, 119 select, 120 stop, 121 again, 122 undo, 123 cut,
    // 124 copy, 125 paste, 126 find, 127 mute, 128 volume up, 129 volume down
    0x2B, 0x2F, 0x5D, 0x29, 0, 0, 0, 0, 0, 0, 0, 0xAD, 0xAF, 0xAE,
    // 130-132 locking keys, 133 keypad comma (separator)
    0, 0, 0, 0x6C,
};

struct ScancodeEntry {
  int scancode;
  uint8_t vk;
  bool right;
};
constexpr ScancodeEntry kScancodeExtra[] = {
    {SDL_SCANCODE_LCTRL, 0x11, false}, {SDL_SCANCODE_LSHIFT, 0x10, false}, {SDL_SCANCODE_LALT, 0x12, false},
    {SDL_SCANCODE_LGUI, 0x5B, false},  {SDL_SCANCODE_RCTRL, 0x11, true},   {SDL_SCANCODE_RSHIFT, 0x10, true},
    {SDL_SCANCODE_RALT, 0x12, true},   {SDL_SCANCODE_RGUI, 0x5C, false},   {SDL_SCANCODE_AUDIONEXT, 0xB0, false},
    {SDL_SCANCODE_AUDIOPREV, 0xB1, false}, {SDL_SCANCODE_AUDIOSTOP, 0xB2, false},
    {SDL_SCANCODE_AUDIOPLAY, 0xB3, false}, {SDL_SCANCODE_MAIL, 0xB4, false},
    {SDL_SCANCODE_MEDIASELECT, 0xB5, false}, {SDL_SCANCODE_AC_SEARCH, 0xAA, false},
    {SDL_SCANCODE_AC_HOME, 0xAC, false}, {SDL_SCANCODE_AC_BACK, 0xA6, false},
    {SDL_SCANCODE_AC_FORWARD, 0xA7, false}, {SDL_SCANCODE_AC_STOP, 0xA9, false},
    {SDL_SCANCODE_AC_REFRESH, 0xA8, false}, {SDL_SCANCODE_AC_BOOKMARKS, 0xAB, false},
    {SDL_SCANCODE_SLEEP, 0x5F, false},
};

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

// Finger ids become pointer ids 1-65534: 0 is the mouse's and the table compares 16 bits.
int32_t PointerId(SDL_FingerID f) { return int32_t(uint64_t(f) % 65534u) + 1; }

constexpr int kMaxOut = 40;

// A key put into the queue by virtual-key code (keyboard_key_press): data1 = code, data2 = down.
constexpr Sint32 kInjectedKey = 0x4B455931;

// One SDL event to the window events it gives (at most kMaxOut).
int Translate(const SDL_Event& e, WindowEvent* out) {
  int n = 0;
  auto add = [&](WindowEventKind kind) -> WindowEvent& {
    out[n] = WindowEvent{kind};
    return out[n++];
  };
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      bool right = false;
      const int32_t vk = Window_VirtualKeyForScancode(e.key.keysym.scancode, &right);
      if (vk == 0) break;
      WindowEvent& k = add(e.type == SDL_KEYDOWN ? WindowEventKind::KeyDown : WindowEventKind::KeyUp);
      k.a = vk;
      k.b = e.key.repeat ? 1 : 0;
      k.c = right ? 1 : 0;
      k.flags = (e.key.keysym.mod & KMOD_ALT) ? 1u : 0u;
      // Control characters come from their keys: text input carries printable text only.
      if (e.type == SDL_KEYDOWN && (vk == 8 || vk == 9 || vk == 13 || vk == 27)) add(WindowEventKind::Char).a = vk;
      break;
    }
    case SDL_USEREVENT: {
      if (e.user.code != kInjectedKey) break;
      const int32_t vk = int32_t(reinterpret_cast<intptr_t>(e.user.data1));
      const bool down = e.user.data2 != nullptr;
      if (vk < 1 || vk > 254) break;
      add(down ? WindowEventKind::KeyDown : WindowEventKind::KeyUp).a = vk;
      if (down && (vk == 8 || vk == 9 || vk == 13 || vk == 27)) add(WindowEventKind::Char).a = vk;
      break;
    }
    case SDL_TEXTINPUT: {
      char text[sizeof e.text.text + 1];
      std::memcpy(text, e.text.text, sizeof e.text.text);
      text[sizeof e.text.text] = 0;
      const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
      // UTF-8 decoded with checks: a cut or stray sequence gives U+FFFD, never a read past the end.
      while (*p && n < kMaxOut) {
        uint32_t c = *p;
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        ++p;
        if (extra < 0) {
          c = 0xFFFD;
        } else {
          c &= extra == 0 ? 0x7F : (0x3F >> extra);
          for (int i = 0; i < extra; ++i) {
            if ((*p & 0xC0) != 0x80) {
              c = 0xFFFD;
              break;
            }
            c = (c << 6) | (*p++ & 0x3F);
          }
        }
        if (c >= 32) add(WindowEventKind::Char).a = int32_t(c);
      }
      break;
    }
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) break;
      {
        WindowEvent& m = add(WindowEventKind::MouseMove);
        m.a = e.motion.x;
        m.b = e.motion.y;
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int32_t b = ButtonCode(e.button.button);
      if (b == 0 || e.button.which == SDL_TOUCH_MOUSEID) break;
      WindowEvent& m = add(e.type == SDL_MOUSEBUTTONDOWN ? WindowEventKind::MouseDown : WindowEventKind::MouseUp);
      m.a = b;
      m.b = e.button.x;
      m.c = e.button.y;
      break;
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
      float y = e.wheel.preciseY, x = e.wheel.preciseX;
      if (y == 0 && x == 0) y = float(e.wheel.y), x = float(e.wheel.x);
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y, x = -x;
      if (y == 0 && x == 0) break;
      WindowEvent& w = add(WindowEventKind::Wheel);
      w.fx = y;
      w.fy = x;
      break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      WindowEvent& f = add(e.type == SDL_FINGERDOWN   ? WindowEventKind::FingerDown
                           : e.type == SDL_FINGERUP ? WindowEventKind::FingerUp
                                                    : WindowEventKind::FingerMove);
      f.a = PointerId(e.tfinger.fingerId);
      f.fx = e.tfinger.x;
      f.fy = e.tfinger.y;
      break;
    }
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
      add(WindowEventKind::DeviceChange);
      break;
    case SDL_QUIT:
      add(WindowEventKind::Quit);
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: add(WindowEventKind::Close); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: add(WindowEventKind::FocusGained); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: add(WindowEventKind::FocusLost); break;
        case SDL_WINDOWEVENT_MINIMIZED: add(WindowEventKind::Minimised); break;
        case SDL_WINDOWEVENT_MAXIMIZED: add(WindowEventKind::Maximised); break;
        case SDL_WINDOWEVENT_RESTORED: add(WindowEventKind::Restored); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          WindowEvent& r = add(WindowEventKind::Resize);
          r.a = e.window.data1;
          r.b = e.window.data2;
          break;
        }
        default: break;
      }
      break;
    default: break;
  }
  return n;
}

}  // namespace

bool Window_InitEvents() {
  if (g_eventsUp) return true;
  // Touches stay touches and the mouse stays the mouse: the runner keeps its own pointer table.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  g_eventsUp = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
  return g_eventsUp;
}

void Window_Shutdown() {
  Window_Destroy();
  if (g_videoUp) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (g_eventsUp) SDL_QuitSubSystem(SDL_INIT_EVENTS);
  g_videoUp = g_eventsUp = false;
  // The audio layer keeps SDL's audio for the process; stopping it here would wait for its thread.
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0) SDL_Quit();
}

bool Window_DisplayNamed() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

bool Window_CreateWith(int width, int height, const char* caption, unsigned style, int x, int y) {
  if (g_window != nullptr) return true;
  if (!Window_DisplayNamed()) return false;
  if (!g_videoUp) {
    g_videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!g_videoUp) return false;
  }
  // Sizes SDL cannot make fall back to the default.
  if (width <= 0 || width > 16384) width = 640;
  if (height <= 0 || height > 16384) height = 480;
  Uint32 flags = SDL_WINDOW_OPENGL | ((style & kWindowHidden) ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
  if (style & kWindowBorderless) flags |= SDL_WINDOW_BORDERLESS;
  if (style & kWindowResizable) flags |= SDL_WINDOW_RESIZABLE;
  if (style & kWindowFullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (x == kWindowCentred) x = SDL_WINDOWPOS_CENTERED;
  if (y == kWindowCentred) y = SDL_WINDOWPOS_CENTERED;
  g_window = SDL_CreateWindow(caption ? caption : "", x, y, width, height, flags);
  if (g_window) SDL_StartTextInput();
  return g_window != nullptr;
}

bool Window_Create(int width, int height, const char* caption) {
  return Window_CreateWith(width, height, caption, 0, kWindowCentred, kWindowCentred);
}

void Window_Destroy() {
  if (g_window != nullptr) SDL_DestroyWindow(g_window);
  g_window = nullptr;
}

bool Window_Exists() { return g_window != nullptr; }
bool Window_SendsSizeOnCreate() { return false; }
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
  WindowEvent out[kMaxOut];
  // One event at a time, so that whatever follows a quit stays queued.
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
    const int n = Translate(e, out);
    for (int i = 0; i < n; ++i) {
      if (handler != nullptr) handler(out[i], context);
      if (out[i].kind == WindowEventKind::Quit || out[i].kind == WindowEventKind::Close) return true;
    }
  }
  return false;
}

int32_t Window_VirtualKeyForScancode(int scancode, bool* rightSide) {
  if (rightSide) *rightSide = false;
  if (scancode >= 0 && scancode < int(sizeof kScancodeKeys)) return kScancodeKeys[scancode];
  for (const ScancodeEntry& x : kScancodeExtra) {
    if (x.scancode != scancode) continue;
    if (rightSide) *rightSide = x.right;
    return x.vk;
  }
  return 0;
}

void Window_PostQuit() {
  if (!g_eventsUp) return;
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

void Window_PushVirtualKey(int32_t vk, bool down) {
  if (!g_eventsUp || vk < 1 || vk > 254) return;
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  e.user.windowID = g_window ? SDL_GetWindowID(g_window) : 0;
  e.user.code = kInjectedKey;
  e.user.data1 = reinterpret_cast<void*>(intptr_t(vk));
  e.user.data2 = down ? reinterpret_cast<void*>(intptr_t(1)) : nullptr;
  SDL_PushEvent(&e);
}

int Window_PendingEvents() {
  if (!g_eventsUp) return 0;
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
}

bool Window_QuitRequested() {
  if (!g_eventsUp) return false;
  SDL_PumpEvents();  // signals become quit events here
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
}
