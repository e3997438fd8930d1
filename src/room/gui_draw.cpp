// The screen-space pieces of the frame: GUI matrices and the GUI pass set-up, the application
// surface's copy to the back buffer, and the window size a room asks for.
#include <cmath>

#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/state_block.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"
#include "instance/world.h"
#include "room/room_draw.h"
#include "room/room_draw_internal.h"
#include "room/room_seams.h"

namespace {

// Put back to the defaults by every load; the inverse is derived from them.
GUISettings g_GUI;
// Identity until Graphics_ApplyGUIMatrices first runs, and rewritten only there; a change to g_GUI
// does not reach it before that call.
Matrix g_GUIInverse = Matrix_Identity();

// Marks an offset that nobody set. It is 2 to the power 31, which a float holds exactly, so
// comparing with != is reliable.
constexpr float kNotSet = 2147483648.0f;

// The application surface when it exists (it exists exactly while it is enabled).
const SurfaceEntry* AppSurface() {
  const SurfaceEntry* s = Surface_Get(Surface_ApplicationSurface());
  return s && s->width > 0 && s->height > 0 ? s : nullptr;
}

// Zero is replaced as well as NaN and infinity, because the callers divide by the scale later on.
inline float Finite(float v, float fallback) { return std::isfinite(v) && v != 0 ? v : fallback; }

}  // namespace

GUISettings& Graphics_GUISettings() { return g_GUI; }
const Matrix& Graphics_GUIInverseMatrix() { return g_GUIInverse; }

// Picks the GUI size, fits it to the window, then builds the view, its inverse and the visible
// rectangle in GUI units. With a 1280x720 back buffer, a 640x360 GUI and no aspect bars, sx is 2
// and tx is -640, so left is floor(0 / 2) = 0 and right is ceil(1280 / 2) = 640. Either output may
// be null.
GUIRect Graphics_GetGUIMatrices(Matrix* view, Matrix* inverse) {
  Matrix scratchView, scratchInverse;
  if (!view) view = &scratchView;
  if (!inverse) inverse = &scratchInverse;
  *view = Matrix_Identity();
  *inverse = Matrix_Identity();
  const GraphicsDeviceGlobals& d = Graphics_Device();
  const float ww = float(d.backBufferWidth), wh = float(d.backBufferHeight);
  const SurfaceEntry* app = AppSurface();
  float gw, gh;
  // Both sizes must be non-negative to count. A size of 0 counts as set, gives an infinite scale
  // below, and so ends as scale 1.
  if (g_GUI.width >= 0 && g_GUI.height >= 0) {
    gw = float(g_GUI.width), gh = float(g_GUI.height);
  } else if (app) {
    gw = float(app->width), gh = float(app->height);
  } else {
    gw = ww, gh = wh;
  }
  float x0 = 0, y0 = 0, x1 = ww, y1 = wh;
  if (d.keepAspectRatio && app) {
    const float sw = float(app->width), sh = float(app->height), a = sw / sh;
    // Bars go above and below when the surface is wider in shape than the window, else left and
    // right. A 400x200 surface in an 800x800 window has a = 2, and 800 / 2 is less than 800, so y
    // runs from 200 to 600.
    if (ww / a < wh) {
      y0 = std::nearbyint((wh - (sh / sw) * ww) * 0.5f);
      x0 = 0;
      x1 = std::nearbyint(ww);
      y1 = std::nearbyint(y0 + (sh / sw) * ww);
    } else {
      x0 = std::nearbyint((ww - wh * a) * 0.5f);
      y0 = 0;
      x1 = std::nearbyint(x0 + wh * a);
      y1 = std::nearbyint(wh);
    }
  }
  const float hw = ww * 0.5f, hh = wh * 0.5f;
  float sx, sy, tx, ty;
  // Here the scale is given directly, so neither the GUI size nor the bars worked out above have
  // any effect.
  if (g_GUI.maximise) {
    sx = g_GUI.scaleX, sy = g_GUI.scaleY;
    tx = -std::floor(hw) + (g_GUI.offsetX != kNotSet ? g_GUI.offsetX : 0.0f);
    ty = -std::floor(hh) + (g_GUI.offsetY != kNotSet ? g_GUI.offsetY : 0.0f);
  } else {
    sx = (x1 - x0) / gw, sy = (y1 - y0) / gh;
    tx = -(x1 - x0) * 0.5f, ty = -(y1 - y0) * 0.5f;
  }
  // A zero GUI size or window would divide by zero: such a scale stays 1.
  sx = Finite(sx, 1.0f), sy = Finite(sy, 1.0f);
  for (int r = 0; r < 3; ++r) {
    view->m[4 * r + 0] *= sx;
    view->m[4 * r + 1] *= sy;
    inverse->m[4 * r + 0] *= 1.0f / sx;
    inverse->m[4 * r + 1] *= 1.0f / sy;
  }
  // The depth shift pairs with the projection in Graphics_BeginDrawGUI, which maps z to (z - 1) /
  // 31999: depth -15999 lands on 0 and depth 16000 on 1.
  view->m[12] += tx, view->m[13] += ty, view->m[14] += 16000.0f;
  inverse->m[12] += -(hw + tx) / sx, inverse->m[13] += -(hh + ty) / sy, inverse->m[14] -= 1.0f;
  GUIRect rect;
  // Rounded outwards, so a GUI unit that is only partly in the window still counts as visible.
  rect.left = std::floor((-hw - tx) / sx);
  rect.top = std::floor((-hh - ty) / sy);
  rect.right = std::ceil((hw - tx) / sx);
  rect.bottom = std::ceil((hh - ty) / sy);
  return rect;
}

