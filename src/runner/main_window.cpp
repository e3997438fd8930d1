// The main window on the platform window layer, and its event handler.
#include "runner/main_window.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "builtins/graphics/graphics_builtins.h"
#include "core/log_console.h"
#include "gfx/device/device.h"
#include "gfx/device/frame.h"
#include "input/gamepad/gamepad.h"
#include "input/input_state.h"
#include "platform/window/window.h"
#include "room/room_draw.h"
#include "runner/datafile.h"
#include "runner/game_data.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner/runner_services_internal.h"
#include "runner/shared_block.h"
#include "value/script_object.h"

namespace {

MainWindowState g_Window;

// Largest client side in pixels, used both to clamp requested sizes and to reject reported ones.
constexpr int32_t kMaxSide = 16384;

int32_t ClampSide(int32_t v) { return v < 1 ? 1 : v > kMaxSide ? kMaxSide : v; }

// The style numbers as the window layer's creation bits.
unsigned StyleBits(uint32_t style, bool fullscreen) {
  unsigned bits = 0;
  if ((style & 0x00C00000u) == 0) bits |= kWindowBorderless;  // no caption
  if (style & 0x00040000u) bits |= kWindowResizable;          // sizing frame
  if (fullscreen) bits |= kWindowFullscreen;
  return bits;
}

void ClientSize(int32_t* w, int32_t* h) {
  *w = Window_GetClientWidth(), *h = Window_GetClientHeight();
  if (*w <= 0 || *h <= 0) {
    // Offscreen: the block's size is the client area.
    *w = int32_t(SharedBlock()->windowWidth);
    *h = int32_t(SharedBlock()->windowHeight);
  }
}

void InstallInputHooks() {
  InputHooks hooks;
  hooks.clientSize = &ClientSize;
  hooks.hasFocus = [] { return SharedBlock()->focused != 0; };
  hooks.warpMouse = [](int32_t x, int32_t y) {
    if (Window_WarpsSupported()) Window_WarpMouseInWindow(x, y);
  };
  // The outputs are left untouched when the global position cannot be read.
  hooks.cursorScreen = [](int32_t* x, int32_t* y) {
    int gx = 0, gy = 0;
    if (Window_GetGlobalMouse(&gx, &gy)) *x = gx, *y = gy;
  };
  hooks.pumpEvents = &Win32_ProcessMessages;
  hooks.windowToGui = [](float x, float y, float* gx, float* gy) {
    // Applies the x and y rows of a column-major matrix to a point with z = 0, without a
    // perspective divide. With a scale of 0.5 and a translation of 10, x = 100 becomes 60.
    const float* m = Graphics_GUIInverseMatrix().m;
    *gx = m[0] * x + m[4] * y + m[12];
    *gy = m[1] * x + m[5] * y + m[13];
  };
  IO_SetHooks(hooks);
}

}  // namespace

MainWindowState& MainWindow_State() { return g_Window; }

// Shrinks the requested size to the screen, width first and then height, so the height test sees a
// height already scaled by the first step. With bit 4 set, 2000x1600 on a 1000x640 screen with a
// frame of 40 becomes 1000x800, then 750x600. Without the bit it becomes 1000x600.
WindowFit MainWindow_Fit(int32_t gameW, int32_t gameH, int32_t screenW, int32_t screenH, int32_t frame,
                         uint32_t flags) {
  int32_t width = ClampSide(gameW), height = ClampSide(gameH);
  const bool keepAspect = (flags & (1u << 4)) != 0;
  if (screenW > 0 && width > screenW) {
    if (keepAspect) height = int32_t(float(screenW) / float(width) * float(height));
    width = screenW;
  }
  // Bit 14 also makes the windowed style borderless in MainWindow_Styles, so no frame height is
  // taken off.
  if (flags & (1u << 14)) frame = 0;
  if (frame < 0) frame = 0;
  const int32_t room = screenH - frame;
  // An unknown screen height, or a frame as tall as the screen, leaves the height alone instead of
  // forcing it to nothing.
  if (screenH > 0 && room > 0 && height > room) {
    if (keepAspect) width = int32_t(float(room) / float(height) * float(width));
    height = room;
  }
  // Scaling truncates and can reach 0 for extreme shapes: 16384x1 cut to a width of 1000 gives a
  // height of 0, which is raised to 1 here.
  return {ClampSide(width), ClampSide(height)};
}

