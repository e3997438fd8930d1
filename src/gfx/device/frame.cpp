// Frame begin, present and sleep-based pacing.
#include "gfx/device/frame.h"

#include <chrono>
#include <thread>

#include "core/debug_output.h"
#include "core/matrix.h"
#include "profile/overlay_timing.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/state_block.h"
#include "gfx/device/textures.h"
#include "platform/gpu/gpu.h"

namespace {

// The one pacing state, shared by all functions here and handed out by reference, so callers can
// change settings between frames.
FramePacing g_Pacing;

int64_t Now() {
  if (g_Pacing.now) return g_Pacing.now();
  // The steady clock does not jump when the system time is set, so differences between two
  // readings can be used as durations.
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
void Sleep(int64_t micros) {
  if (g_Pacing.sleep) g_Pacing.sleep(micros);
  else if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

}  // namespace

FramePacing& Graphics_FramePacing() { return g_Pacing; }
void Graphics_ClearVSyncFallback() { g_Pacing.vsyncFallback = false; }

// Starts from the default values and copies back what must survive, so a new field is reset unless
// it is added to the list. The history returns to -1, which makes the next Graphics_VSyncWait
// start afresh.
void Graphics_ResetFramePacing() {
  FramePacing fresh;  // display_set_timing_method and the no-vsync switch set the timing method
  // Kept: the vsync fallback is the output's answer, not the game's (only a window resize asks
  // again), the refresh rate is the display's, and the clock and sleep are the process's.
  fresh.vsyncFallback = g_Pacing.vsyncFallback;
  fresh.displayRefreshRate = g_Pacing.displayRefreshRate;
  fresh.now = g_Pacing.now;
  fresh.sleep = g_Pacing.sleep;
  g_Pacing = fresh;
}

void Graphics_BeginFrame() {
  // Further calls do nothing until Graphics_DrawOverlayMenuBar clears frameBegun.
  if (g_Pacing.frameBegun || !Graphics_HasDevice()) return;
  Graphics_ResetTextureStages();
  // Flushed before the targets change, so earlier vertices still land in the target they were
  // meant for.
  Graphics_FlushBatch();
  RenderTargetEntry& top = Graphics_RenderTargetEntry(Graphics_RenderTargetIndex());
  top.colour[0] = Graphics_ScreenTexture();
  top.depth = Graphics_ScreenDepthTexture();
  Graphics_ApplyRenderTargets();
  g_Pacing.frameBegun = 1;
  DebugOverlay_BeginRenderedFrame();
}

void Graphics_DrawOverlayMenuBar() {
  if (!g_Pacing.frameBegun) return;
  if (Graphics_HasDevice()) {
    DebugOverlay_Draw();  // over everything the frame drew, before the batch frame ends
    Graphics_EndBatchFrame();
  }
  // Cleared even when the device is gone, or Graphics_BeginFrame would refuse to start the next
  // frame.
  g_Pacing.frameBegun = 0;
}

int Graphics_Present() {
  if (!Graphics_HasDevice()) return 1;
  const bool pushed = Graphics_RenderTargetIndex() < 8 && Graphics_PushRenderTarget();
  Graphics_FlushBatch();
  RenderTargetEntry& top = Graphics_RenderTargetEntry(Graphics_RenderTargetIndex());
  // An empty entry stands for the back buffer, which the copy or quad below draws into.
  top = RenderTargetEntry{};
  Graphics_ApplyRenderTargets();

  const Matrix* m = Graphics_GetMatrices();
  // Copied by value, because the pointer refers to the live matrices that the next calls
  // overwrite.
  const Matrix world = m[kMatrixWorld], view = m[kMatrixView], projection = m[kMatrixProjection];
  const Matrix identity = Matrix_Identity();
  Graphics_SetMatrix(kMatrixWorld, identity.m);
  Graphics_SetMatrix(kMatrixView, identity.m);
  Graphics_SetMatrix(kMatrixProjection, identity.m);
  // Set ahead of the save, so the saved block has blending off; it is switched on explicitly after
  // the restore.
  Graphics_SetRenderState(kRSBlendEnable, 0);
  Graphics_SaveStateBlock();
  Graphics_SetRenderState(kRSColourWriteMask, 0xF);
  Graphics_SetRenderState(kRSAlphaTest, 0);
  Graphics_SetRenderState(kRSCullMode, 0);
  Graphics_SetRenderState(kRSDepthTest, 0);
  const GraphicsDeviceGlobals& g = Graphics_Device();
  Graphics_SetViewport(0, 0, g.backBufferWidth, g.backBufferHeight);
  Graphics_SetScissor(0, 0, g.backBufferWidth, g.backBufferHeight);
  // At one screen pixel per window pixel the copy is exact and far cheaper than a textured draw.
  GRTexture* screen = Graphics_ScreenTexture();
  const bool oneToOne = screen && screen->width == g.backBufferWidth && screen->height == g.backBufferHeight &&
                        g.backBufferWidth == gpu::BackBufferWidth() && g.backBufferHeight == gpu::BackBufferHeight();
  // The copy is tried only when the sizes match, and the quad is drawn if it does not succeed.
  if (!oneToOne || !Graphics_CopyTexturePixels(screen, nullptr)) {
    auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(5, screen, kFormatTextured, 4));
    // Each row is x, y, z, u, v. With identity matrices the corners span the whole viewport, and v
    // runs downwards: the top left corner (-1, 1) reads texel coordinate (0, 0).
    const float quad[4][5] = {{-1, -1, 0, 0, 1}, {-1, 1, 0, 0, 0}, {1, -1, 0, 1, 1}, {1, 1, 0, 1, 0}};
    for (int k = 0; k < 4; ++k) v[k] = {quad[k][3], quad[k][4], 0xFFFFFFFF, quad[k][0], quad[k][1], quad[k][2]};
  }
  // The quad must be drawn before the matrices and states it depends on are put back.
  Graphics_FlushBatch();
  Graphics_SetMatrix(kMatrixWorld, world.m);
  Graphics_SetMatrix(kMatrixView, view.m);
  Graphics_SetMatrix(kMatrixProjection, projection.m);
  Graphics_RestoreStateBlock();
  Graphics_SetRenderState(kRSBlendEnable, 1);
  Graphics_SetViewport(0, 0, g.screenWidth, g.screenHeight);
  Graphics_SetScissor(0, 0, g.screenWidth, g.screenHeight);
  if (pushed) Graphics_PopRenderTarget();
  else Graphics_ApplyRenderTargets();

  g_Pacing.vsyncWaitTime = 0;
  // Leaves before the swap, so such a frame neither waits nor counts in presentCount.
  if (g_Pacing.displayResetCountdown == 1) return 1;
  int interval = 0;
  if (g_Pacing.timingMethod == 1 && !g_Pacing.vsyncFallback) {
    const int64_t t0 = Now();
    const uint8_t r = Graphics_VSyncWait();
    g_Pacing.vsyncWaitTime = Now() - t0;
    // A result of 0 asks for interval 1. A result of 1 does so only with a nonzero syncInterval.
    interval = r == 0 ? 1 : (g_Pacing.syncInterval != 0 ? 1 : 0);
  } else {
    interval = g.vsync ? 1 : 0;
  }
  gpu::Present(interval);
  ++g_Pacing.presentCount;
  return 1;
}

uint8_t Graphics_VSyncWait() {
  FramePacing& p = g_Pacing;
  if (p.timingMethod == 2) return 1;
  // Both periods are in microseconds, and rates of 0 or less count as 60. At 60, F is 16666.
  const double D = 1000000.0 / double(p.displayRefreshRate > 0 ? p.displayRefreshRate : 60.0f);
  const int64_t F = 1000000 / (p.targetFrameRate > 0 ? p.targetFrameRate : 60);
  p.previousPacing = p.lastPacing;
  const int64_t t = Now();
  // On the first call the elapsed time becomes 0, while previousPacing stays -1 and keeps the
  // offset below untouched.
  if (p.lastPacing == -1) p.lastPacing = t;
  uint8_t result = 0;
  if (p.displayResetCountdown == 1) {
    result = 0;
  } else if (p.syncInterval <= 0) {
    result = 1;
  } else if (t - p.lastPacing - p.pacingOffset >= F) {
    result = 1;  // already late: no sleep
  } else {
    // With F 16666, 6000 elapsed and no offset, this sleeps 16666 - 1500 - 6000 = 9166. The result
    // is then held between 0 and one second.
    int64_t s = F - 1500 - (t - p.lastPacing) + p.pacingOffset;
    s = s < 0 ? 0 : s > 1000000 ? 1000000 : s;
    Sleep(s);
    // No vertical-blank wait exists here.
    Output_Printf(OutputChannel::Log,
                  "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
    // From the next frame on, Graphics_Present takes its interval from g.vsync, until the flag is
    // cleared.
    p.vsyncFallback = true;
    result = 0;
  }
  const int64_t t2 = Now();
  p.lastPacing = t2;
  if (p.previousPacing != -1) {
    const int64_t d = int64_t(D);
    // Carries the timing error into the next frame. Finishing 15266 after the previous call, with
    // F 16666, adds 1400 to the next wait; finishing after 18000 takes 1334 off. The limit of one
    // display period stops a long stall from building up a large correction.
    p.pacingOffset += p.previousPacing + F - t2;
    if (p.pacingOffset > d) p.pacingOffset = d;
    if (p.pacingOffset < -d) p.pacingOffset = -d;
  }
  return result;
}
