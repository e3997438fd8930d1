// Display and window built-ins, the mouse in window and room coordinates, and vector sprite
// anti-aliasing settings. With no window the calls keep their state only.
#include <cmath>

#include "builtins/graphics/graphics_internal.h"
#include "core/timing.h"
#include "gfx/device/device.h"
#include "gfx/device/frame.h"
#include "gfx/graphics.h"
#include "gfx/device/textures.h"
#include "input/input_state.h"
#include "instance/world.h"
#include "platform/window/window.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace gfxb {

namespace {

// The layers above as the window and room built-ins see them, set at start-up: functions only, the
// same for every game.
GraphicsBuiltinServices g_Services;

GraphicsDisplayState& D() { return Graphics_DisplayState(); }
void Num(RValue& r, double d) { RValue_SetReal(&r, d); }

// These accessors return a reference to the one place where the flag lives: the variable supplied
// by the services if there is one, else the field in the display state. Reads and writes through
// them therefore agree whichever is in use.
uint8_t& Focused() { return g_Services.focused ? *g_Services.focused : D().focused; }
uint8_t& Fullscreen() { return g_Services.fullscreen ? *g_Services.fullscreen : D().fullscreen; }
uint8_t& Borderless() { return g_Services.borderlessFullscreen ? *g_Services.borderlessFullscreen : D().borderlessFullscreen; }
// The index order is minimum width, maximum width, minimum height, maximum height, and the
// services' array must use the same order. The index is not checked, so callers keep to 0 through
// 3.
int32_t& Limit(int i) {
  int32_t* own[4] = {&D().minWidth, &D().maxWidth, &D().minHeight, &D().maxHeight};
  return g_Services.limits[i] ? *g_Services.limits[i] : *own[i];
}

// The window takes both minimums before both maximums, hence the order 0, 2, 1, 3.
void ApplyLimits() { Window_SetSizeLimits(Limit(0), Limit(2), Limit(1), Limit(3)); }

void WindowMouse(int32_t* x, int32_t* y) {
  *x = 0, *y = 0;
  // Without the hook the mouse reads as 0, 0, so callers can pass uninitialised variables.
  if (g_Services.windowMouse) g_Services.windowMouse(x, y);
}

void DisplaySize(int* w, int* h) {
  int hz = 0;
  // The refresh rate is required by the call but not used here; F_DisplayGetFrequency is the one
  // that reports it.
  if (Window_GetDisplayMode(w, h, &hz)) return;
  // Offscreen: the display is the drawing target.
  const GRTexture* screen = Graphics_ScreenTexture();
  const GraphicsDeviceGlobals& g = Graphics_Device();
  *w = screen ? screen->width : g.screenWidth;
  *h = screen ? screen->height : g.screenHeight;
}

// Window_SetSize: ignored unless both are above 0; a new size is applied at once, and the display
// reset it asks for keeps the window's top-left corner where it is.
void SetWindowSize(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return;
  GraphicsDeviceGlobals& g = Graphics_Device();
  // The request is recorded before the early returns below, so asking for a size while fullscreen
  // still updates the pending size although the window is left alone.
  g.pendingWidth = w, g.pendingHeight = h;
  int cw = 0, ch = 0;
  ClientSize(&cw, &ch);
  if (cw == w && ch == h) return;
  if (Fullscreen()) return;
  int32_t& reset = Graphics_FramePacing().displayResetCountdown;
  // A countdown of 1, as set by F_DisplayReset, is kept so that a resize does not postpone it, and
  // so is one of 11 or more. Anything else restarts at 10: 0 and 5 both become 10, while 1 and 20
  // stay.
  if (reset != 1 && reset < 11) reset = 10;
  D().windowSizeChanged = true;
  // Set before the size is applied, together with the countdown above, so the coming reset finds
  // the request to hold the corner.
  g.keepWindowPosition = true;
  Window_ApplyPendingSize();
}

void SetWindowPosition(int32_t x, int32_t y) {
  if (Fullscreen()) return;
  Window_Move(x, y);
}

}  // namespace

