// Graphics start-up, screen size and quad colours.
#include <algorithm>
#include "gfx/graphics.h"

#include "core/matrix.h"
#include "core/timing.h"
#include "gfx/device/batch.h"
#include "gfx/device/frame.h"
#include "gfx/device/state_block.h"
#include "gfx/device/textures.h"
#include "gfx/render_state.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"

namespace {

// Set again by every viewport change and present; hold no game state across games.
int32_t g_CurrentViewport[4] = {-1, -1, -1, -1};
int64_t g_PresentTime = 0;
int32_t g_WhitePixelTextureId = -1;

}  // namespace

namespace {
using graphics_detail::CornerIdEnabled;
using graphics_detail::Quad;

void SetViewportRecord(int x, int y, int w, int h) {
  // Init, resize and Graphics_ApplyViewport all come through here, so the record that
  // Graphics_CurrentViewport answers matches what the device was last given by this file.
  g_CurrentViewport[0] = x, g_CurrentViewport[1] = y, g_CurrentViewport[2] = w, g_CurrentViewport[3] = h;
  Graphics_SetViewport(x, y, w, h);
}

// The 2-D projection of the whole screen (no view yet): x right, y down, the engine's depth range.
void SetOrthoProjection(int width, int height) {
  // Row 3 holds the translation. At width 640, x = 0 gives -1 and x = 640 gives 640 * 2 / 640 - 1
  // = 1; y is negated, so 0 lands on 1 and the full height on -1. Depth is z / 32000 + 0.5, so
  // -16000 maps to 0 and 16000 to 1. A size of zero or less counts as 1, which keeps the divisions
  // finite.
  Matrix p = Matrix_Identity();
  p.at(0, 0) = 2.0f / float(width > 0 ? width : 1);
  p.at(1, 1) = -2.0f / float(height > 0 ? height : 1);
  p.at(2, 2) = 1.0f / 32000.0f;
  p.at(3, 0) = -1.0f;
  p.at(3, 1) = 1.0f;
  p.at(3, 2) = 0.5f;
  Graphics_SetMatrix(kMatrixProjection, p.m);
}

}  // namespace

const int32_t* Graphics_CurrentViewport() { return g_CurrentViewport; }
void Graphics_SetCornerIdEnabled(bool enabled) { CornerIdEnabled() = enabled; }
bool Graphics_CornerIdEnabled() { return CornerIdEnabled(); }
void Graphics_SetOrtho2D(int width, int height) {
  const Matrix identity = Matrix_Identity();
  Graphics_SetMatrix(kMatrixView, identity.m);
  SetOrthoProjection(width, height);
}

bool GR_D3D_Init(const GraphicsInitOptions& options) {
  GraphicsInitOptions o = options;
  // The requested size can only shrink here: 1920 against a block width of 1280 becomes 1280. A
  // block size of zero or less sets no limit.
  int32_t bw = o.width, bh = o.height;
  Graphics_GetBlockSize(&bw, &bh);
  if (bw > 0) o.width = std::min(o.width, bw);
  if (bh > 0) o.height = std::min(o.height, bh);
  RenderStateManager::Install();
  const bool r = Graphics_InitDevice(o);
  if (r) {
    Graphics_FlushBatch();
    const Matrix identity = Matrix_Identity();
    Graphics_SetMatrix(kMatrixWorld, identity.m);
  }
  Texture_DeleteAllRecords();
  // The id must return to -1 together with the records, because Graphics_CreateWhitePixelTexture
  // returns early on any other value and would leave a stale id in place.
  g_WhitePixelTextureId = -1;
  RenderStateManager::ResetToDefaults();
  if (r) {
    Texture_SetCurrentStage(0);
    StateManager_SetDirty(kGroupAll);
    RenderStateManager::SetRenderState(kRSBlendEnable, 1);
    RenderStateManager::SetTexture(0, nullptr);
    Graphics_SetTexture(0, nullptr, false);
    RenderStateManager::SetTexFilterAll(Graphics_Device().interpolatePixels);
    Graphics_FlushBatch();
    RenderStateManager::Reapply();
    Graphics_Clear(0, 0, kClearColour | kClearDepth | kClearStencil, 1.0f);
    Graphics_FlushBatch();
    // Viewport and projection follow the back buffer the device reports, not the size asked for in
    // the options.
    const GraphicsDeviceGlobals& g = Graphics_Device();
    SetViewportRecord(0, 0, g.backBufferWidth, g.backBufferHeight);
    SetOrthoProjection(g.backBufferWidth, g.backBufferHeight);
  }
  Graphics_CreateWhitePixelTexture();
  return r;
}

void Graphics_CreateWhitePixelTexture() {
  if (g_WhitePixelTextureId != -1) return;
  const uint32_t white = 0xFFFFFFFF;
  g_WhitePixelTextureId = Texture_CreateFromBuffer(1, 1, reinterpret_cast<const uint8_t*>(&white), 4, 6);
}

void Graphics_ResetTextureTable() {
  Texture_DeleteAllRecords();
  g_WhitePixelTextureId = -1;
  Graphics_CreateWhitePixelTexture();
}

int32_t Graphics_WhitePixelTextureId() { return g_WhitePixelTextureId; }

GRTexture* Graphics_WhitePixelTexture() {
  // Looked up on each call, so no pointer is held across a table reset; null when the id has no
  // record.
  const TextureEntry* e = Texture_Get(g_WhitePixelTextureId);
  return e ? e->device : nullptr;
}