// Fills the four style slots and picks the one to create with. Slot 3 is the style for windowed
// mode and may copy slot 1, so slot 1 has to be set before it. With bits 6 and 14 set, slot 1 is
// bordered while slot 3 and the creation style are borderless. Bit 0 or wallpaper mode overrides
// the creation style with full screen.
WindowStyles MainWindow_Styles(uint32_t flags, bool wallpaper) {
  WindowStyles s;
  s.styles[0] = kStyleBorderless;
  s.styles[1] = (flags & (1u << 6)) ? kStyleBordered : kStyleBorderedFixed;
  s.styles[2] = kStyleFullscreen;
  s.styles[3] = ((flags & (1u << 14)) || wallpaper) ? kStyleBorderless : s.styles[1];
  s.creation = ((flags & 1u) || wallpaper) ? kStyleFullscreen : s.styles[3];
  return s;
}

namespace {

// The graphics layer places and sizes the window through these when a new size is applied.
// Without a window the origin is (0, 0) and placing does nothing, so offscreen sizes still reach
// the drawing target.
void InstallGraphicsHooks() {
  // Starts from the hooks already in place, so those not assigned below survive the final set.
  GraphicsWindowHooks hooks = Graphics_WindowHooks();
  hooks.windowOrigin = [](int* x, int* y) {
    *x = *y = 0;
    if (Window_Exists()) Window_GetPosition(x, y);
    return true;
  };
  hooks.placeWindow = [](int x, int y, int width, int height) {
    // A full-screen window is left alone, as its size and place belong to the display.
    if (!Window_Exists() || SharedBlock()->fullScreen) return;
    Window_SetClientSize(width, height);
    Window_Move(x, y);
  };
  hooks.keepOnScreen = &Window_KeepOnScreen;
  hooks.primaryScreenSize = [](int* width, int* height) {
    int w = 0, h = 0, hz = 0;
    if (!Window_GetDisplayMode(&w, &h, &hz) || w <= 0 || h <= 0) return false;
    *width = w, *height = h;
    return true;
  };
  // The monitor showing most of the window, else the nearest one.
  hooks.monitorRect = [](int rect[4]) {
    int32_t x = 0, y = 0;
    if (!Window_Exists() || !Window_GetPosition(&x, &y)) return false;
    int32_t monitors[16 * 4];
    const int32_t n = Window_GetMonitorRects(monitors, 16);
    if (n <= 0) return false;
    // The client area as left, top, right and bottom edges, the same layout as a monitor
    // rectangle.
    const double query[4] = {double(x), double(y), double(x) + Window_GetClientWidth(),
                             double(y) + Window_GetClientHeight()};
    MonitorRecord records[16];
    Window_MonitorRecords(monitors, n, query, records);
    const int32_t pick = Window_PickMonitor(n, records, query, true);
    if (pick < 0) return false;
    for (int k = 0; k < 4; ++k) rect[k] = monitors[pick * 4 + k];
    return true;
  };
  Graphics_SetWindowHooks(hooks);
}

}  // namespace

