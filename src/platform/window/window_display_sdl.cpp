// Display queries, window placement and cursors on SDL2.
#include <SDL.h>

#include <cstdlib>
#include <string>
#include <cstring>

#include "platform/window/window.h"

namespace {

// Answers display, cursor, clipboard and keyboard-state queries through SDL2, and drives the
// placement and look of the one window that Window_Handle returns. Calls that act on the window do
// nothing while that handle is null; those that need only SDL's video check that the subsystem is
// up. The push functions build SDL events by hand and queue them, so they take effect when
// Window_PumpEvents translates them, in the same way as real input. Apart from the system cursors
// it keeps no state of its own.
SDL_Window* W() { return static_cast<SDL_Window*>(Window_Handle()); }
bool Video() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }
// Also false while video is down, as no driver name is asked for then; callers that need video
// must test it separately.
bool Wayland() {
  const char* driver = Video() ? SDL_GetCurrentVideoDriver() : nullptr;
  return driver && std::strcmp(driver, "wayland") == 0;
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

// Grows the client rectangle by the border on each side. A client area of 640x480 at (100, 130)
// with borders of 30 on top and 1 elsewhere gives 99, 100, 741, 611. The border values start at 0,
// so a system that reports no borders yields the client rectangle itself.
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
  // SDL rejects limits of zero or less, so "none" is expressed as the widest range: 1 at the
  // bottom and, at the top, 16384, the same cap Window_CreateWith puts on a size.
  SDL_SetWindowMinimumSize(W(), minWidth > 0 ? minWidth : 1, minHeight > 0 ? minHeight : 1);
  SDL_SetWindowMaximumSize(W(), maxWidth > 0 ? maxWidth : 16384, maxHeight > 0 ? maxHeight : 16384);
}

int Window_CursorSlot(int constant, bool locked) {
  if (locked) return 1;
  switch (constant) {
    case 0: case -2: return 0;
    case -1: case -5: return 1;  // none
    case -3: return 2;
    case -4: return 3;
    // Maps -6..-9 in descending order onto slots 4..7: for -8 it is 4 - (-2) = 6.
    case -6: case -7: case -8: case -9: return 4 - (constant + 6);
    case -10: return 8;
    case -11: return 9;
    case -12: case -21: return 10;
    case -13: case -14: case -15: case -16: case -17: case -18: return 11;
    case -19: return 12;
    case -22: return 14;
    default: return -1;
  }
}

void Window_ApplyCursor(int constant, bool hidden) {
  // Hidden is passed as locked, which forces slot 1, and that slot has no system cursor, so
  // Window_ShowCursorSlot hides the pointer whatever the constant is.
  const int slot = Window_CursorSlot(constant, hidden);
  if (slot >= 0) Window_ShowCursorSlot(slot);
}

// The caller's array must hold 4 * max ints. A display whose bounds cannot be read is skipped
// without leaving a gap, so an index in the result need not equal SDL's display index.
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

bool Window_GetUsableBounds(int* width, int* height) {
  if (!Video()) return false;
  SDL_Rect r;
  // Falls back to the full display bounds when the usable area is not known; only if both fail are
  // the outputs left untouched.
  if (SDL_GetDisplayUsableBounds(0, &r) != 0 && SDL_GetDisplayBounds(0, &r) != 0) return false;
  *width = r.w, *height = r.h;
  return true;
}

int Window_FrameHeight() {
  if (!W()) return 0;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(W(), &top, &left, &bottom, &right) != 0) return 0;
  return top + bottom;
}

bool Window_IsMinimised() { return W() && (SDL_GetWindowFlags(W()) & SDL_WINDOW_MINIMIZED) != 0; }

bool Window_HasFocus() { return !W() || (SDL_GetWindowFlags(W()) & SDL_WINDOW_INPUT_FOCUS) != 0; }