// Converts through the current view when the services offer a conversion. Otherwise room and
// window coordinates are treated as equal and rounded to whole pixels; in the default rounding
// mode halves go to the even number, so 2.5 gives 2 and 3.5 gives 4.
void View_RoomToWindow(float x, float y, int32_t* px, int32_t* py) {
  // Without a hook to name the current view, -1 is handed on as the view number.
  const int32_t view = g_Services.currentView ? g_Services.currentView() : -1;
  if (g_Services.roomToWindowInView) {
    g_Services.roomToWindowInView(view, x, y, px, py);
    return;
  }
  *px = int32_t(std::nearbyint(x));
  *py = int32_t(std::nearbyint(y));
}

// A missing hook counts as the application surface being off.
bool ApplicationSurfaceEnabled() { return g_Services.applicationSurfaceEnabled && g_Services.applicationSurfaceEnabled(); }

// Uses the window's client area if a window exists, then the screen target, then the size in the
// device globals. The window size getters and the partial screen save rely on this to work without
// a window.
void ClientSize(int* width, int* height) {
  if (Window_Exists()) {
    *width = Window_GetClientWidth();
    *height = Window_GetClientHeight();
    return;
  }
  const GRTexture* screen = Graphics_ScreenTexture();
  const GraphicsDeviceGlobals& g = Graphics_Device();
  *width = screen ? screen->width : g.screenWidth;
  *height = screen ? screen->height : g.screenHeight;
}

// --- display ---------------------------------------------------------------------------------------------

void F_DisplayGetWidth(RValue& r, void*, void*, int32_t, RValue*) {
  int w = 0, h = 0;
  DisplaySize(&w, &h);
  Num(r, w);
}
void F_DisplayGetHeight(RValue& r, void*, void*, int32_t, RValue*) {
  int w = 0, h = 0;
  DisplaySize(&w, &h);
  Num(r, h);
}
void F_DisplayGetFrequency(RValue& r, void*, void*, int32_t, RValue*) {
  int w = 0, h = 0, hz = 0;
  // Answers 0 when no display mode can be read, as when running offscreen.
  Num(r, Window_GetDisplayMode(&w, &h, &hz) ? hz : 0);
}
void F_DisplayGetOrientation(RValue& r, void*, void*, int32_t, RValue*) { Num(r, 0); }

void F_DisplayReset(RValue&, void*, void*, int32_t, RValue* a) {
  const uint32_t aa = uint32_t(vm::GetArgInt32(a, 0)) & 0xFFu;
  const bool vsync = vm::GetArgBool(a, 1);
  GraphicsDeviceGlobals& g = Graphics_Device();
  // A level is kept if it shares a bit with the supported mask, otherwise anti-aliasing is turned
  // off. With a mask of 14, a request for 4 stays 4 and a request for 16 becomes 0.
  g.aaLevel = aa != 0 && (aa & g.multisampleMask) != 0 ? aa : 0;
  g.vsync = vsync;
  // The new settings are only stored here; the countdown of 1 asks the frame pacing for the reset,
  // and SetWindowSize leaves that value alone.
  Graphics_FramePacing().displayResetCountdown = 1;
}

void F_DisplayMouseGetX(RValue& r, void*, void*, int32_t, RValue*) {
  int x = 0, y = 0;
  Window_GetGlobalMouse(&x, &y);
  Num(r, x);
}
void F_DisplayMouseGetY(RValue& r, void*, void*, int32_t, RValue*) {
  int x = 0, y = 0;
  Window_GetGlobalMouse(&x, &y);
  Num(r, y);
}
void F_DisplayMouseSet(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t x = vm::GetArgInt32(a, 0), y = vm::GetArgInt32(a, 1);
  // The desktop pointer is moved only while the window has focus, so a game in the background does
  // not pull it away from other programs.
  if (Focused()) Window_WarpGlobalMouse(x, y);
}