// Settles size and style, either from the shared block or from the game's header, then creates the
// window and records in the block what was really obtained. The hooks are installed even when no
// window could be made, because their offscreen fallbacks read the block.
bool MainWindow_Create(int width, int height, const char* caption) {
  SharedRunnerBlock* block = SharedBlock();
  const uint32_t flags = Gen8().windowFlags;
  // A runner started by game_change inherits the old one's block: its window takes the old
  // window's client size (and, below, its place on the screen).
  const bool inherited = SharedRunnerBlock_TakeInheritedPlacement();
  const bool relaunch = inherited || block->firstWindow != 0;
  g_Window = MainWindowState{};
  // Where creating a window sends a size event by itself, the first one must not be taken for a
  // resize; MainWindow_HandleEvent uses up this flag.
  g_Window.skipNextSize = Window_SendsSizeOnCreate();
  int screenW = 0, screenH = 0;
  Window_GetUsableBounds(&screenW, &screenH);
  int32_t w = ClampSide(width), h = ClampSide(height);
  uint32_t creation;
  if (relaunch) {
    // A relaunched runner takes its window as the block left it.
    if (!inherited) {
      // Without an inherited placement, the last known client size becomes the creation size. An
      // inherited block is used with the creation size it already holds.
      block->createWidth = block->windowWidth;
      block->createHeight = block->windowHeight;
    }
    // The block's unsigned sides pass through the clamp, so a 0 there still gives a side of 1.
    w = ClampSide(int32_t(block->createWidth));
    h = ClampSide(int32_t(block->createHeight));
    creation = block->windowStyle;
    g_Window.styles[0] = block->borderlessStyle;
    g_Window.styles[1] = block->borderedStyle;
    g_Window.styles[2] = kStyleFullscreen;
    g_Window.styles[3] = block->windowedStyle;
  } else {
    const WindowFit fit = MainWindow_Fit(w, h, screenW, screenH, Window_FrameHeight(), flags);
    w = fit.width, h = fit.height;
    block->windowWidth = block->createWidth = uint32_t(w);
    block->windowHeight = block->createHeight = uint32_t(h);
    const WindowStyles styles = MainWindow_Styles(flags, Flags().Wallpaper);
    for (int i = 0; i < 4; ++i) g_Window.styles[i] = styles.styles[i];
    creation = styles.creation;
    block->windowStyle = creation;
    block->windowedStyle = styles.styles[3];
    block->borderlessStyle = styles.styles[0];
    block->borderedStyle = styles.styles[1];
    // Starting in full screen, the windowed size is remembered from the caller's request, clamped
    // but not fitted to the screen.
    if (creation == kStyleFullscreen) {
      block->fullScreen = 1;
      block->windowedWidth = ClampSide(width);
      block->windowedHeight = ClampSide(height);
    }
  }
  // The block's flag decides this, not the creation style, so a relaunched runner comes back in
  // the mode the block recorded.
  const bool fullscreen = block->fullScreen != 0;
  const char* title = caption && *caption ? caption : "Made with Loomcraft";
  GraphicsDisplayState& display = Graphics_DisplayState();
  display.caption = title;
  const bool made = Window_CreateWith(w, h, title, StyleBits(creation, fullscreen), kWindowCentred, kWindowCentred);
  if (made && inherited) Window_Move(block->restoreX, block->restoreY);
  if (made) {
    block->firstWindow = 1;
    // The platform may grant a different size from the one asked for, so the block takes the real
    // one. After a failure it keeps the requested size, which ClientSize then reports.
    block->windowWidth = uint32_t(Window_GetClientWidth());
    block->windowHeight = uint32_t(Window_GetClientHeight());
  } else if (Window_DisplayNamed()) {
    OutputConsole()->Output("Failed to create mainwindow\n");
  }
  // The cursor shows only when the header and the options both ask for it.
  const bool showCursor = (flags & (1u << 5)) && Options().showCursor;
  display.cursor = showCursor ? 0 : -1;
  Window_ShowCursorSlot(showCursor ? 0 : -1);
  // Set whether or not a platform window exists, so it does not stand in for Window_Exists.
  g_Window.created = true;
  InstallInputHooks();
  InstallGraphicsHooks();
  return made;
}

void MainWindow_Destroy() {
  Window_Destroy();
  g_Window.created = false;
}

void MainWindow_SetFullscreen(bool on) {
  SharedRunnerBlock* block = SharedBlock();
  // Repeating the current mode must do nothing: a second switch to full screen would otherwise
  // store the full-screen size as the windowed one.
  if ((block->fullScreen != 0) == on) return;
  if (on) {
    block->windowedWidth = int32_t(block->windowWidth);
    block->windowedHeight = int32_t(block->windowHeight);
  }
  block->fullScreen = on ? 1 : 0;
  Window_SetFullscreenDesktop(on);
  // While this is above zero MainWindow_ResizeRequest turns sizes away, so size events following
  // the switch do not start a request of their own.
  Graphics_FramePacing().displayResetCountdown = 10;
  Graphics_DisplayState().windowSizeChanged = true;
}

void MainWindow_ResizeRequest(int32_t sizeType, int32_t clientW, int32_t clientH) {
  SharedRunnerBlock* block = SharedBlock();
  int32_t& countdown = Graphics_FramePacing().displayResetCountdown;
  // Only types 0 and 2 go on; the event handler passes 1 for a minimised window and 2 for a
  // maximised one. A running countdown also blocks the request, so in a burst of events the first
  // accepted size stands until it has run down.
  if (block->fullScreen || (sizeType != 0 && sizeType != 2) || countdown > 0) return;
  g_Window.sizeChanged = true;
  GraphicsDeviceGlobals& g = Graphics_Device();
  // If either side is out of range both become -1, so a good side is never paired with a bad one.
  if (clientW > 0 && clientH > 0 && clientW <= kMaxSide && clientH <= kMaxSide) {
    g.pendingWidth = clientW, g.pendingHeight = clientH;
  } else {
    g.pendingWidth = g.pendingHeight = -1;
  }
  countdown = 10;
}

