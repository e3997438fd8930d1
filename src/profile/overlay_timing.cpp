// The overlay's settings, timing blocks and frame bracket.
#include "profile/overlay_timing.h"

#include "core/timing.h"

namespace {

// The flags are set from the command line by every start-up; the timings are per frame and the
// hooks are installed once.
DebugOverlaySettings g_Settings;
DebugOverlayTimings g_Timings;
DebugOverlayFrameHooks g_Hooks;

}  // namespace

DebugOverlaySettings& DebugOverlay_Settings() { return g_Settings; }
DebugOverlayTimings& DebugOverlay_Timings() { return g_Timings; }
void DebugOverlay_SetFrameHooks(const DebugOverlayFrameHooks& hooks) { g_Hooks = hooks; }

void DebugOverlay_Init() {
  DebugOverlayTimings& t = g_Timings;
  t.count = 0;
  t.depth = 0;
  t.ignored = 0;
  t.frameOpen = true;
  t.frameStart = Timing_GetTime();
  if (g_Hooks.begin) g_Hooks.begin();
  DebugOverlay_TimingBegin(kTimingTotal, "Total");
}

void DebugOverlay_BeginRenderedFrame() {
  if (!g_Timings.frameOpen) DebugOverlay_Init();
}

void DebugOverlay_Draw() {
  DebugOverlayTimings& t = g_Timings;
  if (!t.frameOpen) DebugOverlay_Init();
  DebugOverlay_TimingEnd();
  t.depth = 0;
  t.ignored = 0;
  const int64_t total = t.count > 0 ? t.blocks[0].end - t.blocks[0].start : 0;
  // A frame shorter than the clock's tick counts as one microsecond, not as a division by zero.
  const float rate = 1000000.0f / float(total > 0 ? total : 1);
  if (g_Hooks.end) g_Hooks.end(rate);
  g_Settings.frameRate = rate;
  t.frameOpen = false;
}

void DebugOverlay_TimingBegin(uint32_t colour, const char* name) {
  DebugOverlayTimings& t = g_Timings;
  if (!t.frameOpen) DebugOverlay_Init();
  // Past either limit the block is dropped, and its end must not close a recorded one.
  if (t.count >= DebugOverlayTimings::kMaxBlocks || t.depth >= DebugOverlayTimings::kMaxDepth) {
    ++t.ignored;
    return;
  }
  DebugOverlayTimingBlock& b = t.blocks[t.count++];
  t.stack[t.depth++] = &b;
  b.start = Timing_GetTime();
  b.end = b.start;
  b.colour = colour;
  b.name = name;
}

void DebugOverlay_TimingEnd() {
  DebugOverlayTimings& t = g_Timings;
  if (t.ignored > 0) {
    --t.ignored;
    return;
  }
  if (t.depth <= 0) return;
  t.stack[--t.depth]->end = Timing_GetTime();
}

bool DebugOverlay_WantsKeyboard() { return g_Hooks.wantsKeyboard && g_Hooks.wantsKeyboard(); }
bool DebugOverlay_WantsMouse() { return g_Hooks.wantsMouse && g_Hooks.wantsMouse(); }