void Window_SetRelativeMouse(bool on) {
  if (Video()) SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

bool Window_WarpsSupported() { return !Wayland(); }

void Window_ShowCursorSlot(int slot) {
  if (!Video()) return;
  static const int kSlots[16] = {SDL_SYSTEM_CURSOR_ARROW, -1, SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
                                 SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZENWSE,
                                 SDL_SYSTEM_CURSOR_SIZEWE,
                                 // SDL has no up-arrow or help cursor: both take the arrow
                                 SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_WAIT, SDL_SYSTEM_CURSOR_HAND,
                                 SDL_SYSTEM_CURSOR_NO, SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW,
                                 SDL_SYSTEM_CURSOR_SIZEALL, -1};
  // Process-wide: the system cursors are made once and kept.
  static SDL_Cursor* made[16] = {};
  // The range check must come before the lookup; it also guarantees that made[slot] below is
  // indexed within 0..15.
  const int id = slot >= 0 && slot < 16 ? kSlots[slot] : -1;
  if (id < 0) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  // A cursor is created on first use. If creation fails the entry stays null, the current cursor
  // shape remains, and the next call tries again.
  if (!made[slot]) made[slot] = SDL_CreateSystemCursor(SDL_SystemCursor(id));
  if (made[slot]) SDL_SetCursor(made[slot]);
  SDL_ShowCursor(SDL_ENABLE);
}

namespace {
Uint32 WindowId() { return W() ? SDL_GetWindowID(W()) : 0; }
}  // namespace

// Only the scancode is filled in, with no modifiers, so Translate derives the key code from it and
// leaves the Alt flag clear. Pushing an event does not change SDL's own keyboard state.
void Window_PushKey(int scancode, bool down, bool repeat) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = WindowId();
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = SDL_Scancode(scancode);
  SDL_PushEvent(&e);
}

void Window_PushText(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = WindowId();
  // Copies at most one byte less than the buffer; the zeroed event supplies the terminator. A
  // character cut at that limit reaches the handler as U+FFFD: 30 letters followed by a two-byte
  // character keep only its first byte.
  std::strncpy(e.text.text, utf8 ? utf8 : "", sizeof e.text.text - 1);
  SDL_PushEvent(&e);
}

// The button uses SDL's order, which Translate renumbers: SDL's 3 (right) arrives as 2.
void Window_PushMouseButton(int sdlButton, bool down, int x, int y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = WindowId();
  e.button.button = Uint8(sdlButton);
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x, e.button.y = y;
  SDL_PushEvent(&e);
}

void Window_PushMouseMove(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = WindowId();
  e.motion.x = x, e.motion.y = y;
  SDL_PushEvent(&e);
}

void Window_PushWheel(int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = WindowId();
  e.wheel.y = y;
  // Translate reads the precise value first and uses the integer one only when both precise axes
  // are 0. A turn of 0 produces no window event.
  e.wheel.preciseY = float(y);
  SDL_PushEvent(&e);
}

void Window_PushFinger(int kind, long long fingerId, float x, float y) {
  SDL_Event e{};
  // Any kind other than 0 or 2 counts as a move.
  e.type = kind == 0 ? SDL_FINGERDOWN : kind == 2 ? SDL_FINGERUP : SDL_FINGERMOTION;
  e.tfinger.touchId = 1;
  e.tfinger.fingerId = fingerId;
  e.tfinger.x = x, e.tfinger.y = y;
  e.tfinger.pressure = 1;
  SDL_PushEvent(&e);
}

void Window_PushWindowEvent(int kind, int data1, int data2) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = WindowId();
  e.window.data1 = data1, e.window.data2 = data2;
  switch (WindowEventKind(kind)) {
    case WindowEventKind::Close: e.window.event = SDL_WINDOWEVENT_CLOSE; break;
    case WindowEventKind::FocusGained: e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED; break;
    case WindowEventKind::FocusLost: e.window.event = SDL_WINDOWEVENT_FOCUS_LOST; break;
    // Translate turns only SIZE_CHANGED into a Resize, so SDL's separate RESIZED event would be
    // dropped. It is also the one kind for which data1 and data2 are read.
    case WindowEventKind::Resize: e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED; break;
    case WindowEventKind::Minimised: e.window.event = SDL_WINDOWEVENT_MINIMIZED; break;
    case WindowEventKind::Maximised: e.window.event = SDL_WINDOWEVENT_MAXIMIZED; break;
    case WindowEventKind::Restored: e.window.event = SDL_WINDOWEVENT_RESTORED; break;
    // Kinds that are not window events, Quit among them, queue nothing.
    default: return;
  }
  SDL_PushEvent(&e);
}

