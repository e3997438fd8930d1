// The overlay's system windows: the base every window derives from, tied to one bit in the open
// and collapsed masks of DebugOverlay_Settings, and the FPS window with its scrolling history.
//
// Each frame the shell calls LoadOpenState on every window, then PrepareNextWindow, Draw and
// AfterDraw on the open ones, and StoreOpenState on every window after ImGui has rendered, so a
// title-bar close clears the window's bit. Draw keeps ImGui's Begin and End balanced whether the
// window is collapsed or not.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DebugOverlayWindow {
 public:
  DebugOverlayWindow(const char* name, uint32_t windowBit);
  virtual ~DebugOverlayWindow() = default;
  DebugOverlayWindow(const DebugOverlayWindow&) = delete;
  DebugOverlayWindow& operator=(const DebugOverlayWindow&) = delete;

  virtual void LoadOpenState();
  virtual void PrepareNextWindow();
  virtual void Draw() {}
  virtual void AfterDraw() {}
  virtual void StoreCollapsedState();  // inside Begin / End: the current ImGui window
  virtual void StoreOpenState();

  DebugOverlayWindow* next = nullptr;  // the shell's list link
  std::string name;                    // menu label
  bool open = false;
  uint32_t windowBit = 0;              // bit 30 cleared
};

// A ring of 2-D points: appends until full, then overwrites from `offset` on.
struct ScrollingBuffer {
  explicit ScrollingBuffer(int32_t maxSize = 2000);
  void AddPoint(float x, float y);
  int32_t maxSize;
  int32_t offset = 0;
  std::vector<float> xs, ys;
};

class FPSWindow : public DebugOverlayWindow {
 public:
  FPSWindow();
  void Draw() override;
  // The per-frame bookkeeping of Draw before any ImGui call: history, y maximum. False while the
  // start-up skip lasts.
  bool Advance(float deltaSeconds);

  std::vector<ScrollingBuffer> buffers;
  bool haveBuffers = false;
  int32_t blockCount = 0;  // the buffers were made for
  double yMax = 0.0;
  float t = 0.0f;          // running time, seconds
  float history = 10.0f;   // seconds shown
  bool stacked = false;
  int32_t skip = 5;        // the first draws show nothing, once per process
  int32_t colormap = -1;
};

// The shell's window list in list order (FPS, Log, Audio, Memory, Texture, FlexPanel, DebugView);
// null before the first overlay frame.
DebugOverlayWindow* DebugOverlay_Windows();