// The inverse and the view rectangle are updated even without a device; only the matrix upload
// needs one.
void Graphics_ApplyGUIMatrices() {
  Matrix view;
  const GUIRect r = Graphics_GetGUIMatrices(&view, &g_GUIInverse);
  if (Graphics_HasDevice()) Graphics_SetMatrix(kMatrixView, view.m);
  const float rect[4] = {r.left, r.top, r.right, r.bottom};
  room_draw::SetViewRect(rect);
}

void Graphics_BeginDrawGUI() {
  const GraphicsDeviceGlobals& d = Graphics_Device();
  const int w = d.backBufferWidth, h = d.backBufferHeight;
  // Queued drawing belongs to the old viewport and matrices, so it has to go out before they
  // change.
  Graphics_FlushBatch();
  Graphics_SetViewport(0, 0, w, h);
  Matrix p = Matrix_Identity();
  // A window without area keeps the identity, which avoids dividing by zero. The negative y scale
  // makes y grow downwards.
  if (w != 0 && h != 0) {
    p = Matrix{};
    p.m[0] = 2.0f / float(w);
    p.m[5] = -2.0f / float(h);
    p.m[10] = 1.0f / 31999.0f;
    p.m[14] = -1.0f / 31999.0f;
    p.m[15] = 1.0f;
  }
  Graphics_SetMatrix(kMatrixProjection, p.m);
  Graphics_ApplyGUIMatrices();
}

void Room_DrawApplicationSurface(float x, float y, float w, float h) {
  Graphics_FlushBatch();
  const int32_t id = Surface_ApplicationSurface();
  const SurfaceEntry* app = AppSurface();
  if (!app) return;
  const TextureEntry* t = Texture_Get(app->colourTexture);
  if (!t || !t->device) return;
  // Straight into the device's state block: the cached copy does not learn of these.
  for (int state : {kRSCullMode, kRSDepthTest, kRSLighting, kRSFogEnable, kRSBlendEnable, kRSAlphaTest,
                    kRSStencilEnable})
    Graphics_SetRenderState(state, 0);
  const RoomDrawHooks& hooks = RoomDraw_Hooks();
  // A missing hook reads as -1, no shader, and then nothing is switched off or restored.
  const int32_t shader = hooks.shaderCurrent ? hooks.shaderCurrent() : -1;
  if (shader != -1 && hooks.shaderSetCurrent) hooks.shaderSetCurrent(-1);
  float left = x, top = y, width = w, height = h;
  if (Graphics_Device().keepAspectRatio) {
    const float sw = float(app->width), sh = float(app->height), a = sw / sh;
    // Equal shapes match neither branch and fill the whole target rectangle.
    if (w / a < h) {
      height = (sh / sw) * w;
      top = y + (h - height) * 0.5f;
    } else if (w / a > h) {
      width = a * h;
      left = x + (w - width) * 0.5f;
    }
  }
  Surface_DrawStretched(id, 0xFFFFFF, left, top, width, height, 1.0f);
  // The quad must reach the device while the states are still off; after Reapply it would be drawn
  // with the cached ones.
  Graphics_FlushBatch();
  // Everything the cache holds goes to the device again.
  RenderStateManager::Reapply();
  if (shader != -1 && hooks.shaderSetCurrent) hooks.shaderSetCurrent(shader);
}

void Room_SetWindowSizeFromViews() {
  const CRoom* room = Room_GetCurrent();
  if (!room) return;
  int32_t w, h;
  if (room->viewsEnabled) {
    w = h = 8;
    for (const CView& v : room->views) {
      if (!v.visible) continue;
      // Summed in 64 bits, since port plus size can pass the 32-bit range; such a sum is cut to
      // INT32_MAX.
      const int64_t r = int64_t(v.xport) + v.wport, b = int64_t(v.yport) + v.hport;
      if (r > w) w = r > INT32_MAX ? INT32_MAX : int32_t(r);
      if (b > h) h = b > INT32_MAX ? INT32_MAX : int32_t(b);
    }
  } else {
    w = room->width, h = room->height;
  }
  const GraphicsDeviceGlobals& d = Graphics_Device();
  // A desktop size of 0 or less sets no limit.
  if (d.desktopWidth > 0 && w > d.desktopWidth) w = d.desktopWidth;
  if (d.desktopHeight > 0 && h > d.desktopHeight) h = d.desktopHeight;
  const RoomDrawGlobals& g = RoomDraw_Globals();
  if (w != g.lastWindowWidth || h != g.lastWindowHeight) Graphics_SetScreenSize(w, h);
}
