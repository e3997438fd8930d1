// Graphics start-up and the screen set-up above the device layer: GR_D3D_Init starts the device and
// puts render state, matrices and viewport into a known state; the screen size follows the window
// (bounded by the shared block's window size); Graphics_QuadColours makes the four corner colours
// of every quad; draw_texture_flush releases the device copies of textures not kept on flush.
//
// Threading: main thread only. Graphics_QuadColours answers static storage that the next call
// overwrites.
#pragma once

#include <cstdint>

#include "gfx/device/device.h"
#include "vm/builtins.h"

// Starts the device; false (start-up stops) when no device can be made.
bool GR_D3D_Init(const GraphicsInitOptions& options);
void Graphics_SetScreenSize(int width, int height);
// The 1 x 1 white texture untextured shapes batch with (made once by start-up).
void Graphics_CreateWhitePixelTexture();
// Forgets every table record (start-up; tests between runs) and makes the white pixel again.
void Graphics_ResetTextureTable();
int32_t Graphics_WhitePixelTextureId();
GRTexture* Graphics_WhitePixelTexture();
bool Graphics_Reset();
void Graphics_ApplyViewport(int x, int y, int width, int height);
const int32_t* Graphics_CurrentViewport();  // x, y, width, height; -1s before start-up

// The frame driver's brackets around a drawn frame; false without a device. EndFrame presents, or
// only paces the frame when `present` is false.
bool Graphics_StartFrame();
bool Graphics_EndFrame(bool present);
int64_t Graphics_PresentTime();  // microseconds of the last present without its vblank wait
// Applies the pending window size (both parts set, not fullscreen) to the window and the screen.
void Window_ApplyPendingSize();

// Four corner colours (top-left, top-right, bottom-right, bottom-left) of colour (red in the low
// byte) with alpha 0..1 in the top byte.
inline const uint32_t* Graphics_QuadColours(int32_t colour, float alpha);
[[gnu::cold]] const uint32_t* Graphics_QuadColoursSlow(int32_t colour, float alpha);
void Graphics_SetCornerIdEnabled(bool enabled);
bool Graphics_CornerIdEnabled();
// The top-left orthographic projection of a w x h target (identity view), as start-up sets it.
void Graphics_SetOrtho2D(int width, int height);

// Registers the vertex_format_* built-ins.
void VertexFormat_RegisterBuiltins();
// The 18 shader_* and texture-stage built-ins (and the shader error report).
void ShaderFunctions_Register();
// The work of shader_set / shader_reset for native callers.
void Shader_SetByIndex(int32_t index);
void Shader_Reset();
// The 26 vertex_* built-ins; addPair (may be null) learns each checked / unchecked twin.
void VertexBufferFunctions_Register(void (*addPair)(const char* name, vm::BuiltinFn checked, vm::BuiltinFn unchecked));
// The draw_light_* bodies and draw_set_lighting / draw_get_lighting by name (null for other names),
// bound by the "3D.." block.
vm::BuiltinFn Light_Builtin(const char* name);

// draw_flush / draw_texture_flush.
void Graphics_DrawFlush();
void Graphics_DrawTextureFlush();

// ---------------------------------------------------------------------------------------------------------
namespace graphics_detail {
struct QuadCache {
  uint32_t colour[4] = {};
  uint32_t white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  uint32_t whiteCoded[4] = {0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
  float whiteAlpha = 1.0f;
};
// The cache and the corner-id switch (graphics.cpp keeps them); constant-initialised, so the inline
// fast path reads them with no guard and no call.
inline QuadCache& Quad() {
  // Derived from the colour it is handed each draw; holds no game state.
  static constinit QuadCache quad;
  return quad;
}
inline bool& CornerIdEnabled() {
  static constinit bool enabled = false;
  return enabled;
}
}  // namespace graphics_detail

// White at the cached alpha (most sprite draws) answers the cached corners without a call.
inline const uint32_t* Graphics_QuadColours(int32_t colour, float alpha) {
  const graphics_detail::QuadCache& q = graphics_detail::Quad();
  if ((uint32_t(colour) & 0xFFFFFF) == 0xFFFFFF && alpha == q.whiteAlpha)
    return graphics_detail::CornerIdEnabled() ? q.whiteCoded : q.white;
  return Graphics_QuadColoursSlow(colour, alpha);
}