void MainWindow_HandleEvent(const WindowEvent& e) {
  SharedRunnerBlock* block = SharedBlock();
  switch (e.kind) {
    case WindowEventKind::Quit:
    case WindowEventKind::Close:
      // The game is told to end; the window itself stays until shutdown.
      OutputConsole()->Output("###game_end###254\n");
      Run().GameRunning = false;
      Run().QuitRequested = true;
      ScriptObject_SetGameRunning(false);
      break;
    case WindowEventKind::FocusGained:
      block->focused = 1;
      IO_ClearKeys();
      IO_ClearMouse();
      break;
    case WindowEventKind::FocusLost:
      block->focused = 0;
      IO_ClearKeys();
      IO_ClearMouse();
      // Keys let go elsewhere never report their release here.
      for (int32_t k = 0; k < kInputKeys; ++k) IO_SetPhysicalKey(k, false);
      IO_RequestPause();
      IO_ReleaseTouches();
      // Button releases may go to another window from now on, so the count of held buttons starts
      // afresh.
      g_Window.captureCount = 0;
      break;
    case WindowEventKind::Resize:
      // The block is updated even for an event that is skipped below. An empty size changes
      // nothing, so the last usable one stays.
      if (e.a > 0 && e.b > 0 && e.a <= kMaxSide && e.b <= kMaxSide) {
        block->windowWidth = uint32_t(e.a);
        block->windowHeight = uint32_t(e.b);
      }
      if (g_Window.skipNextSize) {
        g_Window.skipNextSize = false;
        break;
      }
      MainWindow_ResizeRequest(Window_IsMinimised() ? 1 : 0, e.a, e.b);
      break;
    case WindowEventKind::Maximised: {
      int32_t w = 0, h = 0;
      ClientSize(&w, &h);
      // The skip flag is only looked at here and not cleared; it stays for the Resize event that
      // it was set for.
      if (!g_Window.skipNextSize) MainWindow_ResizeRequest(2, w, h);
      break;
    }
    case WindowEventKind::KeyDown:
      // Alt+Enter switches full screen only when the options allow it.
      if (e.a == 13 && (e.flags & 1u) && !e.b) {
        // The key press is swallowed even when the option is off, so the game does not see Enter
        // in this combination.
        if (Options().altEnterFullscreen) MainWindow_SetFullscreen(block->fullScreen == 0);
        break;
      }
      IO_OnWindowKey(e.a, true, e.b != 0, e.c != 0);
      break;
    case WindowEventKind::KeyUp: IO_OnWindowKey(e.a, false, false, e.c != 0); break;
    case WindowEventKind::Char: IO_OnChar(uint32_t(e.a)); break;
    case WindowEventKind::MouseMove: IO_OnMouseMove(e.a, e.b); break;
    case WindowEventKind::MouseDown:
      if (!Flags().Wallpaper) ++g_Window.captureCount;
      IO_OnMouseDown(e.a, e.b, e.c);
      break;
    case WindowEventKind::MouseUp:
      // Losing focus zeroes the count while a button may still be down, so a later release must
      // not take it below zero.
      if (!Flags().Wallpaper && g_Window.captureCount > 0) --g_Window.captureCount;
      IO_OnMouseUp(e.a, e.b, e.c);
      break;
    case WindowEventKind::Wheel: IO_OnWheel(e.fx, e.fy); break;
    case WindowEventKind::DeviceChange: Gamepad_OnDeviceChange(); break;
    case WindowEventKind::FingerDown:
    case WindowEventKind::FingerMove:
    case WindowEventKind::FingerUp: {
      int32_t w = 0, h = 0;
      ClientSize(&w, &h);
      const float fx = std::isfinite(e.fx) ? e.fx : 0, fy = std::isfinite(e.fy) ? e.fy : 0;
      // Finger positions are fractions of the client area: 0.5 on a width of 800 gives 400.
      // Limiting them to 4 either way, so that 9 gives 3200, keeps the product within int32_t,
      // since converting a float outside that range is undefined.
      const int32_t x = int32_t(std::fmin(std::fmax(fx, -4.0f), 4.0f) * float(w));
      const int32_t y = int32_t(std::fmin(std::fmax(fy, -4.0f), 4.0f) * float(h));
      if (e.kind == WindowEventKind::FingerDown) IO_OnPointerDown(e.a, x, y);
      else if (e.kind == WindowEventKind::FingerMove) IO_OnPointerMove(e.a, x, y);
      else IO_OnPointerUp(e.a, x, y);
      break;
    }
    default: break;
  }
}