float Window_GetDpi() {
  if (!Video()) return 0;
  float d = 0, h = 0, v = 0;
  if (SDL_GetDisplayDPI(0, &d, &h, &v) != 0) return 0;
  // The horizontal density stands for both axes here; Window_GetDpiXY gives them separately and
  // insists that both are positive.
  return h;
}

bool Window_GetDpiXY(float* x, float* y) {
  if (!Video()) return false;
  float d = 0, h = 0, v = 0;
  if (SDL_GetDisplayDPI(0, &d, &h, &v) != 0 || h <= 0 || v <= 0) return false;
  *x = h, *y = v;
  return true;
}

bool Window_ClipboardHasText() { return Video() && SDL_HasClipboardText() == SDL_TRUE; }

namespace {
// Another program's clipboard may hold any bytes: a broken sequence becomes U+FFFD.
std::string ValidUtf8(const char* p) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  while (*s) {
    const unsigned c = *s;
    // Number of continuation bytes the lead byte calls for, or -1 if it cannot start a sequence:
    // stray continuation bytes, C0 and C1 (always overlong) and F5 upwards.
    const int extra = c < 0x80 ? 0 : (c >= 0xC2 && c <= 0xDF) ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : -1;
    bool ok = extra >= 0;
    // The terminating zero is not a continuation byte, so a sequence cut off by the end of the
    // string stops the loop before anything past it is read.
    for (int i = 1; ok && i <= extra; ++i) ok = (s[i] & 0xC0) == 0x80;
    // Overlong three- and four-byte forms, surrogates and code points past U+10FFFF.
    if (ok && extra == 2) ok = !(c == 0xE0 && s[1] < 0xA0) && !(c == 0xED && s[1] >= 0xA0);
    if (ok && extra == 3) ok = !(c == 0xF0 && s[1] < 0x90) && !(c == 0xF4 && s[1] >= 0x90);
    if (!ok) {
      out += "\xEF\xBF\xBD";
      // Skips just one byte, so that valid text right after a broken sequence survives. E2 82 41
      // gives U+FFFD for E2, another for the stray 82, and then "A".
      ++s;
      continue;
    }
    out.append(reinterpret_cast<const char*>(s), size_t(extra) + 1);
    s += extra + 1;
  }
  return out;
}
}  // namespace

std::string Window_GetClipboardText() {
  if (!Video()) return "";
  char* text = SDL_GetClipboardText();
  std::string out = ValidUtf8(text ? text : "");
  // SDL allocated the text, so it goes back through SDL_free, after the checked copy has been
  // made.
  SDL_free(text);
  return out;
}

void Window_SetClipboardText(const char* utf8) {
  if (Video()) SDL_SetClipboardText(utf8 ? utf8 : "");
}

// Window_CreateWith already starts text input with a new window, so this matters for turning it
// off and on again later.
void Window_SetTextInput(bool on) {
  if (!Video()) return;
  if (on) SDL_StartTextInput();
  else SDL_StopTextInput();
}

bool Window_TextInputActive() { return Video() && SDL_IsTextInputActive() == SDL_TRUE; }

bool Window_NumLockOn() { return (SDL_GetModState() & KMOD_NUM) != 0; }

void Window_SetNumLock(bool on) {
  const SDL_Keymod mod = SDL_GetModState();
  // Writes back the whole modifier set with one bit changed, so a held Shift or Control is kept.
  SDL_SetModState(SDL_Keymod(on ? (mod | KMOD_NUM) : (mod & ~KMOD_NUM)));
}