void F_DrawEnableDrawEvent(RValue&, void*, void*, int32_t, RValue* a) { D().drawEventsEnabled = vm::GetArgBool(a, 0); }
void F_DisplayAnswerZero(RValue& r, void*, void*, int32_t, RValue*) { Num(r, 0); }

void F_DisplaySetTimingMethod(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t m = vm::GetArgInt32(a, 0);
  // Values outside 0 to 2 are ignored and the previous method stays in force.
  if (m >= 0 && m <= 2) Graphics_FramePacing().timingMethod = m;
}
void F_DisplayGetTimingMethod(RValue& r, void*, void*, int32_t, RValue*) { Num(r, Graphics_FramePacing().timingMethod); }
void F_DisplaySetSleepMargin(RValue&, void*, void*, int32_t, RValue* a) { Timing_SetSleepMargin(vm::GetArgInt32(a, 0)); }
void F_DisplayGetSleepMargin(RValue& r, void*, void*, int32_t, RValue*) { Num(r, Timing_GetSleepMargin()); }

// --- vector anti-aliasing --------------------------------------------------------------------------------

namespace {
// Limits a level to the range 0 to 1. NaN fails both comparisons and gives 0.
float Level(RValue* a) {
  const float v = vm::GetArgFloat(a, 0);
  return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f);
}
}  // namespace

void F_DrawEnableSwfAA(RValue&, void*, void*, int32_t, RValue* a) { D().swfAA = vm::GetArgBool(a, 0); }
void F_DrawSetSwfAALevel(RValue&, void*, void*, int32_t, RValue* a) { D().swfAALevel = Level(a); }
void F_DrawGetSwfAALevel(RValue& r, void*, void*, int32_t, RValue*) { Num(r, D().swfAALevel); }
void F_DrawEnableSvgAA(RValue&, void*, void*, int32_t, RValue* a) { D().svgAA = vm::GetArgBool(a, 0); }
void F_DrawSetSvgAALevel(RValue&, void*, void*, int32_t, RValue* a) { D().svgAALevel = Level(a); }
void F_DrawGetSvgAALevel(RValue& r, void*, void*, int32_t, RValue*) { Num(r, D().svgAALevel); }

// --- window ------------------------------------------------------------------------------------------------

void F_WindowNothing(RValue&, void*, void*, int32_t, RValue*) {}
void F_WindowAnswerOne(RValue& r, void*, void*, int32_t, RValue*) { Num(r, 1); }
void F_WindowAnswerZero(RValue& r, void*, void*, int32_t, RValue*) { Num(r, 0); }

void F_WindowSetFullscreen(RValue&, void*, void*, int32_t, RValue* a) {
  const bool full = vm::GetArgBool(a, 0);
  // A supplied hook takes over the whole switch, including the check for no change and the update
  // of the flag done below.
  if (g_Services.setFullscreen) return g_Services.setFullscreen(full);
  // The stored byte is turned into a bool before comparing, and asking for the mode already in use
  // does not touch the window.
  if ((Fullscreen() != 0) == full) return;
  Fullscreen() = full ? 1 : 0;
  Window_SetFullscreenDesktop(full);
}
void F_WindowGetFullscreen(RValue& r, void*, void*, int32_t, RValue*) { Num(r, Fullscreen() ? 1 : 0); }

void F_WindowSetShowBorder(RValue&, void*, void*, int32_t, RValue* a) {
  // The setting is stored as well as applied, so the getter answers from it even when there is no
  // window.
  D().bordered = vm::GetArgBool(a, 0) ? 1 : 0;
  Window_SetBordered(D().bordered != 0);
}
void F_WindowGetShowBorder(RValue& r, void*, void*, int32_t, RValue*) { Num(r, D().bordered ? 1 : 0); }