// --- monitors ------------------------------------------------------------------------------------------

void Window_MonitorRecords(const int32_t* monitors, int32_t n, const double query[4], MonitorRecord* out) {
  for (int32_t i = 0; i < n; ++i) {
    MonitorRecord& r = out[i];
    for (int k = 0; k < 4; ++k) r.monitor[k] = double(monitors[i * 4 + k]);
    const double* m = r.monitor;
    const bool overlaps = query[2] > m[0] && query[0] < m[2] && query[3] > m[1] && query[1] < m[3];
    r.visible[0] = overlaps ? std::max(query[0], m[0]) : 0;
    r.visible[1] = overlaps ? std::max(query[1], m[1]) : 0;
    r.visible[2] = overlaps ? std::min(query[2], m[2]) : 0;
    r.visible[3] = overlaps ? std::min(query[3], m[3]) : 0;
  }
}

// Takes the monitor with the largest overlap and, only if nothing overlaps and nearest is set, the
// one with the smallest gap. Equal candidates go to the lower index. A client area from 1800 to
// 2100 over monitors 0-1920 and 1920-3840 of equal height overlaps them by 120 and 180, so the
// second wins.
int32_t Window_PickMonitor(int32_t n, const MonitorRecord* records, const double query[4], bool nearest) {
  int32_t best = -1;
  double bestArea = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double* m = records[i].monitor;
    const double w = std::min(query[2], m[2]) - std::max(query[0], m[0]);
    const double h = std::min(query[3], m[3]) - std::max(query[1], m[1]);
    if (w <= 0 || h <= 0) continue;
    if (best < 0 || w * h > bestArea) best = i, bestArea = w * h;
  }
  if (best >= 0 || !nearest) return best;
  double bestDistance = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double* m = records[i].monitor;
    // The gap on an axis is zero while the ranges meet there. A window starting at 2000 beside a
    // monitor ending at 1920 gives 80, and 6400 once squared.
    const double dx = std::max({0.0, m[0] - query[2], query[0] - m[2]});
    const double dy = std::max({0.0, m[1] - query[3], query[1] - m[3]});
    const double d = dx * dx + dy * dy;
    if (best < 0 || d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}

// Returns true only when no part of the client area shows on a monitor. The new position is
// written only then, so callers must not read it after false.
bool Window_KeepOnScreenPosition(const int32_t* monitors, int32_t n, int32_t x, int32_t y, int32_t w, int32_t h,
                                 int32_t* nx, int32_t* ny) {
  if (n <= 0) return false;  // no monitor to move onto
  constexpr int32_t kMaxMonitors = 16;
  // The records array holds 16, so further monitors are left out of the choice.
  n = std::min(n, kMaxMonitors);
  MonitorRecord records[kMaxMonitors];
  const double query[4] = {double(x), double(y), double(x) + w, double(y) + h};
  Window_MonitorRecords(monitors, n, query, records);
  if (Window_PickMonitor(n, records, query, false) >= 0) return false;
  const int32_t pick = Window_PickMonitor(n, records, query, true);
  if (pick < 0) return false;
  const int32_t* m = monitors + pick * 4;
  // A client edge touching the monitor's edge shows nothing either, so it moves too.
  auto inside = [](int64_t p, int64_t size, int64_t lo, int64_t hi) -> int32_t {
    // Each axis moves only if it is out of range. On a monitor from 0 to 1920 a size of 800 at
    // -900 goes to 0, and at 2000 it goes to 1120. A window larger than the monitor can end up
    // starting before its near edge, and the lower bound keeps the cast in range.
    if (p + size <= lo) return int32_t(lo);
    if (p >= hi) return int32_t(std::max<int64_t>(hi - size, INT32_MIN));
    return int32_t(p);
  };
  *nx = inside(x, w, m[0], m[2]);
  *ny = inside(y, h, m[1], m[3]);
  return true;
}

void Window_KeepOnScreen() {
  // A full-screen window is never moved, and without a window there is no position to correct.
  if (!Window_Exists() || SharedBlock()->fullScreen) return;
  int32_t x = 0, y = 0;
  if (!Window_GetPosition(&x, &y)) return;
  int32_t monitors[16 * 4];
  const int32_t n = Window_GetMonitorRects(monitors, 16);
  int32_t nx, ny;
  if (Window_KeepOnScreenPosition(monitors, n, x, y, Window_GetClientWidth(), Window_GetClientHeight(), &nx, &ny)) {
    Window_Move(nx, ny);
  }
}
