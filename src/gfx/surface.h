// Surfaces: off-screen render targets by id (a colour texture, an optional depth texture, both in
// the texture table), the surface target stack of surface_set_target / surface_reset_target (17
// saved states over the device's 9-entry render-target stack), surface draws and read-back into an
// image.
//
// Cameras are reached through SurfaceCameraHooks, which the runner connects to the camera manager
// at start. With none installed (this folder's own tests) the device's view and projection matrices
// are used directly: a surface made the target gets an identity view and a top-left orthographic
// projection of its size, and the reset puts back what was saved.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

class TBitmap;
struct GRTexture;

struct SurfaceEntry {
  int32_t id = 0;
  int32_t colourTexture = -1;
  int32_t depthTexture = -1;
  int32_t width = 0, height = 0;
};

constexpr int32_t kNoApplicationSurface = int32_t(0xFEEEDEAD);
constexpr int kSurfaceStackSize = 17;

struct SurfaceCameraHooks {
  int (*currentCamera)() = nullptr;  // -1 none
  bool (*exists)(int id) = nullptr;
  void (*getViewArea)(int id, float area[5]) = nullptr;  // x, y, width, height, angle
  void (*setViewArea)(int id, const float area[5]) = nullptr;
  void (*getMatrices)(int id, float view[16], float projection[16]) = nullptr;
  void (*setMatrices)(int id, const float view[16], const float projection[16]) = nullptr;
  void (*apply)(int id) = nullptr;
  void (*setCurrent)(int id) = nullptr;
  int (*defaultCamera)() = nullptr;   // -1 none
  int (*fallbackCamera)() = nullptr;  // made on first use
  bool (*inGuiPass)() = nullptr;
  void (*beginDrawGui)() = nullptr;
};
// Null members (or no call): the device matrices as above.
void Surface_SetCameraHooks(const SurfaceCameraHooks& hooks);

int32_t Surface_Create(int w, int h, int32_t id, int format);
int32_t Surface_CreateSingleChannel(int w, int h, int32_t id, int channels);
SurfaceEntry* Surface_Get(int32_t id);
bool Surface_Exists(int32_t id);
// Visits every surface in the table's order (by id).
void Surface_Visit(void (*visit)(const SurfaceEntry& entry, void* user), void* user);
int32_t Surface_GetWidth(int32_t id);
int32_t Surface_GetHeight(int32_t id);
int32_t Surface_GetTexture(int32_t id);
int Surface_GetFormat(int32_t id);
const char* Surface_FormatName(int format);
bool Surface_IsInTargetStack(int32_t id);
SurfaceEntry* Surface_Free(int32_t id);
void Surface_Release(int32_t id);
void Surface_Delete(int32_t id, bool force);
void Surface_DeleteRecord(int32_t id);
bool Surface_Resize(int32_t id, int w, int h);
void Surface_FreeAll();
// Surface_FreeAll, then ids, the target stack and the settings as at process start (the game's
// shutdown; the camera hooks stay).
void Surface_ResetTable();
bool Surface_IsFormatSupported(int format);
void Surface_SetDepthEnabled(bool on);  // surface_depth_disable
void Surface_SetApplicationSurface(int32_t id);
int32_t Surface_ApplicationSurface();

bool Surface_SetTarget(int stage, int32_t id, int32_t depthId);
bool Surface_ResetTarget();
int Surface_StackDepth();
bool Surface_DepthEnabled();
int32_t Surface_GetTarget(int stage);  // the surface bound at a stage (-1 none, or outside 0..3)
int32_t Surface_GetDepthTarget();
namespace surface_detail {
// Set through Surface_SetNoSpriteCull; constant-initialised, so the inline read has no guard.
inline bool& NoSpriteCull() {
  static constinit bool on = false;
  return on;
}
}  // namespace surface_detail
// Every sprite draw asks: no call.
inline bool Surface_NoSpriteCull() { return surface_detail::NoSpriteCull(); }
void Surface_SetNoSpriteCull(bool on);

bool Surface_DrawStretched(int32_t id, int32_t colour, float x, float y, float w, float h, float alpha);
bool Surface_DrawPart(int32_t id, int32_t colour, float left, float top, float w, float h, float x, float y,
                      float xscale, float yscale, float angle, float alpha);
bool Surface_DrawGeneral(int32_t id, float left, float top, float w, float h, float x, float y, float xscale,
                         float yscale, float angleDegrees, int32_t c1, int32_t c2, int32_t c3, int32_t c4,
                         float alpha);
bool Surface_DrawTiled(int32_t id, int32_t colour, float x, float y, float xscale, float yscale, float alpha);

// A new 32-bit platform image of the rectangle (parts outside the surface transparent black), or
// null. Only rgba8 surfaces can be read.
TBitmap* GR_Surface_Screenshot_Part(int32_t id, int x, int y, int w, int h);
// Image path hook (screen_save / surface_save before their built-ins exist): the surface, or the
// screen texture for id -1, written as a PNG into the save area.
bool Surface_SavePNG(int32_t id, const char* name);
bool Graphics_SaveTexturePNG(GRTexture* texture, const char* name);
