// The main window: its size from the game's header and the screen, its styles (kept as numbers
// in the shared runner block so a relaunched runner finds them), the cursor, and the handler
// that every window event goes through: focus, resize requests, full-screen switching, close,
// and the input events handed to the input state.
//
// Without a display no window exists; the block still holds the game's size and the handler
// works the same (offscreen runs and tests push SDL events).
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct WindowEvent;

// Window style numbers (the block's style fields).
inline constexpr uint32_t kStyleBorderless = 0x80080000u;
inline constexpr uint32_t kStyleBordered = 0x00CF0000u;
inline constexpr uint32_t kStyleBorderedFixed = 0x00CA0000u;  // not sizeable
inline constexpr uint32_t kStyleFullscreen = 0x80000000u;

struct WindowFit {
  int32_t width, height;
};
// The client size for a game window on a screen (usable area) with a border and caption of
// `frame` pixels, by the header flags (bit 4 keep the aspect, bit 14 borderless). Screen sizes of
// 0 (unknown) fit nothing; sizes are kept within 1..16384.
WindowFit MainWindow_Fit(int32_t gameW, int32_t gameH, int32_t screenW, int32_t screenH, int32_t frame, uint32_t flags);

struct WindowStyles {
  uint32_t styles[4];  // borderless, bordered, full screen, windowed in use
  uint32_t creation;
};
WindowStyles MainWindow_Styles(uint32_t flags, bool wallpaper);

struct MainWindowState {
  bool skipNextSize = true;  // the next size event is the window's own (where the platform sends one)
  bool sizeChanged = false;
  int32_t captureCount = 0;
  uint32_t styles[4] = {};
  bool created = false;
};
MainWindowState& MainWindow_State();

bool MainWindow_Create(int width, int height, const char* caption);
void MainWindow_Destroy();
void MainWindow_HandleEvent(const WindowEvent& event);
// Switches between full screen and the windowed size (Alt+Enter, window_set_fullscreen).
void MainWindow_SetFullscreen(bool on);
// The resize request of a size event: size type 0 restored, 1 minimised, 2 maximised.
void MainWindow_ResizeRequest(int32_t sizeType, int32_t clientW, int32_t clientH);

// --- monitors ------------------------------------------------------------------------------------------
// A monitor record: the visible part of a query rectangle on the monitor (left, top, right,
// bottom; all 0 when they do not overlap), then the monitor rectangle.
struct MonitorRecord {
  double visible[4];
  double monitor[4];
};
// Records for `n` monitor rectangles (4 ints each) and a query rectangle.
void Window_MonitorRecords(const int32_t* monitors, int32_t n, const double query[4], MonitorRecord* out);
// The monitor showing most of the query rectangle (the first of equals); when none shows any of
// it, -1, or with `nearest` the closest one (the first of equals; -1 without monitors).
int32_t Window_PickMonitor(int32_t n, const MonitorRecord* records, const double query[4], bool nearest);
// Where a client rectangle (x, y, w, h) that no monitor shows goes: just inside the nearest
// monitor. False (outputs untouched) when some monitor shows it or there is none.
bool Window_KeepOnScreenPosition(const int32_t* monitors, int32_t n, int32_t x, int32_t y, int32_t w, int32_t h,
                                 int32_t* nx, int32_t* ny);
// Moves the main window back onto a monitor when none shows its client area (not in full screen).
void Window_KeepOnScreen();
