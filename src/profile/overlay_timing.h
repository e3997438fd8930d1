// The debug overlay's settings word and its per-frame timing blocks. This is the low half of the
// overlay: the frame driver, the renderer, the built-ins and the collector all reach it, while the
// ImGui half (debug/overlay) sits above gfx and plugs itself in through DebugOverlayFrameHooks.
//
// An overlay frame is opened by DebugOverlay_Init (the renderer's frame begin, or lazily by the
// first timing block) and closed by DebugOverlay_Draw (the renderer's frame end). Timing blocks
// are fixed slots: names are not copied, so callers pass literals.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

inline constexpr uint32_t kOverlayShown = 0x40000000u;           // bit 30: the overlay is drawn
inline constexpr uint32_t kOverlayTextureGroupInfo = 0x80u;      // bit 7: texture-group display
enum OverlayWindowBit : uint32_t {
  kOverlayWindowFPS = 2,
  kOverlayWindowLog = 4,
  kOverlayWindowAudio = 16,
  kOverlayWindowDebugView = 256,
  kOverlayWindowMemory = 512,
  kOverlayWindowTexture = 1024,
  kOverlayWindowFlexPanel = 4096,
};

struct DebugOverlaySettings {
  uint32_t flags = 0;          // shown bit, window bits of open windows, texture-group bit
  uint32_t collapsedMask = 0;  // window bits of collapsed windows
  float scale = 1.0f;          // ImGui works in back-buffer pixels / scale
  float alpha = 0.8f;          // window background alpha
  float frameRate = 0.0f;      // of the last drawn overlay frame
};
DebugOverlaySettings& DebugOverlay_Settings();

struct DebugOverlayTimingBlock {
  int64_t start = 0, end = 0;  // runner clock, microseconds
  uint32_t colour = 0;
  const char* name = nullptr;  // not owned
};

struct DebugOverlayTimings {
  static constexpr int32_t kMaxBlocks = 1024;
  static constexpr int32_t kMaxDepth = 20;
  DebugOverlayTimingBlock blocks[kMaxBlocks];
  int32_t count = 0;  // blocks begun this overlay frame
  DebugOverlayTimingBlock* stack[kMaxDepth] = {};
  int32_t depth = 0;
  int32_t ignored = 0;  // begins past the limits still open; their ends pop nothing
  int64_t frameStart = 0;
  float fullScale = 66666.664f;  // the FPS timeline's width: one fifteenth of a second
  bool frameOpen = false;
};
DebugOverlayTimings& DebugOverlay_Timings();

// Colours of the runner's own blocks.
inline constexpr uint32_t kTimingTotal = 0xFF000080u;
inline constexpr uint32_t kTimingWait = 0xFF804040u;
inline constexpr uint32_t kTimingIO = 0xFF00FF00u;
inline constexpr uint32_t kTimingUpdate = 0xFF0000FFu;
inline constexpr uint32_t kTimingDraw = 0xFF00FFFFu;
inline constexpr uint32_t kTimingGC = 0xFFFF0000u;

void DebugOverlay_TimingBegin(uint32_t colour, const char* name);
void DebugOverlay_TimingEnd();

// Opens a block for the lifetime of the scope.
class DebugOverlayTimingScope {
 public:
  DebugOverlayTimingScope(uint32_t colour, const char* name) { DebugOverlay_TimingBegin(colour, name); }
  ~DebugOverlayTimingScope() { DebugOverlay_TimingEnd(); }
  DebugOverlayTimingScope(const DebugOverlayTimingScope&) = delete;
  DebugOverlayTimingScope& operator=(const DebugOverlayTimingScope&) = delete;
};

// The ImGui half, installed by debug/overlay. begin runs inside DebugOverlay_Init after the timing
// reset (set-up, input, ImGui's new frame); end runs inside DebugOverlay_Draw with the frame's
// rate (menu bar, windows, render, screen-space displays). Null members do nothing.
struct DebugOverlayFrameHooks {
  void (*begin)() = nullptr;
  void (*end)(float frameRate) = nullptr;
  bool (*wantsKeyboard)() = nullptr;  // set up, shown and ImGui takes the keyboard
  bool (*wantsMouse)() = nullptr;
};
void DebugOverlay_SetFrameHooks(const DebugOverlayFrameHooks& hooks);

// Starts an overlay frame: timing reset, the ImGui half's begin, the "Total" block.
void DebugOverlay_Init();
// Ends the overlay frame (opening one first when none is open).
void DebugOverlay_Draw();
// The renderer's frame begin: a frame already opened by an earlier block (the frame driver's wait)
// is kept, so that block stays in the frame's timeline.
void DebugOverlay_BeginRenderedFrame();

// Whether the game's keyboard and mouse events are held back this frame.
bool DebugOverlay_WantsKeyboard();
bool DebugOverlay_WantsMouse();