void F_WindowSetCaption(RValue&, void*, void*, int32_t, RValue* a) {
  D().caption = vm::GetArgString(a, 0);
  // While fullscreen the caption is stored but not handed to the window; the getter still returns
  // the new text.
  if (!Fullscreen()) Window_SetCaption(D().caption.c_str());
}
void F_WindowGetCaption(RValue& r, void*, void*, int32_t, RValue*) {
  // The old value is released and the slot reset before the string is built, so the string does
  // not overwrite something the slot still owns.
  RValue_Free(&r);
  RValue_SetUndefined(&r);
  InitValueString(&r, D().caption.c_str());
}

void F_WindowSetCursor(RValue&, void*, void*, int32_t, RValue* a) {
  D().cursor = vm::GetArgInt32(a, 0);
  // The lock state goes along with the cursor. F_WindowMouseSetLocked makes the same call with the
  // stored cursor whenever the lock changes, so both settings are always applied as a pair.
  Window_ApplyCursor(D().cursor, IO_State().locked != 0);
}
void F_WindowGetCursor(RValue& r, void*, void*, int32_t, RValue*) { Num(r, D().cursor); }

void F_WindowSetColour(RValue&, void*, void*, int32_t, RValue* a) {
  // The alpha byte is forced to 255 in storage, and the getter masks it off again.
  D().windowColour = uint32_t(vm::GetArgInt32(a, 0)) | 0xFF000000u;
}
void F_WindowGetColour(RValue& r, void*, void*, int32_t, RValue*) { Num(r, D().windowColour & 0xFFFFFFu); }

void F_WindowEnableBorderless(RValue&, void*, void*, int32_t, RValue* a) { Borderless() = vm::GetArgBool(a, 0) ? 1 : 0; }
void F_WindowGetBorderless(RValue& r, void*, void*, int32_t, RValue*) { Num(r, Borderless() ? 1 : 0); }

// Each of the four limit setters writes its own value and then sends all four to the window,
// because the window call takes them together.
void F_WindowSetMinWidth(RValue&, void*, void*, int32_t, RValue* a) { Limit(0) = vm::GetArgInt32(a, 0), ApplyLimits(); }
void F_WindowSetMaxWidth(RValue&, void*, void*, int32_t, RValue* a) { Limit(1) = vm::GetArgInt32(a, 0), ApplyLimits(); }
void F_WindowSetMinHeight(RValue&, void*, void*, int32_t, RValue* a) { Limit(2) = vm::GetArgInt32(a, 0), ApplyLimits(); }
void F_WindowSetMaxHeight(RValue&, void*, void*, int32_t, RValue* a) { Limit(3) = vm::GetArgInt32(a, 0), ApplyLimits(); }

void F_WindowSetPosition(RValue&, void*, void*, int32_t, RValue* a) {
  SetWindowPosition(vm::GetArgInt32(a, 0), vm::GetArgInt32(a, 1));
}
void F_WindowSetSize(RValue&, void*, void*, int32_t, RValue* a) { SetWindowSize(vm::GetArgInt32(a, 0), vm::GetArgInt32(a, 1)); }
// Moves first and then resizes. SetWindowSize may return early, for a size that is unchanged or
// not above 0 for instance, so the size-changed mark is set here in every case.
void F_WindowSetRectangle(RValue&, void*, void*, int32_t, RValue* a) {
  SetWindowPosition(vm::GetArgInt32(a, 0), vm::GetArgInt32(a, 1));
  SetWindowSize(vm::GetArgInt32(a, 2), vm::GetArgInt32(a, 3));
  D().windowSizeChanged = true;
}