void Graphics_SetScreenSize(int width, int height) {
  int32_t bw = width, bh = height;
  Graphics_GetBlockSize(&bw, &bh);
  const int w = std::min(width, bw), h = std::min(height, bh);
  GraphicsDeviceGlobals& g = Graphics_Device();
  // The bounded size is compared, so an oversized request that is cut to the current size ends
  // here.
  if (w == g.screenWidth && h == g.screenHeight) return;
  g.screenWidth = w;
  g.screenHeight = h;
  if (Graphics_HasDevice()) {
    // Quads already batched belong to the old viewport, so they go out before it changes.
    Graphics_FlushBatch();
    SetViewportRecord(0, 0, w, h);
  }
  SetOrthoProjection(w, h);
}

bool Graphics_Reset() {
  Surface_FreeAll();
  Graphics_ResizeWindow();
  Graphics_Clear(0, 0, kClearColour | kClearDepth | kClearStencil, 1.0f);
  RenderStateManager::Reapply();
  return true;
}

void Graphics_ApplyViewport(int x, int y, int width, int height) {
  if (!Graphics_HasDevice()) return;
  Graphics_FlushBatch();
  SetViewportRecord(x, y, width, height);
}

const uint32_t* Graphics_QuadColoursSlow(int32_t colour, float alpha) {
  const int a = static_cast<int>(alpha * 255.0f);
  // The product was cut, not rounded: 0.5 gives 127. Out-of-range alpha is clamped, so -0.5 (-127)
  // gives 0 and 2.0 (510) gives 255.
  const uint32_t A = a < 0 ? 0u : a >= 256 ? 255u : uint32_t(a);
  const uint32_t rgb = uint32_t(colour) & 0xFFFFFF;
  if (rgb != 0xFFFFFF) {
    const uint32_t c = rgb | (A << 24);
    if (!CornerIdEnabled()) {
      for (uint32_t& v : Quad().colour) v = c;
    } else {
      // The corner number replaces the lowest bit of red (bit 0) and of blue (bit 16), shifting
      // each by at most one level. 0xFF332211 has base 0xFF322210 and yields 0xFF322210,
      // 0xFF322211, 0xFF332210 and 0xFF332211.
      const uint32_t base = c & ~0x10001u;
      Quad().colour[0] = base, Quad().colour[1] = base | 1, Quad().colour[2] = base | 0x10000,
      Quad().colour[3] = base | 0x10001;
    }
    return Quad().colour;
  }
  // The inline fast path wants an exact alpha match, so near matches arrive here and reuse the
  // cached corners. whiteAlpha moves only on a rebuild, so many tiny changes cannot add up
  // unnoticed.
  const float diff = alpha - Quad().whiteAlpha;
  if (diff > 0.0001f || diff < -0.0001f) {
    Quad().whiteAlpha = alpha;
    for (uint32_t& v : Quad().white) v = (A << 24) | 0xFFFFFF;
    // White with the same two corner bits, in the same corner order as the coloured case above.
    const uint32_t codes[4] = {0xFEFFFE, 0xFEFFFF, 0xFFFFFE, 0xFFFFFF};
    for (int i = 0; i < 4; ++i) Quad().whiteCoded[i] = (A << 24) | codes[i];
  }
  return CornerIdEnabled() ? Quad().whiteCoded : Quad().white;
}

bool Graphics_StartFrame() {
  if (!Graphics_HasDevice()) return false;
  Graphics_BeginFrame();
  return true;
}

bool Graphics_EndFrame(bool present) {
  if (!Graphics_HasDevice()) return false;
  Graphics_DrawOverlayMenuBar();
  if (present) {
    const int64_t t0 = Timing_GetTime();
    Graphics_Present();
    // The wait time is read after Graphics_Present returns: 16000 elapsed with 15000 waited
    // records 1000.
    g_PresentTime = Timing_GetTime() - t0 - Graphics_FramePacing().vsyncWaitTime;
  } else {
    Graphics_VSyncWait();
    g_PresentTime = 0;
  }
  return true;
}

int64_t Graphics_PresentTime() { return g_PresentTime; }

void Window_ApplyPendingSize() {
  GraphicsDeviceGlobals& g = Graphics_Device();
  if (g.pendingWidth == -1 || g.pendingHeight == -1) return;
  const GraphicsWindowHooks& hooks = Graphics_WindowHooks();
  if ((hooks.fullscreenWanted && hooks.fullscreenWanted()) ||
      (hooks.exclusiveFullscreen && hooks.exclusiveFullscreen()))
    return;
  int x = 0, y = 0;
  // A missing hook leaves the origin at 0, 0; a hook that fails abandons the whole change, screen
  // size included.
  if (hooks.windowOrigin && !hooks.windowOrigin(&x, &y)) return;
  if (hooks.placeWindow) hooks.placeWindow(x, y, g.pendingWidth, g.pendingHeight);
  Graphics_SetScreenSize(g.pendingWidth, g.pendingHeight);
}

void Graphics_DrawFlush() { Graphics_FlushBatch(); }

void Graphics_DrawTextureFlush() {
  // Queued draws go out first, while the textures they use still have their device copies.
  Graphics_FlushBatch();
  for (GRTexture* t = Graphics_FirstTexture(); t; t = t->next) {
    if (t->flags & kTexKeepOnFlush) continue;
    // The batch and the render target let go of the texture before it is flushed. The loop reads
    // t->next afterwards, so Graphics_FlushTexture must leave the node alive and linked.
    Graphics_ForgetBatchTexture(t);
    Graphics_UnbindRenderTarget(t);
    Graphics_FlushTexture(t);
  }
}