void F_WindowCenter(RValue&, void*, void*, int32_t, RValue*) {
  int rect[4];
  // A fullscreen window is not centred, and without an outer rectangle there is nothing to
  // measure.
  if (Fullscreen() || !Window_GetOuterRect(rect)) return;
  int dw = 0, dh = 0;
  DisplaySize(&dw, &dh);
  int x = 0, y = 0;
  Window_GetPosition(&x, &y);
  // Outer corner, then back to the client corner the move takes.
  const int left = (rect[0] - rect[2] + dw) / 2, top = (rect[1] - rect[3] + dh) / 2;
  // The rectangle holds left, top, right and bottom including the frame, while the move takes the
  // client corner. With a display 1920 wide, an outer left of 100, right of 908 and client x of
  // 104, left is (100 - 908 + 1920) / 2 = 556, and the 4 pixels of frame are added to give 560.
  Window_Move(left + (x - rect[0]), top + (y - rect[1]));
}

void F_WindowGetX(RValue& r, void*, void*, int32_t, RValue*) {
  int x = 0, y = 0;
  Window_GetPosition(&x, &y);
  Num(r, x);
}
void F_WindowGetY(RValue& r, void*, void*, int32_t, RValue*) {
  int x = 0, y = 0;
  Window_GetPosition(&x, &y);
  Num(r, y);
}
void F_WindowGetWidth(RValue& r, void*, void*, int32_t, RValue*) {
  int w = 0, h = 0;
  ClientSize(&w, &h);
  Num(r, w);
}
void F_WindowGetHeight(RValue& r, void*, void*, int32_t, RValue*) {
  int w = 0, h = 0;
  ClientSize(&w, &h);
  Num(r, h);
}

void F_WindowGetVisibleRects(RValue& r, void*, void*, int32_t, RValue* a) {
  const double x1 = vm::GetArgReal(a, 0), y1 = vm::GetArgReal(a, 1), x2 = vm::GetArgReal(a, 2),
               y2 = vm::GetArgReal(a, 3);
  // Room for 16 monitors at four integers each; the same limit is passed to the call below.
  int monitors[16 * 4];
  int n = Window_GetMonitorRects(monitors, 16);
  if (n == 0) {  // offscreen: the drawing target is the one monitor
    int w = 0, h = 0;
    DisplaySize(&w, &h);
    monitors[0] = 0, monitors[1] = 0, monitors[2] = w, monitors[3] = h;
    n = 1;
  }
  RValue_SetUndefined(&r);
  CreateArrayResult(r, 0);
  for (int i = 0; i < n; ++i) {
    const int* m = monitors + i * 4;
    // Each monitor adds eight numbers: the overlap with the given rectangle, then the monitor
    // itself. A rectangle of 100, 100, 2000, 500 on a 1920 by 1080 monitor at the origin gives
    // 100, 100, 1920, 500, 0, 0, 1920, 1080.
    double v[8] = {std::max(x1, double(m[0])), std::max(y1, double(m[1])), std::min(x2, double(m[2])),
                   std::min(y2, double(m[3])), double(m[0]), double(m[1]), double(m[2]), double(m[3])};
    // Rectangles that merely touch count as not overlapping. The overlap becomes four zeros but
    // the monitor is still listed, so a script can rely on steps of eight.
    if (v[0] >= v[2] || v[1] >= v[3]) v[0] = v[1] = v[2] = v[3] = 0;
    for (double d : v) {
      RValue cell;
      RValue_SetReal(&cell, d);
      Array_Push(r.arr, &cell);
    }
  }
}

void F_WindowMinimise(RValue& r, void*, void*, int32_t, RValue*) {
  Window_Minimise();
  RValue_SetUndefined(&r);
}
void F_WindowRestore(RValue& r, void*, void*, int32_t, RValue*) {
  Window_Restore();
  RValue_SetUndefined(&r);
}

// --- the mouse -------------------------------------------------------------------------------------------------

void F_WindowMouseGetX(RValue& r, void*, void*, int32_t, RValue*) {
  int32_t x, y;
  WindowMouse(&x, &y);
  Num(r, x);
}
void F_WindowMouseGetY(RValue& r, void*, void*, int32_t, RValue*) {
  int32_t x, y;
  WindowMouse(&x, &y);
  Num(r, y);
}
void F_WindowMouseSet(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t x = vm::GetArgInt32(a, 0), y = vm::GetArgInt32(a, 1);
  // As with the desktop pointer, the mouse is warped only while the window has focus.
  if (Focused()) Window_WarpMouseInWindow(x, y);
}

void F_WindowMouseSetLocked(RValue&, void*, void*, int32_t, RValue* a) {
  const bool lock = vm::GetArgBool(a, 0);
  // Repeating the current state does nothing, so the lock and the cursor are not set up again.
  if (lock == (IO_State().locked != 0)) return;
  IO_SetMouseLock(lock);
  // Without warps (Wayland) the lock is SDL's relative mode.
  if (!Window_WarpsSupported()) Window_SetRelativeMouse(lock);
  // The cursor depends on the lock, so it is applied again with the new state once the lock has
  // changed.
  Window_ApplyCursor(D().cursor, lock);
}
void F_WindowMouseGetLocked(RValue& r, void*, void*, int32_t, RValue*) { SetBool(r, IO_State().locked != 0); }
void F_WindowMouseGetDeltaX(RValue& r, void*, void*, int32_t, RValue*) { Num(r, IO_State().deltaX); }
void F_WindowMouseGetDeltaY(RValue& r, void*, void*, int32_t, RValue*) { Num(r, IO_State().deltaY); }

namespace {
// A view that cannot convert answers 0.
void ViewMouse(RValue* a, float* rx, float* ry) {
  const int32_t view = vm::GetArgInt32(a, 0);
  int32_t x, y;
  WindowMouse(&x, &y);
  *rx = *ry = 0;
  if (g_Services.windowToRoomInView) {
    float ox, oy;
    // The outputs are copied only when the conversion succeeds, since otherwise ox and oy may
    // never have been written.
    if (g_Services.windowToRoomInView(view, float(x), float(y), &ox, &oy)) *rx = ox, *ry = oy;
  }
}
void ViewsMouse(float* rx, float* ry) {
  int32_t x, y;
  WindowMouse(&x, &y);
  *rx = float(x), *ry = float(y);
  // With no current room or no hook, the raw window coordinates stand as the answer, unlike
  // ViewMouse, which falls back to 0.
  if (Room_Current() && g_Services.windowToRoom) g_Services.windowToRoom(float(x), float(y), rx, ry);
}
}  // namespace

void F_WindowViewMouseGetX(RValue& r, void*, void*, int32_t, RValue* a) {
  float x, y;
  // Both axes are computed and one is kept. The x and y getters each read the mouse anew, so a
  // pair of calls is two separate readings.
  ViewMouse(a, &x, &y);
  Num(r, x);
}
void F_WindowViewMouseGetY(RValue& r, void*, void*, int32_t, RValue* a) {
  float x, y;
  ViewMouse(a, &x, &y);
  Num(r, y);
}
void F_WindowViewsMouseGetX(RValue& r, void*, void*, int32_t, RValue*) {
  float x, y;
  ViewsMouse(&x, &y);
  Num(r, x);
}
void F_WindowViewsMouseGetY(RValue& r, void*, void*, int32_t, RValue*) {
  float x, y;
  ViewsMouse(&x, &y);
  Num(r, y);
}

}  // namespace gfxb

// The state is built on first use, so it is ready even when called during static initialisation.
// Every caller shares this one object.
GraphicsDisplayState& Graphics_DisplayState() {
  static GraphicsDisplayState state;
  return state;
}

// Assigns defaults into the existing object, so references already taken stay valid and see the
// new values. Flags and limits that live behind the services' pointers are not changed.
void Graphics_ResetDisplayState() { Graphics_DisplayState() = GraphicsDisplayState(); }

// Replaces the whole set with a copy, so a hook left null in the new one falls back to the
// behaviour without it. The variables its pointers refer to must outlive their use by the
// built-ins.
void Graphics_SetBuiltinServices(const GraphicsBuiltinServices& services) { gfxb::g_Services = services; }
